#include "kit/suite/ZanthSuiteStatus.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <signal.h>

#include "kit/platform/ISO8601.h"
#include "kit/platform/NumberFormat.h"
#include "kit/suite/ZanthSuiteCommand.h"

namespace zanth {

namespace suite {
namespace {

using json::Json;
using json::JsonReadError;
using Clock = std::chrono::system_clock;

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

}  // namespace

std::string formatInternetDate(SuiteTime time) { return iso8601::formatUTC(time); }

std::optional<SuiteTime> parseInternetDate(std::string_view text) {
    return iso8601::parse(text, iso8601::OutOfRange::clamp);
}

SuiteTime readRequiredDate(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) throw JsonReadError("missing key \"" + std::string(key) + "\"");
    if (!it->is_string()) throw JsonReadError("\"" + std::string(key) + "\" is not a string");
    auto parsed = parseInternetDate(it->get_ref<const std::string&>());
    if (!parsed) throw JsonReadError("\"" + std::string(key) + "\" is not an internet date-time");
    return *parsed;
}

Json writeDate(SuiteTime time) { return formatInternetDate(time); }

bool isProcessAlive(std::int32_t pid) {
    if (pid < 1) return false;
    if (::kill(pid, 0) == 0) return true;
    return errno == EPERM;
}

bool isSuiteRecordFresh(SuiteTime timestamp, std::int32_t senderPID, SuiteTime now, double maxAgeSeconds) {
    std::int64_t diff = 0;
    // Dates at the far ends of the clock cannot be subtracted without overflow; they are stale.
    if (__builtin_sub_overflow(timestamp.time_since_epoch().count(), now.time_since_epoch().count(), &diff))
        return false;
    if (diff == kInt64Min) return false;
    const double distance = static_cast<double>(diff < 0 ? -diff : diff) / 1e9;
    if (!(distance <= maxAgeSeconds)) return false;
    return isProcessAlive(senderPID);
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kInt64Max : kInt64Min;
    return out;
}

}  // namespace suite

// -------------------------------------------------------------------------------------------------

namespace {

using json::Json;
using json::JsonReadError;

double clampUnit(double v, double lo, double hi, double nanValue) {
    if (std::isnan(v)) return nanValue;
    return std::clamp(v, lo, hi);
}

double atLeastZero(double v) { return std::isnan(v) || v < 0 ? 0 : v; }

template <typename T>
T req(const Json& o, std::string_view key) {
    return json::readRequired<T>(o, key);
}

// Doubles must be finite to be written: JSON has no form for NaN or infinities.
Json finite(double v, std::string_view key) {
    if (!std::isfinite(v)) throw suite::JsonEncodeError("\"" + std::string(key) + "\" is not a finite number");
    return v;
}

void putOptional(Json& o, std::string_view key, const std::optional<double>& v) {
    if (v) o[std::string(key)] = finite(*v, key);
}

template <typename T>
void putOptional(Json& o, std::string_view key, const std::optional<T>& v) {
    json::writeOptional(o, key, v);
}

// Strict 32-bit float: a number that does not fit a float fails.
float reqFloat(const Json& o, std::string_view key) {
    const double d = req<double>(o, key);
    if (std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
        throw JsonReadError("\"" + std::string(key) + "\" does not fit a 32-bit float");
    return static_cast<float>(d);
}

// --- Lenient readers: missing or null keeps the default; wrong types fail -----------------------

void lenientBool(const Json& o, std::string_view key, bool& out) { json::readLenient(o, key, out); }
void lenientString(const Json& o, std::string_view key, std::string& out) { json::readLenient(o, key, out); }
void lenientOptionalString(const Json& o, std::string_view key, std::optional<std::string>& out) {
    json::readOptional(o, key, out);
}

// An integer beyond 64 bits saturates (it is then clamped by the record); a fraction is no integer.
void lenientInt(const Json& o, std::string_view key, std::int64_t& out) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return;
    if (auto v = json::integerValue<std::int64_t>(*it)) {
        out = *v;
        return;
    }
    if (it->is_number_unsigned()) {
        out = std::numeric_limits<std::int64_t>::max();
        return;
    }
    if (it->is_number_float()) {
        const double d = it->get<double>();
        if (std::isfinite(d) && d == std::trunc(d)) {
            out = d > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
            return;
        }
    }
    throw JsonReadError("\"" + std::string(key) + "\" is not an integer");
}

void lenientDouble(const Json& o, std::string_view key, double& out) { json::readLenient(o, key, out); }

bool fresh(SuiteTime ts, std::int32_t pid, SuiteTime now, double maxAge) {
    return suite::isSuiteRecordFresh(ts, pid, now, maxAge);
}

}  // namespace

}  // namespace zanth

// Nested records read and write through the generic list and optional helpers.
namespace zanth::json {
template <>
struct FieldCodec<ZanthMixerAudioAppItem> {
    static ZanthMixerAudioAppItem read(const Json& v, std::string_view) { return ZanthMixerAudioAppItem::fromJson(v); }
    static Json write(const ZanthMixerAudioAppItem& item) { return item.toJson(); }
};
template <>
struct FieldCodec<ZanthRAMOffloadLiveProgress> {
    static ZanthRAMOffloadLiveProgress read(const Json& v, std::string_view) {
        return ZanthRAMOffloadLiveProgress::fromJson(v);
    }
    static Json write(const ZanthRAMOffloadLiveProgress& p) { return p.toJson(); }
};
template <>
struct FieldCodec<ZanthScreenRect> {
    static ZanthScreenRect read(const Json& v, std::string_view) { return ZanthScreenRect::fromJson(v); }
    static Json write(const ZanthScreenRect& r) { return r.toJson(); }
};
}  // namespace zanth::json

namespace zanth {

// --- Offload progress ----------------------------------------------------------------------------

ZanthRAMOffloadLiveProgress::ZanthRAMOffloadLiveProgress(
    SuiteTime timestamp_, bool isRunning_, bool isCompletedSummary_, std::int64_t stepIndex_,
    std::int64_t totalSteps_, double fractionCompleted_, std::string phaseTitleEN_, std::string phaseTitleTR_,
    std::string detailEN_, std::string detailTR_, std::int64_t allocatedBytes_, std::int64_t targetBytes_,
    std::vector<std::string> frozenAppNames_, std::string livePressure_)
    : timestamp(timestamp_),
      isRunning(isRunning_),
      isCompletedSummary(isCompletedSummary_),
      stepIndex(stepIndex_),
      totalSteps(std::max<std::int64_t>(totalSteps_, 1)),
      fractionCompleted(clampUnit(fractionCompleted_, 0, 1, 0)),
      phaseTitleEN(std::move(phaseTitleEN_)),
      phaseTitleTR(std::move(phaseTitleTR_)),
      detailEN(std::move(detailEN_)),
      detailTR(std::move(detailTR_)),
      allocatedBytes(allocatedBytes_),
      targetBytes(targetBytes_),
      frozenAppNames(std::move(frozenAppNames_)),
      livePressure(std::move(livePressure_)) {}

ZanthRAMOffloadLiveProgress ZanthRAMOffloadLiveProgress::fromJson(const Json& o) {
    json::requireObject(o, "offload progress");
    ZanthRAMOffloadLiveProgress p;
    p.timestamp = suite::readRequiredDate(o, "timestamp");
    p.isRunning = req<bool>(o, "isRunning");
    p.isCompletedSummary = req<bool>(o, "isCompletedSummary");
    p.stepIndex = req<std::int64_t>(o, "stepIndex");
    p.totalSteps = req<std::int64_t>(o, "totalSteps");
    p.fractionCompleted = req<double>(o, "fractionCompleted");
    p.phaseTitleEN = req<std::string>(o, "phaseTitleEN");
    p.phaseTitleTR = req<std::string>(o, "phaseTitleTR");
    p.detailEN = req<std::string>(o, "detailEN");
    p.detailTR = req<std::string>(o, "detailTR");
    p.allocatedBytes = req<std::int64_t>(o, "allocatedBytes");
    p.targetBytes = req<std::int64_t>(o, "targetBytes");
    p.frozenAppNames = req<std::vector<std::string>>(o, "frozenAppNames");
    p.livePressure = req<std::string>(o, "livePressure");
    return p;
}

Json ZanthRAMOffloadLiveProgress::toJson() const {
    Json o = Json::object();
    o["timestamp"] = suite::writeDate(timestamp);
    o["isRunning"] = isRunning;
    o["isCompletedSummary"] = isCompletedSummary;
    o["stepIndex"] = stepIndex;
    o["totalSteps"] = totalSteps;
    o["fractionCompleted"] = finite(fractionCompleted, "fractionCompleted");
    o["phaseTitleEN"] = phaseTitleEN;
    o["phaseTitleTR"] = phaseTitleTR;
    o["detailEN"] = detailEN;
    o["detailTR"] = detailTR;
    o["allocatedBytes"] = allocatedBytes;
    o["targetBytes"] = targetBytes;
    o["frozenAppNames"] = json::encode(frozenAppNames);
    o["livePressure"] = livePressure;
    return o;
}

// --- Memory manager ------------------------------------------------------------------------------

bool ZanthRAMLiveStatus::hasVirtualDiskExpansion() const {
    return activeDiskPoolCount > 0 || mountedSparseDiskCount > 0 || mountedRAMDiskCount > 0;
}

std::int64_t ZanthRAMLiveStatus::totalVirtualPoolCapacityBytes() const {
    return suite::saturatingAdd(diskPoolVirtualBytes, sparseDiskVirtualBytes);
}

std::int64_t ZanthRAMLiveStatus::totalVirtualDiskActualBytes() const {
    return suite::saturatingAdd(diskPoolActualDiskBytes, sparseDiskActualBytes);
}

bool ZanthRAMLiveStatus::isFresh(SuiteTime now, double maxAgeSeconds) const {
    return fresh(timestamp, senderPID, now, maxAgeSeconds);
}

ZanthRAMLiveStatus ZanthRAMLiveStatus::fromJson(const Json& o) {
    json::requireObject(o, "memory status");
    ZanthRAMLiveStatus s;
    s.timestamp = suite::readRequiredDate(o, "timestamp");
    s.senderPID = req<std::int32_t>(o, "senderPID");
    s.physicalTotalBytes = req<std::int64_t>(o, "physicalTotalBytes");
    s.physicalUsedBytes = req<std::int64_t>(o, "physicalUsedBytes");
    s.compressedBytes = req<std::int64_t>(o, "compressedBytes");
    s.usedPercent = req<double>(o, "usedPercent");
    s.swapTotalBytes = req<std::int64_t>(o, "swapTotalBytes");
    s.swapUsedBytes = req<std::int64_t>(o, "swapUsedBytes");
    s.swapFileCount = req<std::int64_t>(o, "swapFileCount");
    s.swapEncrypted = req<bool>(o, "swapEncrypted");
    s.pressureLevel = req<std::string>(o, "pressureLevel");
    s.healthScore = req<std::int64_t>(o, "healthScore");
    s.activeDiskPoolCount = req<std::int64_t>(o, "activeDiskPoolCount");
    s.diskPoolVirtualBytes = req<std::int64_t>(o, "diskPoolVirtualBytes");
    s.diskPoolActualDiskBytes = req<std::int64_t>(o, "diskPoolActualDiskBytes");
    s.diskPoolNames = req<std::vector<std::string>>(o, "diskPoolNames");
    s.mountedSparseDiskCount = req<std::int64_t>(o, "mountedSparseDiskCount");
    s.sparseDiskVirtualBytes = req<std::int64_t>(o, "sparseDiskVirtualBytes");
    s.sparseDiskActualBytes = req<std::int64_t>(o, "sparseDiskActualBytes");
    s.sparseDiskNames = req<std::vector<std::string>>(o, "sparseDiskNames");
    s.mountedRAMDiskCount = req<std::int64_t>(o, "mountedRAMDiskCount");
    s.ramDiskTotalBytes = req<std::int64_t>(o, "ramDiskTotalBytes");
    s.ramDiskNames = req<std::vector<std::string>>(o, "ramDiskNames");
    s.frozenAppCount = req<std::int64_t>(o, "frozenAppCount");
    s.frozenPIDs = req<std::vector<std::int32_t>>(o, "frozenPIDs");
    s.reclaimedFromFrozenBytes = req<std::int64_t>(o, "reclaimedFromFrozenBytes");
    json::readOptional(o, "offloadProgress", s.offloadProgress);
    return s;
}

Json ZanthRAMLiveStatus::toJson() const {
    Json o = Json::object();
    o["timestamp"] = suite::writeDate(timestamp);
    o["senderPID"] = senderPID;
    o["physicalTotalBytes"] = physicalTotalBytes;
    o["physicalUsedBytes"] = physicalUsedBytes;
    o["compressedBytes"] = compressedBytes;
    o["usedPercent"] = finite(usedPercent, "usedPercent");
    o["swapTotalBytes"] = swapTotalBytes;
    o["swapUsedBytes"] = swapUsedBytes;
    o["swapFileCount"] = swapFileCount;
    o["swapEncrypted"] = swapEncrypted;
    o["pressureLevel"] = pressureLevel;
    o["healthScore"] = healthScore;
    o["activeDiskPoolCount"] = activeDiskPoolCount;
    o["diskPoolVirtualBytes"] = diskPoolVirtualBytes;
    o["diskPoolActualDiskBytes"] = diskPoolActualDiskBytes;
    o["diskPoolNames"] = json::encode(diskPoolNames);
    o["mountedSparseDiskCount"] = mountedSparseDiskCount;
    o["sparseDiskVirtualBytes"] = sparseDiskVirtualBytes;
    o["sparseDiskActualBytes"] = sparseDiskActualBytes;
    o["sparseDiskNames"] = json::encode(sparseDiskNames);
    o["mountedRAMDiskCount"] = mountedRAMDiskCount;
    o["ramDiskTotalBytes"] = ramDiskTotalBytes;
    o["ramDiskNames"] = json::encode(ramDiskNames);
    o["frozenAppCount"] = frozenAppCount;
    o["frozenPIDs"] = json::encode(frozenPIDs);
    o["reclaimedFromFrozenBytes"] = reclaimedFromFrozenBytes;
    putOptional(o, "offloadProgress", offloadProgress);
    return o;
}

// --- System monitor ------------------------------------------------------------------------------

std::optional<double> ZanthPulseLiveStatus::headlineTempCelsius() const {
    if (cpuTempCelsius) return cpuTempCelsius;
    if (socTempCelsius) return socTempCelsius;
    return gpuTempCelsius;
}

bool ZanthPulseLiveStatus::isFresh(SuiteTime now, double maxAgeSeconds) const {
    return fresh(timestamp, senderPID, now, maxAgeSeconds);
}

ZanthPulseLiveStatus ZanthPulseLiveStatus::fromJson(const Json& o) {
    json::requireObject(o, "system monitor status");
    ZanthPulseLiveStatus s;
    s.timestamp = suite::readRequiredDate(o, "timestamp");
    s.senderPID = req<std::int32_t>(o, "senderPID");
    s.cpuTotalPercent = req<double>(o, "cpuTotalPercent");
    s.gpuTotalPercent = req<double>(o, "gpuTotalPercent");
    s.memoryUsedPercent = req<double>(o, "memoryUsedPercent");
    s.swapUsedBytes = req<std::int64_t>(o, "swapUsedBytes");
    json::readOptional(o, "cpuTempCelsius", s.cpuTempCelsius);
    json::readOptional(o, "gpuTempCelsius", s.gpuTempCelsius);
    json::readOptional(o, "socTempCelsius", s.socTempCelsius);
    json::readOptional(o, "fanMaxRPM", s.fanMaxRPM);
    json::readOptional(o, "systemWatts", s.systemWatts);
    s.healthScore = req<std::int64_t>(o, "healthScore");
    s.thermalState = req<std::string>(o, "thermalState");
    json::readOptional(o, "nvmeHealthPercent", s.nvmeHealthPercent);
    return s;
}

Json ZanthPulseLiveStatus::toJson() const {
    Json o = Json::object();
    o["timestamp"] = suite::writeDate(timestamp);
    o["senderPID"] = senderPID;
    o["cpuTotalPercent"] = finite(cpuTotalPercent, "cpuTotalPercent");
    o["gpuTotalPercent"] = finite(gpuTotalPercent, "gpuTotalPercent");
    o["memoryUsedPercent"] = finite(memoryUsedPercent, "memoryUsedPercent");
    o["swapUsedBytes"] = swapUsedBytes;
    putOptional(o, "cpuTempCelsius", cpuTempCelsius);
    putOptional(o, "gpuTempCelsius", gpuTempCelsius);
    putOptional(o, "socTempCelsius", socTempCelsius);
    putOptional(o, "fanMaxRPM", fanMaxRPM);
    putOptional(o, "systemWatts", systemWatts);
    o["healthScore"] = healthScore;
    o["thermalState"] = thermalState;
    putOptional(o, "nvmeHealthPercent", nvmeHealthPercent);
    return o;
}

// --- Process manager -----------------------------------------------------------------------------

bool ZanthKillLiveStatus::isFresh(SuiteTime now, double maxAgeSeconds) const {
    return fresh(timestamp, senderPID, now, maxAgeSeconds);
}

ZanthKillLiveStatus ZanthKillLiveStatus::fromJson(const Json& o) {
    json::requireObject(o, "process manager status");
    ZanthKillLiveStatus s;
    s.timestamp = suite::readRequiredDate(o, "timestamp");
    s.senderPID = req<std::int32_t>(o, "senderPID");
    s.totalProcessCount = req<std::int64_t>(o, "totalProcessCount");
    s.unresponsiveCount = req<std::int64_t>(o, "unresponsiveCount");
    s.problematicCount = req<std::int64_t>(o, "problematicCount");
    s.unresponsiveAppNames = req<std::vector<std::string>>(o, "unresponsiveAppNames");
    s.memoryLeakCount = req<std::int64_t>(o, "memoryLeakCount");
    s.autoFrozenPIDs = req<std::vector<std::int32_t>>(o, "autoFrozenPIDs");
    json::readOptional(o, "activeFocusProfileName", s.activeFocusProfileName);
    s.reclaimedFocusBytes = req<std::int64_t>(o, "reclaimedFocusBytes");
    s.listeningPortCount = req<std::int64_t>(o, "listeningPortCount");
    return s;
}

Json ZanthKillLiveStatus::toJson() const {
    Json o = Json::object();
    o["timestamp"] = suite::writeDate(timestamp);
    o["senderPID"] = senderPID;
    o["totalProcessCount"] = totalProcessCount;
    o["unresponsiveCount"] = unresponsiveCount;
    o["problematicCount"] = problematicCount;
    o["unresponsiveAppNames"] = json::encode(unresponsiveAppNames);
    o["memoryLeakCount"] = memoryLeakCount;
    o["autoFrozenPIDs"] = json::encode(autoFrozenPIDs);
    putOptional(o, "activeFocusProfileName", activeFocusProfileName);
    o["reclaimedFocusBytes"] = reclaimedFocusBytes;
    o["listeningPortCount"] = listeningPortCount;
    return o;
}

// --- Mixer ---------------------------------------------------------------------------------------

ZanthMixerAudioAppItem::ZanthMixerAudioAppItem(std::string id_, std::string bundleID_, std::string appName_,
                                               bool isPlayingAudio_, bool isMuted_, double volume_, float rmsLevel_)
    : id(std::move(id_)),
      bundleID(std::move(bundleID_)),
      appName(std::move(appName_)),
      isPlayingAudio(isPlayingAudio_),
      isMuted(isMuted_),
      volume(clampUnit(volume_, 0, 2, 2)),
      rmsLevel(std::isnan(rmsLevel_) || rmsLevel_ < 0 ? 0.0f : rmsLevel_) {}

ZanthMixerAudioAppItem ZanthMixerAudioAppItem::fromJson(const Json& o) {
    json::requireObject(o, "audio item");
    ZanthMixerAudioAppItem item;
    item.id = req<std::string>(o, "id");
    item.bundleID = req<std::string>(o, "bundleID");
    item.appName = req<std::string>(o, "appName");
    item.isPlayingAudio = req<bool>(o, "isPlayingAudio");
    item.isMuted = req<bool>(o, "isMuted");
    item.volume = req<double>(o, "volume");
    item.rmsLevel = reqFloat(o, "rmsLevel");
    return item;
}

Json ZanthMixerAudioAppItem::toJson() const {
    Json o = Json::object();
    o["id"] = id;
    o["bundleID"] = bundleID;
    o["appName"] = appName;
    o["isPlayingAudio"] = isPlayingAudio;
    o["isMuted"] = isMuted;
    o["volume"] = finite(volume, "volume");
    o["rmsLevel"] = finite(static_cast<double>(rmsLevel), "rmsLevel");
    return o;
}

ZanthMixerLiveStatus::ZanthMixerLiveStatus(SuiteTime timestamp_, std::int32_t senderPID_, double masterVolume_,
                                           std::string outputDeviceName_,
                                           std::vector<ZanthMixerAudioAppItem> channels_)
    : timestamp(timestamp_),
      senderPID(senderPID_),
      masterVolume(clampUnit(masterVolume_, 0, 1, 1)),
      outputDeviceName(std::move(outputDeviceName_)),
      channels(std::move(channels_)) {}

std::int64_t ZanthMixerLiveStatus::activePlayingCount() const {
    return std::count_if(channels.begin(), channels.end(),
                         [](const ZanthMixerAudioAppItem& c) { return c.isPlayingAudio && !c.isMuted; });
}

std::int64_t ZanthMixerLiveStatus::mutedCount() const {
    return std::count_if(channels.begin(), channels.end(), [](const ZanthMixerAudioAppItem& c) { return c.isMuted; });
}

bool ZanthMixerLiveStatus::isFresh(SuiteTime now, double maxAgeSeconds) const {
    return fresh(timestamp, senderPID, now, maxAgeSeconds);
}

ZanthMixerLiveStatus ZanthMixerLiveStatus::fromJson(const Json& o) {
    json::requireObject(o, "mixer status");
    ZanthMixerLiveStatus s;
    s.timestamp = suite::readRequiredDate(o, "timestamp");
    s.senderPID = req<std::int32_t>(o, "senderPID");
    s.masterVolume = req<double>(o, "masterVolume");
    s.outputDeviceName = req<std::string>(o, "outputDeviceName");
    s.channels = req<std::vector<ZanthMixerAudioAppItem>>(o, "channels");
    return s;
}

Json ZanthMixerLiveStatus::toJson() const {
    Json o = Json::object();
    o["timestamp"] = suite::writeDate(timestamp);
    o["senderPID"] = senderPID;
    o["masterVolume"] = finite(masterVolume, "masterVolume");
    o["outputDeviceName"] = outputDeviceName;
    o["channels"] = json::encode(channels);
    return o;
}

// --- Music ---------------------------------------------------------------------------------------

ZanthMusicLiveStatus::ZanthMusicLiveStatus(SuiteTime timestamp_, std::int32_t senderPID_, std::string title_,
                                           std::string artist_, std::string album_, std::string qualityBadge_,
                                           bool isPlaying_, double elapsedSeconds_, double durationSeconds_,
                                           double volume_)
    : timestamp(timestamp_),
      senderPID(senderPID_),
      title(std::move(title_)),
      artist(std::move(artist_)),
      album(std::move(album_)),
      qualityBadge(std::move(qualityBadge_)),
      isPlaying(isPlaying_),
      elapsedSeconds(atLeastZero(elapsedSeconds_)),
      durationSeconds(atLeastZero(durationSeconds_)),
      volume(clampUnit(volume_, 0, 1, 0)) {}

double ZanthMusicLiveStatus::progress() const {
    if (!(durationSeconds > 0)) return 0;
    return clampUnit(elapsedSeconds / durationSeconds, 0, 1, 0);
}

bool ZanthMusicLiveStatus::isFresh(SuiteTime now, double maxAgeSeconds) const {
    return fresh(timestamp, senderPID, now, maxAgeSeconds);
}

ZanthMusicLiveStatus ZanthMusicLiveStatus::fromJson(const Json& o) {
    json::requireObject(o, "music status");
    ZanthMusicLiveStatus s;
    s.timestamp = suite::readRequiredDate(o, "timestamp");
    s.senderPID = req<std::int32_t>(o, "senderPID");
    s.title = req<std::string>(o, "title");
    s.artist = req<std::string>(o, "artist");
    s.album = req<std::string>(o, "album");
    s.qualityBadge = req<std::string>(o, "qualityBadge");
    s.isPlaying = req<bool>(o, "isPlaying");
    s.elapsedSeconds = req<double>(o, "elapsedSeconds");
    s.durationSeconds = req<double>(o, "durationSeconds");
    s.volume = req<double>(o, "volume");
    return s;
}

Json ZanthMusicLiveStatus::toJson() const {
    Json o = Json::object();
    o["timestamp"] = suite::writeDate(timestamp);
    o["senderPID"] = senderPID;
    o["title"] = title;
    o["artist"] = artist;
    o["album"] = album;
    o["qualityBadge"] = qualityBadge;
    o["isPlaying"] = isPlaying;
    o["elapsedSeconds"] = finite(elapsedSeconds, "elapsedSeconds");
    o["durationSeconds"] = finite(durationSeconds, "durationSeconds");
    o["volume"] = finite(volume, "volume");
    return o;
}

// --- Focus timer ---------------------------------------------------------------------------------

namespace {
void clampFocus(ZanthFocusLiveStatus& s) {
    s.remainingSeconds = std::max<std::int64_t>(s.remainingSeconds, 0);
    s.totalSeconds = std::max<std::int64_t>(s.totalSeconds, 1);
    s.lockedAppsCount = std::max<std::int64_t>(s.lockedAppsCount, 0);
    s.blockedDomainsCount = std::max<std::int64_t>(s.blockedDomainsCount, 0);
    s.focusScorePercent = std::clamp<std::int64_t>(s.focusScorePercent, 0, 100);
    s.completedSessionsToday = std::max<std::int64_t>(s.completedSessionsToday, 0);
    s.currentStreakDays = std::max<std::int64_t>(s.currentStreakDays, 0);
    s.todayProductiveSeconds = atLeastZero(s.todayProductiveSeconds);
}
}  // namespace

ZanthFocusLiveStatus::ZanthFocusLiveStatus(
    SuiteTime timestamp_, std::int32_t senderPID_, bool isRunning_, bool isBreak_, std::string sessionModeRaw_,
    std::int64_t remainingSeconds_, std::int64_t totalSeconds_, std::string currentIntention_,
    std::optional<std::string> activeTaskID_, std::optional<std::string> activeTaskTitle_,
    std::optional<std::string> activeProjectName_, bool isShieldActive_, std::int64_t lockedAppsCount_,
    std::int64_t blockedDomainsCount_, bool isStrictMode_, bool isAmbientPlaying_, std::int64_t focusScorePercent_,
    std::int64_t completedSessionsToday_, std::int64_t currentStreakDays_, double todayProductiveSeconds_,
    bool isDockedInsideZanthTask_)
    : timestamp(timestamp_),
      senderPID(senderPID_),
      isRunning(isRunning_),
      isBreak(isBreak_),
      sessionModeRaw(std::move(sessionModeRaw_)),
      remainingSeconds(remainingSeconds_),
      totalSeconds(totalSeconds_),
      currentIntention(std::move(currentIntention_)),
      activeTaskID(std::move(activeTaskID_)),
      activeTaskTitle(std::move(activeTaskTitle_)),
      activeProjectName(std::move(activeProjectName_)),
      isShieldActive(isShieldActive_),
      lockedAppsCount(lockedAppsCount_),
      blockedDomainsCount(blockedDomainsCount_),
      isStrictMode(isStrictMode_),
      isAmbientPlaying(isAmbientPlaying_),
      focusScorePercent(focusScorePercent_),
      completedSessionsToday(completedSessionsToday_),
      currentStreakDays(currentStreakDays_),
      todayProductiveSeconds(todayProductiveSeconds_),
      isDockedInsideZanthTask(isDockedInsideZanthTask_) {
    clampFocus(*this);
}

double ZanthFocusLiveStatus::progress() const {
    const double d = static_cast<double>(std::max<std::int64_t>(totalSeconds, 1));
    return clampUnit(1.0 - static_cast<double>(remainingSeconds) / d, 0, 1, 0);
}

bool ZanthFocusLiveStatus::isFresh(SuiteTime now, double maxAgeSeconds) const {
    return fresh(timestamp, senderPID, now, maxAgeSeconds);
}

ZanthFocusLiveStatus ZanthFocusLiveStatus::fromJson(const Json& o) {
    json::requireObject(o, "focus status");
    ZanthFocusLiveStatus s;
    s.timestamp = suite::readRequiredDate(o, "timestamp");
    s.senderPID = req<std::int32_t>(o, "senderPID");
    lenientBool(o, "isRunning", s.isRunning);
    lenientBool(o, "isBreak", s.isBreak);
    lenientString(o, "sessionModeRaw", s.sessionModeRaw);
    lenientInt(o, "remainingSeconds", s.remainingSeconds);
    lenientInt(o, "totalSeconds", s.totalSeconds);
    lenientString(o, "currentIntention", s.currentIntention);
    lenientOptionalString(o, "activeTaskID", s.activeTaskID);
    lenientOptionalString(o, "activeTaskTitle", s.activeTaskTitle);
    lenientOptionalString(o, "activeProjectName", s.activeProjectName);
    lenientBool(o, "isShieldActive", s.isShieldActive);
    lenientInt(o, "lockedAppsCount", s.lockedAppsCount);
    lenientInt(o, "blockedDomainsCount", s.blockedDomainsCount);
    lenientBool(o, "isStrictMode", s.isStrictMode);
    lenientBool(o, "isAmbientPlaying", s.isAmbientPlaying);
    lenientInt(o, "focusScorePercent", s.focusScorePercent);
    lenientInt(o, "completedSessionsToday", s.completedSessionsToday);
    lenientInt(o, "currentStreakDays", s.currentStreakDays);
    lenientDouble(o, "todayProductiveSeconds", s.todayProductiveSeconds);
    lenientBool(o, "isDockedInsideZanthTask", s.isDockedInsideZanthTask);
    clampFocus(s);
    return s;
}

Json ZanthFocusLiveStatus::toJson() const {
    Json o = Json::object();
    o["timestamp"] = suite::writeDate(timestamp);
    o["senderPID"] = senderPID;
    o["isRunning"] = isRunning;
    o["isBreak"] = isBreak;
    o["sessionModeRaw"] = sessionModeRaw;
    o["remainingSeconds"] = remainingSeconds;
    o["totalSeconds"] = totalSeconds;
    o["currentIntention"] = currentIntention;
    putOptional(o, "activeTaskID", activeTaskID);
    putOptional(o, "activeTaskTitle", activeTaskTitle);
    putOptional(o, "activeProjectName", activeProjectName);
    o["isShieldActive"] = isShieldActive;
    o["lockedAppsCount"] = lockedAppsCount;
    o["blockedDomainsCount"] = blockedDomainsCount;
    o["isStrictMode"] = isStrictMode;
    o["isAmbientPlaying"] = isAmbientPlaying;
    o["focusScorePercent"] = focusScorePercent;
    o["completedSessionsToday"] = completedSessionsToday;
    o["currentStreakDays"] = currentStreakDays;
    o["todayProductiveSeconds"] = finite(todayProductiveSeconds, "todayProductiveSeconds");
    o["isDockedInsideZanthTask"] = isDockedInsideZanthTask;
    return o;
}

// --- Screen rectangle and task planner -----------------------------------------------------------

ZanthScreenRect::ZanthScreenRect(double x_, double y_, double width_, double height_)
    : x(x_), y(y_), width(atLeastZero(width_)), height(atLeastZero(height_)) {}

ZanthScreenRect::ZanthScreenRect(const ZanthRect& rect) : ZanthScreenRect(rect.x, rect.y, rect.width, rect.height) {}

ZanthScreenRect ZanthScreenRect::fromJson(const Json& o) {
    json::requireObject(o, "frame");
    ZanthScreenRect r;
    r.x = req<double>(o, "x");
    r.y = req<double>(o, "y");
    r.width = req<double>(o, "width");
    r.height = req<double>(o, "height");
    return r;
}

Json ZanthScreenRect::toJson() const {
    Json o = Json::object();
    o["x"] = finite(x, "x");
    o["y"] = finite(y, "y");
    o["width"] = finite(width, "width");
    o["height"] = finite(height, "height");
    return o;
}

namespace {
void clampTask(ZanthTaskLiveStatus& s) {
    s.openTodayCount = std::max<std::int64_t>(s.openTodayCount, 0);
    s.completedTodayCount = std::max<std::int64_t>(s.completedTodayCount, 0);
    s.overdueCount = std::max<std::int64_t>(s.overdueCount, 0);
    s.inProgressCount = std::max<std::int64_t>(s.inProgressCount, 0);
    s.plannedMinutesToday = std::max<std::int64_t>(s.plannedMinutesToday, 0);
    s.dailyCapacityMinutes = std::max<std::int64_t>(s.dailyCapacityMinutes, 30);
    s.nextBestTaskMinutes = std::max<std::int64_t>(s.nextBestTaskMinutes, 5);
}
}  // namespace

ZanthTaskLiveStatus::ZanthTaskLiveStatus(SuiteTime timestamp_, std::int32_t senderPID_, std::int64_t openTodayCount_,
                                         std::int64_t completedTodayCount_, std::int64_t overdueCount_,
                                         std::int64_t inProgressCount_, std::int64_t plannedMinutesToday_,
                                         std::int64_t dailyCapacityMinutes_, std::optional<std::string> nextBestTaskID_,
                                         std::optional<std::string> nextBestTaskTitle_,
                                         std::int64_t nextBestTaskMinutes_,
                                         std::optional<ZanthScreenRect> miniPanelFrame_,
                                         std::optional<ZanthScreenRect> studioWindowFrame_, bool isFocusDockedInside_)
    : timestamp(timestamp_),
      senderPID(senderPID_),
      openTodayCount(openTodayCount_),
      completedTodayCount(completedTodayCount_),
      overdueCount(overdueCount_),
      inProgressCount(inProgressCount_),
      plannedMinutesToday(plannedMinutesToday_),
      dailyCapacityMinutes(dailyCapacityMinutes_),
      nextBestTaskID(std::move(nextBestTaskID_)),
      nextBestTaskTitle(std::move(nextBestTaskTitle_)),
      nextBestTaskMinutes(nextBestTaskMinutes_),
      miniPanelFrame(miniPanelFrame_),
      studioWindowFrame(studioWindowFrame_),
      isFocusDockedInside(isFocusDockedInside_) {
    clampTask(*this);
}

bool ZanthTaskLiveStatus::isFresh(SuiteTime now, double maxAgeSeconds) const {
    return fresh(timestamp, senderPID, now, maxAgeSeconds);
}

ZanthTaskLiveStatus ZanthTaskLiveStatus::fromJson(const Json& o) {
    json::requireObject(o, "task status");
    ZanthTaskLiveStatus s;
    s.timestamp = suite::readRequiredDate(o, "timestamp");
    s.senderPID = req<std::int32_t>(o, "senderPID");
    lenientInt(o, "openTodayCount", s.openTodayCount);
    lenientInt(o, "completedTodayCount", s.completedTodayCount);
    lenientInt(o, "overdueCount", s.overdueCount);
    lenientInt(o, "inProgressCount", s.inProgressCount);
    lenientInt(o, "plannedMinutesToday", s.plannedMinutesToday);
    lenientInt(o, "dailyCapacityMinutes", s.dailyCapacityMinutes);
    lenientOptionalString(o, "nextBestTaskID", s.nextBestTaskID);
    lenientOptionalString(o, "nextBestTaskTitle", s.nextBestTaskTitle);
    lenientInt(o, "nextBestTaskMinutes", s.nextBestTaskMinutes);
    json::readOptional(o, "miniPanelFrame", s.miniPanelFrame);
    json::readOptional(o, "studioWindowFrame", s.studioWindowFrame);
    lenientBool(o, "isFocusDockedInside", s.isFocusDockedInside);
    clampTask(s);
    return s;
}

Json ZanthTaskLiveStatus::toJson() const {
    Json o = Json::object();
    o["timestamp"] = suite::writeDate(timestamp);
    o["senderPID"] = senderPID;
    o["openTodayCount"] = openTodayCount;
    o["completedTodayCount"] = completedTodayCount;
    o["overdueCount"] = overdueCount;
    o["inProgressCount"] = inProgressCount;
    o["plannedMinutesToday"] = plannedMinutesToday;
    o["dailyCapacityMinutes"] = dailyCapacityMinutes;
    putOptional(o, "nextBestTaskID", nextBestTaskID);
    putOptional(o, "nextBestTaskTitle", nextBestTaskTitle);
    o["nextBestTaskMinutes"] = nextBestTaskMinutes;
    putOptional(o, "miniPanelFrame", miniPanelFrame);
    putOptional(o, "studioWindowFrame", studioWindowFrame);
    o["isFocusDockedInside"] = isFocusDockedInside;
    return o;
}

}  // namespace zanth
