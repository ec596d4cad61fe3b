/*
 * Walks down from "/" holding a descriptor of the current folder and opening each name relative to
 * it. Names wait in a queue that drain() works off: ".." goes to climb(), other names to step(),
 * which passes an opened folder to settle() and an accepted link to followLink(). A link's target
 * is put at the front of the same queue, so links within links need no recursion. A stop clears
 * the queue and is kept, and later calls return it at once.
 */
#include "kit/platform/FolderWalk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

namespace zanth {

namespace {

// O_PATH: a folder that may be searched but not listed is passed as the kernel's own lookup passes it.
constexpr int kWalkedFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

bool isUsersOrRoots(uid_t owner) { return owner == ::getuid() || owner == 0; }

FolderWalk::FolderWalk() : FolderWalk(Rules{}) {}

// "/" itself can be refused, so a new walk may already be stopped.
FolderWalk::FolderWalk(Rules rules) : rules_(std::move(rules)), folder_(::open("/", kWalkedFolderFlags)) {
    if (!folder_) {
        error_ = errno;
        stop_ = Stop::cannotEnter;
        return;
    }
    if (rules_.keepsFolder) {
        if (::fstat(folder_.get(), &met_) != 0) {
            error_ = errno;
            stop_ = Stop::cannotEnter;
        } else if (!rules_.keepsFolder(met_)) {
            stop_ = Stop::folderRefused;
        }
    }
}

FolderWalk::Stop FolderWalk::enter(const std::string& name, bool create) {
    if (stop_ != Stop::none) return stop_;
    pending_.push_back({name, create});
    return drain();
}

FolderWalk::Stop FolderWalk::walk(const std::filesystem::path& path) {
    if (stop_ != Stop::none) return stop_;
    if (!path.is_absolute()) {
        error_ = EINVAL;
        stop_ = Stop::notAbsolute;
        stoppedAtTheEnd_ = false;
        return stop_;
    }
    // A path ending in "/" yields an empty last piece, which drain() skips.
    for (const auto& piece : path.relative_path()) pending_.push_back({piece.string(), false});
    return drain();
}

std::filesystem::path FolderWalk::path() const {
    std::filesystem::path where = path_;
    for (const std::string& name : spelled_) where /= name;
    return where;
}

FolderWalk::Stop FolderWalk::drain() {
    while (!pending_.empty()) {
        const Name name = std::move(pending_.front());
        pending_.pop_front();
        if (name.text.empty() || name.text == ".") continue;
        // While names are kept as spelled, nothing is looked up and `folder_` stays at the last
        // folder entered. If "b" is missing in "/a", then "b/c/../../d" adds "b" and "c", drops
        // both again, and looks up "d" in "/a" for real.
        if (!spelled_.empty()) {
            if (name.text == "..") {
                spelled_.pop_back();
            } else {
                spelled_.push_back(name.text);
            }
            continue;
        }
        const Stop stop = name.text == ".." ? climb() : step(name);
        if (stop == Stop::none) continue;
        const bool keptAsSpelled = stop != Stop::tooManyLinks && stop != Stop::folderRefused;
        if (rules_.keepsStuckNamesAsSpelled && keptAsSpelled && name.text != "..") {
            spelled_.push_back(name.text);
            continue;
        }
        stop_ = stop;
        // Must be read before the queue is cleared: names still waiting mean the stop came midway.
        stoppedAtTheEnd_ = pending_.empty();
        pending_.clear();
        return stop;
    }
    return Stop::none;
}

// At "/" this stays put, since both the kernel's ".." and parent_path() lead back to "/".
FolderWalk::Stop FolderWalk::climb() {
    UniqueFd above(::openat(folder_.get(), "..", kWalkedFolderFlags));
    if (!above) {
        error_ = errno;
        return Stop::cannotEnter;
    }
    folder_ = std::move(above);
    path_ = path_.parent_path();
    return Stop::none;
}

FolderWalk::Stop FolderWalk::step(const Name& name) {
    const char* text = name.text.c_str();
    UniqueFd entered(::openat(folder_.get(), text, kWalkedFolderFlags));
    // Made only when missing: the folders above, such as "/home", are not the user's to make in.
    if (!entered && errno == ENOENT && name.create) {
        // EEXIST means someone else made the entry in between; opening it again below tells
        // whether it is a folder.
        if (::mkdirat(folder_.get(), text, 0777) != 0 && errno != EEXIST) {
            error_ = errno;
            return Stop::cannotMake;
        }
        entered.reset(::openat(folder_.get(), text, kWalkedFolderFlags));
    }
    if (entered) return settle(std::move(entered), name.text);
    // With these flags a link or a plain file fails with one of these two errors, so only they
    // call for a closer look at the entry.
    if (errno != ELOOP && errno != ENOTDIR) {
        error_ = errno;
        return Stop::cannotEnter;
    }
    // Opens the entry itself, even a link, so that the owner check and the later read concern the
    // same link.
    UniqueFd entry(::openat(folder_.get(), text, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry || ::fstat(entry.get(), &met_) != 0) {
        error_ = errno;
        return Stop::cannotEnter;
    }
    if (!S_ISLNK(met_.st_mode)) return Stop::notFolder;
    if (!rules_.followsLink(met_.st_uid)) return Stop::linkRefused;
    return followLink(entry.get());
}

// The folder is tested before the walk moves into it, so after a refusal folder() and path() still
// give the one above.
FolderWalk::Stop FolderWalk::settle(UniqueFd entered, const std::string& name) {
    if (rules_.keepsFolder) {
        if (::fstat(entered.get(), &met_) != 0) {
            error_ = errno;
            return Stop::cannotEnter;
        }
        if (!rules_.keepsFolder(met_)) return Stop::folderRefused;
    }
    folder_ = std::move(entered);
    path_ /= name;
    return Stop::none;
}

// The target is read from the link itself (pinned by `linkFd`), so the name cannot be swapped for
// another link between the owner check and the read; its names go first in line.
FolderWalk::Stop FolderWalk::followLink(int linkFd) {
    // The count runs over the whole life of the walk, not one call: the 40th link passes, the 41st
    // brings it to -1.
    if (--linksLeft_ < 0) {
        error_ = ELOOP;
        return Stop::tooManyLinks;
    }
    std::string target(PATH_MAX + 1, '\0');
    // An empty name makes readlinkat read the link behind the descriptor. It adds no closing NUL,
    // so the length cuts the text.
    const ssize_t length = ::readlinkat(linkFd, "", target.data(), target.size() - 1);
    if (length < 0) {
        error_ = errno;
        return Stop::linkUnreadable;
    }
    target.resize(static_cast<std::size_t>(length));
    const std::filesystem::path leadsTo(std::move(target));
    // A relative target needs no move: the walk is still in the folder that holds the link.
    if (leadsTo.is_absolute()) {
        UniqueFd root(::open("/", kWalkedFolderFlags));
        if (!root) {
            error_ = errno;
            return Stop::cannotEnter;
        }
        folder_ = std::move(root);
        path_ = "/";
    }
    std::vector<Name> names;
    for (const auto& piece : leadsTo.relative_path()) names.push_back({piece.string(), false});
    // With "c" still waiting, a link to "x/y" makes the queue "x", "y", "c".
    pending_.insert(pending_.begin(), names.begin(), names.end());
    return Stop::none;
}

}  // namespace zanth
