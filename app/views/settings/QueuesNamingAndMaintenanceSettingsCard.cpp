/*
 * Builds three settings cards, for download queues, for file naming and for leftover files with
 * the command-line tool, and keeps them in step with the view model. The build methods create the
 * fixed widgets once and wire user actions to view model calls; the refresh methods write texts
 * and stored values into those widgets. An edit leaves as a saved setting or a command, and the
 * view model's change signals bring the result back to the screen. The new-queue form differs: its
 * choices stay in queueDraft_ until Create is pressed. Texts must be refreshed before values,
 * since filling the conflict menu comes before selecting in it.
 */
#include "app/views/settings/QueuesNamingAndMaintenanceSettingsCard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/parts/BarWidgets.h"
#include "app/views/parts/SettingsControls.h"
#include "app/views/parts/QueueDotColor.h"
#include "app/views/parts/WorkspaceParts.h"
#include "core/model/FileNamingTemplate.h"
#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/chrome/ZanthMainMenu.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthGlassInputField.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit/format/ZanthByteFormatter.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/EnumText.h"

namespace fetchwell {

using zanth::ZanthGlassTokens;
using zanth::ZanthTextStyle;

// The cards are built before any refresh runs, because the refresh methods use the widget pointers
// without null checks. A control added to a refresh method must therefore be created in one of the
// build methods.
QueuesNamingAndMaintenanceSettingsCard::QueuesNamingAndMaintenanceSettingsCard(FetchwellViewModel& viewModel,
                                                                               QColor accent, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), accent_(std::move(accent)) {
    // The section's column spacing, so the three cards stand as the section's own cards do.
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(18);
    stack->addWidget(buildQueuesCard());
    stack->addWidget(buildNamingCard());
    stack->addWidget(buildMaintenanceCard());

    // A settings change needs only the values redrawn. The handler also runs after this card's own
    // saves, so refresh() must not save anything itself, or the two would call each other in a
    // loop.
    connect(&viewModel_, &FetchwellViewModel::settingsChanged, this, &QueuesNamingAndMaintenanceSettingsCard::refresh);
    // A new language replaces the menu entries too, and refreshTexts() does not select the stored
    // conflict policy again. The refresh() after it restores that selection and rebuilds the queue
    // rows in the new language.
    connect(&viewModel_, &FetchwellViewModel::languageChanged, this, [this] {
        refreshTexts();
        refresh();
    });
    // The first fill follows the same order as a language change: entries first, then the
    // selection that looks them up by their data.
    refreshTexts();
    refresh();
}

// Builds the form for a new queue above an empty list layout. The form edits queueDraft_ only;
// refreshQueues() fills the list later from the stored settings.
QWidget* QueuesNamingAndMaintenanceSettingsCard::buildQueuesCard() {
    auto* content = new QWidget();
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(10);
    queuesTitle_ = settingsLabel(content, zanth::zanthFont(ZanthTextStyle::callout, QFont::Bold),
                                 ZanthGlassTokens::textPrimary(), true);
    queuesDescription_ =
        settingsLabel(content, zanth::zanthFont(ZanthTextStyle::caption), ZanthGlassTokens::textSecondary(), true);
    rows->addWidget(settingsHeader(queuesTitle_, "square.stack.3d.up.fill", ZanthGlassTokens::textPrimary(), content));
    rows->addWidget(queuesDescription_);
    auto* form = new QHBoxLayout();
    form->setSpacing(8);
    queueName_ = new QLineEdit(content);
    zanth::zanthGlassInputField(queueName_, 7, 9, 7);
    queueSlots_ = settingsMenu(content);
    queueSlots_->setFixedWidth(85);
    queueSpeed_ = settingsMenu(content);
    queueSpeed_->setFixedWidth(92);
    queueColor_ = settingsMenu(content);
    queueColor_->setFixedWidth(92);
    // Each entry carries its enum value as an int, which the activated handler casts back. The
    // names come from the enum itself and are not translated, so this menu is filled once here and
    // refreshTexts() leaves it alone.
    for (QueueColorToken token : zanth::allEnumCases<QueueColorToken>()) {
        QString name =
            QString::fromUtf8(zanth::enumName(token).data(), static_cast<qsizetype>(zanth::enumName(token).size()));
        // Only the first letter is raised, and this needs a name that is not empty.
        name[0] = name[0].toUpper();
        queueColor_->addItem(name, static_cast<int>(token));
    }
    // Shows the draft's starting color, so that pressing Create without touching the menu uses the
    // color on display. The lookup goes by data, not by position.
    queueColor_->setCurrentIndex(queueColor_->findData(static_cast<int>(queueDraft_.color)));
    createQueue_ = new QPushButton(content);
    zanth::ZanthPrimaryButtonStyle::apply(createQueue_);
    // The name field starts empty and sends no textChanged until it is edited, so the button's
    // first state has to be set by hand.
    createQueue_->setEnabled(false);
    form->addWidget(queueName_, 1);
    form->addWidget(queueSlots_);
    form->addWidget(queueSpeed_);
    form->addWidget(queueColor_);
    form->addWidget(createQueue_);
    rows->addLayout(form);
    queueList_ = new QVBoxLayout();
    queueList_->setSpacing(6);
    rows->addLayout(queueList_);
    QWidget* card = settingsCard(content, 14, this);

    // textChanged also fires when code changes the text. The clear() after a queue is created
    // therefore passes through here, empties the draft's name and works out the button's state
    // again.
    connect(queueName_, &QLineEdit::textChanged, this, [this](const QString& text) {
        queueDraft_.name = text.toStdString();
        createQueue_->setEnabled(queueDraft_.canCreate());
    });
    // activated is sent only when the user picks an entry. Refilling the menu on a language change
    // therefore cannot overwrite the draft.
    connect(queueSlots_, &QComboBox::activated, this,
            [this](int index) { queueDraft_.maxConcurrent = queueSlots_->itemData(index).toInt(); });
    // The draft holds whole MB/s, and 0 is the entry shown as "Max".
    connect(queueSpeed_, &QComboBox::activated, this,
            [this](int index) { queueDraft_.speedLimitMBps = queueSpeed_->itemData(index).toInt(); });
    connect(queueColor_, &QComboBox::activated, this, [this](int index) {
        queueDraft_.color = static_cast<QueueColorToken>(queueColor_->itemData(index).toInt());
    });
    // create() can refuse the draft, and then nothing is sent and the typed name stays in the
    // field. On success only the name is cleared here; the three menus keep their selection for
    // the next queue. The new row appears when the view model reports the changed settings.
    connect(createQueue_, &QPushButton::clicked, this, [this] {
        const auto created = queueDraft_.create();
        if (!created) return;
        viewModel_.addQueueProfile(created->name, created->maxConcurrent, created->speedLimitMBps, created->color);
        queueName_->clear();
    });
    return card;
}

// Builds the conflict rule, the filename template with its presets, and the signature check. Each
// control changes one field on a copy of the current settings and saves that copy, so the other
// settings keep their latest values.
QWidget* QueuesNamingAndMaintenanceSettingsCard::buildNamingCard() {
    const QFont callout = zanth::zanthFont(ZanthTextStyle::callout, QFont::Medium);
    auto* content = new QWidget();
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(10);
    namingTitle_ = settingsLabel(content, zanth::zanthFont(ZanthTextStyle::callout, QFont::Bold),
                                 ZanthGlassTokens::textPrimary(), true);
    rows->addWidget(
        settingsHeader(namingTitle_, "textformat.abc.dottedunderline", ZanthGlassTokens::textPrimary(), content));
    auto* conflictRow = new QHBoxLayout();
    conflictTitle_ = settingsLabel(content, callout, ZanthGlassTokens::textPrimary(), true);
    conflict_ = settingsMenu(content);
    conflict_->setFixedWidth(245);
    conflictRow->addWidget(conflictTitle_, 1);
    conflictRow->addWidget(conflict_);
    rows->addLayout(conflictRow);
    auto* templateRow = new QHBoxLayout();
    templateTitle_ = settingsLabel(content, callout, ZanthGlassTokens::textPrimary(), true);
    // A menu of presets under a button that always reads "Presets": choosing one fills the field.
    presets_ = new QPushButton(content);
    presets_->setObjectName("namingPresets");
    presets_->setFont(zanth::zanthFont(ZanthTextStyle::caption, QFont::Medium));
    presets_->setIcon(settingsSymbolIcon("sparkles", ZanthGlassTokens::textPrimary()));
    zanth::ZanthGlassButtonStyle::apply(presets_, false);
    // QPushButton does not take ownership of its menu, so the button is made the menu's parent to
    // have both destroyed together. The menu stays empty until refreshTexts() adds the presets.
    presets_->setMenu(new QMenu(presets_));
    templateRow->addWidget(templateTitle_, 1);
    templateRow->addWidget(presets_);
    rows->addLayout(templateRow);
    template_ = new QLineEdit(content);
    zanth::zanthGlassInputField(template_, 8, 10, 7);
    template_->setFont(zanth::zanthFont(12, QFont::Normal, zanth::ZanthFontDesign::monospaced));
    // The sample patterns consist of tokens that read the same in both languages, so they are set
    // once here.
    template_->setPlaceholderText(
        QStringLiteral("{uploader} - {title} [{resolution}]  |  {date}_{filename}  |  "
                       "{host}_{filename}"));
    templateCommitter_ = new SettingsTextCommitter(template_);
    rows->addWidget(template_);
    tokenHint_ = settingsLabel(content, zanth::zanthFont(10.5, QFont::Normal, zanth::ZanthFontDesign::monospaced),
                               ZanthGlassTokens::textMuted(), true);
    rows->addWidget(tokenHint_);
    installerCheck_ = settingsToggle(accent_, content);
    rows->addWidget(installerCheck_);
    QWidget* card = settingsCard(content, 14, this);

    // withField() gives back a settings copy only when there is something to store; an empty
    // result skips the save. The template, preset and installer handlers below follow the same
    // pattern.
    connect(conflict_, &QComboBox::activated, this, [this](int index) {
        if (auto changed = withField(viewModel_.settings(), &FetchwellSettings::fileConflictPolicy,
                                     static_cast<FileConflictPolicy>(conflict_->itemData(index).toInt()))) {
            viewModel_.saveSettings(std::move(*changed));
        }
    });
    // A half-typed template is neither used by new downloads nor written to the state file.
    connect(templateCommitter_, &SettingsTextCommitter::committed, this, [this](const QString& text) {
        if (auto changed =
                withField(viewModel_.settings(), &FetchwellSettings::fileNamingTemplate, text.toStdString())) {
            viewModel_.saveSettings(std::move(*changed));
        }
    });
    // The action's data is the preset's index, written by refreshTexts(). The range check keeps a
    // bad index out of the array: with four presets, 0 to 3 pass, while -1 and 4 return without
    // touching the field or the settings.
    connect(presets_->menu(), &QMenu::triggered, this, [this](QAction* action) {
        const auto& presets = FileNamingTemplate::presets();
        const int preset = action->data().toInt();
        if (preset < 0 || preset >= static_cast<int>(presets.size())) return;
        const std::string& chosen = presets[static_cast<std::size_t>(preset)].templateText;
        // A preset is a finished choice, so it is shown in the field and saved in the same step
        // instead of waiting for the committer to report the text.
        template_->setText(bars::qt(chosen));
        if (auto changed = withField(viewModel_.settings(), &FetchwellSettings::fileNamingTemplate, chosen)) {
            viewModel_.saveSettings(std::move(*changed));
        }
    });
    // clicked is sent for a user's press but not for setChecked(), so the value written by
    // refresh() is not saved back.
    connect(installerCheck_, &QCheckBox::clicked, this, [this](bool on) {
        if (auto changed = withField(viewModel_.settings(), &FetchwellSettings::enableInstallerSecurityCheck, on)) {
            viewModel_.saveSettings(std::move(*changed));
        }
    });
    return card;
}

// Builds the row for orphaned partial files and, below it, the command-line row. The texts and the
// Clean button's visibility are left to refreshMaintenance().
QWidget* QueuesNamingAndMaintenanceSettingsCard::buildMaintenanceCard() {
    const QFont callout = zanth::zanthFont(ZanthTextStyle::callout, QFont::Medium);
    const QFont hintFont = zanth::zanthFont(11);
    auto* content = new QWidget();
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    maintenanceTitle_ = settingsLabel(content, zanth::zanthFont(ZanthTextStyle::callout, QFont::Bold),
                                      ZanthGlassTokens::textPrimary(), true);
    rows->addWidget(settingsHeader(maintenanceTitle_, "terminal.fill", ZanthGlassTokens::textPrimary(), content));
    auto* line = new QHBoxLayout();
    line->setSpacing(10);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    orphanTitle_ = settingsLabel(content, callout, ZanthGlassTokens::textPrimary(), true);
    orphanLine_ = settingsLabel(content, hintFont, ZanthGlassTokens::textSecondary(), true);
    texts->addWidget(orphanTitle_);
    texts->addWidget(orphanLine_);
    line->addLayout(texts, 1);
    scan_ = new QPushButton(content);
    zanth::ZanthGlassButtonStyle::apply(scan_, false);
    clean_ = new QPushButton(content);
    zanth::ZanthPrimaryButtonStyle::apply(clean_);
    line->addWidget(scan_);
    line->addWidget(clean_);
    rows->addLayout(line);
    addCLIRow(content, rows);
    QWidget* card = settingsCard(content, 14, this);
    // Scan and Clean only start the work and change nothing on the card. The outcome arrives
    // through orphanPartItemsChanged, which redraws the summary line and shows or hides the Clean
    // button.
    connect(scan_, &QPushButton::clicked, this, [this] { viewModel_.scanOrphanPartFiles(); });
    connect(clean_, &QPushButton::clicked, this, [this] { viewModel_.cleanOrphanPartFiles(); });
    connect(&viewModel_, &FetchwellViewModel::orphanPartItemsChanged, this,
            &QueuesNamingAndMaintenanceSettingsCard::refreshMaintenance);
    return card;
}

// Adds a divider and the command-line tool's row to the maintenance card. The content widget
// becomes the parent of the new controls, and rows is the card's existing column, so this must run
// after that column is set up.
void QueuesNamingAndMaintenanceSettingsCard::addCLIRow(QWidget* content, QVBoxLayout* rows) {
    auto* divider = new QWidget(content);
    divider->setFixedHeight(1);
    const QColor border = ZanthGlassTokens::borderSubtle();
    // The color channels go in as whole numbers and the alpha as a fraction with three decimals:
    // white at an alpha of 0.1 gives "rgba(255,255,255,0.100)".
    divider->setStyleSheet(QStringLiteral("background: rgba(%1,%2,%3,%4);")
                               .arg(border.red())
                               .arg(border.green())
                               .arg(border.blue())
                               .arg(border.alphaF(), 0, 'f', 3));
    rows->addWidget(divider);
    auto* line = new QHBoxLayout();
    line->setSpacing(10);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* top = new QHBoxLayout();
    top->setSpacing(6);
    cliTitle_ = settingsLabel(content, zanth::zanthFont(ZanthTextStyle::callout, QFont::Medium),
                              ZanthGlassTokens::textPrimary());
    // The tool's name is the same in both languages, so refreshTexts() does not set it.
    cliTitle_->setText(QStringLiteral("zanthdl CLI"));
    cliStatus_ = settingsLabel(content, zanth::zanthFont(10, QFont::DemiBold, zanth::ZanthFontDesign::monospaced),
                               ZanthGlassTokens::textMuted());
    // By default QLabel guesses whether a text is rich text. Plain text makes it show angle
    // brackets and the like as they are; the usage line below is set the same way.
    cliStatus_->setTextFormat(Qt::PlainText);
    top->addWidget(cliTitle_, 0, Qt::AlignVCenter);
    top->addWidget(cliStatus_, 0, Qt::AlignVCenter);
    top->addStretch(1);
    texts->addLayout(top);
    cliUsage_ = settingsLabel(content, zanth::zanthFont(9, QFont::Normal, zanth::ZanthFontDesign::monospaced),
                              ZanthGlassTokens::textSecondary(), true);
    cliUsage_->setTextFormat(Qt::PlainText);
    texts->addWidget(cliUsage_);
    line->addLayout(texts, 1);
    // This button gets no style here, unlike the one beside it: its look depends on whether the
    // tool is linked, so refreshCLI() applies it.
    linkCLI_ = new QPushButton(content);
    copyCLI_ = new QPushButton(content);
    zanth::ZanthGlassButtonStyle::apply(copyCLI_, false);
    copyCLI_->setIcon(settingsSymbolIcon("doc.on.doc", ZanthGlassTokens::textPrimary()));
    copyCLI_->setToolTip(bars::qt(cliHelpCommand().command));
    line->addWidget(linkCLI_, 0, Qt::AlignVCenter);
    line->addWidget(copyCLI_, 0, Qt::AlignVCenter);
    rows->addLayout(line);

    // The press only asks for the installation. The status text and the button's highlight change
    // when the view model signals a new installed state.
    connect(linkCLI_, &QPushButton::clicked, this, [this] { viewModel_.installZanthDLCLI(); });
    connect(copyCLI_, &QPushButton::clicked, this, [this] {
        // The command and its label are taken from the same source as the tooltip, so the text
        // that is copied matches the text shown on hover.
        const CopyCommand copy = cliHelpCommand();
        viewModel_.copyToClipboard(copy.command, copy.label);
    });
    connect(&viewModel_, &FetchwellViewModel::isZanthDLCLIInstalledChanged, this,
            &QueuesNamingAndMaintenanceSettingsCard::refreshCLI);
}

// Sets the texts that depend on the language and refills the menus whose entries are translated.
// It restores the queue form's selections from the draft, but leaves the conflict menu's selection
// to refresh(), which has to follow.
void QueuesNamingAndMaintenanceSettingsCard::refreshTexts() {
    const auto language = viewModel_.language();
    auto text = [language](std::string_view en, std::string_view tr) {
        return bars::qt(zanth::zanthText(en, tr, language));
    };
    // Buttons read "&" as a shortcut mark.
    auto buttonText = [&text](std::string_view en, std::string_view tr) {
        return zanth::zanthLiteralTitle(text(en, tr));
    };
    queuesTitle_->setText(text("Download Queues (Multi-Queue Manager)", "İndirme Kuyrukları (Çoklu Kuyruk Yönetimi)"));
    queuesDescription_->setText(
        text("Organize downloads into separate queues (e.g. Night Large Files, Quick Tasks) with independent "
             "concurrency limits, speed caps, and pause switches.",
             "İndirmeleri ayrı kuyruklara ayırın (ör. Gece Büyük Dosyalar, Hızlı İşler); her kuyruğun kendi "
             "eşzamanlılık sınırı, hız limiti ve duraklatma anahtarı olur."));
    queueName_->setPlaceholderText(text("New queue name (e.g. Night 4K)", "Yeni kuyruk adı (örn. Gece 4K)"));
    createQueue_->setText(buttonText("Create", "Oluştur"));
    {
        // Refilling replaces the entries, so the draft's choice is selected again afterwards;
        // otherwise a language change could leave the menu showing something other than what
        // Create would use. An entry for 3 reads "3 slot" or "3 eşz.", and its data is 3 either
        // way.
        std::vector<std::pair<QString, QVariant>> slotEntries;
        for (int n : simultaneousDownloadOptions)
            slotEntries.emplace_back(QString::number(n) + " " + text("slot", "eşz."), n);
        setSettingsMenuEntries(queueSlots_, slotEntries);
        selectSettingsMenuData(queueSlots_, queueDraft_.maxConcurrent);
        std::vector<std::pair<QString, QVariant>> speedEntries;
        // Zero stands for no cap and gets a word instead of a number: 0 becomes "Max" or "Tam",
        // while 5 would read "5 MB/s".
        for (int n : siteSpeedOptionsMBps) {
            speedEntries.emplace_back(n == 0 ? text("Max", "Tam") : QString::number(n) + " MB/s", n);
        }
        setSettingsMenuEntries(queueSpeed_, speedEntries);
        selectSettingsMenuData(queueSpeed_, queueDraft_.speedLimitMBps);
    }
    maintenanceTitle_->setText(
        text("Storage Maintenance & Terminal CLI (zanthdl)", "Disk Temizliği & Terminal CLI (zanthdl)"));
    orphanTitle_->setText(text("Orphaned .part Temporary Files Cleaner", "Yetim .part Geçici Dosya Temizleyici"));
    scan_->setText(buttonText("Scan Disk", "Diski Tara"));
    clean_->setText(buttonText("Clean All", "Tümünü Temizle"));
    // The orphan line is translated too, but refresh() does not cover it because the found files
    // are not part of the settings. This call gives it its first text and redraws it in a new
    // language.
    refreshMaintenance();
    namingTitle_->setText(
        text("Smart Naming Templates, Conflicts & Security", "Akıllı İsim Şablonları, Çakışma Kuralı & Güvenlik"));
    conflictTitle_->setText(text("When File Already Exists", "Aynı Dosya Zaten Varsa"));
    templateTitle_->setText(text("Filename Template (Optional)", "Dosya Adlandırma Şablonu (Opsiyonel)"));
    tokenHint_->setText(
        text("Tokens: {filename}, {name}, {ext}, {host}, {date}, {time}, {uploader}, {title}, "
             "{resolution}, {playlist_index}",
             "Değişkenler: {filename}, {name}, {ext}, {host}, {date}, {time}, {uploader}, {title}, "
             "{resolution}, {playlist_index}"));
    // The check reports "unavailable" on this system; the choice is still kept and stored.
    installerCheck_->setText(buttonText("Verify the digital signature of downloaded installer packages",
                                        "İndirilen kurulum paketlerinin dijital imzasını doğrula"));
    {
        // The data is the enum value as an int, the same form in which refresh() looks up the
        // stored policy and the activated handler reads the choice.
        std::vector<std::pair<QString, QVariant>> policies;
        for (FileConflictPolicy policy : zanth::allEnumCases<FileConflictPolicy>()) {
            policies.emplace_back(bars::qt(label(policy, language)), static_cast<int>(policy));
        }
        setSettingsMenuEntries(conflict_, policies);
        presets_->setText(buttonText("Presets", "Hazır Şablonlar"));
        QMenu* menu = presets_->menu();
        // Clearing first keeps the presets from piling up with each language change. Every new
        // action stores its index, not its text, so the triggered handler finds the same preset in
        // either language.
        menu->clear();
        const auto& all = FileNamingTemplate::presets();
        for (std::size_t i = 0; i < all.size(); ++i) {
            menu->addAction(buttonText(all[i].labelEN, all[i].labelTR))->setData(static_cast<int>(i));
        }
    }
    linkCLI_->setText(buttonText("Install / Link CLI", "CLI Kur / Bağla"));
}

// Brings the controls in line with the stored settings. It runs on every settings change, whatever
// its source, so it must stay cheap when nothing shown here is affected; refreshQueues() returns
// early for that reason.
void QueuesNamingAndMaintenanceSettingsCard::refresh() {
    const FetchwellSettings& settings = viewModel_.settings();
    selectSettingsMenuData(conflict_, static_cast<int>(settings.fileConflictPolicy));
    {
        // While the stored values go in, both widgets send no signals, so listeners cannot take
        // the update for a user's edit. The blockers end with this scope, before the queue list is
        // handled.
        const QSignalBlocker a(template_), b(installerCheck_);
        templateCommitter_->showStored(bars::qt(settings.fileNamingTemplate));
        installerCheck_->setChecked(settings.enableInstallerSecurityCheck);
    }
    refreshQueues();
    refreshCLI();
}

// Switches one label between a standing explanation and a summary of the files found. Both
// branches set the text, font and color, because the label is reused and would otherwise keep the
// warning look after the list becomes empty.
void QueuesNamingAndMaintenanceSettingsCard::refreshMaintenance() {
    const auto& items = viewModel_.orphanPartItems();
    const auto language = viewModel_.language();
    if (items.empty()) {
        orphanLine_->setText(
            bars::qt(zanth::zanthText("Safely finds and deletes unreferenced .fetchwell.part and .ytdl "
                                      "leftovers without touching paused tasks.",
                                      "Duraklatılmış görevlere dokunmadan yalnızca sahipsiz kalmış "
                                      ".fetchwell.part ve .ytdl artıklarını temizler.",
                                      language)));
        orphanLine_->setFont(zanth::zanthFont(11));
        zanth::zanthSetLabelColor(orphanLine_, ZanthGlassTokens::textSecondary());
    } else {
        orphanLine_->setText(bars::qt(orphanSummaryText(items, language)));
        orphanLine_->setFont(zanth::zanthFont(ZanthTextStyle::caption, QFont::DemiBold));
        zanth::zanthSetLabelColor(orphanLine_, ZanthGlassTokens::warning());
    }
    // With nothing found there is nothing to delete, so the button appears only once a scan has
    // filled the list and goes away when the list is empty again.
    clean_->setVisible(!items.empty());
}

// Reads each row back from its live widgets, so the result reflects what is drawn and not what is
// stored. The remove pointer is null for the main queue, and the pointers hold only until the next
// rebuild.
std::vector<QueuesNamingAndMaintenanceSettingsCard::QueueRowParts> QueuesNamingAndMaintenanceSettingsCard::queueRows()
    const {
    std::vector<QueueRowParts> parts;
    for (const QueueRow& row : queueRows_) {
        QStringList texts;
        for (QLabel* label : row.widget->findChildren<QLabel*>()) {
            // Visibility is tested relative to the row, so a label still counts when the whole
            // card is not on screen, while one hidden inside its row is left out.
            if (!label->text().isEmpty() && label->isVisibleTo(row.widget)) texts << label->text();
        }
        parts.push_back({texts.join(' '), row.pause, row.remove});
    }
    return parts;
}

// Rebuilds the whole list when the queues or the language differ from what was last drawn, and
// otherwise keeps the existing rows. The language counts because the names, the paused badge and
// the tooltips depend on it.
void QueuesNamingAndMaintenanceSettingsCard::refreshQueues() {
    const auto& queues = viewModel_.settings().queues;
    const auto language = viewModel_.language();
    // The paused badge and the button follow the settings the coordinator reports, not the press.
    if (queues == shownQueues_ && language == shownQueuesLanguage_ && queueRows_.size() == queues.size()) return;
    // A copy is kept for the next comparison; a reference to the live settings would always
    // compare equal to itself.
    shownQueues_ = queues;
    shownQueuesLanguage_ = language;
    // A hidden widget takes no room in the layout, so the old rows leave the screen at once
    // although they are destroyed later, when control is back in the event loop.
    for (const QueueRow& row : queueRows_) {
        // Later: the row whose delete button asked for this is still inside its click.
        row.widget->hide();
        row.widget->deleteLater();
    }
    queueRows_.clear();
    // Drawn once for all rows: a long list opens without a picture per row.
    const QIcon playIcon(QPixmap::fromImage(workspaceSymbol("play.fill", 14, ZanthGlassTokens::textSecondary(), 2.0)));
    const QIcon pauseIcon(
        QPixmap::fromImage(workspaceSymbol("pause.fill", 14, ZanthGlassTokens::textSecondary(), 2.0)));
    const QIcon trashIcon(QPixmap::fromImage(workspaceSymbol("trash", 14, ZanthGlassTokens::textSecondary(), 2.0)));
    for (const DownloadQueueProfile& queue : queues) {
        // The row starts without a parent and gets one when it is added to queueList_ at the end
        // of the loop.
        auto* row = new SettingsListRow();
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(10, 7, 10, 7);
        line->setSpacing(10);
        const QColor dot = queueDotColor(queue.colorToken, zanth::accentColor(zanth::ZanthProductPalette::deepCyan));
        line->addWidget(new SettingsDot(dot, 9, row));
        auto* name = new ElidedLabel(Qt::ElideRight, row);
        name->setFont(zanth::zanthFont(12.5, QFont::DemiBold));
        zanth::zanthSetLabelColor(name, ZanthGlassTokens::textPrimary());
        name->setFullText(bars::qt(queue.displayName(language)));
        line->addWidget(name, 1);
        // The queue's own cap, as chosen when it was made.
        auto* slotBadge =
            new SettingsCapsuleLabel(QString::number(queue.maxConcurrentDownloads) + " max", zanth::zanthFont(10.5),
                                     ZanthGlassTokens::textSecondary(), ZanthGlassTokens::surface3(), row);
        slotBadge->setObjectName("queueSlotsBadge");
        line->addWidget(slotBadge);
        // The cap is optional, and a stored zero counts as none, so the label appears only for a
        // positive value. It is held in bytes per second here, not in the form's MB/s.
        if (queue.speedLimitBytesPerSec && *queue.speedLimitBytesPerSec > 0) {
            line->addWidget(zanth::zanthPlainLabel(
                bars::qt("≤ " +
                         zanth::ZanthByteFormatter::formatRate(static_cast<double>(*queue.speedLimitBytesPerSec))),
                zanth::zanthFont(10.5, QFont::DemiBold), ZanthGlassTokens::warning(), row));
        }
        if (queue.isPaused) {
            line->addWidget(zanth::zanthPlainLabel(bars::qt(zanth::zanthText("PAUSED", "DURAKLATILDI", language)),
                                                   zanth::zanthFont(10.5, QFont::Bold), ZanthGlassTokens::warning(),
                                                   row));
        }
        auto* pause = new QPushButton(row);
        // The icon and the tooltip show what a press will do, not the present state: a paused
        // queue offers play and "Resume Queue".
        pause->setIcon(queue.isPaused ? playIcon : pauseIcon);
        pause->setToolTip(bars::qt(queue.isPaused ? zanth::zanthText("Resume Queue", "Kuyruğu Başlat", language)
                                                  : zanth::zanthText("Pause Queue", "Kuyruğu Duraklat", language)));
        zanth::ZanthGlassButtonStyle::apply(pause, false);
        line->addWidget(pause);
        // The handlers keep a copy of the id, because the queue reference points into settings
        // that may have been replaced by the time a button is pressed.
        const zanth::ZanthUUID id = queue.id;
        connect(pause, &QPushButton::clicked, this, [this, id] { viewModel_.toggleQueuePause(id); });
        // The main queue cannot be deleted from here, so it gets no button and its pointer stays
        // null in queueRows_.
        QPushButton* remove = nullptr;
        if (!queue.isMainQueue()) {
            remove = new QPushButton(row);
            remove->setIcon(trashIcon);
            zanth::ZanthGlassButtonStyle::apply(remove, false);
            line->addWidget(remove);
            connect(remove, &QPushButton::clicked, this, [this, id] { viewModel_.deleteQueueProfile(id); });
        }
        queueList_->addWidget(row);
        queueRows_.push_back({row, pause, remove});
    }
}

// Shows whether the command-line tool is linked. It runs on a change of the installed state and as
// part of refresh(), which also covers a new language.
void QueuesNamingAndMaintenanceSettingsCard::refreshCLI() {
    const auto language = viewModel_.language();
    const CLILinkStatus cli = cliLinkStatus(viewModel_.isZanthDLCLIInstalled(), language);
    cliUsage_->setText(bars::qt(cliUsageExample()));
    cliStatus_->setText(bars::qt(cli.text));
    zanth::zanthSetLabelColor(cliStatus_, cli.linked ? ZanthGlassTokens::success() : ZanthGlassTokens::textMuted());
    // Restyling re-polishes the button: only when the highlight changes.
    const auto* linkStyle = qobject_cast<const zanth::ZanthGlassButtonStyle*>(linkCLI_->style());
    // The cast gives null while the button has no glass style of its own, as on the first run, and
    // the style is then applied whatever the highlight. After that, only a different highlight
    // value leads to a new style.
    if (!linkStyle || linkStyle->isActive() != cli.highlightLinkButton) {
        zanth::ZanthGlassButtonStyle::apply(linkCLI_, cli.highlightLinkButton);
    }
}

}  // namespace fetchwell
