/*
 * Maps a media quality preset to its picker text, its audio-only flag, its output file extension
 * and its height cap. The functions are pure switches that share no state and can be called in any
 * order. They must agree on each preset: one that isAudioOnly accepts has an audio extension and
 * no height cap.
 */
#include "core/model/MediaQualityPreset.h"

#include "kit/localization/ZanthText.h"

namespace fetchwell {

std::string label(MediaQualityPreset preset, zanth::ZanthLanguage language) {
    using P = MediaQualityPreset;
    // There is no default label, so a compiler that checks enum switches can warn here when a
    // preset is added without a case.
    switch (preset) {
        case P::best: return zanth::zanthText("Best Available", "En Yüksek Kalite", language);
        case P::p2160: return "4K (2160p)";
        case P::p1440: return "2K (1440p)";
        case P::p1080: return "Full HD (1080p)";
        case P::p720: return "HD (720p)";
        case P::p480: return "SD (480p)";
        case P::audioM4A: return zanth::zanthText("Audio Only (M4A)", "Yalnızca Ses (M4A)", language);
        case P::audioMP3: return zanth::zanthText("Audio Only (MP3)", "Yalnızca Ses (MP3)", language);
        case P::audioFLAC: return zanth::zanthText("Lossless Audio (FLAC)", "Kayıpsız Ses (FLAC)", language);
        case P::audioWAV: return zanth::zanthText("Uncompressed Audio (WAV)", "Sıkıştırmasız Ses (WAV)", language);
        case P::audioOPUS:
            return zanth::zanthText("High-Efficiency Audio (OPUS)", "Yüksek Verimli Ses (OPUS)", language);
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer; the label
    // is then empty.
    return {};
}

bool isAudioOnly(MediaQualityPreset preset) {
    using P = MediaQualityPreset;
    switch (preset) {
        case P::audioM4A:
        case P::audioMP3:
        case P::audioFLAC:
        case P::audioWAV:
        case P::audioOPUS: return true;
        case P::best:
        case P::p2160:
        case P::p1440:
        case P::p1080:
        case P::p720:
        case P::p480: return false;
    }
    return false;
}

// The views point to string literals, so they stay valid for the whole run.
std::string_view outputFileExtension(MediaQualityPreset preset) {
    using P = MediaQualityPreset;
    switch (preset) {
        case P::audioM4A: return "m4a";
        case P::audioMP3: return "mp3";
        case P::audioFLAC: return "flac";
        case P::audioWAV: return "wav";
        case P::audioOPUS: return "opus";
        case P::best:
        case P::p2160:
        case P::p1440:
        case P::p1080:
        case P::p720:
        case P::p480: return "mp4";
    }
    return "mp4";
}

std::optional<std::int64_t> maxHeight(MediaQualityPreset preset) {
    using P = MediaQualityPreset;
    switch (preset) {
        case P::p2160: return 2160;
        case P::p1440: return 1440;
        case P::p1080: return 1080;
        case P::p720: return 720;
        case P::p480: return 480;
        // `best` shares the nullopt result with the audio presets, so a caller needs isAudioOnly
        // to tell "no cap" from "no video".
        case P::best:
        case P::audioM4A:
        case P::audioMP3:
        case P::audioFLAC:
        case P::audioWAV:
        case P::audioOPUS: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace fetchwell
