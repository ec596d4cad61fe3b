/*
 * Feeds hand-made probe results to detectMediaUpgradeSignal and checks which signal, if any, comes
 * back and which URL it carries. The probe helper builds the input for a table over media type,
 * host and size, and for a closer look at one signal. The last test throws a signal through a
 * handler for std::exception to show that it passes untouched.
 */
#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <type_traits>

#include "core/http/DirectHTTPMediaUpgradeSignal.h"
#include "core/http/DownloadProbeResult.h"

namespace fetchwell {
namespace {

using Signal = DirectHTTPMediaUpgradeSignal;

constexpr const char* kFinal = "https://media.example.com/v/1";

// The media type comes first because nearly every row varies it. Leaving out the length means the
// size is unknown, which is not the same as 0.
DownloadProbeResult probe(std::optional<std::string> mime, std::optional<std::int64_t> length = std::nullopt,
                          std::string finalURL = kFinal) {
    DownloadProbeResult p{};
    p.finalURL = std::move(finalURL);
    // A string, not a literal: GCC 12 sees a false overlap in assigning the literal (-Wrestrict).
    p.suggestedFileName = std::string("1");
    p.contentLength = length;
    p.mimeType = std::move(mime);
    return p;
}

TEST(MediaUpgradeDetection, DecidesFromMediaTypeHostAndSize) {
    struct Case {
        const char* name;
        DownloadProbeResult probe;
        bool allowHTML;
        std::optional<Signal> expected;
    };
    // HLS and DASH types give a signal whatever the size, host or allowHTML flag. HTML needs the
    // flag, a host other than the listed loopback names, and a length that is unknown or at most
    // 10,000,000: one byte more gives none. Case and surrounding white space in the type do not
    // matter.
    const Case cases[] = {
        {"hls", probe("application/vnd.apple.mpegurl"), true, Signal::hlsManifest(kFinal)},
        {"hls mixed case, padded", probe(" Application/X-MPEGURL \n"), true, Signal::hlsManifest(kFinal)},
        {"hls audio types", probe("audio/mpegurl"), true, Signal::hlsManifest(kFinal)},
        {"hls audio x-type", probe("audio/x-mpegurl"), true, Signal::hlsManifest(kFinal)},
        {"hls from loopback", probe("application/vnd.apple.mpegurl", std::nullopt, "http://127.0.0.1:8080/i.m3u8"),
         true, Signal::hlsManifest("http://127.0.0.1:8080/i.m3u8")},
        {"huge hls without html upgrade", probe("application/x-mpegurl", 50'000'000'000), false,
         Signal::hlsManifest(kFinal)},
        {"dash without html upgrade", probe("application/dash+xml"), false, Signal::dashManifest(kFinal)},
        {"html not allowed", probe("text/html"), false, std::nullopt},
        {"html at the limit", probe("text/html", 10'000'000), true, Signal::htmlMediaPage(kFinal)},
        {"html over the limit", probe("text/html", 10'000'001), true, std::nullopt},
        {"html of unknown size", probe("text/html"), true, Signal::htmlMediaPage(kFinal)},
        {"xhtml", probe("application/xhtml+xml", 2'000), true, Signal::htmlMediaPage(kFinal)},
        {"html from localhost", probe("text/html", 100, "http://localhost:3000/"), true, std::nullopt},
        {"html from 127.0.0.1", probe("text/html", 100, "http://127.0.0.1/x"), true, std::nullopt},
        {"html from ::1", probe("text/html", 100, "http://[::1]:8080/x"), true, std::nullopt},
        {"html from LocalHost", probe("text/html", 100, "http://LocalHost/x"), true, std::nullopt},
        {"html from another loopback address", probe("text/html", 100, "http://127.0.0.2/x"), true,
         Signal::htmlMediaPage("http://127.0.0.2/x")},
        // Whole-text equality only: neither parameters nor look-alike types count.
        {"html with charset", probe("text/html; charset=utf-8"), true, std::nullopt},
        {"mpegurl prefix", probe("application/x-mpegurl2"), true, std::nullopt},
        {"plain text", probe("text/plain"), true, std::nullopt},
        {"octet stream", probe("application/octet-stream"), true, std::nullopt},
        {"video", probe("video/mp4"), true, std::nullopt},
        {"no media type", probe(std::nullopt), true, std::nullopt},
        {"m3u8 path with a file type", probe("application/octet-stream", 10, "https://cdn.example.com/a.m3u8"), true,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares whole optionals, so a row fails on a wrong kind, a wrong URL or a signal where
        // none is due.
        EXPECT_EQ(detectMediaUpgradeSignal(c.probe, c.allowHTML), c.expected);
    }
}

TEST(MediaUpgradeDetection, SignalCarriesTheFinalURLAfterRedirects) {
    auto p = probe("application/dash+xml", 500, "https://edge.example.net/manifest.mpd?token=z");
    const auto signal = detectMediaUpgradeSignal(p, true);
    ASSERT_TRUE(signal.has_value());
    EXPECT_EQ(signal->kind(), Signal::Kind::dashManifest);
    EXPECT_EQ(signal->finalURL(), "https://edge.example.net/manifest.mpd?token=z");
    // Equality covers the full URL, query included, and the kind: the first differs only in the
    // missing token, the second only in the kind.
    EXPECT_NE(*signal, Signal::dashManifest("https://edge.example.net/manifest.mpd"));
    EXPECT_NE(*signal, Signal::hlsManifest("https://edge.example.net/manifest.mpd?token=z"));
}

// A hand-over must slip past handlers that record failures.
TEST(MediaUpgradeSignal, IsNotCaughtAsAnError) {
    // Checked at compile time, so giving the signal std::exception as a base stops the build
    // before the test can run.
    static_assert(!std::is_base_of_v<std::exception, Signal>);
    std::optional<std::string> recordedError;
    // Acts like an engine that records every standard exception as a failure and then returns
    // normally.
    const auto runEngine = [&] {
        try {
            throw Signal::htmlMediaPage(kFinal);
        } catch (const std::exception& error) {
            recordedError = error.what();
        }
    };
    try {
        runEngine();
        // Reached only if the inner handler caught the signal and runEngine returned.
        FAIL() << "the signal was swallowed";
    } catch (const Signal& signal) {
        EXPECT_EQ(signal, Signal::htmlMediaPage(kFinal));
    }
    // Shows that the signal left no error behind on its way out.
    EXPECT_FALSE(recordedError.has_value());
}

}  // namespace
}  // namespace fetchwell
