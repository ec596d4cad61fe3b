#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "core/http/DiskSpaceGuard.h"
#include "core/model/DownloadError.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using zanth::ZanthLanguage;
constexpr std::int64_t margin = DiskSpaceGuard::defaultSafetyMarginBytes;

TEST(DiskGuardTest, FreeSpaceMustCoverSizeAndMargin) {
    struct Case {
        std::int64_t available, required, safetyMargin;
        bool passes;
    } cases[] = {
        {margin + 999, 1'000, margin, false},
        {margin + 1'000, 1'000, margin, true},
        {1'000, 1'000, -5, true},  // a negative margin acts as 0
        {999, 1'000, -5, false},
        {0, 0, margin, true},  // nothing to download always fits
        {-1, -10, margin, true},
        {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), margin, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.available);
        try {
            DiskSpaceGuard::validateSpace(c.available, c.required, c.safetyMargin, "/vol/dl");
            EXPECT_TRUE(c.passes);
        } catch (const DownloadError& error) {
            EXPECT_FALSE(c.passes);
            EXPECT_EQ(error.kind(), DownloadError::Kind::insufficientDiskSpace);
            // The figure compared: the bytes and the margin (a negative margin counts as none).
            const std::int64_t extra = std::max<std::int64_t>(c.safetyMargin, 0);
            constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
            EXPECT_EQ(error.requiredBytes(), c.required > largest - extra ? largest : c.required + extra);
            EXPECT_GE(error.requiredBytes(), error.availableBytes());
            EXPECT_EQ(error.availableBytes(), std::max<std::int64_t>(c.available, 0));
            EXPECT_EQ(error.volumePath(), "/vol/dl");
            EXPECT_EQ(error.safetyMarginBytes(), std::min(extra, error.requiredBytes()));
        }
    }
    try {
        DiskSpaceGuard::validateSpace(-7, 1, 0, "/v");
        ADD_FAILURE();
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.availableBytes(), 0);
    }
}

TEST(DiskGuardTest, MessageNamesTheMissingBytesAndTheMarginApart) {
    try {
        DiskSpaceGuard::validateSpace(125'800'000, 43'500'000, 104'857'600, "/vol/dl");
        FAIL() << "43.5 MB and the margin do not fit in 125.8 MB";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.errorDescription(ZanthLanguage::en),
                  "Not enough free disk space: 43.5 MB needed plus a 104.9 MB safety margin; 125.8 MB available.");
        EXPECT_EQ(error.errorDescription(ZanthLanguage::tr),
                  "Yeterli boş disk alanı yok: 43.5 MB gerekiyor, artı 104.9 MB güvenlik payı; 125.8 MB boş yer var.");
    }
}

TEST(DiskGuardTest, MissingFolderIsMeasuredOnItsNearestAncestor) {
    const fs::path root = test::makeTempDir();
    const fs::path missing = root / "not" / "yet" / "there";
    const auto ancestor = DiskSpaceGuard::availableBytes(root);
    const auto measured = DiskSpaceGuard::availableBytes(missing);
    ASSERT_TRUE(ancestor && measured);
    EXPECT_NEAR(static_cast<double>(*measured), static_cast<double>(*ancestor), 64.0 * 1024 * 1024);

    EXPECT_NO_THROW(DiskSpaceGuard::check(missing, 1, 0));
    EXPECT_NO_THROW(DiskSpaceGuard::check(missing, 0, std::numeric_limits<std::int64_t>::max()));
    try {
        DiskSpaceGuard::check(missing, *measured + 1'000'000'000'000, margin);
        ADD_FAILURE() << "a file larger than the volume passed";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::insufficientDiskSpace);
        EXPECT_EQ(error.volumePath(), missing.string());  // the folder asked about, not the ancestor
    }
    EXPECT_FALSE(fs::exists(root / "not"));
}

TEST(DiskGuardTest, VolumeWithoutCapacityPasses) {
    // /proc reports no capacity at all: the guard lets the download go ahead.
    EXPECT_EQ(DiskSpaceGuard::availableBytes("/proc/self"), std::nullopt);
    EXPECT_NO_THROW(DiskSpaceGuard::check("/proc/self/none", 1'000'000, margin));
}

}  // namespace
}  // namespace fetchwell
