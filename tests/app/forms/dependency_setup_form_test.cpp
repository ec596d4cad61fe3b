#include <gtest/gtest.h>

#include <vector>

#include "app/forms/DependencySetupSheetForm.h"
#include "app/forms/SettingsIntegrationModel.h"

namespace fetchwell {
namespace {

using zanth::ZanthLanguage;

TEST(DependencySetupFormTest, VisibilityByState) {
    struct Case {
        const char* name;
        bool installing, ready, statusEmpty, failed;
        DependencySetupVisibility expected;
    };
    const std::vector<Case> cases{
        {"fresh, missing",
         false,
         false,
         true,
         false,
         {.closeAllowed = true, .recheck = true, .copyCommand = true, .skipAndInstall = true}},
        {"installing", true, false, false, false, {.closeAllowed = false, .progress = true, .cancel = true}},
        {"installing, both found", true, true, false, false, {.closeAllowed = false, .progress = true, .cancel = true}},
        {"failed",
         false,
         false,
         false,
         true,
         {.closeAllowed = true, .progress = true, .recheck = true, .copyCommand = true, .skipAndInstall = true}},
        {"ready after a run",
         false,
         true,
         false,
         false,
         {.closeAllowed = true, .progress = true, .readyBanner = true, .recheck = true, .startDownloading = true}},
        {"ready, nothing run",
         false,
         true,
         true,
         false,
         {.closeAllowed = true, .readyBanner = true, .recheck = true, .startDownloading = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dependencySetupVisibility(c.installing, c.ready, c.statusEmpty, c.failed), c.expected);
    }
    EXPECT_EQ(dependencyBadge(true, true), DependencyBadge::installed);
    EXPECT_EQ(dependencyBadge(false, true), DependencyBadge::installing);
    EXPECT_EQ(dependencyBadge(false, false), DependencyBadge::required);
}

TEST(DependencySetupFormTest, NoteAndCommandWithAndWithoutHomebrew) {
    MediaDependencyStatus linux;
    const std::string apt = "sudo apt install ffmpeg";
    const std::string note = dependencyInstallerNote(linux, apt, ZanthLanguage::en);
    EXPECT_NE(note.find("SHA-256"), std::string::npos) << note;
    EXPECT_NE(note.find(apt), std::string::npos) << note;
    EXPECT_NE(dependencyInstallerNote(linux, apt, ZanthLanguage::tr).find("doğrular"), std::string::npos);
    EXPECT_EQ(mediaToolCommand(linux, apt).command, "sudo apt install yt-dlp ffmpeg");
    MediaDependencyStatus brew;
    brew.brewPath = "/home/linuxbrew/.linuxbrew/bin/brew";
    EXPECT_EQ(dependencyInstallerNote(brew, apt, ZanthLanguage::en),
              "Homebrew detected (/home/linuxbrew/.linuxbrew/bin/brew). Clicking Install will automatically set up "
              "both yt-dlp & ffmpeg.");
    EXPECT_EQ(mediaToolCommand(brew, apt).command, "brew install yt-dlp ffmpeg");
}

// The note names only what is missing, in both languages.
TEST(DependencySetupFormTest, NoteNamesOnlyTheMissingTools) {
    const std::string apt = "sudo apt install ffmpeg";
    struct Case {
        const char* name;
        bool ytDlp;   // installed
        bool ffmpeg;  // installed
        bool namesYtDlp;
        bool namesFfmpeg;
    };
    const Case cases[] = {
        {"both missing", false, false, true, true},
        {"only yt-dlp missing", false, true, true, false},
        {"only ffmpeg missing", true, false, false, true},
        {"none missing", true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediaDependencyStatus status;
        if (c.ytDlp) status.ytDlpPath = "/usr/bin/yt-dlp";
        if (c.ffmpeg) status.ffmpegPath = "/usr/bin/ffmpeg";
        for (const ZanthLanguage language : {ZanthLanguage::en, ZanthLanguage::tr}) {
            const std::string note = dependencyInstallerNote(status, apt, language);
            EXPECT_EQ(note.find("yt-dlp") != std::string::npos, c.namesYtDlp) << note;
            EXPECT_EQ(note.find("ffmpeg") != std::string::npos, c.namesFfmpeg) << note;
        }
    }
}

}  // namespace
}  // namespace fetchwell
