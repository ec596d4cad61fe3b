/*
 * Reads memory figures from the kernel's proc files and from mounted sparse-bundle volumes, merges
 * them with an optional fresh status record, and turns the result into percentages, totals and
 * short display texts. The functions in vm do the reading: one fills a kernel snapshot, one fills
 * a disk scan, and buildSummary chooses between those and the record. The summary's own methods
 * then compute from its fields alone and read nothing more. A source that cannot be read leaves
 * zeros, absent values or "unknown" instead of an error. Byte sums stop at the 64-bit maximum, so
 * large figures never wrap to negative ones.
 */
#include "kit/suite/ZanthVirtualMemorySummary.h"

#include "kit/format/ZanthByteFormatter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>
#include <sys/statvfs.h>
#include <system_error>

#include "kit/platform/FileIO.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/XdgDirectories.h"

namespace zanth {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

std::int64_t add(std::int64_t a, std::int64_t b) { return suite::saturatingAdd(a, b); }

// Non-negative factors only (sizes and counts from the kernel).
std::int64_t multiply(std::int64_t a, std::int64_t b) {
    // The builtin reports whether the true product fits. With non-negative factors it can only be
    // too large, so the maximum is the right limit; a negative factor would be clamped to the
    // wrong end.
    std::int64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out)) return kMax;
    return out;
}

// statvfs counts are unsigned. Anything above the signed maximum would turn negative in the cast
// and break the precondition of multiply.
std::int64_t fromUnsigned(unsigned long long v) {
    return v > static_cast<unsigned long long>(kMax) ? kMax : static_cast<std::int64_t>(v);
}

// A total below 1 gives 0 instead of a division by zero. The clamp matters because used and total
// can come from different sources: used 3 of total 2 gives 100, not 150.
double percent(std::int64_t used, std::int64_t total) {
    if (total < 1) return 0;
    return std::clamp(static_cast<double>(used) / static_cast<double>(total) * 100.0, 0.0, 100.0);
}

std::string formatBytes(std::int64_t bytes) { return ZanthByteFormatter::format(bytes); }

// The fields are views into the line, so the text behind it must outlive them. Runs of blanks and
// tabs separate fields without producing empty ones.
std::vector<std::string_view> splitWhitespace(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        // Trailing blanks bring i to the end with nothing after start, and that must not become an
        // empty field.
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Empty lines are dropped and a last line without a newline still counts: "a\n\nb" gives "a" and
// "b". The views borrow the caller's text.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        // Without a further newline, end equals the text size, so start moves one past it and ends
        // the loop.
        start = end + 1;
    }
    return out;
}

// A kernel figure: non-negative whole number, else nothing.
std::optional<std::int64_t> kernelNumber(std::string_view token) {
    auto v = number::parseInt64(token);
    if (!v || *v < 0) return std::nullopt;
    return v;
}

// "Key:   123 kB" lines of /proc/meminfo, in bytes.
std::optional<std::int64_t> meminfoBytes(const std::vector<std::string_view>& meminfo, std::string_view key) {
    for (auto line : meminfo) {
        auto colon = line.find(':');
        // The whole text before the colon has to match, so asking for "Zswap" does not pick up the
        // "Zswapped" line.
        if (colon == std::string_view::npos || line.substr(0, colon) != key) continue;
        auto fields = splitWhitespace(line.substr(colon + 1));
        // The first line with the key decides; if its figure is missing or malformed, the search
        // ends with nothing.
        if (fields.empty()) return std::nullopt;
        auto value = kernelNumber(fields[0]);
        if (!value) return std::nullopt;
        // The kernel's kB here means 1024 bytes: "16384 kB" becomes 16777216. A figure without the
        // unit is returned as it stands.
        if (fields.size() >= 2 && fields[1] == "kB") return multiply(*value, 1024);
        return value;
    }
    return std::nullopt;
}

// Full-stall or partial-stall shares of the last ten seconds, as the kernel's pressure file gives them.
std::optional<double> pressureAvg10(const std::vector<std::string_view>& psi, std::string_view kind) {
    // A line looks like "some avg10=1.50 avg60=0.80 avg300=0.20 total=12345". The kind is its
    // first field, and only the ten-second share is used.
    for (auto line : psi) {
        auto fields = splitWhitespace(line);
        if (fields.empty() || fields[0] != kind) continue;
        for (auto f : fields) {
            if (f.substr(0, 6) != "avg10=") continue;
            auto v = number::parseDouble(f.substr(6));
            if (v && std::isfinite(*v) && *v >= 0) return v;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Tasks stalled on memory for a tenth of the time is felt; whole-system stalls that long are critical.
constexpr double kWarningSomeAvg10 = 10.0;
constexpr double kCriticalFullAvg10 = 10.0;

// The "some" line must be readable, while a missing "full" line merely rules out "critical". The
// full share is tested first because it outranks the other: some 12 with full 3 gives "warning",
// some 12 with full 10 gives "critical".
std::string pressureWord(const fs::path& procRoot) {
    auto text = readFileIfPresent(procRoot / "pressure" / "memory");
    if (!text) return "unknown";
    const auto psi = lines(*text);
    const auto some = pressureAvg10(psi, "some");
    if (!some) return "unknown";
    const auto full = pressureAvg10(psi, "full");
    if (full && *full >= kCriticalFullAvg10) return "critical";
    if (*some >= kWarningSomeAvg10) return "warning";
    return "normal";
}

}  // namespace

// --- Derived values ------------------------------------------------------------------------------

bool ZanthVirtualMemorySummary::isSwapActive() const { return swapUsedBytes >= 1 || swapTotalBytes > 0; }

bool ZanthVirtualMemorySummary::isZanthRAMVirtualExpansionActive() const {
    return activeDiskPoolCount >= 1 || mountedSparseDiskCount >= 1 || mountedRAMDiskCount > 0;
}

// Swap counts here only once bytes are in use, whereas isSwapActive is already true for swap that
// is set up but empty.
bool ZanthVirtualMemorySummary::isAnyVirtualMemoryActive() const {
    return activeDiskPoolCount >= 1 || mountedSparseDiskCount >= 1 || mountedRAMDiskCount >= 1 || swapUsedBytes > 0;
}

double ZanthVirtualMemorySummary::physicalUsedPercent() const { return percent(physicalUsedBytes, physicalTotalBytes); }

double ZanthVirtualMemorySummary::swapUsedPercent() const { return percent(swapUsedBytes, swapTotalBytes); }

std::int64_t ZanthVirtualMemorySummary::totalZanthRAMVirtualCapacityBytes() const {
    return add(add(diskPoolVirtualBytes, sparseDiskVirtualBytes), ramDiskTotalBytes);
}

// Taking the larger swap figure keeps the allocation from falling below the use when the merged
// figures disagree: total 0 with 5 used counts as 5.
std::int64_t ZanthVirtualMemorySummary::totalVirtualAllocatedBytes() const {
    return add(totalZanthRAMVirtualCapacityBytes(), std::max(swapTotalBytes, swapUsedBytes));
}

// Pools and sparse disks count what they really occupy on disk; RAM disks count in full, as only
// their total size is held.
std::int64_t ZanthVirtualMemorySummary::totalVirtualUsedBytes() const {
    return add(add(add(swapUsedBytes, diskPoolActualDiskBytes), sparseDiskActualBytes), ramDiskTotalBytes);
}

// Swap with 2 of 8 GB used plus a 2 GB RAM disk gives 4 GB used of 10 GB allocated, so 40.
double ZanthVirtualMemorySummary::virtualUsedPercent() const {
    return percent(totalVirtualUsedBytes(), totalVirtualAllocatedBytes());
}

std::int64_t ZanthVirtualMemorySummary::totalEffectiveMemoryCapacityBytes() const {
    return add(physicalTotalBytes, totalVirtualAllocatedBytes());
}

std::int64_t ZanthVirtualMemorySummary::totalEffectiveUsedBytes() const {
    return add(physicalUsedBytes, totalVirtualUsedBytes());
}

std::string ZanthVirtualMemorySummary::virtualSpaceUsageText() const {
    const auto allocated = totalVirtualAllocatedBytes();
    if (allocated < 1) return "0 B";
    return formatBytes(totalVirtualUsedBytes()) + " / " + formatBytes(allocated);
}

// Uses decimal units and fewer digits as figures grow: 1,500,000,000 gives "1.5G", 250,000,000
// gives "250M" and 123,400,000,000 gives "123G". With nothing in use, the token shows the
// allocated capacity instead.
std::string ZanthVirtualMemorySummary::compactVirtualUsedToken() const {
    const auto used = totalVirtualUsedBytes();
    if (used >= 1) {
        const double g = static_cast<double>(used) / 1e9;
        if (g >= 100) return number::formatFixed(g, 0) + "G";
        if (g >= 1) return number::formatFixed(g, 1) + "G";
        return number::formatFixed(static_cast<double>(used) / 1e6, 0) + "M";
    }
    const auto allocated = totalVirtualAllocatedBytes();
    if (allocated < 1) return "0G";
    const double g = static_cast<double>(allocated) / 1e9;
    // From 10 GB on the decimal is left out: 8 GB reads "8.0G", 16 GB reads "16G".
    return number::formatFixed(g, g >= 10 ? 0 : 1) + "G";
}

std::string ZanthVirtualMemorySummary::compactBadgeText() const {
    std::vector<std::string> parts;
    if (activeDiskPoolCount >= 1) parts.push_back("Pool " + formatBytes(diskPoolVirtualBytes));
    if (mountedSparseDiskCount >= 1) parts.push_back("vDisk " + formatBytes(sparseDiskVirtualBytes));
    if (mountedRAMDiskCount >= 1) parts.push_back("RAMDisk " + formatBytes(ramDiskTotalBytes));
    if (swapUsedBytes >= 1) {
        parts.push_back("Swap " + formatBytes(swapUsedBytes));
    } else if (parts.empty() && swapTotalBytes >= 1) {
        // Idle swap is mentioned only when the badge would otherwise be empty.
        parts.push_back("Swap 0 B / " + formatBytes(swapTotalBytes));
    }
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += " + ";
        out += parts[i];
    }
    return out;
}

// --- Measuring -----------------------------------------------------------------------------------

namespace vm {

KernelMemorySnapshot readKernelMemoryAndSwap(const fs::path& procRoot) {
    KernelMemorySnapshot k;
    // These views point into meminfoText, which therefore has to live until the last lookup below.
    // If the file is unreadable the list stays empty and each lookup finds nothing.
    std::vector<std::string_view> meminfo;
    auto meminfoText = readFileIfPresent(procRoot / "meminfo");
    if (meminfoText) meminfo = lines(*meminfoText);

    // The total must be known before the used figure, which is the total minus what is available.
    k.physicalTotalBytes = meminfoBytes(meminfo, "MemTotal").value_or(0);
    if (auto available = meminfoBytes(meminfo, "MemAvailable")) {
        // With 16 GB in total and 10 GB available, 6 GB are used. An available figure above the
        // total is cut to it and gives 0.
        k.physicalUsedBytes = std::clamp<std::int64_t>(
            k.physicalTotalBytes - std::min(*available, k.physicalTotalBytes), 0, k.physicalTotalBytes);
    }
    // The compressed pool's own size, when the kernel keeps one.
    k.compressedBytes = meminfoBytes(meminfo, "Zswap").value_or(0);

    // Tells a readable swaps file without entries, where swap really is 0, from an unreadable one.
    // Only the latter falls back to meminfo.
    bool swapsRead = false;
    if (auto swaps = readFileIfPresent(procRoot / "swaps")) {
        swapsRead = true;
        bool header = true;
        for (auto line : lines(*swaps)) {
            // The first line holds the column titles.
            if (header) {
                header = false;
                continue;
            }
            // The file name may hold escaped blanks; the figures are the last columns.
            auto fields = splitWhitespace(line);
            // The columns are name, type, size, used and priority, so size is third from the end
            // and used second from the end.
            if (fields.size() < 5) continue;
            auto size = kernelNumber(fields[fields.size() - 3]);
            auto used = kernelNumber(fields[fields.size() - 2]);
            // A line lacking either figure is skipped whole, so total and used cover the same swap
            // areas.
            if (!size || !used) continue;
            k.swapTotalBytes = add(k.swapTotalBytes, multiply(*size, 1024));
            k.swapUsedBytes = add(k.swapUsedBytes, multiply(*used, 1024));
        }
    }
    if (!swapsRead) {
        auto total = meminfoBytes(meminfo, "SwapTotal");
        auto free = meminfoBytes(meminfo, "SwapFree");
        if (total) {
            k.swapTotalBytes = *total;
            // With 8 GB in total and 5 GB free, 3 GB are used. Without a SwapFree line the used
            // figure stays 0.
            if (free) k.swapUsedBytes = std::max<std::int64_t>(*total - std::min(*free, *total), 0);
        }
    }
    // Linux does not say whether swap is encrypted: left unknown.
    k.swapEncrypted = std::nullopt;
    k.pressureLevel = pressureWord(procRoot);
    return k;
}

// Collects the candidate folders, lists the bundles in them, and measures the mounted volume that
// bears each bundle's name. buildSummary uses the result only when there is no fresh record.
SparseDiskScan detectMountedZanthRAMSparseDisks(const Sources& sources) {
    std::vector<fs::path> poolFolders;
    const fs::path caches = sources.cachesDirectory.value_or(xdg::cacheHome());
    poolFolders.push_back(caches / "ZanthRAM" / "Pools");

    const fs::path support = sources.applicationSupportDirectory.value_or(xdg::applicationSupportDirectory());
    std::error_code ec;
    if (fs::is_directory(support, ec)) {
        if (auto text = readFileIfPresent(support / "ZanthRAM" / "config.json")) {
            try {
                // Text that is not valid JSON raises JsonReadError, which is swallowed: the scan
                // goes on with the default folder alone.
                auto config = json::parse(*text);
                if (config.is_object()) {
                    auto it = config.find("customPoolDirectory");
                    if (it != config.end() && it->is_string()) {
                        auto trimmed = text::trimWhitespaceAndNewlines(it->get_ref<const std::string&>());
                        if (!trimmed.empty()) poolFolders.emplace_back(trimmed);
                    }
                }
            } catch (const json::JsonReadError&) {}
        }
    }

    SparseDiskScan scan;
    std::set<std::string> seen;
    for (const auto& folder : poolFolders) {
        std::error_code listError;
        fs::directory_iterator it(folder, listError);
        // A folder that is missing or cannot be listed is passed over, and the next one is still
        // scanned.
        if (listError) continue;
        // The error-code form of increment ends the listing on failure instead of throwing; disks
        // already counted stay in the result.
        for (; it != fs::directory_iterator(); it.increment(listError)) {
            if (listError) break;
            const fs::path entry = it->path();
            const std::string fileName = entry.filename().string();
            if (fileName.empty() || fileName.front() == '.') continue;
            if (text::lowercased(entry.extension().string()) != ".sparsebundle") continue;
            // "Work.sparsebundle" gives "Work", which is looked up as <volumesRoot>/Work.
            const std::string name = entry.stem().string();
            // The volume path depends on the name alone, so the same name in a second folder would
            // count one volume twice.
            if (!seen.insert(name).second) continue;

            const fs::path volume = sources.volumesRoot / name;
            std::error_code statError;
            if (!fs::exists(fs::symlink_status(volume, statError))) continue;
            struct statvfs info {};
            if (::statvfs(volume.c_str(), &info) != 0) continue;
            // f_blocks and f_bavail are counted in fragments; the block size serves only when the
            // fragment size is reported as 0.
            const std::int64_t unit = fromUnsigned(info.f_frsize ? info.f_frsize : info.f_bsize);
            const std::int64_t total = multiply(fromUnsigned(info.f_blocks), unit);
            // f_bavail leaves out blocks reserved for the superuser, so those count as used: of
            // 100 blocks with 25 free and 20 available, 80 are used.
            const std::int64_t available = multiply(fromUnsigned(info.f_bavail), unit);
            // Tested before anything is added, so that count, byte sums and names describe the
            // same disks.
            if (total < 1) continue;
            scan.count = add(scan.count, 1);
            scan.totalBytes = add(scan.totalBytes, total);
            scan.usedBytes = add(scan.usedBytes, std::max<std::int64_t>(total - std::min(available, total), 0));
            scan.names.push_back(name);
        }
    }
    return scan;
}

ZanthVirtualMemorySummary buildSummary(const KernelMemorySnapshot& kernel,
                                       const std::optional<ZanthRAMLiveStatus>& freshRecord,
                                       const SparseDiskScan& sparseDisks) {
    ZanthVirtualMemorySummary s;
    if (freshRecord) {
        const auto& r = *freshRecord;
        // A zero in the record counts as "not given" and the kernel's figure takes its place.
        s.physicalTotalBytes = r.physicalTotalBytes >= 1 ? r.physicalTotalBytes : kernel.physicalTotalBytes;
        s.physicalUsedBytes = r.physicalUsedBytes >= 1 ? r.physicalUsedBytes : kernel.physicalUsedBytes;
        s.compressedBytes = r.compressedBytes >= 1 ? r.compressedBytes : kernel.compressedBytes;
        // The larger figure wins for total and used separately, so the pair may mix sources: 1 of
        // 4 GB in the record and 2 of 3 GB in the kernel give 2 of 4 GB.
        s.swapTotalBytes = std::max(r.swapTotalBytes, kernel.swapTotalBytes);
        s.swapUsedBytes = std::max(r.swapUsedBytes, kernel.swapUsedBytes);
        s.swapFileCount = r.swapFileCount;
        s.swapEncrypted = r.swapEncrypted;
        s.pressureLevel = r.pressureLevel;
        // Having a fresh record at all is the sign that the manager is running.
        s.isZanthRAMRunning = true;
        s.activeDiskPoolCount = r.activeDiskPoolCount;
        s.diskPoolVirtualBytes = r.diskPoolVirtualBytes;
        s.diskPoolActualDiskBytes = r.diskPoolActualDiskBytes;
        s.diskPoolNames = r.diskPoolNames;
        s.mountedSparseDiskCount = r.mountedSparseDiskCount;
        s.sparseDiskVirtualBytes = r.sparseDiskVirtualBytes;
        s.sparseDiskActualBytes = r.sparseDiskActualBytes;
        s.sparseDiskNames = r.sparseDiskNames;
        s.mountedRAMDiskCount = r.mountedRAMDiskCount;
        s.ramDiskTotalBytes = r.ramDiskTotalBytes;
        s.ramDiskNames = r.ramDiskNames;
        s.frozenAppCount = r.frozenAppCount;
        s.frozenPIDs = r.frozenPIDs;
        s.reclaimedFromFrozenBytes = r.reclaimedFromFrozenBytes;
        return s;
    }
    // Without a record only sparse disks can be found by looking, so the pool, RAM-disk and
    // frozen-application fields keep their zero or empty defaults.
    s.physicalTotalBytes = kernel.physicalTotalBytes;
    s.physicalUsedBytes = kernel.physicalUsedBytes;
    s.compressedBytes = kernel.compressedBytes;
    s.swapTotalBytes = kernel.swapTotalBytes;
    s.swapUsedBytes = kernel.swapUsedBytes;
    s.swapFileCount = 0;
    s.swapEncrypted = kernel.swapEncrypted;
    s.pressureLevel = kernel.pressureLevel;
    s.isZanthRAMRunning = false;
    s.mountedSparseDiskCount = sparseDisks.count;
    s.sparseDiskVirtualBytes = sparseDisks.totalBytes;
    s.sparseDiskActualBytes = sparseDisks.usedBytes;
    s.sparseDiskNames = sparseDisks.names;
    return s;
}

}  // namespace vm
}  // namespace zanth
