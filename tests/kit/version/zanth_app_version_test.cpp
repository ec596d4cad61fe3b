/*
 * Checks how an app version is read from a bundle's info dictionary, how it is displayed and when
 * it counts as a semantic version. Tests build bundles from JSON by hand, and the last one reads
 * the running program's own bundle.
 */
#include "kit/version/ZanthAppVersion.h"

#include <gtest/gtest.h>

using zanth::ZanthAppVersion;
using zanth::ZanthBundle;
using zanth::ZanthSemVer;

namespace {

// Takes any JSON value, so a test can also supply an info dictionary that is not an object.
ZanthBundle bundleWithInfo(nlohmann::json info) {
    ZanthBundle bundle;
    bundle.infoDictionary = std::move(info);
    return bundle;
}

TEST(ZanthAppVersionTest, ReadsTrimmedBundleValuesAndFallsBack) {
    struct Case {
        nlohmann::json info;
        ZanthAppVersion expected;
    };
    // Each value falls back by itself: a blank version gives "1.0.0" while "42" beside it is kept.
    // Only strings count, so the number 42 becomes the fallback "100", as null and true do.
    const Case cases[] = {
        {{{"CFBundleShortVersionString", " 1.5.0\n"}, {"CFBundleVersion", "\t42 "}}, {"1.5.0", "42"}},
        {{{"CFBundleShortVersionString", "  \n"}, {"CFBundleVersion", "42"}}, {"1.0.0", "42"}},
        {{{"CFBundleShortVersionString", "1.5"}, {"CFBundleVersion", 42}}, {"1.5", "100"}},
        {{{"CFBundleShortVersionString", nullptr}, {"CFBundleVersion", true}}, {"1.0.0", "100"}},
        {nlohmann::json::object(), {"1.0.0", "100"}},
        {nlohmann::json::array(), {"1.0.0", "100"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZanthAppVersion::current(bundleWithInfo(c.info), "1.0.0", "100"), c.expected) << c.info.dump();
    }
    // Fallbacks are used as given, untrimmed.
    EXPECT_EQ(ZanthAppVersion::current(bundleWithInfo({}), " 2.0 ", " 7 "), (ZanthAppVersion{" 2.0 ", " 7 "}));
}

TEST(ZanthAppVersionTest, DisplayFormsAndSemVer) {
    ZanthAppVersion v{"1.5.0", "100"};
    EXPECT_EQ(v.tag(), "v1.5.0");
    EXPECT_EQ(v.detailedDisplay(), "v1.5.0 (100)");
    EXPECT_EQ(v.semVer(), ZanthSemVer(1, 5, 0));
    // Two components are not enough for a semantic version, though such a string is still a valid
    // short version.
    EXPECT_EQ((ZanthAppVersion{"1.5", "1"}).semVer(), std::nullopt);
}

TEST(ZanthAppVersionTest, RunningProgramReportsTheProjectVersion) {
    auto v = ZanthAppVersion::current(ZanthBundle::main(), "1.0.0", "100");
    EXPECT_TRUE(v.semVer().has_value()) << v.shortVersion;
    EXPECT_FALSE(v.buildNumber.empty());
}

}  // namespace
