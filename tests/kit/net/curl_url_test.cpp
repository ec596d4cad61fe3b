#include <gtest/gtest.h>

#include <string>

#include "kit/net/CurlURL.h"

using namespace std::string_literals;

TEST(CurlURL, ResolvesAgainstWhatItHoldsAndCopiesAreIndependent) {
    zanth::CurlURL url;
    ASSERT_TRUE(url.parse("https://example.com/a/b/list.m3u8?x=1"));
    ASSERT_TRUE(url.parse("../seg/1.ts"));
    EXPECT_EQ(url.part(CURLUPART_URL), "https://example.com/a/seg/1.ts");

    zanth::CurlURL copy = url.duplicate();
    ASSERT_TRUE(copy.setPart(CURLUPART_HOST, "mirror.example.net"));
    EXPECT_EQ(copy.part(CURLUPART_URL), "https://mirror.example.net/a/seg/1.ts");
    EXPECT_EQ(url.part(CURLUPART_HOST), "example.com");

    zanth::CurlURL moved(std::move(copy));
    EXPECT_EQ(moved.part(CURLUPART_HOST), "mirror.example.net");
    EXPECT_EQ(copy.get(), nullptr);  // NOLINT(bugprone-use-after-move): a moved-from owner holds nothing
    EXPECT_FALSE(copy.parse("https://example.com/"));
    EXPECT_FALSE(copy.part(CURLUPART_URL));
}

TEST(CurlURL, RefusesWhatItCannotReadWhole) {
    zanth::CurlURL url;
    // libcurl stops at a NUL; the part after it must not be silently dropped.
    EXPECT_FALSE(url.parse("https://example.com/ok\0https://evil.example/"s));
    EXPECT_FALSE(url.parse("not a url"));
    EXPECT_FALSE(url.parse("unknown://host/x", 0));  // only http(s) and friends without the flag
    EXPECT_TRUE(url.parse("unknown://host/x"));
    EXPECT_EQ(url.part(CURLUPART_SCHEME), "unknown");
}
