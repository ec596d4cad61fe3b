/*
 * Decides whether a file might run when opened, going from the cheapest evidence to the dearest:
 * extension, file mode, first two bytes. The first sign of a program ends the search with true.
 */
#include "app/desktop/ExecutableFileGuard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <string_view>

#include "kit/platform/UnicodeText.h"
#include "kit/platform/UniqueFd.h"

namespace fetchwell {

namespace {

// Extensions whose default handler on a desktop runs the file (xdg-open hands them to a shell,
// an interpreter, a compatibility layer or the desktop's launcher).
constexpr std::array<std::string_view, 20> kProgramExtensions{"desktop", "appimage", "sh",  "bash", "zsh", "ksh", "csh",
                                                              "fish",    "command",  "run", "py",   "pl",  "rb",  "php",
                                                              "jar",     "exe",      "msi", "bat",  "cmd", "com"};

bool startsWithShebang(const std::filesystem::path& file) {
    zanth::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return false;
    char head[2] = {0, 0};
    ssize_t n = 0;
    // A signal can interrupt the read before any data arrives; it is then repeated. A file shorter
    // than two bytes fails the n == 2 test below.
    do {
        n = ::read(fd.get(), head, sizeof head);
    } while (n < 0 && errno == EINTR);
    return n == 2 && head[0] == '#' && head[1] == '!';
}

}  // namespace

bool wouldRunAsProgram(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    // The list holds lower-case names without the dot, so "Setup.EXE" is compared as "exe".
    ext = zanth::text::lowercased(ext);
    if (std::find(kProgramExtensions.begin(), kProgramExtensions.end(), ext) != kProgramExtensions.end()) return true;
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return true;
    // Directories give false; sockets, FIFOs and devices give true and are not opened below.
    if (!S_ISREG(info.st_mode)) return !S_ISDIR(info.st_mode);
    if ((info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) return true;
    return startsWithShebang(file);
}

}  // namespace fetchwell
