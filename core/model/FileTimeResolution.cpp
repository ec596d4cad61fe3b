#include "core/model/FileTimeResolution.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/platform/UniqueFd.h"

namespace fs = std::filesystem;

namespace fetchwell::FileTimeResolution {

namespace {

constexpr std::int64_t kTimeProbeSecond = 1'000'000'000;
// What a disk that can be neither probed nor named is taken to keep: FAT's step, the coarsest.
constexpr std::int64_t kUnknownStep = 2 * kTimeProbeSecond;
// An odd second and the last nanosecond of it: cut down to any step, the loss shows the step.
constexpr std::int64_t kProbeSeconds = 1'000'000'001;
constexpr std::int64_t kProbeNanoseconds = 999'999'999;

// A scratch file in `folder`, unnamed where the file system allows, else hidden and unlinked at
// once after it is made.
zanth::UniqueFd scratchFileIn(const fs::path& folder) {
    zanth::UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd) return fd;
    std::string pattern = (folder / ".fetchwell-time-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    zanth::UniqueFd named(::mkostemp(name.data(), O_CLOEXEC));
    if (named) ::unlink(name.data());
    return named;
}

std::optional<std::int64_t> probe(const fs::path& folder) {
    const zanth::UniqueFd fd = scratchFileIn(folder);
    if (!fd) return std::nullopt;
    const struct timespec times[2] = {{kProbeSeconds, kProbeNanoseconds}, {kProbeSeconds, kProbeNanoseconds}};
    struct stat info {};
    if (::futimens(fd.get(), times) != 0 || ::fstat(fd.get(), &info) != 0) return std::nullopt;
    return fromProbe(kProbeSeconds * kTimeProbeSecond + kProbeNanoseconds,
                     static_cast<std::int64_t>(info.st_mtim.tv_sec) * kTimeProbeSecond + info.st_mtim.tv_nsec);
}

}  // namespace

std::int64_t fromProbe(std::int64_t setNanoseconds, std::int64_t readNanoseconds) {
    // A disk that cuts a time down loses less than one step; one that rounds may gain.
    return std::llabs(setNanoseconds - readNanoseconds) + 1;
}

std::int64_t ofFileSystemType(long type) {
    switch (static_cast<unsigned long>(type)) {
        case 0x4d44:  // FAT
            return 2 * kTimeProbeSecond;
        case 0x2011BAB0:  // exFAT
            return 10'000'000;
        case 0x7366746e:  // NTFS (the kernel's driver)
        case 0xFF534D42:  // SMB
        case 0xFE534D42:  // SMB2
            return 100;
        case 0x9123683E:  // btrfs
        case 0x58465342:  // XFS
        case 0x01021994:  // tmpfs
        case 0xF2F52010:  // F2FS
        case 0x2FC12FC1:  // ZFS
            return 1;
        default: return 0;
    }
}

std::int64_t of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return kUnknownStep;
    static std::mutex mutex;
    static std::map<dev_t, std::int64_t> known;
    {
        std::lock_guard lock(mutex);
        if (const auto found = known.find(info.st_dev); found != known.end()) return found->second;
    }
    const fs::path folder = S_ISDIR(info.st_mode) ? path : path.parent_path();
    std::int64_t step = probe(folder).value_or(0);
    if (step == 0) {
        struct statfs system {};
        if (::statfs(folder.c_str(), &system) == 0) step = ofFileSystemType(system.f_type);
    }
    if (step == 0) return kUnknownStep;  // not kept: the folder may take a scratch file later
    std::lock_guard lock(mutex);
    known.emplace(info.st_dev, step);
    return step;
}

}  // namespace fetchwell::FileTimeResolution
