#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/platform/EnumText.h"
#include "kit/platform/JsonSupport.h"

namespace fetchwell {

// The summary records of one inspected stream manifest. Their keyed coding uses the field
// names (absent optionals have no key; decoding fails when a required key is missing); the
// JSON summary that leaves the program is StreamManifestInfo::toJSONDictionary.

enum class StreamManifestKind { hlsMaster, hlsMedia, dash };

struct StreamVariantInfo {
    std::string urlString;                         // variant playlist (HLS); the manifest itself (DASH)
    std::optional<std::int64_t> width;             // as declared
    std::optional<std::int64_t> height;            // effective: the smaller side of a readable resolution
    std::int64_t bandwidth = 0;                    // peak bits per second; 0 when missing
    std::optional<std::int64_t> averageBandwidth;  // HLS only
    std::optional<double> frameRate;
    std::optional<std::string> codecs;
    std::optional<std::string> audioGroupID;  // HLS "AUDIO" group; not exported in the summary
    std::string label;
    std::optional<std::int64_t> estimatedBytes;

    nlohmann::json toJson() const;
    static StreamVariantInfo fromJson(const nlohmann::json& json);  // throws zanth::json::JsonReadError
    friend bool operator==(const StreamVariantInfo&, const StreamVariantInfo&) = default;
};

struct StreamAudioTrackInfo {
    std::string name;
    std::optional<std::string> language;
    std::optional<std::string> groupID;
    std::optional<std::string> urlString;  // absolute
    bool isDefault = false;

    nlohmann::json toJson() const;
    static StreamAudioTrackInfo fromJson(const nlohmann::json& json);
    friend bool operator==(const StreamAudioTrackInfo&, const StreamAudioTrackInfo&) = default;
};

struct StreamSubtitleTrackInfo {
    std::string name;
    std::optional<std::string> language;
    std::string urlString;  // absolute

    nlohmann::json toJson() const;
    static StreamSubtitleTrackInfo fromJson(const nlohmann::json& json);
    friend bool operator==(const StreamSubtitleTrackInfo&, const StreamSubtitleTrackInfo&) = default;
};

struct StreamManifestInfo {
    StreamManifestKind kind = StreamManifestKind::hlsMedia;
    std::string sourceURLString;
    std::optional<double> durationSeconds;  // present only when above 0
    bool isLive = false;
    bool isEncrypted = false;
    bool isDRMProtected = false;
    std::optional<std::string> encryptionMethod;
    bool hasSeparateAudio = false;
    bool hasByteRangeSegments = false;
    std::vector<StreamVariantInfo> variants;        // sorted, without duplicates
    std::vector<StreamAudioTrackInfo> audioTracks;  // HLS renditions in playlist order
    std::vector<StreamSubtitleTrackInfo> subtitleTracks;

    // The summary object the bridge answers with: "ok" true, "kind", "sourceUrl", the flags,
    // "variants", "audioTracks", "subtitleTracks", and "durationSeconds" / "encryptionMethod"
    // only when present.
    nlohmann::json toJSONDictionary() const;

    nlohmann::json toJson() const;
    static StreamManifestInfo fromJson(const nlohmann::json& json);
    friend bool operator==(const StreamManifestInfo&, const StreamManifestInfo&) = default;
};

}  // namespace fetchwell

template <>
struct zanth::EnumCases<fetchwell::StreamManifestKind> {
    static constexpr std::array<std::pair<fetchwell::StreamManifestKind, std::string_view>, 3> values{{
        {fetchwell::StreamManifestKind::hlsMaster, "hlsMaster"},
        {fetchwell::StreamManifestKind::hlsMedia, "hlsMedia"},
        {fetchwell::StreamManifestKind::dash, "dash"},
    }};
};

template <>
struct zanth::json::FieldCodec<fetchwell::StreamVariantInfo> {
    static fetchwell::StreamVariantInfo read(const Json& v, std::string_view) {
        return fetchwell::StreamVariantInfo::fromJson(v);
    }
    static Json write(const fetchwell::StreamVariantInfo& o) { return o.toJson(); }
};

template <>
struct zanth::json::FieldCodec<fetchwell::StreamAudioTrackInfo> {
    static fetchwell::StreamAudioTrackInfo read(const Json& v, std::string_view) {
        return fetchwell::StreamAudioTrackInfo::fromJson(v);
    }
    static Json write(const fetchwell::StreamAudioTrackInfo& o) { return o.toJson(); }
};

template <>
struct zanth::json::FieldCodec<fetchwell::StreamSubtitleTrackInfo> {
    static fetchwell::StreamSubtitleTrackInfo read(const Json& v, std::string_view) {
        return fetchwell::StreamSubtitleTrackInfo::fromJson(v);
    }
    static Json write(const fetchwell::StreamSubtitleTrackInfo& o) { return o.toJson(); }
};
