#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kit/suite/ZanthSuiteStatus.h"

namespace zanth {

// One snapshot of the machine's memory: physical, compressed, swap, pressure, and the virtual
// expansion the suite's memory manager adds. Built by ZanthSuiteTelemetryBus::readVirtualMemorySummary.
struct ZanthVirtualMemorySummary {
    std::int64_t physicalTotalBytes = 0;
    std::int64_t physicalUsedBytes = 0;
    std::int64_t compressedBytes = 0;
    std::int64_t swapTotalBytes = 0;
    std::int64_t swapUsedBytes = 0;
    std::int64_t swapFileCount = 0;
    // nullopt: unknown (the kernel does not say, or the reading failed).
    std::optional<bool> swapEncrypted;
    // "normal", "warning", "critical", "unknown" when it could not be measured, or the memory
    // manager's own word.
    std::string pressureLevel;
    bool isZanthRAMRunning = false;
    std::int64_t activeDiskPoolCount = 0;
    std::int64_t diskPoolVirtualBytes = 0;
    std::int64_t diskPoolActualDiskBytes = 0;
    std::vector<std::string> diskPoolNames;
    std::int64_t mountedSparseDiskCount = 0;
    std::int64_t sparseDiskVirtualBytes = 0;
    std::int64_t sparseDiskActualBytes = 0;
    std::vector<std::string> sparseDiskNames;
    std::int64_t mountedRAMDiskCount = 0;
    std::int64_t ramDiskTotalBytes = 0;
    std::vector<std::string> ramDiskNames;
    std::int64_t frozenAppCount = 0;
    std::vector<std::int32_t> frozenPIDs;
    std::int64_t reclaimedFromFrozenBytes = 0;

    bool isSwapActive() const;
    bool isZanthRAMVirtualExpansionActive() const;
    bool isAnyVirtualMemoryActive() const;
    double physicalUsedPercent() const;
    double swapUsedPercent() const;
    // Byte sums saturate at the 64-bit maximum instead of overflowing.
    std::int64_t totalZanthRAMVirtualCapacityBytes() const;
    std::int64_t totalVirtualAllocatedBytes() const;
    std::int64_t totalVirtualUsedBytes() const;
    double virtualUsedPercent() const;
    std::int64_t totalEffectiveMemoryCapacityBytes() const;
    std::int64_t totalEffectiveUsedBytes() const;
    std::string virtualSpaceUsageText() const;
    std::string compactVirtualUsedToken() const;
    std::string compactBadgeText() const;

    bool operator==(const ZanthVirtualMemorySummary&) const = default;
};

namespace vm {

// What the kernel says (from /proc/meminfo, /proc/swaps and /proc/pressure/memory).
struct KernelMemorySnapshot {
    std::int64_t physicalTotalBytes = 0;
    std::int64_t physicalUsedBytes = 0;
    std::int64_t compressedBytes = 0;
    std::int64_t swapTotalBytes = 0;
    std::int64_t swapUsedBytes = 0;
    std::optional<bool> swapEncrypted;
    std::string pressureLevel = "unknown";
};

struct SparseDiskScan {
    std::int64_t count = 0;
    std::int64_t totalBytes = 0;
    std::int64_t usedBytes = 0;
    std::vector<std::string> names;
};

// Where the summary looks; tests point these at fixtures.
struct Sources {
    std::filesystem::path procRoot = "/proc";
    std::filesystem::path volumesRoot = "/Volumes";
    // Defaults: $XDG_CACHE_HOME and $XDG_DATA_HOME.
    std::optional<std::filesystem::path> cachesDirectory;
    std::optional<std::filesystem::path> applicationSupportDirectory;
};

// Unreadable figures stay 0; an unreadable pressure file gives "unknown"; kB figures are
// converted with saturation.
KernelMemorySnapshot readKernelMemoryAndSwap(const std::filesystem::path& procRoot);
// Pool folders: <caches>/ZanthRAM/Pools, then the trimmed "customPoolDirectory" of
// <applicationSupport>/ZanthRAM/config.json; each "*.sparsebundle" name once, counted when
// <volumesRoot>/<name> exists and reports a capacity.
SparseDiskScan detectMountedZanthRAMSparseDisks(const Sources& sources);
// The merge: with a fresh memory-manager record its figures, else the kernel's and the scan's.
ZanthVirtualMemorySummary buildSummary(const KernelMemorySnapshot& kernel,
                                       const std::optional<ZanthRAMLiveStatus>& freshRecord,
                                       const SparseDiskScan& sparseDisks);

}  // namespace vm
}  // namespace zanth
