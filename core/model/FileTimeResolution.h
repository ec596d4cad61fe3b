#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace fetchwell::FileTimeResolution {

// The step, in nanoseconds, that the file system holding `path` (a file or a folder) keeps
// modification times in: 1 on ext4, btrfs or tmpfs, 100 on NTFS, 10 ms on exFAT, 2 s on FAT,
// 1 s on ext2 with small inodes and on many network and user-space mounts. Learned once per file
// system and kept for the process: a time with nanoseconds is set on a scratch file in the
// folder and read back. Where no scratch file can be made (a read-only folder), the file
// system's type tells the steps that type always keeps (not ext2 to ext4, whose inodes decide),
// and any other is taken as 2 s, so a file's time is never trusted to tell more than its disk
// can. Looks at the disk, which may not answer: callers keep it off the way to the first answer
// of the window or the bridge.
std::int64_t of(const std::filesystem::path& path);

// The step a known file system type (statfs f_type) keeps times in; 0 when the type alone
// does not tell.
std::int64_t ofFileSystemType(long type);

// The step that setting `setNanoseconds` and reading back `readNanoseconds` shows.
std::int64_t fromProbe(std::int64_t setNanoseconds, std::int64_t readNanoseconds);

using Source = std::function<std::int64_t(const std::filesystem::path&)>;

}  // namespace fetchwell::FileTimeResolution
