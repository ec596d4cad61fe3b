#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/http/DestinationFolder.h"
#include "core/model/FileConflictPolicy.h"
#include "core/model/PlacedFileStamp.h"
#include "kit/platform/UniqueFd.h"

namespace fetchwell::FinishedFilePlacement {

// How a finished file takes its name in its folder, the same for every engine.
struct Naming {
    FileConflictPolicy policy = FileConflictPolicy::renameWithNumber;
    // Under "rename with a number": the name the task was given in `folder` (as the user sees it)
    // for `name`, asked again when it was taken before the move. Empty: the first free name.
    std::function<std::filesystem::path(const std::filesystem::path& folder, const std::string& name)> numbered;
    // Called with the final path and the source's stamp (the placed file's, once moved; none
    // when it cannot be read) before each move into place (see BeforePlacementHook).
    std::function<void(const std::filesystem::path&, const std::optional<PlacedFileStamp>&)> beforeMove;
    // Under "overwrite" and "skip": told when the placement waits for another placement of the
    // same name in the same folder to end, before it waits. Empty: nothing is told.
    std::function<void()> waitsForTurn;
    // Under "skip": the user's own file at the name is kept as the finished file. Off, the name
    // taken fails the move like any taken name, and the source stays where it is.
    bool skipKeepsExisting = true;
};

struct Placed {
    std::filesystem::path path;  // where the user finds the file
    // "Skip" found the user's own file at the name: it stays, and the source was not moved.
    bool keptExisting = false;
};

// What "skip if exists" may reuse at `name` in the held folder: a regular file of the user's own
// only, opened without following a link (another user's link there could name any file of the
// user's; another user's file is not a download of the user's). Nothing there: an empty
// descriptor. Anything else at the name throws filesystem_error (file_exists).
zanth::UniqueFd openReusableFile(const DestinationFolder::HeldFolder& folder, const std::filesystem::path& name);

// Moves the finished `source` into the held folder as `name` by the task's rule: "overwrite"
// replaces a file (never a folder, which gives a numbered name), also one placed there meanwhile,
// "rename with a number" takes the given name, "skip" keeps the user's own file there. A name
// taken meanwhile is looked for again under a numbered rule; otherwise a taken name fails with
// filesystem_error (file_exists) and nothing moves. Under "overwrite" and "skip" one placement of
// a name in a folder goes at a time. `shown` is the held folder as the user sees it.
Placed place(const std::filesystem::path& source, const DestinationFolder::HeldFolder& held,
             const std::filesystem::path& shown, const std::string& name, const Naming& naming);

}  // namespace fetchwell::FinishedFilePlacement
