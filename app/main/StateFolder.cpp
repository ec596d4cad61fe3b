#include "app/main/StateFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <system_error>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app/handover/InstanceFolder.h"
#include "app/handover/InstanceHandOver.h"
#include "kit/platform/FileIO.h"
#include "kit/platform/XdgDirectories.h"

namespace fs = std::filesystem;

namespace fetchwell {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::chrono::milliseconds millisecondsUntil(SteadyClock::time_point deadline) {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()),
                    std::chrono::milliseconds(1));
}

// The folder path's lock: a locked file named after the path in a folder only this user may
// enter, so nobody else can take it first. Unlike the folder's own lock it cannot be renamed or
// replaced with the folder, and the kernel frees it with the process.
zanth::UniqueFd lockStateFolderPath(const fs::path& folder, int* failure) {
    const std::optional<fs::path> lockFile = stateFolderPathLockFile(folder);
    zanth::UniqueFd fd;
    if (lockFile) fd = zanth::UniqueFd(::open(lockFile->c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        *failure = lockFile ? errno : ENOENT;
        return {};
    }
    *failure = flockExclusiveNow(fd.get());
    if (*failure != 0) return {};
    return fd;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string notOursError(const fs::path& name) {
    return name.string() + " belongs to another user and is not this Fetchwell's; remove it";
}

// The state folder held open as `folderFd` must be the user's own: whoever owns it decides what
// its names lead to.
std::optional<std::string> folderOfAnotherUser(int folderFd, const fs::path& folder) {
    struct stat info {};
    if (::fstat(folderFd, &info) != 0) return describeErrno("cannot read " + folder.string(), errno);
    if (info.st_uid != ::getuid()) return notOursError(folder);
    return std::nullopt;
}

// The state folder opened, when it is the user's own; else none, and `problem` says why.
zanth::UniqueFd openOwnFolder(const fs::path& folder, std::string& problem) {
    zanth::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        problem = describeErrno("cannot open " + folder.string(), errno);
        return {};
    }
    if (auto notOurs = folderOfAnotherUser(fd.get(), folder)) {
        problem = *notOurs;
        return {};
    }
    return fd;
}

// The note beside the state, as a lock only this user can take: this user's own regular file,
// closed to everyone else. Anyone who can read the state folder could lock the folder itself,
// so that never decides.
struct OwnNote {
    zanth::UniqueFd fd{};  // none: no note here (a read-only folder without one, a folder at the name)
    bool held = false;     // another process of this user holds it: another Fetchwell
    std::string error{};   // something of another user's has the name
};

// A note of ours that others could open may already be open, and locked, in their hands, and a
// file with another name is not only a note: a fresh one takes its name, leaving the file as it is.
zanth::UniqueFd replaceOpenNote(const fs::path& noteFile) {
    fs::path fresh = noteFile;
    fresh += ".new-" + std::to_string(::getpid());
    (void)::unlink(fresh.c_str());
    zanth::UniqueFd fd(::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd && ::rename(fresh.c_str(), noteFile.c_str()) == 0) return fd;
    if (fd) (void)::unlink(fresh.c_str());
    return {};
}

// A regular file of this user's, open: held unless another process of the user holds it.
OwnNote lockNoteOfOurs(zanth::UniqueFd fd) {
    OwnNote note;
    const int failure = flockExclusiveNow(fd.get());
    note.held = failure == EWOULDBLOCK;
    if (failure == 0) note.fd = std::move(fd);
    return note;
}

OwnNote lockOwnNote(const fs::path& noteFile) {
    OwnNote note;
    // flock needs no write access: a note in a read-only folder still holds it.
    zanth::UniqueFd fd(::open(noteFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd && (errno == EROFS || errno == EACCES)) {
        fd = zanth::UniqueFd(::open(noteFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    }
    struct stat info {};
    if (!fd) {
        if (::lstat(noteFile.c_str(), &info) == 0 && info.st_uid != ::getuid()) note.error = notOursError(noteFile);
        return note;
    }
    if (::fstat(fd.get(), &info) != 0) return note;
    if (info.st_uid != ::getuid()) {
        note.error = notOursError(noteFile);
        return note;
    }
    if (!S_ISREG(info.st_mode)) return note;
    // A second name may be a file of the user's that is no note (another user can link one in
    // where links to others' files are allowed): writing the holder there would destroy it.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 || info.st_nlink != 1) {
        fd = replaceOpenNote(noteFile);
        if (!fd) return note;
    }
    return lockNoteOfOurs(std::move(fd));
}

// Another user's entry at the note's name, left from a time the folder was open to everyone:
// once the user's folder is closed to all others nothing can come back at the name, so it is
// cleared. A file, link or fifo is unlinked (never followed); a folder is removed when empty and
// else renamed beside it, as what it holds is not ours to delete. The user's own entries stay.
bool clearStrangersNoteName(int folderFd, const std::string& name) {
    struct stat folder {};
    struct stat entry {};
    if (::fstat(folderFd, &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != ::getuid() ||
        (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return false;
    }
    if (::fstatat(folderFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || entry.st_uid == ::getuid()) return false;
    if (!S_ISDIR(entry.st_mode)) return ::unlinkat(folderFd, name.c_str(), 0) == 0;
    if (::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) == 0) return true;
    if (errno != ENOTEMPTY && errno != EEXIST) return false;
    const std::string aside = name + ".another-user-" + std::to_string(entry.st_uid);
    for (int n = 1; n <= 100; ++n) {
        const std::string candidate = n == 1 ? aside : aside + "-" + std::to_string(n);
        if (::renameat2(folderFd, name.c_str(), folderFd, candidate.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

// The note in the folder held open as `folderFd`, with the name taken back from another user
// where the folder allows.
OwnNote lockNoteInOwnFolder(int folderFd, const fs::path& noteFile) {
    OwnNote note = lockOwnNote(noteFile);
    if (note.error.empty() || !clearStrangersNoteName(folderFd, noteFile.filename().string())) return note;
    zanth::UniqueFd fresh(::openat(folderFd, noteFile.filename().c_str(),
                                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    // Without it another start of the user's made the note first: that one is looked at as usual.
    return fresh ? lockNoteOfOurs(std::move(fresh)) : lockOwnNote(noteFile);
}

// How long a start sleeps between two looks at a holder that does not answer yet.
constexpr std::chrono::milliseconds holderPollInterval{50};

}  // namespace

std::optional<fs::path> stateFolderPathLockFile(const fs::path& folder) {
    // Every spelling of the folder (through the user's links, with "..", with a trailing "/")
    // names one lock: the folder exists by now, so its real path is known.
    std::error_code ec;
    fs::path where = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    if (ec) where = fs::absolute(folder, ec).lexically_normal();
    std::string path = where.string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a: the same in every build
    for (unsigned char c : path) hash = (hash ^ c) * 1099511628211ull;
    const fs::path locks = zanth::xdg::cacheHome() / "Fetchwell" / "locks";
    try {
        zanth::createPrivateDirectories(locks);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!ensurePrivateFolder(locks).path) return std::nullopt;
    char name[40];
    std::snprintf(name, sizeof name, "state-%016llx.lock", static_cast<unsigned long long>(hash));
    return locks / name;
}

// --- Lock ------------------------------------------------------------------------------------

std::unique_ptr<StateFolderLock> StateFolderLock::tryAcquire(const fs::path& folder, const fs::path& noteFile,
                                                             std::string* error) {
    // Held by the process that owns the path, whatever became of its folder. Where no private
    // folder can hold that lock (a read-only home), the note's lock alone decides.
    int pathFailure = 0;
    zanth::UniqueFd pathFd = lockStateFolderPath(folder, &pathFailure);
    if (pathFailure == EWOULDBLOCK) return nullptr;
    // Kept open, unlocked, to notice the folder being moved or replaced.
    std::string problem;
    zanth::UniqueFd folderFd = openOwnFolder(folder, problem);
    if (!folderFd) {
        if (error) *error = problem;
        return nullptr;
    }
    OwnNote note = lockNoteInOwnFolder(folderFd.get(), noteFile);
    if (!note.error.empty()) {
        if (error) *error = note.error;
        return nullptr;
    }
    if (note.held) return nullptr;
    return std::unique_ptr<StateFolderLock>(
        new StateFolderLock(std::move(folderFd), std::move(note.fd), std::move(pathFd)));
}

StateFolderLock::~StateFolderLock() = default;

bool StateFolderLock::recordHolder(std::string_view text) {
    const int fd = note_.get();
    if (fd < 0 || ::ftruncate(fd, 0) != 0) return false;
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + written, text.size() - written, static_cast<off_t>(written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

bool StateFolderLock::restoreNote(const fs::path& noteFile, std::string_view text) {
    struct stat onDisk {};
    struct stat held {};
    if (note_ && ::lstat(noteFile.c_str(), &onDisk) == 0 && ::fstat(note_.get(), &held) == 0 &&
        onDisk.st_dev == held.st_dev && onDisk.st_ino == held.st_ino) {
        return true;
    }
    // Only in the folder held: one that took its place without being followed (another user's,
    // another Fetchwell's) gets nothing of ours.
    struct stat folderOnDisk {};
    struct stat folderHeld {};
    if (::stat(noteFile.parent_path().c_str(), &folderOnDisk) != 0 || ::fstat(folder_.get(), &folderHeld) != 0 ||
        !sameFile(folderOnDisk, folderHeld)) {
        return false;
    }
    OwnNote fresh = lockOwnNote(noteFile);
    if (!fresh.fd) return false;
    note_ = std::move(fresh.fd);
    return recordHolder(text);
}

bool StateFolderLock::followPath(const fs::path& folder, const fs::path& noteFile, std::string_view text,
                                 std::string* error) {
    struct stat onDisk {};
    struct stat held {};
    if (::stat(folder.c_str(), &onDisk) == 0 && ::fstat(folder_.get(), &held) == 0 && sameFile(onDisk, held))
        return false;
    // A user tidying their folders or a sync tool put another folder there, or none: whoever
    // starts next reads the state at the path, so that is where this process's state belongs.
    try {
        zanth::createPrivateDirectories(folder);
    } catch (const std::exception& failure) {
        if (error) *error = failure.what();
        return false;
    }
    std::string problem;
    zanth::UniqueFd folderFd = openOwnFolder(folder, problem);
    if (!folderFd) {
        if (error) *error = problem;
        return false;
    }
    OwnNote note = lockOwnNote(noteFile);
    if (note.held || !note.error.empty()) {
        if (error) *error = note.held ? folder.string() + " is held by another Fetchwell" : note.error;
        return false;
    }
    folder_ = std::move(folderFd);
    note_ = std::move(note.fd);
    recordHolder(text);
    return true;
}

// --- Holder and claim ------------------------------------------------------------------------

std::string encodeStateFolderHolder(const StateFolderHolder& holder) {
    return std::to_string(holder.pid) + "\n" + holder.socketPath.string() + "\n";
}

std::optional<StateFolderHolder> decodeStateFolderHolder(std::string_view text) {
    const auto newline = text.find('\n');
    if (newline == std::string_view::npos || newline == 0) return std::nullopt;
    StateFolderHolder holder;
    for (char c : text.substr(0, newline)) {
        if (c < '0' || c > '9' || holder.pid > 100'000'000) return std::nullopt;
        holder.pid = holder.pid * 10 + (c - '0');
    }
    std::string_view socket = text.substr(newline + 1);
    if (const auto end = socket.find('\n'); end != std::string_view::npos) socket = socket.substr(0, end);
    holder.socketPath = fs::path(std::string(socket));
    if (!holder.socketPath.empty() && !holder.socketPath.is_absolute()) return std::nullopt;
    return holder;
}

std::optional<std::string> makeOwnFolderPrivate(const fs::path& folder, const std::vector<std::string_view>& ownFiles) {
    try {
        zanth::createPrivateDirectories(folder);
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
    std::string problem;
    const zanth::UniqueFd fd = openOwnFolder(folder, problem);
    if (!fd) return problem;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return describeErrno("cannot read " + folder.string(), errno);
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) == 0) return std::nullopt;
    // Earlier versions made it open to everyone; a folder without our files is the user's choice,
    // unless others may write in it: they could put anything at the names we are about to use.
    const bool ours = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
                      std::any_of(ownFiles.begin(), ownFiles.end(), [&fd](std::string_view name) {
                          struct stat entry {};
                          return ::fstatat(fd.get(), std::string(name).c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
                      });
    // Best effort: a read-only folder stays as it is.
    if (ours) (void)::fchmod(fd.get(), info.st_mode & S_IRWXU);
    return std::nullopt;
}

StateFolderClaim claimStateFolder(const fs::path& stateFolder, const fs::path& ownSocket,
                                  const InstanceMessage& message, std::chrono::milliseconds patience,
                                  const std::function<bool()>& interrupted) {
    StateFolderClaim claim;
    if (auto problem = makeOwnFolderPrivate(stateFolder, {stateFolderLockName, "state.json"})) {
        claim.error = *problem;
        return claim;
    }
    const fs::path noteFile = stateFolder / std::string(stateFolderLockName);
    const auto deadline = SteadyClock::now() + patience;
    std::optional<StateFolderHolder> holder;
    std::string lastError;
    for (;;) {
        std::string lockError;
        if (auto lock = StateFolderLock::tryAcquire(stateFolder, noteFile, &lockError)) {
            lock->recordHolder(encodeStateFolderHolder({static_cast<long>(::getpid()), ownSocket}));
            claim.lock = std::move(lock);
            return claim;
        }
        if (!lockError.empty()) {
            claim.error = lockError;
            return claim;
        }
        // Held: read who holds it, without waiting on whatever sits at that name. A holder that
        // has just started may not have written itself down or be listening yet.
        std::string text;
        // Only a note of this user's names the holder: nobody else gets our links.
        if (zanth::UniqueFd fd(::open(noteFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)); fd) {
            struct stat info {};
            char buffer[4096];
            const ssize_t n = ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid()
                                  ? ::read(fd.get(), buffer, sizeof buffer)
                                  : -1;
            if (n > 0) text.assign(buffer, static_cast<std::size_t>(n));
        }
        if (auto read = decodeStateFolderHolder(text)) holder = std::move(read);
        // A socket path like our own is still the holder's: this process does not listen yet (the
        // holder's runtime folder was taken away and made again, and with it the instance lock).
        if (holder && !holder->socketPath.empty()) {
            const auto attempt = std::min(millisecondsUntil(deadline), std::chrono::milliseconds(5000));
            switch (forwardToRunningInstance(holder->socketPath, message, attempt, &lastError, instanceReplyLimit,
                                             interrupted)) {
                case ForwardOutcome::delivered: claim.forwarded = true; return claim;
                case ForwardOutcome::refused:
                case ForwardOutcome::unconfirmed:
                case ForwardOutcome::withdrawn: claim.error = lastError; return claim;
                case ForwardOutcome::noInstance: break;
            }
        }
        if (SteadyClock::now() >= deadline || (interrupted && interrupted())) break;
        std::this_thread::sleep_for(holderPollInterval);
    }
    claim.error = "the state folder " + stateFolder.string() + " is in use by another Fetchwell" +
                  (holder ? " (pid " + std::to_string(holder->pid) + ")" : std::string()) +
                  (lastError.empty() ? std::string() : " that does not answer (" + lastError + ")") +
                  nothingAddedNote(message, lastError);
    return claim;
}

}  // namespace fetchwell
