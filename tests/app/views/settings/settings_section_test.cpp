#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "app/desktop/DockFileColorCategory.h"
#include "app/forms/SettingsIntegrationModel.h"
#include "app/views/settings/FetchwellSettingsView.h"
#include "app/views/settings/NetworkAndProfilesSettingsCard.h"
#include "app/views/settings/QueuesNamingAndMaintenanceSettingsCard.h"
#include "app/views/parts/SettingsControls.h"
#include "core/http/DownloadResumeMap.h"
#include "core/model/PartFileNames.h"
#include "kit/format/ZanthByteFormatter.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "kit/platform/ZanthDefaults.h"
#include "tests/app/views/ViewsTestSupport.h"

namespace fetchwell {
namespace {

using namespace std::chrono_literals;
using test::dressDark;
using test::pumpUntil;
using test::ViewModelHarness;
using zanth::ZanthLanguage;

class SettingsViewTest : public test::ViewsTest {
protected:
    // Texts are checked in English, whatever language an earlier test left the process in.
    void SetUp() override { zanth::ZanthLanguage::setCurrent(zanth::ZanthLanguage::en); }
    static ViewModelHarness::Config config() {
        ViewModelHarness::Config config;
        config.settings = test::idleSettings();
        return config;
    }
    static QColor accent() { return zanth::accentColor(zanth::ZanthProductPalette::deepCyan); }

    // A control's action, and the one field of the settings it should change.
    struct FieldSaveCase {
        const char* name;
        std::function<void()> act;
        std::function<void(FetchwellSettings&)> expect;
    };
    // Each action saves once, a copy differing in its own field only, and the coordinator gets it.
    static void expectEachSavesItsOwnField(ViewModelHarness& h, const std::vector<FieldSaveCase>& cases) {
        QSignalSpy saves(h.vm.get(), &FetchwellViewModel::settingsChanged);
        for (const FieldSaveCase& c : cases) {
            SCOPED_TRACE(c.name);
            FetchwellSettings expected = h.vm->settings();
            c.expect(expected);
            saves.clear();
            c.act();
            EXPECT_EQ(saves.count(), 1);
            EXPECT_EQ(h.vm->settings(), expected);
            EXPECT_TRUE(pumpUntil([&] { return h.coordinator->currentSettings() == expected; }));
        }
    }
};

TEST_F(SettingsViewTest, EachControlSavesItsOwnFieldAndTheCoordinatorGetsIt) {
    ViewModelHarness h(config());
    h.vm->setLanguage(ZanthLanguage::en);
    FetchwellSettingsView view(*h.vm, accent());
    view.resize(900, 1200);
    const std::vector<FieldSaveCase> cases{
        {"checksum toggle", [&] { view.checksumToggle()->click(); },
         [](FetchwellSettings& s) { s.autoComputeSHA256 = !s.autoComputeSHA256; }},
        {"notify toggle", [&] { view.notifyToggle()->click(); },
         [](FetchwellSettings& s) { s.notifyOnCompletion = !s.notifyOnCompletion; }},
        {"segments", [&] { view.segmentsPicker()->segment(4)->click(); },
         [](FetchwellSettings& s) { s.defaultSegmentCount = 4; }},
        {"concurrency", [&] { view.concurrencyPicker()->segment(6)->click(); },
         [](FetchwellSettings& s) {
             s.maxConcurrentDownloads = 6;
             s.queues.front().maxConcurrentDownloads = 6;  // the main queue follows the overall limit
         }},
        {"split size", [&] { view.splitSizePicker()->segment(25)->click(); },
         [](FetchwellSettings& s) { s.minimumSplitSizeBytes = 26'214'400; }},
        {"cookie browser",
         [&] {
             auto* menu = view.cookieBrowserMenu();
             menu->setCurrentIndex(menu->findData(static_cast<int>(CookieBrowserSource::firefox)));
             emit menu->activated(menu->currentIndex());
         },
         [](FetchwellSettings& s) { s.defaultCookieBrowser = CookieBrowserSource::firefox; }},
        {"proxy mode",
         [&] {
             auto* menu = view.proxyModeMenu();
             menu->setCurrentIndex(menu->findData(static_cast<int>(NetworkProxyMode::zanthTor)));
             emit menu->activated(menu->currentIndex());
         },
         [](FetchwellSettings& s) { s.proxy.mode = NetworkProxyMode::zanthTor; }},
    };
    expectEachSavesItsOwnField(h, cases);
    EXPECT_EQ(view.splitSizePicker()->selected(), 25);
    EXPECT_EQ(view.proxyBadgeLabel()->text(), "socks5h://127.0.0.1:9050");
}

TEST_F(SettingsViewTest, ARefreshFromTheViewModelSavesNothing) {
    ViewModelHarness h(config());
    h.vm->setLanguage(ZanthLanguage::en);
    FetchwellSettingsView view(*h.vm, accent());
    FetchwellSettings changed = h.vm->settings();
    changed.defaultSegmentCount = 2;  // not offered
    changed.minimumSplitSizeBytes = 3'145'728;
    changed.autoComputeSHA256 = !changed.autoComputeSHA256;
    changed.proxy = {NetworkProxyMode::custom, "http://u:hidden@127.0.0.1:1"};
    changed.defaultSponsorBlockMode = SponsorBlockMode::markAsChapters;
    QSignalSpy saves(h.vm.get(), &FetchwellViewModel::settingsChanged);
    h.vm->saveSettings(changed);
    // The view follows as the save is made; whatever that refresh posted has run here.
    ASSERT_TRUE(test::drainMainQueue());
    EXPECT_EQ(saves.count(), 1);
    EXPECT_EQ(h.vm->settings(), changed);
    EXPECT_EQ(view.segmentsPicker()->selected(), std::nullopt);
    EXPECT_EQ(view.splitSizePicker()->selected(), std::nullopt);
    EXPECT_EQ(view.checksumToggle()->isChecked(), changed.autoComputeSHA256);
    EXPECT_EQ(view.sponsorBlockMenu()->currentData().toInt(), static_cast<int>(SponsorBlockMode::markAsChapters));
    EXPECT_FALSE(view.customProxyField()->text().contains("hidden")) << view.customProxyField()->text().toStdString();
    EXPECT_FALSE(view.proxyBadgeLabel()->text().contains("hidden")) << view.proxyBadgeLabel()->text().toStdString();
}

// The custom proxy's password is shown only while the user edits the field: a field left alone
// shows it masked, taking the keyboard brings the value back, and leaving the field saves what was
// typed, never the mask.
TEST_F(SettingsViewTest, TheProxyPasswordIsShownOnlyWhileTheFieldIsEdited) {
    struct Case {
        const char* stored;
        const char* idle;  // what the field shows while not edited
    };
    const Case cases[] = {
        {"http://u:hidden@127.0.0.1:1", "http://u:••••••••@127.0.0.1:1"},
        {"socks5h://u@127.0.0.1:1", "socks5h://u@127.0.0.1:1"},
        {"socks5h://127.0.0.1:9050", "socks5h://127.0.0.1:9050"},
        {"not a url u:hidden@x", "not a url u:••••••••@x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ViewModelHarness h(config());
        FetchwellSettings custom = h.vm->settings();
        custom.proxy = {NetworkProxyMode::custom, c.stored};
        h.vm->saveSettings(custom);
        FetchwellSettingsView view(*h.vm, accent());
        view.resize(900, 1200);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        QLineEdit* field = view.customProxyField();
        EXPECT_EQ(field->text().toStdString(), c.idle);
        QSignalSpy saves(h.vm.get(), &FetchwellViewModel::settingsChanged);
        field->setFocus();
        ASSERT_TRUE(pumpUntil([&] { return field->hasFocus(); }));
        EXPECT_EQ(field->text().toStdString(), c.stored);
        view.proxyModeMenu()->setFocus();
        ASSERT_TRUE(pumpUntil([&] { return !field->hasFocus(); }));
        EXPECT_EQ(field->text().toStdString(), c.idle);
        EXPECT_EQ(saves.count(), 0) << "leaving the field unchanged saves nothing";

        field->setFocus();
        ASSERT_TRUE(pumpUntil([&] { return field->hasFocus(); }));
        QTest::keyClicks(field, "9");
        // The field's own edit menu opening is no end of the edit: nothing half-typed is saved.
        QMenu menu(field);
        menu.addAction(QStringLiteral("Paste"));
        menu.popup(field->mapToGlobal(QPoint(4, 4)));
        ASSERT_TRUE(pumpUntil([&] { return QApplication::activePopupWidget() == &menu; }));
        EXPECT_EQ(saves.count(), 0);
        menu.close();
        ASSERT_TRUE(pumpUntil([&] { return field->hasFocus(); }));
        EXPECT_EQ(field->text().toStdString(), std::string(c.stored) + "9");
        view.proxyModeMenu()->setFocus();
        ASSERT_TRUE(pumpUntil([&] { return !field->hasFocus(); }));
        EXPECT_EQ(h.vm->settings().proxy.customURLString, std::string(c.stored) + "9");
        EXPECT_EQ(field->text().toStdString(), std::string(c.idle) + "9");
    }
}

// The cookie list offers the browsers that keep cookies here, as the sheets' pickers do.
TEST_F(SettingsViewTest, CookieBrowsersAreThoseThatKeepCookiesHere) {
    ViewModelHarness h(config());
    FetchwellSettingsView view(*h.vm, accent());
    QStringList offered;
    for (int i = 0; i < view.cookieBrowserMenu()->count(); ++i) offered << view.cookieBrowserMenu()->itemText(i);
    EXPECT_FALSE(offered.contains("Safari")) << offered.join(", ").toStdString();
    EXPECT_FALSE(offered.contains("Arc")) << offered.join(", ").toStdString();
    EXPECT_TRUE(offered.contains("Firefox"));
    EXPECT_EQ(static_cast<std::size_t>(offered.size()), cookieBrowserChoices().size());
}

// A retry that needs a proxy chosen brings the proxy choice into view and gives it the keyboard,
// wherever the section was scrolled.
TEST_F(SettingsViewTest, AskedForAProxyItShowsTheProxyChoice) {
    ViewModelHarness h(config());
    FetchwellSettingsView view(*h.vm, accent());
    view.resize(900, 520);
    view.show();
    auto* scroll = view.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QWidget* menu = view.proxyModeMenu();
    auto inView = [&] {
        return scroll->viewport()->rect().contains(QRect(menu->mapTo(scroll->viewport(), QPoint(0, 0)), menu->size()));
    };
    ASSERT_FALSE(inView());
    emit h.vm->proxySettingsRequested();
    ASSERT_TRUE(pumpUntil([&] { return inView(); }));
    EXPECT_TRUE(menu->hasFocus());
}

TEST_F(SettingsViewTest, TypingACustomProxySavesOnceAfterAPause) {
    ViewModelHarness h(config());
    h.vm->setLanguage(ZanthLanguage::en);
    FetchwellSettings custom = h.vm->settings();
    custom.proxy.mode = NetworkProxyMode::custom;
    h.vm->saveSettings(custom);
    FetchwellSettingsView view(*h.vm, accent());
    view.resize(900, 1200);
    view.show();
    QSignalSpy saves(h.vm.get(), &FetchwellViewModel::settingsChanged);
    QLineEdit* field = view.customProxyField();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    field->setFocus();
    ASSERT_TRUE(pumpUntil([&] { return field->hasFocus(); }));
    QTest::keyClicks(field, "http://u:pw@127.0.0.1:8080");
    EXPECT_EQ(saves.count(), 0) << "a half-typed proxy must not be used or stored";
    EXPECT_TRUE(view.proxyWarningLabel()->isHidden());
    ASSERT_TRUE(pumpUntil([&] { return saves.count() == 1; }));
    // A second pause, had one been started, has run out by the second tick of one started now.
    ASSERT_TRUE(test::pumpTimerTicks(SettingsTextCommitter::pauseMs * 1ms, 2));
    EXPECT_EQ(saves.count(), 1);
    EXPECT_EQ(h.vm->settings().proxy.customURLString, "http://u:pw@127.0.0.1:8080");
    EXPECT_FALSE(view.proxyBadgeLabel()->text().contains("pw@")) << view.proxyBadgeLabel()->text().toStdString();
    EXPECT_TRUE(pumpUntil([&] { return h.coordinator->currentSettings().proxy == h.vm->settings().proxy; }));

    // Ending the edit saves at once; an unchanged text saves nothing.
    saves.clear();
    QTest::keyClicks(field, "x");
    emit field->editingFinished();
    EXPECT_EQ(saves.count(), 1);
    EXPECT_TRUE(view.proxyWarningLabel()->isVisibleTo(&view));
    emit field->editingFinished();
    // Nor does the pause the typing started, once it would have run out.
    ASSERT_TRUE(test::pumpTimerTicks(SettingsTextCommitter::pauseMs * 1ms, 2));
    EXPECT_EQ(saves.count(), 1);
}

TEST_F(SettingsViewTest, ClipboardToggleArmsTheWatcherAndPlayersAreLookedUpOnShowOnly) {
    auto lookups = std::make_shared<std::atomic<int>>(0);
    auto cfg = config();
    cfg.customize = [lookups](FetchwellViewModel::Options& options) {
        options.discoverVideoPlayers = [lookups] {
            ++*lookups;
            return PlayerList{{"org.videolan.VLC", "VLC media player", {}}};
        };
    };
    ViewModelHarness h(cfg);
    h.vm->setLanguage(ZanthLanguage::en);
    FetchwellSettings stored = h.vm->settings();
    stored.preferredVideoPlayerBundleID = "ORG.VIDEOLAN.VLC";
    h.vm->saveSettings(stored);
    FetchwellSettingsView view(*h.vm, accent());
    view.resize(900, 1200);
    const int before = *lookups;
    view.show();
    EXPECT_EQ(*lookups, before + 1);
    view.repaint();
    view.grab();
    EXPECT_EQ(*lookups, before + 1);
    EXPECT_EQ(view.playerMenu()->currentText(), "VLC media player");
    EXPECT_EQ(h.vm->settings().preferredVideoPlayerBundleID, "ORG.VIDEOLAN.VLC") << "shown, not rewritten";

    ASSERT_FALSE(h.vm->isClipboardWatcherArmed());
    view.clipboardToggle()->click();
    EXPECT_TRUE(h.vm->isClipboardWatcherArmed());
    view.clipboardToggle()->click();
    EXPECT_FALSE(h.vm->isClipboardWatcherArmed());

    // Automatic stores none.
    emit view.playerMenu()->activated(0);
    EXPECT_EQ(h.vm->settings().preferredVideoPlayerBundleID, std::nullopt);
}

TEST_F(SettingsViewTest, SiteProfilesAreAddedSwitchedAndDeleted) {
    ViewModelHarness h(config());
    h.vm->setLanguage(ZanthLanguage::en);
    FetchwellSettingsView view(*h.vm, accent());
    view.resize(900, 1400);
    view.show();
    EXPECT_FALSE(view.siteAddButton()->isEnabled());
    QTest::keyClicks(view.siteDomainField(), "www.Slow-Host.example");
    EXPECT_TRUE(view.siteAddButton()->isEnabled());
    QTest::keyClicks(view.siteProxyField(), "http://u:secret@bad host:80");
    EXPECT_FALSE(view.siteAddButton()->isEnabled()) << "a typo must not add the profile without its proxy";
    EXPECT_TRUE(view.siteProxyWarningLabel()->isVisibleTo(&view));
    view.siteProxyField()->clear();
    QTest::keyClicks(view.siteProxyField(), "http://u:secret@127.0.0.1:3128");
    ASSERT_TRUE(view.siteAddButton()->isEnabled());
    const int oneMB = view.siteSpeedMenu()->findData(1);
    view.siteSpeedMenu()->setCurrentIndex(oneMB);
    emit view.siteSpeedMenu()->activated(oneMB);
    view.siteAddButton()->click();

    ASSERT_EQ(h.vm->settings().siteProfiles.size(), 1u);
    const SiteConnectionProfile profile = h.vm->settings().siteProfiles.front();
    EXPECT_EQ(profile.domainPattern, "slow-host.example");
    EXPECT_EQ(profile.speedLimitBytesPerSec, 1'000'000);
    EXPECT_EQ(profile.proxyURLString, "http://u:secret@127.0.0.1:3128") << "stored as before, in the 0600 state file";
    EXPECT_TRUE(view.siteDomainField()->text().isEmpty());
    EXPECT_FALSE(view.siteAddButton()->isEnabled());
    ASSERT_EQ(view.siteProfileRows().size(), 1u);
    const QString rowText = view.siteProfileRows().front().text;
    EXPECT_TRUE(rowText.contains("slow-host.example")) << rowText.toStdString();
    EXPECT_FALSE(rowText.contains("secret")) << rowText.toStdString();
    EXPECT_TRUE(
        pumpUntil([&] { return h.coordinator->currentSettings().siteProfiles == h.vm->settings().siteProfiles; }));

    view.siteProfileRows().front().toggle->click();
    EXPECT_FALSE(h.vm->settings().siteProfiles.front().isEnabled);
    view.siteProfileRows().front().remove->click();
    EXPECT_TRUE(h.vm->settings().siteProfiles.empty());
    EXPECT_TRUE(pumpUntil([&] { return view.siteProfileRows().empty(); }));
}

TEST_F(SettingsViewTest, SchedulerSavesOnlyTheScheduleFieldItChanges) {
    auto cfg = config();
    cfg.settings->schedule.daytimeSpeedLimitBytesPerSec = std::nullopt;
    cfg.settings->schedule.pauseOutsideWindow = false;
    cfg.settings->schedule.startMinute = 30;
    ViewModelHarness h(cfg);
    h.vm->setLanguage(ZanthLanguage::en);
    FetchwellSettings handEdited = h.vm->settings();
    handEdited.schedule.endHour = 31;  // out of range in a hand-edited state file
    h.vm->saveSettings(handEdited);
    FetchwellSettingsView view(*h.vm, accent());
    view.resize(900, 1600);
    view.show();
    EXPECT_TRUE(view.daytimeCapRow()->isHidden());

    QSignalSpy saves(h.vm.get(), &FetchwellViewModel::settingsChanged);
    FetchwellSettings expected = h.vm->settings();
    expected.schedule.isEnabled = true;
    view.scheduleToggle()->click();
    EXPECT_EQ(h.vm->settings(), expected);
    EXPECT_EQ(saves.count(), 1);
    EXPECT_FALSE(view.daytimeCapRow()->isHidden());
    EXPECT_EQ(view.daytimeCapMenu()->currentIndex(), -1) << "an absent cap is not shown as 3 MB/s";
    EXPECT_EQ(view.scheduleEndMenu()->currentIndex(), -1);
    EXPECT_EQ(h.vm->settings().schedule.daytimeSpeedLimitBytesPerSec, std::nullopt);
    EXPECT_EQ(h.vm->settings().schedule.endHour, 31);

    const int five = view.daytimeCapMenu()->findData(5);
    view.daytimeCapMenu()->setCurrentIndex(five);
    emit view.daytimeCapMenu()->activated(five);
    expected.schedule.daytimeSpeedLimitBytesPerSec = 5'000'000;
    EXPECT_EQ(h.vm->settings(), expected);
    const int six = view.scheduleStartMenu()->findData(6);
    emit view.scheduleStartMenu()->activated(six);
    expected.schedule.startHour = 6;
    EXPECT_EQ(h.vm->settings(), expected);
    EXPECT_EQ(h.vm->settings().schedule.startMinute, 30);
    EXPECT_EQ(saves.count(), 3);
    EXPECT_TRUE(pumpUntil([&] { return h.coordinator->currentSettings().schedule.startHour == 6; }));
}

TEST_F(SettingsViewTest, NamingTemplateSavesOnceAndPresetsAndPolicySaveTheirField) {
    ViewModelHarness h(config());
    h.vm->setLanguage(ZanthLanguage::en);
    FetchwellSettingsView view(*h.vm, accent());
    view.resize(900, 1800);
    view.show();
    QSignalSpy saves(h.vm.get(), &FetchwellViewModel::settingsChanged);
    QTest::keyClicks(view.namingTemplateField(), "{date}_{filename}");
    EXPECT_EQ(saves.count(), 0);
    ASSERT_TRUE(pumpUntil([&] { return saves.count() == 1; }));
    ASSERT_TRUE(test::pumpTimerTicks(SettingsTextCommitter::pauseMs * 1ms, 2));
    EXPECT_EQ(saves.count(), 1);
    EXPECT_EQ(h.vm->settings().fileNamingTemplate, "{date}_{filename}");
    EXPECT_TRUE(pumpUntil([&] { return h.coordinator->currentSettings().fileNamingTemplate == "{date}_{filename}"; }));

    // A preset replaces the text and saves at once; the button keeps reading "Presets", also
    // once the text is edited by hand.
    QPushButton* presets = view.namingPresetsMenu();
    ASSERT_NE(presets->menu(), nullptr);
    QStringList titles;
    for (QAction* action : presets->menu()->actions()) titles << action->text();
    EXPECT_EQ(titles, (QStringList{"Default (Original Name)", "Date + Filename ({date}_{filename})",
                                   "Site + Filename ({host}_{filename})", "Uploader - Title [Resolution]"}));
    presets->menu()->actions().at(2)->trigger();
    EXPECT_EQ(h.vm->settings().fileNamingTemplate, "{host}_{filename}");
    EXPECT_EQ(view.namingTemplateField()->text(), "{host}_{filename}");
    EXPECT_EQ(presets->text(), "Presets");
    QTest::keyClicks(view.namingTemplateField(), "_x");
    EXPECT_EQ(presets->text(), "Presets");
    ASSERT_TRUE(pumpUntil([&] { return h.vm->settings().fileNamingTemplate == "{host}_{filename}_x"; }));
    presets->menu()->actions().at(0)->trigger();
    EXPECT_EQ(h.vm->settings().fileNamingTemplate, "");
    EXPECT_EQ(view.namingTemplateField()->text(), "");
    h.vm->setLanguage(ZanthLanguage::tr);
    EXPECT_EQ(presets->text(), QString::fromUtf8("Hazır Şablonlar"));
    EXPECT_EQ(presets->menu()->actions().at(0)->text(), QString::fromUtf8("Varsayılan (Orijinal Ad)"));
    h.vm->setLanguage(ZanthLanguage::en);

    FetchwellSettings expected = h.vm->settings();
    expected.fileConflictPolicy = FileConflictPolicy::skipIfExists;
    QComboBox* policy = view.conflictPolicyMenu();
    emit policy->activated(policy->findData(static_cast<int>(FileConflictPolicy::skipIfExists)));
    EXPECT_EQ(h.vm->settings(), expected);
    expected.enableInstallerSecurityCheck = !expected.enableInstallerSecurityCheck;
    view.installerCheckToggle()->click();
    EXPECT_EQ(h.vm->settings(), expected);
}

TEST_F(SettingsViewTest, QueuesAreCreatedPausedWhenTheCoordinatorSaysSoAndDeleted) {
    ViewModelHarness h(config());
    h.vm->setLanguage(ZanthLanguage::en);
    FetchwellSettingsView view(*h.vm, accent());
    view.resize(900, 1800);
    view.show();
    ASSERT_EQ(view.queueRows().size(), 1u);
    EXPECT_EQ(view.queueRows().front().remove, nullptr) << "the main queue cannot be deleted";
    EXPECT_FALSE(view.createQueueButton()->isEnabled());
    view.queueNameField()->setText(QString::fromUtf8("Night\n\u202E4K"));
    ASSERT_TRUE(view.createQueueButton()->isEnabled());
    view.createQueueButton()->click();
    ASSERT_EQ(h.vm->settings().queues.size(), 2u);
    const DownloadQueueProfile created = h.vm->settings().queues.back();
    EXPECT_EQ(created.colorToken, QueueColorToken::purple);
    EXPECT_EQ(created.maxConcurrentDownloads, 2);
    EXPECT_TRUE(view.queueNameField()->text().isEmpty());
    ASSERT_EQ(view.queueRows().size(), 2u);

    // The choices picked go to the new queue and stay for the next one, also across a language switch.
    const auto pick = [](QComboBox* menu, int data) {
        menu->setCurrentIndex(menu->findData(data));
        emit menu->activated(menu->currentIndex());
    };
    pick(view.queueSlotsMenu(), 6);
    pick(view.queueSpeedMenu(), 5);
    pick(view.queueColorMenu(), static_cast<int>(QueueColorToken::amber));
    h.vm->setLanguage(ZanthLanguage::tr);
    view.queueNameField()->setText("  Quick  ");
    view.createQueueButton()->click();
    h.vm->setLanguage(ZanthLanguage::en);
    ASSERT_EQ(h.vm->settings().queues.size(), 3u);
    const DownloadQueueProfile quick = h.vm->settings().queues.back();
    EXPECT_EQ(quick.name, "Quick");
    EXPECT_EQ(quick.maxConcurrentDownloads, 6);
    EXPECT_EQ(quick.speedLimitBytesPerSec, 5'000'000);
    EXPECT_EQ(quick.colorToken, QueueColorToken::amber);
    EXPECT_EQ(view.queueSlotsMenu()->currentData().toInt(), 6);
    EXPECT_EQ(view.queueSpeedMenu()->currentData().toInt(), 5);
    EXPECT_EQ(view.queueColorMenu()->currentData().toInt(), static_cast<int>(QueueColorToken::amber));
    h.vm->deleteQueueProfile(quick.id);
    ASSERT_TRUE(pumpUntil([&] { return view.queueRows().size() == 2; }));

    // The badge waits for the coordinator's settings.
    view.queueRows().back().pause->click();
    EXPECT_FALSE(view.queueRows().back().text.contains("PAUSED"));
    ASSERT_TRUE(pumpUntil([&] { return view.queueRows().back().text.contains("PAUSED"); }));
    EXPECT_TRUE(h.coordinator->currentSettings().queues.back().isPaused);

    // Deleting the queue the sidebar shows moves the sidebar to all downloads.
    h.vm->setSelectedFilter(FetchSidebarFilter::queue(created.id));
    view.queueRows().back().remove->click();
    EXPECT_EQ(h.vm->settings().queues.size(), 1u);
    EXPECT_EQ(h.vm->selectedFilter(), FetchSidebarFilter::all());
    EXPECT_TRUE(pumpUntil([&] { return view.queueRows().size() == 1; }));
}

// The command-line example is one fixed text, whatever the segment count and the language.
TEST_F(SettingsViewTest, CommandLineExampleIsTheSameFixedText) {
    ViewModelHarness h(config());
    FetchwellSettingsView view(*h.vm, accent());
    view.resize(900, 1800);
    view.show();
    auto example = [&view]() -> QString {
        for (const QLabel* label : view.findChildren<QLabel*>()) {
            if (label->text().startsWith(QStringLiteral("zanthdl https"))) return label->text();
        }
        return {};
    };
    const QString wanted = QString::fromUtf8("zanthdl https://… --segments 16 --queue \"Gece\"  |  zanthdl status");
    for (const auto& [count, language] : {std::pair{8, ZanthLanguage::en}, std::pair{32, ZanthLanguage::tr}}) {
        SCOPED_TRACE(count);
        h.vm->setLanguage(language);
        emit view.segmentsPicker()->picked(count);
        ASSERT_TRUE(pumpUntil([&, count = count] { return h.vm->settings().defaultSegmentCount == count; }));
        EXPECT_EQ(example(), wanted);
    }
}

// A queue's slot badge shows the cap it was made with; Max Simultaneous Downloads is the main
// queue's cap too, so the badge and what runs there follow the picker.
TEST_F(SettingsViewTest, QueueSlotBadgesShowEachQueuesCapAndTheMainQueueFollowsTheOverallLimit) {
    auto cfg = config();
    cfg.settings->maxConcurrentDownloads = 2;
    cfg.settings->queues.front().maxConcurrentDownloads = 2;
    DownloadQueueProfile three = DownloadQueueProfile::defaultMainQueue(3);
    three.id = zanth::ZanthUUID::random();
    three.name = "Three";
    cfg.settings->queues.push_back(three);
    ViewModelHarness h(cfg);
    h.vm->setLanguage(ZanthLanguage::en);
    FetchwellSettingsView view(*h.vm, accent());
    view.resize(900, 1800);
    view.show();
    ASSERT_EQ(view.queueRows().size(), 2u);
    EXPECT_TRUE(view.queueRows()[0].text.contains(QStringLiteral("2 max"))) << view.queueRows()[0].text.toStdString();
    // Made with "3 slot": it reads 3, not the overall limit.
    EXPECT_TRUE(view.queueRows()[1].text.contains(QStringLiteral("3 max"))) << view.queueRows()[1].text.toStdString();
    // Each cap sits in its capsule.
    const auto badges = view.findChildren<SettingsCapsuleLabel*>("queueSlotsBadge");
    ASSERT_EQ(badges.size(), 2);
    for (const SettingsCapsuleLabel* badge : badges) EXPECT_EQ(badge->fill(), zanth::ZanthGlassTokens::surface3());

    emit view.concurrencyPicker()->picked(6);
    ASSERT_TRUE(pumpUntil([&] { return view.queueRows().size() == 2 && view.queueRows()[0].text.contains("6 max"); }))
        << view.queueRows()[0].text.toStdString();
    // What runs: the coordinator's main queue takes six.
    EXPECT_TRUE(pumpUntil([&] {
        return h.coordinator->currentSettings()
                   .queueProfile(DownloadQueueProfile::mainQueueID())
                   .maxConcurrentDownloads == 6;
    }));
    EXPECT_TRUE(view.queueRows()[1].text.contains(QStringLiteral("3 max")));
}

TEST_F(SettingsViewTest, ScanAndCleanRemoveOnlyLeftoversNoTaskOwns) {
    auto cfg = config();
    const auto folder = std::filesystem::path(cfg.settings->defaultDownloadDirectory);
    auto failed = ViewModelHarness::task(DownloadStatus::failed, "keep.bin", folder);
    failed.stagingPartPath = (folder / ("." + failed.id.uuidString() + ".fetchwell.part")).string();
    // A finished download the server named like a part file, and a file of the user's own.
    auto done = ViewModelHarness::task(DownloadStatus::completed, "rep.fetchwell.part", folder);
    done.finalFilePath = (folder / "rep.fetchwell.part").string();
    cfg.tasks = {failed, done};
    const std::filesystem::path old = folder / ".00000000-0000-4000-8000-0000000000AB.fetchwell.part";
    test::writeFile(*failed.stagingPartPath, std::string(700, 'k'));
    test::writeFile(*done.finalFilePath, std::string(800, 'd'));
    test::writeFile(folder / "Rep.FETCHWELL.PART.meta.json", "{}");
    test::writeFile(old, std::string(1'500'000, 'o'));
    ViewModelHarness h(cfg);
    h.vm->setLanguage(ZanthLanguage::en);
    FetchwellSettingsView view(*h.vm, accent());
    view.resize(900, 1800);
    view.show();
    EXPECT_TRUE(view.cleanButton()->isHidden());
    view.scanButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return !view.cleanButton()->isHidden(); }));
    EXPECT_EQ(view.orphanLine()->text(), "1 orphaned temp file(s) occupying 1.5 MB");
    view.cleanButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return view.cleanButton()->isHidden(); }));
    EXPECT_FALSE(std::filesystem::exists(old));
    for (const std::string& kept :
         {*failed.stagingPartPath, *done.finalFilePath, (folder / "Rep.FETCHWELL.PART.meta.json").string()}) {
        EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
    }

    // The saved bytes of a download of ours the list does not know are told apart beside the
    // button that deletes them, in both languages.
    const std::filesystem::path lost = folder / PartFileNames::hiddenPartName("00000000-0000-4000-8000-0000000000AC");
    test::writeFile(lost, std::string(1'400'000, 'l'));
    PersistedSegmentMetadata map;
    map.urlString = "https://files.example.com/lost.iso";
    map.totalBytes = 143'000'000;
    map.ownerStateFolder = (h.dir / "state").string();
    ASSERT_TRUE(DownloadResumeMap::write(PartFileNames::resumeMapPath(lost), map));
    view.scanButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return !view.cleanButton()->isHidden(); }));
    const std::int64_t mapBytes =
        static_cast<std::int64_t>(std::filesystem::file_size(PartFileNames::resumeMapPath(lost)));
    const std::string both = zanth::ZanthByteFormatter::format(1'400'000 + mapBytes);
    EXPECT_EQ(view.orphanLine()->text().toStdString(), "2 orphaned temp file(s) occupying " + both + "; 2 of them (" +
                                                           both +
                                                           ") hold saved bytes of downloads missing from the list");
    QWidget* card = view.cleanButton()->parentWidget();
    while (card->parentWidget() && card->width() < 600) card = card->parentWidget();
    test::settleLayout();
    test::saveViewPNG(*card, "settings-orphans-lost-download-en");
    h.vm->setLanguage(ZanthLanguage::tr);
    ASSERT_TRUE(pumpUntil([&] { return view.orphanLine()->text().contains(QStringLiteral("listede olmayan")); }));
    test::settleLayout();
    test::saveViewPNG(*card, "settings-orphans-lost-download-tr");
    h.vm->setLanguage(ZanthLanguage::en);
    view.cleanButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return view.cleanButton()->isHidden(); }));
    EXPECT_FALSE(std::filesystem::exists(lost));
}

TEST_F(SettingsViewTest, FolderButtonGoesThroughTheChooser) {
    ViewModelHarness h(config());
    h.vm->setLanguage(ZanthLanguage::en);
    FetchwellSettingsView view(*h.vm, accent());
    const std::string chosen = (h.dir / "chosen").string();
    h.folderChooser->answer = chosen;
    view.changeFolderButton()->click();
    EXPECT_EQ(h.vm->settings().defaultDownloadDirectory, chosen);
}

TEST_F(SettingsViewTest, DesktopIndicatorsSaveTheirOwnFieldAndTheDockBadgeFollows) {
    ViewModelHarness h(config());
    h.vm->setLanguage(ZanthLanguage::en);
    FetchwellSettingsView view(*h.vm, accent());
    view.resize(900, 1600);
    view.show();
    const std::vector<FieldSaveCase> cases{
        {"queue finish",
         [&] {
             QComboBox* menu = view.queueFinishMenu();
             emit menu->activated(menu->findData(static_cast<int>(QueueCompletionAction::autoExtractArchives)));
         },
         [](FetchwellSettings& s) { s.queueCompletionAction = QueueCompletionAction::autoExtractArchives; }},
        {"disk guard", [&] { view.diskGuardToggle()->click(); },
         [](FetchwellSettings& s) { s.enableDiskSpaceGuard = !s.enableDiskSpaceGuard; }},
        {"dock badge", [&] { view.dockBadgeToggle()->click(); },
         [](FetchwellSettings& s) { s.enableDockProgressBadge = !s.enableDockProgressBadge; }},
        {"live tile", [&] { view.liveTileToggle()->click(); },
         [](FetchwellSettings& s) { s.enableZanthNotchLiveTile = !s.enableZanthNotchLiveTile; }},
    };
    expectEachSavesItsOwnField(h, cases);
    // The toggle reaches the window icon and the launcher entry at once, and hides the legend.
    EXPECT_FALSE(h.vm->settings().enableDockProgressBadge);
    EXPECT_FALSE(h.dockBadge->lastEnabled);
    EXPECT_TRUE(view.dockLegendRow()->isHidden());
}

TEST_F(SettingsViewTest, DockLegendShowsTheColoursTheBadgeDraws) {
    struct Case {
        DockLegendKind kind;
        std::string fileName;
        bool live;
    };
    const std::vector<Case> cases{
        {DockLegendKind::video, "clip.mp4", false},     {DockLegendKind::audio, "song.mp3", false},
        {DockLegendKind::archive, "bundle.zip", false}, {DockLegendKind::installer, "setup.AppImage", false},
        {DockLegendKind::document, "paper.pdf", false}, {DockLegendKind::live, "stream.ts", true},
    };
    for (const Case& c : cases) {
        auto task = ViewModelHarness::task(DownloadStatus::downloading, c.fileName, "/tmp");
        task.isLiveRecording = c.live;
        const DockColor drawn = gradientColors(classifyDockFileColor(task)).start;
        const QColor shown = dockLegendColor(c.kind);
        EXPECT_NEAR(shown.redF(), drawn.red, 0.01) << c.fileName;
        EXPECT_NEAR(shown.greenF(), drawn.green, 0.01) << c.fileName;
        EXPECT_NEAR(shown.blueF(), drawn.blue, 0.01) << c.fileName;
    }
}

TEST_F(SettingsViewTest, IntegrationCardsFollowTheViewModelWithoutSaving) {
    ViewModelHarness h(config());
    h.vm->setLanguage(ZanthLanguage::en);
    FetchwellSettingsView view(*h.vm, accent());
    view.resize(900, 1600);
    view.show();
    QSignalSpy saves(h.vm.get(), &FetchwellViewModel::settingsChanged);
    FetchwellSettings changed = h.vm->settings();
    changed.queueCompletionAction = QueueCompletionAction::quitApp;
    changed.enableDockProgressBadge = false;
    changed.enableDiskSpaceGuard = !changed.enableDiskSpaceGuard;
    h.vm->saveSettings(changed);
    EXPECT_EQ(view.queueFinishMenu()->currentData().toInt(), static_cast<int>(QueueCompletionAction::quitApp));
    EXPECT_EQ(view.diskGuardToggle()->isChecked(), changed.enableDiskSpaceGuard);
    EXPECT_TRUE(view.dockLegendRow()->isHidden());

    // Tools found later: the pills and the install button follow; an update is offered.
    EXPECT_FALSE(view.ytDlpPill()->isAvailable());
    const QString installText = view.installToolsButton()->text();
    h.tools.ytDlpPath = "/opt/tools/yt-dlp";
    h.tools.ffmpegPath = "/usr/bin/ffmpeg";
    h.vm->refreshBinaryAvailability(false);
    ASSERT_TRUE(pumpUntil([&] { return view.ffmpegPill()->isAvailable(); }));
    EXPECT_TRUE(view.ytDlpPill()->isAvailable());
    EXPECT_NE(view.installToolsButton()->text(), installText);
    EXPECT_EQ(view.ytDlpPill()->toolTip(), "/opt/tools/yt-dlp");

    // Every job the view model started has reported back, and what that posted has run.
    ASSERT_TRUE(h.settle());
    ASSERT_TRUE(test::drainMainQueue());
    EXPECT_EQ(saves.count(), 1) << "only the save made above";
    EXPECT_EQ(h.vm->settings(), changed);
}

TEST_F(SettingsViewTest, CopyButtonsCopyTheRightCommandAndTheCLIRowLinks) {
    ViewModelHarness h(config());
    h.vm->setLanguage(ZanthLanguage::en);
    FetchwellSettingsView view(*h.vm, accent());
    view.resize(900, 1600);
    view.show();
    struct Case {
        const char* name;
        std::function<void()> before;
        QPushButton* button;
        std::string copied;
        std::string toast;
    };
    // Neither tool is found here: the package line installs both.
    const std::string both =
        mediaToolCommand(h.vm->dependencyStatus(), MediaBinaryInstallerService::ffmpegInstallCommand()).command;
    EXPECT_NE(both.find("yt-dlp"), std::string::npos) << both;
    EXPECT_NE(both.find("ffmpeg"), std::string::npos) << both;
    const std::vector<Case> cases{
        {"no brew", [] {}, view.toolCommandButton(), both, "Copied " + both},
        {"brew on the PATH",
         [&] {
             h.tools.brewPath = "/home/linuxbrew/.linuxbrew/bin/brew";
             h.vm->refreshBinaryAvailability(false);
             ASSERT_TRUE(pumpUntil([&] { return h.vm->dependencyStatus().brewPath.has_value(); }));
         },
         view.toolCommandButton(), "brew install yt-dlp ffmpeg", "Copied brew install"},
        {"extensions address", [] {}, view.copyExtensionsAddressButton(), "chrome://extensions",
         "Copied chrome://extensions"},
        {"CLI help", [] {}, view.copyCLIButton(), "zanthdl --help", "Copied zanthdl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        if (c.button == view.toolCommandButton()) {
            EXPECT_EQ(c.button->text().toStdString(), c.copied) << "the command button shows what it copies";
        }
        c.button->click();
        EXPECT_EQ(h.clipboard->plainText(), c.copied);
        EXPECT_TRUE(h.waitForToast(c.toast)) << h.toast();
    }

    // No packaged extension folder here: nothing is opened and the user is told.
    view.extensionFolderButton()->click();
    EXPECT_TRUE(h.waitForToast("Chrome extension folder not found.")) << h.toast();
    EXPECT_TRUE(h.workspace->openedFolders.empty());

    // Linking the command-line tool turns the status and drops the button's highlight.
    const QString notLinked = view.cliStatusLabel()->text();
    auto highlighted = [&] {
        const auto* style = qobject_cast<const zanth::ZanthGlassButtonStyle*>(view.linkCLIButton()->style());
        return style && style->isActive();
    };
    EXPECT_TRUE(highlighted());
    test::writeFile(h.dir / "zanthdl-tool", "#!/bin/sh\n");
    std::filesystem::permissions(h.dir / "zanthdl-tool", std::filesystem::perms::owner_all);
    view.linkCLIButton()->click();
    EXPECT_TRUE(h.vm->isZanthDLCLIInstalled()) << h.toast();
    EXPECT_NE(view.cliStatusLabel()->text(), notLinked);
    EXPECT_FALSE(highlighted());
    EXPECT_TRUE(std::filesystem::is_symlink(ZanthSuiteBridgeService::zanthDLCLILinkPath()));
    // The link lives in this process's home: later view models would find it.
    std::filesystem::remove(ZanthSuiteBridgeService::zanthDLCLILinkPath());
}

TEST_F(SettingsViewTest, InstallButtonUpdatesWithBothToolsAndIsOffWhileInstalling) {
    struct Run {
        std::atomic<int> starts{0};
        std::atomic<bool> forceUpdate{false};
        std::atomic<bool> release{false};
    };
    auto run = std::make_shared<Run>();
    // A finished installation with both tools found records that the setup was offered; later
    // tests of this process expect the offer.
    struct ForgetOffer {
        ~ForgetOffer() { zanth::ZanthDefaults::standard().remove("fetchwell.didPromptInitialDependencies.v1"); }
    } forgetOffer;
    auto cfg = config();
    cfg.tools.ytDlpPath = "/opt/tools/yt-dlp";
    cfg.tools.ffmpegPath = "/usr/bin/ffmpeg";
    cfg.customize = [run](FetchwellViewModel::Options& options) {
        options.installMediaEngine = [run](MediaInstallConsent, bool forceUpdate,
                                           const std::function<void(const std::string&)>& onStatus, std::stop_token) {
            ++run->starts;
            run->forceUpdate = forceUpdate;
            onStatus(std::string(400, 's'));
            test::waitUntil([&] { return run->release.load(); }, 10s, 1ms);
            return MediaEngineInstallOutcome{true, true, "done"};
        };
    };
    ViewModelHarness h(cfg);
    h.vm->setLanguage(ZanthLanguage::en);
    FetchwellSettingsView view(*h.vm, accent());
    view.resize(900, 1600);
    view.show();
    EXPECT_TRUE(view.toolInstallStatusLabel()->isHidden());
    view.installToolsButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return run->starts == 1; }));
    EXPECT_TRUE(run->forceUpdate) << "both tools were found: an update";
    EXPECT_FALSE(view.installToolsButton()->isEnabled());
    view.installToolsButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return view.toolInstallStatusLabel()->text().size() == 400; }));
    EXPECT_TRUE(view.toolInstallStatusLabel()->isVisibleTo(&view));
    EXPECT_LE(view.toolInstallStatusLabel()->height(), 3 * view.toolInstallStatusLabel()->fontMetrics().lineSpacing());
    run->release = true;
    ASSERT_TRUE(pumpUntil([&] { return view.installToolsButton()->isEnabled(); }));
    EXPECT_EQ(run->starts, 1);
    EXPECT_EQ(view.toolInstallStatusLabel()->text(), "done") << "the last status stays";
}

TEST_F(SettingsViewTest, BridgeStatusNamesTheListeningPort) {
    auto cfg = config();
    cfg.startBridge = true;
    ViewModelHarness h(cfg);
    h.vm->setLanguage(ZanthLanguage::en);
    FetchwellSettingsView view(*h.vm, accent());
    ASSERT_TRUE(pumpUntil([&] { return h.vm->browserBridgeRunning(); }));
    EXPECT_EQ(view.bridgeStatusLabel()->text(), QString::fromUtf8("127.0.0.1:%1 • OK").arg(h.vm->browserBridgePort()));
}

// Each block works without the section around it: a control saves its own field, and a change
// made elsewhere reaches the block's controls.
TEST_F(SettingsViewTest, EachBlockStandsOnItsOwn) {
    ViewModelHarness h(config());
    h.vm->setLanguage(ZanthLanguage::en);
    NetworkAndProfilesSettingsCard network(*h.vm, accent());
    QueuesNamingAndMaintenanceSettingsCard queues(*h.vm, accent());
    network.resize(860, 900);
    queues.resize(860, 900);
    network.show();
    queues.show();
    const std::vector<FieldSaveCase> cases{
        {"proxy mode",
         [&] {
             QComboBox* menu = network.proxyModeMenu();
             emit menu->activated(menu->findData(static_cast<int>(NetworkProxyMode::zanthTor)));
         },
         [](FetchwellSettings& s) { s.proxy.mode = NetworkProxyMode::zanthTor; }},
        {"conflict policy",
         [&] {
             QComboBox* menu = queues.conflictPolicyMenu();
             emit menu->activated(menu->findData(static_cast<int>(FileConflictPolicy::overwrite)));
         },
         [](FetchwellSettings& s) { s.fileConflictPolicy = FileConflictPolicy::overwrite; }},
    };
    expectEachSavesItsOwnField(h, cases);

    FetchwellSettings changed = h.vm->settings();
    changed.fileNamingTemplate = "{host}_{filename}";
    changed.siteProfiles = {SiteConnectionProfile::make(zanth::ZanthUUID::random(), "strict.example", 2)};
    h.vm->saveSettings(changed);
    EXPECT_EQ(queues.namingTemplateField()->text(), QStringLiteral("{host}_{filename}"));
    ASSERT_EQ(network.siteProfileRows().size(), 1u);
    EXPECT_TRUE(network.siteProfileRows().front().text.contains(QStringLiteral("strict.example")));
}

TEST_F(SettingsViewTest, Gallery) {
    auto cfg = config();
    cfg.tools.ytDlpPath = "/home/someone/.local/share/Fetchwell/bin/yt-dlp";
    ViewModelHarness h(cfg);
    h.vm->setLanguage(ZanthLanguage::en);
    FetchwellSettings settings = h.vm->settings();
    settings.defaultDownloadDirectory = "/home/someone/" + std::string(180, 'd') + "/Downloads";
    settings.proxy = {NetworkProxyMode::custom, "http://alice:s3cret@proxy.example:8080"};
    settings.siteProfiles = {
        SiteConnectionProfile::make(zanth::ZanthUUID::random(), "strict.example", 2, 5'000'000,
                                    std::string("socks5://bob:hunter2@127.0.0.1:1080")),
        SiteConnectionProfile::make(zanth::ZanthUUID::random(), std::string(300, 'x') + ".example", 16)};
    h.vm->saveSettings(settings);
    for (const auto& [language, name] : {std::pair{ZanthLanguage::en, "fetchwell-settings-en"},
                                         std::pair{ZanthLanguage::tr, "fetchwell-settings-tr"}}) {
        h.vm->setLanguage(language);
        FetchwellSettingsView view(*h.vm, accent());
        dressDark(view);
        view.resize(860, 1500);
        view.show();
        test::saveViewPNG(view, name);
        // The cards at the end of the column.
        auto* scroll = view.findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        test::saveViewPNG(view, std::string(name) + "-end");
    }
}

}  // namespace
}  // namespace fetchwell
