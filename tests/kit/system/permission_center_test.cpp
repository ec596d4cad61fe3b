/*
 * Checks the answers given about system permissions on a desktop where they follow from the
 * session type rather than from a prompt. One test covers the names of the permission kinds and
 * the lack of settings pages; the other sets the session's environment variables and compares the
 * answers.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kit/system/ZanthPermissionCenter.h"
#include "tests/support/TestSupport.h"

namespace {

using fetchwell::test::ScopedEnv;
using zanth::ZanthSystemPermissionKind;
namespace center = zanth::ZanthPermissionCenter;

TEST(SystemPermissionKind, ParsesExactlyTheCaseNames) {
    EXPECT_EQ(zanth::systemPermissionKindFromString("screenRecording"), ZanthSystemPermissionKind::screenRecording);
    EXPECT_EQ(zanth::systemPermissionKindFromString("ScreenRecording"), std::nullopt);
    EXPECT_EQ(zanth::systemPermissionKindFromString(""), std::nullopt);
    // Going through all kinds means a newly added one must also survive the round trip through its
    // name.
    for (auto kind : zanth::kAllSystemPermissionKinds) {
        EXPECT_EQ(zanth::systemPermissionKindFromString(zanth::toString(kind)), kind);
        EXPECT_EQ(zanth::settingsURL(kind), std::nullopt);
        center::openSystemSettings(kind);  // nothing to open, nothing happens
    }
}

TEST(PermissionCenter, AnswersFromTheSession) {
    struct Case {
        std::optional<std::string> sessionType, waylandDisplay, display;
        bool granted;
    };
    // The session type decides when it is set: "x11" grants even without a display. When it is
    // unset, WAYLAND_DISPLAY outweighs DISPLAY, so wayland-0 with :0 is refused while :1 alone is
    // granted.
    const Case cases[] = {
        {"x11", std::nullopt, ":0", true},
        {std::nullopt, std::nullopt, ":1", true},
        {"x11", std::nullopt, std::nullopt, true},
        {"wayland", "wayland-0", ":0", false},  // X clients under Wayland get a DISPLAY too
        {std::nullopt, "wayland-0", ":0", false},
        {"wayland", std::nullopt, std::nullopt, false},
        {"tty", std::nullopt, std::nullopt, false},
        {std::nullopt, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        ScopedEnv type("XDG_SESSION_TYPE", c.sessionType);
        ScopedEnv wayland("WAYLAND_DISPLAY", c.waylandDisplay);
        ScopedEnv display("DISPLAY", c.display);
        const std::string trace =
            c.sessionType.value_or("-") + " " + c.waylandDisplay.value_or("-") + " " + c.display.value_or("-");
        EXPECT_EQ(center::isAccessibilityGranted(), c.granted) << trace;
        // Passing true must not change the answer.
        EXPECT_EQ(center::isAccessibilityGranted(true), c.granted) << trace;
        EXPECT_EQ(center::isScreenRecordingGranted(), c.granted) << trace;
    }
}

}  // namespace
