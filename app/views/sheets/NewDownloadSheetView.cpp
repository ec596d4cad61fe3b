#include "app/views/sheets/NewDownloadSheetView.h"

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

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A button reads "&" as a shortcut mark; these texts mean the character.
QString buttonText(const QString& text) { return zanth::zanthLiteralTitle(text); }

QVBoxLayout* column(int spacing) {
    auto* layout = new QVBoxLayout();
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QWidget* wrap(QLayout* layout) {
    auto* widget = new QWidget();
    widget->setLayout(layout);
    return widget;
}

// The probed link's still, 78 x 44 in its rounded frame: the picture filling it, or the play
// placeholder while the picture loads and when it cannot be had.
class ProbeStillView : public QWidget {
public:
    explicit ProbeStillView(QColor accent) : accent_(std::move(accent)) {
        setObjectName("probeThumbnail");
        setFixedSize(78, 44);
    }

    void setImage(QImage image) {
        image_ = std::move(image);
        update();
    }
    bool pictured() const { return !image_.isNull(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF frame(rect());
        QPainterPath shape;
        shape.addRoundedRect(frame, 6, 6);
        p.save();
        p.setClipPath(shape);
        if (pictured()) {
            const QSizeF filled = QSizeF(image_.size()).scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
            p.drawImage(QRectF(frame.center() - QPointF(filled.width() / 2, filled.height() / 2), filled), image_);
        } else {
            p.fillRect(frame, ZanthGlassTokens::surface3());
            constexpr double kSymbol = 13;
            p.drawPixmap(frame.center() - QPointF(kSymbol / 2, kSymbol / 2),
                         viewSymbolPixmap("play.rectangle.fill", kSymbol, accent_, devicePixelRatioF()));
        }
        p.restore();
        p.setPen(QPen(zanth::zanthWhite(0.12), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);
    }

private:
    QColor accent_;
    QImage image_;
};

// At most two lines of plain text; the second is cut at its end when the text needs more.
class TwoLineLabel : public QLabel {
public:
    TwoLineLabel() {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

    void setFullText(const QString& text) {
        full_ = text;
        fit();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        fit();
    }

private:
    void fit() {
        const int width = std::max(1, contentsRect().width());
        QTextLayout layout(full_, font());
        layout.beginLayout();
        QTextLine first = layout.createLine();
        QString shown = full_;
        if (first.isValid()) {
            first.setLineWidth(width);
            const int rest = first.textStart() + first.textLength();
            if (rest < full_.size()) {
                const QString second = fontMetrics().elidedText(full_.mid(rest).trimmed(), Qt::ElideRight, width);
                shown = full_.left(rest).trimmed() + QChar('\n') + second;
            }
        }
        layout.endLayout();
        if (shown != text()) setText(shown);
    }

    QString full_;
};

// One of the two mode pills. The chosen one sits on a lighter fill with an accent edge and an
// accent symbol; the other on the quietest fill with a muted symbol, so the choice reads at once.
class SheetModePill : public QPushButton {
public:
    SheetModePill(std::string_view symbol, QColor accent) : symbol_(symbol), accent_(std::move(accent)) {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        setChosen(false);
    }

    void setChosen(bool chosen) {
        chosen_ = chosen;
        setIcon(sheetSymbolIcon(symbol_, 14, chosen ? accent_ : ZanthGlassTokens::textSecondary()));
        update();
    }
    bool chosen() const { return chosen_; }

    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(QString(text()).replace(QStringLiteral("&&"), QStringLiteral("&"))) + kIcon +
                    kSpacing + 24,
                metrics.height() + 2 * 9};
    }
    QSize minimumSizeHint() const override { return {kIcon + 24, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6);
        QPainterPath shape;
        shape.addRoundedRect(box, 10, 10);
        painter.fillPath(shape, chosen_ ? ZanthGlassTokens::surface3() : ZanthGlassTokens::surface1());
        painter.setPen(QPen(chosen_ ? zanth::zanthWithOpacity(accent_, 0.85) : ZanthGlassTokens::borderSubtle(), 1.2));
        painter.drawPath(shape);

        const int room = width() - 24 - kIcon - kSpacing;
        // The title is escaped for mnemonics, as every button title is; drawn here, it is shown as is.
        const QString title = QString(text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
        painter.setFont(bars::fittedFont(font(), title, room));
        const QFontMetrics metrics(painter.font());
        const QString shown = metrics.elidedText(title, Qt::ElideRight, std::max(0, room));
        const int total = kIcon + kSpacing + metrics.horizontalAdvance(shown);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        int x = (width() - total) / 2;
        const QRect iconBox(rtl ? x + total - kIcon : x, (height() - kIcon) / 2, kIcon, kIcon);
        icon().paint(&painter, iconBox, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
        const QRect textBox(rtl ? x : x + kIcon + kSpacing, 0, total - kIcon - kSpacing, height());
        painter.setPen(ZanthGlassTokens::textPrimary());
        painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
        if (hasFocus()) zanth::zanthPaintFocusRing(painter, QRectF(rect()), 10, palette());
    }

private:
    static constexpr int kIcon = 14;
    static constexpr int kSpacing = 6;
    std::string symbol_;
    QColor accent_;
    bool chosen_ = false;
};

}  // namespace

NewDownloadSheetView::NewDownloadSheetView(FetchwellViewModel& viewModel, QColor accent, const std::string& initialURL,
                                           QWidget* parent)
    : DownloadSheetDialog(viewModel, QSize(620, 670), parent),
      accent_(std::move(accent)),
      form_(std::make_shared<NewDownloadFormState>(NewDownloadFormState::make(initialURL, viewModel.settings()))),
      ffmpegCommand_(MediaBinaryInstallerService::ffmpegInstallCommand()) {
    setObjectName("newDownloadSheet");
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The wheel scrolls it; the keyboard belongs to the link field when the sheet opens.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setAutoFillBackground(false);
    auto* scrolled = column(12);
    modeFields_ = new QStackedWidget();
    directFields_ = buildDirectFields();
    mediaFields_ = buildMediaFields();
    modeFields_->addWidget(directFields_);
    modeFields_->addWidget(mediaFields_);
    scrolled->addWidget(modeFields_);
    scrolled->addWidget(buildAuthSection());
    scrolled->addWidget(buildQueueRow());
    scrolled->addWidget(buildFolderRow());
    scrolled->addStretch(1);
    auto* content = wrap(scrolled);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(20, 20, 20, 20);
    root->setSpacing(14);
    root->addWidget(buildHeader("New Accelerated Download", "Yeni Hızlandırılmış İndirme"));
    root->addWidget(buildModeRow());
    root->addWidget(buildLinkSection());
    // Joins the sheet only now: Tab takes the controls in the order they join, so the fields come
    // after the link and before the footer, as they are laid out.
    scroll->setWidget(content);
    content->setAutoFillBackground(false);
    root->addWidget(scroll, 1);
    root->addWidget(buildFooter());

    connect(&viewModel_, &FetchwellViewModel::settingsChanged, this, [this] {
        refreshQueues();
        refresh();
    });
    connect(&viewModel_, &FetchwellViewModel::ytDlpAvailableChanged, this, &NewDownloadSheetView::refresh);
    connect(&viewModel_, &FetchwellViewModel::isInstallingMediaEngineChanged, this, &NewDownloadSheetView::refresh);
    connect(&viewModel_, &FetchwellViewModel::dependencyStatusChanged, this, &NewDownloadSheetView::refresh);
    connect(&viewModel_, &FetchwellViewModel::newDownloadLinkArrived, this, [this](const std::string& url) {
        // A link the sheet already holds is never replaced: both go on in Bulk Import.
        const std::string held = zanth::text::trimWhitespaceAndNewlines(form_->urlInput);
        if (!held.empty() && held != zanth::text::trimWhitespaceAndNewlines(url)) {
            viewModel_.gatherNewDownloadLinksIntoBulkImport(held, url);
            return;
        }
        form_->takeArrivedURL(url);
        urlField_->setText(qs(form_->urlInput));
        linkProblem_->hide();
        refresh();
    });
    refreshQueues();
    refresh();
}

QWidget* NewDownloadSheetView::buildModeRow() {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto pill = [&](DownloadSourceKind kind, std::string_view symbol, std::string en, std::string tr) {
        auto* button = new SheetModePill(symbol, accent_);
        button->setFont(zanth::zanthFont(12.5, QFont::DemiBold));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        bindText([button](const QString& text) { button->setText(buttonText(text)); }, std::move(en), std::move(tr));
        connect(button, &QPushButton::clicked, this, [this, kind] {
            form_->chooseMode(kind);
            refresh();
        });
        row->addWidget(button, 1);
        return button;
    };
    directPill_ = pill(DownloadSourceKind::directHTTP, "bolt.horizontal.fill", "Direct File (up to 32× HTTP)",
                       "Doğrudan Dosya (32×'e kadar HTTP)");
    mediaPill_ = pill(DownloadSourceKind::mediaAdapter, "play.rectangle.fill", "Media & Subtitles (yt-dlp)",
                      "Medya & Altyazı (yt-dlp)");
    return wrap(row);
}

QWidget* NewDownloadSheetView::buildLinkSection() {
    auto* section = column(6);
    auto* label = sheetLabel();
    bindText([label](const QString& text) { label->setText(text); }, "Source URL", "Kaynak Bağlantı");
    section->addWidget(label);
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    urlField_ = sheetField("https://...");
    zanth::zanthGlassInputField(urlField_, 8, 10, 8);
    urlField_->setFont(zanth::zanthFont(13, QFont::Normal, zanth::ZanthFontDesign::monospaced));
    urlField_->setText(qs(form_->urlInput));
    setMainField(urlField_);
    connect(urlField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Several links (pasted lines keep their breaks in the field) are one download each:
        // Bulk Import takes them all, never one line joined from them.
        if (BulkURLParser::extract(text.toStdString()).size() > 1) {
            viewModel_.takeNewDownloadLinksToBulkImport(text.toStdString());
            return;
        }
        form_->editURL(text.toStdString());
        linkProblem_->hide();
        refresh();
    });
    row->addWidget(urlField_, 1);
    auto* probe = new QPushButton();
    zanth::ZanthGlassButtonStyle::apply(probe, true);
    connect(probe, &QPushButton::clicked, this, &NewDownloadSheetView::runMediaProbe);
    probeButton_ = probe;
    row->addWidget(probe);
    section->addLayout(row);
    // Why Start did not take the link; the sheet stays open with it until it is mended.
    linkProblem_ =
        zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::caption), ZanthGlassTokens::danger());
    linkProblem_->setObjectName("linkProblem");
    linkProblem_->setWordWrap(true);
    linkProblem_->hide();
    section->addWidget(linkProblem_);
    return wrap(section);
}

QWidget* NewDownloadSheetView::buildDirectFields() {
    auto* fields = column(12);
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    auto* nameColumn = column(4);
    auto* nameLabel = sheetLabel();
    bindText([nameLabel](const QString& text) { nameLabel->setText(text); }, "Custom File Name (Optional)",
             "Özel Dosya Adı (Opsiyonel)");
    auto* name = sheetField();
    name->setObjectName("customFileName");
    bindText([name](const QString& text) { name->setPlaceholderText(text); }, "Auto-detect from server",
             "Sunucudan otomatik algıla");
    connect(name, &QLineEdit::textEdited, this, [this](const QString& text) {
        form_->customFileName = text.toStdString();
        refresh();
    });
    nameColumn->addWidget(nameLabel);
    nameColumn->addWidget(name);
    row->addLayout(nameColumn, 1);
    auto* segmentColumn = column(4);
    segmentLabel_ = sheetLabel();
    // The segment counts side by side, the chosen one in the accent, as the bulk sheet shows them.
    segments_ = new SettingsSegmentedPicker(accent_);
    std::vector<std::pair<int, QString>> counts;
    for (int count : newDownloadSegmentChoices(form_->segmentCount)) {
        counts.emplace_back(count, QString("%1×").arg(count));
    }
    segments_->setOptions(counts);
    segments_->setSelected(form_->segmentCount);
    connect(segments_, &SettingsSegmentedPicker::picked, this, [this](int count) {
        form_->segmentCount = count;
        languageChanged();
    });
    segmentColumn->addWidget(segmentLabel_);
    segmentColumn->addWidget(segments_);
    auto* segmentBox = wrap(segmentColumn);
    segmentBox->setFixedWidth(255);
    row->addWidget(segmentBox);
    fields->addLayout(row);
    auto* hashLabel = sheetLabel();
    bindText([hashLabel](const QString& text) { hashLabel->setText(text); },
             "Expected Hash (MD5 / SHA-1 / SHA-256 / SHA-512 — auto-detects)",
             "Beklenen Hash (MD5 / SHA-1 / SHA-256 / SHA-512 — otomatik tanır)");
    auto* hash = sheetField("e3b0c44298fc1c149afbf4c8996fb924…", true);
    connect(hash, &QLineEdit::textEdited, this,
            [this](const QString& text) { form_->expectedSHA256 = text.toStdString(); });
    fields->addWidget(hashLabel);
    fields->addWidget(hash);
    fields->addStretch(1);
    return wrap(fields);
}

QWidget* NewDownloadSheetView::buildMediaFields() {
    auto* fields = column(10);
    // The probe card: the still, then the title over what the probe found.
    auto* still = new ProbeStillView(accent_);
    probeThumbnail_ = still;
    auto* probeTitle = new TwoLineLabel();
    probeTitle->setFont(zanth::zanthFont(13, QFont::Bold));
    zanth::zanthSetLabelColor(probeTitle, ZanthGlassTokens::textPrimary());
    probeTitle_ = probeTitle;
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
    toolCommand_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    toolCommand_->setWordWrap(true);
    bannerTexts->addWidget(bannerTitle);
    bannerTexts->addWidget(toolCommand_);
    bannerRow->addLayout(bannerTexts, 1);
    QPushButton* install = footerButton({}, {}, true, "arrow.down.circle.fill");
    connect(install, &QPushButton::clicked, this,
            [this] { viewModel_.installMediaEngine(MediaInstallConsent(), false); });
    installTool_ = install;
    QPushButton* copy = footerButton("Copy Cmd", "Kopyala");
    connect(copy, &QPushButton::clicked, this, [this] {
        const CopyCommand command = mediaToolCommand(viewModel_.dependencyStatus(), ffmpegCommand_);
        viewModel_.copyToClipboard(command.command, command.label);
    });
    copyToolCommand_ = copy;
    bannerRow->addWidget(install, 0, Qt::AlignVCenter);
    bannerRow->addWidget(copy, 0, Qt::AlignVCenter);
    toolMissing_ = wrap(bannerRow);
    toolMissing_->setObjectName("missingToolBanner");
    toolMissing_->setAttribute(Qt::WA_StyledBackground);
    const QColor warning = ZanthGlassTokens::warning();
    toolMissing_->setStyleSheet(
        QString("QWidget#missingToolBanner { background: rgba(%1,%2,%3,31); border-radius: 10px; }")
            .arg(warning.red())
            .arg(warning.green())
            .arg(warning.blue()));
    fields->addWidget(toolMissing_);
    fields->addWidget(probeCard_);
    fields->addWidget(probeError_);

    // Each control under its title, as the playlist sheet shows them.
    auto titled = [this](QWidget* control, std::string en, std::string tr) {
        auto* box = column(4);
        auto* title = sheetLabel();
        bindText([title](const QString& text) { title->setText(text); }, std::move(en), std::move(tr));
        box->addWidget(title);
        box->addWidget(control);
        // Side by side, the titles share a line whatever the controls' heights.
        box->addStretch(1);
        return box;
    };
    auto check = [&](bool value, std::string en, std::string tr, std::function<void(bool)> set) {
        auto* box = new QCheckBox();
        box->setFont(zanth::zanthFont(zanth::ZanthTextStyle::caption));
        box->setChecked(value);
        bindText([box](const QString& text) { box->setText(buttonText(text)); }, std::move(en), std::move(tr));
        connect(box, &QCheckBox::toggled, this, [this, set = std::move(set)](bool on) {
            set(on);
            refresh();
        });
        return box;
    };
    MediaDownloadOptions& options = form_->mediaOptions;

    auto* qualityRow = new QHBoxLayout();
    qualityRow->setSpacing(12);
    quality_ = new QComboBox();
    for (MediaQualityPreset preset : zanth::allEnumCases<MediaQualityPreset>())
        quality_->addItem("", static_cast<int>(preset));
    quality_->setCurrentIndex(quality_->findData(static_cast<int>(options.quality)));
    connect(quality_, &QComboBox::activated, this, [this](int index) {
        form_->mediaOptions.quality = static_cast<MediaQualityPreset>(quality_->itemData(index).toInt());
        refresh();
    });
    subtitleLanguages_ = sheetField("tr,en");
    zanth::zanthGlassInputField(subtitleLanguages_, 8, 10, 6);
    subtitleLanguages_->setText(qs(options.subtitleLanguages));
    connect(subtitleLanguages_, &QLineEdit::textEdited, this,
            [this](const QString& text) { form_->mediaOptions.subtitleLanguages = text.toStdString(); });
    // The pickers stand as tall as the fields beside them.
    const int controlHeight = subtitleLanguages_->sizeHint().height();
    quality_->setFixedHeight(controlHeight);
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
    for (QLineEdit* clipField : {clipStart, clipEnd}) {
        zanth::zanthGlassInputField(clipField, 7, 8, 6);
        clipField->setFont(zanth::zanthFont(12, QFont::Normal, zanth::ZanthFontDesign::monospaced));
    }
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
    sponsor_->setFixedHeight(controlHeight);
    for (SponsorBlockMode mode : zanth::allEnumCases<SponsorBlockMode>()) sponsor_->addItem("", static_cast<int>(mode));
    sponsor_->setCurrentIndex(sponsor_->findData(static_cast<int>(options.sponsorBlockMode)));
    connect(sponsor_, &QComboBox::activated, this, [this](int index) {
        form_->mediaOptions.sponsorBlockMode = static_cast<SponsorBlockMode>(sponsor_->itemData(index).toInt());
    });
    auto* clipColumn = titled(wrap(clipFields), "Clip Range (Optional — MM:SS)", "Klip Aralığı (Opsiyonel — DD:SS)");
    clipRow->addLayout(clipColumn, 1);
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
    clipMessage_->setFixedHeight(std::max(clipMessage_->fontMetrics().lineSpacing(), 11) + 2);
    // Nor does a long message widen the block.
    clipMessage_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    clipSymbol_->setFixedHeight(clipMessage_->height());
    clipLine->addWidget(clipSymbol_);
    clipLine->addWidget(clipMessage_, 1);
    auto* clipLineBox = wrap(clipLine);
    clipLineBox->setFixedHeight(clipMessage_->height());
    fields->addWidget(clipLineBox);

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
    subtitleExtras_ = wrap(extras);
    fields->addWidget(subtitleExtras_);

    cookies_ = check(options.useBrowserCookies, "Use browser cookies (private / 18+ videos)",
                     "Tarayıcı çerezlerini kullan (giriş / 18+ videolar)",
                     [this](bool on) { form_->mediaOptions.useBrowserCookies = on; });
    cookieBrowser_ = new QComboBox();
    fillCookieBrowserPicker(cookieBrowser_, options.cookieBrowser);
    cookieBrowser_->setFixedWidth(150);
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
    live_->setFont(zanth::zanthFont(zanth::ZanthTextStyle::caption, QFont::DemiBold));
    liveFromStart_ = check(form_->liveFromStart, "Record from start (DVR)", "Başından al (DVR)",
                           [this](bool on) { form_->liveFromStart = on; });
    liveMax_ = new QComboBox();
    liveMax_->setFixedWidth(130);
    for (auto minutes : LiveStreamOptions::durationPresetMinutes) liveMax_->addItem("", static_cast<int>(minutes));
    liveMax_->setCurrentIndex(0);
    connect(liveMax_, &QComboBox::activated, this,
            [this](int index) { form_->liveMaxMinutes = liveMax_->itemData(index).toInt(); });
    auto* liveText = zanth::zanthPlainLabel("LIVE", zanth::zanthFont(10, QFont::Bold), QColor(255, 255, 255));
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
    liveSecondLine_ = wrap(liveSecond);
    liveColumn->addWidget(liveSecondLine_);
    liveBox_ = new SheetPanel(ZanthGlassTokens::surface1(), 9);
    liveBox_->setLayout(liveColumn);
    liveBox_->setObjectName("liveBox");
    fields->addWidget(liveBox_);
    fields->addStretch(1);
    return wrap(fields);
}

QWidget* NewDownloadSheetView::buildAuthSection() {
    auto* section = column(8);
    auto* toggle = new QToolButton();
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
        QLineEdit* field = sheetField(placeholder);
        zanth::zanthGlassInputField(field, 7, 8, 6);
        field->setFont(zanth::zanthFont(fontSize, QFont::Normal, zanth::ZanthFontDesign::monospaced));
        return field;
    };
    username_ = authField("username", 12);
    password_ = authField(QString(8, QChar(0x2022)), 12);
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
    bindText([this](const QString& text) { mediaHeadersNote_->setText(text); },
             "Media pages: only Referer, Origin and User-Agent reach the media tool; credentials are not sent.",
             "Medya sayfaları: medya aracına yalnızca Referer, Origin ve User-Agent gider; kimlik bilgileri "
             "gönderilmez.");
    body->addWidget(mediaHeadersNote_);
    auto* proxyRow = new QHBoxLayout();
    proxyRow->setSpacing(10);
    proxyField_ = authField("socks5h://127.0.0.1:9050 or http://host:8080", 11.5);
    connect(proxyField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        form_->overrideProxyURL = text.toStdString();
        refresh();
    });
    speedCap_ = new QComboBox();
    for (int cap : kNewDownloadSpeedCaps) speedCap_->addItem("", cap);
    speedCap_->setFixedWidth(115);
    connect(speedCap_, &QComboBox::activated, this,
            [this](int index) { form_->taskSpeedLimitMBps = speedCap_->itemData(index).toInt(); });
    proxyRow->addLayout(titled(proxyField_, "Proxy Override (Optional)", "Özel Proxy (Opsiyonel)"), 1);
    proxyRow->addLayout(titled(speedCap_, "Task Speed Cap", "Görev Hız Sınırı"));
    body->addLayout(proxyRow);
    proxyWarning_ = sheetLabel();
    proxyWarning_->setWordWrap(true);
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
    headers->setStyleSheet(QString("QPlainTextEdit#customHeaders { background: rgba(%1,%2,%3,%4); border: none;"
                                   " border-radius: 7px; padding: 6px; }")
                               .arg(fieldFill.red())
                               .arg(fieldFill.green())
                               .arg(fieldFill.blue())
                               .arg(fieldFill.alpha()));
    headers->viewport()->setAutoFillBackground(false);
    connect(headers, &QPlainTextEdit::textChanged, this,
            [this, headers] { form_->customHeadersText = headers->toPlainText().toStdString(); });
    body->addLayout(titled(headers, "Custom HTTP Headers (Header: Value, one per line)",
                           "Özel HTTP Başlıkları (Başlık: Değer, her satırda bir tane)"));
    authBody_ = wrap(body);
    authBody_->setVisible(false);
    section->addWidget(authBody_);
    connect(toggle, &QToolButton::toggled, this, [this](bool open) {
        form_->showAdvancedAuthProxy = open;
        authBody_->setVisible(open);
    });
    return sheetCard(section);
}

QWidget* NewDownloadSheetView::buildQueueRow() {
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    auto* label = sheetLabel();
    bindText([label](const QString& text) { label->setText(text); }, "Target Queue", "Hedef Kuyruk");
    row->addWidget(label);
    row->addStretch(1);
    queue_ = new QComboBox();
    queue_->setFixedWidth(210);
    connect(queue_, &QComboBox::activated, this, [this](int index) {
        if (auto id = zanth::ZanthUUID::parse(queue_->itemData(index).toString().toStdString())) {
            form_->selectedQueueID = *id;
        }
    });
    row->addWidget(queue_);
    queueRow_ = sheetCard(row);
    return queueRow_;
}

QWidget* NewDownloadSheetView::buildFolderRow() {
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    auto* texts = column(2);
    auto* label = sheetLabel();
    bindText([label](const QString& text) { label->setText(text); }, "Save Folder", "Kayıt Klasörü");
    auto* folder = new ElidedLabel(Qt::ElideMiddle);
    folder->setFont(zanth::zanthFont(11, QFont::Normal, zanth::ZanthFontDesign::monospaced));
    folder_ = folder;
    texts->addWidget(label);
    texts->addWidget(folder);
    row->addLayout(texts, 1);
    auto* choose = new QPushButton();
    zanth::ZanthGlassButtonStyle::apply(choose, false);
    bindText([choose](const QString& text) { choose->setText(text); }, "Choose…", "Seç…");
    connect(choose, &QPushButton::clicked, this, &NewDownloadSheetView::chooseFolder);
    row->addWidget(choose);
    return sheetCard(row);
}

QWidget* NewDownloadSheetView::buildFooter() {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    smartFolder_ = zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::caption, QFont::Medium), accent_);
    smartFolderRow_ = sheetSymbolText("folder.badge.gearshape", 11, accent_, smartFolder_, 4);
    row->addWidget(smartFolderRow_);
    row->addStretch(1);
    cancelButton_ = footerCancelButton();
    QPushButton* start = footerButton("Start Download", "İndirmeyi Başlat", true, "arrow.down.circle.fill");
    connect(start, &QPushButton::clicked, this, &NewDownloadSheetView::submit);
    startButton_ = start;
    row->addWidget(cancelButton_);
    row->addWidget(start);
    return wrap(row);
}

void NewDownloadSheetView::refreshQueues() {
    const auto& queues = viewModel_.settings().queues;
    queue_->clear();
    for (const DownloadQueueProfile& profile : queues) {
        queue_->addItem(qs(profile.displayName(viewModel_.language())), qs(profile.id.uuidString()));
    }
    // A queue that is gone keeps its id in the form and shows as no choice.
    queue_->setCurrentIndex(queue_->findData(qs(form_->selectedQueueID.uuidString())));
    queueRow_->setVisible(queues.size() >= 2);
}

void NewDownloadSheetView::languageChanged() {
    const auto language = viewModel_.language();
    segmentLabel_->setText(words("Parallel Segments: ", "Paralel Parça: ") + QString("%1×").arg(form_->segmentCount));
    probeButton_->setText(words("Probe", "Analiz Et"));
    for (int i = 0; i < quality_->count(); ++i) {
        quality_->setItemText(i, qs(label(static_cast<MediaQualityPreset>(quality_->itemData(i).toInt()), language)));
    }
    for (int i = 0; i < sponsor_->count(); ++i) {
        sponsor_->setItemText(i, qs(label(static_cast<SponsorBlockMode>(sponsor_->itemData(i).toInt()), language)));
    }
    for (int i = 0; i < liveMax_->count(); ++i) {
        const int minutes = liveMax_->itemData(i).toInt();
        liveMax_->setItemText(i, minutes == 0 ? words("Until Stopped", "Durdurana Dek")
                                              : QString("%1 ").arg(minutes) + words("min", "dk"));
    }
    for (int i = 0; i < speedCap_->count(); ++i) {
        const int cap = speedCap_->itemData(i).toInt();
        speedCap_->setItemText(i, cap == 0 ? words("Unlimited", "Sınırsız") : QString("%1 MB/s").arg(cap));
    }
    speedCap_->setCurrentIndex(speedCap_->findData(form_->taskSpeedLimitMBps));
    refreshQueues();
    refresh();
}

void NewDownloadSheetView::refresh() {
    if (!startButton_) return;  // still being built
    const NewDownloadFormState& form = *form_;
    const auto language = viewModel_.language();
    const bool media = form.sourceKind != DownloadSourceKind::directHTTP;
    static_cast<SheetModePill*>(directPill_)->setChosen(!media);
    static_cast<SheetModePill*>(mediaPill_)->setChosen(media);
    modeFields_->setCurrentWidget(media ? mediaFields_ : directFields_);
    // The stack is as tall as the page on show, not the taller one. Its layout sizes it: a size
    // of its own would narrow the fields to their hint on every keystroke.
    directFields_->setSizePolicy(QSizePolicy::Preferred, media ? QSizePolicy::Ignored : QSizePolicy::Maximum);
    mediaFields_->setSizePolicy(QSizePolicy::Preferred, media ? QSizePolicy::Maximum : QSizePolicy::Ignored);
    probeButton_->setVisible(media);
    probeButton_->setEnabled(form.probeEnabled(viewModel_.ytDlpAvailable()));
    if (probeButton_->text().isEmpty()) languageChanged();
    // While probing, the button shows a small spinner in place of its label.
    probeButton_->setText(form.isProbingMedia ? QString() : words("Probe", "Analiz Et"));
    probeButton_->setIcon(form.isProbingMedia
                              ? sheetProgressIcon(13, ZanthGlassTokens::textPrimary())
                              : sheetSymbolIcon("magnifyingglass", 12, ZanthGlassTokens::textPrimary()));
    toolMissing_->setVisible(!viewModel_.ytDlpAvailable());
    toolCommand_->setText(qs(mediaToolCommand(viewModel_.dependencyStatus(), ffmpegCommand_).command));
    // While it installs, the button shows a small spinner in place of its label.
    const bool installing = viewModel_.isInstallingMediaEngine();
    installTool_->setEnabled(!installing);
    installTool_->setText(installing ? QString() : buttonText(words("1-Click Install", "Tek Tıkla Kur")));
    installTool_->setIcon(installing ? sheetProgressIcon(13, QColor(0, 0, 0, 230))
                                     : sheetSymbolIcon("arrow.down.circle.fill", 13, QColor(0, 0, 0, 230)));

    probeCard_->setVisible(form.probedMetadata.has_value());
    probeError_->setVisible(!form.probedMetadata && form.probeError);
    if (form.probedMetadata) {
        const MediaMetadataInfo& info = *form.probedMetadata;
        static_cast<TwoLineLabel*>(probeTitle_)->setFullText(qs(info.title));
        const bool uploader = info.uploader && !info.uploader->empty();
        probeUploader_->setText(uploader ? qs(*info.uploader) : QString());
        probeUploaderRow_->setVisible(uploader);
        probeDuration_->setText(
            info.durationSeconds ? qs(zanth::ZanthByteFormatter::formatDuration(*info.durationSeconds)) : QString());
        probeDurationRow_->setVisible(info.durationSeconds.has_value());
        probeHeights_->setText(qs(probedHeightsText(info.availableHeights)));
        probeHeightsRow_->setVisible(!probeHeights_->text().isEmpty());
    } else if (form.probeError) {
        probeError_->setText(qs(*form.probeError));
    }
    // A still is shown for a usable address: the picture once it came, the placeholder until then.
    probeThumbnail_->setVisible(form.probedMetadata && !thumbnailKey_.empty());
    // An audio file carries no subtitles: the switches wait for a video quality.
    const bool audio = isAudioOnly(form.mediaOptions.quality);
    subtitles_->setEnabled(!audio);
    subtitleLanguages_->setEnabled(!audio && form.mediaOptions.downloadSubtitles);
    subtitleExtras_->setVisible(!audio && form.mediaOptions.downloadSubtitles);
    cookieBrowser_->setVisible(form.mediaOptions.useBrowserCookies);
    const ClipRangeValidation clip = form.clipValidation(language);
    const bool clipValid = clip.kind == ClipRangeValidation::Kind::valid;
    clipSymbol_->setVisible(clipValid);
    clipMessage_->setText(clip.kind == ClipRangeValidation::Kind::invalid ? qs(clip.message)
                          : clipValid ? words("Will cut exact clip: ", "Tam klip kesilecek: ") + qs(clip.displayLabel)
                                      : QString());
    zanth::zanthSetLabelColor(clipMessage_, clipValid ? accent_ : ZanthGlassTokens::danger());
    {
        const QSignalBlocker block(live_);
        live_->setChecked(form.isLiveRecording);
    }
    liveBadge_->setVisible(form.isLiveRecording);
    liveSecondLine_->setVisible(form.isLiveRecording);
    const QColor liveFill =
        form.isLiveRecording ? zanth::zanthWithOpacity(ZanthGlassTokens::danger(), 0.10) : ZanthGlassTokens::surface1();
    static_cast<SheetPanel*>(liveBox_)->setFill(liveFill);
    username_->setEnabled(!media);
    password_->setEnabled(!media);
    mediaHeadersNote_->setVisible(media);
    proxyWarning_->setVisible(form.proxyOverrideInvalid());

    static_cast<ElidedLabel*>(folder_)->setFullText(qs(form.destinationDirectory));
    const auto subfolder = form.previewSmartSubfolder(viewModel_.settings());
    smartFolderRow_->setVisible(subfolder.has_value());
    if (subfolder) smartFolder_->setText(words("Smart Folder → ", "Akıllı Klasör → ") + qs(*subfolder));
    startButton_->setEnabled(form.startEnabled(language));
}

void NewDownloadSheetView::runMediaProbe() {
    if (!form_->probeEnabled(viewModel_.ytDlpAvailable())) return;
    form_->probeStarted();
    refresh();
    const std::string url = form_->urlInput;
    // The probe outlives a closed sheet: it writes into the form it shares, and redraws only a
    // sheet that is still there.
    std::shared_ptr<NewDownloadFormState> form = form_;
    QPointer<NewDownloadSheetView> sheet(this);
    viewModel_.probeMedia(url, form->mediaOptions.useBrowserCookies, form->mediaOptions.cookieBrowser,
                          [form, sheet, url, language = viewModel_.language()](std::optional<MediaMetadataInfo> info,
                                                                               std::exception_ptr error) {
                              if (info) {
                                  form->probeSucceeded(url, std::move(*info));
                              } else {
                                  std::string message = zanth::zanthText("Unknown error", "Bilinmeyen hata", language);
                                  try {
                                      if (error) std::rethrow_exception(error);
                                  } catch (const DownloadError& e) {
                                      message = e.errorDescription(language);
                                  } catch (const std::exception& e) {
                                      message = e.what();
                                  } catch (...) {}
                                  form->probeFailed(std::move(message));
                              }
                              if (!sheet) return;
                              sheet->loadProbeThumbnail();
                              sheet->refresh();
                          });
}

NewDownloadSheetView::~NewDownloadSheetView() { thumbnailStop_.request_stop(); }

void NewDownloadSheetView::showProbeThumbnail() { static_cast<ProbeStillView*>(probeThumbnail_)->setImage(thumbnail_); }

void NewDownloadSheetView::loadProbeThumbnail() {
    const std::optional<HTTPRequest> get = form_->thumbnailRequest(viewModel_.settings());
    const std::string key = get ? get->url + '\n' + get->proxyURLString.value_or("") : std::string();
    if (get && key == thumbnailKey_) return;
    // Another still, another way to it, or a still the sheet may not fetch: the old picture and
    // fetch go.
    thumbnailStop_.request_stop();
    thumbnailStop_ = std::stop_source();
    thumbnail_ = QImage();
    showProbeThumbnail();
    thumbnailKey_ = key;
    if (!get) return;
    QPointer<NewDownloadSheetView> sheet(this);
    decodeThumbnailOffThread([get = *get, stop = thumbnailStop_.get_token()] { return fetchProbeThumbnail(get, stop); },
                             [sheet, key](QImage image) {
                                 // A late still: the sheet closed, or it waits for another one.
                                 if (!sheet || sheet->thumbnailKey_ != key) return;
                                 sheet->thumbnail_ = std::move(image);
                                 sheet->showProbeThumbnail();
                                 sheet->refresh();
                             });
}

void NewDownloadSheetView::chooseFolder() {
    const QString chosen =
        chooseSheetFolder(this, words("Choose Save Folder", "Kayıt Klasörünü Seç"), qs(form_->destinationDirectory));
    if (chosen.isEmpty()) return;
    form_->destinationDirectory = chosen.toStdString();
    refresh();
}

void NewDownloadSheetView::submit() {
    if (!form_->startEnabled(viewModel_.language())) return;
    if (const std::optional<std::string> problem = form_->linkProblem(viewModel_.language())) {
        linkProblem_->setText(qs(*problem));
        linkProblem_->show();
        urlField_->setFocus();
        return;
    }
    viewModel_.enqueue(form_->request(), false);
    accept();
}

}  // namespace fetchwell
