/*
 * Checks how a suite app is named, found and launched, and how desktop files turn into argument
 * vectors. The registry is compared with names written out here, while running and launching are
 * tested against a FakeWorkspace that ScopedWorkspace installs for one test. Installation is
 * looked up in real files, so tests that write below xdg::dataHome() remove their file again;
 * later tests count on the app being absent. The parser tests are tables of file text and expected
 * arguments, with nullopt where no program can be started. The last test uses no fake and starts
 * real processes.
 */
#include "kit/suite/ZanthSuiteApp.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "kit/platform/UnicodeText.h"
#include "kit/platform/XdgDirectories.h"
#include "tests/kit/suite/SuiteCommandTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zanth {
namespace {

namespace fs = std::filesystem;
using fetchwell::test::makeTempDir;
using fetchwell::test::ScopedEnv;
using fetchwell::test::writeFile;
using fetchwell::test::writeScript;
using fetchwell::test::suite::ScopedWorkspace;

TEST(ZanthSuiteApp, RegistryHasTheFortyNineAppsInOrderWithTheirNames) {
    const auto& all = ZanthSuiteApp::allCases();
    // Fatal on purpose: the loop below indexes both lists in step.
    ASSERT_EQ(all.size(), 49u);
    EXPECT_EQ(all.front(), ZanthSuiteApp::zanthKill);
    EXPECT_EQ(all.back(), ZanthSuiteApp::zanthBackup);
    EXPECT_EQ(all[11], ZanthSuiteApp::fetchwell);

    const std::vector<std::string_view> expected{
        "ZanthKill",  "ZanthRAM",       "ZanthPulse",  "ZanthNet",     "ZanthClean", "ZanthWake",   "ZanthFocus",
        "ZanthTask",  "ZanthMan",       "ZanthBeam",   "ZanthTorrent", "Fetchwell",  "ZanthCam",    "ZanthVolt",
        "ZanthNotch", "ZanthTweak",     "ZanthVoice",  "ZanthPlay",    "ZanthProxy", "ZanthTerm",   "ZanthTor",
        "ZanthDNS",   "ZanthFlow",      "ZanthFind",   "ZanthRead",    "ZanthWave",  "ZanthCanvas", "ZanthDesign",
        "ZanthMusic", "ZanthLink",      "ZanthMixer",  "ZanthMind",    "ZanthMail",  "ZanthDB",     "ZanthServe",
        "ZanthPass",  "ZanthContainer", "ZanthGit",    "ZanthDisk",    "ZanthSheet", "ZanthWall",   "ZanthVM",
        "ZanthPhoto", "ZanthPhone",     "ZanthRescue", "ZanthSMART",   "ZanthVPN",   "ZanthFinder", "ZanthBackup"};
    // Holds views past each call, so symbolName() must return text that lives on. A set of 49
    // shows that no two apps share a symbol.
    std::set<std::string_view> symbols;
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        EXPECT_EQ(all[i].rawValue(), expected[i]);
        EXPECT_EQ(all[i].id(), expected[i]);
        EXPECT_EQ(ZanthSuiteApp::fromRawValue(expected[i]), all[i]);
        EXPECT_EQ(all[i].bundleIdentifier(), "com.morrowvane." + text::lowercased(expected[i]));
        EXPECT_FALSE(all[i].symbolName().empty());
        symbols.insert(all[i].symbolName());
    }
    EXPECT_EQ(symbols.size(), 49u);
    // Written out in full, because the loop builds its expectation with text::lowercased and could
    // not notice a mistake made there.
    EXPECT_EQ(ZanthSuiteApp(ZanthSuiteApp::zanthSMART).bundleIdentifier(), "com.morrowvane.zanthsmart");
    EXPECT_EQ(ZanthSuiteApp(ZanthSuiteApp::fetchwell).symbolName(), "arrow.down.to.line.circle.fill");
    EXPECT_EQ(ZanthSuiteApp(ZanthSuiteApp::zanthBackup).symbolName(), "externaldrive.badge.checkmark");
}

TEST(ZanthSuiteApp, RawValuesAreExactAndJsonIsTheRawValue) {
    // Near misses: other capitals, a letter too many, nothing at all and a leading blank. Nothing
    // is trimmed or folded to make them fit.
    for (const char* text : {"fetchwell", "ZANTHKILL", "ZanthPlayX", "", " ZanthPlay", "zanthPlay"}) {
        EXPECT_FALSE(ZanthSuiteApp::fromRawValue(text)) << text;
    }
    EXPECT_EQ(json::encode(ZanthSuiteApp(ZanthSuiteApp::zanthPlay)).dump(), "\"ZanthPlay\"");
    auto object = json::Json::parse(R"({"a":"Fetchwell","b":"ZanthPlays","c":5})");
    EXPECT_EQ(json::readRequired<ZanthSuiteApp>(object, "a"), ZanthSuiteApp::fetchwell);
    EXPECT_THROW(json::readRequired<ZanthSuiteApp>(object, "b"), json::JsonReadError);
    EXPECT_THROW(json::readRequired<ZanthSuiteApp>(object, "c"), json::JsonReadError);
    // Two computed hashes are compared, not a stored number, since std::hash values need only
    // agree within one run.
    EXPECT_EQ(std::hash<ZanthSuiteApp>{}(ZanthSuiteApp::zanthRAM), std::hash<std::string_view>{}("ZanthRAM"));
}

TEST(ZanthSuiteApp, InstalledLocationPrefersTheUsersDesktopFile) {
    fs::path system = makeTempDir("xdgdirs");
    // The relative entry stands first and must not keep the absolute one after it from being
    // searched.
    ScopedEnv dirs("XDG_DATA_DIRS", "relative/ignored:" + system.string());
    ZanthSuiteApp play = ZanthSuiteApp::zanthPlay;
    EXPECT_FALSE(play.installedURL());
    EXPECT_FALSE(play.isInstalled());

    writeFile(system / "applications" / "zanthplay.desktop", "[Desktop Entry]\nExec=zanthplay\n");
    EXPECT_EQ(play.installedURL(), system / "applications" / "zanthplay.desktop");

    // The system file is still there, so finding this one shows that the user's directory is
    // searched first.
    fs::path user = xdg::dataHome() / "applications" / "zanthplay.desktop";
    writeFile(user, "[Desktop Entry]\nExec=zanthplay\n");
    EXPECT_EQ(play.installedURL(), user);
    EXPECT_TRUE(play.isInstalled());
    // Only the exact lower-cased name counts.
    EXPECT_FALSE(ZanthSuiteApp(ZanthSuiteApp::zanthMusic).installedURL());
    fs::remove(user);
}

TEST(ZanthSuiteApp, RunningMatchesBundleIdentifierOrNameIgnoringCase) {
    ScopedWorkspace workspace;
    ZanthSuiteApp play = ZanthSuiteApp::zanthPlay;
    struct Case {
        std::optional<std::string> bundle;
        std::optional<std::string> name;
        bool running;
    };
    // Either match is enough, so the third entry counts on its name alone in spite of a foreign
    // bundle identifier. The fourth shows that a longer name starting the same way does not count,
    // and the fifth that two missing values match nothing.
    const Case cases[] = {
        {"COM.MorrowVane.ZanthPlay", std::nullopt, true},
        {std::nullopt, "zanthplay", true},
        {"com.other.player", "ZANTHPLAY", true},
        {"com.morrowvane.zanthplayer", "ZanthPlayer", false},
        {std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        workspace.setRunning({{42, c.bundle, c.name}});
        EXPECT_EQ(play.isRunning(), c.running) << c.bundle.value_or("-") << " / " << c.name.value_or("-");
    }
}

TEST(ZanthSuiteApp, LaunchActivatesTheRunningOneElseStartsTheInstalledOne) {
    ScopedWorkspace workspace;
    ZanthSuiteApp play = ZanthSuiteApp::zanthPlay;

    // Running, not installed: activated by its bundle identifier.
    workspace.setRunning({{7, std::nullopt, "ZanthPlay"}});
    EXPECT_TRUE(play.launch());
    // The fake reported the program without a bundle identifier, so launch() has to fill in the
    // app's own before it calls activate.
    EXPECT_EQ(workspace.fake->activated, std::vector<std::string>{"com.morrowvane.zanthplay"});
    EXPECT_TRUE(workspace.fake->opened.empty());

    // Neither running nor installed: nothing happens.
    workspace.setRunning({});
    EXPECT_FALSE(play.launch());
    EXPECT_TRUE(workspace.fake->opened.empty());

    // Installed and not running: opened with activation; a start that fails is no success.
    fs::path desktop = xdg::dataHome() / "applications" / "zanthplay.desktop";
    writeFile(desktop, "[Desktop Entry]\nExec=zanthplay %U\n");
    EXPECT_TRUE(play.launch());
    ASSERT_EQ(workspace.fake->opened.size(), 1u);
    EXPECT_EQ(workspace.fake->opened[0], std::make_pair(desktop, true));
    workspace.fake->openResult = false;
    EXPECT_FALSE(play.launch());

    // A running one that refuses activation is started again from its installation.
    workspace.fake->openResult = true;
    workspace.fake->activateResult = false;
    workspace.setRunning({{7, std::nullopt, "ZanthPlay"}});
    EXPECT_TRUE(play.launch());
    // Three attempts by now: the good start, the failed one, which the fake records as well, and
    // this fallback.
    EXPECT_EQ(workspace.fake->opened.size(), 3u);
    fs::remove(desktop);
}

TEST(ZanthSuiteApp, DesktopExecLinesBecomeArgumentVectors) {
    struct Case {
        const char* file;
        std::optional<std::vector<std::string>> arguments;
    };
    // In the third entry the file holds two backslashes before each inner quote: undoing the value
    // escapes leaves one, and undoing the quoting then leaves the bare quote. Without an item %U
    // and %f vanish, %% becomes one percent sign and %k the desktop file's path. A line with only
    // %U has no program left and gives nullopt.
    const Case cases[] = {
        {"[Desktop Entry]\nName=Play\nExec=zanthplay %U\n", std::vector<std::string>{"zanthplay"}},
        {"[Desktop Entry]\nExec=\"/opt/Zanth Play/bin/play\" --new-window %f\n",
         std::vector<std::string>{"/opt/Zanth Play/bin/play", "--new-window"}},
        {"[Desktop Entry]\nExec=play \"say \\\\\"hi\\\\\"\" 100%% --from=%k\n",
         std::vector<std::string>{"play", "say \"hi\"", "100%", "--from=/x/play.desktop"}},
        {"[Desktop Action New]\nExec=other\n[Desktop Entry]\nExec=play\n", std::vector<std::string>{"play"}},
        {"[Desktop Entry]\nExec=play\n[Desktop Action New]\nExec=other --new\n", std::vector<std::string>{"play"}},
        {"[Desktop Entry]\nName=No exec\n", std::nullopt},
        {"[Desktop Entry]\nExec=\"unbalanced\n", std::nullopt},
        {"[Desktop Entry]\nExec=%U\n", std::nullopt},
        {"Exec=outside-a-group\n", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktopEntryExecArguments(c.file, "/x/play.desktop"), c.arguments) << c.file;
    }
}

// One reader serves desktop files and mimeapps.list alike.
TEST(ZanthSuiteApp, DesktopEntryGroupsReadOnlyTheirOwnPlainKeys) {
    const std::string text =
        "# comment\r\n"
        "[Desktop Entry]\r\n"
        "Name = Player \r\n"
        "Name[tr]=Oynatıcı\n"
        "Name=Second\n"
        "Exec=player\\s%U\n"
        "no equals sign\n"
        "[Desktop Entry Extra]\n"
        "Name=Other\n"
        "[Default Applications]\n"
        "video/mp4=vlc.desktop;\n";
    const auto entry = desktopEntryGroup(text, "Desktop Entry");
    // The first Name wins over the second, Name[tr] is dropped, and blanks around key and value
    // go, as does the carriage return. The \s stays as it is, because unescaping is a separate
    // step.
    EXPECT_EQ(entry, (std::map<std::string, std::string>{{"Name", "Player"}, {"Exec", "player\\s%U"}}));
    EXPECT_EQ(desktopEntryGroup(text, "Default Applications").at("video/mp4"), "vlc.desktop;");
    EXPECT_TRUE(desktopEntryGroup(text, "Missing").empty());

    // \s, \t and a double backslash are undone; \; is not among them and keeps its backslash.
    EXPECT_EQ(desktopEntryUnescaped("a\\sb\\tc\\\\d\\;e"), "a b\tc\\d\\;e");
}

TEST(ZanthSuiteApp, DesktopExecLinesHandOverAnItem) {
    const fs::path desktopFile = "/usr/share/applications/zanthzip.desktop";
    using Args = std::vector<std::string>;
    // %f and %F take the path, %u and %U the URL.
    const ZanthDesktopEntryItem file{"/home/u/My Files/a b.zip", "file:///home/u/My%20Files/a%20b.zip"};
    struct Case {
        std::string text;
        std::optional<Args> expected;
    };
    // In the entry with zanth\szip, \s becomes a blank before the line is split: the quotes hold
    // the program name together, while -x\s%f falls into -x and the path. The item's own blanks do
    // not split it.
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
        EXPECT_EQ(desktopEntryExecArguments(c.text, desktopFile, file), c.expected) << c.text;
    }
}

// The Linux workspace against the real system: a program named after a sibling shows up as
// running, and a desktop file's Exec line really starts (or visibly fails to start).
TEST(ZanthSuiteApp, LinuxWorkspaceSeesProgramsAndStartsDesktopFiles) {
    fs::path dir = makeTempDir("apps");
    fs::path fake = dir / "zanthpulse";
    fs::copy_file("/bin/sleep", fake);
    // The child replaces itself at once; if that fails, _exit leaves without running the exit
    // handlers inherited from the test process.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(fake.c_str(), "zanthpulse", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    // fork can return before the child has become zanthpulse, so the check is repeated for up to
    // two seconds, well within the 30 the copy sleeps.
    const bool seen = fetchwell::test::waitUntil([] { return ZanthSuiteApp(ZanthSuiteApp::zanthPulse).isRunning(); },
                                                 std::chrono::seconds(2));
    // Not fatal, so that the process is killed and reaped even when it was not seen.
    EXPECT_TRUE(seen);
    ::kill(pid, SIGKILL);
    // The killed child keeps its entry in the process table until waitpid collects it, so the
    // check for its absence comes after that.
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_FALSE(ZanthSuiteApp(ZanthSuiteApp::zanthPulse).isRunning());

    ZanthLinuxSuiteWorkspace workspace;
    fs::path marker = dir / "started";
    // Written whole by a rename, so the check never reads it half written.
    fs::path script = writeScript(dir / "starter", "echo \"$1\" > '" + marker.string() + ".tmp' && mv '" +
                                                       marker.string() + ".tmp' '" + marker.string() + "'");
    fs::path desktop = dir / "zanthwave.desktop";
    writeFile(desktop, "[Desktop Entry]\nExec=" + script.string() + " hello %F\n");
    EXPECT_TRUE(workspace.openApplication(desktop, true));
    // The script may still be running when openApplication returns, so the marker is polled for. A
    // timeout shows up in the read that follows.
    fetchwell::test::waitUntil([&] { return fs::exists(marker); });
    EXPECT_EQ(fetchwell::test::readFile(marker), "hello\n");

    writeFile(desktop, "[Desktop Entry]\nExec=" + (dir / "missing-program").string() + "\n");
    // The desktop file is well formed here and only the program is missing, so the failed start
    // itself has to be reported.
    EXPECT_FALSE(workspace.openApplication(desktop, true));
    EXPECT_FALSE(workspace.openApplication(dir / "absent.desktop", true));
}

}  // namespace
}  // namespace zanth
