/*
 * Checks how memory figures are collected and turned into text. The first test works on summary
 * values filled in by hand; the kernel tests parse small fake proc trees, and the disk test
 * matches bundle folders against a fake volumes folder. The merge test then runs the whole path:
 * kernel figures are read first, a published status record is laid over them if it is recent and
 * its sender is alive, and the result is read back through the bus. The record in that test is
 * changed and published again, so its steps depend on their order.
 */
#include "kit/suite/ZanthVirtualMemorySummary.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <sys/wait.h>
#include <unistd.h>

#include "kit/suite/ZanthSuiteTelemetryBus.h"
#include "tests/kit/suite/SuiteCommandTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace zanth;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using fetchwell::test::writeFile;

namespace {

// Stands for a figure at the top of the range, where one more addition would overflow if sums did
// not saturate.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// All arguments are plain integers of one type, so a swapped order compiles silently: swap total
// comes before swap used, and pool count before pool bytes. Fields not passed here keep their
// defaults.
ZanthVirtualMemorySummary summary(std::int64_t swapTotal, std::int64_t swapUsed, std::int64_t pools = 0,
                                  std::int64_t poolBytes = 0) {
    ZanthVirtualMemorySummary s;
    s.swapTotalBytes = swapTotal;
    s.swapUsedBytes = swapUsed;
    s.activeDiskPoolCount = pools;
    s.diskPoolVirtualBytes = poolBytes;
    return s;
}

// Builds a proc tree in a temporary folder and returns its root. An empty optional leaves the file
// out altogether, which differs from an empty file: the reader then has to take its fallback path.
fs::path fakeProc(std::string_view meminfo, std::optional<std::string_view> swaps,
                  std::optional<std::string_view> pressure) {
    const fs::path root = fetchwell::test::makeTempDir("proc");
    writeFile(root / "meminfo", meminfo);
    if (swaps) writeFile(root / "swaps", *swaps);
    if (pressure) {
        fs::create_directories(root / "pressure");
        writeFile(root / "pressure" / "memory", *pressure);
    }
    return root;
}

// Used memory is the total minus MemAvailable, so 16000000 - 6000000 = 10000000 kB; going by
// MemFree would give 15000000. The swap lines differ on purpose from kSwaps, so a test can tell
// which source was read.
constexpr std::string_view kMeminfo =
    "MemTotal:       16000000 kB\n"
    "MemFree:         1000000 kB\n"
    "MemAvailable:    6000000 kB\n"
    "SwapTotal:       4000000 kB\n"
    "SwapFree:        3000000 kB\n"
    "Zswap:             20000 kB\n";

// The two rows add up to 3000000 kB in size and 1000 + 24 = 1024 kB in use. The path in the second
// row holds a space written as the octal escape \040, as the kernel does, so the row still splits
// into five fields.
constexpr std::string_view kSwaps =
    "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
    "/dev/nvme0n1p3                          partition\t2000000\t\t1000\t\t-2\n"
    "/swap\\040file                          file\t\t1000000\t\t24\t\t-3\n";

// Takes the averages as text rather than numbers so that a test can also put in something like
// "nan". Only the two avg10 figures vary.
std::string psi(const char* someAvg10, const char* fullAvg10) {
    return std::string("some avg10=") + someAvg10 + " avg60=0.00 avg300=0.00 total=1\nfull avg10=" + fullAvg10 +
           " avg60=0.00 avg300=0.00 total=1\n";
}

}  // namespace

TEST(VirtualMemorySummary, TextsAndDerivedValuesTable) {
    struct Case {
        const char* what;
        ZanthVirtualMemorySummary s;
        const char* badge;
        const char* token;
        const char* usage;
    };
    // Allocated space is 500000 + 1500 + 999 + 3000000 = 3502499 bytes, shown as 3.5 MB, while
    // used space counts the swap alone, 3.0 MB. The swap total is 0 here, so the used figure
    // stands in for it.
    ZanthVirtualMemorySummary everything = summary(0, 3'000'000, 1, 500'000);
    everything.mountedSparseDiskCount = 1;
    everything.sparseDiskVirtualBytes = 1'500;
    everything.mountedRAMDiskCount = 1;
    everything.ramDiskTotalBytes = 999;
    // Swap in use raises a smaller swap total: in the second row 8.00 GB of pool and 1.50 GB of
    // swap give 9.50 GB allocated. With nothing in use the token falls back to the allocated size,
    // hence "2.0G" and "10G". Idle swap appears in the badge when it stands alone, but is dropped
    // beside a pool.
    const Case cases[] = {
        {"allocated swap only", summary(2'000'000'000, 0), "Swap 0 B / 2.00 GB", "2.0G", "0 B / 2.00 GB"},
        {"pool and swap in use", summary(0, 1'500'000'000, 1, 8'000'000'000), "Pool 8.00 GB + Swap 1.50 GB", "1.5G",
         "1.50 GB / 9.50 GB"},
        {"pool beside allocated swap", summary(2'000'000'000, 0, 1, 8'000'000'000), "Pool 8.00 GB", "10G",
         "0 B / 10.00 GB"},
        {"nothing", summary(0, 0), "", "0G", "0 B"},
        {"450 MB used", summary(0, 450'000'000), "Swap 450.0 MB", "450M", "450.0 MB / 450.0 MB"},
        {"150 GB used", summary(0, 150'000'000'000), "Swap 150.00 GB", "150G", "150.00 GB / 150.00 GB"},
        {"every part", everything, "Pool 500.0 KB + vDisk 1.5 KB + RAMDisk 999 B + Swap 3.0 MB", "3M",
         "3.0 MB / 3.5 MB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.s.compactBadgeText(), c.badge) << c.what;
        EXPECT_EQ(c.s.compactVirtualUsedToken(), c.token) << c.what;
        EXPECT_EQ(c.s.virtualSpaceUsageText(), c.usage) << c.what;
    }
    // The token keeps one decimal for small gigabyte figures such as 2.5 and drops it for larger
    // ones, as with "10G" and "150G" in the table.
    EXPECT_EQ(summary(0, 2'500'000'000).compactVirtualUsedToken(), "2.5G");
    EXPECT_EQ(summary(2'000'000'000, 0).virtualUsedPercent(), 0);
    // Allocated but idle swap counts as active swap, yet not as virtual memory being active. The
    // two questions have different answers for the same figures.
    EXPECT_TRUE(summary(2'000'000'000, 0).isSwapActive());
    EXPECT_FALSE(summary(2'000'000'000, 0).isAnyVirtualMemoryActive());
    // 250 used of 100 would be 250 percent; the result is capped at 100.
    EXPECT_EQ(summary(100, 250).swapUsedPercent(), 100);

    // Hostile record figures: sums stop at the maximum instead of wrapping negative.
    ZanthVirtualMemorySummary huge = summary(kMax, kMax, 1, kMax);
    huge.physicalTotalBytes = kMax;
    huge.ramDiskTotalBytes = kMax;
    EXPECT_EQ(huge.totalVirtualAllocatedBytes(), kMax);
    EXPECT_EQ(huge.totalVirtualUsedBytes(), kMax);
    EXPECT_EQ(huge.totalEffectiveMemoryCapacityBytes(), kMax);
    // Multiplying the used bytes by 100 in 64 bits would overflow here, so the percentage must be
    // worked out some other way.
    EXPECT_EQ(huge.virtualUsedPercent(), 100);
    // Negative figures count as nothing: -3 of 10 gives 0 percent instead of -30, and negative
    // swap adds no part to the badge.
    ZanthVirtualMemorySummary negative = summary(-5, -kMax);
    negative.physicalTotalBytes = 10;
    negative.physicalUsedBytes = -3;
    EXPECT_EQ(negative.physicalUsedPercent(), 0);
    EXPECT_EQ(negative.compactBadgeText(), "");
}

TEST(VirtualMemoryKernel, ReadsProcFiguresAndPressure) {
    auto k = vm::readKernelMemoryAndSwap(fakeProc(kMeminfo, kSwaps, psi("0.50", "0.00")));
    EXPECT_EQ(k.physicalTotalBytes, 16'000'000LL * 1024);
    EXPECT_EQ(k.physicalUsedBytes, 10'000'000LL * 1024);
    EXPECT_EQ(k.compressedBytes, 20'000LL * 1024);
    EXPECT_EQ(k.swapTotalBytes, 3'000'000LL * 1024);  // from /proc/swaps, both devices
    EXPECT_EQ(k.swapUsedBytes, 1'024LL * 1024);
    EXPECT_FALSE(k.swapEncrypted.has_value());  // Linux does not say
    EXPECT_EQ(k.pressureLevel, "normal");

    struct Pressure {
        std::optional<std::string> file;
        const char* word;
    };
    // A "some" average of 12.00 is already a warning, while the 0.50 used above is normal. The
    // last row matters because common number parsers accept "nan", and comparisons with it are
    // false, which could pass for normal.
    const Pressure pressures[] = {
        {psi("12.00", "1.00"), "warning"},     {psi("60.00", "25.00"), "critical"}, {std::nullopt, "unknown"},
        {std::string("garbage\n"), "unknown"}, {psi("nan", "0.00"), "unknown"},
    };
    for (const auto& p : pressures) {
        auto kp = vm::readKernelMemoryAndSwap(
            fakeProc(kMeminfo, kSwaps, p.file ? std::optional<std::string_view>(*p.file) : std::nullopt));
        EXPECT_EQ(kp.pressureLevel, p.word) << p.file.value_or("(none)");
    }
}

TEST(VirtualMemoryKernel, HostileOrMissingFiguresStayBounded) {
    // No /proc files at all: zeros and "unknown", never "normal" or "encrypted".
    auto none = vm::readKernelMemoryAndSwap(fetchwell::test::makeTempDir("noproc"));
    EXPECT_EQ(none.physicalTotalBytes, 0);
    EXPECT_EQ(none.swapTotalBytes, 0);
    EXPECT_FALSE(none.swapEncrypted.has_value());
    EXPECT_EQ(none.pressureLevel, "unknown");

    // kB figures whose byte value does not fit 64 bits saturate; negative and broken ones are skipped.
    auto huge = vm::readKernelMemoryAndSwap(
        fakeProc("MemTotal: 9223372036854775807 kB\nMemAvailable: -5 kB\nZswap: 99999999999999999999 kB\n",
                 "Filename Type Size Used Priority\n/a partition 9223372036854775807 9223372036854775807 -2\n"
                 "/b partition 9223372036854775807 1 -3\n/c partition x y -4\nshort line\n",
                 std::nullopt));
    // The largest kB figure times 1024 does not fit, so it stops at the maximum.
    EXPECT_EQ(huge.physicalTotalBytes, kMax);
    // Since the negative MemAvailable is skipped, used memory stays 0 and is not reported as the
    // whole total.
    EXPECT_EQ(huge.physicalUsedBytes, 0);
    EXPECT_EQ(huge.compressedBytes, 0);
    EXPECT_EQ(huge.swapTotalBytes, kMax);
    // The first row already saturates, and the 1 kB from the second must not push the sum past the
    // maximum. The row with letters and the short row add nothing.
    EXPECT_EQ(huge.swapUsedBytes, kMax);

    // Without /proc/swaps the meminfo swap lines are used.
    auto fallback = vm::readKernelMemoryAndSwap(fakeProc(kMeminfo, std::nullopt, std::nullopt));
    // These are the 4000000 kB of kMeminfo, not the 3000000 of kSwaps; used swap is 4000000 -
    // 3000000 kB.
    EXPECT_EQ(fallback.swapTotalBytes, 4'000'000LL * 1024);
    EXPECT_EQ(fallback.swapUsedBytes, 1'000'000LL * 1024);
}

TEST(VirtualMemorySparseDisks, ScanPoolFoldersOnce) {
    const fs::path caches = fetchwell::test::makeTempDir("caches");
    const fs::path support = fetchwell::test::makeTempDir("support");
    const fs::path custom = fetchwell::test::makeTempDir("custom");
    const fs::path volumes = fetchwell::test::makeTempDir("volumes");
    fs::create_directories(caches / "ZanthRAM" / "Pools" / "alpha.sparsebundle");
    // Has no folder of the same name under volumes, so it counts as not mounted.
    fs::create_directories(caches / "ZanthRAM" / "Pools" / "gone.sparsebundle");
    // This one does have a matching volume folder, so only its leading dot can keep it out of the
    // result.
    fs::create_directories(caches / "ZanthRAM" / "Pools" / ".hidden.sparsebundle");
    writeFile(caches / "ZanthRAM" / "Pools" / "notes.txt", "");
    fs::create_directories(custom / "alpha.sparsebundle");  // the same name again
    // The extension is matched without regard to case.
    fs::create_directories(custom / "beta.SPARSEBUNDLE");
    fs::create_directories(volumes / "alpha");
    fs::create_directories(volumes / "beta");
    fs::create_directories(volumes / ".hidden");
    // The spaces and the newline around the path have to be trimmed, or the custom folder and with
    // it "beta" would not be found.
    writeFile(support / "ZanthRAM" / "config.json",
              json::dump(json::Json{{"customPoolDirectory", "  " + custom.string() + "\n"}}));

    vm::Sources sources{
        .procRoot = "/proc", .volumesRoot = volumes, .cachesDirectory = caches, .applicationSupportDirectory = support};
    auto scan = vm::detectMountedZanthRAMSparseDisks(sources);
    // "alpha" lies in both pool folders but is counted once.
    EXPECT_EQ(scan.count, 2);
    EXPECT_EQ(scan.names, (std::vector<std::string>{"alpha", "beta"}));
    // The byte figures depend on the machine running the test, so only their relation is checked.
    EXPECT_GT(scan.totalBytes, 0);
    EXPECT_GE(scan.totalBytes, scan.usedBytes);

    // A blank path, a number, a root that is no object and broken JSON all leave just the default
    // pool folder, so "beta" disappears and "alpha" stays.
    for (const char* config : {R"({"customPoolDirectory":"   "})", R"({"customPoolDirectory":7})", "[1]", "{"}) {
        writeFile(support / "ZanthRAM" / "config.json", config);
        EXPECT_EQ(vm::detectMountedZanthRAMSparseDisks(sources).names, (std::vector<std::string>{"alpha"})) << config;
    }
}

TEST(VirtualMemorySummaryMerge, FreshMemoryManagerRecordWins) {
    const fs::path base = fetchwell::test::makeTempDir("vm") / "SuiteTelemetry";
    ZanthSuiteTelemetryBus bus(base, [](const std::string&, const std::string&) { return true; });
    const fs::path proc = fakeProc(kMeminfo, kSwaps, psi("0.10", "0.00"));
    // The empty folders keep disks and settings of the real machine out of the result.
    const vm::Sources sources{.procRoot = proc,
                              .volumesRoot = fetchwell::test::makeTempDir("novolumes"),
                              .cachesDirectory = fetchwell::test::makeTempDir("nocaches"),
                              .applicationSupportDirectory = fetchwell::test::makeTempDir("nosupport")};
    const auto now = fetchwell::test::suite::kSuiteTestTime;

    auto kernelOnly = bus.readVirtualMemorySummary(now, sources);
    EXPECT_FALSE(kernelOnly.isZanthRAMRunning);
    EXPECT_EQ(kernelOnly.physicalTotalBytes, 16'000'000LL * 1024);
    EXPECT_EQ(kernelOnly.pressureLevel, "normal");
    EXPECT_FALSE(kernelOnly.swapEncrypted.has_value());
    EXPECT_EQ(kernelOnly.swapFileCount, 0);

    ZanthRAMLiveStatus record;
    // 18 seconds is still fresh enough. The same record read one second later is refused below,
    // which pins the limit between the two.
    record.timestamp = now - 18s;
    // The sender must be a live process, and the test's own is certain to be one.
    record.senderPID = static_cast<std::int32_t>(::getpid());
    record.physicalTotalBytes = 0;  // keeps the kernel's
    record.physicalUsedBytes = 5;
    record.swapTotalBytes = 1;  // below the kernel's
    record.swapUsedBytes = kMax;
    record.swapFileCount = 3;
    record.swapEncrypted = true;
    record.pressureLevel = "elevated";
    record.activeDiskPoolCount = 1;
    record.diskPoolVirtualBytes = 8'000'000'000;
    record.frozenPIDs = {42};
    // Asserted rather than expected, because everything after it reads this record back.
    ASSERT_TRUE(bus.publishRAMStatus(record, false));

    auto merged = bus.readVirtualMemorySummary(now, sources);
    EXPECT_TRUE(merged.isZanthRAMRunning);
    EXPECT_EQ(merged.physicalTotalBytes, 16'000'000LL * 1024);
    EXPECT_EQ(merged.physicalUsedBytes, 5);
    // The larger of the two totals wins, so the record's 1 byte does not replace the kernel's
    // figure.
    EXPECT_EQ(merged.swapTotalBytes, 3'000'000LL * 1024);
    // Used swap is taken from the record even though it exceeds the total.
    EXPECT_EQ(merged.swapUsedBytes, kMax);
    EXPECT_EQ(merged.swapFileCount, 3);
    EXPECT_EQ(merged.swapEncrypted, true);
    EXPECT_EQ(merged.pressureLevel, "elevated");
    EXPECT_EQ(merged.frozenPIDs, (std::vector<std::int32_t>{42}));
    EXPECT_EQ(merged.totalVirtualUsedBytes(), kMax);

    EXPECT_FALSE(bus.readVirtualMemorySummary(now + 1s, sources).isZanthRAMRunning);  // 19 s old

    // Yields the id of a process that has ended. The child leaves through _exit so that it runs
    // none of the test program's exit handlers. Waiting for it is needed as well: until it is
    // reaped, its id still exists and could pass for a live sender.
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A fresh timestamp rules out age, so only the dead sender can cause the refusal.
    record.timestamp = now;
    record.senderPID = static_cast<std::int32_t>(child);
    ASSERT_TRUE(bus.publishRAMStatus(record, false));
    auto fromDead = bus.readVirtualMemorySummary(now, sources);
    EXPECT_FALSE(fromDead.isZanthRAMRunning);
    // The record said 1, so a refused record contributes nothing at all, not just a cleared
    // running flag.
    EXPECT_EQ(fromDead.activeDiskPoolCount, 0);
}
