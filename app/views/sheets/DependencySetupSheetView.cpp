/*
 * Builds a dialog that shows whether yt-dlp and ffmpeg were found, installs them on request and
 * displays the progress and outcome. The constructor creates all the widgets once, including those
 * for states that do not apply yet, and refresh() then decides which of them show and what they
 * say. The buttons act on the view model or close the sheet and do not touch the state-dependent
 * widgets themselves. Changes come back through five view model signals, each connected to
 * refresh(), so the view model is the one source of state. Closing is refused for as long as an
 * installation runs.
 */
#include "app/views/sheets/DependencySetupSheetView.h"

#include <limits>

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "app/forms/SettingsIntegrationModel.h"
#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/parts/WorkspaceParts.h"
#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/design/ZanthBusyIndicator.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit/localization/ZanthText.h"

namespace fetchwell {

using zanth::ZanthGlassTokens;

namespace {

// QString::fromStdString reads the bytes as UTF-8, so paths, notes and log lines must arrive in
// that encoding.
QString qsSetup(const std::string& text) { return QString::fromStdString(text); }

// Alpha is on the 0 to 255 scale of QColor::alpha(), not a fraction: 46 gives about 18% opacity
// and 115 about 45%.
QString rgba(const QColor& color, int alpha) {
    return QString("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(alpha);
}

// Inside a styled panel a label's palette no longer reaches its text: the colour goes in its style.
void setTextColor(QLabel* label, const QColor& color) {
    // Setting a style sheet replaces the label's previous one whole, so the colour and the
    // transparent background are written together on each call. The transparency lets the fill of
    // the panel behind show through.
    label->setStyleSheet("QLabel { color: " + rgba(color, color.alpha()) + "; background: transparent; }");
}

// Wraps a layout in a box with its own background. The style is tied to the box by its object
// name, so a border or fill given here is not repeated on the labels inside. The box has no parent
// yet: the caller must add it to a layout, which then gives it an owner.
QWidget* panel(QLayout* content, const QString& name, const QString& style) {
    auto* box = new QWidget();
    box->setObjectName(name);
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet("QWidget#" + name + " { " + style + " }");
    box->setLayout(content);
    return box;
}

}  // namespace

// Creates the whole sheet from top to bottom: header, tool cards, installer note, progress, ready
// banner, footer. The order matters at the end, because refresh() uses nearly all of these widgets
// without null checks and so runs last. The ffmpeg command is fetched once here and reused by both
// the note and the copy button.
DependencySetupSheetView::DependencySetupSheetView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent)
    : DownloadSheetDialog(viewModel, QSize(600, 520), parent),
      accent_(std::move(accent)),
      ffmpegCommand_(MediaBinaryInstallerService::ffmpegInstallCommand()) {
    setObjectName("dependencySetupSheet");
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(22, 22, 22, 22);
    root->setSpacing(14);
    // Created empty; the bindText call below supplies the wording in English and Turkish through
    // the setter it is given.
    auto* subtitle =
        zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::caption), ZanthGlassTokens::textSecondary());
    subtitle->setWordWrap(true);
    subtitle->setContentsMargins(0, 2, 0, 0);
    bindText([subtitle](const QString& text) { subtitle->setText(text); },
             "Install yt-dlp & ffmpeg once to unlock YouTube, Vimeo, X, 4K MP4 merging, MP3 audio extraction, and SRT "
             "subtitles right from launch.",
             "YouTube, Vimeo, X, 4K MP4 birleştirme, MP3 ses ayıklama ve SRT altyazı indirmeleri için yt-dlp ve ffmpeg "
             "araçlarını tek tıkla şimdi kurun.");
    QWidget* header = buildHeader("First-Time Setup — Media Dependencies", "İlk Kurulum — Medya Bağımlılıkları",
                                  "arrow.down.app.fill", subtitle, accent_);
    // The title is looked up by object name, and a header without one simply keeps its own font.
    if (auto* title = header->findChild<QLabel*>("sheetTitle")) {
        title->setFont(zanth::zanthFont(16.5, QFont::Bold, zanth::ZanthFontDesign::rounded));
    }
    // The header's symbol on its 44-point tile, in the accent.
    headerMark_ = header->findChild<QLabel*>("sheetSymbol");
    // The header has to contain a QLabel named "sheetSymbol": the pointer is used unchecked here
    // and again in refresh(), which draws the symbol on this tile.
    headerMark_->setFixedSize(44, 44);
    headerMark_->setAlignment(Qt::AlignCenter);
    headerMark_->setStyleSheet("QLabel { background: " + rgba(accent_, 46) + "; border: 1px solid " +
                               rgba(accent_, 115) + "; border-radius: 12px; }");
    // The cast relies on buildHeader giving its widget a horizontal layout. Top alignment keeps
    // the tile level with the title when the subtitle wraps onto more lines.
    static_cast<QHBoxLayout*>(header->layout())->setAlignment(headerMark_, Qt::AlignTop);
    static_cast<QHBoxLayout*>(header->layout())->setSpacing(12);
    root->addWidget(header);

    auto* cards = new QVBoxLayout();
    cards->setSpacing(8);
    // Builds one tool's card and stores in the ToolCard the widgets that refresh() updates later.
    // What stays the same is set here; path, tint, badge word and card style are left for
    // refresh(). Capturing by reference is fine because the lambda is called only within this
    // constructor.
    auto row = [&](const char* name, std::string_view symbol, std::string en, std::string tr, ToolCard& tool) {
        auto* line = new QHBoxLayout();
        line->setContentsMargins(11, 11, 11, 11);
        line->setSpacing(12);
        tool.symbol = std::string(symbol);
        tool.mark = new QLabel();
        tool.mark->setFixedSize(32, 32);
        tool.mark->setAlignment(Qt::AlignCenter);
        line->addWidget(tool.mark);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        auto* top = new QHBoxLayout();
        top->setSpacing(6);
        top->addWidget(zanth::zanthPlainLabel(name,
                                              zanth::zanthFont(13, QFont::Bold, zanth::ZanthFontDesign::monospaced),
                                              ZanthGlassTokens::textPrimary()));
        // Eliding in the middle keeps both the start of a long path and the file name at its end
        // readable. The stretch of 1 gives the path whatever width the tool's name leaves.
        auto* found = new ElidedLabel(Qt::ElideMiddle);
        found->setFont(zanth::zanthFont(10, QFont::Normal, zanth::ZanthFontDesign::monospaced));
        zanth::zanthSetLabelColor(found, ZanthGlassTokens::textMuted());
        tool.path = found;
        top->addWidget(found, 1);
        texts->addLayout(top);
        auto* description = sheetLabel();
        description->setFont(zanth::zanthFont(zanth::ZanthTextStyle::caption));
        description->setWordWrap(true);
        // Caps the description at two lines of text: with a line spacing of 15 pixels the limit is
        // 2 * 15 + 2 = 32. It has to follow setFont, since the metrics are those of the label's
        // current font.
        description->setMaximumHeight(2 * description->fontMetrics().lineSpacing() + 2);
        bindText([description](const QString& text) { description->setText(text); }, std::move(en), std::move(tr));
        texts->addWidget(description);
        line->addLayout(texts, 1);
        // The status badge: its symbol and word on a capsule of their colour.
        tool.badgeText = zanth::zanthPlainLabel("", zanth::zanthFont(10, QFont::Bold), ZanthGlassTokens::success());
        tool.badgeText->setObjectName(QString("toolBadge_") + name);
        tool.badge = new SheetPanel(ZanthGlassTokens::success(), -1);
        auto* badgeRow = new QHBoxLayout(tool.badge);
        badgeRow->setContentsMargins(9, 4, 9, 4);
        badgeRow->setSpacing(5);
        tool.badgeMark = new QLabel();
        badgeRow->addWidget(tool.badgeMark, 0, Qt::AlignVCenter);
        tool.badgeSpinner = new zanth::ZanthBusyIndicator(10, accent_);
        tool.badgeSpinner->setObjectName(QString("toolSpinner_") + name);
        // Hidden at first; refresh() shows either this spinner or the symbol next to it, so the
        // two share one place in the badge.
        tool.badgeSpinner->hide();
        badgeRow->addWidget(tool.badgeSpinner, 0, Qt::AlignVCenter);
        badgeRow->addWidget(tool.badgeText, 0, Qt::AlignVCenter);
        line->addWidget(tool.badge, 0, Qt::AlignVCenter);
        // The hyphen is dropped from the card's object name, so "yt-dlp" gives "tool_ytdlp", while
        // the badge and spinner names keep it, as in "toolBadge_yt-dlp". The style is empty
        // because refresh() writes the real one, reading the name back from the card.
        tool.card = panel(line, QString("tool_") + QString(name).remove('-'), "");
        cards->addWidget(tool.card);
    };
    row("yt-dlp", "play.rectangle.fill", "Video, audio & playlist engine for YouTube and 1000+ media sites",
        "YouTube ve 1000+ medya sitesi için video, ses ve oynatma listesi motoru", ytDlp_);
    row("ffmpeg", "film.stack.fill", "Lossless 4K/1080p MP4 muxing, MP3/M4A conversion & thumbnail embedding",
        "Kayıpsız 4K/1080p MP4 birleştirme, MP3/M4A dönüşümü ve kapak gömme", ffmpeg_);
    root->addLayout(cards);

    note_ = zanth::zanthPlainLabel("", zanth::zanthFont(10), ZanthGlassTokens::textSecondary());
    note_->setWordWrap(true);
    auto* noteRow = new QHBoxLayout();
    noteRow->setContentsMargins(11, 8, 11, 8);
    noteRow->setSpacing(9);
    noteMark_ = new QLabel();
    noteRow->addWidget(noteMark_, 0, Qt::AlignVCenter);
    noteRow->addWidget(note_, 1);
    // Beside the note that names the command it copies: in Turkish the footer has no room for it.
    copy_ = footerButton("Copy Command", "Komutu Kopyala", false, "doc.on.doc");
    connect(copy_, &QAbstractButton::clicked, this, [this] {
        // The command is worked out at the click, from the status at that moment. The note in
        // refresh() is built from the same status and ffmpegCommand_.
        const std::string command = mediaToolCommand(viewModel_.dependencyStatus(), ffmpegCommand_).command;
        viewModel_.copyToClipboard(command, command);
    });
    noteRow->addWidget(copy_, 0, Qt::AlignVCenter);
    QWidget* notePanel =
        panel(noteRow, "installerNote",
              "background: " + rgba(ZanthGlassTokens::surface1(), ZanthGlassTokens::surface1().alpha()) +
                  "; border-radius: 9px;");
    root->addWidget(notePanel);

    auto* progressColumn = new QVBoxLayout();
    progressColumn->setContentsMargins(11, 11, 11, 11);
    progressColumn->setSpacing(8);
    // A longer progress line shows its start, cut with an ellipsis, whole in its tooltip.
    status_ = new ClampedLabel(2);
    status_->setFont(zanth::zanthFont(zanth::ZanthTextStyle::caption, QFont::DemiBold));
    zanth::zanthSetLabelColor(status_, ZanthGlassTokens::textPrimary());
    auto* statusRow = new QHBoxLayout();
    statusRow->setSpacing(8);
    statusMark_ = new QLabel();
    statusMark_->setObjectName("statusSymbol");
    statusRow->addWidget(statusMark_, 0, Qt::AlignVCenter);
    // Takes turns with statusMark_: refresh() shows the spinner during an installation and the
    // symbol otherwise.
    statusSpinner_ = new zanth::ZanthBusyIndicator(13, ZanthGlassTokens::textPrimary());
    statusSpinner_->setObjectName("statusSpinner");
    statusSpinner_->hide();
    statusRow->addWidget(statusSpinner_, 0, Qt::AlignVCenter);
    statusRow->addWidget(status_, 1);
    progressColumn->addLayout(statusRow);
    log_ = new QPlainTextEdit();
    log_->setReadOnly(true);
    // The fixed height keeps a growing log from pushing the rest of the sheet about; older lines
    // are reached by scrolling.
    log_->setFixedHeight(86);
    log_->setFont(zanth::zanthFont(10.5, QFont::Normal, zanth::ZanthFontDesign::monospaced));
    log_->setStyleSheet(
        "QPlainTextEdit { background: rgba(0,0,0,72); border: none; border-radius: 8px; padding: 6px;"
        " color: rgba(255,255,255,184); }");
    progressColumn->addWidget(log_);
    progress_ = panel(progressColumn, "installProgress",
                      "background: " + rgba(ZanthGlassTokens::surface2(), ZanthGlassTokens::surface2().alpha()) +
                          "; border-radius: 11px;");
    root->addWidget(progress_);

    auto* readyRow = new QHBoxLayout();
    readyRow->setContentsMargins(10, 10, 10, 10);
    auto* readyText = zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::caption, QFont::DemiBold),
                                             ZanthGlassTokens::success());
    readyText->setWordWrap(true);
    auto* readyMark = new QLabel();
    // Drawn once, as the banner has a single look and refresh() only shows or hides it as a whole.
    readyMark->setPixmap(sheetSymbolIcon("checkmark.seal.fill", 16, ZanthGlassTokens::success()).pixmap(16, 16));
    readyRow->setSpacing(9);
    readyRow->addWidget(readyMark, 0, Qt::AlignVCenter);
    bindText([readyText](const QString& text) { readyText->setText(text); },
             "All dependencies are installed and verified! YouTube, 4K MP4 & subtitles are ready.",
             "Tüm bağımlılıklar kuruldu ve doğrulandı! YouTube, 4K MP4 ve altyazı indirmeye hazır.");
    readyRow->addWidget(readyText, 1);
    ready_ = panel(readyRow, "readyBanner",
                   "background: " + rgba(ZanthGlassTokens::success(), 36) +
                       "; border-radius: 10px; border: 1px solid " + rgba(ZanthGlassTokens::success(), 115) + ";");
    root->addWidget(ready_);
    // Takes up the spare height, so the footer stays at the bottom while panels above it appear
    // and disappear.
    root->addItem(new QSpacerItem(0, 4, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto* footer = new QHBoxLayout();
    footer->setSpacing(10);
    recheck_ = footerButton("Re-check", "Yeniden Tara", false, "arrow.clockwise");
    // Nothing is updated here directly: a changed result reaches the sheet through the signals
    // connected below.
    connect(recheck_, &QAbstractButton::clicked, this, [this] { viewModel_.refreshBinaryAvailability(true); });
    cancel_ = footerButton("Cancel", "İptal", false);
    // Asks the view model to stop the installation and leaves the sheet open, unlike the skip
    // button, which closes it.
    connect(cancel_, &QAbstractButton::clicked, this, [this] { viewModel_.cancelMediaEngineInstall(); });
    skip_ = footerButton("Skip for Now", "Şimdilik Atla", false);
    connect(skip_, &QAbstractButton::clicked, this, &DependencySetupSheetView::closeSheet);
    install_ = footerButton("Install Dependencies Now", "Bağımlılıkları Şimdi Kur", true, "arrow.down.circle.fill");
    // The one place a consent is made: the user's own click.
    connect(install_, &QAbstractButton::clicked, this,
            [this] { viewModel_.installMediaEngine(MediaInstallConsent(), false); });
    start_ = footerButton("Start Downloading", "İndirmeye Başla", true, "checkmark.circle.fill");
    connect(start_, &QAbstractButton::clicked, this, &DependencySetupSheetView::closeSheet);
    // All five buttons sit in the row permanently and refresh() shows those that fit the state.
    // The stretch keeps the re-check button at the left and the others at the right.
    footer->addWidget(recheck_);
    footer->addStretch(1);
    footer->addWidget(cancel_);
    footer->addWidget(skip_);
    footer->addWidget(install_);
    footer->addWidget(start_);
    root->addLayout(footer);

    // The braced list needs one common type, so a signal added here must have the same signature
    // as the others. Each of them triggers a full refresh(), whatever changed.
    for (auto signal :
         {&FetchwellViewModel::dependencyStatusChanged, &FetchwellViewModel::isInstallingMediaEngineChanged,
          &FetchwellViewModel::mediaEngineInstallStatusChanged, &FetchwellViewModel::mediaEngineInstallLogsChanged,
          &FetchwellViewModel::mediaEngineInstallErrorChanged}) {
        connect(&viewModel_, signal, this, &DependencySetupSheetView::refresh);
    }
    // Fills in the current state, since the signals report only later changes.
    refresh();
}

// The single condition that both closeSheet() and reject() test before they do anything.
bool DependencySetupSheetView::closeAllowed() const { return !viewModel_.isInstallingMediaEngine(); }

// Closes from the skip and start buttons. The view model is told first, then the dialog finishes
// as accepted; during an installation neither happens.
void DependencySetupSheetView::closeSheet() {
    if (!closeAllowed()) return;
    viewModel_.dismissDependencySetupSheet(true);
    accept();
}

void DependencySetupSheetView::reject() {
    // Escape and the close button are the same close: refused while installing.
    if (!closeAllowed()) return;
    // If the view model no longer counts the sheet as showing, it is not told again, but the
    // dialog still closes through the base class.
    if (viewModel_.showingDependencySetupSheet()) viewModel_.dismissDependencySetupSheet(true);
    DownloadSheetDialog::reject();
}

// Redraws everything that depends on state from the view model's current values. It carries
// nothing over from earlier calls apart from what the widgets already show, so it can run any
// number of times and after any of the signals.
void DependencySetupSheetView::refresh() {
    const MediaDependencyStatus& tools = viewModel_.dependencyStatus();
    const bool installing = viewModel_.isInstallingMediaEngine();
    const bool failed = viewModel_.mediaEngineInstallError().has_value();
    // The choice of visible parts is made in this one call, and the lines below only apply it. A
    // new rule about what shows when belongs there rather than in the widgets.
    const DependencySetupVisibility v =
        dependencySetupVisibility(installing, tools.allReady(), viewModel_.mediaEngineInstallStatus().empty(), failed);
    if (closeButton_) closeButton_->setVisible(v.closeAllowed);
    const bool ready = tools.allReady();
    headerMark_->setPixmap(sheetSymbolIcon(ready ? "checkmark.seal.fill" : "arrow.down.app.fill", 20,
                                           ready ? ZanthGlassTokens::success() : accent_)
                               .pixmap(20, 20));
    // Updates one card from the tool's path, where an empty optional means the tool was not found.
    // Both cards go through it, so they follow the same rules.
    auto setBadge = [this, installing](const ToolCard& tool, const std::optional<std::string>& found) {
        // The cast is valid because the constructor stored an ElidedLabel in this field. A missing
        // tool clears the text, so no path from an earlier check lingers.
        static_cast<ElidedLabel*>(tool.path)->setFullText(found ? qsSetup(*found) : QString());
        // The tool's symbol on its tile and the card's edge: green once found, else the accent.
        const QColor tint = found ? ZanthGlassTokens::success() : accent_;
        tool.mark->setPixmap(sheetSymbolIcon(tool.symbol, 15, tint).pixmap(15, 15));
        tool.mark->setStyleSheet("QLabel { background: " + rgba(tint, 38) + "; border-radius: 8px; }");
        const QColor edge =
            found ? zanth::zanthWithOpacity(ZanthGlassTokens::success(), 0.35) : ZanthGlassTokens::borderSubtle();
        // Replaces the card's whole style, so background, radius and border are all repeated each
        // time, under the object name the constructor gave it.
        tool.card->setStyleSheet("QWidget#" + tool.card->objectName() + " { background: " +
                                 rgba(ZanthGlassTokens::surface1(), ZanthGlassTokens::surface1().alpha()) +
                                 "; border-radius: 11px; border: 1px solid " + rgba(edge, edge.alpha()) + "; }");
        std::string_view symbol;
        QColor color;
        const DependencyBadge badge = dependencyBadge(found.has_value(), installing);
        // The installing case sets no symbol on purpose: the empty value makes the pixmap step
        // below skip, and the hidden mark keeps its old picture until another state draws a new
        // one.
        switch (badge) {
            case DependencyBadge::installed:
                symbol = "checkmark.circle.fill";
                tool.badgeText->setText(words("Installed", "Kurulu"));
                color = ZanthGlassTokens::success();
                break;
            case DependencyBadge::installing:
                tool.badgeText->setText(words("Installing…", "Kuruluyor…"));
                color = accent_;
                break;
            case DependencyBadge::required:
                symbol = "arrow.down.circle";
                tool.badgeText->setText(words("Required", "Kurulacak"));
                color = ZanthGlassTokens::warning();
                break;
        }
        setTextColor(tool.badgeText, color);
        // While the installation runs, a turning spinner in place of the symbol.
        tool.badgeSpinner->setVisible(badge == DependencyBadge::installing);
        tool.badgeMark->setVisible(badge != DependencyBadge::installing);
        if (!symbol.empty()) tool.badgeMark->setPixmap(sheetSymbolIcon(symbol, 10, color).pixmap(10, 10));
        // The fill depends only on whether the tool was found, not on the badge case, so a missing
        // tool keeps the warning tint at 14% even while its text reads as installing.
        static_cast<SheetPanel*>(tool.badge)
            ->setFill(zanth::zanthWithOpacity(found ? ZanthGlassTokens::success() : ZanthGlassTokens::warning(), 0.14));
    };
    setBadge(ytDlp_, tools.ytDlpPath);
    setBadge(ffmpeg_, tools.ffmpegPath);
    // The note's symbol follows its installer: a box when Homebrew is available, a globe
    // otherwise.
    noteMark_->setPixmap(
        sheetSymbolIcon(tools.brewAvailable() ? "shippingbox.fill" : "globe", 13, accent_).pixmap(13, 13));
    note_->setText(qsSetup(dependencyInstallerNote(tools, ffmpegCommand_, v.copyCommand, viewModel_.language())));
    progress_->setVisible(v.progress);
    // A progress line keeps to two lines; a failure is read whole, however long.
    status_->setMaxLines(failed && !installing ? std::numeric_limits<int>::max() : 2);
    status_->setFullText(qsSetup(viewModel_.mediaEngineInstallStatus()));
    statusSpinner_->setVisible(installing);
    statusMark_->setVisible(!installing);
    // Tests only for failure, because the mark is hidden during an installation and its picture
    // then does not matter.
    statusMark_->setPixmap(sheetSymbolIcon(failed ? "exclamationmark.triangle.fill" : "checkmark.circle.fill", 13,
                                           failed ? ZanthGlassTokens::danger() : ZanthGlassTokens::success())
                               .pixmap(13, 13));
    // Uses the same condition as the line limit, so a running attempt is shown in the normal
    // colour even if an earlier error is still set.
    setTextColor(status_, failed && !installing ? ZanthGlassTokens::danger() : ZanthGlassTokens::textPrimary());
    const auto& lines = viewModel_.mediaEngineInstallLogs();
    log_->setVisible(!lines.empty());
    QStringList text;
    for (const std::string& line : lines) text << qsSetup(line);
    // The log is rewritten only when its text differs. Every signal leads here, and setPlainText
    // would otherwise throw away the user's scroll position and selection on a mere status change.
    // When new lines do arrive, the view jumps to the last one.
    if (log_->toPlainText() != text.join('\n')) {
        log_->setPlainText(text.join('\n'));
        log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
    }
    ready_->setVisible(v.readyBanner);
    recheck_->setVisible(v.recheck);
    copy_->setVisible(v.copyCommand);
    cancel_->setVisible(v.cancel);
    // Skip and install share one flag, so they appear and disappear together.
    skip_->setVisible(v.skipAndInstall);
    install_->setVisible(v.skipAndInstall);
    start_->setVisible(v.startDownloading);
}

}  // namespace fetchwell
