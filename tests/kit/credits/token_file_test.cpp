/*
 * Checks how the account manager keeps sign-in tokens on disk, as entries of a JSON file
 * account.json with one key per gateway. A save goes to a primary folder and, where one is
 * configured, to an older folder as well; a read falls back to the older copy when the primary has
 * no value. The tests work on real temporary folders and look at file text, modes, links and
 * directory events, not just at what the manager returns. A rewrite goes through a lock file and a
 * temporary file that takes the final name, and some tests block or observe exactly those steps.
 * New managers on the same folders stand for later starts of the program.
 */
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <iterator>

#include "kit/credits/ZanthCreditsAccountManager.h"
#include "kit/platform/XdgDirectories.h"
#include "kit/platform/ZanthUUID.h"
#include "tests/support/TestSupport.h"

namespace zanth {
namespace {

namespace fs = std::filesystem;
using fetchwell::test::makeTempDir;
using fetchwell::test::readFile;
using fetchwell::test::ScopedEnv;
using fetchwell::test::writeFile;

// Follows links, so for a linked folder it gives the mode of the folder behind it. The mask drops
// the file type and keeps the permission and special bits; if stat fails the test is marked failed
// and the result is 0.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Names the folder and the gateway explicitly, so that the key searched for in the files is known.
// Without a legacy folder that option stays unset.
ZanthCreditsAccountManager::Options at(const fs::path& dir, std::optional<fs::path> legacy = std::nullopt,
                                       std::string gateway = "https://gw.example") {
    ZanthCreditsAccountManager::Options o;
    o.accountDirectory = dir;
    o.legacySeoDirectory = legacy;
    o.gatewayURLOverride = gateway;
    return o;
}

// The entry name as it stands in the JSON for the default gateway of at(). Tests search the raw
// text for it, so a change of its form in the manager shows up here.
const std::string key = "account-token https://gw.example";

// The first variable wins over the second, and either one used as an override leaves no older
// copy. The blank case is special: a first variable of just spaces gives the default folders, yet
// it still keeps the second variable from being used.
TEST(TokenFile, LocationsFollowTheEnvironment) {
    const auto support = xdg::applicationSupportDirectory();
    const auto dir = makeTempDir("acct").string();
    struct Case {
        std::optional<std::string> primaryVar, legacyVar;
        fs::path primary;
        std::optional<fs::path> legacy;
    } cases[] = {
        {std::nullopt, std::nullopt, support / "Morrowvane/account.json",
         support / "com.morrowvaneSEO.morrowvaneSEO/account.json"},
        {dir, std::nullopt, fs::path(dir) / "account.json", std::nullopt},
        {"  ", dir, support / "Morrowvane/account.json", support / "com.morrowvaneSEO.morrowvaneSEO/account.json"},
        {std::nullopt, dir, fs::path(dir) / "account.json", std::nullopt},
    };
    for (const auto& c : cases) {
        // Both variables are set or unset before the manager is made and stay so until the paths
        // have been compared.
        ScopedEnv a("MORROWVANE_ACCOUNT_DIR", c.primaryVar);
        ScopedEnv b("MORROWVANESEO_ACCOUNT_DIR", c.legacyVar);
        ZanthCreditsAccountManager m;
        EXPECT_EQ(m.primaryAccountFile(), c.primary);
        EXPECT_EQ(m.legacySeoAccountFile(), c.legacy);
    }
}

// Both copies follow every save and clear: files 0600 in folders 0700, whatever the folders were.
// A symlink planted at the older place is never followed, and an override folder has no older copy.
TEST(TokenFile, SaveAndClearKeepBothCopiesPrivateAndInStep) {
    struct Case {
        const char* name;
        bool overrideDir;                                      // through the environment: no older copy
        std::function<void(const fs::path& root)> before;      // what lies there first
        std::function<void(const fs::path& root)> afterCheck;  // what must hold at the end
    };
    // An entry the manager does not own. It must still be there after a save and a clear.
    const std::string other = R"({"other": "x"})";
    const Case cases[] = {
        {"clean machine", false, [](const fs::path&) {}, [](const fs::path&) {}},
        {"looser folders", false,
         [&](const fs::path& root) {
             fs::create_directories(root / "main");
             fs::create_directories(root / "older");
             ::chmod((root / "main").c_str(), 0755);
             ::chmod((root / "older").c_str(), 0775);
             writeFile(root / "older/account.json", other);
             ::chmod((root / "older/account.json").c_str(), 0644);
         },
         [&](const fs::path& root) {
             EXPECT_NE(readFile(root / "older/account.json").find("\"other\": \"x\""), std::string::npos);
         }},
        {"override folder", true, [](const fs::path&) {},
         [](const fs::path& root) { EXPECT_FALSE(fs::exists(root / "older")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto root = makeTempDir("both");
        // Runs before the manager exists, so the manager meets the loose folders and the foreign
        // entry as if left by an earlier program.
        c.before(root);
        ScopedEnv a("MORROWVANE_ACCOUNT_DIR",
                    c.overrideDir ? std::optional<std::string>((root / "main").string()) : std::nullopt);
        ScopedEnv b("MORROWVANESEO_ACCOUNT_DIR", std::nullopt);
        ZanthCreditsAccountManager::Options o;
        // With an override the options stay empty, so that the folder really comes from the
        // environment variable.
        if (!c.overrideDir) {
            o.accountDirectory = root / "main";
            o.legacySeoDirectory = root / "older";
        }
        o.gatewayURLOverride = "https://gw.example";
        ZanthCreditsAccountManager m(o);
        std::vector<fs::path> files{root / "main/account.json"};
        if (!c.overrideDir) files.push_back(root / "older/account.json");
        ASSERT_EQ(m.primaryAccountFile(), files[0]);
        ASSERT_EQ(m.legacySeoAccountFile().has_value(), !c.overrideDir);

        // The spaces and the newline are trimmed, so both the value read back and the text in the
        // file are "tok-1".
        m.saveToken("  tok-1\n");
        EXPECT_EQ(m.savedToken(), "tok-1");
        for (const auto& file : files) {
            EXPECT_EQ(modeOf(file.parent_path()), 0700u) << file;
            EXPECT_EQ(modeOf(file), 0600u) << file;
            EXPECT_NE(readFile(file).find("\"" + key + "\": \"tok-1\""), std::string::npos) << file;
            // No temporary file stays behind.
            for (const auto& entry : fs::directory_iterator(file.parent_path())) {
                EXPECT_TRUE(entry.path().filename() == "account.json" || entry.path().filename() == "account.json.lock")
                    << entry.path();
            }
        }
        // A token that is blank after trimming is ignored: it neither replaces the saved one nor
        // clears it.
        m.saveToken(" \n ");
        EXPECT_EQ(m.savedToken(), "tok-1");

        // The save has already set the folders to 0700. Loosening them again shows that a clear
        // tightens them by itself.
        for (const auto& file : files) ::chmod(file.parent_path().c_str(), 0750);
        m.clearLocalToken();
        EXPECT_FALSE(m.savedToken());
        // A clear removes the entry but keeps the file, so its mode can still be checked.
        for (const auto& file : files) {
            EXPECT_EQ(readFile(file).find(key), std::string::npos) << file;
            EXPECT_EQ(modeOf(file.parent_path()), 0700u) << file;
            EXPECT_EQ(modeOf(file), 0600u) << file;
        }
        c.afterCheck(root);
    }
}

// A token folder kept elsewhere behind a link of the user's, to a folder of the user's, is used
// as the folder: saved there, read back by a later start, cleared there; the link stays a link.
// Whether named in the options, by the environment or at the default places.
TEST(TokenFile, AFolderThatIsTheUsersLinkToTheUsersFolderIsUsed) {
    const auto support = xdg::applicationSupportDirectory();
    enum class Named { options, environment, defaults };
    struct Case {
        const char* name;
        Named named;
        bool atOlder;  // the link is the older copy's folder, else the primary's
        // The link text is a path relative to the folder that holds the link, instead of an
        // absolute one.
        bool relative;
        bool twoHops;  // a link of the user's to a link of the user's
    };
    const Case cases[] = {
        {"named folder", Named::options, false, false, false},
        {"named older folder", Named::options, true, false, false},
        {"relative link", Named::options, false, true, false},
        {"two links of the user's", Named::options, false, false, true},
        {"folder from the environment", Named::environment, false, false, false},
        {"default folder", Named::defaults, false, false, false},
        {"default older folder", Named::defaults, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto root = makeTempDir("linked");
        // The default cases plant their link in this folder, and one left by an earlier case would
        // make the next creation fail. Everything below it is deleted, so the test run has to have
        // it pointed at a scratch place.
        fs::remove_all(support);
        fs::create_directories(support);
        const fs::path real = root / "synced/account";
        fs::create_directories(real);
        ::chmod(real.c_str(), 0755);
        fs::path main = root / "main";
        fs::path older = root / "older";
        if (c.named == Named::defaults) {
            main = support / "Morrowvane";
            older = support / "com.morrowvaneSEO.morrowvaneSEO";
        }
        const fs::path link = c.atOlder ? older : main;
        // A relative link is resolved from the folder it lies in, not from the working directory:
        // for root/main the text becomes "synced/account".
        fs::path target = c.relative ? fs::relative(real, link.parent_path()) : real;
        // The chain is then the link, root/hop and the real folder, with both links owned by the
        // user.
        if (c.twoHops) {
            fs::create_directory_symlink(target, root / "hop");
            target = root / "hop";
        }
        fs::create_directory_symlink(target, link);

        ScopedEnv a("MORROWVANE_ACCOUNT_DIR",
                    c.named == Named::environment ? std::optional<std::string>(main.string()) : std::nullopt);
        ScopedEnv b("MORROWVANESEO_ACCOUNT_DIR", std::nullopt);
        ZanthCreditsAccountManager::Options o;
        // In the other cases both folders stay unset, so the environment or the defaults decide.
        if (c.named == Named::options) {
            o.accountDirectory = main;
            o.legacySeoDirectory = older;
        }
        o.gatewayURLOverride = "https://gw.example";
        ZanthCreditsAccountManager m(o);
        EXPECT_NO_THROW(m.saveToken("tok"));
        // Saving must go through the link; replacing it with a real folder would cut the user off
        // from the place where the token is meant to live.
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_NE(readFile(real / "account.json").find("\"" + key + "\": \"tok\""), std::string::npos);
        // The real folder began at 0755, so 0700 shows that the mode was tightened behind the link
        // and not merely left alone.
        EXPECT_EQ(modeOf(real), 0700u);
        EXPECT_EQ(modeOf(real / "account.json"), 0600u);
        // A folder named by the environment has no older copy, so there is no second file to look
        // at.
        if (c.named != Named::environment) {
            // The other copy is written as ever: the two stay in step. Without it, what a later
            // start reads comes through the link.
            const fs::path other = (c.atOlder ? main : older) / "account.json";
            EXPECT_NE(readFile(other).find("\"tok\""), std::string::npos) << other;
            fs::remove(other);
        }
        // A new manager has nothing in memory, so the token has to come from the file behind the
        // link.
        EXPECT_EQ(ZanthCreditsAccountManager(o).savedToken(), "tok");
        m.clearLocalToken();
        EXPECT_FALSE(ZanthCreditsAccountManager(o).savedToken());
        EXPECT_EQ(readFile(real / "account.json").find(key), std::string::npos);
        EXPECT_TRUE(fs::is_symlink(link));
    }
}

// What a link the user did not set up leads to is never read, written through or removed
// through: a link another user owns (even to a folder of the user's, or one hop along), a link to
// another user's folder, a link at the file's own name. The primary copy goes on working.
TEST(TokenFile, ASymlinkAtTheOlderPlaceIsNotFollowed) {
    // Uses the real key, so that a manager which followed the link would return "planted" instead
    // of finding nothing.
    const std::string lure = R"({")" + key + R"(": "planted"})";
    enum class Planted { linkOfAnotherUser, linkToAnotherUsersFolder, hopOfAnotherUser, linkAtTheFile };
    struct Case {
        const char* name;
        Planted planted;
    };
    const Case cases[] = {
        {"another user's link to the user's folder", Planted::linkOfAnotherUser},
        {"the user's link to another user's folder", Planted::linkToAnotherUsersFolder},
        {"the user's link to another user's link", Planted::hopOfAnotherUser},
        {"a link at the file", Planted::linkAtTheFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto root = makeTempDir("planted");
        fs::create_directories(root / "elsewhere");
        ::chmod((root / "elsewhere").c_str(), 0755);
        writeFile(root / "elsewhere/account.json", lure);
        // Giving something to another user needs root. Without it just that case is skipped, and
        // the link at the file, which needs no second user, is still tested.
        bool arranged = true;
        switch (c.planted) {
            case Planted::linkOfAnotherUser:
                fs::create_directory_symlink(root / "elsewhere", root / "older");
                arranged = fetchwell::test::giveToAnotherUser(root / "older");
                break;
            case Planted::linkToAnotherUsersFolder:
                fs::create_directory_symlink(root / "elsewhere", root / "older");
                arranged = fetchwell::test::giveToAnotherUser(root / "elsewhere");
                break;
            case Planted::hopOfAnotherUser:
                fs::create_directory_symlink(root / "elsewhere", root / "hop");
                fs::create_directory_symlink(root / "hop", root / "older");
                arranged = fetchwell::test::giveToAnotherUser(root / "hop");
                break;
            case Planted::linkAtTheFile:
                fs::create_directories(root / "older");
                fs::create_symlink(root / "elsewhere/account.json", root / "older/account.json");
                break;
        }
        if (!arranged) {
            std::cout << "[  SKIPPED ] " << c.name << ": needs root to act as another user\n";
            continue;
        }
        ZanthCreditsAccountManager m(at(root / "main", root / "older"));
        EXPECT_FALSE(m.savedToken());  // the lure is not read
        m.saveToken("mine");
        EXPECT_EQ(m.savedToken(), "mine");
        // Unchanged text shows that nothing was written through the link, the mode still at 0755
        // that the folder was not tightened, and the single entry that no lock or temporary file
        // was left there.
        EXPECT_EQ(readFile(root / "elsewhere/account.json"), lure);
        EXPECT_EQ(modeOf(root / "elsewhere"), 0755u);
        EXPECT_EQ(std::distance(fs::directory_iterator(root / "elsewhere"), fs::directory_iterator()), 1);
        // A refused folder link is left as it is. A link at the file name is instead replaced,
        // because the new file takes over the name and does not write to what the link points at.
        if (c.planted != Planted::linkAtTheFile) {
            EXPECT_TRUE(fs::is_symlink(root / "older"));
        } else {
            // The name holds our own private file now; the file it pointed at is untouched.
            EXPECT_FALSE(fs::is_symlink(root / "older/account.json"));
            EXPECT_EQ(modeOf(root / "older/account.json"), 0600u);
        }
        // With the primary entry gone a read would turn to the older place, so this also checks
        // that the lure stays unread and that the clear did not reach it.
        m.clearLocalToken();
        EXPECT_FALSE(m.savedToken());
        EXPECT_EQ(readFile(root / "elsewhere/account.json"), lure);
    }
}

TEST(TokenFile, LegacyCopyIsReadFirstWhenThePrimaryHasNoValue) {
    const auto root = makeTempDir("legacy");
    writeFile(root / "legacy/account.json", R"({")" + key + R"(": "old", "other": "x"})");
    // A value of just spaces counts as none, so the read goes on to the older file and finds
    // "old".
    writeFile(root / "main/account.json", R"({")" + key + R"(": "  "})");
    ZanthCreditsAccountManager m(at(root / "main", root / "legacy"));
    EXPECT_EQ(m.savedToken(), "old");
    m.saveToken("new");
    EXPECT_EQ(m.savedToken(), "new");
    // The save changed its own entry in the older file and kept the foreign one.
    EXPECT_NE(readFile(root / "legacy/account.json").find("\"other\": \"x\""), std::string::npos);
    EXPECT_NE(readFile(root / "legacy/account.json").find("\"new\""), std::string::npos);
    m.clearLocalToken();
    EXPECT_FALSE(m.savedToken());
    EXPECT_NE(readFile(root / "legacy/account.json").find("other"), std::string::npos);
}

// A file counts as unreadable unless it is an object whose values are strings: a list, a number as
// value, a cut-off object, plain text and an empty file all fail. Reading finds no token and a
// clear leaves the text alone, while a save starts a new object.
TEST(TokenFile, UnreadableFiles) {
    const char* bad[] = {"[]", R"({"a": 1})", R"({"a": "b")", "not json", ""};
    for (const char* text : bad) {
        const auto root = makeTempDir("bad");
        writeFile(root / "account.json", text);
        ZanthCreditsAccountManager m(at(root));
        EXPECT_FALSE(m.savedToken()) << text;
        EXPECT_NO_THROW(m.clearLocalToken()) << text;
        EXPECT_EQ(readFile(root / "account.json"), text);  // never rewritten by a clear
        m.saveToken("t");
        // The whole text is compared, which fixes the two-space indent and the missing final
        // newline. It also shows that the entry "a" from the unreadable files is dropped, unlike
        // foreign entries in a readable file.
        EXPECT_EQ(readFile(root / "account.json"), "{\n  \"" + key + "\": \"t\"\n}") << text;
    }
}

TEST(TokenFile, GatewaysKeepSeparateEntriesAndClearCreatesNothing) {
    const auto root = makeTempDir("gw");
    ZanthCreditsAccountManager a(at(root));
    // Works on the same file as the first manager but for another gateway, so the two differ only
    // in their key.
    ZanthCreditsAccountManager b(at(root, std::nullopt, "https://other.example/"));
    a.clearLocalToken();
    // Nothing was saved yet, so the clear had no entry to remove and must not leave an empty file
    // behind.
    EXPECT_FALSE(fs::exists(root / "account.json"));
    a.saveToken("ta");
    EXPECT_FALSE(b.savedToken());
    b.saveToken("tb");
    // Each manager rewrites the whole file, so the entry of the other gateway has to be carried
    // over on a save and, below, on a clear.
    EXPECT_EQ(a.savedToken(), "ta");
    b.clearLocalToken();
    EXPECT_EQ(a.savedToken(), "ta");
}

TEST(TokenFile, FailuresAreReported) {
    const auto root = makeTempDir("fail");
    // A plain file in the path stops the folder from being created even for root, which a folder
    // without write permission would not.
    writeFile(root / "blocker", "a file where a folder should be");
    ZanthCreditsAccountManager m(at(root / "blocker/sub"));
    EXPECT_THROW(m.saveToken("t"), ZanthCreditsError);

    // A token that cannot be removed is reported, not hidden.
    const auto ro = makeTempDir("ro");
    ZanthCreditsAccountManager r(at(ro));
    r.saveToken("secret-token");
    // The save above may have left its lock file here, and the folder that is to block the lock
    // needs the same name.
    fs::remove(ro / "account.json.lock");
    fs::create_directory(ro / "account.json.lock");  // the file cannot be locked, so it is not rewritten
    try {
        r.clearLocalToken();
        ADD_FAILURE() << "clear reported nothing";
    } catch (const ZanthCreditsError& e) {
        // The message may be shown or logged, so the token itself must not appear in it.
        EXPECT_EQ(std::string(e.what()).find("secret-token"), std::string::npos);
    }
    // The failed clear left the entry in place, which is why the caller has to be told.
    EXPECT_EQ(r.savedToken(), "secret-token");
}

// Each copy is written whatever became of the other; only a token that reached no file is an error.
TEST(TokenFile, ASaveWritesEachCopyItCanAndFailsOnlyWhenNoneIsWritten) {
    struct Case {
        bool primaryOk, legacyOk, throws;
    } cases[] = {
        {true, true, false},
        {false, true, false},
        {true, false, false},
        {false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "primary " << c.primaryOk << ", legacy " << c.legacyOk);
        const auto root = makeTempDir("either");
        writeFile(root / "blocker", "a file where a folder should be");
        // Anything below the plain file "blocker" cannot be created, so each copy can be made to
        // fail on its own.
        const fs::path main = c.primaryOk ? root / "main" : root / "blocker/main";
        const fs::path older = c.legacyOk ? root / "older" : root / "blocker/older";
        ZanthCreditsAccountManager m(at(main, older));
        if (c.throws) {
            EXPECT_THROW(m.saveToken("t"), ZanthCreditsError);
        } else {
            EXPECT_NO_THROW(m.saveToken("t"));
        }
        // A copy that could not be written must not exist, and one that could must hold the token
        // whether or not the other failed.
        for (const auto& [dir, ok] : {std::pair{main, c.primaryOk}, std::pair{older, c.legacyOk}}) {
            EXPECT_EQ(fs::exists(dir / "account.json"), ok) << dir;
            if (ok) {
                EXPECT_NE(readFile(dir / "account.json").find("\"t\""), std::string::npos) << dir;
            }
        }
        // When only the older copy was written, the token is still found, by falling back to it.
        EXPECT_EQ(m.savedToken().has_value(), !c.throws);
    }
}

// The new file is written under ".account.<random UUID>.tmp" beside it, then takes its name.
TEST(TokenFile, TheTemporaryFileIsNamedByARandomUUID) {
    const auto root = makeTempDir("tmpname");
    fs::create_directories(root / "main");
    // The watch is set once the folder exists and before the first save, or the creations would be
    // missed. IN_NONBLOCK makes read fail when no events are left, which ends the loop below
    // instead of hanging it.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // A rename into the folder is reported as a move and not as a creation, so account.json taking
    // its name from the temporary file adds no event.
    ASSERT_GE(::inotify_add_watch(watch, (root / "main").c_str(), IN_CREATE), 0);
    ZanthCreditsAccountManager m(at(root / "main"));
    m.saveToken("a");
    m.saveToken("b");
    std::vector<std::string> temps;
    // The bytes are read as inotify_event records below, so the buffer needs their alignment.
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            // The name is padded with zero bytes up to len, and the string stops at the first of
            // them. An event without a name has len 0.
            const std::string name = event->len ? event->name : "";
            if ((event->mask & IN_CREATE) && name != "account.json.lock") temps.push_back(name);
            // Records vary in length and one read can return several, so the step is the fixed
            // header plus the name field of this record.
            p += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    ASSERT_EQ(temps.size(), 2u);
    EXPECT_NE(temps[0], temps[1]);
    for (const auto& name : temps) {
        // The prefix has 9 characters, the UUID 36 and the ending 4, so 49 in all; the checks
        // below take the name apart at those positions.
        ASSERT_EQ(name.size(), std::string(".account.").size() + 36 + 4) << name;
        EXPECT_EQ(name.substr(0, 9), ".account.") << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".tmp") << name;
        EXPECT_TRUE(ZanthUUID::parse(name.substr(9, 36))) << name;
    }
    EXPECT_EQ(m.savedToken(), "b");
}

// Both processes rewrite the same file, each for its own gateway. If reading and rewriting were
// not kept together under the lock, one could write back an older state and lose the entry of the
// other.
TEST(TokenFile, TwoProcessesSavingAtOnceKeepBothEntries) {
    const auto root = makeTempDir("race");
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        const pid_t pid = ::fork();
        // The child leaves through _exit, so it does not go on to run the rest of the test
        // program. Its exit code tells whether it could read back its own last token.
        if (pid == 0) {
            ZanthCreditsAccountManager m(at(root, std::nullopt, "https://gw" + std::to_string(child) + ".example"));
            for (int i = 0; i < 60; ++i) m.saveToken("t" + std::to_string(i));
            ::_exit(m.savedToken() == "t59" ? 0 : 1);
        }
        children.push_back(pid);
    }
    // Both children must have ended before the final check, as a late save could still drop an
    // entry.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int child = 0; child < 2; ++child) {
        ZanthCreditsAccountManager m(at(root, std::nullopt, "https://gw" + std::to_string(child) + ".example"));
        // The loop saved "t0" to "t59", so each gateway must end with its last value. The check
        // inside the child cannot replace this one, because the other process may have written
        // after it.
        EXPECT_EQ(m.savedToken(), "t59") << child;
    }
}

}  // namespace
}  // namespace zanth
