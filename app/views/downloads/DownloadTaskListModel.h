#pragma once

#include <QAbstractListModel>
#include <QColor>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/views/downloads/DownloadRowCard.h"
#include "core/http/DownloadErrorAdvice.h"
#include "core/model/SharedTaskList.h"

namespace fetchwell {

class FetchwellViewModel;

// The rows of the download list, one per listed task, keyed by the task's id. A new list is
// matched to the rows by id: changed tasks give dataChanged, gone ones are removed, new ones
// inserted and reordered ones moved, never a reset, so a view keeps its scroll position,
// selection and open menus. Each row's card decisions are made when it is first drawn and kept
// until its record or the view model's language, settings or tool state change.
class DownloadTaskListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { TaskIDRole = Qt::UserRole + 1 };

    // Follows the view model's filtered list from the start.
    DownloadTaskListModel(FetchwellViewModel& viewModel, QColor accent, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Matches `tasks` to the rows by id (a repeated id counts once, at its first place).
    void setTasks(std::vector<SharedTaskRecord> tasks);
    // The view model's filtered list, again.
    void reload();

    int rowOf(const zanth::ZanthUUID& id) const;
    std::optional<zanth::ZanthUUID> idAt(int row) const;
    const CardContent* contentAt(int row) const;

    // The task drawn as selected; none: no card.
    void setHighlighted(std::optional<zanth::ZanthUUID> id);
    bool isHighlighted(const zanth::ZanthUUID& id) const { return highlighted_ && *highlighted_ == id; }
    const std::optional<zanth::ZanthUUID>& highlighted() const { return highlighted_; }

    // Redraws the row of this task (its picture arrived).
    void taskPictureChanged(const zanth::ZanthUUID& id);

    // How often a failed card's advice was worked out (for tests).
    int adviceRuns() const { return adviceRuns_; }
    // Rows looked at or put in by the lists applied so far (for tests): a change's own rows, or
    // every row when the list was matched whole.
    std::size_t rowsTouched() const { return rowsTouched_; }

signals:
    // Around the rows' changes for a new list: what a view's selection does meanwhile is the
    // list's doing, not the user's.
    void tasksAboutToApply();
    void tasksApplied();

private:
    struct Row {
        SharedTaskRecord record;
        mutable std::unique_ptr<CardContent> content;
    };
    struct CachedAdvice {
        std::string errorMessage;
        std::size_t logCount = 0;
        DownloadErrorAdvice advice;
    };

    void applyTasks(const std::vector<SharedTaskRecord>& tasks);
    // Rows removed, moved and inserted until they are `tasks`.
    void rearrange(std::vector<SharedTaskRecord> tasks);
    // Takes `record` into `row`; true when what the card shows may have changed.
    static bool takeRecord(Row& row, const SharedTaskRecord& record);
    // One dataChanged per run of changed rows.
    void emitChangedRuns(const std::vector<char>& changed);
    // Every card is made again (language, settings, tools).
    void forgetAllContent(bool forgetAdvice);
    // Only the failed cards (their advice reads the logs and the install state).
    void forgetFailedContent();
    std::optional<DownloadErrorAdvice> adviceFor(const DownloadTaskRecord& task) const;

    FetchwellViewModel& viewModel_;
    QColor accent_;
    std::vector<Row> rows_;
    // The rows' tasks, so a new run is checked against them without a walk.
    std::unordered_set<zanth::ZanthUUID> rowIDs_;
    // The row rowOf found last, by task.
    mutable std::optional<std::pair<zanth::ZanthUUID, std::size_t>> lastFound_;
    std::optional<zanth::ZanthUUID> highlighted_;
    mutable std::unordered_map<zanth::ZanthUUID, CachedAdvice> adviceCache_;
    mutable int adviceRuns_ = 0;
    std::size_t rowsTouched_ = 0;
};

}  // namespace fetchwell
