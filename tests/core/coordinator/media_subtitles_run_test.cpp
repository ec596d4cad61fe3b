// A media task that asks for a two-language subtitle file ends with it beside the video, merged
// from the tracks the media tool wrote; where no merge is possible the task still completes,
// with the tracks as they were and no such file.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/coordinator/DownloadCoordinator.h"
#include "tests/support/CoordinatorHarness.h"
#include "tests/support/SubtitleMediaTool.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;

const std::map<std::string, std::string> kBothTracks{{"en.srt", "subtitles/Talk.en.srt"},
                                                     {"tr.srt", "subtitles/Talk.tr.srt"}};

bool anyLineStartsWith(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& line : lines) {
        if (line.starts_with(prefix)) return true;
    }
    return false;
}

std::vector<fs::path> bilingualFilesIn(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().find(".bilingual.") != std::string::npos) found.push_back(entry.path());
    }
    return found;
}

struct SubtitleRunCase {
    const char* label;
    std::map<std::string, std::string> tracks;
    std::string languages;
    bool downloadSubtitles;
    bool bilingual;
    MediaQualityPreset quality;
    // The merged file's name and the fixture it must equal; none: no merge.
    std::optional<std::string> merged;
};

TEST(MediaSubtitlesRun, TheMergedFileLiesBesideTheVideoOnlyWhereTwoLanguagesHaveTracks) {
    using Q = MediaQualityPreset;
    const std::optional<std::string> none;
    const SubtitleRunCase cases[] = {
        {"English above Turkish", kBothTracks, "en,tr", true, true, Q::best, "Talk.en+tr.bilingual.srt"},
        {"Turkish above English, blanks and case in the list", kBothTracks, " TR , en ", true, true, Q::p720,
         "Talk.tr+en.bilingual.srt"},
        {"a regional track serves its language",
         {{"en-US.srt", "subtitles/Talk.en.srt"}, {"tr.srt", "subtitles/Talk.tr.srt"}},
         "en,tr",
         true,
         true,
         Q::best,
         "Talk.en+tr.bilingual.srt"},
        // No merge possible: the task completes as without the switch.
        {"the second track is missing", {{"en.srt", "subtitles/Talk.en.srt"}}, "en,tr", true, true, Q::best, none},
        {"both languages are one, so both find one track", kBothTracks, "en, EN", true, true, Q::best, none},
        {"one language listed", kBothTracks, "en", true, true, Q::best, none},
        // Not asked for: nothing is merged even with both tracks there.
        {"switch off", kBothTracks, "en,tr", true, false, Q::best, none},
        {"subtitles off", kBothTracks, "en,tr", false, true, Q::best, none},
        {"audio quality", kBothTracks, "en,tr", true, true, Q::audioMP3, none},
    };
    for (const SubtitleRunCase& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path toolFolder = test::makeTempDir("subtitle-tool");
        const fs::path tool = test::writeSubtitleMediaTool(toolFolder, c.tracks);
        test::CoordinatorHarness h{test::runConfig(test::adapterWithTools(tool))};

        EnqueueDownloadRequest request = h.request("https://media.example/videos/watch/abcdefghijklmnop");
        request.sourceKind = DownloadSourceKind::mediaAdapter;
        MediaDownloadOptions options;
        options.quality = c.quality;
        options.downloadSubtitles = c.downloadSubtitles;
        options.subtitleLanguages = c.languages;
        options.embedThumbnail = false;
        options.generateBilingualSubtitles = c.bilingual;
        request.mediaOptions = options;
        const DownloadTaskRecord added = h.coordinator->enqueue(request).record();
        const DownloadTaskRecord done = h.waitForStatus(added.id, DownloadStatus::completed);
        const std::vector<std::string> log = h.coordinator->logs(added.id);
        ASSERT_EQ(done.status, DownloadStatus::completed) << ::testing::PrintToString(log);
        ASSERT_TRUE(done.finalFilePath);
        const fs::path video(*done.finalFilePath);
        EXPECT_EQ(video.filename(), "Talk.mp4");
        EXPECT_FALSE(done.errorMessage);
        // The tracks stay as the tool wrote them, merged or not.
        for (const auto& [suffix, fixture] : c.tracks) {
            EXPECT_EQ(test::readFile(video.parent_path() / ("Talk." + suffix)),
                      test::readFile(test::testFixture(fixture)))
                << suffix;
        }

        if (c.merged) {
            const fs::path merged = video.parent_path() / *c.merged;
            ASSERT_EQ(done.bilingualSubtitlePath, merged.string()) << ::testing::PrintToString(log);
            EXPECT_EQ(test::textLines(test::readFile(merged)),
                      test::textLines(test::readFile(test::testFixture("subtitles/" + *c.merged))));
            EXPECT_TRUE(anyLineStartsWith(log, "[Subtitles] Generated bilingual SRT: " + *c.merged))
                << ::testing::PrintToString(log);
            EXPECT_EQ(bilingualFilesIn(video.parent_path()), std::vector<fs::path>{merged});
            // The saved list keeps it for the inspector after a restart.
            ASSERT_TRUE(h.store->flush());
            EXPECT_NE(test::readFile(h.store->stateFileURL()).find("\"bilingualSubtitlePath\""), std::string::npos);
        } else {
            EXPECT_FALSE(done.bilingualSubtitlePath);
            EXPECT_TRUE(bilingualFilesIn(video.parent_path()).empty());
            EXPECT_FALSE(anyLineStartsWith(log, "[Subtitles]")) << ::testing::PrintToString(log);
        }
    }
}

}  // namespace
}  // namespace fetchwell
