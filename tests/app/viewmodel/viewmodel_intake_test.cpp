#include <sys/stat.h>

#include <set>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/viewmodel/FetchwellIntake.h"
#include "core/coordinator/BulkURLParser.h"
#include "core/model/DownloadError.h"
#include "core/model/SmartFolderRouter.h"
#include "tests/app/viewmodel/ViewModelHarness.h"
#include "tests/support/TestHttpServer.h"

namespace fetchwell::test {
namespace {

namespace fs = std::filesystem;

const std::string kSHA = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::optional<DownloadTaskRecord> findTask(ViewModelHarness& h, const std::string& fileName) {
    for (const auto& task : h.coordinator->currentTasks()) {
        if (task.fileName == fileName) return task;
    }
    return std::nullopt;
}

// --- Quick field ----------------------------------------------------------------------------------

TEST(ViewModelQuickField, ClassifiesTrimsAndReports) {
    ViewModelHarness h;
    // Blanks only: nothing at all.
    h.vm->setQuickURLInput(" \n\t ");
    h.vm->enqueueQuickURL();
    EXPECT_EQ(h.vm->quickURLInput(), " \n\t ");
    EXPECT_FALSE(h.vm->toastMessage());

    // Not http(s): the quick field's own text, not the validator's; the text stays.
    h.vm->setQuickURLInput("ftp://example.com/file.zip");
    h.vm->enqueueQuickURL();
    EXPECT_EQ(h.toast(), "Please enter a valid HTTP or HTTPS URL.");
    EXPECT_TRUE(h.vm->toastIsError());
    EXPECT_EQ(h.vm->quickURLInput(), "ftp://example.com/file.zip");

    // A magnet link in capitals with no torrent application installed.
    h.vm->setQuickURLInput("MAGNET:?xt=urn:btih:abc");
    h.vm->enqueueQuickURL();
    EXPECT_EQ(h.toast(), "Install ZanthTorrent to download magnet/torrent links.");
    EXPECT_TRUE(h.vm->toastIsError());
    EXPECT_EQ(h.vm->quickURLInput(), "MAGNET:?xt=urn:btih:abc");

    // A media page without the extractor: the New Download sheet, field kept.
    h.vm->setQuickURLInput("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
    h.vm->enqueueQuickURL();
    EXPECT_TRUE(h.vm->showingNewDownloadSheet());
    EXPECT_EQ(h.vm->sheetInitialURL(), "https://www.youtube.com/watch?v=dQw4w9WgXcQ");
    EXPECT_EQ(h.vm->quickURLInput(), "https://www.youtube.com/watch?v=dQw4w9WgXcQ");

    // A playlist page: field cleared, playlist sheet.
    h.vm->setQuickURLInput("https://www.youtube.com/playlist?list=PLabc");
    h.vm->enqueueQuickURL();
    EXPECT_TRUE(h.vm->showingPlaylistSheet());
    EXPECT_EQ(h.vm->playlistInitialURL(), "https://www.youtube.com/playlist?list=PLabc");
    EXPECT_TRUE(h.vm->quickURLInput().empty());

    // A direct link with blanks around it: cleared at once, added with the default segments.
    h.vm->setQuickURLInput("  https://example.com/dist/tool.tar.gz\n");
    h.vm->enqueueQuickURL();
    EXPECT_TRUE(h.vm->quickURLInput().empty());
    ASSERT_TRUE(h.waitForToast("Added to queue: tool.tar.gz"));
    EXPECT_FALSE(h.vm->toastIsError());
    const auto task = findTask(h, "tool.tar.gz");
    ASSERT_TRUE(task);
    EXPECT_EQ(task->segmentCount, h.vm->settings().defaultSegmentCount);
    EXPECT_EQ(task->sourceKind, DownloadSourceKind::directHTTP);
    EXPECT_EQ(h.vm->selectedTaskID(), task->id);

    // A blank in the link's path is taken as a second start takes it: %20, not refused.
    h.vm->setQuickURLInput("https://example.com/dist/release notes.pdf");
    h.vm->enqueueQuickURL();
    EXPECT_TRUE(h.vm->quickURLInput().empty());
    ASSERT_TRUE(pumpUntil([&] {
        const auto tasks = h.coordinator->currentTasks();
        return std::any_of(tasks.begin(), tasks.end(), [](const DownloadTaskRecord& added) {
            return added.urlString == "https://example.com/dist/release%20notes.pdf";
        });
    }));
    EXPECT_FALSE(h.vm->toastIsError()) << h.toast();
}

// A checksum after the link, as download pages print it, is verified and kept out of the address
// with its algorithm's name, as a dropped list reads it; a note in brackets where the path cannot
// go on with it is no part of the link either. Other words after a blank, and a hex word too short
// for a digest, are the path's, taken whole.
TEST(ViewModelQuickField, AChecksumAfterTheLinkIsVerifiedAndTheRestTakenWhole) {
    ViewModelHarness h;
    const std::string md5 = "0123456789ABCDEF0123456789ABCDEF";
    const std::string base = "https://example.com/dist/";
    struct Case {
        std::string typed;
        std::string urlString;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {base + "a.iso " + kSHA, base + "a.iso", kSHA},
        {base + "b.iso\t" + md5, base + "b.iso", "0123456789abcdef0123456789abcdef"},
        {base + "c.iso sha256:" + kSHA, base + "c.iso", kSHA},
        {base + "d.iso  SHA-256: " + kSHA, base + "d.iso", kSHA},
        {base + "e.iso (64-bit) " + kSHA, base + "e.iso", kSHA},
        {base + "setup.exe (64-bit)", base + "setup.exe", std::nullopt},
        {base + "tool.exe [mirror 2]", base + "tool.exe", std::nullopt},
        {base + "release notes.pdf", base + "release%20notes.pdf", std::nullopt},
        {base + "setup (1).exe", base + "setup%20(1%29.exe", std::nullopt},
        {base + "f.iso latest build", base + "f.iso%20latest%20build", std::nullopt},
        {base + "g.iso deadbeef", base + "g.iso%20deadbeef", std::nullopt},
        // The algorithm's name before the digest goes with it, with or without its colon.
        {base + "h.iso md5 " + md5, base + "h.iso", "0123456789abcdef0123456789abcdef"},
        {base + "i.iso SHA256 " + kSHA, base + "i.iso", kSHA},
        // A note after a name without an extension can be the rest of that name; after an
        // extension, or after another note, it cannot.
        {base + "Album (Deluxe)", base + "Album%20(Deluxe%29", std::nullopt},
        {base + "Live [2019] " + kSHA, base + "Live%20[2019%5D", kSHA},
        {base + "v1.2 (beta)", base + "v1.2%20(beta%29", std::nullopt},
        {base + "j.iso (64-bit) [mirror]", base + "j.iso", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        h.vm->setQuickURLInput(c.typed);
        h.vm->enqueueQuickURL();
        EXPECT_TRUE(h.vm->quickURLInput().empty());
        std::optional<DownloadTaskRecord> added;
        ASSERT_TRUE(pumpUntil([&] {
            for (const auto& task : h.coordinator->currentTasks()) {
                if (task.urlString == c.urlString) added = task;
            }
            return added.has_value();
        })) << h.toast();
        EXPECT_EQ(added->checksum.expectedSHA256, c.expected);
        EXPECT_FALSE(h.vm->toastIsError()) << h.toast();
    }
    EXPECT_EQ(h.coordinator->currentTasks().size(), cases.size());
}

// The window tells a link as added only once the state file holds it, from every door. Where the
// state folder takes no writes the download is added all the same and runs from memory: the
// door's word says it is not saved, and the window keeps saying so until the folder takes writes
// again, when the state is written without any further change.
TEST(ViewModelEnqueue, ALinkIsToldAsAddedOnlyOnceSavedOrAsNotSaved) {
    struct Door {
        const char* name;
        std::string link;
        std::function<void(ViewModelHarness&, const std::string& link)> add;
        std::string added;
        std::string savedName;  // what the state file holds once the task is saved
        // Made before the folder stops taking writes.
        std::function<void(ViewModelHarness&, const std::string& link)> before = {};
    };
    const Door doors[] = {
        {"the quick field", "https://example.com/dist/kept.tar.gz",
         [](ViewModelHarness& h, const std::string& link) {
             h.vm->setQuickURLInput(link);
             h.vm->enqueueQuickURL();
         },
         "Added to queue: kept.tar.gz", "kept.tar.gz"},
        {"Bulk Import", "https://example.com/dist/bulk.tar.gz",
         [](ViewModelHarness& h, const std::string& link) {
             h.vm->enqueueBulkLinks(
                 {BulkParsedLink(link, "bulk.tar.gz", DownloadSourceKind::directHTTP, false, std::nullopt)},
                 h.downloads.string(), 2);
         },
         "Queued 1 link(s) from Bulk Import", "bulk.tar.gz"},
        {"a playlist", "https://www.youtube.com/watch?v=kkkkkkkkkkk",
         [](ViewModelHarness& h, const std::string& link) {
             PlaylistBatchRequest batch;
             batch.playlistTitle = "Kept";
             batch.items = {{link, "One", 1}};
             h.vm->enqueuePlaylistBatch(batch);
         },
         "Queued 1 video(s) from \"Kept\"", "kkkkkkkkkkk"},
        {"Download again", "https://example.com/dist/again.iso",
         [](ViewModelHarness& h, const std::string&) { h.vm->redownload(h.coordinator->currentTasks().front().id); },
         "Re-queued: again (1).iso", "again (1).iso",
         [](ViewModelHarness& h, const std::string& link) {
             h.coordinator->enqueue({.urlString = link, .baseDestinationDirectory = h.downloads.string()}).record();
         }},
    };
    for (const Door& door : doors) {
        for (const bool writable : {true, false}) {
            SCOPED_TRACE(std::string(door.name) + (writable ? ", saved" : ", the folder takes no writes"));
            ViewModelHarness h;
            if (door.before) door.before(h, door.link);
            if (!writable) {
                fs::remove_all(h.stateFolder);
                writeFile(h.stateFolder, "a file where the state folder was");
            }
            door.add(h, door.link);
            const auto held = [&] {
                return readFile(h.stateFolder / "state.json").find(door.savedName) != std::string::npos;
            };
            if (writable) {
                ASSERT_TRUE(h.waitForToast(door.added)) << h.vm->toastMessage().value_or("no toast");
                EXPECT_FALSE(h.vm->toastIsError());
                EXPECT_TRUE(held()) << "told as added before the file held it";
                EXPECT_FALSE(h.vm->stateSaveProblem());
                continue;
            }
            ASSERT_TRUE(h.waitForToast(door.added + " — not saved to disk"));
            EXPECT_TRUE(h.vm->toastIsError());
            ASSERT_TRUE(h.settle());
            EXPECT_EQ(h.coordinator->currentTasks().size(), door.before ? 2u : 1u) << "kept in memory";
            ASSERT_TRUE(pumpUntil([&] { return h.vm->stateSaveProblem().has_value(); }));
            fs::remove(h.stateFolder);
            fs::create_directories(h.stateFolder);
            ASSERT_TRUE(pumpUntil([&] { return !h.vm->stateSaveProblem(); })) << "still told as not saved";
            EXPECT_TRUE(held());
        }
    }
}

TEST(ViewModelQuickField, MediaPageWithTheExtractorBecomesAMediaRequestWithTheQuickOptions) {
    ViewModelHarness::Config config;
    config.tools.ytDlpPath = "/usr/bin/yt-dlp";
    config.tools.ffmpegPath = "/usr/bin/ffmpeg";
    FetchwellSettings settings;
    settings.maxConcurrentDownloads = 0;
    settings.defaultCookieBrowser = CookieBrowserSource::firefox;
    settings.defaultSponsorBlockMode = SponsorBlockMode::markAsChapters;
    config.settings = settings;
    ViewModelHarness h(config);
    ASSERT_TRUE(h.vm->ytDlpAvailable());

    h.vm->setQuickURLInput("https://vimeo.com/123456");
    h.vm->enqueueQuickURL();
    ASSERT_TRUE(h.settle());
    ASSERT_EQ(h.coordinator->currentTasks().size(), 1u);
    const DownloadTaskRecord task = h.coordinator->currentTasks().front();
    EXPECT_EQ(task.sourceKind, DownloadSourceKind::mediaAdapter);
    ASSERT_TRUE(task.mediaOptions);
    EXPECT_EQ(*task.mediaOptions, h.vm->quickMediaOptions());
    EXPECT_EQ(task.mediaOptions->cookieBrowser, CookieBrowserSource::firefox);
    EXPECT_EQ(task.mediaOptions->sponsorBlockMode, SponsorBlockMode::markAsChapters);
    EXPECT_EQ(task.mediaOptions->subtitleLanguages, "tr,en");
}

TEST(ViewModelEnqueue, ALinkSentTwiceAtOnceIsAddedOnce) {
    ViewModelHarness h;
    // Both requests of each pair are in flight on different workers at the same time.
    for (int i = 0; i < 12; ++i) {
        EnqueueDownloadRequest request;
        request.urlString = "https://example.com/race/file-" + std::to_string(i) + ".bin";
        h.vm->enqueue(request, true);
        h.vm->enqueue(request, true);
    }
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(h.coordinator->currentTasks().size(), 12u);

    // A finished or paused task is no duplicate.
    const auto first = h.coordinator->currentTasks().back();
    h.vm->pause(first.id);
    ASSERT_TRUE(h.settle());
    EnqueueDownloadRequest again;
    again.urlString = first.urlString;
    h.vm->enqueue(again, true);
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(h.coordinator->currentTasks().size(), 13u);
}

ViewModelHarness::Config runningDownloads() {
    ViewModelHarness::Config config;
    config.runDownloads = true;
    return config;
}

// The folder a quick download of `name` from `url` lands in, made, with a file of that name in it.
fs::path folderWithNameTaken(const ViewModelHarness& h, const std::string& name, const std::string& url) {
    const FetchwellSettings settings = h.coordinator->currentSettings();
    const fs::path folder = SmartFolderRouter::resolveDestination(name, url, settings.defaultDownloadDirectory,
                                                                  settings.smartRules, settings.enableSmartFolders)
                                .directoryURL;
    fs::create_directories(folder);
    writeFile(folder / name, "taken");
    return folder;
}

// The toast names the file the download will write, not the one asked for when that name is
// taken in the folder it goes to.
TEST(ViewModelEnqueue, AddedToastNamesTheFileAsItWillBePlaced) {
    ViewModelHarness h;
    folderWithNameTaken(h, "big200.bin", "https://example.com/files/big200.bin");
    h.vm->setQuickURLInput("https://example.com/files/big200.bin");
    h.vm->enqueueQuickURL();
    ASSERT_TRUE(h.waitForToast("Added to queue: big200 (1).bin"));
    h.vm->setQuickURLInput("https://example.com/files/big200.bin");
    h.vm->enqueueQuickURL();
    ASSERT_TRUE(h.waitForToast("Already in queue: big200 (1).bin"));
}

// A quick download can place its file before the toast names it: the toast names the file the
// run wrote, not the next free name past it. The toast is held back (no event turn) until the
// file is placed.
TEST(ViewModelEnqueue, AToastAfterAQuickPlacementNamesTheFileWritten) {
    TestHttpServer server;
    server.addFile("/files/pic.png", ServedFile{std::string(2000, 'p')});
    ViewModelHarness h(runningDownloads());
    const fs::path folder = folderWithNameTaken(h, "pic.png", server.url("/files/pic.png"));

    h.vm->setQuickURLInput(server.url("/files/pic.png"));
    h.vm->enqueueQuickURL();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(folder / "pic (1).png"); }));
    ASSERT_TRUE(h.waitForToast("Added to queue: pic (1).png"));
    EXPECT_FALSE(fs::exists(folder / "pic (2).png"));
}

// Two links of one name added while the first is still coming: each toast names the file its
// run writes, whichever run ends first.
TEST(ViewModelEnqueue, ParallelAddsOfOneNameAreToldTheNamesTheirFilesGet) {
    std::atomic<bool> release{false};
    TestHttpServer server;
    server.setHandler("/slow/pic.png", [&release](const HttpRequest&) {
        waitUntil([&release] { return release.load(); });
        return HttpResponse::text(200, "slow", "image/png");
    });
    server.addFile("/fast/pic.png", ServedFile{"fast"});
    ViewModelHarness h(runningDownloads());
    const fs::path folder = folderWithNameTaken(h, "pic.png", server.url("/fast/pic.png"));

    h.vm->setQuickURLInput(server.url("/slow/pic.png"));
    h.vm->enqueueQuickURL();
    ASSERT_TRUE(h.waitForToast("Added to queue: pic (1).png"));
    h.vm->setQuickURLInput(server.url("/fast/pic.png"));
    h.vm->enqueueQuickURL();
    EXPECT_TRUE(h.waitForToast("Added to queue: pic (2).png"));
    EXPECT_TRUE(waitUntil([&] { return fs::exists(folder / "pic (2).png"); }));
    release = true;
    ASSERT_TRUE(waitUntil([&] { return fs::exists(folder / "pic (1).png"); }));
    EXPECT_EQ(readFile(folder / "pic (1).png"), "slow");
    EXPECT_EQ(readFile(folder / "pic (2).png"), "fast");
}

TEST(ViewModelEnqueue, DuplicateSelectsTheQueuedTaskAndSectionsGiveWayToAll) {
    ViewModelHarness h;
    h.vm->setSelectedFilter(FetchSidebarFilter::of(FetchSidebarFilter::Kind::settings));
    h.vm->setQuickURLInput("https://example.com/a/setup.iso");
    h.vm->enqueueQuickURL();
    ASSERT_TRUE(h.waitForToast("Added to queue: setup.iso"));
    EXPECT_EQ(h.vm->selectedFilter(), FetchSidebarFilter::all());
    const auto added = *h.vm->selectedTaskID();

    h.vm->setSelectedFilter(FetchSidebarFilter::of(FetchSidebarFilter::Kind::media));
    h.vm->setSelectedTaskID(std::nullopt);
    h.vm->setQuickURLInput("https://example.com/a/setup.iso");
    h.vm->enqueueQuickURL();
    EXPECT_TRUE(h.vm->quickURLInput().empty());
    ASSERT_TRUE(h.waitForToast("Already in queue: setup.iso"));
    EXPECT_FALSE(h.vm->toastIsError());
    EXPECT_EQ(h.vm->selectedTaskID(), added);
    EXPECT_EQ(h.vm->selectedFilter(), FetchSidebarFilter::of(FetchSidebarFilter::Kind::media));
    EXPECT_EQ(h.coordinator->currentTasks().size(), 1u);

    // A request the coordinator refuses: error toast, selection kept.
    EnqueueDownloadRequest bad;
    bad.urlString = "notaurl";
    h.vm->enqueue(bad, false);
    ASSERT_TRUE(pumpUntil([&] { return h.vm->toastIsError(); }));
    EXPECT_EQ(h.toast(), "Invalid URL: notaurl");
    EXPECT_EQ(h.vm->selectedTaskID(), added);
}

// --- Probes -----------------------------------------------------------------------------------

TEST(ViewModelProbes, InvalidLinkAndMissingExtractorReachTheCallerAsErrors) {
    ViewModelHarness h;
    std::optional<std::string> failure;
    bool called = false;
    h.vm->probeMedia("ftp://example.com/x", false, std::nullopt,
                     [&](std::optional<MediaMetadataInfo> info, std::exception_ptr error) {
                         called = true;
                         EXPECT_FALSE(info);
                         try {
                             std::rethrow_exception(error);
                         } catch (const DownloadError& e) {
                             failure = e.what();
                         }
                     });
    EXPECT_FALSE(called);  // answered on a later turn of the main queue
    ASSERT_TRUE(pumpUntil([&] { return called; }));
    EXPECT_EQ(failure, "Only HTTP and HTTPS URLs are supported (got 'ftp').");

    std::optional<DownloadError::Kind> kind;
    h.vm->probePlaylist("https://www.youtube.com/playlist?list=PLx", false, std::nullopt,
                        [&](std::optional<PlaylistMetadataInfo>, std::exception_ptr error) {
                            try {
                                std::rethrow_exception(error);
                            } catch (const DownloadError& e) {
                                kind = e.kind();
                            }
                        });
    ASSERT_TRUE(pumpUntil([&] { return kind.has_value(); }));
    EXPECT_EQ(*kind, DownloadError::Kind::ytDlpNotInstalled);
    EXPECT_FALSE(h.vm->toastMessage());
}

// --- Sheets -----------------------------------------------------------------------------------

TEST(ViewModelSheets, PrefillsFallBackToTheClipboard) {
    ViewModelHarness h;
    struct Case {
        std::optional<std::string> clipboard;
        std::optional<std::string> argument;
        std::string expected;
    };
    const std::vector<Case> newDownload{
        {"  https://example.com/x.zip\n", std::nullopt, "https://example.com/x.zip"},
        {"HTTPS://EXAMPLE.COM/x.zip", std::nullopt, ""},  // the prefix test is case-sensitive
        {"https://example.com/x.zip", std::string(""), "https://example.com/x.zip"},
        {"https://example.com/x.zip", std::string("https://given.example/y"), "https://given.example/y"},
        {std::nullopt, std::nullopt, ""},
        {"just text", std::nullopt, ""},
    };
    for (const Case& c : newDownload) {
        h.clipboard->simulateCopy(c.clipboard, {"public.utf8-plain-text"});
        h.vm->setShowingNewDownloadSheet(false);
        h.vm->openNewDownloadSheet(c.argument);
        EXPECT_EQ(h.vm->sheetInitialURL(), c.expected);
        EXPECT_TRUE(h.vm->showingNewDownloadSheet());
    }

    h.clipboard->simulateCopy("https://www.youtube.com/watch?v=abc");
    h.vm->openPlaylistSheet(std::nullopt);
    EXPECT_EQ(h.vm->playlistInitialURL(), "");  // a single video is no playlist
    h.clipboard->simulateCopy(" https://www.youtube.com/playlist?list=PLq ");
    h.vm->openPlaylistSheet(std::nullopt);
    EXPECT_EQ(h.vm->playlistInitialURL(), "https://www.youtube.com/playlist?list=PLq");
    EXPECT_TRUE(h.vm->showingPlaylistSheet());

    h.vm->openBulkImportSheet("");
    EXPECT_EQ(h.vm->bulkImportInitialText(), "");
    EXPECT_TRUE(h.vm->showingBulkImportSheet());

    // The clipboard banner.
    h.vm->setShowingNewDownloadSheet(false);
    h.vm->acceptDetectedClipboardURL();
    EXPECT_FALSE(h.vm->showingNewDownloadSheet());
}

// A single-link field takes a clipboard of one link; several links go to Bulk Import as they stand.
TEST(ViewModelSheets, SeveralLinksOnTheClipboardGoToBulkImportNeverJoinedIntoOne) {
    ViewModelHarness h;
    const std::string two = "https://example.com/a.zip\nhttps://example.com/b.zip\n";
    struct Case {
        const char* name;
        std::string clipboard;
        bool bulk;
        std::string newDownloadURL;
    };
    const Case cases[] = {
        {"two links, one a line", two, true, ""},
        {"two links on one line", "https://example.com/a.zip https://example.com/b.zip", true, ""},
        {"one link", " https://example.com/a.zip\n", false, "https://example.com/a.zip"},
        {"one link among words", "see https://example.com/a.zip", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h.vm->setShowingNewDownloadSheet(false);
        h.vm->setShowingBulkImportSheet(false);
        h.clipboard->simulateCopy(c.clipboard, {"public.utf8-plain-text"});
        h.vm->openNewDownloadSheet(std::nullopt);
        EXPECT_EQ(h.vm->showingBulkImportSheet(), c.bulk);
        EXPECT_EQ(h.vm->showingNewDownloadSheet(), !c.bulk);
        if (c.bulk) {
            EXPECT_EQ(BulkURLParser::extract(h.vm->bulkImportInitialText()).size(), 2u);
        } else {
            EXPECT_EQ(h.vm->sheetInitialURL(), c.newDownloadURL);
        }

        // The quick field: a paste of several links opens Bulk Import and leaves the field as it was.
        h.vm->setShowingBulkImportSheet(false);
        h.vm->setQuickURLInput("");
        h.vm->setQuickURLInput(c.clipboard);
        EXPECT_EQ(h.vm->showingBulkImportSheet(), c.bulk);
        EXPECT_EQ(h.vm->quickURLInput(), c.bulk ? "" : c.clipboard);
    }
    // Nothing is queued as one joined link.
    EXPECT_TRUE(h.coordinator->currentTasks().empty());
}

// --- Bulk links and playlist batches -------------------------------------------------------------

TEST(ViewModelBulk, EachLinkIsSentWithTheSheetChoicesAndRefusalsOnlyLowerTheCount) {
    ViewModelHarness h;
    h.vm->enqueueBulkLinks({}, h.downloads.string(), 4);
    ASSERT_TRUE(h.settle());
    ASSERT_TRUE(drainMainQueue());
    EXPECT_FALSE(h.vm->toastMessage());

    const std::string folder = (h.downloads / "bulk").string();
    std::vector<BulkParsedLink> links{
        BulkParsedLink("https://example.com/pkg/a.zip", "a.zip", DownloadSourceKind::directHTTP, false, kSHA),
        BulkParsedLink("ftp://example.com/refused.zip", "refused.zip", DownloadSourceKind::directHTTP, false,
                       std::nullopt),
        BulkParsedLink("https://vimeo.com/99", "99", DownloadSourceKind::mediaAdapter, false, std::nullopt),
        BulkParsedLink("https://cdn.example.com/live/index.m3u8", "index.m3u8", DownloadSourceKind::hlsStream, false,
                       std::nullopt),
    };
    h.vm->setSelectedFilter(FetchSidebarFilter::of(FetchSidebarFilter::Kind::smartRules));
    const auto selectionBefore = h.vm->selectedTaskID();
    h.vm->enqueueBulkLinks(links, folder, 6);
    ASSERT_TRUE(h.waitForToast("Queued 3 link(s) from Bulk Import"));
    EXPECT_FALSE(h.vm->toastIsError());
    EXPECT_EQ(h.vm->selectedFilter(), FetchSidebarFilter::all());
    ASSERT_TRUE(h.settle());

    const auto tasks = h.coordinator->currentTasks();
    ASSERT_EQ(tasks.size(), 3u);
    // Newest first: the input order reversed.
    EXPECT_EQ(tasks[0].sourceKind, DownloadSourceKind::hlsStream);
    EXPECT_EQ(tasks[1].sourceKind, DownloadSourceKind::mediaAdapter);
    EXPECT_EQ(tasks[2].sourceKind, DownloadSourceKind::directHTTP);
    EXPECT_TRUE(tasks[1].mediaOptions);
    EXPECT_FALSE(tasks[2].mediaOptions);
    EXPECT_EQ(tasks[2].checksum.expectedSHA256, kSHA);
    EXPECT_EQ(tasks[2].segmentCount, 6);
    EXPECT_EQ(tasks[2].baseDestinationDirectory, folder);
    (void)selectionBefore;

    // Every link refused: the count 0, still not an error.
    h.vm->enqueueBulkLinks({BulkParsedLink("ftp://x/y", "y", DownloadSourceKind::directHTTP, false, std::nullopt)},
                           folder, 4);
    ASSERT_TRUE(h.waitForToast("Queued 0 link(s) from Bulk Import"));
    EXPECT_FALSE(h.vm->toastIsError());
}

// Quitting while a list is being queued, from the sheet or handed over to a windowless instance:
// the list stops after its batch under way. The links it took are in the state file, the rest in
// the held-links file, shown again at the next start (queued there without a window): no link is
// lost, and none is in both. A hand-over told as settled before the quit is not answered as kept
// for links it did not queue.
TEST(ViewModelBulk, QuittingWhileAListIsQueuedKeepsTheLinksNotQueuedForTheNextStart) {
    std::vector<std::string> links;
    for (int i = 1; i <= 5; ++i) links.push_back("https://example.com/midlist/" + std::to_string(i) + ".bin");
    std::string rest = links[2] + "\n" + links[3] + "\n" + links[4];
    for (const bool sheetsShown : {true, false}) {
        SCOPED_TRACE(sheetsShown ? "from the sheet" : "handed over without a window");
        const fs::path held =
            fs::temp_directory_path() /
            ("held-midlist-" + std::to_string(::getpid()) + (sheetsShown ? "-sheet" : "-windowless")) /
            "held-links.txt";
        fs::remove_all(held.parent_path());
        auto gate = std::make_shared<test::OnceGate>();
        ViewModelHarness::Config config;
        config.customize = [held, sheetsShown](FetchwellViewModel::Options& options) {
            options.heldLinksFile = held;
            options.sheetsShown = sheetsShown;
        };
        config.customizeCoordinator = [gate](DownloadCoordinator::Options& options) {
            options.enqueueBatchLinks = 2;
            options.betweenEnqueueBatches = [gate](std::size_t) { gate->pass(); };
        };
        std::string state;
        {
            ViewModelHarness h(config);
            std::optional<std::vector<std::string>> settled;
            // What whoever handed the list over hears: how far it came, then that the rest is kept,
            // once the held-links file holds it.
            std::vector<std::pair<std::size_t, std::size_t>> progress;
            std::optional<std::string> heldWhenTold;
            FetchwellViewModel::HandOverWatch watch;
            watch.progress = [&progress](std::size_t added, std::size_t total) { progress.emplace_back(added, total); };
            watch.keptForNextStart = [&heldWhenTold, held] { heldWhenTold = test::heldLinksIn(held); };
            if (sheetsShown) {
                std::vector<BulkParsedLink> parsed;
                for (const std::string& link : links) {
                    parsed.emplace_back(link, "", DownloadSourceKind::directHTTP, false, std::nullopt);
                }
                h.vm->enqueueBulkLinks(parsed, h.downloads.string(), 4);
            } else {
                h.vm->handOverExternal(
                    links, {}, [&](std::vector<std::string> unsaved) { settled = unsaved; }, watch);
            }
            ASSERT_TRUE(gate->waitUntilHolding());
            bool ended = false;
            h.vm->prepareForTermination([&] { ended = true; });
            gate->release();
            ASSERT_TRUE(pumpUntil([&] { return ended; }));
            EXPECT_FALSE(settled) << "answered before the links were queued or kept";
            EXPECT_FALSE(heldWhenTold) << "told kept before the held-links file held the rest";
            if (!sheetsShown) {
                // Counted against the whole list from the start, then as far as it is saved.
                ASSERT_TRUE(pumpUntil([&] { return progress.size() >= 2; }));
                EXPECT_EQ(progress[0], (std::pair<std::size_t, std::size_t>{0, 5}));
                EXPECT_EQ(progress[1], (std::pair<std::size_t, std::size_t>{2, 5}));
            }
            h.vm.reset();
            EXPECT_FALSE(settled) << "told as saved, or as not saved, though the rest waits for the next start";
            EXPECT_EQ(heldWhenTold.has_value(), !sheetsShown);
            EXPECT_EQ(heldWhenTold.value_or(rest + "\n"), rest + "\n") << "told before the rest was on disk";
            ASSERT_TRUE(h.coordinator->waitUntilStateWritten());
            state = test::readFile(h.stateFolder / "state.json");
        }
        const std::string heldText = test::readFile(held);
        for (std::size_t i = 0; i < links.size(); ++i) {
            SCOPED_TRACE(links[i]);
            std::string escaped;
            for (const char ch : links[i]) escaped += ch == '/' ? std::string("\\/") : std::string(1, ch);
            const bool inState = state.find(escaped) != std::string::npos;
            const bool inHeld = heldText.find(links[i] + "\n") != std::string::npos;
            EXPECT_EQ(inState, i < 2) << "the first batch is queued and saved";
            EXPECT_EQ(inHeld, i >= 2) << "the rest is kept";
        }
        {
            ViewModelHarness restarted(config);
            if (sheetsShown) {
                ASSERT_TRUE(pumpUntil([&] { return restarted.vm->showingBulkImportSheet(); }));
                EXPECT_EQ(restarted.vm->bulkImportInitialText(), rest);
            } else {
                ASSERT_TRUE(pumpUntil([&] { return restarted.coordinator->currentTasks().size() == 3; }));
                EXPECT_TRUE(pumpUntil([&] { return !fs::exists(held); })) << "let go of once saved";
            }
        }
        std::error_code ignored;
        fs::remove_all(held.parent_path(), ignored);
    }
}

// Kept links at the next start: those a quit or a crash cut short had added already (back paused)
// are neither queued again without a window nor offered again in the sheet; the others are, and a
// finished one's link, as any link handed over, comes again.
TEST(ViewModelBulk, KeptLinksAlreadyInTheListAreNotQueuedOrOfferedTwice) {
    for (const bool sheetsShown : {false, true}) {
        SCOPED_TRACE(sheetsShown ? "with a window" : "without a window");
        const fs::path held = fs::temp_directory_path() /
                              ("held-twice-" + std::to_string(::getpid()) + (sheetsShown ? "-sheet" : "")) /
                              "held-links.txt";
        fs::remove_all(held.parent_path());
        fs::create_directories(held.parent_path());
        fs::permissions(held.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
        ViewModelHarness::Config config;
        config.tasks = {ViewModelHarness::task(DownloadStatus::paused, "queued-before-quit.bin", "/tmp"),
                        ViewModelHarness::task(DownloadStatus::queued, "also-before-quit.bin", "/tmp"),
                        ViewModelHarness::task(DownloadStatus::completed, "done-long-ago.bin", "/tmp")};
        config.customize = [held, sheetsShown](FetchwellViewModel::Options& options) {
            options.heldLinksFile = held;
            options.sheetsShown = sheetsShown;
        };
        test::writeFile(
            held,
            "https://example.com/files/queued-before-quit.bin\nhttps://example.com/files/also-before-quit.bin\n"
            "https://example.com/files/not-yet.bin\nhttps://example.com/files/done-long-ago.bin\n");
        ::chmod(held.c_str(), 0600);
        ViewModelHarness h(config);
        if (sheetsShown) {
            ASSERT_TRUE(pumpUntil([&] { return h.vm->showingBulkImportSheet(); }));
            EXPECT_EQ(h.vm->bulkImportInitialText(),
                      "https://example.com/files/not-yet.bin\nhttps://example.com/files/done-long-ago.bin");
            ASSERT_TRUE(pumpUntil([&] { return test::readFile(held).find("before-quit") == std::string::npos; }))
                << "the file still holds links already queued";
            EXPECT_EQ(test::heldLinksIn(held),
                      "https://example.com/files/not-yet.bin\nhttps://example.com/files/done-long-ago.bin\n");
            EXPECT_EQ(h.coordinator->currentTasks().size(), 3u);
        } else {
            ASSERT_TRUE(pumpUntil([&] { return !fs::exists(held); })) << "let go of once saved";
            std::multiset<std::string> urls;
            for (const DownloadTaskRecord& task : h.coordinator->currentTasks()) urls.insert(task.urlString);
            EXPECT_EQ(urls, (std::multiset<std::string>{"https://example.com/files/also-before-quit.bin",
                                                        "https://example.com/files/done-long-ago.bin",
                                                        "https://example.com/files/done-long-ago.bin",
                                                        "https://example.com/files/not-yet.bin",
                                                        "https://example.com/files/queued-before-quit.bin"}));
        }
        std::error_code ignored;
        fs::remove_all(held.parent_path(), ignored);
    }
}

// Links handed to the window, held in a file, queued from the sheet a link a batch, the list
// held by `gate` after its first batch.
struct HandedListFromTheSheet {
    fs::path held;
    std::shared_ptr<test::OnceGate> gate = std::make_shared<test::OnceGate>();
    ViewModelHarness::Config config;

    explicit HandedListFromTheSheet(const std::string& name)
        : held(fs::temp_directory_path() / (name + "-" + std::to_string(::getpid())) / "held-links.txt") {
        fs::remove_all(held.parent_path());
        config.customize = [file = held](FetchwellViewModel::Options& options) { options.heldLinksFile = file; };
        config.customizeCoordinator = [g = gate](DownloadCoordinator::Options& options) {
            options.enqueueBatchLinks = 1;
            options.betweenEnqueueBatches = [g](std::size_t) { g->pass(); };
        };
    }
    ~HandedListFromTheSheet() {
        std::error_code ignored;
        fs::remove_all(held.parent_path(), ignored);
    }
    // Hands `urls` over and waits until the held file holds them.
    static void handOver(ViewModelHarness& h, std::vector<std::string> urls) {
        std::optional<std::vector<std::string>> settled;
        h.vm->handOverExternal(std::move(urls), {}, [&](std::vector<std::string> unsaved) { settled = unsaved; });
        EXPECT_TRUE(pumpUntil([&] { return settled.has_value(); }));
        EXPECT_EQ(settled.value_or(std::vector<std::string>{"none"}), std::vector<std::string>{});
    }
    // Hands the links over, queues them as the sheet's button does and closes the sheet.
    static void queueFromTheSheet(ViewModelHarness& h, const std::vector<std::string>& links) {
        handOver(h, links);
        ASSERT_TRUE(h.vm->showingBulkImportSheet());
        std::string text;
        for (const std::string& link : links) text += link + "\n";
        h.vm->enqueueBulkLinks(BulkURLParser::extract(text), h.downloads.string(), 4);
        h.vm->setShowingBulkImportSheet(false);
    }
};

// Handed-over links queued from the sheet stay in the held-links file until the state file holds
// them, and leave it batch by batch as it does: a kill at any moment finds each link in one file or
// the other, and the next start offers only the links not saved. Links handed over meanwhile are
// held beside.
TEST(ViewModelBulk, HandedLinksQueuedFromTheSheetLeaveTheHeldFileAsTheirBatchesAreSaved) {
    HandedListFromTheSheet list("held-queued");
    const fs::path& held = list.held;
    const std::vector<std::string> links = {"https://example.com/held/1.bin", "https://example.com/held/2.bin",
                                            "https://example.com/held/3.bin"};
    {
        ViewModelHarness h(list.config);
        HandedListFromTheSheet::queueFromTheSheet(h, links);
        ASSERT_TRUE(list.gate->waitUntilHolding());
        // Two more hand-overs, each settled once its write landed: every write of the held links
        // asked for before the second one has landed by then.
        HandedListFromTheSheet::handOver(h, {"https://example.com/held/later-1.bin"});
        HandedListFromTheSheet::handOver(h, {"https://example.com/held/later-2.bin"});
        // The first batch, saved, leaves the file; the rest of the list stays until saved. The held
        // file is read first: a link leaves it only once the state file holds it.
        ASSERT_TRUE(pumpUntil([&] { return test::readFile(held).find(links[0]) == std::string::npos; }))
            << "the saved batch stayed held";
        const std::string heldText = test::readFile(held);
        const std::string state = test::readFile(h.stateFolder / "state.json");
        for (const std::string& link : links) {
            SCOPED_TRACE(link);
            std::string escaped;
            for (const char ch : link) escaped += ch == '/' ? std::string("\\/") : std::string(1, ch);
            const bool inHeld = heldText.find(link + "\n") != std::string::npos;
            EXPECT_NE(inHeld, state.find(escaped) != std::string::npos) << "in one file or the other";
            EXPECT_EQ(inHeld, link != links[0]);
        }
        EXPECT_NE(heldText.find("later-2.bin"), std::string::npos);
        list.gate->release();
        ASSERT_TRUE(h.waitForToast("Queued 3 link(s) from Bulk Import"));
        // Once all are saved, they go from the file; the later links, still in a sheet, stay.
        ASSERT_TRUE(pumpUntil([&] { return test::readFile(held).find(links[2]) == std::string::npos; }));
        const std::string after = test::readFile(held);
        EXPECT_NE(after.find("later-1.bin"), std::string::npos);
        EXPECT_EQ(after.find(links[1]), std::string::npos);
    }
}

// A quit while handed links are queued from the sheet, before the saved batch has left the held
// file: the quit's own save holds that batch, so it leaves the file then, and every link is in one
// file of the two (a next start offers only the rest, and nothing is fetched twice).
TEST(ViewModelBulk, AQuitDuringAListQueuedFromTheSheetLeavesEachHandedLinkInOneFile) {
    HandedListFromTheSheet list("held-quit");
    const fs::path& held = list.held;
    const std::vector<std::string> links = {"https://example.com/quit/1.bin", "https://example.com/quit/2.bin",
                                            "https://example.com/quit/3.bin"};
    std::string state;
    {
        ViewModelHarness h(list.config);
        HandedListFromTheSheet::queueFromTheSheet(h, links);
        ASSERT_TRUE(list.gate->waitUntilHolding());
        // No event is pumped: the first batch is added, and its leaving the held file not begun.
        bool ended = false;
        h.vm->prepareForTermination([&] { ended = true; });
        list.gate->release();
        ASSERT_TRUE(pumpUntil([&] { return ended; }));
        h.vm.reset();
        ASSERT_TRUE(h.coordinator->waitUntilStateWritten());
        state = test::readFile(h.stateFolder / "state.json");
    }
    const std::string heldText = fs::exists(held) ? test::readFile(held) : std::string();
    for (const std::string& link : links) {
        SCOPED_TRACE(link);
        std::string escaped;
        for (const char ch : link) escaped += ch == '/' ? std::string("\\/") : std::string(1, ch);
        const bool inState = state.find(escaped) != std::string::npos;
        EXPECT_NE(heldText.find(link + "\n") != std::string::npos, inState) << "in one file or the other";
        if (link == links[0]) {
            EXPECT_TRUE(inState) << "the first batch was added before the quit";
        }
    }
}

TEST(ViewModelBulk, PlaylistBatchSelectsTheFirstTaskAndMovesSectionsToPlaylists) {
    ViewModelHarness h;
    PlaylistBatchRequest request;
    request.playlistTitle = "Road Trip";
    request.items = {{"https://www.youtube.com/watch?v=aaaaaaaaaaa", "One", 1},
                     {"https://www.youtube.com/watch?v=bbbbbbbbbbb", "Two", 2}};
    h.vm->setSelectedFilter(FetchSidebarFilter::of(FetchSidebarFilter::Kind::settings));
    h.vm->enqueuePlaylistBatch(request);
    ASSERT_TRUE(h.waitForToast("Queued 2 video(s) from \"Road Trip\""));
    EXPECT_EQ(h.vm->selectedFilter(), FetchSidebarFilter::of(FetchSidebarFilter::Kind::playlists));
    ASSERT_TRUE(h.vm->selectedTaskID());
    const auto selected = h.coordinator->task(*h.vm->selectedTaskID());
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->playlistTitle, "Road Trip");

    // One bad entry refuses the whole batch.
    PlaylistBatchRequest bad = request;
    bad.items.push_back({"notaurl", "Three", 3});
    h.vm->setSelectedFilter(FetchSidebarFilter::of(FetchSidebarFilter::Kind::smartRules));
    h.vm->enqueuePlaylistBatch(bad);
    ASSERT_TRUE(pumpUntil([&] { return h.vm->toastIsError(); }));
    EXPECT_EQ(h.vm->selectedFilter(), FetchSidebarFilter::of(FetchSidebarFilter::Kind::smartRules));
    EXPECT_EQ(h.coordinator->currentTasks().size(), 2u);
}

// --- Drops ------------------------------------------------------------------------------------

TEST(ViewModelDrops, GathersTextAndFilesAndRoutesByLinkCount) {
    ViewModelHarness h;
    const fs::path list = h.dir / "more.txt";
    writeFile(list, "https://example.com/three.zip\n");
    writeFile(h.dir / "paper.pdf", "https://example.com/inside-a-pdf.zip\n");

    // Two links in a text item and a third in a text file: the Bulk Import sheet.
    h.vm->handleDroppedContent({"https://example.com/one.zip\nhttps://example.com/two.zip"},
                               {list, h.dir / "paper.pdf", h.dir / "missing.txt"});
    ASSERT_TRUE(h.waitForToast("Detected 3 dropped link(s) — ready for Bulk Import!"));
    EXPECT_EQ(h.vm->bulkImportInitialText(),
              "https://example.com/one.zip\nhttps://example.com/two.zip\nhttps://example.com/three.zip\n");
    EXPECT_TRUE(h.vm->showingBulkImportSheet());
    // While the sheet is open even a single link goes to it, not to the queue.
    std::vector<std::string> arrived;
    QObject::connect(h.vm.get(), &FetchwellViewModel::bulkImportTextArrived,
                     [&arrived](const std::string& text) { arrived.push_back(text); });
    h.vm->handleDroppedContent({"https://example.com/late.zip"}, {});
    ASSERT_TRUE(h.waitForToast("Detected 1 dropped link(s) — ready for Bulk Import!"));
    EXPECT_EQ(arrived, std::vector<std::string>{"https://example.com/late.zip"});
    EXPECT_EQ(h.vm->bulkImportInitialText(),
              "https://example.com/one.zip\nhttps://example.com/two.zip\nhttps://example.com/three.zip\n")
        << "the open sheet's text is its own";
    h.vm->setShowingBulkImportSheet(false);  // the window closes the sheet

    // Only a file that is not text-like: nothing found.
    h.vm->handleDroppedContent({}, {h.dir / "paper.pdf"});
    ASSERT_TRUE(pumpUntil([&] { return h.vm->toastIsError(); }));
    EXPECT_EQ(h.toast(), "No valid HTTP/HTTPS download links found in dropped item.");

    // The same link as text and in a file counts once: a single direct request with its digest.
    writeFile(list, "https://example.com/single.iso " + kSHA + "\n");
    h.vm->handleDroppedContent({"https://example.com/single.iso " + kSHA}, {list});
    ASSERT_TRUE(h.waitForToast("Added to queue: single.iso"));
    const auto task = findTask(h, "single.iso");
    ASSERT_TRUE(task);
    EXPECT_EQ(task->checksum.expectedSHA256, kSHA);
    EXPECT_EQ(task->segmentCount, h.vm->settings().defaultSegmentCount);
    EXPECT_TRUE(h.vm->quickURLInput().empty());

    // A single HLS link keeps its kind; a single playlist link opens the playlist sheet.
    h.vm->handleDroppedContent({"https://cdn.example.com/show/master.m3u8"}, {});
    ASSERT_TRUE(h.settle());
    ASSERT_EQ(h.coordinator->currentTasks().front().sourceKind, DownloadSourceKind::hlsStream);
    h.vm->handleDroppedContent({"https://www.youtube.com/playlist?list=PLdrop"}, {});
    EXPECT_TRUE(h.vm->showingPlaylistSheet());
    EXPECT_EQ(h.vm->playlistInitialURL(), "https://www.youtube.com/playlist?list=PLdrop");
}

TEST(ViewModelDrops, WebLocationAndDesktopLinkFilesAreRead) {
    ViewModelHarness h;
    const fs::path webloc = h.dir / "Release.webloc";
    writeFile(webloc, R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Title</key>
	<string>https://example.com/not-this.zip</string>
	<key>URL</key>
	<string>https://example.com/releases/app-2.1.dmg</string>
</dict>
</plist>
)");
    h.vm->handleDroppedContent({}, {webloc});
    ASSERT_TRUE(h.waitForToast("Added to queue: app-2.1.dmg"));

    const fs::path desktop = h.dir / "Manual.desktop";
    writeFile(desktop, "[Desktop Entry]\nName=Manual\nType=Link\nURL=https://example.com/docs/manual.pdf\n");
    h.vm->handleDroppedContent({}, {desktop});
    ASSERT_TRUE(h.waitForToast("Added to queue: manual.pdf"));

    // Broken or foreign files are skipped; the other items still count.
    const fs::path broken = h.dir / "Broken.webloc";
    writeFile(broken, "<plist><dict><key>URL</key><string>https://example.com/x.zip");
    const fs::path notString = h.dir / "Number.webloc";
    writeFile(notString, "<plist><dict><key>URL</key><integer>5</integer></dict></plist>");
    const fs::path application = h.dir / "App.desktop";
    writeFile(application, "[Desktop Entry]\nType=Application\nURL=https://example.com/app.zip\nExec=app\n");
    h.vm->handleDroppedContent({"https://example.com/kept.tar"}, {broken, notString, application});
    ASSERT_TRUE(h.waitForToast("Added to queue: kept.tar"));
}

// A link list is read whole however long a real one gets; one past the size bound is refused
// with a word, never cut, and nothing of the drop is taken.
TEST(ViewModelDrops, LinkListsAreReadWholeAndOneTooLargeIsRefusedWithAWord) {
    ViewModelHarness h;
    const fs::path list = h.dir / "mirror-list.txt";
    {
        std::ofstream out(list, std::ios::binary);
        for (int i = 0; i < 40000; ++i) out << "https://mirror.example.com/pool/main/package-" << i << ".deb\n";
    }
    ASSERT_GT(fs::file_size(list), std::uintmax_t{1} << 20);
    h.vm->handleDroppedContent({}, {list});
    ASSERT_TRUE(pumpUntil([&] { return h.vm->showingBulkImportSheet(); }));
    EXPECT_EQ(h.toast(), "Detected 40000 dropped link(s) — ready for Bulk Import!");
    EXPECT_EQ(BulkURLParser::extract(h.vm->bulkImportInitialText()).size(), 40000u);
    h.vm->setShowingBulkImportSheet(false);

    // Past the bound (sparse: no disk is filled), beside a link that alone would be queued.
    const fs::path huge = h.dir / "huge.txt";
    writeFile(huge, "https://example.com/first-line.zip\n");
    fs::resize_file(huge, maxLinkListFileBytes + 1);
    h.vm->handleDroppedContent({"https://example.com/beside.zip"}, {huge});
    ASSERT_TRUE(pumpUntil([&] { return h.vm->toastIsError(); }));
    EXPECT_EQ(h.toast(), "The file is larger than 16 MiB and was not loaded.");
    ASSERT_TRUE(h.settle());
    EXPECT_TRUE(h.coordinator->currentTasks().empty());
    EXPECT_FALSE(h.vm->showingBulkImportSheet());

    // Opened with the program, in Turkish: told the same way.
    h.vm->setLanguage(zanth::ZanthLanguage::tr);
    h.vm->showToast("", false);
    h.vm->handleOpenedContent({}, {huge});
    ASSERT_TRUE(pumpUntil([&] { return h.vm->toastIsError(); }));
    EXPECT_EQ(h.toast(), "Dosya 16 MiB'tan büyük olduğu için yüklenmedi.");
    h.vm->setLanguage(zanth::ZanthLanguage::en);  // the language is the process's
}

// A list with a byte that is no UTF-8 in one of its lines is read all the same: the links of the
// other lines are not lost for it, and the line's own is sent with the byte escaped.
TEST(ViewModelDrops, AListWithAStrayByteInOneLineKeepsTheOtherLinks) {
    ViewModelHarness h;
    const fs::path list = h.dir / "list.txt";
    writeFile(list,
              "https://n.example/ok1.png\nhttps://n.example/\xE9t\xC3\xA9.png\nhttps://n.example/ok2.png\xF0\x9F\n");
    h.vm->handleDroppedContent({}, {list});
    ASSERT_TRUE(pumpUntil([&] { return h.vm->showingBulkImportSheet(); }));
    std::vector<std::string> links;
    for (const BulkParsedLink& link : BulkURLParser::extract(h.vm->bulkImportInitialText()))
        links.push_back(link.urlString);
    EXPECT_NE(std::find(links.begin(), links.end(), "https://n.example/ok1.png"), links.end());
    EXPECT_NE(std::find(links.begin(), links.end(), "https://n.example/%E9t\u00E9.png"), links.end());
    EXPECT_NE(std::find(links.begin(), links.end(), "https://n.example/ok2.png%F0%9F"), links.end());
}

// Only regular files are read: a named pipe or a device called "*.txt" is skipped at once, never
// waited on, and the rest of the drop still counts.
TEST(ViewModelDrops, OnlyRegularFilesAreReadAndNoneIsWaitedOn) {
    ViewModelHarness h;
    const fs::path pipe = h.dir / "slow.txt";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path list = h.dir / "list.txt";
    writeFile(list, "https://example.com/from-a-file.bin\n");
    // Opening a FIFO waits for a writer, and none ever comes.
    h.vm->handleDroppedContent({}, {pipe, list});
    ASSERT_TRUE(h.waitForToast("Added to queue: from-a-file.bin"));
    h.vm->handleDroppedContent({}, {pipe});
    ASSERT_TRUE(pumpUntil([&] { return h.vm->toastIsError(); }));
    EXPECT_EQ(h.toast(), "No valid HTTP/HTTPS download links found in dropped item.");
    // A character device reads forever: skipped as well.
    const fs::path device = h.dir / "zero.txt";
    fs::create_symlink("/dev/zero", device);
    h.vm->handleDroppedContent({"https://example.com/beside-a-device.bin"}, {device});
    ASSERT_TRUE(h.waitForToast("Added to queue: beside-a-device.bin"));

    // Handed over by a second start: the hand-over settles.
    bool settled = false;
    h.vm->handOverExternal({}, {pipe}, [&settled](const std::vector<std::string>&) { settled = true; });
    ASSERT_TRUE(pumpUntil([&] { return settled; }));
}

// A web-location file in the binary or the old ASCII property-list form gives its "URL" string
// like the XML form; a broken one or one whose "URL" is no string is skipped like a broken text one.
TEST(ViewModelDrops, WebLocationFilesOfEveryPropertyListFormAreRead) {
    struct Case {
        const char* fixture;
        std::optional<std::string> queued;  // the file name queued; none when the file is skipped
    };
    const std::vector<Case> cases{
        {"webloc/ascii-binary.webloc", "app-2.2.dmg"},
        {"webloc/utf16-binary.webloc", "ağ-güncelleme.zip"},
        {"webloc/openstep.webloc", "app-2.3.dmg"},
        {"webloc/openstep-escaped.webloc", "ağ-güncel.zip"},  // comments, escapes, other keys
        {"webloc/openstep-unquoted.webloc", "plain.iso"},
        {"webloc/number-binary.webloc", std::nullopt},
        {"webloc/truncated-binary.webloc", std::nullopt},
        {"webloc/openstep-unterminated.webloc", std::nullopt},
        {"webloc/openstep-array.webloc", std::nullopt},
    };
    ViewModelHarness h;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        h.vm->showToast("", false);
        h.vm->handleDroppedContent({}, {test::testFixture(c.fixture)});
        if (c.queued) {
            ASSERT_TRUE(pumpUntil([&] { return h.toast().starts_with("Added to queue: "); }));
            EXPECT_EQ(h.toast(), "Added to queue: " + *c.queued);
        } else {
            ASSERT_TRUE(pumpUntil([&] { return h.vm->toastIsError(); }));
            EXPECT_EQ(h.toast(), "No valid HTTP/HTTPS download links found in dropped item.");
        }
    }
}

// --- Opened URLs --------------------------------------------------------------------------------

TEST(ViewModelOpenedURLs, SchemeHostsAndWebLinks) {
    ViewModelHarness h;
    h.vm->handleIncomingExternalURL("fetchwell://OPEN");
    EXPECT_EQ(h.shell->activations, 1);
    EXPECT_FALSE(h.vm->showingNewDownloadSheet());

    // Both tools missing: the setup opens but nothing is installed without a click.
    h.vm->handleIncomingExternalURL("fetchwell://setup-media");
    EXPECT_EQ(h.shell->activations, 2);
    EXPECT_TRUE(h.vm->showingDependencySetupSheet());
    ASSERT_TRUE(drainMainQueue());
    EXPECT_FALSE(h.vm->isInstallingMediaEngine());

    h.vm->handleIncomingExternalURL("fetchwell://playlist?url=https%3A%2F%2Fwww.youtube.com%2Fwatch%3Fv%3Dsingle");
    EXPECT_EQ(h.shell->activations, 3);
    EXPECT_TRUE(h.vm->showingPlaylistSheet());
    EXPECT_EQ(h.vm->playlistInitialURL(), "https://www.youtube.com/watch?v=single");  // the host decides

    h.vm->setShowingPlaylistSheet(false);
    h.vm->handleIncomingExternalURL("fetchwell://add?url=https://www.youtube.com/playlist?list%3DPLq&url=https://b/");
    EXPECT_TRUE(h.vm->showingPlaylistSheet());
    EXPECT_EQ(h.vm->playlistInitialURL(), "https://www.youtube.com/playlist?list=PLq");
    EXPECT_EQ(h.shell->activations, 3);  // no activation on this path

    h.vm->handleIncomingExternalURL("fetchwell://add?url=https%3A%2F%2Fexample.com%2Fa.zip");
    EXPECT_TRUE(h.vm->showingNewDownloadSheet());
    EXPECT_EQ(h.vm->sheetInitialURL(), "https://example.com/a.zip");

    h.vm->setShowingNewDownloadSheet(false);
    h.vm->handleIncomingExternalURL("fetchwell://add");
    h.vm->handleIncomingExternalURL("ftp://example.com/a.zip");
    EXPECT_FALSE(h.vm->showingNewDownloadSheet());

    h.vm->handleIncomingExternalURL("https://example.com/b.iso");
    EXPECT_TRUE(h.vm->showingNewDownloadSheet());
    EXPECT_EQ(h.vm->sheetInitialURL(), "https://example.com/b.iso");
    EXPECT_EQ(h.shell->activations, 3);
    EXPECT_TRUE(h.coordinator->currentTasks().empty());
}

// Files opened with web links are handed over first and the links after them, in the order given,
// a fetchwell:// link after those too; a drop keeps its own order, its text first.
TEST(ViewModelOpenedURLs, FilesOpenedWithALinkComeFirstInBulkImport) {
    ViewModelHarness h;
    const fs::path first = h.dir / "first.txt";
    const fs::path second = h.dir / "second.txt";
    writeFile(first, "https://example.com/a1.zip\nhttps://example.com/a2.zip\n");
    writeFile(second, "https://example.com/b1.zip\n");
    const std::string web = "https://example.com/web.iso";
    const std::vector<std::string> filesThenLink = {"https://example.com/a1.zip", "https://example.com/a2.zip",
                                                    "https://example.com/b1.zip", web};
    const std::vector<std::string> linkThenFiles = {web, "https://example.com/a1.zip", "https://example.com/a2.zip",
                                                    "https://example.com/b1.zip"};
    const std::string extra = "https://example.com/extra.iso";
    const std::string addLink = "fetchwell://add?url=https%3A%2F%2Fexample.com%2Fextra.iso";
    struct Case {
        const char* name;
        bool opened;
        bool withAddLink;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"two files and a link handed over by a second start", true, false, filesThenLink},
        {"the same with a fetchwell:// link", true, true, filesThenLink},
        {"the same dropped on the window", false, false, linkThenFiles},
    };
    std::vector<std::string> shown;  // the sheets in the order they open
    QObject::connect(h.vm.get(), &FetchwellViewModel::showingBulkImportSheetChanged, [&] {
        if (h.vm->showingBulkImportSheet()) shown.push_back("bulk");
    });
    QObject::connect(h.vm.get(), &FetchwellViewModel::showingNewDownloadSheetChanged, [&] {
        if (h.vm->showingNewDownloadSheet()) shown.push_back("new");
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h.vm->setShowingBulkImportSheet(false);
        h.vm->setShowingNewDownloadSheet(false);
        h.vm->setBulkImportInitialText("");
        shown.clear();
        if (c.opened) {
            bool settled = false;
            std::vector<std::string> urls{web};
            if (c.withAddLink) urls.push_back(addLink);
            h.vm->handOverExternal(urls, {first, second},
                                   [&settled](const std::vector<std::string>&) { settled = true; });
            ASSERT_TRUE(pumpUntil([&] { return settled; }));
        } else {
            h.vm->handleDroppedContent({web}, {first, second});
        }
        ASSERT_TRUE(pumpUntil([&] { return h.vm->showingBulkImportSheet(); }));
        std::vector<std::string> listed;
        for (const BulkParsedLink& link : BulkURLParser::extract(h.vm->bulkImportInitialText())) {
            listed.push_back(link.urlString);
        }
        EXPECT_EQ(listed, c.expected);
        // The fetchwell:// link is handled once the files are: its sheet opens after theirs.
        if (c.withAddLink) {
            EXPECT_EQ(shown, (std::vector<std::string>{"bulk", "new"}));
            EXPECT_EQ(h.vm->sheetInitialURL(), extra);
        } else {
            EXPECT_EQ(shown, std::vector<std::string>{"bulk"});
        }
    }
}

TEST(ViewModelOpenedURLs, WithoutAWindowEveryLinkIsQueuedAndToldNoneDropped) {
    std::vector<std::string> lines;
    ViewModelHarness::Config config;
    config.customize = [&lines](FetchwellViewModel::Options& options) {
        options.sheetsShown = false;
        options.intakeReport = [&lines](const std::string& line) { lines.push_back(line); };
    };
    ViewModelHarness h(config);

    h.vm->handleIncomingExternalURL("https://example.com/one.iso");  // a single link
    ASSERT_TRUE(pumpUntil([&] { return lines.size() == 1; }));
    h.vm->handleDroppedContent({"https://example.com/two.zip\nhttps://example.com/three.zip"}, {});  // a list
    ASSERT_TRUE(pumpUntil([&] { return lines.size() == 3; }));
    h.vm->handleIncomingExternalURL("fetchwell://add?url=https%3A%2F%2Fexample.com%2Fone.iso");  // again
    ASSERT_TRUE(pumpUntil([&] { return lines.size() == 4; }));
    h.vm->handleDroppedContent({"no link here"}, {});
    ASSERT_TRUE(pumpUntil([&] { return lines.size() == 5; }));

    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Added to queue: one.iso (https://example.com/one.iso)",
                         "Added to queue: two.zip (https://example.com/two.zip)",
                         "Added to queue: three.zip (https://example.com/three.zip)",
                         "Already in queue: one.iso (https://example.com/one.iso)",
                         "No HTTP/HTTPS download link found; nothing was added.",
                     }));
    EXPECT_EQ(h.coordinator->currentTasks().size(), 3u);
    EXPECT_EQ(h.coordinator->currentTasks().front().segmentCount, h.vm->settings().defaultSegmentCount);
    EXPECT_FALSE(h.vm->showingNewDownloadSheet());
    EXPECT_FALSE(h.vm->showingBulkImportSheet());
}

// A later start of the program waits for this: it ends as soon as it hears back.
// A link the state file cannot hold is added and runs from memory; the later start hears it
// is not saved.
TEST(ViewModelOpenedURLs, AHandOverSettlesOnceItsLinksAreSavedAndAnUnsavedLinkIsToldNotSaved) {
    std::vector<std::string> lines;
    ViewModelHarness::Config config;
    config.customize = [&lines](FetchwellViewModel::Options& options) {
        options.sheetsShown = false;
        options.intakeReport = [&lines](const std::string& line) { lines.push_back(line); };
    };
    ViewModelHarness h(config);
    const fs::path stateFile = h.stateFolder / "state.json";
    const std::string link = "https://example.com/full.iso";
    struct Case {
        const char* name;
        bool stateWritable;
        std::vector<std::string> urls;
        std::vector<fs::path> files;
        std::vector<std::string> unsaved;
        std::size_t tasks;
        std::string told;
    };
    const fs::path linksFile = h.dir / "links.txt";
    writeFile(linksFile, "https://example.com/from-a-file.zip\n");
    const fs::path listFile = h.dir / "two-links.txt";
    writeFile(listFile, "https://example.com/list-a.zip\nhttps://example.com/list-b.zip\n");
    const Case cases[] = {
        {"not saved", false, {link}, {}, {link}, 1, "Added to queue: full.iso (" + link + ") — not saved to disk"},
        {"a list not saved",
         false,
         {},
         {listFile},
         {"https://example.com/list-a.zip", "https://example.com/list-b.zip"},
         3,
         "Added to queue: list-b.zip (https://example.com/list-b.zip) — not saved to disk"},
        {"a duplicate, saved once the folder takes writes",
         true,
         {link},
         {},
         {},
         3,
         "Already in queue: full.iso (" + link + ")"},
        {"a links file",
         true,
         {},
         {linksFile},
         {},
         4,
         "Added to queue: from-a-file.zip (https://example.com/from-a-file.zip)"},
        {"nothing to add", true, {"fetchwell://open"}, {}, {}, 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        if (c.stateWritable && !fs::is_directory(h.stateFolder)) {
            fs::remove(h.stateFolder, ignored);
            fs::create_directories(h.stateFolder);
            // A write begun before the folder came back fails for what it held: the case starts
            // once a write has held the list again.
            ASSERT_TRUE(pumpUntil([&] { return h.coordinator->waitUntilStateWritten(); }));
        } else if (!c.stateWritable) {
            fs::remove_all(h.stateFolder, ignored);
            writeFile(h.stateFolder, "a file where the state folder was");
        }
        lines.clear();
        std::optional<std::vector<std::string>> settled;
        h.vm->handOverExternal(c.urls, c.files, [&settled](std::vector<std::string> unsaved) { settled = unsaved; });
        ASSERT_TRUE(pumpUntil([&] { return settled.has_value(); }));
        EXPECT_EQ(*settled, c.unsaved);
        EXPECT_EQ(h.coordinator->currentTasks().size(), c.tasks);
        if (!c.told.empty()) {
            ASSERT_TRUE(pumpUntil([&] { return !lines.empty(); }));
            EXPECT_EQ(lines.back(), c.told);
        }
        if (c.stateWritable && c.tasks > 0) {
            // Settled means written: nothing waits for a later write.
            const std::string saved = readFile(stateFile);
            EXPECT_NE(saved.find("full.iso"), std::string::npos);
            if (!c.files.empty()) {
                EXPECT_NE(saved.find("from-a-file.zip"), std::string::npos);
            }
        }
    }
}

// A disk that does not answer holds each addition for its own patience only (here longer than
// the test): links handed over by three starts at once are all added at once, the commands go on
// meanwhile, and each start is answered once the disk takes what it added.
TEST(ViewModelOpenedURLs, HandOversWhileTheDiskDoesNotAnswerWaitSideBySide) {
    auto disk = std::make_shared<StoppedDisk>();
    ViewModelHarness::Config config;
    config.writeFile = [disk](const fs::path& path, const std::string& text) { disk->write(path, text); };
    config.customizeCoordinator = [](DownloadCoordinator::Options& options) {
        options.enqueueWritePatience = std::chrono::hours(1);
    };
    config.customize = [](FetchwellViewModel::Options& options) { options.sheetsShown = false; };
    ViewModelHarness h(config);
    // Whatever happens below, the disk answers again before the window is closed.
    const std::shared_ptr<void> answersAtEnd(nullptr, [disk](void*) { disk->stop(false); });
    disk->stop(true);
    std::vector<std::optional<std::vector<std::string>>> settled(3);
    for (std::size_t i = 0; i < settled.size(); ++i) {
        h.vm->handOverExternal({"https://example.com/side-" + std::to_string(i) + ".iso"}, {},
                               [&settled, i](std::vector<std::string> unsaved) { settled[i] = std::move(unsaved); });
    }
    EXPECT_TRUE(pumpUntil([&] { return h.coordinator->currentTasks().size() == settled.size(); }))
        << "an addition waited behind another's wait for the disk";
    h.vm->pauseAll();
    EXPECT_TRUE(pumpUntil([&] {
        const auto tasks = h.coordinator->currentTasks();
        return std::ranges::all_of(tasks, [](const auto& task) { return task.status == DownloadStatus::paused; });
    })) << "a command waited behind an addition's wait for the disk";
    for (const auto& answer : settled) EXPECT_FALSE(answer.has_value()) << "answered before the disk took it";

    disk->stop(false);
    ASSERT_TRUE(
        pumpUntil([&] { return std::ranges::all_of(settled, [](const auto& answer) { return answer.has_value(); }); }));
    for (const auto& answer : settled) EXPECT_EQ(*answer, std::vector<std::string>{});
}

// A list of links a second start hands over is told as received, in either language; the same
// list dropped on the window is told as dropped.
TEST(ViewModelOpenedURLs, AListHandedOverIsToldAsReceivedNotDropped) {
    ViewModelHarness h;
    const fs::path listFile = h.dir / "three-links.txt";
    writeFile(listFile, "https://example.com/l1.iso\nhttps://example.com/l2.iso\nhttps://example.com/l3.iso\n");
    struct Case {
        zanth::ZanthLanguage language;
        bool handedOver;
        std::string toast;
    };
    const std::vector<Case> cases{
        {zanth::ZanthLanguage::en, true, "Received 3 link(s) — ready for Bulk Import!"},
        {zanth::ZanthLanguage::tr, true, "3 bağlantı alındı — Toplu İçe Aktarma hazır!"},
        {zanth::ZanthLanguage::en, false, "Detected 3 dropped link(s) — ready for Bulk Import!"},
        {zanth::ZanthLanguage::tr, false, "Bırakılan 3 bağlantı algılandı — Toplu İçe Aktarma hazır!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toast);
        h.vm->setLanguage(c.language);
        h.vm->setShowingBulkImportSheet(false);
        if (c.handedOver) {
            h.vm->handOverExternal({}, {listFile}, {});
        } else {
            h.vm->handleDroppedContent({}, {listFile});
        }
        EXPECT_TRUE(h.waitForToast(c.toast)) << h.toast();
        EXPECT_TRUE(h.vm->showingBulkImportSheet());
        EXPECT_TRUE(h.coordinator->currentTasks().empty());
    }
    h.vm->setLanguage(zanth::ZanthLanguage::en);  // the language is the process's
}

// With a window, a links file of one plain link is queued without a sheet: settled once saved too.
TEST(ViewModelOpenedURLs, AHandOverQueuedBesideTheWindowSettlesOnceSaved) {
    ViewModelHarness h;
    const fs::path linksFile = h.dir / "one-link.txt";
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "saved" : "not saved");
        const std::string link =
            std::string("https://example.com/windowed-") + (writable ? "saved" : "unsaved") + ".iso";
        writeFile(linksFile, link + "\n");
        std::error_code ignored;
        fs::remove_all(h.stateFolder, ignored);
        if (writable) {
            fs::create_directories(h.stateFolder);
        } else {
            writeFile(h.stateFolder, "a file where the state folder was");
        }
        std::optional<std::vector<std::string>> settled;
        h.vm->handOverExternal({}, {linksFile}, [&settled](std::vector<std::string> unsaved) { settled = unsaved; });
        ASSERT_TRUE(pumpUntil([&] { return settled.has_value(); }));
        EXPECT_EQ(*settled, writable ? std::vector<std::string>{} : std::vector<std::string>{link});
        EXPECT_EQ(h.coordinator->currentTasks().size(), writable ? 1u : 2u) << "an unsaved link is kept in memory";
        if (writable) {
            EXPECT_NE(readFile(h.stateFolder / "state.json").find("windowed-saved.iso"), std::string::npos);
        }
        EXPECT_FALSE(h.vm->showingNewDownloadSheet());
    }
}

// --- Clipboard watcher --------------------------------------------------------------------------

// Counts the watcher's polls and its looks at a changed clipboard: it reads the declared types
// only after it saw the change count move, and finishes judging the text in the same timer tick.
class TypeCountingClipboard : public MemoryClipboard {
public:
    std::int64_t changeCount() const override {
        ++polls_;
        return MemoryClipboard::changeCount();
    }
    std::vector<std::string> types() const override {
        ++typeReads_;
        return MemoryClipboard::types();
    }
    int polls() const { return polls_; }
    int typeReads() const { return typeReads_; }

private:
    mutable std::atomic<int> polls_{0};
    mutable std::atomic<int> typeReads_{0};
};

TEST(ViewModelClipboard, ReportsNewDownloadLinksOnlyAndSkipsConcealedContent) {
    const auto clipboard = std::make_shared<TypeCountingClipboard>();
    ViewModelHarness::Config config;
    config.customize = [clipboard](FetchwellViewModel::Options& options) { options.desktop.clipboard = clipboard; };
    ViewModelHarness h(config);
    // Each copy below is judged once the watcher has looked at the changed clipboard.
    const auto copyAndAwaitTheLook = [&](std::optional<std::string> text, std::vector<std::string> types = {}) {
        const int looksBefore = clipboard->typeReads();
        clipboard->simulateCopy(std::move(text), std::move(types));
        return pumpUntil([&] { return clipboard->typeReads() > looksBefore; });
    };
    clipboard->simulateCopy("https://example.com/before.zip");
    FetchwellSettings settings = h.vm->settings();
    settings.watchClipboardForURLs = true;
    h.vm->saveSettings(settings);
    ASSERT_TRUE(h.vm->isClipboardWatcherArmed());
    const int pollsArmed = clipboard->polls();
    ASSERT_TRUE(pumpUntil([&] { return clipboard->polls() > pollsArmed; })) << "the watcher never polled";
    EXPECT_FALSE(h.vm->detectedClipboardURL());  // what was there before watching began
    EXPECT_EQ(clipboard->typeReads(), 0) << "the content from before counted as a change";

    ASSERT_TRUE(copyAndAwaitTheLook("https://example.com/about-us"));  // not a download link
    EXPECT_FALSE(h.vm->detectedClipboardURL());

    ASSERT_TRUE(copyAndAwaitTheLook("https://vault.example.com/secret.zip", {"org.nspasteboard.ConcealedType"}));
    EXPECT_FALSE(h.vm->detectedClipboardURL());

    clipboard->simulateCopy("  https://example.com/pkg/archive.tar.gz \n");
    ASSERT_TRUE(pumpUntil([&] { return h.vm->detectedClipboardURL().has_value(); }));
    EXPECT_EQ(*h.vm->detectedClipboardURL(), "https://example.com/pkg/archive.tar.gz");

    // Plain text later does not remove it; the banner's accept does, and opens the sheet.
    ASSERT_TRUE(copyAndAwaitTheLook("hello"));
    ASSERT_TRUE(h.vm->detectedClipboardURL());
    h.vm->acceptDetectedClipboardURL();
    EXPECT_FALSE(h.vm->detectedClipboardURL());
    EXPECT_TRUE(h.vm->showingNewDownloadSheet());
    EXPECT_EQ(h.vm->sheetInitialURL(), "https://example.com/pkg/archive.tar.gz");

    // The same link copied again is offered again; a media page too.
    clipboard->simulateCopy("https://example.com/pkg/archive.tar.gz");
    ASSERT_TRUE(pumpUntil([&] { return h.vm->detectedClipboardURL().has_value(); }));
    h.vm->dismissDetectedClipboardURL();
    clipboard->simulateCopy("https://www.youtube.com/watch?v=xyz");
    ASSERT_TRUE(pumpUntil([&] { return h.vm->detectedClipboardURL().has_value(); }));

    settings.watchClipboardForURLs = false;
    h.vm->saveSettings(settings);
    EXPECT_FALSE(h.vm->isClipboardWatcherArmed());
}

// A view model watching this clipboard.
std::unique_ptr<ViewModelHarness> watching(const std::shared_ptr<TypeCountingClipboard>& clipboard) {
    ViewModelHarness::Config config;
    config.customize = [clipboard](FetchwellViewModel::Options& options) { options.desktop.clipboard = clipboard; };
    auto h = std::make_unique<ViewModelHarness>(config);
    FetchwellSettings settings = h->vm->settings();
    settings.watchClipboardForURLs = true;
    h->vm->saveSettings(settings);
    EXPECT_TRUE(h->vm->isClipboardWatcherArmed());
    return h;
}

// Every copy of a qualifying link is offered, also of one queued or under way (the New Download
// sheet tells it is in the queue); queueing the offered link leaves the banner to its own
// buttons. A copy of two links offers none.
TEST(ViewModelClipboard, EveryCopyIsOfferedQueuedOrRunningAlike) {
    const auto clipboard = std::make_shared<TypeCountingClipboard>();
    const auto watched = watching(clipboard);
    ViewModelHarness& h = *watched;
    const auto copyAndAwaitTheLook = [&](const std::string& text) {
        const int looksBefore = clipboard->typeReads();
        clipboard->simulateCopy(text);
        return pumpUntil([&] { return clipboard->typeReads() > looksBefore; });
    };
    const std::string link = "https://example.com/files/offered.zip";

    clipboard->simulateCopy(link);
    ASSERT_TRUE(pumpUntil([&] { return h.vm->detectedClipboardURL().has_value(); }));
    h.vm->enqueue(EnqueueDownloadRequest{.urlString = link}, true);
    ASSERT_TRUE(pumpUntil([&] { return h.vm->tasks().size() == 1u; }));
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(h.vm->detectedClipboardURL(), link) << "queueing the offered link took the offer away";
    DownloadTaskRecord queued = h.coordinator->currentTasks().front();
    ASSERT_EQ(queued.status, DownloadStatus::queued);
    const DownloadTaskRecord running = h.task(DownloadStatus::downloading, "running.iso");
    h.showTasks({queued, running});
    EXPECT_EQ(h.vm->detectedClipboardURL(), link) << "a new task list took the offer away";

    struct Case {
        std::string copied;
        std::optional<std::string> offered;
    };
    std::vector<Case> cases{
        {link, link},
        {"  " + link + "\n", link},
        {running.urlString, running.urlString},
        {"https://example.com/files/a.zip\nhttps://example.com/files/b.zip", std::nullopt},
        {"https://example.com/files/other.zip", "https://example.com/files/other.zip"},
        // Every watched ending, this system's packages and compressors among them, in any case.
        {"https://example.com/dist/tool_1.2_amd64.deb", "https://example.com/dist/tool_1.2_amd64.deb"},
        {"https://example.com/dist/tool-1.2.x86_64.RPM", "https://example.com/dist/tool-1.2.x86_64.RPM"},
        {"https://example.com/dist/Tool-x86_64.AppImage", "https://example.com/dist/Tool-x86_64.AppImage"},
        {"https://example.com/dist/src.tar.xz", "https://example.com/dist/src.tar.xz"},
        {"https://example.com/dist/src.tar.bz2", "https://example.com/dist/src.tar.bz2"},
        {"https://example.com/dist/src.tar.zst?mirror=2", "https://example.com/dist/src.tar.zst?mirror=2"},
        {"https://example.com/dist/Annual%20Summary.pdf", "https://example.com/dist/Annual%20Summary.pdf"},
        {"\t\"https://example.com/dist/quoted.deb\"\n", std::nullopt},
        {"https://example.com/dist/notes.deb.html", std::nullopt},
        {"https://example.com/dist/setup.exe", std::nullopt},
        {"https://example.com/dist/readme.txt", std::nullopt},
    };
    for (const std::string_view ending : {"dmg", "pkg", "iso", "zip", "rar", "7z", "tar", "gz", "tgz", "mp4", "mkv",
                                          "mov", "webm", "mp3", "m4a", "flac", "wav", "opus", "pdf"}) {
        const std::string watchedLink = "https://example.com/every/file." + std::string(ending);
        cases.push_back({watchedLink, watchedLink});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.copied);
        h.vm->dismissDetectedClipboardURL();
        ASSERT_TRUE(copyAndAwaitTheLook(c.copied));
        EXPECT_EQ(h.vm->detectedClipboardURL(), c.offered);
    }
}

// The application's own "Copy URL" of a download link raises the banner like any other copy,
// and again at the next copy of the same link.
TEST(ViewModelClipboard, OurOwnCopyIsOfferedLikeAnyOther) {
    const auto clipboard = std::make_shared<TypeCountingClipboard>();
    const auto watched = watching(clipboard);
    ViewModelHarness& h = *watched;

    h.vm->copyToClipboard("https://example.com/files/own.zip", "URL");
    EXPECT_EQ(clipboard->plainText(), "https://example.com/files/own.zip");
    ASSERT_TRUE(pumpUntil([&] { return h.vm->detectedClipboardURL().has_value(); }));
    EXPECT_EQ(*h.vm->detectedClipboardURL(), "https://example.com/files/own.zip");
    h.vm->dismissDetectedClipboardURL();
    h.vm->copyToClipboard("https://example.com/files/own.zip", "URL");
    ASSERT_TRUE(pumpUntil([&] { return h.vm->detectedClipboardURL().has_value(); }));
    EXPECT_EQ(*h.vm->detectedClipboardURL(), "https://example.com/files/own.zip");
}

}  // namespace
// Links a sheet shows are kept until the user queues or dismisses them: an end in between (a
// crash, a logout) brings them back in the same sheet at the next start. Handed over while their
// folder takes no writes, they are told as not saved each time, and reach the disk once it takes
// writes again: by a later try while running (a crash after it keeps them) or at quitting.
TEST(ViewModelOpenedURLs, HandedLinksASheetShowsComeBackAfterARestartUntilQueuedOrDismissed) {
    const std::vector<std::string> links{"https://example.com/kept-a.iso", "https://example.com/kept-b.iso"};
    enum class Folder {
        writable,
        takesWritesAgainWhileRunning,
        takesWritesAgainBeforeQuitting,
        takesNoWritesAtQuitting,
        doesNotAnswer,  // until let go, after the quit's time ran out
    };
    struct Case {
        const char* name;
        std::vector<std::string> handed;
        bool bulk;  // several links open Bulk Import, one opens New Download
        Folder folder = Folder::writable;
        // The state file takes no writes when the sheet is closed: the links stay held until it does.
        bool stateRefusedWhenQueued = false;
    };
    const Case cases[] = {
        {"several links", links, true},
        {"one link", {links.front()}, false},
        {"several links, kept by a later try", links, true, Folder::takesWritesAgainWhileRunning},
        {"one link, kept by a later try", {links.front()}, false, Folder::takesWritesAgainWhileRunning},
        {"several links, kept at quitting", links, true, Folder::takesWritesAgainBeforeQuitting},
        {"several links, lost at quitting", links, true, Folder::takesNoWritesAtQuitting},
        {"the quit's time runs out while the disk does not answer", links, true, Folder::doesNotAnswer},
        {"several links, queued while the state file takes no writes", links, true, Folder::writable, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path held = fs::temp_directory_path() / ("held-" + std::to_string(n++)) / "held-links.txt";
        ViewModelHarness::Config config;
        // Tried again at once, or (to see the write at quitting) never while the test runs.
        const auto retry = c.folder == Folder::takesWritesAgainBeforeQuitting ? std::chrono::milliseconds(24h) : 10ms;
        auto disk = std::make_shared<StoppedDisk>();
        config.customize = [held, retry, disk, &c](FetchwellViewModel::Options& options) {
            options.heldLinksFile = held;
            options.heldLinksRetry = retry;
            if (c.folder != Folder::doesNotAnswer) return;
            options.heldLinksWritePatience = 50ms;
            options.heldLinksWriteFile = [disk](const fs::path& path, const std::string& text) {
                disk->write(path, text);
            };
        };
        // Whatever happens below, the disk answers again before the window is closed.
        const std::shared_ptr<void> answersAtEnd(nullptr, [disk](void*) { disk->stop(false); });
        std::string lostLinks =
            std::to_string(c.handed.size()) + " link(s) are not in the held-links file and are lost:";
        for (std::size_t i = 0; i < c.handed.size(); ++i) lostLinks += (i == 0 ? " " : ", ") + c.handed[i];
        const auto stateRefused = std::make_shared<std::atomic<bool>>(false);
        const auto stateTries = std::make_shared<std::atomic<int>>(0);
        config.writeFile = [stateRefused, stateTries](const fs::path& file, const std::string& text) {
            ++*stateTries;
            if (*stateRefused) throw std::runtime_error("the state folder takes no writes");
            test::writeFile(file, text);
        };
        {
            std::optional<ViewModelHarness> running(std::in_place, config);
            const bool blocked = c.folder != Folder::writable;
            if (c.folder == Folder::doesNotAnswer) {
                fs::create_directories(held.parent_path());
                disk->stop(true);
            } else if (blocked) {
                test::writeFile(held.parent_path(), "a file where the folder was");
            }
            // Handed over twice, as a second start with the same links does: each answer is the
            // outcome of its own write.
            for (int time = 0; time < 2; ++time) {
                std::optional<std::vector<std::string>> settled;
                running->vm->handOverExternal(c.handed, {},
                                              [&](std::vector<std::string> unsaved) { settled = unsaved; });
                ASSERT_TRUE(pumpUntil([&] { return settled.has_value(); }));
                EXPECT_EQ(*settled, blocked ? c.handed : std::vector<std::string>{}) << "hand-over " << time;
            }
            EXPECT_EQ(running->vm->showingBulkImportSheet(), c.bulk);
            EXPECT_EQ(running->vm->showingNewDownloadSheet(), !c.bulk);
            if (blocked) {
                EXPECT_FALSE(fs::is_regular_file(held));
            }
            // The program ends without waiting further: what the file lacks is named first.
            testing::internal::CaptureStderr();
            FetchwellIntake::tellHeldLinksNotKeptAtEnd();
            const std::string toldAtEnd = testing::internal::GetCapturedStderr();
            EXPECT_EQ(toldAtEnd, blocked ? "fetchwell: Handed links could not be kept at quitting (quitting ran out "
                                           "of time before they were written): " +
                                               lostLinks + "\n"
                                         : "")
                << "the file holds them";
            disk->stop(false);
            if (c.folder == Folder::takesNoWritesAtQuitting) {
                testing::internal::CaptureStderr();
                running.reset();
                const std::string told = testing::internal::GetCapturedStderr();
                EXPECT_TRUE(told.starts_with("fetchwell: Handed links could not be kept at quitting (")) << told;
                EXPECT_TRUE(told.ends_with("): " + lostLinks + "\n")) << told;
                fs::remove(held.parent_path());
                continue;
            }
            if (blocked && c.folder != Folder::doesNotAnswer) fs::remove(held.parent_path());
            // Settled means kept on disk: the sender may end now, and so may this instance.
            if (c.folder == Folder::takesWritesAgainWhileRunning || c.folder == Folder::doesNotAnswer) {
                EXPECT_TRUE(pumpUntil([&] { return fs::is_regular_file(held); }));
            } else if (c.folder == Folder::writable) {
                ASSERT_TRUE(fs::exists(held));
            }
        }
        // A copy a crash left mid-write goes at the next start, as the state file's do.
        const fs::path leftOver = held.parent_path() / ".held-links.txt.tmp-Ab12Cd";
        test::writeFile(leftOver, links.front() + "\n");
        {
            ViewModelHarness restarted(config);
            ASSERT_TRUE(pumpUntil([&] {
                return c.bulk ? restarted.vm->showingBulkImportSheet() : restarted.vm->showingNewDownloadSheet();
            }));
            EXPECT_FALSE(fs::exists(leftOver));
            if (c.bulk) {
                EXPECT_EQ(restarted.vm->bulkImportInitialText(), links[0] + "\n" + links[1]);
            } else {
                EXPECT_EQ(restarted.vm->sheetInitialURL(), links.front());
            }
            EXPECT_EQ(restarted.coordinator->currentTasks().size(), 0u);
            *stateRefused = c.stateRefusedWhenQueued;
            const int triesBefore = *stateTries;
            if (c.stateRefusedWhenQueued) {
                // Queued from the sheet: the tasks are in memory, not yet in the state file.
                restarted.vm->enqueueBulkLinks(BulkURLParser::extract(links[0] + "\n" + links[1]),
                                               restarted.downloads.string(), 4);
                ASSERT_TRUE(pumpUntil([&] { return restarted.coordinator->currentTasks().size() == 2; }));
            }
            // Dismissed (or queued: the sheet closes either way): nothing comes back.
            if (c.bulk) {
                restarted.vm->setShowingBulkImportSheet(false);
            } else {
                restarted.vm->setShowingNewDownloadSheet(false);
            }
            if (c.stateRefusedWhenQueued) {
                // Tried and tried again: the held links stay on disk while the state is not.
                ASSERT_TRUE(pumpUntil([&] { return *stateTries >= triesBefore + 3; }));
                EXPECT_TRUE(fs::is_regular_file(held));
                *stateRefused = false;
            }
            // Removed behind the window, which never waits on the disk for it.
            EXPECT_TRUE(pumpUntil([&] { return !fs::exists(held); }));
        }
        ViewModelHarness later(config);  // started: held links would be showing by now
        EXPECT_FALSE(later.vm->showingBulkImportSheet());
        EXPECT_FALSE(later.vm->showingNewDownloadSheet());
    }
}

// Lists handed over one after another while Bulk Import shows the first, as a file and as link
// words: each link is held once, in the order it first came, however the lists overlap, and each
// later list reaches the open sheet.
TEST(ViewModelOpenedURLs, OverlappingHandedListsAreHeldOnceEachInTheOrderTheyCame) {
    const fs::path held = fs::temp_directory_path() / ("held-order-" + std::to_string(::getpid())) / "held-links.txt";
    ViewModelHarness::Config config;
    config.customize = [held](FetchwellViewModel::Options& options) { options.heldLinksFile = held; };
    ViewModelHarness h(config);
    std::vector<std::string> arrived;
    QObject::connect(h.vm.get(), &FetchwellViewModel::bulkImportTextArrived,
                     [&arrived](const std::string& text) { arrived.push_back(text); });
    const auto link = [](const char* name) { return std::string("https://example.com/list-") + name + ".iso"; };
    const fs::path firstList = h.dir / "first.txt";
    writeFile(firstList, link("a") + "\n" + link("b") + "\n" + link("c") + "\n" + link("b") + "\n");
    const auto handOver = [&](std::vector<std::string> urls, std::vector<fs::path> files) {
        std::optional<std::vector<std::string>> settled;
        h.vm->handOverExternal(std::move(urls), std::move(files),
                               [&settled](std::vector<std::string> unsaved) { settled = unsaved; });
        ASSERT_TRUE(pumpUntil([&] { return settled.has_value(); }));
        EXPECT_EQ(*settled, std::vector<std::string>{});
    };
    handOver({}, {firstList});
    ASSERT_TRUE(h.vm->showingBulkImportSheet());
    handOver({link("c"), link("d"), link("a"), link("e")}, {});
    handOver({link("e")}, {});
    const std::string each =
        link("a") + "\n" + link("b") + "\n" + link("c") + "\n" + link("d") + "\n" + link("e") + "\n";
    EXPECT_EQ(heldLinksIn(held), each);
    EXPECT_EQ(arrived, (std::vector<std::string>{link("c") + "\n" + link("d") + "\n" + link("a") + "\n" + link("e"),
                                                 link("e")}));

    // Dismissed: the links are let go, and the file with them.
    h.vm->setShowingBulkImportSheet(false);
    EXPECT_TRUE(pumpUntil([&] { return !fs::exists(held); }));
    fs::remove_all(held.parent_path());
}

// Held links another user put at the file's name (in a state folder once open to all) are not
// the user's: they are not shown. The user's own come back.
TEST(ViewModelOpenedURLs, HeldLinksOfAnotherUserAreNotShown) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    const std::string link = "https://example.com/theirs.iso";
    struct Case {
        const char* name;
        uid_t owner;
        bool restored;
        bool throughALink = false;  // the name is a link to a file of the user's
    };
    const Case cases[] = {
        {"another user's", 65534, false},
        {"the user's own", ::geteuid(), true},
        // We write the file ourselves, never as a link; one at the name was left by someone else.
        {"a link to a file of the user's", ::geteuid(), false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path held = fs::temp_directory_path() / ("held-owner-" + std::to_string(n++)) / "held-links.txt";
        fs::remove_all(held.parent_path());
        fs::create_directories(held.parent_path());
        test::writeFile(held, link + "\n");
        ASSERT_EQ(::chmod(held.c_str(), 0666), 0);
        ASSERT_EQ(::chown(held.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        if (c.throughALink) {
            fs::rename(held, held.parent_path() / "private.txt");
            fs::create_symlink("private.txt", held);
        }
        ViewModelHarness::Config config;
        config.customize = [held](FetchwellViewModel::Options& options) { options.heldLinksFile = held; };
        ViewModelHarness started(config);  // held links are showing once it has started
        EXPECT_EQ(started.vm->showingNewDownloadSheet(), c.restored);
        if (c.restored) {
            EXPECT_EQ(started.vm->sheetInitialURL(), link);
        }
        EXPECT_TRUE(started.coordinator->currentTasks().empty());
    }
}

// Handed links the held-links file cannot take are set aside at a quit in a file of their own,
// which stderr names: the one the quit's question listed them in when it is still right, else a
// new one. A question answered Cancel takes its file back, and a held-links file that takes them
// after all leaves none behind.
TEST(ViewModelOpenedURLs, HandedLinksTheHeldFileLacksAreSetAsideAtQuitting) {
    const std::vector<std::string> links{"https://example.com/aside-a.iso", "https://example.com/aside-b.iso"};
    enum class Asked { never, cancelledFirst, goesOn };
    struct Case {
        const char* name;
        Asked asked;
        bool heldFolderBackAtQuit;
        int listsWritten;  // files written aside in all
        bool toldAside;
    };
    const Case cases[] = {
        {"a quit without the question (a signal)", Asked::never, false, 1, true},
        {"the question's list is the one left", Asked::goesOn, false, 1, true},
        {"Cancel takes the list back; the next quit writes it again", Asked::cancelledFirst, false, 2, true},
        {"the held file takes them at quitting after all", Asked::goesOn, true, 1, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base = fs::temp_directory_path() / ("aside-" + std::to_string(n++));
        const fs::path held = base / "state" / "held-links.txt";
        const fs::path asideFolder = base / "instance";
        fs::create_directories(asideFolder);
        auto written = std::make_shared<int>(0);
        ViewModelHarness::Config config;
        config.customize = [held, asideFolder, written](FetchwellViewModel::Options& options) {
            options.heldLinksFile = held;
            options.heldLinksRetry = std::chrono::hours(24);
            options.writeLinksAside = [asideFolder, written](const std::vector<std::string>& handed, std::string&) {
                const fs::path file = asideFolder / ("unsaved-links-" + std::to_string(++*written) + ".txt");
                std::string text;
                for (const std::string& link : handed) text += link + "\n";
                test::writeFile(file, text);
                return std::optional<fs::path>(file);
            };
        };
        std::optional<ViewModelHarness> running(std::in_place, config);
        test::writeFile(held.parent_path(), "a file where the folder was");
        std::optional<std::vector<std::string>> settled;
        running->vm->handOverExternal(links, {}, [&](std::vector<std::string> unsaved) { settled = unsaved; });
        ASSERT_TRUE(pumpUntil([&] { return settled.has_value(); }));
        EXPECT_EQ(*settled, links);
        EXPECT_EQ(running->vm->handedLinksNotKept(), links);
        std::optional<fs::path> listed;
        if (c.asked != Asked::never) {
            listed = running->vm->setAsideHandedLinks();
            ASSERT_TRUE(listed);
            EXPECT_EQ(running->vm->setAsideHandedLinks(), listed) << "asked again, the same list";
            EXPECT_EQ(test::readFile(*listed), links[0] + "\n" + links[1] + "\n");
        }
        if (c.asked == Asked::cancelledFirst) {
            running->vm->takeBackHandedLinksSetAside();
            EXPECT_FALSE(fs::exists(*listed));
        }
        if (c.heldFolderBackAtQuit) {
            fs::remove(held.parent_path());
            fs::create_directories(held.parent_path());
        }
        testing::internal::CaptureStderr();
        running.reset();
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_EQ(*written, c.listsWritten);
        std::vector<fs::path> left;
        for (const auto& entry : fs::directory_iterator(asideFolder)) left.push_back(entry.path());
        if (!c.toldAside) {
            EXPECT_EQ(told, "");
            EXPECT_TRUE(left.empty());
            EXPECT_EQ(test::heldLinksIn(held), links[0] + "\n" + links[1] + "\n");
            continue;
        }
        ASSERT_EQ(left.size(), 1u);
        if (c.asked == Asked::goesOn) {
            EXPECT_EQ(left.front(), *listed);
        }
        EXPECT_EQ(test::readFile(left.front()), links[0] + "\n" + links[1] + "\n");
        EXPECT_TRUE(told.starts_with("fetchwell: Handed links could not be kept at quitting (")) << told;
        EXPECT_TRUE(told.ends_with("): 2 link(s) are not in the held-links file; they are listed in " +
                                   left.front().string() + "\n"))
            << told;
    }
}

// A list handed over without a window is told saved only as far as the state file holds it: the
// count a sender hears while it goes, and the links it is told not saved at its end, which are
// exactly those the file lacks. The folder stops taking writes after the first batch (a gate in
// the coordinator's pause between batches), from the start, or never.
TEST(ViewModelOpenedURLs, AListHandedOverIsToldSavedOnlyAsFarAsTheStateFileHoldsIt) {
    std::vector<std::string> links;
    for (int i = 0; i < 6; ++i) links.push_back("https://example.com/counted-" + std::to_string(i) + ".iso");
    enum class Refused { never, afterTheFirstBatch, fromTheStart };
    for (const Refused refused : {Refused::never, Refused::afterTheFirstBatch, Refused::fromTheStart}) {
        SCOPED_TRACE(static_cast<int>(refused));
        const auto refuse = std::make_shared<std::atomic<bool>>(false);
        DownloadCoordinator* running = nullptr;
        ViewModelHarness::Config config;
        config.customize = [](FetchwellViewModel::Options& options) {
            options.sheetsShown = false;
            options.intakeReport = [](const std::string&) {};
        };
        config.writeFile = [refuse](const fs::path& file, const std::string& text) {
            if (*refuse) throw std::runtime_error("the state folder takes no writes");
            test::writeFile(file, text);
        };
        config.customizeCoordinator = [&running, refuse, refused](DownloadCoordinator::Options& options) {
            options.enqueueBatchLinks = 2;
            options.enqueueBatchMostLinks = 2;
            options.enqueueBatchClockStride = 2;
            options.enqueueBatchHold = std::chrono::hours(1);
            options.betweenEnqueueBatches = [&running, refuse, refused](std::size_t) {
                // The first batch on disk, then no more.
                if (refused != Refused::afterTheFirstBatch || *refuse) return;
                ASSERT_TRUE(running->waitUntilStateWritten());
                *refuse = true;
            };
        };
        ViewModelHarness h(config);
        running = h.coordinator.get();
        *refuse = refused == Refused::fromTheStart;
        std::vector<std::size_t> told;
        std::optional<std::vector<std::string>> settled;
        h.vm->handOverExternal(
            links, {}, [&](std::vector<std::string> unsaved) { settled = unsaved; },
            {.progress = [&told](std::size_t saved, std::size_t) { told.push_back(saved); }, .keptForNextStart = {}});
        ASSERT_TRUE(pumpUntil([&] { return settled.has_value(); }));
        // A folder that refuses writes is told at its first refused batch, while the list goes on.
        ASSERT_TRUE(pumpUntil([&] { return h.coordinator->currentTasks().size() == links.size(); }));
        const std::string onDisk =
            fs::exists(h.stateFolder / "state.json") ? test::readFile(h.stateFolder / "state.json") : "";
        std::vector<std::string> saved;
        std::vector<std::string> lacking;
        for (const std::string& link : links) {
            std::string escaped;  // the state file escapes "/"
            for (const char ch : link) escaped += ch == '/' ? std::string("\\/") : std::string(1, ch);
            (onDisk.find(escaped) != std::string::npos ? saved : lacking).push_back(link);
        }
        EXPECT_EQ(*settled, lacking) << "told not saved: exactly the links the state file lacks";
        for (const std::size_t count : told) EXPECT_LE(count, saved.size()) << "told saved beyond the state file";
        switch (refused) {
            case Refused::never: EXPECT_TRUE(lacking.empty()); break;
            case Refused::afterTheFirstBatch:
                EXPECT_EQ(saved.size(), 2u);
                EXPECT_EQ(lacking.size(), 4u);
                break;
            case Refused::fromTheStart:
                EXPECT_TRUE(saved.empty());
                EXPECT_EQ(told, std::vector<std::size_t>{0}) << "told none saved, of the whole list";
                break;
        }
    }
}

// A start after a crash leaves out a held link whose task was added since it was handed over,
// whatever became of that task (the crash came between the state file's write and the held
// file's); a link whose task was there before the hand-over comes again, as does one a file of
// older lines kept without saying when, unless it waits in the list.
TEST(ViewModelOpenedURLs, AHeldLinkWhoseTaskWasAddedSinceItsHandOverIsNotOfferedAgain) {
    using Date = DownloadTaskRecord::Date;
    const Date handed = Date(std::chrono::seconds(1'800'000'000));
    const std::string mark =
        "# handed " +
        std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(handed.time_since_epoch()).count()) + "\n";
    const std::string link = "https://example.com/files/once.bin";
    const std::string other = "https://example.com/files/other.bin";
    struct Case {
        const char* name;
        DownloadStatus status;
        Date createdAt;
        bool marked;  // the held file says when the links were handed over
        bool offered;
    };
    const Case cases[] = {
        {"completed since the hand-over", DownloadStatus::completed, handed + std::chrono::seconds(1), true, false},
        {"failed since the hand-over", DownloadStatus::failed, handed + std::chrono::seconds(1), true, false},
        {"cancelled since the hand-over", DownloadStatus::cancelled, handed + std::chrono::seconds(1), true, false},
        {"paused since the hand-over", DownloadStatus::paused, handed + std::chrono::seconds(1), true, false},
        {"completed before the hand-over", DownloadStatus::completed, handed - std::chrono::hours(1), true, true},
        {"completed, a file of older lines", DownloadStatus::completed, handed + std::chrono::seconds(1), false, true},
        {"paused, a file of older lines", DownloadStatus::paused, handed - std::chrono::hours(1), false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path held = fs::temp_directory_path() / ("held-since-" + std::to_string(n++)) / "held-links.txt";
        fs::create_directories(held.parent_path());
        test::writeFile(held, (c.marked ? mark : std::string()) + link + "\n" + other + "\n");
        ViewModelHarness::Config config;
        DownloadTaskRecord task = ViewModelHarness::task(c.status, "once.bin", fs::temp_directory_path());
        task.createdAt = c.createdAt;
        config.tasks = {task};
        config.customize = [held](FetchwellViewModel::Options& options) { options.heldLinksFile = held; };
        ViewModelHarness restarted(config);
        ASSERT_TRUE(pumpUntil(
            [&] { return restarted.vm->showingBulkImportSheet() || restarted.vm->showingNewDownloadSheet(); }));
        if (c.offered) {
            ASSERT_TRUE(restarted.vm->showingBulkImportSheet());
            EXPECT_EQ(restarted.vm->bulkImportInitialText(), link + "\n" + other);
        } else {
            ASSERT_TRUE(restarted.vm->showingNewDownloadSheet());
            EXPECT_EQ(restarted.vm->sheetInitialURL(), other);
        }
        EXPECT_EQ(restarted.coordinator->currentTasks().size(), 1u) << "nothing queued";
        // Written again with when each link was handed over; older lines read the same links.
        ASSERT_TRUE(pumpUntil([&] {
            return test::readFile(held).find(other) != std::string::npos &&
                   (c.offered || test::readFile(held).find(link) == std::string::npos);
        }));
        const std::string rewritten = test::readFile(held);
        if (c.marked) {
            EXPECT_TRUE(rewritten.starts_with(mark)) << rewritten;
        }
        std::vector<std::string> read;
        for (const BulkParsedLink& one : BulkURLParser::extract(rewritten)) read.push_back(one.urlString);
        EXPECT_EQ(read, (c.offered ? std::vector<std::string>{link, other} : std::vector<std::string>{other}));
    }
}

}  // namespace fetchwell::test
