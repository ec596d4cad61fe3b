/*
 * Tests for the installer that finds yt-dlp, ffmpeg, a JavaScript runtime and Homebrew, builds the
 * environment those tools run in, and installs or updates them. The first tests call its static
 * functions with made-up inputs or a prepared managed folder. The fixture tests run a whole
 * install against a local HTTP server, which stands in for the release site through a URL kept in
 * the defaults. The tests share process-wide state: the managed folder under the data home, the
 * defaults, the language and environment variables. Tests that change these put them back, because
 * later tests in the process read them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/http/NetworkTransferError.h"
#include "core/media/MediaBinaryInstallerService.h"
#include "core/model/DownloadError.h"
#include "kit/format/ZanthChecksum.h"
#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/FileIO.h"
#include "kit/platform/XdgDirectories.h"
#include "kit/process/ZanthBinaryLocator.h"
#include "kit/platform/ZanthDefaults.h"
#include "tests/support/RawTcpClient.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using fetchwell::DownloadError;
using fetchwell::MediaBinaryInstallerService;
using fetchwell::MediaDependencyStatus;
using fetchwell::MediaInstallConsent;
using fetchwell::test::HttpFault;
using fetchwell::test::ServedFile;
using fetchwell::test::TestHttpServer;

namespace {

// The checksum call takes a path, so the text goes through a temporary file first. The sums the
// tests publish are therefore made from the same bytes the server hands out.
std::string sha256Of(const std::string& text) {
    auto dir = fetchwell::test::makeTempDir("sum");
    fetchwell::test::writeFile(dir / "f", text);
    return zanth::ZanthChecksum::sha256(dir / "f");
}

// Directory iteration has no fixed order, so the names are sorted before they are compared.
// Everything in the folder is listed, so a partial download left behind would show up as an extra
// name.
std::vector<std::string> folderEntries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(MediaToolEnvironment, PathIsFixedFoldersThenInheritedWithoutRepeats) {
    const auto managed = MediaBinaryInstallerService::managedBinDirectory().string();
    // The managed folder leads PATH only while it exists with closed permissions, so it has to be
    // made before the expected value can hold.
    zanth::createPrivateDirectories(managed);
    // Homebrew's folders lead only where this machine has them, kept as our own would be.
    std::string fixed = managed + ":";
    for (const char* brew : {"/home/linuxbrew/.linuxbrew/bin", "/home/linuxbrew/.linuxbrew/sbin"}) {
        if (zanth::ZanthBinaryLocator::isKeptFolder(brew)) fixed += std::string(brew) + ":";
    }
    fixed += "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
    struct Case {
        std::optional<std::string> path;
        std::string expected;
    };
    // The first case traces the merge: /usr/bin is already among the fixed folders and is dropped,
    // the empty entry between the two colons is dropped, and only /home/u/tools is added at the
    // end. In the fourth, /usr/bin/ with its trailing slash is a different text from /usr/bin and
    // stays, while the second /a goes.
    const std::vector<Case> cases{
        {"/usr/bin::/home/u/tools", fixed + ":/home/u/tools"},
        {std::nullopt, fixed},
        {"", fixed},
        {"/usr/bin/:/a:/a", fixed + ":/usr/bin/:/a"},  // plain text equality
        {"bin:./tools:/a:.", fixed + ":/a"},           // relative to wherever the tool runs
    };
    for (const auto& c : cases) {
        // The second argument is the inherited RES_OPTIONS value. As one is given here, the result
        // carries no entry of its own for it.
        auto env = MediaBinaryInstallerService::processEnvironment(c.path, std::string("rotate"));
        EXPECT_EQ(env["PATH"], c.expected) << c.path.value_or("<none>");
        EXPECT_EQ(env["PYTHONUNBUFFERED"], "1");
        // The key is counted, not read with [], since on a map that would insert it.
        EXPECT_EQ(env.count("RES_OPTIONS"), 0u);
    }
    EXPECT_EQ(fs::path(managed), zanth::xdg::dataHome() / "Fetchwell" / "bin");
}

// The tool runs helpers it finds by name: our folder leads its PATH only while nobody else could
// have put a program there or swap the folder.
TEST(MediaToolEnvironment, OurFolderIsOnThePathOnlyWhileNoOneElseCanChangeIt) {
    const fs::path managed = MediaBinaryInstallerService::managedBinDirectory();
    const fs::path data = zanth::xdg::dataHome();
    // Builds the environment afresh on each call, so it sees the permissions as they are at that
    // moment. Searching backwards from position 0 makes this a prefix test, and the colon keeps a
    // longer folder name from matching.
    const auto leadsThePath = [&] {
        const std::string path = MediaBinaryInstallerService::processEnvironment(std::string("/usr/bin"), {})["PATH"];
        return path.rfind(managed.string() + ":", 0) == 0;
    };
    // However the test ends, the data folder is closed to others again and our folder goes, another
    // user's program in it included: the tests after this one in the process use both.
    struct PutBack {
        fs::path data;
        fs::path managed;
        ~PutBack() {
            // The overloads that take an error code don't throw. That matters in a destructor,
            // which also runs when an ASSERT leaves the test early.
            std::error_code ignored;
            fs::permissions(data,
                            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec,
                            ignored);
            fs::remove_all(managed, ignored);
        }
    } const putBack{data, managed};
    fs::remove_all(managed);
    EXPECT_FALSE(leadsThePath()) << "no folder yet";
    zanth::createPrivateDirectories(managed);
    EXPECT_TRUE(leadsThePath());
    // With the parent folder writable by all, another user could rename the managed folder and put
    // a different one in its place, even though its own permissions are unchanged.
    fs::permissions(data, fs::perms::all);
    EXPECT_FALSE(leadsThePath()) << "the data folder open to others";
    fs::permissions(data, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    EXPECT_TRUE(leadsThePath());
    // The add option keeps the bits already set, so write access for others is the one thing that
    // changes.
    fs::permissions(managed, fs::perms::others_write, fs::perm_options::add);
    EXPECT_FALSE(leadsThePath()) << "the folder itself open to others";
    // Back to owner only, so that the last check can fail for no reason but the owner of the file
    // inside.
    fs::permissions(managed, fs::perms::owner_all);
    // Giving a file to another user takes root's rights, so for an ordinary user the test ends
    // here.
    if (::geteuid() != 0) return;
    const fs::path left = fetchwell::test::writeScript(managed / "ffprobe", "", true);
    ASSERT_EQ(::chown(left.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(leadsThePath()) << "another user's program in it";
}

TEST(MediaToolEnvironment, ResolverOptionsOnlyWhenNotInherited) {
    // An unset variable and an empty one count alike as not inherited, and both get the default
    // resolver options.
    for (const auto& inherited : std::vector<std::optional<std::string>>{std::nullopt, std::string()}) {
        auto env = MediaBinaryInstallerService::processEnvironment(std::string("/usr/bin"), inherited);
        EXPECT_EQ(env["RES_OPTIONS"], "timeout:1 attempts:1 rotate");
    }
    fetchwell::test::ScopedEnv res("RES_OPTIONS", "attempts:3");
    // Without arguments the function goes by the process's own environment, so the value just set
    // counts as inherited and no default replaces it.
    EXPECT_EQ(MediaBinaryInstallerService::processEnvironment().count("RES_OPTIONS"), 0u);
}

TEST(MediaToolStatus, BrewArgumentsAndMissingFormulae) {
    const MediaDependencyStatus both{"/x/yt-dlp", "/x/ffmpeg", "/x/brew"};
    const MediaDependencyStatus noFfmpeg{"/x/yt-dlp", std::nullopt, "/x/brew"};
    const MediaDependencyStatus none{std::nullopt, std::nullopt, std::nullopt};
    struct Case {
        MediaDependencyStatus status;
        bool force;
        std::vector<std::string> expected;
    };
    // Forcing means an upgrade only when nothing is missing. With ffmpeg missing, the answer is to
    // install ffmpeg alone, forced or not, and yt-dlp is not upgraded along the way. The last case
    // has no brew path either: the arguments depend on the tools alone.
    const std::vector<Case> cases{
        {both, true, {"upgrade", "yt-dlp", "ffmpeg"}}, {both, false, {}},
        {noFfmpeg, false, {"install", "ffmpeg"}},      {noFfmpeg, true, {"install", "ffmpeg"}},
        {none, true, {"install", "yt-dlp", "ffmpeg"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MediaBinaryInstallerService::brewInstallArguments(c.status, c.force), c.expected);
    EXPECT_EQ(none.missingFormulae(), (std::vector<std::string>{"yt-dlp", "ffmpeg"}));
    EXPECT_TRUE(both.allReady());
    EXPECT_FALSE(noFfmpeg.allReady());
}

TEST(MediaToolStatus, PublishedSumsAndInstallCommands) {
    const std::string good(64, 'a');
    // The list mixes the forms a sums file may take: two spaces before the name, a star marking
    // binary mode, a carriage return at the line's end and capital hex digits. Two entries have
    // too few digits, 4 and 63.
    const std::string sums = "0123  yt-dlp\n" + std::string(64, 'B') + " *yt-dlp_linux_aarch64\r\n" + good +
                             "  yt-dlp_linux\n" + std::string(63, 'c') + "  yt-dlp_linux_armv7l\n";
    // The aarch64 line comes earlier and its name begins with yt-dlp_linux, so this passes only if
    // the whole name is compared.
    EXPECT_EQ(MediaBinaryInstallerService::publishedSHA256(sums, "yt-dlp_linux"), good);
    // The sum is published as capital B's and comes back in lower case, with the star and the
    // carriage return left out of the name.
    EXPECT_EQ(MediaBinaryInstallerService::publishedSHA256(sums, "yt-dlp_linux_aarch64"), std::string(64, 'b'));
    EXPECT_EQ(MediaBinaryInstallerService::publishedSHA256(sums, "yt-dlp_linux_armv7l"),
              std::nullopt);  // not 64 digits
    EXPECT_EQ(MediaBinaryInstallerService::publishedSHA256(sums, "yt-dlp"), std::nullopt);
    EXPECT_EQ(MediaBinaryInstallerService::publishedSHA256(sums, "yt-dlp_macos"), std::nullopt);

    // The texts are in the os-release format, with the ID quoted in some and bare in others, and
    // two of them name related systems in ID_LIKE.
    const std::vector<std::pair<std::string, std::string>> systems{
        {"ID=debian\nVERSION_ID=\"12\"\n", "sudo apt install ffmpeg"},
        {"ID=linuxmint\nID_LIKE=\"ubuntu debian\"\n", "sudo apt install ffmpeg"},
        {"ID=\"fedora\"\n", "sudo dnf install ffmpeg"},
        {"ID=arch\n", "sudo pacman -S ffmpeg"},
        {"ID=\"opensuse-tumbleweed\"\nID_LIKE=\"opensuse suse\"\n", "sudo zypper install ffmpeg"},
        {"", "sudo apt install ffmpeg"},
    };
    for (const auto& [text, command] : systems)
        EXPECT_EQ(MediaBinaryInstallerService::ffmpegInstallCommand(text), command);
}

TEST(MediaToolStatus, ManagedFolderIsSearchedBeforeSystemFolders) {
    const auto managed = MediaBinaryInstallerService::managedBinDirectory();
    fs::create_directories(managed);
    for (const char* name : {"deno", "qjs", "brew"}) {
        fetchwell::test::writeScript(managed / name, "");
    }
    // With both deno and qjs in the managed folder, deno is preferred. The path checked below
    // shows that this copy also wins over one installed system-wide.
    auto runtime = MediaBinaryInstallerService::locateJSRuntime();
    ASSERT_TRUE(runtime);
    EXPECT_EQ(runtime->name, "deno");
    EXPECT_EQ(runtime->ytDlpArgumentValue(), "deno:" + (managed / "deno").string());
    // brew is never taken from the managed folder.
    auto status = MediaBinaryInstallerService::inspectStatus();
    // The machine may have a real brew or none, so only its folder is checked, and only when one
    // was found.
    if (status.brewPath) {
        EXPECT_NE(fs::path(*status.brewPath).parent_path(), managed);
    }
    // The fake tools must go, or later tests would find them as installed runtimes.
    fs::remove_all(managed);
}

// A fake release folder on the test server and an old managed yt-dlp that must survive
// every failed update.
class StandaloneInstall : public ::testing::Test {
protected:
    // The URL must be in the defaults before a test starts an install, and the old tool must be in
    // place so that a failed update has something to preserve. English is set because the tests
    // compare message texts.
    void SetUp() override {
        zanth::ZanthLanguage::setCurrent(zanth::ZanthLanguage::en);
        zanth::ZanthDefaults::standard().set(std::string(MediaBinaryInstallerService::releaseURLDefaultsKey),
                                             server.url("/release"));
        managed = MediaBinaryInstallerService::managedBinDirectory();
        fs::remove_all(managed);
        fs::create_directories(managed);
        fetchwell::test::writeScript(managed / "yt-dlp", oldToolBody);
        // The name depends on the machine the tests run on, so paths, sums and expected messages
        // are built from it.
        asset = MediaBinaryInstallerService::standaloneAssetName();
        // No brew anywhere, so the download road is taken.
        noBrew = std::make_unique<fetchwell::test::ScopedEnv>("PATH", "/usr/bin:/bin");
    }
    void TearDown() override {
        zanth::ZanthDefaults::standard().remove(std::string(MediaBinaryInstallerService::releaseURLDefaultsKey));
        fs::remove_all(managed);
    }
    // Publishes the new tool and its sums file side by side, under the names the installer adds to
    // the release URL. The caller writes the sums text, so it can be right, wrong or lacking the
    // asset.
    void serve(const std::string& sums) {
        server.addFile("/release/" + asset, ServedFile{newTool});
        server.addFile("/release/SHA2-256SUMS", ServedFile{sums, "text/plain"});
    }

    // GoogleTest builds a new fixture object for each test, so each starts with its own server and
    // a request count of zero.
    TestHttpServer server;
    fs::path managed;
    std::string asset;
    const std::string oldToolBody = "echo old\n";
    // Built from oldToolBody, which must stay declared above it, as members are initialised in
    // that order. The first line is the one writeScript puts before the body.
    const std::string oldTool = "#!/bin/sh\n" + oldToolBody;
    // The padding brings the file to 200,020 bytes, so a connection dropped after 50,000 cuts it
    // well short of its end.
    const std::string newTool = "#!/bin/sh\necho new\n" + std::string(200'000, '#') + "\n";
    std::unique_ptr<fetchwell::test::ScopedEnv> noBrew;
};

TEST_F(StandaloneInstall, VerifiedDownloadReplacesTheManagedCopy) {
    if (MediaBinaryInstallerService::inspectStatus().brewAvailable()) GTEST_SKIP() << "brew is installed here";
    // An unrelated entry comes first, so the sum has to be picked by the asset's name and not by
    // its place in the list.
    serve("deadbeef  other\n" + sha256Of(newTool) + "  " + asset + "\n");
    std::vector<std::string> lines;
    // The update is forced, since a managed yt-dlp is already there and would otherwise count as
    // installed.
    auto outcome = MediaBinaryInstallerService::installOrUpdateMediaEngine(
        MediaInstallConsent{}, true, [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(fetchwell::test::readFile(managed / "yt-dlp"), newTool);
    struct stat info {};
    ASSERT_EQ(::stat((managed / "yt-dlp").c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits, including setuid, setgid and
    // sticky, so the match with 0755 also shows that none of those three is set.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(folderEntries(managed), std::vector<std::string>{"yt-dlp"});
    EXPECT_EQ(lines, std::vector<std::string>{"Downloading official " + asset + " binary…"});
    EXPECT_TRUE(outcome.ytDlpInstalled);
    EXPECT_EQ(MediaBinaryInstallerService::locateBinary("yt-dlp"), managed / "yt-dlp");
    // Whether ffmpeg is present depends on the machine, so the full summary is compared only where
    // it is.
    if (outcome.ffmpegInstalled) {
        EXPECT_EQ(outcome.summary, "Media Engine ready! (yt-dlp ✓, ffmpeg ✓)");
    }
}

TEST_F(StandaloneInstall, FailedDownloadsKeepTheWorkingTool) {
    if (MediaBinaryInstallerService::inspectStatus().brewAvailable()) GTEST_SKIP() << "brew is installed here";
    struct Case {
        std::string name;
        std::optional<std::string> sums;  // nothing: the sums file answers 404
        std::optional<HttpFault> assetFault;
        std::string messagePart;
        bool assetRequested;
    };
    const std::string goodLine = sha256Of(newTool) + "  " + asset + "\n";
    // The cases also fix the order of work: the sums file comes first, and without an entry for
    // the asset the asset is not requested at all. A wrong sum can only be noticed after the
    // download, so there the asset is fetched once.
    std::vector<Case> cases{
        {"bad sum", std::string(64, '0') + "  " + asset + "\n", std::nullopt, "does not match its published SHA-256",
         true},
        {"sum missing from the list", sha256Of(newTool) + "  yt-dlp_macos\n", std::nullopt, "No published SHA-256",
         false},
        {"no sums file", std::nullopt, std::nullopt, "No published SHA-256", false},
        {"asset 404", goodLine, HttpFault{.status = 404, .times = 0}, "Failed to download " + asset, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one server, so faults and the request log from the previous round are
        // cleared before the counts below mean anything.
        server.clearAllFaults();
        server.clearLog();
        serve(c.sums.value_or(""));
        // The sums file was just served with placeholder text, and the fault makes the server
        // answer 404 for it instead.
        if (!c.sums) server.addFault("/release/SHA2-256SUMS", HttpFault{.status = 404, .times = 0});
        if (c.assetFault) server.addFault("/release/" + asset, *c.assetFault);
        try {
            MediaBinaryInstallerService::installOrUpdateMediaEngine(MediaInstallConsent{}, true, nullptr);
            ADD_FAILURE() << "no error";
        } catch (const DownloadError& error) {
            EXPECT_EQ(error.kind(), DownloadError::Kind::mediaExtractionFailed);
            EXPECT_NE(error.text().find(c.messagePart), std::string::npos) << error.text();
        }
        EXPECT_EQ(fetchwell::test::readFile(managed / "yt-dlp"), oldTool);
        EXPECT_EQ(folderEntries(managed), std::vector<std::string>{"yt-dlp"});
        // Exactly one request also shows that neither a bad sum nor a 404 makes the installer try
        // the asset again.
        EXPECT_EQ(server.requestsFor("/release/" + asset).size(), c.assetRequested ? 1u : 0u);
    }
}

// A release server nothing answers on: the user is told the network could not be reached, in
// the interface's language, and the working copy stays.
TEST_F(StandaloneInstall, AnUnreachableNetworkIsToldAsSuch) {
    if (MediaBinaryInstallerService::inspectStatus().brewAvailable()) GTEST_SKIP() << "brew is installed here";
    fetchwell::test::HeldLoopbackPort nobody;
    // Replaces the URL that SetUp stored under the same key, and TearDown removes it.
    zanth::ZanthDefaults::standard().set(std::string(MediaBinaryInstallerService::releaseURLDefaultsKey),
                                         nobody.url("/release"));
    // Each message is checked in parts, so the text between them may change without breaking the
    // test.
    const std::vector<std::pair<zanth::ZanthLanguage, std::vector<std::string>>> cases{
        {zanth::ZanthLanguage::en,
         {"The network could not be reached to download " + asset, "Could not connect to the server.",
          "Nothing was installed."}},
        {zanth::ZanthLanguage::tr,
         {asset + " indirmek için ağa ulaşılamadı", "Sunucuya bağlanılamadı.", "Hiçbir şey kurulmadı."}},
    };
    for (const auto& [language, parts] : cases) {
        zanth::ZanthLanguage::setCurrent(language);
        try {
            MediaBinaryInstallerService::installOrUpdateMediaEngine(MediaInstallConsent{}, true, nullptr);
            ADD_FAILURE() << "no error";
        } catch (const DownloadError& error) {
            for (const std::string& part : parts) EXPECT_NE(error.text().find(part), std::string::npos) << error.text();
            // A failed connection must not be reported as a checksum problem, though the sums file
            // is the first thing asked for.
            EXPECT_EQ(error.text().find("SHA-256"), std::string::npos) << error.text();
        }
        EXPECT_EQ(fetchwell::test::readFile(managed / "yt-dlp"), oldTool);
    }
    // The language is shared by the whole process, so it goes back to English after the Turkish
    // round.
    zanth::ZanthLanguage::setCurrent(zanth::ZanthLanguage::en);
}

TEST_F(StandaloneInstall, InterruptedDownloadKeepsTheWorkingTool) {
    if (MediaBinaryInstallerService::inspectStatus().brewAvailable()) GTEST_SKIP() << "brew is installed here";
    serve(sha256Of(newTool) + "  " + asset + "\n");
    server.addFault("/release/" + asset, HttpFault{.shape = {.dropAfterBodyBytes = 50'000}, .times = 0});
    // A transfer that breaks off surfaces as a network error, unlike a 404 or a bad sum, which
    // come as a DownloadError.
    EXPECT_THROW(MediaBinaryInstallerService::installOrUpdateMediaEngine(MediaInstallConsent{}, true, nullptr),
                 fetchwell::NetworkTransferError);
    EXPECT_EQ(fetchwell::test::readFile(managed / "yt-dlp"), oldTool);
    EXPECT_EQ(folderEntries(managed), std::vector<std::string>{"yt-dlp"});
}

TEST_F(StandaloneInstall, NothingRunsWhenBothToolsArePresent) {
    auto status = MediaBinaryInstallerService::inspectStatus();
    if (!status.allReady()) GTEST_SKIP() << "yt-dlp and ffmpeg are needed";
    // Removed so that the directory check below can show that the installer makes the folder again
    // even when it has nothing to install.
    fs::remove_all(managed);
    int calls = 0;
    auto outcome = MediaBinaryInstallerService::installOrUpdateMediaEngine(MediaInstallConsent{}, false,
                                                                           [&](const std::string&) { ++calls; });
    EXPECT_EQ(outcome.summary, "All dependencies are already installed! (yt-dlp ✓, ffmpeg ✓)");
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(fs::is_directory(managed));
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(StandaloneInstall, HomebrewUpgradeGetsItsArgumentsAndEnvironment) {
    if (!MediaBinaryInstallerService::inspectStatus().allReady()) GTEST_SKIP() << "yt-dlp and ffmpeg are needed";
    const auto tools = fetchwell::test::makeTempDir("brew");
    const auto record = tools / "record";
    fetchwell::test::writeScript(tools / "brew",
                                 "echo \"$@\" > '" + record.string() +
                                     "'\necho \"$HOMEBREW_NO_AUTO_UPDATE $NONINTERACTIVE\" >> '" + record.string() +
                                     "'\nprintf '==> Upgrading yt-dlp\\r\\n\\n  ==> Upgrading ffmpeg  \\n'\nexit 1\n");
    fetchwell::test::ScopedEnv path("PATH", tools.string() + ":/usr/bin:/bin");
    std::vector<std::string> lines;
    auto outcome = MediaBinaryInstallerService::installOrUpdateMediaEngine(
        MediaInstallConsent{}, true, [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(fetchwell::test::readFile(record), "upgrade yt-dlp ffmpeg\n1 1\n");
    // The first line is the installer's own. The others are brew's output as passed on: the
    // carriage return and outer spaces are trimmed, and the blank line is dropped.
    EXPECT_EQ(lines, (std::vector<std::string>{"Installing yt-dlp & ffmpeg via Homebrew…", "==> Upgrading yt-dlp",
                                               "==> Upgrading ffmpeg"}));
    // A failed upgrade that leaves both tools in place still reports them ready.
    EXPECT_EQ(outcome.summary, "Media Engine ready! (yt-dlp ✓, ffmpeg ✓)");
    // The failed upgrade does not fall back to the direct download, so the release server hears
    // nothing.
    EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
