#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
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

std::string workFolderName(const DownloadTaskRecord& t) {
    std::string name = ".";
    name += t.id.uuidString();
    name += ".fetchwell.media";
    return name;
}

// An item as a scan of `scanned` finds `file` now.
OrphanPartItem foundAs(const fs::path& file, const fs::path& scanned) {
    struct stat st {};
    EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
    return OrphanPartItem(
        file, static_cast<std::int64_t>(st.st_size), std::nullopt,
        OrphanPartOrigin{scanned, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
}

DownloadTaskRecord task(DownloadStatus status, const fs::path& folder, const std::string& fileName) {
    DownloadTaskRecord r;
    r.status = status;
    r.baseDestinationDirectory = folder.string();
    r.fileName = fileName;
    return r;
}

// Outside a media task's work folder only the engine's own names are ours: the media tool's
// names are also what users and their own tools call their files. Inside one, the tool's
// temporary names and the folder's version record, and still nothing a user put there.
TEST(OrphanCleanerTest, NameRule) {
    struct Row {
        const char* name;
        bool outside, inWorkFolder;
    };
    const Row rows[] = {
        {".3F2A.fetchwell.part", true, true},
        {".3F2A.fetchwell.part.meta.json", true, true},
        {"movie.f137.mp4.part", false, true},
        {"movie.mp4.ytdl", false, true},
        {"NOTES.F1.PART", false, true},
        {"movie.mp4.part", false, true},
        {"song.flac.part", false, true},
        {"report.final.part", false, true},
        {"Clip.f137.mp4.part-Frag3", false, true},
        {"Clip.temp.mp4", false, true},
        {"Clip.f137.mp4", false, true},
        {".fetchwell.source.json", false, true},
        {"report.pdf", false, false},
        {"archive.partial", false, false},
        {"x.fetchwell.part.bak", false, false},
        {"my-notes.txt", false, false},
        {"Clip.mp4", false, false},
        // A user's own metadata file is no resume map of ours.
        {"holiday.meta.json", false, false},
        {"clip.mp4.meta.json", false, false},
    };
    const fs::path work = "/d/.3F2A.fetchwell.media";
    for (const auto& row : rows) {
        EXPECT_EQ(OrphanPartCleaner::isManagedTemporaryFile(fs::path("/d") / row.name), row.outside) << row.name;
        EXPECT_EQ(OrphanPartCleaner::isManagedTemporaryFile(work / row.name), row.inWorkFolder) << row.name;
    }
    EXPECT_FALSE(OrphanPartCleaner::isManagedTemporaryFile("/d/x.fetchwell.part/"));
}

// A download saved straight into a home folder makes the scan walk it: only our own names are
// found there, never the user's own partial files or their tool's.
TEST(OrphanCleanerTest, ScanFindsOnlyUnclaimedTemporaryFiles) {
    fs::path root = test::makeTempDir("orphans");
    for (const char* name : {".3F2A.fetchwell.part", ".3F2A.fetchwell.part.meta.json", "movie.f137.mp4.part",
                             "movie.mp4.ytdl", "NOTES.F1.PART", "movie.mp4.part", "report.pdf", "archive.partial"}) {
        test::writeFile(root / name, "x");
    }
    fs::create_directories(root / "Music");
    fs::create_directories(root / "Documents" / "Work");
    test::writeFile(root / "Music" / "song.flac.part", "x");
    test::writeFile(root / "Documents" / "Work" / "report.final.part", "x");
    test::writeFile(root / "Documents" / "video.f137.mp4.part", "x");
    const fs::path work = root / "Videos" / ".3F2B.fetchwell.media";
    fs::create_directories(work);
    for (const char* name : {"clip.f137.mp4.part", "clip.mp4.ytdl", ".fetchwell.source.json", "my-notes.txt"}) {
        test::writeFile(work / name, "x");
    }
    fs::create_directories(root / "a" / "b" / "c");
    test::writeFile(root / "a" / "one.fetchwell.part", "x");
    test::writeFile(root / "a" / "b" / "two.fetchwell.part", "x");
    test::writeFile(root / "a" / "b" / "c" / "three.fetchwell.part", "x");  // three levels down
    fs::create_directories(root / ".cache");
    test::writeFile(root / ".cache" / "hidden.fetchwell.part", "x");
    fs::path outside = test::makeTempDir("elsewhere");
    test::writeFile(outside / "linked.fetchwell.part", "x");
    fs::create_directory_symlink(outside, root / "link");
    fs::create_symlink(outside / "linked.fetchwell.part", root / "filelink.fetchwell.part");

    auto found = OrphanPartCleaner::scan({root, root, root / "a", root / "missing"}, OrphanPartProtection{});
    EXPECT_EQ(sorted(names(found)),
              sorted({".3F2A.fetchwell.part", ".3F2A.fetchwell.part.meta.json", "clip.f137.mp4.part", "clip.mp4.ytdl",
                      ".fetchwell.source.json", "one.fetchwell.part", "two.fetchwell.part"}));
    EXPECT_TRUE(OrphanPartCleaner::scan({root / "missing"}, OrphanPartProtection{}).empty());
}

TEST(OrphanCleanerTest, LargestFirstInFoundOrder) {
    fs::path root = test::makeTempDir("orphans");
    test::writeFile(root / "small.fetchwell.part", std::string(10, 'x'));
    fs::create_directories(root / "s");
    test::writeFile(root / "s" / "big1.fetchwell.part", std::string(300, 'x'));
    test::writeFile(root / "s" / "big2.fetchwell.part", std::string(300, 'x'));
    auto found = OrphanPartCleaner::scan({root}, OrphanPartProtection{});
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].sizeBytes, 300);
    EXPECT_EQ(found[1].sizeBytes, 300);
    EXPECT_EQ(found[2].fileURL.filename(), "small.fetchwell.part");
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
        // The media tool's partial file in the task's work folder, in a subfolder.
        std::string media = std::string(zanth::enumName(row.status)) + ".f137.mp4.part";
        fs::create_directories(root / "Videos" / workFolderName(t));
        test::writeFile(root / "Videos" / workFolderName(t) / media, "x");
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
    EXPECT_TRUE(fs::exists(root / "Videos" / workFolderName(revived) / "cancelled.f137.mp4.part"));
    EXPECT_FALSE(fs::exists(root / partName(tasks[6])));
    for (const auto& t : tasks) {
        if (t.status != DownloadStatus::completed) {
            EXPECT_TRUE(fs::exists(root / partName(t))) << zanth::enumName(t.status);
        }
    }
}

// A media task's hidden work folder is entered wherever the walk meets it: the temporary files the
// tool left for a task that can no longer resume are listed and removed, and the folder with
// them once nothing else is left in it; what the user put there stays. The folder of a task that
// can resume is left alone.
TEST(OrphanCleanerTest, MediaWorkFoldersOfTasksThatCannotResumeAreCleared) {
    const fs::path root = test::makeTempDir("orphans");
    const auto cancelled = task(DownloadStatus::cancelled, root, "Clip.mp4");
    const auto removed = task(DownloadStatus::cancelled, root, "Song.m4a");
    const auto paused = task(DownloadStatus::paused, root, "Other.mp4");
    const fs::path withNotes = root / "Videos" / workFolderName(cancelled);
    const fs::path emptied = root / workFolderName(removed);
    const fs::path kept = root / workFolderName(paused);
    const fs::path inHidden = root / ".cache" / workFolderName(cancelled);
    for (const fs::path& folder : {withNotes, emptied, kept, inHidden}) fs::create_directories(folder);
    test::writeFile(withNotes / "Clip.f137.mp4.part-Frag3", std::string(30, 'x'));
    test::writeFile(withNotes / "Clip.mp4.ytdl", std::string(20, 'x'));
    test::writeFile(withNotes / "my-notes.txt", std::string(5, 'x'));
    test::writeFile(emptied / "Song.m4a.part", std::string(10, 'x'));
    test::writeFile(kept / "Other.mp4.part", "x");
    test::writeFile(inHidden / "Clip.mp4.part", "x");

    const std::vector<DownloadTaskRecord> tasks{cancelled, removed, paused};
    const auto found = OrphanPartCleaner::scan({root}, tasks);
    EXPECT_EQ(names(found), (std::vector<std::string>{"Clip.f137.mp4.part-Frag3", "Clip.mp4.ytdl", "Song.m4a.part"}));

    // The paused task's own files stay, also when a list names them.
    EXPECT_EQ(OrphanPartCleaner::deleteItems({foundAs(kept / "Other.mp4.part", root)}, tasks).deletedCount, 0);
    EXPECT_EQ(OrphanPartCleaner::deleteItems(found, tasks), (OrphanPartDeletion{3, 60}));
    EXPECT_FALSE(fs::exists(emptied));
    EXPECT_EQ(test::readFile(withNotes / "my-notes.txt"), "xxxxx");
    EXPECT_FALSE(fs::exists(withNotes / "Clip.mp4.ytdl"));
    EXPECT_TRUE(fs::exists(kept / "Other.mp4.part"));
}

// Only what a scan found, by its identity, is removed: a list built elsewhere, a name that fails
// the rule, a file gone since, and a folder in a listed file's place remove nothing.
TEST(OrphanCleanerTest, DeleteRemovesOnlyListedTemporaryFiles) {
    fs::path root = test::makeTempDir("orphans");
    test::writeFile(root / "keep.pdf", "x");
    test::writeFile(root / ".a.fetchwell.part", std::string(100, 'x'));
    test::writeFile(root / ".a.fetchwell.part.meta.json", std::string(50, 'x'));
    test::writeFile(root / "notes.meta.json", "x");
    test::writeFile(root / "built.fetchwell.part", "x");
    test::writeFile(root / "gone.fetchwell.part", "x");
    fs::create_directories(root / "dir.fetchwell.part");
    auto items = OrphanPartCleaner::scan({root}, OrphanPartProtection{});
    items.push_back(foundAs(root / "keep.pdf", root));
    items.push_back(foundAs(root / "notes.meta.json", root));
    items.push_back(foundAs(root / "dir.fetchwell.part", root));
    items.push_back({root / "built.fetchwell.part", 1, std::nullopt});
    std::erase_if(items, [&](const OrphanPartItem& item) {
        return item.fileURL.filename() == "built.fetchwell.part" && item.origin;
    });
    fs::remove(root / "gone.fetchwell.part");
    EXPECT_EQ(OrphanPartCleaner::deleteItems(items, OrphanPartProtection{}), (OrphanPartDeletion{2, 150}));
    for (const char* name : {"keep.pdf", "notes.meta.json", "built.fetchwell.part", "dir.fetchwell.part"}) {
        EXPECT_TRUE(fs::exists(root / name)) << name;
    }
    EXPECT_FALSE(fs::exists(root / ".a.fetchwell.part"));
}

// Between scan and clean, the listed file, its folder or a work folder is swapped for a link or
// another file (by another user of a shared folder, or by the user): nothing is removed but the
// very file the scan found, and never through a link.
TEST(OrphanCleanerTest, DeleteNeverFollowsWhatWasSwappedInSinceTheScan) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& sub, const fs::path& victim)> swap;
        std::int64_t deleted;
    };
    const std::vector<Case> cases = {
        {"untouched", [](const fs::path&, const fs::path&) {}, 2},
        {"folder renamed, a link to another folder holding the same names put in its place",
         [](const fs::path& sub, const fs::path& victim) {
             fs::rename(sub, sub.string() + "-old");
             fs::create_directory_symlink(victim, sub);
         },
         0},
        {"folder renamed, a link to it put in its place",
         [](const fs::path& sub, const fs::path&) {
             fs::rename(sub, sub.string() + "-old");
             fs::create_directory_symlink(sub.string() + "-old", sub);
         },
         0},
        {"files replaced by others of the same names",
         [](const fs::path& sub, const fs::path&) {
             fs::rename(sub / ".1.fetchwell.part", sub / "x");
             test::writeFile(sub / ".1.fetchwell.part", "other");
             fs::rename(sub / ".2.fetchwell.media" / "clip.mp4.part", sub / "y");
             test::writeFile(sub / ".2.fetchwell.media" / "clip.mp4.part", "other");
         },
         0},
        {"files replaced by links to the victim's",
         [](const fs::path& sub, const fs::path& victim) {
             fs::remove(sub / ".1.fetchwell.part");
             fs::create_symlink(victim / ".1.fetchwell.part", sub / ".1.fetchwell.part");
             fs::remove(sub / ".2.fetchwell.media" / "clip.mp4.part");
             fs::create_symlink(victim / ".2.fetchwell.media" / "clip.mp4.part",
                                sub / ".2.fetchwell.media" / "clip.mp4.part");
         },
         0},
        {"work folder renamed, a link to the victim's put in its place",
         [](const fs::path& sub, const fs::path& victim) {
             fs::rename(sub / ".2.fetchwell.media", sub / "moved");
             fs::create_directory_symlink(victim / ".2.fetchwell.media", sub / ".2.fetchwell.media");
         },
         1},
    };
    for (const auto& c : cases) {
        const fs::path root = test::makeTempDir("shared");
        const fs::path sub = root / "proj";
        const fs::path victim = test::makeTempDir("victim");
        for (const fs::path& folder : {sub, victim}) {
            fs::create_directories(folder / ".2.fetchwell.media");
            test::writeFile(folder / ".1.fetchwell.part", "part");
            test::writeFile(folder / ".2.fetchwell.media" / "clip.mp4.part", "media");
        }
        const auto items = OrphanPartCleaner::scan({root}, OrphanPartProtection{});
        ASSERT_EQ(items.size(), 2u) << c.name;
        c.swap(sub, victim);
        EXPECT_EQ(OrphanPartCleaner::deleteItems(items, OrphanPartProtection{}).deletedCount, c.deleted) << c.name;
        EXPECT_TRUE(fs::exists(victim / ".1.fetchwell.part")) << c.name;
        EXPECT_TRUE(fs::exists(victim / ".2.fetchwell.media" / "clip.mp4.part")) << c.name;
    }
}

// In a folder shared with other users, their downloads' files are theirs: never listed, never
// removed, whatever their names.
TEST(OrphanCleanerTest, OnlyTheUsersOwnFilesAreListedAndRemoved) {
    const fs::path root = test::makeTempDir("shared");
    test::writeFile(root / ".1.fetchwell.part", "x");
    fs::create_directories(root / ".2.fetchwell.media");
    test::writeFile(root / ".2.fetchwell.media" / "clip.mp4.part", "x");
    const auto mine = OrphanPartCleaner::scan({root}, OrphanPartProtection{});
    ASSERT_EQ(mine.size(), 2u);

    OrphanPartProtection someoneElse;
    someoneElse.setUser(::geteuid() + 1);
    EXPECT_TRUE(OrphanPartCleaner::scan({root}, someoneElse).empty());
    EXPECT_EQ(OrphanPartCleaner::deleteItems(mine, someoneElse).deletedCount, 0);
    EXPECT_TRUE(fs::exists(root / ".1.fetchwell.part"));

    // A file another user owns, where the tests may give one away.
    test::writeFile(root / ".3.fetchwell.part", "x");
    if (test::giveToAnotherUser(root / ".3.fetchwell.part")) {
        EXPECT_EQ(OrphanPartCleaner::scan({root}, OrphanPartProtection{}).size(), 2u);
        EXPECT_EQ(OrphanPartCleaner::deleteItems({foundAs(root / ".3.fetchwell.part", root)}, OrphanPartProtection{})
                      .deletedCount,
                  0);
        EXPECT_TRUE(fs::exists(root / ".3.fetchwell.part"));
    }
}

// What tasks started during a scan need is dropped from its list.
TEST(OrphanCleanerTest, DropProtectedDropsWhatTasksNowNeed) {
    const fs::path root = test::makeTempDir("orphans");
    const auto started = task(DownloadStatus::downloading, root, "a.bin");
    const auto done = task(DownloadStatus::completed, root, "b.bin");
    test::writeFile(root / partName(started), "x");
    test::writeFile(root / partName(done), "x");
    auto items = OrphanPartCleaner::scan({root}, std::vector<DownloadTaskRecord>{done});
    ASSERT_EQ(items.size(), 2u);
    OrphanPartCleaner::dropProtected(items, OrphanPartProtection::forTasks({started, done}));
    EXPECT_EQ(names(items), std::vector<std::string>{partName(done)});
}

}  // namespace
}  // namespace fetchwell
