#include "app/main/LaunchArguments.h"

#include "tests/support/BridgePortCases.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace fetchwell {
namespace {

namespace fs = std::filesystem;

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
        EXPECT_EQ(parsed.background, c.background) << (c.words.empty() ? "(none)" : c.words.front());
    }
    // Options, meaningful or not, are never taken for links.
    const LaunchArguments parsed = parseLaunchArguments({"--background=1", "-psn_0_1", "--unknown"}, here);
    EXPECT_TRUE(parsed.urls.empty());
    EXPECT_TRUE(parsed.files.empty());
}

TEST(LaunchArguments, SplitsFilesFromLinksKeepingTheirOrder) {
    const fs::path here = test::makeTempDir("args");
    test::writeFile(here / "links.txt", "https://a.example/x\n");
    test::writeFile(here / "two words.txt", "");
    test::writeFile(here / "sub" / "c.webloc", "");

    const LaunchArguments parsed = parseLaunchArguments(
        {"https://a.example/1", "links.txt", "fetchwell://open", "file://" + (here / "two%20words.txt").string(),
         "sub/../sub/c.webloc", "file://localhost" + (here / "sub" / "c.webloc").string(), "not-here.txt",
         (here / "links.txt").string()},
        here);

    EXPECT_EQ(parsed.urls, (std::vector<std::string>{"https://a.example/1", "fetchwell://open", "not-here.txt"}));
    EXPECT_EQ(parsed.files,
              (std::vector<fs::path>{here / "links.txt", here / "two words.txt", here / "sub" / "c.webloc",
                                     here / "sub" / "c.webloc", here / "links.txt"}));
    for (const fs::path& file : parsed.files) EXPECT_TRUE(file.is_absolute()) << file;
    EXPECT_FALSE(parsed.background);
}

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
    for (const Case& c : cases) EXPECT_EQ(localPathOfFileURI(c.uri), c.path) << c.uri;

    // A "file:" link for another host is dropped, not handed on as a web link.
    const LaunchArguments parsed = parseLaunchArguments({"file://server.example/a.txt"}, "/");
    EXPECT_TRUE(parsed.urls.empty());
    EXPECT_TRUE(parsed.files.empty());
}

TEST(LaunchArguments, BridgePortOverrideTakesOnlyPlainDigitsInRange) {
    for (const test::BridgePortCase& c : test::bridgePortCases) {
        EXPECT_EQ(parseBridgePort(c.text), c.port) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace fetchwell
