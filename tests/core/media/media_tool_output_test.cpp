#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/media/MediaToolOutput.h"

using fetchwell::MediaProgressUpdate;
using fetchwell::MediaToolLineBuffer;
using fetchwell::MediaToolOutput;
using fetchwell::MediaToolOutputHandler;
using fetchwell::MediaToolStream;

namespace {

MediaProgressUpdate progress(double fraction, std::int64_t done, std::int64_t total, double speed,
                             std::optional<double> eta) {
    MediaProgressUpdate u;
    u.fraction = fraction;
    u.downloadedBytes = done;
    u.totalBytes = total;
    u.speedBytesPerSec = speed;
    u.etaSeconds = eta;
    return u;
}

// Everything a handler reports, in order, as text: easy to compare whole.
struct Recorder {
    std::vector<std::string> events;

    MediaToolOutputHandler handler() {
        return MediaToolOutputHandler(
            [this](const MediaProgressUpdate& u) {
                if (u.resolvedTitle) {
                    events.push_back("title:" + *u.resolvedTitle);
                } else if (u.resolvedThumbnailURL) {
                    events.push_back("thumb:" + *u.resolvedThumbnailURL);
                } else {
                    events.push_back("progress:" + std::to_string(u.downloadedBytes) + "/" +
                                     std::to_string(u.totalBytes));
                }
            },
            [this](const std::string& line) { events.push_back("log:" + line); });
    }
};

}  // namespace

TEST(MediaToolOutputTest, ProgressLines) {
    struct Case {
        std::string line;
        std::optional<MediaProgressUpdate> expected;
    };
    const Case cases[] = {
        {"FETCHWELL_PROGRESS:  42.5%|1000|NA|5000|250.5|12", progress(0.425, 1000, 5000, 250.5, 12.0)},
        {"FETCHWELL_PROGRESS:NA|NA|NA|NA|NA|NA", progress(0, 0, 0, 0, std::nullopt)},
        {"FETCHWELL_PROGRESS:||||||", progress(0, 0, 0, 0, std::nullopt)},
        {"FETCHWELL_PROGRESS:1%|2|3|4|5", std::nullopt},
        {"no marker 1|2|3|4|5|6", std::nullopt},
        {"FETCHWELL_PROGRESS:150%|10|20|NA|-5|NA", progress(1, 10, 20, 0, std::nullopt)},
        {"FETCHWELL_PROGRESS:-3%|-10|0|-7|1|-2", progress(0, 0, 0, 1, -2.0)},
        {"[download] FETCHWELL_PROGRESS: 50.0%|512.9|1024|2048|1e3|0.5|extra|fields",
         progress(0.5, 512, 1024, 1000, 0.5)},
        // Numbers the record cannot hold end up bounded, never undefined.
        {"FETCHWELL_PROGRESS:nan%|inf|1e300|NA|inf|nan", progress(0, 0, INT64_MAX, 0, std::nullopt)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MediaToolOutput::parseProgressLine(c.line), c.expected) << c.line;
    }
}

TEST(MediaToolOutputTest, TitleThumbnailFileAndDestinationLines) {
    using Opt = std::optional<std::string>;
    EXPECT_EQ(MediaToolOutput::parseTitleLine("FETCHWELL_TITLE:  Café – 東京 \t"), Opt("Café – 東京"));
    EXPECT_EQ(MediaToolOutput::parseTitleLine("FETCHWELL_TITLE:NA"), std::nullopt);
    EXPECT_EQ(MediaToolOutput::parseTitleLine("FETCHWELL_TITLE:   "), std::nullopt);
    EXPECT_EQ(MediaToolOutput::parseTitleLine("x FETCHWELL_TITLE:a FETCHWELL_TITLE:b"), Opt("a FETCHWELL_TITLE:b"));

    EXPECT_EQ(MediaToolOutput::parseThumbnailLine("FETCHWELL_THUMB: https://i.example/t.jpg"),
              Opt("https://i.example/t.jpg"));
    EXPECT_EQ(MediaToolOutput::parseThumbnailLine("FETCHWELL_THUMB:http://i.example/t.jpg"),
              Opt("http://i.example/t.jpg"));
    EXPECT_EQ(MediaToolOutput::parseThumbnailLine("FETCHWELL_THUMB:NA"), std::nullopt);
    EXPECT_EQ(MediaToolOutput::parseThumbnailLine("FETCHWELL_THUMB:HTTPS://i.example/t.jpg"), std::nullopt);
    EXPECT_EQ(MediaToolOutput::parseThumbnailLine("FETCHWELL_THUMB:file:///etc/passwd"), std::nullopt);

    EXPECT_EQ(MediaToolOutput::parseFinalFileLine("FETCHWELL_FILE: /v/a b.mp4 "), Opt("/v/a b.mp4"));
    EXPECT_EQ(MediaToolOutput::parseFinalFileLine("FETCHWELL_FILE:   "), std::nullopt);
    EXPECT_EQ(MediaToolOutput::parseFinalFileLine("x FETCHWELL_FILE:/v/a.mp4"), std::nullopt);

    struct Case {
        std::string line;
        Opt expected;
    };
    const Case destinations[] = {
        {"[Merger] Merging formats into \"/v/My \"Clip\".mp4\"", Opt("/v/My ")},
        {"[Merger] Merging formats into \" /v/a.mp4 \"", Opt(" /v/a.mp4 ")},
        {"[Merger] Merging formats into \"/v/unclosed.mp4", std::nullopt},
        {"[Merger] Merging formats into \"/v/unclosed.mp4 [download] Destination: /v/b.f137.mp4", Opt("/v/b.f137.mp4")},
        {"[ExtractAudio] Destination:  /v/a.m4a  ", Opt("/v/a.m4a")},
        {"[download] Destination: /v/a.f140.m4a", Opt("/v/a.f140.m4a")},
        {"[download] Destination:    ", std::nullopt},
        {"[download]  12.0% of 3.00MiB", std::nullopt},
    };
    for (const auto& c : destinations) EXPECT_EQ(MediaToolOutput::parseDestinationPath(c.line), c.expected) << c.line;
}

TEST(MediaToolOutputTest, HandlerAppliesTheFirstRuleThatFits) {
    Recorder r;
    auto handler = r.handler();
    for (const char* line :
         {"  ", "FETCHWELL_FILE:   ", "FETCHWELL_TITLE:NA", "FETCHWELL_THUMB:NA", "FETCHWELL_TITLE: Clip ",
          "FETCHWELL_THUMB: https://i.example/t.jpg", "[download] Destination: /v/a.f137.mp4",
          "FETCHWELL_PROGRESS:10%|1|10|NA|1|1", "FETCHWELL_PROGRESS:10%|1|10|NA|1",
          "[Merger] Merging formats into \"/v/a.mp4\"", "FETCHWELL_FILE:/v/a.mp4", "  WARNING: something  "}) {
        handler.handleLine(line);
    }
    EXPECT_EQ(r.events, (std::vector<std::string>{
                            "log:FETCHWELL_TITLE:NA",
                            "log:FETCHWELL_THUMB:NA",
                            "title:Clip",
                            "thumb:https://i.example/t.jpg",
                            "log:[download] Destination: /v/a.f137.mp4",
                            "progress:1/10",
                            "log:FETCHWELL_PROGRESS:10%|1|10|NA|1",
                            "log:[Merger] Merging formats into \"/v/a.mp4\"",
                            "log:WARNING: something",
                        }));
    EXPECT_EQ(handler.lastDestinationPath(), "/v/a.mp4");
    EXPECT_EQ(handler.printedFinalPath(), "/v/a.mp4");
}

TEST(MediaToolOutputTest, LineEndsOfEveryKind) {
    EXPECT_EQ(MediaToolOutput::splitLines("a\nb\rc\r\nd\ve\ff\xC2\x85g\xE2\x80\xA8h\xE2\x80\xA9i\n\n\r\n"),
              (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "i"}));
    // Lookalike bytes that are not line ends stay inside the line; invalid bytes become U+FFFD.
    EXPECT_EQ(MediaToolOutput::splitLines("\xE2\x80\x94x\xC2\xA0y\xFFz"),
              (std::vector<std::string>{"\xE2\x80\x94x\xC2\xA0y\xEF\xBF\xBDz"}));
}

// The same output, cut into chunks at every possible place and fed with the other stream
// interleaved, reports exactly what it reports when read whole.
TEST(MediaToolOutputTest, MarkersSurviveEveryChunkEdge) {
    const std::string standardOutput =
        "FETCHWELL_TITLE:Café – 東京\r\n"
        "FETCHWELL_THUMB:https://i.example/t.jpg\xE2\x80\xA8"
        "[download] Destination: /v/Café.f137.mp4\n"
        "FETCHWELL_PROGRESS: 42.5%|1000|NA|5000|250.5|12\r"
        "FETCHWELL_PROGRESS:100%|5000|5000|NA|NA|0\xC2\x85"
        "FETCHWELL_FILE:/v/Café – 東京.mp4";  // no final newline: read at the end of the stream
    const std::string standardError = "WARNING: slow\nERROR: nothing really\n";

    Recorder whole;
    {
        auto handler = whole.handler();
        handler.consume(MediaToolStream::standardOutput, standardOutput);
        handler.finish(MediaToolStream::standardOutput);
        EXPECT_EQ(handler.printedFinalPath(), "/v/Café – 東京.mp4");
        EXPECT_EQ(handler.lastDestinationPath(), "/v/Café.f137.mp4");
    }
    ASSERT_EQ(whole.events, (std::vector<std::string>{"title:Café – 東京", "thumb:https://i.example/t.jpg",
                                                      "log:[download] Destination: /v/Café.f137.mp4",
                                                      "progress:1000/5000", "progress:5000/5000"}));

    for (std::size_t cut = 0; cut <= standardOutput.size(); ++cut) {
        for (std::size_t second = cut; second <= standardOutput.size(); second += 7) {
            Recorder r;
            auto handler = r.handler();
            handler.consume(MediaToolStream::standardOutput, std::string_view(standardOutput).substr(0, cut));
            handler.consume(MediaToolStream::standardError, std::string_view(standardError).substr(0, 9));
            handler.consume(MediaToolStream::standardOutput,
                            std::string_view(standardOutput).substr(cut, second - cut));
            handler.consume(MediaToolStream::standardError, std::string_view(standardError).substr(9));
            handler.consume(MediaToolStream::standardOutput, std::string_view(standardOutput).substr(second));
            handler.finish(MediaToolStream::standardOutput);
            handler.finish(MediaToolStream::standardError);

            std::vector<std::string> markers;
            std::vector<std::string> errors;
            for (auto& e : r.events)
                (e.rfind("log:WARNING", 0) == 0 || e.rfind("log:ERROR", 0) == 0 ? errors : markers).push_back(e);
            ASSERT_EQ(markers, whole.events) << "cuts at " << cut << " and " << second;
            ASSERT_EQ(errors, (std::vector<std::string>{"log:WARNING: slow", "log:ERROR: nothing really"}));
            ASSERT_EQ(handler.printedFinalPath(), "/v/Café – 東京.mp4");
        }
    }

    // One byte at a time.
    Recorder bytes;
    auto handler = bytes.handler();
    for (char c : standardOutput) handler.consume(MediaToolStream::standardOutput, std::string_view(&c, 1));
    handler.finish(MediaToolStream::standardOutput);
    EXPECT_EQ(bytes.events, whole.events);
}

TEST(MediaToolOutputTest, AnEndlessLineIsHandedOnBounded) {
    MediaToolLineBuffer buffer;
    std::string chunk(MediaToolLineBuffer::maxPendingBytes / 2, 'a');
    EXPECT_TRUE(buffer.append(chunk).empty());
    auto lines = buffer.append(chunk + "é");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), MediaToolLineBuffer::maxPendingBytes + 2);
    EXPECT_EQ(buffer.finish(), std::nullopt);
}

TEST(MediaToolOutputTest, MeaningfulError) {
    struct Case {
        std::string stderrText;
        std::int32_t code;
        std::string expected;
    };
    const Case cases[] = {
        {"one\ntwo\n\nthree\nfour\n  five  \n", 1, "three four five"},
        {"", 2, "Exit code 2"},
        {" \n\r\n", 137, "Exit code 137"},
        {"WARNING: a\nERROR: first\nnoise\nERROR: second\nERROR: third\ntrailer", 1, "ERROR: second ERROR: third"},
        {"x\n  ERROR: only one  \ny", 1, "ERROR: only one"},
        {"error: lower case is not a marker\nb", 1, "error: lower case is not a marker b"},
        // A bare marker names no cause: what came before it does.
        {"WARNING: [download] Got error: The read operation timed out. Retrying (3/3)...\nERROR: \n", 1,
         "WARNING: [download] Got error: The read operation timed out. Retrying (3/3)..."},
        {"ERROR: the real cause\nERROR:\n", 1, "ERROR: the real cause"},
        {"ERROR:\n  ERROR:  \n", 1, "Exit code 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(MediaToolOutput::extractMeaningfulError(c.stderrText, c.code), c.expected);
}

TEST(MediaToolOutputTest, Classifiers) {
    struct Case {
        const char* text;
        bool impersonation, subtitle, thumbnail;
    };
    const Case cases[] = {
        {"ERROR: This site needs --impersonate", true, false, false},
        {"Impersonation is required", true, false, false},
        {"Got CAPTCHA; try --impersonate", false, false, false},
        {"Cloudflare Turnstile impersonation", false, false, false},
        {"ERROR: Unable to download video subtitles for 'en'", false, true, false},
        {"subtitle request got HTTP 429", false, true, false},
        {"HTTP Error 429: Too Many Requests", false, false, false},
        {"Subtitles: could not convert", false, true, false},
        {"ERROR: Postprocessing: [EmbedThumbnail] failed", false, false, true},
        {"thumbnail: mutagen missing", false, false, true},
        {"Thumbnail conversion failed", false, false, true},
        {"thumbnail written", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MediaToolOutput::isImpersonationRequiredError(c.text), c.impersonation) << c.text;
        EXPECT_EQ(MediaToolOutput::isSubtitleDownloadFailure(c.text), c.subtitle) << c.text;
        EXPECT_EQ(MediaToolOutput::isThumbnailEmbedFailure(c.text), c.thumbnail) << c.text;
    }
}
