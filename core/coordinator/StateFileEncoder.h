#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/coordinator/FetchwellState.h"
#include "core/model/SharedTaskList.h"

namespace fetchwell {

// Writes the text of "state.json" keeping each task's encoded text between writes: a write of a
// long list encodes only the tasks that changed since the previous one and reuses the others'
// bytes. The text is exactly what encoding the whole state at once gives.
//
// A write happens in two steps: stage() takes what it needs from the list: for a list of shared
// records (never changed once shared, so staged without the owner's lock) a pointer per task, a
// record that is the one written last keeping its text; for plain records a comparison per task
// and a copy of those that changed. encodePieces() then encodes what changed and gives the text
// as pieces, never copied into one string for the file. Not thread-safe: the owner runs one
// write at a time.
class StateFileEncoder {
public:
    struct TaskPiece {
        SharedTaskRecord record;
        std::string text;  // indented as an element of the file's task list
    };
    struct SettingsPiece {
        FetchwellSettings settings;
        std::string text;  // indented as the value of the file's "settings" key
    };
    // What a write took from the live state.
    struct Staged {
        std::vector<std::shared_ptr<const TaskPiece>> tasks;  // none where the task changed
        std::vector<std::pair<std::size_t, SharedTaskRecord>> changedTasks;
        std::shared_ptr<const SettingsPiece> settings;  // none when the settings changed
        std::optional<FetchwellSettings> changedSettings;
    };

    // A written state as the pieces of its text, in order: the kept texts and the joints
    // between them, never copied into one string unless asked. The pieces are the encoder's
    // own texts: they stay valid until its next encoding.
    class Encoded {
    public:
        const std::vector<std::string_view>& pieces() const { return pieces_; }
        std::string text() const;

    private:
        friend class StateFileEncoder;
        std::vector<std::string_view> pieces_;
    };

    Staged stage(const FetchwellSettings& settings, const std::vector<DownloadTaskRecord>& tasks) const;
    Staged stage(const FetchwellSettings& settings, const std::vector<SharedTaskRecord>& tasks) const;
    Staged stage(const FetchwellSettings& settings, const SharedTaskList& tasks) const;
    std::string encode(Staged staged) { return encodePieces(std::move(staged)).text(); }
    // `tasksEncoded`, when given, grows as the changed tasks are encoded (a long list's first write
    // takes a while), so whoever waits for the write can tell it goes on.
    Encoded encodePieces(Staged staged, std::atomic<std::uint64_t>* tasksEncoded = nullptr);
    std::string encode(const FetchwellState& state) { return encode(stage(state.settings, state.tasks)); }

    // The whole state encoded at once: what encode() must give.
    static std::string encodeWhole(const FetchwellState& state);

    // Whether `staged` is the state last encoded, task for task in the same order with the same
    // settings: its text would be the same bytes.
    bool sameAsLast(const Staged& staged) const;
    // The records and settings of the last encoding, in its order; none before the first.
    std::vector<SharedTaskRecord> lastRecords() const;
    const FetchwellSettings* lastSettings() const { return settings_ ? &settings_->settings : nullptr; }

private:
    // `tasks`: the list's shared records by index, a vector of them or SharedTaskList::Shared.
    template <typename SharedRecords>
    Staged stageShared(const FetchwellSettings& settings, const SharedRecords& tasks) const;
    void stageSettings(Staged& staged, const FetchwellSettings& settings) const;
    static void encodeChangedTasks(Staged& staged, std::atomic<std::uint64_t>* tasksEncoded);
    // The piece last written for the task, if any.
    const std::shared_ptr<const TaskPiece>* lastPiece(const zanth::ZanthUUID& id) const;

    std::vector<std::shared_ptr<const TaskPiece>> tasks_;  // in the order of the last write
    std::unordered_map<zanth::ZanthUUID, std::size_t> positions_;
    std::shared_ptr<const SettingsPiece> settings_;
};

}  // namespace fetchwell
