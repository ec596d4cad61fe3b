#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "kit/system/ZanthHotkeyDescriptor.h"

namespace zanth {

// One way of reaching the desktop's global key bindings. A backend reports a press of a bound
// combination by calling its press handler with the binding's id, on any thread; its destructor
// releases every binding it still holds, so no press reaches a handler after it is gone.
class ZanthHotkeyBackend {
public:
    using PressHandler = std::function<void(std::uint32_t id)>;
    virtual ~ZanthHotkeyBackend() = default;
    // True once the desktop accepted the binding request (the portal may still decline it later,
    // in which case it never fires).
    virtual bool bind(std::uint32_t id, const ZanthHotkeyDescriptor& descriptor) = 0;
    virtual void unbind(std::uint32_t id) = 0;
};

// Makes a backend, or null when it cannot serve this session.
using ZanthHotkeyBackendFactory = std::function<std::unique_ptr<ZanthHotkeyBackend>(ZanthHotkeyBackend::PressHandler)>;

// System-wide hot keys whose actions run on the main queue. The backend is chosen once, at
// creation: the desktop portal's global shortcuts when the session bus offers them, else X11 key
// grabs when a Qt host installed them (kit-ui's installX11GlobalHotkeys), else none at all.
// Created, used and destroyed on the main thread.
class ZanthGlobalHotkeyManager {
public:
    enum class Backend { portal, x11, unavailable };

    ZanthGlobalHotkeyManager();
    // With a backend of the caller's choosing, reported as `kind` (a null one: unavailable).
    ZanthGlobalHotkeyManager(const ZanthHotkeyBackendFactory& factory, Backend kind);
    ~ZanthGlobalHotkeyManager();
    ZanthGlobalHotkeyManager(const ZanthGlobalHotkeyManager&) = delete;
    ZanthGlobalHotkeyManager& operator=(const ZanthGlobalHotkeyManager&) = delete;

    Backend backend() const { return backend_; }

    // The binding's id (counted from 1; a refused attempt consumes its id too), or none when the
    // desktop refuses the combination, no backend serves this session or the ids ran out.
    std::optional<std::uint32_t> registerHotkey(const ZanthHotkeyDescriptor& descriptor, std::function<void()> action);
    // Unknown ids change nothing. A press already on its way runs nothing after this.
    void unregister(std::uint32_t id);
    void unregisterAll();

    // The X11 backend a Qt host provides; it answers null when the display is not X11.
    static void setX11BackendFactory(ZanthHotkeyBackendFactory factory);

private:
    struct Actions {
        std::map<std::uint32_t, std::function<void()>> byID;
    };

    void adopt(std::unique_ptr<ZanthHotkeyBackend> impl, Backend kind);
    ZanthHotkeyBackend::PressHandler pressHandler();

    std::uint64_t nextID_ = 1;
    Backend backend_ = Backend::unavailable;
    // Shared with the posted presses, which hold it weakly: once the manager is gone they find
    // nothing to run.
    std::shared_ptr<Actions> actions_ = std::make_shared<Actions>();
    std::unique_ptr<ZanthHotkeyBackend> impl_;
};

std::string_view toString(ZanthGlobalHotkeyManager::Backend backend);

}  // namespace zanth
