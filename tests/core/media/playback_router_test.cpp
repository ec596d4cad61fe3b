/*
 * Checks how a media file gets its player: classifying the file, ranking the candidates, merging
 * duplicate installs, reading the desktop's entries and launching the choice. The first three
 * tests feed plain values to the router's functions, so no installed program matters. The fixture
 * tests build their own XDG folders with desktop entries and a mimeapps.list, then ask the same
 * router to find candidates there and rank them. Entries are written before the call that should
 * see them, and the environment points at those folders for the whole test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/media/MediaPlaybackRouter.h"
#include "kit/platform/XdgDirectories.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using fetchwell::MediaPlaybackKind;
using fetchwell::MediaPlaybackRouter;
using fetchwell::MediaPlayerCandidate;

namespace {

MediaPlayerCandidate player(const std::string& id, const std::string& name = "",
                            const std::string& path = "/usr/share/applications/x.desktop") {
    return {id, name.empty() ? id : name, path};
}

// The extension decides when it is known and the MIME type is asked otherwise: a.flac stays audio
// although it comes with video/mp4, while noext with Audio/ogg is audio through its type. Both are
// compared without regard to case.
TEST(PlaybackRouter, ClassifiesByExtensionThenMimeType) {
    struct Case {
        std::string file;
        std::optional<std::string> mime;
        MediaPlaybackKind kind;
    };
    const std::vector<Case> cases{
        {"/d/a.MKV", std::nullopt, MediaPlaybackKind::video},
        {"/d/a.m3u8", std::nullopt, MediaPlaybackKind::video},
        {"/d/a.flac", "video/mp4", MediaPlaybackKind::audio},
        {"/d/noext", "Audio/ogg", MediaPlaybackKind::audio},
        {"/d/noext", "video/x-foo", MediaPlaybackKind::video},
        {"/d/a.zip", "application/zip", MediaPlaybackKind::other},
        {"/d/a.bin", std::nullopt, MediaPlaybackKind::other},
    };
    for (const auto& c : cases) EXPECT_EQ(MediaPlaybackRouter::classify(c.file, c.mime), c.kind) << c.file;
}

TEST(PlaybackRouter, RankingTable) {
    const auto zanthPlay = player("com.morrowvane.zanthplay", "ZanthPlay");
    // Stands for the desktop's own video player: the router gives this identifier to the Totem
    // entry, as the picker list in SuitePlayerAndPickerList shows.
    const auto quickTime = player("com.apple.quicktimeplayerx", "Videos");
    const auto vlc = player("org.videolan.vlc", "VLC");
    const auto mpv = player("io.mpv", "mpv");
    const auto iina = player("com.colliderli.iina", "IINA");
    const auto celluloid = player("io.github.celluloid_player.celluloid", "Celluloid");
    const auto firefox = player("org.mozilla.firefox", "Firefox");
    const auto tv = player("com.apple.tv", "TV");
    const auto music = player("com.apple.music", "Music");
    const auto cog = player("com.cogx.cog", "Cog");
    struct Case {
        std::string name;
        std::string file;
        std::optional<std::string> preferred;
        // May name a player missing from the available list: cog is still chosen for a.flac when
        // the list holds nothing but vlc.
        std::optional<MediaPlayerCandidate> systemDefault;
        std::vector<MediaPlayerCandidate> available;
        std::optional<std::string> expected;  // bundle identifier
    };
    // For mkv the list {quickTime, mpv, vlc, zanthPlay} gives vlc, so the router's own order
    // counts and not the list's, and the quickTime default is passed over because it does not
    // qualify for that container. For mp4 the suite player goes ahead of that same default, yet a
    // default such as iina beats the suite player. A preferred id is trimmed and matched without
    // case, as " IO.MPV " shows, and is ignored when blank, not installed or a browser.
    const std::vector<Case> cases{
        {"mkv: universal players in order",
         "a.mkv",
         {},
         quickTime,
         {quickTime, mpv, vlc, zanthPlay},
         "org.videolan.vlc"},
        {"mkv: then the suite player", "a.mkv", {}, quickTime, {quickTime, zanthPlay}, "com.morrowvane.zanthplay"},
        {"mkv: never the system player", "a.mkv", {}, quickTime, {quickTime}, std::nullopt},
        {"mkv: universal default", "a.mkv", {}, mpv, {vlc}, "io.mpv"},
        {"mp4: suite player first", "a.mp4", {}, quickTime, {quickTime, vlc, zanthPlay}, "com.morrowvane.zanthplay"},
        {"mp4: usable default next", "a.mp4", {}, quickTime, {vlc, quickTime}, "com.apple.quicktimeplayerx"},
        {"mp4: universal default wins", "a.mp4", {}, iina, {zanthPlay, iina}, "com.colliderli.iina"},
        {"mp4: user's own default", "a.mp4", {}, celluloid, {vlc, celluloid}, "io.github.celluloid_player.celluloid"},
        {"browser default is skipped", "a.mp4", {}, firefox, {firefox, mpv}, "io.mpv"},
        {"only the TV app is left", "a.mp4", {}, std::nullopt, {tv, firefox}, "com.apple.tv"},
        {"nothing qualifies", "a.mp4", {}, firefox, {firefox, celluloid}, std::nullopt},
        {"preferred wins for mkv", "a.mkv", " IO.MPV ", vlc, {vlc, mpv}, "io.mpv"},
        {"preferred not installed", "a.mkv", "com.colliderli.iina", vlc, {vlc, mpv}, "org.videolan.vlc"},
        {"preferred browser ignored", "a.mp4", "org.mozilla.firefox", std::nullopt, {firefox, vlc}, "org.videolan.vlc"},
        {"blank preferred ignored", "a.mp4", "  ", std::nullopt, {vlc, zanthPlay}, "com.morrowvane.zanthplay"},
        {"audio ignores preferred", "a.mp3", "io.mpv", std::nullopt, {mpv, music}, "io.mpv"},
        {"audio: known default not available", "a.flac", {}, cog, {vlc}, "com.cogx.cog"},
        {"audio: fallback order", "a.flac", {}, celluloid, {music, vlc}, "org.videolan.vlc"},
        {"audio: usable default last", "a.flac", {}, celluloid, {}, "io.github.celluloid_player.celluloid"},
        {"other files", "a.zip", {}, vlc, {vlc}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto chosen =
            MediaPlaybackRouter::selectPlayer(c.file, std::nullopt, c.preferred, c.systemDefault, c.available);
        EXPECT_EQ(chosen ? std::optional<std::string>(chosen->bundleIdentifier) : std::nullopt, c.expected) << c.name;
    }
}

TEST(PlaybackRouter, DuplicatesKeepTheBestInstallLocation) {
    const auto home = zanth::xdg::dataHome();
    struct Case {
        std::string path;
        int rank;
    };
    // A lower rank is a better place. The path is normalised first, so the detour through .. still
    // ranks 0, and a build folder at 10 loses even to an unknown place at 5.
    const std::vector<Case> ranks{
        {"/usr/share/applications/vlc.desktop", 0},
        {"/usr/local/share/applications/../applications/vlc.desktop", 0},
        {(home / "applications" / "vlc.desktop").string(), 1},
        {"/var/lib/flatpak/exports/share/applications/org.videolan.VLC.desktop", 2},
        {"/home/u/src/player/build/vlc.desktop", 10},
        {"/opt/vlc/vlc.desktop", 5},
    };
    for (const auto& c : ranks) EXPECT_EQ(MediaPlaybackRouter::applicationPathRank(c.path), c.rank) << c.path;

    // Ids are compared in lower case, so three entries compete: first ranks 10, second ranks 0 and
    // replaces it, third also ranks 0 and a tie keeps what is there. The browser and the entry
    // without an id are dropped, which leaves one.
    auto map = MediaPlaybackRouter::deduplicatedByBundleID({
        player("org.videolan.vlc", "first", "/home/u/src/player/build/vlc.desktop"),
        player("ORG.videolan.vlc", "second", "/usr/share/applications/vlc.desktop"),
        player("org.videolan.vlc", "third", "/usr/local/share/applications/vlc.desktop"),
        player("com.google.chrome", "chrome", "/usr/share/applications/google-chrome.desktop"),
        player("", "nameless", "/usr/share/applications/n.desktop"),
    });
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map["org.videolan.vlc"].displayName, "second");
}

// Desktop entries and mimeapps.list written into this test's own XDG folders.
class DesktopPlayers : public ::testing::Test {
protected:
    // Data, config and system folders all move below root, so programs and defaults of the machine
    // running the test cannot change a result.
    void SetUp() override {
        root = fetchwell::test::makeTempDir("xdg");
        dataHome = root / "data";
        systemApps = root / "system" / "applications";
        fs::create_directories(dataHome / "applications");
        fs::create_directories(systemApps);
        fs::create_directories(root / "config");
        env.emplace_back(std::make_unique<fetchwell::test::ScopedEnv>("XDG_DATA_HOME", dataHome.string()));
        env.emplace_back(std::make_unique<fetchwell::test::ScopedEnv>("XDG_DATA_DIRS", (root / "system").string()));
        env.emplace_back(std::make_unique<fetchwell::test::ScopedEnv>("XDG_CONFIG_HOME", (root / "config").string()));
        env.emplace_back(std::make_unique<fetchwell::test::ScopedEnv>("XDG_CONFIG_DIRS", (root / "etc").string()));
        env.emplace_back(std::make_unique<fetchwell::test::ScopedEnv>("XDG_CURRENT_DESKTOP", std::nullopt));

        desktop(systemApps, "vlc", "VLC media player", "/usr/bin/vlc --started-from-file %U",
                "video/mp4;video/x-matroska;audio/mpeg;");
        desktop(systemApps, "io.github.celluloid_player.Celluloid", "Celluloid", "celluloid %U",
                "video/mp4;video/x-matroska;");
        desktop(systemApps, "firefox-esr", "Firefox ESR", "/usr/lib/firefox-esr/firefox-esr %u",
                "video/mp4;text/html;");
        desktop(systemApps, "org.gnome.Totem", "Videos", "totem %U", "video/mp4;");
        desktop(systemApps, "mpv", "mpv Media Player", "mpv --player-operation-mode=pseudo-gui -- %U", "video/mp4;");
        desktop(systemApps, "gimp", "GIMP", "gimp %U", "image/png;");
        // A user's copy that hides the system's mpv entry.
        write(dataHome / "applications" / "mpv.desktop", "[Desktop Entry]\nType=Application\nName=mpv\nHidden=true\n");
    }

    static void write(const fs::path& path, const std::string& text) { fetchwell::test::writeFile(path, text); }
    // Adds a translated name and a second group with its own Exec after the main keys, so a reader
    // that ignored locale suffixes or group headers would come up with Yerel or other.
    static void desktop(const fs::path& dir, const std::string& id, const std::string& name, const std::string& exec,
                        const std::string& mime) {
        write(dir / (id + ".desktop"), "[Desktop Entry]\nType=Application\nName=" + name + "\nName[tr]=Yerel\nExec=" +
                                           exec + "\nMimeType=" + mime + "\n\n[Desktop Action new]\nExec=other\n");
    }
    void setDefaults(const std::string& text) { write(root / "config" / "mimeapps.list", text); }

    fs::path root, dataHome, systemApps;
    std::vector<std::unique_ptr<fetchwell::test::ScopedEnv>> env;
};

TEST_F(DesktopPlayers, DefaultFromMimeappsLeadsTheApplicationsForAType) {
    // The first default names an entry that does not exist, so the second one has to be used; a
    // single bad name must not void the whole list.
    setDefaults(
        "[Default Applications]\nvideo/mp4=missing.desktop;io.github.celluloid_player.Celluloid.desktop;\n"
        "[Removed Associations]\nvideo/mp4=org.gnome.Totem.desktop;\n");
    auto apps = MediaPlaybackRouter::applicationsForMimeType("video/mp4");
    std::vector<std::string> ids;
    for (const auto& app : apps) ids.push_back(app.bundleIdentifier);
    // Firefox is no player, Totem was removed for the type, and the user hid mpv.
    EXPECT_EQ(ids, (std::vector<std::string>{"io.github.celluloid_player.celluloid", "org.videolan.vlc"}));
    EXPECT_EQ(apps[1].displayName, "VLC media player");
    EXPECT_EQ(apps[1].applicationURL, systemApps / "vlc.desktop");

    // For mp4 the user's default is good enough and wins. No default is set for mkv, and there vlc
    // comes from the fixed order although Celluloid lists the type as well.
    auto chosen = MediaPlaybackRouter::resolvePlayer(root / "film.mp4", std::nullopt, std::nullopt);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->displayName, "Celluloid");
    chosen = MediaPlaybackRouter::resolvePlayer(root / "film.mkv", std::nullopt, std::nullopt);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->bundleIdentifier, "org.videolan.vlc");
    EXPECT_FALSE(MediaPlaybackRouter::resolvePlayer(root / "a.zip", std::nullopt, std::nullopt));
}

TEST_F(DesktopPlayers, SuitePlayerAndPickerList) {
    setDefaults("[Default Applications]\nvideo/mp4=firefox-esr.desktop\n");
    auto chosen = MediaPlaybackRouter::resolvePlayer(root / "film.mp4", std::nullopt, std::nullopt);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->bundleIdentifier, "org.videolan.vlc");  // the browser default is passed over

    // Added after the first lookup: the next call must see it, so the router may not hold on to an
    // earlier list of entries.
    desktop(dataHome / "applications", "zanthplay", "ZanthPlay", "zanthplay %F", "video/mp4;");
    chosen = MediaPlaybackRouter::resolvePlayer(root / "film.mp4", std::nullopt, std::nullopt);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->bundleIdentifier, "com.morrowvane.zanthplay");

    // The picker leaves out the browser, the hidden mpv and Celluloid, although the last lists
    // video/mp4 too.
    std::vector<std::string> picker;
    for (const auto& p : MediaPlaybackRouter::discoverInstalledVideoPlayers()) picker.push_back(p.bundleIdentifier);
    EXPECT_EQ(picker,
              (std::vector<std::string>{"com.morrowvane.zanthplay", "org.videolan.vlc", "com.apple.quicktimeplayerx"}));
}

TEST_F(DesktopPlayers, LaunchUsesAnArgumentVectorNeverAShell) {
    const auto out = root / "args.txt";
    const auto script = root / "player.sh";
    // The script writes to a temporary name and renames it at the end, so the wait below cannot
    // catch a half-written argument list.
    fetchwell::test::writeScript(script, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out.string() +
                                             ".tmp'\nmv '" + out.string() + ".tmp' '" + out.string() + "'\n");
    // Appended piece by piece: GCC 12 sees a false overlap in "literal" + std::string&& (-Wrestrict).
    std::string exec = "\"";
    exec += script.string();
    exec += "\" --fullscreen %U";
    desktop(systemApps, "testplayer", "Test Player", exec, "video/mp4;");
    const auto candidate = MediaPlaybackRouter::candidate(systemApps / "testplayer.desktop");
    ASSERT_TRUE(candidate);
    // Spaces, a semicolon, a command substitution and backticks would each take effect in a shell;
    // here they must arrive as one argument.
    const auto file = root / "a film; $(touch pwned) `id`.mp4";
    auto arguments = MediaPlaybackRouter::launchArguments(*candidate, file);
    ASSERT_TRUE(arguments);
    EXPECT_EQ(*arguments, (std::vector<std::string>{script.string(), "--fullscreen", file.string()}));

    ASSERT_TRUE(MediaPlaybackRouter::open(file, *candidate));
    fetchwell::test::waitUntil([&] { return fs::exists(out); });
    EXPECT_EQ(fetchwell::test::readFile(out), "--fullscreen\n" + file.string() + "\n");
    // Run by a shell, the substitution would create pwned in the working directory, which may be
    // the test's folder or the process's own, so both are checked.
    EXPECT_FALSE(fs::exists(root / "pwned"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

}  // namespace
