#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include "app/views/settings/SmartRulesView.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "tests/app/views/ViewsTestSupport.h"

namespace fetchwell {
namespace {

using namespace std::chrono_literals;
using test::dressDark;
using test::pumpUntil;
using test::ViewModelHarness;
using zanth::ZanthLanguage;

using Strings = std::vector<std::string>;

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
    view.rows().back()->deleteButton()->click();
    EXPECT_EQ(h.vm->settings().smartRules.size(), builtIn);
    EXPECT_TRUE(pumpUntil([&] {
        const auto rules = h.coordinator->currentSettings().smartRules;
        return std::none_of(rules.begin(), rules.end(), [&](const SmartFolderRule& r) { return r.id == builtInID; });
    }));
    EXPECT_TRUE(pumpUntil([&] { return view.rows().size() == builtIn; }));

    // The master switch changes that field only.
    FetchwellSettings expected = h.vm->settings();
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
    EXPECT_TRUE(pumpUntil([&] { return view.rows().empty(); }));
    EXPECT_FALSE(view.masterToggle()->isChecked());
    // The view has followed, and whatever its refresh posted has run.
    ASSERT_TRUE(test::drainMainQueue());
    EXPECT_EQ(saves.count(), 1);
}

TEST_F(SmartRulesViewTest, Gallery) {
    ViewModelHarness h(config());
    FetchwellSettings settings = h.vm->settings();
    settings.smartRules.insert(
        settings.smartRules.begin(),
        SmartFolderRule(zanth::ZanthUUID::random(), std::string(300, 'N') + " \u202Erlo", SmartFileCategory::custom,
                        {"iso", "img"}, std::string("cdn.example.org"), "Very/Long/" + std::string(120, 'f'), true));
    h.vm->saveSettings(settings);
    for (const auto& [language, name] :
         {std::pair{ZanthLanguage::en, "smart-rules-en"}, std::pair{ZanthLanguage::tr, "smart-rules-tr"}}) {
        h.vm->setLanguage(language);
        SmartRulesView view(*h.vm, accent());
        dressDark(view);
        view.resize(900, 640);
        view.show();
        test::saveViewPNG(view, name);
    }
}

}  // namespace
}  // namespace fetchwell
