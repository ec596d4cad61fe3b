/*
 * Pins down how SmartFolderRouter's static helpers read links, response headers and typed playlist
 * selections. The tests share no state and touch no network: literal strings go in, and the
 * returned value or thrown DownloadError is compared. Table cases stream their input into the
 * failure message, so a broken row can be told from its neighbours. Many expectations fix
 * precedence or the order of steps, such as decoding before path stripping, so a change in a
 * helper can break one row while the simple ones still pass.
 */
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/model/DownloadError.h"
#include "core/model/SmartFolderRouter.h"

using fetchwell::DownloadError;
using fetchwell::SmartFolderRouter;

namespace {

// Turns the expected throw into a value, so one case can check both kind and text. If nothing is
// thrown, it records a non-fatal failure and returns a filler error, which lets the remaining
// cases run.
DownloadError validationError(const std::string& text) {
    try {
        SmartFolderRouter::validateHTTPURL(text);
    } catch (const DownloadError& e) {
        return e;
    }
    ADD_FAILURE() << "accepted: " << text;
    return DownloadError::invalidResponse();
}

}  // namespace

TEST(ValidateHTTPURL, AcceptsHttpAndHttpsOnly) {
    // Surrounding whitespace is trimmed, but the letter case of scheme and host is kept as typed.
    EXPECT_EQ(SmartFolderRouter::validateHTTPURL("  HTTPS://Host/x \n"), "HTTPS://Host/x");
    EXPECT_EQ(SmartFolderRouter::validateHTTPURL("http://127.0.0.1:8080/a?b=c"), "http://127.0.0.1:8080/a?b=c");

    struct Case {
        std::string input;
        DownloadError::Kind kind;
        std::string carried;
    };
    const std::vector<Case> cases{
        {"host/x", DownloadError::Kind::invalidURL, "host/x"},
        {"  ", DownloadError::Kind::invalidURL, ""},
        {"mailto:a@b.c", DownloadError::Kind::invalidURL, "mailto:a@b.c"},
        {"file:///etc/passwd", DownloadError::Kind::invalidURL, "file:///etc/passwd"},
        {"http://", DownloadError::Kind::invalidURL, "http://"},
        {"https://a b/", DownloadError::Kind::invalidURL, "https://a b/"},
        {std::string("http://h/\0x", 11), DownloadError::Kind::invalidURL, std::string("http://h/\0x", 11)},
        {"ftp://host/x", DownloadError::Kind::unsupportedScheme, "ftp"},
        {"FTP://host/x", DownloadError::Kind::unsupportedScheme, "ftp"},
        {"javascript://host/x", DownloadError::Kind::unsupportedScheme, "javascript"},
    };
    for (const auto& c : cases) {
        auto error = validationError(c.input);
        EXPECT_EQ(error.kind(), c.kind) << c.input;
        EXPECT_EQ(error.text(), c.carried) << c.input;
    }
}

TEST(ContentDisposition, FileNames) {
    // A usable filename* beats an earlier plain filename, and percent escapes are decoded in
    // filename* alone. A bad escape (%ZZ) or bytes that are not UTF-8 (%FF) make it fall back to
    // the plain name. Directories are cut off after decoding, so "..%2F..%2Fetc%2Fx.conf" also
    // ends as "x.conf", and a leading dot is dropped. An empty name counts as none.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases{
        {"attachment; filename=\"report final.pdf\"", "report final.pdf"},
        {"attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf", "r\xC3\xA9sum\xC3\xA9.pdf"},
        {"attachment; filename=\"plain.pdf\"; FILENAME*=utf-8''ext%20ended.pdf", "ext ended.pdf"},
        {"attachment; filename=a%20b.txt", "a%20b.txt"},
        {"attachment; filename=\"../../etc/x.conf\"", "x.conf"},
        {"attachment; filename*=UTF-8''..%2F..%2Fetc%2Fx.conf", "x.conf"},
        {"attachment; filename*=UTF-8''%ZZbad.txt; filename=fallback.txt", "fallback.txt"},
        {"attachment; filename*=UTF-8''%FF.txt; filename=fallback.txt", "fallback.txt"},
        {"attachment; filename=\".hidden\"", "hidden"},
        {"attachment; filename=\"\"", std::nullopt},
        {"inline", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [header, expected] : cases) {
        EXPECT_EQ(SmartFolderRouter::extractFileName(header), expected) << header.value_or("<none>");
    }
}

TEST(SuggestedFileName, FromHeaderOrLink) {
    EXPECT_EQ(SmartFolderRouter::suggestedFileName("https://h.org/files/My%20Setup.dmg"), "My Setup.dmg");
    // A name in the header wins over the one in the link.
    EXPECT_EQ(SmartFolderRouter::suggestedFileName("https://h.org/x.bin", std::string("attachment; filename=y.zip")),
              "y.zip");
    // Decoded once only: an escaped "%" stays a literal "%41".
    EXPECT_EQ(SmartFolderRouter::suggestedFileName("https://h.org/a%2541.txt"), "a%41.txt");
    EXPECT_EQ(SmartFolderRouter::suggestedFileName("https://h.org/100%25.txt"), "100%.txt");
    // A malformed escape keeps the component as written.
    EXPECT_EQ(SmartFolderRouter::suggestedFileName("https://h.org/50%zz.txt"), "50%zz.txt");
    // A trailing slash does not hide the last path component.
    EXPECT_EQ(SmartFolderRouter::suggestedFileName("https://h.org/dir/"), "dir");
    // With no path component to use, the name is built from the host, its letter case kept.
    EXPECT_EQ(SmartFolderRouter::suggestedFileName("https://Files.Example.com/"), "Files.Example.com-download.bin");
    EXPECT_EQ(SmartFolderRouter::suggestedFileName("https://files.example.com"), "files.example.com-download.bin");
    // "%2E" decodes to a lone dot, which leaves no name once leading dots go, so the host fallback
    // applies.
    EXPECT_EQ(SmartFolderRouter::suggestedFileName("https://h.org/%2E"), "h.org-download.bin");
    // Decoding gives "a/../.secret"; the last part is ".secret", and dropping its dot leaves
    // "secret".
    EXPECT_EQ(SmartFolderRouter::suggestedFileName("https://h.org/a%2F..%2F.secret"), "secret");
    // Without a host, "download" stands in its place.
    EXPECT_EQ(SmartFolderRouter::suggestedFileName("nonsense"), "download-download.bin");
}

TEST(LinkClassification, DashSubtitleAndMediaPages) {
    // Either the path's extension, in any letter case, or a query value marks a DASH link. Such a
    // link counts as a media page even on an unknown host.
    for (const char* url : {"https://h/video/manifest.MPD", "https://h/get?format=mpd", "https://h/v?type=dash"}) {
        EXPECT_TRUE(SmartFolderRouter::isDASHURL(url)) << url;
        EXPECT_TRUE(SmartFolderRouter::looksLikeMediaPageURL(url)) << url;
    }
    EXPECT_FALSE(SmartFolderRouter::isDASHURL("https://h/video.mp4"));
    EXPECT_TRUE(SmartFolderRouter::isSubtitleURL("https://h/sub/en.VTT"));
    EXPECT_TRUE(SmartFolderRouter::isSubtitleURL("https://h/s.dfxp?x=1"));
    // "vtt" here is a whole path component, not an extension.
    EXPECT_FALSE(SmartFolderRouter::isSubtitleURL("https://h/vtt"));

    EXPECT_TRUE(SmartFolderRouter::looksLikeMediaPageURL("https://www.youtube.com/watch?v=abc"));
    EXPECT_TRUE(SmartFolderRouter::looksLikeMediaPageURL("https://vimeo.com/12345"));
    // A known video host is not enough: a path to a plain file makes it an ordinary download.
    EXPECT_FALSE(SmartFolderRouter::looksLikeMediaPageURL("https://vimeo.com/files/clip.zip"));
    EXPECT_FALSE(SmartFolderRouter::looksLikeMediaPageURL("https://archive.org/download/item/file.ogv"));
    EXPECT_FALSE(SmartFolderRouter::looksLikeMediaPageURL("https://ia800.us.archive.org/download/item/x"));
    EXPECT_FALSE(SmartFolderRouter::looksLikeMediaPageURL("https://example.com/page"));
    EXPECT_FALSE(SmartFolderRouter::looksLikeMediaPageURL("not a link"));
}

TEST(LinkClassification, ManagedExtractorHeaders) {
    EXPECT_TRUE(SmartFolderRouter::usesManagedExtractorHeaders("https://www.youtube.com/watch?v=abc"));
    EXPECT_TRUE(SmartFolderRouter::usesManagedExtractorHeaders("https://vimeo.com/123"));
    // An embedded player needs the embedding page's Referer, which only the task's headers carry.
    EXPECT_FALSE(SmartFolderRouter::usesManagedExtractorHeaders("https://player.vimeo.com/video/123"));
    // A direct manifest link is excluded even on a host whose watch pages qualify.
    EXPECT_FALSE(SmartFolderRouter::usesManagedExtractorHeaders("https://www.youtube.com/live/x.m3u8"));
    EXPECT_FALSE(SmartFolderRouter::usesManagedExtractorHeaders("https://www.youtube.com/a/manifest.mpd"));
    EXPECT_FALSE(SmartFolderRouter::usesManagedExtractorHeaders("https://example.com/watch"));
}

TEST(LinkClassification, VideoSiteAndPlaylists) {
    for (const char* url : {"https://YouTube.com/watch?v=1", "https://m.youtube.com/x", "https://youtu.be/abc",
                            "https://www.youtube-nocookie.com/embed/x"}) {
        EXPECT_TRUE(SmartFolderRouter::isYouTubeURL(url)) << url;
    }
    // These guard the host match: youtu.be must match exactly, a bare suffix test would accept
    // "notyoutube.com", and a prefix test would accept the last one.
    for (const char* url : {"https://a.youtu.be/abc", "https://notyoutube.com/", "https://youtube.com.evil.org/"}) {
        EXPECT_FALSE(SmartFolderRouter::isYouTubeURL(url)) << url;
    }

    // The key matches in any letter case, the first "list" wins, and the value is trimmed after
    // decoding: "%20PL1%20" becomes " PL1 ", then "PL1".
    EXPECT_EQ(SmartFolderRouter::extractPlaylistID("https://www.youtube.com/watch?v=x&LIST=%20PL1%20&list=PL2"), "PL1");
    // An empty first value ends the search; the later PL2 is not used.
    EXPECT_EQ(SmartFolderRouter::extractPlaylistID("https://www.youtube.com/watch?list=&list=PL2"), std::nullopt);
    EXPECT_EQ(SmartFolderRouter::extractPlaylistID("https://www.youtube.com/watch?list"), std::nullopt);
    EXPECT_EQ(SmartFolderRouter::extractPlaylistID("https://www.youtube.com/watch?v=x"), std::nullopt);

    EXPECT_EQ(SmartFolderRouter::canonicalPlaylistURL("https://youtu.be/abc?list=PLx"),
              "https://www.youtube.com/playlist?list=PLx");
    // Links to other hosts, and links without a playlist id, come back unchanged.
    EXPECT_EQ(SmartFolderRouter::canonicalPlaylistURL("https://example.com/watch?list=PLx"),
              "https://example.com/watch?list=PLx");
    EXPECT_EQ(SmartFolderRouter::canonicalPlaylistURL("https://www.youtube.com/watch?v=1"),
              "https://www.youtube.com/watch?v=1");
    // An id holding query syntax stays one value of "list".
    EXPECT_EQ(SmartFolderRouter::canonicalPlaylistURL("https://youtu.be/abc?list=PL%20a%26b%23c%3Dd%C3%A7"),
              "https://www.youtube.com/playlist?list=PL%20a%26b%23c%3Dd%C3%A7");
}

TEST(RequestHeaders, OriginFromReferer) {
    // The scheme is lower-cased and the host's case kept; path, query and fragment are dropped.
    EXPECT_EQ(SmartFolderRouter::originHeader(std::string("HTTPS://Site.org:8443/p?q#f")), "https://Site.org:8443");
    // A port written in the link stays, even when it is the scheme's default.
    EXPECT_EQ(SmartFolderRouter::originHeader(std::string("https://site.org:443/")), "https://site.org:443");
    EXPECT_EQ(SmartFolderRouter::originHeader(std::string("http://site.org/a")), "http://site.org");
    EXPECT_EQ(SmartFolderRouter::originHeader(std::string("ftp://site.org/")), std::nullopt);
    EXPECT_EQ(SmartFolderRouter::originHeader(std::string("garbage")), std::nullopt);
    EXPECT_EQ(SmartFolderRouter::originHeader(std::nullopt), std::nullopt);

    using Headers = std::map<std::string, std::string>;
    // Header names must be compared without regard to case, which the map's own lookup does not
    // do. Origin joins the two given headers, hence a size of 3.
    Headers withReferer{{"referer", "https://page.example:8443/watch"}, {"User-Agent", "x"}};
    auto enriched = SmartFolderRouter::enrichedRequestHeaders(withReferer);
    EXPECT_EQ(enriched.at("Origin"), "https://page.example:8443");
    EXPECT_EQ(enriched.size(), 3u);

    // An Origin in any letter case is left alone; an exact-case lookup would add a second one.
    Headers withOrigin{{"Referer", "https://a.org/"}, {"oRiGiN", "https://b.org"}};
    EXPECT_EQ(SmartFolderRouter::enrichedRequestHeaders(withOrigin), withOrigin);
    Headers ftpReferer{{"Referer", "ftp://a.org/"}};
    EXPECT_EQ(SmartFolderRouter::enrichedRequestHeaders(ftpReferer), ftpReferer);
}

TEST(PlaylistSelection, RangesAndPrefixes) {
    using Set = std::set<int>;
    // With 10 entries, "9-7" is read as 7 to 9, while "x", 0 and 40 are skipped without spoiling
    // the rest.
    EXPECT_EQ(SmartFolderRouter::parseSelectionRange("1-3, 5, 9-7, x, 0, 40", 10), (Set{1, 2, 3, 5, 7, 8, 9}));
    EXPECT_EQ(SmartFolderRouter::parseSelectionRange("1-3", 0), Set{});
    EXPECT_EQ(SmartFolderRouter::parseSelectionRange("0-2", 10), (Set{1, 2}));
    EXPECT_EQ(SmartFolderRouter::parseSelectionRange("+4", 10), Set{4});
    EXPECT_EQ(SmartFolderRouter::parseSelectionRange("3-, -5, 1-5-7, ,,", 10), Set{});
    // An end may carry a sign: "5--7" reaches down to the first entry, "2-+3" is 2 to 3.
    EXPECT_EQ(SmartFolderRouter::parseSelectionRange("5--7", 10), (Set{1, 2, 3, 4, 5}));
    EXPECT_EQ(SmartFolderRouter::parseSelectionRange("2-+3", 10), (Set{2, 3}));
    // A dash before the first number is not a sign: "-5-7" means 5 to 7. Read as minus 5, it would
    // also select 1 to 4.
    EXPECT_EQ(SmartFolderRouter::parseSelectionRange("-5-7, +8-+9", 10), (Set{5, 6, 7, 8, 9}));
    EXPECT_EQ(SmartFolderRouter::parseSelectionRange("5-, 5--, 5-+", 10), Set{});
    EXPECT_EQ(SmartFolderRouter::parseSelectionRange(" 2 - 3 \n", 10), (Set{2, 3}));
    // This end does not fit in 64 bits, so the whole entry is dropped rather than cut to 10.
    EXPECT_EQ(SmartFolderRouter::parseSelectionRange("8-99999999999999999999", 10), Set{});
    // The largest signed 64-bit value still parses and is cut to the entry count. The cut has to
    // come before any walk over the range, which would otherwise not finish in practical time.
    EXPECT_EQ(SmartFolderRouter::parseSelectionRange("1-9223372036854775807", 3), (Set{1, 2, 3}));

    // Numbers below 1 are raised to 1, and the width is at least two digits.
    EXPECT_EQ(SmartFolderRouter::numberedPlaylistPrefix(0, 5), "01 - ");
    EXPECT_EQ(SmartFolderRouter::numberedPlaylistPrefix(12, 99), "12 - ");
    // The width follows the digits of the total: 100 has three, so 7 becomes "007". A longer
    // number is not shortened.
    EXPECT_EQ(SmartFolderRouter::numberedPlaylistPrefix(7, 100), "007 - ");
    EXPECT_EQ(SmartFolderRouter::numberedPlaylistPrefix(1234, 5), "1234 - ");
    // A playlist entry's index is 64-bit: one past the 32-bit range is printed in full.
    EXPECT_EQ(SmartFolderRouter::numberedPlaylistPrefix(4'294'967'297, 3), "4294967297 - ");
}
