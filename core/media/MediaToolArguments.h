#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/CookieBrowserSource.h"
#include "core/model/MediaDownloadOptions.h"

namespace fetchwell {

// What one media-tool download run is built from.
struct MediaDownloadArgumentInputs {
    std::string url;  // the task's media page or stream link
    std::filesystem::path outputDirectory;
    // Where the tool keeps its unfinished files ("-P temp:"), when not beside the finished ones.
    std::optional<std::filesystem::path> workDirectory;
    MediaDownloadOptions options;
    std::optional<std::filesystem::path> ffmpegURL;  // the converter executable, when found
    // The JavaScript runtime as the tool's "--js-runtimes" value ("name:/path"), when found.
    std::optional<std::string> jsRuntimeArgument;
    std::map<std::string, std::string> customHeaders;
    int concurrentFragments = 1;
    std::optional<std::string> proxyURLString;
    std::optional<std::int64_t> rateLimitBytesPerSec;
    bool useBrowserImpersonation = false;
    // The private configuration file that carries a proxy with credentials
    // (MediaToolProxyConfigFile); see MediaToolArguments::proxyArguments.
    std::optional<std::filesystem::path> proxyConfigFile;
    // A shell command the tool runs, and waits for, right before it asks for a file's bytes.
    std::optional<std::string> beforeDownloadCommand;
    // The version (a strong entity tag or a date) of the unfinished file the tool continues: its
    // request for the rest carries it as "If-Range", so a server with another version answers
    // with the whole file, which the tool then fetches from its first byte.
    std::optional<std::string> ifRange;
    // The task's first run: the date and time a naming template gives the file on every run.
    std::chrono::system_clock::time_point namedAt{};
};

// What a metadata or playlist probe is built from.
struct MediaProbeArgumentInputs {
    std::string url;
    std::optional<std::string> jsRuntimeArgument;
    std::map<std::string, std::string> customHeaders;  // metadata probe only
    bool useBrowserCookies = false;
    CookieBrowserSource cookieBrowser = CookieBrowserSource::chrome;
    std::optional<std::string> proxyURLString;
    std::optional<std::int64_t> maxEntries;  // playlist probe only
    // Playlist probe only: the last this many entries too, after the first maxEntries.
    std::optional<std::int64_t> lastEntries;
    bool useBrowserImpersonation = false;
    std::optional<std::filesystem::path> proxyConfigFile;
};

// The media tool's argument lists. Every element reaches the process as one argument, exactly
// as built: nothing is quoted or joined and no shell is involved. Building a list is pure and
// cannot fail; an input that is absent, empty or invalid adds nothing.
struct MediaToolArguments {
    // The marker print templates; MediaToolOutput reads what they produce.
    static constexpr std::string_view progressTemplate =
        "download:FETCHWELL_PROGRESS:%(progress._percent_str)s|%(progress.downloaded_bytes)s|"
        "%(progress.total_bytes)s|%(progress.total_bytes_estimate)s|%(progress.speed)s|%(progress.eta)s";
    static constexpr std::string_view titlePrintTemplate = "pre_process:FETCHWELL_TITLE:%(title)s";
    static constexpr std::string_view thumbnailPrintTemplate = "pre_process:FETCHWELL_THUMB:%(thumbnail)s";
    static constexpr std::string_view filePrintTemplate = "after_move:FETCHWELL_FILE:%(filepath)s";
    // The links of the files the tool is about to fetch (a JSON list for merged formats, else
    // one JSON string); a list run with "--simulate" prints it without the stage.
    static constexpr std::string_view sourceLinksTemplate = "FETCHWELL_SOURCE:%(requested_formats.:.url,url)j";
    static constexpr std::string_view sourcePrintTemplate =
        "before_dl:FETCHWELL_SOURCE:%(requested_formats.:.url,url)j";

    // The download list that only names the links a download would fetch, fetching nothing.
    static std::vector<std::string> sourceLinksArguments(const MediaDownloadArgumentInputs& inputs);

    // The full download list; its last element is the normalised link.
    static std::vector<std::string> buildArguments(const MediaDownloadArgumentInputs& inputs);
    // The single-media metadata probe ("--dump-single-json", no playlist).
    static std::vector<std::string> metadataProbeArguments(const MediaProbeArgumentInputs& inputs);
    // The flat playlist probe; ends with playlistProbeURL(inputs.url).
    static std::vector<std::string> playlistProbeArguments(const MediaProbeArgumentInputs& inputs);
    // The link a playlist probe asks for: the playlist page of the normalised link. It is also
    // the fallback source link of the parsed playlist.
    static std::string playlistProbeURL(std::string_view url);

    // The value that follows "-o"; a naming template's date and time are those of `namedAt`.
    static std::string outputNamingTemplate(const MediaDownloadOptions& options,
                                            std::chrono::system_clock::time_point namedAt);
    // 1...32.
    static int clampedFragmentCount(int requested);

    // The proxy of every list. A valid proxy without credentials is passed as "--proxy" and its
    // text. One that carries a user or password never appears on the command line (other users
    // can read it there): with a configuration file, "--config-locations" and its path; without
    // one, "--proxy" and the link with its credentials removed, so the run still goes through the
    // proxy (and fails there) rather than around it.
    static std::vector<std::string> proxyArguments(const std::optional<std::string>& proxyURLString,
                                                   const std::optional<std::filesystem::path>& proxyConfigFile);
};

}  // namespace fetchwell
