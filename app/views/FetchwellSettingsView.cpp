#include "app/views/FetchwellSettingsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/BarWidgets.h"
#include "app/views/SettingsControls.h"
#include "app/forms/SettingsDrafts.h"
#include "app/views/SidebarView.h"
#include "app/views/WorkspaceParts.h"
#include "core/model/FileNamingTemplate.h"
#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthGlassCard.h"
#include "kit-ui/design/ZanthGlassInputField.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit/localization/ZanthText.h"
#include "kit/format/ZanthByteFormatter.h"
#include "kit/platform/EnumText.h"
#include "kit-ui/chrome/ZanthMainMenu.h"

namespace fetchwell {

using zanth::ZanthGlassTokens;
using zanth::ZanthTextStyle;

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Sets a menu's entries (label, data) keeping its widget; no signal reaches the view.
void setMenuEntries(QComboBox* menu, const std::vector<std::pair<QString, QVariant>>& entries) {
    const QSignalBlocker blocker(menu);
    if (menu->count() == static_cast<int>(entries.size())) {
        for (int i = 0; i < menu->count(); ++i) {
            menu->setItemText(i, entries[i].first);
            menu->setItemData(i, entries[i].second);
        }
        return;
    }
    menu->clear();
    for (const auto& [label, data] : entries) menu->addItem(label, data);
}

void selectMenuData(QComboBox* menu, const QVariant& data) {
    const QSignalBlocker blocker(menu);
    menu->setCurrentIndex(menu->findData(data));
}

}  // namespace

FetchwellSettingsView::FetchwellSettingsView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), accent_(std::move(accent)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* column = new QWidget();
    column->setAutoFillBackground(false);
    scroll->setWidget(column);
    outer->addWidget(new zanth::ZanthGlassCard(18, 14, scroll, this));

    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 6, 0);
    stack->setSpacing(18);

    const QFont callout = zanth::zanthFont(ZanthTextStyle::callout, QFont::Medium);
    const QFont hintFont = zanth::zanthFont(11);

    title_ = settingsLabel(column, zanth::zanthFont(16, QFont::Bold, zanth::ZanthFontDesign::rounded),
                           ZanthGlassTokens::textPrimary(), true);
    stack->addWidget(title_);

    // Folder card.
    {
        auto* content = new QWidget();
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        folderTitle_ = settingsLabel(content, zanth::zanthFont(ZanthTextStyle::callout, QFont::DemiBold),
                                     ZanthGlassTokens::textPrimary());
        // A path too long for the row is shortened in the middle; the whole path is its tooltip.
        folderPath_ = new ElidedLabel(Qt::ElideMiddle, content);
        folderPath_->setFont(zanth::zanthFont(11, QFont::Normal, zanth::ZanthFontDesign::monospaced));
        zanth::zanthSetLabelColor(folderPath_, ZanthGlassTokens::textSecondary());
        texts->addWidget(folderTitle_);
        texts->addWidget(folderPath_);
        row->addLayout(texts, 1);
        changeFolder_ = new QPushButton(content);
        zanth::ZanthGlassButtonStyle::apply(changeFolder_, false);
        connect(changeFolder_, &QPushButton::clicked, this, [this] { viewModel_.chooseDefaultDownloadFolder(); });
        row->addWidget(changeFolder_);
        stack->addWidget(settingsCard(content, 12, column));
    }

    // General preferences card.
    {
        auto* content = new QWidget();
        auto* rows = new QVBoxLayout(content);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(12);
        auto labelledRow = [&](Row& row, QWidget* control, int width) {
            auto* line = new QHBoxLayout();
            auto* texts = new QVBoxLayout();
            texts->setSpacing(2);
            row.title = settingsLabel(content, callout, ZanthGlassTokens::textPrimary(), true);
            row.hint = settingsLabel(content, hintFont, ZanthGlassTokens::textSecondary(), true);
            texts->addWidget(row.title);
            texts->addWidget(row.hint);
            line->addLayout(texts, 1);
            line->addSpacing(12);
            control->setFixedWidth(width);
            line->addWidget(control, 0, Qt::AlignVCenter);
            rows->addLayout(line);
        };
        player_ = settingsMenu(content);
        labelledRow(playerRow_, player_, 220);
        segments_ = new SettingsSegmentedPicker(accent_, content);
        labelledRow(segmentsRow_, segments_, 280);
        splitSize_ = new SettingsSegmentedPicker(accent_, content);
        labelledRow(splitRow_, splitSize_, 280);
        concurrency_ = new SettingsSegmentedPicker(accent_, content);
        labelledRow(concurrencyRow_, concurrency_, 220);
        cookieBrowser_ = settingsMenu(content);
        labelledRow(cookieRow_, cookieBrowser_, 220);
        sponsorBlock_ = settingsMenu(content);
        labelledRow(sponsorRow_, sponsorBlock_, 220);
        concurrencyRow_.hint->hide();
        for (QCheckBox** toggle : {&checksum_, &clipboard_, &sleep_, &notify_}) {
            *toggle = settingsToggle(accent_, content);
            rows->addWidget(*toggle);
        }
        stack->addWidget(settingsCard(content, 14, column));

        std::vector<std::pair<int, QString>> segmentOptions;
        for (int n : FetchwellSettings::segmentPresetOptions) segmentOptions.emplace_back(n, QString::number(n) + "×");
        segments_->setOptions(segmentOptions);
        std::vector<std::pair<int, QString>> splitOptions;
        for (int n : FetchwellSettings::minimumSplitSizeMBOptions) {
            splitOptions.emplace_back(n, QString::number(n) + " MB");
        }
        splitSize_->setOptions(splitOptions);
        std::vector<std::pair<int, QString>> concurrencyOptions;
        for (int n : simultaneousDownloadOptions) concurrencyOptions.emplace_back(n, QString::number(n));
        concurrency_->setOptions(concurrencyOptions);
        std::vector<std::pair<QString, QVariant>> browsers;
        for (CookieBrowserSource browser : zanth::allEnumCases<CookieBrowserSource>()) {
            browsers.emplace_back(
                QString::fromUtf8(displayName(browser).data(), static_cast<qsizetype>(displayName(browser).size())),
                static_cast<int>(browser));
        }
        setMenuEntries(cookieBrowser_, browsers);
    }

    // Built in the order of the code below, shown in the order of the design at the end.
    QWidget* desktopCard = buildDesktopCard();
    QWidget* proxyCard = nullptr;
    QWidget* profilesCard = nullptr;
    QWidget* queuesCard = nullptr;
    QWidget* namingCard = nullptr;
    QWidget* maintenanceCard = nullptr;
    QWidget* scheduleCard = nullptr;

    // Proxy routing card.
    {
        auto* content = new QWidget();
        auto* rows = new QVBoxLayout(content);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(10);
        auto* header = new QHBoxLayout();
        proxyTitle_ = settingsLabel(content, zanth::zanthFont(ZanthTextStyle::callout, QFont::Bold),
                                    ZanthGlassTokens::textPrimary(), true);
        proxyBadge_ = settingsLabel(content, zanth::zanthFont(10, QFont::DemiBold, zanth::ZanthFontDesign::monospaced),
                                    ZanthGlassTokens::success());
        proxyBadge_->setTextFormat(Qt::PlainText);
        header->addWidget(proxyTitle_, 1);
        header->addWidget(proxyBadge_, 0, Qt::AlignVCenter);
        rows->addLayout(header);
        auto* modeRow = new QHBoxLayout();
        proxyModeTitle_ = settingsLabel(content, callout, ZanthGlassTokens::textPrimary(), true);
        proxyMode_ = settingsMenu(content);
        proxyMode_->setFixedWidth(245);
        modeRow->addWidget(proxyModeTitle_, 1);
        modeRow->addWidget(proxyMode_);
        rows->addLayout(modeRow);
        customProxy_ = new QLineEdit(content);
        zanth::zanthGlassInputField(customProxy_, 8, 10, 7);
        customProxy_->setFont(zanth::zanthFont(12, QFont::Normal, zanth::ZanthFontDesign::monospaced));
        customProxy_->setPlaceholderText(
            QStringLiteral("socks5h://127.0.0.1:9050  |  http://user:pass@proxy.example.com:8080"));
        customProxyCommitter_ = new SettingsTextCommitter(customProxy_);
        rows->addWidget(customProxy_);
        proxyWarning_ = settingsLabel(content, hintFont, ZanthGlassTokens::warning(), true);
        rows->addWidget(proxyWarning_);
        proxyNote_ = settingsLabel(content, hintFont, ZanthGlassTokens::textSecondary(), true);
        rows->addWidget(proxyNote_);
        proxyCard = settingsCard(content, 14, column);

        connect(proxyMode_, &QComboBox::activated, this, [this](int index) {
            const auto mode = static_cast<NetworkProxyMode>(proxyMode_->itemData(index).toInt());
            if (viewModel_.settings().proxy.mode == mode) return;
            FetchwellSettings copy = viewModel_.settings();
            copy.proxy.mode = mode;
            viewModel_.saveSettings(std::move(copy));
        });
        connect(customProxyCommitter_, &SettingsTextCommitter::committed, this, [this](const QString& text) {
            const std::string value = text.toStdString();
            if (viewModel_.settings().proxy.customURLString == value) return;
            FetchwellSettings copy = viewModel_.settings();
            copy.proxy.customURLString = value;
            viewModel_.saveSettings(std::move(copy));
        });
        // The warning follows the field while typing; the settings change only when it is committed.
        connect(customProxy_, &QLineEdit::textEdited, this, [this](const QString& text) {
            NetworkProxyConfig typed = viewModel_.settings().proxy;
            typed.customURLString = text.toStdString();
            proxyWarning_->setVisible(showsProxyWarning(typed));
        });
    }
    // Site profiles card.
    {
        auto* content = new QWidget();
        auto* rows = new QVBoxLayout(content);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(10);
        siteTitle_ = settingsLabel(content, zanth::zanthFont(ZanthTextStyle::callout, QFont::Bold),
                                   ZanthGlassTokens::textPrimary(), true);
        siteDescription_ =
            settingsLabel(content, zanth::zanthFont(ZanthTextStyle::caption), ZanthGlassTokens::textSecondary(), true);
        rows->addWidget(siteTitle_);
        rows->addWidget(siteDescription_);
        auto* form = new QHBoxLayout();
        form->setSpacing(8);
        siteDomain_ = new QLineEdit(content);
        zanth::zanthGlassInputField(siteDomain_, 7, 9, 7);
        siteDomain_->setFont(zanth::zanthFont(12, QFont::Normal, zanth::ZanthFontDesign::monospaced));
        siteSegments_ = settingsMenu(content);
        siteSegments_->setFixedWidth(72);
        siteSpeed_ = settingsMenu(content);
        siteSpeed_->setFixedWidth(92);
        siteProxy_ = new QLineEdit(content);
        zanth::zanthGlassInputField(siteProxy_, 7, 8, 7);
        siteProxy_->setFont(zanth::zanthFont(11.5, QFont::Normal, zanth::ZanthFontDesign::monospaced));
        siteAdd_ = new QPushButton(content);
        zanth::ZanthPrimaryButtonStyle::apply(siteAdd_);
        form->addWidget(siteDomain_, 1);
        form->addWidget(siteSegments_);
        form->addWidget(siteSpeed_);
        form->addWidget(siteProxy_, 1);
        form->addWidget(siteAdd_);
        rows->addLayout(form);
        siteProxyWarning_ = settingsLabel(content, hintFont, ZanthGlassTokens::warning(), true);
        rows->addWidget(siteProxyWarning_);
        siteEmpty_ = settingsLabel(content, hintFont, ZanthGlassTokens::textMuted(), true);
        rows->addWidget(siteEmpty_);
        siteList_ = new QVBoxLayout();
        siteList_->setSpacing(6);
        rows->addLayout(siteList_);
        profilesCard = settingsCard(content, 14, column);

        {
            const QSignalBlocker blocker(siteSegments_);
            for (int n : siteSegmentOptions) siteSegments_->addItem(QString::number(n) + "×", n);
        }
        connect(siteDomain_, &QLineEdit::textEdited, this, [this](const QString& text) {
            siteDraft_.domainInput = text.toStdString();
            refreshSiteForm();
        });
        connect(siteProxy_, &QLineEdit::textEdited, this, [this](const QString& text) {
            siteDraft_.proxyURLInput = text.toStdString();
            refreshSiteForm();
        });
        connect(siteSegments_, &QComboBox::activated, this,
                [this](int index) { siteDraft_.maxSegments = siteSegments_->itemData(index).toInt(); });
        connect(siteSpeed_, &QComboBox::activated, this,
                [this](int index) { siteDraft_.speedLimitMBps = siteSpeed_->itemData(index).toInt(); });
        connect(siteAdd_, &QPushButton::clicked, this, &FetchwellSettingsView::addSiteProfileFromForm);
    }
    // Queues card.
    {
        auto* content = new QWidget();
        auto* rows = new QVBoxLayout(content);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(10);
        queuesTitle_ = settingsLabel(content, zanth::zanthFont(ZanthTextStyle::callout, QFont::Bold),
                                     ZanthGlassTokens::textPrimary(), true);
        queuesDescription_ =
            settingsLabel(content, zanth::zanthFont(ZanthTextStyle::caption), ZanthGlassTokens::textSecondary(), true);
        rows->addWidget(queuesTitle_);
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
        for (QueueColorToken token : zanth::allEnumCases<QueueColorToken>()) {
            QString name =
                QString::fromUtf8(zanth::enumName(token).data(), static_cast<qsizetype>(zanth::enumName(token).size()));
            name[0] = name[0].toUpper();
            queueColor_->addItem(name, static_cast<int>(token));
        }
        queueColor_->setCurrentIndex(queueColor_->findData(static_cast<int>(queueDraft_.color)));
        createQueue_ = new QPushButton(content);
        zanth::ZanthPrimaryButtonStyle::apply(createQueue_);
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
        queuesCard = settingsCard(content, 14, column);

        connect(queueName_, &QLineEdit::textChanged, this, [this](const QString& text) {
            queueDraft_.name = text.toStdString();
            createQueue_->setEnabled(queueDraft_.canCreate());
        });
        connect(queueSlots_, &QComboBox::activated, this,
                [this](int index) { queueDraft_.maxConcurrent = queueSlots_->itemData(index).toInt(); });
        connect(queueSpeed_, &QComboBox::activated, this,
                [this](int index) { queueDraft_.speedLimitMBps = queueSpeed_->itemData(index).toInt(); });
        connect(queueColor_, &QComboBox::activated, this, [this](int index) {
            queueDraft_.color = static_cast<QueueColorToken>(queueColor_->itemData(index).toInt());
        });
        connect(createQueue_, &QPushButton::clicked, this, [this] {
            const auto created = queueDraft_.create();
            if (!created) return;
            viewModel_.addQueueProfile(created->name, created->maxConcurrent, created->speedLimitMBps, created->color);
            queueName_->clear();
        });
    }

    // Naming, conflicts and the installer check.
    {
        auto* content = new QWidget();
        auto* rows = new QVBoxLayout(content);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(10);
        namingTitle_ = settingsLabel(content, zanth::zanthFont(ZanthTextStyle::callout, QFont::Bold),
                                     ZanthGlassTokens::textPrimary(), true);
        rows->addWidget(namingTitle_);
        auto* conflictRow = new QHBoxLayout();
        conflictTitle_ = settingsLabel(content, callout, ZanthGlassTokens::textPrimary(), true);
        conflict_ = settingsMenu(content);
        conflict_->setFixedWidth(245);
        conflictRow->addWidget(conflictTitle_, 1);
        conflictRow->addWidget(conflict_);
        rows->addLayout(conflictRow);
        auto* templateRow = new QHBoxLayout();
        templateTitle_ = settingsLabel(content, callout, ZanthGlassTokens::textPrimary(), true);
        presets_ = settingsMenu(content);
        presets_->setFixedWidth(245);
        templateRow->addWidget(templateTitle_, 1);
        templateRow->addWidget(presets_);
        rows->addLayout(templateRow);
        template_ = new QLineEdit(content);
        zanth::zanthGlassInputField(template_, 8, 10, 7);
        template_->setFont(zanth::zanthFont(12, QFont::Normal, zanth::ZanthFontDesign::monospaced));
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
        namingCard = settingsCard(content, 14, column);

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
        connect(presets_, &QComboBox::activated, this, [this](int index) {
            const auto& presets = FileNamingTemplate::presets();
            const int preset = presets_->itemData(index).toInt();
            if (preset < 0 || preset >= static_cast<int>(presets.size())) return;
            template_->setText(q(presets[static_cast<std::size_t>(preset)].templateText));
            if (auto changed = withField(viewModel_.settings(), &FetchwellSettings::fileNamingTemplate,
                                         presets[static_cast<std::size_t>(preset)].templateText)) {
                viewModel_.saveSettings(std::move(*changed));
            }
        });
        connect(installerCheck_, &QCheckBox::clicked, this, [this](bool on) {
            if (auto changed = withField(viewModel_.settings(), &FetchwellSettings::enableInstallerSecurityCheck, on)) {
                viewModel_.saveSettings(std::move(*changed));
            }
        });
    }

    // Leftover part files.
    {
        auto* content = new QWidget();
        auto* rows = new QVBoxLayout(content);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(12);
        maintenanceTitle_ = settingsLabel(content, zanth::zanthFont(ZanthTextStyle::callout, QFont::Bold),
                                          ZanthGlassTokens::textPrimary(), true);
        rows->addWidget(maintenanceTitle_);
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
        maintenanceCard = settingsCard(content, 14, column);
        connect(scan_, &QPushButton::clicked, this, [this] { viewModel_.scanOrphanPartFiles(); });
        connect(clean_, &QPushButton::clicked, this, [this] { viewModel_.cleanOrphanPartFiles(); });
        connect(&viewModel_, &FetchwellViewModel::orphanPartItemsChanged, this,
                &FetchwellSettingsView::refreshMaintenance);
    }

    // Night-mode scheduler card.
    {
        auto* content = new QWidget();
        auto* rows = new QVBoxLayout(content);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(10);
        auto* header = new QHBoxLayout();
        scheduleTitle_ = settingsLabel(content, zanth::zanthFont(ZanthTextStyle::callout, QFont::Bold),
                                       ZanthGlassTokens::textPrimary(), true);
        scheduleStatus_ = settingsLabel(content, zanth::zanthFont(ZanthTextStyle::caption, QFont::DemiBold),
                                        ZanthGlassTokens::textMuted());
        scheduleStatus_->setTextFormat(Qt::PlainText);
        header->addWidget(scheduleTitle_, 1);
        header->addWidget(scheduleStatus_);
        rows->addLayout(header);
        scheduleEnable_ = settingsToggle(accent_, content);
        rows->addWidget(scheduleEnable_);
        scheduleWindowRow_ = new QWidget(content);
        auto* window = new QHBoxLayout(scheduleWindowRow_);
        window->setContentsMargins(0, 0, 0, 0);
        window->setSpacing(6);
        const QFont caption = zanth::zanthFont(ZanthTextStyle::caption);
        scheduleStartCaption_ = settingsLabel(scheduleWindowRow_, caption, ZanthGlassTokens::textSecondary());
        scheduleStart_ = settingsMenu(scheduleWindowRow_);
        scheduleEndCaption_ = settingsLabel(scheduleWindowRow_, caption, ZanthGlassTokens::textSecondary());
        scheduleEnd_ = settingsMenu(scheduleWindowRow_);
        for (QComboBox* menu : {scheduleStart_, scheduleEnd_}) {
            menu->setFixedWidth(90);
            for (int hour = 0; hour < 24; ++hour) menu->addItem(q(hourLabel(hour)), hour);
        }
        schedulePause_ = settingsToggle(accent_, scheduleWindowRow_);
        schedulePause_->setFont(caption);
        window->addWidget(scheduleStartCaption_);
        window->addWidget(scheduleStart_);
        window->addSpacing(10);
        window->addWidget(scheduleEndCaption_);
        window->addWidget(scheduleEnd_);
        window->addStretch(1);
        window->addWidget(schedulePause_);
        rows->addWidget(scheduleWindowRow_);
        scheduleCapRow_ = new QWidget(content);
        auto* capLine = new QHBoxLayout(scheduleCapRow_);
        capLine->setContentsMargins(0, 0, 0, 0);
        scheduleCapCaption_ = settingsLabel(scheduleCapRow_, caption, ZanthGlassTokens::textSecondary(), true);
        scheduleCap_ = settingsMenu(scheduleCapRow_);
        scheduleCap_->setFixedWidth(110);
        for (int n : daytimeCapOptionsMBps) scheduleCap_->addItem(QString::number(n) + " MB/s", n);
        capLine->addWidget(scheduleCapCaption_, 1);
        capLine->addWidget(scheduleCap_);
        rows->addWidget(scheduleCapRow_);
        scheduleCard = settingsCard(content, 14, column);

        auto saveSchedule = [this](const std::function<void(DownloadScheduleConfig&)>& change) {
            FetchwellSettings copy = viewModel_.settings();
            change(copy.schedule);
            if (copy.schedule != viewModel_.settings().schedule) viewModel_.saveSettings(std::move(copy));
        };
        connect(scheduleEnable_, &QCheckBox::clicked, this,
                [saveSchedule](bool on) { saveSchedule([on](DownloadScheduleConfig& s) { s.isEnabled = on; }); });
        connect(schedulePause_, &QCheckBox::clicked, this, [saveSchedule](bool on) {
            saveSchedule([on](DownloadScheduleConfig& s) { s.pauseOutsideWindow = on; });
        });
        connect(scheduleStart_, &QComboBox::activated, this, [this, saveSchedule](int index) {
            const int hour = scheduleStart_->itemData(index).toInt();
            saveSchedule([hour](DownloadScheduleConfig& s) { s.startHour = hour; });
        });
        connect(scheduleEnd_, &QComboBox::activated, this, [this, saveSchedule](int index) {
            const int hour = scheduleEnd_->itemData(index).toInt();
            saveSchedule([hour](DownloadScheduleConfig& s) { s.endHour = hour; });
        });
        connect(scheduleCap_, &QComboBox::activated, this, [this, saveSchedule](int index) {
            const std::int64_t cap = std::int64_t{scheduleCap_->itemData(index).toInt()} * 1'000'000;
            saveSchedule([cap](DownloadScheduleConfig& s) { s.daytimeSpeedLimitBytesPerSec = cap; });
        });
        // The status follows the clock, not only the settings.
        scheduleClock_ = new QTimer(this);
        scheduleClock_->setInterval(30'000);
        connect(scheduleClock_, &QTimer::timeout, this, &FetchwellSettingsView::refreshSchedule);
        scheduleClock_->start();
    }
    for (QWidget* card :
         {queuesCard, namingCard, maintenanceCard, desktopCard, proxyCard, profilesCard, scheduleCard}) {
        stack->addWidget(card);
    }
    stack->addWidget(buildExtensionCard());
    stack->addWidget(buildMediaToolCard());
    stack->addStretch(1);

    auto save = [this](std::optional<FetchwellSettings> changed) {
        if (changed) viewModel_.saveSettings(std::move(*changed));
    };
    connect(player_, &QComboBox::activated, this, [this, save](int index) {
        save(withField(viewModel_.settings(), &FetchwellSettings::preferredVideoPlayerBundleID,
                       storedPlayerID(player_->itemData(index).toString().toStdString())));
    });
    connect(segments_, &SettingsSegmentedPicker::picked, this, [this, save](int n) {
        save(withField(viewModel_.settings(), &FetchwellSettings::defaultSegmentCount, n));
    });
    connect(splitSize_, &SettingsSegmentedPicker::picked, this,
            [this](int megabytes) { viewModel_.setMinimumSplitSizeMB(megabytes); });
    connect(concurrency_, &SettingsSegmentedPicker::picked, this, [this, save](int n) {
        save(withField(viewModel_.settings(), &FetchwellSettings::maxConcurrentDownloads, n));
    });
    connect(cookieBrowser_, &QComboBox::activated, this, [this, save](int index) {
        save(withField(viewModel_.settings(), &FetchwellSettings::defaultCookieBrowser,
                       static_cast<CookieBrowserSource>(cookieBrowser_->itemData(index).toInt())));
    });
    connect(sponsorBlock_, &QComboBox::activated, this, [this, save](int index) {
        save(withField(viewModel_.settings(), &FetchwellSettings::defaultSponsorBlockMode,
                       static_cast<SponsorBlockMode>(sponsorBlock_->itemData(index).toInt())));
    });
    const std::vector<std::pair<QCheckBox*, bool FetchwellSettings::*>> toggles{
        {checksum_, &FetchwellSettings::autoComputeSHA256},
        {clipboard_, &FetchwellSettings::watchClipboardForURLs},
        {sleep_, &FetchwellSettings::preventSleepWhileDownloading},
        {notify_, &FetchwellSettings::notifyOnCompletion}};
    for (const auto& [toggle, field] : toggles) {
        connect(toggle, &QCheckBox::clicked, this,
                [this, save, field](bool on) { save(withField(viewModel_.settings(), field, on)); });
    }

    connect(&viewModel_, &FetchwellViewModel::settingsChanged, this, &FetchwellSettingsView::refresh);
    connect(&viewModel_, &FetchwellViewModel::availableVideoPlayersChanged, this,
            &FetchwellSettingsView::refreshPlayers);
    connect(&viewModel_, &FetchwellViewModel::languageChanged, this, [this] {
        refreshTexts();
        refresh();
    });
    refreshTexts();
    refresh();
}

void FetchwellSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    viewModel_.refreshAvailableVideoPlayers();
}

void FetchwellSettingsView::refreshTexts() {
    const auto language = viewModel_.language();
    auto text = [language](std::string_view en, std::string_view tr) { return q(zanth::zanthText(en, tr, language)); };
    // Buttons read "&" as a shortcut mark.
    auto buttonText = [&text](std::string_view en, std::string_view tr) {
        return zanth::zanthLiteralTitle(text(en, tr));
    };
    title_->setText(text("Acceleration Engine & Integrations", "Hızlandırma Motoru ve Entegrasyonlar"));
    folderTitle_->setText(text("Default Download Folder", "Varsayılan İndirme Klasörü"));
    changeFolder_->setText(buttonText("Change…", "Değiştir…"));
    playerRow_.title->setText(text("Video Player", "Video Oynatıcı"));
    playerRow_.hint->setText(
        text("Used when clicking Play on downloaded videos (avoids non-player apps like ZanthShot).",
             "İndirilen videolarda Oynat'a tıklandığında kullanılır (ZanthShot gibi oynatıcı "
             "olmayan uygulamaları açmaz)."));
    segmentsRow_.title->setText(text("Default Parallel Segments per File", "Dosya Başına Varsayılan Paralel Parça"));
    segmentsRow_.hint->setText(
        text("Applies to HTTP Range, Native HLS, and yt-dlp fragments (auto-scales down for small files).",
             "HTTP Range, Native HLS ve yt-dlp parçaları için geçerlidir (küçük dosyalarda otomatik dengelenir)."));
    splitRow_.title->setText(text("Min File Size for Multi-Segment", "Çok Parçalı İndirme Alt Sınırı"));
    splitRow_.hint->setText(
        text("Small files below this size skip splitting completely and download in a single fast stream (1×).",
             "Bu boyutun altındaki küçük dosyalarda bölme hiç açılmaz; tek akışla (1×) anında iner."));
    concurrencyRow_.title->setText(text("Max Simultaneous Downloads", "Eşzamanlı Maksimum İndirme"));
    cookieRow_.title->setText(text("Default Cookie Browser", "Varsayılan Çerez Tarayıcısı"));
    cookieRow_.hint->setText(text("Used for private, age-gated, or member-only video downloads.",
                                  "Giriş gerektiren, 18+ veya üyelere özel video indirmelerinde kullanılır."));
    sponsorRow_.title->setText(text("Default SponsorBlock Mode", "Varsayılan SponsorBlock Modu"));
    sponsorRow_.hint->setText(
        text("Automatically cut YouTube sponsor segments or mark them as skippable chapters.",
             "YouTube sponsor bölümlerini otomatik keser veya atlanabilir bölüm olarak işaretler."));
    checksum_->setText(buttonText("Compute SHA-256 checksum automatically after every download",
                                  "Her indirme sonunda SHA-256 doğrulama kodunu otomatik hesapla"));
    clipboard_->setText(buttonText("Detect copied download & media URLs in clipboard",
                                   "Panoya kopyalanan indirme ve medya bağlantılarını algıla"));
    sleep_->setText(buttonText("Prevent the computer from sleeping while downloads are active",
                               "Aktif indirme sürerken bilgisayarın uykuya geçmesini engelle"));
    notify_->setText(buttonText("Play sound & notify when a download finishes",
                                "İndirme tamamlandığında ses çal ve bildirim göster"));
    std::vector<std::pair<QString, QVariant>> modes;
    for (SponsorBlockMode mode : zanth::allEnumCases<SponsorBlockMode>()) {
        modes.emplace_back(q(label(mode, language)), static_cast<int>(mode));
    }
    setMenuEntries(sponsorBlock_, modes);
    proxyTitle_->setText(text("Proxy Routing (HTTP / SOCKS5 / Tor)", "Proxy Yönlendirme (HTTP / SOCKS5 / Tor)"));
    proxyModeTitle_->setText(text("Global Proxy Mode", "Genel Proxy Modu"));
    std::vector<std::pair<QString, QVariant>> proxyModes;
    for (NetworkProxyMode mode : zanth::allEnumCases<NetworkProxyMode>()) {
        proxyModes.emplace_back(q(label(mode, language)), static_cast<int>(mode));
    }
    setMenuEntries(proxyMode_, proxyModes);
    proxyWarning_->setText(text("Enter a valid URL starting with http://, https://, socks5://, or socks5h://",
                                "http://, https://, socks5:// veya socks5h:// ile başlayan geçerli bir adres girin"));
    proxyNote_->setText(text("Applies to all HTTP Range, Native HLS, and yt-dlp downloads automatically.",
                             "Tüm HTTP Range, Native HLS ve yt-dlp indirmelerine otomatik uygulanır."));
    siteTitle_->setText(text("Site-Based Connection Profiles", "Site Bazlı Bağlantı Profilleri"));
    siteDescription_->setText(
        text("Override parallel segments, speed cap, or proxy for specific domains (e.g. cap "
             "strict hosts at 2× while keeping 16× everywhere else).",
             "Belirli alan adları için paralel parça sayısı, hız sınırı veya özel proxy "
             "tanımlayın (ör. katı sunucuları 2× ile sınırlayıp diğer siteleri 16× bırakın)."));
    siteDomain_->setPlaceholderText(text("Domain (e.g. example.com)", "Alan adı (örn. example.com)"));
    siteProxy_->setPlaceholderText(text("Proxy (optional)", "Proxy (opsiyonel)"));
    siteAdd_->setText(buttonText("Add", "Ekle"));
    siteProxyWarning_->setText(proxyWarning_->text());
    siteEmpty_->setText(text("No custom site profiles yet. All domains use your global segment and speed settings.",
                             "Henüz özel site profili eklenmedi. Tüm siteler genel parça ve hız ayarlarınızı "
                             "kullanır."));
    {
        const QSignalBlocker blocker(siteSpeed_);
        siteSpeed_->clear();
        for (int n : siteSpeedOptionsMBps) {
            siteSpeed_->addItem(n == 0 ? text("Max", "Tam") : QString::number(n) + " MB/s", n);
        }
    }
    queuesTitle_->setText(text("Download Queues (Multi-Queue Manager)", "İndirme Kuyrukları (Çoklu Kuyruk Yönetimi)"));
    queuesDescription_->setText(
        text("Organize downloads into separate queues (e.g. Night Large Files, Quick Tasks) with independent "
             "concurrency limits, speed caps, and pause switches.",
             "İndirmeleri ayrı kuyruklara ayırın (ör. Gece Büyük Dosyalar, Hızlı İşler); her kuyruğun kendi "
             "eşzamanlılık sınırı, hız limiti ve duraklatma anahtarı olur."));
    queueName_->setPlaceholderText(text("New queue name (e.g. Night 4K)", "Yeni kuyruk adı (örn. Gece 4K)"));
    createQueue_->setText(buttonText("Create", "Oluştur"));
    {
        std::vector<std::pair<QString, QVariant>> slotEntries;
        for (int n : simultaneousDownloadOptions)
            slotEntries.emplace_back(QString::number(n) + " " + text("slot", "eşz."), n);
        setMenuEntries(queueSlots_, slotEntries);
        selectMenuData(queueSlots_, queueDraft_.maxConcurrent);
        std::vector<std::pair<QString, QVariant>> speedEntries;
        for (int n : siteSpeedOptionsMBps) {
            speedEntries.emplace_back(n == 0 ? text("Max", "Tam") : QString::number(n) + " MB/s", n);
        }
        setMenuEntries(queueSpeed_, speedEntries);
        selectMenuData(queueSpeed_, queueDraft_.speedLimitMBps);
    }
    maintenanceTitle_->setText(
        text("Storage Maintenance & Terminal CLI (zanthdl)", "Disk Temizliği & Terminal CLI (zanthdl)"));
    orphanTitle_->setText(text("Orphaned .part Temporary Files Cleaner", "Yetim .part Geçici Dosya Temizleyici"));
    scan_->setText(buttonText("Scan Disk", "Diski Tara"));
    clean_->setText(buttonText("Clean All", "Tümünü Temizle"));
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
        std::vector<std::pair<QString, QVariant>> policies;
        for (FileConflictPolicy policy : zanth::allEnumCases<FileConflictPolicy>()) {
            policies.emplace_back(q(label(policy, language)), static_cast<int>(policy));
        }
        setMenuEntries(conflict_, policies);
        std::vector<std::pair<QString, QVariant>> presets{{text("Presets", "Hazır Şablonlar"), -1}};
        const auto& all = FileNamingTemplate::presets();
        for (std::size_t i = 0; i < all.size(); ++i) {
            presets.emplace_back(text(all[i].labelEN, all[i].labelTR), static_cast<int>(i));
        }
        setMenuEntries(presets_, presets);
        const QSignalBlocker blocker(presets_);
        presets_->setCurrentIndex(0);
    }
    scheduleTitle_->setText(text("Night Mode & Download Scheduler", "Gece Modu & Zamanlanmış İndirme"));
    scheduleEnable_->setText(buttonText("Enable scheduled high-speed window (Night Mode)",
                                        "Zamanlanmış yüksek hızlı indirme penceresini (Gece Modu) aç"));
    scheduleStartCaption_->setText(text("Start:", "Başlangıç:"));
    scheduleEndCaption_->setText(text("End:", "Bitiş:"));
    schedulePause_->setText(buttonText("Pause downloads outside window", "Pencere dışında duraklat"));
    scheduleCapCaption_->setText(
        text("Daytime speed cap (full speed inside Night Window):", "Gündüz hız sınırı (Gece penceresinde tam hız):"));
    refreshSiteForm();
    refreshPlayers();
    refreshIntegrationTexts();
}

void FetchwellSettingsView::refreshMaintenance() {
    const auto& items = viewModel_.orphanPartItems();
    const auto language = viewModel_.language();
    if (items.empty()) {
        orphanLine_->setText(
            q(zanth::zanthText("Safely finds and deletes unreferenced .fetchwell.part and .ytdl "
                               "leftovers without touching paused tasks.",
                               "Duraklatılmış görevlere dokunmadan yalnızca sahipsiz kalmış "
                               ".fetchwell.part ve .ytdl artıklarını temizler.",
                               language)));
        orphanLine_->setFont(zanth::zanthFont(11));
        zanth::zanthSetLabelColor(orphanLine_, ZanthGlassTokens::textSecondary());
    } else {
        orphanLine_->setText(q(orphanSummaryText(items, language)));
        orphanLine_->setFont(zanth::zanthFont(ZanthTextStyle::caption, QFont::DemiBold));
        zanth::zanthSetLabelColor(orphanLine_, ZanthGlassTokens::warning());
    }
    clean_->setVisible(!items.empty());
}

std::vector<FetchwellSettingsView::QueueRowParts> FetchwellSettingsView::queueRows() const {
    std::vector<QueueRowParts> parts;
    for (const QueueRow& row : queueRows_) {
        QStringList texts;
        for (QLabel* label : row.widget->findChildren<QLabel*>()) {
            if (!label->text().isEmpty() && label->isVisibleTo(row.widget)) texts << label->text();
        }
        parts.push_back({texts.join(' '), row.pause, row.remove});
    }
    return parts;
}

void FetchwellSettingsView::refreshQueues() {
    const auto& queues = viewModel_.settings().queues;
    const auto language = viewModel_.language();
    // The paused badge and the button follow the settings the coordinator reports, not the press.
    if (queues == shownQueues_ && language == shownQueuesLanguage_ && queueRows_.size() == queues.size()) return;
    shownQueues_ = queues;
    shownQueuesLanguage_ = language;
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
        auto* row = new SettingsListRow();
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(10, 7, 10, 7);
        line->setSpacing(10);
        const QColor dot = queueDotColor(queue.colorToken, zanth::accentColor(zanth::ZanthProductPalette::deepCyan));
        line->addWidget(new SettingsDot(dot, 9, row));
        auto* name = new ElidedLabel(Qt::ElideRight, row);
        name->setFont(zanth::zanthFont(12.5, QFont::DemiBold));
        zanth::zanthSetLabelColor(name, ZanthGlassTokens::textPrimary());
        name->setFullText(q(queue.displayName(language)));
        line->addWidget(name, 1);
        auto* slotBadge = zanth::zanthPlainLabel(QString::number(queue.maxConcurrentDownloads) + " max",
                                                 zanth::zanthFont(10.5), ZanthGlassTokens::textSecondary(), row);
        line->addWidget(slotBadge);
        if (queue.speedLimitBytesPerSec && *queue.speedLimitBytesPerSec > 0) {
            line->addWidget(zanth::zanthPlainLabel(
                q("≤ " + zanth::ZanthByteFormatter::formatRate(static_cast<double>(*queue.speedLimitBytesPerSec))),
                zanth::zanthFont(10.5, QFont::DemiBold), ZanthGlassTokens::warning(), row));
        }
        if (queue.isPaused) {
            line->addWidget(zanth::zanthPlainLabel(q(zanth::zanthText("PAUSED", "DURAKLATILDI", language)),
                                                   zanth::zanthFont(10.5, QFont::Bold), ZanthGlassTokens::warning(),
                                                   row));
        }
        auto* pause = new QPushButton(row);
        pause->setIcon(queue.isPaused ? playIcon : pauseIcon);
        pause->setToolTip(q(queue.isPaused ? zanth::zanthText("Resume Queue", "Kuyruğu Başlat", language)
                                           : zanth::zanthText("Pause Queue", "Kuyruğu Duraklat", language)));
        zanth::ZanthGlassButtonStyle::apply(pause, false);
        line->addWidget(pause);
        const zanth::ZanthUUID id = queue.id;
        connect(pause, &QPushButton::clicked, this, [this, id] { viewModel_.toggleQueuePause(id); });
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

void FetchwellSettingsView::refreshSchedule() {
    const DownloadScheduleConfig& schedule = viewModel_.settings().schedule;
    const SchedulerStatus status =
        schedulerStatus(schedule, viewModel_.now(), viewModel_.language(), viewModel_.calendar());
    scheduleStatus_->setText(q(status.text));
    zanth::zanthSetLabelColor(scheduleStatus_, status.tone == SchedulerStatusTone::muted ? ZanthGlassTokens::textMuted()
                                               : status.tone == SchedulerStatusTone::inside
                                                   ? ZanthGlassTokens::success()
                                                   : ZanthGlassTokens::warning());
    const QSignalBlocker a(scheduleEnable_), b(schedulePause_), c(scheduleStart_), d(scheduleEnd_), e(scheduleCap_);
    scheduleEnable_->setChecked(schedule.isEnabled);
    schedulePause_->setChecked(schedule.pauseOutsideWindow);
    const auto start = shownHour(schedule.startHour);
    scheduleStart_->setCurrentIndex(start ? scheduleStart_->findData(*start) : -1);
    const auto end = shownHour(schedule.endHour);
    scheduleEnd_->setCurrentIndex(end ? scheduleEnd_->findData(*end) : -1);
    const auto cap = shownDaytimeCapMBps(schedule.daytimeSpeedLimitBytesPerSec);
    scheduleCap_->setCurrentIndex(cap ? scheduleCap_->findData(*cap) : -1);
    scheduleWindowRow_->setVisible(schedule.isEnabled);
    scheduleCapRow_->setVisible(schedule.isEnabled && !schedule.pauseOutsideWindow);
}

void FetchwellSettingsView::refreshSiteForm() {
    {
        const QSignalBlocker a(siteSegments_), b(siteSpeed_);
        siteSegments_->setCurrentIndex(siteSegments_->findData(siteDraft_.maxSegments));
        siteSpeed_->setCurrentIndex(siteSpeed_->findData(siteDraft_.speedLimitMBps));
    }
    siteAdd_->setEnabled(siteDraft_.canAdd());
    siteProxyWarning_->setVisible(siteDraft_.proxyIsInvalid());
}

void FetchwellSettingsView::addSiteProfileFromForm() {
    auto changed = siteDraft_.addProfile(viewModel_.settings());
    if (!changed) return;
    viewModel_.saveSettings(std::move(*changed));
    siteDomain_->clear();
    siteProxy_->clear();
    refreshSiteForm();
}

std::vector<FetchwellSettingsView::SiteProfileRowParts> FetchwellSettingsView::siteProfileRows() const {
    std::vector<SiteProfileRowParts> parts;
    for (QWidget* row : siteRows_) {
        QStringList texts;
        for (QLabel* label : row->findChildren<QLabel*>()) {
            const auto* elided = qobject_cast<ElidedLabel*>(label);
            const QString text = elided ? elided->fullText() : label->text();
            if (!text.isEmpty()) texts << text;
        }
        parts.push_back({texts.join(' '), row->findChild<QCheckBox*>(), row->findChild<QPushButton*>()});
    }
    return parts;
}

void FetchwellSettingsView::refreshSiteProfiles() {
    const auto& profiles = viewModel_.settings().siteProfiles;
    siteEmpty_->setVisible(profiles.empty());
    if (profiles == shownProfiles_ && siteRows_.size() == profiles.size()) return;
    shownProfiles_ = profiles;
    for (QWidget* row : siteRows_) {
        // Later: the row whose delete button asked for this is still inside its click.
        row->hide();
        row->deleteLater();
    }
    siteRows_.clear();
    const QFont badgeFont = zanth::zanthFont(10.5, QFont::Bold);
    const QIcon trashIcon(QPixmap::fromImage(workspaceSymbol("trash", 14, ZanthGlassTokens::textSecondary(), 2.0)));
    for (const SiteConnectionProfile& profile : profiles) {
        auto* row = new SettingsListRow();
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(10, 7, 10, 7);
        line->setSpacing(10);
        auto* domain = new ElidedLabel(Qt::ElideMiddle, row);
        domain->setFont(zanth::zanthFont(12.5, QFont::DemiBold, zanth::ZanthFontDesign::monospaced));
        zanth::zanthSetLabelColor(domain, ZanthGlassTokens::textPrimary());
        domain->setFullText(q(profile.domainPattern));
        line->addWidget(domain, 1);
        line->addWidget(
            new SettingsCapsuleLabel(QString::number(profile.maxSegments) + "×", badgeFont, accent_, 0.16, row));
        if (const std::string speed = siteProfileSpeedText(profile); !speed.empty()) {
            line->addWidget(new SettingsCapsuleLabel(q(speed), badgeFont, ZanthGlassTokens::warning(), 0.14, row));
        }
        if (const std::string proxy = siteProfileProxyText(profile); !proxy.empty()) {
            auto* address = zanth::zanthPlainLabel(
                QString(), zanth::zanthFont(10.5, QFont::Normal, zanth::ZanthFontDesign::monospaced),
                ZanthGlassTokens::textSecondary(), row);
            address->setTextFormat(Qt::PlainText);
            address->setText(address->fontMetrics().elidedText(q(proxy), Qt::ElideMiddle, 220));
            line->addWidget(address);
        }
        auto* toggle = settingsToggle(accent_, row);
        toggle->setChecked(profile.isEnabled);
        line->addWidget(toggle);
        auto* remove = new QPushButton(row);
        remove->setIcon(trashIcon);
        zanth::ZanthGlassButtonStyle::apply(remove, false);
        line->addWidget(remove);
        const zanth::ZanthUUID id = profile.id;
        connect(toggle, &QCheckBox::clicked, this, [this, id](bool on) {
            if (auto changed = SiteProfileDraftState::toggleProfile(viewModel_.settings(), id, on))
                viewModel_.saveSettings(std::move(*changed));
        });
        connect(remove, &QPushButton::clicked, this, [this, id] {
            viewModel_.saveSettings(SiteProfileDraftState::deleteProfile(viewModel_.settings(), id));
        });
        siteList_->addWidget(row);
        siteRows_.push_back(row);
    }
}

void FetchwellSettingsView::refreshPlayers() {
    std::vector<std::pair<QString, QVariant>> entries{
        {q(zanth::zanthText("Automatic (Recommended)", "Otomatik (Önerilen)", viewModel_.language())), QString()}};
    for (const MediaPlayerCandidate& player : viewModel_.availableVideoPlayers()) {
        entries.emplace_back(q(player.displayName), q(player.bundleIdentifier));
    }
    setMenuEntries(player_, entries);
    selectMenuData(player_, q(shownPlayerKey(viewModel_.settings().preferredVideoPlayerBundleID,
                                             viewModel_.availableVideoPlayers())));
}

void FetchwellSettingsView::refresh() {
    const FetchwellSettings& settings = viewModel_.settings();
    const auto language = viewModel_.language();
    folderPath_->setFullText(q(settings.defaultDownloadDirectory));
    folderPath_->setToolTip(bars::plainToolTip(q(settings.defaultDownloadDirectory)));
    refreshPlayers();
    {
        const QSignalBlocker a(segments_), b(splitSize_), c(concurrency_);
        segments_->setSelected(settings.defaultSegmentCount);
        splitSize_->setSelected(shownMinimumSplitSizeMB(settings.minimumSplitSizeBytes));
        concurrency_->setSelected(settings.maxConcurrentDownloads);
    }
    selectMenuData(cookieBrowser_, static_cast<int>(settings.defaultCookieBrowser));
    selectMenuData(sponsorBlock_, static_cast<int>(settings.defaultSponsorBlockMode));
    const std::vector<std::pair<QCheckBox*, bool>> toggles{{checksum_, settings.autoComputeSHA256},
                                                           {clipboard_, settings.watchClipboardForURLs},
                                                           {sleep_, settings.preventSleepWhileDownloading},
                                                           {notify_, settings.notifyOnCompletion}};
    for (const auto& [toggle, on] : toggles) {
        const QSignalBlocker blocker(toggle);
        toggle->setChecked(on);
    }

    const NetworkProxyConfig& proxy = settings.proxy;
    const ProxyBadge badge = proxyBadge(proxy, language);
    proxyBadge_->setText(q(badge.text));
    zanth::zanthSetLabelColor(proxyBadge_,
                              badge.isDirect ? ZanthGlassTokens::textMuted() : ZanthGlassTokens::success());
    proxyBadge_->setStyleSheet(badge.isDirect ? QString()
                                              : QStringLiteral("QLabel { background: rgba(%1,%2,%3,0.14); "
                                                               "border-radius: 9px; padding: 3px 8px; }")
                                                    .arg(ZanthGlassTokens::success().red())
                                                    .arg(ZanthGlassTokens::success().green())
                                                    .arg(ZanthGlassTokens::success().blue()));
    selectMenuData(proxyMode_, static_cast<int>(proxy.mode));
    {
        const QSignalBlocker blocker(customProxy_);
        customProxyCommitter_->showStored(q(proxy.customURLString));
    }
    const bool custom = proxy.mode == NetworkProxyMode::custom;
    customProxy_->setVisible(custom);
    NetworkProxyConfig shown = proxy;
    if (custom) shown.customURLString = customProxy_->text().toStdString();
    proxyWarning_->setVisible(showsProxyWarning(shown));
    proxyNote_->setVisible(proxy.mode == NetworkProxyMode::zanthTor || proxy.mode == NetworkProxyMode::zanthProxy);
    selectMenuData(conflict_, static_cast<int>(settings.fileConflictPolicy));
    {
        const QSignalBlocker a(template_), b(installerCheck_);
        templateCommitter_->showStored(q(settings.fileNamingTemplate));
        installerCheck_->setChecked(settings.enableInstallerSecurityCheck);
    }
    refreshQueues();
    refreshSiteProfiles();
    refreshSchedule();
    refreshIntegrations();
}

// --- Desktop indicators, the extension and media-tool cards, the command-line link -------------

namespace {

QFont headerFont() { return zanth::zanthFont(ZanthTextStyle::callout, QFont::Bold); }

QString buttonLabel(const std::string& text) { return zanth::zanthLiteralTitle(text); }

QIcon settingsSymbolIcon(std::string_view symbol, const QColor& tint) {
    return QIcon(QPixmap::fromImage(workspaceSymbol(symbol, 14, tint, 2.0)));
}

}  // namespace

QWidget* FetchwellSettingsView::buildDesktopCard() {
    auto* content = new QWidget();
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    desktopTitle_ = settingsLabel(content, headerFont(), ZanthGlassTokens::textPrimary(), true);
    rows->addWidget(desktopTitle_);

    auto* finishRow = new QHBoxLayout();
    auto* finishTexts = new QVBoxLayout();
    finishTexts->setSpacing(2);
    queueFinishTitle_ = settingsLabel(content, zanth::zanthFont(ZanthTextStyle::callout, QFont::Medium),
                                      ZanthGlassTokens::textPrimary(), true);
    queueFinishDescription_ = settingsLabel(content, zanth::zanthFont(11), ZanthGlassTokens::textSecondary(), true);
    finishTexts->addWidget(queueFinishTitle_);
    finishTexts->addWidget(queueFinishDescription_);
    finishRow->addLayout(finishTexts, 1);
    finishRow->addSpacing(12);
    queueFinish_ = settingsMenu(content);
    queueFinish_->setFixedWidth(245);
    finishRow->addWidget(queueFinish_, 0, Qt::AlignVCenter);
    rows->addLayout(finishRow);

    diskGuard_ = settingsToggle(accent_, content);
    rows->addWidget(diskGuard_);
    auto* dockStack = new QVBoxLayout();
    dockStack->setSpacing(6);
    dockBadge_ = settingsToggle(accent_, content);
    dockStack->addWidget(dockBadge_);
    dockLegend_ = new QWidget(content);
    auto* legend = new QHBoxLayout(dockLegend_);
    legend->setContentsMargins(22, 0, 0, 0);
    legend->setSpacing(10);
    for (const DockLegendEntry& entry : dockLegend(viewModel_.language())) {
        auto* item = new QHBoxLayout();
        item->setSpacing(4);
        auto* dot = new QWidget(dockLegend_);
        dot->setFixedSize(7, 7);
        const QColor color = dockLegendColor(entry.kind);
        dot->setStyleSheet(QStringLiteral("background: rgb(%1,%2,%3); border-radius: 3px;")
                               .arg(color.red())
                               .arg(color.green())
                               .arg(color.blue()));
        auto* label = settingsLabel(dockLegend_, zanth::zanthFont(11), ZanthGlassTokens::textSecondary());
        dockLegendLabels_.push_back(label);
        item->addWidget(dot, 0, Qt::AlignVCenter);
        item->addWidget(label, 0, Qt::AlignVCenter);
        legend->addLayout(item);
    }
    legend->addStretch(1);
    dockStack->addWidget(dockLegend_);
    rows->addLayout(dockStack);
    liveTile_ = settingsToggle(accent_, content);
    rows->addWidget(liveTile_);

    connect(queueFinish_, &QComboBox::activated, this, [this](int index) {
        if (auto changed = withField(viewModel_.settings(), &FetchwellSettings::queueCompletionAction,
                                     static_cast<QueueCompletionAction>(queueFinish_->itemData(index).toInt()))) {
            viewModel_.saveSettings(std::move(*changed));
        }
    });
    const std::vector<std::pair<QCheckBox*, bool FetchwellSettings::*>> toggles{
        {diskGuard_, &FetchwellSettings::enableDiskSpaceGuard},
        {dockBadge_, &FetchwellSettings::enableDockProgressBadge},
        {liveTile_, &FetchwellSettings::enableZanthNotchLiveTile}};
    for (const auto& [toggle, field] : toggles) {
        connect(toggle, &QCheckBox::clicked, this, [this, field](bool on) {
            if (auto changed = withField(viewModel_.settings(), field, on))
                viewModel_.saveSettings(std::move(*changed));
        });
    }
    return settingsCard(content, 14);
}

QWidget* FetchwellSettingsView::buildExtensionCard() {
    auto* content = new QWidget();
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(10);
    auto* header = new QHBoxLayout();
    extensionTitle_ = settingsLabel(content, headerFont(), ZanthGlassTokens::textPrimary(), true);
    bridgeStatus_ = settingsLabel(content, zanth::zanthFont(10, QFont::DemiBold, zanth::ZanthFontDesign::monospaced),
                                  ZanthGlassTokens::warning());
    bridgeStatus_->setTextFormat(Qt::PlainText);
    header->addWidget(extensionTitle_, 1);
    header->addSpacing(12);
    header->addWidget(bridgeStatus_, 0, Qt::AlignVCenter);
    rows->addLayout(header);
    extensionDescription_ =
        settingsLabel(content, zanth::zanthFont(ZanthTextStyle::caption), ZanthGlassTokens::textSecondary(), true);
    rows->addWidget(extensionDescription_);
    extensionSteps_ = settingsLabel(content, zanth::zanthFont(10), ZanthGlassTokens::textMuted(), true);
    rows->addWidget(extensionSteps_);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    extensionFolder_ = new QPushButton(content);
    zanth::ZanthPrimaryButtonStyle::apply(extensionFolder_);
    extensionFolder_->setIcon(settingsSymbolIcon("folder", QColor(0, 0, 0, 230)));
    copyExtensionsAddress_ = new QPushButton(QStringLiteral("Copy chrome://extensions"), content);
    zanth::ZanthGlassButtonStyle::apply(copyExtensionsAddress_, false);
    copyExtensionsAddress_->setIcon(settingsSymbolIcon("doc.on.doc", ZanthGlassTokens::textPrimary()));
    buttons->addWidget(extensionFolder_);
    buttons->addWidget(copyExtensionsAddress_);
    buttons->addStretch(1);
    rows->addLayout(buttons);

    connect(extensionFolder_, &QPushButton::clicked, this, [this] { viewModel_.openChromeExtensionFolder(); });
    connect(copyExtensionsAddress_, &QPushButton::clicked, this,
            [this] { viewModel_.copyToClipboard("chrome://extensions", "chrome://extensions"); });
    for (auto signal : {&FetchwellViewModel::browserBridgeRunningChanged, &FetchwellViewModel::browserBridgePortChanged,
                        &FetchwellViewModel::browserBridgeErrorChanged}) {
        connect(&viewModel_, signal, this, &FetchwellSettingsView::refreshIntegrations);
    }
    return settingsCard(content, 14);
}

QWidget* FetchwellSettingsView::buildMediaToolCard() {
    ffmpegCommand_ = MediaBinaryInstallerService::ffmpegInstallCommand();
    auto* content = new QWidget();
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(10);
    auto* header = new QHBoxLayout();
    toolsTitle_ = settingsLabel(content, headerFont(), ZanthGlassTokens::textPrimary(), true);
    rescanTools_ = new QPushButton(content);
    zanth::ZanthGlassButtonStyle::apply(rescanTools_, false);
    header->addWidget(toolsTitle_, 1);
    header->addSpacing(12);
    header->addWidget(rescanTools_, 0, Qt::AlignVCenter);
    rows->addLayout(header);
    toolsDescription_ =
        settingsLabel(content, zanth::zanthFont(ZanthTextStyle::caption), ZanthGlassTokens::textSecondary(), true);
    rows->addWidget(toolsDescription_);
    auto* line = new QHBoxLayout();
    line->setSpacing(12);
    ytDlpPill_ = new SettingsBinaryPill(QStringLiteral("yt-dlp"), content);
    ffmpegPill_ = new SettingsBinaryPill(QStringLiteral("ffmpeg"), content);
    installSpinner_ = new SpinnerView(14, accent_, content);
    installTools_ = new QPushButton(content);
    zanth::ZanthPrimaryButtonStyle::apply(installTools_);
    toolCommand_ = new QPushButton(content);
    zanth::ZanthGlassButtonStyle::apply(toolCommand_, false);
    toolCommand_->setIcon(settingsSymbolIcon("doc.on.doc", ZanthGlassTokens::textPrimary()));
    // A long package-manager command gives way (elided, whole in its tooltip) before the row clips.
    toolCommand_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    toolCommand_->setMinimumWidth(120);
    line->addWidget(ytDlpPill_, 0, Qt::AlignVCenter);
    line->addWidget(ffmpegPill_, 0, Qt::AlignVCenter);
    line->addStretch(1);
    line->addWidget(installSpinner_, 0, Qt::AlignVCenter);
    line->addWidget(installTools_, 0, Qt::AlignVCenter);
    line->addWidget(toolCommand_, 0, Qt::AlignVCenter);
    rows->addLayout(line);
    toolInstallStatus_ =
        settingsLabel(content, zanth::zanthFont(10, QFont::Normal, zanth::ZanthFontDesign::monospaced), accent_, true);
    toolInstallStatus_->setTextFormat(Qt::PlainText);
    // At most two lines of a long status.
    toolInstallStatus_->setMaximumHeight(2 * toolInstallStatus_->fontMetrics().lineSpacing() + 2);
    rows->addWidget(toolInstallStatus_);

    connect(rescanTools_, &QPushButton::clicked, this, [this] { viewModel_.refreshBinaryAvailability(true); });
    connect(installTools_, &QPushButton::clicked, this, [this] {
        const MediaInstallButton button = mediaInstallButton(
            viewModel_.dependencyStatus(), viewModel_.isInstallingMediaEngine(), viewModel_.language());
        if (button.enabled) viewModel_.installMediaEngine(MediaInstallConsent(), button.forceUpdate);
    });
    connect(toolCommand_, &QPushButton::clicked, this, [this] {
        const CopyCommand copy = mediaToolCommand(viewModel_.dependencyStatus(), ffmpegCommand_);
        viewModel_.copyToClipboard(copy.command, copy.label);
    });
    for (auto signal :
         {&FetchwellViewModel::dependencyStatusChanged, &FetchwellViewModel::ytDlpAvailableChanged,
          &FetchwellViewModel::ffmpegAvailableChanged, &FetchwellViewModel::isInstallingMediaEngineChanged,
          &FetchwellViewModel::mediaEngineInstallStatusChanged}) {
        connect(&viewModel_, signal, this, &FetchwellSettingsView::refreshIntegrations);
    }
    return settingsCard(content, 14);
}

void FetchwellSettingsView::addCLIRow(QWidget* content, QVBoxLayout* rows) {
    auto* divider = new QWidget(content);
    divider->setFixedHeight(1);
    const QColor border = ZanthGlassTokens::borderSubtle();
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
    cliTitle_->setText(QStringLiteral("zanthdl CLI"));
    cliStatus_ = settingsLabel(content, zanth::zanthFont(10, QFont::DemiBold, zanth::ZanthFontDesign::monospaced),
                               ZanthGlassTokens::textMuted());
    cliStatus_->setTextFormat(Qt::PlainText);
    top->addWidget(cliTitle_, 0, Qt::AlignVCenter);
    top->addWidget(cliStatus_, 0, Qt::AlignVCenter);
    top->addStretch(1);
    texts->addLayout(top);
    cliUsage_ = settingsLabel(content, zanth::zanthFont(10, QFont::Normal, zanth::ZanthFontDesign::monospaced),
                              ZanthGlassTokens::textSecondary(), true);
    cliUsage_->setTextFormat(Qt::PlainText);
    cliUsage_->setText(QString::fromUtf8("zanthdl https://… --segments 16 --queue \"Gece\"  |  zanthdl status"));
    texts->addWidget(cliUsage_);
    line->addLayout(texts, 1);
    linkCLI_ = new QPushButton(content);
    copyCLI_ = new QPushButton(content);
    zanth::ZanthGlassButtonStyle::apply(copyCLI_, false);
    copyCLI_->setIcon(settingsSymbolIcon("doc.on.doc", ZanthGlassTokens::textPrimary()));
    copyCLI_->setToolTip(q(cliHelpCommand().command));
    line->addWidget(linkCLI_, 0, Qt::AlignVCenter);
    line->addWidget(copyCLI_, 0, Qt::AlignVCenter);
    rows->addLayout(line);

    connect(linkCLI_, &QPushButton::clicked, this, [this] { viewModel_.installZanthDLCLI(); });
    connect(copyCLI_, &QPushButton::clicked, this, [this] {
        const CopyCommand copy = cliHelpCommand();
        viewModel_.copyToClipboard(copy.command, copy.label);
    });
    connect(&viewModel_, &FetchwellViewModel::isZanthDLCLIInstalledChanged, this,
            &FetchwellSettingsView::refreshIntegrations);
}

void FetchwellSettingsView::refreshIntegrationTexts() {
    const auto language = viewModel_.language();
    auto text = [language](std::string_view en, std::string_view tr) { return q(zanth::zanthText(en, tr, language)); };
    auto button = [language](std::string_view en, std::string_view tr) {
        return buttonLabel(zanth::zanthText(en, tr, language));
    };
    desktopTitle_->setText(
        text("Safety, Queue Automation & Desktop Indicators", "Güvenlik, Kuyruk Otomasyonu & Masaüstü Göstergeleri"));
    queueFinishTitle_->setText(text("When Downloads / Queue Finish", "İndirme / Kuyruk Bitince Otomasyon"));
    queueFinishDescription_->setText(
        text("Automatically extract .zip/.tar archives safely, open media in ZanthPlay, or sleep/quit after "
             "countdown.",
             ".zip/.tar arşivlerini güvenle açın, biten medyayı ZanthPlay'de oynatın veya geri sayımla bilgisayarı "
             "uyutun/kapatın."));
    std::vector<std::pair<QString, QVariant>> finishEntries;
    for (const QueueFinishEntry& entry : queueFinishEntries(language)) {
        finishEntries.emplace_back(q(entry.label), static_cast<int>(entry.action));
    }
    setMenuEntries(queueFinish_, finishEntries);
    diskGuard_->setText(button("Pre-download Disk Space Guard (blocks download before filling the drive)",
                               "İndirme Öncesi Disk Alanı Koruması (disk dolmadan uyarır ve başka klasör önerir)"));
    dockBadge_->setText(button("Colorful file-type sequential progress sliders on the dock or taskbar icon",
                               "Dock veya görev çubuğu simgesinde dosya türüne göre renkli sıralı ilerleme "
                               "slider'ları göster"));
    const auto legend = dockLegend(language);
    for (std::size_t i = 0; i < legend.size() && i < dockLegendLabels_.size(); ++i) {
        dockLegendLabels_[i]->setText(q(legend[i].label));
    }
    liveTile_->setText(button("Stream live speed & progress tile to ZanthNotch",
                              "Canlı indirme hızı ve ilerlemeyi ZanthNotch'a yayınla"));

    extensionTitle_->setText(
        text("Chrome Extension Integration (Manifest V3)", "Chrome Eklentisi Entegrasyonu (Manifest V3)"));
    extensionDescription_->setText(
        text("Install the Fetchwell Chrome Extension to automatically accelerate Chrome downloads (up to 16×), grab "
             "videos/subtitles on any page, and monitor desktop downloads inside Chrome.",
             "Chrome indirmelerini otomatik 16× hızlandırmak, sayfadaki video ve altyazıları tek tıkla yakalamak ve "
             "masaüstü kuyruğunu Chrome'dan yönetmek için Fetchwell Chrome eklentisini yükleyin."));
    extensionSteps_->setText(
        text("1. Open chrome://extensions in Chrome  •  2. Enable Developer Mode  •  3. Click 'Load unpacked' and "
             "select the chrome-extension folder.",
             "1. Chrome'da chrome://extensions açın  •  2. Geliştirici Modunu açın  •  3. 'Paketsiz öğe yükle' deyip "
             "chrome-extension klasörünü seçin."));
    extensionFolder_->setText(button("Open Extension Folder", "Eklenti Klasörünü Aç"));

    toolsTitle_->setText(
        text("Optional Media & Subtitle Adapter (Zero-GPL)", "Opsiyonel Medya & Altyazı Adaptörü (GPL Gömülmez)"));
    rescanTools_->setText(button("Re-scan Binaries", "Yeniden Tara"));
    // Homebrew only where it is on the PATH; elsewhere the extractor comes as its verified
    // standalone release and ffmpeg from the system's packages.
    toolsDescription_->setText(
        text("Just like ZanthConvert, Fetchwell never bundles GPL binaries. Once yt-dlp and ffmpeg are installed "
             "(with Homebrew or your system's package manager), Fetchwell automatically unlocks 4K video, audio "
             "extraction, and SRT subtitles.",
             "Tıpkı ZanthConvert gibi Fetchwell de GPL araçlarını içine gömmez. yt-dlp ve ffmpeg kurulduğunda "
             "(Homebrew veya sistemin paket yöneticisiyle) 4K video, ses ayıklama ve SRT altyazı desteği otomatik "
             "açılır."));
    linkCLI_->setText(button("Install / Link CLI", "CLI Kur / Bağla"));
    refreshIntegrations();
}

void FetchwellSettingsView::refreshIntegrations() {
    const FetchwellSettings& settings = viewModel_.settings();
    const auto language = viewModel_.language();
    selectMenuData(queueFinish_, static_cast<int>(settings.queueCompletionAction));
    const std::vector<std::pair<QCheckBox*, bool>> toggles{{diskGuard_, settings.enableDiskSpaceGuard},
                                                           {dockBadge_, settings.enableDockProgressBadge},
                                                           {liveTile_, settings.enableZanthNotchLiveTile}};
    for (const auto& [toggle, on] : toggles) {
        const QSignalBlocker blocker(toggle);
        toggle->setChecked(on);
    }
    dockLegend_->setVisible(settings.enableDockProgressBadge);

    const BridgeStatusLine bridge =
        bridgeStatusLine(viewModel_.browserBridgeRunning(), viewModel_.browserBridgePort(), language);
    bridgeStatus_->setText(q(bridge.text));
    zanth::zanthSetLabelColor(bridgeStatus_, bridge.online ? ZanthGlassTokens::success() : ZanthGlassTokens::warning());
    bridgeStatus_->setToolTip(
        bridge.online ? QString() : bars::plainToolTip(q(viewModel_.browserBridgeError().value_or(std::string()))));

    const MediaDependencyStatus& tools = viewModel_.dependencyStatus();
    const auto pills = mediaToolPills(tools, viewModel_.ytDlpAvailable(), viewModel_.ffmpegAvailable(), language);
    ytDlpPill_->setAvailable(pills[0].available, q(pills[0].detail));
    ffmpegPill_->setAvailable(pills[1].available, q(pills[1].detail));
    const MediaInstallButton install = mediaInstallButton(tools, viewModel_.isInstallingMediaEngine(), language);
    installTools_->setText(buttonLabel(install.text));
    installTools_->setEnabled(install.enabled);
    installTools_->setIcon(install.busy ? QIcon() : settingsSymbolIcon("arrow.down.circle.fill", QColor(0, 0, 0, 230)));
    installSpinner_->setVisible(install.busy);
    const std::string command = mediaToolCommand(tools, ffmpegCommand_).command;
    toolCommand_->setText(buttonLabel(command));
    toolCommand_->setToolTip(bars::plainToolTip(q(command)));
    const std::string& status = viewModel_.mediaEngineInstallStatus();
    toolInstallStatus_->setText(q(status));
    toolInstallStatus_->setVisible(!status.empty());

    const CLILinkStatus cli = cliLinkStatus(viewModel_.isZanthDLCLIInstalled(), language);
    cliStatus_->setText(q(cli.text));
    zanth::zanthSetLabelColor(cliStatus_, cli.linked ? ZanthGlassTokens::success() : ZanthGlassTokens::textMuted());
    // Restyling re-polishes the button: only when the highlight changes.
    const auto* linkStyle = qobject_cast<const zanth::ZanthGlassButtonStyle*>(linkCLI_->style());
    if (!linkStyle || linkStyle->isActive() != cli.highlightLinkButton) {
        zanth::ZanthGlassButtonStyle::apply(linkCLI_, cli.highlightLinkButton);
    }
}

}  // namespace fetchwell
