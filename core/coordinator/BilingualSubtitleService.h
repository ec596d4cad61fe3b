#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fetchwell {

// One SubRip cue.
struct SRTCue {
    std::int64_t index = 0;  // counted from 1
    std::int64_t startMS = 0;
    std::int64_t endMS = 0;  // never before startMS after parsing
    std::string text;        // lines joined with "\n"

    friend bool operator==(const SRTCue&, const SRTCue&) = default;
};

// Merges the two subtitle tracks the media tool wrote beside a video into one SubRip file that
// shows the first language's line above the second's. Stateless; every failure yields no file.
struct BilingualSubtitleService {
    static constexpr std::int64_t defaultToleranceMS = 1500;

    // For Talk.mp4 and "en,tr": Talk.en.srt (or Talk.en-US.srt, Talk.en_auto.srt ...) merged
    // with the Turkish track into Talk.en+tr.bilingual.srt, replacing an older one. nullopt when
    // fewer than two languages are listed, a track is missing or unusable, or the write fails.
    static std::optional<std::filesystem::path> generateBilingualSRTIfAvailable(const std::filesystem::path& videoFile,
                                                                                std::string_view subtitleLanguages);

    // The cues that parse, numbered from 1; malformed blocks are skipped one by one.
    static std::vector<SRTCue> parseSRT(std::string_view text);

    // One cue per primary cue, in its order and timing, with the overlapping secondary texts
    // (or the nearest one within the tolerance) on a second line.
    static std::vector<SRTCue> mergeBilingual(const std::vector<SRTCue>& primary, const std::vector<SRTCue>& secondary,
                                              std::int64_t toleranceMS = defaultToleranceMS);

    // SubRip text, cues renumbered from 1; empty for no cues.
    static std::string formatSRT(const std::vector<SRTCue>& cues);
};

}  // namespace fetchwell
