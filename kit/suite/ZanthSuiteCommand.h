#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "kit/platform/JsonSupport.h"
#include "kit/platform/ZanthUUID.h"
#include "kit/suite/ZanthSuiteApp.h"

namespace zanth {

// How a command kind reaches its target: without a window, as an overlay, or in a window.
enum class ZanthSuiteCommandExecutionStyle { headlessFeature, overlayOrMiniUI, openUI };

std::string_view toString(ZanthSuiteCommandExecutionStyle style);
// Exact case names only.
std::optional<ZanthSuiteCommandExecutionStyle> commandExecutionStyleFromRawValue(std::string_view text);

// The 139 kinds of cross-application commands, in declaration order; the raw value is the case name.
enum class ZanthSuiteCommandKind : std::uint8_t {
    ramSmartOffload,
    ramBalancedOffload,
    ramThawAll,
    ramFreezePID,
    ramOpenDiskLab,
    ramOpenAppFreezer,
    ramToggleHUD,
    killAllFrozen,
    killOpenCrosshair,
    killToggleQuickHUD,
    killProcessTree,
    killInspectPID,
    killOpenAnalytics24h,
    killOpenStartup,
    killOpenPorts,
    pulseToggleHUD,
    pulseOpenMemoryDisk,
    pulseOpenThermalsPower,
    pulseStartThermalBenchmark,
    voltToggleTopUp,
    voiceToggleDictation,
    torNewIdentity,
    torToggleConnection,
    proxyToggleCapture,
    notchToggleExpanded,
    manImportRequest,
    playOpenMediaURL,
    beamOpenSFTPHost,
    dnsToggleShield,
    dnsSwitchProfile,
    flowRunWorkflow,
    findQuickSearch,
    readSaveURL,
    waveOpenAudioFile,
    canvasNewBoard,
    designToggleRuler,
    musicTogglePlayPause,
    musicNextTrack,
    musicPreviousTrack,
    musicSetVolume,
    linkConnectDevice,
    mixerToggleAppMute,
    mixerMuteAllActive,
    mixerUnmuteAll,
    mindAskPrompt,
    mindIndexFolder,
    mindToggleQuickBar,
    mailCompose,
    mailSyncNow,
    mailOpenUnread,
    dbOpenConnection,
    dbRunQuery,
    dbOpenSQLiteFile,
    serveStartAll,
    serveStopAll,
    serveOpenSite,
    serveParkFolder,
    serveToggleTLS,
    passLockVault,
    passUnlockVault,
    passQuickSearch,
    passCopyTOTP,
    passInjectEnv,
    containerRefresh,
    containerStartAll,
    containerStopAll,
    containerOpenLogs,
    containerPruneDangling,
    gitOpenRepo,
    gitRefresh,
    gitOpenWorktrees,
    gitGenerateAICommit,
    diskRefreshDrives,
    diskEjectAllExternal,
    diskInspectLocks,
    diskOpenFlasher,
    diskOpenBenchmark,
    sheetOpenFile,
    sheetRunSQL,
    sheetOpenDemo,
    wallToggleLockdown,
    wallSetMode,
    wallSwitchProfile,
    wallBlockProcess,
    wallOpenAudit,
    wallSimulateAlert,
    vmRefresh,
    vmStartMachine,
    vmStopMachine,
    vmCreateSnapshot,
    vmLaunchBurner,
    photoOpenImage,
    photoQuickUpscale,
    photoRemoveBackground,
    photoOpenBatch,
    phoneScanDevices,
    phoneStartBackup,
    phoneExportMessages,
    phoneOpenFiles,
    rescueScanSnapshots,
    rescueStartCarve,
    rescueOpenRepair,
    rescueOpenDiskImage,
    vpnConnect,
    vpnDisconnect,
    vpnToggle,
    vpnSwitchTopology,
    vpnNewTorIdentity,
    vpnToggleKillSwitch,
    vpnImportURI,
    finderOpenPath,
    finderRevealPath,
    finderOpenDualPane,
    finderOpenDiff,
    finderOpenBatchRename,
    finderToggleShelf,
    backupRunAll,
    backupRunPlan,
    backupOpenTimeTravel,
    backupOpenVerify,
    backupBindVolume,
    focusStartTaskSession,
    focusOpenMiniHUD,
    focusTogglePause,
    focusStopSession,
    focusAddFiveMinutes,
    focusCompleteSession,
    focusToggleHUD,
    focusToggleShield,
    focusToggleAmbient,
    focusUndockFromTask,
    focusSyncProjectRules,
    taskOpenQuickCapture,
    taskOpenMiniCompanion,
    taskDockFocusHUD,
    taskSelectTask,
    taskCompleteTask,
    taskRefreshFromFocus,
    taskOpenToday
};

inline constexpr std::size_t zanthSuiteCommandKindCount = 139;

std::string_view toString(ZanthSuiteCommandKind kind);
// Exact, case-sensitive case names only.
std::optional<ZanthSuiteCommandKind> commandKindFromRawValue(std::string_view text);
std::span<const ZanthSuiteCommandKind> allCommandKinds();
ZanthSuiteCommandExecutionStyle executionStyle(ZanthSuiteCommandKind kind);
bool isHeadlessFeature(ZanthSuiteCommandKind kind);

// One command from one suite application to another.
struct ZanthSuiteCommandEnvelope {
    ZanthUUID id;
    std::chrono::system_clock::time_point timestamp;
    ZanthSuiteApp sourceApp = ZanthSuiteApp::fetchwell;
    ZanthSuiteApp targetApp = ZanthSuiteApp::fetchwell;
    ZanthSuiteCommandKind kind = ZanthSuiteCommandKind::playOpenMediaURL;
    std::optional<std::int32_t> targetPID;
    std::optional<std::string> targetName;
    std::optional<std::string> payload;

    friend bool operator==(const ZanthSuiteCommandEnvelope&, const ZanthSuiteCommandEnvelope&) = default;

    // The command file's JSON: compact, ISO-8601 timestamp, absent optionals left out.
    std::string encodedJSON() const;
    json::Json toJson() const;
    // Throws json::JsonReadError for a missing key, a wrong type, an unknown kind or app, a
    // timestamp that is not whole-second ISO-8601, or a targetPID outside 32 bits.
    static ZanthSuiteCommandEnvelope fromJson(const json::Json& object);
    // Nothing for text that does not decode.
    static std::optional<ZanthSuiteCommandEnvelope> decode(std::string_view text);
};

// How a command reached, or failed to reach, its target.
struct ZanthSuiteCommandTransport {
    enum class Kind { cli, liveDaemonSilentIPC, guiLaunch, unavailable };
    Kind kind = Kind::unavailable;
    std::string binaryName;  // cli only: the file name of the executable that ran

    static ZanthSuiteCommandTransport cli(std::string binaryName) { return {Kind::cli, std::move(binaryName)}; }
    static ZanthSuiteCommandTransport liveDaemonSilentIPC() { return {Kind::liveDaemonSilentIPC, {}}; }
    static ZanthSuiteCommandTransport guiLaunch() { return {Kind::guiLaunch, {}}; }
    static ZanthSuiteCommandTransport unavailable() { return {Kind::unavailable, {}}; }

    friend bool operator==(const ZanthSuiteCommandTransport& a, const ZanthSuiteCommandTransport& b) {
        return a.kind == b.kind && (a.kind != Kind::cli || a.binaryName == b.binaryName);
    }
};

// The outcome of one command execution.
struct ZanthSuiteCommandResult {
    bool succeeded = false;
    std::int32_t exitCode = 0;
    std::string stdout;
    std::string stderr;
    ZanthSuiteCommandTransport transport;
    std::string summary;
    friend bool operator==(const ZanthSuiteCommandResult&, const ZanthSuiteCommandResult&) = default;
};

namespace json {
template <>
struct FieldCodec<ZanthSuiteCommandKind> {
    static ZanthSuiteCommandKind read(const Json& v, std::string_view key);
    static Json write(ZanthSuiteCommandKind kind) { return std::string(toString(kind)); }
};
}  // namespace json

}  // namespace zanth
