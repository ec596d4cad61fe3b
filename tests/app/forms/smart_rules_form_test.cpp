#include <gtest/gtest.h>

#include "app/forms/SmartRulesFormState.h"

namespace fetchwell {
namespace {

using namespace std::chrono_literals;
using zanth::ZanthLanguage;

using Strings = std::vector<std::string>;

TEST(SmartRulesFormStateTest, CustomRuleNormalisesWhatWasTyped) {
    struct Case {
        SmartRulesFormState form;
        std::string name;
        Strings extensions;
        std::optional<std::string> domain;
        std::string subfolder;
    };
    const std::vector<Case> cases{
        {{"Clips", " .MP4,mkv,,  .Webm ", "", "Video"}, "Clips", {"mp4", "mkv", "webm"}, std::nullopt, "Video"},
        {{"a", ",", "", "x"}, "a", {}, std::nullopt, "x"},
        {{"a", "...", "", "x"}, "a", {}, std::nullopt, "x"},
        {{"a", "mp4 mkv", "", "x"}, "a", {"mp4 mkv"}, std::nullopt, "x"},
        {{"\t Name \t", "", "   ", "x"}, "Name", {}, std::nullopt, "x"},
        {{"a", "", "  Video.Example ", "x"}, "a", {}, "video.example", "x"},
        {{"a", "", "", "Media\\Podcasts/../Shows"}, "a", {}, std::nullopt, "Media/Podcasts/Shows"},
        {{"a", "", "", ".."}, "a", {}, std::nullopt, ""},
        {{"a", "", "", "../../.ssh"}, "a", {}, std::nullopt, "ssh"},
        {{"a", "", "", "/etc/cron.d"}, "a", {}, std::nullopt, "etc/cron.d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form.newExtensions + "|" + c.form.newDomain + "|" + c.form.newSubfolder);
        const SmartFolderRule rule = c.form.customRule();
        EXPECT_EQ(rule.name, c.name);
        EXPECT_EQ(rule.category, SmartFileCategory::custom);
        EXPECT_EQ(rule.extensions, c.extensions);
        EXPECT_EQ(rule.domainContains, c.domain);
        EXPECT_TRUE(rule.isEnabled);
        EXPECT_EQ(rule.destinationSubfolder, c.subfolder);
    }
}

// Add is offered only for a name and a subfolder that are not blank, but adding takes the form as
// it is: the greyed button is the one guard, and a rule with a blank name or subfolder is added
// first like any other, the form emptied.
TEST(SmartRulesFormStateTest, AddIsOfferedForANameAndASubfolderButAddsWhatTheFormHolds) {
    const struct {
        SmartRulesFormState form;
        bool offered;
        std::string name;
        std::string subfolder;
    } cases[] = {
        {{"n", "", "", "s"}, true, "n", "s"},
        {{" \t ", "", "", "s"}, false, "", "s"},
        {{"", "", "", "s"}, false, "", "s"},
        {{"n", "mp4", "x.com", "  "}, false, "n", ""},
        {{"", "", "", ""}, false, "", ""},
        {{"n", "", "", ".."}, true, "n", ""},  // only blank is not offered; '..' sanitises to nothing
        // White space of every kind is trimmed, no-break and ideographic spaces too.
        {{"\u00A0\u00A0", "", "", "s"}, false, "", "s"},
        {{"\u3000n\u00A0", "", "", "s"}, true, "n", "s"},
        {{"n", "", "", "\u00A0\t"}, false, "n", ""},
    };
    const FetchwellSettings current;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form.newName + "|" + c.form.newSubfolder);
        EXPECT_EQ(c.form.canAdd(), c.offered);
        SmartRulesFormState typed = c.form;
        const FetchwellSettings added = typed.addCustomRule(current);
        ASSERT_EQ(added.smartRules.size(), current.smartRules.size() + 1);
        EXPECT_EQ(added.smartRules.front().name, c.name);
        EXPECT_EQ(added.smartRules.front().destinationSubfolder, c.subfolder);
        EXPECT_TRUE(added.smartRules.front().isEnabled);
        EXPECT_EQ(typed, SmartRulesFormState{});
    }
    // A domain of no-break spaces is no domain.
    SmartRulesFormState blankDomain{"n", "", "\u00A0 \u00A0", "s"};
    EXPECT_FALSE(blankDomain.addCustomRule(current).smartRules.front().domainContains);
}

TEST(SmartRulesFormStateTest, ActionsAddFirstToggleTheFirstMatchAndDeleteEveryMatch) {
    FetchwellSettings settings;
    const std::size_t builtIn = settings.smartRules.size();
    ASSERT_GE(builtIn, 2u);

    SmartRulesFormState form{"Mine", "iso", "", "Disks"};
    const FetchwellSettings added = form.addCustomRule(settings);
    ASSERT_EQ(added.smartRules.size(), builtIn + 1);
    EXPECT_EQ(added.smartRules.front().name, "Mine");
    EXPECT_TRUE(std::equal(settings.smartRules.begin(), settings.smartRules.end(), added.smartRules.begin() + 1));
    form = {"Mine", "iso", "", "Disks"};
    const FetchwellSettings twice = form.addCustomRule(added);
    EXPECT_NE(twice.smartRules[0].id, twice.smartRules[1].id);

    // Toggle: only the first rule with the id, in place; an unknown id saves nothing.
    FetchwellSettings duplicated = settings;
    duplicated.smartRules.push_back(duplicated.smartRules[1]);
    const zanth::ZanthUUID id = duplicated.smartRules[1].id;
    const auto toggled = SmartRulesFormState::toggleRule(duplicated, id, false);
    ASSERT_TRUE(toggled);
    EXPECT_FALSE(toggled->smartRules[1].isEnabled);
    EXPECT_TRUE(toggled->smartRules.back().isEnabled);
    EXPECT_EQ(toggled->smartRules.size(), duplicated.smartRules.size());
    EXPECT_FALSE(SmartRulesFormState::toggleRule(duplicated, zanth::ZanthUUID::random(), false));

    // Delete: every rule with the id; an unknown id still gives the settings to save.
    const FetchwellSettings deleted = SmartRulesFormState::deleteRule(duplicated, id);
    EXPECT_EQ(deleted.smartRules.size(), builtIn - 1);
    EXPECT_EQ(SmartRulesFormState::deleteRule(settings, zanth::ZanthUUID::random()), settings);
}

TEST(SmartRulesFormStateTest, RowTexts) {
    const SmartFolderRule rule(zanth::ZanthUUID::random(), "r", SmartFileCategory::custom, {"dmg", "pkg"},
                               std::string("Example.com"), "Apps", true);
    EXPECT_EQ(smartRuleExtensionsText(rule), ".dmg, .pkg");
    EXPECT_EQ(smartRuleHostText(rule), "host:example.com");
    const SmartFolderRule bare(zanth::ZanthUUID::random(), "r", SmartFileCategory::custom, {}, std::string(""), "A",
                               true);
    EXPECT_EQ(smartRuleExtensionsText(bare), "");
    EXPECT_EQ(smartRuleHostText(bare), "");
}

}  // namespace
}  // namespace fetchwell
