#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/model/DownloadTaskRecord.h"

struct sd_bus;

// Progress on the launcher icon for docks and task bars that read
// com.canonical.Unity.LauncherEntry.Update signals on the session bus.
namespace fetchwell {

struct LauncherEntryProperties {
    std::int64_t count = 0;
    bool countVisible = false;
    double progress = 0;
    bool progressVisible = false;
    friend bool operator==(const LauncherEntryProperties&, const LauncherEntryProperties&) = default;

    // The count when more than one task is active; progress as the bytes done over the bytes
    // known of the active tasks, shown when any size is known.
    static LauncherEntryProperties forActiveTasks(const std::vector<const DownloadTaskRecord*>& active);
    // Everything hidden: the icon as it is without downloads.
    static LauncherEntryProperties cleared() { return {}; }
};

class LauncherEntryChannel {
public:
    virtual ~LauncherEntryChannel() = default;
    virtual void update(const LauncherEntryProperties& properties) = 0;
};

// The signal on the session bus, from one connection kept open; without a bus nothing is sent.
class SessionBusLauncherEntry : public LauncherEntryChannel {
public:
    static constexpr const char* appURI = "application://fetchwell.desktop";
    static constexpr const char* objectPath = "/com/canonical/unity/launcherentry/fetchwell";
    static constexpr const char* interfaceName = "com.canonical.Unity.LauncherEntry";

    SessionBusLauncherEntry() = default;
    ~SessionBusLauncherEntry() override;
    SessionBusLauncherEntry(const SessionBusLauncherEntry&) = delete;
    SessionBusLauncherEntry& operator=(const SessionBusLauncherEntry&) = delete;

    void update(const LauncherEntryProperties& properties) override;

private:
    std::mutex mutex_;
    ::sd_bus* bus_ = nullptr;
};

}  // namespace fetchwell
