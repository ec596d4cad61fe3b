#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace fetchwell {

// The task lists of other Fetchwells of this user, each with a data folder of its own, read from
// their state files only to tell a stopped instance's paused downloads from leftovers: read-only,
// each state at most once in the life of the value (one scan, or one clean).
class OtherInstanceStates {
public:
    // `ownStateFolder`: the folder of our own state file, whose tasks our own list judges.
    explicit OtherInstanceStates(const std::filesystem::path& ownStateFolder);

    // Whether the Fetchwell whose state lies in `stateFolder` still lists `taskID` as a task that
    // can resume. No for our own folder, a folder that is gone, one not the user's own (or open
    // to other users, or reached through another user's link), a state file that is gone or not
    // the user's own plain file, and a task it lists done or cancelled or does not list. Yes
    // when the state cannot be read, in whole or for that task: nothing is deleted on a guess.
    bool keeps(const std::filesystem::path& stateFolder, std::string_view taskID);

private:
    struct Known {
        // The state could not be read: every task of it is kept.
        bool unreadable = false;
        // Some task of it did not read: a task it does not list is kept.
        bool partly = false;
        std::map<std::string, bool, std::less<>> canResume;  // by task id
    };
    Known read(const std::filesystem::path& stateFolder) const;

    std::optional<std::pair<dev_t, ino_t>> own_;
    std::map<std::string, Known, std::less<>> known_;
};

}  // namespace fetchwell
