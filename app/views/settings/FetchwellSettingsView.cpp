/*
 * Builds the settings page as a scrolling column of cards and keeps its controls in step with the
 * view model's settings. The constructor creates the widgets once and without captions;
 * refreshTexts() then fills in the strings for the current language, and refresh() copies the
 * stored values into the controls. A user's choice goes the other way: a handler makes a changed
 * copy of the settings and hands it to the view model, whose settingsChanged signal brings
 * refresh() back. Handlers listen to signals that only a user's action sends, or the refresh
 * blocks signals, so showing a value does not save it again. The schedule status also follows a
 * timer, and the extension and media-tool cards follow their own view-model signals.
 */
#include "app/views/settings/FetchwellSettingsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/parts/BarWidgets.h"
#include "app/views/settings/NetworkAndProfilesSettingsCard.h"
#include "app/views/settings/QueuesNamingAndMaintenanceSettingsCard.h"
#include "app/views/parts/SettingsControls.h"
#include "app/forms/SettingsDrafts.h"
#include "app/forms/SettingsIntegrationModel.h"
#include "app/views/parts/WorkspaceParts.h"
#include "core/model/FileNamingTemplate.h"
#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/design/ZanthBusyIndicator.h"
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

// QString::fromStdString() reads the bytes as UTF-8, so strings from the core and the Turkish
// literals both come through whole.
QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The order matters: the refresh methods use the widget pointers without a null check, so both
// cards from the build methods and all the menus must exist before the first refreshTexts() and
// refresh() at the end. The view model is held by reference and must outlive this view.
FetchwellSettingsView::FetchwellSettingsView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), accent_(std::move(accent)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* scroll = new QScrollArea();
    // Tab goes to the settings' controls, never to the frame around them.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The column takes the viewport's width, so wrapped labels reflow when the window narrows.
    // With the horizontal scroll bar off, anything wider than the viewport would be cut, with no
    // way to reach it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* column = new QWidget();
    scroll->setWidget(column);
    // setWidget() turns the fill back on: the card's own surface shows behind the entries.
    column->setAutoFillBackground(false);
    // Kept for showProxyChoice(), which needs both the scrolled column and its vertical bar.
    scroll_ = scroll;
    outer->addWidget(new zanth::ZanthGlassCard(18, 14, scroll, this));
    // Asked while the centre turns to Settings: brought into view once it is laid out.
    connect(&viewModel_, &FetchwellViewModel::proxySettingsRequested, this,
            [this] { QTimer::singleShot(0, this, &FetchwellSettingsView::showProxyChoice); });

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
        // Adds one setting as title and hint on the left and a fixed-width control on the right.
        // The texts have the stretch, so extra width goes to them and the controls stay aligned
        // along the right edge. The labels are stored in `row` for refreshTexts() to fill. The
        // captures by reference are fine only because the lambda is used inside this block.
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
        // This row gets no hint text in refreshTexts(). Hiding the empty label keeps the layout
        // from reserving a line and its spacing for it.
        concurrencyRow_.hint->hide();
        // The loop runs over the addresses of the members because it assigns them; a loop over the
        // pointers themselves would fill copies and leave the members unset.
        for (QCheckBox** toggle : {&checksum_, &clipboard_, &sleep_, &notify_}) {
            *toggle = settingsToggle(accent_, content);
            rows->addWidget(*toggle);
        }
        stack->addWidget(settingsCard(content, 14, column));

        // In the pickers' options the number is the value and the text is only its face: a preset
        // of 8 reads "8×", while picked() hands the handler an int and setSelected() takes one in
        // refresh().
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
        // Browser names do not depend on the language, so this menu is filled once here, unlike
        // the SponsorBlock menu in refreshTexts(). The name is passed with its length because a
        // string view need not end in a null character. The item data is the enum value as an int,
        // which the handler casts back.
        for (CookieBrowserSource browser : cookieBrowserChoices()) {
            browsers.emplace_back(
                QString::fromUtf8(displayName(browser).data(), static_cast<qsizetype>(displayName(browser).size())),
                static_cast<int>(browser));
        }
        setSettingsMenuEntries(cookieBrowser_, browsers);
    }

    // Built in the order of the code below, shown in the order of the design at the end.
    queuesCard_ = new QueuesNamingAndMaintenanceSettingsCard(viewModel_, accent_, column);
    networkCard_ = new NetworkAndProfilesSettingsCard(viewModel_, accent_, column);
    QWidget* scheduleCard = nullptr;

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
        // A QLabel guesses by default whether its text is markup; as plain text the status shows
        // its characters as they are.
        scheduleStatus_->setTextFormat(Qt::PlainText);
        header->addWidget(settingsHeader(scheduleTitle_, "moon.stars.fill", ZanthGlassTokens::textPrimary(), content),
                          1);
        header->addWidget(scheduleStatus_);
        rows->addLayout(header);
        scheduleEnable_ = settingsToggle(accent_, content);
        rows->addWidget(scheduleEnable_);
        // The window row and the cap row below are widgets of their own, not bare layouts, so that
        // refreshSchedule() can hide each with everything in it by one call.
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
            // The hour is stored as item data, and both the handlers and refreshSchedule() go
            // through that data. The label can therefore change its format without touching what
            // is saved. The hours run from 0 to 23.
            for (int hour = 0; hour < 24; ++hour) menu->addItem(q(hourLabel(hour)), hour);
        }
        // Its parent is the window row, so it disappears with the two hour menus when the schedule
        // is switched off.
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
        // The item data is in megabytes per second, while the setting holds bytes per second; the
        // handler below converts on the way in and shownDaytimeCapMBps() on the way out.
        for (int n : daytimeCapOptionsMBps) scheduleCap_->addItem(QString::number(n) + " MB/s", n);
        capLine->addWidget(scheduleCapCaption_, 1);
        capLine->addWidget(scheduleCap_);
        rows->addWidget(scheduleCapRow_);
        scheduleCard = settingsCard(content, 14, column);

        // Applies one change to a copy of the current settings and saves only if the schedule
        // really differs, so choosing the hour already shown writes nothing. The copy is taken at
        // the moment of the click, which keeps the other settings as they are by then. The
        // handlers capture this lambda by value, since the local one is gone when the constructor
        // returns.
        auto saveSchedule = [this](const std::function<void(DownloadScheduleConfig&)>& change) {
            FetchwellSettings copy = viewModel_.settings();
            change(copy.schedule);
            if (copy.schedule != viewModel_.settings().schedule) viewModel_.saveSettings(std::move(copy));
        };
        // clicked comes from the user and not from setChecked(), so refreshSchedule() can set the
        // box without starting a save. toggled would fire in both cases.
        connect(scheduleEnable_, &QCheckBox::clicked, this,
                [saveSchedule](bool on) { saveSchedule([on](DownloadScheduleConfig& s) { s.isEnabled = on; }); });
        connect(schedulePause_, &QCheckBox::clicked, this, [saveSchedule](bool on) {
            saveSchedule([on](DownloadScheduleConfig& s) { s.pauseOutsideWindow = on; });
        });
        // activated is sent when the user picks an entry, even the current one, and not when
        // setCurrentIndex() is called from the code.
        connect(scheduleStart_, &QComboBox::activated, this, [this, saveSchedule](int index) {
            const int hour = scheduleStart_->itemData(index).toInt();
            saveSchedule([hour](DownloadScheduleConfig& s) { s.startHour = hour; });
        });
        connect(scheduleEnd_, &QComboBox::activated, this, [this, saveSchedule](int index) {
            const int hour = scheduleEnd_->itemData(index).toInt();
            saveSchedule([hour](DownloadScheduleConfig& s) { s.endHour = hour; });
        });
        connect(scheduleCap_, &QComboBox::activated, this, [this, saveSchedule](int index) {
            // Widened to 64 bits before the multiplication: an entry of 5 becomes 5,000,000 bytes
            // per second, but in a 32-bit int any cap above 2147 MB/s would overflow. The
            // megabytes are decimal, not 1,048,576 bytes.
            const std::int64_t cap = std::int64_t{scheduleCap_->itemData(index).toInt()} * 1'000'000;
            saveSchedule([cap](DownloadScheduleConfig& s) { s.daytimeSpeedLimitBytesPerSec = cap; });
        });
        // The status follows the clock, not only the settings.
        scheduleClock_ = new QTimer(this);
        // At 30 seconds the shown status lags behind the start or end of the window by about half
        // a minute at most. The timer belongs to the view and stops when the view is destroyed.
        scheduleClock_->setInterval(30'000);
        connect(scheduleClock_, &QTimer::timeout, this, &FetchwellSettingsView::refreshSchedule);
        scheduleClock_->start();
    }
    // Adding the cards to the layout fixes their order on the page, whatever order they were built
    // in, and also gives the two cards returned by the build methods their parent.
    stack->addWidget(queuesCard_);
    stack->addWidget(networkCard_);
    stack->addWidget(scheduleCard);
    stack->addWidget(buildExtensionCard());
    stack->addWidget(buildMediaToolCard());
    stack->addStretch(1);

    // An empty optional means there is nothing to save. The handlers can therefore pass on the
    // result of the functions that make the changed copy without checking it themselves.
    auto save = [this](std::optional<FetchwellSettings> changed) {
        if (changed) viewModel_.saveSettings(std::move(*changed));
    };
    // The entry's data passes through storedPlayerID() before it is saved, and refreshPlayers()
    // uses shownPlayerKey() for the way back. Change the two together, or the menu will not find
    // the entry that was picked.
    connect(player_, &QComboBox::activated, this, [this, save](int index) {
        save(withField(viewModel_.settings(), &FetchwellSettings::preferredVideoPlayerBundleID,
                       storedPlayerID(player_->itemData(index).toString().toStdString())));
    });
    connect(segments_, &SettingsSegmentedPicker::picked, this, [this, save](int n) {
        save(withField(viewModel_.settings(), &FetchwellSettings::defaultSegmentCount, n));
    });
    // The split size has its own setter in the view model: the picker works in megabytes, while
    // the stored field is in bytes.
    connect(splitSize_, &SettingsSegmentedPicker::picked, this,
            [this](int megabytes) { viewModel_.setMinimumSplitSizeMB(megabytes); });
    connect(concurrency_, &SettingsSegmentedPicker::picked, this,
            [this, save](int n) { save(withMaxSimultaneousDownloads(viewModel_.settings(), n)); });
    connect(cookieBrowser_, &QComboBox::activated, this, [this, save](int index) {
        save(withField(viewModel_.settings(), &FetchwellSettings::defaultCookieBrowser,
                       static_cast<CookieBrowserSource>(cookieBrowser_->itemData(index).toInt())));
    });
    connect(sponsorBlock_, &QComboBox::activated, this, [this, save](int index) {
        save(withField(viewModel_.settings(), &FetchwellSettings::defaultSponsorBlockMode,
                       static_cast<SponsorBlockMode>(sponsorBlock_->itemData(index).toInt())));
    });
    // Ties each checkbox to the bool it edits, so one handler serves them all. refresh() holds the
    // matching list for the way back. A further toggle needs an entry in both, a place in the
    // creation loop above and a caption in refreshTexts().
    const std::vector<std::pair<QCheckBox*, bool FetchwellSettings::*>> toggles{
        {checksum_, &FetchwellSettings::autoComputeSHA256},
        {clipboard_, &FetchwellSettings::watchClipboardForURLs},
        {sleep_, &FetchwellSettings::preventSleepWhileDownloading},
        {notify_, &FetchwellSettings::notifyOnCompletion}};
    for (const auto& [toggle, field] : toggles) {
        // The init capture copies the pointer to member. A structured binding cannot be captured
        // by its plain name before C++20, and a reference into `toggles` would dangle once the
        // constructor has returned.
        connect(toggle, &QCheckBox::clicked, this,
                [this, save, field = field](bool on) { save(withField(viewModel_.settings(), field, on)); });
    }

    connect(&viewModel_, &FetchwellViewModel::settingsChanged, this, &FetchwellSettingsView::refresh);
    connect(&viewModel_, &FetchwellViewModel::availableVideoPlayersChanged, this,
            &FetchwellSettingsView::refreshPlayers);
    // Texts come first, values second: refreshTexts() refills the SponsorBlock menu with
    // translated entries, and refresh() then selects the stored mode among them. refresh() also
    // renews the schedule status, whose text depends on the language too.
    connect(&viewModel_, &FetchwellViewModel::languageChanged, this, [this] {
        refreshTexts();
        refresh();
    });
    // The first fill, in the same order as after a change of language: the entries must be in the
    // menus before a value can be selected.
    refreshTexts();
    refresh();
}

// Runs from a zero-length timer, after the event that asked for it has been handled, so that the
// page has had the chance to appear. It scrolls the proxy menu into view and gives it the keyboard
// focus.
void FetchwellSettingsView::showProxyChoice() {
    QWidget* menu = networkCard_->proxyModeMenu();
    // Carries out any pending layout now; otherwise mapTo() could report where the menu was before
    // the cards took their final heights.
    if (QLayout* layout = scroll_->widget()->layout()) layout->activate();
    // The proxy block's heading stays in view above its choice.
    const int top = menu->mapTo(scroll_->widget(), QPoint(0, 0)).y();
    // Leaves 64 pixels above the menu: at y = 500 the bar goes to 436, and at y = 40 the result of
    // -24 is raised to 0. A value past the end needs no check here, as the scroll bar limits it to
    // its own maximum.
    scroll_->verticalScrollBar()->setValue(std::max(0, top - 64));
    menu->setFocus(Qt::OtherFocusReason);
}

// Asks for the installed players again whenever the page is shown, so one added while the page was
// hidden can turn up. The menu itself is not touched here; it follows through
// availableVideoPlayersChanged and refreshPlayers().
void FetchwellSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    viewModel_.refreshAvailableVideoPlayers();
}

// Sets the translated captions of this view; values and states are left to the other refresh
// methods. A label created with no line here, or in refreshIntegrationTexts(), stays empty. The
// queues and network cards are not updated from here.
void FetchwellSettingsView::refreshTexts() {
    const auto language = viewModel_.language();
    // The English text comes first and the Turkish second. Both parameters have the same type, so
    // the compiler will not notice a swapped pair.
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
    // Rebuilt on each call because the mode names are translated. The entries come from the enum's
    // own list of cases, so this loop needs no change when a mode is added. The selection is made
    // later, in refresh().
    std::vector<std::pair<QString, QVariant>> modes;
    for (SponsorBlockMode mode : zanth::allEnumCases<SponsorBlockMode>()) {
        modes.emplace_back(q(label(mode, language)), static_cast<int>(mode));
    }
    setSettingsMenuEntries(sponsorBlock_, modes);
    scheduleTitle_->setText(text("Night Mode & Download Scheduler", "Gece Modu & Zamanlanmış İndirme"));
    scheduleEnable_->setText(buttonText("Enable scheduled high-speed window (Night Mode)",
                                        "Zamanlanmış yüksek hızlı indirme penceresini (Gece Modu) aç"));
    scheduleStartCaption_->setText(text("Start:", "Başlangıç:"));
    scheduleEndCaption_->setText(text("End:", "Bitiş:"));
    schedulePause_->setText(buttonText("Pause downloads outside window", "Pencere dışında duraklat"));
    scheduleCapCaption_->setText(
        text("Daytime speed cap (full speed inside Night Window):", "Gündüz hız sınırı (Gece penceresinde tam hız):"));
    // The player menu is rebuilt here because its first entry is translated; the player names
    // below it are not.
    refreshPlayers();
    refreshIntegrationTexts();
}

// Shows the schedule's state and settings. It is called by refresh() and by the 30-second timer,
// so it must stay free of saves and give the same result when nothing has changed. Time and
// calendar come from the view model, not straight from the system.
void FetchwellSettingsView::refreshSchedule() {
    const DownloadScheduleConfig& schedule = viewModel_.settings().schedule;
    const SchedulerStatus status =
        schedulerStatus(schedule, viewModel_.now(), viewModel_.language(), viewModel_.calendar());
    scheduleStatus_->setText(q(status.text));
    // Only the muted and inside tones are named; any other tone falls through to the warning
    // colour.
    zanth::zanthSetLabelColor(scheduleStatus_, status.tone == SchedulerStatusTone::muted ? ZanthGlassTokens::textMuted()
                                               : status.tone == SchedulerStatusTone::inside
                                                   ? ZanthGlassTokens::success()
                                                   : ZanthGlassTokens::warning());
    // The blockers need names: an unnamed one would be destroyed at the end of its own statement.
    // These last to the end of the method, so none of the five controls sends a signal while it is
    // being set.
    const QSignalBlocker a(scheduleEnable_), b(schedulePause_), c(scheduleStart_), d(scheduleEnd_), e(scheduleCap_);
    scheduleEnable_->setChecked(schedule.isEnabled);
    schedulePause_->setChecked(schedule.pauseOutsideWindow);
    // When shownHour() gives no hour, index -1 leaves the menu without a selection rather than
    // showing an hour that is not the stored one. findData() also returns -1 for an hour that is
    // not in the list.
    const auto start = shownHour(schedule.startHour);
    scheduleStart_->setCurrentIndex(start ? scheduleStart_->findData(*start) : -1);
    const auto end = shownHour(schedule.endHour);
    scheduleEnd_->setCurrentIndex(end ? scheduleEnd_->findData(*end) : -1);
    // The same rule holds for the cap: without a matching entry the menu stays blank, and the
    // stored limit is left as it is until the user picks one.
    const auto cap = shownDaytimeCapMBps(schedule.daytimeSpeedLimitBytesPerSec);
    scheduleCap_->setCurrentIndex(cap ? scheduleCap_->findData(*cap) : -1);
    scheduleWindowRow_->setVisible(schedule.isEnabled);
    // The cap matters only if downloads go on outside the window. With the schedule on and pausing
    // off, both rows show; with pausing on, only the window row does; with the schedule off,
    // neither.
    scheduleCapRow_->setVisible(schedule.isEnabled && !schedule.pauseOutsideWindow);
}

// Rebuilds the player menu and then selects the stored choice. The selection has to come last,
// since it is looked up among the new entries. The automatic entry is put in first, so the menu is
// not empty even when no player was found.
void FetchwellSettingsView::refreshPlayers() {
    std::vector<std::pair<QString, QVariant>> entries{
        {q(zanth::zanthText("Automatic (Recommended)", "Otomatik (Önerilen)", viewModel_.language())), QString()}};
    for (const MediaPlayerCandidate& player : viewModel_.availableVideoPlayers()) {
        entries.emplace_back(q(player.displayName), q(player.bundleIdentifier));
    }
    setSettingsMenuEntries(player_, entries);
    // The stored identifier is resolved against the same list that filled the menu, so the key and
    // the entries belong to the same state.
    selectSettingsMenuData(player_, q(shownPlayerKey(viewModel_.settings().preferredVideoPlayerBundleID,
                                                     viewModel_.availableVideoPlayers())));
}

// Copies the stored settings into the controls and saves nothing. It runs after each
// settingsChanged, including those that follow from this page's own controls, so it has to be
// harmless to repeat.
void FetchwellSettingsView::refresh() {
    const FetchwellSettings& settings = viewModel_.settings();
    // The label keeps the whole path and shortens only what it draws, so it can show more again
    // when the row grows. The tooltip goes through plainToolTip() because Qt would treat a text
    // that looks like markup as rich text.
    folderPath_->setFullText(q(settings.defaultDownloadDirectory));
    folderPath_->setToolTip(bars::plainToolTip(q(settings.defaultDownloadDirectory)));
    refreshPlayers();
    {
        // With signals blocked, setting a selection cannot come back as picked() and be saved as
        // though the user had chosen it. The inner braces end the blocking before the rest of the
        // method runs.
        const QSignalBlocker a(segments_), b(splitSize_), c(concurrency_);
        segments_->setSelected(settings.defaultSegmentCount);
        splitSize_->setSelected(shownMinimumSplitSizeMB(settings.minimumSplitSizeBytes));
        concurrency_->setSelected(settings.maxConcurrentDownloads);
    }
    selectSettingsMenuData(cookieBrowser_, static_cast<int>(settings.defaultCookieBrowser));
    selectSettingsMenuData(sponsorBlock_, static_cast<int>(settings.defaultSponsorBlockMode));
    // The counterpart of the constructor's list of toggles; the pairs must match, or a box would
    // show one setting and change another.
    const std::vector<std::pair<QCheckBox*, bool>> toggles{{checksum_, settings.autoComputeSHA256},
                                                           {clipboard_, settings.watchClipboardForURLs},
                                                           {sleep_, settings.preventSleepWhileDownloading},
                                                           {notify_, settings.notifyOnCompletion}};
    for (const auto& [toggle, on] : toggles) {
        const QSignalBlocker blocker(toggle);
        toggle->setChecked(on);
    }
    refreshSchedule();
    refreshIntegrations();
}

// --- Desktop indicators, the extension and media-tool cards, the command-line link -------------

namespace {

QFont headerFont() { return zanth::zanthFont(ZanthTextStyle::callout, QFont::Bold); }

// For labels that are already chosen or are raw text, such as a shell command. Unescaped, "a && b"
// would read "a & b" on a button, since Qt takes "&&" as one literal ampersand.
QString buttonLabel(const std::string& text) { return zanth::zanthLiteralTitle(text); }

}  // namespace

// Creates and connects the card but leaves its captions to refreshIntegrationTexts() and its
// bridge status to refreshIntegrations(). Call it once, before the first refresh. The returned
// card gets its parent when the caller adds it to the column's layout.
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
    header->addWidget(
        settingsHeader(extensionTitle_, "puzzlepiece.extension.fill", ZanthGlassTokens::textPrimary(), content), 1);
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
    extensionFolder_->setIcon(settingsSymbolIcon("folder.fill", QColor(0, 0, 0, 230)));
    // The label is the same in both languages, so it is set once here and not in
    // refreshIntegrationTexts().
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
    // The loop works because these signals have the same pointer type; one with other parameters
    // would need a connect() of its own. The slot takes no arguments and reads the state from the
    // view model instead.
    for (auto signal : {&FetchwellViewModel::browserBridgeRunningChanged, &FetchwellViewModel::browserBridgePortChanged,
                        &FetchwellViewModel::browserBridgeErrorChanged}) {
        connect(&viewModel_, signal, this, &FetchwellSettingsView::refreshIntegrations);
    }
    return settingsCard(content, 14);
}

// Creates and connects the media-tool card. As with the extension card, captions and states come
// later from the refresh methods, which expect each pointer set here to be valid.
QWidget* FetchwellSettingsView::buildMediaToolCard() {
    // Fetched once and kept. It must be set before the first refreshIntegrations(), which passes
    // it to mediaToolCommand(), as the copy button's handler does.
    ffmpegCommand_ = MediaBinaryInstallerService::ffmpegInstallCommand();
    auto* content = new QWidget();
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(10);
    auto* header = new QHBoxLayout();
    toolsTitle_ = settingsLabel(content, headerFont(), ZanthGlassTokens::textPrimary(), true);
    rescanTools_ = new QPushButton(content);
    zanth::ZanthGlassButtonStyle::apply(rescanTools_, false);
    header->addWidget(settingsHeader(toolsTitle_, "terminal.fill", ZanthGlassTokens::textPrimary(), content), 1);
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
    installSpinner_ = new zanth::ZanthBusyIndicator(14, accent_, content);
    installTools_ = new QPushButton(content);
    zanth::ZanthPrimaryButtonStyle::apply(installTools_);
    toolCommand_ = new QPushButton(content);
    zanth::ZanthGlassButtonStyle::apply(toolCommand_, false);
    toolCommand_->setIcon(settingsSymbolIcon("doc.on.doc", ZanthGlassTokens::textPrimary()));
    // A long package-manager command gives way (elided, whole in its tooltip) before the row clips.
    toolCommand_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // An explicit minimum width takes the place of the button's own minimum size hint, which would
    // otherwise hold room for the whole command and push the row wider than the card.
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
    // Keeps the status text literal, so angle brackets in it are shown and not read as tags.
    toolInstallStatus_->setTextFormat(Qt::PlainText);
    // At most two lines of a long status.
    toolInstallStatus_->setMaximumHeight(2 * toolInstallStatus_->fontMetrics().lineSpacing() + 2);
    rows->addWidget(toolInstallStatus_);

    connect(rescanTools_, &QPushButton::clicked, this, [this] { viewModel_.refreshBinaryAvailability(true); });
    connect(installTools_, &QPushButton::clicked, this, [this] {
        // The button's state is worked out again at the click, from the same inputs as in
        // refreshIntegrations(), so the decision rests on the current tools and not on what was
        // last drawn. The check of `enabled` stops a click that arrives after an install has
        // begun, and forceUpdate comes from that same state.
        const MediaInstallButton button = mediaInstallButton(
            viewModel_.dependencyStatus(), viewModel_.isInstallingMediaEngine(), viewModel_.language());
        if (button.enabled) viewModel_.installMediaEngine(MediaInstallConsent(), button.forceUpdate);
    });
    connect(toolCommand_, &QPushButton::clicked, this, [this] {
        // Computed again in the same way as the button's text, so what is copied is the whole
        // command even when the button shows it shortened.
        const CopyCommand copy = mediaToolCommand(viewModel_.dependencyStatus(), ffmpegCommand_);
        viewModel_.copyToClipboard(copy.command, copy.label);
    });
    // Whichever of these changes, the whole of refreshIntegrations() runs. Several signals in a
    // row only repeat the same assignments, and the last run shows the final state.
    for (auto signal :
         {&FetchwellViewModel::dependencyStatusChanged, &FetchwellViewModel::ytDlpAvailableChanged,
          &FetchwellViewModel::ffmpegAvailableChanged, &FetchwellViewModel::isInstallingMediaEngineChanged,
          &FetchwellViewModel::mediaEngineInstallStatusChanged}) {
        connect(&viewModel_, signal, this, &FetchwellSettingsView::refreshIntegrations);
    }
    return settingsCard(content, 14);
}

// Sets the fixed captions of the two integration cards. It is called from refreshTexts(), and so
// on each change of language.
void FetchwellSettingsView::refreshIntegrationTexts() {
    const auto language = viewModel_.language();
    auto text = [language](std::string_view en, std::string_view tr) { return q(zanth::zanthText(en, tr, language)); };
    // Button captions take this path so that an ampersand stays visible; labels use `text`, where
    // that escaping would not belong.
    auto button = [language](std::string_view en, std::string_view tr) {
        return buttonLabel(zanth::zanthText(en, tr, language));
    };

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
    // The bridge status, tool details and install caption are translated as well, so they have to
    // be renewed once the language has changed.
    refreshIntegrations();
}

// Redraws the changing parts of both cards from the view model alone. It keeps no state between
// calls and starts no work, so it can serve as the slot for all the bridge and tool signals as
// well as a step of refresh().
void FetchwellSettingsView::refreshIntegrations() {
    const auto language = viewModel_.language();
    const BridgeStatusLine bridge =
        bridgeStatusLine(viewModel_.browserBridgeRunning(), viewModel_.browserBridgePort(), language);
    bridgeStatus_->setText(q(bridge.text));
    zanth::zanthSetLabelColor(bridgeStatus_, bridge.online ? ZanthGlassTokens::success() : ZanthGlassTokens::warning());
    // Going online clears the tooltip, so an earlier error does not linger on a working bridge.
    // When the bridge is offline with no error recorded, the text passed on is empty.
    bridgeStatus_->setToolTip(
        bridge.online ? QString() : bars::plainToolTip(q(viewModel_.browserBridgeError().value_or(std::string()))));

    const MediaDependencyStatus& tools = viewModel_.dependencyStatus();
    const auto pills = mediaToolPills(tools, viewModel_.ytDlpAvailable(), viewModel_.ffmpegAvailable(), language);
    // The pills are taken by position: 0 is yt-dlp and 1 is ffmpeg. A change of order in
    // mediaToolPills() would swap the two tools here without any compiler error.
    ytDlpPill_->setAvailable(pills[0].available, q(pills[0].detail));
    ffmpegPill_->setAvailable(pills[1].available, q(pills[1].detail));
    const MediaInstallButton install = mediaInstallButton(tools, viewModel_.isInstallingMediaEngine(), language);
    installTools_->setText(buttonLabel(install.text));
    installTools_->setEnabled(install.enabled);
    // While an install is running the button loses its icon and the spinner beside it appears, so
    // the row shows one sign of progress and not two symbols.
    installTools_->setIcon(install.busy ? QIcon() : settingsSymbolIcon("arrow.down.circle.fill", QColor(0, 0, 0, 230)));
    installSpinner_->setVisible(install.busy);
    // A copy, not a reference: the CopyCommand is a temporary that is gone after this statement,
    // while the command is used twice below.
    const std::string command = mediaToolCommand(tools, ffmpegCommand_).command;
    toolCommand_->setText(buttonLabel(command));
    toolCommand_->setToolTip(bars::plainToolTip(q(command)));
    const std::string& status = viewModel_.mediaEngineInstallStatus();
    toolInstallStatus_->setText(q(status));
    // Hidden when there is no status, so that the card does not keep an empty line and its spacing
    // at the bottom.
    toolInstallStatus_->setVisible(!status.empty());
}

}  // namespace fetchwell
