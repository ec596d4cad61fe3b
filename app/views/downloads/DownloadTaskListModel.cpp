/*
 * Keeps the list's rows in step with the view model's shown tasks, telling views of the narrowest
 * change it can. Each new list, from reload or setTasks, goes through applyTasks, which handles
 * in-place changes and one inserted run itself and hands anything else to rearrange. Both pass new
 * records through takeRecord, which decides whether a card's kept content is dropped. contentAt
 * makes that content again on demand, asking adviceFor about failed tasks. The forget methods drop
 * content when something other than the task's record has changed.
 */
#include "app/views/downloads/DownloadTaskListModel.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include "app/viewmodel/FetchwellViewModel.h"
#include "core/media/DownloadErrorAdvisor.h"

namespace fetchwell {

DownloadTaskListModel::DownloadTaskListModel(FetchwellViewModel& viewModel, QColor accent, QObject* parent)
    : QAbstractListModel(parent), viewModel_(viewModel), accent_(std::move(accent)) {
    auto vm = &viewModel_;
    connect(vm, &FetchwellViewModel::tasksChanged, this, &DownloadTaskListModel::reload);
    connect(vm, &FetchwellViewModel::selectedFilterChanged, this, &DownloadTaskListModel::reload);
    connect(vm, &FetchwellViewModel::searchQueryChanged, this, &DownloadTaskListModel::reload);
    // Language and yt-dlp availability go into the diagnosis but are not compared when cached
    // advice is looked up, so the advice cache must be emptied too. Settings do not go into it, so
    // their change keeps the advice.
    connect(vm, &FetchwellViewModel::languageChanged, this, [this] { forgetAllContent(true); });
    connect(vm, &FetchwellViewModel::ytDlpAvailableChanged, this, [this] { forgetAllContent(true); });
    connect(vm, &FetchwellViewModel::settingsChanged, this, [this] { forgetAllContent(false); });
    connect(vm, &FetchwellViewModel::isInstallingMediaEngineChanged, this, [this] { forgetFailedContent(); });
    connect(vm, &FetchwellViewModel::taskLogsChanged, this, [this] { forgetFailedContent(); });
    reload();
}

int DownloadTaskListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a row has no children, so a valid parent gives 0.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant DownloadTaskListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const DownloadTaskRecord& task = *rows_[static_cast<std::size_t>(index.row())].record;
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole: return cardDisplayLine(task.fileName);
        case TaskIDRole: return QString::fromStdString(task.id.uuidString());
        default: return {};
    }
}

void DownloadTaskListModel::reload() {
    // The two signals must enclose every row change of a new list, because the view ignores
    // selection changes between them. setTasks keeps the same order.
    emit tasksAboutToApply();
    applyTasks(viewModel_.shownTaskRecords());
    emit tasksApplied();
}

void DownloadTaskListModel::setTasks(std::vector<SharedTaskRecord> tasks) {
    emit tasksAboutToApply();
    applyTasks(std::move(tasks));
    emit tasksApplied();
}

void DownloadTaskListModel::applyTasks(const std::vector<SharedTaskRecord>& tasks) {
    // Progress, by far the most frequent change, keeps every row where it is, and a batch of a
    // long list puts one run of rows in: both are found with one walk over the rows' records (most
    // rows keep their very record), so the rows touched are the change's own.
    std::optional<TaskListSplice> splice = findTaskListSplice(
        rows_, [](const Row& row) -> const SharedTaskRecord& { return row.record; }, tasks);
    // A run naming a task already listed, or one twice, takes the long way, which keeps the first.
    std::unordered_set<zanth::ZanthUUID> run;
    // The splice is tested first in the condition because the body may reset it; the loop then
    // ends before the splice is read again. The run's ids gathered here are reused below for
    // rowIDs_.
    for (std::size_t i = splice ? splice->at : 0; splice && i < splice->at + splice->inserted; ++i) {
        if (rowIDs_.contains(tasks[i]->id) || !run.insert(tasks[i]->id).second) splice.reset();
    }
    if (!splice) {
        rearrange(tasks);
        return;
    }
    if (splice->inserted > 0) {
        const int first = static_cast<int>(splice->at);
        // Qt takes the last row as inclusive: 2 tasks put in at 3 announce rows 3 to 4.
        beginInsertRows({}, first, first + static_cast<int>(splice->inserted) - 1);
        std::vector<Row> added;
        added.reserve(splice->inserted);
        for (std::size_t k = splice->at; k < splice->at + splice->inserted; ++k)
            added.push_back(Row{tasks[k], nullptr});
        rows_.insert(rows_.begin() + first, std::make_move_iterator(added.begin()),
                     std::make_move_iterator(added.end()));
        rowIDs_.insert(run.begin(), run.end());
        // Two rows put in at 3 move a remembered row 5 to 7. Done before endInsertRows, whose
        // listeners may already call rowOf; an outdated hint would cost them a full walk.
        if (lastFound_ && lastFound_->second >= splice->at) lastFound_->second += splice->inserted;
        endInsertRows();
        rowsTouched_ += splice->inserted;
    }
    std::vector<std::pair<std::size_t, std::size_t>> changedRuns;
    // Comes after the insertion because i indexes both rows_ and tasks, and the two line up only
    // once the new run is in place.
    for (const std::size_t i : splice->replaced) {
        ++rowsTouched_;
        if (!takeRecord(rows_[i], tasks[i])) continue;
        // Neighbouring changes join into one run: changed rows 2, 3 and 7 become 2 to 3 and 7 to
        // 7. They are announced after the loop, when every row already holds its new record.
        if (!changedRuns.empty() && changedRuns.back().second + 1 == i) {
            changedRuns.back().second = i;
        } else {
            changedRuns.emplace_back(i, i);
        }
    }
    for (const auto& [from, to] : changedRuns)
        emit dataChanged(index(static_cast<int>(from)), index(static_cast<int>(to)));
}

// Takes the list by value, since it strikes out entries. After the gone rows are removed, the loop
// settles one position after another: once i is done, rows 0 to i are tasks 0 to i, so later steps
// only touch rows below.
void DownloadTaskListModel::rearrange(std::vector<SharedTaskRecord> tasks) {
    rowsTouched_ += tasks.size();
    // A list naming a task twice (it never should) keeps the first.
    std::unordered_set<zanth::ZanthUUID> wanted;
    wanted.reserve(tasks.size());
    // Null records are dropped here as well, which lets everything after this read each id freely.
    std::erase_if(tasks, [&](const SharedTaskRecord& t) { return !t || !wanted.insert(t->id).second; });

    // Gone rows, bottom up, in runs.
    for (int i = static_cast<int>(rows_.size()) - 1; i >= 0; --i) {
        if (wanted.count(rows_[static_cast<std::size_t>(i)].record->id)) continue;
        // With rows A B C D and B and C gone, last is 2 and i walks back to 1, so rows 1 to 2 go
        // in one removal. Working from the bottom leaves the indexes still to be visited
        // unchanged.
        const int last = i;
        while (i > 0 && !wanted.count(rows_[static_cast<std::size_t>(i - 1)].record->id)) --i;
        beginRemoveRows({}, i, last);
        rows_.erase(rows_.begin() + i, rows_.begin() + last + 1);
        endRemoveRows();
    }

    // Every row left is wanted by now. Adding the inserted ids below makes this set equal to the
    // new list's ids, which is why it can become rowIDs_ at the end.
    std::unordered_set<zanth::ZanthUUID> present;
    present.reserve(rows_.size());
    for (const Row& row : rows_) present.insert(row.record->id);

    std::vector<char> changed(tasks.size(), 0);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const zanth::ZanthUUID& id = tasks[i]->id;
        if (i >= rows_.size() || rows_[i].record->id != id) {
            if (present.count(id)) {
                // The search needs no end check: the id is present, ids are unique, and the rows
                // above i already belong to earlier tasks, so it must lie further down.
                std::size_t from = i + 1;
                while (rows_[from].record->id != id) ++from;
                const int f = static_cast<int>(from);
                const int to = static_cast<int>(i);
                beginMoveRows({}, f, f, {}, to);
                // Lifts the one row to i and shifts those between down by one: A B C with C wanted
                // first becomes C A B. The order of the others is kept.
                std::rotate(rows_.begin() + to, rows_.begin() + f, rows_.begin() + f + 1);
                endMoveRows();
            } else {
                // Gathers the following new tasks too, so a run is announced as a single
                // insertion.
                std::size_t end = i;
                while (end < tasks.size() && !present.count(tasks[end]->id)) ++end;
                beginInsertRows({}, static_cast<int>(i), static_cast<int>(end - 1));
                std::vector<Row> added;
                added.reserve(end - i);
                for (std::size_t k = i; k < end; ++k) {
                    added.push_back(Row{tasks[k], nullptr});
                    present.insert(tasks[k]->id);
                }
                rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(i), std::make_move_iterator(added.begin()),
                             std::make_move_iterator(added.end()));
                endInsertRows();
                // The loop goes on after the run. Its rows already hold their records and need no
                // dataChanged, so takeRecord is skipped.
                i = end - 1;
                continue;
            }
        }
        changed[i] = takeRecord(rows_[i], tasks[i]) ? 1 : 0;
    }
    // Sent once every row has its final place, so the indexes in the signals are valid for the
    // finished list.
    emitChangedRuns(changed);
    // Advice of tasks no longer listed is dropped with them.
    std::erase_if(adviceCache_, [&](const auto& entry) { return !present.count(entry.first); });
    rowIDs_ = std::move(present);
}

// The same pointer means nothing to do. An equal record under a new pointer is taken over quietly,
// in the kept content too, so the next comparison can again stop at the pointer. A different
// record drops the content, and the caller must announce the row.
bool DownloadTaskListModel::takeRecord(Row& row, const SharedTaskRecord& record) {
    if (row.record == record) return false;
    if (*row.record == *record) {
        row.record = record;
        if (row.content) row.content->record = record;
        return false;
    }
    row.record = record;
    row.content.reset();
    return true;
}

void DownloadTaskListModel::emitChangedRuns(const std::vector<char>& changed) {
    for (std::size_t i = 0; i < changed.size(); ++i) {
        if (!changed[i]) continue;
        std::size_t end = i;
        while (end + 1 < changed.size() && changed[end + 1]) ++end;
        emit dataChanged(index(static_cast<int>(i)), index(static_cast<int>(end)));
        i = end;
    }
}

// The remembered row is just a hint: its bounds and id are checked before use, so removals and
// moves need not update it. A miss walks the rows and gives -1 when the task is not listed.
int DownloadTaskListModel::rowOf(const zanth::ZanthUUID& id) const {
    // The selection is followed after every list: its row is found where it was last, or where
    // the rows put in since moved it, without a walk of a long list.
    if (lastFound_ && lastFound_->first == id && lastFound_->second < rows_.size() &&
        rows_[lastFound_->second].record->id == id) {
        return static_cast<int>(lastFound_->second);
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].record->id == id) {
            lastFound_.emplace(id, i);
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::optional<zanth::ZanthUUID> DownloadTaskListModel::idAt(int row) const {
    if (row < 0 || row >= rowCount()) return std::nullopt;
    return rows_[static_cast<std::size_t>(row)].record->id;
}

std::optional<DownloadErrorAdvice> DownloadTaskListModel::adviceFor(const DownloadTaskRecord& task) const {
    if (task.status != DownloadStatus::failed || !task.errorMessage) return std::nullopt;
    // Static because lines is a reference to it and is still read after the choice is made.
    static const std::vector<std::string> noLogs;
    const auto logs = viewModel_.taskLogs().find(task.id);
    const std::vector<std::string>& lines = logs == viewModel_.taskLogs().end() ? noLogs : logs->second;
    auto cached = adviceCache_.find(task.id);
    // Kept advice holds while the error message and the number of log lines are the same. If a
    // task had 12 lines and gets a 13th, it is diagnosed again and its entry overwritten.
    if (cached != adviceCache_.end() && cached->second.errorMessage == *task.errorMessage &&
        cached->second.logCount == lines.size()) {
        return cached->second.advice;
    }
    ++adviceRuns_;
    DownloadErrorAdvice advice =
        DownloadErrorAdvisor::diagnose(task, lines, viewModel_.ytDlpAvailable(), viewModel_.language());
    adviceCache_[task.id] = CachedAdvice{*task.errorMessage, lines.size(), advice};
    return advice;
}

// The row owns the content, so the pointer holds until that row's content is dropped or the row is
// removed. Moving rows does not disturb it, as the content lives on the heap. A row out of range
// gives null.
const CardContent* DownloadTaskListModel::contentAt(int row) const {
    if (row < 0 || row >= rowCount()) return nullptr;
    const Row& r = rows_[static_cast<std::size_t>(row)];
    if (!r.content) {
        CardInputs inputs;
        inputs.language = viewModel_.language();
        inputs.settings = &viewModel_.settings();
        inputs.accent = accent_;
        inputs.isInstallingMediaEngine = viewModel_.isInstallingMediaEngine();
        inputs.advice = adviceFor(*r.record);
        r.content = std::make_unique<CardContent>(makeCardContent(r.record, inputs));
    }
    return r.content.get();
}

void DownloadTaskListModel::setHighlighted(std::optional<zanth::ZanthUUID> id) {
    if (highlighted_ == id) return;
    const auto before = highlighted_;
    // Set before the signals, so a repaint they cause already sees the new choice. Both the old
    // and the new row are redrawn; one that is unset or not listed is skipped.
    highlighted_ = std::move(id);
    for (const auto& which : {before, highlighted_}) {
        if (!which) continue;
        const int row = rowOf(*which);
        if (row >= 0) emit dataChanged(index(row), index(row));
    }
}

void DownloadTaskListModel::taskPictureChanged(const zanth::ZanthUUID& id) {
    const int row = rowOf(id);
    if (row >= 0) emit dataChanged(index(row), index(row));
}

void DownloadTaskListModel::forgetAllContent(bool forgetAdvice) {
    if (forgetAdvice) adviceCache_.clear();
    for (Row& row : rows_) row.content.reset();
    // An empty list has no first or last index to announce.
    if (!rows_.empty()) emit dataChanged(index(0), index(rowCount() - 1));
}

void DownloadTaskListModel::forgetFailedContent() {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // adviceFor gives nothing for other statuses, so new logs cannot change their advice.
        if (rows_[i].record->status != DownloadStatus::failed) continue;
        rows_[i].content.reset();
        emit dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)));
    }
}

}  // namespace fetchwell
