#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kit/platform/JsonSupport.h"
#include "kit/platform/ZanthBundle.h"

namespace zanth {

// The three families of suite identities; each is drawn by its own artwork group.
enum class ZanthAppFamily : std::uint8_t { productivity, media, systemNet };

// Every application of the suite as the design system names it: the key its emblem is drawn and
// cached under. Independent of ZanthSuiteApp, which lists the launchable applications.
class ZanthAppIdentity {
public:
    enum Value : std::uint8_t {
        // productivity
        zanthDesk,
        snipwright,
        tagscour,
        neatbench,
        monikerly,
        stashrail,
        zanthLaunch,
        zanthClip,
        zanthPad,
        zanthNotePlus,
        zanthFind,
        zanthFlow,
        zanthStage,
        zanthTab,
        zanthPop,
        zanthNotch,
        zanthFocus,
        zanthTask,
        zanthWake,
        zanthTweak,
        zanthTools,
        zanthUpdate,
        zanthZip,
        zanthMind,
        zanthMail,
        zanthSheet,
        zanthFinder,
        // media
        zanthView,
        zanthShot,
        zanthCam,
        zanthStudio,
        zanthCut,
        zanthPlay,
        zanthConvert,
        zanthPDF,
        zanthRead,
        zanthMixer,
        zanthMusic,
        zanthVoice,
        zanthWave,
        zanthCanvas,
        zanthDesign,
        zanthPhoto,
        // system and network
        zanthClean,
        zanthRAM,
        zanthPulse,
        zanthKill,
        zanthVolt,
        zanthDisplay,
        zanthInput,
        zanthAgentBrowser,
        zanthRemote,
        zanthLink,
        zanthBeam,
        zanthNet,
        zanthDNS,
        zanthProxy,
        zanthTor,
        fetchwell,
        zanthTorrent,
        zanthMan,
        zanthTerm,
        zanthDB,
        zanthServe,
        zanthPass,
        zanthContainer,
        zanthDisk,
        zanthGit,
        zanthWall,
        zanthVM,
        zanthPhone,
        zanthRescue,
        zanthSMART,
        zanthVPN,
        zanthBackup,
        zanthShield
    };
    static constexpr std::size_t caseCount = 76;
    // The older name of zanthAgentBrowser.
    static constexpr Value zanthBrowser = zanthAgentBrowser;

    constexpr ZanthAppIdentity() : value_(zanthDesk) {}
    constexpr ZanthAppIdentity(Value v) : value_(v) {}  // NOLINT: implicit by design
    constexpr Value value() const { return value_; }
    constexpr operator Value() const { return value_; }  // NOLINT: lets an identity be switched on

    // The case name lower-cased: "zanthnoteplus", "fetchwell".
    std::string_view rawValue() const;
    std::string_view id() const { return rawValue(); }
    // Position in allCases().
    constexpr std::size_t position() const { return value_; }
    constexpr ZanthAppFamily family() const {
        if (value_ < zanthView) return ZanthAppFamily::productivity;
        if (value_ < zanthClean) return ZanthAppFamily::media;
        return ZanthAppFamily::systemNet;
    }

    // Exact, case-sensitive match against the 76 raw ids.
    static std::optional<ZanthAppIdentity> fromRawValue(std::string_view text);
    static const std::array<ZanthAppIdentity, caseCount>& allCases();

    // A bundle identifier or application name: its last non-empty dot-separated part, lower-cased
    // (Unicode-wide), keeping only letters, marks and digits; then the legacy names, then the raw
    // ids. Nothing when neither matches (also for text that is not valid UTF-8).
    static std::optional<ZanthAppIdentity> resolve(std::string_view name);

    // The running application: the bundle identifier, "CFBundleDisplayName" and "CFBundleName"
    // of the main bundle, then the process name, each through resolve; the first hit wins.
    // Worked out afresh on every call.
    static std::optional<ZanthAppIdentity> current();
    static std::optional<ZanthAppIdentity> current(const ZanthBundle& bundle, std::string_view processName);

    friend constexpr bool operator==(ZanthAppIdentity a, ZanthAppIdentity b) { return a.value_ == b.value_; }
    friend constexpr bool operator==(ZanthAppIdentity a, Value b) { return a.value_ == b; }

private:
    Value value_;
};

namespace json {
// An identity is coded as its raw id; any other value (another case, another type) fails.
template <>
struct FieldCodec<ZanthAppIdentity> {
    static ZanthAppIdentity read(const Json& v, std::string_view key);
    static Json write(ZanthAppIdentity app) { return std::string(app.rawValue()); }
};
}  // namespace json

}  // namespace zanth

template <>
struct std::hash<zanth::ZanthAppIdentity> {
    std::size_t operator()(zanth::ZanthAppIdentity app) const noexcept {
        return std::hash<std::string_view>{}(app.rawValue());
    }
};
