#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/media/MediaToolArguments.h"
#include "core/media/MediaToolProxyConfig.h"
#include "tests/support/TestSupport.h"

using fetchwell::CookieBrowserSource;
using fetchwell::LiveStreamOptions;
using fetchwell::MediaDownloadArgumentInputs;
using fetchwell::MediaDownloadOptions;
using fetchwell::MediaProbeArgumentInputs;
using fetchwell::MediaQualityPreset;
using fetchwell::MediaToolArguments;
using fetchwell::MediaToolProxyConfigFile;
using fetchwell::MediaToolProxyLink;
using fetchwell::SponsorBlockMode;

namespace {

using List = std::vector<std::string>;

constexpr const char* kPage = "https://media.example.org/watch/42";
constexpr const char* kOut = "/home/u/Videos";
const char* const kDefaultTemplate = "%(title).140B [%(id)s].%(ext)s";

// Every switch off, preset best, nothing found, no proxy, no cap, no impersonation.
MediaDownloadArgumentInputs plainInputs() {
    MediaDownloadArgumentInputs in;
    in.url = kPage;
    in.outputDirectory = kOut;
    in.options.downloadSubtitles = false;
    in.options.embedThumbnail = false;
    in.options.embedMetadataAndChapters = false;
    in.concurrentFragments = 4;
    return in;
}

// A file run gets none of the tool's own retries; a live recording gets three.
List fixedHead(const std::string& fragments = "4", const std::string& naming = kDefaultTemplate,
               const std::string& retries = "0") {
    return {"--no-playlist",
            "--continue",
            "--newline",
            "--no-colors",
            "--progress",
            "--concurrent-fragments",
            fragments,
            "--socket-timeout",
            "15",
            "--retries",
            retries,
            "--fragment-retries",
            "5",
            "--extractor-retries",
            "2",
            "--progress-template",
            "download:FETCHWELL_PROGRESS:%(progress._percent_str)s|%(progress.downloaded_bytes)s|"
            "%(progress.total_bytes)s|%(progress.total_bytes_estimate)s|%(progress.speed)s|%(progress.eta)s",
            "--print",
            "pre_process:FETCHWELL_TITLE:%(title)s",
            "--print",
            "pre_process:FETCHWELL_THUMB:%(thumbnail)s",
            "--print",
            "after_move:FETCHWELL_FILE:%(filepath)s",
            "--print",
            "before_dl:FETCHWELL_SOURCE:%(requested_formats.:.url,url)j",
            "-P",
            kOut,
            "-o",
            naming};
}

const List kBest{"-f", "bestvideo*+bestaudio/best", "--merge-output-format", "mp4"};

List concat(std::initializer_list<List> parts) {
    List out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(MediaToolArgumentsTest, PlainOptionsGiveTheHeadThePresetAndTheLink) {
    auto list = MediaToolArguments::buildArguments(plainInputs());
    EXPECT_EQ(list.size(), 34u);
    EXPECT_EQ(list, concat({fixedHead(), kBest, {kPage}}));
}

namespace {

// Each case changes the plain inputs and gives the whole expected list.
struct DownloadCase {
    const char* name;
    std::function<void(MediaDownloadArgumentInputs&)> change;
    List expected;
};

const List kSubs{"--ignore-errors", "--write-subs", "--write-auto-subs", "--sub-langs"};

const std::vector<DownloadCase> kDownloadCases{
    DownloadCase{"fragmentsZero", [](auto& in) { in.concurrentFragments = 0; },
                 concat({fixedHead("1"), kBest, {kPage}})},
    DownloadCase{"fragmentsNegative", [](auto& in) { in.concurrentFragments = -3; },
                 concat({fixedHead("1"), kBest, {kPage}})},
    DownloadCase{"fragments33", [](auto& in) { in.concurrentFragments = 33; },
                 concat({fixedHead("32"), kBest, {kPage}})},
    DownloadCase{"fragments8", [](auto& in) { in.concurrentFragments = 8; }, concat({fixedHead("8"), kBest, {kPage}})},
    DownloadCase{"p720", [](auto& in) { in.options.quality = MediaQualityPreset::p720; },
                 concat({fixedHead(),
                         {"-f", "bestvideo*+bestaudio/best", "-S", "res:720", "--merge-output-format", "mp4"},
                         {kPage}})},
    DownloadCase{"p2160", [](auto& in) { in.options.quality = MediaQualityPreset::p2160; },
                 concat({fixedHead(),
                         {"-f", "bestvideo*+bestaudio/best", "-S", "res:2160", "--merge-output-format", "mp4"},
                         {kPage}})},
    DownloadCase{"audioM4A", [](auto& in) { in.options.quality = MediaQualityPreset::audioM4A; },
                 concat({fixedHead(), {"-x", "--audio-format", "m4a", "--audio-quality", "0"}, {kPage}})},
    DownloadCase{"audioFLAC", [](auto& in) { in.options.quality = MediaQualityPreset::audioFLAC; },
                 concat({fixedHead(), {"-x", "--audio-format", "flac", "--audio-quality", "0"}, {kPage}})},
    DownloadCase{"audioWAVHasNoQualityPair", [](auto& in) { in.options.quality = MediaQualityPreset::audioWAV; },
                 concat({fixedHead(), {"-x", "--audio-format", "wav"}, {kPage}})},
    DownloadCase{"audioOPUS", [](auto& in) { in.options.quality = MediaQualityPreset::audioOPUS; },
                 concat({fixedHead(), {"-x", "--audio-format", "opus", "--audio-quality", "0"}, {kPage}})},
    DownloadCase{"ffmpegFolderNotExecutable", [](auto& in) { in.ffmpegURL = "/opt/tools/bin/ffmpeg"; },
                 concat({fixedHead(), {"--ffmpeg-location", "/opt/tools/bin"}, kBest, {kPage}})},
    DownloadCase{"jsRuntime", [](auto& in) { in.jsRuntimeArgument = "quickjs:/usr/bin/qjs"; },
                 concat({fixedHead(), {"--js-runtimes", "quickjs:/usr/bin/qjs"}, kBest, {kPage}})},
    DownloadCase{"proxy", [](auto& in) { in.proxyURLString = "  socks5h://127.0.0.1:9050 "; },
                 concat({fixedHead(), {"--proxy", "socks5h://127.0.0.1:9050"}, kBest, {kPage}})},
    DownloadCase{"invalidProxyAddsNothing", [](auto& in) { in.proxyURLString = "ftp://proxy.example"; },
                 concat({fixedHead(), kBest, {kPage}})},
    DownloadCase{"proxyCredentialsGoToTheConfigFile",
                 [](auto& in) {
                     in.proxyURLString = "http://user:secret@proxy.example:3128";
                     in.proxyConfigFile = "/tmp/fetchwell-ytdlp-x/yt-dlp.conf";
                 },
                 concat({fixedHead(), {"--config-locations", "/tmp/fetchwell-ytdlp-x/yt-dlp.conf"}, kBest, {kPage}})},
    DownloadCase{"proxyCredentialsWithoutFileAreDropped",
                 [](auto& in) { in.proxyURLString = "http://user:secret@proxy.example:3128"; },
                 concat({fixedHead(), {"--proxy", "http://proxy.example:3128/"}, kBest, {kPage}})},
    // The version of the file the tool continues conditions its request for the rest.
    DownloadCase{"ifRangeTag", [](auto& in) { in.ifRange = "\"v1\""; },
                 concat({fixedHead(), {"--add-header", "If-Range:\"v1\""}, kBest, {kPage}})},
    DownloadCase{"ifRangeDateAfterTheTaskHeaders",
                 [](auto& in) {
                     in.customHeaders = {{"User-Agent", "Agent/1.0"}};
                     in.ifRange = "Mon, 01 Jan 2024 00:00:00 GMT";
                 },
                 concat({fixedHead(),
                         {"--user-agent", "Agent/1.0", "--add-header", "If-Range:Mon, 01 Jan 2024 00:00:00 GMT"},
                         kBest,
                         {kPage}})},
    DownloadCase{"ifRangeWithALineBreakIsDropped", [](auto& in) { in.ifRange = "\"v1\"\r\nX-Other: 1"; },
                 concat({fixedHead(), kBest, {kPage}})},
    DownloadCase{"rateLimitZero", [](auto& in) { in.rateLimitBytesPerSec = 0; }, concat({fixedHead(), kBest, {kPage}})},
    DownloadCase{"rateLimitOne", [](auto& in) { in.rateLimitBytesPerSec = 1; },
                 concat({fixedHead(), {"--limit-rate", "1"}, kBest, {kPage}})},
    DownloadCase{"liveFromStartWithoutLiveAddsNothing",
                 [](auto& in) { in.options.liveOptions = LiveStreamOptions(false, true); },
                 concat({fixedHead(), kBest, {kPage}})},
    DownloadCase{"liveBetweenRateLimitAndImpersonation",
                 [](auto& in) {
                     in.options.liveOptions = LiveStreamOptions(true, true, 60);
                     in.rateLimitBytesPerSec = 250000;
                     in.useBrowserImpersonation = true;
                 },
                 concat({fixedHead("4", kDefaultTemplate, "3"),
                         {"--limit-rate", "250000", "--hls-use-mpegts", "--wait-for-video", "5", "--live-from-start",
                          "--impersonate", "chrome"},
                         kBest,
                         {kPage}})},
    DownloadCase{
        "liveNotFromStart", [](auto& in) { in.options.liveOptions = LiveStreamOptions(true, false); },
        concat({fixedHead("4", kDefaultTemplate, "3"), {"--hls-use-mpegts", "--wait-for-video", "5"}, kBest, {kPage}})},
    DownloadCase{"browserCookies",
                 [](auto& in) {
                     in.options.useBrowserCookies = true;
                     in.options.cookieBrowser = CookieBrowserSource::firefox;
                 },
                 concat({fixedHead(), {"--cookies-from-browser", "firefox"}, kBest, {kPage}})},
    DownloadCase{"refererGetsDerivedOriginOnlyKnownHeadersPass",
                 [](auto& in) {
                     in.customHeaders = {{"Referer", "https://blog.example.com/post/1"},
                                         {"Cookie", "session=1"},
                                         {"Authorization", "Bearer x"},
                                         {"User-Agent", "Agent/1.0"}};
                 },
                 concat({fixedHead(),
                         {"--referer", "https://blog.example.com/post/1", "--add-header",
                          "Origin:https://blog.example.com", "--user-agent", "Agent/1.0"},
                         kBest,
                         {kPage}})},
    DownloadCase{"headerWithLineBreakIsRefused",
                 [](auto& in) {
                     in.customHeaders = {{"User-Agent", "A\r\nX-Injected: 1"}, {"Origin", "https://o.example"}};
                 },
                 concat({fixedHead(), {"--add-header", "Origin:https://o.example"}, kBest, {kPage}})},
    DownloadCase{"managedHostGetsNoHeaders",
                 [](auto& in) {
                     in.url = "https://www.youtube.com/watch?v=abc";
                     in.customHeaders = {{"Referer", "https://blog.example.com/"}};
                 },
                 concat({fixedHead(), kBest, {"https://www.youtube.com/watch?v=abc"}})},
    DownloadCase{
        "clipStartOnly", [](auto& in) { in.options.clipStartTime = "1:30"; },
        concat({fixedHead(), kBest, {"--download-sections", "*01:30-inf", "--force-keyframes-at-cuts"}, {kPage}})},
    DownloadCase{"clipInvalidAddsNothing",
                 [](auto& in) {
                     in.options.clipStartTime = "2:00";
                     in.options.clipEndTime = "1:59";
                 },
                 concat({fixedHead(), kBest, {kPage}})},
    DownloadCase{"sponsorRemove", [](auto& in) { in.options.sponsorBlockMode = SponsorBlockMode::removeSponsors; },
                 concat({fixedHead(), kBest, {"--sponsorblock-remove", "sponsor,selfpromo,interaction"}, {kPage}})},
    DownloadCase{"sponsorMark", [](auto& in) { in.options.sponsorBlockMode = SponsorBlockMode::markAsChapters; },
                 concat({fixedHead(), kBest, {"--sponsorblock-mark", "all"}, {kPage}})},
    DownloadCase{
        "subtitlesBlankLanguagesFallBack",
        [](auto& in) {
            in.options.downloadSubtitles = true;
            in.options.subtitleLanguages = " , ,\n";
            in.options.embedSubtitlesInVideo = true;  // no ffmpeg: no --embed-subs
        },
        concat({fixedHead(), kBest, kSubs, {"tr,en", "--convert-subs", "srt", "--sleep-subtitles", "1"}, {kPage}})},
    DownloadCase{"subtitlesOnTheVideoSiteSkipTranslations",
                 [](auto& in) {
                     in.url = "https://www.youtube.com/watch?v=abc";
                     in.ffmpegURL = "/usr/bin/ffmpeg";
                     in.options.downloadSubtitles = true;
                     in.options.subtitleLanguages = "en , de";
                     in.options.embedSubtitlesInVideo = true;
                 },
                 concat({fixedHead(),
                         {"--ffmpeg-location", "/usr/bin"},
                         kBest,
                         {"--extractor-args", "youtube:skip=translated_subs"},
                         kSubs,
                         {"en,de", "--convert-subs", "srt", "--sleep-subtitles", "1", "--embed-subs"},
                         {"https://www.youtube.com/watch?v=abc"}})},
    DownloadCase{"subtitlesIgnoredForAudio",
                 [](auto& in) {
                     in.options.quality = MediaQualityPreset::audioMP3;
                     in.options.downloadSubtitles = true;
                 },
                 concat({fixedHead(), {"-x", "--audio-format", "mp3", "--audio-quality", "0"}, {kPage}})},
    DownloadCase{"noCoverForWAV",
                 [](auto& in) {
                     in.ffmpegURL = "/usr/bin/ffmpeg";
                     in.options.quality = MediaQualityPreset::audioWAV;
                     in.options.embedThumbnail = true;
                 },
                 concat({fixedHead(), {"--ffmpeg-location", "/usr/bin", "-x", "--audio-format", "wav"}, {kPage}})},
    DownloadCase{"coverForMP3",
                 [](auto& in) {
                     in.ffmpegURL = "/usr/bin/ffmpeg";
                     in.options.quality = MediaQualityPreset::audioMP3;
                     in.options.embedThumbnail = true;
                 },
                 concat({fixedHead(),
                         {"--ffmpeg-location", "/usr/bin", "-x", "--audio-format", "mp3", "--audio-quality", "0",
                          "--embed-thumbnail"},
                         {kPage}})},
    DownloadCase{"coverNeedsFFmpeg", [](auto& in) { in.options.embedThumbnail = true; },
                 concat({fixedHead(), kBest, {kPage}})},
    DownloadCase{"metadataOnlyForAudio",
                 [](auto& in) {
                     in.ffmpegURL = "/usr/bin/ffmpeg";
                     in.options.quality = MediaQualityPreset::audioM4A;
                     in.options.embedMetadataAndChapters = true;
                 },
                 concat({fixedHead(),
                         {"--ffmpeg-location", "/usr/bin", "-x", "--audio-format", "m4a", "--audio-quality", "0",
                          "--embed-metadata"},
                         {kPage}})},
    DownloadCase{"metadataAndChaptersForVideo",
                 [](auto& in) {
                     in.ffmpegURL = "/usr/bin/ffmpeg";
                     in.options.quality = MediaQualityPreset::p720;
                     in.options.embedMetadataAndChapters = true;
                 },
                 concat({fixedHead(),
                         {"--ffmpeg-location", "/usr/bin", "-f", "bestvideo*+bestaudio/best", "-S", "res:720",
                          "--merge-output-format", "mp4", "--embed-metadata", "--embed-chapters"},
                         {kPage}})},
};

}  // namespace

TEST(MediaToolArgumentsTest, EachOptionAddsItsElementsInPlace) {
    for (const auto& c : kDownloadCases) {
        auto in = plainInputs();
        c.change(in);
        EXPECT_EQ(MediaToolArguments::buildArguments(in), c.expected) << c.name;
    }
}

// Every block at once keeps its place.
TEST(MediaToolArgumentsTest, EveryBlockAtOnceKeepsTheOrder) {
    MediaDownloadArgumentInputs in;
    in.url = "https://www.youtube.com/watch?v=abc";
    in.outputDirectory = kOut;
    in.ffmpegURL = "/usr/bin/ffmpeg";
    in.jsRuntimeArgument = "node:/usr/bin/node";
    in.customHeaders = {{"Referer", "https://x.example/"}};  // managed host: not passed
    in.concurrentFragments = 8;
    in.proxyURLString = "http://127.0.0.1:8080";
    in.rateLimitBytesPerSec = 1000;
    in.useBrowserImpersonation = true;
    in.options.quality = MediaQualityPreset::p1080;
    in.options.useBrowserCookies = true;
    in.options.cookieBrowser = CookieBrowserSource::chrome;
    in.options.filenamePrefix = "01 - ";
    in.options.clipStartTime = "10";
    in.options.clipEndTime = "1:05.5";
    in.options.sponsorBlockMode = SponsorBlockMode::removeSponsors;
    in.options.liveOptions = LiveStreamOptions(true, false);
    in.options.embedSubtitlesInVideo = true;
    EXPECT_EQ(MediaToolArguments::buildArguments(in),
              concat({fixedHead("8", "01 - %(title).130B [%(id)s].%(ext)s", "3"),
                      {"--ffmpeg-location",
                       "/usr/bin",
                       "--js-runtimes",
                       "node:/usr/bin/node",
                       "--proxy",
                       "http://127.0.0.1:8080",
                       "--limit-rate",
                       "1000",
                       "--hls-use-mpegts",
                       "--wait-for-video",
                       "5",
                       "--impersonate",
                       "chrome",
                       "--cookies-from-browser",
                       "chrome",
                       "-f",
                       "bestvideo*+bestaudio/best",
                       "-S",
                       "res:1080",
                       "--merge-output-format",
                       "mp4",
                       "--download-sections",
                       "*00:10-01:05.5",
                       "--force-keyframes-at-cuts",
                       "--sponsorblock-remove",
                       "sponsor,selfpromo,interaction",
                       "--extractor-args",
                       "youtube:skip=translated_subs",
                       "--ignore-errors",
                       "--write-subs",
                       "--write-auto-subs",
                       "--sub-langs",
                       "tr,en",
                       "--convert-subs",
                       "srt",
                       "--sleep-subtitles",
                       "1",
                       "--embed-subs",
                       "--embed-thumbnail",
                       "--embed-metadata",
                       "--embed-chapters",
                       "https://www.youtube.com/watch?v=abc"}}));
}

TEST(MediaToolArgumentsTest, OutputNamingTemplate) {
    struct Case {
        std::optional<std::string> prefix, title, naming;
        std::string expected;
    };
    const std::string longTitle(150, 'x');
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, "%(title).140B [%(id)s].%(ext)s"},
        {"", std::nullopt, std::nullopt, "%(title).140B [%(id)s].%(ext)s"},
        {"a/b:c ", std::nullopt, std::nullopt, "a-b-c %(title).130B [%(id)s].%(ext)s"},
        {std::nullopt, "  My Clip.mp4 \n", std::nullopt, "My Clip.%(ext)s"},
        {"07 - ", "My Clip", "{title}", "07 - My Clip.%(ext)s"},
        {std::nullopt, "100% Fun", std::nullopt, "100 Fun.%(ext)s"},
        {std::nullopt, "Mr. Smith goes", std::nullopt, "Mr. Smith goes.%(ext)s"},
        {std::nullopt, longTitle, std::nullopt, std::string(140, 'x') + ".%(ext)s"},
        {std::nullopt, " \n ", std::nullopt, "%(title).140B [%(id)s].%(ext)s"},
        {std::nullopt, " ", "{title}", "%(title).120B.%(ext)s"},
        {"x:", std::nullopt, "{uploader} - {title}", "x-%(uploader,channel|Unknown)s - %(title).120B.%(ext)s"},
        {std::nullopt, std::nullopt, "  ", "%(title).140B [%(id)s].%(ext)s"},
    };
    for (const auto& c : cases) {
        MediaDownloadOptions options;
        options.filenamePrefix = c.prefix;
        options.customOutputTitle = c.title;
        options.namingTemplate = c.naming;
        EXPECT_EQ(MediaToolArguments::outputNamingTemplate(options, std::chrono::system_clock::time_point{}),
                  c.expected)
            << c.prefix.value_or("-") << " | " << c.title.value_or("-") << " | " << c.naming.value_or("-");
    }
}

TEST(MediaToolArgumentsTest, ProbeLists) {
    MediaProbeArgumentInputs plain;
    plain.url = kPage;
    EXPECT_EQ(MediaToolArguments::metadataProbeArguments(plain),
              (List{"--dump-single-json", "--no-playlist", "--no-warnings", "--skip-download", "--socket-timeout", "15",
                    "--extractor-retries", "2", kPage}));

    MediaProbeArgumentInputs full = plain;
    full.jsRuntimeArgument = "deno:/usr/bin/deno";
    full.proxyURLString = "http://127.0.0.1:8080";
    full.useBrowserImpersonation = true;
    full.useBrowserCookies = true;
    full.cookieBrowser = CookieBrowserSource::brave;
    full.customHeaders = {{"Referer", "https://blog.example.com/a"}};
    full.maxEntries = 15;
    EXPECT_EQ(MediaToolArguments::metadataProbeArguments(full), (List{"--dump-single-json",
                                                                      "--no-playlist",
                                                                      "--no-warnings",
                                                                      "--skip-download",
                                                                      "--socket-timeout",
                                                                      "15",
                                                                      "--extractor-retries",
                                                                      "2",
                                                                      "--js-runtimes",
                                                                      "deno:/usr/bin/deno",
                                                                      "--proxy",
                                                                      "http://127.0.0.1:8080",
                                                                      "--impersonate",
                                                                      "chrome",
                                                                      "--cookies-from-browser",
                                                                      "brave",
                                                                      "--referer",
                                                                      "https://blog.example.com/a",
                                                                      "--add-header",
                                                                      "Origin:https://blog.example.com",
                                                                      kPage}));

    // Playlists: the entry limit first, never headers, and the playlist page of a watch link.
    full.url = "https://www.youtube.com/watch?v=abc&list=PL123";
    EXPECT_EQ(MediaToolArguments::playlistProbeArguments(full),
              (List{"--flat-playlist", "--dump-single-json", "--no-warnings", "--skip-download", "--socket-timeout",
                    "15", "--extractor-retries", "2", "--playlist-end", "15", "--js-runtimes", "deno:/usr/bin/deno",
                    "--proxy", "http://127.0.0.1:8080", "--impersonate", "chrome", "--cookies-from-browser", "brave",
                    "https://www.youtube.com/playlist?list=PL123"}));
    for (std::int64_t limit : {0, -1}) {
        plain.maxEntries = limit;
        EXPECT_EQ(MediaToolArguments::playlistProbeArguments(plain),
                  (List{"--flat-playlist", "--dump-single-json", "--no-warnings", "--skip-download", "--socket-timeout",
                        "15", "--extractor-retries", "2", kPage}));
    }
}

TEST(MediaToolProxyConfigTest, CredentialsAreRecognisedAndRemoved) {
    EXPECT_TRUE(MediaToolProxyLink::carriesCredentials("http://user:pw@proxy.example:3128"));
    EXPECT_TRUE(MediaToolProxyLink::carriesCredentials("socks5h://user@proxy.example"));
    EXPECT_FALSE(MediaToolProxyLink::carriesCredentials("socks5h://127.0.0.1:9050"));
    EXPECT_FALSE(MediaToolProxyLink::carriesCredentials("http://proxy.example/a@b"));
    EXPECT_EQ(MediaToolProxyLink::withoutCredentials("socks5://u:p@10.1.2.3:1080"), "socks5://10.1.2.3:1080/");
}

TEST(MediaToolProxyConfigTest, PrivateFileHoldsTheQuotedProxyAndGoesAway) {
    EXPECT_EQ(MediaToolProxyConfigFile::createIfNeeded(std::nullopt), nullptr);
    EXPECT_EQ(MediaToolProxyConfigFile::createIfNeeded("http://127.0.0.1:8080"), nullptr);
    EXPECT_EQ(MediaToolProxyConfigFile::createIfNeeded("gopher://u:p@x"), nullptr);

    std::filesystem::path folder;
    {
        auto file = MediaToolProxyConfigFile::createIfNeeded(" http://me:it's%23secret@proxy.example:3128 ");
        ASSERT_NE(file, nullptr);
        folder = file->path().parent_path();
        struct stat fileInfo {};
        struct stat folderInfo {};
        ASSERT_EQ(::stat(file->path().c_str(), &fileInfo), 0);
        ASSERT_EQ(::stat(folder.c_str(), &folderInfo), 0);
        EXPECT_EQ(fileInfo.st_mode & 0777, 0600u);
        EXPECT_EQ(folderInfo.st_mode & 0777, 0700u);
        EXPECT_EQ(fetchwell::test::readFile(file->path()),
                  "--proxy 'http://me:it'\\''s%23secret@proxy.example:3128'\n");
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
}
