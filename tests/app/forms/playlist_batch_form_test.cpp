/*
 * Takes the playlist sheet's state from a scan to the request that queues it. Made-up playlist
 * data goes in through probeStarted and probeSucceeded, which fill the list and tick the available
 * entries; toggles and range expressions then change the ticks, and request() sends what is
 * ticked. The shared state is selectedEntryIDs, on which selectedItems, queueEnabled and request
 * all depend. An unavailable entry does not count as chosen even when its ID is put into that set
 * directly. A failed or running scan keeps the earlier list and its ticks.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/forms/PlaylistBatchSheetForm.h"
#include "core/model/SmartFolderRouter.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

using zanth::ZanthLanguage;

constexpr const char* kList = "https://www.youtube.com/playlist?list=PL1";

// Entries 1..count titled "Video n"; the indexes in `unavailable` are private videos.
PlaylistMetadataInfo playlist(int count, std::set<int> unavailable = {}, std::int64_t firstIndex = 1) {
    PlaylistMetadataInfo info;
    info.title = "Course";
    for (int i = 0; i < count; ++i) {
        PlaylistEntryInfo entry;
        // The index follows firstIndex, not the position in the list: playlist(3, {}, 5) gives
        // entries 5, 6 and 7. The unavailable set is matched against these indexes, and the IDs
        // are built from them too.
        entry.index = firstIndex + i;
        entry.id = "id" + std::to_string(entry.index);
        entry.title = "Video " + std::to_string(entry.index);
        entry.urlString = "https://www.youtube.com/watch?v=" + entry.id;
        entry.isUnavailable = unavailable.contains(static_cast<int>(entry.index));
        info.entries.push_back(entry);
    }
    return info;
}

// Brings a form to the state after a successful scan. The playlist comes in by value and is moved
// on, so a caller can go on changing its own copy and scan it again.
PlaylistBatchFormState scanned(PlaylistMetadataInfo info) {
    FetchwellSettings settings;
    settings.defaultDownloadDirectory = "/tmp/dl";
    PlaylistBatchFormState form = PlaylistBatchFormState::make(kList, settings);
    form.probeStarted();
    form.probeSucceeded(kList, std::move(info));
    return form;
}

std::vector<std::int64_t> chosenIndexes(const PlaylistBatchFormState& form) {
    std::vector<std::int64_t> out;
    for (const auto& item : form.selectedItems()) out.push_back(item.playlistIndex);
    return out;
}

// The footer names the folder the download side makes; the summary line says who made the list
// and how long it runs.
TEST(PlaylistBatchFormTest, BatchFolderAndSummaryLine) {
    PlaylistMetadataInfo info = playlist(3, {3});
    // Five characters are each replaced by one underscore: the colon, the slash, both angle
    // brackets and the invisible right-to-left override U+202E. The last two explain the double
    // underscore at the end of the cleaned name.
    info.title = "Rock: Best/Of <b>\u202E";
    info.uploader = "Some Channel";
    info.entries[0].durationSeconds = 1800;
    info.entries[1].durationSeconds = 1805.4;
    PlaylistBatchFormState form = scanned(info);
    const std::string cleaned = "Rock_ Best_Of _b__";  // the slash stays part of the name
    EXPECT_EQ(form.batchFolder(true), "Videos/" + cleaned);
    EXPECT_EQ(form.batchFolder(false), cleaned) << "without smart folders only the playlist's folder";
    form.options.quality = MediaQualityPreset::audioMP3;
    EXPECT_EQ(form.batchFolder(true), "Audio/" + cleaned);
    // Without a playlist subfolder there is no batch folder to name, even with smart folders on.
    // The same holds for a form that has no list yet.
    form.options.createPlaylistSubfolder = false;
    EXPECT_EQ(form.batchFolder(true), std::nullopt);
    EXPECT_EQ(PlaylistBatchFormState::make(kList, FetchwellSettings{}).batchFolder(true), std::nullopt);

    // 1800 plus 1805.4 seconds is 3605.4, shown as 1:00:05. The count is 2 for three entries
    // because the third is unavailable.
    EXPECT_EQ(form.summaryDetails(ZanthLanguage::en), "Some Channel  ·  2 videos  ·  1:00:05");
    EXPECT_EQ(form.summaryDetails(ZanthLanguage::tr), "Some Channel  ·  2 video  ·  1:00:05");
    info.uploader = "";
    for (PlaylistEntryInfo& entry : info.entries) entry.durationSeconds.reset();
    EXPECT_EQ(scanned(info).summaryDetails(ZanthLanguage::en), "2 videos") << "no empty uploader, no clock at 0";
}

TEST(PlaylistBatchFormTest, ScanFilterAndUnavailableEntries) {
    PlaylistBatchFormState form = scanned(playlist(80, {2}));
    EXPECT_EQ(form.selectedItems().size(), 79u) << "every available entry, the private one not";
    form.toggle("id2");
    EXPECT_EQ(form.selectedItems().size(), 79u) << "an unavailable entry cannot be ticked";
    // The blanks must be trimmed, or "Video 7" would not match. The 7 is looked for anywhere in
    // the title, which gives 7, 17 and so on up to 67, and then 70 to 79.
    form.titleFilter = " 7 ";
    std::vector<std::int64_t> shown;
    for (const auto& entry : form.filteredEntries()) shown.push_back(entry.index);
    EXPECT_EQ(shown, (std::vector<std::int64_t>{7, 17, 27, 37, 47, 57, 67, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79}));
    form.selectedEntryIDs.clear();
    form.selectAllAvailable();
    EXPECT_EQ(form.selectedItems().size(), 79u) << "All also ticks what the filter hides";
}

TEST(PlaylistBatchFormTest, RangeSelection) {
    struct Case {
        std::string expression;
        std::vector<std::int64_t> expected;  // empty: the earlier selection (1 only) stays
    };
    // Commas separate parts, and a part that cannot be read is skipped: "x,3" still ticks 3.
    // Reversed bounds are swapped, and numbers outside the list tick nothing, so "18-999999999"
    // ends at 20. In "5--7" the second bound is -7, and the swapped range from -7 to 5 ticks 1 to
    // 5. "-3" and "3-" lack a bound and change nothing.
    const std::vector<Case> cases{
        {"10-5", {5, 6, 7, 8, 9, 10}},
        {"0-3", {1, 2, 3}},
        {"99", {}},
        {"x,3", {3}},
        {"1-2-3", {}},
        {"-3", {}},
        {"3-", {}},
        {"5--7", {1, 2, 3, 4, 5}},
        {"2-+3", {2, 3}},
        {"+4", {4}},
        {" 2 , 4 - 5 ", {2, 4, 5}},
        {"18-999999999", {18, 19, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        PlaylistBatchFormState form = scanned(playlist(20));
        // Only entry 1 is ticked beforehand, so an expression that is turned down shows up as
        // exactly that one entry.
        form.selectedEntryIDs = {"id1"};
        form.rangeExpression = c.expression;
        form.applyRangeSelection();
        EXPECT_EQ(chosenIndexes(form), c.expected.empty() ? std::vector<std::int64_t>{1} : c.expected);
    }
    // Huge indexes: the entries are walked, not the numbers up to the highest one.
    PlaylistBatchFormState huge = scanned(playlist(3, {}, 999'999'990));
    huge.rangeExpression = "1-999999999";
    huge.applyRangeSelection();
    EXPECT_EQ(chosenIndexes(huge), (std::vector<std::int64_t>{999'999'990, 999'999'991, 999'999'992}));
    // A range over indexes the list does not have empties the selection.
    PlaylistBatchFormState later = scanned(playlist(3, {}, 5));
    // Unlike the lone 99 above, which leaves the selection alone, this range replaces it: 1 to 3
    // meets none of the entries 5, 6 and 7, so the three ticks from the scan are gone.
    later.rangeExpression = "1-3";
    later.applyRangeSelection();
    EXPECT_TRUE(later.selectedItems().empty());
}

// Queue is enabled exactly while entries of the list on screen are ticked: a scan running or
// failed, or another link in the field, leaves the list and its ticks, and Queue sends them.
TEST(PlaylistBatchFormTest, QueueIsEnabledWhileEntriesOnScreenAreTicked) {
    struct Case {
        const char* name;
        std::function<void(PlaylistBatchFormState&)> change;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {"just scanned", [](PlaylistBatchFormState&) {}, true},
        {"a rescan runs", [](PlaylistBatchFormState& f) { f.probeStarted(); }, true},
        {"a rescan of another link failed",
         [](PlaylistBatchFormState& f) {
             f.urlInput = "https://www.youtube.com/playlist?list=OTHER";
             f.probeStarted();
             f.probeFailed("ERROR: The playlist does not exist");
         },
         true},
        {"another link typed", [](PlaylistBatchFormState& f) { f.urlInput = "https://example.com/x"; }, true},
        {"the field emptied", [](PlaylistBatchFormState& f) { f.urlInput.clear(); }, true},
        {"nothing ticked", [](PlaylistBatchFormState& f) { f.selectedEntryIDs.clear(); }, false},
        {"only an unavailable entry ticked", [](PlaylistBatchFormState& f) { f.selectedEntryIDs = {"id3"}; }, false},
        {"a failed rescan with nothing ticked",
         [](PlaylistBatchFormState& f) {
             f.selectedEntryIDs.clear();
             f.probeStarted();
             f.probeFailed("Invalid URL: x");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The scan ticks entries 1 and 2, as 3 is unavailable. The row that sets "id3" directly
        // goes past toggle(), so queueEnabled cannot just ask whether the set is empty.
        PlaylistBatchFormState form = scanned(playlist(3, {3}));
        c.change(form);
        EXPECT_EQ(form.queueEnabled(), c.enabled);
        if (c.enabled) {
            EXPECT_EQ(form.request().items.size(), 2u) << "the ticks on screen are sent";
        }
    }
    // Before any list there is nothing to send.
    PlaylistBatchFormState empty = PlaylistBatchFormState::make(kList, FetchwellSettings{});
    EXPECT_FALSE(empty.queueEnabled());
}

// A rescan (Return in the link field) ticks every available video, whatever the range field
// shows; the field keeps its text.
TEST(PlaylistBatchFormTest, ARescanTicksEveryAvailableVideo) {
    struct Case {
        std::string range;
        std::vector<std::int64_t> ticked;
    };
    const std::vector<Case> cases{
        {"2-3", {1, 2, 3, 4}}, {" 4 ", {1, 2, 3, 4}}, {"", {1, 2, 3, 4}},
        {"x", {1, 2, 3, 4}},   {"99", {1, 2, 3, 4}},  {"1-4", {1, 2, 4}},  // an unavailable video is never ticked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        // Only the "1-4" row has an unavailable entry, and it has to be the same one in both scans
        // for the expected 1, 2 and 4.
        PlaylistBatchFormState form = scanned(playlist(4, c.range == "1-4" ? std::set<int>{3} : std::set<int>{}));
        form.rangeExpression = c.range;
        // Applied before the rescan so that the ticks can differ from the full list: "2-3" leaves
        // two, and the rescan must bring back all four.
        form.applyRangeSelection();
        form.probeStarted();
        form.probeSucceeded(kList, playlist(4, c.range == "1-4" ? std::set<int>{3} : std::set<int>{}));
        EXPECT_EQ(chosenIndexes(form), c.ticked);
        EXPECT_EQ(form.request().items.size(), c.ticked.size());  // Queue takes what is ticked
        EXPECT_EQ(form.rangeExpression, c.range);
    }
}

TEST(PlaylistBatchFormTest, QueueRequest) {
    PlaylistBatchFormState form = scanned(playlist(3, {3}));

    // The retry offer needs two things: a failure whose message asks to sign in, and browser
    // cookies still being off. Turning them on withdraws the offer while the error still stands.
    EXPECT_FALSE(form.retryWithCookiesShown());
    form.probeFailed("ERROR: Sign in to confirm your age");
    EXPECT_TRUE(form.retryWithCookiesShown());
    form.options.useBrowserCookies = true;
    EXPECT_FALSE(form.retryWithCookiesShown());

    form.options.quality = MediaQualityPreset::audioOPUS;
    form.destinationDirectory = "/music";
    // The failed probe above has not cleared the list, so the title and the two available entries
    // of the earlier scan are still sent.
    const PlaylistBatchRequest request = form.request();
    EXPECT_EQ(request.playlistTitle, "Course");
    ASSERT_EQ(request.items.size(), 2u);
    EXPECT_EQ(request.items[1].playlistIndex, 2);
    EXPECT_EQ(request.items[1].title, "Video 2");
    // The folder is a field of the form, not of its options; request() has to copy it into the
    // options it sends.
    EXPECT_EQ(request.options.baseDestinationDirectory, "/music");
    // The subtitle choice is sent as it stands: an audio quality only greys its switch.
    EXPECT_TRUE(request.options.downloadSubtitles);
    EXPECT_EQ(request.options.subtitleLanguages, form.options.subtitleLanguages);
    EXPECT_TRUE(request.customHeaders.empty());

    // Scan needs both a link that is more than blanks and the flag passed in; each form here lacks
    // one of the two.
    EXPECT_FALSE(PlaylistBatchFormState::make("  ", FetchwellSettings{}).scanEnabled(true));
    EXPECT_FALSE(PlaylistBatchFormState::make(kList, FetchwellSettings{}).scanEnabled(false));
}

}  // namespace
}  // namespace fetchwell
