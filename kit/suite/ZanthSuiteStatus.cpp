/*
 * Turns the suite's live status records into JSON and back, and decides whether a record still
 * speaks for a running program. Each record type has one static field table that drives both
 * fromJson and toJson, so a key is spelled once for both directions. Small codecs handle dates,
 * finite numbers, floats and oversized integers, and the FieldCodec specialisations let one record
 * sit inside another. The tables fill fields through member pointers, so limits set in a
 * constructor do not apply to a record that was read. The focus and task records therefore run
 * their clamp function again after reading. Freshness needs both a near timestamp and a living
 * sender process.
 */
#include "kit/suite/ZanthSuiteStatus.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <signal.h>

#include "kit/platform/ISO8601.h"
#include "kit/platform/JsonRecord.h"
#include "kit/platform/NumberFormat.h"
#include "kit/suite/ZanthSuiteCommand.h"

namespace zanth {

namespace suite {
namespace {

using json::Json;
using json::JsonReadError;
using Clock = std::chrono::system_clock;

// The two ends of the 64-bit range serve as saturation results, and the lower one also marks the
// single difference that cannot be negated.
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

}  // namespace

std::string formatInternetDate(SuiteTime time) { return iso8601::formatUTC(time); }

// A well-formed date outside the clock's range is clamped to it instead of being refused. The
// result can then lie at the far end of the clock, which is why isSuiteRecordFresh subtracts with
// an overflow check.
std::optional<SuiteTime> parseInternetDate(std::string_view text) {
    return iso8601::parse(text, iso8601::OutOfRange::clamp);
}

// Fails with JsonReadError in two separate cases, a value of another type and a string that is no
// date. Both messages carry the key, so the bad field can be found.
SuiteTime InternetDateCodec::read(const Json& value, std::string_view key) {
    if (!value.is_string()) throw JsonReadError("\"" + std::string(key) + "\" is not a string");
    // The reference avoids copying the string. It relies on the type check above, because get_ref
    // throws the library's own error on a type mismatch.
    auto parsed = parseInternetDate(value.get_ref<const std::string&>());
    if (!parsed) throw JsonReadError("\"" + std::string(key) + "\" is not an internet date-time");
    return *parsed;
}

Json InternetDateCodec::write(SuiteTime time) { return formatInternetDate(time); }

// Reading adds no check of its own, since JSON text has no spelling for not-a-number or infinity.
// The finite check is needed only on the way out.
double FiniteNumberCodec::read(const Json& value, std::string_view key) {
    return json::FieldCodec<double>::read(value, key);
}

Json FiniteNumberCodec::write(double value, std::string_view key) {
    // JSON cannot express these values, so writing stops with an error that names the key instead
    // of producing a field the reader could not take back as a number.
    if (!std::isfinite(value)) throw JsonEncodeError("\"" + std::string(key) + "\" is not a finite number");
    return value;
}

// Signal 0 delivers nothing and only checks whether the process could be signalled. A true result
// means that some process has this id now. The system reuses ids, so it does not prove that it is
// the same process that wrote a record.
bool isProcessAlive(std::int32_t pid) {
    // To kill, 0 means the caller's own process group and negative values mean groups or every
    // process, so such an id could wrongly look alive.
    if (pid < 1) return false;
    if (::kill(pid, 0) == 0) return true;
    // EPERM means the process exists but belongs to someone this process may not signal, so it is
    // alive. Other errors, such as ESRCH for no such process, count as dead. errno must be read
    // before another call can change it.
    return errno == EPERM;
}

// Tests the age first and the process last, so the system call is made only for records that are
// near enough in time. The distance works in both directions: with a limit of 10 seconds, a
// timestamp 4 seconds ahead of now passes and one 11 seconds ahead fails, just as 11 seconds
// behind does.
bool isSuiteRecordFresh(SuiteTime timestamp, std::int32_t senderPID, SuiteTime now, double maxAgeSeconds) {
    std::int64_t diff = 0;
    // Dates at the far ends of the clock cannot be subtracted without overflow; they are stale.
    if (__builtin_sub_overflow(timestamp.time_since_epoch().count(), now.time_since_epoch().count(), &diff))
        return false;
    // This value has no positive counterpart in 64 bits, so negating it on the next line would be
    // signed overflow, which is undefined.
    if (diff == kInt64Min) return false;
    // Clock ticks are nanoseconds here. A difference of -5000000000 becomes a distance of 5.0
    // seconds.
    const double distance = static_cast<double>(diff < 0 ? -diff : diff) / 1e9;
    // Written as a negated comparison so that a not-a-number limit also gives false. A plain
    // greater-than test would let it through. A distance equal to the limit still passes.
    if (!(distance <= maxAgeSeconds)) return false;
    return isProcessAlive(senderPID);
}

// Adds without wrapping round. The byte totals of the memory record use it because their parts may
// come from JSON and can be as large as the type allows.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    // A sum can overflow only when both operands have the same sign, so the sign of b alone tells
    // which end was passed. The maximum plus 1 stays the maximum, and the minimum plus -1 stays
    // the minimum.
    if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kInt64Max : kInt64Min;
    return out;
}

}  // namespace suite

// -------------------------------------------------------------------------------------------------

namespace {

using json::Json;
using json::JsonReadError;

// Limits v to lo..hi, with a separate answer for not-a-number, which std::clamp would hand back
// unchanged because its comparisons are all false. The fallback is chosen by the caller: the
// mixer's volumes take their upper limit (2 for a channel, 1 for the master), while the music
// volume and the progress fractions take 0.
double clampUnit(double v, double lo, double hi, double nanValue) {
    if (std::isnan(v)) return nanValue;
    return std::clamp(v, lo, hi);
}

// Not-a-number needs its own test because it is not less than 0. Positive infinity passes
// unchanged, and the Finite codec refuses it when the record is written.
double atLeastZero(double v) { return std::isnan(v) || v < 0 ? 0 : v; }

using Date = suite::InternetDateCodec;
using Finite = suite::FiniteNumberCodec;

// Strict 32-bit float: a number that does not fit a float fails.
struct Float32 {
    // The range is checked before the conversion, since converting a double beyond the float range
    // is undefined. A value of 1e39 throws, while 0.1 is accepted and rounded to the nearest
    // float, so only size is strict and not precision.
    static float read(const Json& v, std::string_view key) {
        const double d = json::FieldCodec<double>::read(v, key);
        if (std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
            throw JsonReadError("\"" + std::string(key) + "\" does not fit a 32-bit float");
        return static_cast<float>(d);
    }
    // Widening a float to double is exact, so the shared finite check sees the same value.
    static Json write(float v, std::string_view key) { return Finite::write(static_cast<double>(v), key); }
};

// For the lenient records: an integer beyond 64 bits saturates (it is then clamped by the
// record); a fraction is no integer.
struct SaturatingInteger {
    // Tries the exact conversion first and looks at the number's JSON type only when that fails.
    // The saturated result relies on clampFocus or clampTask afterwards: a focusScorePercent of
    // 1e20 becomes the 64-bit maximum here and 100 there.
    static std::int64_t read(const Json& v, std::string_view key) {
        if (auto i = json::integerValue<std::int64_t>(v)) return *i;
        // An unsigned number that did not convert is above the signed maximum, for example
        // 9223372036854775808, so only the upper end is possible.
        if (v.is_number_unsigned()) return std::numeric_limits<std::int64_t>::max();
        if (v.is_number_float()) {
            const double d = v.get<double>();
            // Integers too long for 64 bits are held as floating point by the JSON library, so
            // whole values are accepted here: 1e20 gives the maximum and -1e20 the minimum, while
            // 2.5 falls through to the error. The finite check is needed because infinity also
            // equals its own truncation.
            if (std::isfinite(d) && d == std::trunc(d)) {
                return d > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
            }
        }
        throw JsonReadError("\"" + std::string(key) + "\" is not an integer");
    }
    static Json write(std::int64_t v) { return v; }
};

// Short name for the shared rule, so that the isFresh methods of the different records cannot
// drift apart.
bool fresh(SuiteTime ts, std::int32_t pid, SuiteTime now, double maxAge) {
    return suite::isSuiteRecordFresh(ts, pid, now, maxAge);
}

}  // namespace

}  // namespace zanth

// Nested records read and write through the generic list and optional helpers.
namespace zanth::json {
// These specialisations must stand before the tables below, because a specialisation has to be
// declared before the first use that would instantiate the general template. This one serves the
// channels list of the mixer record.
template <>
struct FieldCodec<ZanthMixerAudioAppItem> {
    static ZanthMixerAudioAppItem read(const Json& v, std::string_view) { return ZanthMixerAudioAppItem::fromJson(v); }
    static Json write(const ZanthMixerAudioAppItem& item) { return item.toJson(); }
};
// Serves the offloadProgress field of the memory record. The outer key is not passed on, as the
// nested record reads by its own table.
template <>
struct FieldCodec<ZanthRAMOffloadLiveProgress> {
    static ZanthRAMOffloadLiveProgress read(const Json& v, std::string_view) {
        return ZanthRAMOffloadLiveProgress::fromJson(v);
    }
    static Json write(const ZanthRAMOffloadLiveProgress& p) { return p.toJson(); }
};
// Serves the two window frames of the task record.
template <>
struct FieldCodec<ZanthScreenRect> {
    static ZanthScreenRect read(const Json& v, std::string_view) { return ZanthScreenRect::fromJson(v); }
    static Json write(const ZanthScreenRect& r) { return r.toJson(); }
};
}  // namespace zanth::json

namespace zanth {

namespace {

// The records' field tables, each read in the order listed.
const auto& offloadTable() {
    using R = ZanthRAMOffloadLiveProgress;
    // Built on the first call and kept for the life of the program. The language guarantees that
    // this happens once, even when several threads arrive together. The return type is deduced, so
    // each table function must be defined above the methods that call it.
    static const auto table = json::recordTable<R>(
        "offload progress", json::required<Date>("timestamp", &R::timestamp),
        json::required("isRunning", &R::isRunning), json::required("isCompletedSummary", &R::isCompletedSummary),
        json::required("stepIndex", &R::stepIndex), json::required("totalSteps", &R::totalSteps),
        json::required<Finite>("fractionCompleted", &R::fractionCompleted),
        json::required("phaseTitleEN", &R::phaseTitleEN), json::required("phaseTitleTR", &R::phaseTitleTR),
        json::required("detailEN", &R::detailEN), json::required("detailTR", &R::detailTR),
        json::required("allocatedBytes", &R::allocatedBytes), json::required("targetBytes", &R::targetBytes),
        json::required("frozenAppNames", &R::frozenAppNames), json::required("livePressure", &R::livePressure));
    return table;
}

const auto& ramTable() {
    using R = ZanthRAMLiveStatus;
    // A new field belongs in this table as well as in the struct, since reading and writing both
    // go through it. The timestamp and sender id are required here and in the other status records
    // because isFresh depends on them.
    static const auto table = json::recordTable<R>(
        "memory status", json::required<Date>("timestamp", &R::timestamp), json::required("senderPID", &R::senderPID),
        json::required("physicalTotalBytes", &R::physicalTotalBytes),
        json::required("physicalUsedBytes", &R::physicalUsedBytes),
        json::required("compressedBytes", &R::compressedBytes), json::required<Finite>("usedPercent", &R::usedPercent),
        json::required("swapTotalBytes", &R::swapTotalBytes), json::required("swapUsedBytes", &R::swapUsedBytes),
        json::required("swapFileCount", &R::swapFileCount), json::required("swapEncrypted", &R::swapEncrypted),
        json::required("pressureLevel", &R::pressureLevel), json::required("healthScore", &R::healthScore),
        json::required("activeDiskPoolCount", &R::activeDiskPoolCount),
        json::required("diskPoolVirtualBytes", &R::diskPoolVirtualBytes),
        json::required("diskPoolActualDiskBytes", &R::diskPoolActualDiskBytes),
        json::required("diskPoolNames", &R::diskPoolNames),
        json::required("mountedSparseDiskCount", &R::mountedSparseDiskCount),
        json::required("sparseDiskVirtualBytes", &R::sparseDiskVirtualBytes),
        json::required("sparseDiskActualBytes", &R::sparseDiskActualBytes),
        json::required("sparseDiskNames", &R::sparseDiskNames),
        json::required("mountedRAMDiskCount", &R::mountedRAMDiskCount),
        json::required("ramDiskTotalBytes", &R::ramDiskTotalBytes), json::required("ramDiskNames", &R::ramDiskNames),
        json::required("frozenAppCount", &R::frozenAppCount), json::required("frozenPIDs", &R::frozenPIDs),
        json::required("reclaimedFromFrozenBytes", &R::reclaimedFromFrozenBytes),
        json::optional("offloadProgress", &R::offloadProgress));
    return table;
}

const auto& pulseTable() {
    using R = ZanthPulseLiveStatus;
    // The temperatures, fan speed, power and drive health are optional, so a missing reading stays
    // distinct from a reading of 0. The floating-point ones go through Finite, which makes writing
    // fail on a not-a-number reading.
    static const auto table = json::recordTable<R>(
        "system monitor status", json::required<Date>("timestamp", &R::timestamp),
        json::required("senderPID", &R::senderPID), json::required<Finite>("cpuTotalPercent", &R::cpuTotalPercent),
        json::required<Finite>("gpuTotalPercent", &R::gpuTotalPercent),
        json::required<Finite>("memoryUsedPercent", &R::memoryUsedPercent),
        json::required("swapUsedBytes", &R::swapUsedBytes),
        json::optional<Finite>("cpuTempCelsius", &R::cpuTempCelsius),
        json::optional<Finite>("gpuTempCelsius", &R::gpuTempCelsius),
        json::optional<Finite>("socTempCelsius", &R::socTempCelsius), json::optional("fanMaxRPM", &R::fanMaxRPM),
        json::optional<Finite>("systemWatts", &R::systemWatts), json::required("healthScore", &R::healthScore),
        json::required("thermalState", &R::thermalState), json::optional("nvmeHealthPercent", &R::nvmeHealthPercent));
    return table;
}

const auto& killTable() {
    using R = ZanthKillLiveStatus;
    // Only the focus profile name is optional.
    static const auto table = json::recordTable<R>(
        "process manager status", json::required<Date>("timestamp", &R::timestamp),
        json::required("senderPID", &R::senderPID), json::required("totalProcessCount", &R::totalProcessCount),
        json::required("unresponsiveCount", &R::unresponsiveCount),
        json::required("problematicCount", &R::problematicCount),
        json::required("unresponsiveAppNames", &R::unresponsiveAppNames),
        json::required("memoryLeakCount", &R::memoryLeakCount), json::required("autoFrozenPIDs", &R::autoFrozenPIDs),
        json::optional("activeFocusProfileName", &R::activeFocusProfileName),
        json::required("reclaimedFocusBytes", &R::reclaimedFocusBytes),
        json::required("listeningPortCount", &R::listeningPortCount));
    return table;
}

const auto& audioItemTable() {
    using R = ZanthMixerAudioAppItem;
    // The level uses Float32 because the field is a float: a number too large for it is reported
    // instead of being converted.
    static const auto table = json::recordTable<R>(
        "audio item", json::required("id", &R::id), json::required("bundleID", &R::bundleID),
        json::required("appName", &R::appName), json::required("isPlayingAudio", &R::isPlayingAudio),
        json::required("isMuted", &R::isMuted), json::required<Finite>("volume", &R::volume),
        json::required<Float32>("rmsLevel", &R::rmsLevel));
    return table;
}

const auto& mixerTable() {
    using R = ZanthMixerLiveStatus;
    // The channels are nested records, read one by one through the FieldCodec specialisation for
    // audio items.
    static const auto table = json::recordTable<R>(
        "mixer status", json::required<Date>("timestamp", &R::timestamp), json::required("senderPID", &R::senderPID),
        json::required<Finite>("masterVolume", &R::masterVolume),
        json::required("outputDeviceName", &R::outputDeviceName), json::required("channels", &R::channels));
    return table;
}

const auto& musicTable() {
    using R = ZanthMusicLiveStatus;
    // These fields are all required, including the texts, so a writer with nothing to show still
    // has to supply them.
    static const auto table = json::recordTable<R>(
        "music status", json::required<Date>("timestamp", &R::timestamp), json::required("senderPID", &R::senderPID),
        json::required("title", &R::title), json::required("artist", &R::artist), json::required("album", &R::album),
        json::required("qualityBadge", &R::qualityBadge), json::required("isPlaying", &R::isPlaying),
        json::required<Finite>("elapsedSeconds", &R::elapsedSeconds),
        json::required<Finite>("durationSeconds", &R::durationSeconds), json::required<Finite>("volume", &R::volume));
    return table;
}

const auto& focusTable() {
    using R = ZanthFocusLiveStatus;
    // Only the timestamp and sender id are required. The counts use SaturatingInteger, so an
    // oversized number does not make the record unreadable, and clampFocus then brings the fields
    // that have limits into range.
    static const auto table = json::recordTable<R>(
        "focus status", json::required<Date>("timestamp", &R::timestamp), json::required("senderPID", &R::senderPID),
        json::lenient("isRunning", &R::isRunning), json::lenient("isBreak", &R::isBreak),
        json::lenient("sessionModeRaw", &R::sessionModeRaw),
        json::lenient<SaturatingInteger>("remainingSeconds", &R::remainingSeconds),
        json::lenient<SaturatingInteger>("totalSeconds", &R::totalSeconds),
        json::lenient("currentIntention", &R::currentIntention), json::optional("activeTaskID", &R::activeTaskID),
        json::optional("activeTaskTitle", &R::activeTaskTitle),
        json::optional("activeProjectName", &R::activeProjectName), json::lenient("isShieldActive", &R::isShieldActive),
        json::lenient<SaturatingInteger>("lockedAppsCount", &R::lockedAppsCount),
        json::lenient<SaturatingInteger>("blockedDomainsCount", &R::blockedDomainsCount),
        json::lenient("isStrictMode", &R::isStrictMode), json::lenient("isAmbientPlaying", &R::isAmbientPlaying),
        json::lenient<SaturatingInteger>("focusScorePercent", &R::focusScorePercent),
        json::lenient<SaturatingInteger>("completedSessionsToday", &R::completedSessionsToday),
        json::lenient<SaturatingInteger>("currentStreakDays", &R::currentStreakDays),
        json::lenient<Finite>("todayProductiveSeconds", &R::todayProductiveSeconds),
        json::lenient("isDockedInsideZanthTask", &R::isDockedInsideZanthTask));
    return table;
}

const auto& rectTable() {
    using R = ZanthScreenRect;
    // All four numbers are needed, since a rectangle with a missing side has no meaning. Both
    // frames in the task record share this table.
    static const auto table =
        json::recordTable<R>("frame", json::required<Finite>("x", &R::x), json::required<Finite>("y", &R::y),
                             json::required<Finite>("width", &R::width), json::required<Finite>("height", &R::height));
    return table;
}

const auto& taskTable() {
    using R = ZanthTaskLiveStatus;
    // Follows the lenient pattern of the focus record, with clampTask as the step after reading.
    // The two frames are optional and independent of each other.
    static const auto table = json::recordTable<R>(
        "task status", json::required<Date>("timestamp", &R::timestamp), json::required("senderPID", &R::senderPID),
        json::lenient<SaturatingInteger>("openTodayCount", &R::openTodayCount),
        json::lenient<SaturatingInteger>("completedTodayCount", &R::completedTodayCount),
        json::lenient<SaturatingInteger>("overdueCount", &R::overdueCount),
        json::lenient<SaturatingInteger>("inProgressCount", &R::inProgressCount),
        json::lenient<SaturatingInteger>("plannedMinutesToday", &R::plannedMinutesToday),
        json::lenient<SaturatingInteger>("dailyCapacityMinutes", &R::dailyCapacityMinutes),
        json::optional("nextBestTaskID", &R::nextBestTaskID),
        json::optional("nextBestTaskTitle", &R::nextBestTaskTitle),
        json::lenient<SaturatingInteger>("nextBestTaskMinutes", &R::nextBestTaskMinutes),
        json::optional("miniPanelFrame", &R::miniPanelFrame),
        json::optional("studioWindowFrame", &R::studioWindowFrame),
        json::lenient("isFocusDockedInside", &R::isFocusDockedInside));
    return table;
}

}  // namespace

// --- Offload progress ----------------------------------------------------------------------------

ZanthRAMOffloadLiveProgress::ZanthRAMOffloadLiveProgress(
    SuiteTime timestamp_, bool isRunning_, bool isCompletedSummary_, std::int64_t stepIndex_, std::int64_t totalSteps_,
    double fractionCompleted_, std::string phaseTitleEN_, std::string phaseTitleTR_, std::string detailEN_,
    std::string detailTR_, std::int64_t allocatedBytes_, std::int64_t targetBytes_,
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

// Fields keep the values found in the JSON. The constructor's limits, a totalSteps of at least 1
// and a fraction within 0 to 1, hold for records built in code, so a reader of foreign data must
// not divide by totalSteps unchecked.
ZanthRAMOffloadLiveProgress ZanthRAMOffloadLiveProgress::fromJson(const Json& o) { return offloadTable().read(o); }

Json ZanthRAMOffloadLiveProgress::toJson() const { return offloadTable().write(*this); }

// --- Memory manager ------------------------------------------------------------------------------

bool ZanthRAMLiveStatus::hasVirtualDiskExpansion() const {
    // One kind of disk is enough. Memory disks count here although the two totals below leave them
    // out, so a record with only a memory disk gives true together with a capacity of 0.
    return activeDiskPoolCount > 0 || mountedSparseDiskCount > 0 || mountedRAMDiskCount > 0;
}

std::int64_t ZanthRAMLiveStatus::totalVirtualPoolCapacityBytes() const {
    // Saturates, so two huge sizes give the 64-bit maximum and not a negative total.
    return suite::saturatingAdd(diskPoolVirtualBytes, sparseDiskVirtualBytes);
}

std::int64_t ZanthRAMLiveStatus::totalVirtualDiskActualBytes() const {
    // Sums the space really taken on disk, for the same two kinds of storage as the capacity
    // above, so the two results can be compared.
    return suite::saturatingAdd(diskPoolActualDiskBytes, sparseDiskActualBytes);
}

// The caller passes the current time, so several records can be judged against one moment.
bool ZanthRAMLiveStatus::isFresh(SuiteTime now, double maxAgeSeconds) const {
    return fresh(timestamp, senderPID, now, maxAgeSeconds);
}

ZanthRAMLiveStatus ZanthRAMLiveStatus::fromJson(const Json& o) { return ramTable().read(o); }

Json ZanthRAMLiveStatus::toJson() const { return ramTable().write(*this); }

// --- System monitor ------------------------------------------------------------------------------

std::optional<double> ZanthPulseLiveStatus::headlineTempCelsius() const {
    // The order is a preference and not a search for the hottest part. With no processor reading,
    // 61 for the chip and 70 for the graphics part, the result is 61. It is empty when all three
    // are missing.
    if (cpuTempCelsius) return cpuTempCelsius;
    if (socTempCelsius) return socTempCelsius;
    return gpuTempCelsius;
}

bool ZanthPulseLiveStatus::isFresh(SuiteTime now, double maxAgeSeconds) const {
    return fresh(timestamp, senderPID, now, maxAgeSeconds);
}

ZanthPulseLiveStatus ZanthPulseLiveStatus::fromJson(const Json& o) { return pulseTable().read(o); }

Json ZanthPulseLiveStatus::toJson() const { return pulseTable().write(*this); }

// --- Process manager -----------------------------------------------------------------------------

bool ZanthKillLiveStatus::isFresh(SuiteTime now, double maxAgeSeconds) const {
    return fresh(timestamp, senderPID, now, maxAgeSeconds);
}

ZanthKillLiveStatus ZanthKillLiveStatus::fromJson(const Json& o) { return killTable().read(o); }

Json ZanthKillLiveStatus::toJson() const { return killTable().write(*this); }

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

ZanthMixerAudioAppItem ZanthMixerAudioAppItem::fromJson(const Json& o) { return audioItemTable().read(o); }

Json ZanthMixerAudioAppItem::toJson() const { return audioItemTable().write(*this); }

// Limits the master volume to 0..1, whereas a channel may go up to 2. The channels are taken as
// they are, because each item was limited by its own constructor if it was built in code.
ZanthMixerLiveStatus::ZanthMixerLiveStatus(SuiteTime timestamp_, std::int32_t senderPID_, double masterVolume_,
                                           std::string outputDeviceName_, std::vector<ZanthMixerAudioAppItem> channels_)
    : timestamp(timestamp_),
      senderPID(senderPID_),
      masterVolume(clampUnit(masterVolume_, 0, 1, 1)),
      outputDeviceName(std::move(outputDeviceName_)),
      channels(std::move(channels_)) {}

std::int64_t ZanthMixerLiveStatus::activePlayingCount() const {
    // A channel that plays while muted is left out here and appears in mutedCount instead, so no
    // channel is in both counts. One audible, one playing but muted and one idle channel give 1
    // and 1, which need not add up to the list's size.
    return std::count_if(channels.begin(), channels.end(),
                         [](const ZanthMixerAudioAppItem& c) { return c.isPlayingAudio && !c.isMuted; });
}

std::int64_t ZanthMixerLiveStatus::mutedCount() const {
    // Counts a muted channel whether or not it is playing.
    return std::count_if(channels.begin(), channels.end(), [](const ZanthMixerAudioAppItem& c) { return c.isMuted; });
}

bool ZanthMixerLiveStatus::isFresh(SuiteTime now, double maxAgeSeconds) const {
    return fresh(timestamp, senderPID, now, maxAgeSeconds);
}

ZanthMixerLiveStatus ZanthMixerLiveStatus::fromJson(const Json& o) { return mixerTable().read(o); }

Json ZanthMixerLiveStatus::toJson() const { return mixerTable().write(*this); }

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

// Gives the played share from 0 to 1. With 50 of 200 seconds it is 0.25, and with 250 of 200 it is
// held at 1.
double ZanthMusicLiveStatus::progress() const {
    // Catches a duration of 0, as for a track of unknown length, and also a negative or
    // not-a-number one, before the division.
    if (!(durationSeconds > 0)) return 0;
    // If both values are infinite the quotient is not a number, and the fallback turns it into 0.
    return clampUnit(elapsedSeconds / durationSeconds, 0, 1, 0);
}

bool ZanthMusicLiveStatus::isFresh(SuiteTime now, double maxAgeSeconds) const {
    return fresh(timestamp, senderPID, now, maxAgeSeconds);
}

ZanthMusicLiveStatus ZanthMusicLiveStatus::fromJson(const Json& o) { return musicTable().read(o); }

Json ZanthMusicLiveStatus::toJson() const { return musicTable().write(*this); }

// --- Focus timer ---------------------------------------------------------------------------------

namespace {
// Keeps the limits in one place for both ways a record comes into being, the constructor and
// fromJson. A limit added only to one of them would let the other produce values outside it.
void clampFocus(ZanthFocusLiveStatus& s) {
    s.remainingSeconds = std::max<std::int64_t>(s.remainingSeconds, 0);
    // At least 1 because the total is the divisor in progress.
    s.totalSeconds = std::max<std::int64_t>(s.totalSeconds, 1);
    s.lockedAppsCount = std::max<std::int64_t>(s.lockedAppsCount, 0);
    s.blockedDomainsCount = std::max<std::int64_t>(s.blockedDomainsCount, 0);
    // The only count with an upper limit as well: 130 becomes 100 and -5 becomes 0.
    s.focusScorePercent = std::clamp<std::int64_t>(s.focusScorePercent, 0, 100);
    s.completedSessionsToday = std::max<std::int64_t>(s.completedSessionsToday, 0);
    s.currentStreakDays = std::max<std::int64_t>(s.currentStreakDays, 0);
    s.todayProductiveSeconds = atLeastZero(s.todayProductiveSeconds);
}
}  // namespace

ZanthFocusLiveStatus::ZanthFocusLiveStatus(SuiteTime timestamp_, std::int32_t senderPID_, bool isRunning_,
                                           bool isBreak_, std::string sessionModeRaw_, std::int64_t remainingSeconds_,
                                           std::int64_t totalSeconds_, std::string currentIntention_,
                                           std::optional<std::string> activeTaskID_,
                                           std::optional<std::string> activeTaskTitle_,
                                           std::optional<std::string> activeProjectName_, bool isShieldActive_,
                                           std::int64_t lockedAppsCount_, std::int64_t blockedDomainsCount_,
                                           bool isStrictMode_, bool isAmbientPlaying_, std::int64_t focusScorePercent_,
                                           std::int64_t completedSessionsToday_, std::int64_t currentStreakDays_,
                                           double todayProductiveSeconds_, bool isDockedInsideZanthTask_)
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
    // Runs after the initialisers, which store the arguments unchanged, so the limits need not be
    // repeated there.
    clampFocus(*this);
}

// Gives the elapsed share from the time left: 300 of 1500 seconds remaining gives 1 - 0.2 = 0.8.
// More time left than the total, such as 1800 of 1500, would be -0.2 and is held at 0.
double ZanthFocusLiveStatus::progress() const {
    // The limit is repeated because code can still change the field after construction, and a
    // total of 0 would make this a division by zero.
    const double d = static_cast<double>(std::max<std::int64_t>(totalSeconds, 1));
    return clampUnit(1.0 - static_cast<double>(remainingSeconds) / d, 0, 1, 0);
}

bool ZanthFocusLiveStatus::isFresh(SuiteTime now, double maxAgeSeconds) const {
    return fresh(timestamp, senderPID, now, maxAgeSeconds);
}

ZanthFocusLiveStatus ZanthFocusLiveStatus::fromJson(const Json& o) {
    ZanthFocusLiveStatus s = focusTable().read(o);
    // Needed because the table writes straight into the fields, past the constructor. Without it a
    // saturated or negative number would reach the callers.
    clampFocus(s);
    return s;
}

Json ZanthFocusLiveStatus::toJson() const { return focusTable().write(*this); }

// --- Screen rectangle and task planner -----------------------------------------------------------

ZanthScreenRect::ZanthScreenRect(double x_, double y_, double width_, double height_)
    : x(x_), y(y_), width(atLeastZero(width_)), height(atLeastZero(height_)) {}

// Delegates to the constructor above, so a negative or not-a-number width or height becomes 0 here
// too. The position is kept as given, since negative coordinates are valid.
ZanthScreenRect::ZanthScreenRect(const ZanthRect& rect) : ZanthScreenRect(rect.x, rect.y, rect.width, rect.height) {}

// Width and height come back as written in the JSON, without the constructor's lower limit of 0.
ZanthScreenRect ZanthScreenRect::fromJson(const Json& o) { return rectTable().read(o); }

Json ZanthScreenRect::toJson() const { return rectTable().write(*this); }

namespace {
// The counterpart of clampFocus, shared by the constructor and fromJson. It leaves the two frames
// alone.
void clampTask(ZanthTaskLiveStatus& s) {
    s.openTodayCount = std::max<std::int64_t>(s.openTodayCount, 0);
    s.completedTodayCount = std::max<std::int64_t>(s.completedTodayCount, 0);
    s.overdueCount = std::max<std::int64_t>(s.overdueCount, 0);
    s.inProgressCount = std::max<std::int64_t>(s.inProgressCount, 0);
    s.plannedMinutesToday = std::max<std::int64_t>(s.plannedMinutesToday, 0);
    // The floor is 30 minutes and not 0, so a capacity of 0 or 10 becomes 30 and the field can be
    // used as a divisor.
    s.dailyCapacityMinutes = std::max<std::int64_t>(s.dailyCapacityMinutes, 30);
    // Applies even when no next task is set, so a value of 5 does not show that there is one. The
    // optional task id and title tell that.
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
    // The initialisers store the raw counts, and this call brings them into range before anyone
    // can see the record.
    clampTask(*this);
}

bool ZanthTaskLiveStatus::isFresh(SuiteTime now, double maxAgeSeconds) const {
    return fresh(timestamp, senderPID, now, maxAgeSeconds);
}

ZanthTaskLiveStatus ZanthTaskLiveStatus::fromJson(const Json& o) {
    ZanthTaskLiveStatus s = taskTable().read(o);
    // Also turns integers that SaturatingInteger held at the 64-bit minimum into the lower limit
    // of their field, for example 0 for overdueCount.
    clampTask(s);
    return s;
}

Json ZanthTaskLiveStatus::toJson() const { return taskTable().write(*this); }

}  // namespace zanth
