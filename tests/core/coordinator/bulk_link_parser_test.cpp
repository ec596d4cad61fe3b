/*
 * Checks how BulkURLParser::extract turns pasted text into rows, one for each distinct link in
 * order of first appearance. Small tables cover where a link starts and ends, and which checksum
 * belongs to it. A generated list of 36'000 lines then holds long input to the same order,
 * duplicate and digest rules. The last test looks at what a row derives from its address: file
 * name, source kind and playlist flag.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/coordinator/BulkURLParser.h"

namespace fetchwell {
namespace {

// Reduces rows to their addresses for comparison, and on the way checks for each row that the id
// is the address itself.
std::vector<std::string> urls(const std::vector<BulkParsedLink>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
        EXPECT_EQ(row.id, row.urlString);
        out.push_back(row.urlString);
    }
    return out;
}

TEST(BulkLinks, FindsDistinctLinksInOrder) {
    struct Case {
        const char* label;
        const char* text;
        std::vector<std::string> expected;
    };
    // Closing marks after a link are dropped even when stacked, as in ">!?", while letter case is
    // kept. A "#" starts a comment line even after blanks. The escaped bytes are UTF-8: E2 80 A8
    // is the line separator, C2 85 the next-line character and C2 A0 the no-break space. Each must
    // end a link, and stray invalid bytes must not swallow one.
    const Case cases[] = {
        {"trailing full stop", "See https://a.example/file.zip.", {"https://a.example/file.zip"}},
        {"brackets and quotes",
         "(https://a.example/x) [https://b.example/y] \"https://c.example/z\" 'https://d.example/w'",
         {"https://a.example/x", "https://b.example/y", "https://c.example/z", "https://d.example/w"}},
        {"stacked trailing marks", "<https://a.example/q?x=1>!?", {"https://a.example/q?x=1"}},
        {"duplicates on one and two lines",
         "https://a.example/1 https://b.example/2 https://a.example/1\n"
         "https://b.example/2\nhttps://c.example/3",
         {"https://a.example/1", "https://b.example/2", "https://c.example/3"}},
        {"comments and blank lines",
         "# https://hidden.example/x\n\n   \n  # also https://hidden.example/y\n"
         "https://shown.example/z",
         {"https://shown.example/z"}},
        {"capital scheme", "HTTPS://A.example/Big.iso", {"HTTPS://A.example/Big.iso"}},
        {"other schemes", "ftp://a.example/x file:///etc/passwd mailto:x@y.z", {}},
        {"no link", "just some words", {}},
        {"every line break",
         "https://a.example/1\r\nhttps://a.example/2\rhttps://a.example/3\xE2\x80\xA8"
         "https://a.example/4\xC2\x85https://a.example/5",
         {"https://a.example/1", "https://a.example/2", "https://a.example/3", "https://a.example/4",
          "https://a.example/5"}},
        {"unicode white space ends a link",
         "https://a.example/one\xC2\xA0https://a.example/two",
         {"https://a.example/one", "https://a.example/two"}},
        {"invalid UTF-8 around a link", "\xFF\xFE https://a.example/ok \xC3", {"https://a.example/ok"}},
        {"links that do not parse", "https://[bad http://", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(urls(BulkURLParser::extract(c.text)), c.expected) << c.label;
    }
}

// A list long enough to be read in parts at once reads as a short one does: each link once,
// where it first appears, with its own line's digest, across the parts' seams.
TEST(BulkLinks, ALongListReadInPartsKeepsOrderDuplicatesAndDigests) {
    const std::string hex(64, 'c');
    constexpr int distinct = 20'000;
    std::string text;
    // The numbers wrap at 20'000, so 0 to 15'999 occur twice, with the copies 20'000 lines apart.
    // Removing duplicates within one part of the text would not be enough.
    for (int i = 0; i < 36'000; ++i) {
        const int n = i % distinct;
        text += "https://files.example/d/" + std::to_string(n) + ".bin";
        // Gives a digest to 7, 1'007 and so on up to 19'007: twenty links, each of whose copies
        // carries the same one.
        if (n % 1'000 == 7) text += " " + hex;
        text += "\n";
    }
    const std::vector<BulkParsedLink> rows = BulkURLParser::extract(text);
    // Fatal, because the loop below indexes rows up to this count.
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(distinct));
    // First appearances run from 0 upwards, so row n has to be link n; a part merged out of order
    // shows at once.
    for (int n = 0; n < distinct; ++n) {
        const BulkParsedLink& row = rows[static_cast<std::size_t>(n)];
        ASSERT_EQ(row.urlString, "https://files.example/d/" + std::to_string(n) + ".bin");
        EXPECT_EQ(row.id, row.urlString);
        EXPECT_EQ(row.suggestedFileName, std::to_string(n) + ".bin");
        EXPECT_EQ(row.expectedSHA256, n % 1'000 == 7 ? std::optional<std::string>(hex) : std::nullopt) << n;
    }
}

// A digest is a separate word of exactly 64 hex digits, with or without a "sha256:" or "SHA-256:"
// label, before or after the link. It is reported in lower case, and only when the line holds a
// single link.
TEST(BulkLinks, DigestBelongsToALinesOnlyLink) {
    const std::string hex = "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789";
    const std::string lower = "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789";
    struct Case {
        std::string line;
        std::optional<std::string> digest;
    };
    const Case cases[] = {
        {"https://a.example/f.iso " + hex, lower},
        {hex + "  https://a.example/f.iso", lower},
        {"https://a.example/f.iso sha256:" + hex, lower},
        {"https://a.example/f.iso SHA-256:" + hex, lower},
        {"https://a.example/f.iso " + hex + "0", std::nullopt},  // 65 digits: not a whole word
        {"https://a.example/" + hex + " ", std::nullopt},        // part of the link
        {"https://a.example/f.iso", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto rows = BulkURLParser::extract(c.line);
        ASSERT_EQ(rows.size(), 1u) << c.line;
        EXPECT_EQ(rows[0].expectedSHA256, c.digest) << c.line;
    }
    // With two links on the line it is unclear which one the digest describes, so neither gets it.
    const auto two = BulkURLParser::extract("https://a.example/1 https://a.example/2 " + hex);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_FALSE(two[0].expectedSHA256);
    EXPECT_FALSE(two[1].expectedSHA256);
    // Counted before de-duplication: the same link twice still makes two links on the line.
    const auto repeated = BulkURLParser::extract("https://a.example/1 https://a.example/1 " + hex);
    ASSERT_EQ(repeated.size(), 1u);
    EXPECT_FALSE(repeated[0].expectedSHA256);
}

// A watch page is a media link but not a playlist; the playlist address sets the flag.
TEST(BulkLinks, RowsCarryNameKindAndPlaylistFlag) {
    const auto rows = BulkURLParser::extract(
        "https://cdn.example/live/master.m3u8\n"
        "https://www.youtube.com/watch?v=abc\n"
        "https://www.youtube.com/playlist?list=PL123\n"
        "https://files.example/pub/setup.tar.gz\n"
        "https://files.example/");
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].sourceKind, DownloadSourceKind::hlsStream);
    EXPECT_EQ(rows[0].suggestedFileName, "master.m3u8");
    EXPECT_EQ(rows[1].sourceKind, DownloadSourceKind::mediaAdapter);
    EXPECT_FALSE(rows[1].isPlaylist);
    EXPECT_TRUE(rows[2].isPlaylist);
    // Compares the whole row at once: address, file name, kind, playlist flag and the absent
    // digest. The double ending .tar.gz stays in the name.
    EXPECT_EQ(rows[3], BulkParsedLink("https://files.example/pub/setup.tar.gz", "setup.tar.gz",
                                      DownloadSourceKind::directHTTP, false, std::nullopt));
    // The address has no last path part to name the file by, so the name is built from the host.
    EXPECT_EQ(rows[4].suggestedFileName, "files.example-download.bin");
}

}  // namespace
}  // namespace fetchwell
