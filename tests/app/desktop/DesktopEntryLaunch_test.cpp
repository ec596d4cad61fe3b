/*
 * Checks how a desktop entry's Exec text becomes an argument vector, how an item gets its path and
 * URI, and whether the entry's program is really started. The first two tests only compare values.
 * The others work in temporary folders with real entries; the launch test runs a shell script that
 * records what it was given, then polls for that record.
 */
#include "app/desktop/DesktopEntryLaunch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using desktop_launch::execArgumentsForItem;
using desktop_launch::OpenItem;
using Args = std::vector<std::string>;

TEST(DesktopEntryLaunch, ExecLineBecomesAnArgumentVectorHoldingTheItem) {
    const fs::path desktopFile = "/usr/share/applications/zanthzip.desktop";
    // The path has blanks where the URI has %20, so the expected vectors show which form a field
    // code took.
    const OpenItem file{"/home/u/My Files/a b.zip", "file:///home/u/My%20Files/a%20b.zip"};
    struct Case {
        std::string text;
        std::optional<Args> expected;
    };
    // The entries pass through C++ escaping first: a doubled backslash here is a single one in the
    // entry. nullopt stands for an entry that yields no command.
    const Case cases[] = {
        {"[Desktop Entry]\nExec=zanthzip %f\n", Args{"zanthzip", "/home/u/My Files/a b.zip"}},
        {"[Desktop Entry]\nExec=zanthzip %U\n", Args{"zanthzip", "file:///home/u/My%20Files/a%20b.zip"}},
        {"[Desktop Entry]\nExec=zanthzip --open=%u\n", Args{"zanthzip", "--open=file:///home/u/My%20Files/a%20b.zip"}},
        // Quoting keeps blanks, field codes that carry nothing vanish with their argument.
        {"[Desktop Entry]\nExec=\"/opt/Zanth Zip/bin/zip\" %i %c %F\n",
         Args{"/opt/Zanth Zip/bin/zip", "/home/u/My Files/a b.zip"}},
        {"[Desktop Entry]\nExec=zip \"a \\\"q\\\" \\$HOME\" 100%% %k %f\n",
         Args{"zip", "a \"q\" $HOME", "100%", desktopFile.string(), "/home/u/My Files/a b.zip"}},
        // No code for files: the item is still handed over, as the last argument.
        {"[Desktop Entry]\nExec=zanthzip --new-window\n", Args{"zanthzip", "--new-window", "/home/u/My Files/a b.zip"}},
        // Shell syntax is plain text: nothing is interpreted.
        {"[Desktop Entry]\nExec=sh;rm -rf ~ %f\n", Args{"sh;rm", "-rf", "~", "/home/u/My Files/a b.zip"}},
        // Only the main group's Exec counts; the value escapes are undone.
        {"[Desktop Action x]\nExec=other %f\n[Desktop Entry]\nName=Z\nExec = \"zanth\\szip\" -x\\s%f\r\n",
         Args{"zanth zip", "-x", "/home/u/My Files/a b.zip"}},
        {"[Desktop Entry]\nName=No exec\n", std::nullopt},
        {"[Desktop Entry]\nExec=\"unbalanced %f\n", std::nullopt},
        // The program would be the item itself.
        {"[Desktop Entry]\nExec=%f\n", std::nullopt},
        {"[Desktop Entry]\nExec=%u --x\n", std::nullopt},
        {"[Desktop Entry]\nExec=%i %f\n", std::nullopt},
    };
    for (const auto& c : cases) {
        // The entry's text is added to the message because the loop alone wouldn't tell which case
        // failed.
        EXPECT_EQ(execArgumentsForItem(c.text, desktopFile, file), c.expected) << c.text;
    }
}

TEST(DesktopEntryLaunch, OpenItemForAFileIsAbsoluteWithAnEncodedURI) {
    // The ".." is resolved in both forms, but only the URI is encoded: ç is two bytes in UTF-8 and
    // becomes %C3%A7. A link keeps its text unchanged in both fields.
    auto item = OpenItem::file("/srv/dl/../dl/ç d.mp4");
    EXPECT_EQ(item.path, "/srv/dl/ç d.mp4");
    EXPECT_EQ(item.uri, "file:///srv/dl/%C3%A7%20d.mp4");
    auto link = OpenItem::link("magnet:?xt=urn:btih:abc");
    EXPECT_EQ(link.path, "magnet:?xt=urn:btih:abc");
    EXPECT_EQ(link.uri, "magnet:?xt=urn:btih:abc");
}

// Waits for a file a started program writes.
std::optional<std::string> awaitFile(const fs::path& path) {
    // A steady clock keeps the ten-second limit independent of changes to the system time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        // Existence is enough as a signal: the script writes a .tmp file and renames it when done,
        // so a half-written record never appears under this name.
        if (fs::exists(path)) return test::readFile(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

TEST(DesktopEntryLaunch, StartsTheDesktopFilesProgramDetachedWithTheItem) {
    const fs::path dir = test::makeTempDir("launch");
    const fs::path out = dir / "args.txt";
    // The name must stay free of blanks. It appears in the second field of /proc/PID/stat, and
    // `cut` counts blanks to reach the sixth, the session id.
    const fs::path script = dir / "recorder.sh";
    // Records its arguments, whether stdin is open on /dev/null, and that it leads its own session.
    test::writeFile(script, "#!/bin/sh\n{ printf '%s\\n' \"$@\"; readlink /proc/self/fd/0; "
                            "cut -d' ' -f6 /proc/$$/stat; echo $$; } > \"" +
                                out.string() + ".tmp\" && mv \"" + out.string() + ".tmp\" \"" + out.string() + "\"\n");
    fs::permissions(script, fs::perms::owner_all);
    const fs::path desktop = dir / "zanthcut.desktop";
    test::writeFile(desktop, "[Desktop Entry]\nType=Application\nExec=" + script.string() + " --edit %f\n");

    // Success means started, not finished, hence the wait below. ASSERT stops here on failure
    // rather than sitting out the full limit.
    ASSERT_TRUE(desktop_launch::openItemWithApplication(desktop, OpenItem::file(dir / "clip one.mkv")));
    auto written = awaitFile(out);
    ASSERT_TRUE(written);
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < written->size()) {
        auto nl = written->find('\n', pos);
        // Without a final feed `nl` is npos; the count is then huge and substr stops at the end of
        // the text.
        lines.push_back(written->substr(pos, nl - pos));
        pos = nl == std::string::npos ? written->size() : nl + 1;
    }
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "--edit");
    EXPECT_EQ(lines[1], (dir / "clip one.mkv").string());
    EXPECT_EQ(lines[2], "/dev/null");
    if (lines.size() >= 5 && !lines[3].empty()) {
        EXPECT_EQ(lines[3], lines[4]) << "not a session leader";
    }
}

TEST(DesktopEntryLaunch, AMissingProgramOrDesktopFileIsReportedAsNotStarted) {
    const fs::path dir = test::makeTempDir("launch-missing");
    EXPECT_FALSE(desktop_launch::openItemWithApplication(dir / "absent.desktop", OpenItem::file(dir / "a")));
    // This entry is well formed and only its program is missing, so the failure has to come from
    // the start itself, not from parsing.
    test::writeFile(dir / "broken.desktop", "[Desktop Entry]\nExec=" + (dir / "no-such-program").string() + " %f\n");
    EXPECT_FALSE(desktop_launch::openItemWithApplication(dir / "broken.desktop", OpenItem::file(dir / "a")));
    // Neither an empty vector nor an empty program name leaves anything to run.
    EXPECT_FALSE(desktop_launch::spawnDetached({}));
    EXPECT_FALSE(desktop_launch::spawnDetached({""}));
}

}  // namespace
}  // namespace fetchwell
