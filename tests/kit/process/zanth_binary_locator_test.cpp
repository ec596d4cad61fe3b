/*
 * Checks which file ZanthBinaryLocator picks for a program name when several folders hold one.
 * Each test builds a temporary tree with candidates in the bundle, extra folders and PATH, and
 * compares the path located with the one expected. The order pinned here is the bundle's "bin",
 * its resources folder, the extra folders, the system's folders, then PATH. The ownership tests
 * keep a good program on PATH, so a refused candidate shows as a fall through to that one. They
 * need root, because they hand files to a second user.
 */
#include "kit/process/ZanthBinaryLocator.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using zanth::ZanthBinaryLocator;
using zanth::ZanthBundle;

namespace {

// A name no system folder holds.
const std::string toolName = "fetchwell-locator-probe";

// The script's body is empty because the tests only locate it and do not start it. Callers pass
// paths in folders they have not made, and rely on the helper to make them.
fs::path makeFile(const fs::path& path, bool executable) { return fetchwell::test::writeScript(path, "", executable); }

class ZanthBinaryLocatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fetchwell::test::makeTempDir("locator");
        // The folder is optional: a default ZanthBundle, with none set, is how the tests below ask
        // for a search without a bundle.
        bundle.resourcesDirectory = root / "resources";
        fs::create_directories(*bundle.resourcesDirectory / "bin");
    }

    fs::path root;
    ZanthBundle bundle;
};

// Changes the working folder of the whole process for one scope. It cannot be copied, since a copy
// would put the old folder back a second time, at the end of its own scope.
class ScopedWorkingDirectory {
public:
    // The old folder is read in the initializer, before the change. If the change throws, the
    // destructor does not run, and the working folder is still the old one.
    explicit ScopedWorkingDirectory(const fs::path& folder) : previous_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~ScopedWorkingDirectory() { fs::current_path(previous_); }
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

private:
    fs::path previous_;
};

}  // namespace

TEST_F(ZanthBinaryLocatorTest, FollowsTheFolderOrderAndPassesOverNonExecutables) {
    fs::path extraA = root / "extraA";
    fs::path extraB = root / "extraB";
    fs::path pathFolder = root / "onPath";
    // PATH is narrowed to this one folder, so that no program of the machine's own can be the one
    // found.
    fetchwell::test::ScopedEnv path("PATH", pathFolder.string());
    const std::vector<std::string> extras{extraA.string(), extraB.string()};

    // Filled from the back, each step adds a better candidate.
    fs::path inPath = makeFile(pathFolder / toolName, true);
    EXPECT_EQ(ZanthBinaryLocator::locate(toolName, bundle, extras), inPath);
    fs::path inExtraB = makeFile(extraB / toolName, true);
    EXPECT_EQ(ZanthBinaryLocator::locate(toolName, bundle, extras), inExtraB);
    // The first extra folder now holds the name too, but the answer stays with the second: a
    // candidate that cannot be run is passed over and the search goes on.
    makeFile(extraA / toolName, false);  // no execute permission
    EXPECT_EQ(ZanthBinaryLocator::locate(toolName, bundle, extras), inExtraB);
    fs::path inResources = makeFile(*bundle.resourcesDirectory / toolName, true);
    EXPECT_EQ(ZanthBinaryLocator::locate(toolName, bundle, extras), inResources);
    // A folder normally carries execute bits as well, so a test of permissions alone would take it
    // for a program.
    fs::create_directories(*bundle.resourcesDirectory / "bin" / toolName);  // a folder, not a file
    EXPECT_EQ(ZanthBinaryLocator::locate(toolName, bundle, extras), inResources);
    // The folder has to go first, since the script is made at the very same path.
    fs::remove(*bundle.resourcesDirectory / "bin" / toolName);
    fs::path inBundleBin = makeFile(*bundle.resourcesDirectory / "bin" / toolName, true);
    EXPECT_EQ(ZanthBinaryLocator::locate(toolName, bundle, extras), inBundleBin);

    // Without a resources folder the bundle adds nothing.
    EXPECT_EQ(ZanthBinaryLocator::locate(toolName, ZanthBundle{}, extras), inExtraB);
    EXPECT_EQ(ZanthBinaryLocator::locate(toolName, ZanthBundle{}, {}), inPath);
}

TEST_F(ZanthBinaryLocatorTest, BundleWinsOverSystemFoldersWhichWinOverPath) {
    // "sh" is in the system folders on every Linux.
    fs::path pathFolder = root / "onPath";
    // A decoy: if PATH were searched before the system's folders, this one would be returned.
    makeFile(pathFolder / "sh", true);
    fetchwell::test::ScopedEnv path("PATH", pathFolder.string());

    auto system = ZanthBinaryLocator::locate("sh", ZanthBundle{}, {});
    ASSERT_TRUE(system.has_value());
    EXPECT_NE(system->parent_path(), pathFolder);
    // Which of these holds "sh" differs between machines, so the test asks only that the result
    // lies in one of them.
    const std::vector<fs::path> fixed{"/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin", "/usr/bin", "/bin"};
    EXPECT_NE(std::find(fixed.begin(), fixed.end(), system->parent_path()), fixed.end());

    fs::path bundled = makeFile(*bundle.resourcesDirectory / "bin" / "sh", true);
    EXPECT_EQ(ZanthBinaryLocator::locate("sh", bundle, {}), bundled);
}

// A program in our own folders that someone else owns or may change is never run; the system's
// folders and the user's PATH stay the user's choice.
TEST_F(ZanthBinaryLocatorTest, OurFoldersCountOnlyWhatTheUserKeeps) {
    // Only root can give files away. "The user" in the cases below is therefore root itself, and
    // files count as the user's own until a case changes their owner.
    if (::geteuid() != 0) GTEST_SKIP() << "needs a second owner";
    // chown takes the bare number, so no account with this id has to exist.
    constexpr uid_t kAnotherUser = 65534;
    const fs::path extra = root / "managed";
    const fs::path pathFolder = root / "onPath";
    // The fallback: when a case's candidate is refused, the search must go on and end here rather
    // than find nothing.
    const fs::path inPath = makeFile(pathFolder / toolName, true);
    fetchwell::test::ScopedEnv path("PATH", pathFolder.string());
    struct Case {
        const char* name;
        // Receives a freshly made, acceptable program and spoils it or its folder. It runs once
        // for the extra folder and once for the bundle, so it must work from the path alone.
        std::function<void(const fs::path& file)> arrange;
        bool found;
    };
    const Case cases[] = {
        {"the user's own", [](const fs::path&) {}, true},
        {"another user's",
         [](const fs::path& file) { ASSERT_EQ(::chown(file.c_str(), kAnotherUser, kAnotherUser), 0); }, false},
        {"the user's, writable by others", [](const fs::path& file) { fs::permissions(file, fs::perms::all); }, false},
        {"the user's, writable by its group",
         [](const fs::path& file) { fs::permissions(file, fs::perms::group_write, fs::perm_options::add); }, false},
        {"in a folder others may write in",
         [](const fs::path& file) { fs::permissions(file.parent_path(), fs::perms::all); }, false},
        {"the user's link to a program of root's",
         [](const fs::path& file) {
             // A link cannot be created over an existing file, so the script is removed first.
             fs::remove(file);
             fs::create_symlink("/bin/sh", file);
         },
         true},
        {"another user's link to a program of root's",
         [](const fs::path& file) {
             fs::remove(file);
             fs::create_symlink("/bin/sh", file);
             // lchown changes the link itself. Plain chown would follow it and give away the
             // system's own shell.
             ASSERT_EQ(::lchown(file.c_str(), kAnotherUser, kAnotherUser), 0);
         },
         false},
        {"in a folder of another user's",
         [](const fs::path& file) { ASSERT_EQ(::chown(file.parent_path().c_str(), kAnotherUser, 0), 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the whole folder also drops the owner and permissions the previous case left on
        // it.
        fs::remove_all(extra);
        const fs::path file = makeFile(extra / toolName, true);
        // Closes the folder whatever the umask is, so that only what the case arranges can cause a
        // refusal.
        fs::permissions(extra, fs::perms::owner_all);
        c.arrange(file);
        EXPECT_EQ(ZanthBinaryLocator::locate(toolName, ZanthBundle{}, {extra.string()}), c.found ? file : inPath);
        fs::path inBundle = makeFile(*bundle.resourcesDirectory / "bin" / toolName, true);
        c.arrange(inBundle);
        EXPECT_EQ(ZanthBinaryLocator::locate(toolName, bundle, {}), c.found ? inBundle : inPath) << "the bundle";
        // Unlike the extra folder, the bundle's "bin" is kept between cases, so its permissions
        // and, below, its owner are put back by hand. Otherwise "in a folder others may write in"
        // would make the cases after it fail.
        fs::permissions(*bundle.resourcesDirectory / "bin", fs::perms::owner_all | fs::perms::group_read |
                                                                fs::perms::group_exec | fs::perms::others_read |
                                                                fs::perms::others_exec);
        ASSERT_EQ(::chown((*bundle.resourcesDirectory / "bin").c_str(), ::geteuid(), ::getegid()), 0);
        fs::remove(inBundle);
    }
    // Another user's program on PATH is the user's own choice.
    ASSERT_EQ(::chown(inPath.c_str(), kAnotherUser, kAnotherUser), 0);
    EXPECT_EQ(ZanthBinaryLocator::locate(toolName, ZanthBundle{}, {}), inPath);
}

// A folder of ours below one others may write in could be swapped whole between the look and
// the start: its programs are not run. Every folder and link on the way counts, where a link leads
// included; a sticky folder (as /tmp) lets no one else rename the user's entries.
TEST_F(ZanthBinaryLocatorTest, OurFoldersCountOnlyWhereNoOneElseCanChangeTheWayToThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a second owner";
    constexpr uid_t kAnotherUser = 65534;
    const fs::path pathFolder = root / "onPath";
    const fs::path inPath = makeFile(pathFolder / toolName, true);
    fetchwell::test::ScopedEnv path("PATH", pathFolder.string());
    const fs::path data = root / "data";
    const fs::path elsewhere = root / "elsewhere";
    // Replaces the permissions outright, so the folder has no sticky bit either; the sticky case
    // below sets its own.
    const auto open = [](const fs::path& folder) { fs::permissions(folder, fs::perms::all); };
    struct Case {
        const char* name;
        // Arranges the way to the folder the locator is given; returns that folder.
        std::function<fs::path()> arrange;
        bool found;
    };
    // The lambdas hold references to the folders and run later, in the loop, each on a newly built
    // tree. Each starts with an acceptable program in data/Fetchwell/bin.
    const Case cases[] = {
        {"below the user's closed folders", [&] { return data / "Fetchwell" / "bin"; }, true},
        {"below a folder others may write in",
         [&] {
             open(data);
             return data / "Fetchwell" / "bin";
         },
         false},
        {"two folders further up others may write in",
         [&] {
             open(root);
             return data / "Fetchwell" / "bin";
         },
         false},
        {"below a sticky folder others may write in",
         [&] {
             fs::permissions(data, fs::perms::all | fs::perms::sticky_bit);
             return data / "Fetchwell" / "bin";
         },
         true},
        {"below a folder a group of others may write in",
         [&] {
             // Only the group changes hands; the owner stays the user, so the refusal comes from
             // the group's write permission.
             EXPECT_EQ(::chown(data.c_str(), ::geteuid(), kAnotherUser), 0);
             fs::permissions(data, fs::perms::group_all, fs::perm_options::add);
             return data / "Fetchwell" / "bin";
         },
         false},
        {"below a folder only the user's own group may write in",
         [&] {
             // Who holds a group is not in the user and group lists (a process started while
             // someone else was a member keeps it), and an access list's grants show as the group's.
             fs::permissions(data, fs::perms::group_all, fs::perm_options::add);
             return data / "Fetchwell" / "bin";
         },
         false},
        {"beside a file another user left in the folder",
         [&] {
             // The program itself stays acceptable. A file lying next to it is enough to refuse
             // the folder, even one that cannot be run.
             const fs::path left = makeFile(data / "Fetchwell" / "bin" / "yt-dlp.conf", false);
             EXPECT_EQ(::chown(left.c_str(), kAnotherUser, kAnotherUser), 0);
             return data / "Fetchwell" / "bin";
         },
         false},
        {"another user's file in a folder within",
         [&] {
             // Two folders further down, which shows that the look goes through the whole tree and
             // not only the folder's direct entries.
             const fs::path left = makeFile(data / "Fetchwell" / "bin" / "plugins" / "extra" / "code.py", false);
             EXPECT_EQ(::chown(left.c_str(), kAnotherUser, kAnotherUser), 0);
             return data / "Fetchwell" / "bin";
         },
         false},
        {"a script whose interpreter is in a folder others may write in",
         [&] {
             const fs::path interpreter = makeFile(elsewhere / "python3", true);
             open(elsewhere);
             // The script and its folder stay the user's. What is refused is the way to the
             // interpreter named in the first line, where "-u" is an argument and not part of the
             // path.
             fetchwell::test::writeFile(data / "Fetchwell" / "bin" / toolName, "#!" + interpreter.string() + " -u\n");
             return data / "Fetchwell" / "bin";
         },
         false},
        {"beside a file of the user's",
         [&] {
             makeFile(data / "Fetchwell" / "bin" / "yt-dlp.conf", false);
             return data / "Fetchwell" / "bin";
         },
         true},
        {"below a folder of another user's",
         [&] {
             EXPECT_EQ(::chown(data.c_str(), kAnotherUser, kAnotherUser), 0);
             return data / "Fetchwell" / "bin";
         },
         false},
        {"through the user's link to closed folders",
         [&] {
             // The result expected is root/link/bin plus the name: the path is returned as it was
             // given, not with the link resolved.
             fs::create_symlink(data / "Fetchwell", root / "link");
             return root / "link" / "bin";
         },
         true},
        {"through the user's link into a folder others may write in",
         [&] {
             fs::create_directories(elsewhere);
             // Moves the folder with the program in it, so the link made next leads to a working
             // copy whose parent is then opened.
             fs::rename(data / "Fetchwell", elsewhere / "Fetchwell");
             fs::create_symlink(elsewhere / "Fetchwell", root / "link");
             open(elsewhere);
             return root / "link" / "bin";
         },
         false},
        {"through a relative link of the user's that climbs out",
         [&] {
             fs::create_directories(elsewhere);
             fs::rename(data / "Fetchwell", elsewhere / "Fetchwell");
             // A relative target is read from the folder holding the link:
             // data/../elsewhere/Fetchwell, so root/elsewhere/Fetchwell. That folder is not opened
             // here, so the way is accepted.
             fs::create_symlink("../elsewhere/Fetchwell", data / "Fetchwell");
             return data / "Fetchwell" / "bin";
         },
         true},
        {"the user's link to a program in a folder others may write in",
         [&] {
             // The folder given is closed and the user's all the way up. Only the place its
             // program leads to is open.
             const fs::path program = makeFile(elsewhere / toolName, true);
             open(elsewhere);
             fs::remove(data / "Fetchwell" / "bin" / toolName);
             fs::create_symlink(program, data / "Fetchwell" / "bin" / toolName);
             return data / "Fetchwell" / "bin";
         },
         false},
        {"through another user's link",
         [&] {
             fs::create_symlink(data / "Fetchwell", root / "link");
             // Again the link itself is given away; chown would change the folder it leads to,
             // which is a different case.
             EXPECT_EQ(::lchown((root / "link").c_str(), kAnotherUser, kAnotherUser), 0);
             return root / "link" / "bin";
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One case opens the root, so it is closed again before anything is rebuilt below it.
        fs::permissions(root, fs::perms::owner_all);
        // remove_all on a link removes the link and not what it leads to. The link must go, or the
        // next case to create it would fail.
        for (const fs::path& folder : {data, elsewhere, root / "link"}) fs::remove_all(folder);
        const fs::path file = makeFile(data / "Fetchwell" / "bin" / toolName, true);
        fs::permissions(file.parent_path(), fs::perms::owner_all);
        // Has to follow the rebuild, as the cases move, open or replace parts of the tree just
        // made.
        const fs::path given = c.arrange();
        EXPECT_EQ(ZanthBinaryLocator::locate(toolName, ZanthBundle{}, {given.string()}),
                  c.found ? given / toolName : inPath);
        // The folder check must agree with the search in every case, including those where only an
        // interpreter or a linked program lies somewhere open.
        EXPECT_EQ(ZanthBinaryLocator::isKeptFolder(given), c.found);
    }
    // Clears what the last case left, so the folder checked next starts out acceptable.
    fs::permissions(root, fs::perms::owner_all);
    fs::remove_all(root / "link");
    fs::remove_all(data);

    // Found by name through a PATH, a folder counts only while everything in it is the user's too.
    const fs::path bin = data / "Fetchwell" / "bin";
    const fs::path helper = makeFile(bin / "helper", true);
    fs::permissions(bin, fs::perms::owner_all);
    EXPECT_TRUE(ZanthBinaryLocator::isKeptFolder(bin));
    // A single file with another owner turns the answer for the whole folder from true to false.
    ASSERT_EQ(::chown(helper.c_str(), kAnotherUser, kAnotherUser), 0);
    EXPECT_FALSE(ZanthBinaryLocator::isKeptFolder(bin));
    // A folder that does not exist is answered with false.
    EXPECT_FALSE(ZanthBinaryLocator::isKeptFolder(data / "missing"));
}

// Homebrew's folder comes before the system's, but it belongs to whoever installed Homebrew:
// its programs run only where it is kept as our own folders are.
TEST_F(ZanthBinaryLocatorTest, HomebrewsFolderCountsOnlyWhereTheUserKeepsIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a second owner";
    const fs::path pathFolder = root / "onPath";
    const fs::path inPath = makeFile(pathFolder / toolName, true);
    fetchwell::test::ScopedEnv path("PATH", pathFolder.string());
    // Passed as the fourth argument, this stands in for Homebrew's real folder, so the result does
    // not depend on what the machine has installed.
    const fs::path brew = root / "linuxbrew" / "bin";
    const fs::path inBrew = makeFile(brew / toolName, true);
    fs::permissions(brew, fs::perms::owner_all);
    EXPECT_EQ(ZanthBinaryLocator::locate(toolName, ZanthBundle{}, {}, brew), inBrew) << "the user's own";
    EXPECT_EQ(ZanthBinaryLocator::locate(toolName, ZanthBundle{}, {}, root / "none"), inPath) << "none";
    // Only the folder changes owner. The program in it is still the user's, and is refused all the
    // same.
    ASSERT_EQ(::chown(brew.c_str(), 65534, 65534), 0);
    EXPECT_EQ(ZanthBinaryLocator::locate(toolName, ZanthBundle{}, {}, brew), inPath) << "another user's";
}

TEST_F(ZanthBinaryLocatorTest, EmptyAndRelativePathEntriesAddNoCandidate) {
    // The working folder holds the tool directly and in "rel": neither may be found through PATH.
    fs::path work = root / "work";
    makeFile(work / toolName, true);
    makeFile(work / "rel" / toolName, true);
    fs::path absolute = root / "abs";
    fs::path inAbsolute = makeFile(absolute / toolName, true);
    // Makes the relative entries lead to real programs: a search that accepted them would find
    // one, so the test cannot pass merely because nothing is there.
    ScopedWorkingDirectory cwd(work);

    struct Case {
        // No value means PATH is unset, which is a different case from an empty PATH.
        std::optional<std::string> path;
        std::optional<fs::path> expected;
    };
    // The first value splits into an empty entry, "rel", another empty one, "./rel" and a last
    // empty one. In a shell's search an empty entry means the working folder, yet none may count
    // here. In the last value only the absolute folder remains, so the entries skipped before it
    // must not end the search.
    const Case cases[] = {
        {":rel::./rel:", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
        {"::rel:" + absolute.string() + ":", inAbsolute},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.value_or("<unset>"));
        fetchwell::test::ScopedEnv path("PATH", c.path);
        EXPECT_EQ(ZanthBinaryLocator::locate(toolName, ZanthBundle{}, {}), c.expected);
    }
}
