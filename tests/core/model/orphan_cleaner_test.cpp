#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/model/DownloadTaskRecord.h"
#include "core/model/OrphanPartCleaner.h"
#include "core/model/PartFileHold.h"
#include "kit/platform/UniqueFd.h"
#include "tests/support/PeerProcess.h"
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
        {".00000000-0000-4000-8000-000000003F2A.fetchwell.part", true, true},
        {".00000000-0000-4000-8000-000000003F2A.fetchwell.part.meta.json", true, true},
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
        // Only the very forms we write: a task id in upper case, a number 2 to 9 beside it. In a
        // work folder the tool's own ".part" names are ours whatever they look like.
        {".00000000-0000-4000-8000-000000003F2A.4.fetchwell.part", true, true},
        {".00000000-0000-4000-8000-000000003F2A.4.fetchwell.part.meta.json", true, true},
        {".00000000-0000-4000-8000-000000003f2a.fetchwell.part", false, true},
        {".00000000-0000-4000-8000-000000003F2A.FETCHWELL.PART", false, true},
        {".00000000-0000-4000-8000-000000003F2A.1.fetchwell.part", false, true},
        {".00000000-0000-4000-8000-000000003F2A.12.fetchwell.part", false, true},
        {"00000000-0000-4000-8000-000000003F2A.fetchwell.part", false, true},
        {".0000000000000-4000-8000-000000003F2A.fetchwell.part", false, true},
        {".00000000-0000-4000-8000-000000003F2A.fetchwell.part.meta.json.meta.json", false, false},
        // Users' own files named like ours.
        {"rep.fetchwell.part", false, true},
        {"Rep.FETCHWELL.PART.meta.json", false, false},
        {"report.fetchwell.part", false, true},
        {".3F2A.fetchwell.part", false, true},
        {"my-notes.txt", false, false},
        {"Clip.mp4", false, false},
        // A user's own metadata file is no resume map of ours.
        {"holiday.meta.json", false, false},
        {"clip.mp4.meta.json", false, false},
    };
    const fs::path work = "/d/.00000000-0000-4000-8000-000000003F2A.fetchwell.media";
    for (const auto& row : rows) {
        EXPECT_EQ(OrphanPartCleaner::isManagedTemporaryFile(fs::path("/d") / row.name), row.outside) << row.name;
        EXPECT_EQ(OrphanPartCleaner::isManagedTemporaryFile(work / row.name), row.inWorkFolder) << row.name;
    }
    EXPECT_FALSE(OrphanPartCleaner::isManagedTemporaryFile("/d/x.fetchwell.part/"));
    // A hidden folder named like a work folder but not in its form is the user's.
    for (const char* folder : {"/d/.3F2A.fetchwell.media", "/d/.00000000-0000-4000-8000-000000003f2a.fetchwell.media",
                               "/d/x.fetchwell.media"}) {
        EXPECT_FALSE(OrphanPartCleaner::isManagedTemporaryFile(fs::path(folder) / "clip.f137.mp4.part")) << folder;
    }
}

// A download saved straight into a home folder makes the scan walk it: only our own names are
// found there, never the user's own partial files or their tool's.
TEST(OrphanCleanerTest, ScanFindsOnlyUnclaimedTemporaryFiles) {
    fs::path root = test::makeTempDir("orphans");
    for (const char* name : {".00000000-0000-4000-8000-000000003F2A.fetchwell.part",
                             ".00000000-0000-4000-8000-000000003F2A.fetchwell.part.meta.json", "movie.f137.mp4.part",
                             "movie.mp4.ytdl", "NOTES.F1.PART", "movie.mp4.part", "report.pdf", "archive.partial",
                             "rep.fetchwell.part", "Rep.FETCHWELL.PART.meta.json", "report.fetchwell.part",
                             ".00000000-0000-4000-8000-000000003f2a.fetchwell.part"}) {
        test::writeFile(root / name, "x");
    }
    fs::create_directories(root / "Music");
    fs::create_directories(root / "Documents" / "Work");
    test::writeFile(root / "Music" / "song.flac.part", "x");
    test::writeFile(root / "Documents" / "Work" / "report.final.part", "x");
    test::writeFile(root / "Documents" / "video.f137.mp4.part", "x");
    const fs::path work = root / "Videos" / ".00000000-0000-4000-8000-000000003F2B.fetchwell.media";
    fs::create_directories(work);
    for (const char* name : {"clip.f137.mp4.part", "clip.mp4.ytdl", ".fetchwell.source.json", "my-notes.txt"}) {
        test::writeFile(work / name, "x");
    }
    fs::create_directories(root / "a" / "b" / "c");
    test::writeFile(root / "a" / ".00000000-0000-4000-8000-000000000011.fetchwell.part", "x");
    test::writeFile(root / "a" / "b" / ".00000000-0000-4000-8000-000000000012.fetchwell.part", "x");
    test::writeFile(root / "a" / "b" / "c" / ".00000000-0000-4000-8000-000000000013.fetchwell.part",
                    "x");  // three levels down
    fs::create_directories(root / ".cache");
    test::writeFile(root / ".cache" / ".00000000-0000-4000-8000-000000000014.fetchwell.part", "x");
    fs::path outside = test::makeTempDir("elsewhere");
    test::writeFile(outside / ".00000000-0000-4000-8000-000000000015.fetchwell.part", "x");
    fs::create_directory_symlink(outside, root / "link");
    fs::create_symlink(outside / ".00000000-0000-4000-8000-000000000015.fetchwell.part",
                       root / ".00000000-0000-4000-8000-000000000016.fetchwell.part");

    auto found = OrphanPartCleaner::scan({root, root, root / "a", root / "missing"}, OrphanPartProtection{});
    EXPECT_EQ(sorted(names(found)),
              sorted({".00000000-0000-4000-8000-000000003F2A.fetchwell.part",
                      ".00000000-0000-4000-8000-000000003F2A.fetchwell.part.meta.json", "clip.f137.mp4.part",
                      "clip.mp4.ytdl", ".fetchwell.source.json", ".00000000-0000-4000-8000-000000000011.fetchwell.part",
                      ".00000000-0000-4000-8000-000000000012.fetchwell.part"}));
    EXPECT_TRUE(OrphanPartCleaner::scan({root / "missing"}, OrphanPartProtection{}).empty());
}

// A file a task records as its own (placed, part or subtitle file) is never listed nor removed,
// whatever the task's state and however its name looks: a server may name a download as we name
// our temporary files. A file of the same form that no task records is listed.
TEST(OrphanCleanerTest, FilesATaskRecordsAreNeverListed) {
    const fs::path root = test::makeTempDir("orphans");
    const DownloadStatus statuses[] = {DownloadStatus::completed, DownloadStatus::downloading, DownloadStatus::paused,
                                       DownloadStatus::failed, DownloadStatus::cancelled};
    std::vector<DownloadTaskRecord> tasks;
    std::vector<OrphanPartItem> named;
    int n = 0;
    for (DownloadStatus status : statuses) {
        auto t = task(status, root, "x.bin");
        const auto file = [&] {
            return root / (".00000000-0000-4000-8000-00000000010" + std::to_string(++n) + ".fetchwell.part");
        };
        t.finalFilePath = file().string();
        t.stagingPartPath = file().string();
        t.bilingualSubtitlePath = (root / "." / file().filename()).string();
        for (const auto* path : {&t.finalFilePath, &t.stagingPartPath, &t.bilingualSubtitlePath}) {
            test::writeFile(**path, "download");
            named.push_back(foundAs(**path, root));
        }
        tasks.push_back(t);
    }
    const std::string noTask = ".00000000-0000-4000-8000-000000000200.fetchwell.part";
    test::writeFile(root / noTask, "x");
    EXPECT_EQ(names(OrphanPartCleaner::scan({root}, tasks)), std::vector<std::string>{noTask});
    EXPECT_EQ(OrphanPartCleaner::deleteItems(named, tasks).deletedCount, 0);
    for (const auto& item : named) EXPECT_EQ(test::readFile(item.fileURL), "download") << item.fileURL;
}

TEST(OrphanCleanerTest, LargestFirstInFoundOrder) {
    fs::path root = test::makeTempDir("orphans");
    test::writeFile(root / ".00000000-0000-4000-8000-000000000021.fetchwell.part", std::string(10, 'x'));
    fs::create_directories(root / "s");
    test::writeFile(root / "s" / ".00000000-0000-4000-8000-000000000022.fetchwell.part", std::string(300, 'x'));
    test::writeFile(root / "s" / ".00000000-0000-4000-8000-000000000023.fetchwell.part", std::string(300, 'x'));
    auto found = OrphanPartCleaner::scan({root}, OrphanPartProtection{});
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].sizeBytes, 300);
    EXPECT_EQ(found[1].sizeBytes, 300);
    EXPECT_EQ(found[2].fileURL.filename(), ".00000000-0000-4000-8000-000000000021.fetchwell.part");
    EXPECT_TRUE(found[2].modifiedAt.has_value());
    EXPECT_EQ(OrphanPartItem("/x", -4, std::nullopt).sizeBytes, 0);
}

TEST(OrphanCleanerTest, StagingPathsProtectPartAndResumeMap) {
    fs::path root = test::makeTempDir("orphans");
    fs::create_directories(root / "sub");
    test::writeFile(root / "sub" / ".00000000-0000-4000-8000-00000000000A.fetchwell.part", "x");
    test::writeFile(root / "sub" / ".00000000-0000-4000-8000-00000000000A.fetchwell.part.meta.json", "x");
    test::writeFile(root / "sub" / ".00000000-0000-4000-8000-00000000000B.fetchwell.part", "x");
    OrphanPartProtection protection;
    protection.protectStagingPath(
        (root / "sub" / "." / ".." / "sub" / ".00000000-0000-4000-8000-00000000000A.fetchwell.part").string());
    EXPECT_EQ(names(OrphanPartCleaner::scan({root}, protection)),
              std::vector<std::string>{".00000000-0000-4000-8000-00000000000B.fetchwell.part"});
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
    // Named by the tool after the page, not after the task's file: only the task's id keeps it.
    test::writeFile(kept / "Page title [a1].f137.mp4.part", "x");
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
    EXPECT_TRUE(fs::exists(kept / "Page title [a1].f137.mp4.part"));
    EXPECT_TRUE(OrphanPartCleaner::scan({root}, tasks).empty());
}

// Only what a scan found, by its identity, is removed: a list built elsewhere, a name that fails
// the rule, a file gone since, and a folder in a listed file's place remove nothing.
TEST(OrphanCleanerTest, DeleteRemovesOnlyListedTemporaryFiles) {
    fs::path root = test::makeTempDir("orphans");
    test::writeFile(root / "keep.pdf", "x");
    test::writeFile(root / ".00000000-0000-4000-8000-00000000000A.fetchwell.part", std::string(100, 'x'));
    test::writeFile(root / ".00000000-0000-4000-8000-00000000000A.fetchwell.part.meta.json", std::string(50, 'x'));
    test::writeFile(root / "notes.meta.json", "x");
    test::writeFile(root / ".00000000-0000-4000-8000-000000000031.fetchwell.part", "x");
    test::writeFile(root / ".00000000-0000-4000-8000-000000000032.fetchwell.part", "x");
    fs::create_directories(root / ".00000000-0000-4000-8000-000000000033.fetchwell.part");
    auto items = OrphanPartCleaner::scan({root}, OrphanPartProtection{});
    items.push_back(foundAs(root / "keep.pdf", root));
    items.push_back(foundAs(root / "notes.meta.json", root));
    items.push_back(foundAs(root / ".00000000-0000-4000-8000-000000000033.fetchwell.part", root));
    items.push_back({root / ".00000000-0000-4000-8000-000000000031.fetchwell.part", 1, std::nullopt});
    std::erase_if(items, [&](const OrphanPartItem& item) {
        return item.fileURL.filename() == ".00000000-0000-4000-8000-000000000031.fetchwell.part" && item.origin;
    });
    fs::remove(root / ".00000000-0000-4000-8000-000000000032.fetchwell.part");
    EXPECT_EQ(OrphanPartCleaner::deleteItems(items, OrphanPartProtection{}), (OrphanPartDeletion{2, 150}));
    for (const char* name : {"keep.pdf", "notes.meta.json", ".00000000-0000-4000-8000-000000000031.fetchwell.part",
                             ".00000000-0000-4000-8000-000000000033.fetchwell.part"}) {
        EXPECT_TRUE(fs::exists(root / name)) << name;
    }
    EXPECT_FALSE(fs::exists(root / ".00000000-0000-4000-8000-00000000000A.fetchwell.part"));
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
             fs::rename(sub / ".00000000-0000-4000-8000-000000000001.fetchwell.part", sub / "x");
             test::writeFile(sub / ".00000000-0000-4000-8000-000000000001.fetchwell.part", "other");
             fs::rename(sub / ".00000000-0000-4000-8000-000000000002.fetchwell.media" / "clip.mp4.part", sub / "y");
             test::writeFile(sub / ".00000000-0000-4000-8000-000000000002.fetchwell.media" / "clip.mp4.part", "other");
         },
         0},
        {"files replaced by links to the victim's",
         [](const fs::path& sub, const fs::path& victim) {
             fs::remove(sub / ".00000000-0000-4000-8000-000000000001.fetchwell.part");
             fs::create_symlink(victim / ".00000000-0000-4000-8000-000000000001.fetchwell.part",
                                sub / ".00000000-0000-4000-8000-000000000001.fetchwell.part");
             fs::remove(sub / ".00000000-0000-4000-8000-000000000002.fetchwell.media" / "clip.mp4.part");
             fs::create_symlink(victim / ".00000000-0000-4000-8000-000000000002.fetchwell.media" / "clip.mp4.part",
                                sub / ".00000000-0000-4000-8000-000000000002.fetchwell.media" / "clip.mp4.part");
         },
         0},
        {"work folder renamed, a link to the victim's put in its place",
         [](const fs::path& sub, const fs::path& victim) {
             fs::rename(sub / ".00000000-0000-4000-8000-000000000002.fetchwell.media", sub / "moved");
             fs::create_directory_symlink(victim / ".00000000-0000-4000-8000-000000000002.fetchwell.media",
                                          sub / ".00000000-0000-4000-8000-000000000002.fetchwell.media");
         },
         1},
    };
    for (const auto& c : cases) {
        const fs::path root = test::makeTempDir("shared");
        const fs::path sub = root / "proj";
        const fs::path victim = test::makeTempDir("victim");
        for (const fs::path& folder : {sub, victim}) {
            fs::create_directories(folder / ".00000000-0000-4000-8000-000000000002.fetchwell.media");
            test::writeFile(folder / ".00000000-0000-4000-8000-000000000001.fetchwell.part", "part");
            test::writeFile(folder / ".00000000-0000-4000-8000-000000000002.fetchwell.media" / "clip.mp4.part",
                            "media");
        }
        const auto items = OrphanPartCleaner::scan({root}, OrphanPartProtection{});
        ASSERT_EQ(items.size(), 2u) << c.name;
        c.swap(sub, victim);
        EXPECT_EQ(OrphanPartCleaner::deleteItems(items, OrphanPartProtection{}).deletedCount, c.deleted) << c.name;
        EXPECT_TRUE(fs::exists(victim / ".00000000-0000-4000-8000-000000000001.fetchwell.part")) << c.name;
        EXPECT_TRUE(fs::exists(victim / ".00000000-0000-4000-8000-000000000002.fetchwell.media" / "clip.mp4.part"))
            << c.name;
    }
}

// In a folder shared with other users, their downloads' files are theirs: never listed, never
// removed, whatever their names.
TEST(OrphanCleanerTest, OnlyTheUsersOwnFilesAreListedAndRemoved) {
    const fs::path root = test::makeTempDir("shared");
    test::writeFile(root / ".00000000-0000-4000-8000-000000000001.fetchwell.part", "x");
    fs::create_directories(root / ".00000000-0000-4000-8000-000000000002.fetchwell.media");
    test::writeFile(root / ".00000000-0000-4000-8000-000000000002.fetchwell.media" / "clip.mp4.part", "x");
    const auto mine = OrphanPartCleaner::scan({root}, OrphanPartProtection{});
    ASSERT_EQ(mine.size(), 2u);

    OrphanPartProtection someoneElse;
    someoneElse.setUser(::geteuid() + 1);
    EXPECT_TRUE(OrphanPartCleaner::scan({root}, someoneElse).empty());
    EXPECT_EQ(OrphanPartCleaner::deleteItems(mine, someoneElse).deletedCount, 0);
    EXPECT_TRUE(fs::exists(root / ".00000000-0000-4000-8000-000000000001.fetchwell.part"));

    // A file another user owns, where the tests may give one away.
    test::writeFile(root / ".00000000-0000-4000-8000-000000000003.fetchwell.part", "x");
    if (test::giveToAnotherUser(root / ".00000000-0000-4000-8000-000000000003.fetchwell.part")) {
        EXPECT_EQ(OrphanPartCleaner::scan({root}, OrphanPartProtection{}).size(), 2u);
        EXPECT_EQ(
            OrphanPartCleaner::deleteItems(
                {foundAs(root / ".00000000-0000-4000-8000-000000000003.fetchwell.part", root)}, OrphanPartProtection{})
                .deletedCount,
            0);
        EXPECT_TRUE(fs::exists(root / ".00000000-0000-4000-8000-000000000003.fetchwell.part"));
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

// Another process holding files and folders open as a running download does: a second Fetchwell
// with a data folder of its own, downloading into the same folder.
class OtherHolder {
public:
    explicit OtherHolder(const std::vector<fs::path>& paths) : dir_(test::makeTempDir("holder")) {
        std::vector<std::string> argv{
            "/usr/bin/python3", "-c",
            "import fcntl, os, struct, sys, time\n"
            "for p in sys.argv[1:]:\n"
            "    fd = os.open(p, os.O_RDONLY)\n"
            "    fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack('hhqqi', fcntl.F_RDLCK, 0, 0, 0, 0))\n"
            "print('held', flush=True)\n"
            "time.sleep(3600)\n"};
        for (const auto& path : paths) argv.push_back(path.string());
        process_ = std::make_unique<test::PeerProcess>(argv, dir_ / "out");
        held_ = test::waitUntil([&] {
            std::error_code ec;
            return fs::exists(dir_ / "out", ec) && test::readFile(dir_ / "out") == "held\n";
        });
    }
    bool held() const { return held_; }

private:
    fs::path dir_;
    std::unique_ptr<test::PeerProcess> process_;
    bool held_ = false;
};

// A part file, or a media task's work folder, that some process holds (a run of another Fetchwell
// writing it, or keeping a paused task's) is never listed, nor its resume map, nor removed when
// it was taken up after the scan. The same files held by no one are leftovers.
TEST(OrphanCleanerTest, FilesSomeProcessHoldsAreNeverListedNorRemoved) {
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    const fs::path root = test::makeTempDir("shared");
    const std::string heldPart = ".00000000-0000-4000-8000-000000000301.fetchwell.part";
    const std::string heldBeside = ".00000000-0000-4000-8000-000000000302.3.fetchwell.part";
    const std::string freePart = ".00000000-0000-4000-8000-000000000303.fetchwell.part";
    const fs::path heldWork = root / "Videos" / ".00000000-0000-4000-8000-000000000304.fetchwell.media";
    const fs::path freeWork = root / "Videos" / ".00000000-0000-4000-8000-000000000305.fetchwell.media";
    for (const std::string& part : {heldPart, heldBeside, freePart}) {
        test::writeFile(root / part, "part");
        test::writeFile(root / (part + ".meta.json"), "{}");
    }
    for (const fs::path& work : {heldWork, freeWork}) {
        fs::create_directories(work);
        test::writeFile(work / "clip.f137.mp4.part", "media");
    }
    // Listed while no one holds them; the list is cleaned after the other process took them up.
    const auto before = OrphanPartCleaner::scan({root}, OrphanPartProtection{});
    ASSERT_EQ(before.size(), 8u);

    OtherHolder other({root / heldPart, root / heldBeside, heldWork});
    ASSERT_TRUE(other.held());
    EXPECT_EQ(sorted(names(OrphanPartCleaner::scan({root}, OrphanPartProtection{}))),
              sorted({freePart, freePart + ".meta.json", "clip.f137.mp4.part"}));
    EXPECT_EQ(OrphanPartCleaner::deleteItems(before, OrphanPartProtection{}).deletedCount, 3);
    for (const std::string& part : {heldPart, heldBeside}) {
        EXPECT_EQ(test::readFile(root / part), "part") << part;
        EXPECT_TRUE(fs::exists(root / (part + ".meta.json"))) << part;
    }
    EXPECT_EQ(test::readFile(heldWork / "clip.f137.mp4.part"), "media");
    EXPECT_FALSE(fs::exists(root / freePart));
    EXPECT_FALSE(fs::exists(freeWork));
}

// The lock a writer keeps is seen through any other open of the file, in this process or another;
// it goes with the writer's descriptor.
TEST(OrphanCleanerTest, AHoldLastsAsLongAsItsDescriptor) {
    const fs::path root = test::makeTempDir("hold");
    test::writeFile(root / "f", "x");
    fs::create_directories(root / "d");
    for (const char* name : {"f", "d"}) {
        SCOPED_TRACE(name);
        const zanth::UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        EXPECT_FALSE(PartFileHold::isHeldAt(folder.get(), name));
        {
            const zanth::UniqueFd writer(::open((root / name).c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_TRUE(PartFileHold::hold(writer.get()));
            EXPECT_FALSE(PartFileHold::isHeld(writer.get()));
            EXPECT_TRUE(PartFileHold::isHeldAt(folder.get(), name));
        }
        EXPECT_FALSE(PartFileHold::isHeldAt(folder.get(), name));
        EXPECT_FALSE(PartFileHold::isHeldAt(folder.get(), "missing"));
    }
}

}  // namespace
}  // namespace fetchwell
