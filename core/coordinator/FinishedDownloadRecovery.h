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
#include "core/model/FileTimeResolution.h"
#include "core/model/PlacedFileStamp.h"
#include "kit/platform/ZanthUUID.h"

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
    // the user's own regular file of the expected size that the task's finished file can have
    // become: the stamp its run wrote down before the move (the part's size and last write, which
    // a move keeps, to the destination disk's time step), whatever the file's date; else the
    // expected digest, of a file written after the task was created. A file of the right size
    // that is neither (another download's, another user's, one written later) is not taken. None
    // when any of that does not hold.
    // Also a direct download's file whose part carried the task's placement mark into place (see
    // markPlacement), at the path the run wrote down, the name it was given or its own name: the
    // mark names this task and the stamp the file still has, and the size is the task's when it
    // knows one. That proof needs no record of the placement in the state file, which may be
    // older than the placement (a folder that took no writes, a kill between two writes).
    // `resolution` tells a file's disk's time step (empty: FileTimeResolution::of); it is asked
    // only when a stamped file's time differs from the one written down. With `listings`, the
    // marked file is looked for under the numbered names of the task's own name too, as the
    // folder lists them.
    static std::optional<std::filesystem::path> placedFile(const DownloadTaskRecord& task,
                                                           const FetchwellSettings& settings,
                                                           const FileTimeResolution::Source& resolution = {},
                                                           StartupFolderListings* listings = nullptr);
    // Marks the task completed with that file; true when it did.
    static bool recover(DownloadTaskRecord& task, const FetchwellSettings& settings,
                        const FileTimeResolution::Source& resolution = {}, StartupFolderListings* listings = nullptr);
    // At its run's start, a direct download the state file holds as never run (no start, no
    // bytes, no part, no placement): start-up looks at no such task, so that a long list of links
    // costs it no look at the disk each, yet a run may have placed its file before the process
    // ended with none of that written. Only the placement mark proves the file, by the rules of
    // placedFile, at the name the task was given, its own name or a numbered one of it (each
    // looked up by its name, no folder listed). Marks the task completed with it; true when it did.
    static bool recoverAtFirstRun(DownloadTaskRecord& task, const FetchwellSettings& settings,
                                  const FileTimeResolution::Source& resolution = {});

    // Just before a direct download's part file is moved to `finalPath`, marks it (an extended
    // attribute, which a move keeps) as this task's finished file with `stamp`, so that a start
    // whose state file never heard of the placement still knows the placed file as this task's.
    // The part is the file at `stagingPartPath`, else the task's usual part name beside
    // `finalPath`; only the user's own regular file of that very stamp is marked. False when none
    // was (no such file, a disk that keeps no such attributes): the placement goes on unmarked.
    static bool markPlacement(const zanth::ZanthUUID& taskID, const std::optional<std::string>& stagingPartPath,
                              const std::filesystem::path& finalPath, const PlacedFileStamp& stamp);

    // A completed download's part files and resume maps (under its usual part name or one beside
    // it): a map a kill left between the file's move and the map's removal, or a part an earlier
    // build left when the Skip rule kept an existing file. A finished download owns no part, and
    // nothing would ever resume or remove these.
    static void removeCompletedLeftFiles(const DownloadTaskRecord& task, const FetchwellSettings& settings,
                                         StartupFolderListings& listings);

    // Start-up care of a placement that a kill cut short: removes the hidden copies a move
    // across volumes left beside the path an unfinished task's run recorded before it placed
    // its file (see FilePlacement::removeAbandonedCopies). Returns how many went.
    static int removeAbandonedCopies(const DownloadTaskRecord& task);

    // Start-up care of a direct download's part file: removes the temporary resume-map copies
    // a kill left behind, and has a paused or queued task show the bytes its resume map counts
    // when the state file claims more, or fewer (the file is not written for progress) of the
    // same file (its size and validators). A completed task is left alone (see
    // removeCompletedLeftFiles). True when the record changed.
    static bool reconcilePartFile(DownloadTaskRecord& task, const FetchwellSettings& settings);
    // The same over many tasks: `listings` lists each folder once for all of them.
    static bool reconcilePartFile(DownloadTaskRecord& task, const FetchwellSettings& settings,
                                  StartupFolderListings& listings);
};

}  // namespace fetchwell
