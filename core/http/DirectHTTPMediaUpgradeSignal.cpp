/*
 * Decides from a finished probe whether a direct link leads to a stream manifest or a media page.
 * Manifest types are tested first and settle the matter alone; HTML must also pass the caller's
 * switch, the host test and the size limit. An empty result leaves the link an ordinary download.
 */
#include "core/http/DirectHTTPMediaUpgradeSignal.h"

#include <initializer_list>
#include <string_view>

#include "core/http/DownloadProbeResult.h"
#include "kit/net/CurlURL.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace {

bool isOneOf(const std::string& value, std::initializer_list<std::string_view> candidates) {
    for (auto candidate : candidates) {
        if (value == candidate) return true;
    }
    return false;
}

// Lower-cased, without the brackets of an IPv6 literal; empty when there is none.
std::string lowercasedHost(const std::string& url) {
    zanth::CurlURL parsed;
    // An address that cannot be parsed gives an empty host, which matches no local name, so its
    // page can still be upgraded.
    if (!parsed.parse(url)) return {};
    std::string host = parsed.part(CURLUPART_HOST).value_or(std::string{});
    // "[::1]" has 5 characters, so substr(1, 3) leaves "::1", the form the local host list uses.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return zanth::text::lowercased(host);
}

}  // namespace

std::optional<DirectHTTPMediaUpgradeSignal> detectMediaUpgradeSignal(const DownloadProbeResult& probe,
                                                                     bool allowHTMLUpgrade) {
    // A missing type becomes empty text, which matches no list and ends as no signal.
    const std::string mime =
        zanth::text::trimWhitespaceAndNewlines(zanth::text::lowercased(probe.mimeType.value_or(std::string{})));

    // Manifests are never useful as files, whatever their size or host.
    if (isOneOf(mime, {"application/vnd.apple.mpegurl", "application/x-mpegurl", "audio/mpegurl", "audio/x-mpegurl"}))
        return DirectHTTPMediaUpgradeSignal::hlsManifest(probe.finalURL);
    if (mime == "application/dash+xml") return DirectHTTPMediaUpgradeSignal::dashManifest(probe.finalURL);

    if (!allowHTMLUpgrade) return std::nullopt;
    if (!isOneOf(mime, {"text/html", "application/xhtml+xml"})) return std::nullopt;
    // Pages of local servers are what the user asked for.
    if (isOneOf(lowercasedHost(probe.finalURL), {"127.0.0.1", "localhost", "::1"})) return std::nullopt;
    // An unknown length passes, and so does one of exactly the limit.
    if (probe.contentLength && *probe.contentLength > kMaximumMediaPageBytes) return std::nullopt;
    return DirectHTTPMediaUpgradeSignal::htmlMediaPage(probe.finalURL);
}

}  // namespace fetchwell
