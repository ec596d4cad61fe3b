/*
 * Checks the text rules that sort media links and extractor errors, without touching the network.
 * Most tests hold a table of inputs with expected answers and pass it row by row through one
 * static function of the catalogue, the HLS engine or the media adapter. The checks in those loops
 * are EXPECT checks that print the input, so one bad row doesn't hide the rows after it. The first
 * test examines the host tables themselves, whose shape the link rules depend on. The tests build
 * their own rows and pass nothing to one another, so their order doesn't matter.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "core/media/HLSDownloadEngine.h"
#include "core/media/MediaAdapterService.h"
#include "core/media/MediaThumbnailService.h"
#include "core/model/MediaPlatformCatalog.h"

using fetchwell::HLSDownloadEngine;
using fetchwell::MediaAdapterService;
using fetchwell::MediaPlatformCatalog;
using fetchwell::MediaThumbnailService;

namespace {

// Expected text is compared in full, so a row for a link that must stay as it is writes the same
// link twice.
struct TextCase {
    std::string input;
    std::string expected;
};

// Rows are filled by position, input first, so a new field belongs at the end with a default
// value.
struct BoolCase {
    std::string input;
    bool expected;
};

}  // namespace

TEST(MediaPlatformCatalogTables, HostsAreCanonicalUniqueAndCoverTheEmbedSet) {
    const auto& hosts = MediaPlatformCatalog::mediaSiteHosts();
    // This has to be an ASSERT: the next lines read entries 0 to 2, and with a shorter table they
    // would read past its end.
    ASSERT_GE(hosts.size(), 3u);
    // The position of the first three hosts is part of the check. Adding hosts at the end of the
    // table is fine, but putting one before these three fails here.
    EXPECT_EQ(hosts[0], "youtube.com");
    EXPECT_EQ(hosts[1], "youtu.be");
    EXPECT_EQ(hosts[2], "youtube-nocookie.com");

    // The set holds views and not copies, so the text of the host table has to outlive it.
    std::set<std::string_view> seen;
    for (auto host : hosts) {
        // insert() reports false in second when the host was already there, which is how a
        // duplicate shows up.
        EXPECT_TRUE(seen.insert(host).second) << "duplicate " << host;
        // Entries have to be bare lower-case names. containsHost changes no case, so an entry with
        // a capital letter would not match a host that its caller has already lower-cased.
        EXPECT_FALSE(host.starts_with("www.")) << host;
        for (char c : host) EXPECT_FALSE(c >= 'A' && c <= 'Z') << host;
    }
    // A set merges equal entries, so its size would fall below the list's if the list named a host
    // twice.
    EXPECT_EQ(MediaPlatformCatalog::mediaSiteHostSet().size(), hosts.size());
    // With an empty set the loop below would run zero times and pass without having checked
    // anything, so emptiness is ruled out first.
    EXPECT_FALSE(MediaPlatformCatalog::refererRequiredEmbedHostSet().empty());
    for (const auto& embed : MediaPlatformCatalog::refererRequiredEmbedHostSet()) {
        // A host that needs the Referer must also be listed as a media site. Adding one to the
        // embed set alone fails here.
        EXPECT_TRUE(seen.contains(embed)) << embed << " is not a media site";
    }
}

TEST(MediaPlatformCatalogHosts, ContainsHostWalksWholeLabelsOnly) {
    // One member has two labels and the other three. "a.b.example.com" matches once "a" and then
    // "b" are dropped, and "player.video.example.org" after dropping "player". "example.org" has
    // no match, since shortening it further can't lead to "video.example.org".
    const MediaPlatformCatalog::HostSet set{"example.com", "video.example.org"};
    const BoolCase cases[] = {
        {"example.com", true},
        {"a.b.example.com", true},  // two-level subdomain
        {"player.video.example.org", true},
        {"example.org", false},     // a parent of a member is not a member
        {"notexample.com", false},  // ends with the text, but not at a label
        {"example.com.", false},    // a trailing dot ends the walk
        {"com", false},
        {"", false},
        {"EXAMPLE.com", false},  // no case change: callers lower-case
    };
    for (const auto& c : cases) EXPECT_EQ(MediaPlatformCatalog::containsHost(c.input, set), c.expected) << c.input;

    // The same label rule against a single host: "m.youtube.com" has a dot before the matching
    // text, while in "fakeyoutube.com" the character there is an "e".
    EXPECT_TRUE(MediaPlatformCatalog::hostMatches("m.youtube.com", "youtube.com"));
    EXPECT_FALSE(MediaPlatformCatalog::hostMatches("fakeyoutube.com", "youtube.com"));
    EXPECT_TRUE(MediaPlatformCatalog::isKnownMediaSiteHost("WWW.YouTube.COM"));
    EXPECT_FALSE(MediaPlatformCatalog::isKnownMediaSiteHost("example.invalid"));
}

TEST(MediaPlatformCatalogHosts, ManagedExtractorHeaders) {
    // A row is true when the host is a known media site, is not in the Referer table and the link
    // is no stream manifest. "player.vimeo.com" would pass as a subdomain of "vimeo.com", so the
    // Referer table has to overrule the site match. In the same way a manifest path or
    // "format=mpd" overrules a known host.
    const BoolCase cases[] = {
        {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", true},
        {"https://vimeo.com/12345", true},
        {"https://player.vimeo.com/video/12345", false},     // in both tables: needs the Referer
        {"https://www.youtube.com/live/index.m3u8", false},  // HLS even on a known site
        {"https://vimeo.com/manifest.mpd", false},           // DASH
        {"https://vimeo.com/play?format=mpd", false},
        {"https://example.com/video", false},
        {"file:///tmp/video.mp4", false},
        {"not a url", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MediaPlatformCatalog::usesManagedExtractorHeaders(c.input), c.expected) << c.input;
}

TEST(MediaPlatformCatalogNormalize, RewritesFrontEndsMirrorsAndLinkFixers) {
    const TextCase cases[] = {
        // "www." only matters for the lookup; scheme becomes https; every query item stays.
        {"http://www.yewtu.be/watch?v=dQw4w9WgXcQ&t=42", "https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42"},
        {"http://fxtwitter.com/user/status/123", "https://x.com/user/status/123"},
        {"https://mobile.twitter.com/user/status/1", "https://x.com/user/status/1"},
        {"http://vxtwitter.com:8080/a/b?c=d#frag", "https://x.com:8080/a/b?c=d#frag"},
        {"https://instagr.am/p/abc/", "https://www.instagram.com/p/abc/"},
        {"https://bskyx.app/profile/a/post/b", "https://bsky.app/profile/a/post/b"},
        // Hosts in no table keep everything, including scheme and "www.".
        {"http://www.example.com/watch?v=dQw4w9WgXcQ", "http://www.example.com/watch?v=dQw4w9WgXcQ"},
        // Front-end fragments outside the table: only qualifying watch and playlist links.
        {"http://invidious.example.org/watch?v=dQw4w9WgXcQ", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
        {"https://invidious.example.org/watch?v=abc", "https://invidious.example.org/watch?v=abc"},
        {"https://invidious.example.org/watch?v=abc&v=dQw4w9WgXcQ",
         "https://invidious.example.org/watch?v=abc&v=dQw4w9WgXcQ"},
        {"https://piped.example.net/playlist?list=PL123", "https://www.youtube.com/playlist?list=PL123"},
        {"https://piped.example.net/playlist?list=&list=PL1", "https://www.youtube.com/playlist?list=&list=PL1"},
        {"https://piped.example.net/playlist?list=", "https://piped.example.net/playlist?list="},
        {"https://yewtu.example/channel/abc", "https://yewtu.example/channel/abc"},
        // Not a URL at all.
        {"not a url", "not a url"},
        {"", ""},
    };
    // Text that is no link, the empty string included, has to come back unchanged, so callers need
    // no check of their own beforehand.
    for (const auto& c : cases) EXPECT_EQ(MediaPlatformCatalog::normalizedMediaURL(c.input), c.expected) << c.input;
}

TEST(MediaPlatformCatalogPlaylist, PerSiteAndGenericRules) {
    const BoolCase cases[] = {
        {"https://www.youtube.com/playlist?list=PL1", true},
        {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PL1", true},
        {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=%20", false},
        {"https://www.youtube.com/@channel/videos", true},
        {"https://www.youtube.com/@channel/shorts/", true},
        {"https://www.youtube.com/videos", false},  // one segment only
        {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", false},
        {"https://yewtu.be/@channel/playlists", true},
        {"https://soundcloud.com/artist/sets/album", true},
        {"https://vimeo.com/showcase/123", true},
        {"https://artist.bandcamp.com/album/name", true},
        {"https://artist.bandcamp.com/track/name", false},
        {"https://www.udemy.com/course/learn-things/", true},
        {"https://www.udemy.com/course/learn-things/lecture/123", false},
        {"https://frontendmasters.com/courses/react/", true},
        {"https://frontendmasters.com/courses/react/intro/", false},
        {"https://www.rtve.es/play/videos/serie-name/", true},
        {"https://www.rtve.es/play/videos/serie-name/episode/123/", false},
        {"https://www.lecturio.com/medical/#/course/anatomy", true},
        {"https://www.lecturio.de/medizin/", false},
        {"https://music.yandex.com/users/a/playlists/3", true},
        {"https://www.puhutv.com/dizi-adi-detay", true},
        {"https://www.podchaser.com/podcasts/show-123", true},
        {"https://www.podchaser.com/podcasts/show-123/episodes/ep-1", false},
        {"https://www.pbs.org/show/nova/", true},
        {"https://www.pbs.org/show/nova/episodes/", false},
        {"https://example.com/feeds/show.RSS", true},  // any host
        {"https://example.com/site/feed/podcast/", true},
        {"https://tube.example/w/p/abc123", true},
        {"https://tube.example/w/abcdefghij12", false},
        {"https://tube.example/videos/watch/playlist/123", true},
        {"https://example.com/watch", false},
        {"file:///music/sets/x", false},
        {"not a url", false},
    };
    for (const auto& c : cases) EXPECT_EQ(MediaPlatformCatalog::looksLikePlaylistURL(c.input), c.expected) << c.input;
}

TEST(MediaPlatformCatalogSignature, SelfHostedPlatformPaths) {
    // For watch links the host has to look like a front-end as well: the same
    // "/watch?v=dQw4w9WgXcQ" is accepted on "invidious.example.org" and refused on "example.com".
    // Other rows go by path alone, including the length of the id: "/w/abcdefghij12" has 12
    // characters and passes, "/w/short" has 5 and fails. The empty "list=" passes here, although
    // normalizedMediaURL leaves such a link alone.
    const BoolCase cases[] = {
        {"https://invidious.example.org/watch?v=dQw4w9WgXcQ", true},
        {"https://invidious.example.org/watch?v=abc", false},
        {"https://invidious.example.org/playlist?list=", true},  // no list value needed here
        {"https://piped.example.net/playlist/abc", true},
        {"https://uni.example.edu/Panopto/Pages/Viewer.aspx?id=1", true},
        {"https://lectures.example.edu/Mediasite/Play/abc", true},
        {"https://video.example.com/p/123/sp/12300/embedIframeJs/uiconf_id/1", true},
        {"https://tube.example/w/abcdefghij12", true},
        {"https://tube.example/w/short", false},
        {"https://tube.example/videos/watch/123e4567-e89b-12d3-a456-426614174000", true},
        {"https://tube.example/VIDEOS/EMBED/abcdefghij12/", true},  // case ignored
        {"https://social.example/@User_Name/123456789012", true},   // upper case inside the class
        {"https://social.example/@user/12345", false},
        {"https://social.example/p/user/1234567890123", true},
        {"https://misskey.example/NOTES/ABCDEFGHIJ", true},  // case ignored
        {"https://gnu.example/notice/abcdefghijklmn", true},
        {"https://gnu.example/NOTICE/abcdefghijklmn", false},         // case significant
        {"https://example.com/prefix/notice/abcdefghijklmn", false},  // anchored
        {"https://example.com/watch?v=dQw4w9WgXcQ", false},
        {"not a url", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MediaPlatformCatalog::matchesCustomDomainMediaSignature(c.input), c.expected) << c.input;
}

TEST(HLSDownloadEngineLinks, IsHLSURL) {
    // Path and query are searched without regard to case. The bare word is not enough: "/m3u8"
    // fails, while ".m3u8" and "format=m3u8" pass. The last row does contain ".m3u8", but it is
    // refused because the text is no link.
    const BoolCase cases[] = {
        {"https://cdn.example.com/live/index.m3u8", true},
        {"https://cdn.example.com/LIVE/INDEX.M3U8", true},
        {"https://cdn.example.com/list.m3u", true},
        {"https://cdn.example.com/a.m3u8/segment", true},
        {"https://cdn.example.com/get/format=m3u8", true},
        {"https://cdn.example.com/play?src=x.m3u8", true},
        {"https://cdn.example.com/play?Format=M3U8", true},
        {"https://cdn.example.com/play?type=hls", true},
        {"https://cdn.example.com/video.mp4", false},
        {"https://cdn.example.com/video.mp4#x.m3u8", false},  // the fragment does not count
        {"https://cdn.example.com/m3u8", false},
        {"index.m3u8 is not a link", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HLSDownloadEngine::isHLSURL(c.input), c.expected) << c.input;
}

TEST(MediaThumbnailServiceIDs, ExtractYouTubeVideoID) {
    // An empty id means that the link must give none, which is a different result from an empty
    // string.
    struct Case {
        std::string link;
        std::optional<std::string> id;
    };
    // An id is judged by length and by characters. "abc$def%25ghi" decodes to "abc$def%ghi", which
    // has the accepted length of 11 but fails on "$" and "%". "%0AdQw4w9WgXcQ%20" passes because
    // the decoded line break and space at its ends are trimmed off. The host counts too:
    // "vimeo.com" with a well-formed "v" gives nothing.
    const Case cases[] = {
        {"https://youtu.be/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
        {"https://youtu.be/dQw4w9WgXcQ?t=10", "dQw4w9WgXcQ"},
        {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PL1", "dQw4w9WgXcQ"},
        {"https://m.youtube.com/watch?feature=share&v=dQw4w9WgXcQ", "dQw4w9WgXcQ"},
        {"https://www.youtube.com/shorts/abcDEF_-123", "abcDEF_-123"},
        {"https://www.youtube.com/EMBED/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
        {"https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
        {"https://www.youtube.com/live/dQw4w9WgXcQ?si=x", "dQw4w9WgXcQ"},
        {"http://yewtu.be/watch?v=dQw4w9WgXcQ", "dQw4w9WgXcQ"},                // front-end, normalised first
        {"https://www.youtube.com/shorts/dQw4w9WgXcQ?v=bad", "dQw4w9WgXcQ"},   // invalid "v" falls through
        {"https://www.youtube.com/watch?v=%0AdQw4w9WgXcQ%20", "dQw4w9WgXcQ"},  // never a line break in an id
        {"https://www.youtube.com/watch?v=abc", std::nullopt},                 // too short
        {"https://www.youtube.com/watch?v=abc$def%25ghi", std::nullopt},
        {"https://www.youtube.com/watch?v=abcdefghijklmnopqrstu", std::nullopt},  // 21 characters
        {"https://www.youtube.com/channel/UCabcdefgh", std::nullopt},
        {"https://www.youtu.be/dQw4w9WgXcQ", std::nullopt},  // short-link host is exact
        {"https://notyoutube.com/watch?v=dQw4w9WgXcQ", std::nullopt},
        {"https://vimeo.com/watch?v=dQw4w9WgXcQ", std::nullopt},
        {"dQw4w9WgXcQ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MediaPlatformCatalog::extractYouTubeVideoID(c.link), c.id) << c.link;
}

TEST(MediaAdapterServiceErrors, AuthenticationRequiredPhrases) {
    // The phrases are looked for anywhere in the text and without regard to case, as "Requires
    // LOGIN" shows. "Video unavailable" and a 404 have to stay false, since they say nothing about
    // signing in.
    const BoolCase cases[] = {
        {"ERROR: [youtube] abc: Sign in to confirm you're not a bot. Use --cookies-from-browser", true},
        {"ERROR: [instagram] Requires LOGIN", true},
        {"This video is only available to Patrons", true},
        {"ERROR: Private video", true},
        {"Join this channel to get access to members-only content", true},
        {"ERROR: [twitter] NSFW tweet requires authentication", true},
        {"Video unavailable", false},
        {"HTTP Error 404: Not Found", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MediaAdapterService::isAuthenticationRequiredError(c.input), c.expected) << c.input;
}
