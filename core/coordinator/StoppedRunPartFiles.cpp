/*
 * Opens the part file once at construction and keeps the descriptor, so that removal can compare
 * device and inode numbers before it unlinks the name.
 */
#include "core/coordinator/StoppedRunPartFiles.h"
#include "core/model/PartFileNames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace fetchwell {

StoppedRunPartFiles::StoppedRunPartFiles(std::string stagingPartPath)
    : part_(std::move(stagingPartPath)),
      pinned_(part_.empty() ? -1 : ::open(part_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)) {}

void StoppedRunPartFiles::remove() const {
    if (part_.empty()) return;
    struct stat named {};
    if (::lstat(part_.c_str(), &named) == 0) {
        struct stat pinned {};
        // Without a pin, a file found at the name can't be told from a later run's, so it and its
        // map stay.
        if (!pinned_ || ::fstat(pinned_.get(), &pinned) != 0) return;
        // A later run's part, and the map that goes with it.
        if (named.st_dev != pinned.st_dev || named.st_ino != pinned.st_ino) return;
        ::unlink(part_.c_str());
    }
    ::unlink(PartFileNames::resumeMapPath(part_).c_str());
}

}  // namespace fetchwell
