/*
 * Keeps the choices made in the New Download sheet and turns them into a request for the queue.
 * The look of a link sets the mode when the form is made, when the field is edited and when a link
 * arrives from elsewhere. startLink decides which link is started, and the link check, the folder
 * preview and the request go through it, so they agree. A probe's result is stored with the
 * address it was made for; the request and the thumbnail ignore it once the field holds another
 * link.
 */
#include "app/forms/NewDownloadSheetForm.h"

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "core/http/CappedHTTPGet.h"
#include "core/http/HTTPAuthHeaderHelper.h"
#include "core/media/LiveStreamDetector.h"
#include "core/model/DownloadError.h"
#include "core/model/DownloadQueueProfile.h"
#include "core/model/LiveStreamOptions.h"
#include "core/model/MediaQualityPreset.h"
#include "core/model/NetworkProxyConfig.h"
#include "core/model/SmartFolderRouter.h"
#include "core/model/WholeLink.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/NumberFormat.h"

namespace fetchwell {

namespace {

// The blanks are spelled out, so the answer does not depend on the locale.
bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmed(std::string_view text) {
    while (!text.empty() && isBlank(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && isBlank(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

// An empty field means "not set", so a request carries no value rather than an empty one.
std::optional<std::string> nonEmpty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// Header names are compared without regard to case, so "referer" equals "Referer". Only A to Z are
// folded; other bytes must match exactly.
bool sameHeaderName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Which mode a link implies: live page, media page or nothing.
enum class LinkKind { none, media, live };

LinkKind linkKind(std::string_view url) {
    // Asked first, so a link that passes both tests counts as live.
    if (LiveStreamDetector::looksLikeLiveChannelURL(url)) return LinkKind::live;
    if (SmartFolderRouter::looksLikeMediaPageURL(url)) return LinkKind::media;
    return LinkKind::none;
}

}  // namespace

NewDownloadFormState NewDownloadFormState::make(const std::string& initialURL, const FetchwellSettings& settings) {
    NewDownloadFormState form;
    form.urlInput = initialURL;
    form.destinationDirectory = settings.defaultDownloadDirectory;
    form.segmentCount = settings.defaultSegmentCount;
    form.mediaOptions.cookieBrowser = settings.defaultCookieBrowser;
    form.mediaOptions.sponsorBlockMode = settings.defaultSponsorBlockMode;
    form.selectedQueueID = DownloadQueueProfile::mainQueueID();
    // The initial link as given: leading blanks make it no link at all here.
    switch (linkKind(initialURL)) {
        case LinkKind::live:
            form.sourceKind = DownloadSourceKind::mediaAdapter;
            form.isLiveRecording = true;
            break;
        case LinkKind::media: form.sourceKind = DownloadSourceKind::mediaAdapter; break;
        case LinkKind::none: break;
    }
    // Taken last, once the settings and the link's mode are in, so holdsTypedOptions compares with
    // the form as it opened. Values that came from the settings do not count as typed.
    form.opening = std::make_shared<const NewDownloadFormState>(form);
    return form;
}

std::vector<BulkParsedLink> NewDownloadFormState::fieldLinks() const { return BulkURLParser::extract(urlInput); }

std::optional<std::string> NewDownloadFormState::severalLinksNote(zanth::ZanthLanguage language) const {
    const std::size_t count = fieldLinks().size();
    if (count < 2) return std::nullopt;
    const std::string number = zanth::number::formatInteger(static_cast<std::int64_t>(count));
    return zanth::zanthText(
        number + " links: Start adds the first with these options and opens the others in Bulk Import.",
        number + " bağlantı: Başlat ilkini bu seçeneklerle ekler, diğerlerini Toplu İçe Aktarma'da açar.", language);
}

std::string NewDownloadFormState::otherLinksText() const {
    const std::vector<BulkParsedLink> links = fieldLinks();
    std::string text;
    // The first link is left out because startLink takes it. Each other one gets its own line with
    // its checksum after it, so the two stay together.
    for (std::size_t i = 1; i < links.size(); ++i) {
        text += links[i].urlString;
        if (links[i].expectedSHA256) text += " " + *links[i].expectedSHA256;
        text += "\n";
    }
    return text;
}

bool NewDownloadFormState::holdsTypedOptions() const {
    const auto typed = [](const NewDownloadFormState& f) {
        // Ties references, so nothing is copied. A new option field must be added here, or typing
        // in it goes unnoticed. The link, the mode and the live switch are left out: a change in
        // those alone answers false.
        return std::tie(f.customFileName, f.destinationDirectory, f.segmentCount, f.expectedSHA256, f.mediaOptions,
                        f.clipStartInput, f.clipEndInput, f.liveFromStart, f.liveMaxMinutes, f.basicAuthUsername,
                        f.basicAuthPassword, f.customHeadersText, f.overrideProxyURL, f.taskSpeedLimitMBps,
                        f.selectedQueueID);
    };
    const NewDownloadFormState blank;
    // A form without an opening snapshot is compared with the built-in defaults.
    return typed(*this) != typed(opening ? *opening : blank);
}

void NewDownloadFormState::editURL(std::string text) {
    urlInput = std::move(text);
    // Only a link that looks like live or media changes the mode. A plain one leaves it as it is,
    // so a mode chosen by hand survives typing, and a media link leaves the live switch alone.
    switch (linkKind(trimmed(urlInput))) {
        case LinkKind::live:
            sourceKind = DownloadSourceKind::mediaAdapter;
            isLiveRecording = true;
            break;
        case LinkKind::media: sourceKind = DownloadSourceKind::mediaAdapter; break;
        case LinkKind::none: break;
    }
}

void NewDownloadFormState::takeArrivedURL(std::string url) {
    urlInput = std::move(url);
    const LinkKind kind = linkKind(trimmed(urlInput));
    // An arrived link sets the mode and the live switch afresh. After a live link, a plain one
    // brings back directHTTP and turns live off, which editURL would not do.
    sourceKind = kind == LinkKind::none ? DownloadSourceKind::directHTTP : DownloadSourceKind::mediaAdapter;
    isLiveRecording = kind == LinkKind::live;
}

void NewDownloadFormState::chooseMode(DownloadSourceKind kind) {
    // Live recording stays as set: a live request goes to the media tool whichever pill is chosen.
    sourceKind = kind;
}

void NewDownloadFormState::probeStarted() {
    isProbingMedia = true;
    probeError.reset();
}

void NewDownloadFormState::probeSucceeded(const std::string& url, MediaMetadataInfo info) {
    probedMetadata = std::move(info);
    // The address that was probed, not the field's present text, which may have changed while the
    // probe ran. It is trimmed because the later comparisons trim the field too, so blanks around
    // the link do not discard the result.
    probedURL = trimmed(url);
    isProbingMedia = false;
}

void NewDownloadFormState::probeFailed(std::string message) {
    // Metadata from an earlier probe stays, and still counts only while probedURL matches the
    // field.
    probeError = std::move(message);
    isProbingMedia = false;
}

bool NewDownloadFormState::probeEnabled(bool ytDlpAvailable) const {
    return !urlInput.empty() && !isProbingMedia && ytDlpAvailable;
}

ClipRangeValidation NewDownloadFormState::clipValidation(zanth::ZanthLanguage language) const {
    return MediaClipRangeParser::validate(clipStartInput, clipEndInput, language);
}

bool NewDownloadFormState::proxyOverrideInvalid() const {
    const std::string proxy = trimmed(overrideProxyURL);
    // An empty field means no override and is no mistake; only a text the validator turns down is.
    return !proxy.empty() && !NetworkProxyConfig::validatedProxyURLString(proxy);
}

bool NewDownloadFormState::customHeadersInvalid() const {
    std::string_view rest = customHeadersText;
    while (!rest.empty()) {
        // Without a further line break the search gives npos, which the minimum turns into the end
        // of the text, so the last line is checked too.
        const std::size_t end = std::min(rest.find_first_of("\r\n"), rest.size());
        const std::string line = trimmed(rest.substr(0, end));
        // Drops the line and its break. "\r\n" is cut after "\r", and the "\n" left over reads as
        // a blank line, which is skipped below.
        rest.remove_prefix(std::min(end + 1, rest.size()));
        // A line the parser skips on purpose (blank, a comment) is no mistake.
        if (line.empty() || line.front() == '#') continue;
        // Parsed line by line, so a line that yields no header is found even among good ones.
        if (HTTPAuthHeaderHelper::parseCustomHeaderLines(line).empty()) return true;
    }
    return false;
}

std::optional<std::string> NewDownloadFormState::linkProblem(zanth::ZanthLanguage language) const {
    // The validator answers by throwing. A DownloadError becomes the text to show; anything else
    // goes on to the caller.
    try {
        SmartFolderRouter::validateHTTPURL(startLink().link);
    } catch (const DownloadError& error) {
        return error.errorDescription(language);
    }
    return std::nullopt;
}

// linkProblem is not asked here, so a true answer does not mean that the link passes the
// validator.
bool NewDownloadFormState::startEnabled(zanth::ZanthLanguage language) const {
    if (trimmed(urlInput).empty()) return false;
    if (proxyOverrideInvalid() || customHeadersInvalid()) return false;
    if (sourceKind != DownloadSourceKind::directHTTP &&
        clipValidation(language).kind == ClipRangeValidation::Kind::invalid) {
        return false;
    }
    return true;
}

std::optional<std::string> NewDownloadFormState::previewSmartSubfolder(const FetchwellSettings& settings) const {
    if (!settings.enableSmartFolders) return std::nullopt;
    // Media goes by the chosen quality alone, so its folder shows even before a link is typed.
    if (sourceKind == DownloadSourceKind::mediaAdapter) {
        return isAudioOnly(mediaOptions.quality) ? "Audio" : "Videos";
    }
    if (trimmed(urlInput).empty()) return std::nullopt;
    const std::string url = startLink().link;
    // The same check as in linkProblem, but here any failure just means there is no preview.
    try {
        SmartFolderRouter::validateHTTPURL(url);
    } catch (...) {
        return std::nullopt;
    }
    // A typed name wins over the one suggested from the link, so its ending can change the folder
    // shown.
    const std::string fileName = customFileName.empty() ? SmartFolderRouter::suggestedFileName(url) : customFileName;
    return SmartFolderRouter::resolveDestination(fileName, url, std::filesystem::path(destinationDirectory),
                                                 settings.smartRules, true)
        .subfolder;
}

// Picks the headers that request lets through to the media tool, in whatever case they were typed.
bool isMediaToolHeader(std::string_view name) {
    return sameHeaderName(name, "Referer") || sameHeaderName(name, "Origin") || sameHeaderName(name, "User-Agent");
}

std::map<std::string, std::string> newDownloadHeaders(std::string_view headerLines, std::string_view username,
                                                      std::string_view password) {
    std::map<std::string, std::string> headers = HTTPAuthHeaderHelper::parseCustomHeaderLines(headerLines);
    if (auto basic = HTTPAuthHeaderHelper::basicAuthorizationHeader(username, password)) {
        // The map tells "authorization" from "Authorization", so without this a typed line could
        // go out beside the one made here. The user name and password win over a typed header.
        std::erase_if(headers, [](const auto& entry) { return sameHeaderName(entry.first, "Authorization"); });
        headers["Authorization"] = std::move(*basic);
    }
    return headers;
}

GivenLink NewDownloadFormState::startLink() const {
    std::vector<BulkParsedLink> links = fieldLinks();
    // With several links the first goes with its own checksum; otherLinksText gives the rest.
    if (links.size() > 1) return {std::move(links.front().urlString), std::move(links.front().expectedSHA256)};
    // One link, with the checksum after it where there is one; the rest taken whole, as a second
    // start takes it: a blank in its path is %20.
    return givenLink(urlInput);
}

EnqueueDownloadRequest NewDownloadFormState::request() const {
    const bool media = sourceKind == DownloadSourceKind::mediaAdapter || isLiveRecording;
    EnqueueDownloadRequest request;
    GivenLink start = startLink();
    // Only the link is moved out; the digest is still needed below.
    request.urlString = std::move(start.link);
    request.customFileName = nonEmpty(customFileName);
    request.baseDestinationDirectory = destinationDirectory;
    request.segmentCount = segmentCount;
    // The checksum field, else the checksum given after the link.
    request.expectedSHA256 = nonEmpty(expectedSHA256);
    if (!request.expectedSHA256) request.expectedSHA256 = std::move(start.digest);
    request.sourceKind = media ? DownloadSourceKind::mediaAdapter : sourceKind;
    if (media) {
        // A copy, so the form keeps its own options and can build the request again.
        MediaDownloadOptions options = mediaOptions;
        // A time of blanks alone becomes no limit at that end of the clip.
        options.clipStartTime = nonEmpty(trimmed(clipStartInput));
        options.clipEndTime = nonEmpty(trimmed(clipEndInput));
        if (isLiveRecording) {
            LiveStreamOptions live;
            live.isLiveRecording = true;
            live.liveFromStart = liveFromStart;
            // 90 minutes give 5,400 seconds; 0 leaves the recording without a limit. The value is
            // widened before it is multiplied, so the product cannot overflow an int.
            if (liveMaxMinutes >= 1) live.maxDurationSeconds = std::int64_t{liveMaxMinutes} * 60;
            options.liveOptions = live;
        } else {
            // Clears live options that mediaOptions may carry, so a download that is not live
            // never has them.
            options.liveOptions.reset();
        }
        request.mediaOptions = std::move(options);
        // The media tool takes headers on its command line: no credentials go there.
        for (auto& [name, value] : HTTPAuthHeaderHelper::parseCustomHeaderLines(customHeadersText)) {
            if (isMediaToolHeader(name)) request.customHeaders.emplace(name, value);
        }
    } else {
        // The user name and password are used only for a download that does not go to the media
        // tool.
        request.customHeaders = newDownloadHeaders(customHeadersText, basicAuthUsername, basicAuthPassword);
    }
    // A result of an earlier link would give this download another page's picture.
    if (probedMetadata && probedURL == trimmed(urlInput))
        request.thumbnailURLString = probedMetadata->thumbnailURLString;
    request.proxyURLString = NetworkProxyConfig::validatedProxyURLString(overrideProxyURL);
    // Counted in decimal megabytes: 5 becomes 5,000,000 bytes per second. Below 1 no limit is set.
    if (taskSpeedLimitMBps >= 1) request.speedLimitBytesPerSec = std::int64_t{taskSpeedLimitMBps} * 1'000'000;
    request.queueID = selectedQueueID;
    return request;
}

std::optional<HTTPRequest> NewDownloadFormState::thumbnailRequest(const FetchwellSettings& settings) const {
    // The same match as in request: a picture is fetched only while the field still holds the
    // probed link.
    if (!probedMetadata || probedURL != trimmed(urlInput) || !probedMetadata->thumbnailURLString) return std::nullopt;
    const std::string url = trimmed(*probedMetadata->thumbnailURLString);
    const auto colon = url.find("://");
    if (colon == std::string::npos) return std::nullopt;
    std::string scheme = url.substr(0, colon);
    for (char& c : scheme) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (scheme != "http" && scheme != "https") return std::nullopt;
    // A proxy entry that cannot be used stops the fetch here, instead of letting it go out some
    // other way than the one typed.
    if (proxyOverrideInvalid()) return std::nullopt;
    HTTPRequest get;
    get.url = url;
    // A typed override wins; an empty one leaves the choice to the proxy settings.
    get.proxyURLString = trimmed(overrideProxyURL).empty()
                             ? settings.proxy.effectiveProxyURLString()
                             : NetworkProxyConfig::validatedProxyURLString(overrideProxyURL);
    get.requestTimeout = std::chrono::seconds(6);
    get.headTimeout = std::chrono::seconds(6);
    get.resourceTimeout = std::chrono::seconds(15);
    get.maxRedirects = 4;
    return get;
}

std::optional<std::string> fetchProbeThumbnail(const HTTPRequest& get, std::stop_token stop, std::size_t limit) {
    try {
        // One byte past the limit tells a body that is too large from one that just fits.
        CappedHTTPGetResult result = cappedHTTPGet(get, limit + 1, std::move(stop));
        if (result.head.statusCode < 200 || result.head.statusCode > 299) return std::nullopt;
        // With a limit of 100, a body of 100 bytes is kept and one of 101 is refused; an empty
        // body counts as no picture.
        if (result.body.empty() || result.body.size() > limit) return std::nullopt;
        return std::move(result.body);
    } catch (...) {
        // Whatever the fetch throws means no picture, so the caller has no exception to handle.
        return std::nullopt;
    }
}

std::string probedHeightsText(const std::vector<std::int64_t>& heights) {
    std::string text;
    // The first four in the order given: 2160, 1440, 1080, 720 and 480 read "2160p, 1440p, 1080p,
    // 720p". No heights give an empty text.
    for (std::size_t i = 0; i < heights.size() && i < 4; ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(heights[i]) + "p";
    }
    return text;
}

}  // namespace fetchwell
