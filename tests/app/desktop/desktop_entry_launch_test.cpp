/*
 * Starts real shell scripts through .desktop files and checks both what the started program was
 * given and what the caller was told. The launching tests write a .desktop file into a temporary
 * folder, with an Exec line naming a program there, and hand it over with an OpenItem for a file.
 * The program runs detached, so its side comes back through a file it writes, while a watched
 * launch tells its outcome through a callback, where an empty outcome means no failure.
 */
#include "app/desktop/DesktopEntryLaunch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using desktop_launch::OpenItem;

TEST(DesktopEntryLaunch, OpenItemForAFileIsAbsoluteWithAnEncodedURI) {
    // The .. is folded away, so /srv/dl/../dl becomes /srv/dl. In the URI the ç becomes its two
    // UTF-8 bytes, %C3%A7, and the space %20, while the slashes stay.
    auto item = OpenItem::file("/srv/dl/../dl/ç d.mp4");
    EXPECT_EQ(item.path, "/srv/dl/ç d.mp4");
    EXPECT_EQ(item.uri, "file:///srv/dl/%C3%A7%20d.mp4");
    auto link = OpenItem::link("magnet:?xt=urn:btih:abc");
    EXPECT_EQ(link.path, "magnet:?xt=urn:btih:abc");
    EXPECT_EQ(link.uri, "magnet:?xt=urn:btih:abc");
}

TEST(DesktopEntryLaunch, StartsTheDesktopFilesProgramDetachedWithTheItem) {
    const fs::path dir = test::makeTempDir("launch");
    const fs::path out = dir / "args.txt";
    const fs::path script = dir / "recorder.sh";
    // Records its arguments, whether stdin is open on /dev/null, and that it leads its own session.
    test::writeScript(script,
                      "{ printf '%s\\n' \"$@\"; readlink /proc/self/fd/0; "
                      "cut -d' ' -f6 /proc/$$/stat; echo $$; } > \"" +
                          out.string() + ".tmp\" && mv \"" + out.string() + ".tmp\" \"" + out.string() + "\"\n");
    const fs::path desktop = dir / "zanthcut.desktop";
    test::writeFile(desktop, "[Desktop Entry]\nType=Application\nExec=" + script.string() + " --edit %f\n");

    ASSERT_TRUE(desktop_launch::openItemWithApplication(desktop, OpenItem::file(dir / "clip one.mkv")));
    auto written = test::awaitFile(out);
    ASSERT_TRUE(written);
    std::vector<std::string> lines;
    std::size_t pos = 0;
    // Without a final newline nl is npos: the huge count makes substr take the rest, and pos jumps
    // to the end.
    while (pos < written->size()) {
        auto nl = written->find('\n', pos);
        lines.push_back(written->substr(pos, nl - pos));
        pos = nl == std::string::npos ? written->size() : nl + 1;
    }
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "--edit");
    EXPECT_EQ(lines[1], (dir / "clip one.mkv").string());
    EXPECT_EQ(lines[2], "/dev/null");
    // Field 6 of the stat file is the session ID, which equals the PID for a session leader.
    // Should cut print nothing, the PID moves up to lines[3], four lines remain and the comparison
    // is skipped.
    if (lines.size() >= 5 && !lines[3].empty()) {
        EXPECT_EQ(lines[3], lines[4]) << "not a session leader";
    }
}

TEST(DesktopEntryLaunch, AMissingProgramOrDesktopFileIsReportedAsNotStarted) {
    const fs::path dir = test::makeTempDir("launch-missing");
    EXPECT_FALSE(desktop_launch::openItemWithApplication(dir / "absent.desktop", OpenItem::file(dir / "a")));
    test::writeFile(dir / "broken.desktop", "[Desktop Entry]\nExec=" + (dir / "no-such-program").string() + " %f\n");
    EXPECT_FALSE(desktop_launch::openItemWithApplication(dir / "broken.desktop", OpenItem::file(dir / "a")));
}

// How a watched opening ends, by what the player's program does.
TEST(DesktopEntryLaunch, AWatchedPlayerFailsOnlyWhenItCannotStartOrExitsBadlyWithinTheWatch) {
    using namespace std::chrono_literals;
    const fs::path dir = test::makeTempDir("launch-watched");
    struct Case {
        std::string name;
        std::optional<std::string> script;  // none: a desktop file naming a missing program
        std::chrono::milliseconds watch;
        std::optional<std::string> outcome;
    };
    // A watch of 5000ms leaves time to see a script end. One of 100ms runs out during the sleep,
    // so an exit with status 3 a second later no longer counts as a failure.
    const std::vector<Case> cases{
        {"exits-0", "exit 0\n", 5000ms, std::nullopt},
        {"exits-3", "exit 3\n", 5000ms, "The program exited with status 3."},
        {"killed", "kill -9 $$\n", 5000ms, "The program was ended by signal 9."},
        {"fails-after-the-watch", "sleep 1; exit 3\n", 100ms, std::nullopt},
        {"still-running", "sleep 2\n", 100ms, std::nullopt},
        {"cannot-start", std::nullopt, 5000ms, "The program could not be started."},
    };
    for (const auto& c : cases) {
        const fs::path program = dir / (c.name + ".sh");
        // Without a script, the Exec line below still names this path, which then does not exist.
        if (c.script) test::writeScript(program, *c.script);
        const fs::path desktop = dir / (c.name + ".desktop");
        test::writeFile(desktop, "[Desktop Entry]\nType=Application\nExec=" + program.string() + " %f\n");

        // Shared with the callback, so the promise stays alive if the wait below fails and the
        // test returns first. A second call would make set_value throw.
        auto promise = std::make_shared<std::promise<desktop_launch::LaunchOutcome>>();
        auto outcome = promise->get_future();
        desktop_launch::openItemWithApplicationWatched(
            desktop, OpenItem::file(dir / "film.mkv"), c.watch,
            [promise](desktop_launch::LaunchOutcome o) { promise->set_value(std::move(o)); });
        ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready) << c.name;
        EXPECT_EQ(outcome.get(), c.outcome) << c.name;
    }
}

}  // namespace
}  // namespace fetchwell
