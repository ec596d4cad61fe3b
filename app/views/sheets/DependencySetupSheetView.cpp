#include "app/views/sheets/DependencySetupSheetView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/forms/SettingsIntegrationModel.h"
#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/parts/WorkspaceParts.h"
#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit/localization/ZanthText.h"

namespace fetchwell {

using zanth::ZanthGlassTokens;

namespace {

QString qsSetup(const std::string& text) { return QString::fromStdString(text); }

QString rgba(const QColor& color, int alpha) {
    return QString("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(alpha);
}

// Inside a styled panel a label's palette no longer reaches its text: the colour goes in its style.
void setTextColor(QLabel* label, const QColor& color) {
    label->setStyleSheet("QLabel { color: " + rgba(color, color.alpha()) + "; background: transparent; }");
}

QWidget* panel(QLayout* content, const QString& name, const QString& style) {
    auto* box = new QWidget();
    box->setObjectName(name);
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet("QWidget#" + name + " { " + style + " }");
    box->setLayout(content);
    return box;
}

}  // namespace

DependencySetupSheetView::DependencySetupSheetView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent)
    : DownloadSheetDialog(viewModel, QSize(600, 520), parent),
      accent_(std::move(accent)),
      ffmpegCommand_(MediaBinaryInstallerService::ffmpegInstallCommand()) {
    setObjectName("dependencySetupSheet");
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(22, 22, 22, 22);
    root->setSpacing(12);
    root->addWidget(buildHeader("First-Time Setup — Media Dependencies", "İlk Kurulum — Medya Bağımlılıkları",
                                "arrow.down.circle"));
    auto* subtitle =
        zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::caption), ZanthGlassTokens::textSecondary());
    subtitle->setWordWrap(true);
    bindText([subtitle](const QString& text) { subtitle->setText(text); },
             "Install yt-dlp & ffmpeg once to unlock YouTube, Vimeo, X, 4K MP4 merging, MP3 audio extraction, and SRT "
             "subtitles right from launch.",
             "YouTube, Vimeo, X, 4K MP4 birleştirme, MP3 ses ayıklama ve SRT altyazı indirmeleri için yt-dlp ve ffmpeg "
             "araçlarını tek tıkla şimdi kurun.");
    root->addWidget(subtitle);

    auto row = [&](const char* name, std::string en, std::string tr, QLabel** path, QLabel** badge) {
        auto* line = new QHBoxLayout();
        line->setContentsMargins(11, 9, 11, 9);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        auto* top = new QHBoxLayout();
        top->setSpacing(6);
        top->addWidget(zanth::zanthPlainLabel(name,
                                              zanth::zanthFont(13, QFont::Bold, zanth::ZanthFontDesign::monospaced),
                                              ZanthGlassTokens::textPrimary()));
        auto* found = new ElidedLabel(Qt::ElideMiddle);
        found->setFont(zanth::zanthFont(10, QFont::Normal, zanth::ZanthFontDesign::monospaced));
        zanth::zanthSetLabelColor(found, ZanthGlassTokens::textMuted());
        *path = found;
        top->addWidget(found, 1);
        texts->addLayout(top);
        auto* description = sheetLabel();
        description->setFont(zanth::zanthFont(zanth::ZanthTextStyle::caption));
        description->setWordWrap(true);
        bindText([description](const QString& text) { description->setText(text); }, std::move(en), std::move(tr));
        texts->addWidget(description);
        line->addLayout(texts, 1);
        *badge = zanth::zanthPlainLabel("", zanth::zanthFont(10.5, QFont::Bold), ZanthGlassTokens::success());
        line->addWidget(*badge);
        root->addWidget(panel(line, QString("tool_") + name,
                              "background: " + rgba(QColor(255, 255, 255), 15) + "; border-radius: 11px;"));
    };
    row("yt-dlp", "Video, audio & playlist engine for YouTube and 1000+ media sites",
        "YouTube ve 1000+ medya sitesi için video, ses ve oynatma listesi motoru", &ytDlpPath_, &ytDlpBadge_);
    row("ffmpeg", "Lossless 4K/1080p MP4 muxing, MP3/M4A conversion & thumbnail embedding",
        "Kayıpsız 4K/1080p MP4 birleştirme, MP3/M4A dönüşümü ve kapak gömme", &ffmpegPath_, &ffmpegBadge_);

    note_ = zanth::zanthPlainLabel("", zanth::zanthFont(10.5), ZanthGlassTokens::textSecondary());
    note_->setWordWrap(true);
    auto* noteRow = new QHBoxLayout();
    noteRow->setContentsMargins(11, 8, 11, 8);
    noteRow->addWidget(note_, 1);
    // Beside the note that names the command it copies.
    auto* copy = new QPushButton();
    zanth::ZanthGlassButtonStyle::apply(copy, false);
    bindText([copy](const QString& text) { copy->setText(text); }, "Copy Command", "Komutu Kopyala");
    connect(copy, &QAbstractButton::clicked, this, [this] {
        const std::string command = mediaToolCommand(viewModel_.dependencyStatus(), ffmpegCommand_).command;
        viewModel_.copyToClipboard(command, command);
    });
    copy_ = copy;
    noteRow->addWidget(copy, 0, Qt::AlignVCenter);
    root->addWidget(
        panel(noteRow, "installerNote", "background: " + rgba(QColor(255, 255, 255), 15) + "; border-radius: 9px;"));

    auto* progressColumn = new QVBoxLayout();
    progressColumn->setContentsMargins(11, 11, 11, 11);
    progressColumn->setSpacing(8);
    status_ = zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::caption, QFont::DemiBold),
                                     ZanthGlassTokens::textPrimary());
    status_->setWordWrap(true);
    progressColumn->addWidget(status_);
    log_ = new QPlainTextEdit();
    log_->setReadOnly(true);
    log_->setFixedHeight(86);
    log_->setFont(zanth::zanthFont(10.5, QFont::Normal, zanth::ZanthFontDesign::monospaced));
    log_->setStyleSheet(
        "QPlainTextEdit { background: rgba(0,0,0,72); border: none; border-radius: 8px; padding: 6px;"
        " color: rgba(255,255,255,184); }");
    progressColumn->addWidget(log_);
    progress_ = panel(progressColumn, "installProgress",
                      "background: " + rgba(QColor(255, 255, 255), 26) + "; border-radius: 11px;");
    root->addWidget(progress_);

    auto* readyRow = new QHBoxLayout();
    readyRow->setContentsMargins(10, 10, 10, 10);
    auto* readyText = zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::caption, QFont::DemiBold),
                                             ZanthGlassTokens::success());
    readyText->setWordWrap(true);
    bindText([readyText](const QString& text) { readyText->setText(text); },
             "All dependencies are installed and verified! YouTube, 4K MP4 & subtitles are ready.",
             "Tüm bağımlılıklar kuruldu ve doğrulandı! YouTube, 4K MP4 ve altyazı indirmeye hazır.");
    readyRow->addWidget(readyText, 1);
    ready_ = panel(readyRow, "readyBanner",
                   "background: " + rgba(ZanthGlassTokens::success(), 36) +
                       "; border-radius: 10px; border: 1px solid " + rgba(ZanthGlassTokens::success(), 115) + ";");
    root->addWidget(ready_);
    root->addStretch(1);

    auto* footer = new QHBoxLayout();
    footer->setSpacing(8);
    recheck_ = footerButton("Re-check", "Yeniden Tara", false);
    connect(recheck_, &QAbstractButton::clicked, this, [this] { viewModel_.refreshBinaryAvailability(true); });
    cancel_ = footerButton("Cancel", "İptal", false);
    connect(cancel_, &QAbstractButton::clicked, this, [this] { viewModel_.cancelMediaEngineInstall(); });
    skip_ = footerButton("Skip for Now", "Şimdilik Atla", false);
    connect(skip_, &QAbstractButton::clicked, this, &DependencySetupSheetView::closeSheet);
    install_ = footerButton("Install Dependencies Now", "Bağımlılıkları Şimdi Kur", true);
    // The one place a consent is made: the user's own click.
    connect(install_, &QAbstractButton::clicked, this,
            [this] { viewModel_.installMediaEngine(MediaInstallConsent(), false); });
    start_ = footerButton("Start Downloading", "İndirmeye Başla", true, "checkmark.circle.fill");
    connect(start_, &QAbstractButton::clicked, this, &DependencySetupSheetView::closeSheet);
    footer->addWidget(recheck_);
    footer->addStretch(1);
    footer->addWidget(cancel_);
    footer->addWidget(skip_);
    footer->addWidget(install_);
    footer->addWidget(start_);
    root->addLayout(footer);

    for (auto signal :
         {&FetchwellViewModel::dependencyStatusChanged, &FetchwellViewModel::isInstallingMediaEngineChanged,
          &FetchwellViewModel::mediaEngineInstallStatusChanged, &FetchwellViewModel::mediaEngineInstallLogsChanged,
          &FetchwellViewModel::mediaEngineInstallErrorChanged}) {
        connect(&viewModel_, signal, this, &DependencySetupSheetView::refresh);
    }
    refresh();
}

bool DependencySetupSheetView::closeAllowed() const { return !viewModel_.isInstallingMediaEngine(); }

void DependencySetupSheetView::closeSheet() {
    if (!closeAllowed()) return;
    viewModel_.dismissDependencySetupSheet(true);
    accept();
}

void DependencySetupSheetView::reject() {
    // Escape and the close button are the same close: refused while installing.
    if (!closeAllowed()) return;
    if (viewModel_.showingDependencySetupSheet()) viewModel_.dismissDependencySetupSheet(true);
    DownloadSheetDialog::reject();
}

void DependencySetupSheetView::refresh() {
    const MediaDependencyStatus& tools = viewModel_.dependencyStatus();
    const bool installing = viewModel_.isInstallingMediaEngine();
    const bool failed = viewModel_.mediaEngineInstallError().has_value();
    const DependencySetupVisibility v =
        dependencySetupVisibility(installing, tools.allReady(), viewModel_.mediaEngineInstallStatus().empty(), failed);
    if (closeButton_) closeButton_->setVisible(v.closeAllowed);
    auto setBadge = [this, installing](QLabel* badge, ElidedLabel* path, const std::optional<std::string>& found) {
        path->setFullText(found ? qsSetup(*found) : QString());
        switch (dependencyBadge(found.has_value(), installing)) {
            case DependencyBadge::installed:
                badge->setText("✓ " + words("Installed", "Kurulu"));
                setTextColor(badge, ZanthGlassTokens::success());
                break;
            case DependencyBadge::installing:
                badge->setText(words("Installing…", "Kuruluyor…"));
                setTextColor(badge, accent_);
                break;
            case DependencyBadge::required:
                badge->setText(words("Required", "Kurulacak"));
                setTextColor(badge, ZanthGlassTokens::warning());
                break;
        }
    };
    setBadge(ytDlpBadge_, static_cast<ElidedLabel*>(ytDlpPath_), tools.ytDlpPath);
    setBadge(ffmpegBadge_, static_cast<ElidedLabel*>(ffmpegPath_), tools.ffmpegPath);
    note_->setText(qsSetup(dependencyInstallerNote(tools, ffmpegCommand_, viewModel_.language())));
    progress_->setVisible(v.progress);
    status_->setText((installing ? QString()
                      : failed   ? QString("⚠ ")
                                 : QString("✓ ")) +
                     qsSetup(viewModel_.mediaEngineInstallStatus()));
    setTextColor(status_, failed && !installing ? ZanthGlassTokens::danger() : ZanthGlassTokens::textPrimary());
    const auto& lines = viewModel_.mediaEngineInstallLogs();
    log_->setVisible(!lines.empty());
    QStringList text;
    for (const std::string& line : lines) text << qsSetup(line);
    if (log_->toPlainText() != text.join('\n')) {
        log_->setPlainText(text.join('\n'));
        log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
    }
    ready_->setVisible(v.readyBanner);
    recheck_->setVisible(v.recheck);
    copy_->setVisible(v.copyCommand);
    cancel_->setVisible(v.cancel);
    skip_->setVisible(v.skipAndInstall);
    install_->setVisible(v.skipAndInstall);
    start_->setVisible(v.startDownloading);
}

}  // namespace fetchwell
