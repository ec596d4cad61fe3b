/*
 * Checks the catalogue of app identities and the ways of getting from text to one of them. Exact
 * lookup by raw id is the strict route, and the JSON codec is as strict; resolve() is the lenient
 * one, accepting other spellings and legacy names. current() tries the bundle's entries and then
 * the process name. Positions, family sizes and ids are pinned as literals, so adding or moving a
 * case means updating them here.
 */
#include "kit-ui/emblems/ZanthAppIdentity.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace zanth {
namespace {

using Id = ZanthAppIdentity;

TEST(ZanthAppIdentity, CasesKeepTheirPositionsFamiliesAndLowercaseIds) {
    const auto& all = Id::allCases();
    ASSERT_EQ(all.size(), 76u);
    EXPECT_EQ(all[27], Id::zanthView);
    EXPECT_EQ(all[30], Id::zanthStudio);
    EXPECT_EQ(all[50], Id::zanthAgentBrowser);
    EXPECT_EQ(all[58], Id::fetchwell);
    EXPECT_EQ(Id(Id::zanthNotePlus).rawValue(), "zanthnoteplus");
    EXPECT_EQ(Id(Id::zanthSMART).rawValue(), "zanthsmart");
    // Two names for one identity: zanthBrowser is an alias and adds no entry to allCases().
    EXPECT_EQ(Id::zanthBrowser, Id::zanthAgentBrowser);

    // Indexed by the family's numeric value, so the array needs one slot for each family. The
    // expected counts add up to the whole list: 27 + 16 + 33 = 76.
    int families[3] = {0, 0, 0};
    std::set<std::string_view> ids;
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].position(), i);
        ++families[static_cast<int>(all[i].family())];
        ids.insert(all[i].rawValue());
        EXPECT_EQ(Id::fromRawValue(all[i].rawValue()), all[i]);
    }
    EXPECT_EQ(families[0], 27);
    EXPECT_EQ(families[1], 16);
    EXPECT_EQ(families[2], 33);
    // A set drops duplicates, so reaching 76 proves that no two cases share an id.
    EXPECT_EQ(ids.size(), 76u);
}

TEST(ZanthAppIdentity, FromRawValueIsExact) {
    // Legacy names and stray case or spaces are refused here, although resolve() accepts names
    // such as "Zanth-Note" and "ZANTH BROWSER".
    for (const char* text : {"zanthnote", "Fetchwell", " fetchwell", "fetchwell ", "", "zanthbrowser"}) {
        EXPECT_FALSE(Id::fromRawValue(text).has_value()) << text;
    }
}

TEST(ZanthAppIdentity, ResolveNormalisesNames) {
    struct Case {
        std::string name;
        std::optional<Id> expected;
    };
    // Case and separators drop out, so "FETCH-WELL" is looked up as "fetchwell". Dots at the ends
    // are harmless, but "Fetchwell.app" finds nothing, because the name is followed by a further
    // dotted part. A stray byte that is not UTF-8 spoils the whole name instead of being skipped.
    const Case cases[] = {
        {"com.morrowvane.fetchwell", Id::fetchwell},
        {"Fetchwell", Id::fetchwell},
        {"FETCH-WELL", Id::fetchwell},
        {"Zanth PDF", Id::zanthPDF},
        {"..zanthView..", Id::zanthView},
        {"zanthagentbrowser", Id::zanthAgentBrowser},
        // Legacy names, in any case and with separators inside.
        {"Zanth-Note", Id::zanthNotePlus},
        {"ZANTH BROWSER", Id::zanthAgentBrowser},
        {"TagScour_Plus", Id::tagscour},
        {"tagscour lens", Id::tagscour},
        {"com.morrowvane.SnipCraft", Id::snipwright},
        // Invisible format characters are no letters.
        {"Zanth\u00ADMail", Id::zanthMail},
        {"fetch\u200Bwell", Id::fetchwell},
        // Nothing.
        {"Fetchwell.app", std::nullopt},
        {"...", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"com.morrowvane.", std::nullopt},
        {"fetchwell\xff", std::nullopt},
        {std::string(1 << 20, 'a'), std::nullopt},
        // Full lower-casing keeps the combining dot of a capital dotted I, so this is no id.
        {"ZANTHK\u0130LL", std::nullopt},
        // Letters of another script stay what they are.
        {"\uFF26\uFF45\uFF54\uFF43\uFF48\uFF57\uFF45\uFF4C\uFF4C", std::nullopt},
    };
    for (const Case& c : cases) {
        // The message is cut to 40 characters because one row is a name of 1,048,576 letters.
        EXPECT_EQ(Id::resolve(c.name), c.expected) << c.name.substr(0, 40);
    }
}

TEST(ZanthAppIdentity, CodesAsItsRawId) {
    using Codec = json::FieldCodec<Id>;
    EXPECT_EQ(Codec::write(Id::fetchwell), json::Json("fetchwell"));
    EXPECT_EQ(Codec::read(json::Json("zanthpdf"), "app"), Id::zanthPDF);
    // 58 is a real position, that of fetchwell, yet it is refused: an identity is stored by its id
    // and not by its number.
    for (const json::Json& bad : {json::Json("Fetchwell"), json::Json("zanthnote"), json::Json(""), json::Json(58),
                                  json::Json(nullptr), json::Json::array({"fetchwell"})}) {
        EXPECT_THROW(Codec::read(bad, "app"), json::JsonReadError) << bad.dump();
    }
}

TEST(ZanthAppIdentity, CurrentFallsThroughTheBundleToTheProcessName) {
    struct Case {
        const char* what;
        json::Json info;
        std::string processName;
        std::optional<Id> expected;
    };
    // Several rows hold more than one resolvable name, so they show precedence: the identifier
    // wins over CFBundleName, and the display name over the process name. An entry that is not
    // text or resolves to nothing passes the search on, and a null dictionary leads straight to
    // the process name.
    const Case cases[] = {
        {"identifier first",
         {{"CFBundleIdentifier", "com.morrowvane.zanthmail"}, {"CFBundleName", "Fetchwell"}},
         "zanthcam",
         Id::zanthMail},
        {"display name",
         {{"CFBundleIdentifier", "org.example.other"}, {"CFBundleDisplayName", "Zanth Wave"}},
         "zanthcam",
         Id::zanthWave},
        {"non-text values are skipped",
         {{"CFBundleIdentifier", 7}, {"CFBundleDisplayName", json::Json::array()}, {"CFBundleName", "ZanthVPN"}},
         "zanthcam",
         Id::zanthVPN},
        {"process name", {{"CFBundleName", "Something"}}, "fetchwell", Id::fetchwell},
        {"nothing", {{"CFBundleName", "Something"}}, "bash", std::nullopt},
        {"no dictionary", nullptr, "zanth-tor", Id::zanthTor},
    };
    for (const Case& c : cases) {
        ZanthBundle bundle;
        bundle.infoDictionary = c.info;
        EXPECT_EQ(Id::current(bundle, c.processName), c.expected) << c.what;
    }
    // This program's bundle is the application's.
    EXPECT_EQ(Id::current(), Id::fetchwell);
}

}  // namespace
}  // namespace zanth
