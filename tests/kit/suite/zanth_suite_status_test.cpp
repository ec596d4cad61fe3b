/*
 * Checks the status records that suite apps exchange as JSON, from date text and freshness to
 * construction, derived values and decoding. A record can come from its constructor, which forces
 * numbers into range, or from fromJson, whose rules differ by record. RAM and mixer records keep
 * decoded numbers as they stand and fail as a whole on a bad field; focus and task records fill
 * gaps with defaults and clamp. The decoding tests take a valid record, change it and look at the
 * outcome. toJson closes the circle and refuses numbers that JSON cannot hold.
 */
#include "kit/suite/ZanthSuiteStatus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <sys/wait.h>
#include <unistd.h>

using namespace zanth;
using json::Json;
using namespace std::chrono_literals;

namespace {

// Dereferences the result without a check, so pass only text that is known to parse.
SuiteTime at(std::string_view text) { return *suite::parseInternetDate(text); }

// A process id that existed and is gone: a child that has been reaped.
pid_t deadPID() {
    // The child leaves through _exit, so it does not run the exit handlers or flush the buffers it
    // inherited from the test program.
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The number stays unused only until the system hands it out again, so use it soon after the
    // call.
    return pid;
}

// A complete record that decodes without error. offloadProgress is absent, which the decoder
// accepts, and one RAM disk is mounted while pools and sparse disks are all zero; the
// derived-value test depends on that.
Json memoryJson() {
    return Json::parse(R"({"timestamp":"2026-03-01T08:15:30Z","senderPID":10,"physicalTotalBytes":16000000000,
        "physicalUsedBytes":8000000000,"compressedBytes":1,"usedPercent":50,"swapTotalBytes":0,"swapUsedBytes":0,
        "swapFileCount":0,"swapEncrypted":true,"pressureLevel":"normal","healthScore":90,"activeDiskPoolCount":0,
        "diskPoolVirtualBytes":0,"diskPoolActualDiskBytes":0,"diskPoolNames":[],"mountedSparseDiskCount":0,
        "sparseDiskVirtualBytes":0,"sparseDiskActualBytes":0,"sparseDiskNames":[],"mountedRAMDiskCount":1,
        "ramDiskTotalBytes":2000000000,"ramDiskNames":["R"],"frozenAppCount":0,"frozenPIDs":[],
        "reclaimedFromFrozenBytes":0})");
}

// totalSteps 0 and fractionCompleted 1.7 are values the constructor would change to 1 and 1, so
// they reveal whether decoding clamps.
Json offloadJson() {
    return Json::parse(R"({"timestamp":"2026-03-01T08:15:30Z","isRunning":true,"isCompletedSummary":false,
        "stepIndex":2,"totalSteps":0,"fractionCompleted":1.7,"phaseTitleEN":"a","phaseTitleTR":"b","detailEN":"c",
        "detailTR":"d","allocatedBytes":1,"targetBytes":2,"frozenAppNames":["x"],"livePressure":"warning"})");
}

}  // namespace

TEST(SuiteDates, FormatAndParseTable) {
    EXPECT_EQ(suite::formatInternetDate(at("2026-03-01T08:15:30Z")), "2026-03-01T08:15:30Z");
    // The fraction of a second is dropped, also before 1970.
    EXPECT_EQ(suite::formatInternetDate(at("2026-03-01T08:15:30Z") + 999ms), "2026-03-01T08:15:30Z");
    // This moment is half a second before the epoch, where the count is negative. Rounding toward
    // zero would give 1970-01-01T00:00:00Z, so formatting has to round down.
    EXPECT_EQ(suite::formatInternetDate(at("1969-12-31T23:59:59Z") + 500ms), "1969-12-31T23:59:59Z");
    // The offset is taken off to reach UTC: 10:15:30 at +02:00 is 08:15:30Z.
    EXPECT_EQ(at("2026-03-01T10:15:30+02:00"), at("2026-03-01T08:15:30Z"));
    EXPECT_EQ(at("2024-02-29T00:00:00Z") + 24h, at("2024-03-01T00:00:00Z"));

    // The pattern is exact: no fraction, a capital T and Z, a colon in the offset and no sign
    // before the year. The fields must also exist in the calendar, and 2026 has no 29 February.
    for (const char* bad : {"2026-03-01T08:15:30.5Z", "2026-03-01T08:15:30", "2026-03-01 08:15:30Z",
                            "2026-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-03-01T24:00:00Z",
                            "2026-03-01T08:15:30z", "2026-03-01T08:15:30+0200", "+2026-03-01T08:15:30Z", ""}) {
        EXPECT_FALSE(suite::parseInternetDate(bad).has_value()) << bad;
    }
    // Far dates stop at the clock's ends instead of overflowing.
    EXPECT_EQ(suite::parseInternetDate("9999-12-31T23:59:59Z"), SuiteTime::max());
    EXPECT_EQ(suite::parseInternetDate("0001-01-01T00:00:00Z"), SuiteTime::min());
}

TEST(SuiteFreshness, AgeEitherDirectionAndLiveSender) {
    const SuiteTime now = at("2026-03-01T08:15:30Z");
    const auto self = static_cast<std::int32_t>(::getpid());
    struct Case {
        SuiteTime timestamp;
        std::int32_t pid;
        double maxAge;
        bool fresh;
    };
    // The limit is in seconds, inclusive, and applies both ways: 5 s ahead passes with a limit of
    // 5, 5.5 s back does not. Ids 0 and -1 mean groups of processes to kill(), so they cannot name
    // a sender. As now lies after the epoch, its distance to SuiteTime::max() still fits the
    // clock's range, while its distance to min() does not.
    const Case cases[] = {
        {now + 5s, self, 5, true},
        {now - 5500ms, self, 5, false},
        {now + 10s, self, 10, true},
        {now + 10s, self, 9, false},
        {now, self, std::nan(""), false},
        {now, 0, 60, false},
        {now, -1, 60, false},
        {now, static_cast<std::int32_t>(deadPID()), 60, false},
        // pid 1 always exists; another user's process answers EPERM and still counts.
        {now, 1, 60, true},
        {SuiteTime::max(), self, 1e300, true},
        {SuiteTime::min(), self, 1e300, false},  // the distance does not fit: stale, never a wrap
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(suite::isSuiteRecordFresh(c.timestamp, c.pid, now, c.maxAge), c.fresh) << "case " << i;
    }
}

TEST(SuiteStatusRecords, InitialisersClamp) {
    const SuiteTime t{};
    ZanthRAMOffloadLiveProgress offload(t, true, false, 1, 0, 1.7, "", "", "", "", 0, 0, {}, "");
    EXPECT_EQ(offload.totalSteps, 1);
    EXPECT_EQ(offload.fractionCompleted, 1);
    EXPECT_EQ(ZanthRAMOffloadLiveProgress(t, true, false, 1, 3, -0.2, "", "", "", "", 0, 0, {}, "").fractionCompleted,
              0);

    // The level has a floor but no ceiling here: -1 becomes 0, while 5 further down stays 5. The
    // volume of an item stops at 2.
    ZanthMixerAudioAppItem loud("a", "b", "c", true, false, 3.0, -1.0f);
    EXPECT_EQ(loud.volume, 2.0);
    EXPECT_EQ(loud.rmsLevel, 0.0f);
    // NaN must not survive construction: it turns into 2.0 for an item and 1.0 for the master
    // volume. A plain std::clamp would hand the NaN back, because no comparison with it holds.
    EXPECT_EQ(ZanthMixerAudioAppItem("a", "b", "c", true, false, std::nan(""), 5.0f).volume, 2.0);
    EXPECT_EQ(ZanthMixerAudioAppItem("a", "b", "c", true, false, 1, 5.0f).rmsLevel, 5.0f);
    EXPECT_EQ(ZanthMixerLiveStatus(t, 1, std::nan(""), "", {}).masterVolume, 1.0);
    EXPECT_EQ(ZanthMixerLiveStatus(t, 1, -4, "", {}).masterVolume, 0.0);

    ZanthMusicLiveStatus music(t, 1, "", "", "", "", true, -3, -1, 7);
    EXPECT_EQ(music.elapsedSeconds, 0);
    EXPECT_EQ(music.durationSeconds, 0);
    EXPECT_EQ(music.volume, 1);

    // A negative size becomes 0 and the origin stays where it was. The rectangle is not flipped,
    // which would have moved the origin to -2, -2.
    ZanthScreenRect rect(ZanthRect{5, 6, -7, -8});
    EXPECT_EQ(rect, ZanthScreenRect(5, 6, 0, 0));
    EXPECT_EQ(rect.nsRect(), (ZanthRect{5, 6, 0, 0}));

    // Remaining time may be 0, but totalSeconds is raised from 0 to 1, so progress() has something
    // to divide by. The score of 140 is cut to 100.
    ZanthFocusLiveStatus focus(t, 1, false, false, "", -5, 0, "", {}, {}, {}, false, -1, -1, false, false, 140, -1, -1,
                               std::nan(""), false);
    EXPECT_EQ(focus.remainingSeconds, 0);
    EXPECT_EQ(focus.totalSeconds, 1);
    EXPECT_EQ(focus.focusScorePercent, 100);
    EXPECT_EQ(focus.todayProductiveSeconds, 0);
    EXPECT_EQ(focus.sessionModeRaw, "");  // an empty mode stays empty

    // Negative counts become 0, while the two minute fields have floors of their own: 10 is raised
    // to 30 and 3 to 5.
    ZanthTaskLiveStatus task(t, 1, -1, -1, -1, -1, -1, 10, {}, {}, 3, {}, {}, false);
    EXPECT_EQ(task.openTodayCount, 0);
    EXPECT_EQ(task.dailyCapacityMinutes, 30);
    EXPECT_EQ(task.nextBestTaskMinutes, 5);
}

TEST(SuiteStatusRecords, DerivedValues) {
    // The one mounted RAM disk is enough for the expansion flag, yet its 2000000000 bytes are not
    // part of the pool capacity, which stays 0.
    ZanthRAMLiveStatus memory = ZanthRAMLiveStatus::fromJson(memoryJson());
    EXPECT_TRUE(memory.hasVirtualDiskExpansion());  // a RAM disk alone
    EXPECT_EQ(memory.totalVirtualPoolCapacityBytes(), 0);
    EXPECT_EQ(memory.totalVirtualDiskActualBytes(), 0);
    memory.diskPoolVirtualBytes = std::numeric_limits<std::int64_t>::max();
    memory.sparseDiskVirtualBytes = 5;
    // The sum of the maximum and 5 would overflow a signed 64-bit integer, so the total stops at
    // the maximum.
    EXPECT_EQ(memory.totalVirtualPoolCapacityBytes(), std::numeric_limits<std::int64_t>::max());

    ZanthPulseLiveStatus pulse;
    // Sensors are filled in from the least preferred to the most: GPU, SoC, CPU. The SoC's 50
    // replacing the GPU's 60 shows that the choice goes by source and not by the highest reading.
    EXPECT_FALSE(pulse.headlineTempCelsius());
    pulse.gpuTempCelsius = 60;
    EXPECT_EQ(pulse.headlineTempCelsius(), 60);
    pulse.socTempCelsius = 50;
    EXPECT_EQ(pulse.headlineTempCelsius(), 50);
    pulse.cpuTempCelsius = 70;
    EXPECT_EQ(pulse.headlineTempCelsius(), 70);

    ZanthMixerLiveStatus mixer(
        {}, 1, 1, "out",
        {ZanthMixerAudioAppItem("1", "", "", true, true, 1, 0), ZanthMixerAudioAppItem("2", "", "", true, false, 1, 0),
         ZanthMixerAudioAppItem("3", "", "", false, true, 1, 0)});
    // A muted app does not count as playing: item 1 plays but is muted, item 2 plays, item 3 is
    // only muted. That leaves one active item and two muted ones.
    EXPECT_EQ(mixer.activePlayingCount(), 1);
    EXPECT_EQ(mixer.mutedCount(), 2);
    EXPECT_EQ(ZanthMixerLiveStatus({}, 1, 1, "", {}).mutedCount(), 0);

    // A duration of 0 gives progress 0 instead of a division by zero, and 150 of 100 seconds stops
    // at 1.
    EXPECT_EQ(ZanthMusicLiveStatus({}, 1, "", "", "", "", true, 50, 0, 1).progress(), 0);
    EXPECT_EQ(ZanthMusicLiveStatus({}, 1, "", "", "", "", true, 150, 100, 1).progress(), 1);
    EXPECT_EQ(ZanthMusicLiveStatus({}, 1, "", "", "", "", true, 25, 100, 1).progress(), 0.25);
}

TEST(SuiteStatusRecords, StrictRecordsFailAsAWhole) {
    EXPECT_NO_THROW(ZanthRAMLiveStatus::fromJson(memoryJson()));
    // Decoded values are taken as they stand, without the initialiser's clamps.
    Json withOffload = memoryJson();
    withOffload["offloadProgress"] = offloadJson();
    auto memory = ZanthRAMLiveStatus::fromJson(withOffload);
    ASSERT_TRUE(memory.offloadProgress);
    EXPECT_EQ(memory.offloadProgress->totalSteps, 0);
    EXPECT_EQ(memory.offloadProgress->fractionCompleted, 1.7);
    EXPECT_FALSE(ZanthRAMLiveStatus::fromJson(memoryJson()).offloadProgress);

    struct Mutation {
        const char* what;
        std::function<void(Json&)> apply;
    };
    // Strict decoding checks type and range as well as presence. 1e30 is far beyond the 64-bit
    // limit of about 9.2e18, and 1 does not stand in for true. A fault inside a list or the nested
    // offload record rejects the whole status too.
    const Mutation mutations[] = {
        {"missing key", [](Json& j) { j.erase("healthScore"); }},
        {"null", [](Json& j) { j["pressureLevel"] = nullptr; }},
        {"text for a number", [](Json& j) { j["physicalTotalBytes"] = "16"; }},
        {"fraction for an integer", [](Json& j) { j["swapFileCount"] = 1.5; }},
        {"beyond 64 bits", [](Json& j) { j["swapTotalBytes"] = 1e30; }},
        {"pid beyond 32 bits", [](Json& j) { j["senderPID"] = 4294967296LL; }},
        {"number for a Boolean", [](Json& j) { j["swapEncrypted"] = 1; }},
        {"bad list element",
         [](Json& j) {
             j["frozenPIDs"] = Json::array({1, "2"});
         }},
        {"fractional seconds", [](Json& j) { j["timestamp"] = "2026-03-01T08:15:30.250Z"; }},
        {"reference seconds for a date", [](Json& j) { j["timestamp"] = 794045730; }},
        {"offload without a key",
         [](Json& j) {
             Json o = offloadJson();
             o.erase("livePressure");
             j["offloadProgress"] = o;
         }},
    };
    // Each mutation gets a fresh valid record, so a throw can only come from that one change.
    for (const auto& m : mutations) {
        Json j = memoryJson();
        m.apply(j);
        EXPECT_THROW(ZanthRAMLiveStatus::fromJson(j), json::JsonReadError) << m.what;
    }
    // A document of the wrong shape ends in the same exception type as a bad field, so one catch
    // covers both.
    EXPECT_THROW(ZanthRAMLiveStatus::fromJson(Json::array()), json::JsonReadError);

    // Mixer items keep an out-of-range volume; a level beyond a 32-bit float fails.
    Json mixer = Json::parse(R"({"timestamp":"2026-03-01T08:15:30Z","senderPID":3,"masterVolume":4,
        "outputDeviceName":"o","channels":[{"id":"i","bundleID":"b","appName":"a","isPlayingAudio":true,
        "isMuted":false,"volume":3.0,"rmsLevel":-2}]})");
    auto decoded = ZanthMixerLiveStatus::fromJson(mixer);
    EXPECT_EQ(decoded.masterVolume, 4);
    EXPECT_EQ(decoded.channels.at(0).volume, 3.0);
    EXPECT_EQ(decoded.channels.at(0).rmsLevel, -2.0f);
    // 1e300 fits a double but not a float, whose largest value is about 3.4e38. One bad channel
    // rejects the whole mixer status.
    mixer["channels"][0]["rmsLevel"] = 1e300;
    EXPECT_THROW(ZanthMixerLiveStatus::fromJson(mixer), json::JsonReadError);
}

TEST(SuiteStatusRecords, LenientFocusAndTaskDefaultsAndClamps) {
    // Holds a timestamp and a sender and nothing else, so all other fields must come from
    // defaults.
    const Json minimal = Json::parse(R"({"timestamp":"2026-03-01T08:15:30Z","senderPID":5})");
    auto focus = ZanthFocusLiveStatus::fromJson(minimal);
    ZanthFocusLiveStatus expected;
    expected.timestamp = at("2026-03-01T08:15:30Z");
    expected.senderPID = 5;
    // Compares the decoder's defaults with those of a default-constructed record; a default
    // changed in one place alone fails here.
    EXPECT_EQ(focus, expected);
    EXPECT_EQ(focus.sessionModeRaw, "pomodoro25");
    EXPECT_EQ(focus.remainingSeconds, 1500);
    EXPECT_EQ(focus.progress(), 0);

    Json j = minimal;
    j["focusScorePercent"] = 140;
    j["totalSeconds"] = 0;
    j["remainingSeconds"] = nullptr;  // null takes the default
    j["todayProductiveSeconds"] = -3;
    j["lockedAppsCount"] = 1e30;  // saturates, then stays in its range
    j["completedSessionsToday"] = -1e30;
    j["unknownKey"] = "ignored";
    focus = ZanthFocusLiveStatus::fromJson(j);
    EXPECT_EQ(focus.focusScorePercent, 100);
    EXPECT_EQ(focus.totalSeconds, 1);
    EXPECT_EQ(focus.remainingSeconds, 1500);
    EXPECT_EQ(focus.progress(), 0);  // 1 - 1500/1 clamped
    EXPECT_EQ(focus.todayProductiveSeconds, 0);
    EXPECT_EQ(focus.lockedAppsCount, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(focus.completedSessionsToday, 0);
    j["focusScorePercent"] = -3;
    EXPECT_EQ(ZanthFocusLiveStatus::fromJson(j).focusScorePercent, 0);

    // Lenience ends at the type. A key that is present but holds text for a number, a fraction or
    // a number for an id still throws. A sender id of 1e12 throws as well, whereas the oversized
    // count above saturates.
    for (auto [key, value] : {std::pair<const char*, Json>{"isRunning", "yes"},
                              {"remainingSeconds", "10"},
                              {"remainingSeconds", 1.5},
                              {"activeTaskID", 7},
                              {"senderPID", 1e12}}) {
        Json bad = minimal;
        bad[key] = value;
        EXPECT_THROW(ZanthFocusLiveStatus::fromJson(bad), json::JsonReadError) << key;
    }
    // The timestamp has no default, so its absence fails even the lenient records.
    EXPECT_THROW(ZanthFocusLiveStatus::fromJson(Json::parse(R"({"senderPID":5})")), json::JsonReadError);

    auto task = ZanthTaskLiveStatus::fromJson(minimal);
    EXPECT_EQ(task.dailyCapacityMinutes, 360);
    EXPECT_EQ(task.nextBestTaskMinutes, 25);
    EXPECT_FALSE(task.miniPanelFrame);
    Json t = minimal;
    t["dailyCapacityMinutes"] = 10;
    t["nextBestTaskMinutes"] = 3;
    t["overdueCount"] = -4;
    t["miniPanelFrame"] = Json::parse(R"({"x":1,"y":2,"width":-3,"height":4})");
    task = ZanthTaskLiveStatus::fromJson(t);
    EXPECT_EQ(task.dailyCapacityMinutes, 30);
    EXPECT_EQ(task.nextBestTaskMinutes, 5);
    EXPECT_EQ(task.overdueCount, 0);
    ASSERT_TRUE(task.miniPanelFrame);
    EXPECT_EQ(task.miniPanelFrame->width, -3);  // frames are read as they stand
    // An optional frame may be missing, but one that is present must be complete: without a height
    // the entire record fails.
    t["studioWindowFrame"] = Json::parse(R"({"x":1,"y":2,"width":3})");
    EXPECT_THROW(ZanthTaskLiveStatus::fromJson(t), json::JsonReadError);
}

TEST(SuiteStatusRecords, RoundTripAndUnencodableNumbers) {
    const SuiteTime t = at("2026-03-01T08:15:30Z");
    // 400 and 30 lie above their floors of 30 and 5, so construction leaves them alone and the
    // round trip compares the values given here.
    ZanthTaskLiveStatus task(t, 9, 1, 2, 3, 4, 5, 400, "id", std::nullopt, 30, ZanthScreenRect(1, 2, 3, 4),
                             std::nullopt, true);
    Json encoded = task.toJson();
    // Empty optionals are written as no key at all, not as null.
    EXPECT_FALSE(encoded.contains("nextBestTaskTitle"));
    EXPECT_FALSE(encoded.contains("studioWindowFrame"));
    EXPECT_EQ(encoded["timestamp"], "2026-03-01T08:15:30Z");
    EXPECT_EQ(ZanthTaskLiveStatus::fromJson(encoded), task);

    ZanthPulseLiveStatus pulse;
    pulse.timestamp = t;
    pulse.senderPID = 2;
    pulse.fanMaxRPM = 1200;
    EXPECT_EQ(ZanthPulseLiveStatus::fromJson(pulse.toJson()), pulse);
    // JSON has no form for infinity or NaN, so encoding throws rather than writing some other
    // value in its place.
    pulse.systemWatts = std::numeric_limits<double>::infinity();
    EXPECT_THROW(pulse.toJson(), suite::JsonEncodeError);

    ZanthRAMLiveStatus memory = ZanthRAMLiveStatus::fromJson(memoryJson());
    // The nested 0 and 1.7 have to come back unchanged, as neither encoding nor decoding this
    // record clamps.
    memory.offloadProgress = ZanthRAMOffloadLiveProgress::fromJson(offloadJson());
    EXPECT_EQ(ZanthRAMLiveStatus::fromJson(memory.toJson()), memory);
    ZanthMusicLiveStatus music(t, 1, "", "", "", "", false, 0, 0, 0);
    // Assigned after construction, so the constructor's limits have no chance to replace the NaN
    // before toJson sees it.
    music.elapsedSeconds = std::nan("");
    EXPECT_THROW(music.toJson(), suite::JsonEncodeError);
}
