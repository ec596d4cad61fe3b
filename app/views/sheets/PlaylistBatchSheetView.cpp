/*
 * Builds the sheet that scans a playlist link, lists its entries with ticks and queues the chosen
 * ones together. The state sits in a shared `PlaylistBatchFormState`: handlers write to it and
 * then call `refresh()`, which sets the widgets from it. The list model holds a filtered copy of
 * the entries, so a new filter or scan result goes through `refreshList()`, while ticks are read
 * straight from the form. A scan runs through the view model, and its callback keeps the form
 * alive but merely watches the sheet, which may be closed by then.
 */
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
#include "app/views/parts/BarWidgets.h"
#include "app/views/parts/WorkspaceParts.h"
#include "core/media/DownloadErrorAdvisor.h"
#include "core/model/CookieBrowserSource.h"
#include "core/model/DownloadError.h"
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

namespace fetchwell {

using zanth::ZanthGlassTokens;

namespace {

// `fromStdString` reads the bytes as UTF-8, so Turkish letters and titles from the web come
// through whole.
QString qsBatch(const std::string& text) { return QString::fromStdString(text); }
// Qt takes a single "&" in a button title as a shortcut mark and draws "&&" as one "&". "Kurs &
// Dizi" therefore becomes "Kurs && Dizi" here and is shown with one "&". Apply it once per text: a
// second pass would make two show up.
QString batchButtonText(QString text) { return text.replace('&', "&&"); }

}  // namespace

// The entries the filter lets through; the form holds the ticks.
class PlaylistEntryListModel : public QAbstractListModel {
public:
    // The form is shared with the sheet, so both see the same ticks. `entries_` starts empty and
    // stays so until the first `refilter()`.
    PlaylistEntryListModel(std::shared_ptr<PlaylistBatchFormState> form, QObject* parent)
        : QAbstractListModel(parent), form_(std::move(form)) {}

    // A flat list: a valid parent is a row, and rows have no children, hence 0.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(entries_.size());
    }
    // The tick comes from the form at the moment of asking, so there is no second copy to keep in
    // step. The sheet's delegate does not draw from these roles, it uses `entry()` and `form()`; a
    // new visible detail has to be added there, while accessibility readers get their text here.
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) return {};
        const PlaylistEntryInfo& entry = entries_[static_cast<std::size_t>(index.row())];
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return qsBatch(entry.title);
        if (role == Qt::CheckStateRole) return form_->selectedEntryIDs.contains(entry.id) ? Qt::Checked : Qt::Unchecked;
        return {};
    }
    // An unavailable entry gets no flags and so counts as disabled. Available ones are enabled but
    // not user-checkable: the view never edits a tick itself, the sheet's click handler does it
    // through the form.
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid() || index.row() >= rowCount()) return Qt::NoItemFlags;
        return entries_[static_cast<std::size_t>(index.row())].isUnavailable ? Qt::NoItemFlags : Qt::ItemIsEnabled;
    }
    // The assignment has to stay between the begin and end calls, as the row count may change and
    // views must drop their old indexes. Ticks survive a new filter because the form keeps them by
    // entry id, not by row. Pointers handed out earlier by `entry()` are dead afterwards.
    void refilter() {
        beginResetModel();
        entries_ = form_->filteredEntries();
        endResetModel();
    }
    // For changes that leave the rows as they are: views repaint but keep their place, which a
    // reset would not promise. An empty list has no first or last index to report, so it is
    // skipped.
    void ticksChanged() {
        if (rowCount() > 0) emit dataChanged(index(0), index(rowCount() - 1));
    }
    // The pointer leads into `entries_` and lasts until the next `refilter()`. A row outside the
    // list gives null, including the -1 of an invalid index.
    const PlaylistEntryInfo* entry(int row) const {
        return row >= 0 && row < rowCount() ? &entries_[static_cast<std::size_t>(row)] : nullptr;
    }
    const PlaylistBatchFormState& form() const { return *form_; }

private:
    std::shared_ptr<PlaylistBatchFormState> form_;
    // A copy taken at the last `refilter()`. Changing the form's entries or its filter text does
    // not show until that is called again.
    std::vector<PlaylistEntryInfo> entries_;
};

namespace {

// Draws whole rows by hand, without the base class's painting: tick mark, number, title and, at
// the far end, the duration. The duration is placed before the title, because the title gets
// whatever width is left.
class PlaylistEntryDelegate : public QStyledItemDelegate {
public:
    PlaylistEntryDelegate(const PlaylistEntryListModel& model, QColor accent, QObject* parent)
        : QStyledItemDelegate(parent), model_(model), accent_(std::move(accent)) {}

    // No width of its own: a row asking for the list's width before its scroll bar showed would
    // push the durations out of view.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {1, 34}; }

    // With a row from 0 to 700, the mark spans 10 to 24, the number 34 to 62, and the title starts
    // at 72. The right edge is 690; a duration 40 wide moves the title's end to 640, which leaves
    // the title 568.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const PlaylistEntryInfo* entry = model_.entry(index.row());
        // Leaves before `save()`, so the painter's save and restore stay paired.
        if (!entry) return;
        // Availability is tested too: an id that is in the selection while its entry is
        // unavailable is not drawn as ticked.
        const bool ticked = !entry->isUnavailable && model_.form().selectedEntryIDs.contains(entry->id);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // Rows stand 5 apart.
        const QRectF row = QRectF(option.rect).adjusted(0, 0, 0, -5);
        // The fill covers the shortened row, 29 of the 34 units that `sizeHint` asks for; the rest
        // shows as the gap.
        QPainterPath shape;
        shape.addRoundedRect(row, 8, 8);
        p->fillPath(shape, ticked ? ZanthGlassTokens::surface2() : ZanthGlassTokens::surface1());
        const QRectF box(row.left() + 10, row.center().y() - 7, 14, 14);
        const char* mark = entry->isUnavailable ? "slash.circle" : ticked ? "checkmark.square.fill" : "square";
        const QColor markTint = entry->isUnavailable ? ZanthGlassTokens::textMuted()
                                : ticked             ? accent_
                                                     : ZanthGlassTokens::textSecondary();
        // The pixmap is asked for at the device's pixel ratio, so a 14-unit mark is rendered with
        // 28 pixels on a 2x screen instead of being stretched.
        p->drawPixmap(box.topLeft(),
                      sheetSymbolIcon(mark, 14, markTint).pixmap(QSize(14, 14), p->device()->devicePixelRatioF()));
        // The interface font's digits are of equal width already.
        const QFont numberFont = zanth::zanthFont(zanth::ZanthTextStyle::caption, QFont::Bold);
        p->setFont(numberFont);
        p->setPen(accent_);
        const QRectF number(box.right() + 10, row.top(), 28, row.height());
        // At least two digits, padded with zeros: 7 reads "07" and 12 reads "12". The width is a
        // minimum, so 123 keeps its three digits.
        p->drawText(number, Qt::AlignRight | Qt::AlignVCenter, QString("%1").arg(entry->index, 2, 10, QChar('0')));
        double right = row.right() - 10;
        // A missing duration and one of 0 are treated alike: nothing is drawn and the title may
        // run up to the right edge.
        if (entry->durationSeconds && *entry->durationSeconds > 0) {
            const QString duration = qsBatch(zanth::ZanthByteFormatter::formatDuration(*entry->durationSeconds));
            const QFont durationFont = zanth::zanthFont(9.5);
            p->setFont(durationFont);
            p->setPen(ZanthGlassTokens::textSecondary());
            const double width = QFontMetricsF(durationFont).horizontalAdvance(duration);
            // The box is exactly as wide as the text and ends at `right`, which lines the
            // durations up at their ends without right alignment.
            p->drawText(QRectF(right - width, row.top(), width, row.height()), Qt::AlignVCenter, duration);
            right -= width + 10;
        }
        // A ticked title is heavier and therefore wider. The cut below has to be measured with
        // this same font, or the text would overrun its box or end too early.
        const QFont titleFont = zanth::zanthFont(12.5, ticked ? QFont::DemiBold : QFont::Normal);
        p->setFont(titleFont);
        p->setPen(entry->isUnavailable ? ZanthGlassTokens::textMuted() : ZanthGlassTokens::textPrimary());
        const double left = number.right() + 10;
        // In a very narrow list the duration can reach past the title's start; the width then
        // stops at 0 instead of turning negative.
        const double width = std::max(0.0, right - left);
        p->drawText(QRectF(left, row.top(), width, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetricsF(titleFont).elidedText(qsBatch(entry->title), Qt::ElideRight, width));
        // The list has the keyboard: its current row shows it.
        if (option.state & QStyle::State_HasFocus) zanth::zanthPaintFocusRing(*p, row, 7, option.palette);
        p->restore();
    }

private:
    // Borrowed, not owned: the model has to be alive whenever a row is painted.
    const PlaylistEntryListModel& model_;
    QColor accent_;
};

// `content` on `fill` at 14 % in a rounded rectangle of `radius`.
QWidget* tinted(QLayout* content, const QColor& fill, double radius) {
    // The box takes over the layout, and the widgets in it become the box's children. It has no
    // parent itself until the caller adds it to a layout.
    auto* box = new SheetPanel(zanth::zanthWithOpacity(fill, 0.14), radius);
    box->setLayout(content);
    box->setObjectName("tinted");
    return box;
}

}  // namespace

// The form is made first, from the link and the saved settings, because fields, checkboxes and
// pickers below take their starting values from it. Several handlers use members that are created
// further down; that works because they capture `this` and read the member when they run, not when
// they are connected.
PlaylistBatchSheetView::PlaylistBatchSheetView(FetchwellViewModel& viewModel, QColor accent,
                                               const std::string& initialURL, QWidget* parent)
    : DownloadSheetDialog(viewModel, QSize(740, 660), parent),
      accent_(std::move(accent)),
      form_(std::make_shared<PlaylistBatchFormState>(PlaylistBatchFormState::make(initialURL, viewModel.settings()))) {
    setObjectName("playlistBatchSheet");
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(20, 20, 20, 20);
    root->setSpacing(12);
    auto* subtitle =
        zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::caption), ZanthGlassTokens::textSecondary());
    // The label is created empty and gets its words through `bindText`, which is handed the
    // English and the Turkish wording together. The setter captures the pointer by value, as the
    // local variable is gone when the constructor returns.
    bindText([subtitle](const QString& text) { subtitle->setText(text); },
             "44+ platforms: pick videos, quality, subtitles & dedicated folder in one batch",
             "44+ platform: videoları, kaliteyi, altyazıları ve playlist klasörünü tek seferde seçin");
    root->addWidget(buildHeader("Playlist, Course & Series Batch Downloader",
                                "Oynatma Listesi, Kurs & Dizi Toplu İndirici", std::nullopt, subtitle));

    // Makes a glass button with bound text. The button has no parent yet, so each result has to be
    // placed in a layout.
    auto glass = [this](std::string en, std::string tr, bool active = false) {
        auto* button = new QPushButton();
        zanth::ZanthGlassButtonStyle::apply(button, active);
        bindText([button](const QString& text) { button->setText(batchButtonText(text)); }, std::move(en),
                 std::move(tr));
        return button;
    };

    auto* urlRow = new QHBoxLayout();
    urlRow->setSpacing(8);
    urlField_ = sheetField("https://www.youtube.com/playlist?list=…");
    zanth::zanthGlassInputField(urlField_, 9, 10, 8);
    urlField_->setFont(zanth::zanthFont(12.5, QFont::Normal, zanth::ZanthFontDesign::monospaced));
    urlField_->setText(qsBatch(form_->urlInput));
    // `textEdited` reports typing, not `setText`, so filling the field from the form above does
    // not write back into the form. The refresh is needed because the link decides whether Scan is
    // enabled.
    connect(urlField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        form_->urlInput = text.toStdString();
        refresh();
    });
    setMainField(urlField_);
    // Return scans whatever the field holds, also the link whose list is on screen.
    connect(urlField_, &QLineEdit::returnPressed, this, [this] {
        // Return does not pass through the Scan button, so its disabled state offers no protection
        // here. Without these two tests the key could start a scan with no media tool, or a second
        // one beside the first.
        if (viewModel_.ytDlpAvailable() && !form_->isProbing) runPlaylistProbe();
    });
    auto* scan = new QPushButton();
    zanth::ZanthPrimaryButtonStyle::apply(scan);
    connect(scan, &QPushButton::clicked, this, &PlaylistBatchSheetView::runPlaylistProbe);
    scan_ = scan;
    urlRow->addWidget(urlField_, 1);
    urlRow->addWidget(scan);
    root->addLayout(urlRow);

    auto* bannerRow = new QHBoxLayout();
    bannerRow->setContentsMargins(10, 10, 10, 10);
    bannerRow->setSpacing(10);
    auto* bannerMark = new QLabel();
    bannerMark->setPixmap(
        sheetSymbolIcon("exclamationmark.triangle.fill", 14, ZanthGlassTokens::warning()).pixmap(14, 14));
    auto* bannerHeadline = zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::caption, QFont::Bold),
                                                  ZanthGlassTokens::textPrimary());
    bannerHeadline->setWordWrap(true);
    bindText([bannerHeadline](const QString& text) { bannerHeadline->setText(text); },
             "YouTube Media Engine (yt-dlp) is not installed yet.",
             "YouTube Medya Motoru (yt-dlp) henüz kurulu değil.");
    auto* bannerHint = zanth::zanthPlainLabel("", zanth::zanthFont(9.5), ZanthGlassTokens::textSecondary());
    bannerHint->setWordWrap(true);
    bindText([bannerHint](const QString& text) { bannerHint->setText(text); },
             "Install it in 1 click without opening Terminal.", "Terminal açmadan tek tıkla kurabilirsiniz.");
    auto* bannerTexts = new QVBoxLayout();
    bannerTexts->setSpacing(2);
    bannerTexts->addWidget(bannerHeadline);
    bannerTexts->addWidget(bannerHint);
    // Created without words: the label depends on whether an installation is running, so
    // `refresh()` writes it.
    install_ = footerButton({}, {}, true, "arrow.down.circle.fill");
    // Nothing is updated here. The outcome comes back through the view model's change signals,
    // connected at the end of this constructor, and they lead to `refresh()`.
    connect(install_, &QAbstractButton::clicked, this,
            [this] { viewModel_.installMediaEngine(MediaInstallConsent(), false); });
    bannerRow->addWidget(bannerMark, 0, Qt::AlignVCenter);
    bannerRow->addLayout(bannerTexts, 1);
    bannerRow->addWidget(install_, 0, Qt::AlignVCenter);
    banner_ = tinted(bannerRow, ZanthGlassTokens::warning(), 10);
    root->addWidget(banner_);

    auto* errorRow = new QHBoxLayout();
    errorRow->setContentsMargins(9, 9, 9, 9);
    errorRow->setSpacing(8);
    auto* errorMark = new QLabel();
    errorMark->setPixmap(
        sheetSymbolIcon("exclamationmark.triangle.fill", 13, ZanthGlassTokens::danger()).pixmap(13, 13));
    error_ =
        zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::caption), ZanthGlassTokens::textPrimary());
    error_->setWordWrap(true);
    // At most two lines: a longer message is cut, the row keeps its height.
    error_->setMaximumHeight(2 * error_->fontMetrics().lineSpacing());
    retry_ = glass("Retry with Cookies", "Çerezlerle Dene");
    retry_->setFont(zanth::zanthFont(11));
    // The option is written directly as well as through the checkbox, because `setChecked` emits
    // nothing when the box is ticked already. Both come before the probe, which reads the option
    // when it starts.
    connect(retry_, &QAbstractButton::clicked, this, [this] {
        form_->options.useBrowserCookies = true;
        cookies_->setChecked(true);
        runPlaylistProbe();
    });
    errorRow->addWidget(errorMark, 0, Qt::AlignVCenter);
    errorRow->addWidget(error_, 1);
    errorRow->addSpacing(4);
    errorRow->addWidget(retry_, 0, Qt::AlignVCenter);
    errorRow_ = tinted(errorRow, ZanthGlassTokens::danger(), 9);
    root->addWidget(errorRow_);

    // The list: summary, selection tools and checklist, or the hint before a scan.
    auto* listColumn = new QVBoxLayout();
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(8);
    // One line whatever the title holds: a long one is cut at its end.
    summary_ = new ElidedLabel(Qt::ElideRight);
    summary_->setFont(zanth::zanthFont(14, QFont::Bold));
    zanth::zanthSetLabelColor(summary_, ZanthGlassTokens::textPrimary());
    // The details: uploader, available videos and the whole length, each after its symbol.
    auto detail = [this](std::string_view symbol, QLabel*& text) {
        // Writes the new label to the member passed by reference, so `refresh()` can change its
        // text, and returns the row with symbol and text, so both can be hidden together.
        text = zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::caption), accent_);
        return sheetSymbolText(symbol, 10, accent_, text, 4);
    };
    summaryUploaderRow_ = detail("person.fill", summaryUploader_);
    // The count is shown for every scanned list, so its row is not kept as a member; the other two
    // rows are hidden when they have nothing to say.
    QWidget* countRow = detail("play.square.stack.fill", summaryCount_);
    summaryDurationRow_ = detail("clock", summaryDuration_);
    auto* details = new QHBoxLayout();
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(10);
    details->addWidget(summaryUploaderRow_);
    details->addWidget(countRow);
    details->addWidget(summaryDurationRow_);
    details->addStretch(1);
    auto* summaryText = new QVBoxLayout();
    summaryText->setSpacing(2);
    summaryText->addWidget(summary_);
    summaryText->addLayout(details);
    selectedBadge_ = zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::caption, QFont::Bold),
                                            ZanthGlassTokens::success());
    auto* badge = new SheetPanel(zanth::zanthWithOpacity(ZanthGlassTokens::success(), 0.16), -1);
    auto* badgeRow = new QHBoxLayout(badge);
    badgeRow->setContentsMargins(10, 4, 10, 4);
    badgeRow->addWidget(selectedBadge_);
    auto* summaryRow = new QHBoxLayout();
    summaryRow->setContentsMargins(10, 10, 10, 10);
    summaryRow->setSpacing(12);
    summaryRow->addLayout(summaryText, 1);
    summaryRow->addWidget(badge, 0, Qt::AlignVCenter);
    auto* summaryBar = new SheetPanel(ZanthGlassTokens::surface2(), 10);
    summaryBar->setObjectName("playlistSummaryBar");
    summaryBar->setLayout(summaryRow);
    listColumn->addWidget(summaryBar);
    auto* tools = new QHBoxLayout();
    tools->setSpacing(8);
    filter_ = sheetField();
    bindText([this](const QString& text) { filter_->setPlaceholderText(text); }, "Filter videos…", "Video filtrele…");
    // Typing here changes which rows exist, so it needs `refreshList()`; a plain `refresh()` would
    // leave the old rows in place.
    connect(filter_, &QLineEdit::textEdited, this, [this](const QString& text) {
        form_->titleFilter = text.toStdString();
        refreshList();
    });
    range_ = sheetField();
    zanth::zanthGlassInputField(range_, 7, 8, 5, ZanthGlassTokens::surface1());
    // Small enough for the whole placeholder in the field's fixed width.
    range_->setFont(zanth::zanthFont(9, QFont::Normal, zanth::ZanthFontDesign::monospaced));
    range_->setFixedWidth(140);
    bindText([this](const QString& text) { range_->setPlaceholderText(text); }, "Range (e.g. 1-10, 15)",
             "Aralık (örn. 1-10, 15)");
    // Typing a range just stores it and updates the Apply button. The ticks do not move until
    // Apply or Return, so a half-typed "1-1" on the way to "1-10" changes nothing.
    connect(range_, &QLineEdit::textEdited, this, [this](const QString& text) {
        form_->rangeExpression = text.toStdString();
        refresh();
    });
    apply_ = glass("Apply", "Uygula");
    // Shared by Apply and the Return key. The form changes first, then the rows are told to
    // repaint, then the counts and the Queue button follow from the new ticks.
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
    // Clears the whole selection, also the ticks of entries that the title filter hides at the
    // moment.
    connect(none, &QAbstractButton::clicked, this, [this] {
        form_->selectedEntryIDs.clear();
        model_->ticksChanged();
        refresh();
    });
    // The filter field: the magnifying glass before the text, on the quietest fill.
    auto* filterBox = new SheetPanel(ZanthGlassTokens::surface1(), 7);
    auto* filterRow = new QHBoxLayout(filterBox);
    filterRow->setContentsMargins(8, 0, 0, 0);
    filterRow->setSpacing(6);
    auto* glassMark = new QLabel();
    glassMark->setPixmap(sheetSymbolIcon("magnifyingglass", 10, ZanthGlassTokens::textMuted()).pixmap(10, 10));
    filterRow->addWidget(glassMark);
    // The surrounding panel already paints the fill, so the field itself is given transparent
    // colours.
    zanth::zanthGlassInputField(filter_, 7, 0, 5, Qt::transparent, Qt::transparent);
    filter_->setFont(zanth::zanthFont(zanth::ZanthTextStyle::caption));
    filterRow->addWidget(filter_, 1);
    tools->addWidget(filterBox, 1);
    auto* rangeGroup = new QHBoxLayout();
    rangeGroup->setSpacing(5);
    rangeGroup->addWidget(range_);
    rangeGroup->addWidget(apply_);
    tools->addLayout(rangeGroup);
    tools->addWidget(all);
    tools->addWidget(none);
    listColumn->addLayout(tools);
    // Has to exist before `languageChanged()` runs at the end, since that refilters it.
    model_ = new PlaylistEntryListModel(form_, this);
    list_ = new QListView();
    list_->setModel(model_);
    // A view does not take ownership of its delegate, hence the list as its parent.
    list_->setItemDelegate(new PlaylistEntryDelegate(*model_, accent_, list_));
    // True because the delegate gives the same size for each row; the view may then measure one
    // row and reuse the result. Rows of differing heights would have to turn this off.
    list_->setUniformItemSizes(true);
    list_->setFrameShape(QFrame::NoFrame);
    // The ticks are the selection here and live in the form. A second, highlighted selection in
    // the view would mean nothing to the batch.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows are as wide as the list: the durations at their end stay in view.
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lays the rows out again when the list is resized, so their width follows it.
    list_->setResizeMode(QListView::Adjust);
    list_->viewport()->setAutoFillBackground(false);
    // A click anywhere on a row flips its tick, not just one on the mark. The entry pointer stays
    // good through the handler, because `ticksChanged()` does not rebuild the rows.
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
    placeholderColumn->setSpacing(10);
    auto* placeholderMark = new QLabel();
    placeholderMark->setObjectName("placeholderSymbol");
    placeholderMark->setPixmap(
        sheetSymbolIcon("play.square.stack.fill", 36, zanth::zanthWithOpacity(accent_, 0.8)).pixmap(36, 36));
    auto* hint =
        zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::callout), ZanthGlassTokens::textSecondary());
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    // 440 wide: the wrapped hint takes the height its lines need.
    hint->setFixedWidth(440);
    // The height is worked out again with each new text, since the two languages wrap differently.
    // The 440 here has to match the fixed width above, or the height would be computed for other
    // line breaks.
    bindText(
        [hint](const QString& text) {
            hint->setText(text);
            hint->setFixedHeight(hint->heightForWidth(440));
        },
        "Paste a playlist, course, album, series, or podcast RSS URL (YouTube, Udemy, Vimeo, SoundCloud, "
        "Bilibili, TED, PeerTube & 44+ sites) and click Scan Playlist.",
        "Bir oynatma listesi, kurs, albüm, dizi veya podcast RSS bağlantısı (YouTube, Udemy, Vimeo, SoundCloud, "
        "Bilibili, TED, PeerTube ve 44+ site) yapıştırıp Listeyi Tara'ya tıklayın.");
    placeholderColumn->addStretch(1);
    placeholderColumn->addWidget(placeholderMark, 0, Qt::AlignHCenter);
    placeholderColumn->addWidget(hint, 0, Qt::AlignHCenter);
    placeholderColumn->addStretch(1);
    placeholder_ = new SheetPanel(ZanthGlassTokens::surface1(), 12);
    placeholder_->setObjectName("emptyProbePlaceholder");
    placeholder_->setLayout(placeholderColumn);
    // Shows one page at a time; `refresh()` picks the list once there is playlist info, otherwise
    // the placeholder.
    listArea_ = new QStackedWidget();
    listArea_->addWidget(listPage_);
    listArea_->addWidget(placeholder_);
    root->addWidget(listArea_, 1);

    // Batch options: each first-row control under its heading, the save folder at the far end.
    auto* optionsColumn = new QVBoxLayout();
    optionsColumn->setSpacing(10);
    auto* firstRow = new QHBoxLayout();
    firstRow->setSpacing(12);
    // Puts a small heading over a control and returns the pair as a layout. The alignment keeps a
    // control at its own width instead of stretching it across the group.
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
    // The items carry the enum value as data and no text yet; `languageChanged()` fills in the
    // labels. Handlers read that data and not the row number, so the order of the items can change
    // freely.
    for (MediaQualityPreset preset : zanth::allEnumCases<MediaQualityPreset>()) {
        quality_->addItem("", static_cast<int>(preset));
    }
    // `activated` answers a choice by the user, not `setCurrentIndex`, so the relabelling in
    // `languageChanged()` does not end up here. The refresh is needed because an audio-only
    // quality disables the subtitle controls.
    connect(quality_, &QComboBox::activated, this, [this](int index) {
        form_->options.quality = static_cast<MediaQualityPreset>(quality_->itemData(index).toInt());
        refresh();
    });
    sponsor_ = new QComboBox();
    sponsor_->setFixedWidth(155);
    for (SponsorBlockMode mode : zanth::allEnumCases<SponsorBlockMode>()) sponsor_->addItem("", static_cast<int>(mode));
    // No refresh: none of the widgets that `refresh()` updates depends on this mode.
    connect(sponsor_, &QComboBox::activated, this, [this](int index) {
        form_->options.sponsorBlockMode = static_cast<SponsorBlockMode>(sponsor_->itemData(index).toInt());
    });
    subtitleLanguages_ = sheetField("tr,en");
    zanth::zanthGlassInputField(subtitleLanguages_, 7, 8, 5);
    subtitleLanguages_->setFont(zanth::zanthFont(10, QFont::Normal, zanth::ZanthFontDesign::monospaced));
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
    // The SponsorBlock picker under its name, as "Off" alone says nothing; here the second row
    // keeps room for every toggle and the browser picker whole.
    firstRow->addLayout(headed(sponsor_, "SponsorBlock", "SponsorBlock", Qt::AlignLeading));
    firstRow->addStretch(1);
    firstRow->addLayout(headed(folder_, "Save Folder", "Kayıt Klasörü", Qt::AlignTrailing));
    optionsColumn->addLayout(firstRow);
    auto* switches = new QHBoxLayout();
    switches->setSpacing(12);
    // Adds a checkbox to the second row and returns it. The starting value is set before the
    // signal is connected; the other way round, a ticked box would call `refresh()` during
    // construction, when widgets it touches, such as the Queue button, do not exist yet.
    auto check = [&](bool value, std::string en, std::string tr, std::function<void(bool)> set) {
        auto* box = new QCheckBox();
        box->setFont(zanth::zanthFont(zanth::ZanthTextStyle::caption));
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
    // The returned box is not kept, as nothing needs to reach it later. Subtitles and cookies are
    // kept: one gets disabled for audio, the other is ticked by the retry button.
    check(form_->options.numberedFilenamePrefix, "Numbered (01 - …)", "Numaralı (01 - …)",
          [this](bool on) { form_->options.numberedFilenamePrefix = on; });
    check(form_->options.createPlaylistSubfolder, "Dedicated Folder", "Playlist Klasörü",
          [this](bool on) { form_->options.createPlaylistSubfolder = on; });
    cookies_ = check(form_->options.useBrowserCookies, "Browser Cookies", "Tarayıcı Çerezleri",
                     [this](bool on) { form_->options.useBrowserCookies = on; });
    cookieBrowser_ = new QComboBox();
    fillCookieBrowserPicker(cookieBrowser_, form_->options.cookieBrowser);
    // Stored for the next scan and for the batch; a scan already running keeps the browser it was
    // started with.
    connect(cookieBrowser_, &QComboBox::activated, this, [this](int index) {
        form_->options.cookieBrowser = static_cast<CookieBrowserSource>(cookieBrowser_->itemData(index).toInt());
    });
    cookieBrowser_->setFixedWidth(120);
    cookieBrowser_->setFont(zanth::zanthFont(zanth::ZanthTextStyle::caption));
    switches->addWidget(cookieBrowser_);
    switches->addStretch(1);
    optionsColumn->addLayout(switches);
    optionsColumn->setContentsMargins(12, 12, 12, 12);
    auto* optionsCard = new SheetPanel(ZanthGlassTokens::surface1(), 11);
    optionsCard->setObjectName("batchOptionsCard");
    optionsCard->setLayout(optionsColumn);
    root->addWidget(optionsCard);

    auto* footer = new QHBoxLayout();
    // Cutting in the middle keeps both the beginning and the end of a long path readable, and the
    // end holds the folder the batch goes to.
    auto* folderNote = new ElidedLabel(Qt::ElideMiddle);
    folderNote->setFont(zanth::zanthFont(zanth::ZanthTextStyle::caption));
    zanth::zanthSetLabelColor(folderNote, accent_);
    folderNote_ = folderNote;
    folderNoteRow_ = sheetSymbolText("folder.fill", 11, accent_, folderNote_, 4);
    footer->addWidget(folderNoteRow_, 3);
    // Cancel and Queue stay at the end also while there is no batch folder to name.
    footer->addStretch(1);
    cancel_ = footerCancelButton();
    // The label contains the number of chosen videos, so it is left empty here and written by
    // `refresh()`.
    QPushButton* queue = footerButton({}, {}, true, "arrow.down.circle.fill");
    connect(queue, &QPushButton::clicked, this, &PlaylistBatchSheetView::submitBatch);
    queue_ = queue;
    footer->addWidget(cancel_);
    footer->addWidget(queue_);
    root->addLayout(footer);

    // These two let an open sheet follow the media tool: the banner goes away and Scan can become
    // available once the tool is there. With the sheet as receiver, Qt drops the connections when
    // it is destroyed.
    connect(&viewModel_, &FetchwellViewModel::ytDlpAvailableChanged, this, &PlaylistBatchSheetView::refresh);
    connect(&viewModel_, &FetchwellViewModel::isInstallingMediaEngineChanged, this, &PlaylistBatchSheetView::refresh);
    // Must stay last. It labels the picker items, fills the model for the first time and runs the
    // first `refresh()`, which touches widgets from every section above.
    languageChanged();
}

// Qt may send this event more than once, for instance when a hidden sheet is shown again; the flag
// keeps the automatic scan to the first time.
void PlaylistBatchSheetView::showEvent(QShowEvent* event) {
    DownloadSheetDialog::showEvent(event);
    // A sheet opened with a link scans it by itself, once, when the media tool is there.
    if (autoScanned_) return;
    autoScanned_ = true;
    // The flag is set by now even if no scan can start. A tool installed later therefore does not
    // set off a scan by itself; the user presses Scan.
    if (form_->scanEnabled(viewModel_.ytDlpAvailable())) runPlaylistProbe();
}

// Changes the item texts in place, which keeps the items and the enum values stored in them. Texts
// given to `bindText` are not handled here; the pickers need this loop because their words belong
// to single items.
void PlaylistBatchSheetView::languageChanged() {
    const auto language = viewModel_.language();
    for (int i = 0; i < quality_->count(); ++i) {
        quality_->setItemText(i,
                              qsBatch(label(static_cast<MediaQualityPreset>(quality_->itemData(i).toInt()), language)));
    }
    // The form decides what is selected: the row is looked up by enum value, and a value missing
    // from the picker would give -1, an empty picker.
    quality_->setCurrentIndex(quality_->findData(static_cast<int>(form_->options.quality)));
    for (int i = 0; i < sponsor_->count(); ++i) {
        sponsor_->setItemText(i,
                              qsBatch(label(static_cast<SponsorBlockMode>(sponsor_->itemData(i).toInt()), language)));
    }
    sponsor_->setCurrentIndex(sponsor_->findData(static_cast<int>(form_->options.sponsorBlockMode)));
    // Also brings the labels that `refresh()` words itself, such as Scan and Queue, into the new
    // language.
    refreshList();
}

// For changes to the entries or to the filter; where just ticks or options changed, `refresh()` is
// enough. The model goes first, so the repaint at the end of `refresh()` already sees the new
// rows.
void PlaylistBatchSheetView::refreshList() {
    model_->refilter();
    refresh();
}

// Sets the widgets from the form and the view model and writes nothing back, so it can be called
// after any change and as often as needed. A new handler that alters the form should end here, or
// buttons and counts go stale.
void PlaylistBatchSheetView::refresh() {
    const PlaylistBatchFormState& form = *form_;
    const bool engine = viewModel_.ytDlpAvailable();
    scan_->setText(form.isProbing ? words("Scanning…", "Taranıyor…") : words("Scan Playlist", "Listeyi Tara"));
    setSheetButtonSymbol(scan_, form.isProbing, "list.bullet.rectangle.portrait", 13, QColor(0, 0, 0, 230));
    scan_->setEnabled(form.scanEnabled(engine));
    // The banner and the Scan button use the same reading of the tool's presence, so they cannot
    // contradict each other within one refresh.
    banner_->setVisible(!engine);
    // While it installs, the button shows a small spinner in place of its label.
    const bool installing = viewModel_.isInstallingMediaEngine();
    install_->setEnabled(!installing);
    install_->setText(installing ? QString() : batchButtonText(words("1-Click Install", "Tek Tıkla Kur")));
    setSheetButtonSymbol(install_, installing, "arrow.down.circle.fill", 13, QColor(0, 0, 0, 230));
    errorRow_->setVisible(form.probeError.has_value());
    if (form.probeError) error_->setText(qsBatch(*form.probeError));
    retry_->setVisible(form.retryWithCookiesShown());
    listArea_->setCurrentWidget(form.playlistInfo ? listPage_ : placeholder_);
    // Counted once, so the badge and the Queue button show the same number. It stands outside the
    // block below because the button needs it before any scan too.
    const std::size_t selected = form.selectedItems().size();
    if (form.playlistInfo) {
        const std::string chosen = std::to_string(selected);
        // The cast is not checked at run time. It holds because the constructor creates this label
        // as an `ElidedLabel`; another label type there would make this call undefined.
        static_cast<ElidedLabel*>(summary_)->setFullText(qsBatch(form.playlistInfo->title));
        const auto& uploader = form.playlistInfo->uploader;
        // An uploader can be missing or present but empty. Either way the whole row goes, so its
        // symbol does not stand alone.
        summaryUploaderRow_->setVisible(uploader && !uploader->empty());
        summaryUploader_->setText(uploader ? qsBatch(*uploader) : QString());
        const std::string available = std::to_string(form.playlistInfo->availableEntries().size());
        summaryCount_->setText(words(available + " videos", available + " video"));
        const double total = form.playlistInfo->totalDurationSeconds();
        // A total of 0 means there is no length to show, and the clock row is hidden instead of
        // reading zero.
        summaryDurationRow_->setVisible(total > 0);
        summaryDuration_->setText(total > 0 ? qsBatch(zanth::ZanthByteFormatter::formatDuration(total)) : QString());
        selectedBadge_->setText(words(chosen + " selected", chosen + " seçili"));
    }
    apply_->setEnabled(form.applyEnabled());
    // Audio has no use for subtitles, so both controls are disabled, but the stored option is left
    // alone: going back to a video quality brings the earlier choice back. The languages field
    // also needs the subtitles box ticked.
    const bool audio = isAudioOnly(form.options.quality);
    subtitles_->setEnabled(!audio);
    subtitleLanguages_->setEnabled(!audio && form.options.downloadSubtitles);
    cookieBrowser_->setVisible(form.options.useBrowserCookies);
    const std::string n = std::to_string(selected);
    queue_->setText(words("Queue " + n + " Video(s)", n + " Videoyu Kuyruğa Ekle"));
    queue_->setEnabled(form.queueEnabled());
    // The button shows the last part of the path: "/data/Videos" reads "Videos". A path such as
    // "/" or "/data/Videos/" has an empty file name, so the full path is shown. The tooltip
    // carries the full path in either case.
    const std::filesystem::path folder(form.destinationDirectory);
    folder_->setText(qsBatch(folder.filename().empty() ? form.destinationDirectory : folder.filename().string()) +
                     " ▾");
    folder_->setToolTip(bars::plainToolTip(qsBatch(form.destinationDirectory)));
    // The setting is read afresh at each refresh. No value means there is no folder to name, and
    // the row is hidden.
    const std::optional<std::string> batchFolder = form.batchFolder(viewModel_.settings().enableSmartFolders);
    folderNoteRow_->setVisible(batchFolder.has_value());
    if (batchFolder) static_cast<ElidedLabel*>(folderNote_)->setFullText(qsBatch(*batchFolder));
    // The delegate reads ticks directly from the form, so a repaint is enough to bring the visible
    // rows up to date.
    list_->viewport()->update();
}

// Used by the Scan button, Return, the cookie retry and the first showing. The form is marked as
// scanning and the sheet refreshed before the request goes out, so the user sees the scan begin.
void PlaylistBatchSheetView::runPlaylistProbe() {
    form_->probeStarted();
    refresh();
    // A copy of the link as it is now. The field may be edited during the scan, and the result has
    // to be recorded under the link that was scanned.
    const std::string url = form_->urlInput;
    std::shared_ptr<PlaylistBatchFormState> form = form_;
    // Becomes null when the sheet is destroyed. The callback holds the form by shared pointer and
    // can finish its work on it either way, whereas a captured `this` could dangle.
    QPointer<PlaylistBatchSheetView> sheet(this);
    // The callback ends in widget calls, so it has to run on the GUI thread. The cookie choice is
    // read at this point; changing it during the scan affects the next one.
    viewModel_.probePlaylist(url, form->options.useBrowserCookies, form->options.cookieBrowser,
                             [form, sheet, url, language = viewModel_.language()](
                                 std::optional<PlaylistMetadataInfo> info, std::exception_ptr error) {
                                 // The presence of `info` decides the outcome; `error` is looked
                                 // at just when there is none.
                                 if (info) {
                                     form->probeSucceeded(url, std::move(*info));
                                 } else {
                                     // The message is worded in the language that was set when the
                                     // scan started, and as stored text it is not translated again
                                     // later.
                                     form->probeFailed(DownloadErrorAdvisor::pageReadFailureText(error, language));
                                 }
                                 if (sheet) sheet->refreshList();
                             });
}

// A cancelled dialog returns an empty string, and the folder chosen before stays.
void PlaylistBatchSheetView::chooseFolder() {
    const QString chosen = chooseSheetFolder(this, words("Choose Save Folder", "Kayıt Klasörünü Seç"),
                                             qsBatch(form_->destinationDirectory));
    if (chosen.isEmpty()) return;
    form_->destinationDirectory = chosen.toStdString();
    // The folder is kept in two places: the one above feeds the button and its tooltip, this one
    // travels with the options. Change them together, or the sheet would name a different folder
    // than the options hold.
    form_->options.baseDestinationDirectory = form_->destinationDirectory;
    refresh();
}

// Checks again although the button is disabled in that case, since the method can also be called
// without a click. A batch that cannot be queued leaves the sheet open.
void PlaylistBatchSheetView::submitBatch() {
    if (!form_->queueEnabled()) return;
    // The request is taken from the form first, and then the dialog closes with the accepted
    // result.
    viewModel_.enqueuePlaylistBatch(form_->request());
    accept();
}

}  // namespace fetchwell
