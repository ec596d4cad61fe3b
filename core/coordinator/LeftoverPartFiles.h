#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <vector>

namespace fetchwell {

// What a killed run of ours left that no task names any more (its enqueue was never answered,
// its task was removed while a kill cut the removal short): a part file, its resume map and the
// map's temporary copies, in the folders we download to. They are ours only when the map (or a
// copy of it) names our state folder as its owner, and go only while no task of ours has their
// id and no run of any Fetchwell holds the part; anything else at such a name stays.
class LeftoverPartFiles {
public:
    // Whether a task of ours, in any state, has this id; asked just before a task's files go.
    using Named = std::function<bool(std::string_view taskID)>;

    // What becomes of such files: removed, or only counted (a start that found no state file
    // cannot tell a leftover from a lost download's kept bytes).
    enum class Found { remove, keep };

    // Removes such files in each folder and in two levels of its subfolders (no links followed,
    // no hidden folders entered), our own files only: the user's plain files, never a link.
    // Returns how many files went, or with Found::keep how many downloads' files were found.
    // Stops early once `stop` is asked.
    static int removeIn(const std::vector<std::filesystem::path>& folders, const std::filesystem::path& ownStateFolder,
                        const Named& named, uid_t user, std::stop_token stop = {}, Found found = Found::remove);

    LeftoverPartFiles() = default;
    LeftoverPartFiles(const LeftoverPartFiles&) = delete;
    LeftoverPartFiles& operator=(const LeftoverPartFiles&) = delete;
    ~LeftoverPartFiles() { close(); }

    // The same on a thread of its own, so a folder whose disk does not answer holds nothing
    // else; nothing when no thread can start.
    // `walked` is told removeIn's count once every folder was looked at (as `named` is asked,
    // never after close(); not when the walk was stopped or failed).
    void start(std::vector<std::filesystem::path> folders, std::filesystem::path ownStateFolder, Named named,
               Found found = Found::remove, std::function<void(int count)> walked = {});
    // `named` is not asked after this returns, and nothing goes after that.
    void close();
    // True once the folders were looked at (or closed); false on time-out.
    bool waitUntilDone(std::chrono::milliseconds timeout);

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        Named named;
        std::function<void(int count)> walked;
        bool done = false;
        std::stop_source stop;
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace fetchwell
