#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/model/DownloadTaskRecord.h"
#include "core/model/OrphanPartCleaner.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names(const std::vector<OrphanPartItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.fileURL.filename().string());
    return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Appended piece by piece: GCC 12 sees a false overlap in "literal" + std::string&& (-Wrestrict).
std::string partName(const DownloadTaskRecord& t) {
    std::string name = ".";
    name += t.id.uuidString();
    name += ".fetchwell.part";
    return name;
}

DownloadTaskRecord task(DownloadStatus status, const fs::path& folder, const std::string& fileName) {
    DownloadTaskRecord r;
    r.status = status;
    r.baseDestinationDirectory = folder.string();
    r.fileName = fileName;
    return r;
}

TEST(OrphanCleanerTest, NameRule) {
    const std::pair<const char*, bool> rows[] = {
        {".3F2A.fetchwell.part", true},
        {".3F2A.fetchwell.part.meta.json", true},
        {"movie.f137.mp4.part", true},
        {"movie.mp4.ytdl", true},
        {"NOTES.F1.PART", true},
        {"movie.mp4.part", false},
        {"report.pdf", false},
        {"archive.partial", false},
        {"x.fetchwell.part.bak", false},
        // A user's own metadata file is no resume map of ours.
        {"holiday.meta.json", false},
        {"clip.mp4.meta.json", false},
    };
    for (const auto& [name, managed] : rows) {
        EXPECT_EQ(OrphanPartCleaner::isManagedTemporaryFile(fs::path("/d") / name), managed) << name;
    }
    EXPECT_FALSE(OrphanPartCleaner::isManagedTemporaryFile("/d/x.f1.part/"));
}

TEST(OrphanCleanerTest, ScanFindsOnlyUnclaimedTemporaryFiles) {
    fs::path root = test::makeTempDir("orphans");
    for (const char* name : {".3F2A.fetchwell.part", ".3F2A.fetchwell.part.meta.json", "movie.f137.mp4.part",
                             "movie.mp4.ytdl", "NOTES.F1.PART", "movie.mp4.part", "report.pdf", "archive.partial"}) {
        test::writeFile(root / name, "x");
    }
    fs::create_directories(root / "a" / "b" / "c");
    test::writeFile(root / "a" / "one.f1.part", "x");
    test::writeFile(root / "a" / "b" / "two.f1.part", "x");
    test::writeFile(root / "a" / "b" / "c" / "three.f1.part", "x");  // three levels down
    fs::create_directories(root / ".cache");
    test::writeFile(root / ".cache" / "hidden.f1.part", "x");
    fs::path outside = test::makeTempDir("elsewhere");
    test::writeFile(outside / "linked.f1.part", "x");
    fs::create_directory_symlink(outside, root / "link");
    fs::create_symlink(outside / "linked.f1.part", root / "filelink.f1.part");

    auto found = OrphanPartCleaner::scan({root, root, root / "a", root / "missing"}, OrphanPartProtection{});
    EXPECT_EQ(sorted(names(found)),
              sorted({".3F2A.fetchwell.part", ".3F2A.fetchwell.part.meta.json", "movie.f137.mp4.part", "movie.mp4.ytdl",
                      "NOTES.F1.PART", "one.f1.part", "two.f1.part"}));
    EXPECT_TRUE(OrphanPartCleaner::scan({root / "missing"}, OrphanPartProtection{}).empty());
}

TEST(OrphanCleanerTest, LargestFirstInFoundOrder) {
    fs::path root = test::makeTempDir("orphans");
    test::writeFile(root / "small.f1.part", std::string(10, 'x'));
    fs::create_directories(root / "s");
    test::writeFile(root / "s" / "big1.f1.part", std::string(300, 'x'));
    test::writeFile(root / "s" / "big2.f1.part", std::string(300, 'x'));
    auto found = OrphanPartCleaner::scan({root}, OrphanPartProtection{});
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].sizeBytes, 300);
    EXPECT_EQ(found[1].sizeBytes, 300);
    EXPECT_EQ(found[2].fileURL.filename(), "small.f1.part");
    EXPECT_TRUE(found[2].modifiedAt.has_value());
    EXPECT_EQ(OrphanPartItem("/x", -4, std::nullopt).sizeBytes, 0);
}

TEST(OrphanCleanerTest, StagingPathsProtectPartAndResumeMap) {
    fs::path root = test::makeTempDir("orphans");
    fs::create_directories(root / "sub");
    test::writeFile(root / "sub" / ".A.fetchwell.part", "x");
    test::writeFile(root / "sub" / ".A.fetchwell.part.meta.json", "x");
    test::writeFile(root / "sub" / ".B.fetchwell.part", "x");
    OrphanPartProtection protection;
    protection.protectStagingPath((root / "sub" / "." / ".." / "sub" / ".A.fetchwell.part").string());
    EXPECT_EQ(names(OrphanPartCleaner::scan({root}, protection)), std::vector<std::string>{".B.fetchwell.part"});
}

// Part files of tasks that can still resume (also failed ones, which the user may retry) are
// never listed; completed and cancelled tasks no longer need theirs.
TEST(OrphanCleanerTest, TasksThatCanResumeKeepTheirFiles) {
    fs::path root = test::makeTempDir("orphans");
    std::vector<DownloadTaskRecord> tasks;
    struct Row {
        DownloadStatus status;
        bool kept;
    };
    const Row rows[] = {
        {DownloadStatus::queued, true},     {DownloadStatus::probing, true},    {DownloadStatus::downloading, true},
        {DownloadStatus::paused, true},     {DownloadStatus::verifying, true},  {DownloadStatus::failed, true},
        {DownloadStatus::completed, false}, {DownloadStatus::cancelled, false},
    };
    std::vector<std::string> expected;
    for (const auto& row : rows) {
        auto t = task(row.status, root, std::string(zanth::enumName(row.status)) + ".mp4");
        std::string part = partName(t);
        test::writeFile(root / part, "x");
        test::writeFile(root / (part + ".meta.json"), "x");
        // The media tool's partial file of the task's output name, in a subfolder.
        std::string media = std::string(zanth::enumName(row.status)) + ".f137.mp4.part";
        fs::create_directories(root / "Videos");
        test::writeFile(root / "Videos" / media, "x");
        if (row.status == DownloadStatus::paused) t.stagingPartPath = (root / part).string();
        if (!row.kept) {
            expected.push_back(part);
            expected.push_back(part + ".meta.json");
            expected.push_back(media);
        }
        tasks.push_back(t);
    }
    // A part file of no task at all.
    test::writeFile(root / ".00000000-0000-4000-8000-0000000000FF.fetchwell.part", "x");
    expected.push_back(".00000000-0000-4000-8000-0000000000FF.fetchwell.part");

    auto found = OrphanPartCleaner::scan({root}, tasks);
    EXPECT_EQ(sorted(names(found)), sorted(expected));

    // Checked again at delete time: a list built while the task was cancelled deletes nothing
    // once it is queued again.
    auto& revived = tasks[7];
    auto stale = OrphanPartCleaner::scan({root}, tasks);
    revived.status = DownloadStatus::queued;
    auto result = OrphanPartCleaner::deleteItems(stale, tasks);
    EXPECT_EQ(result.deletedCount, static_cast<std::int64_t>(expected.size()) - 3);
    EXPECT_TRUE(fs::exists(root / partName(revived)));
    EXPECT_TRUE(fs::exists(root / "Videos" / "cancelled.f137.mp4.part"));
    EXPECT_FALSE(fs::exists(root / partName(tasks[6])));
    for (const auto& t : tasks) {
        if (t.status != DownloadStatus::completed) {
            EXPECT_TRUE(fs::exists(root / partName(t))) << zanth::enumName(t.status);
        }
    }
}

// A media task's hidden work folder is entered wherever the walk meets it: what the tool left for
// a task that can no longer resume is listed and removed with the folder, whatever its names; the
// folder of a task that can resume is left alone.
TEST(OrphanCleanerTest, MediaWorkFoldersOfTasksThatCannotResumeAreCleared) {
    const fs::path root = test::makeTempDir("orphans");
    const auto cancelled = task(DownloadStatus::cancelled, root, "Clip.mp4");
    const auto paused = task(DownloadStatus::paused, root, "Other.mp4");
    const fs::path gone = root / "Videos" / ("." + cancelled.id.uuidString() + ".fetchwell.media");
    const fs::path kept = root / ("." + paused.id.uuidString() + ".fetchwell.media");
    const fs::path inHidden = root / ".cache" / ("." + cancelled.id.uuidString() + ".fetchwell.media");
    for (const fs::path& folder : {gone, kept, inHidden}) fs::create_directories(folder);
    test::writeFile(gone / "Clip.f137.mp4.part-Frag3", std::string(30, 'x'));
    test::writeFile(gone / "Clip.mp4.ytdl", std::string(20, 'x'));
    test::writeFile(gone / "Clip.mp4", std::string(10, 'x'));
    test::writeFile(kept / "Other.mp4.part", "x");
    test::writeFile(inHidden / "Clip.mp4.part", "x");
    const fs::path outside = test::makeTempDir("target");
    test::writeFile(outside / "precious.mp4", "x");
    fs::create_symlink(outside / "precious.mp4", gone / "link.mp4");

    const std::vector<DownloadTaskRecord> tasks{cancelled, paused};
    const auto found = OrphanPartCleaner::scan({root}, tasks);
    EXPECT_EQ(names(found), (std::vector<std::string>{"Clip.f137.mp4.part-Frag3", "Clip.mp4.ytdl", "Clip.mp4"}));

    // A work folder swapped for a link since the scan is not followed.
    const fs::path swapped = root / ("." + cancelled.id.uuidString() + ".fetchwell.media");
    fs::create_directory_symlink(outside, swapped);
    EXPECT_EQ(OrphanPartCleaner::deleteItems({{swapped / "precious.mp4", 1, std::nullopt}}, tasks).deletedCount, 0);
    EXPECT_TRUE(fs::exists(outside / "precious.mp4"));
    // The paused task's own files stay, also when a list names them.
    EXPECT_EQ(OrphanPartCleaner::deleteItems({{kept / "Other.mp4.part", 1, std::nullopt}}, tasks).deletedCount, 0);

    fs::remove(gone / "link.mp4");
    EXPECT_EQ(OrphanPartCleaner::deleteItems(found, tasks), (OrphanPartDeletion{3, 60}));
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(fs::exists(kept / "Other.mp4.part"));
}

TEST(OrphanCleanerTest, DeleteRemovesOnlyListedTemporaryFiles) {
    fs::path root = test::makeTempDir("orphans");
    test::writeFile(root / "keep.pdf", "x");
    test::writeFile(root / "a.f1.part", std::string(100, 'x'));
    test::writeFile(root / "b.ytdl", std::string(50, 'x'));
    test::writeFile(root / "notes.meta.json", "x");
    fs::create_directories(root / "dir.f2.part");
    std::vector<OrphanPartItem> items{
        {root / "keep.pdf", 1, std::nullopt},      {root / "notes.meta.json", 1, std::nullopt},
        {root / "a.f1.part", 100, std::nullopt},   {root / "b.ytdl", 50, std::nullopt},
        {root / "gone.f1.part", 70, std::nullopt}, {root / "dir.f2.part", 10, std::nullopt},
    };
    auto result = OrphanPartCleaner::deleteItems(items, OrphanPartProtection{});
    EXPECT_EQ(result, (OrphanPartDeletion{2, 150}));
    EXPECT_TRUE(fs::exists(root / "keep.pdf"));
    EXPECT_TRUE(fs::exists(root / "notes.meta.json"));
    EXPECT_TRUE(fs::is_directory(root / "dir.f2.part"));
    EXPECT_FALSE(fs::exists(root / "a.f1.part"));

    // A link swapped in for a listed file is not followed or removed.
    fs::path outside = test::makeTempDir("target");
    test::writeFile(outside / "precious.f1.part", "x");
    fs::create_symlink(outside / "precious.f1.part", root / "swap.f1.part");
    EXPECT_EQ(
        OrphanPartCleaner::deleteItems({{root / "swap.f1.part", 1, std::nullopt}}, OrphanPartProtection{}).deletedCount,
        0);
    EXPECT_TRUE(fs::exists(outside / "precious.f1.part"));
}

}  // namespace
}  // namespace fetchwell
