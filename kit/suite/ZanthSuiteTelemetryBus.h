#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kit/suite/ZanthLiveActivityTile.h"
#include "kit/suite/ZanthSuiteApp.h"
#include "kit/suite/ZanthSuiteStatus.h"
#include "kit/suite/ZanthVirtualMemorySummary.h"

namespace zanth {

// Live status shared between suite applications through small JSON files in one shared folder
// ($XDG_DATA_HOME/Morrowvane/SuiteTelemetry, 0700, files 0600) and distributed notifications.
// Writes are whole-file atomic replacements; nothing throws; a failed read counts as absent.
// Symbolic links inside the shared folder are never followed: such entries count as absent.
// Immutable after construction; use from any thread.
class ZanthSuiteTelemetryBus {
public:
    // Sends one distributed notification (name, object text); returns whether it was sent.
    using Poster = std::function<bool(const std::string& name, const std::string& object)>;
    using ObserverToken = std::uint64_t;

    static constexpr const char* telemetryUpdatedNotification = "com.morrowvane.suite.telemetryUpdated";
    static constexpr const char* focusDockHoverNotification = "com.morrowvane.suite.focusDockHover";

    // Creates no folder. Without a folder, the default shared folder; without a poster, the
    // session bus.
    explicit ZanthSuiteTelemetryBus(std::optional<std::filesystem::path> baseDirectory = std::nullopt,
                                    Poster poster = {});

    static ZanthSuiteTelemetryBus& shared();
    static std::filesystem::path defaultBaseDirectory();
    const std::filesystem::path& baseDirectory() const { return baseDirectory_; }

    // --- Live tiles (LiveTiles/<raw value lower-cased>.json) -----------------------------------
    // True once the tile file is in place. With notifyPeers the update notification follows the
    // write, failed or not, unless the tile could not be encoded.
    bool publishLiveTile(const ZanthLiveActivityTile& tile, bool notifyPeers);
    void clearLiveTile(ZanthSuiteApp app) const;
    // Fresh tiles of every application: higher priority first, then newer first, then listing order.
    std::vector<ZanthLiveActivityTile> readLiveTiles(SuiteTime now, double maxAgeSeconds) const;

    // --- Status files (<app>-live.json) ---------------------------------------------------------
    // Each publisher returns true once the file is in place; asked to, it posts the update
    // notification whatever became of the encoding and the write.
    bool publishRAMStatus(const ZanthRAMLiveStatus& status, bool notifyPeers);
    bool publishPulseStatus(const ZanthPulseLiveStatus& status);
    bool publishKillStatus(const ZanthKillLiveStatus& status);
    bool publishMixerStatus(const ZanthMixerLiveStatus& status, bool notifyPeers);
    bool publishMusicStatus(const ZanthMusicLiveStatus& status, bool notifyPeers);
    bool publishFocusStatus(const ZanthFocusLiveStatus& status, bool notifyPeers);
    bool publishTaskStatus(const ZanthTaskLiveStatus& status, bool notifyPeers);

    std::optional<ZanthRAMLiveStatus> readRAMStatus(SuiteTime now, double maxAgeSeconds) const;
    std::optional<ZanthPulseLiveStatus> readPulseStatus(SuiteTime now, double maxAgeSeconds) const;
    std::optional<ZanthKillLiveStatus> readKillStatus(SuiteTime now, double maxAgeSeconds) const;
    std::optional<ZanthMixerLiveStatus> readMixerStatus(SuiteTime now, double maxAgeSeconds) const;
    std::optional<ZanthMusicLiveStatus> readMusicStatus(SuiteTime now, double maxAgeSeconds) const;
    std::optional<ZanthFocusLiveStatus> readFocusStatus(SuiteTime now, double maxAgeSeconds) const;
    std::optional<ZanthTaskLiveStatus> readTaskStatus(SuiteTime now, double maxAgeSeconds) const;

    // Deletes the status file of one of the seven publishers; does nothing for other applications.
    void clearStatus(ZanthSuiteApp app) const;

    // The status file's name, for the seven publishers only.
    static std::optional<std::string> statusFileName(ZanthSuiteApp app);
    static std::string liveTileFileName(ZanthSuiteApp app);

    // --- Virtual memory -------------------------------------------------------------------------
    // Uses a memory-manager record no more than 18 s from `now`, else the kernel and the disk scan.
    ZanthVirtualMemorySummary readVirtualMemorySummary(SuiteTime now) const;
    ZanthVirtualMemorySummary readVirtualMemorySummary(SuiteTime now, const vm::Sources& sources) const;

    // --- Notifications --------------------------------------------------------------------------
    // Handlers run on zanth::MainQueue, once per notification. Remove the token from the
    // distributed notification centre to stop observing.
    ObserverToken observeTelemetryUpdates(std::function<void()> handler) const;
    // Posts "none" for no target.
    void postFocusDockHoverTarget(const std::optional<std::string>& target) const;
    // The handler receives "mini", "studio" or nothing (any other object).
    ObserverToken observeFocusDockHover(std::function<void(std::optional<std::string>)> handler) const;

    // "mini", "studio" or nothing: a target matches when it contains the dragged frame's centre or
    // the overlap covers at least 22 % of the dragged frame; the mini panel is tested first.
    static std::optional<std::string> detectDockDropTarget(const ZanthRect& draggedFrame,
                                                           const std::optional<ZanthRect>& miniFrame,
                                                           const std::optional<ZanthRect>& studioFrame);
    static bool isPIDAlive(std::int32_t pid);

private:
    bool writeShared(const std::filesystem::path& relative, const std::optional<std::string>& data) const;
    std::optional<json::Json> readSharedJson(const std::filesystem::path& relative) const;
    void notify(const std::string& name, const std::string& object) const;

    std::filesystem::path baseDirectory_;
    Poster poster_;
};

}  // namespace zanth
