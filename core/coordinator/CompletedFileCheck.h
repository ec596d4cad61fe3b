#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/coordinator/FolderWork.h"
#include "core/model/FetchwellSettings.h"
#include "core/model/FileTimeResolution.h"
#include "core/model/PlacedFileStamp.h"
#include "core/model/SharedTaskList.h"

namespace fetchwell {

// Whether a completed entry still names its own file: the file at the path it names is the
// user's own regular file of the size and time the entry wrote down, those times taken at the
// step the file's disk keeps. Where the time alone changed (a touch, a backup tool), or the disk
// is too coarse to tell two writes apart, the SHA-256 the entry holds has the last word. An entry
// that holds none (one found completed after a kill) learns it from its file while the file is
// plainly its own, so that word is there later. A file whose bytes were read and found its own
// keeps that look in its stamp (its inode and change time): on a coarse disk it is read again
// only once something about it changed since.
struct CompletedFileCheck {
    // How files are looked at; each empty one looks at the disk.
    struct Looks {
        // lstat; none when the file cannot be looked at (gone, its volume away).
        std::function<std::optional<struct stat>(const std::filesystem::path&)> status{};
        FileTimeResolution::Source timeResolution{};
        // The file's SHA-256 in lower-case hex; none when it cannot be read or the look stopped.
        std::function<std::optional<std::string>(const std::filesystem::path&, std::stop_token)> sha256{};
        // The user the files must belong to; empty: the process's.
        std::optional<uid_t> user{};
        // Whether the file system at a path keeps a file's inode number from one mount to the
        // next (FAT and exFAT make them up at each mount); empty: its type (statfs) tells.
        std::function<bool(const std::filesystem::path&)> inodesLast{};
        // The time now, in nanoseconds since 1970; empty: the system clock.
        std::function<std::int64_t()> now{};
    };
    static Looks withDiskLooks(Looks looks);

    enum class Verdict {
        keep,         // the entry keeps naming it
        restamp,      // its own bytes with another time or look: kept, with the stamp it has now
        unname,       // not the entry's file: the entry names no file from now on
        learnDigest,  // its own file, whose SHA-256 the entry did not hold: kept, with it
    };
    struct Outcome {
        Verdict verdict = Verdict::keep;
        std::optional<PlacedFileStamp> stamp{};  // the file's stamp now, for restamp and learnDigest
        std::optional<std::string> sha256{};     // the file's SHA-256, for learnDigest
    };

    // The verdict on a completed entry's file. An entry without a path or a stamp (one written
    // before stamps were kept), or whose file cannot be looked at, keeps what it names.
    static Outcome check(const DownloadTaskRecord& task, const Looks& looks, std::stop_token stop = {});
};

// The completed entries' files, looked at after start-up folder by folder (FolderWork). A check's
// verdict is applied only if the entry still names the same file with the same stamp when it
// comes.
class CompletedFileChecks {
public:
    // A check's outcome for `looked`, the entry as it was when looked at.
    struct Found {
        SharedTaskRecord looked;
        CompletedFileCheck::Outcome outcome;
    };
    using Apply = FolderWork<Found>::Apply;
    static constexpr std::size_t kBatch = FolderWork<Found>::kBatch;
    static constexpr std::size_t kWorkers = FolderWork<Found>::kWorkers;

    // Starts looking at the completed entries among `tasks` on threads of their own; each also
    // loses the part files and resume maps a kill left beside its file.
    void start(std::vector<SharedTaskRecord> tasks, FetchwellSettings settings, CompletedFileCheck::Looks looks,
               Apply apply);
    // No outcome is applied after this returns (an outcome being applied is waited for).
    void close() { work_.close(); }
    // True once every entry has been looked at (or the checks closed); false on time-out.
    bool waitUntilDone(std::chrono::milliseconds timeout) { return work_.waitUntilDone(timeout); }

private:
    FolderWork<Found> work_{"a finished file's check"};
};

}  // namespace fetchwell
