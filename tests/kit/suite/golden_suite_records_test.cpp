// Golden files for the suite's shared records: the bytes today's encoders write for fully
// populated records (every field set, every enumeration case). Encoding must reproduce them
// exactly, and decoding them must give records that encode to the same bytes again.

#include <gtest/gtest.h>

#include <string>

#include "kit/platform/EnumText.h"
#include "kit/platform/JsonSupport.h"
#include "kit/suite/ZanthLiveActivityTile.h"
#include "kit/suite/ZanthSuiteCommand.h"
#include "kit/suite/ZanthSuiteStatus.h"
#include "tests/support/TestSupport.h"

namespace zanth {
namespace {

using json::Json;

// 2026-03-14T12:05:01Z plus `offset` seconds: suite dates are whole seconds.
SuiteTime stamp(int offset = 0) { return SuiteTime(std::chrono::seconds(1'773'489'901 + offset)); }

ZanthRAMOffloadLiveProgress offload() {
    return ZanthRAMOffloadLiveProgress(stamp(1), true, false, 3, 7, 0.4375, "Compressing", "Sıkıştırılıyor",
                                       "Step / three", "Adım üç", 1'073'741'824, 4'294'967'296, {"Editor", "Browser"},
                                       "warning");
}

ZanthRAMLiveStatus ram() {
    ZanthRAMLiveStatus s;
    s.timestamp = stamp();
    s.senderPID = 4242;
    s.physicalTotalBytes = 34'359'738'368;
    s.physicalUsedBytes = 17'179'869'184;
    s.compressedBytes = 1'073'741'824;
    s.usedPercent = 50.25;
    s.swapTotalBytes = 8'589'934'592;
    s.swapUsedBytes = 1'048'576;
    s.swapFileCount = 2;
    s.swapEncrypted = true;
    s.pressureLevel = "normal";
    s.healthScore = 93;
    s.activeDiskPoolCount = 1;
    s.diskPoolVirtualBytes = 68'719'476'736;
    s.diskPoolActualDiskBytes = 1'000'000;
    s.diskPoolNames = {"Pool A"};
    s.mountedSparseDiskCount = 2;
    s.sparseDiskVirtualBytes = 500;
    s.sparseDiskActualBytes = 400;
    s.sparseDiskNames = {"Sparse 1", "Sparse 2"};
    s.mountedRAMDiskCount = 1;
    s.ramDiskTotalBytes = 2'147'483'648;
    s.ramDiskNames = {"RAM"};
    s.frozenAppCount = 2;
    // The second number is 2^31 - 1, the largest a signed 32-bit integer holds; a detour through a
    // single-precision float would change it.
    s.frozenPIDs = {101, 2'147'483'647};
    s.reclaimedFromFrozenBytes = 123'456'789;
    s.offloadProgress = offload();
    return s;
}

// Stamps and sender PIDs differ from record to record (offset 2 and 4243 here, 3 and 4244 in
// kill), so a record stored under the wrong key shows up in the golden diff.
ZanthPulseLiveStatus pulse() {
    ZanthPulseLiveStatus s;
    s.timestamp = stamp(2);
    s.senderPID = 4243;
    s.cpuTotalPercent = 12.5;
    s.gpuTotalPercent = 3.75;
    s.memoryUsedPercent = 61.0;
    s.swapUsedBytes = 0;
    s.cpuTempCelsius = 55.5;
    s.gpuTempCelsius = 48.25;
    s.socTempCelsius = 50.0;
    s.fanMaxRPM = 4200;
    s.systemWatts = 18.125;
    s.healthScore = 88;
    s.thermalState = "nominal";
    s.nvmeHealthPercent = 97;
    return s;
}

ZanthKillLiveStatus kill() {
    ZanthKillLiveStatus s;
    s.timestamp = stamp(3);
    s.senderPID = 4244;
    s.totalProcessCount = 412;
    s.unresponsiveCount = 1;
    s.problematicCount = 2;
    s.unresponsiveAppNames = {"Frozen App"};
    s.memoryLeakCount = 1;
    s.autoFrozenPIDs = {777};
    s.activeFocusProfileName = "Deep Work";
    s.reclaimedFocusBytes = 9'999;
    s.listeningPortCount = 14;
    return s;
}

// The two items carry opposite flags, which shows a mix-up of the pair. 0.8 has no exact binary
// form and so fixes how many digits are written, while 0.25f is exact and gains no stray digits
// when widened to a double.
ZanthMixerLiveStatus mixer() {
    return ZanthMixerLiveStatus(stamp(4), 4245, 0.8, "Speakers",
                                {ZanthMixerAudioAppItem("a1", "org.example.Music", "Music", true, false, 0.5, 0.25f),
                                 ZanthMixerAudioAppItem("a2", "org.example.Call", "Call", false, true, 1.0, 0.0f)});
}

ZanthMusicLiveStatus music() {
    return ZanthMusicLiveStatus(stamp(5), 4246, "Song", "Artist", "Album", "Hi-Res", true, 61.5, 240.0, 0.75);
}

// A long positional call in which swapping two neighbours of the same type would still compile.
// Keep such neighbours different, as 1200 and 3000 or 4 and 12 are, so that the golden file
// catches it.
ZanthFocusLiveStatus focus() {
    return ZanthFocusLiveStatus(stamp(6), 4247, true, false, "deep50", 1200, 3000, "Write the report", "task-1",
                                "Report", "Project X", true, 4, 12, true, false, 85, 3, 9, 5400.5, true);
}

ZanthTaskLiveStatus task() {
    return ZanthTaskLiveStatus(stamp(7), 4248, 5, 3, 1, 2, 240, 480, "t-9", "Next task", 45,
                               ZanthScreenRect(10.5, 20, 300, 200), ZanthScreenRect(0, 0, 1440, 900), true);
}

// The test below reads the same keys back one by one, so a record added here also needs a line
// there and a new golden file. The bare variants leave each field but the timestamp at its default
// and pin how unset values are written; the fixed timestamp keeps their bytes the same from run to
// run.
Json statusRecords() {
    Json out = Json::object();
    out["ram"] = ram().toJson();
    ZanthRAMLiveStatus bareRAM;
    bareRAM.timestamp = stamp();
    out["ramBare"] = bareRAM.toJson();
    out["pulse"] = pulse().toJson();
    ZanthPulseLiveStatus barePulse;
    barePulse.timestamp = stamp();
    out["pulseBare"] = barePulse.toJson();
    out["kill"] = kill().toJson();
    out["mixer"] = mixer().toJson();
    out["music"] = music().toJson();
    out["focus"] = focus().toJson();
    ZanthFocusLiveStatus bareFocus;
    bareFocus.timestamp = stamp();
    out["focusBare"] = bareFocus.toJson();
    out["task"] = task().toJson();
    ZanthTaskLiveStatus bareTask;
    bareTask.timestamp = stamp();
    out["taskBare"] = bareTask.toJson();
    return out;
}

std::string pretty(const Json& value) { return json::dump(value, {.pretty = true}); }

// Decodes into the typed record and encodes that, so a field that fromJson drops or changes is
// missing or different in the result.
template <typename Record>
Json again(const Json& value) {
    return Record::fromJson(value).toJson();
}

TEST(GoldenSuiteRecords, StatusRecordsAreByteIdentical) {
    const std::string encoded = pretty(statusRecords());
    fetchwell::test::expectMatchesGolden("suite-status.json", encoded);

    const Json golden = json::parse(fetchwell::test::goldenText("suite-status.json"));
    Json out = Json::object();
    out["ram"] = again<ZanthRAMLiveStatus>(golden.at("ram"));
    out["ramBare"] = again<ZanthRAMLiveStatus>(golden.at("ramBare"));
    out["pulse"] = again<ZanthPulseLiveStatus>(golden.at("pulse"));
    out["pulseBare"] = again<ZanthPulseLiveStatus>(golden.at("pulseBare"));
    out["kill"] = again<ZanthKillLiveStatus>(golden.at("kill"));
    out["mixer"] = again<ZanthMixerLiveStatus>(golden.at("mixer"));
    out["music"] = again<ZanthMusicLiveStatus>(golden.at("music"));
    out["focus"] = again<ZanthFocusLiveStatus>(golden.at("focus"));
    out["focusBare"] = again<ZanthFocusLiveStatus>(golden.at("focusBare"));
    out["task"] = again<ZanthTaskLiveStatus>(golden.at("task"));
    out["taskBare"] = again<ZanthTaskLiveStatus>(golden.at("taskBare"));
    // Equal text needs the same formatting and key order on both sides, hence the shared pretty()
    // and keys added in the order statusRecords uses.
    EXPECT_EQ(pretty(out), encoded);
}

// One tile per tone, one envelope per command kind; the apps cycle through every case.
TEST(GoldenSuiteRecords, TilesAndCommandsAreByteIdentical) {
    const auto& apps = ZanthSuiteApp::allCases();
    Json tiles = Json::array();
    constexpr auto tones = allEnumCases<ZanthLiveActivityTile::Tone>();
    for (std::size_t i = 0; i < tones.size(); ++i) {
        std::optional<std::string> secondary;
        std::optional<double> progress;
        // Going by the index, tile 0 gets a secondary text and progress 0, tile 1 neither, tile 2
        // both again with 0.25, and tile 3 only progress, 0.375. Absent and zero progress are thus
        // told apart.
        if (i % 2 == 0) secondary = "2 of 5";
        if (i != 1) progress = 0.125 * static_cast<double>(i);
        tiles.push_back(ZanthLiveActivityTile(apps[i], stamp(static_cast<int>(i)), 100 + static_cast<std::int32_t>(i),
                                              "Title", "Başlık", "42%", secondary, progress, std::nullopt, tones[i],
                                              static_cast<std::int64_t>(i) - 2)
                            .toJson());
    }
    Json commands = Json::array();
    const auto kinds = allCommandKinds();
    // The longer list sets the number of envelopes and the shorter one wraps round, so each kind
    // and each source app occurs at least once.
    std::size_t count = std::max(kinds.size(), apps.size());
    for (std::size_t i = 0; i < count; ++i) {
        ZanthSuiteCommandEnvelope e;
        // Pads the number to the twelve digits of the last UUID group: 7 becomes 000000000007 and
        // 12 becomes 000000000012. The parse result is dereferenced at once, so the text has to
        // stay a valid UUID.
        e.id = *ZanthUUID::parse("0C0FFEE0-0000-4000-8000-" + std::string(12 - std::to_string(i).size(), '0') +
                                 std::to_string(i));
        e.timestamp = stamp(static_cast<int>(i));
        e.sourceApp = apps[i % apps.size()];
        // With 49 apps the shift by 7 keeps target and source apart, also past the end: for i = 45
        // the source is apps[45] and the target apps[52 % 49], which is apps[3].
        e.targetApp = apps[(i + 7) % apps.size()];
        e.kind = kinds[i % kinds.size()];
        // Steps of 2, 3 and 4 vary which optional parts are present: envelope 0 has all three, 3
        // has only the name and 7 has none.
        if (i % 2 == 0) e.targetPID = static_cast<std::int32_t>(1000 + i);
        if (i % 3 == 0) e.targetName = "Target " + std::to_string(i);
        if (i % 4 != 3) e.payload = "{\"url\":\"https://example.org/" + std::to_string(i) + "\"}";
        commands.push_back(e.toJson());
    }
    Json all = Json::object();
    all["tiles"] = tiles;
    all["commands"] = commands;
    const std::string encoded = pretty(all);
    fetchwell::test::expectMatchesGolden("suite-tiles-commands.json", encoded);

    const Json golden = json::parse(fetchwell::test::goldenText("suite-tiles-commands.json"));
    Json out = Json::object();
    out["tiles"] = Json::array();
    for (const Json& t : golden.at("tiles")) out["tiles"].push_back(again<ZanthLiveActivityTile>(t));
    out["commands"] = Json::array();
    for (const Json& c : golden.at("commands")) out["commands"].push_back(again<ZanthSuiteCommandEnvelope>(c));
    EXPECT_EQ(pretty(out), encoded);
    // The command file itself is the compact form.
    EXPECT_EQ(ZanthSuiteCommandEnvelope::fromJson(golden.at("commands").at(0)).encodedJSON(),
              json::dump(golden.at("commands").at(0)));
}

}  // namespace
}  // namespace zanth
