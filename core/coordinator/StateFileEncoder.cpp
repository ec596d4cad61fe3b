#include "core/coordinator/StateFileEncoder.h"

#include <algorithm>
#include <string_view>
#include <thread>
#include <vector>

namespace fetchwell {

namespace {

constexpr zanth::json::DumpOptions kFileStyle{.pretty = true, .escapeSlashes = true};

// `value` as it reads nested `depth` levels deep in the pretty file. A string never holds a raw
// line break (it is escaped), so every line break in the text is the printer's own.
std::string encodedAtDepth(const nlohmann::json& value, std::size_t depth) {
    const std::string text = zanth::json::dump(value, kFileStyle);
    const std::string_view indent = std::string_view("        ").substr(0, 2 * depth);
    std::string out;
    out.reserve(text.size() + indent.size() * static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    for (char c : text) {
        out.push_back(c);
        if (c == '\n') out.append(indent);
    }
    return out;
}

}  // namespace

std::string StateFileEncoder::encodeWhole(const FetchwellState& state) {
    return zanth::json::dump(state.toJson(), kFileStyle);
}

const std::shared_ptr<const StateFileEncoder::TaskPiece>* StateFileEncoder::lastPiece(
    const zanth::ZanthUUID& id) const {
    auto it = positions_.find(id);
    return it == positions_.end() ? nullptr : &tasks_[it->second];
}

StateFileEncoder::Staged StateFileEncoder::stage(const FetchwellSettings& settings,
                                                 const std::vector<DownloadTaskRecord>& tasks) const {
    Staged staged;
    staged.tasks.reserve(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const DownloadTaskRecord& task = tasks[i];
        std::shared_ptr<const TaskPiece> kept;
        // A record equal to the one written last keeps its text.
        if (const auto* last = lastPiece(task.id); last && *(*last)->record == task) {
            kept = *last;
        } else {
            staged.changedTasks.emplace_back(i, std::make_shared<const DownloadTaskRecord>(task));
        }
        staged.tasks.push_back(std::move(kept));
    }
    stageSettings(staged, settings);
    return staged;
}

StateFileEncoder::Staged StateFileEncoder::stage(const FetchwellSettings& settings,
                                                 const std::vector<SharedTaskRecord>& tasks) const {
    return stageShared(settings, tasks);
}

StateFileEncoder::Staged StateFileEncoder::stage(const FetchwellSettings& settings, const SharedTaskList& tasks) const {
    return stageShared(settings, tasks.shared());
}

template <typename SharedRecords>
StateFileEncoder::Staged StateFileEncoder::stageShared(const FetchwellSettings& settings,
                                                       const SharedRecords& tasks) const {
    Staged staged;
    staged.tasks.reserve(tasks.size());
    // Where the next task was in the last write: a change moves few tasks, so most are found
    // there without looking their id up.
    std::size_t next = 0;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const SharedTaskRecord& task = tasks[i];
        std::shared_ptr<const TaskPiece> kept;
        const std::shared_ptr<const TaskPiece>* last = nullptr;
        if (next < tasks_.size() && tasks_[next]->record == task) {
            last = &tasks_[next];
        } else {
            last = lastPiece(task->id);
        }
        if (last) next = static_cast<std::size_t>(last - tasks_.data()) + 1;
        // Records are never changed once shared: the same record is the same text.
        if (last && (*last)->record == task) {
            kept = *last;
        } else {
            staged.changedTasks.emplace_back(i, task);
        }
        staged.tasks.push_back(std::move(kept));
    }
    stageSettings(staged, settings);
    return staged;
}

void StateFileEncoder::stageSettings(Staged& staged, const FetchwellSettings& settings) const {
    if (settings_ && settings_->settings == settings) {
        staged.settings = settings_;
    } else {
        staged.changedSettings = settings;
    }
}

void StateFileEncoder::encodeChangedTasks(Staged& staged, std::atomic<std::uint64_t>* tasksEncoded) {
    auto work = [&staged, tasksEncoded](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) {
            auto& [index, record] = staged.changedTasks[k];
            std::string text = encodedAtDepth(record->toJson(), 2);
            staged.tasks[index] = std::make_shared<const TaskPiece>(TaskPiece{std::move(record), std::move(text)});
            if (tasksEncoded && (k - from) % 256 == 255) ++*tasksEncoded;
        }
    };
    // The first write after a start encodes every task: a long list is shared among a few
    // threads, each on its own tasks.
    constexpr std::size_t kEncodedPerThread = 512;
    const std::size_t count = staged.changedTasks.size();
    const std::size_t threads =
        std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), count / kEncodedPerThread + 1);
    if (threads <= 1) {
        work(0, count);
        return;
    }
    const std::size_t per = (count + threads - 1) / threads;
    std::vector<std::jthread> pool;
    for (std::size_t from = 0; from < count; from += per) pool.emplace_back(work, from, std::min(count, from + per));
}

StateFileEncoder::Encoded StateFileEncoder::encodePieces(Staged staged, std::atomic<std::uint64_t>* tasksEncoded) {
    encodeChangedTasks(staged, tasksEncoded);
    if (staged.changedSettings) {
        std::string text = encodedAtDepth(staged.changedSettings->toJson(), 1);
        staged.settings =
            std::make_shared<const SettingsPiece>(SettingsPiece{std::move(*staged.changedSettings), std::move(text)});
    }

    // The layout of the whole state printed at once: {"settings": ..., "tasks": [...]}.
    Encoded encoded;
    std::vector<std::string_view>& out = encoded.pieces_;
    out.reserve(4 + 2 * staged.tasks.size() + 2);
    out.emplace_back("{\n  \"settings\": ");
    out.emplace_back(staged.settings->text);
    out.emplace_back(",\n  \"tasks\": ");
    if (staged.tasks.empty()) {
        out.emplace_back("[]");
    } else {
        out.emplace_back("[\n    ");
        for (std::size_t i = 0; i < staged.tasks.size(); ++i) {
            if (i > 0) out.emplace_back(",\n    ");
            out.emplace_back(staged.tasks[i]->text);
        }
        out.emplace_back("\n  ]");
    }
    out.emplace_back("\n}");

    // Kept for the next write; tasks gone from the list are dropped with the old list.
    positions_.clear();
    positions_.reserve(staged.tasks.size());
    for (std::size_t i = 0; i < staged.tasks.size(); ++i) positions_.try_emplace(staged.tasks[i]->record->id, i);
    tasks_ = std::move(staged.tasks);
    settings_ = std::move(staged.settings);
    return encoded;
}

bool StateFileEncoder::sameAsLast(const Staged& staged) const {
    if (!settings_ || staged.changedSettings || staged.settings != settings_ || !staged.changedTasks.empty()) {
        return false;
    }
    // Kept pieces are the last encoding's own: the same piece at each place is the same text.
    return staged.tasks == tasks_;
}

std::vector<SharedTaskRecord> StateFileEncoder::lastRecords() const {
    std::vector<SharedTaskRecord> records;
    records.reserve(tasks_.size());
    for (const auto& piece : tasks_) records.push_back(piece->record);
    return records;
}

std::string StateFileEncoder::Encoded::text() const {
    std::size_t size = 0;
    for (std::string_view piece : pieces_) size += piece.size();
    std::string out;
    out.reserve(size);
    for (std::string_view piece : pieces_) out.append(piece);
    return out;
}

}  // namespace fetchwell
