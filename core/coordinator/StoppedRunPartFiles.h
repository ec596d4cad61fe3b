#pragma once

#include <string>

#include "kit/platform/UniqueFd.h"

namespace fetchwell {

// The part file and resume map of a run that stopped or finished, pinned when this is made. Only
// that very file goes (the same device and inode at its name), never one a later run of the task
// made at the same name meanwhile: the pin keeps the file's inode number from being given to a
// new file.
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
