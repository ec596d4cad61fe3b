// Entering a download's subfolder: the user's own links are followed, another user's are not.

#include <gtest/gtest.h>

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
                   "a/Videos/clips", false, "real/clips"},
        FolderCase{"fileAtTheNameRefused",
                   [](const fs::path& s, const fs::path&) { writeFile(s / "Videos", "not a folder"); }, "Videos", false,
                   std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

// Links that lead to each other end as a folder that cannot be entered, not as a hang.
TEST(DestinationFolderLoop, LinksInACircleCannotBeEntered) {
    const fs::path shared = makeTempDir("loop");
    fs::create_directory_symlink("there", shared / "here");
    fs::create_directory_symlink("here", shared / "there");
    EXPECT_THROW(DestinationFolder::enter(shared, std::string("here"), true), fs::filesystem_error);
}

}  // namespace
}  // namespace fetchwell::test
