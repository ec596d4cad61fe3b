/*
 * Checks the smart folder rules at two levels. The model tests call plain functions that take a
 * form or settings and return a new rule, new settings or a row's text, with no window involved.
 * The view tests type and click in a real view, then follow each change from the view model's
 * settings, which are updated at once, to the coordinator's, which are polled because they follow
 * later. The last test only saves pictures in two languages.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include "app/views/SmartRulesModel.h"
#include "app/views/SmartRulesView.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "tests/app/views/ViewsTestSupport.h"

namespace fetchwell {
namespace {

using namespace std::chrono_literals;
using test::pumpUntil;
using test::ViewModelHarness;
using zanth::ZanthLanguage;

// The window's dark ground, as the frame gives it.
void dressDark(QWidget& widget) {
    QPalette palette = zanth::zanthGlassPalette();
    palette.setColor(QPalette::Window, QColor(12, 28, 38));
    widget.setPalette(palette);
    // A plain widget does not paint its palette's window colour unless it fills its own
    // background, so without this the saved picture would lack the dark ground.
    widget.setAutoFillBackground(true);
}

using Strings = std::vector<std::string>;

TEST(SmartRulesModelTest, CustomRuleNormalisesWhatWasTyped) {
    struct Case {
        SmartRulesForm form;
        std::string name;
        Strings extensions;
        std::optional<std::string> domain;
        std::string subfolder;
    };
    // Extensions are split at commas only, then trimmed, stripped of leading dots and lower-cased,
    // and empty pieces are dropped; `mp4 mkv` therefore stays one entry and `...` leaves none. A
    // subfolder always comes out relative and with forward slashes. Its `..` parts are removed,
    // not resolved: `Media\Podcasts/../Shows` keeps `Podcasts`, and `../../.ssh` loses its leading
    // dot as well.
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
        const SmartFolderRule rule = customSmartRule(c.form);
        EXPECT_EQ(rule.name, c.name);
        EXPECT_EQ(rule.category, SmartFileCategory::custom);
        EXPECT_EQ(rule.extensions, c.extensions);
        EXPECT_EQ(rule.domainContains, c.domain);
        EXPECT_TRUE(rule.isEnabled);
        EXPECT_EQ(rule.destinationSubfolder, c.subfolder);
    }
}

TEST(SmartRulesModelTest, AddButtonNeedsANameAndASubfolder) {
    EXPECT_TRUE(canAddSmartRule({"n", "", "", "s"}));
    EXPECT_FALSE(canAddSmartRule({" \t ", "", "", "s"}));
    EXPECT_FALSE(canAddSmartRule({"n", "mp4", "x.com", "  "}));
    EXPECT_TRUE(canAddSmartRule({"n", "", "", ".."})) << "only blank is refused; '..' sanitises to nothing";
}

TEST(SmartRulesModelTest, ActionsAddFirstToggleTheFirstMatchAndDeleteEveryMatch) {
    // Default settings already bring built-in rules. At least two are needed, because the rule at
    // index 1 serves below as one that is not the first.
    FetchwellSettings settings;
    const std::size_t builtIn = settings.smartRules.size();
    ASSERT_GE(builtIn, 2u);

    const FetchwellSettings added = addCustomSmartRule(settings, {"Mine", "iso", "", "Disks"});
    ASSERT_EQ(added.smartRules.size(), builtIn + 1);
    EXPECT_EQ(added.smartRules.front().name, "Mine");
    EXPECT_TRUE(std::equal(settings.smartRules.begin(), settings.smartRules.end(), added.smartRules.begin() + 1));
    const FetchwellSettings twice = addCustomSmartRule(added, {"Mine", "iso", "", "Disks"});
    // The same form added twice must give two ids, since toggling and deleting find a rule by its
    // id and not by its name.
    EXPECT_NE(twice.smartRules[0].id, twice.smartRules[1].id);

    // Toggle: only the first rule with the id, in place; an unknown id saves nothing.
    FetchwellSettings duplicated = settings;
    // The copy carries the same id as the rule at index 1 and lands at the end, so one id now has
    // two matches.
    duplicated.smartRules.push_back(duplicated.smartRules[1]);
    const zanth::ZanthUUID id = duplicated.smartRules[1].id;
    const auto toggled = toggleSmartRule(duplicated, id, false);
    ASSERT_TRUE(toggled);
    EXPECT_FALSE(toggled->smartRules[1].isEnabled);
    EXPECT_TRUE(toggled->smartRules.back().isEnabled);
    EXPECT_EQ(toggled->smartRules.size(), duplicated.smartRules.size());
    EXPECT_FALSE(toggleSmartRule(duplicated, zanth::ZanthUUID::random(), false));

    // Delete: every rule with the id; an unknown id still gives the settings to save.
    const FetchwellSettings deleted = deleteSmartRule(duplicated, id);
    // The duplicated list holds the built-in count plus one, and both matches go, which leaves the
    // built-in count minus one.
    EXPECT_EQ(deleted.smartRules.size(), builtIn - 1);
    EXPECT_EQ(deleteSmartRule(settings, zanth::ZanthUUID::random()), settings);
}

TEST(SmartRulesModelTest, RowTexts) {
    const SmartFolderRule rule(zanth::ZanthUUID::random(), "r", SmartFileCategory::custom, {"dmg", "pkg"},
                               std::string("Example.com"), "Apps", true);
    // The stored extensions have no dot; the row text puts one before each and joins them with a
    // comma. The host is lower-cased for display.
    EXPECT_EQ(smartRuleExtensionsText(rule), ".dmg, .pkg");
    EXPECT_EQ(smartRuleHostText(rule), "host:example.com");
    const SmartFolderRule bare(zanth::ZanthUUID::random(), "r", SmartFileCategory::custom, {}, std::string(""), "A",
                               true);
    EXPECT_EQ(smartRuleExtensionsText(bare), "");
    EXPECT_EQ(smartRuleHostText(bare), "");
}

class SmartRulesViewTest : public test::ViewsTest {
protected:
    // Texts are checked in English, whatever language an earlier test left the process in.
    void SetUp() override { zanth::ZanthLanguage::setCurrent(zanth::ZanthLanguage::en); }
    static ViewModelHarness::Config config() {
        ViewModelHarness::Config config;
        config.settings = test::idleSettings();
        return config;
    }
    static QColor accent() { return zanth::accentColor(zanth::ZanthProductPalette::deepCyan); }
};

TEST_F(SmartRulesViewTest, AddToggleAndDeleteAreSavedThroughTheCoordinator) {
    ViewModelHarness h(config());
    SmartRulesView view(*h.vm, accent());
    view.resize(900, 700);
    const std::size_t builtIn = h.vm->settings().smartRules.size();
    ASSERT_EQ(view.rows().size(), builtIn);

    EXPECT_FALSE(view.addButton()->isEnabled());
    view.nameField()->setText("Disk images");
    view.extensionsField()->setText(" .ISO, img");
    view.domainField()->setText("  ");
    // Name, extensions and a blank domain are filled in by now, yet the button stays off until a
    // subfolder is typed.
    EXPECT_FALSE(view.addButton()->isEnabled());
    view.subfolderField()->setText("Disks\\Images");
    ASSERT_TRUE(view.addButton()->isEnabled());
    view.addButton()->click();

    ASSERT_EQ(h.vm->settings().smartRules.size(), builtIn + 1);
    const SmartFolderRule added = h.vm->settings().smartRules.front();
    EXPECT_EQ(added.extensions, (Strings{"iso", "img"}));
    EXPECT_EQ(added.domainContains, std::nullopt);
    EXPECT_EQ(added.destinationSubfolder, "Disks/Images");
    for (QLineEdit* field : {view.nameField(), view.extensionsField(), view.domainField(), view.subfolderField()}) {
        EXPECT_TRUE(field->text().isEmpty());
    }
    ASSERT_EQ(view.rows().size(), builtIn + 1);
    EXPECT_EQ(view.rows().front()->nameText(), "Disk images");
    EXPECT_EQ(view.rows().front()->detailText(), ".iso, .img");
    // The view model has the new rule as soon as the click returns, while the coordinator's copy
    // is waited for. The emptiness check comes first because `front()` on an empty list is
    // undefined.
    EXPECT_TRUE(pumpUntil([&] {
        const auto rules = h.coordinator->currentSettings().smartRules;
        return !rules.empty() && rules.front().id == added.id;
    }));

    // The switch keeps the rule where it is.
    view.rows().front()->enableToggle()->click();
    EXPECT_FALSE(h.vm->settings().smartRules.front().isEnabled);
    EXPECT_EQ(h.vm->settings().smartRules.front().id, added.id);

    // A built-in rule is deleted like any other, at once.
    const zanth::ZanthUUID builtInID = h.vm->settings().smartRules.back().id;
    // The added rule sits at the front, so the last row is still a built-in one, and removing it
    // brings the total back to the built-in count.
    view.rows().back()->deleteButton()->click();
    EXPECT_EQ(h.vm->settings().smartRules.size(), builtIn);
    EXPECT_TRUE(pumpUntil([&] {
        const auto rules = h.coordinator->currentSettings().smartRules;
        return std::none_of(rules.begin(), rules.end(), [&](const SmartFolderRule& r) { return r.id == builtInID; });
    }));
    EXPECT_TRUE(pumpUntil([&] { return view.rows().size() == builtIn; }));

    // The master switch changes that field only.
    FetchwellSettings expected = h.vm->settings();
    // The expected value is a full copy with one field flipped, so the comparison after the click
    // also catches a change to any other compared setting.
    expected.enableSmartFolders = !expected.enableSmartFolders;
    view.masterToggle()->click();
    EXPECT_EQ(h.vm->settings(), expected);
}

TEST_F(SmartRulesViewTest, ARefreshSavesNothingAndFollowsOtherScreens) {
    ViewModelHarness h(config());
    SmartRulesView view(*h.vm, accent());
    QSignalSpy saves(h.vm.get(), &FetchwellViewModel::settingsChanged);
    FetchwellSettings changed = h.vm->settings();
    changed.smartRules.clear();
    changed.enableSmartFolders = false;
    h.vm->saveSettings(changed);
    // The pause gives a save triggered by the view's own refresh time to show up. A count of one
    // is the test's own save; a second would mean that filling the widgets from the settings had
    // written them back.
    test::pumpFor(50ms);
    EXPECT_EQ(saves.count(), 1);
    EXPECT_TRUE(pumpUntil([&] { return view.rows().empty(); }));
    EXPECT_FALSE(view.masterToggle()->isChecked());
}

TEST_F(SmartRulesViewTest, Gallery) {
    ViewModelHarness h(config());
    FetchwellSettings settings = h.vm->settings();
    // The rule goes to the front so that it is in the picture. Its 300-letter name, its long
    // subfolder and the right-to-left override character U+202E strain the row's layout and text
    // direction.
    settings.smartRules.insert(
        settings.smartRules.begin(),
        SmartFolderRule(zanth::ZanthUUID::random(), std::string(300, 'N') + " \u202Erlo", SmartFileCategory::custom,
                        {"iso", "img"}, std::string("cdn.example.org"), "Very/Long/" + std::string(120, 'f'), true));
    h.vm->saveSettings(settings);
    for (const auto& [language, name] :
         {std::pair{ZanthLanguage::en, "smart-rules-en"}, std::pair{ZanthLanguage::tr, "smart-rules-tr"}}) {
        h.vm->setLanguage(language);
        // Built anew in each round, after the language is set, so that its texts start out in that
        // language.
        SmartRulesView view(*h.vm, accent());
        dressDark(view);
        view.resize(900, 640);
        view.show();
        test::saveViewPNG(view, name);
    }
}

}  // namespace
}  // namespace fetchwell
