// The media options block and the authentication and proxy section of the New Download sheet.

#include "app/views/sheets/NewDownloadSheetView.h"
#include "app/views/sheets/NewDownloadSheetWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/forms/SettingsIntegrationModel.h"
#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/parts/BarWidgets.h"
#include "app/views/parts/SettingsControls.h"
#include "app/views/downloads/VideoThumbnailLoader.h"
#include "app/views/downloads/VideoThumbnailView.h"
#include "app/views/parts/WorkspaceParts.h"
#include "core/coordinator/BulkURLParser.h"
#include "core/media/MediaBinaryInstallerService.h"
#include "core/model/DownloadError.h"
#include "core/model/CookieBrowserSource.h"
#include "core/model/MediaQualityPreset.h"
#include "core/model/SponsorBlockMode.h"
#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthGlassInputField.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit/format/ZanthByteFormatter.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/EnumText.h"
#include "kit/platform/UnicodeText.h"
#include "kit-ui/chrome/ZanthMainMenu.h"

namespace fetchwell {

using zanth::ZanthGlassTokens;

using namespace newdownloadsheet;

// Builds the media block from top to bottom and returns it as one widget. Controls with stored
// options start from form_->mediaOptions, so form_ must be set before this runs. Each control
// writes its value back to the form through its own signal, and those whose value bears on other
// parts of the sheet then call refresh(). Widgets that must be reached later are kept in members;
// the others live on only through their parent.
QWidget* NewDownloadSheetView::buildMediaFields() {
    auto* fields = column(10);
    // The probe card: the still, then the title over what the probe found.
    auto* still = new ProbeStillView(accent_);
    probeThumbnail_ = still;
    auto* probeTitle = new TwoLineLabel();
    probeTitle->setFont(zanth::zanthFont(13, QFont::Bold));
    zanth::zanthSetLabelColor(probeTitle, ZanthGlassTokens::textPrimary());
    probeTitle_ = probeTitle;
    // Fills the label member passed by reference and returns the row around it. Both are kept, so
    // the text can change through the label while the row, symbol included, can be hidden as one.
    auto detail = [this](std::string_view symbol, QLabel*& text) {
        text = zanth::zanthPlainLabel("", zanth::zanthFont(10), accent_);
        return sheetSymbolText(symbol, 10, accent_, text, 3);
    };
    probeUploaderRow_ = detail("person.fill", probeUploader_);
    probeDurationRow_ = detail("clock", probeDuration_);
    probeHeightsRow_ = detail("sparkles.tv", probeHeights_);
    auto* details = new QHBoxLayout();
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(10);
    details->addWidget(probeUploaderRow_);
    details->addWidget(probeDurationRow_);
    details->addWidget(probeHeightsRow_);
    // Takes the spare width, so the details stay together at the start of the row, also when one
    // of them is hidden.
    details->addStretch(1);
    auto* texts = column(4);
    texts->addWidget(probeTitle_);
    texts->addLayout(details);
    auto* card = new QHBoxLayout();
    card->setContentsMargins(10, 10, 10, 10);
    card->setSpacing(10);
    card->addWidget(probeThumbnail_, 0, Qt::AlignTop);
    card->addLayout(texts, 1);
    probeCard_ = new SheetPanel(ZanthGlassTokens::surface2(), 10);
    probeCard_->setObjectName("probeCard");
    probeCard_->setLayout(card);
    probeError_ =
        zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::caption), ZanthGlassTokens::danger());
    probeError_->setWordWrap(true);
    // Without the media tool: install it, or copy the command, without leaving what was typed.
    auto* bannerRow = new QHBoxLayout();
    bannerRow->setContentsMargins(10, 10, 10, 10);
    bannerRow->setSpacing(10);
    auto* warningMark = new QLabel();
    warningMark->setPixmap(
        sheetSymbolIcon("exclamationmark.triangle.fill", 14, ZanthGlassTokens::warning()).pixmap(14, 14));
    bannerRow->addWidget(warningMark, 0, Qt::AlignTop);
    auto* bannerTexts = column(2);
    auto* bannerTitle = zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::caption, QFont::Bold),
                                               ZanthGlassTokens::textPrimary());
    bannerTitle->setWordWrap(true);
    bindText([bannerTitle](const QString& text) { bannerTitle->setText(text); },
             "Optional yt-dlp adapter not found (Zero-GPL bundle)",
             "Opsiyonel yt-dlp aracı kurulu değil (GPL içermez)");
    toolCommand_ = zanth::zanthPlainLabel("", zanth::zanthFont(10, QFont::Normal, zanth::ZanthFontDesign::monospaced),
                                          ZanthGlassTokens::textSecondary());
    // The command can also be marked and copied by hand.
    toolCommand_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    toolCommand_->setWordWrap(true);
    bannerTexts->addWidget(bannerTitle);
    bannerTexts->addWidget(toolCommand_);
    bannerRow->addLayout(bannerTexts, 1);
    // With no words given footerButton() binds none, so the label can be set through installTool_
    // without a language change undoing it.
    QPushButton* install = footerButton({}, {}, true, "arrow.down.circle.fill");
    // The consent is created inside the click handler, so this button passes one on only when it
    // is pressed.
    connect(install, &QPushButton::clicked, this,
            [this] { viewModel_.installMediaEngine(MediaInstallConsent(), false); });
    installTool_ = install;
    QPushButton* copy = footerButton("Copy Cmd", "Kopyala");
    connect(copy, &QPushButton::clicked, this, [this] {
        // Worked out at the click, not when the button is built, so it follows the tool status and
        // ffmpegCommand_ of that moment.
        const CopyCommand command = mediaToolCommand(viewModel_.dependencyStatus(), ffmpegCommand_);
        viewModel_.copyToClipboard(command.command, command.label);
    });
    copyToolCommand_ = copy;
    bannerRow->addWidget(install, 0, Qt::AlignVCenter);
    bannerRow->addWidget(copy, 0, Qt::AlignVCenter);
    toolMissing_ = wrap(bannerRow);
    toolMissing_->setObjectName("missingToolBanner");
    // A plain QWidget does not paint a style sheet's background without this attribute.
    toolMissing_->setAttribute(Qt::WA_StyledBackground);
    const QColor warning = ZanthGlassTokens::warning();
    // The object name in the selector keeps the tint off the labels and buttons inside. An alpha
    // of 31 out of 255 is about 12 percent, so the warning colour only shades the banner.
    toolMissing_->setStyleSheet(
        QString("QWidget#missingToolBanner { background: rgba(%1,%2,%3,31); border-radius: 10px; }")
            .arg(warning.red())
            .arg(warning.green())
            .arg(warning.blue()));
    // Built after the probe card but added before it: the order of these calls, not of the
    // building, sets the order on screen.
    fields->addWidget(toolMissing_);
    fields->addWidget(probeCard_);
    fields->addWidget(probeError_);

    // Each control under its title, as the playlist sheet shows them.
    auto titled = [this](QWidget* control, std::string en, std::string tr) {
        // The helper returns a layout, not a widget, so the caller adds it with addLayout().
        auto* box = column(4);
        auto* title = sheetLabel();
        bindText([title](const QString& text) { title->setText(text); }, std::move(en), std::move(tr));
        box->addWidget(title);
        box->addWidget(control);
        // Side by side, the titles share a line whatever the controls' heights.
        box->addStretch(1);
        return box;
    };
    // Makes one switch: the starting value, a text in both languages and a setter that only stores
    // the new value. What the sheet does about the change is the same for each switch and sits
    // here.
    auto check = [&](bool value, std::string en, std::string tr, std::function<void(bool)> set) {
        auto* box = new QCheckBox();
        box->setFont(zanth::zanthFont(zanth::ZanthTextStyle::caption));
        // Set before the signal is connected. Otherwise a switch that starts on would call
        // refresh() in the middle of building, when widgets further down do not exist yet.
        box->setChecked(value);
        bindText([box](const QString& text) { box->setText(buttonText(text)); }, std::move(en), std::move(tr));
        connect(box, &QCheckBox::toggled, this, [this, set = std::move(set)](bool on) {
            set(on);
            // Comes after the setter, so the form already holds the new value.
            refresh();
        });
        return box;
    };
    // This reference serves for starting values only. The handlers outlive this method and
    // therefore go through form_ instead of capturing the local.
    MediaDownloadOptions& options = form_->mediaOptions;

    auto* qualityRow = new QHBoxLayout();
    qualityRow->setSpacing(12);
    quality_ = new QComboBox();
    // Items are added without text and carry the enum value as data. Selecting and reading back go
    // by that value, so neither depends on the order of the list or on the language.
    for (MediaQualityPreset preset : zanth::allEnumCases<MediaQualityPreset>())
        quality_->addItem("", static_cast<int>(preset));
    quality_->setCurrentIndex(quality_->findData(static_cast<int>(options.quality)));
    // activated is sent for a choice by the user only, so an index set in code does not write to
    // the form.
    connect(quality_, &QComboBox::activated, this, [this](int index) {
        form_->mediaOptions.quality = static_cast<MediaQualityPreset>(quality_->itemData(index).toInt());
        refresh();
    });
    subtitleLanguages_ = sheetField("tr,en");
    // sheetField() has already styled the field once; this call gives it the measures of this
    // block. It must come before the size hint is read below, because that height is handed to the
    // pickers.
    zanth::zanthGlassInputField(subtitleLanguages_, 8, 10, 6);
    subtitleLanguages_->setText(qs(options.subtitleLanguages));
    // The text is stored as typed, with no check here, and nothing else has to be redrawn for it.
    // textEdited, unlike textChanged, stays silent when code sets the text.
    connect(subtitleLanguages_, &QLineEdit::textEdited, this,
            [this](const QString& text) { form_->mediaOptions.subtitleLanguages = text.toStdString(); });
    // The pickers stand as tall as the fields beside them.
    const int controlHeight = subtitleLanguages_->sizeHint().height();
    quality_->setFixedHeight(controlHeight);
    // Both columns have stretch 1, so they share the row evenly.
    qualityRow->addLayout(titled(quality_, "Quality / Format", "Kalite / Format"), 1);
    qualityRow->addLayout(titled(subtitleLanguages_, "Subtitle Languages", "Altyazı Dilleri"), 1);
    fields->addLayout(qualityRow);

    auto* clipRow = new QHBoxLayout();
    clipRow->setSpacing(12);
    auto* clipFields = new QHBoxLayout();
    clipFields->setContentsMargins(0, 0, 0, 0);
    clipFields->setSpacing(6);
    auto* clipStart = sheetField("00:00");
    auto* clipEnd = sheetField("02:30");
    // Both ends get the same narrower padding and monospaced type, so the times line up.
    for (QLineEdit* clipField : {clipStart, clipEnd}) {
        zanth::zanthGlassInputField(clipField, 7, 8, 6);
        clipField->setFont(zanth::zanthFont(12, QFont::Normal, zanth::ZanthFontDesign::monospaced));
    }
    // Runs at each keystroke. The form keeps the raw input, half-typed times included, and
    // refresh() follows so the rest of the sheet keeps up with it.
    connect(clipStart, &QLineEdit::textEdited, this, [this](const QString& text) {
        form_->clipStartInput = text.toStdString();
        refresh();
    });
    connect(clipEnd, &QLineEdit::textEdited, this, [this](const QString& text) {
        form_->clipEndInput = text.toStdString();
        refresh();
    });
    auto* dash = zanth::zanthPlainLabel(QStringLiteral("–"), zanth::zanthFont(12), ZanthGlassTokens::textMuted());
    dash->setObjectName("clipDash");
    clipFields->addWidget(clipStart, 1);
    clipFields->addWidget(dash);
    clipFields->addWidget(clipEnd, 1);
    sponsor_ = new QComboBox();
    sponsor_->setFixedWidth(190);
    // Uses the height measured from the subtitle field, so the pickers match across the rows.
    sponsor_->setFixedHeight(controlHeight);
    for (SponsorBlockMode mode : zanth::allEnumCases<SponsorBlockMode>()) sponsor_->addItem("", static_cast<int>(mode));
    sponsor_->setCurrentIndex(sponsor_->findData(static_cast<int>(options.sponsorBlockMode)));
    // Stores the mode without refresh(), unlike the quality picker above.
    connect(sponsor_, &QComboBox::activated, this, [this](int index) {
        form_->mediaOptions.sponsorBlockMode = static_cast<SponsorBlockMode>(sponsor_->itemData(index).toInt());
    });
    // titled() expects a widget, so the row with the two times is wrapped first.
    auto* clipColumn = titled(wrap(clipFields), "Clip Range (Optional — MM:SS)", "Klip Aralığı (Opsiyonel — DD:SS)");
    clipRow->addLayout(clipColumn, 1);
    // Laid out by hand instead of with titled(), since the title is a name that reads the same in
    // both languages and needs no binding. The spacing of 4 and the closing stretch repeat that
    // helper, so the title lines up with the one beside it.
    auto* sponsorColumn = column(4);
    auto* sponsorTitle = sheetLabel();
    sponsorTitle->setText("SponsorBlock");
    sponsorColumn->addWidget(sponsorTitle);
    sponsorColumn->addWidget(sponsor_);
    sponsorColumn->addStretch(1);
    clipRow->addLayout(sponsorColumn);
    fields->addLayout(clipRow);

    // The clip line keeps its height while empty, so typing a range moves no row below it.
    auto* clipLine = new QHBoxLayout();
    clipLine->setContentsMargins(0, 0, 0, 0);
    clipLine->setSpacing(5);
    clipSymbol_ = new QLabel();
    clipSymbol_->setObjectName("clipSymbol");
    clipSymbol_->setFont(zanth::zanthFont(10, QFont::Medium));
    clipSymbol_->setPixmap(sheetSymbolIcon("scissors", 11, accent_).pixmap(11, 11));
    clipMessage_ = zanth::zanthPlainLabel("", zanth::zanthFont(10, QFont::Medium), ZanthGlassTokens::textSecondary());
    // The taller of the text line and the 11 pixel symbol, plus 2: a line spacing of 13 gives 15,
    // one of 9 gives 11 + 2 = 13.
    clipMessage_->setFixedHeight(std::max(clipMessage_->fontMetrics().lineSpacing(), 11) + 2);
    // Nor does a long message widen the block.
    clipMessage_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // height() is read after the height was fixed above, so symbol and text share the same value.
    clipSymbol_->setFixedHeight(clipMessage_->height());
    clipLine->addWidget(clipSymbol_);
    clipLine->addWidget(clipMessage_, 1);
    auto* clipLineBox = wrap(clipLine);
    // The box has a fixed height of its own as well, so the row keeps its place even when both of
    // its children are hidden.
    clipLineBox->setFixedHeight(clipMessage_->height());
    fields->addWidget(clipLineBox);

    // This switch is kept in a member, while the thumbnail and chapter switches are locals whose
    // state is held by the form from here on.
    subtitles_ = check(options.downloadSubtitles, "Subtitles (.srt)", "Altyazı (.srt)",
                       [this](bool on) { form_->mediaOptions.downloadSubtitles = on; });
    auto* thumbnail = check(options.embedThumbnail, "Embed Thumbnail", "Kapak Göm",
                            [this](bool on) { form_->mediaOptions.embedThumbnail = on; });
    auto* chapters = check(options.embedMetadataAndChapters, "Chapters & Tags", "Bölüm & Etiket",
                           [this](bool on) { form_->mediaOptions.embedMetadataAndChapters = on; });
    auto* switches = new QHBoxLayout();
    switches->setSpacing(14);
    switches->addWidget(subtitles_);
    switches->addWidget(thumbnail);
    switches->addWidget(chapters);
    switches->addStretch(1);
    fields->addLayout(switches);
    embedSubtitles_ = check(options.embedSubtitlesInVideo, "Embed subtitles inside video", "Altyazıyı videoya göm",
                            [this](bool on) { form_->mediaOptions.embedSubtitlesInVideo = on; });
    bilingual_ =
        check(options.generateBilingualSubtitles, "Bilingual dual-language .srt", "Çift dilli (Bilingual) .srt üret",
              [this](bool on) { form_->mediaOptions.generateBilingualSubtitles = on; });
    auto* extras = new QHBoxLayout();
    extras->setContentsMargins(0, 0, 0, 0);
    extras->setSpacing(14);
    extras->addWidget(embedSubtitles_);
    extras->addWidget(bilingual_);
    extras->addStretch(1);
    // Wrapped into one widget, so both extra switches can be shown or hidden together.
    subtitleExtras_ = wrap(extras);
    fields->addWidget(subtitleExtras_);

    cookies_ = check(options.useBrowserCookies, "Use browser cookies (private / 18+ videos)",
                     "Tarayıcı çerezlerini kullan (giriş / 18+ videolar)",
                     [this](bool on) { form_->mediaOptions.useBrowserCookies = on; });
    cookieBrowser_ = new QComboBox();
    // If the stored browser is not offered here the picker shows no choice, and the form keeps its
    // stored value until the user picks another.
    fillCookieBrowserPicker(cookieBrowser_, options.cookieBrowser);
    cookieBrowser_->setFixedWidth(150);
    // Only the value is stored; the choice of browser triggers no refresh().
    connect(cookieBrowser_, &QComboBox::activated, this, [this](int index) {
        form_->mediaOptions.cookieBrowser = static_cast<CookieBrowserSource>(cookieBrowser_->itemData(index).toInt());
    });
    auto* cookieRow = new QHBoxLayout();
    cookieRow->setSpacing(10);
    cookieRow->addWidget(cookies_);
    cookieRow->addWidget(cookieBrowser_);
    cookieRow->addStretch(1);
    fields->addLayout(cookieRow);

    // The live box: red-tinted while recording, with the badge and the second line.
    live_ = check(form_->isLiveRecording, "Live Stream DVR Recording (YouTube Live / Twitch / Kick / M3U8)",
                  "Canlı Yayın Kaydı (YouTube Live / Twitch / Kick / M3U8)",
                  [this](bool on) { form_->isLiveRecording = on; });
    // Overrides the lighter caption font that check() gives to each switch.
    live_->setFont(zanth::zanthFont(zanth::ZanthTextStyle::caption, QFont::DemiBold));
    liveFromStart_ = check(form_->liveFromStart, "Record from start (DVR)", "Başından al (DVR)",
                           [this](bool on) { form_->liveFromStart = on; });
    liveMax_ = new QComboBox();
    liveMax_->setFixedWidth(130);
    // Each item carries its number of minutes as data, and the handler below copies that number
    // straight into the form. As with the other pickers, the items start without text.
    for (auto minutes : LiveStreamOptions::durationPresetMinutes) liveMax_->addItem("", static_cast<int>(minutes));
    liveMax_->setCurrentIndex(0);
    connect(liveMax_, &QComboBox::activated, this,
            [this](int index) { form_->liveMaxMinutes = liveMax_->itemData(index).toInt(); });
    // The word is the same in both languages, so it is set once and not bound.
    auto* liveText = zanth::zanthPlainLabel("LIVE", zanth::zanthFont(10, QFont::Bold), QColor(255, 255, 255));
    // Radius -1 asks SheetPanel for a capsule: a badge 18 pixels high gets corners of 9.
    liveBadge_ = new SheetPanel(ZanthGlassTokens::danger(), -1);
    liveBadge_->setObjectName("liveBadge");
    auto* liveBadgeRow = new QHBoxLayout(liveBadge_);
    liveBadgeRow->setContentsMargins(7, 2, 7, 2);
    liveBadgeRow->addWidget(sheetSymbolText("dot.radiowaves.left.and.right", 10, QColor(255, 255, 255), liveText, 3));
    auto* liveColumn = column(8);
    liveColumn->setContentsMargins(10, 10, 10, 10);
    auto* liveFirst = new QHBoxLayout();
    liveFirst->setSpacing(10);
    liveFirst->addWidget(live_);
    liveFirst->addWidget(liveBadge_);
    liveFirst->addStretch(1);
    liveColumn->addLayout(liveFirst);
    auto* liveSecond = new QHBoxLayout();
    liveSecond->setContentsMargins(0, 0, 0, 0);
    liveSecond->setSpacing(12);
    liveSecond->addWidget(liveFromStart_);
    auto* maxDuration = new QHBoxLayout();
    maxDuration->setSpacing(6);
    auto* maxCaption =
        zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::caption), ZanthGlassTokens::textSecondary());
    bindText([maxCaption](const QString& text) { maxCaption->setText(text); }, "Max Duration:", "Maks. Süre:");
    maxDuration->addWidget(maxCaption);
    maxDuration->addWidget(liveMax_);
    liveSecond->addLayout(maxDuration);
    liveSecond->addStretch(1);
    // The second line becomes one widget, so the switch, the caption and the picker can come and
    // go together.
    liveSecondLine_ = wrap(liveSecond);
    liveColumn->addWidget(liveSecondLine_);
    // This is only the starting fill. The panel is kept in a member, so setFill() can change its
    // colour later without a new panel.
    liveBox_ = new SheetPanel(ZanthGlassTokens::surface1(), 9);
    liveBox_->setLayout(liveColumn);
    liveBox_->setObjectName("liveBox");
    fields->addWidget(liveBox_);
    // Takes the height left over, so the rows above stay packed at the top instead of spreading
    // out.
    fields->addStretch(1);
    return wrap(fields);
}

// Builds the foldable section: a toggle above a body that starts hidden, all in one glass card.
// Each input writes to the form as the user edits it. The proxy and header fields also call
// refresh(), as both have a warning that depends on what was typed, while user name, password and
// speed cap are only stored. The text fields start out empty.
QWidget* NewDownloadSheetView::buildAuthSection() {
    auto* section = column(8);
    auto* toggle = new QToolButton();
    // The checked state of the button is the open state of the section; the handler at the end of
    // the method follows it.
    toggle->setCheckable(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setIcon(sheetSymbolIcon("key.horizontal.fill", 12, ZanthGlassTokens::textSecondary()));
    toggle->setAutoRaise(true);
    toggle->setFont(zanth::zanthFont(zanth::ZanthTextStyle::caption, QFont::DemiBold));
    bindText([toggle](const QString& text) { toggle->setText(buttonText(text)); },
             "Authentication, Custom Headers, Proxy & Speed Cap",
             "Kimlik Doğrulama, Özel Başlıklar, Proxy & Hız Sınırı");
    authToggle_ = toggle;
    section->addWidget(toggle);
    auto* body = column(10);
    body->setContentsMargins(0, 8, 0, 0);
    auto* credentials = new QHBoxLayout();
    credentials->setSpacing(10);
    // A smaller sibling of the helper in buildMediaFields(), with tighter spacing, a 10 point
    // title and no stretch at the end. It captures by reference, which is fine only because it is
    // used within this method.
    auto titled = [&](QWidget* control, std::string en, std::string tr) {
        auto* box = column(3);
        auto* label = sheetLabel();
        label->setFont(zanth::zanthFont(10, QFont::DemiBold));
        bindText([label](const QString& text) { label->setText(text); }, std::move(en), std::move(tr));
        box->addWidget(label);
        box->addWidget(control);
        return box;
    };
    // Every field of the section: surface2 at radius 7, padded 8 by 6, in monospaced type.
    auto authField = [](const QString& placeholder, double fontSize) {
        // The monospaced option of sheetField() is left off because it fixes the size at 12, while
        // this section also needs 11.5.
        QLineEdit* field = sheetField(placeholder);
        zanth::zanthGlassInputField(field, 7, 8, 6);
        field->setFont(zanth::zanthFont(fontSize, QFont::Normal, zanth::ZanthFontDesign::monospaced));
        return field;
    };
    username_ = authField("username", 12);
    // The eight bullets are only a placeholder and never reach the form; the field itself is
    // empty.
    password_ = authField(QString(8, QChar(0x2022)), 12);
    // Masks the display only: text() and textEdited still deliver the characters as typed.
    password_->setEchoMode(QLineEdit::Password);
    connect(username_, &QLineEdit::textEdited, this,
            [this](const QString& text) { form_->basicAuthUsername = text.toStdString(); });
    connect(password_, &QLineEdit::textEdited, this,
            [this](const QString& text) { form_->basicAuthPassword = text.toStdString(); });
    credentials->addLayout(titled(username_, "Basic Auth Username", "Basic Auth Kullanıcı Adı"));
    credentials->addLayout(titled(password_, "Password", "Parola"));
    body->addLayout(credentials);
    mediaHeadersNote_ = sheetLabel();
    mediaHeadersNote_->setWordWrap(true);
    // bindText() calls the setter at once, and the setter reads the member through this, so the
    // label must be assigned before this line. The same holds for the two warnings below.
    bindText([this](const QString& text) { mediaHeadersNote_->setText(text); },
             "Media pages: only Referer, Origin and User-Agent reach the media tool; credentials are not sent.",
             "Medya sayfaları: medya aracına yalnızca Referer, Origin ve User-Agent gider; kimlik bilgileri "
             "gönderilmez.");
    body->addWidget(mediaHeadersNote_);
    auto* proxyRow = new QHBoxLayout();
    proxyRow->setSpacing(10);
    proxyField_ = authField("socks5h://127.0.0.1:9050 or http://host:8080", 11.5);
    // The address goes into the form even while it is incomplete, and refresh() runs on each edit
    // so that the sheet can react to the current text.
    connect(proxyField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        form_->overrideProxyURL = text.toStdString();
        refresh();
    });
    speedCap_ = new QComboBox();
    // The number is stored as item data and the text is left empty, so the wording can be filled
    // in for the current language without touching the value.
    for (int cap : kNewDownloadSpeedCaps) speedCap_->addItem("", cap);
    speedCap_->setFixedWidth(115);
    connect(speedCap_, &QComboBox::activated, this,
            [this](int index) { form_->taskSpeedLimitMBps = speedCap_->itemData(index).toInt(); });
    // Only the proxy column stretches; the speed cap beside it has a fixed width.
    proxyRow->addLayout(titled(proxyField_, "Proxy Override (Optional)", "Özel Proxy (Opsiyonel)"), 1);
    proxyRow->addLayout(titled(speedCap_, "Task Speed Cap", "Görev Hız Sınırı"));
    body->addLayout(proxyRow);
    proxyWarning_ = sheetLabel();
    proxyWarning_->setWordWrap(true);
    // sheetLabel() gives the secondary text colour, so the warning colour has to be set
    // afterwards.
    zanth::zanthSetLabelColor(proxyWarning_, ZanthGlassTokens::warning());
    bindText([this](const QString& text) { proxyWarning_->setText(text); },
             "Not a proxy address (http, https, socks4, socks5 or socks5h with a host): fix it or clear it.",
             "Geçerli bir proxy adresi değil (sunucu adıyla http, https, socks4, socks5 ya da socks5h): düzeltin ya "
             "da silin.");
    body->addWidget(proxyWarning_);
    auto* headers = new QPlainTextEdit();
    headers->setObjectName("customHeaders");
    headers->setFixedHeight(54);
    // A header line holds no tab: Tab goes on to the next control.
    headers->setTabChangesFocus(true);
    headers->setFont(zanth::zanthFont(11.5, QFont::Normal, zanth::ZanthFontDesign::monospaced));
    const QColor fieldFill = ZanthGlassTokens::surface2();
    // Unlike the banner's fixed tint, the alpha comes from the colour token here, so the editor
    // gets the same fill as the fields above. The object name limits the rule to this one editor.
    headers->setStyleSheet(QString("QPlainTextEdit#customHeaders { background: rgba(%1,%2,%3,%4); border: none;"
                                   " border-radius: 7px; padding: 6px; }")
                               .arg(fieldFill.red())
                               .arg(fieldFill.green())
                               .arg(fieldFill.blue())
                               .arg(fieldFill.alpha()));
    // The viewport is a widget of its own on top of the frame; if it filled its background it
    // would cover the rounded fill set above.
    headers->viewport()->setAutoFillBackground(false);
    // QPlainTextEdit has no textEdited signal, and textChanged passes no text, so the handler
    // captures the editor and reads it. This signal is also sent when code changes the text.
    connect(headers, &QPlainTextEdit::textChanged, this, [this, headers] {
        // The whole text is stored in one piece with its line breaks; it is not split into headers
        // here.
        form_->customHeadersText = headers->toPlainText().toStdString();
        refresh();
    });
    body->addLayout(titled(headers, "Custom HTTP Headers (Header: Value, one per line)",
                           "Özel HTTP Başlıkları (Başlık: Değer, her satırda bir tane)"));
    headersWarning_ = sheetLabel();
    headersWarning_->setObjectName("headersWarning");
    headersWarning_->setWordWrap(true);
    zanth::zanthSetLabelColor(headersWarning_, ZanthGlassTokens::warning());
    bindText([this](const QString& text) { headersWarning_->setText(text); },
             "Not a header line (Header: Value): fix it or clear it.",
             "Başlık satırı değil (Başlık: Değer): düzeltin ya da silin.");
    body->addWidget(headersWarning_);
    // One widget around all the fields, so a single setVisible() call folds or opens the section.
    authBody_ = wrap(body);
    // Matches the toggle, which starts unchecked. Hidden explicitly, the body also stays hidden
    // when the sheet around it is shown.
    authBody_->setVisible(false);
    section->addWidget(authBody_);
    // The form remembers the open state together with the change on screen. Folding the section
    // only hides the fields: what was typed stays in them and in the form.
    connect(toggle, &QToolButton::toggled, this, [this](bool open) {
        form_->showAdvancedAuthProxy = open;
        authBody_->setVisible(open);
    });
    // sheetCard() takes over the layout and sets its outer margins to zero, so margins set on
    // section would be lost.
    return sheetCard(section);
}

}  // namespace fetchwell
