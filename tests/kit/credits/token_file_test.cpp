#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kit/credits/ZanthCreditsAccountManager.h"
#include "kit/platform/XdgDirectories.h"
#include "tests/support/TestSupport.h"

namespace zanth {
namespace {

namespace fs = std::filesystem;
using fetchwell::test::makeTempDir;
using fetchwell::test::readFile;
using fetchwell::test::ScopedEnv;
using fetchwell::test::writeFile;

mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

ZanthCreditsAccountManager::Options at(const fs::path& dir, std::optional<fs::path> legacy = std::nullopt,
                                       std::string gateway = "https://gw.example") {
    ZanthCreditsAccountManager::Options o;
    o.accountDirectory = dir;
    o.legacySeoDirectory = legacy;
    o.gatewayURLOverride = gateway;
    return o;
}

const std::string key = "account-token https://gw.example";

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
        ScopedEnv a("MORROWVANE_ACCOUNT_DIR", c.primaryVar);
        ScopedEnv b("MORROWVANESEO_ACCOUNT_DIR", c.legacyVar);
        ZanthCreditsAccountManager m;
        EXPECT_EQ(m.primaryAccountFile(), c.primary);
        EXPECT_EQ(m.legacySeoAccountFile(), c.legacy);
    }
}

TEST(TokenFile, FirstSaveIsPrivateAndTheLegacyCopyIsNeverCreated) {
    const auto root = makeTempDir("first");
    ZanthCreditsAccountManager m(at(root / "Morrowvane", root / "legacy"));
    m.saveToken("  tok-1\n");
    EXPECT_EQ(m.savedToken(), "tok-1");
    EXPECT_EQ(modeOf(root / "Morrowvane"), 0700u);
    EXPECT_EQ(modeOf(m.primaryAccountFile()), 0600u);
    EXPECT_FALSE(fs::exists(root / "legacy"));
    EXPECT_EQ(readFile(m.primaryAccountFile()), "{\n  \"" + key + "\": \"tok-1\"\n}");
    // No temporary file stays behind.
    for (const auto& entry : fs::directory_iterator(root / "Morrowvane")) {
        EXPECT_TRUE(entry.path().filename() == "account.json" || entry.path().filename() == "account.json.lock")
            << entry.path();
    }
    m.saveToken(" \n ");
    EXPECT_EQ(m.savedToken(), "tok-1");
}

TEST(TokenFile, LegacyCopyIsReadAndKeptInStepWhereItExists) {
    const auto root = makeTempDir("legacy");
    writeFile(root / "legacy/account.json", R"({")" + key + R"(": "old", "other": "x"})");
    writeFile(root / "main/account.json", R"({")" + key + R"(": "  "})");
    ZanthCreditsAccountManager m(at(root / "main", root / "legacy"));
    EXPECT_EQ(m.savedToken(), "old");
    m.saveToken("new");
    EXPECT_EQ(m.savedToken(), "new");
    EXPECT_NE(readFile(root / "legacy/account.json").find("\"other\": \"x\""), std::string::npos);
    EXPECT_NE(readFile(root / "legacy/account.json").find("\"new\""), std::string::npos);
    m.clearLocalToken();
    EXPECT_FALSE(m.savedToken());
    EXPECT_NE(readFile(root / "legacy/account.json").find("other"), std::string::npos);
}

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
        EXPECT_EQ(readFile(root / "account.json"), "{\n  \"" + key + "\": \"t\"\n}") << text;
    }
}

TEST(TokenFile, GatewaysKeepSeparateEntriesAndClearCreatesNothing) {
    const auto root = makeTempDir("gw");
    ZanthCreditsAccountManager a(at(root));
    ZanthCreditsAccountManager b(at(root, std::nullopt, "https://other.example/"));
    a.clearLocalToken();
    EXPECT_FALSE(fs::exists(root / "account.json"));
    a.saveToken("ta");
    EXPECT_FALSE(b.savedToken());
    b.saveToken("tb");
    EXPECT_EQ(a.savedToken(), "ta");
    b.clearLocalToken();
    EXPECT_EQ(a.savedToken(), "ta");
}

TEST(TokenFile, FailuresAreReported) {
    const auto root = makeTempDir("fail");
    writeFile(root / "blocker", "a file where a folder should be");
    ZanthCreditsAccountManager m(at(root / "blocker/sub"));
    EXPECT_THROW(m.saveToken("t"), ZanthCreditsError);

    // A token that cannot be removed is reported, not hidden.
    const auto ro = makeTempDir("ro");
    ZanthCreditsAccountManager r(at(ro));
    r.saveToken("secret-token");
    fs::remove(ro / "account.json.lock");
    ::chmod(ro.c_str(), 0500);
    if (::geteuid() != 0) {
        try {
            r.clearLocalToken();
            ADD_FAILURE() << "clear reported nothing";
        } catch (const ZanthCreditsError& e) {
            EXPECT_EQ(std::string(e.what()).find("secret-token"), std::string::npos);
        }
    }
    ::chmod(ro.c_str(), 0700);
}

TEST(TokenFile, TwoProcessesSavingAtOnceKeepBothEntries) {
    const auto root = makeTempDir("race");
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ZanthCreditsAccountManager m(at(root, std::nullopt, "https://gw" + std::to_string(child) + ".example"));
            for (int i = 0; i < 60; ++i) m.saveToken("t" + std::to_string(i));
            ::_exit(m.savedToken() == "t59" ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int child = 0; child < 2; ++child) {
        ZanthCreditsAccountManager m(at(root, std::nullopt, "https://gw" + std::to_string(child) + ".example"));
        EXPECT_EQ(m.savedToken(), "t59") << child;
    }
}

}  // namespace
}  // namespace zanth
