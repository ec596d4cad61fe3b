/*
 * Registers desktop-wide key combinations and runs their actions on the main queue. Construction
 * settles on one backend, the portal first and the installed X11 factory second, and hands it a
 * press handler. Registering takes an id, binds it at the backend and then stores the action under
 * it. A press comes back as that id, is posted to the main queue and looked up there, so the
 * backend's thread never touches the action map.
 */
#include "kit/system/ZanthGlobalHotkeyManager.h"

#include <atomic>
#include <limits>
#include <mutex>
#include <utility>

#include "kit/log/ZanthAppLogger.h"
#include "kit/platform/MainQueue.h"
#include "kit/platform/ZanthDefaults.h"
#include "kit/system/PortalGlobalShortcuts.h"

namespace zanth {

namespace {

std::mutex& factoryMutex() {
    static std::mutex mutex;
    return mutex;
}

// Built on first use, so a host may install its factory at any point of start-up; read or replace
// it with factoryMutex held.
ZanthHotkeyBackendFactory& x11Factory() {
    static ZanthHotkeyBackendFactory factory;
    return factory;
}

void logUnavailableOnce() {
    static std::atomic<bool> logged{false};
    // exchange returns the previous value, so of several concurrent callers just one goes on to
    // log.
    if (logged.exchange(true)) return;
    ZanthAppLogger::shared(ZanthDefaults::standardAppName())
        .log(ZanthLogLevel::warn, "hotkeys",
             "Global hot keys are unavailable: the desktop offers no global shortcuts portal and the display is not "
             "X11.");
}

}  // namespace

std::string_view toString(ZanthGlobalHotkeyManager::Backend backend) {
    switch (backend) {
        case ZanthGlobalHotkeyManager::Backend::portal: return "portal";
        case ZanthGlobalHotkeyManager::Backend::x11: return "x11";
        case ZanthGlobalHotkeyManager::Backend::unavailable: break;
    }
    return "unavailable";
}

ZanthGlobalHotkeyManager::ZanthGlobalHotkeyManager() {
    if (auto portal = makePortalHotkeyBackend(pressHandler())) {
        adopt(std::move(portal), Backend::portal);
        return;
    }
    // Copied under the lock but called after its release: a factory that itself called
    // setX11BackendFactory would otherwise deadlock on this non-recursive mutex.
    ZanthHotkeyBackendFactory factory;
    {
        std::lock_guard lock(factoryMutex());
        factory = x11Factory();
    }
    if (factory) {
        if (auto x11 = factory(pressHandler())) adopt(std::move(x11), Backend::x11);
    }
}

ZanthGlobalHotkeyManager::ZanthGlobalHotkeyManager(const ZanthHotkeyBackendFactory& factory, Backend kind) {
    if (!factory) return;
    if (auto impl = factory(pressHandler())) adopt(std::move(impl), kind);
}

ZanthGlobalHotkeyManager::~ZanthGlobalHotkeyManager() {
    // The backend ungrabs and closes its sessions before the actions go; presses already posted
    // find the actions expired.
    impl_.reset();
    actions_.reset();
}

void ZanthGlobalHotkeyManager::adopt(std::unique_ptr<ZanthHotkeyBackend> impl, Backend kind) {
    impl_ = std::move(impl);
    backend_ = kind;
}

ZanthHotkeyBackend::PressHandler ZanthGlobalHotkeyManager::pressHandler() {
    std::weak_ptr<Actions> weak = actions_;
    return [weak](std::uint32_t id) {
        MainQueue::shared().post([weak, id] {
            auto actions = weak.lock();
            if (!actions) return;
            auto it = actions->byID.find(id);
            if (it == actions->byID.end()) return;
            // A copy: the action may unregister itself.
            auto action = it->second;
            if (action) action();
        });
    };
}

std::optional<std::uint32_t> ZanthGlobalHotkeyManager::registerHotkey(const ZanthHotkeyDescriptor& descriptor,
                                                                      std::function<void()> action) {
    // The counter is 64 bits wide, so after id 4294967295 it holds 4294967296 and registration
    // stops, where a 32-bit one would wrap to 0 and reuse live ids.
    if (nextID_ > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    const auto id = static_cast<std::uint32_t>(nextID_++);
    if (!impl_) {
        logUnavailableOnce();
        return std::nullopt;
    }
    // Binding precedes storing, so a refused combination leaves no action behind.
    if (!impl_->bind(id, descriptor)) return std::nullopt;
    actions_->byID[id] = std::move(action);
    return id;
}

void ZanthGlobalHotkeyManager::unregister(std::uint32_t id) {
    // Erasing first disarms presses still queued, and a repeated call stops here without reaching
    // the backend.
    if (actions_->byID.erase(id) == 0) return;
    if (impl_) impl_->unbind(id);
}

void ZanthGlobalHotkeyManager::unregisterAll() {
    auto ids = std::move(actions_->byID);
    // A moved-from map has unspecified contents, so it is cleared explicitly.
    actions_->byID.clear();
    if (!impl_) return;
    for (const auto& [id, action] : ids) impl_->unbind(id);
}

// Affects managers constructed afterwards; existing ones keep the backend they chose.
void ZanthGlobalHotkeyManager::setX11BackendFactory(ZanthHotkeyBackendFactory factory) {
    std::lock_guard lock(factoryMutex());
    x11Factory() = std::move(factory);
}

}  // namespace zanth
