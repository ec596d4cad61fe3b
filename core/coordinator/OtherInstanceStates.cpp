/*
 * Answers whether another instance may still need a task's files, from a cache filled on the first
 * question about each folder. read() opens the state file and decodes it into a map from task id
 * to whether that task can resume. Its failures fall in two groups: `gone` keeps no task,
 * `unreadable` keeps every task. Ownership and type are checked on open descriptors, so the file
 * checked is the file read.
 */
#include "core/coordinator/OtherInstanceStates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>

#include "core/coordinator/DownloadQueueStore.h"
#include "core/model/OrphanPartCleaner.h"
#include "kit/platform/FolderWalk.h"
#include "kit/platform/UniqueFd.h"

namespace fetchwell {

namespace {

// The largest state file read: far above any real task list, small enough to read at once.
constexpr off_t kOtherStateMaxBytes = off_t{256} << 20;

// A folder or file only the user who runs us could have put there.
bool isUsersOwnAndClosed(const struct stat& info) {
    // Mode 0644 passes and 0664 fails: others may read, but a group or world write bit rules the
    // item out.
    return info.st_uid == ::getuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

OtherInstanceStates::OtherInstanceStates(const std::filesystem::path& ownStateFolder) {
    zanth::FolderWalk walk;
    struct stat info {};
    if (walk.walk(ownStateFolder) == zanth::FolderWalk::Stop::none && ::fstat(walk.folder(), &info) == 0) {
        // Device and inode recognise our folder under any spelling of its path. If it cannot be
        // entered, own_ stays empty and no folder is taken for ours.
        own_.emplace(info.st_dev, info.st_ino);
    }
}

bool OtherInstanceStates::keeps(const std::filesystem::path& stateFolder, std::string_view taskID) {
    // Normalised as text only: "a/./b" and "a/b" share an entry, while two links to one folder are
    // read separately.
    const std::string key = stateFolder.lexically_normal().string();
    auto found = known_.find(key);
    if (found == known_.end()) found = known_.emplace(key, read(stateFolder)).first;
    const Known& known = found->second;
    if (known.unreadable) return true;
    const auto task = known.canResume.find(taskID);
    // If A can resume, B is done and one entry was skipped, A is kept, B is not, and an unlisted C
    // is kept because the skipped entry may be C.
    return task == known.canResume.end() ? known.partly : task->second;
}

OtherInstanceStates::Known OtherInstanceStates::read(const std::filesystem::path& stateFolder) const {
    const Known gone;
    Known unreadable;
    unreadable.unreadable = true;
    // Walked name by name, through the user's own links and root's only.
    zanth::FolderWalk walk;
    switch (walk.walk(stateFolder)) {
        case zanth::FolderWalk::Stop::none: break;
        case zanth::FolderWalk::Stop::cannotEnter:
            // Only these two errors show that the folder is not there; another, such as denied
            // access, proves nothing, so its tasks are kept.
            return walk.error() == ENOENT || walk.error() == ENOTDIR ? gone : unreadable;
        case zanth::FolderWalk::Stop::linkUnreadable:
        case zanth::FolderWalk::Stop::tooManyLinks: return unreadable;
        default: return gone;
    }
    struct stat folder {};
    if (::fstat(walk.folder(), &folder) != 0) return unreadable;
    if (!S_ISDIR(folder.st_mode) || !isUsersOwnAndClosed(folder)) return gone;
    if (own_ && own_->first == folder.st_dev && own_->second == folder.st_ino) return gone;

    const std::string name(DownloadQueueStore::stateFileName);
    // O_NONBLOCK keeps a FIFO of this name from blocking the open; O_NOFOLLOW makes a link fail
    // with ELOOP, which counts as gone.
    const zanth::UniqueFd file(::openat(walk.folder(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) return errno == ENOENT || errno == ELOOP ? gone : unreadable;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return unreadable;
    if (!S_ISREG(info.st_mode) || !isUsersOwnAndClosed(info)) return gone;
    if (info.st_size > kOtherStateMaxBytes) return unreadable;
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(file.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // An end of file before the size from fstat means the file shrank, so the partial text is
        // not judged.
        if (n <= 0) return unreadable;
        got += static_cast<std::size_t>(n);
    }
    StateFileDecodeResult decoded;
    try {
        decoded = DownloadQueueStore::decodeStateFile(text);
    } catch (const std::exception&) {
        return unreadable;
    }
    if (!decoded.readable) return unreadable;
    Known known;
    known.partly = !decoded.skippedTasks.empty();
    for (const DownloadTaskRecord& task : decoded.state.tasks) {
        known.canResume[task.id.uuidString()] = OrphanPartProtection::canResume(task.status);
    }
    return known;
}

}  // namespace fetchwell
