#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/DownloadTaskRecord.h"
#include "core/model/SharedTaskList.h"
#include "kit/localization/ZanthLanguage.h"
#include "kit/suite/ZanthSuiteTelemetryBus.h"

namespace zanth {
class ZanthSuiteCommandBus;
}

namespace fetchwell {

// The sibling applications a finished file can be sent to, in menu order. The raw value is also
// the application's name on disk.
class ZanthSuiteTargetApp {
public:
    enum Value : std::uint8_t {
        zanthPlay,
        zanthConvert,
        zanthTorrent,
        zanthZip,
        zanthCut,
        zanthMusic,
        zanthPDF,
        zanthVoice,
        zanthBeam
    };
    static constexpr std::size_t caseCount = 9;

    constexpr ZanthSuiteTargetApp(Value v) : value_(v) {}  // NOLINT: implicit by design
    constexpr Value value() const { return value_; }
    constexpr operator Value() const { return value_; }  // NOLINT: lets a target be switched on

    std::string_view rawValue() const;
    std::string_view id() const { return rawValue(); }
    std::string_view symbolName() const;
    std::string actionLabel(zanth::ZanthLanguage language) const;

    static const std::array<ZanthSuiteTargetApp, caseCount>& allCases();
    static std::optional<ZanthSuiteTargetApp> fromRawValue(std::string_view text);

    friend constexpr bool operator==(ZanthSuiteTargetApp a, ZanthSuiteTargetApp b) { return a.value_ == b.value_; }
    friend constexpr bool operator==(ZanthSuiteTargetApp a, Value b) { return a.value_ == b; }

private:
    Value value_;
};

// The outcome of installing the command-line tool's link: its path, or a text for the user (in
// the kit's current language).
struct ZanthDLCLIInstallResult {
    std::optional<std::filesystem::path> linkPath;
    std::string errorMessage;
    bool succeeded() const { return linkPath.has_value(); }
};

// The bridge to the suite's sibling applications. Main thread only.
class ZanthSuiteBridgeService {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    // The live tile is rewritten at most this often.
    static constexpr std::chrono::milliseconds liveTileMinimumInterval{1200};
    // How long the service's end waits for the live tile's writer to finish what it was given.
    static constexpr std::chrono::milliseconds liveTileWriterPatienceAtEnd{2000};

    // `clock` spaces the live tile's rewrites; `wallClock` stamps the tile, which the suite's other
    // programs read. Without them, the steady and the system clock. The tile goes through
    // `telemetry`, by default the suite's shared bus.
    explicit ZanthSuiteBridgeService(Clock clock = {}, WallClock wallClock = {},
                                     std::optional<zanth::ZanthSuiteTelemetryBus> telemetry = std::nullopt,
                                     std::chrono::milliseconds writerPatienceAtEnd = liveTileWriterPatienceAtEnd);
    // Waits up to `writerPatienceAtEnd` for the tile's writer to finish what it was given (a last
    // clear lands); a write the disk holds up longer ends on its own after the service is gone.
    ~ZanthSuiteBridgeService();
    ZanthSuiteBridgeService(const ZanthSuiteBridgeService&) = delete;
    ZanthSuiteBridgeService& operator=(const ZanthSuiteBridgeService&) = delete;

    // The sibling's installed location: its desktop file or executable as the suite registry
    // looks it up (a trailing ".app" is ignored). Nothing when it is not installed.
    static std::optional<std::filesystem::path> installedAppURL(std::string_view name);
    static bool isInstalled(ZanthSuiteTargetApp target);
    // The installed siblings that fit a completed task's file, in menu order.
    static std::vector<ZanthSuiteTargetApp> relevantSuiteTargets(const DownloadTaskRecord& task);

    // True when the file was handed to the target. `fileURL` is the file's path. A command for a
    // running player goes through `bus`, by default the shared one.
    static bool send(const std::filesystem::path& fileURL, ZanthSuiteTargetApp target,
                     const std::optional<std::string>& title);
    static bool send(const std::filesystem::path& fileURL, ZanthSuiteTargetApp target,
                     const std::optional<std::string>& title, const zanth::ZanthSuiteCommandBus& bus);
    static bool sendToZanthPlay(const std::filesystem::path& fileURL, const std::optional<std::string>& title);
    static bool sendToZanthPlay(const std::filesystem::path& fileURL, const std::optional<std::string>& title,
                                const zanth::ZanthSuiteCommandBus& bus);
    // True when the magnet or torrent link was handed to the torrent application.
    static bool handoffToZanthTorrent(std::string_view text);
    static bool isMagnetOrTorrentInput(std::string_view text);

    // Links ~/.local/bin/zanthdl to the tool; without a tool path, "zanthdl" beside the running
    // program. Only a symbolic link already at that place is replaced.
    static ZanthDLCLIInstallResult installZanthDLCLI(const std::optional<std::filesystem::path>& tool = std::nullopt);
    static std::filesystem::path defaultZanthDLToolPath();
    // ~/.local/bin/zanthdl.
    static std::filesystem::path zanthDLCLILinkPath();

    // Publishes, refreshes (at most every 1.2 s) or clears this application's live tile. The
    // file is written behind the caller by one writer: while it writes, a newer tile or a clear
    // takes the place of the one waiting, and they land in the order given.
    void syncZanthNotchLiveTile(const SharedTaskList& tasks, bool enabled);
    // The same with the tasks that probe, download or verify already picked out, in list order.
    void syncZanthNotchLiveTile(const std::vector<const DownloadTaskRecord*>& running, bool enabled);
    // Removes a published tile and resets the flag; nothing when none is published.
    void clearPublishedLiveTile();
    // Returns once the writer has landed everything given to it, or false after `patience`.
    bool waitForLiveTileWriter(std::chrono::milliseconds patience) const;

    std::optional<std::chrono::steady_clock::time_point> lastLiveTilePublish{};
    bool didPublishLiveTile = false;

private:
    struct LiveTileWriter;
    // A tile to publish, or none to clear.
    void writeLiveTile(std::optional<zanth::ZanthLiveActivityTile> tile);

    Clock clock_;
    WallClock wallClock_;
    std::chrono::milliseconds writerPatienceAtEnd_;
    // Shared with the writer's thread, which may outlive the service on a stalled disk.
    std::shared_ptr<LiveTileWriter> tileWriter_;
};

}  // namespace fetchwell
