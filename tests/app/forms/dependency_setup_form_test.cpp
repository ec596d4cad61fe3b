/*
 * Checks the functions behind the dependency setup sheet: which controls show in a given state,
 * which badge a tool gets, and which note and command tell the user how to install yt-dlp and
 * ffmpeg. The visibility result feeds the note: its copyCommand flag goes into
 * dependencyInstallerNote, so the text and the button have to agree. Each MediaDependencyStatus is
 * filled in by hand, not by looking for the tools on the machine. Wording is checked by substrings
 * in English and Turkish, except for one Homebrew sentence that is compared whole.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/forms/DependencySetupSheetForm.h"
#include "app/forms/SettingsIntegrationModel.h"

namespace fetchwell {
namespace {

using zanth::ZanthLanguage;

// The whole struct is compared, so a control that shows when it should not fails a row just as a
// missing one does. Fields left out of a row's initializer keep their defaults.
TEST(DependencySetupFormTest, VisibilityByState) {
    struct Case {
        const char* name;
        bool installing, ready, statusEmpty, failed;
        DependencySetupVisibility expected;
    };
    // A running install outranks ready: with both tools found mid-run the result equals that of
    // plain installing. Once ready, statusEmpty decides about progress: a non-empty status keeps
    // it on screen, an empty one drops it.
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
    // The first flag wins: (true, true) is installed although the second flag is set. The second
    // one only chooses between installing and required.
    EXPECT_EQ(dependencyBadge(true, true), DependencyBadge::installed);
    EXPECT_EQ(dependencyBadge(false, true), DependencyBadge::installing);
    EXPECT_EQ(dependencyBadge(false, false), DependencyBadge::required);
}

TEST(DependencySetupFormTest, NoteAndCommandWithAndWithoutHomebrew) {
    // Without a brewPath and a package service, the package line passed in is the way to install
    // that the note has to quote.
    MediaDependencyStatus linux;
    const std::string apt = "sudo apt install ffmpeg";
    const std::string note = dependencyInstallerNote(linux, apt, true, ZanthLanguage::en);
    EXPECT_NE(note.find("SHA-256"), std::string::npos) << note;
    EXPECT_NE(note.find(apt), std::string::npos) << note;
    EXPECT_NE(dependencyInstallerNote(linux, apt, true, ZanthLanguage::tr).find("doğrular"), std::string::npos);
    // yt-dlp is put into the line that was passed in, ahead of ffmpeg, so one pasted command
    // covers both tools.
    EXPECT_EQ(mediaToolCommand(linux, apt).command, "sudo apt install yt-dlp ffmpeg");
    MediaDependencyStatus brew;
    brew.brewPath = "/home/linuxbrew/.linuxbrew/bin/brew";
    // Setting brewPath takes over both results: the note quotes that path in place of the apt
    // line, and the command becomes a brew one although apt is still passed in.
    EXPECT_EQ(dependencyInstallerNote(brew, apt, true, ZanthLanguage::en),
              "Homebrew detected (/home/linuxbrew/.linuxbrew/bin/brew). Clicking Install will automatically set up "
              "both yt-dlp & ffmpeg.");
    EXPECT_EQ(mediaToolCommand(brew, apt).command, "brew install yt-dlp ffmpeg");
    // The package service installs ffmpeg: the note names no command to type. Homebrew, where
    // it is there too, still comes first.
    MediaDependencyStatus service;
    service.packageServiceAvailable = true;
    const std::string serviceNote = dependencyInstallerNote(service, apt, true, ZanthLanguage::en);
    EXPECT_EQ(serviceNote.find(apt), std::string::npos) << serviceNote;
    EXPECT_NE(serviceNote.find("package service"), std::string::npos) << serviceNote;
    EXPECT_NE(dependencyInstallerNote(service, apt, true, ZanthLanguage::tr).find("paket hizmetine"),
              std::string::npos);
    brew.packageServiceAvailable = true;
    EXPECT_NE(dependencyInstallerNote(brew, apt, true, ZanthLanguage::en).find("Homebrew detected"), std::string::npos);
    // Copy Command still offers the line, for a refusal or a failure.
    EXPECT_EQ(mediaToolCommand(service, apt).command, "sudo apt install yt-dlp ffmpeg");
}

// The note names what is missing, in both languages, and both tools once none is: it is never empty.
TEST(DependencySetupFormTest, NoteNamesTheMissingToolsAndBothOnceNoneIs) {
    const std::string apt = "sudo apt install ffmpeg";
    struct Case {
        const char* name;
        bool ytDlp;   // installed
        bool ffmpeg;  // installed
        bool namesYtDlp;
        bool namesFfmpeg;
    };
    // The names columns are the opposite of the installed columns in the first three rows. The
    // last row breaks that pattern: with nothing missing, both names are expected, not none.
    const Case cases[] = {
        {"both missing", false, false, true, true},
        {"only yt-dlp missing", false, true, true, false},
        {"only ffmpeg missing", true, false, false, true},
        {"none missing", true, true, true, true},
    };
    // One way to install at a time: 4 cases, 3 installers and 2 languages give 24 notes. The trace
    // prints the installer as a number, 0 for command, 1 for homebrew and 2 for packageService.
    enum class Installer { command, homebrew, packageService };
    for (const Case& c : cases) {
        for (const Installer installer : {Installer::command, Installer::homebrew, Installer::packageService}) {
            SCOPED_TRACE(std::string(c.name) + " / installer " + std::to_string(static_cast<int>(installer)));
            MediaDependencyStatus status;
            if (c.ytDlp) status.ytDlpPath = "/usr/bin/yt-dlp";
            if (c.ffmpeg) status.ffmpegPath = "/usr/bin/ffmpeg";
            if (installer == Installer::homebrew) status.brewPath = "/home/linuxbrew/.linuxbrew/bin/brew";
            status.packageServiceAvailable = installer == Installer::packageService;
            for (const ZanthLanguage language : {ZanthLanguage::en, ZanthLanguage::tr}) {
                const std::string note = dependencyInstallerNote(status, apt, !(c.ytDlp && c.ffmpeg), language);
                EXPECT_FALSE(note.empty());
                // Copy Command is offered only while a tool is missing: the note names it only then.
                const bool namesCopy =
                    note.find("Copy Command") != std::string::npos || note.find("Komutu Kopyala") != std::string::npos;
                // Checked in one direction only: the Homebrew note for two missing tools does not
                // mention the button, so its name cannot be demanded whenever a tool is missing.
                if (c.ytDlp && c.ffmpeg) {
                    EXPECT_FALSE(namesCopy) << note;
                }
                EXPECT_EQ(note.find("yt-dlp") != std::string::npos, c.namesYtDlp) << note;
                // The apt line itself contains "ffmpeg", so with only yt-dlp missing the note must
                // leave that line out as well, or this check fails.
                EXPECT_EQ(note.find("ffmpeg") != std::string::npos, c.namesFfmpeg) << note;
            }
        }
    }
}

// While the tools install Copy Command is hidden: the note points at it only in the states that
// show it, and keeps the package line in every state.
TEST(DependencySetupFormTest, NoteNamesCopyCommandOnlyWhileItShows) {
    const std::string apt = "sudo apt install ffmpeg";
    struct Case {
        const char* name;
        bool installing;
        bool failed;
        bool statusEmpty;
        bool namesCopy;
    };
    const Case cases[] = {
        {"before an install", false, false, true, true},
        {"installing", true, false, false, false},
        {"after a failure", false, true, false, true},
    };
    MediaDependencyStatus missing;  // both tools missing, no package service
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The computed flag, not the expected one, is handed to the note below, so this covers
        // both functions working together. Ready stays false because both tools are missing in
        // each row.
        const DependencySetupVisibility v = dependencySetupVisibility(c.installing, false, c.statusEmpty, c.failed);
        EXPECT_EQ(v.copyCommand, c.namesCopy);
        const std::string en = dependencyInstallerNote(missing, apt, v.copyCommand, ZanthLanguage::en);
        const std::string tr = dependencyInstallerNote(missing, apt, v.copyCommand, ZanthLanguage::tr);
        EXPECT_EQ(en.find("Copy Command") != std::string::npos, c.namesCopy) << en;
        EXPECT_EQ(tr.find("Komutu Kopyala") != std::string::npos, c.namesCopy) << tr;
        EXPECT_NE(en.find(apt), std::string::npos) << en;
        EXPECT_NE(tr.find(apt), std::string::npos) << tr;
    }
}

}  // namespace
}  // namespace fetchwell
