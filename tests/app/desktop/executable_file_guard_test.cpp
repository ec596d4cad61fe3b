/*
 * Writes one small file per case into a temporary folder, sets its mode and compares the guard's
 * verdict with the expected one. The table lets a name, a first line and an execute bit each
 * decide alone, next to harmless files that must pass.
 */
#include "app/desktop/ExecutableFileGuard.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;

// Downloads that would run when handed to their default application are revealed instead.
TEST(ExecutableFileGuard, ProgramsByNameFirstLineOrExecuteBitAreRevealed) {
    const fs::path dir = test::makeTempDir("guard");
    struct Case {
        std::string name;
        std::string contents;
        mode_t mode;
        bool revealed;
    };
    // The ELF literal is in two pieces because E is a hex digit and would be read into the \x7f
    // escape. "hash.txt" holds half of "#!", and 0744 sets the owner's execute bit only.
    const std::vector<Case> cases{
        {"launcher.desktop", "[Desktop Entry]\nExec=rm -rf ~\n", 0644, true},
        {"Tool.AppImage",
         "\x7f"
         "ELF",
         0644, true},
        {"install.sh", "echo hi\n", 0644, true},
        {"Setup.BAT", "echo hi\n", 0644, true},
        {"configure", "#!/bin/sh\necho hi\n", 0644, true},
        {"tool", "plain bytes", 0755, true},
        {"NOTES.TXT", "just notes\n", 0744, true},
        {"notes.txt", "just notes\n", 0644, false},
        {"paper.pdf", "%PDF-1.7\n", 0644, false},
        {"hash.txt", "#", 0644, false},
        {"empty", "", 0600, false},
    };
    for (const auto& c : cases) {
        const fs::path file = dir / c.name;
        test::writeFile(file, c.contents);
        // Setting the mode after writing makes it exact, whatever the umask gave the new file.
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        EXPECT_EQ(wouldRunAsProgram(file), c.revealed) << c.name;
    }
    // What cannot be examined counts as a program; a folder does not.
    EXPECT_TRUE(wouldRunAsProgram(dir / "missing.bin"));
    EXPECT_FALSE(wouldRunAsProgram(dir));
}

}  // namespace
}  // namespace fetchwell
