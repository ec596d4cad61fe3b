#include "app/views/sheets/PlaylistBatchSheetView.h"

#include <QAbstractListModel>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/workspace/BarWidgets.h"
#include "app/views/workspace/WorkspaceParts.h"
#include "core/model/CookieBrowserSource.h"
#include "core/model/DownloadError.h"
#include "core/model/MediaQualityPreset.h"
#include "core/model/SponsorBlockMode.h"
#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit/format/ZanthByteFormatter.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/EnumText.h"

namespace fetchwell {

using zanth::ZanthGlassTokens;

namespace {

QString qsBatch(const std::string& text) { return QString::fromStdString(text); }
QString batchButtonText(QString text) { return text.replace('&', "&&"); }

}  // namespace

// The entries the filter lets through; the form holds the ticks.
class PlaylistEntryListModel : public QAbstractListModel {
public:
    PlaylistEntryListModel(std::shared_ptr<PlaylistBatchFormState> form, QObject* parent)
        : QAbstractListModel(parent), form_(std::move(form)) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(entries_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) return {};
        const PlaylistEntryInfo& entry = entries_[static_cast<std::size_t>(index.row())];
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return qsBatch(entry.title);
        if (role == Qt::CheckStateRole) return form_->selectedEntryIDs.contains(entry.id) ? Qt::Checked : Qt::Unchecked;
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid() || index.row() >= rowCount()) return Qt::NoItemFlags;
        return entries_[static_cast<std::size_t>(index.row())].isUnavailable ? Qt::NoItemFlags : Qt::ItemIsEnabled;
    }
    void refilter() {
        beginResetModel();
        entries_ = form_->filteredEntries();
        endResetModel();
    }
    void ticksChanged() {
        if (rowCount() > 0) emit dataChanged(index(0), index(rowCount() - 1));
    }
    const PlaylistEntryInfo* entry(int row) const {
        return row >= 0 && row < rowCount() ? &entries_[static_cast<std::size_t>(row)] : nullptr;
    }
    const PlaylistBatchFormState& form() const { return *form_; }

private:
    std::shared_ptr<PlaylistBatchFormState> form_;
    std::vector<PlaylistEntryInfo> entries_;
};

namespace {

class PlaylistEntryDelegate : public QStyledItemDelegate {
public:
    PlaylistEntryDelegate(const PlaylistEntryListModel& model, QColor accent, QObject* parent)
        : QStyledItemDelegate(parent), model_(model), accent_(std::move(accent)) {}

    // No width of its own: a row asking for the list's width before its scroll bar showed would
    // push the durations out of view.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {1, 32}; }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const PlaylistEntryInfo* entry = model_.entry(index.row());
        if (!entry) return;
        const bool ticked = !entry->isUnavailable && model_.form().selectedEntryIDs.contains(entry->id);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRectF row = QRectF(option.rect).adjusted(0, 0, 0, -3);
        QPainterPath shape;
        shape.addRoundedRect(row, 7, 7);
        p->fillPath(shape, ticked ? ZanthGlassTokens::surface2() : ZanthGlassTokens::surface1());
        const QRectF box(row.left() + 10, row.center().y() - 7, 14, 14);
        if (entry->isUnavailable) {
            p->setPen(QPen(ZanthGlassTokens::textMuted(), 1.4));
            p->drawEllipse(box.adjusted(1, 1, -1, -1));
            p->drawLine(box.topRight() + QPointF(-3, 3), box.bottomLeft() + QPointF(3, -3));
        } else if (ticked) {
            p->setPen(Qt::NoPen);
            p->setBrush(accent_);
            p->drawRoundedRect(box, 3, 3);
            p->setPen(QPen(QColor(0, 0, 0, 220), 1.8));
            p->drawPolyline(QPolygonF(
                {box.topLeft() + QPointF(3, 7.5), box.topLeft() + QPointF(6, 10.5), box.topLeft() + QPointF(11, 4)}));
        } else {
            p->setPen(QPen(ZanthGlassTokens::textSecondary(), 1.2));
            p->setBrush(Qt::NoBrush);
            p->drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        }
        const QFont numberFont = zanth::zanthFont(11, QFont::Bold, zanth::ZanthFontDesign::monospaced);
        p->setFont(numberFont);
        p->setPen(accent_);
        const QRectF number(box.right() + 6, row.top(), 34, row.height());
        p->drawText(number, Qt::AlignRight | Qt::AlignVCenter, QString("%1").arg(entry->index, 2, 10, QChar('0')));
        double right = row.right() - 10;
        if (entry->durationSeconds && *entry->durationSeconds > 0) {
            const QString duration = qsBatch(zanth::ZanthByteFormatter::formatDuration(*entry->durationSeconds));
            const QFont durationFont = zanth::zanthFont(10.5, QFont::Normal, zanth::ZanthFontDesign::monospaced);
            p->setFont(durationFont);
            p->setPen(ZanthGlassTokens::textSecondary());
            const double width = QFontMetricsF(durationFont).horizontalAdvance(duration);
            p->drawText(QRectF(right - width, row.top(), width, row.height()), Qt::AlignVCenter, duration);
            right -= width + 10;
        }
        const QFont titleFont = zanth::zanthFont(12.5, ticked ? QFont::DemiBold : QFont::Normal);
        p->setFont(titleFont);
        p->setPen(entry->isUnavailable ? ZanthGlassTokens::textMuted() : ZanthGlassTokens::textPrimary());
        const double left = number.right() + 10;
        const double width = std::max(0.0, right - left);
        p->drawText(QRectF(left, row.top(), width, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetricsF(titleFont).elidedText(qsBatch(entry->title), Qt::ElideRight, width));
        // The list has the keyboard: its current row shows it.
        if (option.state & QStyle::State_HasFocus) {
            QColor ring = option.palette.color(QPalette::Highlight);
            ring.setAlphaF(0.9f);
            zanth::zanthStrokeInside(*p, row, 7, ring, 2.0);
        }
        p->restore();
    }

private:
    const PlaylistEntryListModel& model_;
    QColor accent_;
};

QWidget* tinted(QLayout* content, const QColor& fill, QWidget* parent = nullptr) {
    auto* box = new QWidget(parent);
    box->setLayout(content);
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QString("QWidget#tinted { background: rgba(%1,%2,%3,36); border-radius: 10px; }")
                           .arg(fill.red())
                           .arg(fill.green())
                           .arg(fill.blue()));
    box->setObjectName("tinted");
    return box;
}

}  // namespace

PlaylistBatchSheetView::PlaylistBatchSheetView(FetchwellViewModel& viewModel, QColor accent,
                                               const std::string& initialURL, QWidget* parent)
    : DownloadSheetDialog(viewModel, QSize(740, 660), parent),
      accent_(std::move(accent)),
      form_(std::make_shared<PlaylistBatchFormState>(PlaylistBatchFormState::make(initialURL, viewModel.settings()))) {
    setObjectName("playlistBatchSheet");
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(20, 20, 20, 20);
    root->setSpacing(12);
    root->addWidget(
        buildHeader("Playlist, Course & Series Batch Downloader", "Oynatma Listesi, Kurs & Dizi Toplu İndirici"));
    auto* subtitle =
        zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::caption), ZanthGlassTokens::textSecondary());
    bindText([subtitle](const QString& text) { subtitle->setText(text); },
             "44+ platforms: pick videos, quality, subtitles & dedicated folder in one batch",
             "44+ platform: videoları, kaliteyi, altyazıları ve playlist klasörünü tek seferde seçin");
    root->addWidget(subtitle);

    auto glass = [this](std::string en, std::string tr, bool active = false) {
        auto* button = new QPushButton();
        zanth::ZanthGlassButtonStyle::apply(button, active);
        bindText([button](const QString& text) { button->setText(batchButtonText(text)); }, std::move(en),
                 std::move(tr));
        return button;
    };

    auto* urlRow = new QHBoxLayout();
    urlRow->setSpacing(8);
    urlField_ = sheetField("https://www.youtube.com/playlist?list=…", true);
    urlField_->setText(qsBatch(form_->urlInput));
    connect(urlField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        form_->urlInput = text.toStdString();
        refresh();
    });
    setMainField(urlField_);
    // Return scans whatever the field holds, also the link whose list is on screen.
    connect(urlField_, &QLineEdit::returnPressed, this, [this] {
        if (viewModel_.ytDlpAvailable() && !form_->isProbing) runPlaylistProbe();
    });
    auto* scan = new QPushButton();
    zanth::ZanthGlassButtonStyle::apply(scan, true);
    connect(scan, &QPushButton::clicked, this, &PlaylistBatchSheetView::runPlaylistProbe);
    scan_ = scan;
    urlRow->addWidget(urlField_, 1);
    urlRow->addWidget(scan);
    root->addLayout(urlRow);

    auto* bannerRow = new QHBoxLayout();
    bannerRow->setContentsMargins(10, 10, 10, 10);
    auto* bannerText = zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::caption, QFont::DemiBold),
                                              ZanthGlassTokens::warning());
    bannerText->setWordWrap(true);
    bindText([bannerText](const QString& text) { bannerText->setText(text); },
             "YouTube Media Engine (yt-dlp) is not installed yet. Install it in 1 click without opening Terminal.",
             "YouTube Medya Motoru (yt-dlp) henüz kurulu değil. Terminal açmadan tek tıkla kurabilirsiniz.");
    install_ = glass("1-Click Install", "Tek Tıkla Kur", true);
    connect(install_, &QAbstractButton::clicked, this,
            [this] { viewModel_.installMediaEngine(MediaInstallConsent(), false); });
    bannerRow->addWidget(bannerText, 1);
    bannerRow->addWidget(install_);
    banner_ = tinted(bannerRow, ZanthGlassTokens::warning());
    root->addWidget(banner_);

    auto* errorRow = new QHBoxLayout();
    errorRow->setContentsMargins(9, 9, 9, 9);
    error_ =
        zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::caption), ZanthGlassTokens::textPrimary());
    error_->setWordWrap(true);
    retry_ = glass("Retry with Cookies", "Çerezlerle Dene");
    connect(retry_, &QAbstractButton::clicked, this, [this] {
        form_->options.useBrowserCookies = true;
        cookies_->setChecked(true);
        runPlaylistProbe();
    });
    errorRow->addWidget(error_, 1);
    errorRow->addWidget(retry_);
    errorRow_ = tinted(errorRow, ZanthGlassTokens::danger());
    root->addWidget(errorRow_);

    // The list: summary, selection tools and checklist, or the hint before a scan.
    auto* listColumn = new QVBoxLayout();
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(8);
    // One line whatever the title holds: a long one is cut at its end.
    summary_ = new ElidedLabel(Qt::ElideRight);
    summary_->setFont(zanth::zanthFont(14, QFont::Bold));
    zanth::zanthSetLabelColor(summary_, ZanthGlassTokens::textPrimary());
    summaryDetails_ = zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::caption), accent_);
    summaryDetails_->setTextFormat(Qt::PlainText);
    auto* summaryText = new QVBoxLayout();
    summaryText->setSpacing(2);
    summaryText->addWidget(summary_);
    summaryText->addWidget(summaryDetails_);
    selectedBadge_ = zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::caption, QFont::Bold),
                                            ZanthGlassTokens::success());
    auto* summaryRow = new QHBoxLayout();
    summaryRow->setSpacing(12);
    summaryRow->addLayout(summaryText, 1);
    summaryRow->addWidget(selectedBadge_);
    listColumn->addLayout(summaryRow);
    auto* tools = new QHBoxLayout();
    tools->setSpacing(8);
    filter_ = sheetField();
    bindText([this](const QString& text) { filter_->setPlaceholderText(text); }, "Filter videos…", "Video filtrele…");
    connect(filter_, &QLineEdit::textEdited, this, [this](const QString& text) {
        form_->titleFilter = text.toStdString();
        refreshList();
    });
    range_ = sheetField();
    bindText([this](const QString& text) { range_->setPlaceholderText(text); }, "Range (e.g. 1-10, 15)",
             "Aralık (örn. 1-10, 15)");
    connect(range_, &QLineEdit::textEdited, this, [this](const QString& text) {
        form_->rangeExpression = text.toStdString();
        refresh();
    });
    apply_ = glass("Apply", "Uygula");
    auto applyRange = [this] {
        form_->applyRangeSelection();
        model_->ticksChanged();
        refresh();
    };
    connect(apply_, &QAbstractButton::clicked, this, applyRange);
    connect(range_, &QLineEdit::returnPressed, this, applyRange);
    auto* all = glass("All", "Tümü");
    connect(all, &QAbstractButton::clicked, this, [this] {
        form_->selectAllAvailable();
        model_->ticksChanged();
        refresh();
    });
    auto* none = glass("None", "Temizle");
    connect(none, &QAbstractButton::clicked, this, [this] {
        form_->selectedEntryIDs.clear();
        model_->ticksChanged();
        refresh();
    });
    tools->addWidget(filter_, 2);
    tools->addWidget(range_, 2);
    tools->addWidget(apply_);
    tools->addWidget(all);
    tools->addWidget(none);
    listColumn->addLayout(tools);
    model_ = new PlaylistEntryListModel(form_, this);
    list_ = new QListView();
    list_->setModel(model_);
    list_->setItemDelegate(new PlaylistEntryDelegate(*model_, accent_, list_));
    list_->setUniformItemSizes(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows are as wide as the list: the durations at their end stay in view.
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setResizeMode(QListView::Adjust);
    list_->viewport()->setAutoFillBackground(false);
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (const PlaylistEntryInfo* entry = model_->entry(index.row())) {
            form_->toggle(entry->id);
            model_->ticksChanged();
            refresh();
        }
    });
    listColumn->addWidget(list_, 1);
    listPage_ = new QWidget();
    listPage_->setLayout(listColumn);
    auto* placeholderColumn = new QVBoxLayout();
    auto* hint =
        zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::caption), ZanthGlassTokens::textSecondary());
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    bindText([hint](const QString& text) { hint->setText(text); },
             "Paste a playlist, course, album, series, or podcast RSS URL (YouTube, Udemy, Vimeo, SoundCloud, "
             "Bilibili, TED, PeerTube & 44+ sites) and click Scan Playlist.",
             "Bir oynatma listesi, kurs, albüm, dizi veya podcast RSS bağlantısı yapıştırın ve Listeyi Tara'ya "
             "basın.");
    placeholderColumn->addStretch(1);
    placeholderColumn->addWidget(hint);
    placeholderColumn->addStretch(1);
    placeholder_ = sheetCard(placeholderColumn);
    listArea_ = new QStackedWidget();
    listArea_->addWidget(listPage_);
    listArea_->addWidget(placeholder_);
    root->addWidget(listArea_, 1);

    // Batch options: each first-row control under its heading, the save folder at the far end.
    auto* optionsColumn = new QVBoxLayout();
    optionsColumn->setSpacing(10);
    auto* firstRow = new QHBoxLayout();
    firstRow->setSpacing(12);
    auto headed = [this](QWidget* control, std::string en, std::string tr, Qt::Alignment align) {
        auto* group = new QVBoxLayout();
        group->setSpacing(3);
        auto* heading =
            zanth::zanthPlainLabel("", zanth::zanthFont(10, QFont::DemiBold), ZanthGlassTokens::textSecondary());
        bindText([heading](const QString& text) { heading->setText(text); }, std::move(en), std::move(tr));
        group->addWidget(heading, 0, align);
        group->addWidget(control, 0, align);
        // Side by side, the headings share a line whatever the controls' heights.
        group->addStretch(1);
        return group;
    };
    quality_ = new QComboBox();
    quality_->setFixedWidth(190);
    for (MediaQualityPreset preset : zanth::allEnumCases<MediaQualityPreset>()) {
        quality_->addItem("", static_cast<int>(preset));
    }
    connect(quality_, &QComboBox::activated, this, [this](int index) {
        form_->options.quality = static_cast<MediaQualityPreset>(quality_->itemData(index).toInt());
        refresh();
    });
    sponsor_ = new QComboBox();
    sponsor_->setFixedWidth(155);
    for (SponsorBlockMode mode : zanth::allEnumCases<SponsorBlockMode>()) sponsor_->addItem("", static_cast<int>(mode));
    connect(sponsor_, &QComboBox::activated, this, [this](int index) {
        form_->options.sponsorBlockMode = static_cast<SponsorBlockMode>(sponsor_->itemData(index).toInt());
    });
    subtitleLanguages_ = sheetField("tr,en");
    subtitleLanguages_->setFont(zanth::zanthFont(11, QFont::Normal, zanth::ZanthFontDesign::monospaced));
    subtitleLanguages_->setFixedWidth(110);
    subtitleLanguages_->setText(qsBatch(form_->options.subtitleLanguages));
    connect(subtitleLanguages_, &QLineEdit::textEdited, this,
            [this](const QString& text) { form_->options.subtitleLanguages = text.toStdString(); });
    auto* folder = new QPushButton();
    zanth::ZanthGlassButtonStyle::apply(folder, false);
    connect(folder, &QPushButton::clicked, this, &PlaylistBatchSheetView::chooseFolder);
    folder_ = folder;
    // The pickers and the folder button stand as tall as the languages field.
    const int controlHeight = subtitleLanguages_->sizeHint().height();
    quality_->setFixedHeight(controlHeight);
    sponsor_->setFixedHeight(controlHeight);
    folder_->setFixedHeight(controlHeight);
    firstRow->addLayout(headed(quality_, "Quality / Format", "Kalite / Format", Qt::AlignLeading));
    firstRow->addLayout(headed(subtitleLanguages_, "Subtitle Languages", "Altyazı Dilleri", Qt::AlignLeading));
    firstRow->addStretch(1);
    firstRow->addLayout(headed(folder_, "Save Folder", "Kayıt Klasörü", Qt::AlignTrailing));
    optionsColumn->addLayout(firstRow);
    auto* switches = new QHBoxLayout();
    auto check = [&](bool value, std::string en, std::string tr, std::function<void(bool)> set) {
        auto* box = new QCheckBox();
        box->setChecked(value);
        bindText([box](const QString& text) { box->setText(batchButtonText(text)); }, std::move(en), std::move(tr));
        connect(box, &QCheckBox::toggled, this, [this, set = std::move(set)](bool on) {
            set(on);
            refresh();
        });
        switches->addWidget(box);
        return box;
    };
    subtitles_ = check(form_->options.downloadSubtitles, "Subtitles (.srt)", "Altyazı (.srt)",
                       [this](bool on) { form_->options.downloadSubtitles = on; });
    check(form_->options.numberedFilenamePrefix, "Numbered (01 - …)", "Numaralı (01 - …)",
          [this](bool on) { form_->options.numberedFilenamePrefix = on; });
    check(form_->options.createPlaylistSubfolder, "Dedicated Folder", "Playlist Klasörü",
          [this](bool on) { form_->options.createPlaylistSubfolder = on; });
    cookies_ = check(form_->options.useBrowserCookies, "Browser Cookies", "Tarayıcı Çerezleri",
                     [this](bool on) { form_->options.useBrowserCookies = on; });
    cookieBrowser_ = new QComboBox();
    fillCookieBrowserPicker(cookieBrowser_, form_->options.cookieBrowser);
    connect(cookieBrowser_, &QComboBox::activated, this, [this](int index) {
        form_->options.cookieBrowser = static_cast<CookieBrowserSource>(cookieBrowser_->itemData(index).toInt());
    });
    cookieBrowser_->setFixedWidth(120);
    switches->addWidget(cookieBrowser_);
    switches->addStretch(1);
    switches->addWidget(sponsor_);
    optionsColumn->addLayout(switches);
    root->addWidget(sheetCard(optionsColumn));

    auto* footer = new QHBoxLayout();
    auto* folderNote = new ElidedLabel(Qt::ElideMiddle);
    folderNote->setFont(zanth::zanthFont(zanth::ZanthTextStyle::caption));
    zanth::zanthSetLabelColor(folderNote, accent_);
    folderNote_ = folderNote;
    footer->addWidget(folderNote_, 3);
    // Cancel and Queue stay at the end also while there is no batch folder to name.
    footer->addStretch(1);
    cancel_ = footerCancelButton();
    QPushButton* queue = footerButton({}, {}, true, "bolt.fill");
    connect(queue, &QPushButton::clicked, this, &PlaylistBatchSheetView::submitBatch);
    queue_ = queue;
    footer->addWidget(cancel_);
    footer->addWidget(queue_);
    root->addLayout(footer);

    connect(&viewModel_, &FetchwellViewModel::ytDlpAvailableChanged, this, &PlaylistBatchSheetView::refresh);
    connect(&viewModel_, &FetchwellViewModel::isInstallingMediaEngineChanged, this, &PlaylistBatchSheetView::refresh);
    languageChanged();
}

void PlaylistBatchSheetView::showEvent(QShowEvent* event) {
    DownloadSheetDialog::showEvent(event);
    // A sheet opened with a link scans it by itself, once, when the media tool is there.
    if (autoScanned_) return;
    autoScanned_ = true;
    if (form_->scanEnabled(viewModel_.ytDlpAvailable())) runPlaylistProbe();
}

void PlaylistBatchSheetView::languageChanged() {
    const auto language = viewModel_.language();
    for (int i = 0; i < quality_->count(); ++i) {
        quality_->setItemText(i,
                              qsBatch(label(static_cast<MediaQualityPreset>(quality_->itemData(i).toInt()), language)));
    }
    quality_->setCurrentIndex(quality_->findData(static_cast<int>(form_->options.quality)));
    for (int i = 0; i < sponsor_->count(); ++i) {
        sponsor_->setItemText(i,
                              qsBatch(label(static_cast<SponsorBlockMode>(sponsor_->itemData(i).toInt()), language)));
    }
    sponsor_->setCurrentIndex(sponsor_->findData(static_cast<int>(form_->options.sponsorBlockMode)));
    refreshList();
}

void PlaylistBatchSheetView::refreshList() {
    model_->refilter();
    refresh();
}

void PlaylistBatchSheetView::refresh() {
    const PlaylistBatchFormState& form = *form_;
    const bool engine = viewModel_.ytDlpAvailable();
    scan_->setText(form.isProbing ? words("Scanning…", "Taranıyor…") : words("Scan Playlist", "Listeyi Tara"));
    scan_->setEnabled(form.scanEnabled(engine));
    banner_->setVisible(!engine);
    install_->setEnabled(!viewModel_.isInstallingMediaEngine());
    errorRow_->setVisible(form.probeError.has_value());
    if (form.probeError) error_->setText(qsBatch(*form.probeError));
    retry_->setVisible(form.retryWithCookiesShown());
    listArea_->setCurrentWidget(form.playlistInfo ? listPage_ : placeholder_);
    const std::size_t selected = form.selectedItems().size();
    if (form.playlistInfo) {
        const std::string chosen = std::to_string(selected);
        static_cast<ElidedLabel*>(summary_)->setFullText(qsBatch(form.playlistInfo->title));
        summaryDetails_->setText(qsBatch(form.summaryDetails(viewModel_.language())));
        selectedBadge_->setText(words(chosen + " selected", chosen + " seçili"));
    }
    apply_->setEnabled(form.applyEnabled());
    const bool audio = isAudioOnly(form.options.quality);
    subtitles_->setEnabled(!audio);
    subtitleLanguages_->setEnabled(!audio && form.options.downloadSubtitles);
    cookieBrowser_->setVisible(form.options.useBrowserCookies);
    const std::string n = std::to_string(selected);
    queue_->setText(words("Queue " + n + " Video(s)", n + " Videoyu Kuyruğa Ekle"));
    queue_->setEnabled(form.queueEnabled());
    const std::filesystem::path folder(form.destinationDirectory);
    folder_->setText(qsBatch(folder.filename().empty() ? form.destinationDirectory : folder.filename().string()) +
                     " ▾");
    folder_->setToolTip(bars::plainToolTip(qsBatch(form.destinationDirectory)));
    const std::optional<std::string> batchFolder = form.batchFolder(viewModel_.settings().enableSmartFolders);
    folderNote_->setVisible(batchFolder.has_value());
    if (batchFolder) static_cast<ElidedLabel*>(folderNote_)->setFullText(qsBatch(*batchFolder));
    list_->viewport()->update();
}

void PlaylistBatchSheetView::runPlaylistProbe() {
    form_->probeStarted();
    refresh();
    const std::string url = form_->urlInput;
    std::shared_ptr<PlaylistBatchFormState> form = form_;
    QPointer<PlaylistBatchSheetView> sheet(this);
    viewModel_.probePlaylist(url, form->options.useBrowserCookies, form->options.cookieBrowser,
                             [form, sheet, url, language = viewModel_.language()](
                                 std::optional<PlaylistMetadataInfo> info, std::exception_ptr error) {
                                 if (info) {
                                     form->probeSucceeded(url, std::move(*info));
                                 } else {
                                     std::string message =
                                         zanth::zanthText("Unknown error", "Bilinmeyen hata", language);
                                     try {
                                         if (error) std::rethrow_exception(error);
                                     } catch (const DownloadError& e) {
                                         message = e.errorDescription(language);
                                     } catch (const std::exception& e) {
                                         message = e.what();
                                     } catch (...) {}
                                     form->probeFailed(std::move(message));
                                 }
                                 if (sheet) sheet->refreshList();
                             });
}

void PlaylistBatchSheetView::chooseFolder() {
    const QString chosen = chooseSheetFolder(this, words("Choose Save Folder", "Kayıt Klasörünü Seç"),
                                             qsBatch(form_->destinationDirectory));
    if (chosen.isEmpty()) return;
    form_->destinationDirectory = chosen.toStdString();
    form_->options.baseDestinationDirectory = form_->destinationDirectory;
    refresh();
}

void PlaylistBatchSheetView::submitBatch() {
    if (!form_->queueEnabled()) return;
    viewModel_.enqueuePlaylistBatch(form_->request());
    accept();
}

}  // namespace fetchwell
