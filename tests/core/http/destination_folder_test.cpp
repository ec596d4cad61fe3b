// Entering a download's subfolder: the user's own links are followed, another user's are not.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/http/DestinationFolder.h"
#include "core/model/DownloadError.h"
#include "tests/support/TestSupport.h"

namespace fetchwell::test {
namespace {

namespace fs = std::filesystem;

// Owners cannot be switched in a test: every link reads as another user's.
const DestinationFolder::LinkOwnerCheck everyLinkIsAnotherUsers = [](uid_t) { return false; };

struct FolderCase {
    const char* name;
    // Plants what the case needs below the shared folder; `victim` is a folder of the user's.
    std::function<void(const fs::path& shared, const fs::path& victim)> plant;
    std::string subfolder;
    bool linksAreAnotherUsers;
    // The folder entered, relative to the shared folder or, with a leading "@", to the victim;
    // none when the walk is refused.
    std::optional<std::string> entered;
    // With linksAreAnotherUsers: how many links met first read as the user's own.
    int ownLinksFirst = 0;
};

class DestinationFolderTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(DestinationFolderTest, EntersOrRefuses) {
    const FolderCase& c = GetParam();
    const fs::path shared = makeTempDir("shared");
    const fs::path victim = makeTempDir("victim") / "autostart";
    fs::create_directories(victim);
    c.plant(shared, victim);
    int ownLeft = c.ownLinksFirst;
    const auto check = c.linksAreAnotherUsers
                           ? DestinationFolder::LinkOwnerCheck([&ownLeft](uid_t) { return ownLeft-- > 0; })
                           : DestinationFolder::LinkOwnerCheck(DestinationFolder::isOwnLink);
    if (c.entered) {
        const fs::path expected = c.entered->starts_with("@") ? victim / c.entered->substr(1) : shared / *c.entered;
        const fs::path entered = DestinationFolder::enter(shared, c.subfolder, true, check);
        EXPECT_EQ(entered, fs::canonical(expected));
        EXPECT_TRUE(fs::is_directory(expected));
    } else {
        try {
            DestinationFolder::enter(shared, c.subfolder, true, check);
            FAIL() << "entered a refused folder";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), DownloadError::Kind::diskWriteFailed);
            EXPECT_NE(e.text().find(c.subfolder.substr(0, c.subfolder.find('/'))), std::string::npos) << e.text();
        }
        EXPECT_TRUE(fs::is_empty(victim)) << "made something in the link's target";
    }
}

void nothingPlanted(const fs::path&, const fs::path&) {}

INSTANTIATE_TEST_SUITE_P(
    Cases, DestinationFolderTest,
    ::testing::Values(
        FolderCase{"madeWhenMissing", nothingPlanted, "Videos", true, "Videos"},
        FolderCase{"nestedMadeWhenMissing", nothingPlanted, "Media/Videos", true, "Media/Videos"},
        FolderCase{"existingFolder", [](const fs::path& s, const fs::path&) { fs::create_directory(s / "Videos"); },
                   "Videos", true, "Videos"},
        FolderCase{"ownLinkFollowed",
                   [](const fs::path& s, const fs::path& v) { fs::create_directory_symlink(v, s / "Videos"); },
                   "Videos", false, "@"},
        FolderCase{"ownRelativeLinkFollowed",
                   [](const fs::path& s, const fs::path&) {
                       fs::create_directory(s / "real");
                       fs::create_directory_symlink("real", s / "Videos");
                   },
                   "Videos/clips", false, "real/clips"},
        FolderCase{"anotherUsersLinkRefused",
                   [](const fs::path& s, const fs::path& v) { fs::create_directory_symlink(v, s / "Videos"); },
                   "Videos", true, std::nullopt},
        FolderCase{"anotherUsersLinkDeeperRefused",
                   [](const fs::path& s, const fs::path& v) {
                       fs::create_directory(s / "Media");
                       fs::create_directory_symlink(v, s / "Media" / "Videos");
                   },
                   "Media/Videos", true, std::nullopt},
        FolderCase{"anotherUsersLinkMakesNothingBelowIt",
                   [](const fs::path& s, const fs::path& v) { fs::create_directory_symlink(v, s / "Videos"); },
                   "Videos/clips", true, std::nullopt},
        FolderCase{"anotherUsersDanglingLinkRefused",
                   [](const fs::path& s, const fs::path& v) { fs::create_directory_symlink(v / "gone", s / "Videos"); },
                   "Videos", true, std::nullopt},
        // The user's own link into a folder where another user put a link: no further than that link.
        FolderCase{"ownLinkIntoAnotherUsersLinkRefused",
                   [](const fs::path& s, const fs::path& v) {
                       fs::create_directory(s / "hub");
                       fs::create_directory_symlink(v, s / "hub" / "inner");
                       fs::create_directory_symlink(s / "hub" / "inner", s / "Videos");
                   },
                   "Videos", true, std::nullopt, 1},
        FolderCase{"ownLinkChainFollowed",
                   [](const fs::path& s, const fs::path& v) {
                       fs::create_directory(s / "hub");
                       fs::create_directory_symlink(v, s / "hub" / "inner");
                       fs::create_directory_symlink(s / "hub" / "inner", s / "Videos");
                   },
                   "Videos", false, "@"},
        FolderCase{"ownLinkUpAndAcrossFollowed",
                   [](const fs::path& s, const fs::path&) {
                       fs::create_directories(s / "real");
                       fs::create_directories(s / "a");
                       fs::create_directory_symlink("../real", s / "a" / "Videos");
                   },
                   "a/Videos/clips", false, "real/clips"}),
    [](const auto& p) { return std::string(p.param.name); });

// A chosen folder that cannot be used fails as the folder's fault, naming it as the user knows
// it, with the reason; links in a circle end so too, not as a hang.
TEST(DestinationFolderLoop, AnUnusableFolderIsToldAsTheFolder) {
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path& root)> plant;  // the folder chosen
        std::optional<std::string> subfolder;
        std::string named;  // relative to root
        int error;
    };
    const Case cases[] = {
        {"a file took the chosen folder's name",
         [](const fs::path& r) {
             writeFile(r / "Films", "x");
             return r / "Films";
         },
         std::nullopt, "Films", ENOTDIR},
        {"a file on the way to it",
         [](const fs::path& r) {
             writeFile(r / "USB", "x");
             return r / "USB" / "Films";
         },
         std::nullopt, "USB", ENOTDIR},
        // A subfolder the download is routed to (a category's) replaced by a file mid-run.
        {"a file took a subfolder's name",
         [](const fs::path& r) {
             fs::create_directory(r / "Downloads");
             writeFile(r / "Downloads" / "Installers", "x");
             return r / "Downloads";
         },
         std::string("Installers/iso"), "Downloads/Installers", ENOTDIR},
        {"links in a circle",
         [](const fs::path& r) {
             fs::create_directory_symlink("there", r / "here");
             fs::create_directory_symlink("here", r / "there");
             return r;
         },
         std::string("here"), "here", ELOOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = makeTempDir("unusable");
        const fs::path chosen = c.plant(root);
        try {
            DestinationFolder::enter(chosen, c.subfolder, true);
            FAIL() << "entered an unusable folder";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), DownloadError::Kind::folderUnusable);
            EXPECT_EQ(e.text(), (root / c.named).string());
            EXPECT_EQ(e.systemError(), c.error);
        }
    }
}

}  // namespace
}  // namespace fetchwell::test

namespace fetchwell::test {
namespace {

// The whole way from the root to the download folder is walked: links of the user (root's in a
// test) are followed wherever they lead; another user's link anywhere on it is refused by name.
struct WalkCase {
    const char* name;
    // Plants below `root`; `away` is a folder of the user's outside it (another disk, /tmp).
    std::function<void(const fs::path& root, const fs::path& away)> plant;
    std::string base;  // relative to the root
    std::optional<std::string> subfolder;
    // The folder held, relative to the root or, with a leading "@", to `away`; none: refused.
    std::optional<std::string> entered;
    // Part of the refusal's text: the link refused.
    std::string refusedAt;
};

class DestinationPathWalkTest : public ::testing::TestWithParam<WalkCase> {};

void anotherUsersLink(const fs::path& target, const fs::path& at) {
    fs::create_directory_symlink(target, at);
    giveToAnotherUser(at);
}

TEST_P(DestinationPathWalkTest, FollowsOnlyTheUsersOwnLinksAllTheWay) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's link needs root to make";
    const WalkCase& c = GetParam();
    const fs::path root = makeTempDir("walk");
    const fs::path away = makeTempDir("away");
    c.plant(root, away);
    const fs::path victim = away / "autostart";
    if (c.entered) {
        const DestinationFolder::HeldFolder held = DestinationFolder::hold(root / c.base, c.subfolder, true);
        const fs::path expected = c.entered->starts_with("@") ? away / c.entered->substr(1) : root / *c.entered;
        EXPECT_EQ(held.path, fs::canonical(expected));
        writeFile(held.heldPath() / "probe.bin", "x");
        EXPECT_EQ(readFile(expected / "probe.bin"), "x");
    } else {
        try {
            DestinationFolder::hold(root / c.base, c.subfolder, true);
            FAIL() << "walked through another user's link";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), DownloadError::Kind::diskWriteFailed);
            EXPECT_NE(e.text().find("another user"), std::string::npos) << e.text();
            EXPECT_NE(e.text().find((root / c.refusedAt).string()), std::string::npos) << e.text();
        }
    }
    if (fs::exists(victim)) {
        EXPECT_TRUE(fs::is_empty(victim)) << "made something in another user's link target";
    }
}

void autostartAway(const fs::path&, const fs::path& away) { fs::create_directories(away / "autostart"); }

INSTANTIATE_TEST_SUITE_P(Cases, DestinationPathWalkTest,
                         ::testing::Values(WalkCase{"anotherUsersLinkAtDepth1",
                                                    [](const fs::path& r, const fs::path& a) {
                                                        autostartAway(r, a);
                                                        anotherUsersLink(a / "autostart", r / "shared");
                                                    },
                                                    "shared", std::nullopt, std::nullopt, "shared"},
                                           WalkCase{"anotherUsersLinkAtDepth2InAnotherUsersFolder",
                                                    [](const fs::path& r, const fs::path& a) {
                                                        autostartAway(r, a);
                                                        fs::create_directories(r / "a");
                                                        giveToAnotherUser(r / "a");
                                                        anotherUsersLink(a / "autostart", r / "a" / "b");
                                                    },
                                                    "a/b", std::nullopt, std::nullopt, "a/b"},
                                           WalkCase{"anotherUsersLinkAtDepth3MakesNothingBelow",
                                                    [](const fs::path& r, const fs::path& a) {
                                                        autostartAway(r, a);
                                                        fs::create_directories(r / "a" / "b");
                                                        anotherUsersLink(a / "autostart", r / "a" / "b" / "c");
                                                    },
                                                    "a/b/c/Downloads", std::string("Videos"), std::nullopt, "a/b/c"},
                                           WalkCase{"ownLinkLeadingToAnotherUsersLink",
                                                    [](const fs::path& r, const fs::path& a) {
                                                        autostartAway(r, a);
                                                        fs::create_directories(r / "hub");
                                                        anotherUsersLink(a / "autostart", r / "hub" / "inner");
                                                        fs::create_directory_symlink(r / "hub" / "inner",
                                                                                     r / "Downloads");
                                                    },
                                                    "Downloads", std::nullopt, std::nullopt, "Downloads"},
                                           WalkCase{"anotherUsersFolderInAStickySharedFolder",
                                                    [](const fs::path& r, const fs::path&) {
                                                        fs::create_directories(r / "shared" / "a");
                                                        fs::permissions(r / "shared",
                                                                        fs::perms::all | fs::perms::sticky_bit);
                                                        giveToAnotherUser(r / "shared" / "a");
                                                    },
                                                    "shared/a", std::string("Videos"), "shared/a/Videos", ""},
                                           WalkCase{"downloadsItselfAnOwnLinkToAPrivateFolder",
                                                    [](const fs::path& r, const fs::path& a) {
                                                        fs::create_directories(a / "private");
                                                        fs::permissions(a / "private", fs::perms::owner_all);
                                                        fs::create_directory_symlink(a / "private", r / "Downloads");
                                                    },
                                                    "Downloads", std::nullopt, "@private", ""},
                                           WalkCase{"ownSubfolderLinkToAnotherDisk",
                                                    [](const fs::path& r, const fs::path& a) {
                                                        fs::create_directories(r / "Downloads");
                                                        fs::create_directories(a / "mnt" / "data" / "Documents");
                                                        fs::create_directory_symlink(a / "mnt" / "data" / "Documents",
                                                                                     r / "Downloads" / "Documents");
                                                    },
                                                    "Downloads", std::string("Documents"), "@mnt/data/Documents", ""},
                                           WalkCase{"ownLinkChain",
                                                    [](const fs::path& r, const fs::path& a) {
                                                        fs::create_directories(a / "data");
                                                        fs::create_directory_symlink(a / "data", r / "second");
                                                        fs::create_directory_symlink(r / "second", r / "Downloads");
                                                    },
                                                    "Downloads", std::string("Videos"), "@data/Videos", ""}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace fetchwell::test
