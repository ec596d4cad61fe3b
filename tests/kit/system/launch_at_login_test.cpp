/*
 * Turns launch at login on and off and looks at the desktop entry files this leaves behind. The
 * fixture clears the user's autostart folder and points the system-wide search at an empty
 * directory, so each test starts from "off" and plants what it needs. A separate test checks that
 * command lines survive being written into an Exec value and parsed back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kit/platform/XdgDirectories.h"
#include "kit/suite/ZanthSuiteApp.h"
#include "kit/system/ZanthLaunchAtLogin.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace login = zanth::ZanthLaunchAtLogin;
using fetchwell::test::readFile;
using fetchwell::test::ScopedEnv;
using fetchwell::test::writeFile;

// Compares entries by parsed arguments rather than by text, so tests do not depend on how the Exec
// line is quoted.
std::optional<std::vector<std::string>> execOf(const fs::path& file) {
    return zanth::desktopEntryExecArguments(readFile(file), file);
}

class LaunchAtLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The config home is not replaced per test, so leftovers have to go. remove_all also copes
        // with a missing path or a plain file in the folder's place.
        fs::remove_all(zanth::xdg::configHome() / "autostart");
        entry = login::autostartFileURL();
    }
    fs::path entry;
    // No system-wide entries unless a test plants one.
    ScopedEnv configDirs{"XDG_CONFIG_DIRS", fetchwell::test::makeTempDir("xdg-config-dirs").string()};
};

TEST(DesktopEntryExec, ArgumentsSurviveTheKitsParser) {
    const std::vector<std::vector<std::string>> cases = {
        {"/usr/bin/fetchwell", "--background"},
        {"/opt/My Apps/fetch \"well\"/bin/app", "--background"},
        {"/tmp/it's $HOME `id` \\ back\\slash", "50%", "%f", "a=b", "~user", "tab\there", "line\nfeed"},
        {"/p/(x)|y&z;w*?#<>", "--background"},
    };
    for (const auto& arguments : cases) {
        // The value is embedded in a whole entry, so a raw newline in an argument would end the
        // Exec line early and fail the comparison.
        const std::string text =
            "[Desktop Entry]\nType=Application\nExec=" + zanth::desktopEntryExecValue(arguments) + "\n";
        EXPECT_EQ(zanth::desktopEntryExecArguments(text, "/x.desktop"), arguments) << text;
    }
    EXPECT_EQ(zanth::desktopEntryExecValue({"/a b/c", "--background"}), R"("/a b/c" --background)");
    // Two layers of escaping apply. Quoting turns the backslash into two and the quote into
    // backslash-quote; the entry's string escaping then doubles every backslash, giving four
    // before b and two before the quote.
    EXPECT_EQ(zanth::desktopEntryExecValue({"/a\\b\"c"}), R"("/a\\\\b\\"c")");
}

TEST_F(LaunchAtLoginTest, EnablingWritesAnEntryThatStartsThisProgramInTheBackground) {
    EXPECT_FALSE(login::isEnabled());
    EXPECT_EQ(entry, zanth::xdg::configHome() / "autostart" / "Fetchwell.desktop");
    ASSERT_TRUE(login::setEnabled(true));
    EXPECT_TRUE(login::isEnabled());
    const auto exec = execOf(entry);
    ASSERT_TRUE(exec);
    // /proc/self/exe links to the running binary, which here is the test program itself.
    EXPECT_EQ(*exec, (std::vector<std::string>{fs::read_symlink("/proc/self/exe").string(), "--background"}));
    EXPECT_NE(readFile(entry).find("Type=Application\n"), std::string::npos);

    ASSERT_TRUE(login::setEnabled(false));
    EXPECT_FALSE(login::isEnabled());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(login::setEnabled(false));  // already off
}

TEST_F(LaunchAtLoginTest, AHiddenEntryIsNotEnabled) {
    writeFile(entry, "[Desktop Entry]\nType=Application\nExec=/bin/true\nHidden=true\n");
    EXPECT_FALSE(login::isEnabled());
    // The value of Hidden decides, not the presence of the key.
    writeFile(entry, "[Desktop Entry]\nType=Application\nExec=/bin/true\nHidden=false\n");
    EXPECT_TRUE(login::isEnabled());
}

TEST_F(LaunchAtLoginTest, DisablingMasksASystemWideEntry) {
    const fs::path systemDir = fetchwell::test::makeTempDir("system-xdg");
    const fs::path systemEntry = systemDir / "autostart" / "Fetchwell.desktop";
    const std::string systemText = "[Desktop Entry]\nType=Application\nExec=/usr/bin/fetchwell\n";
    writeFile(systemEntry, systemText);
    // The relative path stands first to show that it does not stop the absolute one from being
    // searched.
    ScopedEnv dirs("XDG_CONFIG_DIRS", "relative/ignored:" + systemDir.string());
    // Removing the user's file could not switch off an entry in a system directory, so disabling
    // writes a user entry with Hidden=true over it. Without a system entry, as in the first test,
    // the file is simply gone.
    ASSERT_TRUE(login::setEnabled(false));
    EXPECT_FALSE(login::isEnabled());
    EXPECT_NE(readFile(entry).find("\nHidden=true\n"), std::string::npos);
    EXPECT_EQ(readFile(systemEntry), systemText);

    ASSERT_TRUE(login::setEnabled(true));
    EXPECT_TRUE(login::isEnabled());
}

TEST_F(LaunchAtLoginTest, ASymbolicLinkAtTheEntryIsReplacedNotFollowed) {
    const fs::path victim = fetchwell::test::makeTempDir("victim") / "precious.txt";
    writeFile(victim, "keep me");
    fs::create_directories(entry.parent_path());
    fs::create_symlink(victim, entry);
    // Writing through the link would overwrite precious.txt, so the link itself has to give way to
    // a regular file.
    ASSERT_TRUE(login::setEnabled(true));
    EXPECT_FALSE(fs::is_symlink(entry));
    EXPECT_EQ(readFile(victim), "keep me");
    EXPECT_TRUE(login::isEnabled());
}

TEST_F(LaunchAtLoginTest, AnUnwritableAutostartFolderGivesFalse) {
    // A file where the folder should be stops everyone, root included.
    writeFile(entry.parent_path(), "not a folder");
    EXPECT_FALSE(login::setEnabled(true));
    EXPECT_FALSE(login::isEnabled());
    // Frees the name so that the folder can be created there again.
    fs::remove(entry.parent_path());
}

TEST_F(LaunchAtLoginTest, AReadOnlyAutostartFolderGivesFalse) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders, so there is nothing to refuse";
    fs::create_directories(entry.parent_path());
    // Read and execute let the owner list and enter the folder but not create files in it.
    fs::permissions(entry.parent_path(), fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    EXPECT_FALSE(login::setEnabled(true));
    EXPECT_FALSE(login::isEnabled());
    // Restores write access for whatever uses the folder next.
    fs::permissions(entry.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
}

}  // namespace
