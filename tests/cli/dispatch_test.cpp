/*
 * Checks how the tool decides what its words ask for: help or version text, a missing URL, a
 * command word or a URL to enqueue. These tests run the binary as a child process and compare its
 * streams and status, using a local test server to see which requests were made. The quality
 * mapping is the exception, as it is called directly in the test process.
 */
#include "cli/ZanthDLCLI.h"
#include "tests/cli/ZanthdlRunner.h"

#include <gtest/gtest.h>

namespace zanthdl::test {
namespace {

using fetchwell::test::HttpRequest;
using fetchwell::test::TestHttpServer;

// Compared byte for byte with the tool's output, so a change to its help text, spacing and line
// ends included, must be made here as well.
const char* const kUsage =
    "zanthdl 1.6.0 — Fetchwell CLI (by Morrowvane)\n"
    "\n"
    "USAGE:\n"
    "  zanthdl <url> [options]     Send a URL (HTTP, HLS, YouTube, Twitch, Kick) to Fetchwell\n"
    "  zanthdl status [--json]     Show active & recent downloads (headless; no GUI popup)\n"
    "  zanthdl queues [--json]     List configured download queues (headless; no GUI popup)\n"
    "  zanthdl health [--json]     Check Fetchwell desktop bridge status\n"
    "\n"
    "OPTIONS:\n"
    "  -s, --segments <1..32>     Parallel segments (default: app setting)\n"
    "  -d, --dir <path>           Destination download folder\n"
    "  -n, --name <filename>      Custom output file name\n"
    "  -q, --queue <name>         Target queue name (e.g. \"Gece\")\n"
    "  -l, --limit <MB/s>         Per-task speed cap in MB/s\n"
    "  -p, --proxy <url>          Proxy URL (http://, socks5://, socks5h://)\n"
    "      --quality <preset>     best | 4k | 2k | 1080p | 720p | 480p | mp3 | m4a | flac | wav | opus\n"
    "      --hash <digest>        Expected MD5 / SHA-1 / SHA-256 / SHA-512 checksum\n"
    "      --live                 Enable Live Stream DVR recording mode\n"
    "      --live-from-start      Record live stream from beginning (DVR)\n"
    "      --embed-subs           Embed downloaded subtitles into video\n"
    "      --bilingual            Merge 2 subtitle tracks into a bilingual .srt file\n"
    "      --port <port>          Override loopback bridge port (default: 49271)\n"
    "      --no-launch            Fail instead of starting Fetchwell background daemon\n"
    "      --json                 Emit machine-readable JSON output\n";

const char* const kVersion = "zanthdl 1.6.0 (Morrowvane Fetchwell CLI)\n";

TEST(ZanthdlDispatch, UsageAndVersionAreTextWithStatusZero) {
    struct Case {
        std::vector<std::string> args;
        const char* expected;
    };
    // No words at all count as a request for help. Words after a help or version word change
    // nothing: --json does not turn the text into JSON, and "anything" is not taken for a URL.
    const std::vector<Case> cases = {
        {{}, kUsage},
        {{"-h"}, kUsage},
        {{"--help", "--json"}, kUsage},
        {{"help", "anything"}, kUsage},
        {{"-v", "--json"}, kVersion},
        {{"--version"}, kVersion},
        {{"version"}, kVersion},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        RunResult r = runZanthdl(c.args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, c.expected);
        EXPECT_EQ(r.err, "");
    }
}

TEST(ZanthdlDispatch, MissingUrlFailsWithoutContactingAnything) {
    const std::string missing = "Error: Missing download URL. Run `zanthdl --help` for usage.\n";
    TestHttpServer server;
    answerHealth(server);
    const std::string port = portWord(server.port());
    // None of these holds a free word that could be the URL. An empty word does not count as one,
    // "4" and "x.bin" are consumed as the values of -s and -n, and the closing -q has no value to
    // take.
    const std::vector<std::vector<std::string>> cases = {
        {"--json"},
        {"", "--port", port},
        {"--unknown", "--port", port},
        {"-s", "4", "-n", "x.bin", "--port", port},
        {"--live", "--bilingual", "--port", port, "-q"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        RunResult r = runZanthdl(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, missing);
    }
    // Not even a health ping arrives, so the missing URL is found before the bridge is asked for
    // anything.
    EXPECT_EQ(server.requestCount(), 0u);
}

// Command words count only in first position and exactly as spelled; anything else is a URL.
TEST(ZanthdlDispatch, CommandWordsAreExactAndFirstOnly) {
    TestHttpServer server;
    answerHealth(server);
    server.setHandler("/api/v1/enqueue", [](const HttpRequest&) {
        return jsonReply(200, Json{{"ok", true}, {"fileName", "f"}});
    });
    const std::string port = portWord(server.port());
    for (const std::vector<std::string>& args : {std::vector<std::string>{"Help", "--port", port},
                                                 std::vector<std::string>{"--json", "status", "--port", port},
                                                 std::vector<std::string>{"STATUS", "--port", port}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        // The server is shared by the cases, so its log is emptied before each run; otherwise the
        // count of one would fail from the second case on.
        server.clearLog();
        RunResult r = runZanthdl(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        auto posts = server.requestsFor("/api/v1/enqueue");
        ASSERT_EQ(posts.size(), 1u);
        // With --json in first place, "status" is no longer a command and becomes the URL. In the
        // other two cases the first word itself is sent, its case unchanged.
        const std::string expectedUrl = args[0] == "--json" ? "status" : args[0];
        EXPECT_EQ(enqueueBodyWithoutToken(posts[0].request.body), (Json{{"url", expectedUrl}}));
    }
}

// Upper and lower case are treated alike, and a resolution is accepted with or without its "p".
// Anything unknown falls back to "best", which includes the preset names themselves: "p1080" is an
// output of the mapping and not a word it accepts. The last word has non-ASCII bytes after its 4
// and still maps as "4k" does, so matching by ASCII case alone would fail here.
TEST(ZanthdlQuality, WordsMapToPresetCaseNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"4k", "p2160"},       {"4K", "p2160"},      {"2160", "p2160"},     {"2160p", "p2160"},
        {"2k", "p1440"},       {"1440P", "p1440"},   {"1080", "p1080"},     {"1080p", "p1080"},
        {"720p", "p720"},      {"480", "p480"},      {"mp3", "audioMP3"},   {"M4A", "audioM4A"},
        {"FLAC", "audioFLAC"}, {"wav", "audioWAV"},  {"opus", "audioOPUS"}, {"best", "best"},
        {"p1080", "best"},     {"audioMP3", "best"}, {"", "best"},          {"4\xE2\x84\xAA", "p2160"},
    };
    for (const auto& [word, preset] : cases) {
        EXPECT_EQ(ZanthDLCLI::mapQualityFlag(word), preset) << word;
    }
}

}  // namespace
}  // namespace zanthdl::test
