// The one walk of a path that follows only the user's own links: each case is walked twice, once
// stopping where the walk cannot go on and once keeping such names as spelled.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "kit/platform/FolderWalk.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using fetchwell::test::giveToAnotherUser;
using zanth::FolderWalk;
using Stop = zanth::FolderWalk::Stop;

struct WalkCase {
    const char* name;
    // Plants below `root`; `away` is a folder of the user's elsewhere (another disk). False when
    // what it needs (another user's link) cannot be made here.
    std::function<bool(const fs::path& root, const fs::path& away)> plant;
    std::string path;  // below the root
    Stop stop;         // where the walk stops; with none, it ends at `where`
    // Where the walk keeping stuck names as spelled ends, below the root or, with a leading "@",
    // below `away`; none when it stops too.
    std::optional<std::string> where;
};

void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.name; }

bool anotherUsersLink(const fs::path& target, const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::create_directory_symlink(target, at);
    return giveToAnotherUser(at);
}

// c1 -> c2 -> ... -> c<count> -> end: `count` links from c1 to the folder "end".
bool linkChain(const fs::path& root, int count) {
    fs::create_directory(root / "end");
    for (int at = 1; at <= count; ++at) {
        const std::string next = at == count ? "end" : "c" + std::to_string(at + 1);
        fs::create_directory_symlink(next, root / ("c" + std::to_string(at)));
    }
    return true;
}

class FolderWalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(FolderWalkTest, FollowsOnlyTheUsersOwnLinks) {
    const WalkCase& c = GetParam();
    const fs::path root = fs::canonical(fetchwell::test::makeTempDir("walk"));
    const fs::path away = fs::canonical(fetchwell::test::makeTempDir("away"));
    if (!c.plant(root, away)) GTEST_SKIP() << "another user's link needs root to make";
    const fs::path walked = root / c.path;
    std::optional<fs::path> where;
    if (c.where) where = c.where->starts_with("@") ? away / c.where->substr(1) : root / *c.where;

    FolderWalk strict;
    EXPECT_EQ(strict.walk(walked), c.stop);
    if (c.stop == Stop::none) {
        EXPECT_EQ(strict.path(), where);
    }

    FolderWalk spelling({.keepsStuckNamesAsSpelled = true});
    const Stop spelled = spelling.walk(walked);
    if (where) {
        EXPECT_EQ(spelled, Stop::none);
        EXPECT_EQ(spelling.path(), *where);
    } else {
        EXPECT_NE(spelled, Stop::none);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderWalkTest,
    ::testing::
        Values(
            WalkCase{"anotherUsersLinkAtDepth1",
                     [](const fs::path& r, const fs::path& a) { return anotherUsersLink(a, r / "shared"); }, "shared/x",
                     Stop::linkRefused, "shared/x"},
            WalkCase{"anotherUsersLinkAtDepth2",
                     [](const fs::path& r, const fs::path& a) { return anotherUsersLink(a, r / "a" / "b"); }, "a/b/x",
                     Stop::linkRefused, "a/b/x"},
            // Met on the way a link of the user's leads.
            WalkCase{"anotherUsersLinkBehindAnOwnLink",
                     [](const fs::path& r, const fs::path& a) {
                         fs::create_directory_symlink(r / "hub", r / "own");
                         return anotherUsersLink(a, r / "hub" / "inner");
                     },
                     "own/inner/x", Stop::linkRefused, "hub/inner/x"},
            WalkCase{"ownLinkToAnotherDisk",
                     [](const fs::path& r, const fs::path& a) {
                         fs::create_directories(a / "disk" / "Videos" / "clips");
                         fs::create_directory_symlink(a / "disk" / "Videos", r / "Videos");
                         return true;
                     },
                     "Videos/clips", Stop::none, "@disk/Videos/clips"},
            // ".." climbs from where the link led, not back to where the link is.
            WalkCase{"dotDotAfterALink",
                     [](const fs::path& r, const fs::path& a) {
                         fs::create_directories(a / "deep" / "inner");
                         fs::create_directories(a / "deep" / "x");
                         fs::create_directories(r / "a" / "x");
                         fs::create_directory_symlink(a / "deep" / "inner", r / "a" / "link");
                         return true;
                     },
                     "a/link/../x", Stop::none, "@deep/x"},
            WalkCase{"dotDotOutOfANameNotMadeYet",
                     [](const fs::path& r, const fs::path& a) {
                         fs::create_directories(a / "disk");
                         fs::create_directory_symlink(a / "disk", r / "Videos");
                         return true;
                     },
                     "missing/../Videos", Stop::cannotEnter, "@disk"},
            WalkCase{"loop",
                     [](const fs::path& r, const fs::path&) {
                         fs::create_directory_symlink("l2", r / "l1");
                         fs::create_directory_symlink("l1", r / "l2");
                         return true;
                     },
                     "l1/x", Stop::tooManyLinks, std::nullopt},
            WalkCase{"danglingOwnLink",
                     [](const fs::path& r, const fs::path& a) {
                         fs::create_directory_symlink(a / "gone", r / "d");
                         return true;
                     },
                     "d/x", Stop::cannotEnter, "@gone/x"},
            WalkCase{"fortyLinks", [](const fs::path& r, const fs::path&) { return linkChain(r, 40); }, "c1",
                     Stop::none, "end"},
            WalkCase{"fortyOneLinks", [](const fs::path& r, const fs::path&) { return linkChain(r, 41); }, "c1",
                     Stop::tooManyLinks, std::nullopt},
            WalkCase{
                "fileAtTheName",
                [](const fs::path& r, const fs::path&) {
                    fetchwell::test::writeFile(r / "f", "not a folder");
                    return true;
                },
                "f/x", Stop::notFolder, "f/x"}),
    [](const auto& p) { return std::string(p.param.name); });

// Only the names the caller gives are made, never the folder a link leads to.
TEST(FolderWalk, MakesOnlyTheNamesItIsGiven) {
    const fs::path root = fs::canonical(fetchwell::test::makeTempDir("make"));
    const fs::path away = fs::canonical(fetchwell::test::makeTempDir("away"));
    fs::create_directory_symlink(away / "gone", root / "dangling");

    FolderWalk made;
    ASSERT_EQ(made.walk(root), Stop::none);
    EXPECT_EQ(made.enter("new", true), Stop::none);
    EXPECT_EQ(made.enter("deeper", true), Stop::none);
    EXPECT_TRUE(fs::is_directory(root / "new" / "deeper"));
    EXPECT_EQ(made.path(), root / "new" / "deeper");

    FolderWalk dangling;
    ASSERT_EQ(dangling.walk(root), Stop::none);
    EXPECT_EQ(dangling.enter("dangling", true), Stop::cannotEnter);
    EXPECT_EQ(dangling.error(), ENOENT);
    EXPECT_FALSE(fs::exists(away / "gone"));
}

// A relative path names a place from the working folder: the walk, which goes from "/", refuses
// it and enters nothing, in either mode, while an absolute path beside it goes on.
TEST(FolderWalk, RefusesARelativePath) {
    const fs::path root = fs::canonical(fetchwell::test::makeTempDir("relative"));
    fs::create_directory(root / "x");
    const fs::path before = fs::current_path();
    fs::current_path(root);
    struct Case {
        std::string path;
        Stop stop;
    };
    const Case cases[] = {
        {"x", Stop::notAbsolute}, {"./x", Stop::notAbsolute},          {"../x", Stop::notAbsolute},
        {"", Stop::notAbsolute},  {(root / "x").string(), Stop::none}, {"/", Stop::none},
    };
    for (const bool keepsStuckNames : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("\"" + c.path + (keepsStuckNames ? "\" keeping stuck names" : "\""));
            FolderWalk walk({.keepsStuckNamesAsSpelled = keepsStuckNames});
            EXPECT_EQ(walk.walk(c.path), c.stop);
            if (c.stop == Stop::none) continue;
            EXPECT_EQ(walk.error(), EINVAL);
            EXPECT_EQ(walk.path(), fs::path("/"));
            EXPECT_EQ(walk.enter("x"), Stop::notAbsolute) << "once stopped, the walk stays stopped";
        }
    }
    fs::current_path(before);
}

}  // namespace
