/*
 * Checks how command-line words are sorted into links, files and a background flag.
 * parseLaunchArguments does the sorting against a given folder, localPathOfFileURI decides which
 * "file:" words name a local path, and takeOutUnreadable then works on the parsed value, removing
 * what cannot be used and returning the reasons. Links are also run through BulkURLParser, because
 * they must survive being read back as text. Tests about files create them before parsing, since a
 * plain word that names nothing on disk ends up among the urls.
 */
#include "app/main/LaunchArguments.h"
#include "core/coordinator/BulkURLParser.h"

#include "tests/support/BridgePortCases.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace fetchwell {
namespace {

namespace fs = std::filesystem;

// The whole word has to match, at whatever position it stands: "--headless " with its trailing
// space, "--Background" and "--background=1" all leave the flag false, so trimming or case folding
// in the parser would break this table.
TEST(LaunchArguments, OnlyTheExactWordsChooseTheBackgroundStart) {
    const fs::path here = test::makeTempDir("args");
    struct Case {
        std::vector<std::string> words;
        bool background;
    };
    const Case cases[] = {
        {{"--background"}, true},         {{"--headless"}, true},
        {{"x", "--headless", "y"}, true}, {{}, false},
        {{"--background=1"}, false},      {{"-background"}, false},
        {{"--Background"}, false},        {{"--headless "}, false},
        {{"background"}, false},
    };
    for (const Case& c : cases) {
        const LaunchArguments parsed = parseLaunchArguments(c.words, here);
        // One case has no words at all, and front() on an empty vector is undefined, hence the
        // check before it.
        EXPECT_EQ(parsed.background, c.background) << (c.words.empty() ? "(none)" : c.words.front());
    }
    // Options, meaningful or not, are never taken for links.
    const LaunchArguments parsed = parseLaunchArguments({"--background=1", "-psn_0_1", "--unknown"}, here);
    EXPECT_TRUE(parsed.urls.empty());
    EXPECT_TRUE(parsed.files.empty());
}

TEST(LaunchArguments, SplitsFilesFromLinksKeepingTheirOrder) {
    const fs::path here = test::makeTempDir("args");
    // These files must exist before the parse: "links.txt" becomes a file because it is found in
    // `here`, while "not-here.txt" stays among the urls.
    test::writeFile(here / "links.txt", "https://a.example/x\n");
    test::writeFile(here / "two words.txt", "");
    test::writeFile(here / "sub" / "c.webloc", "");

    const LaunchArguments parsed = parseLaunchArguments(
        {"https://a.example/1", "links.txt", "fetchwell://open", "file://" + (here / "two%20words.txt").string(),
         "sub/../sub/c.webloc", "file://localhost" + (here / "sub" / "c.webloc").string(), "not-here.txt",
         (here / "links.txt").string()},
        here);

    EXPECT_EQ(parsed.urls, (std::vector<std::string>{"https://a.example/1", "fetchwell://open", "not-here.txt"}));
    // Paths compare element by element, so "sub/../sub/c.webloc" matches only because the parser
    // normalises it, and "two%20words.txt" only because it is decoded. Repeats are kept: c.webloc
    // and links.txt were each given twice, in different spellings, and each appears twice.
    EXPECT_EQ(parsed.files,
              (std::vector<fs::path>{here / "links.txt", here / "two words.txt", here / "sub" / "c.webloc",
                                     here / "sub" / "c.webloc", here / "links.txt"}));
    for (const fs::path& file : parsed.files) EXPECT_TRUE(file.is_absolute()) << file;
    EXPECT_FALSE(parsed.background);
}

// A link given as one argument reaches the window as that one link, wherever text is split into
// links: what would cut it there is percent-encoded, and a link without such marks stays as given.
TEST(LaunchArguments, EachLinkArgumentIsOneWholeLink) {
    struct Case {
        std::string argument;
        std::string link;
    };
    // Encoding covers more than white space. In "setup (1).exe" the closing bracket becomes %29
    // while the opening one stays, and the last dot of "notes." becomes %2E while dots inside a
    // link stay. A wide space is encoded byte by byte from its UTF-8 form, so U+00A0 gives %C2%A0.
    // White space around the link is trimmed rather than encoded, and an existing %20 is not
    // encoded again to %2520.
    const Case cases[] = {
        {"https://files.example/cd/Annual Summary.pdf/doc.pdf",
         "https://files.example/cd/Annual%20Summary.pdf/doc.pdf"},
        {"https://files.example/a\tb\nc.zip", "https://files.example/a%09b%0Ac.zip"},
        {"https://files.example/a\u00a0b\u3000c.iso", "https://files.example/a%C2%A0b%E3%80%80c.iso"},
        {"https://files.example/it's \"new\".tar.gz", "https://files.example/it%27s%20%22new%22.tar.gz"},
        {"https://files.example/setup (1).exe", "https://files.example/setup%20(1%29.exe"},
        {"https://files.example/<a>[b].deb", "https://files.example/%3Ca%3E[b%5D.deb"},
        {"https://files.example/q?name=two words&x=1", "https://files.example/q?name=two%20words&x=1"},
        {"https://files.example/notes.", "https://files.example/notes%2E"},
        {"  https://files.example/padded.zip\n", "https://files.example/padded.zip"},
        {"https://files.example/a%20b.zip", "https://files.example/a%20b.zip"},
        {"https://files.example/plain.zip", "https://files.example/plain.zip"},
        {"https://files.example", "https://files.example"},
        {"fetchwell://add?url=https://files.example/a b.pdf", "fetchwell://add?url=https://files.example/a%20b.pdf"},
        {"fetchwell://open", "fetchwell://open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        const LaunchArguments parsed = parseLaunchArguments({c.argument}, "/");
        ASSERT_EQ(parsed.urls, std::vector<std::string>{c.link});
        // The fetchwell links are checked only as parsed; the reading back below is for the https
        // ones.
        if (!c.link.starts_with("https://")) continue;
        // Read back as text, as the window reads what it is handed: one link, not cut.
        const std::vector<BulkParsedLink> links = BulkURLParser::extract(parsed.urls.front());
        // This has to stop the test when it fails, because front() below needs an element.
        ASSERT_EQ(links.size(), 1u);
        EXPECT_EQ(links.front().urlString, c.link);
    }
    // Several arguments stay several links, each whole.
    const LaunchArguments two =
        parseLaunchArguments({"https://files.example/a b.zip", "https://files.example/c d.zip"}, "/");
    // By now the spaces are %20, so the newline is the only thing left that can split the text,
    // which gives two links and no loose pieces.
    EXPECT_EQ(BulkURLParser::extract(two.urls[0] + "\n" + two.urls[1]).size(), 2u);
}

// The scheme matches in either case, the host must be absent, empty or localhost, and the path
// must be absolute. A query and fragment are dropped: "a.txt?x=1#y" names a.txt. Broken escapes
// are refused whole rather than kept as text, both the cut-off "%2" and the non-hex "%zz". So is
// "%00", as a NUL would end the path early in system calls.
TEST(LaunchArguments, FileURIsNameOnlyLocalAbsolutePaths) {
    struct Case {
        const char* uri;
        std::optional<fs::path> path;
    };
    const Case cases[] = {
        {"file:///tmp/a.txt", fs::path("/tmp/a.txt")},
        {"FILE:///tmp/a.txt", fs::path("/tmp/a.txt")},
        {"file://localhost/tmp/a%20b.txt", fs::path("/tmp/a b.txt")},
        {"file:/tmp/a.txt", fs::path("/tmp/a.txt")},
        {"file:///tmp/%C3%A7.txt", fs::path("/tmp/\xC3\xA7.txt")},
        {"file:///tmp/a.txt?x=1#y", fs::path("/tmp/a.txt")},
        {"file:///tmp/x/../a.txt", fs::path("/tmp/a.txt")},
        {"file://server.example/share/a.txt", std::nullopt},
        {"file://server.example", std::nullopt},
        {"file:relative/a.txt", std::nullopt},
        {"file:///tmp/a%00.txt", std::nullopt},
        {"file:///tmp/a%2", std::nullopt},
        {"file:///tmp/a%zz", std::nullopt},
        {"https:///tmp/a.txt", std::nullopt},
    };
    // An empty optional equals only another empty one, so a refused URI cannot pass by coming back
    // as an empty path.
    for (const Case& c : cases) EXPECT_EQ(localPathOfFileURI(c.uri), c.path) << c.uri;

    // A "file:" link for another host is dropped, not handed on as a web link.
    const LaunchArguments parsed = parseLaunchArguments({"file://server.example/a.txt"}, "/");
    EXPECT_TRUE(parsed.urls.empty());
    EXPECT_TRUE(parsed.files.empty());
}

// What cannot be read as a list of links is taken out with its reason, by the start it was given
// to; every good file and link stays, in its order.
TEST(LaunchArguments, WhatCannotBeReadIsTakenOutWithItsReasonAndTheRestStays) {
    const fs::path here = test::makeTempDir("unreadable");
    test::writeFile(here / "good.txt", "https://a.example/1\n");
    test::writeFile(here / "also-good.webloc", "");
    test::writeFile(here / "exactly-the-bound.txt", "");
    // Growing an empty file gives the exact length without writing out its content. The bound is
    // inclusive: this file is kept, and the one a byte longer is refused.
    fs::resize_file(here / "exactly-the-bound.txt", maxLinkListFileBytes);
    test::writeFile(here / "one-byte-more.txt", "");
    fs::resize_file(here / "one-byte-more.txt", maxLinkListFileBytes + 1);
    fs::create_directories(here / "a-folder.txt");
    test::writeFile(here / "picture.png", "");
    test::writeFile(here / "closed.txt", "https://a.example/2\n");
    fs::permissions(here / "closed.txt", fs::perms::none);
    // Asked after the permissions are removed, since the answer picks which expectations apply
    // further down.
    const bool closedIsReadable = ::access((here / "closed.txt").c_str(), R_OK) == 0;  // root reads it

    const std::string notALink = "no such file, and not an http, https or fetchwell link";
    LaunchArguments parsed =
        parseLaunchArguments({"good.txt", "one-byte-more.txt", "https://a.example/page", "a-folder.txt", "/dev/zero",
                              "missing-list.txt", "ftp://a.example/file.iso", "picture.png", "closed.txt",
                              "fetchwell://open", "exactly-the-bound.txt", "also-good.webloc"},
                             here);
    // This changes `parsed` itself, so the checks on files and urls below see what is left after
    // the removal.
    const std::vector<std::string> said = takeOutUnreadable(parsed);

    // Reasons come in the order of the files first and then of the urls, not in the order of the
    // words: missing-list.txt was given before picture.png, yet its reason follows those of all
    // the files.
    std::vector<std::string> expectedSaid = {
        "cannot take " + (here / "one-byte-more.txt").string() +
            ": is larger than 16 MiB, the most a list of links may be",
        "cannot take " + (here / "a-folder.txt").string() + ": is a folder, not a list of links",
        "cannot take /dev/zero: is not a regular file",
        "cannot take " + (here / "picture.png").string() +
            ": links are read only from text files (.txt, .list, .urls, .m3u, .m3u8, .csv, .md), .webloc and "
            ".desktop files",
    };
    std::vector<fs::path> expectedFiles = {here / "good.txt", here / "exactly-the-bound.txt",
                                           here / "also-good.webloc"};
    if (closedIsReadable) {
        // closed.txt was given after good.txt and before exactly-the-bound.txt, so when it can be
        // read it belongs at index 1.
        expectedFiles.insert(expectedFiles.begin() + 1, here / "closed.txt");
    } else {
        // Appended before the two link reasons below, because closed.txt is the last of the
        // refused files.
        expectedSaid.push_back("cannot take " + (here / "closed.txt").string() + ": Permission denied");
    }
    expectedSaid.push_back("cannot take missing-list.txt: " + notALink);
    expectedSaid.push_back("cannot take ftp://a.example/file.iso: " + notALink);
    EXPECT_EQ(said, expectedSaid);
    EXPECT_EQ(parsed.files, expectedFiles);
    EXPECT_EQ(parsed.urls, (std::vector<std::string>{"https://a.example/page", "fetchwell://open"}));
    fs::permissions(here / "closed.txt", fs::perms::owner_all);
}

// The table comes from a shared test header, so a changed case there changes what is expected
// here. The quotes in the message make stray spaces in the text visible.
TEST(LaunchArguments, BridgePortOverrideTakesOnlyPlainDigitsInRange) {
    for (const test::BridgePortCase& c : test::bridgePortCases) {
        EXPECT_EQ(parseBridgePort(c.text), c.port) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace fetchwell
