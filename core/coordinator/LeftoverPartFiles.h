#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace fetchwell {

struct OrphanPartItem;

// The ids of the tasks this state folder itself removed or saw complete, kept beside its state
// file: no task of the folder can need their part files again, whatever state file is put back
// later (a backup from before they ended still lists them, and so keeps them). One id a line,
// newest last; the oldest go once the file holds many more than kKept.
namespace EndedTasks {
inline constexpr std::string_view fileName = "state.json.ended-tasks";
inline constexpr std::size_t kKept = 4096;
// Silent on failure: an id not written down only keeps its files for the user to clean.
void add(const std::filesystem::path& stateFolder, const std::vector<std::string>& taskIDs);
// Read only from the user's own plain file; none when there is none.
std::set<std::string, std::less<>> read(const std::filesystem::path& stateFolder);
}  // namespace EndedTasks

// What a killed run of ours left that no task needs any more (its task was removed, or placed its
// file, while a kill cut the removal short): a part file, its resume map and the map's temporary
// copies, in the folders we download to. They are ours only when the map (or a copy of it) names
// our state folder as its owner, and go only when EndedTasks lists their id, no task of ours has
// it and no run of any Fetchwell holds the part. A part of ours whose task the list does not know
// and that did not end here (a state file put back from before it was added, an add never
// answered) may be a download's kept bytes: it stays, for the user to clean (markUnlisted).
class LeftoverPartFiles {
public:
    // Whether a task of ours, in any state, has this id; asked just before a task's files go.
    using Named = std::function<bool(std::string_view taskID)>;

    // What becomes of such files: removed, or only counted (a start that found no state file
    // cannot tell a leftover from a lost download's kept bytes).
    enum class Found { remove, keep };

    // Removes such files in each folder and in two levels of its subfolders (no links followed,
    // no hidden folders entered), our own files only: the user's plain files, never a link.
    // Returns how many files went, or with Found::keep how many downloads' files of ours no task
    // names were found (ended or not).
    // Stops early once `stop` is asked.
    static int removeIn(const std::vector<std::filesystem::path>& folders, const std::filesystem::path& ownStateFolder,
                        const Named& named, uid_t user, std::stop_token stop = {}, Found found = Found::remove);

    // Sets OrphanPartItem::unlistedDownload on the found part files, resume maps and map copies
    // that are such a download's of ours: the map names `ownStateFolder`, its id did not end
    // there. Looks at the maps on disk.
    static void markUnlisted(std::vector<OrphanPartItem>& items, const std::filesystem::path& ownStateFolder);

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
