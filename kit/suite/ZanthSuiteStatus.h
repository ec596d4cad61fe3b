#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kit/platform/JsonSupport.h"

// The live status records that seven suite siblings publish as files in the shared suite folder,
// and the date, freshness and coding rules every shared suite record follows.
namespace zanth {

using SuiteTime = json::SystemTime;

namespace suite {

// A record holds a number JSON cannot carry (NaN or an infinity).
class JsonEncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "2026-03-01T08:15:30Z": UTC, whole seconds (the fraction is dropped, towards the past).
std::string formatInternetDate(SuiteTime time);
// Internet date-time text without a fraction of a second: "Z" or a "+hh:mm"/"-hh:mm" offset.
// Dates beyond the clock's range are clamped to its ends. nullopt for anything else.
std::optional<SuiteTime> parseInternetDate(std::string_view text);

// Value codecs for the suite records' field tables (zanth::json::recordTable).
// Dates: internet date-time text; reading throws json::JsonReadError for another type or text
// that does not parse, and clamps a date the clock cannot hold.
struct InternetDateCodec {
    static SuiteTime read(const json::Json& value, std::string_view key);
    static json::Json write(SuiteTime time);
};
// Doubles must be finite to be written (JSON has no form for NaN or infinities): writing throws
// JsonEncodeError naming the key.
struct FiniteNumberCodec {
    static double read(const json::Json& value, std::string_view key);
    static json::Json write(double value, std::string_view key);
};

// pid > 0 and kill(pid, 0) succeeds or is refused with EPERM (a live process of another user).
bool isProcessAlive(std::int32_t pid);
// The shared-file freshness rule: |timestamp - now| <= maxAgeSeconds (either direction; NaN
// never passes) and a live sender.
bool isSuiteRecordFresh(SuiteTime timestamp, std::int32_t senderPID, SuiteTime now, double maxAgeSeconds);

// Addition that stops at the ends of the 64-bit range instead of wrapping.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b);

}  // namespace suite

// Every record: fromJson throws json::JsonReadError; toJson throws suite::JsonEncodeError for a
// floating-point field that is not finite. Strict records decode values as they stand; the
// focus and task records decode leniently and clamp as their constructors do.

struct ZanthRAMOffloadLiveProgress {
    SuiteTime timestamp{};
    bool isRunning = false;
    bool isCompletedSummary = false;
    std::int64_t stepIndex = 0;
    std::int64_t totalSteps = 1;
    double fractionCompleted = 0;
    std::string phaseTitleEN;
    std::string phaseTitleTR;
    std::string detailEN;
    std::string detailTR;
    std::int64_t allocatedBytes = 0;
    std::int64_t targetBytes = 0;
    std::vector<std::string> frozenAppNames;
    std::string livePressure;

    ZanthRAMOffloadLiveProgress() = default;
    // totalSteps at least 1; fractionCompleted clamped to 0...1 (NaN gives 0).
    ZanthRAMOffloadLiveProgress(SuiteTime timestamp, bool isRunning, bool isCompletedSummary, std::int64_t stepIndex,
                                std::int64_t totalSteps, double fractionCompleted, std::string phaseTitleEN,
                                std::string phaseTitleTR, std::string detailEN, std::string detailTR,
                                std::int64_t allocatedBytes, std::int64_t targetBytes,
                                std::vector<std::string> frozenAppNames, std::string livePressure);

    static ZanthRAMOffloadLiveProgress fromJson(const json::Json& object);
    json::Json toJson() const;
    bool operator==(const ZanthRAMOffloadLiveProgress&) const = default;
};

// Strict, no clamps: a plain aggregate is its initialiser.
struct ZanthRAMLiveStatus {
    SuiteTime timestamp{};
    std::int32_t senderPID = 0;
    std::int64_t physicalTotalBytes = 0;
    std::int64_t physicalUsedBytes = 0;
    std::int64_t compressedBytes = 0;
    double usedPercent = 0;
    std::int64_t swapTotalBytes = 0;
    std::int64_t swapUsedBytes = 0;
    std::int64_t swapFileCount = 0;
    bool swapEncrypted = false;
    std::string pressureLevel;
    std::int64_t healthScore = 0;
    std::int64_t activeDiskPoolCount = 0;
    std::int64_t diskPoolVirtualBytes = 0;
    std::int64_t diskPoolActualDiskBytes = 0;
    std::vector<std::string> diskPoolNames;
    std::int64_t mountedSparseDiskCount = 0;
    std::int64_t sparseDiskVirtualBytes = 0;
    std::int64_t sparseDiskActualBytes = 0;
    std::vector<std::string> sparseDiskNames;
    std::int64_t mountedRAMDiskCount = 0;
    std::int64_t ramDiskTotalBytes = 0;
    std::vector<std::string> ramDiskNames;
    std::int64_t frozenAppCount = 0;
    std::vector<std::int32_t> frozenPIDs;
    std::int64_t reclaimedFromFrozenBytes = 0;
    std::optional<ZanthRAMOffloadLiveProgress> offloadProgress;

    bool hasVirtualDiskExpansion() const;
    // Saturating sums (RAM disks left out).
    std::int64_t totalVirtualPoolCapacityBytes() const;
    std::int64_t totalVirtualDiskActualBytes() const;

    bool isFresh(SuiteTime now, double maxAgeSeconds) const;
    static ZanthRAMLiveStatus fromJson(const json::Json& object);
    json::Json toJson() const;
    bool operator==(const ZanthRAMLiveStatus&) const = default;
};

struct ZanthPulseLiveStatus {
    SuiteTime timestamp{};
    std::int32_t senderPID = 0;
    double cpuTotalPercent = 0;
    double gpuTotalPercent = 0;
    double memoryUsedPercent = 0;
    std::int64_t swapUsedBytes = 0;
    std::optional<double> cpuTempCelsius;
    std::optional<double> gpuTempCelsius;
    std::optional<double> socTempCelsius;
    std::optional<std::int64_t> fanMaxRPM;
    std::optional<double> systemWatts;
    std::int64_t healthScore = 0;
    std::string thermalState;
    std::optional<std::int64_t> nvmeHealthPercent;

    // Processor, then system-on-chip, then graphics.
    std::optional<double> headlineTempCelsius() const;

    bool isFresh(SuiteTime now, double maxAgeSeconds) const;
    static ZanthPulseLiveStatus fromJson(const json::Json& object);
    json::Json toJson() const;
    bool operator==(const ZanthPulseLiveStatus&) const = default;
};

struct ZanthKillLiveStatus {
    SuiteTime timestamp{};
    std::int32_t senderPID = 0;
    std::int64_t totalProcessCount = 0;
    std::int64_t unresponsiveCount = 0;
    std::int64_t problematicCount = 0;
    std::vector<std::string> unresponsiveAppNames;
    std::int64_t memoryLeakCount = 0;
    std::vector<std::int32_t> autoFrozenPIDs;
    std::optional<std::string> activeFocusProfileName;
    std::int64_t reclaimedFocusBytes = 0;
    std::int64_t listeningPortCount = 0;

    bool isFresh(SuiteTime now, double maxAgeSeconds) const;
    static ZanthKillLiveStatus fromJson(const json::Json& object);
    json::Json toJson() const;
    bool operator==(const ZanthKillLiveStatus&) const = default;
};

struct ZanthMixerAudioAppItem {
    std::string id;
    std::string bundleID;
    std::string appName;
    bool isPlayingAudio = false;
    bool isMuted = false;
    double volume = 1;
    float rmsLevel = 0;

    ZanthMixerAudioAppItem() = default;
    // volume clamped to 0...2 (NaN gives 2); a negative (or NaN) rmsLevel gives 0.
    ZanthMixerAudioAppItem(std::string id, std::string bundleID, std::string appName, bool isPlayingAudio, bool isMuted,
                           double volume, float rmsLevel);

    static ZanthMixerAudioAppItem fromJson(const json::Json& object);
    json::Json toJson() const;
    bool operator==(const ZanthMixerAudioAppItem&) const = default;
};

struct ZanthMixerLiveStatus {
    SuiteTime timestamp{};
    std::int32_t senderPID = 0;
    double masterVolume = 1;
    std::string outputDeviceName;
    std::vector<ZanthMixerAudioAppItem> channels;

    ZanthMixerLiveStatus() = default;
    // masterVolume clamped to 0...1 (NaN gives 1).
    ZanthMixerLiveStatus(SuiteTime timestamp, std::int32_t senderPID, double masterVolume, std::string outputDeviceName,
                         std::vector<ZanthMixerAudioAppItem> channels);

    // Playing and not muted.
    std::int64_t activePlayingCount() const;
    std::int64_t mutedCount() const;

    bool isFresh(SuiteTime now, double maxAgeSeconds) const;
    static ZanthMixerLiveStatus fromJson(const json::Json& object);
    json::Json toJson() const;
    bool operator==(const ZanthMixerLiveStatus&) const = default;
};

struct ZanthMusicLiveStatus {
    SuiteTime timestamp{};
    std::int32_t senderPID = 0;
    std::string title;
    std::string artist;
    std::string album;
    std::string qualityBadge;
    bool isPlaying = false;
    double elapsedSeconds = 0;
    double durationSeconds = 0;
    double volume = 1;

    ZanthMusicLiveStatus() = default;
    // Negative (or NaN) times give 0; volume clamped to 0...1 (NaN gives 0).
    ZanthMusicLiveStatus(SuiteTime timestamp, std::int32_t senderPID, std::string title, std::string artist,
                         std::string album, std::string qualityBadge, bool isPlaying, double elapsedSeconds,
                         double durationSeconds, double volume);

    // elapsed / duration clamped to 0...1; 0 without a positive duration.
    double progress() const;

    bool isFresh(SuiteTime now, double maxAgeSeconds) const;
    static ZanthMusicLiveStatus fromJson(const json::Json& object);
    json::Json toJson() const;
    bool operator==(const ZanthMusicLiveStatus&) const = default;
};

// Lenient: only timestamp and senderPID are required; the defaults below stand for missing or
// null keys, and present values are clamped like the constructor's. An integer too large for
// 64 bits saturates before the clamp.
struct ZanthFocusLiveStatus {
    SuiteTime timestamp{};
    std::int32_t senderPID = 0;
    bool isRunning = false;
    bool isBreak = false;
    std::string sessionModeRaw = "pomodoro25";
    std::int64_t remainingSeconds = 1500;
    std::int64_t totalSeconds = 1500;
    std::string currentIntention;
    std::optional<std::string> activeTaskID;
    std::optional<std::string> activeTaskTitle;
    std::optional<std::string> activeProjectName;
    bool isShieldActive = false;
    std::int64_t lockedAppsCount = 0;
    std::int64_t blockedDomainsCount = 0;
    bool isStrictMode = false;
    bool isAmbientPlaying = false;
    std::int64_t focusScorePercent = 0;
    std::int64_t completedSessionsToday = 0;
    std::int64_t currentStreakDays = 0;
    double todayProductiveSeconds = 0;
    bool isDockedInsideZanthTask = false;

    ZanthFocusLiveStatus() = default;
    ZanthFocusLiveStatus(SuiteTime timestamp, std::int32_t senderPID, bool isRunning, bool isBreak,
                         std::string sessionModeRaw, std::int64_t remainingSeconds, std::int64_t totalSeconds,
                         std::string currentIntention, std::optional<std::string> activeTaskID,
                         std::optional<std::string> activeTaskTitle, std::optional<std::string> activeProjectName,
                         bool isShieldActive, std::int64_t lockedAppsCount, std::int64_t blockedDomainsCount,
                         bool isStrictMode, bool isAmbientPlaying, std::int64_t focusScorePercent,
                         std::int64_t completedSessionsToday, std::int64_t currentStreakDays,
                         double todayProductiveSeconds, bool isDockedInsideZanthTask);

    // 1 - remaining / max(total, 1), clamped to 0...1.
    double progress() const;

    bool isFresh(SuiteTime now, double maxAgeSeconds) const;
    static ZanthFocusLiveStatus fromJson(const json::Json& object);
    json::Json toJson() const;
    bool operator==(const ZanthFocusLiveStatus&) const = default;
};

// A rectangle as the platform draws it: origin and size as they stand, a negative size allowed.
struct ZanthRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const ZanthRect&) const = default;
};

struct ZanthScreenRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    ZanthScreenRect() = default;
    // A negative (or NaN) width or height gives 0.
    ZanthScreenRect(double x, double y, double width, double height);
    explicit ZanthScreenRect(const ZanthRect& rect);

    ZanthRect nsRect() const { return {x, y, width, height}; }

    static ZanthScreenRect fromJson(const json::Json& object);
    json::Json toJson() const;
    bool operator==(const ZanthScreenRect&) const = default;
};

struct ZanthTaskLiveStatus {
    SuiteTime timestamp{};
    std::int32_t senderPID = 0;
    std::int64_t openTodayCount = 0;
    std::int64_t completedTodayCount = 0;
    std::int64_t overdueCount = 0;
    std::int64_t inProgressCount = 0;
    std::int64_t plannedMinutesToday = 0;
    std::int64_t dailyCapacityMinutes = 360;
    std::optional<std::string> nextBestTaskID;
    std::optional<std::string> nextBestTaskTitle;
    std::int64_t nextBestTaskMinutes = 25;
    std::optional<ZanthScreenRect> miniPanelFrame;
    std::optional<ZanthScreenRect> studioWindowFrame;
    bool isFocusDockedInside = false;

    ZanthTaskLiveStatus() = default;
    ZanthTaskLiveStatus(SuiteTime timestamp, std::int32_t senderPID, std::int64_t openTodayCount,
                        std::int64_t completedTodayCount, std::int64_t overdueCount, std::int64_t inProgressCount,
                        std::int64_t plannedMinutesToday, std::int64_t dailyCapacityMinutes,
                        std::optional<std::string> nextBestTaskID, std::optional<std::string> nextBestTaskTitle,
                        std::int64_t nextBestTaskMinutes, std::optional<ZanthScreenRect> miniPanelFrame,
                        std::optional<ZanthScreenRect> studioWindowFrame, bool isFocusDockedInside);

    bool isFresh(SuiteTime now, double maxAgeSeconds) const;
    static ZanthTaskLiveStatus fromJson(const json::Json& object);
    json::Json toJson() const;
    bool operator==(const ZanthTaskLiveStatus&) const = default;
};

}  // namespace zanth
