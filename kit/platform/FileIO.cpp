/*
 * Replaces, reads and appends whole files through plain descriptors, and throws std::system_error
 * with the errno, the failed step and the path. A replacement is written to a hidden temporary
 * copy beside the target, flushed, and only then renamed over it; the overloads of the atomic
 * write all end in the one that takes a progress callback. The temporary name starts with a prefix
 * derived from the target's name, which is how copies left behind by an interrupted run are
 * recognised and removed later.
 */
#include "kit/platform/FileIO.h"
#include "kit/platform/InterruptedWrites.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/uio.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "kit/platform/UniqueFd.h"

namespace fs = std::filesystem;

namespace zanth {
namespace {

// Call this straight after the failed call: it reads errno, which a later library call may
// overwrite.
[[noreturn]] void throwErrno(const std::string& what, const fs::path& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

// One write may take fewer bytes than asked, so the loop moves on by what was taken: of 10 bytes
// with 4 accepted, 6 are left for the next round. Empty data makes no system call.
void writeAll(int fd, std::string_view data, const fs::path& path) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno("write", path);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Writes the pieces in order, many at a time. With `written`, at most `step` bytes go out at a
// time, each step flushed while the next is written, and `written` is told the bytes on disk.
// Returns the bytes written.
std::uint64_t writeAllPieces(int fd, std::span<const std::string_view> pieces, const fs::path& path,
                             const WriteProgress& written = {}) {
    constexpr std::size_t step = std::size_t{8} << 20;
    std::vector<iovec> vectors;
    std::size_t next = 0;
    std::size_t offset = 0;  // bytes of pieces[next] already written
    // These two are used as file offsets too, so the descriptor must be at the start of its file
    // when `written` is given.
    off_t sent = 0;          // bytes handed to the disk
    off_t onDisk = 0;        // of those, bytes it has taken
    std::uint64_t total = 0;
    while (next < pieces.size()) {
        vectors.clear();
        std::size_t asked = 0;
        // One writev takes at most IOV_MAX buffers; the pieces beyond that wait for the next
        // round.
        for (std::size_t i = next; i < pieces.size() && vectors.size() < IOV_MAX; ++i) {
            if (written && asked >= step) break;
            std::string_view piece = i == next ? pieces[i].substr(offset) : pieces[i];
            // Cuts the piece that would cross the step: with 5 MiB asked and a piece of 6 MiB, 3
            // MiB go out now and the rest next round. So `asked` never passes `step` and the
            // subtraction cannot wrap.
            if (written) piece = piece.substr(0, step - asked);
            if (!piece.empty()) vectors.push_back({const_cast<char*>(piece.data()), piece.size()});
            asked += piece.size();
        }
        // Nothing but empty pieces is left, so there is nothing to write and the loop would not
        // advance.
        if (vectors.empty()) break;
        ssize_t n = ::writev(fd, vectors.data(), static_cast<int>(vectors.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno("write", path);
        }
        total += static_cast<std::uint64_t>(n);
        auto left = static_cast<std::size_t>(n);
        // Steps past each piece that is fully written, empty ones included. Pieces of 3, 4 and 5
        // bytes with 9 written: the first leaves 6, the second leaves 2, and the third stays
        // current with `offset` 2.
        while (next < pieces.size() && left >= pieces[next].size() - offset) {
            left -= pieces[next].size() - offset;
            offset = 0;
            ++next;
        }
        // Added, not assigned, because a long piece can take several rounds before `next` moves
        // on.
        offset += left;
        if (written) {
            // Only what the disk took counts: a disk that stops answering stops the count. This
            // step goes to the disk while the one before is waited for, so a slow disk always
            // has the next one at hand. A file system without the call has it counted as written.
            (void)::sync_file_range(fd, sent, n, SYNC_FILE_RANGE_WRITE);
            sent += n;
            // `sent` already includes this step, so `sent - n` is where the step before ended. In
            // the first round that is 0 and nothing is waited for; after a second step of 8 MiB
            // the first 8 MiB are waited for and reported.
            if (onDisk < sent - n) {
                (void)::sync_file_range(
                    fd, onDisk, sent - n - onDisk,
                    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
                onDisk = sent - n;
                written(static_cast<std::uint64_t>(onDisk));
            }
        }
    }
    // The last step has no later one to wait for it, so it is waited for here.
    if (written && onDisk < sent) {
        (void)::sync_file_range(fd, onDisk, sent - onDisk,
                                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        written(static_cast<std::uint64_t>(sent));
    }
    return total;
}

// Ten characters out of 62; `sizeof` also counts the closing NUL, hence the minus one. The
// generator is per thread, so no lock is needed. The name may still be taken, which the caller's
// O_EXCL finds out.
std::string randomSuffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string s(10, 'x');
    for (char& c : s) c = kAlphabet[rng() % (sizeof(kAlphabet) - 1)];
    return s;
}

}  // namespace

void fsyncDirectory(const fs::path& dir) {
    UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

// Recurses upwards until it meets an existing folder, then makes the missing ones on the way back
// down: with only "a" there, "a/b/c" makes "a/b" and then "a/b/c".
void createPrivateDirectories(const fs::path& path) {
    if (path.empty()) return;
    std::error_code ec;
    if (fs::is_directory(path, ec)) return;
    if (path.has_parent_path() && path.parent_path() != path) createPrivateDirectories(path.parent_path());
    // EEXIST is fine: another process may have made the folder since the check, or the path ends
    // in "/" and the call for its parent has just made it.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throwErrno("mkdir", path);
}

namespace {

// The temporary copy's name before its random part.
std::string interruptedWritePrefix(const fs::path& file) {
    // Appended piece by piece: GCC 12 sees a false overlap in "literal" + std::string&& (-Wrestrict).
    std::string name = ".";
    // "notes.json" gives ".notes.json.tmp-".
    name += file.filename().string();
    name += ".tmp-";
    return name;
}

}  // namespace

bool isInterruptedWriteOf(std::string_view name, const fs::path& file) {
    return name.starts_with(interruptedWritePrefix(file));
}

// Looks only at the folder itself, not below it, and ignores errors. A copy still being written
// matches as well, so call this when no write of the file is under way.
void removeInterruptedWrites(const fs::path& file) {
    const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        if (isInterruptedWriteOf(it->path().filename().string(), file) &&
            fs::is_regular_file(fs::symlink_status(it->path(), ignored))) {
            fs::remove(it->path(), ignored);
        }
    }
}

void writeFileAtomically(const fs::path& path, std::string_view contents, mode_t mode) {
    writeFileAtomically(path, std::span<const std::string_view>(&contents, 1), mode);
}

void writeFileAtomically(const fs::path& path, std::span<const std::string_view> pieces, mode_t mode) {
    writeFileAtomically(path, pieces, mode, WriteProgress{});
}

void writeFileAtomically(const fs::path& path, std::span<const std::string_view> pieces, mode_t mode,
                         const WriteProgress& written) {
    fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    createPrivateDirectories(dir);
    fs::path temp;
    int raw = -1;
    // Only a name that is already taken is worth another try; other errors throw at once.
    for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
        std::string name = interruptedWritePrefix(path);
        name += randomSuffix();
        temp = dir / name;
        raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (raw < 0 && errno != EEXIST) throwErrno("create", temp);
    }
    if (raw < 0) throwErrno("create", temp);
    UniqueFd fd(raw);
    try {
        // The umask must not widen or narrow what the caller asked for.
        if (::fchmod(fd.get(), mode) != 0) throwErrno("chmod", temp);
        const std::uint64_t size = writeAllPieces(fd.get(), pieces, temp, written);
        // The flush must come before the rename, or a crash could leave the target's name on a
        // file whose contents never reached the disk.
        if (::fsync(fd.get()) != 0) throwErrno("fsync", temp);
        if (written) written(size);
        // Closed by hand and before the rename, because some file systems report a failed write
        // only at close.
        if (fd.close() != 0) throwErrno("close", temp);
        if (::rename(temp.c_str(), path.c_str()) != 0) throwErrno("rename", path);
        if (written) written(size);
    } catch (...) {
        ::unlink(temp.c_str());
        // An exception from `written` ends up here too. After the rename the temporary name no
        // longer exists, so the unlink finds nothing and the new contents stay.
        throw;
    }
    fsyncDirectory(dir);
}

std::string readFileContents(const fs::path& path) {
    int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw < 0) throwErrno("open", path);
    UniqueFd fd(raw);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throwErrno("stat", path);
    // A folder can be opened for reading, so it is turned away here under its own error.
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        throwErrno("read", path);
    }
    std::string out;
    // The size is only a hint for the allocation: files under /proc report 0, and a file can grow
    // meanwhile. The loop reads until the end whatever it says.
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno("read", path);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::optional<std::string> readFileIfPresent(const fs::path& path) {
    try {
        return readFileContents(path);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

// O_APPEND puts each write at the current end of the file. `mode` counts only for a new file and
// is narrowed by the umask, unlike in the atomic write. Nothing is flushed to disk here.
void appendToFile(const fs::path& path, std::string_view contents, mode_t mode) {
    int raw = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
    if (raw < 0) throwErrno("open", path);
    UniqueFd fd(raw);
    writeAll(fd.get(), contents, path);
    if (fd.close() != 0) throwErrno("close", path);
}

}  // namespace zanth
