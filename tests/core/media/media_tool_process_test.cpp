#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/media/LiveProcessSignalHandle.h"
#include "core/media/MediaToolArguments.h"
#include "core/media/MediaToolProcess.h"
#include "core/media/MediaToolProxyConfig.h"
#include "kit/process/ZanthProcessRunner.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"

using fetchwell::LiveMaxDurationWatcher;
using fetchwell::LiveProcessSignalHandle;
using fetchwell::MediaDownloadArgumentInputs;
using fetchwell::MediaProbeArgumentInputs;
using fetchwell::MediaProgressUpdate;
using fetchwell::MediaToolArguments;
using fetchwell::MediaToolOutputHandler;
using fetchwell::MediaToolProcess;
using fetchwell::MediaToolProxyConfigFile;
using fetchwell::ProcessRunOutcome;
using zanth::ZanthProcessCancellation;
using zanth::ZanthProcessError;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const fs::path kPython = "/usr/bin/python3";

// A stand-in for the media tool: a Python script in a fresh folder.
class MediaToolProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kPython)) GTEST_SKIP() << "python3 is not installed";
        folder_ = fetchwell::test::makeTempDir("tool");
    }

    std::vector<std::string> script(const std::string& body) {
        auto path = folder_ / "tool.py";
        fetchwell::test::writeFile(path, "import os, sys, time, signal, subprocess\n" + body);
        return {path.string(), folder_.string()};
    }

    // Thread-safe record of what a handler reports.
    struct Events {
        std::mutex lock;
        std::vector<MediaProgressUpdate> updates;
        std::vector<std::string> logs;
        std::function<void(const std::string&)> onLog;

        MediaToolOutputHandler handler() {
            return MediaToolOutputHandler(
                [this](const MediaProgressUpdate& u) {
                    std::lock_guard g(lock);
                    updates.push_back(u);
                },
                [this](const std::string& line) {
                    {
                        std::lock_guard g(lock);
                        logs.push_back(line);
                    }
                    if (onLog) onLog(line);
                });
        }
    };

    fs::path folder_;
};

}  // namespace

TEST_F(MediaToolProcessTest, MarkersWrittenInOddChunksArriveWhole) {
    // Chunks cut inside markers and inside multi-byte characters, both streams interleaved.
    auto args = script(R"PY(
out = sys.stdout.buffer
err = sys.stderr.buffer
chunks = [
    (out, b"FETCHWELL_TI"), (err, b"WARNING: fir"), (out, b"TLE:Caf\xc3"), (out, b"\xa9 \xe6\x9d"),
    (err, b"st\n"), (out, b"\xb1\xe4\xba\xac\nFETCHWELL_THUMB:https://i.example/t.jpg\r"),
    (out, b"\n[download] Destination: /v/a.f137.mp4\nFETCHWELL_PROGRESS: 42.5%|1000|NA"),
    (out, b"|5000|250.5|12\nFETCHWELL_PROGRESS:100%|5000|5000|NA|NA|0\n"),
    (out, ("env=" + os.environ.get("FETCHWELL_TEST_VALUE", "missing") + "\n").encode()),
    (err, b"ERROR: bo"), (err, b"om\n"),
]
for stream, data in chunks:
    stream.write(data); stream.flush(); time.sleep(0.03)
out.write(b"FETCHWELL_FILE:/v/Caf\xc3\xa9.mp4"); out.flush()
sys.exit(3)
)PY");
    Events events;
    auto handler = events.handler();
    auto outcome = MediaToolProcess::runInterruptibleProcess(kPython, args, {{"FETCHWELL_TEST_VALUE", "overlay"}},
                                                             nullptr, nullptr, handler);
    EXPECT_EQ(outcome.exitCode, 3);
    EXPECT_EQ(outcome.stderrString, "WARNING: first\nERROR: boom\n");

    ASSERT_EQ(events.updates.size(), 4u);
    EXPECT_EQ(events.updates[0], MediaProgressUpdate::title("Café 東京"));
    EXPECT_EQ(events.updates[1], MediaProgressUpdate::thumbnail("https://i.example/t.jpg"));
    EXPECT_DOUBLE_EQ(events.updates[2].fraction, 0.425);
    EXPECT_EQ(events.updates[2].totalBytes, 5000);
    EXPECT_EQ(events.updates[2].etaSeconds, 12.0);
    EXPECT_EQ(events.updates[3].downloadedBytes, 5000);
    EXPECT_EQ(events.logs, (std::vector<std::string>{"WARNING: first", "[download] Destination: /v/a.f137.mp4",
                                                     "env=overlay", "ERROR: boom"}));
    EXPECT_EQ(handler.printedFinalPath(), "/v/Café.mp4");
    EXPECT_EQ(handler.lastDestinationPath(), "/v/a.f137.mp4");
}

TEST_F(MediaToolProcessTest, GracefulStopReachesTheWholeGroupOnce) {
    // The tool starts a helper (as the real one starts ffmpeg); both must see exactly one SIGINT.
    auto args = script(R"PY(
folder = sys.argv[1]
if len(sys.argv) > 2:
    def child_stop(*_):
        with open(os.path.join(folder, "child-stopped"), "a") as f: f.write("x")
        sys.exit(0)
    signal.signal(signal.SIGINT, child_stop)
    open(os.path.join(folder, "child-ready"), "w").close()
    while True: time.sleep(0.02)
count = 0
def stop(*_):
    global count
    count += 1
signal.signal(signal.SIGINT, stop)
child = subprocess.Popen([sys.executable, sys.argv[0], folder, "child"])
while not os.path.exists(os.path.join(folder, "child-ready")): time.sleep(0.02)
print("READY", flush=True)
while count == 0: time.sleep(0.02)
child.wait()
time.sleep(0.2)
print("FETCHWELL_FILE:/rec/live.ts interrupts=%d" % count, flush=True)
sys.exit(0)
)PY");
    auto live = std::make_shared<LiveProcessSignalHandle>();
    auto token = std::make_shared<ZanthProcessCancellation>();
    std::promise<void> ready;
    std::atomic<bool> readySeen{false};
    Events events;
    events.onLog = [&](const std::string& line) {
        if (line == "READY" && !readySeen.exchange(true)) ready.set_value();
    };
    std::atomic<bool> stopDelivered{false};
    std::jthread stopper([&, future = ready.get_future()](std::stop_token) mutable {
        // The coordinator's stop command, from another thread; a hang is cancelled, not waited out.
        if (future.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
            stopDelivered = live->requestGracefulStop();
        } else {
            token->cancel();
        }
    });
    auto handler = events.handler();
    auto outcome = MediaToolProcess::runInterruptibleProcess(kPython, args, {}, token, live, handler);
    stopper.join();

    EXPECT_TRUE(stopDelivered);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(fetchwell::test::readFile(folder_ / "child-stopped"), "x");
    EXPECT_EQ(handler.printedFinalPath(), "/rec/live.ts interrupts=1");
    EXPECT_TRUE(live->wasGracefulStopRequested());
    // Detached before the child was reaped: its pid may belong to someone else now.
    EXPECT_EQ(live->processID(), std::nullopt);
    EXPECT_FALSE(live->requestGracefulStop());
}

TEST_F(MediaToolProcessTest, StopAskedBeforeLaunchIsDeliveredOnAttach) {
    auto args = script("time.sleep(30)\n");
    auto live = std::make_shared<LiveProcessSignalHandle>();
    EXPECT_FALSE(live->requestGracefulStop());
    auto started = Clock::now();
    auto outcome =
        MediaToolProcess::runInterruptibleProcess(kPython, args, {}, nullptr, live, MediaToolProcess::OutputCallback{});
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
    // Interrupted: Python's KeyboardInterrupt (1), or the default action before it set one up.
    EXPECT_TRUE(outcome.exitCode == 1 || outcome.exitCode == 130) << outcome.exitCode;
    EXPECT_TRUE(live->wasGracefulStopRequested());
}

TEST_F(MediaToolProcessTest, CancellationEndsEvenAToolThatIgnoresTerminate) {
    auto args = script("signal.signal(signal.SIGTERM, signal.SIG_IGN)\nprint('up', flush=True)\ntime.sleep(30)\n");
    auto token = std::make_shared<ZanthProcessCancellation>();
    Events events;
    events.onLog = [&](const std::string&) { token->cancel(); };
    auto handler = events.handler();
    auto started = Clock::now();
    try {
        MediaToolProcess::runInterruptibleProcess(kPython, args, {}, token, nullptr, handler);
        ADD_FAILURE() << "the run was not cancelled";
    } catch (const ZanthProcessError& e) {
        EXPECT_EQ(e.kind(), ZanthProcessError::Kind::cancelled);
    }
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));

    // An already cancelled token starts nothing.
    EXPECT_THROW(MediaToolProcess::runInterruptibleProcess(folder_ / "never-run", {}, {}, token, nullptr,
                                                           MediaToolProcess::OutputCallback{}),
                 ZanthProcessError);
}

TEST_F(MediaToolProcessTest, LaunchFailureAndStandardErrorTail) {
    EXPECT_THROW(MediaToolProcess::runInterruptibleProcess(folder_ / "missing-tool", {}, {}, nullptr, nullptr,
                                                           MediaToolProcess::OutputCallback{}),
                 std::system_error);

    // 40,001 two-byte characters written while running: the kept tail may start inside one,
    // which must not empty the message.
    auto args = script(
        "sys.stderr.buffer.write(b'x' + '\\u00e9'.encode() * 40000 + b'END'); sys.stderr.flush()\n"
        "time.sleep(0.2)\nsys.exit(1)\n");
    auto outcome = MediaToolProcess::runInterruptibleProcess(kPython, args, {}, nullptr, nullptr,
                                                             MediaToolProcess::OutputCallback{});
    EXPECT_EQ(outcome.exitCode, 1);
    ASSERT_GE(outcome.stderrString.size(), 32768u - 3);
    EXPECT_EQ(outcome.stderrString.substr(outcome.stderrString.size() - 5),
              "\xC3\xA9"
              "END");
}

TEST_F(MediaToolProcessTest, MaximumDurationEndsTheRecordingCleanly) {
    auto args = script(R"PY(
def stop(*_):
    print("FETCHWELL_FILE:/rec/capped.ts", flush=True)
    sys.exit(0)
signal.signal(signal.SIGINT, stop)
print("recording", flush=True)
while True: time.sleep(0.02)
)PY");
    auto live = std::make_shared<LiveProcessSignalHandle>();
    Events events;
    auto handler = events.handler();
    // The watch starts once the recording has, as a slow machine may take longer than its
    // second just to start the tool.
    std::mutex watcherLock;
    std::unique_ptr<LiveMaxDurationWatcher> recordingWatch;
    Clock::time_point started;
    events.onLog = [&](const std::string& line) {
        if (line != "recording") return;
        std::lock_guard g(watcherLock);
        started = Clock::now();
        recordingWatch = std::make_unique<LiveMaxDurationWatcher>(
            1, live, [&](const std::string& said) { handler.handleLine(said); });
    };
    auto outcome = MediaToolProcess::runInterruptibleProcess(kPython, args, {}, nullptr, live, handler);
    std::chrono::nanoseconds elapsed{};
    {
        std::lock_guard g(watcherLock);
        elapsed = Clock::now() - started;
        ASSERT_NE(recordingWatch, nullptr);
        EXPECT_TRUE(recordingWatch->hasFired());
        recordingWatch.reset();
    }
    EXPECT_GE(elapsed, std::chrono::milliseconds(950));
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(handler.printedFinalPath(), "/rec/capped.ts");
    EXPECT_EQ(events.logs, (std::vector<std::string>{
                               "recording", "[LIVE] Max duration (1s) reached — finalizing recording cleanly…"}));

    // Ended early: the watcher says and does nothing.
    auto quiet = std::make_shared<LiveProcessSignalHandle>();
    bool logged = false;
    auto quietStart = Clock::now();
    {
        LiveMaxDurationWatcher watcher(60, quiet, [&](const std::string&) { logged = true; });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        watcher.cancel();
        EXPECT_FALSE(watcher.hasFired());
    }
    EXPECT_LT(Clock::now() - quietStart, std::chrono::seconds(2));
    EXPECT_FALSE(logged);
    EXPECT_FALSE(quiet->wasGracefulStopRequested());
}

// The real media tool, on a direct media link served on loopback, with the full download list.
class MediaToolRealRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists("/usr/bin/yt-dlp") || !fs::exists("/usr/bin/ffmpeg"))
            GTEST_SKIP() << "yt-dlp or ffmpeg missing";
        folder_ = fetchwell::test::makeTempDir("real");
    }
    // The runtime finder must find nothing this yt-dlp would not understand.
    std::map<std::string, std::string> environment() const {
        return {{"PATH", "/usr/bin:/bin"}, {"PYTHONUNBUFFERED", "1"}};
    }
    fs::path folder_;
};

TEST_F(MediaToolRealRunTest, DownloadListRunsAndReportsTheFinalFile) {
    auto clip = folder_ / "clip.mp4";
    auto made = zanth::ZanthProcessRunner::run(
        "/usr/bin/ffmpeg",
        {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f",
         "lavfi", "-i", "sine=frequency=440:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
         "-shortest", clip.string()});
    ASSERT_EQ(made.exitCode, 0) << made.stderrString();

    fetchwell::test::TestHttpServer server;
    server.addFile("/media/clip.mp4", {fetchwell::test::readFile(clip), "video/mp4"});
    auto out = folder_ / "out";
    fs::create_directories(out);

    MediaDownloadArgumentInputs in;
    in.url = server.url("/media/clip.mp4");
    in.outputDirectory = out;
    in.ffmpegURL = "/usr/bin/ffmpeg";
    in.concurrentFragments = 2;
    in.rateLimitBytesPerSec = 50'000'000;
    auto args = MediaToolArguments::buildArguments(in);  // default options: subtitles, cover, metadata on

    std::mutex lock;
    std::vector<MediaProgressUpdate> updates;
    std::vector<std::string> logs;
    MediaToolOutputHandler handler(
        [&](const MediaProgressUpdate& u) {
            std::lock_guard g(lock);
            updates.push_back(u);
        },
        [&](const std::string& l) {
            std::lock_guard g(lock);
            logs.push_back(l);
        });
    auto outcome =
        MediaToolProcess::runInterruptibleProcess("/usr/bin/yt-dlp", args, environment(), nullptr, nullptr, handler);
    std::string log;
    for (auto& l : logs) log += l + "\n";
    ASSERT_EQ(outcome.exitCode, 0) << outcome.stderrString << log;

    auto final = handler.printedFinalPath();
    ASSERT_TRUE(final.has_value()) << log;
    EXPECT_EQ(fs::path(*final).parent_path(), out);
    EXPECT_TRUE(fs::exists(*final));
    EXPECT_EQ(fs::path(*final).extension(), ".mp4");
    bool sawTitle = false;
    bool sawCompleteProgress = false;
    for (auto& u : updates) {
        sawTitle = sawTitle || u.resolvedTitle == "clip";
        sawCompleteProgress = sawCompleteProgress || (u.fraction == 1.0 && u.downloadedBytes > 0);
    }
    EXPECT_TRUE(sawTitle) << log;
    EXPECT_TRUE(sawCompleteProgress) << log;
}

TEST_F(MediaToolRealRunTest, ProxyCredentialsTravelInThePrivateFileOnly) {
    // The loopback server stands in for the proxy and records what the tool sends it.
    fetchwell::test::TestHttpServer proxy;
    proxy.setFallbackHandler(
        [](const fetchwell::test::HttpRequest&) { return fetchwell::test::HttpResponse::text(403, "no"); });
    const std::string proxyURL = "http://fetch:it's%23secret@" + proxy.host() + ":" + std::to_string(proxy.port());
    auto config = MediaToolProxyConfigFile::createIfNeeded(proxyURL);
    ASSERT_NE(config, nullptr);

    MediaProbeArgumentInputs in;
    in.url = "http://media.invalid/clip.mp4";
    in.proxyURLString = proxyURL;
    in.proxyConfigFile = config->path();
    auto args = MediaToolArguments::metadataProbeArguments(in);
    for (const auto& a : args) EXPECT_EQ(a.find("secret"), std::string::npos) << a;

    auto outcome = MediaToolProcess::runInterruptibleProcess("/usr/bin/yt-dlp", args, environment(), nullptr, nullptr,
                                                             MediaToolProcess::OutputCallback{});
    EXPECT_NE(outcome.exitCode, 0);
    ASSERT_GE(proxy.requestCount(), 1u) << outcome.stderrString;
    auto request = proxy.requests().front().request;
    EXPECT_EQ(request.target, "http://media.invalid/clip.mp4");
    // "fetch:it's#secret" in base64.
    EXPECT_EQ(request.header("Proxy-Authorization"), "Basic ZmV0Y2g6aXQncyNzZWNyZXQ=");
}
