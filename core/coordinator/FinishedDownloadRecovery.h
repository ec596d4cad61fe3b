#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/DownloadTaskRecord.h"
#include "core/model/FetchwellSettings.h"

namespace fetchwell {

// The names in the folders start-up looks into, each folder listed once however many tasks
// share it: thousands of unfinished tasks in a folder of thousands of files would otherwise
// list it once per task.
class StartupFolderListings {
public:
    // The names in a folder; none when it cannot be listed.
    using Lister = std::function<std::vector<std::string>(const std::filesystem::path& folder)>;

    StartupFolderListings();
    explicit StartupFolderListings(Lister lister);

    // The names in `folder` that begin with `prefix`, as the folder was when first listed.
    std::vector<std::string> namesStartingWith(const std::filesystem::path& folder, std::string_view prefix);

private:
    Lister lister_;
    std::map<std::string, std::vector<std::string>> sortedNames_;  // by lexically normal folder
};

// A download whose file was put in place but whose completion never reached the state file (the
// process died in between) would be fetched again at the next start and land beside the first
// copy as "name (1).ext". At start-up such a task is recognised and shown completed instead.
struct FinishedDownloadRecovery {
    // The placed file of a queued or paused direct download (its part file gone), or of a stream
    // or media-tool download that wrote down where it was placing its file: the destination holds
    // the user's own regular file of the expected size, written after the task was created, that
    // the task's finished file can have become: the stamp its run wrote down before the move
    // (the part's size and last write, which a move keeps), or the expected digest. A file of
    // the right size that is neither (another download's, another user's, one written later)
    // is not taken. None when any of that does not hold.
    static std::optional<std::filesystem::path> placedFile(const DownloadTaskRecord& task,
                                                           const FetchwellSettings& settings);
    // Marks the task completed with that file; true when it did.
    static bool recover(DownloadTaskRecord& task, const FetchwellSettings& settings);

    // A completed task whose file was replaced since it was placed (another download of the name
    // placed over it and the state file never heard, or someone wrote over it): another file
    // with another stamp is at its path. The task no longer names it, so nothing shows it, or
    // moves it to the Trash, as the task's. A file not there (deleted, or its volume not mounted)
    // is left named. True when the record changed.
    static bool forgetReplacedFile(DownloadTaskRecord& task);

    // Start-up care of a placement that a kill cut short: removes the hidden copies a move
    // across volumes left beside the path an unfinished task's run recorded before it placed
    // its file (see FilePlacement::removeAbandonedCopies). Returns how many went.
    static int removeAbandonedCopies(const DownloadTaskRecord& task);

    // Start-up care of a direct download's part file: removes the temporary resume-map copies
    // a kill left behind, and has a paused or queued task show the bytes its resume map counts
    // when the state file claims more; a completed task loses the resume maps a kill left beside
    // its file (recover() removes that of a task it finds placed). True when the record changed.
    static bool reconcilePartFile(DownloadTaskRecord& task, const FetchwellSettings& settings);
    // The same over many tasks: `listings` lists each folder once for all of them.
    static bool reconcilePartFile(DownloadTaskRecord& task, const FetchwellSettings& settings,
                                  StartupFolderListings& listings);
};

}  // namespace fetchwell
