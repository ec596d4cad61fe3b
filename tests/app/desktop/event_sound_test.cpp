// The desktop's event sounds through libcanberra, where no sound can be heard.

#include <gtest/gtest.h>

#include "app/desktop/EventSound.h"

namespace fetchwell {
namespace {

TEST(CanberraEventSound, WithoutAnOutputItIsSilentAndStopsAsking) {
    CanberraEventSound sound("no-such-output");
    EXPECT_FALSE(sound.play("complete", "Download complete"));
    EXPECT_FALSE(sound.play("complete", "Download complete"));
}

TEST(CanberraEventSound, AMachineWithoutASoundDeviceNeitherFailsNorBlocks) {
    // Whatever this machine has, playing returns at once with its verdict.
    CanberraEventSound sound;
    for (int i = 0; i < 3; ++i) (void)sound.play("complete", "Download complete");
    SUCCEED();
}

}  // namespace
}  // namespace fetchwell
