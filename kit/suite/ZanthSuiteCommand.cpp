/*
 * Holds one table that gives each command kind its text name and execution style, and converts
 * command envelopes to and from JSON. The kind's numeric value is the table index, so kind-to-name
 * and kind-to-style are direct lookups, while text-to-kind scans the rows. The envelope part
 * builds on this: a single record table drives both writing and reading, and its kind field goes
 * through the same names. Reading throws on bad input, and only decode turns that into an empty
 * result. The shared tables are constant once built, so calls need no particular order.
 */
#include "kit/suite/ZanthSuiteCommand.h"

#include <array>

#include "kit/platform/ISO8601.h"
#include "kit/platform/JsonRecord.h"
#include "kit/platform/NumberFormat.h"

namespace zanth {

namespace {

using K = ZanthSuiteCommandKind;
using S = ZanthSuiteCommandExecutionStyle;

// The name is a view of a string literal, which lives for the whole program, so views handed out
// by toString(kind) stay valid without a copy.
struct KindRow {
    K kind;
    std::string_view name;
    S style;
};

// Row position matters: lookups index this array by the kind's numeric value, so ramFreezePID, the
// fourth enumerator with value 3, must be the fourth row. Adding a kind means changing the enum,
// the count constant and this table together, at the same position. The name is also the text
// written into command JSON, so changing one stops previously written commands of that kind from
// decoding.
constexpr std::array<KindRow, zanthSuiteCommandKindCount> kKinds{{
    {K::ramSmartOffload, "ramSmartOffload", S::headlessFeature},
    {K::ramBalancedOffload, "ramBalancedOffload", S::headlessFeature},
    {K::ramThawAll, "ramThawAll", S::headlessFeature},
    {K::ramFreezePID, "ramFreezePID", S::headlessFeature},
    {K::ramOpenDiskLab, "ramOpenDiskLab", S::openUI},
    {K::ramOpenAppFreezer, "ramOpenAppFreezer", S::openUI},
    {K::ramToggleHUD, "ramToggleHUD", S::overlayOrMiniUI},
    {K::killAllFrozen, "killAllFrozen", S::headlessFeature},
    {K::killOpenCrosshair, "killOpenCrosshair", S::overlayOrMiniUI},
    {K::killToggleQuickHUD, "killToggleQuickHUD", S::overlayOrMiniUI},
    {K::killProcessTree, "killProcessTree", S::headlessFeature},
    {K::killInspectPID, "killInspectPID", S::openUI},
    {K::killOpenAnalytics24h, "killOpenAnalytics24h", S::openUI},
    {K::killOpenStartup, "killOpenStartup", S::openUI},
    {K::killOpenPorts, "killOpenPorts", S::openUI},
    {K::pulseToggleHUD, "pulseToggleHUD", S::overlayOrMiniUI},
    {K::pulseOpenMemoryDisk, "pulseOpenMemoryDisk", S::openUI},
    {K::pulseOpenThermalsPower, "pulseOpenThermalsPower", S::openUI},
    {K::pulseStartThermalBenchmark, "pulseStartThermalBenchmark", S::openUI},
    {K::voltToggleTopUp, "voltToggleTopUp", S::headlessFeature},
    {K::voiceToggleDictation, "voiceToggleDictation", S::overlayOrMiniUI},
    {K::torNewIdentity, "torNewIdentity", S::headlessFeature},
    {K::torToggleConnection, "torToggleConnection", S::headlessFeature},
    {K::proxyToggleCapture, "proxyToggleCapture", S::headlessFeature},
    {K::notchToggleExpanded, "notchToggleExpanded", S::overlayOrMiniUI},
    {K::manImportRequest, "manImportRequest", S::openUI},
    {K::playOpenMediaURL, "playOpenMediaURL", S::openUI},
    {K::beamOpenSFTPHost, "beamOpenSFTPHost", S::openUI},
    {K::dnsToggleShield, "dnsToggleShield", S::headlessFeature},
    {K::dnsSwitchProfile, "dnsSwitchProfile", S::headlessFeature},
    {K::flowRunWorkflow, "flowRunWorkflow", S::headlessFeature},
    {K::findQuickSearch, "findQuickSearch", S::headlessFeature},
    {K::readSaveURL, "readSaveURL", S::headlessFeature},
    {K::waveOpenAudioFile, "waveOpenAudioFile", S::openUI},
    {K::canvasNewBoard, "canvasNewBoard", S::openUI},
    {K::designToggleRuler, "designToggleRuler", S::overlayOrMiniUI},
    {K::musicTogglePlayPause, "musicTogglePlayPause", S::headlessFeature},
    {K::musicNextTrack, "musicNextTrack", S::headlessFeature},
    {K::musicPreviousTrack, "musicPreviousTrack", S::headlessFeature},
    {K::musicSetVolume, "musicSetVolume", S::headlessFeature},
    {K::linkConnectDevice, "linkConnectDevice", S::openUI},
    {K::mixerToggleAppMute, "mixerToggleAppMute", S::headlessFeature},
    {K::mixerMuteAllActive, "mixerMuteAllActive", S::headlessFeature},
    {K::mixerUnmuteAll, "mixerUnmuteAll", S::headlessFeature},
    {K::mindAskPrompt, "mindAskPrompt", S::headlessFeature},
    {K::mindIndexFolder, "mindIndexFolder", S::headlessFeature},
    {K::mindToggleQuickBar, "mindToggleQuickBar", S::overlayOrMiniUI},
    {K::mailCompose, "mailCompose", S::openUI},
    {K::mailSyncNow, "mailSyncNow", S::headlessFeature},
    {K::mailOpenUnread, "mailOpenUnread", S::openUI},
    {K::dbOpenConnection, "dbOpenConnection", S::openUI},
    {K::dbRunQuery, "dbRunQuery", S::headlessFeature},
    {K::dbOpenSQLiteFile, "dbOpenSQLiteFile", S::openUI},
    {K::serveStartAll, "serveStartAll", S::headlessFeature},
    {K::serveStopAll, "serveStopAll", S::headlessFeature},
    {K::serveOpenSite, "serveOpenSite", S::openUI},
    {K::serveParkFolder, "serveParkFolder", S::headlessFeature},
    {K::serveToggleTLS, "serveToggleTLS", S::headlessFeature},
    {K::passLockVault, "passLockVault", S::headlessFeature},
    {K::passUnlockVault, "passUnlockVault", S::openUI},
    {K::passQuickSearch, "passQuickSearch", S::openUI},
    {K::passCopyTOTP, "passCopyTOTP", S::headlessFeature},
    {K::passInjectEnv, "passInjectEnv", S::headlessFeature},
    {K::containerRefresh, "containerRefresh", S::headlessFeature},
    {K::containerStartAll, "containerStartAll", S::headlessFeature},
    {K::containerStopAll, "containerStopAll", S::headlessFeature},
    {K::containerOpenLogs, "containerOpenLogs", S::openUI},
    {K::containerPruneDangling, "containerPruneDangling", S::headlessFeature},
    {K::gitOpenRepo, "gitOpenRepo", S::openUI},
    {K::gitRefresh, "gitRefresh", S::headlessFeature},
    {K::gitOpenWorktrees, "gitOpenWorktrees", S::openUI},
    {K::gitGenerateAICommit, "gitGenerateAICommit", S::headlessFeature},
    {K::diskRefreshDrives, "diskRefreshDrives", S::headlessFeature},
    {K::diskEjectAllExternal, "diskEjectAllExternal", S::headlessFeature},
    {K::diskInspectLocks, "diskInspectLocks", S::openUI},
    {K::diskOpenFlasher, "diskOpenFlasher", S::openUI},
    {K::diskOpenBenchmark, "diskOpenBenchmark", S::openUI},
    {K::sheetOpenFile, "sheetOpenFile", S::openUI},
    {K::sheetRunSQL, "sheetRunSQL", S::headlessFeature},
    {K::sheetOpenDemo, "sheetOpenDemo", S::openUI},
    {K::wallToggleLockdown, "wallToggleLockdown", S::headlessFeature},
    {K::wallSetMode, "wallSetMode", S::headlessFeature},
    {K::wallSwitchProfile, "wallSwitchProfile", S::headlessFeature},
    {K::wallBlockProcess, "wallBlockProcess", S::headlessFeature},
    {K::wallOpenAudit, "wallOpenAudit", S::openUI},
    {K::wallSimulateAlert, "wallSimulateAlert", S::openUI},
    {K::vmRefresh, "vmRefresh", S::headlessFeature},
    {K::vmStartMachine, "vmStartMachine", S::headlessFeature},
    {K::vmStopMachine, "vmStopMachine", S::headlessFeature},
    {K::vmCreateSnapshot, "vmCreateSnapshot", S::headlessFeature},
    {K::vmLaunchBurner, "vmLaunchBurner", S::openUI},
    {K::photoOpenImage, "photoOpenImage", S::openUI},
    {K::photoQuickUpscale, "photoQuickUpscale", S::headlessFeature},
    {K::photoRemoveBackground, "photoRemoveBackground", S::headlessFeature},
    {K::photoOpenBatch, "photoOpenBatch", S::openUI},
    {K::phoneScanDevices, "phoneScanDevices", S::headlessFeature},
    {K::phoneStartBackup, "phoneStartBackup", S::headlessFeature},
    {K::phoneExportMessages, "phoneExportMessages", S::headlessFeature},
    {K::phoneOpenFiles, "phoneOpenFiles", S::openUI},
    {K::rescueScanSnapshots, "rescueScanSnapshots", S::headlessFeature},
    {K::rescueStartCarve, "rescueStartCarve", S::openUI},
    {K::rescueOpenRepair, "rescueOpenRepair", S::openUI},
    {K::rescueOpenDiskImage, "rescueOpenDiskImage", S::openUI},
    {K::vpnConnect, "vpnConnect", S::headlessFeature},
    {K::vpnDisconnect, "vpnDisconnect", S::headlessFeature},
    {K::vpnToggle, "vpnToggle", S::headlessFeature},
    {K::vpnSwitchTopology, "vpnSwitchTopology", S::headlessFeature},
    {K::vpnNewTorIdentity, "vpnNewTorIdentity", S::headlessFeature},
    {K::vpnToggleKillSwitch, "vpnToggleKillSwitch", S::headlessFeature},
    {K::vpnImportURI, "vpnImportURI", S::headlessFeature},
    {K::finderOpenPath, "finderOpenPath", S::openUI},
    {K::finderRevealPath, "finderRevealPath", S::openUI},
    {K::finderOpenDualPane, "finderOpenDualPane", S::openUI},
    {K::finderOpenDiff, "finderOpenDiff", S::openUI},
    {K::finderOpenBatchRename, "finderOpenBatchRename", S::openUI},
    {K::finderToggleShelf, "finderToggleShelf", S::overlayOrMiniUI},
    {K::backupRunAll, "backupRunAll", S::headlessFeature},
    {K::backupRunPlan, "backupRunPlan", S::headlessFeature},
    {K::backupOpenTimeTravel, "backupOpenTimeTravel", S::openUI},
    {K::backupOpenVerify, "backupOpenVerify", S::openUI},
    {K::backupBindVolume, "backupBindVolume", S::openUI},
    {K::focusStartTaskSession, "focusStartTaskSession", S::overlayOrMiniUI},
    {K::focusOpenMiniHUD, "focusOpenMiniHUD", S::overlayOrMiniUI},
    {K::focusTogglePause, "focusTogglePause", S::headlessFeature},
    {K::focusStopSession, "focusStopSession", S::headlessFeature},
    {K::focusAddFiveMinutes, "focusAddFiveMinutes", S::headlessFeature},
    {K::focusCompleteSession, "focusCompleteSession", S::headlessFeature},
    {K::focusToggleHUD, "focusToggleHUD", S::overlayOrMiniUI},
    {K::focusToggleShield, "focusToggleShield", S::headlessFeature},
    {K::focusToggleAmbient, "focusToggleAmbient", S::headlessFeature},
    {K::focusUndockFromTask, "focusUndockFromTask", S::headlessFeature},
    {K::focusSyncProjectRules, "focusSyncProjectRules", S::headlessFeature},
    {K::taskOpenQuickCapture, "taskOpenQuickCapture", S::openUI},
    {K::taskOpenMiniCompanion, "taskOpenMiniCompanion", S::overlayOrMiniUI},
    {K::taskDockFocusHUD, "taskDockFocusHUD", S::overlayOrMiniUI},
    {K::taskSelectTask, "taskSelectTask", S::openUI},
    {K::taskCompleteTask, "taskCompleteTask", S::headlessFeature},
    {K::taskRefreshFromFocus, "taskRefreshFromFocus", S::headlessFeature},
    {K::taskOpenToday, "taskOpenToday", S::openUI},
}};

// Also catches a table that is too short: rows without an initialiser are zero-filled, so their
// kind is value 0 and fails to match any index above 0. If the first two rows were swapped, row 0
// would hold kind 1 and the check would fail at once. It compares kinds only, so a misspelt name
// or a wrong style still passes.
constexpr bool tableIsInOrder() {
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        if (static_cast<std::size_t>(kKinds[i].kind) != i) return false;
    }
    return true;
}
// Checked at compile time because toString and executionStyle index the table without comparing
// the row's kind; a misplaced row would otherwise silently give one command another's name and
// style.
static_assert(tableIsInOrder(), "the kinds table follows the declaration order");

// Copies just the kind column out of the table, since allCommandKinds returns a contiguous span of
// kinds and the rows also hold names and styles. The static array is filled once, on the first
// call, and lives until the program ends, which keeps the returned span valid.
const std::array<K, zanthSuiteCommandKindCount>& kindList() {
    static const auto list = [] {
        std::array<K, zanthSuiteCommandKindCount> out{};
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = kKinds[i].kind;
        return out;
    }();
    return list;
}

}  // namespace

std::string_view toString(ZanthSuiteCommandExecutionStyle style) {
    switch (style) {
        case S::headlessFeature: return "headlessFeature";
        case S::overlayOrMiniUI: return "overlayOrMiniUI";
        case S::openUI: return "openUI";
    }
    // Reached only by a value outside the three enumerators, such as one cast from an integer. The
    // switch has no default, so compilers that warn about unhandled cases can point out a newly
    // added style.
    return {};
}

// Compares against toString's output, so the spelling of each style lives in one place. A new
// style must also be added to the list in this loop, or its text would not be recognised.
std::optional<ZanthSuiteCommandExecutionStyle> commandExecutionStyleFromRawValue(std::string_view text) {
    for (S style : {S::headlessFeature, S::overlayOrMiniUI, S::openUI}) {
        if (toString(style) == text) return style;
    }
    return std::nullopt;
}

std::string_view toString(ZanthSuiteCommandKind kind) {
    auto index = static_cast<std::size_t>(kind);
    // The bounds check covers kinds cast from arbitrary integers: with 139 rows, index 138 is the
    // last valid one, and 139 or more gives an empty view instead of reading past the table.
    return index < kKinds.size() ? kKinds[index].name : std::string_view{};
}

// A linear scan over the rows, the reverse of toString(kind). Matching is exact, so "vpnConnect"
// is found while "VPNConnect" and an empty string give nothing.
std::optional<ZanthSuiteCommandKind> commandKindFromRawValue(std::string_view text) {
    for (const auto& row : kKinds) {
        if (row.name == text) return row.kind;
    }
    return std::nullopt;
}

std::span<const ZanthSuiteCommandKind> allCommandKinds() { return kindList(); }

ZanthSuiteCommandExecutionStyle executionStyle(ZanthSuiteCommandKind kind) {
    auto index = static_cast<std::size_t>(kind);
    // An out-of-range kind falls back to openUI, so isHeadlessFeature is false for it and it is
    // never reported as able to run without a window.
    return index < kKinds.size() ? kKinds[index].style : S::openUI;
}

bool isHeadlessFeature(ZanthSuiteCommandKind kind) { return executionStyle(kind) == S::headlessFeature; }

// --- Envelope ------------------------------------------------------------------------------------

namespace {

// Whole-second ISO-8601; a date the clock cannot hold does not decode.
struct CommandTimestamp {
    // The value is read as a string first, so the string codec handles a wrong JSON type; text
    // that does not parse as a date is then reported as a JsonReadError naming the key.
    static std::chrono::system_clock::time_point read(const json::Json& v, std::string_view key) {
        auto stamp = iso8601::parse(json::FieldCodec<std::string>::read(v, key));
        if (!stamp) throw json::JsonReadError("\"" + std::string(key) + "\" is not an ISO-8601 date");
        return *stamp;
    }
    static json::Json write(std::chrono::system_clock::time_point time) { return iso8601::formatUTC(time); }
};

// Pairs each JSON key with an envelope member, so toJson and fromJson share the same keys and
// cannot drift apart. The timestamp names its codec explicitly to get the ISO-8601 text form,
// while the other fields name none. The table is built on first use and then reused. Moving a
// field from optional to required would make reading refuse commands that leave it out.
const auto& envelopeTable() {
    using R = ZanthSuiteCommandEnvelope;
    static const auto table = json::recordTable<R>(
        "command envelope", json::required("id", &R::id), json::required<CommandTimestamp>("timestamp", &R::timestamp),
        json::required("sourceApp", &R::sourceApp), json::required("targetApp", &R::targetApp),
        json::required("kind", &R::kind), json::optional("targetPID", &R::targetPID),
        json::optional("targetName", &R::targetName), json::optional("payload", &R::payload));
    return table;
}

}  // namespace

json::Json ZanthSuiteCommandEnvelope::toJson() const { return envelopeTable().write(*this); }

std::string ZanthSuiteCommandEnvelope::encodedJSON() const { return json::dump(toJson()); }

ZanthSuiteCommandEnvelope ZanthSuiteCommandEnvelope::fromJson(const json::Json& object) {
    return envelopeTable().read(object);
}

// Malformed JSON and well-formed JSON that is not a valid envelope end the same way, with nothing
// returned and the reason dropped. Callers that need the reason should parse the text themselves
// and use fromJson, which lets the exception through.
std::optional<ZanthSuiteCommandEnvelope> ZanthSuiteCommandEnvelope::decode(std::string_view text) {
    try {
        return fromJson(json::parse(text));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace json {
// The type test comes first so that get_ref is used only on a string and a wrong type is reported
// with the key's name. The lookup is the inverse of the codec's write, which uses toString(kind);
// the empty text that toString gives for an out-of-range kind matches no row, so it is refused
// here.
ZanthSuiteCommandKind FieldCodec<ZanthSuiteCommandKind>::read(const Json& v, std::string_view key) {
    if (!v.is_string()) throw JsonReadError("\"" + std::string(key) + "\" is not a string");
    auto kind = commandKindFromRawValue(v.get_ref<const std::string&>());
    if (!kind) throw JsonReadError("\"" + std::string(key) + "\" is not a command kind");
    return *kind;
}
}  // namespace json

}  // namespace zanth
