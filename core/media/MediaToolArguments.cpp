/*
 * Builds the command line for yt-dlp as a list of separate arguments; it starts no process itself.
 * A download list grows in a fixed order: general options, naming, network, link headers, quality,
 * clip, extras, and at the very end the link. Link extraction reuses that whole list and swaps in
 * its own options before the link, while the two probes build shorter lists and share a helper for
 * runtime, proxy, impersonation and cookies. Optional inputs that are absent, empty or out of
 * range mostly leave their option out instead of failing. The code keeps no state between calls,
 * and the same proxy rule serves all four lists.
 */
#include "core/media/MediaToolArguments.h"

#include <algorithm>

#include "core/media/MediaClipRangeParser.h"
#include "core/media/MediaToolProxyConfig.h"
#include "core/model/FileNamingTemplate.h"
#include "core/model/MediaPlatformCatalog.h"
#include "core/model/NetworkProxyConfig.h"
#include "core/model/SmartFolderRouter.h"
#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace {

using Arguments = std::vector<std::string>;

// Each element is copied into the list, so views of temporaries are fine as long as they live
// until the call returns.
void append(Arguments& list, std::initializer_list<std::string_view> elements) {
    for (auto element : elements) list.emplace_back(element);
}

bool isVideoQuality(MediaQualityPreset preset) { return !isAudioOnly(preset); }

// For a height preset, "-S res:N" sorts formats and does not filter them: the tool prefers the
// best one up to N, and still finds something when a site offers only larger ones. The audio
// presets use -x, which extracts the sound after the download.
void appendQualityPreset(Arguments& list, MediaQualityPreset preset) {
    switch (preset) {
        case MediaQualityPreset::best:
            append(list, {"-f", "bestvideo*+bestaudio/best", "--merge-output-format", "mp4"});
            return;
        case MediaQualityPreset::p2160:
        case MediaQualityPreset::p1440:
        case MediaQualityPreset::p1080:
        case MediaQualityPreset::p720:
        case MediaQualityPreset::p480:
            append(list, {"-f", "bestvideo*+bestaudio/best", "-S"});
            list.push_back("res:" + zanth::number::formatInteger(maxHeight(preset).value_or(0)));
            append(list, {"--merge-output-format", "mp4"});
            return;
        case MediaQualityPreset::audioM4A:
            append(list, {"-x", "--audio-format", "m4a", "--audio-quality", "0"});
            return;
        case MediaQualityPreset::audioMP3:
            append(list, {"-x", "--audio-format", "mp3", "--audio-quality", "0"});
            return;
        case MediaQualityPreset::audioFLAC:
            append(list, {"-x", "--audio-format", "flac", "--audio-quality", "0"});
            return;
        case MediaQualityPreset::audioWAV: append(list, {"-x", "--audio-format", "wav"}); return;
        case MediaQualityPreset::audioOPUS:
            append(list, {"-x", "--audio-format", "opus", "--audio-quality", "0"});
            return;
    }
}

std::string replacedAll(std::string text, char from, char to) {
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

// A file name's last extension: a dot that does not start the name, followed by a short run of
// ASCII letters and digits. "Mr. Smith" therefore keeps its whole text.
std::string withoutLastExtension(const std::string& name) {
    // Only the last dot counts: "archive.tar.gz" gives "archive.tar". A leading dot (".mp4") or a
    // trailing one ("name.") leaves the name as it is, so a non-empty name never comes back empty.
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return name;
    std::string_view extension = std::string_view(name).substr(dot + 1);
    if (extension.size() > 10) return name;
    for (char c : extension) {
        bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) return name;
    }
    return name.substr(0, dot);
}

// Header values reach the tool's request lines; one holding a line break could add headers.
bool isPassableHeaderValue(const std::string& value) {
    // An empty value is refused as well, so the option is left out instead of carrying a blank.
    return !value.empty() && value.find_first_of("\r\n") == std::string::npos;
}

void appendHeaderArguments(Arguments& list, const std::string& normalizedURL,
                           const std::map<std::string, std::string>& customHeaders) {
    // For these links the tool's extractor handles the headers itself, so none of the custom ones
    // are passed.
    if (SmartFolderRouter::usesManagedExtractorHeaders(normalizedURL)) return;
    auto headers = SmartFolderRouter::enrichedRequestHeaders(customHeaders);
    // Returns a pointer into `headers`, or null for a missing or refused value; the map must stay
    // unchanged while the pointers are in use. Just the three headers asked for below reach the
    // tool, and other custom ones are dropped.
    auto value = [&](const char* key) -> const std::string* {
        auto it = headers.find(key);
        return it != headers.end() && isPassableHeaderValue(it->second) ? &it->second : nullptr;
    };
    if (auto* referer = value("Referer")) append(list, {"--referer", *referer});
    if (auto* origin = value("Origin")) {
        list.emplace_back("--add-header");
        list.push_back("Origin:" + *origin);
    }
    if (auto* agent = value("User-Agent")) append(list, {"--user-agent", *agent});
}

void appendSubtitleArguments(Arguments& list, const MediaDownloadOptions& options, const std::string& normalizedURL,
                             bool haveFFmpeg) {
    // Rebuilds the comma list without blanks or empty pieces: " tr, ,en," becomes "tr,en".
    std::string languages;
    std::string_view rest = options.subtitleLanguages;
    while (true) {
        auto comma = rest.find(',');
        auto piece = zanth::text::trimWhitespaceAndNewlines(rest.substr(0, comma));
        if (!piece.empty()) {
            if (!languages.empty()) languages += ',';
            languages += piece;
        }
        // The last piece has no comma after it. Leaving here matters, because npos + 1 wraps round
        // to 0 and the loop would then never advance.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (languages.empty()) languages = "tr,en";

    // Without this, YouTube's machine-translated tracks would also match the requested languages,
    // on top of the real and automatic ones.
    if (SmartFolderRouter::isYouTubeURL(normalizedURL))
        append(list, {"--extractor-args", "youtube:skip=translated_subs"});
    // With --ignore-errors a subtitle that cannot be fetched does not fail the whole download. The
    // one-second sleep spaces out the subtitle requests.
    append(list, {"--ignore-errors", "--write-subs", "--write-auto-subs", "--sub-langs", languages, "--convert-subs",
                  "srt", "--sleep-subtitles", "1"});
    if (options.embedSubtitlesInVideo && haveFFmpeg) list.emplace_back("--embed-subs");
}

// Serves both probes. buildArguments adds the same four options on its own, with others in
// between, so a change to one of them here usually has to be made there too.
void appendRuntimeProxyImpersonationCookies(Arguments& list, const std::optional<std::string>& jsRuntimeArgument,
                                            const std::optional<std::string>& proxyURLString,
                                            const std::optional<std::filesystem::path>& proxyConfigFile,
                                            bool useBrowserImpersonation, bool useBrowserCookies,
                                            CookieBrowserSource cookieBrowser) {
    if (jsRuntimeArgument && !jsRuntimeArgument->empty()) append(list, {"--js-runtimes", *jsRuntimeArgument});
    auto proxy = MediaToolArguments::proxyArguments(proxyURLString, proxyConfigFile);
    list.insert(list.end(), proxy.begin(), proxy.end());
    if (useBrowserImpersonation) append(list, {"--impersonate", "chrome"});
    if (useBrowserCookies) append(list, {"--cookies-from-browser", ytDlpArgumentValue(cookieBrowser)});
}

}  // namespace

// Keeps the count within 1 to 32: 0 or a negative number becomes 1, and 100 becomes 32.
int MediaToolArguments::clampedFragmentCount(int requested) { return std::clamp(requested, 1, 32); }

// Picks the file name in order of preference: the custom title, then the naming template, then a
// default made of title and id. A source that turns out blank or unusable falls through to the
// next, and the prefix goes in front of whichever wins.
std::string MediaToolArguments::outputNamingTemplate(const MediaDownloadOptions& options,
                                                     std::chrono::system_clock::time_point namedAt) {
    std::string prefix;
    if (options.filenamePrefix && !options.filenamePrefix->empty()) {
        // Slashes would be read as folders, so "a/b:c" becomes "a-b-c".
        prefix = replacedAll(replacedAll(*options.filenamePrefix, '/', '-'), ':', '-');
    }

    if (options.customOutputTitle) {
        auto trimmed = zanth::text::trimWhitespaceAndNewlines(*options.customOutputTitle);
        if (!trimmed.empty()) {
            // The tool reads "%" as the start of a template field; the user's title is plain text.
            std::string title = SmartFolderRouter::sanitizeFileName(trimmed);
            std::erase(title, '%');
            // A typed "clip.mp4" is cut to "clip", since the tool adds the real extension through
            // %(ext)s; otherwise the name could end up as "clip.mp4.mp4".
            std::string stem = withoutLastExtension(title);
            if (!stem.empty()) title = stem;
            title = std::string(zanth::text::graphemePrefix(title, 140));
            return prefix + title + ".%(ext)s";
        }
    }

    if (options.namingTemplate) {
        if (auto templateText = FileNamingTemplate::ytDlpOutputTemplate(*options.namingTemplate, namedAt)) {
            return prefix + *templateText;
        }
    }

    // The B in .130B counts bytes, not characters, so titles in multi-byte scripts stay within
    // file name limits too. With a prefix the title gives up ten bytes. The id keeps two items
    // with the same title apart.
    if (!prefix.empty()) return prefix + "%(title).130B [%(id)s].%(ext)s";
    return "%(title).140B [%(id)s].%(ext)s";
}

// Arguments can be seen in the system's process list, so a proxy login is never put there. A proxy
// without a login is passed directly; one with a login goes through the config file, which the
// caller must have written beforehand, as nothing here creates or checks it. With no such file the
// proxy is still used, but without its login. An absent or invalid proxy gives no option.
std::vector<std::string> MediaToolArguments::proxyArguments(
    const std::optional<std::string>& proxyURLString, const std::optional<std::filesystem::path>& proxyConfigFile) {
    auto proxy = NetworkProxyConfig::validatedProxyURLString(proxyURLString);
    if (!proxy) return {};
    if (!MediaToolProxyLink::carriesCredentials(*proxy)) return {"--proxy", *proxy};
    if (proxyConfigFile) return {"--config-locations", proxyConfigFile->string()};
    return {"--proxy", MediaToolProxyLink::withoutCredentials(*proxy)};
}

// Starts from the full download list so that format choice, headers, cookies and proxy match those
// of the real download, then asks for a simulated run that prints the links.
std::vector<std::string> MediaToolArguments::sourceLinksArguments(const MediaDownloadArgumentInputs& in) {
    Arguments list = buildArguments(in);
    // Relies on buildArguments putting the link last; the new options are inserted in front of it.
    const std::string link = std::move(list.back());
    list.pop_back();
    append(list, {"--simulate", "--print", std::string(sourceLinksTemplate)});
    list.push_back(link);
    return list;
}

std::vector<std::string> MediaToolArguments::buildArguments(const MediaDownloadArgumentInputs& in) {
    const MediaDownloadOptions& options = in.options;
    const bool haveFFmpeg = in.ffmpegURL.has_value();
    Arguments list;
    list.reserve(64);

    // --print makes the tool quiet, and --progress brings the progress output back; --newline puts
    // each update on its own line. The last option here takes the number pushed next, so nothing
    // may come between them.
    append(list, {"--no-playlist", "--continue", "--newline", "--no-colors", "--progress", "--concurrent-fragments"});
    list.push_back(zanth::number::formatInteger(clampedFragmentCount(in.concurrentFragments)));
    // The tool's own retries continue a file from where it broke off with no condition, so bytes of
    // a version published meanwhile would join the kept ones: a file run gets none, and a broken
    // run is continued by the adapter, which checks the version first. A live recording has no
    // version to keep.
    const bool live = options.liveOptions && options.liveOptions->isLiveRecording;
    append(list, {"--socket-timeout", "15", "--retries", live ? "3" : "0", "--fragment-retries", "5",
                  "--extractor-retries", "2", "--progress-template", progressTemplate, "--print", titlePrintTemplate,
                  "--print", thumbnailPrintTemplate, "--print", filePrintTemplate, "--print", sourcePrintTemplate});
    // The before_dl stage makes the tool run the command just before the download starts.
    if (in.beforeDownloadCommand) append(list, {"--exec", "before_dl:" + *in.beforeDownloadCommand});
    // The "temp:" path holds unfinished files, which the tool moves to the plain -P folder when
    // done. Both apply only while the -o template is a relative name.
    if (in.workDirectory) append(list, {"-P", "temp:" + in.workDirectory->string()});
    list.emplace_back("-P");
    list.push_back(in.outputDirectory.string());
    list.emplace_back("-o");
    list.push_back(outputNamingTemplate(options, in.namedAt));

    // The tool wants the folder that holds ffmpeg (and ffprobe), not the executable.
    if (haveFFmpeg) append(list, {"--ffmpeg-location", in.ffmpegURL->parent_path().string()});
    if (in.jsRuntimeArgument && !in.jsRuntimeArgument->empty()) append(list, {"--js-runtimes", *in.jsRuntimeArgument});
    auto proxy = proxyArguments(in.proxyURLString, in.proxyConfigFile);
    list.insert(list.end(), proxy.begin(), proxy.end());
    // Zero or a negative rate means no limit.
    if (in.rateLimitBytesPerSec && *in.rateLimitBytesPerSec >= 1) {
        append(list, {"--limit-rate", zanth::number::formatInteger(*in.rateLimitBytesPerSec)});
    }
    if (options.liveOptions && options.liveOptions->isLiveRecording) {
        // MPEG-TS keeps a recording playable if it is cut off midway. The tool checks every 5
        // seconds for a stream that has not started yet.
        append(list, {"--hls-use-mpegts", "--wait-for-video", "5"});
        if (options.liveOptions->liveFromStart) list.emplace_back("--live-from-start");
    }
    if (in.useBrowserImpersonation) append(list, {"--impersonate", "chrome"});
    if (options.useBrowserCookies) append(list, {"--cookies-from-browser", ytDlpArgumentValue(options.cookieBrowser)});

    // The header, subtitle and YouTube decisions are all based on this normalized link, the same
    // one the tool receives.
    const std::string normalizedURL = MediaPlatformCatalog::normalizedMediaURL(in.url);
    appendHeaderArguments(list, normalizedURL, in.customHeaders);
    // Asks the server to continue the file only if it is still the same version, and otherwise to
    // send it whole, so bytes of two versions are not joined. It is added outside
    // appendHeaderArguments and so also goes out for links whose other headers are left to the
    // extractor.
    if (in.ifRange && isPassableHeaderValue(*in.ifRange)) {
        list.emplace_back("--add-header");
        list.push_back("If-Range:" + *in.ifRange);
    }

    appendQualityPreset(list, options.quality);

    auto clip =
        MediaClipRangeParser::validate(options.clipStartTime, options.clipEndTime, zanth::ZanthLanguage::current());
    // A range that is not valid is left out, and the whole item is downloaded. Forcing keyframes
    // makes the cuts exact at the price of re-encoding, which takes longer.
    if (clip.isValid()) append(list, {"--download-sections", clip.sectionArgument, "--force-keyframes-at-cuts"});

    switch (options.sponsorBlockMode) {
        case SponsorBlockMode::removeSponsors:
            // This mode cuts the segments out of the file, while the next one keeps them and marks
            // them as chapters.
            append(list, {"--sponsorblock-remove", "sponsor,selfpromo,interaction"});
            break;
        case SponsorBlockMode::markAsChapters: append(list, {"--sponsorblock-mark", "all"}); break;
        case SponsorBlockMode::off: break;
    }

    // Audio presets skip subtitles even when the option is on.
    if (isVideoQuality(options.quality) && options.downloadSubtitles) {
        appendSubtitleArguments(list, options, normalizedURL, haveFFmpeg);
    }
    // Embedding needs ffmpeg, and the tool cannot put a cover into a WAV file.
    if (options.embedThumbnail && haveFFmpeg && options.quality != MediaQualityPreset::audioWAV) {
        list.emplace_back("--embed-thumbnail");
    }
    if (options.embedMetadataAndChapters && haveFFmpeg) {
        list.emplace_back("--embed-metadata");
        if (isVideoQuality(options.quality)) list.emplace_back("--embed-chapters");
    }

    // The link must stay the last element, because sourceLinksArguments takes it from the back of
    // the list.
    list.push_back(normalizedURL);
    return list;
}

// Asks for one JSON document about a single item without downloading it; --no-playlist keeps a
// link that names both a video and a playlist to the video. The entry limits in the inputs have no
// effect here.
std::vector<std::string> MediaToolArguments::metadataProbeArguments(const MediaProbeArgumentInputs& in) {
    Arguments list{"--dump-single-json",  "--no-playlist",
                   "--no-warnings",       "--skip-download",
                   "--socket-timeout",    "15",
                   "--extractor-retries", "2"};
    appendRuntimeProxyImpersonationCookies(list, in.jsRuntimeArgument, in.proxyURLString, in.proxyConfigFile,
                                           in.useBrowserImpersonation, in.useBrowserCookies, in.cookieBrowser);
    const std::string normalizedURL = MediaPlatformCatalog::normalizedMediaURL(in.url);
    appendHeaderArguments(list, normalizedURL, in.customHeaders);
    list.push_back(normalizedURL);
    return list;
}

// The link is normalized first, and the playlist form is then derived from that result.
std::string MediaToolArguments::playlistProbeURL(std::string_view url) {
    return SmartFolderRouter::canonicalPlaylistURL(MediaPlatformCatalog::normalizedMediaURL(url));
}

// Lists a playlist's entries as one JSON document; --flat-playlist avoids opening each entry,
// which keeps long lists quick.
std::vector<std::string> MediaToolArguments::playlistProbeArguments(const MediaProbeArgumentInputs& in) {
    Arguments list{"--flat-playlist",     "--dump-single-json",
                   "--no-warnings",       "--skip-download",
                   "--socket-timeout",    "15",
                   "--extractor-retries", "2"};
    // With a maximum of 100 and 20 last entries this gives "1:100,-20:", the first 100 and the
    // final 20. A maximum alone becomes --playlist-end. A last count without a maximum sets no
    // limit, so the whole list is read.
    if (in.maxEntries && *in.maxEntries >= 1 && in.lastEntries && *in.lastEntries >= 1) {
        append(list, {"--playlist-items", "1:" + zanth::number::formatInteger(*in.maxEntries) + ",-" +
                                              zanth::number::formatInteger(*in.lastEntries) + ":"});
    } else if (in.maxEntries && *in.maxEntries >= 1) {
        append(list, {"--playlist-end", zanth::number::formatInteger(*in.maxEntries)});
    }
    appendRuntimeProxyImpersonationCookies(list, in.jsRuntimeArgument, in.proxyURLString, in.proxyConfigFile,
                                           in.useBrowserImpersonation, in.useBrowserCookies, in.cookieBrowser);
    list.push_back(playlistProbeURL(in.url));
    return list;
}

}  // namespace fetchwell
