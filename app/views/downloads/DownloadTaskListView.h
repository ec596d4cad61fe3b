#pragma once

#include <QColor>
#include <QListView>

#include <memory>
#include <optional>

#include "app/views/downloads/DownloadRowCard.h"
#include <unordered_map>

#include "kit/platform/ZanthUUID.h"

namespace fetchwell {

class DownloadTaskListModel;
class FetchwellViewModel;
class VideoThumbnailLoader;

// The list of download cards of the centre column: the view model's filtered tasks, one painted
// card per row, the view model's selected task drawn (and kept) selected, and a click on a card
// selecting its task. Pictures of media cards load for the rows on screen only.
class DownloadTaskListView : public QListView {
    Q_OBJECT
public:
    DownloadTaskListView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent = nullptr);
    ~DownloadTaskListView() override;

    DownloadTaskListModel& taskModel() const { return *model_; }
    DownloadRowCard& card() const { return *card_; }

signals:
    // A secondary click on a card, or the menu key (Shift+F10) on the selected one: where the
    // card's menu is to open, in global coordinates.
    void taskContextMenuRequested(const zanth::ZanthUUID& taskID, const QPoint& globalPosition);

protected:
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    // A card's button acts on release over the button where it was pressed: a progress report
    // between the two may move the cards (a row that leaves the filter, one added above), and
    // the click still goes to the button the user pressed, never to one that slid under it.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Every card is as wide as the list, and Qt lays a top-to-bottom list out again only when its
    // height changes: a list made wider (behind a section's screen) and narrower again would keep
    // the cards' rectangles, where a click finds its button, at the wider width, while they are
    // drawn at the list's own. A new width lays the cards out again.
    void resizeEvent(QResizeEvent* event) override;

private:
    // The card drawn selected: the view model's selected task when listed; with none chosen (or
    // the chosen one gone) the first listed card; nothing when the chosen task is filtered away.
    void followSelectedTask();
    const QImage* thumbnailFor(const struct CardContent& content);
    void schedulePrune();
    void rememberPress(const QMouseEvent& event);
    void pruneLoaders();

    FetchwellViewModel& viewModel_;
    QColor accent_;
    DownloadTaskListModel* model_;
    DownloadRowCard* card_;
    // The card button the left button went down on, until it comes up.
    std::optional<CardPress> pressed_;
    bool applyingSelection_ = false;
    bool pruneScheduled_ = false;
    std::unordered_map<zanth::ZanthUUID, std::unique_ptr<VideoThumbnailLoader>> loaders_;
};

}  // namespace fetchwell
