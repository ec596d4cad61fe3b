/*
 * Moves a file into the user's home Trash by writing a small record of its old path and deletion
 * time and then renaming the file itself. The record is created first and must be new, so it
 * claims the name for the file; when the move does not happen, it is removed again. A taken name
 * leads to the next numbered one, other failures return false.
 */
#include "kit/platform/FreedesktopTrash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <system_error>

#include "kit/platform/UnicodeText.h"
#include "kit/platform/UniqueFd.h"
#include "kit/platform/XdgDirectories.h"

namespace fs = std::filesystem;

namespace zanth::trash {
namespace {

// The deletion date is local time without a zone, as the Trash's readers expect.
std::string localDeletionDate() {
    char date[32];
    const std::time_t seconds = std::time(nullptr);
    std::tm local{};
    localtime_r(&seconds, &local);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return date;
}

}  // namespace

bool moveToTrash(const fs::path& file) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(file, ec);
    if (ec) return false;
    const fs::path trash = xdg::dataHome() / "Trash";
    // A folder that cannot be made here shows up below as a failed open or rename.
    fs::create_directories(trash / "files", ec);
    fs::create_directories(trash / "info", ec);
    ::chmod(trash.c_str(), 0700);

    const std::string info = "[Trash Info]\nPath=" + text::percentEncoded(absolute.string(), "/") +
                             "\nDeletionDate=" + localDeletionDate() + "\n";
    const std::string stem = absolute.stem().string();
    const std::string extension = absolute.extension().string();
    for (int n = 1; n < 10000; ++n) {
        // "a.txt" is tried first, then "a 2.txt", "a 3.txt" and so on.
        const std::string name = n == 1 ? absolute.filename().string() : stem + " " + std::to_string(n) + extension;
        const fs::path infoPath = trash / "info" / (name + ".trashinfo");
        UniqueFd fd(::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno == EEXIST) continue;
            return false;
        }
        const bool written = ::write(fd.get(), info.data(), info.size()) == static_cast<ssize_t>(info.size());
        fd.reset();
        const fs::path target = trash / "files" / name;
        // A file can lie there without a record, and rename would silently replace it.
        const bool taken = fs::exists(target, ec);
        if (written && !taken && ::rename(absolute.c_str(), target.c_str()) == 0) return true;
        fs::remove(infoPath, ec);
        // Only a taken name is worth another try; a failed write or move fails the same way again.
        if (!written || !taken) return false;
    }
    return false;
}

}  // namespace zanth::trash
