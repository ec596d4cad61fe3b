#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include <sys/types.h>

namespace fetchwell {

// The one open descriptor of a run's part file. Any number of threads write disjoint ranges at
// absolute offsets at once (pwrite; the file position is never used).
class ParallelRandomAccessFile {
public:
    // The calls that write the bytes, make them durable and end the descriptor, each returning as
    // the system's own does (-1 with errno set on failure). Empty: the system's own. Tests put
    // failing ones in.
    struct DurabilityCalls {
        std::function<ssize_t(int, const void*, std::size_t, off_t)> pwrite;
        std::function<int(int)> fdatasync;
        std::function<int(int)> fsync;
        std::function<int(int)> close;
    };

    // Creates the parent folders (std::filesystem::filesystem_error on failure), opens or creates
    // the file without truncating it (0644) and without following a link, and when
    // `preallocateBytes` > 0 extends a shorter file to that length (never shrinks; on a disk that
    // refuses to set the length, as FAT through FUSE does, by writing its last byte). A file the
    // folder refuses to have made in it (no permission, read-only): DownloadError::folderUnusable
    // naming the folder. Other open or size failures, and a file that is not isPlainFileOfOurs:
    // DownloadError::diskWriteFailed. Every other failure of this class names the file by `path`,
    // followed by the system's text.
    ParallelRandomAccessFile(const std::filesystem::path& path, std::optional<std::int64_t> preallocateBytes);
    ~ParallelRandomAccessFile();

    ParallelRandomAccessFile(const ParallelRandomAccessFile&) = delete;
    ParallelRandomAccessFile& operator=(const ParallelRandomAccessFile&) = delete;

    // Writes all of `bytes` at `offset`. DownloadError::diskWriteFailed with the system's text
    // (a full disk: "<path>: No space left on device"); what was written before the failure stays.
    void write(const void* bytes, std::size_t size, std::int64_t offset);
    void write(std::string_view bytes, std::int64_t offset) { write(bytes.data(), bytes.size(), offset); }

    // Cuts a file longer than `length` to it; a shorter one stays as it is.
    // DownloadError::diskWriteFailed on failure.
    void trimTo(std::int64_t length);

    // Empties the file this object opened (never another one that took its name since).
    // DownloadError::diskWriteFailed on failure.
    void emptyFile();

    // fdatasync: true once every byte written before the call is durable. Once a sync failed it
    // stays false: the system may have dropped the pages that failed, and a later sync would not
    // say so. After close() it answers whether every sync and the close succeeded.
    bool syncData();

    // Starts the writeback of every dirty page without waiting for it (sync_file_range), so that
    // a later syncData() or close() has little left to wait for. Errors are ignored.
    void startWriteback();

    // fsync and close, once; later calls do nothing. Errors are kept for closeDurably().
    void close();

    // close(), then DownloadError::diskWriteFailed with the system's text when any sync of the
    // file or its close failed: then no one knows which of its bytes are on the disk.
    void closeDurably();

    void setDurabilityCalls(DurabilityCalls calls);

    // The call that sets a file's length, as ftruncate(2) answers; null: ftruncate itself. For
    // every file this class opens from then on; tests put a disk's refusals in.
    static void setLengthCallForTesting(int (*call)(int fd, off_t length));

    const std::filesystem::path& path() const { return path_; }

    // Whether `path` names, without following a link, the very file this object opened.
    bool isStillAt(const std::filesystem::path& path) const;
    // Whether the descriptor `fd` is open on the very file this object opened. The file's bytes
    // are read back only through such a descriptor of the reader's own: a FAT disk through FUSE
    // refuses a read through the writing one and then every write after it.
    bool isOpenedBy(int fd) const;

    // The mode a part file gets, and with it a placed download: 0644 less the process's umask.
    // Files a run writes privately elsewhere (a stream's work folder) take it as they are placed.
    static mode_t placedFileMode();

    // A regular file with one link, owned by this process's user, not reached through a link;
    // nothing at `path` counts as fine too (a file of ours can be created there).
    static bool isPlainFileOfOursOrNothing(const std::filesystem::path& path);

private:
    // FAT through FUSE refuses, through the descriptor that cut a file, every later write past its
    // new end: after a cut the file is written through a fresh descriptor of its own (the same
    // file only; where none can be had, the old one goes on). Called while nothing writes.
    void reopenAfterCutting();

    std::filesystem::path path_;
    int fd_ = -1;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::mutex closeLock_;
    bool isClosed_ = false;
    bool closeSynced_ = false;
    int durabilityError_ = 0;  // errno of the first failed sync or close
    DurabilityCalls calls_;
};

}  // namespace fetchwell
