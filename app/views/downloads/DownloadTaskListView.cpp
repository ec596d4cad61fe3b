/*
 * Shows the model's rows as cards and ties them to the view model's selected task.
 * followSelectedTask carries that choice into the view with applyingSelection_ raised, and
 * selectionChanged carries the user's choice back while it is lowered, so neither sets off the
 * other. A mouse press is remembered with its target on the card and acted on at release. Pictures
 * come from the shared memory cache or from one loader per task, and loaders are dropped once
 * their card is off screen.
 */
#include "app/views/downloads/DownloadTaskListView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/downloads/DownloadRowCard.h"
#include "app/views/downloads/DownloadTaskListModel.h"
#include "app/views/downloads/ThumbnailMemoryCache.h"
#include "app/views/downloads/VideoThumbnailLoader.h"

namespace fetchwell {

DownloadTaskListView::DownloadTaskListView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent)
    : QListView(parent),
      viewModel_(viewModel),
      accent_(accent),
      model_(new DownloadTaskListModel(viewModel, accent, this)),
      card_(new DownloadRowCard(viewModel, accent, this)) {
    setModel(model_);
    setItemDelegate(card_);
    card_->setThumbnailSource([this](const CardContent& content) { return thumbnailFor(content); });
    // Every card has the same height: the view lays out 10,000 rows without asking each one.
    setUniformItemSizes(true);
    setSpacing(5);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // With per-pixel scrolling this step counts pixels, not rows.
    verticalScrollBar()->setSingleStep(24);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setResizeMode(QListView::Adjust);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // A click on empty space gives an invalid index with row -1, for which idAt has no id, so
        // no menu is asked for.
        const auto id = model_->idAt(indexAt(at).row());
        if (id) emit taskContextMenuRequested(*id, viewport()->mapToGlobal(at));
    });

    // Removing rows can make Qt move its current row to a neighbour. While the flag is up, that
    // does not count as the user choosing another task.
    connect(model_, &DownloadTaskListModel::tasksAboutToApply, this, [this] { applyingSelection_ = true; });
    connect(model_, &DownloadTaskListModel::tasksApplied, this, [this] { applyingSelection_ = false; });
    connect(&viewModel_, &FetchwellViewModel::selectedTaskIDChanged, this, &DownloadTaskListView::followSelectedTask);
    // The model reloads first (it was connected first), then the selection follows.
    connect(&viewModel_, &FetchwellViewModel::tasksChanged, this, &DownloadTaskListView::followSelectedTask);
    connect(&viewModel_, &FetchwellViewModel::selectedFilterChanged, this, &DownloadTaskListView::followSelectedTask);
    connect(&viewModel_, &FetchwellViewModel::searchQueryChanged, this, &DownloadTaskListView::followSelectedTask);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &DownloadTaskListView::schedulePrune);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &DownloadTaskListView::schedulePrune);
    // The model filled itself in its constructor, before the connections above existed, so the
    // first selection has to be set by hand.
    followSelectedTask();
}

DownloadTaskListView::~DownloadTaskListView() = default;

void DownloadTaskListView::keyPressEvent(QKeyEvent* event) {
    const bool menuKey = event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier;
    const bool shiftF10 = event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier;
    if (!menuKey && !shiftF10) {
        QListView::keyPressEvent(event);
        return;
    }
    event->accept();
    // The selected card's menu, opened over the card.
    const std::optional<zanth::ZanthUUID>& id = model_->highlighted();
    const int row = id ? model_->rowOf(*id) : -1;
    if (row < 0) return;
    const QRect card = visualRect(model_->index(row));
    // visualRect is in viewport coordinates, so the viewport does the mapping, not the view with
    // its margins.
    emit taskContextMenuRequested(*id, viewport()->mapToGlobal(card.center()));
}

// A chosen task that exists but is filtered out leaves no card highlighted. With no existing
// choice, the first row is shown as selected without writing it to the view model; an empty list
// then gives none.
void DownloadTaskListView::followSelectedTask() {
    std::optional<zanth::ZanthUUID> shown;
    const auto& chosen = viewModel_.selectedTaskID();
    const bool chosenExists = chosen && viewModel_.taskTotals().selected;
    if (chosenExists) {
        if (model_->rowOf(*chosen) >= 0) shown = chosen;
    } else {
        shown = model_->idAt(0);
    }
    model_->setHighlighted(shown);
    const int row = shown ? model_->rowOf(*shown) : -1;
    // The earlier value is put back rather than false, so a call made while a list is being
    // applied does not lower the flag too soon.
    const bool wasApplying = applyingSelection_;
    applyingSelection_ = true;
    if (row >= 0) {
        const QModelIndex index = model_->index(row);
        // Selected and current are separate in Qt and can come apart, so both are checked before
        // the row is set again.
        if (!selectionModel()->isSelected(index) || selectionModel()->currentIndex() != index)
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    } else {
        // No card is the chosen task's: none is drawn selected, nor current (the focus ring) where
        // a removed row left the view's cursor on its neighbour.
        if (selectionModel()->hasSelection()) selectionModel()->clearSelection();
        if (selectionModel()->currentIndex().isValid()) selectionModel()->clearCurrentIndex();
    }
    applyingSelection_ = wasApplying;
}

void DownloadTaskListView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    QListView::selectionChanged(selected, deselected);
    // A change that only deselects is ignored too: clearing the view's selection does not clear
    // the view model's task.
    if (applyingSelection_ || selected.indexes().isEmpty()) return;
    const auto id = model_->idAt(selected.indexes().front().row());
    if (id && viewModel_.selectedTaskID() != id) viewModel_.setSelectedTaskID(*id);
}

void DownloadTaskListView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // Cards take their width from the view, so a new width needs a new layout; a change of height
    // alone does not.
    if (event->size().width() != event->oldSize().width()) scheduleDelayedItemsLayout();
}

void DownloadTaskListView::rememberPress(const QMouseEvent& event) {
    // Cleared first, so a right click or a press on empty space cannot leave an earlier target to
    // be acted on.
    pressed_.reset();
    // A click read where the card is drawn: a layout still waiting is made first.
    executeDelayedItemsLayout();
    const QModelIndex index = indexAt(event.position().toPoint());
    if (event.button() != Qt::LeftButton || !index.isValid()) return;
    // The same option and rectangle the card is drawn with, so the target found matches what is on
    // screen.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    pressed_ = card_->pressTargetAt(option, index, event.position());
}

void DownloadTaskListView::mousePressEvent(QMouseEvent* event) {
    // Read before the base class handles the press, as that can change the selection.
    rememberPress(*event);
    QListView::mousePressEvent(event);
}

void DownloadTaskListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a quick pair is a press of its own: two buttons clicked in a row both act.
    rememberPress(*event);
    QListView::mouseDoubleClickEvent(event);
}

void DownloadTaskListView::mouseReleaseEvent(QMouseEvent* event) {
    // Taken and cleared in one step, so one press acts at most once, even if handling the release
    // leads to another event.
    const std::optional<CardPress> pressed = std::exchange(pressed_, std::nullopt);
    QListView::mouseReleaseEvent(event);
    // Letting go outside the pressed area cancels the action.
    if (!pressed || event->button() != Qt::LeftButton || !pressed->area.contains(event->position())) return;
    // Looked up by id because the list may have changed between press and release: a moved task is
    // still found, and a removed one does nothing.
    const int row = model_->rowOf(pressed->taskID);
    if (const CardContent* content = row >= 0 ? model_->contentAt(row) : nullptr) card_->activate(*pressed, *content);
}

// Gives the card its picture, or null while there is none. The cache is asked first, so a picture
// already in memory needs no loader.
const QImage* DownloadTaskListView::thumbnailFor(const CardContent& content) {
    if (content.thumbnailKey.isEmpty()) return nullptr;
    if (const QImage* cached = ThumbnailMemoryCache::shared().image(content.thumbnailKey)) return cached;
    auto& loader = loaders_[content.id];
    if (!loader) {
        loader = std::make_unique<VideoThumbnailLoader>();
        // Captured by value, since the content may be gone when the picture arrives. The
        // connection ends with the loader, so a pruned one no longer redraws its row.
        const zanth::ZanthUUID id = content.id;
        connect(loader.get(), &VideoThumbnailLoader::imageChanged, this,
                [this, id] { model_->taskPictureChanged(id); });
    }
    // A new key (the file arrived, an address became known) loads again; a load that found
    // nothing is not repeated while the row stays on screen.
    if (loader->loadedKey() != content.thumbnailKey)
        loader->load(*content.record, content.thumbnailKey, viewModel_.settings().proxy.effectiveProxyURLString());
    // While the loader is not on the content's key its picture belongs to something else, so none
    // is given.
    return loader->loadedKey() == content.thumbnailKey ? loader->image() : nullptr;
}

// Many scroll steps or removed rows in one turn of the event loop lead to a single prune. Waiting
// for the next turn also lets a list being applied finish first, so rows and their places are
// settled when they are read.
void DownloadTaskListView::schedulePrune() {
    if (pruneScheduled_ || loaders_.empty()) return;
    pruneScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        pruneScheduled_ = false;
        pruneLoaders();
    });
}

// Drops the loaders of tasks no longer listed or wholly outside the viewport. A card that scrolls
// back gets a new loader if the cache lacks its picture, so a load that found nothing is then
// tried again.
void DownloadTaskListView::pruneLoaders() {
    const QRect visible = viewport()->rect();
    std::erase_if(loaders_, [&](const auto& entry) {
        const int row = model_->rowOf(entry.first);
        return row < 0 || !visualRect(model_->index(row)).intersects(visible);
    });
}

}  // namespace fetchwell
