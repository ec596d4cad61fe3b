#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/EnumText.h"

namespace fetchwell {

// The quality or audio format wanted from the media tool. The text form (JSON, id) is the case
// name; zanth::allEnumCases<MediaQualityPreset>() is the order of every picker.
enum class MediaQualityPreset {
    best,
    p2160,
    p1440,
    p1080,
    p720,
    p480,
    audioM4A,
    audioMP3,
    audioFLAC,
    audioWAV,
    audioOPUS,
};

// The height presets read the same in every language and skip the text lookup.
std::string label(MediaQualityPreset preset, zanth::ZanthLanguage language);
bool isAudioOnly(MediaQualityPreset preset);
// Without the dot: "mp4", "m4a", "mp3", "flac", "wav", "opus".
std::string_view outputFileExtension(MediaQualityPreset preset);
// The video height cap in pixels; nullopt for `best` (no cap) and the audio presets (no video).
std::optional<std::int64_t> maxHeight(MediaQualityPreset preset);

}  // namespace fetchwell

template <>
struct zanth::EnumCases<fetchwell::MediaQualityPreset> {
    using E = fetchwell::MediaQualityPreset;
    static constexpr std::array<std::pair<E, std::string_view>, 11> values{{
        {E::best, "best"},
        {E::p2160, "p2160"},
        {E::p1440, "p1440"},
        {E::p1080, "p1080"},
        {E::p720, "p720"},
        {E::p480, "p480"},
        {E::audioM4A, "audioM4A"},
        {E::audioMP3, "audioMP3"},
        {E::audioFLAC, "audioFLAC"},
        {E::audioWAV, "audioWAV"},
        {E::audioOPUS, "audioOPUS"},
    }};
};
