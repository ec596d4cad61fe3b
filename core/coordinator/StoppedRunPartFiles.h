#pragma once

#include <string>

#include "kit/platform/UniqueFd.h"

namespace fetchwell {

// The part file and resume map of a run a command stopped, pinned when the command came. Once the
// run has let go, only that very file goes (the same device and inode at its name), never one a
// later run of the task made at the same name: the pin keeps the file's inode number from being
// given to a new file meanwhile.
class StoppedRunPartFiles {
public:
    explicit StoppedRunPartFiles(std::string stagingPartPath);

    // Removes the part file when its name still holds the pinned file, and then its resume map; a
    // map whose part file is gone goes too. Anything else stays. Silent on every failure.
    void remove() const;

private:
    std::string part_;
    zanth::UniqueFd pinned_;
};

}  // namespace fetchwell
