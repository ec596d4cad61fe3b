/*
 * Pins down how a stored site pattern becomes a canonical domain, how a download URL picks one
 * profile out of a list, and how profiles are built and read from JSON. Patterns are normalised
 * both when a profile is made and when it is decoded, and resolution compares the URL's host with
 * the result. The cases are mostly tables of input and expected outcome, so a new rule usually
 * means a new row. The two ways of building a profile differ on purpose in these expectations:
 * direct construction tidies the speed limit and proxy, while decoding keeps them as stored.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/http/SiteProfileResolver.h"
#include "core/model/SiteConnectionProfile.h"

namespace fetchwell {
namespace {

using nlohmann::json;
using zanth::ZanthUUID;

// Each call gets a random id, so the tables tell profiles apart by their segment count instead.
// The count must lie within 1 to 32, or make() clamps it and the expected number no longer
// matches.
SiteConnectionProfile profile(const std::string& pattern, int segments = 4, bool enabled = true) {
    return SiteConnectionProfile::make(ZanthUUID::random(), pattern, segments, std::nullopt, std::nullopt, enabled);
}

TEST(SiteProfileDomain, Normalisation) {
    const std::pair<const char*, const char*> cases[] = {
        {"  HTTPS://WWW.Example.COM:8443/path?q=1  ", "example.com"},
        {"*.example.com", "example.com"},
        {"*.*..example.com", "example.com"},
        {".example.com", "example.com"},
        {"www.www.example.com", "www.example.com"},
        {"example.com/path", "example.com/path"},  // no scheme: the path stays
        {"Sub.Example.com", "sub.example.com"},
        {"*.", ""},
        {"...", ""},
        {"", ""},
        {"ftp://files.example.org", "files.example.org"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(SiteConnectionProfile::normalizeDomain(input), expected);
    }
}

// A pattern matches its own host and any subdomain, but only at a dot, so "badexample.com" is not
// under "example.com". Among enabled matches the more specific pattern wins in either list order,
// and equal patterns go to the earlier profile. An empty pattern matches nothing rather than
// everything.
TEST(SiteProfileResolution, DomainSuffixMatching) {
    auto domain = profile("example.com", 8);
    auto sub = profile("cdn.example.com", 2);
    struct Case {
        const char* url;
        std::vector<SiteConnectionProfile> profiles;
        std::optional<int> expectedSegments;  // identifies the chosen profile
    };
    const Case cases[] = {
        {"https://example.com/file.zip", {domain}, 8},
        {"https://a.b.example.com/f", {domain}, 8},
        {"https://WWW.EXAMPLE.COM/f", {domain}, 8},
        {"https://www.example.com/f", {profile("www.example.com", 5)}, 5},
        {"https://badexample.com/f", {domain}, std::nullopt},
        {"https://example.com.evil.test/f", {domain}, std::nullopt},
        {"https://cdn.example.com/f", {domain, sub}, 2},
        {"https://cdn.example.com/f", {sub, domain}, 2},
        {"https://img.example.com/f", {sub, domain}, 8},
        {"https://x.example.com/f", {profile("example.com", 3), profile("example.com", 9)}, 3},
        {"https://example.com/f", {profile("example.com", 8, false)}, std::nullopt},
        {"https://example.com/f", {profile("example.com", 8, false), profile("example.com", 6)}, 6},
        {"https://example.com/f", {profile("*.", 7), profile("...", 7)}, std::nullopt},
        // Hosts and patterns match whatever their case or composition.
        {"https://cafe\u0301.example/f", {profile("CAF\u00C9.example", 4)}, 4},
        {"https://CAF\u00C9.example/f", {profile("cafe\u0301.example", 4)}, 4},
        {"https://cafe.example/f", {profile("caf\u00E9.example", 4)}, std::nullopt},
        // Lower case, not case folding: letters that only fold alike are other sites.
        {"https://stra\u00DFe.example/f", {profile("strasse.example", 4)}, std::nullopt},
        {"https://strasse.example/f", {profile("stra\u00DFe.example", 4)}, std::nullopt},
        {"https://STRA\u00DFE.example/f", {profile("stra\u00DFe.example", 4)}, 4},
        {"https://STRASSE.example/f", {profile("strasse.example", 4)}, 4},
        {"https://\u03BF\u03B4\u03BF\u03C2.example/f", {profile("\u03BF\u03B4\u03BF\u03C3.example", 4)}, std::nullopt},
        {"https://\u03BF\u03B4\u03BF\u03C2.example/f", {profile("\u03BF\u03B4\u03BF\u03C2.example", 4)}, 4},
        {"https://\u039F\u0394\u039F\u03A3.example/f", {profile("\u03BF\u03B4\u03BF\u03C3.example", 4)}, 4},
        // Dotted capital I lowers to "i" with a dot above, never to the dotless or plain "i".
        {"https://\u0130stanbul.example/f", {profile("istanbul.example", 4)}, std::nullopt},
        {"https://\u0130STANBUL.example/f", {profile("\u0130stanbul.example", 4)}, 4},
        // A host and its ASCII (punycode) spelling are one server, in either direction; the ASCII
        // form of another spelling is still another site.
        {"https://xn--strae-oqa.example/f", {profile("stra\u00DFe.example", 4)}, 4},
        {"https://stra\u00DFe.example/f", {profile("xn--strae-oqa.example", 4)}, 4},
        {"https://XN--STRAE-OQA.example/f", {profile("STRA\u00DFE.example", 4)}, 4},
        {"https://cdn.xn--caf-dma.example/f", {profile("cafe\u0301.example", 4)}, 4},
        {"https://xn--strae-oqa.example/f", {profile("strasse.example", 4)}, std::nullopt},
        {"https://strasse.example/f", {profile("xn--strae-oqa.example", 4)}, std::nullopt},
        {"not a url", {domain}, std::nullopt},
        {"file:///tmp/x", {domain}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto chosen = SiteProfileResolver::resolve(c.url, c.profiles);
        // Must stop the test on a mismatch: the branch below dereferences the expected count,
        // which is empty in the rows where no profile should match.
        ASSERT_EQ(chosen.has_value(), c.expectedSegments.has_value());
        if (chosen) {
            EXPECT_EQ(chosen->maxSegments, *c.expectedSegments);
        }
    }
}

// Specificity has to be measured on the normalised pattern. As stored, the broad one has 17
// characters against 13 for "a.example.com"; normalised it has 11 and loses.
TEST(SiteProfileResolution, UnnormalisedStoredPatternDoesNotOutweighAMoreSpecificOne) {
    auto broad = profile("example.com", 8);
    // Bypasses make(), which would have normalised the pattern and hidden the case.
    broad.domainPattern = "*.*.*.example.com";  // assigned directly, long but broad
    auto specific = profile("a.example.com", 2);
    auto chosen = SiteProfileResolver::resolve("https://a.example.com/", {broad, specific});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->maxSegments, 2);
}

// Out-of-range segment counts are clamped (50 to 32, 0 to 1) rather than refused. A speed limit of
// 0 becomes no limit, while 1 is kept.
TEST(SiteProfileRecord, ConstructorRules) {
    auto p = SiteConnectionProfile::make(ZanthUUID::random(), " *.Example.com ", 50, 0, "  http://p:1 \n", true);
    EXPECT_EQ(p.domainPattern, "example.com");
    EXPECT_EQ(p.maxSegments, 32);
    EXPECT_FALSE(p.speedLimitBytesPerSec);
    EXPECT_EQ(p.proxyURLString, "http://p:1");
    EXPECT_EQ(SiteConnectionProfile::make(ZanthUUID::random(), "x", 0).maxSegments, 1);
    EXPECT_EQ(SiteConnectionProfile::make(ZanthUUID::random(), "x", 4, 1).speedLimitBytesPerSec, 1);
}

TEST(SiteProfileRecord, JsonDefaultsClampsAndFailures) {
    auto p = SiteConnectionProfile::make(ZanthUUID::random(), "example.com", 12, 500'000, "socks5://h:1", false);
    json encoded = p.toJson();
    // All six fields are set here; the minimal profile below writes four, because an unset speed
    // limit or proxy is left out.
    EXPECT_EQ(encoded.size(), 6u);
    EXPECT_EQ(SiteConnectionProfile::fromJson(encoded), p);

    auto minimal = SiteConnectionProfile::make(ZanthUUID::random(), "example.com", 4);
    EXPECT_EQ(minimal.toJson().size(), 4u);

    // Only the domain is required. The other fields fall back to defaults, and a missing id is
    // replaced by one that differs from the default-constructed value.
    auto decoded = SiteConnectionProfile::fromJson(json{{"domainPattern", "WWW.Example.com"}});
    EXPECT_EQ(decoded.domainPattern, "example.com");
    EXPECT_EQ(decoded.maxSegments, 4);
    EXPECT_TRUE(decoded.isEnabled);
    EXPECT_FALSE(decoded.speedLimitBytesPerSec);
    EXPECT_NE(decoded.id, ZanthUUID{});

    EXPECT_EQ(SiteConnectionProfile::fromJson(json{{"domainPattern", "a"}, {"maxSegments", 0}}).maxSegments, 1);
    EXPECT_EQ(SiteConnectionProfile::fromJson(json{{"domainPattern", "a"}, {"maxSegments", 50}}).maxSegments, 32);
    // 9e18 still fits a signed 64-bit integer, so it is clamped like 50; 1e300 in the failing list
    // below does not fit and is an error.
    EXPECT_EQ(SiteConnectionProfile::fromJson(json{{"domainPattern", "a"}, {"maxSegments", 9e18}}).maxSegments, 32);
    // Unlike make(), decoding keeps a limit of 0 or below, and the spaces around a proxy, exactly
    // as given.
    EXPECT_EQ(SiteConnectionProfile::fromJson(json{{"domainPattern", "a"}, {"speedLimitBytesPerSec", 0}})
                  .speedLimitBytesPerSec,
              0);
    EXPECT_EQ(SiteConnectionProfile::fromJson(json{{"domainPattern", "a"}, {"speedLimitBytesPerSec", -7}})
                  .speedLimitBytesPerSec,
              -7);
    EXPECT_EQ(SiteConnectionProfile::fromJson(json{{"domainPattern", "a"}, {"proxyURLString", " x "}}).proxyURLString,
              " x ");

    // A present field of the wrong type is an error, never a reason to use its default: the string
    // "4" is not converted, and a malformed id is not replaced by a new one.
    for (const json& bad :
         {json::object(), json{{"domainPattern", nullptr}}, json{{"domainPattern", 3}},
          json{{"domainPattern", "a"}, {"maxSegments", "4"}}, json{{"domainPattern", "a"}, {"maxSegments", 1e300}},
          json{{"domainPattern", "a"}, {"isEnabled", "yes"}}, json{{"domainPattern", "a"}, {"id", "not-a-uuid"}},
          json("a")}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_THROW(SiteConnectionProfile::fromJson(bad), zanth::json::JsonReadError);
    }
}

}  // namespace
}  // namespace fetchwell
