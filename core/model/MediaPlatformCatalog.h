#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace fetchwell {

// What the application knows about outside media sites: host tables and pure link tests.
// Every operation is static, never fails and may be called from any thread; the tables are
// built once on first use and never change afterwards. URLs are passed as their text.
struct MediaPlatformCatalog {
    // Hashes and compares by text so that a host can be looked up as a string_view.
    struct HostHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    using HostSet = std::unordered_set<std::string, HostHash, std::equal_to<>>;

    // Lower-case hosts without "www.", in their fixed order.
    static const std::vector<std::string_view>& mediaSiteHosts();
    static const HostSet& mediaSiteHostSet();
    // Embeddable players and hosted-video services whose media needs the embedding page as Referer.
    static const HostSet& refererRequiredEmbedHostSet();

    // The host is the domain or one of its subdomains (no case change).
    static bool hostMatches(std::string_view host, std::string_view domain);
    // The host itself or one of its parent domains is in the set. The caller lower-cases the host.
    static bool containsHost(std::string_view host, const HostSet& set);
    static bool isKnownMediaSiteHost(std::string_view host);

    // False for stream manifests, hosts that need the page's Referer, and unknown hosts.
    static bool usesManagedExtractorHeaders(std::string_view url);
    // The canonical form of a media link (front-ends, mirrors and link fixers rewritten), or the
    // given text unchanged.
    static std::string normalizedMediaURL(std::string_view url);
    // The link names a playlist, album, channel tab, course, series or podcast listing.
    static bool looksLikePlaylistURL(std::string_view url);
    // The path has the shape of a media page of a self-hosted video platform.
    static bool matchesCustomDomainMediaSignature(std::string_view url);

    // The link names an HLS playlist: ".m3u8"/".m3u" path, or an HLS marker in path or query.
    // A text that does not parse as a URL is not one.
    static bool isHLSURL(std::string_view url);
    // The YouTube video id of a link (after normalisation), exactly as written in the link;
    // nothing for other sites, invalid ids or text that is not a URL.
    static std::optional<std::string> extractYouTubeVideoID(std::string_view link);
};

}  // namespace fetchwell
