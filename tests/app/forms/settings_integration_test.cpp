#include <gtest/gtest.h>

#include <set>

#include "app/forms/SettingsIntegrationModel.h"

namespace fetchwell {
namespace {

using zanth::ZanthLanguage;

MediaDependencyStatus tools(bool ytDlp, bool ffmpeg, bool brew) {
    MediaDependencyStatus status;
    if (ytDlp) status.ytDlpPath = "/opt/tools/yt-dlp";
    if (ffmpeg) status.ffmpegPath = "/usr/bin/ffmpeg";
    if (brew) status.brewPath = "/home/linuxbrew/.linuxbrew/bin/brew";
    return status;
}

TEST(SettingsIntegrationModelTest, CommandButtonInstallsWhatIsMissing) {
    struct Case {
        MediaDependencyStatus status;
        std::string ffmpegCommand;
        std::string command;
        std::string label;
    };
    const std::string apt = "sudo apt install ffmpeg";
    const std::string gentoo = "sudo emerge media-video/ffmpeg";
    const std::vector<Case> cases{
        {tools(false, false, true), apt, "brew install yt-dlp ffmpeg", "brew install"},
        {tools(true, true, true), apt, "brew install yt-dlp ffmpeg", "brew install"},
        // The extractor missing: its own package, never ffmpeg's alone.
        {tools(false, true, false), apt, "sudo apt install yt-dlp", "sudo apt install yt-dlp"},
        {tools(false, false, false), apt, "sudo apt install yt-dlp ffmpeg", "sudo apt install yt-dlp ffmpeg"},
        {tools(false, true, false), "sudo dnf install ffmpeg", "sudo dnf install yt-dlp", "sudo dnf install yt-dlp"},
        {tools(false, false, false), gentoo, "sudo emerge net-misc/yt-dlp media-video/ffmpeg",
         "sudo emerge net-misc/yt-dlp media-video/ffmpeg"},
        {tools(true, false, false), apt, apt, apt},
        // Both found: the line for both tools, never ffmpeg's alone as though it were missing.
        {tools(true, true, false), apt, "sudo apt install yt-dlp ffmpeg", "sudo apt install yt-dlp ffmpeg"},
        {tools(true, true, false), gentoo, "sudo emerge net-misc/yt-dlp media-video/ffmpeg",
         "sudo emerge net-misc/yt-dlp media-video/ffmpeg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const CopyCommand copy = mediaToolCommand(c.status, c.ffmpegCommand);
        EXPECT_EQ(copy.command, c.command);
        EXPECT_EQ(copy.label, c.label);
    }
}

TEST(SettingsIntegrationModelTest, InstallButtonUpdatesOnlyWithBothPathsAndNeverStartsTwice) {
    struct Case {
        bool ytDlp, ffmpeg, installing;
        bool forceUpdate, enabled;
    };
    const std::vector<Case> cases{
        {false, false, false, false, true}, {true, false, false, false, true}, {false, true, false, false, true},
        {true, true, false, true, true},    {true, true, true, true, false},   {false, false, true, false, false},
    };
    std::set<std::string> texts;
    for (const Case& c : cases) {
        const MediaInstallButton button =
            mediaInstallButton(tools(c.ytDlp, c.ffmpeg, false), c.installing, ZanthLanguage::en);
        SCOPED_TRACE(testing::Message() << c.ytDlp << c.ffmpeg << c.installing);
        EXPECT_EQ(button.forceUpdate, c.forceUpdate);
        EXPECT_EQ(button.enabled, c.enabled);
        EXPECT_EQ(button.busy, c.installing);
        texts.insert(button.text);
    }
    EXPECT_EQ(texts.size(), 3u) << "install, update and installing read differently";
}

TEST(SettingsIntegrationModelTest, PillsFollowTheViewModelsFlagsAndNameWhereToolsWereFound) {
    const auto pills = mediaToolPills(tools(true, false, false), true, false, ZanthLanguage::en);
    EXPECT_TRUE(pills[0].available);
    EXPECT_EQ(pills[0].detail, "/opt/tools/yt-dlp");
    EXPECT_FALSE(pills[1].available);
    EXPECT_FALSE(pills[1].detail.empty());
    EXPECT_NE(pills[0].name, pills[1].name);
    // A tool reported missing while a stale path lingers is shown missing, without that path.
    const auto stale = mediaToolPills(tools(true, true, false), true, false, ZanthLanguage::en);
    EXPECT_FALSE(stale[1].available);
    EXPECT_EQ(stale[1].detail.find("/usr/bin/ffmpeg"), std::string::npos);
}

TEST(SettingsIntegrationModelTest, BridgeStatusNamesThePortOnlyWhileListening) {
    struct Case {
        bool running;
        std::uint16_t port;
        ZanthLanguage language;
        std::string text;
    };
    const std::vector<Case> cases{
        {true, 49271, ZanthLanguage::en, "127.0.0.1:49271 • OK"},
        {true, 65535, ZanthLanguage::tr, "127.0.0.1:65535 • OK"},
        {false, 49271, ZanthLanguage::en, "Offline"},
        {false, 49271, ZanthLanguage::tr, "Kapalı"},
    };
    for (const Case& c : cases) {
        const BridgeStatusLine line = bridgeStatusLine(c.running, c.port, c.language);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.online, c.running);
    }
}

TEST(SettingsIntegrationModelTest, CLIRowHighlightsLinkingUntilLinked) {
    EXPECT_TRUE(cliLinkStatus(false, ZanthLanguage::en).highlightLinkButton);
    EXPECT_FALSE(cliLinkStatus(false, ZanthLanguage::en).linked);
    const CLILinkStatus linked = cliLinkStatus(true, ZanthLanguage::tr);
    EXPECT_TRUE(linked.linked);
    EXPECT_FALSE(linked.highlightLinkButton);
    EXPECT_NE(linked.text, cliLinkStatus(false, ZanthLanguage::tr).text);
}

TEST(SettingsIntegrationModelTest, DesktopChoicesOfferEveryCaseOnceAndSpeakOfThisPlatform) {
    for (ZanthLanguage language : {ZanthLanguage::en, ZanthLanguage::tr}) {
        const auto entries = queueFinishEntries(language);
        std::set<QueueCompletionAction> actions;
        for (const auto& entry : entries) {
            actions.insert(entry.action);
            EXPECT_EQ(entry.label.find("Mac"), std::string::npos) << entry.label;
        }
        EXPECT_EQ(actions.size(), zanth::allEnumCases<QueueCompletionAction>().size());
        std::set<DockLegendKind> kinds;
        for (const auto& entry : dockLegend(language)) kinds.insert(entry.kind);
        EXPECT_EQ(kinds.size(), dockLegend(language).size());
    }
}

}  // namespace
}  // namespace fetchwell
