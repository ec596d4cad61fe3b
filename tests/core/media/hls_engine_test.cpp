// The HLS engine against ffmpeg-made streams served on loopback; results checked with ffprobe.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/http/BandwidthLimiter.h"
#include "core/http/CompletedDownloadResult.h"
#include "core/http/DownloadProgressSnapshot.h"
#include "core/http/RetryPacing.h"
#include "core/http/RefusedLocalPorts.h"
#include "core/http/SegmentedDownloadEngine.h"
#include "core/media/HLSDownloadEngine.h"
#include "core/model/DownloadTaskRecord.h"
#include "core/model/DownloadError.h"
#include "core/model/MultiHashVerifier.h"
#include "core/model/SmartFolderRouter.h"
#include "core/model/FetchwellSettings.h"
#include "kit/format/ZanthChecksum.h"
#include "kit/platform/JsonSupport.h"
#include "kit/platform/UnicodeText.h"
#include "kit/process/ZanthProcessRunner.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace fetchwell;
using fetchwell::test::HttpRequest;
using fetchwell::test::HttpResponse;
using fetchwell::test::ServedFile;
using fetchwell::test::TestHttpServer;

namespace {

// Fixed absolute paths, so the search path of the shell that starts the tests plays no part. SetUp
// skips a test when either tool is absent.
const fs::path kFFmpeg = "/usr/bin/ffmpeg";
const fs::path kFFprobe = "/usr/bin/ffprobe";

// Folds each way of failing into false: a non-zero exit code, and an exception from the runner,
// such as for a program that cannot be started. generateMedia can then chain its calls with && and
// stop at the first one that fails.
bool runProgram(const fs::path& program, const std::vector<std::string>& args, const fs::path& folder) {
    try {
        return zanth::ZanthProcessRunner::run(program, args, folder).exitCode == 0;
    } catch (const std::exception&) {
        return false;
    }
}

// Two seconds of test pattern and tone, cut four ways; made once for every test process.
fs::path generateMedia() {
    return test::sharedFixtureFolder("hls-media-v1", [](const fs::path& folder) {
        // The numbers here fix how the stream is cut: at 10 frames a second, a key frame every 5
        // frames comes each 0.5 seconds, which is also the segment length asked for below. Two
        // seconds therefore give four segments, numbered 0 to 3, and the tests name those four
        // files and count on them. Changing the rate, the key frame distance or the duration
        // changes that count.
        const std::vector<std::string> input = {"-hide_banner",
                                                "-loglevel",
                                                "error",
                                                "-f",
                                                "lavfi",
                                                "-i",
                                                "testsrc=size=96x64:rate=10:duration=2",
                                                "-f",
                                                "lavfi",
                                                "-i",
                                                "sine=frequency=440:duration=2",
                                                "-c:v",
                                                "libx264",
                                                "-preset",
                                                "ultrafast",
                                                "-g",
                                                "5",
                                                "-c:a",
                                                "aac",
                                                "-b:a",
                                                "32k",
                                                "-shortest"};
        // Each call starts from a fresh copy of the inputs and adds the shared HLS options before
        // its own. The playlist name has to be the last argument of the call, since ffmpeg applies
        // output options to the output file that follows them.
        auto hls = [&](std::vector<std::string> extra) {
            std::vector<std::string> args = input;
            for (const auto* a : {"-f", "hls", "-hls_time", "0.5", "-hls_playlist_type", "vod"}) args.emplace_back(a);
            args.insert(args.end(), extra.begin(), extra.end());
            return runProgram(kFFmpeg, args, folder);
        };
        // AES-128 takes a key of 16 bytes, which is the length of this text. In keyinfo the first
        // line is the key address written into the playlist and the second is the file ffmpeg
        // reads the key from. Both are relative, which works because runProgram starts ffmpeg in
        // this folder.
        test::writeFile(folder / "k.key", "0123456789abcdef");
        test::writeFile(folder / "keyinfo", "k.key\nk.key\n");
        // The five calls give separate segments, one file read by byte ranges, fragmented MP4 with
        // an init section, an encrypted stream, and a master playlist whose audio is a track of
        // its own. In the last one %v becomes the number of the variant, which keeps the video and
        // audio segments from overwriting each other. Some tests expect the engine to download a
        // stream and others expect it to decline, so a failure in one call fails the whole set.
        const bool ok = hls({"-hls_segment_filename", "plain%d.ts", "plain.m3u8"}) &&
                        hls({"-hls_flags", "single_file", "ranged.m3u8"}) &&
                        hls({"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4",
                             "-hls_segment_filename", "frag%d.m4s", "frag.m3u8"}) &&
                        hls({"-hls_key_info_file", "keyinfo", "-hls_segment_filename", "enc%d.ts", "enc.m3u8"}) &&
                        hls({"-map", "0:v", "-map", "1:a", "-master_pl_name", "separate.m3u8", "-var_stream_map",
                             "v:0,agroup:aud a:0,agroup:aud", "-hls_segment_filename", "sep_%v_%d.ts", "sep_%v.m3u8"});
        return ok;
    });
}

// What the tests compare of a finished file. The stream types are a multiset so that their order
// in the file does not matter while a doubled stream still shows: two video streams and one audio
// stream are not equal to one of each.
struct Probe {
    std::string formatName;
    double duration = 0;
    std::multiset<std::string> streamTypes;
};

// Gives nullopt when ffprobe exits with an error, as for a file it cannot read, so callers check
// has_value before they look inside. An answer without the expected JSON fields throws instead and
// fails the test that way.
std::optional<Probe> ffprobe(const fs::path& file) {
    const auto result = zanth::ZanthProcessRunner::run(
        kFFprobe,
        {"-v", "error", "-show_entries", "format=format_name,duration:stream=codec_type", "-of", "json", file.string()},
        std::nullopt, std::nullopt, true);
    if (result.exitCode != 0) return std::nullopt;
    const auto json = zanth::json::parse(result.stdoutString());
    Probe probe;
    probe.formatName = json.at("format").at("format_name").get<std::string>();
    // ffprobe writes the duration as a JSON string, hence the conversion. A format without one
    // reads as 0, which the checks for about two seconds then reject.
    probe.duration = std::stod(json.at("format").value("duration", std::string("0")));
    for (const auto& stream : json.at("streams")) probe.streamTypes.insert(stream.at("codec_type").get<std::string>());
    return probe;
}

// Looks in both places where a task's work folder can be: entries of the temp directory that begin
// with the task's prefix, and the one path that workFolderFor names. An empty result is how the
// tests state that a run has cleaned up after itself.
std::vector<fs::path> workFoldersOf(const DownloadTaskRecord& record) {
    std::vector<fs::path> found;
    const auto prefix = HLSDownloadEngine::workFolderPrefix(record.id);
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
        if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
    }
    // symlink_status does not follow links, so a link left at this path is counted even when its
    // target is gone.
    if (fs::exists(fs::symlink_status(HLSDownloadEngine::workFolderFor(record.id)))) {
        found.push_back(HLSDownloadEngine::workFolderFor(record.id));
    }
    return found;
}

// Gives bare names, without the folder. A folder that was never created counts as empty, so a
// check that nothing was placed holds in both situations. The order is whatever the file system
// yields: callers that compare the whole list have to sort it first.
std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().filename());
    return files;
}

// Gives each test its own server, engine and settings, while the generated streams are shared by
// the suite. A test builds a record with task(), passes it to run(), then compares the placed file
// with mediaBytes() or ffprobe() and looks at what the callbacks collected. Those collections grow
// over each run in a test and are not reset between runs, so a test that counts entries for a
// later run clears them first.
class HLSEngineTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. Without the tools media_ stays empty, and
    // SetUp then skips before it gets to the assertion on media_.
    static void SetUpTestSuite() {
        if (fs::exists(kFFmpeg) && fs::exists(kFFprobe)) media_ = generateMedia();
    }

    void SetUp() override {
        // The skip has to come before the assertion: a machine without ffmpeg skips these tests,
        // while one where ffmpeg is present but could not make the streams fails them.
        if (!fs::exists(kFFmpeg) || !fs::exists(kFFprobe)) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
        ASSERT_FALSE(media_.empty()) << "ffmpeg could not make the test streams";
        for (const auto& entry : fs::directory_iterator(media_)) {
            // The files are served side by side under one path, as they lie in the folder, so the
            // relative names ffmpeg wrote into its playlists lead to the right addresses.
            server.addFile("/media/" + entry.path().filename().string(), ServedFile{test::readFile(entry.path())});
        }
        // With smart folders off the tests can expect a file directly in the record's destination.
        // Hashing is off as well, and the tests about checksums turn it on or give an expected
        // digest.
        settings.enableSmartFolders = false;
        settings.autoComputeSHA256 = false;
        // Takes the place of the engine's wait between attempts: it notes the delay asked for and
        // returns at once, so tests with failing segments take no real time. The list has a lock
        // because pieces are fetched on several threads.
        engine.pause = [this](std::chrono::milliseconds delay, std::stop_token stop) {
            {
                std::lock_guard lock(pausesLock);
                pauses.push_back(delay);
            }
            // A stop requested by the time of a pause has to end the run as cancelled. If the hook
            // simply returned, the engine would be free to go on to its next attempt.
            if (stop.stop_requested()) throw DownloadError::cancelled();
        };
    }

    // The destination is a folder "out" inside a new temp directory, and "out" itself is not
    // created here. That lets a test check that a refused stream did not even make the folder, and
    // keeps the files of one record out of the way of another's. An empty file name leaves the
    // naming to the engine.
    DownloadTaskRecord task(const std::string& url, const std::string& fileName = "") {
        DownloadTaskRecord record;
        record.urlString = url;
        record.fileName = fileName;
        record.baseDestinationDirectory = (test::makeTempDir("dest") / "out").string();
        record.segmentCount = 4;
        return record;
    }

    // Starts a download with the fixture's settings and collecting callbacks and returns, or
    // throws, what the engine does. Without ffmpeg nothing is converted; cap is the greatest
    // picture height a variant may have. Some tests call this from a second thread and request a
    // stop from the first.
    CompletedDownloadResult run(const DownloadTaskRecord& record, std::optional<fs::path> ffmpeg = std::nullopt,
                                std::optional<std::int64_t> cap = std::nullopt, std::stop_token stop = {},
                                std::shared_ptr<BandwidthLimiter> taskLimiter = nullptr) {
        return engine.download(
            record, settings, globalLimiter, std::move(taskLimiter), std::nullopt, ffmpeg, cap,
            [this](const std::string& line) {
                std::lock_guard lock(logLock);
                logs.push_back(line);
            },
            [this, &record](const DownloadProgressSnapshot& snapshot) {
                // The same lock as for the log lines, since reports come from the threads that
                // fetch the pieces. It covers the snapshots and the set of permissions together.
                std::lock_guard lock(logLock);
                snapshots.push_back(snapshot);
                // The permissions are sampled during the run because a finished run has removed
                // its folder, and there would be nothing left to look at afterwards.
                for (const auto& folder : workFoldersOf(record))
                    workFolderPerms.insert(fs::status(folder).permissions());
            },
            stop);
    }

    // Joins the named files in the order given, which is the content expected of a stream that is
    // kept without conversion. The order of the names is therefore the order of playback.
    std::string mediaBytes(const std::vector<std::string>& names) const {
        std::string out;
        for (const auto& name : names) out += test::readFile(media_ / name);
        return out;
    }

    // Static because generating the streams is slow: SetUpTestSuite fills it once and the tests
    // only read it.
    static inline fs::path media_;
    // Declared before the engine, so it is destroyed after it: members go in the reverse order of
    // their declaration, and the engine never outlives the server it was talking to.
    TestHttpServer server;
    HLSDownloadEngine engine;
    FetchwellSettings settings;
    std::shared_ptr<BandwidthLimiter> globalLimiter = std::make_shared<BandwidthLimiter>();
    std::mutex logLock;
    std::vector<std::string> logs;
    std::vector<DownloadProgressSnapshot> snapshots;
    std::set<fs::perms> workFolderPerms;  // seen while pieces arrive
    std::mutex pausesLock;
    // The delays in the order they were asked for. With just one failing segment that order is
    // fixed, so a test can compare the whole list.
    std::vector<std::chrono::milliseconds> pauses;
};

// Follows one stream through every stage: the master playlist, the choice of a variant, the
// segments, the conversion to MP4, the checksum and the cleaning up. The 720p variant is above the
// cap of 360 and its address leads nowhere, so choosing it would fail the run as well as the later
// check that it was not requested.
TEST_F(HLSEngineTest, MasterPlaylistVariantIsFetchedJoinedAndRemuxed) {
    // The chosen variant lives on another host name: the task's credentials must not follow it.
    const std::string master =
        "#EXTM3U\n"
        "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=1,BANDWIDTH=2000000,RESOLUTION=1280x720\n"
        "/missing/hd.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=35200,RESOLUTION=96x64\n" +
        server.urlWithHost("localhost", "/media/plain.m3u8") + "\n";
    server.addFile("/master.m3u8", ServedFile{master});
    auto record = task(server.url("/master.m3u8"), "My Clip.ts");
    record.segmentCount = 1;  // raised to two lanes
    // Two headers that carry the user's session and one harmless one. The checks on the requests
    // expect the harmless one at both host names and the other two only at the host the task
    // names.
    record.customHeaders = {{"Cookie", "session=secret"}, {"Authorization", "Bearer token"}, {"X-Trace", "7"}};
    settings.autoComputeSHA256 = true;

    const auto result = run(record, kFFmpeg, 360);

    // The requested ending .ts becomes .mp4 because the conversion succeeded and the content is no
    // longer a transport stream.
    EXPECT_EQ(result.finalFileURL, fs::path(record.baseDestinationDirectory) / "My Clip.mp4");
    const auto probe = ffprobe(result.finalFileURL);
    ASSERT_TRUE(probe.has_value());
    EXPECT_NE(probe->formatName.find("mp4"), std::string::npos) << probe->formatName;
    EXPECT_EQ(probe->streamTypes, (std::multiset<std::string>{"audio", "video"}));
    // Accepts 1.7 to 2.3 seconds. Audio is coded in whole frames, so the end of a converted file
    // need not fall exactly on two seconds.
    EXPECT_NEAR(probe->duration, 2.0, 0.3);
    // The total in the result is the size of the converted file, not the number of bytes fetched.
    // The fetched bytes are checked below, through the snapshots.
    EXPECT_EQ(result.totalBytes, static_cast<std::int64_t>(fs::file_size(result.finalFileURL)));
    // The record gives no expected digest, so there is nothing to verify against: the hash is
    // worked out and reported without a verdict.
    EXPECT_EQ(result.checksum.status, VerificationStatus::computedOnly);
    EXPECT_EQ(result.checksum.actualSHA256, zanth::ZanthChecksum::sha256(result.finalFileURL));

    // The exact count matters: a further line, for instance about a retry, would fail here. The
    // escaped bytes in the first line are the UTF-8 form of the ellipsis character.
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0], "[HLS] Loading playlist master.m3u8\xE2\x80\xA6");
    EXPECT_EQ(logs[1], "[HLS] Selected variant 64p (35200 bps)");

    ASSERT_EQ(snapshots.size(), 4u);  // one per segment
    for (const auto& s : snapshots) {
        EXPECT_EQ(s.taskID, record.id);
        EXPECT_TRUE(s.segments.empty()) << "a stream has no byte ranges";
        EXPECT_EQ(s.mimeType, "video/mp2t");
        EXPECT_GE(s.totalBytes, s.downloadedBytes);
    }
    // Segments finish on different threads, so the snapshot stored last need not be the one with
    // the highest count. The largest value is compared with the joined size of the four segments
    // instead.
    const auto last = std::max_element(snapshots.begin(), snapshots.end(), [](const auto& a, const auto& b) {
        return a.downloadedBytes < b.downloadedBytes;
    });
    EXPECT_EQ(last->downloadedBytes,
              static_cast<std::int64_t>(mediaBytes({"plain0.ts", "plain1.ts", "plain2.ts", "plain3.ts"}).size()));

    const auto requests = server.requests();
    int elsewhere = 0;
    for (const auto& entry : requests) {
        // The Host header carries the port too, so below only its beginning is compared with the
        // host name.
        const auto host = entry.request.header("Host").value_or("");
        EXPECT_EQ(entry.request.header("X-Trace"), "7") << entry.request.target;
        if (host.starts_with("localhost")) {
            ++elsewhere;
            EXPECT_FALSE(entry.request.header("Cookie").has_value()) << entry.request.target;
            EXPECT_FALSE(entry.request.header("Authorization").has_value()) << entry.request.target;
        } else {
            EXPECT_EQ(entry.request.header("Cookie"), "session=secret");
            EXPECT_EQ(entry.request.header("Authorization"), "Bearer token");
        }
    }
    EXPECT_EQ(elsewhere, 5);  // the variant playlist and its four segments
    EXPECT_TRUE(server.requestsFor("/missing/hd.m3u8").empty());
    // Comparing the whole set says two things: the folder was seen at least once during the run,
    // and each time it was open to its owner alone. An empty set would fail.
    EXPECT_EQ(workFolderPerms, (std::set<fs::perms>{fs::perms::owner_all}));
    EXPECT_TRUE(workFoldersOf(record).empty());
}

// Three servings of the same single file have to give the same bytes: ranges with offsets, ranges
// that continue from the one before, and a server that pays no attention to the Range header.
TEST_F(HLSEngineTest, ByteRangePiecesRebuildTheSingleFile) {
    const std::string original = test::readFile(media_ / "ranged.m3u8");
    // Only the first range names its offset: the others continue after it in the same file.
    const std::string continued = std::regex_replace(original, std::regex("(#EXT-X-BYTERANGE:\\d+)@[1-9]\\d*"), "$1");
    // Makes sure the pattern matched something, or the second case would only repeat the first. It
    // removes offsets that begin with 1 to 9, so a range written as 4000@5000 becomes 4000, while
    // the first one, written with @0, keeps its offset as the starting point.
    ASSERT_NE(continued, original);
    server.addFile("/cont/ranged.m3u8", ServedFile{continued});
    server.addFile("/cont/ranged.ts", ServedFile{test::readFile(media_ / "ranged.ts")});
    // A server that ignores Range answers each piece with the whole file.
    server.addFile("/norange/ranged.m3u8", ServedFile{original});
    ServedFile whole{test::readFile(media_ / "ranged.ts")};
    // The engine has to cut each piece out of the full answer by itself. Were it to take the
    // answers as they come, the joined file would hold the whole stream once for every piece.
    whole.acceptRanges = false;
    server.addFile("/norange/ranged.ts", whole);

    for (const std::string path : {"/media/ranged.m3u8", "/cont/ranged.m3u8", "/norange/ranged.m3u8"}) {
        const auto record = task(server.url(path), "clip.mp4");
        const auto result = run(record);  // no ffmpeg: stays a transport stream
        // The name asked for ends in .mp4, but without a conversion the content is still a
        // transport stream, so the ending follows the content.
        EXPECT_EQ(result.finalFileURL.filename(), "clip.ts") << path;
        EXPECT_EQ(test::readFile(result.finalFileURL), test::readFile(media_ / "ranged.ts")) << path;
        const auto probe = ffprobe(result.finalFileURL);
        ASSERT_TRUE(probe.has_value()) << path;
        EXPECT_EQ(probe->formatName, "mpegts");
        EXPECT_EQ(probe->streamTypes, (std::multiset<std::string>{"audio", "video"}));
    }
}

TEST_F(HLSEngineTest, FinalNameFollowsTheConversionOutcome) {
    struct Case {
        std::optional<fs::path> ffmpeg;
        std::string requested;
        std::string expected;
        std::string format;
    };
    const std::vector<Case> cases = {
        {kFFmpeg, "clip.ts", "clip.mp4", "mov,mp4,m4a,3gp,3g2,mj2"},
        {"/bin/false", "clip.MP4", "clip.ts", "mpegts"},            // ffmpeg fails: the stream stays
        {"/bin/true", "clip.MP4", "clip.ts", "mpegts"},             // ends well, writes nothing: the same
        {"/nonexistent/ffmpeg", "clip.mkv", "clip.mkv", "mpegts"},  // cannot start: name kept
        {std::nullopt, "playlist.m3u8", "playlist.ts", "mpegts"},
        {std::nullopt, "  Evening News  ", "Evening News.ts", "mpegts"},
    };
    for (const auto& c : cases) {
        const auto record = task(server.url("/media/plain.m3u8"), c.requested);
        const auto result = run(record, c.ffmpeg);
        EXPECT_EQ(result.finalFileURL.filename(), c.expected) << c.requested;
        const auto probe = ffprobe(result.finalFileURL);
        ASSERT_TRUE(probe.has_value()) << c.requested;
        EXPECT_EQ(probe->formatName, c.format) << c.requested;
    }
}

// A stream gets its number once, when it is placed: the name a run starts with is the task's
// own, whatever holds the folder then, so a name taken while the stream runs is not numbered on
// top of a number.
TEST_F(HLSEngineTest, AStreamIsNumberedOnceWhenPlaced) {
    // The files in atStart exist before the download begins, and those in whileRunning appear with
    // the first progress report. The two lists together decide which number is the first free one
    // at the moment of placement.
    struct Case {
        std::vector<std::string> atStart;
        std::vector<std::string> whileRunning;
        bool coordinatorNames;  // the name asked of the coordinator's placement
        std::string expected;
    };
    // Take the fourth row: x.ts is taken at the start and x (1).ts is taken during the run, so the
    // stream lands as x (2).ts. Had the run fixed its name as x (1).ts at the start, it would have
    // had to number that name again.
    const Case cases[] = {
        {{}, {}, false, "x.ts"},
        {{"x.ts"}, {}, false, "x (1).ts"},
        {{}, {"x.ts"}, false, "x (1).ts"},
        {{"x.ts"}, {"x (1).ts"}, false, "x (2).ts"},
        {{"x.ts", "x (1).ts"}, {"x (2).ts"}, false, "x (3).ts"},
        {{"x.ts"}, {"x (1).ts"}, true, "x (2).ts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected + (c.coordinatorNames ? " by the coordinator" : ""));
        const auto record = task(server.url("/media/plain.m3u8"), "x.ts");
        const fs::path folder(record.baseDestinationDirectory);
        fs::create_directories(folder);
        for (const auto& name : c.atStart) test::writeFile(folder / name, "theirs");
        std::vector<std::string> asked;
        // The engine is shared by the cases, so the hook of an earlier case must not reach the
        // next one. Without a hook the engine numbers the file itself.
        engine.numberedPlacement = nullptr;
        if (c.coordinatorNames) {
            // Plays the part of the coordinator: it notes the name it was asked for and answers
            // with a free one. The check below wants exactly one request, for the plain name, so
            // the engine must not put a number on it beforehand.
            engine.numberedPlacement = [&asked](const DownloadTaskRecord&, const fs::path& in,
                                                const std::string& name) {
                asked.push_back(name);
                return SmartFolderRouter::uniqueDestinationURL(in, name);
            };
        }
        std::vector<std::string> runningNames;
        bool added = false;
        const auto result =
            engine.download(record, settings, globalLimiter, nullptr, std::nullopt, std::nullopt, std::nullopt, nullptr,
                            [&](const DownloadProgressSnapshot& snapshot) {
                                // Pieces report from their own threads.
                                std::lock_guard lock(logLock);
                                runningNames.push_back(snapshot.fileName);
                                // Each later report leaves here, so the competing files are
                                // written once, while the stream is still arriving and before it
                                // is placed.
                                if (added) return;
                                added = true;
                                for (const auto& name : c.whileRunning) test::writeFile(folder / name, "theirs");
                            },
                            {});
        EXPECT_EQ(result.finalFileURL, folder / c.expected);
        // A name taken before or during the run must not show in the progress reports: these keep
        // the task's own name until the end.
        for (const auto& name : runningNames) EXPECT_EQ(name, "x.ts");
        if (c.coordinatorNames) {
            EXPECT_EQ(asked, std::vector<std::string>{"x.ts"});
        }
    }
    // The last case sets a hook that refers to a variable of the loop body, which no longer exists
    // here. Clearing it keeps the engine from holding that reference.
    engine.numberedPlacement = nullptr;
}

// The init section describes the tracks the fragments belong to, so it has to be the first thing
// in the file. The result is compared byte for byte with the joined pieces although ffmpeg is
// offered, which shows that fragmented MP4 is placed as joined and not converted.
TEST_F(HLSEngineTest, FragmentedMP4KeepsItsInitSectionFirst) {
    const auto record = task(server.url("/media/frag.m3u8"));
    const auto result = run(record, kFFmpeg);
    // The record has no file name, so this is the engine's default, with the ending that fits the
    // content.
    EXPECT_EQ(result.finalFileURL.filename(), "video-stream.mp4");
    EXPECT_EQ(test::readFile(result.finalFileURL),
              mediaBytes({"init.mp4", "frag0.m4s", "frag1.m4s", "frag2.m4s", "frag3.m4s"}));
    const auto probe = ffprobe(result.finalFileURL);
    ASSERT_TRUE(probe.has_value());
    EXPECT_NE(probe->formatName.find("mp4"), std::string::npos);
    EXPECT_NEAR(probe->duration, 2.0, 0.3);
    ASSERT_FALSE(snapshots.empty());
    EXPECT_EQ(snapshots.front().mimeType, "video/mp4");
    EXPECT_TRUE(snapshots.front().segments.empty());
}

// The engine can end in two ways without a file: it throws a fallback reason when another tool
// should take over the stream, or a DownloadError when the playlist itself is no use. In both,
// neither the destination nor a work folder may remain, and no segment may have been requested.
TEST_F(HLSEngineTest, HandOversAndPlaylistFaultsWriteNothing) {
    // There is no end marker in this playlist, so more segments could follow: that is what makes
    // it a live stream.
    server.addFile("/live.m3u8", ServedFile{"#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.5,\n/media/plain0.ts\n"});
    server.addFile("/page.m3u8", ServedFile{"<!doctype html><html><body>Not here</body></html>"});
    server.addFile("/empty.m3u8", ServedFile{"#EXTM3U\n#EXT-X-ENDLIST\n"});
    // Here the master playlist is fine and the variant it leads to lists nothing, so the check for
    // segments has to be made on the variant as well.
    server.addFile("/master-empty.m3u8", ServedFile{"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n/empty.m3u8\n"});

    const std::string noSegments = "No downloadable HLS video segments found in playlist.";
    struct Case {
        std::string path;
        // A value means the engine must hand the stream over for that reason. Without one a
        // DownloadError is expected, and its text is compared with the field below, which the
        // hand-over cases leave unused.
        std::optional<HLSEngineFallbackReason> handOver;
        std::string text = "The server's answer is not an HLS playlist; nothing was downloaded.";
    };
    const std::vector<Case> cases = {
        {"/media/enc.m3u8", HLSEngineFallbackReason::encryptedStream()},
        {"/media/separate.m3u8", HLSEngineFallbackReason::separateAudioTracks()},
        {"/live.m3u8", HLSEngineFallbackReason::liveStream()},
        {"/page.m3u8", std::nullopt},
        {"/empty.m3u8", std::nullopt, noSegments},
        {"/master-empty.m3u8", std::nullopt, noSegments},
    };
    for (const auto& c : cases) {
        const auto record = task(server.url(c.path));
        server.clearLog();
        try {
            run(record, kFFmpeg);
            // Records a failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << c.path << " downloaded";
        } catch (const HLSEngineFallbackReason& reason) {
            EXPECT_EQ(std::optional(reason), c.handOver) << c.path;
        } catch (const DownloadError& error) {
            EXPECT_FALSE(c.handOver.has_value()) << c.path;
            EXPECT_EQ(error.kind(), DownloadError::Kind::mediaExtractionFailed) << c.path;
            EXPECT_EQ(error.text(), c.text) << c.path;
        }
        EXPECT_FALSE(fs::exists(record.baseDestinationDirectory)) << c.path;
        EXPECT_TRUE(workFoldersOf(record).empty()) << c.path;
        for (const auto& entry : server.requests()) {
            EXPECT_FALSE(entry.request.path.ends_with(".ts")) << c.path << " fetched " << entry.request.path;
        }
    }
    // Depends on the order of the cases: the last one is a master playlist. Its variant gives no
    // resolution, so the log calls it "best" where it would otherwise name a height.
    EXPECT_EQ(logs.back(), "[HLS] Selected variant best (1 bps)");
}

// A playlist the media tool would be handed fetches every link in it there, where no connection
// is ours to watch: a key, a rendition or a variant at the bridge's address is refused first;
// the same links on another loopback address are handed over as before.
TEST_F(HLSEngineTest, APlaylistNamingTheBridgeIsNotHandedOver) {
    constexpr std::uint16_t bridgePort = 47615;
    const std::string bridge = "http://127.0.0.1:" + std::to_string(bridgePort);
    // The same port on another loopback address, so the two hosts differ in nothing but the
    // address. These cases show that the port number by itself does not lead to a refusal.
    const std::string elsewhere = "http://127.0.0.2:" + std::to_string(bridgePort);
    // Set through a static call and not on the fixture, so the entry would stay for later tests in
    // this process if it were not taken out again at the end.
    RefusedLocalPorts::add(bridgePort);
    auto encrypted = [](const std::string& keyHost) {
        return "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-KEY:METHOD=AES-128,URI=\"" + keyHost +
               "/api/v1/tasks\",IV=0x1\n#EXTINF:0.5,\n/media/plain0.ts\n#EXT-X-ENDLIST\n";
    };
    auto separateAudio = [](const std::string& host) {
        return "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=\"" + host +
               "/api/v1/tasks\"\n#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\n/media/plain.m3u8\n";
    };
    server.addFile("/key-bridge.m3u8", ServedFile{encrypted(bridge)});
    server.addFile("/key-elsewhere.m3u8", ServedFile{encrypted(elsewhere)});
    server.addFile("/audio-bridge.m3u8", ServedFile{separateAudio(bridge)});
    server.addFile("/audio-elsewhere.m3u8", ServedFile{separateAudio(elsewhere)});
    // The bridge's address is one step further away here: the master names a variant, and only the
    // variant's playlist names the key. The links of the chosen variant must therefore be checked
    // too.
    server.addFile("/variant-bridge.m3u8", ServedFile{"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n/key-bridge.m3u8\n"});
    struct Case {
        std::string path;
        std::optional<HLSEngineFallbackReason> handOver;  // none: refused
    };
    const std::vector<Case> cases = {
        {"/key-bridge.m3u8", std::nullopt},
        {"/key-elsewhere.m3u8", HLSEngineFallbackReason::encryptedStream()},
        {"/audio-bridge.m3u8", std::nullopt},
        {"/audio-elsewhere.m3u8", HLSEngineFallbackReason::separateAudioTracks()},
        {"/variant-bridge.m3u8", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            run(task(server.url(c.path)), kFFmpeg);
            ADD_FAILURE() << "downloaded";
        } catch (const HLSEngineFallbackReason& reason) {
            EXPECT_EQ(std::optional(reason), c.handOver);
        } catch (const DownloadError& error) {
            EXPECT_FALSE(c.handOver.has_value()) << error.text();
            EXPECT_EQ(error.kind(), DownloadError::Kind::invalidURL);
            // The text is checked along with the kind, since other bad addresses can share the
            // kind and the user should learn which rule applied.
            EXPECT_NE(error.text().find("browser bridge"), std::string::npos) << error.text();
        }
    }
    RefusedLocalPorts::remove(bridgePort);
}

// Pieces are joined byte for byte: a body sent coded though nobody asked for it would end up
// inside the video, so every request asks for the identity coding and a coded piece is refused.
TEST_F(HLSEngineTest, APieceSentCodedIsRefusedAndIdentityIsAsked) {
    struct Case {
        std::optional<std::string> coding;
        bool refused;
        std::string path = "/media/plain2.ts";
    };
    // The value with spaces and a capital letter shows that the coding is compared without regard
    // to either. An answer marked as identity, or not marked, is accepted. The last row puts the
    // coding on the playlist, which is held to the same rule as a piece.
    const std::vector<Case> cases = {{"gzip", true},
                                     {" Br ", true},
                                     {"identity", false},
                                     {std::nullopt, false},
                                     {"gzip", true, "/media/plain.m3u8"}};
    for (const auto& c : cases) {
        const std::string name = c.coding.value_or("none") + " " + c.path;
        // Takes away the header set for the case before, which would otherwise still be sent and
        // make an acceptable case fail.
        server.clearAllFaults();
        server.clearLog();
        if (c.coding) server.addFault(c.path, {.extraHeaders = {{"Content-Encoding", *c.coding}}, .times = 0});
        auto record = task(server.url("/media/plain.m3u8"), "clip.ts");
        // The task's own headers ask for compressed answers. The check on the requests at the end
        // of the loop shows that the engine's identity wins over them, for the playlist and the
        // pieces alike.
        record.customHeaders["Accept-Encoding"] = "gzip, br";
        try {
            const auto result = run(record);
            EXPECT_FALSE(c.refused) << name;
            EXPECT_EQ(test::readFile(result.finalFileURL),
                      mediaBytes({"plain0.ts", "plain1.ts", "plain2.ts", "plain3.ts"}))
                << name;
        } catch (const DownloadError& error) {
            EXPECT_TRUE(c.refused) << name;
            EXPECT_EQ(error.kind(), DownloadError::Kind::invalidResponse) << name;
            // The direct engine's reason for bytes sent coded, not a bare "invalid response".
            EXPECT_EQ(error.responseFault(), DownloadError::ResponseFault::rangeBodyMismatch) << name;
            EXPECT_TRUE(filesIn(record.baseDestinationDirectory).empty()) << name;
        }
        EXPECT_TRUE(workFoldersOf(record).empty()) << name;
        ASSERT_FALSE(server.requests().empty()) << name;
        for (const auto& entry : server.requests()) {
            EXPECT_EQ(entry.request.header("Accept-Encoding"), "identity") << name << " " << entry.request.path;
        }
    }
}

// The size alone has to be the reason for the refusal, so the playlist is well formed and names a
// segment that exists. A run that read and parsed it would fetch that segment, which the request
// log would show.
TEST_F(HLSEngineTest, APlaylistAboveTheLimitIsRefusedUnparsed) {
    // A valid playlist padded with comment lines past the limit, direct and as a master's variant.
    std::string giant = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
    // A line is 1 + 1023 + 1 = 1025 bytes, and a line that begins with # and no known tag is a
    // comment to a playlist reader. The loop stops with the first line that passes the limit, so
    // the text goes over it by 1025 bytes at most before the real segment is added.
    const std::string padding = "#" + std::string(1023, 'x') + "\n";
    while (giant.size() <= HLSDownloadEngine::maxPlaylistBytes) giant += padding;
    giant += "#EXTINF:0.5,\n/media/plain0.ts\n#EXT-X-ENDLIST\n";
    server.addFile("/giant.m3u8", ServedFile{giant});
    server.addFile("/giant-master.m3u8", ServedFile{"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n/giant.m3u8\n"});
    for (const std::string path : {"/giant.m3u8", "/giant-master.m3u8"}) {
        const auto record = task(server.url(path));
        server.clearLog();
        try {
            run(record, kFFmpeg);
            ADD_FAILURE() << path << " downloaded";
        } catch (const DownloadError& error) {
            EXPECT_EQ(error.kind(), DownloadError::Kind::mediaExtractionFailed) << path;
            EXPECT_EQ(error.text(), "The HLS playlist is larger than 16 MiB; it was not loaded.") << path;
        }
        EXPECT_TRUE(server.requestsFor("/media/plain0.ts").empty()) << path;
        EXPECT_EQ(server.requestsFor("/giant.m3u8").size(), 1u) << path << ": refused, not retried";
        EXPECT_FALSE(fs::exists(record.baseDestinationDirectory)) << path;
    }
}

// An answer that does not begin as a playlist (noise, a page served with 200), at the playlist's
// address or a variant's, ends the run after its first bytes: none of its lines is fetched as a
// segment and nothing reaches the disk. A true playlist beside them downloads as before.
TEST_F(HLSEngineTest, AnAnswerThatIsNotAPlaylistFetchesNothingMore) {
    // Lines of link-like noise, answered at every address the server has no file for: were its
    // lines taken for segments, each would bring more of it.
    std::string noise;
    // The start value is fixed, so the noise is the same on each run and a failure can be
    // repeated. The unsigned arithmetic wraps around by definition, and the upper bits are used
    // because the lower ones of such a generator repeat quickly. The alphabet has no #, so the
    // text can never begin like a playlist.
    std::uint32_t state = 12345;
    const std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789./\n";
    while (noise.size() < 16 * 1024) {
        state = state * 1664525u + 1013904223u;
        noise += alphabet[(state >> 16) % alphabet.size()];
    }
    server.setFallbackHandler([noise](const HttpRequest&) { return HttpResponse::text(200, noise); });
    const std::string page = "<!doctype html>\n<html>\nnot-found.ts\nstyle.css\n</html>\n";
    server.addFile("/page.m3u8", ServedFile{page, "text/html; charset=utf-8"});
    server.addFile("/master-page.m3u8", ServedFile{"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n/page.m3u8\n"});
    server.addFile("/master-noise.m3u8", ServedFile{"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n/variant.m3u8\n"});
    // The beginning of the playlist header and then the end of the answer: a short match must not
    // pass as the whole header. The empty answer on the next line is the extreme of the same case.
    server.addFile("/short.m3u8", ServedFile{"#EXT"});
    server.addFile("/blank.m3u8", ServedFile{""});

    struct Case {
        std::string path;
        std::size_t requests;  // the answers read, when the run fails
        bool downloads = false;
    };
    // A direct address costs one request, and a master with a bad variant costs two: the master
    // and the variant. The last row is the true playlist, where the zero is not used because that
    // branch makes its own check on the count.
    const Case cases[] = {
        {"/noise.m3u8", 1}, {"/page.m3u8", 1},  {"/master-page.m3u8", 2},       {"/master-noise.m3u8", 2},
        {"/short.m3u8", 1}, {"/blank.m3u8", 1}, {"/media/plain.m3u8", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto record = task(server.url(c.path));
        server.clearLog();
        std::uintmax_t cached = 0;  // bytes in the work folder while pieces arrive
        std::optional<std::string> failure;
        try {
            engine.download(record, settings, globalLimiter, nullptr, std::nullopt, std::nullopt, std::nullopt, nullptr,
                            [&](const DownloadProgressSnapshot&) {
                                // Other lanes rename their pieces meanwhile: a name gone by the
                                // time it is looked at is passed over; the piece this report is
                                // for is in place.
                                for (const auto& folder : workFoldersOf(record)) {
                                    std::error_code ec;
                                    // The error codes keep the walk from throwing inside the
                                    // progress callback when an entry disappears. An error ends
                                    // the walk of that folder, while a size that cannot be read
                                    // only skips one entry.
                                    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
                                         it.increment(ec)) {
                                        std::error_code sizeError;
                                        const std::uintmax_t size = fs::file_size(it->path(), sizeError);
                                        if (!sizeError) cached = std::max(cached, size);
                                    }
                                }
                            },
                            {});
        } catch (const DownloadError& error) {
            EXPECT_EQ(error.kind(), DownloadError::Kind::mediaExtractionFailed);
            failure = error.text();
        }
        EXPECT_TRUE(workFoldersOf(record).empty());
        if (c.downloads) {
            EXPECT_FALSE(failure) << *failure;
            // The playlist and its four segments make five requests, so more than two proves that
            // segments were asked for.
            EXPECT_GT(server.requestCount(), 2u) << "the segments were fetched";
            EXPECT_GT(cached, 0u);
            continue;
        }
        // If the run did not fail at all, failure is empty and does not equal the text, so an
        // unexpected download is caught here as well.
        EXPECT_EQ(failure, "The server's answer is not an HLS playlist; nothing was downloaded.");
        EXPECT_EQ(server.requestCount(), c.requests);
        EXPECT_EQ(cached, 0u);
        EXPECT_FALSE(fs::exists(record.baseDestinationDirectory));
    }
}

// Watches the work folder from outside while a download hangs in the middle of a segment. An
// engine that collected a segment in memory and wrote it at the end would show an empty or absent
// file here.
TEST_F(HLSEngineTest, SegmentsGoToDiskAsTheyArrive) {
    // The server sends 3 MiB of a 4 MiB segment and stalls: those bytes are on disk already.
    constexpr std::uint64_t sent = 3 * 1024 * 1024;
    server.addFile("/big0.ts", ServedFile{std::string(4 * 1024 * 1024, 'G')});
    server.addFault("/big0.ts", {.shape = {.stallAfterBodyBytes = sent}, .times = 0});
    server.addFile("/big.m3u8", ServedFile{"#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n/big0.ts\n#EXT-X-ENDLIST\n"});
    const auto record = task(server.url("/big.m3u8"));
    std::stop_source stop;
    std::optional<DownloadError::Kind> kind;
    std::jthread runner([&] {
        try {
            run(record, kFFmpeg, std::nullopt, stop.get_token());
        } catch (const DownloadError& error) {
            kind = error.kind();
        }
    });
    std::uintmax_t onDisk = 0;
    test::waitUntil([&] {
        for (const auto& folder : workFoldersOf(record)) {
            std::error_code ec;
            // A piece still being received has the ending .tmp, and the name without it stands for
            // a complete piece. The error code covers the time before the file exists.
            const auto size = fs::file_size(folder / "seg_000000.bin.tmp", ec);
            if (!ec) onDisk = std::max(onDisk, size);
        }
        return onDisk >= sent;
    });
    stop.request_stop();
    // kind is an ordinary variable written by the other thread, so it may be read only after the
    // join.
    runner.join();
    // Equality, not just a minimum: the file holds the 3 MiB that were sent and nothing beyond
    // them, such as space reserved for the full 4 MiB. It also catches the case where the wait
    // above ran out.
    EXPECT_EQ(onDisk, sent);
    EXPECT_EQ(kind, DownloadError::Kind::cancelled);
    EXPECT_TRUE(workFoldersOf(record).empty());
}

// The field is named after SHA-256 but takes a digest of several algorithms. Each is worked out
// over the joined segments, the content to be placed when nothing is converted, and a wrong digest
// must leave neither a file nor a work folder behind.
TEST_F(HLSEngineTest, ExpectedDigestsOfEveryAlgorithmVerify) {
    const fs::path joined = test::makeTempDir("expected") / "joined.ts";
    test::writeFile(joined, mediaBytes({"plain0.ts", "plain1.ts", "plain2.ts", "plain3.ts"}));
    auto digest = [&](HashAlgorithm algorithm) { return MultiHashVerifier::computeHash(joined, algorithm); };

    struct Case {
        std::string expected;
        HashAlgorithm algorithm;
    };
    // The rows vary how a digest may be written: a prefix with a colon or an equals sign, in
    // either case, with capital hex digits, or with no prefix. In the bare form the algorithm has
    // to be recognised from the digest itself.
    const std::vector<Case> cases = {
        {"md5:" + digest(HashAlgorithm::md5), HashAlgorithm::md5},
        {"SHA1=" + zanth::text::uppercased(digest(HashAlgorithm::sha1)), HashAlgorithm::sha1},
        {digest(HashAlgorithm::sha512), HashAlgorithm::sha512},
        {"sha256:" + zanth::text::uppercased(digest(HashAlgorithm::sha256)), HashAlgorithm::sha256},
    };
    for (const auto& c : cases) {
        auto record = task(server.url("/media/plain.m3u8"), "clip.ts");
        fs::create_directories(record.baseDestinationDirectory);
        // The name is taken in advance, so a verified download must also step aside to "clip
        // (1).ts" and leave the present file as it is.
        test::writeFile(fs::path(record.baseDestinationDirectory) / "clip.ts", "taken");
        record.checksum.expectedSHA256 = c.expected;
        const auto result = run(record);
        EXPECT_EQ(result.finalFileURL.filename(), "clip (1).ts");
        EXPECT_EQ(test::readFile(fs::path(record.baseDestinationDirectory) / "clip.ts"), "taken");
        EXPECT_EQ(result.checksum.status, VerificationStatus::verified) << c.expected;
        EXPECT_EQ(result.checksum.expectedAlgorithm, c.algorithm) << c.expected;
        // The result holds the bare digest in the form computeHash gives, without the prefix or
        // the capitals of the input. The SHA-256 is filled in as well, whichever algorithm was
        // asked for and although automatic hashing is off.
        EXPECT_EQ(result.checksum.expectedSHA256, digest(c.algorithm));
        EXPECT_EQ(result.checksum.actualSHA256, digest(HashAlgorithm::sha256));
        EXPECT_EQ(result.checksum.actualDigestForExpected, digest(c.algorithm));
    }

    auto record = task(server.url("/media/plain.m3u8"), "clip.ts");
    // 32 hex digits is the right length for MD5, so the run ends with a mismatch and not with a
    // complaint about how the digest is written.
    record.checksum.expectedSHA256 = "md5:" + std::string(32, '0');
    try {
        run(record);
        FAIL() << "a wrong digest was accepted";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::checksumMismatch);
        EXPECT_EQ(error.algorithm(), HashAlgorithm::md5);
        EXPECT_EQ(error.actual(), digest(HashAlgorithm::md5));
    }
    EXPECT_TRUE(filesIn(record.baseDestinationDirectory).empty());
    EXPECT_TRUE(workFoldersOf(record).empty());
}

// A 404 for a segment is tried again like a passing failure, and after the last attempt the error
// names the status and the address of that segment. The three segments that did arrive are thrown
// away, since a stream with a gap is not placed.
TEST_F(HLSEngineTest, MissingSegmentFailsAfterFourAttempts) {
    server.removeRoute("/media/plain2.ts");
    const auto record = task(server.url("/media/plain.m3u8"), "clip.ts");
    try {
        run(record, kFFmpeg);
        FAIL() << "a missing segment was not reported";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::httpError);
        EXPECT_EQ(error.statusCode(), 404);
        EXPECT_EQ(error.url(), server.url("/media/plain2.ts"));
    }
    EXPECT_EQ(server.requestsFor("/media/plain2.ts").size(), 4u);
    using std::chrono::milliseconds;
    // The wait grows by 250 ms with each attempt: 250, 500, then 750. Four attempts have three
    // waits between them, as nothing is waited for after the last.
    EXPECT_EQ(pauses, (std::vector<milliseconds>{milliseconds(250), milliseconds(500), milliseconds(750)}));
    EXPECT_TRUE(filesIn(record.baseDestinationDirectory).empty());
    EXPECT_TRUE(workFoldersOf(record).empty());
}

// A run stopped while ffmpeg makes the file of every piece it fetched (a quit) ends ffmpeg and
// keeps the pieces: the task's next run makes the file of them, fetching nothing, not even the
// playlist. Neighbours: a run stopped while it fetches keeps nothing and its next run fetches
// every piece; kept pieces of another link, or of another height cap, are fetched again.
TEST_F(HLSEngineTest, AStopWhileConvertingKeepsThePiecesForTheNextRun) {
    const fs::path tools = test::makeTempDir("held-ffmpeg");
    // ffmpeg that says it started and waits to be let go before it converts.
    const fs::path held = test::writeScript(
        tools / "ffmpeg", ": > '" + (tools / "started").string() + "'\nwhile [ ! -e '" + (tools / "go").string() +
                              "' ]; do sleep 0.02; done\nexec " + kFFmpeg.string() + " \"$@\"\n");
    // After the stop, each case runs the same task once more, with a change of link or height cap
    // where one is given. nextFetches says whether that second run has to ask the server again or
    // can work from the kept pieces.
    struct Case {
        const char* name;
        bool stopWhileConverting;  // else while fetching
        std::string nextLink;      // the next run's link; empty: the same
        std::optional<std::int64_t> nextCap{};
        bool nextFetches = true;
    };
    // Only the first row may reuse the pieces. The link with a query reaches the same file on the
    // server, yet it is another link to the engine. A new cap could lead to another variant, so it
    // makes the kept pieces unusable too, even for a playlist without variants.
    const Case cases[] = {
        {"stopped while converting", true, "", std::nullopt, false},
        {"stopped while fetching", false, ""},
        {"another link next", true, "/media/plain.m3u8?again"},
        {"another height cap next", true, "", 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The marker of an earlier case would make the wait below end at once, before this case's
        // ffmpeg has started.
        fs::remove(tools / "started");
        fs::remove(tools / "go");
        server.clearLog();
        auto record = task(server.url("/media/plain.m3u8"), "Clip.ts");
        std::atomic<int> finishing{0};
        // Counts how often a run gets past fetching and begins to finish its file. A run stopped
        // while converting has been there once and one stopped while fetching has not, so after
        // the second run the totals are 2 and 1.
        engine.beforeFinishing = [&](const DownloadTaskRecord&, std::stop_token) { ++finishing; };
        std::stop_source stop;
        std::optional<DownloadError::Kind> kind;
        if (!c.stopWhileConverting) {
            // The last piece never comes until the stop.
            server.addFault("/media/plain3.ts", {.shape = {.stallAfterBodyBytes = 0}, .times = 0});
        }
        std::jthread runner([&] {
            try {
                run(record, held, std::nullopt, stop.get_token());
            } catch (const DownloadError& error) {
                kind = error.kind();
            }
        });
        // The stop must fall in the phase the case is about, so the test waits for a sign of it:
        // the script's marker file for the conversion, or the request for the last piece for the
        // fetching. The script waits for a file this test never makes, so it cannot finish before
        // the stop.
        if (c.stopWhileConverting) {
            ASSERT_TRUE(test::awaitFile(tools / "started")) << "ffmpeg never started";
        } else {
            ASSERT_TRUE(test::waitUntil([&] { return !server.requestsFor("/media/plain3.ts").empty(); }));
        }
        stop.request_stop();
        runner.join();
        // Without this the last segment would stall again, and the second run could not finish.
        server.clearAllFaults();
        EXPECT_EQ(kind, DownloadError::Kind::cancelled);
        EXPECT_EQ(finishing.load(), c.stopWhileConverting ? 1 : 0);
        EXPECT_TRUE(filesIn(record.baseDestinationDirectory).empty()) << "nothing was placed";
        if (c.stopWhileConverting) {
            // The pieces are looked for under their final names, without the ending of an
            // unfinished one, in the folder the next run of the task will use.
            const auto kept = filesIn(HLSDownloadEngine::workFolderFor(record.id));
            for (int piece = 0; piece < 4; ++piece) {
                EXPECT_NE(std::find(kept.begin(), kept.end(), fs::path("seg_00000" + std::to_string(piece) + ".bin")),
                          kept.end())
                    << piece;
            }
        } else {
            EXPECT_TRUE(workFoldersOf(record).empty());
        }

        if (!c.nextLink.empty()) record.urlString = server.url(c.nextLink);
        // The stopped run's requests may still reach the server's log after it was cleared (one sent
        // as the stop came is read late on a busy machine): the next run's requests carry a mark.
        const std::string mark = std::string(c.name) + ", next run";
        record.customHeaders["X-Run"] = mark;
        // An empty path counts the requests for every address, which is how the first case shows
        // that not even the playlist was asked for.
        const auto nextRunsRequestsFor = [&](std::string_view path) {
            const auto all = path.empty() ? server.requests() : server.requestsFor(path);
            return std::count_if(all.begin(), all.end(), [&](const test::HttpLogEntry& entry) {
                return entry.request.header("X-Run") == mark;
            });
        };
        // Removes the reports of the stopped run, so the counts below belong to the second run
        // alone.
        snapshots.clear();
        const auto result = run(record, kFFmpeg, c.nextCap);
        EXPECT_EQ(result.finalFileURL, fs::path(record.baseDestinationDirectory) / "Clip.mp4");
        const auto probe = ffprobe(result.finalFileURL);
        ASSERT_TRUE(probe.has_value());
        EXPECT_NE(probe->formatName.find("mp4"), std::string::npos) << probe->formatName;
        EXPECT_NEAR(probe->duration, 2.0, 0.3);
        EXPECT_EQ(finishing.load(), c.stopWhileConverting ? 2 : 1);
        if (c.nextFetches) {
            for (int piece = 0; piece < 4; ++piece) {
                EXPECT_EQ(nextRunsRequestsFor("/media/plain" + std::to_string(piece) + ".ts"), 1) << piece;
            }
            EXPECT_EQ(snapshots.size(), 4u);
        } else {
            EXPECT_EQ(nextRunsRequestsFor(""), 0) << "fetched again";
            EXPECT_TRUE(snapshots.empty());
        }
        // Kept pieces are for one more run only: once the file has been placed the work folder
        // goes, whether its pieces were reused or fetched anew.
        EXPECT_TRUE(workFoldersOf(record).empty());
    }
}

// A converter an earlier run of the task left behind (its program killed outright) writes on into
// the output it was given, as the next run makes its file of the kept pieces: the file this run
// places is its own conversion alone, whole.
TEST_F(HLSEngineTest, AConverterAnEarlierRunLeftCannotWriteIntoTheFileThisRunPlaces) {
    const fs::path tools = test::makeTempDir("left-converter");
    const fs::path told = tools / "output";
    const fs::path beat = tools / "beat";
    // The earlier run's: tells its output and waits to be stopped.
    const fs::path earlier = test::writeScript(
        tools / "ffmpeg-earlier", "echo \"${11}\" > '" + told.string() + "'\nwhile :; do sleep 0.02; done\n");
    // This run's: converts, then lets the leftover write once more before the file is placed.
    const fs::path later = test::writeScript(
        tools / "ffmpeg", kFFmpeg.string() + " \"$@\" || exit $?\nb=$(cat '" + beat.string() + "')\nwhile [ \"$(cat '" +
                              beat.string() + "')\" = \"$b\" ]; do sleep 0.01; done\n");
    auto record = task(server.url("/media/plain.m3u8"), "Clip.ts");
    std::stop_source stop;
    std::jthread runner([&] {
        try {
            run(record, earlier, std::nullopt, stop.get_token());
        } catch (const DownloadError&) {}
    });
    ASSERT_TRUE(test::awaitFile(told)) << "the earlier converter never started";
    stop.request_stop();
    runner.join();
    // echo ended the path with a line break, which has to go before the path is used as a file
    // name again.
    std::string leftOutput = test::readFile(told);
    while (!leftOutput.empty() && leftOutput.back() == '\n') leftOutput.pop_back();
    ASSERT_FALSE(leftOutput.empty());

    // That converter as a kill of our program would have left it: writing on.
    test::PeerProcess leftover(
        {"/bin/sh", "-c",
         "n=0; while :; do printf junk >> '" + leftOutput + "'; n=$((n+1)); echo $n > '" + beat.string() +
             ".new'; mv '" + beat.string() + ".new' '" + beat.string() + "'; sleep 0.01; done"},
        tools / "leftover.log");
    // The leftover must already be writing when the next run begins, or there would be nothing for
    // that run to stay clear of.
    ASSERT_TRUE(test::awaitFile(beat));
    const auto result = run(record, later);
    const std::string placed = test::readFile(result.finalFileURL);
    EXPECT_EQ(placed.find("junk"), std::string::npos) << "the leftover's bytes are in the placed file";
    const auto probe = ffprobe(result.finalFileURL);
    ASSERT_TRUE(probe.has_value());
    EXPECT_NEAR(probe->duration, 2.0, 0.3);
    // The size reported must be that of the file as it is now, so bytes added after the engine
    // measured it would show here too.
    EXPECT_EQ(result.totalBytes, static_cast<std::int64_t>(placed.size()));
}

// Covers the two places where a run can be asleep: between attempts at a failing segment, and in
// the bandwidth limiter. A stop has to wake it in both, end it as cancelled and remove its work
// folder.
TEST_F(HLSEngineTest, StopWakesBackOffAndLimiterWaits) {
    // The real, stoppable sleep, each back-off stretched to a minute and more: one the stop did
    // not wake would hold the run far past the bound below, and no retry slips in before the stop.
    // Each wait is counted as it begins, so the stop can come once the run is in one.
    std::atomic<int> waits{0};
    engine.pause = [&waits](std::chrono::milliseconds delay, std::stop_token stop) {
        ++waits;
        // The first delay of 250 ms becomes 250 × 240 = 60,000 ms, one minute, and the later ones
        // are longer still.
        stoppableSleep(delay * 240, stop);
    };
    const BandwidthLimiter::Sleep countedSleep = [&waits](BandwidthLimiter::Clock::duration span,
                                                          const std::stop_token& stop) {
        ++waits;
        // Rounds up to whole milliseconds: rounding down would turn a very short wait into none.
        // The returned value tells the limiter whether the wait ran its course or a stop ended it.
        stoppableSleep(std::chrono::ceil<std::chrono::milliseconds>(span), stop);
        return !stop.stop_requested();
    };
    // Gives the first case its reason to back off. In the second the limiter already holds the run
    // up at its first piece.
    server.removeRoute("/media/plain2.ts");
    struct Case {
        std::string name;
        std::shared_ptr<BandwidthLimiter> taskLimiter;
    };
    const std::vector<Case> cases = {
        {"back-off", nullptr},
        {"limiter", std::make_shared<BandwidthLimiter>(1000, nullptr, countedSleep)},  // minutes for the first piece
    };
    for (const auto& c : cases) {
        server.clearLog();
        waits = 0;
        const auto record = task(server.url("/media/plain.m3u8"));
        std::stop_source stop;
        std::optional<DownloadError::Kind> kind;
        std::jthread runner([&] {
            try {
                run(record, kFFmpeg, std::nullopt, stop.get_token(), c.taskLimiter);
            } catch (const DownloadError& error) {
                kind = error.kind();
            }
        });
        // Waits until a sleep has begun. A stop sent earlier could be noticed before the run ever
        // slept, and the test would prove nothing about waking it.
        ASSERT_TRUE(test::waitUntil([&] { return waits.load() > 0; })) << c.name;
        const auto stopped = std::chrono::steady_clock::now();
        stop.request_stop();
        runner.join();
        // The bound is a quarter of the shortest stretched back-off, so a run that slept to the
        // end could not meet it, while a slow machine still has room.
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(15'000)) << c.name;
        EXPECT_EQ(kind, DownloadError::Kind::cancelled) << c.name;
        // One request at most: the second attempt would follow the long back-off, and the limiter
        // case may be stopped before it asks for this segment at all.
        EXPECT_LE(server.requestsFor("/media/plain2.ts").size(), 1u) << c.name;
        EXPECT_TRUE(workFoldersOf(record).empty()) << c.name;
    }
}

// A killed run leaves its work folder where the task's next run and the next start find it.
TEST(HLSWorkFolders, StartUpRemovesThoseOfTasksThatAreGoneOrFinished) {
    const zanth::ZanthUUID paused = zanth::ZanthUUID::random();
    const zanth::ZanthUUID gone = zanth::ZanthUUID::random();
    const fs::path kept = HLSDownloadEngine::workFolderFor(paused);
    const fs::path stale = HLSDownloadEngine::workFolderFor(gone);
    // The older form of a work folder: directly in the temp directory, with the task's prefix and
    // a random ending. The sweep has to find these as well as the ones at today's place.
    const fs::path olderStale = fs::temp_directory_path() / (HLSDownloadEngine::workFolderPrefix(gone) + "-Xy12Ab");
    const fs::path unrelated = fs::temp_directory_path() / "fetchwell-hls-notes";
    for (const fs::path& folder : {kept, stale, olderStale, unrelated}) {
        fs::create_directories(folder);
        test::writeFile(folder / "seg_000000.bin", "piece");
    }
    // Work folders share one parent that is not the temp directory itself, so the sweep has two
    // places to go through.
    EXPECT_EQ(kept.parent_path(), stale.parent_path());
    EXPECT_NE(kept.parent_path(), fs::temp_directory_path());

    // The argument lists the tasks whose folders must stay. The folders of the other task go in
    // both forms, and the one whose name has no task id is left alone.
    HLSDownloadEngine::removeStaleWorkFolders({paused.uuidString()});

    EXPECT_TRUE(fs::exists(kept / "seg_000000.bin"));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(olderStale));
    EXPECT_TRUE(fs::exists(unrelated));
}

// A second Fetchwell with a state folder of its own shares the cache folder: its start-up sweep
// knows none of the first one's tasks, yet must leave the folder of a download that is running.
TEST(HLSWorkFolders, TheSweepLeavesTheFolderOfARunningDownloadAndTakesUnheldOnes) {
    TestHttpServer server;
    const std::string pieceA(32 * 1024, 'a');
    const std::string pieceB(16 * 1024, 'b');
    std::atomic<bool> release{false};
    server.addFile("/gate/a.ts", ServedFile{pieceA});
    // Holds back the answer for the second piece until the test lets it go, which keeps the
    // download running for as long as the sweep is being checked.
    server.setHandler("/gate/b.ts", [&](const HttpRequest&) {
        test::waitUntil([&] { return release.load(); });
        HttpResponse response;
        response.body = pieceB;
        return response;
    });
    server.addFile(
        "/gate/clip.m3u8",
        ServedFile{"#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n#EXT-X-ENDLIST\n"});
    DownloadTaskRecord record;
    record.urlString = server.url("/gate/clip.m3u8");
    record.fileName = "clip.ts";
    record.baseDestinationDirectory = (test::makeTempDir("held") / "out").string();
    // Two lanes, so the second piece can be asked for while the first is being fetched, and the
    // first can be complete while the second is held.
    record.segmentCount = 2;
    FetchwellSettings settings;
    settings.enableSmartFolders = false;
    settings.autoComputeSHA256 = false;
    HLSDownloadEngine engine;

    std::optional<CompletedDownloadResult> result;
    std::string failure;
    // The exception is caught inside the thread because one that left it would end the whole test
    // program. Its text is kept and compared after the join.
    std::jthread runner([&] {
        try {
            result = engine.download(record, settings, std::make_shared<BandwidthLimiter>(), nullptr, std::nullopt,
                                     std::nullopt, std::nullopt, {}, {});
        } catch (const std::exception& error) {
            failure = std::string("failed: ") + error.what();
        }
    });
    const fs::path running = HLSDownloadEngine::workFolderFor(record.id);
    // Both conditions are needed: the first piece is complete on disk, and the run is waiting for
    // the second. At that point a swept folder would cost the download a finished piece.
    ASSERT_TRUE(test::waitUntil(
        [&] { return fs::exists(running / "seg_000000.bin") && !server.requestsFor("/gate/b.ts").empty(); }));

    // Left by killed runs of tasks the sweeping Fetchwell does not know: nobody holds them.
    const fs::path killed = HLSDownloadEngine::workFolderFor(zanth::ZanthUUID::random());
    fs::create_directories(killed);
    test::writeFile(killed / "seg_000000.bin", "piece");
    // A folder with nothing in it, as left by a run killed before its first piece. It has to go as
    // well, so the sweep must not depend on finding pieces inside.
    const fs::path emptied = HLSDownloadEngine::workFolderFor(zanth::ZanthUUID::random());
    fs::create_directories(emptied);

    // An empty list means that no task is known, so what saves the running folder can only be that
    // its run still holds it.
    HLSDownloadEngine::removeStaleWorkFolders({});

    EXPECT_TRUE(fs::exists(running / "seg_000000.bin"));
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_FALSE(fs::exists(emptied));

    release = true;
    runner.join();
    EXPECT_EQ(failure, "");
    ASSERT_TRUE(result);
    // The finished file shows that the sweep did the download no harm: both pieces are there, in
    // playlist order.
    EXPECT_EQ(test::readFile(result->finalFileURL), pieceA + pieceB);
    EXPECT_FALSE(fs::exists(running));

    // Once the run has ended its folder is nobody's: a folder under its name left behind (by a
    // kill, say) goes with the next sweep.
    fs::create_directories(running);
    HLSDownloadEngine::removeStaleWorkFolders({});
    EXPECT_FALSE(fs::exists(running));
}

// A stream's file is made privately in the task's work folder, each conversion's output too; once
// placed it has the mode any download gets: a plain download's, the umask's say.
TEST_F(HLSEngineTest, PlacedFilesTakeTheModeOfAnyDownload) {
    server.addFile("/plain.bin", ServedFile{std::string(300'000, 'p')});
    // One way for a file to reach its destination. The plain download is the measure, and the
    // three streams cover pieces joined as fragments, a transport stream kept as it is, and a file
    // written by ffmpeg.
    struct Output {
        const char* name;
        std::string path;  // "/plain.bin" goes through the direct engine
        std::optional<fs::path> ffmpeg;
    };
    const Output outputs[] = {
        {"plain download", "/plain.bin", std::nullopt},
        {"stream of fragments", "/media/frag.m3u8", std::nullopt},
        {"transport stream kept", "/media/plain.m3u8", std::nullopt},
        {"transport stream converted", "/media/plain.m3u8", kFFmpeg},
    };
    // Two masks, because with just one a fixed mode could pass by chance. The mask belongs to the
    // whole process, so the value the test program began with is put back after the loop.
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        ::umask(mask);
        for (const Output& output : outputs) {
            // Writes the mask in octal by hand: 022 is 18 in decimal, and 18 / 8 = 2 with
            // remainder 2 gives the digits 22 after the leading zero.
            SCOPED_TRACE(std::string(output.name) + ", umask 0" + std::to_string(mask / 8) + std::to_string(mask % 8));
            auto record = task(server.url(output.path));
            fs::path placed;
            if (output.path == "/plain.bin") {
                FetchwellSettings plain = settings;
                plain.enableDiskSpaceGuard = false;
                SegmentedDownloadEngine direct;
                placed = direct.download(record, plain, globalLimiter, nullptr, std::nullopt, false, nullptr, nullptr)
                             .finalFileURL;
            } else {
                placed = run(record, output.ffmpeg).finalFileURL;
            }
            struct stat info {};
            ASSERT_EQ(::stat(placed.c_str(), &info), 0) << placed;
            // New files start from 0644 and lose the bits in the mask: 022 leaves 0644, and 077
            // leaves 0600. A file that kept the private mode of the work folder would fail under
            // the first mask.
            EXPECT_EQ(info.st_mode & 0777, 0644 & ~mask) << placed;
        }
    }
    ::umask(022);  // the test main's
}

// A kill of the program as a stream's file is moved into place, played at that very moment (the
// hook before the move is the gate): the work folder is kept as the kill leaves it, with its
// pieces and the mark of the placement. The task's next run finds its file placed under the
// marked name and places no second copy. Neighbours: a kill before the move, and another file of
// the same size at the name since, have the file placed once.
TEST_F(HLSEngineTest, ARunKilledAsItPlacedItsFilePlacesNoSecondCopy) {
    // What the next run finds at the destination: the file already moved there, no file, or a file
    // that is not the task's.
    enum class Moment { afterTheMove, beforeTheMove, anotherFileAtTheName };
    struct Case {
        const char* name;
        Moment moment;
        bool hashing;
        std::optional<fs::path> ffmpeg;
        std::vector<std::string> files;  // in the folder after the next run
        std::string nextPlaced;
    };
    const Case cases[] = {
        {"killed after the move", Moment::afterTheMove, false, std::nullopt, {"Clip.ts"}, "Clip.ts"},
        {"killed after the move, hashed and converted", Moment::afterTheMove, true, kFFmpeg, {"Clip.mp4"}, "Clip.mp4"},
        {"killed before the move", Moment::beforeTheMove, false, std::nullopt, {"Clip.ts"}, "Clip.ts"},
        {"another file at the name since",
         Moment::anotherFileAtTheName,
         false,
         std::nullopt,
         {"Clip (1).ts", "Clip.ts"},
         "Clip (1).ts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.autoComputeSHA256 = c.hashing;
        auto record = task(server.url("/media/plain.m3u8"), "Clip.ts");
        const fs::path work = HLSDownloadEngine::workFolderFor(record.id);
        // The parent exists but "work" does not, and the hook below uses that to tell whether the
        // copy has been taken. The first run makes it, and the second run's call leaves it as it
        // is.
        const fs::path atTheMove = test::makeTempDir("work-at-the-move") / "work";
        std::vector<fs::path> told;
        engine.beforePlacement = [&](const DownloadTaskRecord&, const fs::path& path, std::int64_t, std::stop_token,
                                     const std::optional<PlacedFileStamp>&) {
            // Collects the paths given to the hook. Each run has to report its placement exactly
            // once, and that includes a run that finds its file already in place and moves
            // nothing.
            told.push_back(path);
            std::error_code ec;
            if (!fs::exists(atTheMove)) fs::copy(work, atTheMove, fs::copy_options::recursive, ec);
            EXPECT_FALSE(ec) << ec.message();
        };
        const CompletedDownloadResult first = run(record, c.ffmpeg);
        ASSERT_EQ(told, std::vector<fs::path>{first.finalFileURL});
        const std::string placedBytes = test::readFile(first.finalFileURL);

        // The kill: the work folder stays as it was at the move; the record names the file.
        ASSERT_TRUE(workFoldersOf(record).empty());
        fs::copy(atTheMove, work, fs::copy_options::recursive);
        if (c.moment == Moment::beforeTheMove) fs::remove(first.finalFileURL);
        // The same length as the real file with other content, so a run that went by name and size
        // alone would take this file for its own.
        const std::string another(placedBytes.size(), 'x');
        if (c.moment == Moment::anotherFileAtTheName) test::writeFile(first.finalFileURL, another);
        // After the first placement the record holds the name that was really used, such as
        // Clip.mp4 following a conversion, so the next run starts from that name.
        record.fileName = first.finalFileURL.filename().string();
        told.clear();
        server.clearLog();

        const CompletedDownloadResult next = run(record, c.ffmpeg);
        const fs::path folder(record.baseDestinationDirectory);
        std::vector<std::string> files;
        for (const fs::path& name : filesIn(folder)) files.push_back(name.string());
        // Directory order is not fixed, so the names are sorted before they are compared. A space
        // sorts before a full stop, which is why "Clip (1).ts" comes first in the expected list.
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.files);
        EXPECT_EQ(next.finalFileURL, folder / c.nextPlaced);
        EXPECT_EQ(told, std::vector<fs::path>{next.finalFileURL}) << "the placement is told to the task's record";
        EXPECT_EQ(test::readFile(next.finalFileURL), placedBytes);
        EXPECT_EQ(next.totalBytes, static_cast<std::int64_t>(placedBytes.size()));
        // The checksum must be the same as after the first run, also where the file was already in
        // place, so the hashed case has to end with its digest as before.
        EXPECT_EQ(next.checksum, first.checksum);
        if (c.moment == Moment::anotherFileAtTheName) EXPECT_EQ(test::readFile(folder / "Clip.ts"), another);
        EXPECT_TRUE(server.requests().empty()) << "the kept pieces were fetched again";
        EXPECT_TRUE(workFoldersOf(record).empty());
    }
    // The hook refers to variables of the loop body, so it must not stay on the engine after the
    // loop.
    engine.beforePlacement = nullptr;
}

}  // namespace
