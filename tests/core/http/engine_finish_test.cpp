// How a run starts and ends: hand-over signals, naming, conflict policies, digests, the disk
// guard and folders that cannot be made.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>

#include "core/http/DownloadResumeMap.h"
#include "core/http/FilePlacement.h"
#include "core/http/NetworkTransferError.h"
#include "core/http/ParallelRandomAccessFile.h"
#include "core/http/SegmentPlan.h"
#include "core/model/FileConflictPolicy.h"
#include "core/model/MultiHashVerifier.h"
#include "core/model/NetworkProxyConfig.h"
#include "kit/format/ZanthChecksum.h"
#include "tests/core/http/EngineTestHarness.h"

namespace fetchwell::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::size_t getCount(const TestHttpServer& server, std::string_view path) {
    auto all = server.requestsFor(path);
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [](const HttpLogEntry& e) { return e.request.method == "GET"; }));
}

struct UpgradeCase {
    const char* name;
    const char* contentType;
    std::optional<DirectHTTPMediaUpgradeSignal::Kind> expected;
};

class EngineUpgradeTest : public EngineTest, public ::testing::WithParamInterface<UpgradeCase> {};

TEST_P(EngineUpgradeTest, ManifestsHandOverBeforeAnythingIsWritten) {
    const auto& param = GetParam();
    ServedFile file = servedFile("#EXTM3U\n#EXT-X-ENDLIST\n");
    file.contentType = param.contentType;
    server.addFile("/media/list", file);
    server.addRedirect("/go", "/media/list");
    auto record = task("/go", 4);
    record.baseDestinationDirectory = (folder / "not-yet").string();

    if (param.expected) {
        try {
            run(record, {}, true);
            FAIL() << "expected a hand-over";
        } catch (const DirectHTTPMediaUpgradeSignal& signal) {
            EXPECT_EQ(signal.kind(), *param.expected);
            EXPECT_EQ(signal.finalURL(), server.url("/media/list"));
        }
        EXPECT_FALSE(fs::exists(folder / "not-yet"));
        EXPECT_EQ(getCount(server, "/media/list"), 0u);
        EXPECT_EQ(logsContaining(std::string("[HTTP] Detected streaming/media response (") + param.contentType +
                                 ") \xE2\x80\x94 upgrading engine."),
                  1u);
        EXPECT_EQ(reports().size(), 1u);
    }
    // Without the upgrade every answer is a file.
    auto result = run(record, {}, false);
    EXPECT_EQ(readFile(result.finalFileURL), "#EXTM3U\n#EXT-X-ENDLIST\n");
}

INSTANTIATE_TEST_SUITE_P(Types, EngineUpgradeTest,
                         ::testing::Values(UpgradeCase{"hls", "application/vnd.apple.mpegurl",
                                                       DirectHTTPMediaUpgradeSignal::Kind::hlsManifest},
                                           UpgradeCase{"dash", "application/dash+xml",
                                                       DirectHTTPMediaUpgradeSignal::Kind::dashManifest},
                                           // Pages of a local server are files.
                                           UpgradeCase{"loopbackPage", "text/html", std::nullopt}),
                         [](const auto& p) { return std::string(p.param.name); });

// The run shows from its start the name it places the file under.
std::set<std::string> namesReportedWhileDownloading(const std::vector<DownloadProgressSnapshot>& reports) {
    std::set<std::string> names;
    for (const DownloadProgressSnapshot& report : reports) {
        if (report.status == DownloadStatus::downloading) names.insert(report.fileName);
    }
    return names;
}

class EngineConflictTest : public EngineTest {
protected:
    const std::string content = patternBytes(100'000, 31);
    const std::string oldContent = "old file\n";

    void SetUp() override {
        server.addFile("/data.bin", servedFile(content));
        writeFile(folder / "data.bin", oldContent);
    }
};

TEST_F(EngineConflictTest, RenameWithNumberKeepsTheOldFile) {
    settings.fileConflictPolicy = FileConflictPolicy::renameWithNumber;
    auto result = run(task("/data.bin", 4));
    EXPECT_EQ(result.finalFileURL, folder / "data (1).bin");
    EXPECT_EQ(readFile(result.finalFileURL), content);
    EXPECT_EQ(readFile(folder / "data.bin"), oldContent);
    EXPECT_EQ(reports().back().fileName, "data (1).bin");
    EXPECT_EQ(namesReportedWhileDownloading(reports()), std::set<std::string>{"data (1).bin"});
    EXPECT_FALSE(result.keptExistingFile);
}

TEST_F(EngineConflictTest, OverwriteReplacesTheFileButNeverAFolder) {
    settings.fileConflictPolicy = FileConflictPolicy::overwrite;
    auto result = run(task("/data.bin", 4));
    EXPECT_EQ(result.finalFileURL, folder / "data.bin");
    EXPECT_EQ(readFile(folder / "data.bin"), content);
    EXPECT_FALSE(result.keptExistingFile);
    EXPECT_EQ(namesReportedWhileDownloading(reports()), std::set<std::string>{"data.bin"});

    fs::remove(folder / "data.bin");
    fs::create_directory(folder / "data.bin");
    writeFile(folder / "data.bin" / "keep.txt", "mine");
    clearRecords();
    result = run(task("/data.bin", 4));
    EXPECT_EQ(result.finalFileURL, folder / "data (1).bin");
    EXPECT_EQ(readFile(result.finalFileURL), content);
    EXPECT_EQ(readFile(folder / "data.bin" / "keep.txt"), "mine");
    EXPECT_EQ(namesReportedWhileDownloading(reports()), std::set<std::string>{"data (1).bin"});
}

TEST_F(EngineConflictTest, SkipReusesTheFileWithoutTransfer) {
    settings.fileConflictPolicy = FileConflictPolicy::skipIfExists;
    auto record = task("/data.bin", 4);
    record.checksum.status = VerificationStatus::notRun;

    auto result = run(record);

    EXPECT_EQ(result.finalFileURL, folder / "data.bin");
    EXPECT_EQ(result.totalBytes, static_cast<std::int64_t>(oldContent.size()));
    EXPECT_EQ(result.checksum, record.checksum);
    EXPECT_TRUE(result.keptExistingFile) << "reported as skipped, not as a fresh download";
    EXPECT_EQ(readFile(folder / "data.bin"), oldContent);
    EXPECT_EQ(getCount(server, "/data.bin"), 0u);
    EXPECT_EQ(logsContaining("[HTTP] File already exists and conflict policy is Skip \xE2\x80\x94 reusing data.bin"),
              1u);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports().front().status, DownloadStatus::probing);
}

// A name sent decomposed where the same name stands composed is that name: each rule treats the
// file there as the one it meets, and no second file that looks the same appears.
TEST_F(EngineConflictTest, ANameSpeltInAnotherCompositionMeetsTheFileThere) {
    const std::string composed = "caf\u00E9.txt";
    const std::string decomposed = "cafe\u0301.txt";
    struct Case {
        FileConflictPolicy policy;
        std::string placedAs;
        std::size_t filesAfter;
        bool kept;
    };
    const Case cases[] = {
        {FileConflictPolicy::renameWithNumber, "cafe\u0301 (1).txt", 2, false},
        {FileConflictPolicy::overwrite, composed, 1, false},
        {FileConflictPolicy::skipIfExists, composed, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.policy));
        fs::remove_all(folder);
        fs::create_directories(folder);
        writeFile(folder / composed, oldContent);
        settings.fileConflictPolicy = c.policy;
        auto record = task("/data.bin", 4);
        record.fileName = decomposed;
        const auto result = run(record);
        EXPECT_EQ(result.finalFileURL, folder / c.placedAs);
        EXPECT_EQ(result.keptExistingFile, c.kept);
        EXPECT_EQ(readFile(folder / c.placedAs), c.kept ? oldContent : content);
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++files;
        EXPECT_EQ(files, c.filesAfter);
        EXPECT_FALSE(fs::exists(folder / decomposed) && c.policy != FileConflictPolicy::renameWithNumber);
    }
}

// Each policy meets a file of the download's name where the run finds it: there before the run,
// put there while the run fetches (after the check it starts with), or never there. "Skip" keeps
// only a file it found before fetching; one that took the name meanwhile fails the move, and the
// fetched bytes stay for the task's next run, which fetches none of them again.
TEST_F(EngineConflictTest, EachPolicyMeetsAFileThereBeforeOrDuringTheRun) {
    enum class Appears { before, during, never };
    const std::string decomposed = "cafe\u0301.bin";
    struct Case {
        const char* name;
        FileConflictPolicy policy;
        Appears appears;
        std::string placedAs;  // empty: the run fails, and its next run numbers the name
        bool kept = false;
        std::string fileName = "data.bin";  // the download's
        std::string there = "data.bin";     // the file met
    };
    const Case cases[] = {
        {"skip, there before", FileConflictPolicy::skipIfExists, Appears::before, "data.bin", true},
        {"skip, appears during", FileConflictPolicy::skipIfExists, Appears::during, ""},
        {"skip, appears during spelt composed", FileConflictPolicy::skipIfExists, Appears::during, "", false,
         decomposed, "caf\u00E9.bin"},
        {"skip, never there", FileConflictPolicy::skipIfExists, Appears::never, "data.bin"},
        {"overwrite, appears during", FileConflictPolicy::overwrite, Appears::during, "data.bin"},
        {"rename, appears during", FileConflictPolicy::renameWithNumber, Appears::during, "data (1).bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        clearRecords();
        server.clearLog();
        if (c.appears == Appears::before) writeFile(folder / c.there, oldContent);
        logHook = [&](const std::string& line) {
            if (c.appears == Appears::during && line.rfind("[HTTP] Ready: ", 0) == 0) {
                writeFile(folder / c.there, oldContent);
            }
        };
        settings.fileConflictPolicy = c.policy;
        auto record = task("/data.bin", 4);
        record.fileName = c.fileName;
        if (c.placedAs.empty()) {
            try {
                run(record);
                FAIL() << "the run placed its file over a name taken meanwhile";
            } catch (const fs::filesystem_error& e) {
                EXPECT_EQ(e.code(), std::errc::file_exists);
                EXPECT_NE(std::string(e.what()).find((folder / c.there).string()), std::string::npos) << e.what();
            }
            EXPECT_EQ(readFile(partPath(record)), content);
            EXPECT_TRUE(fs::exists(mapPath(record)));
            EXPECT_NE(reports().back().status, DownloadStatus::completed);

            // The next run, told to number the name, places the kept bytes without fetching them.
            logHook = nullptr;
            server.clearLog();
            settings.fileConflictPolicy = FileConflictPolicy::renameWithNumber;
            const auto retried = run(afterReports(record));
            const fs::path asked(c.fileName);
            EXPECT_EQ(retried.finalFileURL, folder / (asked.stem().string() + " (1)" + asked.extension().string()));
            EXPECT_EQ(readFile(retried.finalFileURL), content);
            EXPECT_EQ(server.bodyBytesSent("/data.bin"), 0u);
        } else {
            const auto result = run(record);
            EXPECT_EQ(result.finalFileURL, folder / c.placedAs);
            EXPECT_EQ(result.keptExistingFile, c.kept);
            EXPECT_EQ(readFile(result.finalFileURL), c.kept ? oldContent : content);
            EXPECT_EQ(getCount(server, "/data.bin") == 0, c.kept);
        }
        if (c.appears != Appears::never && c.placedAs != c.there) {
            EXPECT_EQ(readFile(folder / c.there), oldContent);
        }
        EXPECT_FALSE(fs::exists(partPath(record)));
        EXPECT_FALSE(fs::exists(mapPath(record)));
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++files;
        EXPECT_EQ(files, c.appears == Appears::never || c.placedAs == c.there ? 1u : 2u);
    }
    logHook = nullptr;
}

TEST_F(EngineConflictTest, SkipNeverReportsAFolderAsTheFinishedFile) {
    settings.fileConflictPolicy = FileConflictPolicy::skipIfExists;
    fs::remove(folder / "data.bin");
    fs::create_directory(folder / "data.bin");

    EXPECT_THROW(run(task("/data.bin", 4)), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(folder / "data.bin"));
    EXPECT_EQ(getCount(server, "/data.bin"), 0u);
}

// Only the user's own regular file at the name is the finished file; a link there (another
// user's, leading to a private file of the user's whose digest the task even expects), another
// user's file or anything else is taken.
TEST_F(EngineConflictTest, SkipReusesOnlyTheUsersOwnRegularFileNeverWhatALinkLeadsTo) {
    settings.fileConflictPolicy = FileConflictPolicy::skipIfExists;
    const fs::path privateFile = makeTempDir("private") / "secret.txt";
    writeFile(privateFile, oldContent);
    const std::string digest = zanth::ZanthChecksum::sha256(privateFile);

    enum class Planted { regularFile, othersRegularFile, othersLink, ownLink, danglingLink, fifo, directory };
    struct Case {
        const char* name;
        Planted planted;
        bool reused;
    };
    const Case cases[] = {
        {"regular file", Planted::regularFile, true},
        {"another user's regular file", Planted::othersRegularFile, false},
        {"another user's link", Planted::othersLink, false},
        {"own link", Planted::ownLink, false},
        {"dangling link", Planted::danglingLink, false},
        {"fifo", Planted::fifo, false},
        {"folder", Planted::directory, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path name = folder / "data.bin";
        fs::remove_all(name);
        switch (c.planted) {
            case Planted::regularFile: writeFile(name, oldContent); break;
            case Planted::othersRegularFile:
                writeFile(name, oldContent);
                ASSERT_TRUE(giveToAnotherUser(name));
                break;
            case Planted::othersLink:
            case Planted::ownLink:
                fs::create_symlink(privateFile, name);
                if (c.planted == Planted::othersLink) {
                    ASSERT_TRUE(giveToAnotherUser(name));
                }
                break;
            case Planted::danglingLink: fs::create_symlink(folder / "nowhere", name); break;
            case Planted::fifo: ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); break;
            case Planted::directory: fs::create_directory(name); break;
        }
        auto record = task("/data.bin", 4);
        record.checksum.expectedSHA256 = digest;
        if (c.reused) {
            const auto result = run(record);
            EXPECT_TRUE(result.keptExistingFile);
            EXPECT_EQ(result.finalFileURL, name);
            EXPECT_EQ(result.checksum.status, VerificationStatus::verified);
            EXPECT_EQ(result.totalBytes, static_cast<std::int64_t>(oldContent.size()));
        } else {
            std::exception_ptr fault;
            try {
                run(record);
            } catch (const fs::filesystem_error&) {
                fault = std::current_exception();
            }
            ASSERT_TRUE(fault) << "the taken name fails the task";
            // The text names the folder the name is taken in, in both languages.
            EXPECT_EQ(describeDownloadError(fault, zanth::ZanthLanguage::en),
                      "Failed writing download to disk: \"data.bin\" already exists in " + folder.string());
            EXPECT_EQ(describeDownloadError(fault, zanth::ZanthLanguage::tr),
                      "İndirilen dosya diske yazılamadı: " + folder.string() + " klasöründe \"data.bin\" zaten var");
            EXPECT_TRUE(fs::exists(fs::symlink_status(name)));
        }
        EXPECT_EQ(readFile(privateFile), oldContent);
        EXPECT_EQ(getCount(server, "/data.bin"), 0u);
    }
}

TEST_F(EngineConflictTest, SkipChecksTheExpectedDigestOfTheExistingFile) {
    settings.fileConflictPolicy = FileConflictPolicy::skipIfExists;
    const std::string oldDigest = zanth::ZanthChecksum::sha256(folder / "data.bin");

    auto matching = task("/data.bin", 4);
    // As a download page publishes it: the record holds the digest alone.
    matching.checksum.expectedSHA256 = "sha256:" + oldDigest;
    auto result = run(matching);
    EXPECT_EQ(result.checksum.status, VerificationStatus::verified);
    EXPECT_EQ(result.checksum.expectedSHA256, oldDigest);
    EXPECT_EQ(result.checksum.actualSHA256, oldDigest);
    EXPECT_EQ(result.checksum.actualDigestForExpected, oldDigest);

    auto other = task("/data.bin", 4);
    other.checksum.expectedSHA256 = std::string(64, 'a');
    try {
        run(other);
        FAIL() << "a file with the wrong digest must not be reported complete";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::checksumMismatch);
        EXPECT_EQ(e.actual(), oldDigest);
        EXPECT_TRUE(e.ofExistingFile()) << "nothing was fetched";
    }
    EXPECT_EQ(readFile(folder / "data.bin"), oldContent);
}

TEST_F(EngineTest, DigestMismatchKeepsThePartWithoutItsMapSoTheRetryDownloadsAgain) {
    const std::string content = patternBytes(300'000, 32);
    server.addFile("/x.bin", servedFile(content));
    const fs::path reference = makeTempDir("ref") / "x.bin";
    writeFile(reference, content);
    const std::string sha256 = zanth::ZanthChecksum::sha256(reference);
    const std::string md5 = MultiHashVerifier::computeHash(reference, HashAlgorithm::md5);
    auto record = task("/x.bin", 4);
    record.checksum.expectedSHA256 = std::string(64, 'b');

    try {
        run(record);
        FAIL() << "expected a digest mismatch";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::checksumMismatch);
        EXPECT_EQ(e.actual(), sha256);
        EXPECT_FALSE(e.ofExistingFile());
    }
    EXPECT_EQ(readFile(partPath(record)), content) << "the fetched bytes stay under the part's name";
    EXPECT_FALSE(fs::exists(mapPath(record)));
    EXPECT_FALSE(fs::exists(folder / "x.bin"));
    EXPECT_EQ(reports().back().status, DownloadStatus::verifying);

    // The retry, with the right digest given as upper-case MD5, fetches every byte again: the
    // task keeps none of the bytes that failed.
    auto retry = afterReports(record);
    retry.segments.clear();
    retry.downloadedBytes = 0;
    std::string upper = md5;
    for (char& c : upper) c = (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
    retry.checksum.expectedSHA256 = upper;
    server.clearLog();
    auto result = run(retry);
    EXPECT_EQ(readFile(result.finalFileURL), content);
    EXPECT_GE(server.bodyBytesSent("/x.bin"), content.size());
    EXPECT_EQ(result.checksum.status, VerificationStatus::verified);
    EXPECT_EQ(result.checksum.expectedAlgorithm, HashAlgorithm::md5);
    EXPECT_EQ(result.checksum.actualDigestForExpected, md5);
    EXPECT_EQ(result.checksum.actualSHA256, sha256);
}

// A run stopped while it verifies against a wrong digest ends stopped, never with a fetch to
// come: its next run verifies the kept part again and fails at once. Neighbours: a wrong digest
// without a stop keeps the bytes without their map, and a right one places the file whatever
// the stop.
struct StoppedVerificationCase {
    const char* name;
    bool rightDigest;
    bool stopWhileVerifying;
    bool ranges;
};

class EngineStoppedVerificationTest : public EngineTest,
                                      public ::testing::WithParamInterface<StoppedVerificationCase> {};

TEST_P(EngineStoppedVerificationTest, TheNextRunOnlyVerifiesAgain) {
    const StoppedVerificationCase& c = GetParam();
    const std::string content = patternBytes(300'000, 36);
    ServedFile file = servedFile(content);
    file.acceptRanges = c.ranges;
    server.addFile("/h.bin", file);
    const fs::path reference = makeTempDir("ref") / "h.bin";
    writeFile(reference, content);
    auto record = task("/h.bin", 4);
    record.checksum.expectedSHA256 = c.rightDigest ? zanth::ZanthChecksum::sha256(reference) : std::string(64, 'b');
    std::stop_source stop;
    if (c.stopWhileVerifying) {
        progressHook = [&stop](const DownloadProgressSnapshot& s) {
            if (s.status == DownloadStatus::verifying) stop.request_stop();
        };
    }

    if (c.rightDigest) {
        EXPECT_EQ(readFile(run(record, stop.get_token()).finalFileURL), content);
        return;
    }
    auto firstError = DownloadError::invalidResponse();
    try {
        run(record, stop.get_token());
        FAIL() << "a wrong digest completed";
    } catch (const DownloadError& e) {
        firstError = e;
    }
    if (!c.stopWhileVerifying) {
        EXPECT_EQ(firstError.kind(), DownloadError::Kind::checksumMismatch);
        EXPECT_EQ(readFile(partPath(record)), content);
        EXPECT_FALSE(fs::exists(mapPath(record)));
        return;
    }
    EXPECT_EQ(firstError.kind(), DownloadError::Kind::cancelled);
    EXPECT_EQ(readFile(partPath(record)), content);

    progressHook = nullptr;
    server.clearLog();
    try {
        run(afterReports(record));
        FAIL() << "a wrong digest completed";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::checksumMismatch);
    }
    for (const HttpLogEntry& entry : server.requestsFor("/h.bin")) {
        EXPECT_NE(entry.request.header("User-Agent"), std::string(kTransferUserAgent)) << "the file was fetched again";
    }
    EXPECT_EQ(readFile(partPath(record)), content);
    EXPECT_FALSE(fs::exists(mapPath(record)));
    EXPECT_FALSE(fs::exists(folder / "h.bin"));
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineStoppedVerificationTest,
                         ::testing::Values(StoppedVerificationCase{"wrongDigestStopped", false, true, true},
                                           StoppedVerificationCase{"wrongDigestStoppedWithoutRanges", false, true,
                                                                   false},
                                           StoppedVerificationCase{"wrongDigest", false, false, true},
                                           StoppedVerificationCase{"rightDigestStopped", true, true, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// The digests made while the part file fills are those of a second pass over the placed file,
// however the run was cut before it ended: the digest covers bytes read back from the part file
// from its start, in file order, and starts over whenever those bytes may be written again.
// Neighbours: each expected algorithm, none expected, automatic SHA-256 off, a wrong digest.
enum class DigestCut { none, stop, kill, laneFetchedAgain, streamFetchedAgainWithOtherBytes, newVersion, shortPart };

struct RunningDigestCase {
    const char* name;
    DigestCut cut;
    std::optional<HashAlgorithm> expected;  // the right digest in this algorithm is expected
    bool autoSHA256 = true;
    bool ranges = true;
    bool wrongDigest = false;  // the expected digest is not the file's
};

class EngineRunningDigestTest : public EngineTest, public ::testing::WithParamInterface<RunningDigestCase> {};

TEST_P(EngineRunningDigestTest, MatchesASecondPassOverThePlacedFile) {
    const RunningDigestCase& c = GetParam();
    // Small pieces, so that the lanes take many of them in file order.
    engine.digestLeadBytes = 4 * SegmentedDownloadEngine::smallestDigestPieceBytes;
    settings.autoComputeSHA256 = c.autoSHA256;
    const std::string path = "/d.bin";
    std::string content = patternBytes(1'500'000, 41);
    ServedFile file = servedFile(content);
    file.acceptRanges = c.ranges;
    server.addFile(path, file);

    DownloadTaskRecord record = task(path, 4);
    if (c.cut == DigestCut::stop || c.cut == DigestCut::kill || c.cut == DigestCut::newVersion ||
        c.cut == DigestCut::shortPart) {
        record = interruptedRun(path, content, 0.4, 1'500'000);
        const PersistedSegmentMetadata map = *DownloadResumeMap::read(mapPath(record));
        ASSERT_GT(SegmentPlan::missingBytes(map.segments), 0) << "the stop came too late";
        if (c.cut == DigestCut::kill) {
            // A killed run leaves bytes its map does not name, some of them torn: the next run
            // writes them again.
            ParallelRandomAccessFile part(partPath(record), std::nullopt);
            for (const SegmentState& s : map.segments) {
                const std::int64_t from = s.startByte + s.downloadedBytes;
                if (from <= s.endByte)
                    part.write(std::string(static_cast<std::size_t>(s.endByte - from + 1), 'k'), from);
            }
            part.close();
        }
        if (c.cut == DigestCut::newVersion) {
            content = patternBytes(1'500'000, 42);
            file = servedFile(content, "\"v2\"");
            file.acceptRanges = c.ranges;
            server.addFile(path, file);
        }
        if (c.cut == DigestCut::shortPart) fs::resize_file(partPath(record), 1'000);
    }
    if (c.cut == DigestCut::laneFetchedAgain) {
        addFaultsAfterProbe(path, {HttpFault{.shape = {.dropAfterBodyBytes = 30'000}, .times = 2}});
    }
    if (c.cut == DigestCut::streamFetchedAgainWithOtherBytes) {
        // Nothing versions this file, so its one stream is fetched again from byte 0 after a drop,
        // and may then bring other bytes than those the digest already read.
        file = servedFile(content, std::nullopt);
        file.lastModified.reset();
        file.acceptRanges = false;
        server.addFile(path, file);
        ServedFile changed = file;
        changed.content = patternBytes(content.size(), 43);
        addFaultsAfterProbe(path, {HttpFault{.shape = {.bytesPerSecond = 1'500'000, .dropAfterBodyBytes = 1'000'000}}});
        // The answer under way keeps the bytes it started with; the next one brings the others.
        auto swapped = std::make_shared<std::atomic<bool>>(false);
        progressHook = [this, path, changed, swapped](const DownloadProgressSnapshot& s) {
            if (s.downloadedBytes < 200'000 || swapped->exchange(true)) return;
            server.addFile(path, changed);
        };
        content = changed.content;
    }

    const fs::path reference = makeTempDir("ref") / "d.bin";
    writeFile(reference, content);
    if (c.expected) {
        record.checksum.expectedSHA256 = c.wrongDigest ? std::string(expectedHexLength(*c.expected), 'c')
                                                       : MultiHashVerifier::computeHash(reference, *c.expected);
    }
    clearRecords();

    if (c.wrongDigest) {
        try {
            run(record);
            FAIL() << "a wrong digest completed";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), DownloadError::Kind::checksumMismatch);
            EXPECT_EQ(e.actual(), MultiHashVerifier::computeHash(partPath(record), *c.expected));
        }
        EXPECT_EQ(readFile(partPath(record)), content);
        return;
    }
    const CompletedDownloadResult result = run(record);
    ASSERT_EQ(readFile(result.finalFileURL), content);
    // The cut took place as meant.
    const char* told = c.cut == DigestCut::laneFetchedAgain ? "Retry 1/"
                       : c.cut == DigestCut::newVersion     ? "changed on the server"
                       : c.cut == DigestCut::shortPart      ? "shorter than the bytes saved"
                                                            : nullptr;
    if (told != nullptr) {
        EXPECT_GE(logsContaining(told), 1u) << told;
    }
    if (c.cut == DigestCut::streamFetchedAgainWithOtherBytes) {
        const auto answers = server.requestsFor(path);
        EXPECT_TRUE(std::any_of(answers.begin(), answers.end(), [](const HttpLogEntry& e) { return !e.completed; }))
            << "the first answer was not cut";
    }

    const auto allReports = reports();
    const bool verified = std::any_of(allReports.begin(), allReports.end(), [](const DownloadProgressSnapshot& s) {
        return s.status == DownloadStatus::verifying;
    });
    if (!c.expected && !c.autoSHA256) {
        EXPECT_FALSE(verified);
        EXPECT_EQ(result.checksum, record.checksum);
        return;
    }
    EXPECT_TRUE(verified);
    EXPECT_EQ(result.checksum.actualSHA256, MultiHashVerifier::computeHash(result.finalFileURL, HashAlgorithm::sha256));
    if (!c.expected) {
        EXPECT_EQ(result.checksum.status, VerificationStatus::computedOnly);
        return;
    }
    EXPECT_EQ(result.checksum.status, VerificationStatus::verified);
    EXPECT_EQ(result.checksum.expectedAlgorithm, *c.expected);
    EXPECT_EQ(result.checksum.actualDigestForExpected,
              MultiHashVerifier::computeHash(result.finalFileURL, *c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineRunningDigestTest,
    ::testing::Values(RunningDigestCase{"uninterrupted", DigestCut::none, std::nullopt},
                      RunningDigestCase{"stopped", DigestCut::stop, HashAlgorithm::sha256},
                      RunningDigestCase{"killedWithMD5AndAutomaticOff", DigestCut::kill, HashAlgorithm::md5, false},
                      RunningDigestCase{"laneFetchedAgainWithSHA1", DigestCut::laneFetchedAgain, HashAlgorithm::sha1},
                      RunningDigestCase{"newVersionWithSHA512", DigestCut::newVersion, HashAlgorithm::sha512},
                      RunningDigestCase{"shortPart", DigestCut::shortPart, std::nullopt},
                      RunningDigestCase{"singleStreamStopped", DigestCut::stop, HashAlgorithm::sha256, true, false},
                      RunningDigestCase{"streamFetchedAgainWithOtherBytes", DigestCut::streamFetchedAgainWithOtherBytes,
                                        HashAlgorithm::sha256, true, false},
                      RunningDigestCase{"automaticOff", DigestCut::none, std::nullopt, false},
                      RunningDigestCase{"killedWithAutomaticOff", DigestCut::kill, std::nullopt, false},
                      RunningDigestCase{"wrongMD5AfterALaneFetchedAgain", DigestCut::laneFetchedAgain,
                                        HashAlgorithm::md5, true, true, true}),
    [](const auto& p) { return std::string(p.param.name); });

// A run a command stopped while it verified is refused its placement: the finished part and its
// map stay, and the task's next run places them without fetching a byte of the body again.
TEST_F(EngineTest, ARefusedPlacementKeepsTheFinishedPartForTheNextRun) {
    const std::string content = patternBytes(300'000, 33);
    server.addFile("/kept.bin", servedFile(content));
    auto record = task("/kept.bin", 4);
    int refusals = 0;
    engine.beforePlacement = [&](const DownloadTaskRecord&, const fs::path& path, std::int64_t size, std::stop_token,
                                 const std::optional<PlacedFileStamp>&) {
        EXPECT_EQ(path, folder / "kept.bin");
        EXPECT_EQ(size, static_cast<std::int64_t>(content.size()));
        if (refusals++ == 0) throw DownloadError::cancelled();
    };
    try {
        run(record);
        FAIL() << "the placement was not refused";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::cancelled);
    }
    EXPECT_EQ(readFile(partPath(record)), content);
    EXPECT_TRUE(fs::exists(mapPath(record)));
    EXPECT_FALSE(fs::exists(folder / "kept.bin"));

    server.clearLog();
    const auto result = run(afterReports(record));
    EXPECT_EQ(refusals, 2);
    EXPECT_EQ(result.finalFileURL, folder / "kept.bin");
    EXPECT_EQ(readFile(result.finalFileURL), content);
    EXPECT_EQ(server.bodyBytesSent("/kept.bin"), 0u);
    EXPECT_FALSE(fs::exists(partPath(record)));
    EXPECT_FALSE(fs::exists(mapPath(record)));
}

// A disk whose driver refuses no-replace renames and hard links (FAT through a user-space
// driver): a finished download still lands at its free name, or beside a file already there,
// which stays as it was; no part file is left. Neighbour: the same on a disk that allows them.
int engineDiskRefusesNoReplace(const char*, const char*) {
    errno = EINVAL;
    return -1;
}
int engineDiskRefusesLinks(const char*, const char*) {
    errno = EPERM;
    return -1;
}

TEST_F(EngineTest, OnADiskRefusingNoReplaceRenamesAndLinksTheFileIsStillPlaced) {
    struct Restore {
        ~Restore() { FilePlacement::setNameCallsForTesting({}); }
    } restore;
    const std::string content = patternBytes(200'000, 35);
    server.addFile("/fat.bin", servedFile(content));
    settings.fileConflictPolicy = FileConflictPolicy::renameWithNumber;
    for (const bool refusing : {true, false}) {
        SCOPED_TRACE(refusing ? "refusing disk" : "ordinary disk");
        FilePlacement::setNameCallsForTesting(
            refusing ? FilePlacement::NameCalls{engineDiskRefusesNoReplace, engineDiskRefusesLinks}
                     : FilePlacement::NameCalls{});
        fs::remove_all(folder);
        fs::create_directories(folder);
        const auto first = run(task("/fat.bin", 4));
        EXPECT_EQ(first.finalFileURL, folder / "fat.bin");
        EXPECT_EQ(readFile(folder / "fat.bin"), content);
        writeFile(folder / "fat.bin", "the user's own");
        const auto record = task("/fat.bin", 4);
        const auto second = run(record);
        EXPECT_EQ(second.finalFileURL, folder / "fat (1).bin");
        EXPECT_EQ(readFile(folder / "fat (1).bin"), content);
        EXPECT_EQ(readFile(folder / "fat.bin"), "the user's own");
        EXPECT_FALSE(fs::exists(partPath(record)));
    }
}

// The part file's last sync or its close fails (NFS, a quota, a sparse part on a full disk), or
// an earlier sync did (a later one would not tell): no one knows which bytes are on the disk, so
// the run fails with the disk's error and keeps the part and the map of what was durable.
struct DurabilityCase {
    const char* name;
    std::function<ParallelRandomAccessFile::DurabilityCalls()> calls;
    std::optional<int> error;  // none: the run completes
    bool mapLost = false;      // before the next run, which then has only the task's reported ranges
    // What the map left may name: no map is written after a failed sync.
    std::int64_t provenAtMost = std::numeric_limits<std::int64_t>::max();
    // False where the first sync failed, before any map was written.
    bool mapWritten = true;
};

class EngineDurabilityTest : public EngineTest, public ::testing::WithParamInterface<DurabilityCase> {};

TEST_P(EngineDurabilityTest, AFailedSyncOrCloseFailsTheRunAndKeepsThePart) {
    const std::string content = patternBytes(600'000, 35);
    server.addFile("/d.bin", servedFile(content));
    const DurabilityCase& c = GetParam();
    engine.partFileDurability = c.calls();
    auto record = task("/d.bin", 4);
    if (!c.error) {
        EXPECT_EQ(readFile(run(record).finalFileURL), content);
        EXPECT_FALSE(fs::exists(partPath(record)));
        EXPECT_FALSE(fs::exists(mapPath(record)));
        return;
    }
    try {
        run(record);
        FAIL() << "a run whose bytes may not be on the disk completed";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::diskWriteFailed);
        EXPECT_EQ(e.text(), partPath(record).string() + ": " + std::strerror(*c.error));
    }
    EXPECT_FALSE(fs::exists(folder / "d.bin"));
    EXPECT_TRUE(fs::exists(partPath(record)));
    ASSERT_EQ(fs::exists(mapPath(record)), c.mapWritten);
    for (const auto& report : reports()) EXPECT_NE(report.status, DownloadStatus::completed);

    // The next run, on a sound disk, fetches every byte that no map saved after a good sync
    // names; the task's reported ranges prove nothing, even where they claim every byte (the
    // run's last report may come before its last bytes, so the claim is made whole here).
    std::int64_t proven = 0;
    if (c.mapWritten) {
        const auto map = DownloadResumeMap::read(mapPath(record));
        ASSERT_TRUE(map);
        for (const SegmentState& segment : map->segments) proven += segment.downloadedBytes;
    }
    EXPECT_LE(proven, c.provenAtMost);
    if (c.mapLost) {
        fs::remove(mapPath(record));
        proven = 0;
    }
    engine.partFileDurability = {};
    server.clearLog();
    auto resumed = afterReports(record);
    ASSERT_FALSE(resumed.segments.empty());
    for (SegmentState& segment : resumed.segments) {
        segment.downloadedBytes = segment.totalBytes();
        segment.status = SegmentStatus::completed;
    }
    resumed.downloadedBytes = static_cast<std::int64_t>(content.size());
    EXPECT_EQ(readFile(run(resumed).finalFileURL), content);
    EXPECT_GE(server.bodyBytesSent("/d.bin"), content.size() - static_cast<std::size_t>(proven));
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineDurabilityTest,
                         ::testing::Values(DurabilityCase{"closingSyncFails",
                                                          [] {
                                                              ParallelRandomAccessFile::DurabilityCalls calls;
                                                              calls.fsync = [](int) {
                                                                  errno = EIO;
                                                                  return -1;
                                                              };
                                                              return calls;
                                                          },
                                                          EIO},
                                           DurabilityCase{"closingSyncFailsThenTheMapIsLost",
                                                          [] {
                                                              ParallelRandomAccessFile::DurabilityCalls calls;
                                                              calls.fsync = [](int) {
                                                                  errno = EIO;
                                                                  return -1;
                                                              };
                                                              return calls;
                                                          },
                                                          EIO, true},
                                           DurabilityCase{"closeFails",
                                                          [] {
                                                              ParallelRandomAccessFile::DurabilityCalls calls;
                                                              calls.close = [](int fd) {
                                                                  ::close(fd);
                                                                  errno = EDQUOT;
                                                                  return -1;
                                                              };
                                                              return calls;
                                                          },
                                                          EDQUOT},
                                           DurabilityCase{"anEarlierSyncFailed",
                                                          [] {
                                                              ParallelRandomAccessFile::DurabilityCalls calls;
                                                              // The run's first sync, which every run
                                                              // makes; how many later ones a run makes
                                                              // depends on how its ranges end.
                                                              calls.fdatasync = [syncs =
                                                                                     std::make_shared<int>(0)](int fd) {
                                                                  if (++*syncs != 1) return ::fdatasync(fd);
                                                                  errno = ENOSPC;
                                                                  return -1;
                                                              };
                                                              return calls;
                                                          },
                                                          ENOSPC, false, 0, false},
                                           DurabilityCase{"everyCallSucceeds",
                                                          [] {
                                                              ParallelRandomAccessFile::DurabilityCalls calls;
                                                              calls.fdatasync = [](int fd) { return ::fdatasync(fd); };
                                                              calls.fsync = [](int fd) { return ::fsync(fd); };
                                                              calls.close = [](int fd) { return ::close(fd); };
                                                              return calls;
                                                          },
                                                          std::nullopt}),
                         [](const auto& p) { return std::string(p.param.name); });

// Disks a user-space driver serves, played by a stand-in at the calls the engine makes. FAT
// through FUSE refuses to extend a file by its length (EPERM), and a read through the descriptor
// that writes a file spoils every write after it: the lanes write the part as it grows, and the
// digest reads it back through a read-only descriptor of its own while it is written, so the
// download completes with its digests and bytes. A disk that refuses even that read while the part
// is open for writing has the part hashed once closed. Neighbours: a length refused for a real
// reason (the file too large for the volume), a read error, and a part that stays unreadable
// once closed, fail the run.
struct UserSpaceDiskCase {
    const char* name;
    int extendError = 0;       // what extending the part by its length answers; 0: done
    int openWhileWritten = 0;  // what a read-only open of the part answers while it is written; 0: opened
    bool refusedOnceClosed = false;
    std::optional<HashAlgorithm> expected{};  // else SHA-256 alone, the default setting
    int failsWith = 0;                        // the run's error; 0: it completes
    bool rangesAnsweredWhole = false;         // the lanes find the whole file sent back: one stream from byte 0
};

std::atomic<int> standInExtendError{0};
std::mutex standInCutLock;
std::set<int> standInCutters;  // descriptors that cut their file

int standInSetLength(int fd, off_t length) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return -1;
    if (length > info.st_size && standInExtendError.load() != 0) {
        errno = standInExtendError.load();
        return -1;
    }
    if (length < info.st_size) {
        std::lock_guard lock(standInCutLock);
        standInCutters.insert(fd);
    }
    return ::ftruncate(fd, length);
}

class EngineUserSpaceDiskTest : public EngineTest, public ::testing::WithParamInterface<UserSpaceDiskCase> {
protected:
    void TearDown() override { ParallelRandomAccessFile::setLengthCallForTesting(nullptr); }
};

TEST_P(EngineUserSpaceDiskTest, DownloadsCompleteWithTheirDigest) {
    const UserSpaceDiskCase& c = GetParam();
    settings.autoComputeSHA256 = true;
    // Small pieces in file order, so the digest has written bytes to read back early on.
    engine.digestLeadBytes = 4 * SegmentedDownloadEngine::smallestDigestPieceBytes;
    const std::string content = patternBytes(1'500'000, 37);
    if (c.rangesAnsweredWhole) {
        server.setHandler("/r.bin", [content](const HttpRequest& request) {
            return answerRange(request.method == "GET" ? HttpRequest{} : request, content, "\"v1\"");
        });
    } else {
        server.addFile("/r.bin", servedFile(content));
    }
    standInExtendError = c.extendError;
    {
        std::lock_guard lock(standInCutLock);
        standInCutters.clear();
    }
    ParallelRandomAccessFile::setLengthCallForTesting(standInSetLength);

    struct Disk {
        std::atomic<bool> closed{false};
        std::atomic<int> opensWhileWritten{0};
        std::atomic<int> opensOnceClosed{0};
        std::atomic<bool> readBack{false};  // a read-only open of the part was given while it was written
        std::atomic<int> writerFd{-1};
        std::atomic<bool> spoiled{false};
    };
    auto disk = std::make_shared<Disk>();
    engine.openPartForDigest = [c, disk](const fs::path& path) {
        const bool closed = disk->closed.load();
        ++(closed ? disk->opensOnceClosed : disk->opensWhileWritten);
        if (closed ? c.refusedOnceClosed : c.openWhileWritten != 0) {
            errno = c.openWhileWritten;
            return -1;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (!closed) {
            // The driver's own rule: a read of the part goes through a descriptor of the reader's own.
            EXPECT_NE(fd, disk->writerFd.load());
            disk->readBack = true;
        }
        return fd;
    };
    engine.partFileDurability.pwrite = [c, disk, size = content.size()](int fd, const void* bytes, std::size_t n,
                                                                        off_t at) {
        disk->writerFd = fd;
        // That driver mixes up writes that leave a hole past a file's end, and a write past the
        // end through a descriptor that cut the file: after either, it refuses every write.
        struct stat info {};
        if (c.extendError != 0 && ::fstat(fd, &info) == 0) {
            std::lock_guard lock(standInCutLock);
            const bool cutter = standInCutters.contains(fd);
            if (at > info.st_size || (cutter && at + static_cast<off_t>(n) > info.st_size)) disk->spoiled = true;
        }
        if (disk->spoiled) {
            errno = EPERM;
            return ssize_t{-1};
        }
        // Where the read-back is allowed, the file's end waits for it: the digest reads while
        // the part is written.
        if (c.openWhileWritten == 0 && static_cast<std::size_t>(at) >= size / 2) {
            EXPECT_TRUE(waitUntil([&] { return disk->readBack.load(); })) << "the part was never read back";
        }
        return ::pwrite(fd, bytes, n, at);
    };
    // Where it is refused, the part closes only once a read-back met the open part.
    engine.partFileDurability.close = [c, disk](int fd) {
        if (c.openWhileWritten != 0) {
            EXPECT_TRUE(waitUntil([&] { return disk->opensWhileWritten.load() > 0; })) << "never read back";
        }
        disk->closed = true;
        return ::close(fd);
    };
    auto record = task("/r.bin", 4);
    const fs::path reference = makeTempDir("ref") / "r.bin";
    writeFile(reference, content);
    if (c.expected) record.checksum.expectedSHA256 = MultiHashVerifier::computeHash(reference, *c.expected);

    if (c.failsWith != 0) {
        try {
            run(record);
            FAIL() << "the run completed";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), c.failsWith);
            EXPECT_EQ(readFile(partPath(record)), content);
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), DownloadError::Kind::diskWriteFailed);
            EXPECT_NE(std::string(e.what()).find(std::strerror(c.failsWith)), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(folder / "r.bin"));
        return;
    }
    const CompletedDownloadResult result = run(record);
    EXPECT_EQ(readFile(result.finalFileURL), content);
    EXPECT_EQ(result.checksum.actualSHA256, MultiHashVerifier::computeHash(reference, HashAlgorithm::sha256));
    if (c.rangesAnsweredWhole) EXPECT_EQ(logsContaining("continuing as a single stream"), 1u);
    if (c.openWhileWritten == 0) {
        EXPECT_TRUE(disk->readBack.load());
    } else {
        EXPECT_GE(disk->opensWhileWritten.load(), 1);
        EXPECT_EQ(disk->opensOnceClosed.load(), 1) << "hashed once closed";
    }
    if (!c.expected) {
        EXPECT_EQ(result.checksum.status, VerificationStatus::computedOnly);
        return;
    }
    EXPECT_EQ(result.checksum.status, VerificationStatus::verified);
    EXPECT_EQ(result.checksum.actualDigestForExpected, MultiHashVerifier::computeHash(reference, *c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineUserSpaceDiskTest,
    ::testing::Values(UserSpaceDiskCase{"fatThroughFuse", EPERM},
                      UserSpaceDiskCase{"fatThroughFuseRangesAnsweredWhole", EPERM, 0, false, std::nullopt, 0, true},
                      UserSpaceDiskCase{"fatThroughFuseWithMD5", EPERM, 0, false, HashAlgorithm::md5},
                      UserSpaceDiskCase{"aDiskThatExtends"},
                      UserSpaceDiskCase{"tooLargeForTheVolume", EFBIG, 0, false, std::nullopt, EFBIG},
                      UserSpaceDiskCase{"noReadWhileWritten", 0, EPERM},
                      UserSpaceDiskCase{"deniedWhileWrittenWithMD5", 0, EACCES, false, HashAlgorithm::md5},
                      UserSpaceDiskCase{"anotherReadError", 0, EIO, true, std::nullopt, EIO},
                      UserSpaceDiskCase{"refusedOnceClosedToo", 0, EPERM, true, std::nullopt, EPERM}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(EngineTest, DiskGuardRefusesAFileThatCannotFit) {
    settings.enableDiskSpaceGuard = true;
    server.setHandler("/huge.bin", [](const HttpRequest&) {
        HttpResponse response;
        response.headers = {{"Accept-Ranges", "bytes"}, {"Content-Length", "4000000000000000"}};
        response.omitContentLength = true;
        return response;
    });
    auto record = task("/huge.bin", 8);

    try {
        run(record);
        FAIL() << "expected the disk-space error";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::insufficientDiskSpace);
        // The figure compared, margin included, is the one shown.
        EXPECT_EQ(e.requiredBytes(), 4'000'000'000'000'000 + SegmentedDownloadEngine::diskSpaceSafetyMarginBytes);
        EXPECT_EQ(e.volumePath(), folder.string());
    }
    EXPECT_FALSE(fs::exists(partPath(record)));
    EXPECT_EQ(getCount(server, "/huge.bin"), 0u);
}

TEST_F(EngineTest, DestinationFolderThatCannotBeCreatedFailsCleanly) {
    server.addFile("/f.bin", servedFile("abc"));
    writeFile(folder / "plain-file", "x");
    auto record = task("/f.bin", 4);
    record.baseDestinationDirectory = (folder / "plain-file" / "sub").string();

    try {
        run(record);
        FAIL() << "ran into a file";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::folderUnusable);
        EXPECT_EQ(e.text(), (folder / "plain-file").string());
    }
    EXPECT_EQ(getCount(server, "/f.bin"), 0u);
}

// The save folder is removed or replaced by a file while the run writes: the run fails as that
// folder, named as chosen, in both languages, and keeps no bytes it no longer has; a run in
// another folder then finishes. A failing sync in a folder still there stays a disk fault.
TEST_F(EngineTest, AFolderLostDuringTheRunIsToldAsTheFolder) {
    enum class Loss { removed, replacedByFile, none };
    struct Case {
        const char* name;
        Loss loss;
        bool computeDigest;
        bool smartFolders;
    };
    const std::vector<Case> cases = {
        {"removed, digest computed", Loss::removed, true, false},
        {"removed, no digest", Loss::removed, false, false},
        {"replaced by a file, digest computed", Loss::replacedByFile, true, false},
        {"replaced by a file, no digest", Loss::replacedByFile, false, false},
        {"removed above its category folder", Loss::removed, false, true},
        {"still there, the last sync fails", Loss::none, true, false},
    };
    const std::string content = patternBytes(300'000, 41);
    server.addFile("/lost.bin", servedFile(content));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearRecords();
        const fs::path chosen = makeTempDir("lost") / "sv";
        fs::create_directories(chosen);
        settings.autoComputeSHA256 = c.computeDigest;
        settings.enableSmartFolders = c.smartFolders;
        auto record = task("/lost.bin", 4);
        record.baseDestinationDirectory = chosen.string();
        // The folder goes as the last bytes are made durable, before they are verified and placed.
        ParallelRandomAccessFile::DurabilityCalls calls;
        calls.fsync = [&](int fd) {
            if (c.loss == Loss::none) {
                errno = EIO;
                return -1;
            }
            fs::remove_all(chosen);
            if (c.loss == Loss::replacedByFile) writeFile(chosen, "a file now");
            return ::fsync(fd);
        };
        engine.partFileDurability = calls;
        try {
            run(record);
            FAIL() << "completed without its folder";
        } catch (const DownloadError& e) {
            if (c.loss == Loss::none) {
                EXPECT_EQ(e.kind(), DownloadError::Kind::diskWriteFailed);
            } else {
                EXPECT_EQ(e.kind(), DownloadError::Kind::folderUnusable);
                const DownloadError told =
                    DownloadError::folderUnusable(chosen.string(), c.loss == Loss::removed ? ENOENT : ENOTDIR);
                for (auto language : {zanth::ZanthLanguage::en, zanth::ZanthLanguage::tr}) {
                    EXPECT_EQ(e.errorDescription(language), told.errorDescription(language));
                }
            }
        }
        ASSERT_FALSE(reports().empty());
        const DownloadProgressSnapshot last = reports().back();
        if (c.loss == Loss::none) {
            EXPECT_GT(last.downloadedBytes, 0);
        } else {
            EXPECT_EQ(last.downloadedBytes, 0);
            EXPECT_TRUE(last.segments.empty());
            EXPECT_FALSE(last.stagingPartPath.has_value());
        }

        // Another folder chosen: the download finishes there.
        engine.partFileDurability = {};
        auto moved = afterReports(record);
        const fs::path other = makeTempDir("other");
        moved.baseDestinationDirectory = other.string();
        const auto result = run(moved);
        EXPECT_EQ(readFile(result.finalFileURL), content);
        if (c.loss != Loss::none) {
            EXPECT_EQ(result.finalFileURL.string().rfind(other.string() + "/", 0), 0u) << result.finalFileURL;
        }
    }
}

TEST_F(EngineTest, NamingFollowsRecordThenTemplateThenServer) {
    ServedFile file = servedFile("hello");
    file.extraHeaders = {{"Content-Disposition", "attachment; filename=\"report.txt\""}};
    server.addFile("/get", file);

    auto record = task("/get", 4);
    record.fileName = "download.bin";  // the placeholder takes the server's name
    EXPECT_EQ(run(record).finalFileURL, folder / "report.txt");

    record = task("/get", 4);
    record.fileName = "mine.txt";
    EXPECT_EQ(run(record).finalFileURL, folder / "mine.txt");

    settings.fileNamingTemplate = "   ";
    record = task("/get", 4);
    EXPECT_EQ(run(record).finalFileURL, folder / "report (1).txt");
}

TEST_F(EngineTest, StopBeforeTheRunStartsMakesNoRequest) {
    server.addFile("/f.bin", servedFile("abc"));
    std::stop_source stop;
    stop.request_stop();
    try {
        run(task("/f.bin"), stop.get_token());
        FAIL() << "expected cancellation";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::cancelled);
    }
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_TRUE(reports().empty());
}

TEST_F(EngineTest, RunWithoutLogCallbackLogsNothingAndStillWorks) {
    server.addFile("/f.bin", servedFile(patternBytes(90'000)));
    auto result = engine.download(task("/f.bin", 2), settings, globalLimiter, nullptr, std::nullopt, true, nullptr,
                                  [](const DownloadProgressSnapshot&) {});
    EXPECT_EQ(readFile(result.finalFileURL), patternBytes(90'000));
}

}  // namespace
}  // namespace fetchwell::test

namespace fetchwell::test {
namespace {

// Three loopback servers act as plain HTTP proxies (absolute-form targets reach their fallback).
class EngineProxyTest : public EngineTest {
protected:
    const std::string content = patternBytes(300'000, 41);
    TestHttpServer callProxy, recordProxy, settingsProxy;

    void SetUp() override {
        server.addFile("/p.bin", servedFile(content));
        for (TestHttpServer* proxy : {&callProxy, &recordProxy, &settingsProxy}) {
            proxy->setFallbackHandler([this](const HttpRequest& request) {
                HttpResponse response = answerRange(request, content, "\"v1\"");
                if (request.method == "HEAD") response.body = content;
                return response;
            });
        }
    }
};

TEST_F(EngineProxyTest, CallBeatsRecordBeatsSettingsAndEveryRequestUsesTheChoice) {
    struct Case {
        std::optional<std::string> call;
        std::optional<std::string> record;
        TestHttpServer* expected;
    };
    settings.proxy.mode = NetworkProxyMode::custom;
    settings.proxy.customURLString = settingsProxy.url("");
    const std::vector<Case> cases = {
        {callProxy.url(""), recordProxy.url(""), &callProxy},
        {std::string("ftp://nowhere.example"), recordProxy.url(""), &recordProxy},
        {std::nullopt, std::string("  "), &settingsProxy},
    };
    for (const auto& c : cases) {
        for (TestHttpServer* proxy : {&callProxy, &recordProxy, &settingsProxy}) proxy->clearLog();
        auto record = task("/p.bin", 4);
        record.proxyURLString = c.record;
        auto result = engine.download(record, settings, globalLimiter, nullptr, c.call, false, nullptr,
                                      [](const DownloadProgressSnapshot&) {});
        EXPECT_EQ(readFile(result.finalFileURL), content);
        fs::remove(result.finalFileURL);
        EXPECT_EQ(server.requestCount(), 0u) << "a request bypassed the proxy";
        for (TestHttpServer* proxy : {&callProxy, &recordProxy, &settingsProxy}) {
            if (proxy == c.expected) {
                EXPECT_GE(proxy->requestCount(), 5u);  // the probe and four lanes
                for (const auto& entry : proxy->requests()) EXPECT_EQ(entry.request.target, server.url("/p.bin"));
            } else {
                EXPECT_EQ(proxy->requestCount(), 0u);
            }
        }
    }
}

TEST_F(EngineProxyTest, OnionModeNeverFallsBackToADirectConnection) {
    settings.proxy.mode = NetworkProxyMode::zanthTor;  // nothing listens on its port here
    EXPECT_ANY_THROW(run(task("/p.bin", 4)));
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(logsContaining("via proxy"), 1u);
}

}  // namespace
}  // namespace fetchwell::test

namespace fetchwell::test {
namespace {

TEST_F(EngineTest, CredentialsStayWithTheLinksOriginAfterARedirect) {
    const std::string content = patternBytes(200'000, 42);
    server.addFile("/data.bin", servedFile(content));
    server.addRedirect("/go", server.urlWithHost("localhost", "/data.bin"));  // another origin
    server.addRedirect("/same", "/data.bin");
    for (const char* start : {"/go", "/same"}) {
        SCOPED_TRACE(start);
        server.clearLog();
        auto record = task(start, 4);
        record.customHeaders = {{"Authorization", "Bearer secret"}, {"Cookie", "session=1"}, {"X-Keep", "1"}};
        auto result = run(record);
        EXPECT_EQ(readFile(result.finalFileURL), content);
        fs::remove(result.finalFileURL);
        const bool crossOrigin = std::string(start) == "/go";
        for (const auto& entry : server.requestsFor("/data.bin")) {
            EXPECT_EQ(entry.request.header("Authorization").has_value(), !crossOrigin);
            EXPECT_EQ(entry.request.header("Cookie").has_value(), !crossOrigin);
            EXPECT_EQ(entry.request.header("X-Keep"), "1");
        }
    }
}

}  // namespace
}  // namespace fetchwell::test
