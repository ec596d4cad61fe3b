// How a file found at a finished entry's path compares with the stamp the entry wrote down, and
// how a disk's time step is read from a time set and read back.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/model/FileTimeResolution.h"
#include "core/model/PlacedFileStamp.h"

namespace fetchwell {
namespace {

constexpr std::int64_t kStampTestSecond = 1'000'000'000;

// Size outweighs time: a file of another size is other, even when its time is identical. With
// equal sizes, the times match when they fall in the same step. For 10 ms, t - 3'456'789 ends in
// 120'000'000, the start of the step that holds t. A 100 ns cut still counts as same, while the
// coarser steps tried here give sameTick.
TEST(PlacedFileStamp, TimesAreComparedAtTheStepOfTheFilesDisk) {
    using Match = PlacedFileStamp::Match;
    struct Case {
        const char* name;
        std::int64_t recordedNs;
        std::int64_t foundSize;
        std::int64_t foundNs;
        std::int64_t step;
        Match match;
    };
    // The count of seconds is even, so t cut to the second also starts a 2-second step. One second
    // earlier is odd and belongs to the step before, hence timeChanged.
    const std::int64_t t = 1'700'000'000 * kStampTestSecond + 123'456'789;
    const std::vector<Case> cases = {
        {"the same to the nanosecond", t, 10, t, 1, Match::same},
        {"a nanosecond later", t, 10, t + 1, 1, Match::timeChanged},
        {"another size", t, 11, t, 1, Match::other},
        {"another size and time", t, 11, t + kStampTestSecond, kStampTestSecond, Match::other},
        {"cut to 100 ns", t, 10, t - 89, 100, Match::same},
        {"cut to 10 ms", t, 10, t - 3'456'789, 10'000'000, Match::sameTick},
        {"cut to the second", t, 10, t - 123'456'789, kStampTestSecond, Match::sameTick},
        {"the next second on a 1-second disk", t, 10, t - 123'456'789 + kStampTestSecond, kStampTestSecond,
         Match::timeChanged},
        {"the 2 seconds before", t, 10, t - 123'456'789 - kStampTestSecond, 2 * kStampTestSecond, Match::timeChanged},
        {"within the same 2 seconds", t, 10, t - 123'456'789, 2 * kStampTestSecond, Match::sameTick},
        {"before 1970, cut to the second", -kStampTestSecond / 2, 10, -kStampTestSecond, kStampTestSecond,
         Match::sameTick},
        {"before 1970, the second after", -kStampTestSecond / 2, 10, 0, kStampTestSecond, Match::timeChanged},
        {"no step known", t, 10, t, 0, Match::same},
    };
    // Half a second before 1970 must round down to -1 s. Rounding toward zero would swap the
    // results of the two negative cases. A step of 0 must not be divided by.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PlacedFileStamp recorded{10, c.recordedNs};
        EXPECT_EQ(recorded.compare(PlacedFileStamp{c.foundSize, c.foundNs}, c.step), c.match);
    }
}

TEST(FileTimeResolution, TheStepIsWhatATimeLosesOnTheDisk) {
    // One nanosecond short of an even second, so a cut to any step listed below loses exactly the
    // step minus 1: losing 99 means a step of 100, losing nothing means 1.
    const std::int64_t set = 1'000'000'001 * kStampTestSecond + 999'999'999;
    struct Case {
        const char* name;
        std::int64_t read;
        std::int64_t step;
    };
    const std::vector<Case> cases = {
        {"nanoseconds", set, 1},
        {"100 ns", set - 99, 100},
        {"10 ms", set - 9'999'999, 10'000'000},
        {"seconds", set - 999'999'999, kStampTestSecond},
        {"2 seconds", set - 999'999'999 - kStampTestSecond, 2 * kStampTestSecond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileTimeResolution::fromProbe(set, c.read), c.step);
    }
    // A result of 0 stands for no known step, the value the last comparison case above passes to
    // compare().
    EXPECT_EQ(FileTimeResolution::ofFileSystemType(0x4d44), 2 * kStampTestSecond);
    EXPECT_EQ(FileTimeResolution::ofFileSystemType(0x2011BAB0), 10'000'000);
    EXPECT_EQ(FileTimeResolution::ofFileSystemType(0x65735546), 0) << "a user-space mount tells nothing";
    EXPECT_EQ(FileTimeResolution::ofFileSystemType(0xEF53), 0) << "ext2 to ext4: their inodes decide";
}

}  // namespace
}  // namespace fetchwell
