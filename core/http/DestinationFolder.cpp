#include "core/http/DestinationFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/model/DownloadError.h"
#include "kit/platform/FolderWalk.h"
#include "kit/platform/UniqueFd.h"

namespace fs = std::filesystem;

namespace fetchwell::DestinationFolder {
namespace {

[[noreturn]] void refuseDestinationFolder(const fs::path& path, const std::string& why) {
    throw DownloadError::diskWriteFailed(why + ": " + path.string());
}

// A folder that cannot be made or entered is told as the folder's fault, by the name it was
// reached by, with the reason the system gave.
[[noreturn]] void failDestinationFolder(const fs::path& path) {
    throw DownloadError::folderUnusable(path.string(), errno);
}

// Ends the walk of a download's folder where `walk` stopped at `shown`, as a folder that cannot
// be used or, for what is refused on purpose, as a readable reason.
void failWhereStopped(const zanth::FolderWalk& walk, zanth::FolderWalk::Stop stop, const fs::path& shown) {
    using Stop = zanth::FolderWalk::Stop;
    if (stop == Stop::none) return;
    errno = walk.error();
    switch (stop) {
        case Stop::none: return;
        case Stop::notFolder:
            // A file where the chosen folder or one of its subfolders should be: as its making
            // would have failed, so another folder can be chosen.
            errno = ENOTDIR;
            failDestinationFolder(shown);
        case Stop::linkRefused:
            refuseDestinationFolder(shown, "the folder is a link made by another user; not following it");
        case Stop::notAbsolute: refuseDestinationFolder(shown, "the folder's path does not start at \"/\"");
        case Stop::cannotMake:
        case Stop::tooManyLinks:
        case Stop::linkUnreadable:
        case Stop::cannotEnter:
        case Stop::folderRefused: failDestinationFolder(shown);
    }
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

}  // namespace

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
        if (e.kind() == DownloadError::Kind::folderUnusable) {
            throw DownloadError::folderUnusable(namingFolders(e.text(), folders), e.systemError());
        }
        throw;
    }
}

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
    zanth::FolderWalk walk({followsLink});
    failWhereStopped(walk, walk.stopped(), absoluteBase);
    fs::path shown = absoluteBase.root_path();
    // The chosen folder itself is walked too: another user may own a folder or a link on its way.
    for (const fs::path& piece : absoluteBase.relative_path()) {
        const std::string name = piece.string();
        if (name.empty() || name == ".") continue;
        shown /= piece;
        failWhereStopped(walk, walk.enter(name, create), shown);
    }
    if (subfolder) {
        for (const fs::path& piece : fs::path(*subfolder)) {
            const std::string name = piece.string();
            if (name.empty() || name == "/" || name == ".") continue;
            if (name == "..") refuseDestinationFolder(base / *subfolder, "the subfolder leaves the download folder");
            shown /= piece;
            failWhereStopped(walk, walk.enter(name, create), shown);
        }
    }
    zanth::UniqueFd folder(::openat(walk.folder(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) failDestinationFolder(shown);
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
