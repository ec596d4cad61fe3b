/*
 * Covers two decisions: which LaunchPlan follows from the background, display and tray flags, and
 * whether a named display can be reached. The first is a plain table of inputs and results. The
 * second needs something real to connect to, so Listener holds a Unix socket open in a temporary
 * folder while displayReachable is tried against it.
 */
#include "app/main/LaunchMode.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace fetchwell {
namespace {

namespace fs = std::filesystem;

TEST(LaunchMode, FollowsTheWordsTheDisplayAndTheTray) {
    struct Case {
        bool background, display, tray;
        LaunchPlan plan;
    };
    // All eight combinations are listed. Without a display the other two flags change nothing.
    // With one, the tray matters only to a background start, where its absence turns the plan's
    // last field true.
    const Case cases[] = {
        {false, true, true, {LaunchMode::window, true, false}},
        // No tray yet: the icon still goes up once a tray starts.
        {false, true, false, {LaunchMode::window, true, false}},
        {true, true, true, {LaunchMode::background, true, false}},
        {true, true, false, {LaunchMode::background, true, true}},
        {false, false, true, {LaunchMode::windowless, false, false}},
        {false, false, false, {LaunchMode::windowless, false, false}},
        {true, false, true, {LaunchMode::windowless, false, false}},
        {true, false, false, {LaunchMode::windowless, false, false}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(planLaunch(c.background, c.display, c.tray), c.plan)
            << "background " << c.background << " display " << c.display << " tray " << c.tray;
    }
}

// A listening Unix socket at `path`, closed with the object.
struct Listener {
    explicit Listener(const fs::path& path) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and its last byte is never written, so the name stays
        // terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
        // Nothing calls accept: a connect to a listening Unix socket succeeds once it is queued.
        EXPECT_EQ(::listen(fd, 4), 0);
    }
    ~Listener() { ::close(fd); }
    int fd = -1;
};

TEST(LaunchMode, ADisplayCountsOnlyWhenItsServerAnswers) {
    const fs::path runtime = test::makeTempDir("display");
    Listener wayland(runtime / "wayland-7");
    // A plain file shows that a name existing in the folder is not enough.
    test::writeFile(runtime / "not-a-socket", "x");
    // A bare Wayland name is looked up in the runtime folder, while the full path in the next
    // check needs no such folder.
    EXPECT_TRUE(displayReachable(std::nullopt, "wayland-7", runtime));
    EXPECT_TRUE(displayReachable("", (runtime / "wayland-7").string(), std::nullopt));
    EXPECT_FALSE(displayReachable(std::nullopt, "wayland-7", std::nullopt)) << "no runtime folder to look in";
    EXPECT_FALSE(displayReachable(std::nullopt, "wayland-8", runtime));
    EXPECT_FALSE(displayReachable(std::nullopt, "not-a-socket", runtime));
    EXPECT_FALSE(displayReachable(std::nullopt, std::nullopt, runtime));
    EXPECT_FALSE(displayReachable("", "", runtime));
    // An X display number with no server behind it, and malformed names.
    for (const char* display : {":65000", "unix:65000.0", ":", ":x", "nonsense"}) {
        EXPECT_FALSE(displayReachable(display, std::nullopt, runtime)) << display;
    }
    // A remote display cannot be tried without speaking X; it is taken on trust.
    EXPECT_TRUE(displayReachable("remote.example:10.0", std::nullopt, runtime));
}

}  // namespace
}  // namespace fetchwell
