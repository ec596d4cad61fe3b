/*
 * Builds the sheet in which a download is set up and started. The edits made in it go into one
 * shared form state, and refresh() draws the widgets from that form and the view model. The
 * constructor builds the sections first, then connects the view model's signals, then fills the
 * queues and refreshes, since both steps need the widgets in place. The media probe and the fetch
 * of its still picture finish later through callbacks, which check that the sheet still exists
 * before they touch it. submit() hands the finished request to the view model and closes the
 * sheet.
 */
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
#include "core/media/DownloadErrorAdvisor.h"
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

// The form sits behind a shared pointer because a running probe holds it too: the sheet may close
// first, and the probe still needs somewhere to write its result. It starts from the given link
// and the current settings.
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
    // The content is resized to the width of the viewport, so it needs no sideways scrolling; a
    // bar would only take height from the fields.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The wheel scrolls it; the keyboard belongs to the link field when the sheet opens.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setAutoFillBackground(false);
    auto* scrolled = column(12);
    modeFields_ = new QStackedWidget();
    directFields_ = buildDirectFields();
    mediaFields_ = buildMediaFields();
    // Both pages stay in the stack for as long as the sheet lives. Switching modes only changes
    // which one is on show, so text typed into the other page's fields is still there on return.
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
    // This has to follow setWidget(), which turns the background fill on for the widget it takes.
    // Set earlier, it would be undone and the content would paint over the sheet's own background.
    content->setAutoFillBackground(false);
    root->addWidget(scroll, 1);
    root->addWidget(buildFooter());

    // The queue list comes from the settings and refresh() does not refill it, so it is rebuilt
    // here before the rest is redrawn.
    connect(&viewModel_, &FetchwellViewModel::settingsChanged, this, [this] {
        refreshQueues();
        refresh();
    });
    // These three signals change only what refresh() reads: whether Probe may run, whether the
    // missing tool notice shows, which command it gives and how the install button looks.
    connect(&viewModel_, &FetchwellViewModel::ytDlpAvailableChanged, this, &NewDownloadSheetView::refresh);
    connect(&viewModel_, &FetchwellViewModel::isInstallingMediaEngineChanged, this, &NewDownloadSheetView::refresh);
    connect(&viewModel_, &FetchwellViewModel::dependencyStatusChanged, this, &NewDownloadSheetView::refresh);
    // Handles a link that comes from outside while the sheet is open. It can fill the field, be
    // ignored, go to Bulk Import with the held link, or join the text in the field, depending on
    // what the form holds.
    connect(&viewModel_, &FetchwellViewModel::newDownloadLinkArrived, this, [this](const std::string& url) {
        // Both sides are trimmed before they are compared, so a trailing newline or space does not
        // make the same link look like a second one.
        const std::string arrived = zanth::text::trimWhitespaceAndNewlines(url);
        const std::string held = zanth::text::trimWhitespaceAndNewlines(form_->urlInput);
        if (held.empty() || held == arrived) {
            form_->takeArrivedURL(url);
        } else {
            // The field may hold several links, so the new one is compared with each. If it is
            // already among them, nothing changes.
            const std::vector<BulkParsedLink> links = form_->fieldLinks();
            if (std::any_of(links.begin(), links.end(),
                            [&](const BulkParsedLink& l) { return l.urlString == arrived; }))
                return;
            // A link the sheet holds is never replaced. With nothing else typed, both go on in
            // Bulk Import; else the sheet keeps what was typed and takes the link beside its own.
            if (!form_->holdsTypedOptions()) {
                viewModel_.gatherNewDownloadLinksIntoBulkImport(held, url);
                return;
            }
            // The newline keeps the links apart: a field holding A that receives B becomes A,
            // newline, B.
            form_->editURL(form_->urlInput + "\n" + arrived);
        }
        // setText() does not emit textEdited, so the handler for typing does not run. The old link
        // problem is therefore hidden and the sheet redrawn by hand.
        urlField_->setText(qs(form_->urlInput));
        linkProblem_->hide();
        refresh();
    });
    refreshQueues();
    refresh();
}

// Lays out the two mode pills at equal width. A click changes only the form; refresh() then marks
// the chosen pill and turns to the matching page of fields.
QWidget* NewDownloadSheetView::buildModeRow() {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto pill = [&](DownloadSourceKind kind, std::string_view symbol, std::string en, std::string tr) {
        auto* button = new SheetModePill(symbol, accent_);
        button->setFont(zanth::zanthFont(12.5, QFont::DemiBold));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        bindText([button](const QString& text) { button->setText(buttonText(text)); }, std::move(en), std::move(tr));
        // The kind is captured by value because the parameter is gone by the time the button is
        // clicked.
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
    // textEdited reports only what the user does. Text set by the program, as when a link arrives,
    // does not pass through here.
    connect(urlField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // A keystroke adds one character; a paste or a drop brings its links at once. Several
        // pasted links go to Bulk Import when nothing else typed would be lost by it; typed ones,
        // or pasted beside typed options, stay, and the note says what Start does with them.
        const bool pasted = BulkURLParser::severalLinksArrivedAtOnce(form_->urlInput, text.toStdString());
        // The paste test above compares the form's former text with the new text, so the form may
        // take the edit only after it. The other way round, the two would be the same.
        form_->editURL(text.toStdString());
        if (pasted && !form_->holdsTypedOptions()) {
            viewModel_.takeNewDownloadLinksToBulkImport(text.toStdString());
            return;
        }
        // The message was about the link as it stood when Start refused it. After an edit it may
        // no longer hold, so it goes until the next attempt.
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
    severalLinks_ =
        zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::caption), ZanthGlassTokens::textSecondary());
    severalLinks_->setObjectName("severalLinks");
    severalLinks_->setWordWrap(true);
    severalLinks_->hide();
    section->addWidget(severalLinks_);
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
    // Each option pairs the plain count with its label, so a count of 8 would read "8×" while the
    // picker still reports the number 8.
    for (int count : kNewDownloadSegmentOptions) counts.emplace_back(count, QString("%1×").arg(count));
    segments_->setOptions(counts);
    // A stored count outside the options shows no choice and stays as it is.
    segments_->setSelected(form_->segmentCount);
    connect(segments_, &SettingsSegmentedPicker::picked, this, [this](int count) {
        form_->segmentCount = count;
        // The full languageChanged() runs here instead of refresh() because the label above the
        // picker carries the count, and that text is written only there.
        languageChanged();
    });
    segmentColumn->addWidget(segmentLabel_);
    segmentColumn->addWidget(segments_);
    auto* segmentBox = wrap(segmentColumn);
    // A fixed width keeps the segments steady, and the file name beside them takes whatever width
    // is left.
    segmentBox->setFixedWidth(255);
    row->addWidget(segmentBox);
    fields->addLayout(row);
    auto* hashLabel = sheetLabel();
    bindText([hashLabel](const QString& text) { hashLabel->setText(text); },
             "Expected Hash (MD5 / SHA-1 / SHA-256 / SHA-512 — auto-detects)",
             "Beklenen Hash (MD5 / SHA-1 / SHA-256 / SHA-512 — otomatik tanır)");
    auto* hash = sheetField("e3b0c44298fc1c149afbf4c8996fb924…", true);
    // The text is kept as typed, whichever of the listed digests it is; the field's name does not
    // limit it to SHA-256.
    connect(hash, &QLineEdit::textEdited, this,
            [this](const QString& text) { form_->expectedSHA256 = text.toStdString(); });
    fields->addWidget(hashLabel);
    fields->addWidget(hash);
    fields->addStretch(1);
    return wrap(fields);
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
    // activated fires only when the user picks an entry. The clearing and selecting done in
    // refreshQueues() therefore never overwrites the queue kept in the form.
    connect(queue_, &QComboBox::activated, this, [this](int index) {
        // Each entry carries its queue's id as text. If that text does not parse, the form keeps
        // the queue it had.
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
    // Eliding in the middle keeps both the start of a long path and its last folder readable.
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
    // refresh() takes a set start button as the sign that the sheet is complete. The footer must
    // therefore stay the last section built, or a refresh could reach widgets that do not exist
    // yet.
    startButton_ = start;
    row->addWidget(cancelButton_);
    row->addWidget(start);
    return wrap(row);
}

// Rebuilds the list from scratch, so that added, removed and renamed queues and a change of
// language all show. The selection is then looked up again by id, because positions may have
// shifted.
void NewDownloadSheetView::refreshQueues() {
    const auto& queues = viewModel_.settings().queues;
    queue_->clear();
    for (const DownloadQueueProfile& profile : queues) {
        queue_->addItem(qs(profile.displayName(viewModel_.language())), qs(profile.id.uuidString()));
    }
    // A queue that is gone keeps its id in the form and shows as no choice.
    queue_->setCurrentIndex(queue_->findData(qs(form_->selectedQueueID.uuidString())));
    // With fewer than two queues there is nothing to choose, so the whole row is hidden.
    queueRow_->setVisible(queues.size() >= 2);
}

// Rewrites the texts that mix words with a value or belong to list entries, which the bound labels
// do not cover. It also runs when the segment count changes and from refresh() when the Probe
// label is empty.
void NewDownloadSheetView::languageChanged() {
    const auto language = viewModel_.language();
    segmentLabel_->setText(words("Parallel Segments: ", "Paralel Parça: ") + QString("%1×").arg(form_->segmentCount));
    probeButton_->setText(words("Probe", "Analiz Et"));
    // Each entry keeps its value as item data and only its text is replaced, so the user's
    // selection survives a change of language.
    for (int i = 0; i < quality_->count(); ++i) {
        quality_->setItemText(i, qs(label(static_cast<MediaQualityPreset>(quality_->itemData(i).toInt()), language)));
    }
    for (int i = 0; i < sponsor_->count(); ++i) {
        sponsor_->setItemText(i, qs(label(static_cast<SponsorBlockMode>(sponsor_->itemData(i).toInt()), language)));
    }
    // Zero stands for no time limit and gets words of its own; an entry of 30 would read "30 min".
    for (int i = 0; i < liveMax_->count(); ++i) {
        const int minutes = liveMax_->itemData(i).toInt();
        liveMax_->setItemText(i, minutes == 0 ? words("Until Stopped", "Durdurana Dek")
                                              : QString("%1 ").arg(minutes) + words("min", "dk"));
    }
    // Here too zero means no limit; an entry of 5 would read "5 MB/s".
    for (int i = 0; i < speedCap_->count(); ++i) {
        const int cap = speedCap_->itemData(i).toInt();
        speedCap_->setItemText(i, cap == 0 ? words("Unlimited", "Sınırsız") : QString("%1 MB/s").arg(cap));
    }
    // Selects the form's limit by value. A limit that is not among the entries gives index -1, so
    // the box shows no choice and the form's value is left alone.
    speedCap_->setCurrentIndex(speedCap_->findData(form_->taskSpeedLimitMBps));
    refreshQueues();
    // This comes last because it settles the Probe button again: during a probe, the label set
    // above has to give way to the spinner.
    refresh();
}

// Draws the sheet from the form and the view model. It can run at any time and as often as needed,
// so a handler need only change the form and call it. The queue list and the texts that depend on
// language are left to the two methods above.
void NewDownloadSheetView::refresh() {
    if (!startButton_) return;  // still being built
    const NewDownloadFormState& form = *form_;
    const auto language = viewModel_.language();
    const bool media = form.sourceKind != DownloadSourceKind::directHTTP;
    const std::optional<std::string> several = form.severalLinksNote(language);
    severalLinks_->setText(several ? qs(*several) : QString());
    severalLinks_->setVisible(several.has_value());
    static_cast<SheetModePill*>(directPill_)->setChosen(!media);
    static_cast<SheetModePill*>(mediaPill_)->setChosen(media);
    modeFields_->setCurrentWidget(media ? mediaFields_ : directFields_);
    // The stack is as tall as the page on show, not the taller one. Its layout sizes it: a size
    // of its own would narrow the fields to their hint on every keystroke.
    directFields_->setSizePolicy(QSizePolicy::Preferred, media ? QSizePolicy::Ignored : QSizePolicy::Maximum);
    // An ignored height makes the stack leave that page out when it works out its size. In media
    // mode the direct page is ignored and the media page sets the height; in direct mode it is the
    // reverse.
    mediaFields_->setSizePolicy(QSizePolicy::Preferred, media ? QSizePolicy::Maximum : QSizePolicy::Ignored);
    probeButton_->setVisible(media);
    probeButton_->setEnabled(form.probeEnabled(viewModel_.ytDlpAvailable()));
    // The label is empty on the first run and while the spinner is showing. languageChanged()
    // writes it and calls refresh() again; that inner call finds text here, so the two do not go
    // on calling each other.
    if (probeButton_->text().isEmpty()) languageChanged();
    // While probing, the button shows a small spinner in place of its label.
    probeButton_->setText(form.isProbingMedia ? QString() : words("Probe", "Analiz Et"));
    setSheetButtonSymbol(probeButton_, form.isProbingMedia, "magnifyingglass", form.isProbingMedia ? 13 : 12,
                         ZanthGlassTokens::textPrimary());
    toolMissing_->setVisible(!viewModel_.ytDlpAvailable());
    toolCommand_->setText(qs(mediaToolCommand(viewModel_.dependencyStatus(), ffmpegCommand_).command));
    // While it installs, the button shows a small spinner in place of its label.
    const bool installing = viewModel_.isInstallingMediaEngine();
    installTool_->setEnabled(!installing);
    installTool_->setText(installing ? QString() : buttonText(words("1-Click Install", "Tek Tıkla Kur")));
    setSheetButtonSymbol(installTool_, installing, "arrow.down.circle.fill", 13, QColor(0, 0, 0, 230));

    probeCard_->setVisible(form.probedMetadata.has_value());
    // Metadata wins over an error: if the form holds both, the card is shown and the error stays
    // hidden.
    probeError_->setVisible(!form.probedMetadata && form.probeError);
    if (form.probedMetadata) {
        const MediaMetadataInfo& info = *form.probedMetadata;
        static_cast<TwoLineLabel*>(probeTitle_)->setFullText(qs(info.title));
        // An uploader that is present but empty counts as none, so no row appears with a symbol
        // and nothing beside it.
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
    // The language field needs both a quality with video and the subtitle switch turned on; either
    // one missing disables it.
    subtitleLanguages_->setEnabled(!audio && form.mediaOptions.downloadSubtitles);
    subtitleExtras_->setVisible(!audio && form.mediaOptions.downloadSubtitles);
    cookieBrowser_->setVisible(form.mediaOptions.useBrowserCookies);
    const ClipRangeValidation clip = form.clipValidation(language);
    const bool clipValid = clip.kind == ClipRangeValidation::Kind::valid;
    // The check has three outcomes. A valid range shows the symbol and the clip's label, an
    // invalid one shows its message, and anything else leaves the line blank.
    clipSymbol_->setVisible(clipValid);
    clipMessage_->setText(clip.kind == ClipRangeValidation::Kind::invalid ? qs(clip.message)
                          : clipValid ? words("Will cut exact clip: ", "Tam klip kesilecek: ") + qs(clip.displayLabel)
                                      : QString());
    zanth::zanthSetLabelColor(clipMessage_, clipValid ? accent_ : ZanthGlassTokens::danger());
    {
        // The switch only follows the form here. Blocking its signals keeps this from being
        // handled as if the user had toggled it.
        const QSignalBlocker block(live_);
        live_->setChecked(form.isLiveRecording);
    }
    liveBadge_->setVisible(form.isLiveRecording);
    liveSecondLine_->setVisible(form.isLiveRecording);
    const QColor liveFill =
        form.isLiveRecording ? zanth::zanthWithOpacity(ZanthGlassTokens::danger(), 0.10) : ZanthGlassTokens::surface1();
    static_cast<SheetPanel*>(liveBox_)->setFill(liveFill);
    // In media mode the sign-in fields are greyed out, not hidden, and disabling them does not
    // erase their text.
    username_->setEnabled(!media);
    password_->setEnabled(!media);
    mediaHeadersNote_->setVisible(media);
    proxyWarning_->setVisible(form.proxyOverrideInvalid());
    headersWarning_->setVisible(form.customHeadersInvalid());

    static_cast<ElidedLabel*>(folder_)->setFullText(qs(form.destinationDirectory));
    const auto subfolder = form.previewSmartSubfolder(viewModel_.settings());
    // Without a subfolder the row is hidden, so the text left in the label from an earlier preview
    // is not seen.
    smartFolderRow_->setVisible(subfolder.has_value());
    if (subfolder) smartFolder_->setText(words("Smart Folder → ", "Akıllı Klasör → ") + qs(*subfolder));
    startButton_->setEnabled(form.startEnabled(language));
}

void NewDownloadSheetView::runMediaProbe() {
    // The button's state dates from the last refresh, so the condition is checked again at the
    // moment of the click.
    if (!form_->probeEnabled(viewModel_.ytDlpAvailable())) return;
    form_->probeStarted();
    refresh();
    // The address is copied because the field can be edited while the probe runs. The result then
    // goes to the form together with the address it was asked for, not the one typed since.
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
                                  form->probeFailed(DownloadErrorAdvisor::pageReadFailureText(error, language));
                              }
                              if (!sheet) return;
                              // The still comes first because it sets the key that refresh() reads
                              // to decide whether the picture is shown. By now the form already
                              // has the result, even if the sheet is gone.
                              sheet->loadProbeThumbnail();
                              sheet->refresh();
                          });
}

// Asks a fetch that is still running to stop, since no sheet is left to show its picture.
NewDownloadSheetView::~NewDownloadSheetView() { thumbnailStop_.request_stop(); }

void NewDownloadSheetView::showProbeThumbnail() { static_cast<ProbeStillView*>(probeThumbnail_)->setImage(thumbnail_); }

// Brings the still in line with the form: it keeps the present one if the request is the same, and
// otherwise drops it and starts a new fetch, or none if the form offers no request.
void NewDownloadSheetView::loadProbeThumbnail() {
    const std::optional<HTTPRequest> get = form_->thumbnailRequest(viewModel_.settings());
    // The key joins address and proxy, so a change of either counts as a new still. Address A
    // without a proxy gives A and a newline; only a missing request gives an empty key.
    const std::string key = get ? get->url + '\n' + get->proxyURLString.value_or("") : std::string();
    // The same key means this still has already been asked for, so repeated calls do not fetch it
    // again or make the picture flicker.
    if (get && key == thumbnailKey_) return;
    // Another still, another way to it, or a still the sheet may not fetch: the old picture and
    // fetch go.
    thumbnailStop_.request_stop();
    // A stop source cannot be reset once it has been told to stop. The next fetch needs a new one,
    // or its token would already be stopped at the start.
    thumbnailStop_ = std::stop_source();
    thumbnail_ = QImage();
    showProbeThumbnail();
    // The key is stored before the early return below, so that with no request it becomes empty
    // and refresh() hides the picture.
    thumbnailKey_ = key;
    if (!get) return;
    QPointer<NewDownloadSheetView> sheet(this);
    // The fetch gets its own copies of the request and the stop token and does not touch the
    // sheet, so it can go on after the sheet has closed.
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
    // An empty path means the dialog was dismissed without a choice, and the folder in the form
    // stays as it was.
    if (chosen.isEmpty()) return;
    form_->destinationDirectory = chosen.toStdString();
    refresh();
}

// Checks the form, then the link, and only then queues the download. A link problem leaves the
// sheet open with the reason shown and the cursor back in the link field.
void NewDownloadSheetView::submit() {
    if (!form_->startEnabled(viewModel_.language())) return;
    if (const std::optional<std::string> problem = form_->linkProblem(viewModel_.language())) {
        linkProblem_->setText(qs(*problem));
        linkProblem_->show();
        urlField_->setFocus();
        return;
    }
    viewModel_.enqueue(form_->request(), false);
    // The request is already queued at this point. If the field held several links, the others now
    // go to Bulk Import so that they are not lost when the sheet closes; a single link leaves
    // nothing to pass on.
    if (form_->fieldLinks().size() > 1) viewModel_.takeNewDownloadLinksToBulkImport(form_->otherLinksText());
    accept();
}

}  // namespace fetchwell
