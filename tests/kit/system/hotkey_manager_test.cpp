/*
 * Drives the hotkey manager with a fake backend that records binds and unbinds instead of grabbing
 * keys. The manager builds that backend through a factory and gives it a press handler; a test
 * calls the handler as the desktop would, then pumps a manual main queue so that actions can run.
 * Fixture, factory and backend share one record, which can still be read once the manager is gone.
 * Two tests without the fixture cover the descriptor's JSON form and its portal trigger text.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "kit/platform/MainQueue.h"
#include "kit/system/PortalGlobalShortcuts.h"
#include "kit/system/ZanthGlobalHotkeyManager.h"

namespace {

using zanth::ZanthGlobalHotkeyManager;
using zanth::ZanthHotkeyBackend;
using zanth::ZanthHotkeyDescriptor;

// What the fake desktop was asked, kept past the backend's end.
struct DesktopRecord {
    std::vector<std::uint32_t> bound;
    std::vector<std::uint32_t> unbound;
    bool destroyed = false;
    // Calling this with an id plays a key press. The factory fills it in, so it is empty until
    // makeManager() has run.
    ZanthHotkeyBackend::PressHandler press;
    // Holds key codes, not ids, since bind() looks up d.keyCode.
    std::set<std::uint32_t> refusedKeys;
};

class FakeBackend : public ZanthHotkeyBackend {
public:
    explicit FakeBackend(std::shared_ptr<DesktopRecord> record) : record_(std::move(record)) {}
    ~FakeBackend() override { record_->destroyed = true; }
    bool bind(std::uint32_t id, const ZanthHotkeyDescriptor& d) override {
        // A refused bind leaves no trace in `bound`.
        if (record_->refusedKeys.count(d.keyCode)) return false;
        record_->bound.push_back(id);
        return true;
    }
    void unbind(std::uint32_t id) override { record_->unbound.push_back(id); }

private:
    std::shared_ptr<DesktopRecord> record_;
};

class HotkeyManagerTest : public ::testing::Test {
protected:
    void SetUp() override { zanth::MainQueue::install(queue); }
    // Replaces the test's queue, so blocks it still holds cannot run in a later test.
    void TearDown() override { zanth::MainQueue::install(std::make_shared<zanth::ManualMainQueue>()); }

    // The factory captures its own shared_ptr to the record, so it does not depend on the
    // fixture's member.
    std::unique_ptr<ZanthGlobalHotkeyManager> makeManager() {
        return std::make_unique<ZanthGlobalHotkeyManager>(
            [record = desktop](ZanthHotkeyBackend::PressHandler press) {
                record->press = std::move(press);
                return std::make_unique<FakeBackend>(record);
            },
            ZanthGlobalHotkeyManager::Backend::x11);
    }

    std::shared_ptr<zanth::ManualMainQueue> queue = std::make_shared<zanth::ManualMainQueue>();
    std::shared_ptr<DesktopRecord> desktop = std::make_shared<DesktopRecord>();
};

TEST(HotkeyDescriptor, JsonNeedsBothKeys) {
    const ZanthHotkeyDescriptor d{40, ZanthHotkeyDescriptor::cmdShiftFlag};
    EXPECT_EQ(d.toJson().dump(), R"({"carbonModifiers":768,"keyCode":40})");
    EXPECT_EQ(ZanthHotkeyDescriptor::fromJson(d.toJson()), d);
    EXPECT_EQ(ZanthHotkeyDescriptor::cmdOptionFlag, 2304u);
    // Each input breaks one rule: a key missing, a negative number, 4294967296 (one past the
    // largest 32-bit value), a string for a number, and an array for the object.
    for (const char* bad :
         {R"({"keyCode":40})", R"({"carbonModifiers":768})", R"({"keyCode":-1,"carbonModifiers":0})",
          R"({"keyCode":4294967296,"carbonModifiers":0})", R"({"keyCode":"40","carbonModifiers":0})", R"([40,768])"}) {
        EXPECT_THROW(ZanthHotkeyDescriptor::fromJson(nlohmann::json::parse(bad)), zanth::json::JsonReadError) << bad;
    }
}

TEST_F(HotkeyManagerTest, IdsCountFromOneAndARefusalConsumesItsId) {
    desktop->refusedKeys = {99};
    auto manager = makeManager();
    EXPECT_EQ(manager->backend(), ZanthGlobalHotkeyManager::Backend::x11);
    EXPECT_EQ(manager->registerHotkey({38, 256}, [] {}), 1u);
    EXPECT_EQ(manager->registerHotkey({99, 256}, [] {}), std::nullopt);
    // Id 2 went to the refused key code 99, so the next success gets 3 and `bound` shows a gap.
    EXPECT_EQ(manager->registerHotkey({39, 256}, [] {}), 3u);
    EXPECT_EQ(desktop->bound, (std::vector<std::uint32_t>{1, 3}));
}

TEST_F(HotkeyManagerTest, PressRunsTheActionOnTheMainQueueOnce) {
    auto manager = makeManager();
    int runs = 0;
    std::thread::id ranOn;
    const auto id = manager->registerHotkey({38, 768}, [&] {
        ++runs;
        ranOn = std::this_thread::get_id();
    });
    ASSERT_TRUE(id);
    // The press comes from another thread, as a backend's may. Joining it before reading `runs`
    // keeps the counter free of a data race.
    std::thread([&] { desktop->press(*id); }).join();
    EXPECT_EQ(runs, 0);  // nothing runs until the main queue does
    queue->pump();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    desktop->press(4242);  // not ours
    queue->pump();
    EXPECT_EQ(runs, 1);
}

TEST_F(HotkeyManagerTest, NothingRunsAfterUnregisterOrDestruction) {
    auto manager = makeManager();
    int runs = 0;
    const auto first = manager->registerHotkey({38, 256}, [&] { ++runs; });
    const auto second = manager->registerHotkey({39, 256}, [&] { ++runs; });
    manager->unregister(77);  // never handed out
    EXPECT_TRUE(desktop->unbound.empty());

    desktop->press(*first);  // already on its way when the binding goes
    // The press is already queued here, so the action has to be dropped when the queue runs, not
    // when the key is pressed.
    manager->unregister(*first);
    queue->pump();
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(desktop->unbound, (std::vector<std::uint32_t>{*first}));

    desktop->press(*second);
    // The queued press outlives the manager, so the pump below must cope with a manager that no
    // longer exists.
    manager.reset();
    EXPECT_TRUE(desktop->destroyed);
    queue->pump();
    EXPECT_EQ(runs, 0);
}

TEST_F(HotkeyManagerTest, UnregisterAllReleasesEveryBindingAndIdsGoOn) {
    auto manager = makeManager();
    manager->registerHotkey({38, 256}, [] {});
    manager->registerHotkey({39, 256}, [] {});
    manager->unregisterAll();
    EXPECT_EQ(desktop->unbound, (std::vector<std::uint32_t>{1, 2}));
    // The same key gets a new id: 1 and 2 are not handed out again after their release.
    EXPECT_EQ(manager->registerHotkey({38, 256}, [] {}), 3u);
}

TEST_F(HotkeyManagerTest, WithoutABackendRegisterAnswersNone) {
    // The test main leaves no session bus, and no Qt host installed X11 grabs.
    ZanthGlobalHotkeyManager manager;
    EXPECT_EQ(manager.backend(), ZanthGlobalHotkeyManager::Backend::unavailable);
    EXPECT_EQ(manager.registerHotkey({38, 256}, [] {}), std::nullopt);
    EXPECT_EQ(manager.registerHotkey({38, 256}, [] {}), std::nullopt);
    // With no backend these calls have nothing to release and must simply return.
    manager.unregister(1);
    manager.unregisterAll();
}

TEST(PortalTrigger, ModifiersThenTheKeysSymbol) {
    // The command flag comes out as CTRL and the option flag as ALT. Key codes without a symbol,
    // such as 0 and 100000, give no text at all.
    EXPECT_EQ(zanth::portalTriggerText({38, ZanthHotkeyDescriptor::cmdShiftFlag}), "CTRL+SHIFT+a");
    EXPECT_EQ(zanth::portalTriggerText({67, ZanthHotkeyDescriptor::cmdOptionFlag}), "CTRL+ALT+F1");
    EXPECT_EQ(zanth::portalTriggerText({65, 0}), "space");
    EXPECT_EQ(zanth::portalTriggerText({0, 256}), std::nullopt);
    EXPECT_EQ(zanth::portalTriggerText({100000, 256}), std::nullopt);
}

}  // namespace
