/*
 * Drives the smart rules screen through its real widgets and checks the result on up to three
 * levels: the settings held by the view model, those the coordinator reports, and the rows the
 * list shows. The view model is read straight after a click, while the coordinator, and the list
 * after a removal, are awaited with pumpUntil because they catch up through the event loop. Each
 * test builds its own harness before the view that refers to its view model, so the view is
 * destroyed first.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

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
    // Taken from the settings rather than written as a number, so the test holds however many
    // rules the defaults contain. It later serves as an index too.
    const std::size_t builtIn = h.vm->settings().smartRules.size();
    ASSERT_EQ(view.ruleList()->ruleCount(), builtIn);

    EXPECT_FALSE(view.addButton()->isEnabled());
    view.nameField()->setText("Disk images");
    view.extensionsField()->setText(" .ISO, img");
    // A domain of spaces counts as no domain and is stored as nullopt. The button stays grey here
    // because the subfolder is still empty.
    view.domainField()->setText("  ");
    EXPECT_FALSE(view.addButton()->isEnabled());
    view.addButton()->click();  // greyed: nothing is added
    EXPECT_EQ(h.vm->settings().smartRules.size(), builtIn);
    // The literal holds a single backslash, which is stored as a forward slash: Disks\Images
    // becomes Disks/Images.
    view.subfolderField()->setText("Disks\\Images");
    ASSERT_TRUE(view.addButton()->isEnabled());
    view.addButton()->click();

    ASSERT_EQ(h.vm->settings().smartRules.size(), builtIn + 1);
    // A copy, so that its id can still be compared after later clicks change the list. A new rule
    // goes to the front, hence front() here and row 0 below.
    const SmartFolderRule added = h.vm->settings().smartRules.front();
    // The typed " .ISO, img" is split at the comma, trimmed, lowercased and stripped of its
    // leading dot. The row puts the dots back for display.
    EXPECT_EQ(added.extensions, (Strings{"iso", "img"}));
    EXPECT_EQ(added.domainContains, std::nullopt);
    EXPECT_EQ(added.destinationSubfolder, "Disks/Images");
    for (QLineEdit* field : {view.nameField(), view.extensionsField(), view.domainField(), view.subfolderField()}) {
        EXPECT_TRUE(field->text().isEmpty());
    }
    ASSERT_EQ(view.ruleList()->ruleCount(), builtIn + 1);
    EXPECT_EQ(view.ruleList()->showRule(0)->nameText(), "Disk images");
    EXPECT_EQ(view.ruleList()->showRule(0)->detailText(), ".iso, .img");
    EXPECT_TRUE(pumpUntil([&] {
        const auto rules = h.coordinator->currentSettings().smartRules;
        return !rules.empty() && rules.front().id == added.id;
    }));

    // The switch keeps the rule where it is.
    view.ruleList()->showRule(0)->enableToggle()->click();
    EXPECT_FALSE(h.vm->settings().smartRules.front().isEnabled);
    EXPECT_EQ(h.vm->settings().smartRules.front().id, added.id);

    // A built-in rule is deleted like any other, at once.
    const zanth::ZanthUUID builtInID = h.vm->settings().smartRules.back().id;
    // With one rule added there are builtIn + 1 rows, so index builtIn is the last row, the same
    // rule as back() above.
    view.ruleList()->showRule(builtIn)->deleteButton()->click();
    EXPECT_EQ(h.vm->settings().smartRules.size(), builtIn);
    EXPECT_TRUE(pumpUntil([&] {
        const auto rules = h.coordinator->currentSettings().smartRules;
        return std::none_of(rules.begin(), rules.end(), [&](const SmartFolderRule& r) { return r.id == builtInID; });
    }));
    EXPECT_TRUE(pumpUntil([&] { return view.ruleList()->ruleCount() == builtIn; }));

    // The master switch changes that field only.
    FetchwellSettings expected = h.vm->settings();
    expected.enableSmartFolders = !expected.enableSmartFolders;
    view.masterToggle()->click();
    EXPECT_EQ(h.vm->settings(), expected);
}

TEST_F(SmartRulesViewTest, ARefreshSavesNothingAndFollowsOtherScreens) {
    ViewModelHarness h(config());
    SmartRulesView view(*h.vm, accent());
    // Attached once the view exists, so that only the save below and anything the view might save
    // in response are counted.
    QSignalSpy saves(h.vm.get(), &FetchwellViewModel::settingsChanged);
    FetchwellSettings changed = h.vm->settings();
    changed.smartRules.clear();
    changed.enableSmartFolders = false;
    h.vm->saveSettings(changed);
    EXPECT_TRUE(pumpUntil([&] { return view.ruleList()->ruleCount() == 0; }));
    EXPECT_TRUE(view.ruleList()->builtRows().empty());
    EXPECT_FALSE(view.masterToggle()->isChecked());
    // The view has followed, and whatever its refresh posted has run.
    ASSERT_TRUE(test::drainMainQueue());
    // One signal is the test's own save. A second would mean that setting the controls during a
    // refresh was taken for a user's edit and saved again.
    EXPECT_EQ(saves.count(), 1);
}

// Thousands of rules open at once: only the rows in view are built, and they are reused as the
// list scrolls by wheel, by Tab or to a rule; a row holding the focus keeps its rule.
TEST_F(SmartRulesViewTest, OnlyTheRowsInViewAreBuilt) {
    ViewModelHarness h(config());
    FetchwellSettings settings = h.vm->settings();
    settings.smartRules.clear();
    for (int i = 0; i < 3000; ++i) {
        // The index is written into the name so that a row can be traced back to its rule's
        // position later.
        settings.smartRules.emplace_back(zanth::ZanthUUID::random(), "Rule " + std::to_string(i),
                                         SmartFileCategory::custom, Strings{"ext" + std::to_string(i), "bin"},
                                         std::string("host" + std::to_string(i) + ".example"), "Sorted", true);
    }
    h.vm->saveSettings(settings);
    SmartRulesView view(*h.vm, accent());
    view.resize(900, 640);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    SmartRuleList& list = *view.ruleList();
    ASSERT_EQ(list.ruleCount(), 3000u);
    // Rows are placed by index alone, with a gap of 8 between them. At a row height of 50, Rule 3
    // would start at 3 * 58 = 174, less the scroll offset. A failed ASSERT leaves only this
    // lambda, not the test.
    const auto expectRowsMatchTheirRules = [&] {
        for (SmartRuleRow* row : list.builtRows()) {
            const std::string name = row->nameText().toStdString();
            ASSERT_TRUE(name.starts_with("Rule "));
            const int index = std::stoi(name.substr(5));
            EXPECT_EQ(row->geometry().top(), index * (row->height() + 8) - list.verticalScrollBar()->value()) << name;
        }
    };
    EXPECT_LT(list.builtRows().size(), 20u);
    EXPECT_EQ(list.builtRows().front()->nameText(), "Rule 0");
    expectRowsMatchTheirRules();

    // "host:" follows the extensions at 6 points.
    SmartRuleRow* first = list.builtRows().front();
    EXPECT_EQ(first->detailText(), ".ext0, .bin host:host0.example");
    EXPECT_GE(first->extensionsGeometry().width(),
              QFontMetrics(zanth::zanthFont(10.5, QFont::Normal, zanth::ZanthFontDesign::monospaced))
                  .horizontalAdvance(".ext0, .bin"));
    // QRect::right() is left + width - 1, so the 1 gets past the last pixel and the 6 is the gap.
    EXPECT_EQ(first->hostGeometry().left(), first->extensionsGeometry().right() + 1 + 6);

    // A focused row stays with its rule while the wheel scrolls it away.
    first->enableToggle()->setFocus();
    // Ten notches of 120 units each; a negative delta scrolls down. sendEvent delivers it before
    // returning, so the offset can be read at once.
    QWheelEvent wheel(QPointF(100, 100), list.viewport()->mapToGlobal(QPointF(100, 100)), QPoint(),
                      QPoint(0, -120 * 10), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list.viewport(), &wheel);
    EXPECT_GT(list.verticalScrollBar()->value(), 0);
    EXPECT_EQ(first->nameText(), "Rule 0");
    // One more than the limit before scrolling, for the focused row that is kept although it is
    // out of view.
    EXPECT_LT(list.builtRows().size(), 21u);
    expectRowsMatchTheirRules();

    // The last rule, shown.
    SmartRuleRow* last = list.showRule(2999);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->nameText(), "Rule 2999");
    EXPECT_TRUE(list.viewport()->rect().contains(last->geometry()));
    expectRowsMatchTheirRules();

    // Tab from the last row in view goes on to the next rule and brings it into view.
    list.showRule(0);
    SmartRuleRow* lastInView = nullptr;
    for (SmartRuleRow* row : list.builtRows()) {
        // Only rows wholly inside the viewport count, so a row cut off at the bottom edge is
        // passed over and the last full one is kept.
        if (list.viewport()->rect().contains(row->geometry())) lastInView = row;
    }
    ASSERT_NE(lastInView, nullptr);
    // The name is copied before Tab is pressed, since scrolling may hand this row to another rule.
    const std::string lastName = lastInView->nameText().toStdString();
    lastInView->deleteButton()->setFocus();
    QTest::keyClick(lastInView->deleteButton(), Qt::Key_Tab);
    QWidget* focused = QApplication::focusWidget();
    SmartRuleRow* next = nullptr;
    for (SmartRuleRow* row : list.builtRows()) {
        if (row->enableToggle() == focused) next = row;
    }
    ASSERT_NE(next, nullptr);
    // substr(5) drops "Rule ", so if the last full row was Rule 7, focus must now be on the switch
    // of Rule 8.
    EXPECT_EQ(next->nameText().toStdString(), "Rule " + std::to_string(std::stoi(lastName.substr(5)) + 1));
    EXPECT_TRUE(list.viewport()->rect().contains(next->geometry()));
}

TEST_F(SmartRulesViewTest, Gallery) {
    ViewModelHarness h(config());
    FetchwellSettings settings = h.vm->settings();
    // An extreme rule, put first so that it is in view: a 300-letter name ending in a
    // right-to-left override character, and a 130-character subfolder.
    settings.smartRules.insert(
        settings.smartRules.begin(),
        SmartFolderRule(zanth::ZanthUUID::random(), std::string(300, 'N') + " \u202Erlo", SmartFileCategory::custom,
                        {"iso", "img"}, std::string("cdn.example.org"), "Very/Long/" + std::string(120, 'f'), true));
    h.vm->saveSettings(settings);
    for (const auto& [language, name] :
         {std::pair{ZanthLanguage::en, "smart-rules-en"}, std::pair{ZanthLanguage::tr, "smart-rules-tr"}}) {
        // Set before the view is built, so each picture comes from a view created in that
        // language.
        h.vm->setLanguage(language);
        SmartRulesView view(*h.vm, accent());
        dressDark(view);
        view.resize(900, 640);
        view.show();
        QCoreApplication::processEvents();  // the list's scroll bar follows its range a turn later
        test::saveViewPNG(view, name);
    }
}

}  // namespace
}  // namespace fetchwell
