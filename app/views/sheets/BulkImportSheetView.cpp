#include "app/views/sheets/BulkImportSheetView.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTextCursor>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/parts/BarWidgets.h"
#include "app/views/parts/SettingsControls.h"
#include "core/model/FetchwellSettings.h"
#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"

namespace fetchwell {

using zanth::ZanthGlassTokens;

namespace {

QString qsBulk(const std::string& text) { return QString::fromStdString(text); }

constexpr int kRowHeight = 44;
// Typing pauses this long before the text is parsed again.
constexpr std::chrono::milliseconds kReparseDelay{200};
// A text this long is laid out, and its list made, off the GUI thread: a list of hundreds of
// thousands of lines is as many blocks and rows, seconds of work the window would freeze for.
constexpr std::size_t kLongTextBytes = std::size_t{256} << 10;
constexpr std::size_t kLongListLinks = 20'000;

}  // namespace

// The parsed links as rows; the delegate paints them, the form holds the ticks.
class BulkLinkListModel : public QAbstractListModel {
public:
    explicit BulkLinkListModel(std::shared_ptr<BulkImportFormState> form, QObject* parent)
        : QAbstractListModel(parent), form_(std::move(form)) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(form_->parsedLinks.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) return {};
        const BulkParsedLink& link = form_->parsedLinks[static_cast<std::size_t>(index.row())];
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return qsBulk(link.suggestedFileName);
        if (role == Qt::CheckStateRole) return form_->selectedIDs.contains(link.id) ? Qt::Checked : Qt::Unchecked;
        return {};
    }
    const BulkImportFormState& form() const { return *form_; }
    void reset() {
        beginResetModel();
        endResetModel();
    }
    void changedAll() {
        if (rowCount() > 0) emit dataChanged(index(0), index(rowCount() - 1));
    }

private:
    std::shared_ptr<BulkImportFormState> form_;
};

namespace {

class BulkLinkDelegate : public QStyledItemDelegate {
public:
    BulkLinkDelegate(const BulkLinkListModel& model, QColor accent, QObject* parent)
        : QStyledItemDelegate(parent), model_(model), accent_(std::move(accent)) {}

    // No width of its own: the list gives each row its viewport's width, and the row elides to fit.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {0, kRowHeight + 5}; }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto row = static_cast<std::size_t>(index.row());
        if (row >= model_.form().parsedLinks.size()) return;
        const BulkParsedLink& link = model_.form().parsedLinks[row];
        const bool ticked = model_.form().selectedIDs.contains(link.id);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRectF card = QRectF(option.rect).adjusted(0, 0, 0, -5);
        QPainterPath shape;
        shape.addRoundedRect(card, 8, 8);
        p->fillPath(shape, ZanthGlassTokens::surface1());
        // Tick box.
        const QRectF box(card.left() + 10, card.center().y() - 7, 14, 14);
        p->drawPixmap(box.topLeft(), sheetSymbolIcon(ticked ? "checkmark.square.fill" : "square", 14,
                                                     ticked ? accent_ : ZanthGlassTokens::textSecondary())
                                         .pixmap(QSize(14, 14), p->device()->devicePixelRatioF()));
        // Badges from the right.
        double right = card.right() - 10;
        const QFont badgeFont = zanth::zanthFont(10, QFont::Bold);
        const QFontMetricsF badgeMetrics(badgeFont);
        p->setFont(badgeFont);
        const QString badge = qsBulk(model_.form().badgeLabel(link));
        const double badgeWidth = badgeMetrics.horizontalAdvance(badge) + 12;
        const QRectF badgeRect(right - badgeWidth, card.center().y() - 9, badgeWidth, 18);
        p->setPen(Qt::NoPen);
        p->setBrush(zanth::zanthWithOpacity(accent_, 0.14));
        p->drawRoundedRect(badgeRect, 9, 9);
        p->setPen(accent_);
        p->drawText(badgeRect, Qt::AlignCenter, badge);
        right = badgeRect.left() - 8;
        if (link.expectedSHA256) {
            const QString sha = "SHA-256";
            const double width = badgeMetrics.horizontalAdvance(sha);
            p->setPen(ZanthGlassTokens::success());
            p->drawText(QRectF(right - width, card.top(), width, card.height()), Qt::AlignVCenter | Qt::AlignRight,
                        sha);
            constexpr int kShield = 11;
            p->drawPixmap(QPointF(right - width - 3 - kShield, card.center().y() - kShield / 2),
                          sheetSymbolIcon("checkmark.shield.fill", kShield, ZanthGlassTokens::success())
                              .pixmap(QSize(kShield, kShield), p->device()->devicePixelRatioF()));
            right -= width + 3 + kShield + 8;
        }
        // Name over link.
        const double left = box.right() + 9;
        const double width = std::max(0.0, right - left);
        const QFont nameFont = zanth::zanthFont(zanth::ZanthTextStyle::caption, QFont::DemiBold);
        const QFont urlFont = zanth::zanthFont(10, QFont::Normal, zanth::ZanthFontDesign::monospaced);
        p->setFont(nameFont);
        p->setPen(ZanthGlassTokens::textPrimary());
        p->drawText(QRectF(left, card.top() + 5, width, 16), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetricsF(nameFont).elidedText(qsBulk(link.suggestedFileName), Qt::ElideRight, width));
        p->setFont(urlFont);
        p->setPen(ZanthGlassTokens::textMuted());
        p->drawText(QRectF(left, card.top() + 21, width, 14), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetricsF(urlFont).elidedText(qsBulk(link.urlString), Qt::ElideMiddle, width));
        // The list has the keyboard: its current row shows it.
        if (option.state & QStyle::State_HasFocus) zanth::zanthPaintFocusRing(*p, card, 8, option.palette);
        p->restore();
    }

private:
    const BulkLinkListModel& model_;
    QColor accent_;
};

}  // namespace

BulkImportSheetView::BulkImportSheetView(FetchwellViewModel& viewModel, QColor accent, const std::string& initialText,
                                         QWidget* parent)
    : DownloadSheetDialog(viewModel, QSize(680, 590), parent),
      accent_(std::move(accent)),
      form_(std::make_shared<BulkImportFormState>(BulkImportFormState::make(
          viewModel.settings().defaultSegmentCount, viewModel.settings().defaultDownloadDirectory, std::string()))) {
    std::optional<std::vector<BulkParsedLink>> initialLinks = viewModel.takeParsedBulkLinks(initialText);
    // The text ends with a line break and the cursor waits after it: a link typed next starts a
    // line of its own. The line break adds no link, so links found for the text still hold.
    const std::string shownText = bulkEditorText(initialText);
    const bool longText = shownText.size() >= kLongTextBytes;
    if (!longText) {
        *form_ = BulkImportFormState::make(form_->segmentCount, form_->destinationDirectory, shownText,
                                           std::move(initialLinks));
    }
    setObjectName("bulkImportSheet");
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(20, 20, 20, 20);
    root->setSpacing(12);
    auto* subtitle =
        zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::caption), ZanthGlassTokens::textSecondary());
    subtitle->setWordWrap(true);
    bindText([subtitle](const QString& text) { subtitle->setText(text); },
             "Paste text, checksum lists, or load .txt / .m3u files — automatically extracts URLs & inline SHA-256 "
             "hashes",
             "Metin, SHA-256 listesi veya .txt / .m3u dosyası yükleyin — bağlantılar ve SHA-256 kodları otomatik "
             "ayrıştırılır");
    root->addWidget(
        buildHeader("Bulk URL Link Grabber", "Toplu Bağlantı Yakalayıcı (Link Grabber)", std::nullopt, subtitle));

    auto glass = [this](std::string en, std::string tr) {
        auto* button = new QPushButton();
        zanth::ZanthGlassButtonStyle::apply(button, false);
        bindText([button](const QString& text) { button->setText(text); }, std::move(en), std::move(tr));
        return button;
    };
    auto* tools = new QHBoxLayout();
    tools->setSpacing(8);
    auto* paste = glass("Paste Clipboard", "Panodan Yapıştır");
    paste->setIcon(sheetSymbolIcon("doc.on.clipboard", 13, ZanthGlassTokens::textPrimary()));
    connect(paste, &QPushButton::clicked, this, &BulkImportSheetView::pasteClipboard);
    paste_ = paste;
    auto* load = glass("Load .txt / .m3u…", ".txt / .m3u Yükle…");
    load->setIcon(sheetSymbolIcon("doc.badge.plus", 13, ZanthGlassTokens::textPrimary()));
    connect(load, &QPushButton::clicked, this, qOverload<>(&BulkImportSheetView::loadTextFile));
    tools->addWidget(paste);
    tools->addWidget(load);
    tools->addStretch(1);
    // The settings' picker: the chosen segment stands out in the accent, not by a shade of grey.
    segments_ = new SettingsSegmentedPicker(accent_);
    std::vector<std::pair<int, QString>> counts;
    for (int count : FetchwellSettings::segmentPresetOptions) counts.emplace_back(count, QString("%1×").arg(count));
    segments_->setOptions(counts);
    connect(segments_, &SettingsSegmentedPicker::picked, this, [this](int count) {
        form_->segmentCount = count;
        refresh();
    });
    segments_->setFixedWidth(245);
    tools->addWidget(segments_);
    root->addLayout(tools);

    editor_ = new QPlainTextEdit();
    editor_->setFont(zanth::zanthFont(12, QFont::Normal, zanth::ZanthFontDesign::monospaced));
    editor_->setFixedHeight(140);
    // Links are never typed with a tab: Tab goes on to the sheet's other controls.
    editor_->setTabChangesFocus(true);
    editor_->setStyleSheet(
        "QPlainTextEdit { background: rgba(0,0,0,72); border: 1px solid rgba(255,255,255,36);"
        " border-radius: 10px; padding: 8px; color: rgba(255,255,255,245); }");
    if (longText) {
        loadLongText(shownText, std::move(initialLinks));
    } else {
        editor_->setPlainText(qsBulk(form_->rawText));
        editor_->moveCursor(QTextCursor::End);
    }
    // A keystroke only notes the edit: the text is parsed once typing pauses, off the GUI thread.
    reparseTimer_ = new QTimer(this);
    reparseTimer_->setSingleShot(true);
    reparseTimer_->setInterval(kReparseDelay);
    connect(reparseTimer_, &QTimer::timeout, this, &BulkImportSheetView::startReparse);
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        form_->noteEdit();
        reparseTimer_->start();
    });
    root->addWidget(editor_);
    connect(&viewModel_, &FetchwellViewModel::bulkImportTextArrived, this, &BulkImportSheetView::takeArrivedText);

    auto* countRow = new QHBoxLayout();
    count_ = zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::caption, QFont::Bold), accent_);
    countRow->addWidget(count_);
    countRow->addStretch(1);
    all_ = glass("All", "Tümü");
    none_ = glass("None", "Temizle");
    connect(all_, &QAbstractButton::clicked, this, [this] {
        form_->selectAll();
        model_->changedAll();
        refresh();
    });
    connect(none_, &QAbstractButton::clicked, this, [this] {
        form_->selectNone();
        model_->changedAll();
        refresh();
    });
    countRow->addWidget(all_);
    countRow->addWidget(none_);
    root->addLayout(countRow);

    listStack_ = new QStackedWidget();
    model_ = new BulkLinkListModel(form_, this);
    list_ = new QListView();
    list_->setModel(model_);
    list_->setItemDelegate(new BulkLinkDelegate(*model_, accent_, list_));
    list_->setUniformItemSizes(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
        const auto row = static_cast<std::size_t>(index.row());
        if (row >= form_->parsedLinks.size()) return;
        form_->toggle(form_->parsedLinks[row].id);
        model_->changedAll();
        refresh();
    });
    auto* placeholderColumn = new QVBoxLayout();
    placeholderColumn->setSpacing(6);
    placeholderColumn->addStretch(1);
    auto* linkMark = new QLabel();
    linkMark->setPixmap(sheetSymbolIcon("link", 17, ZanthGlassTokens::textMuted()).pixmap(17, 17));
    placeholderColumn->addWidget(linkMark, 0, Qt::AlignHCenter);
    auto* hint =
        zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::caption), ZanthGlassTokens::textSecondary());
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    bindText([hint](const QString& text) { hint->setText(text); },
             "Paste any text containing http:// or https:// links above.",
             "Yukarıya http:// veya https:// bağlantıları içeren herhangi bir metin yapıştırın.");
    placeholderColumn->addWidget(hint);
    placeholderColumn->addStretch(1);
    placeholder_ = new SheetPanel(ZanthGlassTokens::surface1(), 10);
    placeholder_->setLayout(placeholderColumn);
    listStack_->addWidget(list_);
    listStack_->addWidget(placeholder_);
    root->addWidget(listStack_, 1);

    auto* footer = new QHBoxLayout();
    auto* folder = new QPushButton();
    zanth::ZanthGlassButtonStyle::apply(folder, false);
    connect(folder, &QPushButton::clicked, this, &BulkImportSheetView::chooseFolder);
    folder_ = folder;
    footer->addWidget(folder);
    footer->addStretch(1);
    cancel_ = footerCancelButton();
    QPushButton* queue = footerButton({}, {}, true, "bolt.fill");
    connect(queue, &QPushButton::clicked, this, &BulkImportSheetView::enqueueSelected);
    queue_ = queue;
    setMainField(editor_);
    footer->addWidget(cancel_);
    footer->addWidget(queue_);
    root->addLayout(footer);
    refresh();
}

BulkImportSheetView::~BulkImportSheetView() {
    // A long list is let go of off the GUI thread: freeing half a million rows takes a while.
    if (form_->parsedLinks.size() >= kLongListLinks) {
        QThreadPool::globalInstance()->start([gone = std::make_shared<BulkImportFormState>(std::move(*form_))] {});
    }
}

void BulkImportSheetView::takeArrivedText(const std::string& text) {
    // Added once the editor holds the text it is being given, so it lands after it.
    if (pendingLoads_ > 0) {
        arrivedWhileLoading_.push_back(text);
        return;
    }
    // Added after what is there, on a line of its own; the links it brings arrive ticked.
    QTextDocument* document = editor_->document();
    const int last = document->characterCount() - 2;  // the document ends in a paragraph mark
    const bool lineStart = last < 0 || document->characterAt(last) == QChar::ParagraphSeparator;
    // It ends with a line break too, so the cursor that follows it stays on a line of its own.
    const std::string added = (lineStart ? std::string() : std::string("\n")) + bulkEditorText(text);
    // Only the new text is parsed when the list stands parsed: a list of any length waiting
    // here costs a later arrival nothing.
    const bool parsed = !form_->parsePending();
    QTextCursor end(document);
    end.movePosition(QTextCursor::End);
    end.insertText(qsBulk(added));
    if (parsed && form_->applyAppended(form_->editRevision, added, viewModel_.takeParsedBulkLinks(text))) {
        reparseTimer_->stop();
        model_->reset();
        refresh();
        return;
    }
    parseNow();
}

void BulkImportSheetView::loadLongText(const std::string& text, std::optional<std::vector<BulkParsedLink>> links) {
    const std::uint64_t load = ++editorLoad_;
    pendingLoads_ = 2;
    editor_->setReadOnly(true);
    QPointer<BulkImportSheetView> sheet(this);
    auto shared = std::make_shared<const std::string>(text);
    // The list, parsed there when the links were not found already.
    auto given = std::make_shared<std::optional<std::vector<BulkParsedLink>>>(std::move(links));
    QThreadPool::globalInstance()->start(
        [sheet, load, shared, given, segments = form_->segmentCount, directory = form_->destinationDirectory] {
            auto form = std::make_shared<BulkImportFormState>(
                BulkImportFormState::make(segments, directory, *shared, std::move(*given)));
            QMetaObject::invokeMethod(
                qApp,
                [sheet, load, form] {
                    if (sheet) sheet->takeLoadedForm(load, std::move(*form));
                },
                Qt::QueuedConnection);
        });
    // Laid out as the editor's own document is: plain-text layout, the editor's font.
    QThread* gui = thread();
    QFont font = editor_->document()->defaultFont();
    QThreadPool::globalInstance()->start([sheet, load, gui, font, shared] {
        auto document = std::make_shared<std::unique_ptr<QTextDocument>>(std::make_unique<QTextDocument>());
        QTextDocument& built = **document;
        built.setDocumentLayout(new QPlainTextDocumentLayout(&built));
        built.setDefaultFont(font);
        built.setPlainText(QString::fromStdString(*shared));
        // Each block's layout is made here: the editor only clears them when it takes the document.
        for (QTextBlock block = built.begin(); block.isValid(); block = block.next()) block.layout();
        built.moveToThread(gui);
        QMetaObject::invokeMethod(
            qApp,
            [sheet, load, document = std::move(document)] {
                // A sheet gone, or text put in the editor meanwhile: the document is let go here.
                if (sheet) sheet->takeEditorDocument(load, document->release());
            },
            Qt::QueuedConnection);
    });
}

void BulkImportSheetView::takeLoadedForm(std::uint64_t load, BulkImportFormState loaded) {
    if (load != editorLoad_) return;
    // What the user chose meanwhile stays.
    loaded.segmentCount = form_->segmentCount;
    loaded.destinationDirectory = form_->destinationDirectory;
    *form_ = std::move(loaded);
    model_->reset();
    refresh();
    finishLoad();
}

void BulkImportSheetView::takeEditorDocument(std::uint64_t load, QTextDocument* document) {
    if (load != editorLoad_) {
        delete document;
        return;
    }
    {
        // The text the form was made from: no edit to parse.
        const QSignalBlocker quiet(editor_);
        document->setParent(editor_);
        editor_->setDocument(document);
    }
    editor_->moveCursor(QTextCursor::End);
    finishLoad();
}

void BulkImportSheetView::finishLoad() {
    if (--pendingLoads_ > 0) return;
    editor_->setReadOnly(false);
    for (const std::string& text : std::exchange(arrivedWhileLoading_, {})) takeArrivedText(text);
}

void BulkImportSheetView::replaceEditorText(const QString& text) {
    if (pendingLoads_ > 0) {
        ++editorLoad_;
        pendingLoads_ = 0;
        editor_->setReadOnly(false);
        // What arrived meanwhile would have been replaced with the rest.
        arrivedWhileLoading_.clear();
    }
    // Ending with a line break and the cursor after it, as the text the sheet opens with.
    QString shown = text;
    if (!shown.isEmpty() && !shown.endsWith(QLatin1Char('\n'))) shown += QLatin1Char('\n');
    editor_->setPlainText(shown);
    editor_->moveCursor(QTextCursor::End);
}

void BulkImportSheetView::startReparse() {
    const std::uint64_t revision = form_->editRevision;
    QPointer<BulkImportSheetView> sheet(this);
    // The document's raw characters are a plain copy; turning them into plain text is left to
    // the worker, as toPlainText() would do it.
    QThreadPool::globalInstance()->start([sheet, revision, text = editor_->document()->toRawText()]() mutable {
        for (QChar& c : text) {
            switch (c.unicode()) {
                case 0xfdd0:
                case 0xfdd1:
                case QChar::ParagraphSeparator:
                case QChar::LineSeparator: c = QLatin1Char('\n'); break;
                case QChar::Nbsp: c = QLatin1Char(' '); break;
                default: break;
            }
        }
        std::string utf8 = text.toStdString();
        std::vector<BulkParsedLink> links = BulkImportFormState::parse(utf8);
        QMetaObject::invokeMethod(
            qApp,
            [sheet, revision, utf8 = std::move(utf8), links = std::move(links)]() mutable {
                // A parse overtaken by later typing, or for a sheet gone, changes nothing.
                if (!sheet || !sheet->form_->applyParse(revision, std::move(utf8), std::move(links))) return;
                sheet->model_->reset();
                sheet->refresh();
            },
            Qt::QueuedConnection);
    });
}

void BulkImportSheetView::parseNow() {
    if (!form_->parsePending()) return;
    reparseTimer_->stop();
    std::string text = editor_->toPlainText().toStdString();
    std::vector<BulkParsedLink> links = BulkImportFormState::parse(text);
    form_->applyParse(form_->editRevision, std::move(text), std::move(links));
    model_->reset();
    refresh();
}

QAbstractButton* BulkImportSheetView::segmentButton(int count) const { return segments_->segment(count); }

void BulkImportSheetView::languageChanged() { refresh(); }

void BulkImportSheetView::refresh() {
    const auto language = viewModel_.language();
    const std::size_t selected = form_->selectedCount();
    count_->setText(qsBulk(bulkCountText(selected, form_->parsedLinks.size(), language)));
    queue_->setText(qsBulk(bulkQueueButtonText(selected, language)));
    queue_->setEnabled(selected > 0);
    listStack_->setCurrentWidget(form_->parsedLinks.empty() ? placeholder_ : static_cast<QWidget*>(list_));
    folder_->setText(qsBulk(bulkFolderButtonTitle(form_->destinationDirectory)));
    folder_->setToolTip(bars::plainToolTip(qsBulk(form_->destinationDirectory)));
    // A stored count outside the presets shows no choice and is sent as it is.
    segments_->setSelected(form_->segmentCount);
    list_->viewport()->update();
}

void BulkImportSheetView::pasteClipboard() {
    const QString text = QApplication::clipboard()->text();
    if (text.isEmpty()) return;
    replaceEditorText(text);
}

void BulkImportSheetView::loadTextFile() {
    const QString file =
        QFileDialog::getOpenFileName(this, words("Load .txt / .m3u…", ".txt / .m3u Yükle…"), {},
                                     words("Text (*.txt *.m3u *.m3u8 *.csv *.list);;All files (*)",
                                           "Metin (*.txt *.m3u *.m3u8 *.csv *.list);;Tüm dosyalar (*)"));
    if (file.isEmpty()) return;
    loadTextFile(std::filesystem::path(file.toStdString()));
}

void BulkImportSheetView::loadTextFile(const std::filesystem::path& file) {
    QPointer<BulkImportSheetView> sheet(this);
    QPointer<FetchwellViewModel> viewModel(&viewModel_);
    QThreadPool::globalInstance()->start([file, sheet, viewModel] {
        BulkTextFileRead read = readBulkTextFile(file);
        QMetaObject::invokeMethod(
            qApp,
            [sheet, viewModel, read = std::move(read)] {
                if (read.outcome == BulkTextFileRead::Outcome::tooLarge && viewModel) {
                    viewModel->showToast(linkListFileTooLargeText(viewModel->language()), true);
                }
                if (read.outcome == BulkTextFileRead::Outcome::text && sheet) {
                    sheet->replaceEditorText(QString::fromStdString(read.text));
                }
            },
            Qt::QueuedConnection);
    });
}

void BulkImportSheetView::chooseFolder() {
    const QString chosen = chooseSheetFolder(this, words("Choose Save Folder", "Kayıt Klasörünü Seç"),
                                             qsBulk(form_->destinationDirectory));
    if (chosen.isEmpty()) return;
    form_->destinationDirectory = chosen.toStdString();
    refresh();
}

void BulkImportSheetView::enqueueSelected() {
    // Queue right after typing queues what the text holds now, not what it held before.
    parseNow();
    BulkImportFormState::Submission submission = form_->submission();
    FetchwellViewModel& viewModel = viewModel_;
    if (!submission.links.empty()) {
        viewModel.enqueueBulkLinks(std::move(submission.links), form_->destinationDirectory, form_->segmentCount);
    }
    accept();
    // After this sheet's flag is down, so the window can show the next sheet.
    if (!submission.playlistURLs.empty()) {
        QMetaObject::invokeMethod(
            &viewModel,
            [&viewModel, urls = std::move(submission.playlistURLs)]() mutable {
                viewModel.openPlaylistSheets(std::move(urls));
            },
            Qt::QueuedConnection);
    }
}

}  // namespace fetchwell
