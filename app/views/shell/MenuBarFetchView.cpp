/*
 * Builds the small tray panel that lists the first downloads with a speed figure, a row per
 * download and buttons to add, pause or resume. The free functions at the top take plain values
 * and decide the trailing text, the button's direction and the panel's place, so these rules stand
 * apart from the widgets. The panel keeps no list of its own: it reads the view model in
 * refresh(), which runs once at construction and again on each task or language change. refresh()
 * either updates the existing rows in place or rebuilds them, depending on a key made from what
 * shapes a row. Clicks go back through the view model or the callback that shows the main window.
 */
#include "app/views/shell/MenuBarFetchView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/downloads/ActionSymbols.h"
#include "app/views/downloads/DownloadRowCard.h"
#include "app/views/downloads/VideoThumbnailView.h"
#include "app/views/parts/WorkspaceParts.h"
#include "core/media/MediaThumbnailService.h"
#include "core/model/DownloadDurationFormatter.h"
#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/design/ZanthBrandMark.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthGroundBackground.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit-ui/feedback/ZanthFeedbackButton.h"
#include "kit/format/ZanthByteFormatter.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/NumberFormat.h"

namespace fetchwell {

using zanth::ZanthGlassTokens;
using zanth::zanthText;

// The order of the tests matters: failure is ruled out first, then a skipped download, and only
// then is a completed one given its duration.
TrayRowTrailing trayRowTrailing(const DownloadTaskRecord& task, zanth::ZanthLanguage language) {
    // A failure is no progress: a hash mismatch has all its bytes, a refused link none.
    if (task.status == DownloadStatus::failed) return {label(task.status, language), false, true};
    // A skip ends well (the file is there): the card's label in the card's colour.
    if (task.status == DownloadStatus::completed && task.keptExistingFile) {
        return {zanthText("Skipped", "Atlandı", language), false, false, true};
    }
    if (task.status == DownloadStatus::completed) {
        // A completed task without a known duration falls through to the percentage below.
        if (const auto seconds = task.completionDurationSeconds()) {
            return {DownloadDurationFormatter::format(*seconds, language), true, false, true};
        }
    }
    // Whole percent, no decimals, from the same kept fraction that sets the bar's length.
    return {zanth::number::formatProgressPercent(task.keptFraction(), 0), false};
}

TrayAllTasksButton trayAllTasksButton(int activeTasksCount, zanth::ZanthLanguage language) {
    // One active task is enough to offer the pause; with none, an empty list included, the button
    // offers to resume.
    if (activeTasksCount < 1) return {"play.fill", zanthText("Resume All", "Tümünü Devam Ettir", language), true};
    return {"pause.fill", zanthText("Pause All", "Tümünü Duraklat", language), false};
}

// NaN and infinity are refused along with zero and negative rates, so the label is hidden instead
// of showing a meaningless figure.
bool trayShowsSpeed(double bytesPerSecond) { return std::isfinite(bytesPerSecond) && bytesPerSecond > 0; }

// Centres the panel on the icon, or on the pointer when the icon's rectangle is absent or empty,
// then pushes it inside the screen. Example: an icon at x 1800, y 0, 24 by 24, with a panel 300
// wide on a screen 1920 wide, gives x = 1811 - 150 = 1661, cut back to 1620, and y = 23 + 1 + 4 =
// 28.
QPoint trayPanelOrigin(std::optional<QRect> trayIcon, QPoint pointer, QSize panel, QRect screen) {
    QPoint origin;
    if (trayIcon && trayIcon->isValid() && !trayIcon->isEmpty()) {
        // QRect::bottom() is the last row inside the rectangle, so the + 1 steps to the edge and
        // the 4 is the gap. The same + 1 recurs wherever right() or bottom() is used here.
        origin = QPoint(trayIcon->center().x() - panel.width() / 2, trayIcon->bottom() + 1 + 4);
        // An icon in a bottom panel: the panel opens upwards.
        if (origin.y() + panel.height() > screen.bottom() + 1) origin.setY(trayIcon->top() - 4 - panel.height());
    } else {
        origin = QPoint(pointer.x() - panel.width() / 2, pointer.y() + 8);
        // Without room below the pointer the panel goes above it, with the same gap of 8.
        if (origin.y() + panel.height() > screen.bottom() + 1) origin.setY(pointer.y() - 8 - panel.height());
    }
    // std::clamp needs its upper bound to be no less than its lower one. The max ensures that for
    // a panel wider than the screen, which then starts at the left edge: screen 0 to 199 and panel
    // 300 give max(0, -100) = 0.
    origin.setX(std::clamp(origin.x(), screen.left(), std::max(screen.left(), screen.right() + 1 - panel.width())));
    // Runs after the flip, so a panel that fits neither below nor above is moved along the screen
    // and may cover the icon.
    origin.setY(std::clamp(origin.y(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - panel.height())));
    return origin;
}

namespace {

// The length is passed along because a string_view need not end in a null character.
QString qsMenu(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

class MenuDivider : public QWidget {
public:
    explicit MenuDivider(QWidget* parent = nullptr) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ZanthGlassTokens::borderSubtle()); }
};

class ThinBar : public QWidget {
public:
    explicit ThinBar(QWidget* parent = nullptr) : QWidget(parent) { setFixedHeight(4); }
    void set(double fraction, QColor color) {
        // NaN would pass through std::clamp unchanged, so non-finite values become 0 first; 1.2
        // becomes 1.
        fraction_ = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
        color_ = std::move(color);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(ZanthGlassTokens::surface2());
        p.drawRoundedRect(QRectF(rect()), 2, 2);
        // At 0 only the track is drawn. At 0.25 a bar 200 wide is filled for 50 pixels.
        if (fraction_ > 0) {
            p.setBrush(color_);
            p.drawRoundedRect(QRectF(0, 0, width() * fraction_, height()), 2, 2);
        }
    }

private:
    double fraction_ = 0;
    QColor color_;
};

// One download: picture (media only), name, trailing text, bar, and a folder button once done.
class TrayTaskRow : public QWidget {
public:
    // The picture and the folder button are chosen here once, from the status at construction.
    // setTask() does not add or remove them, so a row whose status changes has to be replaced,
    // which refresh() does through its key.
    TrayTaskRow(FetchwellViewModel& viewModel, const QColor& accent, const DownloadTaskRecord& task,
                std::function<void(const DownloadTaskRecord&)> onClick)
        : viewModel_(viewModel), accent_(accent), task_(task), onClick_(std::move(onClick)) {
        setCursor(Qt::PointingHandCursor);
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        const bool completed = task.status == DownloadStatus::completed;
        if (MediaThumbnailService::isMediaTask(task)) {
            auto* thumbnail = new VideoThumbnailView(viewModel, 38.0, 22, 4, completed, this);
            thumbnail->setTask(task, "play.rectangle.fill", completed ? ZanthGlassTokens::success() : accent);
            // Lets a click on the picture reach the row, which handles it in mouseReleaseEvent().
            thumbnail->setAttribute(Qt::WA_TransparentForMouseEvents);
            line->addWidget(thumbnail);
        }
        auto* column = new QVBoxLayout();
        column->setSpacing(4);
        auto* top = new QHBoxLayout();
        top->setSpacing(6);
        // Cutting in the middle keeps both the start of the name and its extension readable.
        name_ = new ElidedLabel(Qt::ElideMiddle, this);
        name_->setFont(zanth::zanthFont(10, QFont::DemiBold));
        // A line's height and a little: an underscore below the baseline stays in view.
        name_->setMinimumHeight(name_->fontMetrics().height() + 2);
        zanth::zanthSetLabelColor(name_, ZanthGlassTokens::textPrimary());
        trailing_ = zanth::zanthPlainLabel("", zanth::zanthFont(9, QFont::DemiBold), accent, this);
        top->addWidget(name_, 1);
        top->addWidget(trailing_);
        column->addLayout(top);
        bar_ = new ThinBar(this);
        column->addWidget(bar_);
        line->addLayout(column, 1);
        if (completed) {
            auto* folder = new QToolButton(this);
            folder->setAutoRaise(true);
            folder->setObjectName("reveal");
            folder->setIcon(actionSymbolIcon("folder", 10, ZanthGlassTokens::textSecondary()));
            folder->setToolTip(qsMenu(viewModel.t("Reveal in File Manager", "Dosya Yöneticisinde Göster")));
            // Reads the member, not the constructor's argument, so the button acts on the record
            // last given to setTask().
            connect(folder, &QToolButton::clicked, this, [this] { viewModel_.revealInFinder(task_); });
            line->addWidget(folder);
        }
        // Has to come last: it writes to the name, trailing label and bar created above.
        setTask(task);
    }

    void setTask(const DownloadTaskRecord& task) {
        task_ = task;
        // The cap of 300 characters limits how much text the label has to measure and shorten.
        name_->setFullText(cardDisplayLine(task.fileName).left(300));
        const auto trailing = trayRowTrailing(task, viewModel_.language());
        trailing_->setText(qsMenu(trailing.text));
        const bool completed = task.status == DownloadStatus::completed;
        // Failure wins over the finished colour, and everything else takes the panel's accent.
        const QColor tint = trailing.isFailure          ? ZanthGlassTokens::danger()
                            : trailing.isFinishedColour ? ZanthGlassTokens::success()
                                                        : accent_;
        zanth::zanthSetLabelColor(trailing_, tint);
        // A failed download keeps the length it reached but turns to the danger colour. Completion
        // is judged by the status here, not by the trailing text's flags.
        bar_->set(task.keptFraction(), trailing.isFailure ? tint : completed ? ZanthGlassTokens::success() : accent_);
    }

    void click() { onClick_(task_); }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Counts only when the left button is released inside the row, so dragging off before
        // letting go cancels the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) click();
    }

private:
    FetchwellViewModel& viewModel_;
    QColor accent_;
    // The row's own copy, replaced by setTask(), so a click does not depend on the view model's
    // list staying as it was.
    DownloadTaskRecord task_;
    std::function<void(const DownloadTaskRecord&)> onClick_;
    // This label, the trailing one and the bar are children of the row, and Qt deletes them with
    // it.
    ElidedLabel* name_;
    QLabel* trailing_;
    ThinBar* bar_;
};

}  // namespace

MenuBarFetchView::MenuBarFetchView(FetchwellViewModel& viewModel, QColor accent, std::function<void()> showMainWindow,
                                   QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), accent_(std::move(accent)), showMainWindow_(std::move(showMainWindow)) {
    setPalette(zanth::zanthGlassPalette(zanth::ZanthProductPalette::deepCyan));
    setFixedWidth(kTrayPanelWidth);
    ground_ = new zanth::ZanthGroundBackground(zanth::ZanthProductPalette::deepCyan, this);
    // Placed behind its siblings and outside the layout; resizeEvent() gives it its size.
    ground_->lower();
    ground_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    header->addWidget(new zanth::ZanthBrandMark(18, zanth::ZanthBrandMarkStyle::currentApp(), this));
    header->addWidget(zanth::zanthPlainLabel(QStringLiteral("Fetchwell"), zanth::zanthFont(14, QFont::Bold),
                                             ZanthGlassTokens::textPrimary(), this));
    header->addStretch(1);
    auto* feedback = new zanth::ZanthFeedbackButton(
        "Fetchwell", zanth::ZanthAppVersion::current(zanth::ZanthBundle::main(), "1.0.0", "100"),
        zanth::ZanthFeedbackKind::feature, viewModel_.language(), zanth::ZanthFeedbackButtonStyle::compactIcon,
        std::nullopt, this);
    // Links from the feedback button go out through the view model like the application's other
    // web links.
    feedback->setLinkOpener([this](const std::string& url) { viewModel_.openWebLink(url); });
    header->addWidget(feedback);
    speed_ = zanth::zanthPlainLabel("", zanth::zanthFont(10, QFont::Bold), accent_, this);
    header->addWidget(speed_);
    column->addLayout(header);
    column->addWidget(new MenuDivider(this));

    empty_ = zanth::zanthPlainLabel("", zanth::zanthFont(10), ZanthGlassTokens::textSecondary(), this);
    empty_->setContentsMargins(0, 8, 0, 8);
    column->addWidget(empty_);
    rowsBox_ = new QWidget(this);
    rows_ = new QVBoxLayout(rowsBox_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(10);
    column->addWidget(rowsBox_);
    column->addWidget(new MenuDivider(this));

    auto* actions = new QHBoxLayout();
    actions->setSpacing(8);
    newButton_ = new QPushButton(this);
    newButton_->setIcon(actionSymbolIcon("plus", 12, QColor::fromRgbF(0, 0, 0, 0.9f)));
    newButton_->setIconSize(QSize(12, 12));
    zanth::ZanthPrimaryButtonStyle::apply(newButton_);
    allTasks_ = new QPushButton(this);
    allTasks_->setIconSize(QSize(12, 12));
    zanth::ZanthGlassButtonStyle::apply(allTasks_, false);
    openButton_ = new QPushButton(this);
    openButton_->setIcon(actionSymbolIcon("macwindow", 12, ZanthGlassTokens::textPrimary()));
    openButton_->setIconSize(QSize(12, 12));
    zanth::ZanthGlassButtonStyle::apply(openButton_, false);
    actions->addWidget(newButton_, 1);
    actions->addWidget(allTasks_);
    actions->addWidget(openButton_);
    column->addLayout(actions);

    connect(newButton_, &QPushButton::clicked, this, [this] {
        // The window is asked for before the sheet, so that the sheet has a visible window to
        // appear in.
        showMainWindow_();
        viewModel_.openNewDownloadSheet(std::nullopt);
    });
    // The test is made again at click time: the list may have changed since the last drawing.
    connect(allTasks_, &QPushButton::clicked, this, [this] {
        // Uses the same rule that refresh() uses for icon and tooltip, so what the button shows
        // and what it does cannot follow different tests.
        if (trayAllTasksButton(viewModel_.activeTasksCount(), viewModel_.language()).resumes) {
            viewModel_.resumeAll();
        } else {
            viewModel_.pauseAll();
        }
    });
    connect(openButton_, &QPushButton::clicked, this, [this] { showMainWindow_(); });
    connect(&viewModel_, &FetchwellViewModel::tasksChanged, this, &MenuBarFetchView::refresh);
    connect(&viewModel_, &FetchwellViewModel::languageChanged, this, [this, feedback] {
        feedback->setLanguage(viewModel_.language());
        // The folder button's tooltip is set only when a row is built, so a new language needs new
        // rows. The key built in refresh() begins with a language mark, so it never equals an
        // empty one and the rebuild is certain.
        rowsKey_.clear();
        refresh();
    });
    // Fills in texts and rows before the first size is taken.
    refresh();
    adjustSize();
}

void MenuBarFetchView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ground_->setGeometry(rect());
}

int MenuBarFetchView::rowCount() const { return rows_->count(); }

void MenuBarFetchView::clickRow(int index) {
    // itemAt() returns null for an index out of range, so such a call does nothing.
    if (QLayoutItem* item = rows_->itemAt(index)) {
        if (auto* row = dynamic_cast<TrayTaskRow*>(item->widget())) row->click();
    }
}

void MenuBarFetchView::refresh() {
    const zanth::ZanthLanguage language = viewModel_.language();
    const auto t = [language](std::string_view en, std::string_view tr) { return qsMenu(zanthText(en, tr, language)); };
    const double speed = viewModel_.totalActiveSpeedBytesPerSec();
    speed_->setVisible(trayShowsSpeed(speed));
    if (trayShowsSpeed(speed)) speed_->setText(qsMenu(zanth::ZanthByteFormatter::formatRate(speed)));

    const SharedTaskList& tasks = viewModel_.tasks();
    // Takes the tasks from the front of the list, in its order, up to the panel's limit.
    const std::size_t shown = std::min<std::size_t>(tasks.size(), kTrayPanelRows);
    // The key holds what decides a row's makeup: language, then id, status and file name of each
    // task shown. Progress is left out on purpose of cost: a progress tick leaves the key equal
    // and the rows stay.
    std::string key = zanthText("en", "tr", language);
    for (std::size_t i = 0; i < shown; ++i) {
        key += tasks[i].id.uuidString();
        // Turns the status into one letter, value 0 into 'a' and value 2 into 'c'.
        key += static_cast<char>('a' + static_cast<int>(tasks[i].status));
        key += tasks[i].fileName;
    }
    if (key != rowsKey_) {
        rowsKey_ = key;
        // takeAt() hands the layout item to the caller, and deleting the item does not delete its
        // widget, so both are disposed of here.
        while (QLayoutItem* item = rows_->takeAt(0)) {
            if (QWidget* w = item->widget()) {
                // deleteLater() acts only once control is back in the event loop. Hiding removes
                // the old row from view until then, and the delay keeps a row alive if the rebuild
                // was set off by its own click.
                w->hide();
                w->deleteLater();
            }
            delete item;
        }
        for (std::size_t i = 0; i < shown; ++i) {
            // The row is created without a parent; adding it to the layout makes it a child of
            // rowsBox_.
            rows_->addWidget(new TrayTaskRow(viewModel_, accent_, tasks[i], [this](const DownloadTaskRecord& task) {
                // Tests the record the row holds at the time of the click. A completed download
                // opens its file; any other is selected before the main window is shown.
                if (task.status == DownloadStatus::completed) {
                    viewModel_.openDownloadedFile(task);
                    return;
                }
                viewModel_.setSelectedTaskID(task.id);
                showMainWindow_();
            }));
        }
    } else {
        // An equal key means the same tasks in the same order and number, so row i still belongs
        // to task i.
        for (std::size_t i = 0; i < shown; ++i) {
            if (auto* row = dynamic_cast<TrayTaskRow*>(rows_->itemAt(static_cast<int>(i))->widget())) {
                row->setTask(tasks[i]);
            }
        }
    }
    empty_->setText(t("No active downloads.", "Aktif indirme yok."));
    empty_->setVisible(tasks.size() == 0);
    // Hidden when empty, so that the layout reserves no room for it.
    rowsBox_->setVisible(shown > 0);

    newButton_->setText(t("New", "Yeni"));
    const auto all = trayAllTasksButton(viewModel_.activeTasksCount(), language);
    allTasks_->setIcon(actionSymbolIcon(all.symbol, 12, ZanthGlassTokens::textPrimary()));
    allTasks_->setToolTip(qsMenu(all.tooltip));
    allTasks_->setProperty("resumes", all.resumes);
    openButton_->setToolTip(t("Open Fetchwell", "Fetchwell'ı Aç"));
    // The height follows the rows; the width stays.
    if (layout()) {
        // Applies the pending changes in rows and visibility now, so that the height read next
        // matches what is shown.
        layout()->activate();
        resize(kTrayPanelWidth, layout()->sizeHint().height());
    }
}

}  // namespace fetchwell
