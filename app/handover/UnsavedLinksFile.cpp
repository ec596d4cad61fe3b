/*
 * Saves a list of links to a fresh file: it checks the folder, joins the links into one text,
 * tries names until one is free, then writes everything or removes the file again. Failures return
 * none with the reason in `why`.
 */
#include "app/handover/UnsavedLinksFile.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include "app/handover/InstanceFolder.h"
#include "kit/platform/UniqueFd.h"

namespace fs = std::filesystem;

namespace fetchwell {

std::optional<fs::path> writeUnsavedLinksFile(const fs::path& folder, const std::vector<std::string>& links,
                                              std::string& why) {
    if (!isPrivateFolderOfOurs(folder)) {
        why = folder.string() + " is not a private folder of this user";
        return std::nullopt;
    }
    std::string text;
    for (const std::string& link : links) {
        text += link;
        text += '\n';
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        // For process 42 the names run unsaved-links-42.txt, unsaved-links-42-1.txt and so on up
        // to -99.
        const fs::path file = folder / ("unsaved-links-" + std::to_string(::getpid()) +
                                        (attempt == 0 ? std::string() : "-" + std::to_string(attempt)) + ".txt");
        // O_EXCL fails on a name already there, so an earlier list is not overwritten.
        zanth::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno == EEXIST) continue;
            why = describeErrno("cannot write " + file.string(), errno);
            return std::nullopt;
        }
        std::size_t written = 0;
        // One write may take only part of the text; the next goes on from `written`.
        while (written < text.size()) {
            const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A write of zero bytes sets no errno, so it is told as a full disk. The reason is
                // built before unlink, which may change errno.
                why = describeErrno("cannot write " + file.string(), n < 0 ? errno : ENOSPC);
                ::unlink(file.c_str());
                return std::nullopt;
            }
            written += static_cast<std::size_t>(n);
        }
        return file;
    }
    why = "no free name for the list in " + folder.string();
    return std::nullopt;
}

}  // namespace fetchwell
