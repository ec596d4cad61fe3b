#include "core/http/DestinationFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>
#include <vector>

#include "core/model/DownloadError.h"
#include "kit/platform/UniqueFd.h"

namespace fs = std::filesystem;

namespace fetchwell::DestinationFolder {
namespace {

[[noreturn]] void refuseDestinationFolder(const fs::path& path, const std::string& why) {
    throw DownloadError::diskWriteFailed(why + ": " + path.string());
}

// A folder that cannot be made or entered fails as the file system's own error.
[[noreturn]] void failDestinationFolder(const fs::path& path, const char* what) {
    const int error = errno;
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

zanth::UniqueFd enterOneName(int parentFd, const std::string& name, const fs::path& shown, bool create,
                             bool inChosenFolder, const LinkOwnerCheck& followsLink, int& linksLeft);

// The folder a link leads to, read from the link itself (pinned by `linkFd`), so the name
// cannot be swapped for another link between the owner check and the open. Its target is
// walked a name at a time under the same rule: the user's own link into a folder where another
// user put a link leads no further than that link.
zanth::UniqueFd openLinkedFolder(int parentFd, int linkFd, const fs::path& shown, bool inChosenFolder,
                                 const LinkOwnerCheck& followsLink, int& linksLeft) {
    if (--linksLeft < 0) {
        errno = ELOOP;
        failDestinationFolder(shown, "too many links");
    }
    std::vector<char> target(PATH_MAX + 1);
    ssize_t length = ::readlinkat(linkFd, "", target.data(), target.size() - 1);
    if (length < 0) failDestinationFolder(shown, "cannot read the link");
    const fs::path leadsTo(std::string(target.data(), static_cast<std::size_t>(length)));
    zanth::UniqueFd folder(leadsTo.is_absolute() ? ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                                 : ::openat(parentFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) failDestinationFolder(shown, "the link leads to no folder");
    for (const fs::path& piece : leadsTo.relative_path()) {
        const std::string name = piece.string();
        if (name.empty() || name == ".") continue;
        folder = enterOneName(folder.get(), name, shown, false, inChosenFolder, followsLink, linksLeft);
    }
    return folder;
}

// One name below `parentFd`, entered without following a link that is not the user's.
zanth::UniqueFd enterOneName(int parentFd, const std::string& name, const fs::path& shown, bool create,
                             bool inChosenFolder, const LinkOwnerCheck& followsLink, int& linksLeft) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    zanth::UniqueFd folder(::openat(parentFd, name.c_str(), flags));
    if (folder) return folder;
    // Made only when missing: the folders above, such as "/home", are not the user's to make in.
    if (create && errno == ENOENT) {
        if (::mkdirat(parentFd, name.c_str(), 0777) != 0 && errno != EEXIST) {
            failDestinationFolder(shown, "cannot make the folder");
        }
        folder.reset(::openat(parentFd, name.c_str(), flags));
        if (folder) return folder;
    }
    if (errno != ELOOP && errno != ENOTDIR) {
        failDestinationFolder(shown, "cannot enter the folder");
    }
    zanth::UniqueFd link(::openat(parentFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!link || ::fstat(link.get(), &info) != 0) {
        failDestinationFolder(shown, "cannot enter the folder");
    }
    if (!S_ISLNK(info.st_mode)) {
        // On the way to the folder the user chose: as its making would have failed.
        if (inChosenFolder) {
            errno = ENOTDIR;
            failDestinationFolder(shown, "cannot enter the folder");
        }
        refuseDestinationFolder(shown, "a file that is not a folder takes the folder's name");
    }
    if (!followsLink(info.st_uid)) {
        refuseDestinationFolder(shown, "the folder is a link made by another user; not following it");
    }
    return openLinkedFolder(parentFd, link.get(), shown, inChosenFolder, followsLink, linksLeft);
}

fs::path realPathOf(int fd, const fs::path& fallback) {
    std::error_code ec;
    fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return ec ? fallback : real;
}

// A file-system error whose text names folders as the user knows them.
class NamedFolderError : public fs::filesystem_error {
public:
    NamedFolderError(std::string text, const fs::path& first, const fs::path& second, std::error_code code)
        : fs::filesystem_error(text, first, second, code), text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

// Any other system error (a file opened by its name, say) whose text names folders so.
class NamedSystemError : public std::system_error {
public:
    NamedSystemError(std::string text, std::error_code code) : std::system_error(code), text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

std::string namingFolders(std::string text, std::initializer_list<FolderName> folders) {
    for (const FolderName& folder : folders) {
        if (folder.fd < 0) continue;
        const std::string to = folder.shown.string();
        for (const std::string& from : {"/proc/self/fd/" + std::to_string(folder.fd),
                                        "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(folder.fd)}) {
            for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
                // Only the whole number: "/proc/self/fd/1" is not the start of "/proc/self/fd/12".
                const std::size_t end = at + from.size();
                if (end < text.size() && text[end] >= '0' && text[end] <= '9') {
                    at += from.size() - to.size();
                    continue;
                }
                text.replace(at, from.size(), to);
            }
        }
    }
    return text;
}

}  // namespace

void rethrowNamingFolders(std::initializer_list<FolderName> folders) {
    try {
        throw;
    } catch (const fs::filesystem_error& e) {
        throw NamedFolderError(namingFolders(e.what(), folders), namingFolders(e.path1().string(), folders),
                               namingFolders(e.path2().string(), folders), e.code());
    } catch (const std::system_error& e) {
        throw NamedSystemError(namingFolders(e.what(), folders), e.code());
    } catch (const DownloadError& e) {
        if (e.kind() == DownloadError::Kind::diskWriteFailed) {
            throw DownloadError::diskWriteFailed(namingFolders(e.text(), folders));
        }
        if (e.kind() == DownloadError::Kind::mediaExtractionFailed) {
            throw DownloadError::mediaExtractionFailed(namingFolders(e.text(), folders));
        }
        throw;
    }
}

// Root's links too (the system's own, such as /var/run): only root can make them.
bool isOwnLink(uid_t owner) { return owner == ::geteuid() || owner == 0; }

fs::path HeldFolder::heldPath() const { return fs::path("/proc/self/fd") / std::to_string(fd.get()); }

fs::path HeldFolder::shownAs(const fs::path& named) const {
    struct stat there {};
    struct stat held {};
    try {
        // Walked again under the same rule: a name that leads here only through a link another
        // user put in is not where the user's file is.
        const HeldFolder again = hold(named, std::nullopt, false, followsLink ? followsLink : isOwnLink);
        if (::fstat(again.fd.get(), &there) == 0 && ::fstat(fd.get(), &held) == 0 && there.st_dev == held.st_dev &&
            there.st_ino == held.st_ino) {
            return named;
        }
    } catch (const std::exception&) {
        // Gone, refused or no folder: the folder is told by where it is.
    }
    return realPathOf(fd.get(), path);
}

HeldFolder hold(const fs::path& base, const std::optional<std::string>& subfolder, bool create,
                const LinkOwnerCheck& followsLink) {
    const fs::path absoluteBase = fs::absolute(base);
    zanth::UniqueFd folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) failDestinationFolder(absoluteBase, "cannot enter the folder");
    fs::path shown = absoluteBase.root_path();
    int linksLeft = 40;  // as the kernel allows in one path
    // The chosen folder itself is walked too: another user may own a folder or a link on its way.
    for (const fs::path& piece : absoluteBase.relative_path()) {
        const std::string name = piece.string();
        if (name.empty() || name == ".") continue;
        shown /= piece;
        if (name == "..") {
            folder.reset(::openat(folder.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!folder) failDestinationFolder(shown, "cannot enter the folder");
            continue;
        }
        folder = enterOneName(folder.get(), name, shown, create, true, followsLink, linksLeft);
    }
    if (subfolder) {
        for (const fs::path& piece : fs::path(*subfolder)) {
            const std::string name = piece.string();
            if (name.empty() || name == "/" || name == ".") continue;
            if (name == "..") refuseDestinationFolder(base / *subfolder, "the subfolder leaves the download folder");
            shown /= piece;
            folder = enterOneName(folder.get(), name, shown, create, false, followsLink, linksLeft);
        }
    }
    HeldFolder held;
    held.path = realPathOf(folder.get(), shown);
    held.fd = std::move(folder);
    held.followsLink = followsLink;
    return held;
}

fs::path enter(const fs::path& base, const std::optional<std::string>& subfolder, bool create,
               const LinkOwnerCheck& followsLink) {
    return hold(base, subfolder, create, followsLink).path;
}

}  // namespace fetchwell::DestinationFolder
