/*
 * Builds a two-language subtitle file next to a video from the subtitle tracks already in its
 * folder. Track names are matched to the first two requested languages, both files are parsed into
 * cues with millisecond times, the secondary text is placed under the primary text by time, and
 * the result is written out as SRT again. The primary track sets the timing and the number of
 * cues; the secondary one only supplies text. Nothing is shared between calls, and a missing,
 * unreadable or cue-less track ends the work with no result.
 */
#include "core/coordinator/BilingualSubtitleService.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <system_error>

#include "kit/platform/FileIO.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using zanth::text::trimWhitespaceAndNewlines;

// Returns views into `text`, which must outlive them, and gives one piece even for empty text. The
// separator must not be empty: the search would then never move forward.
std::vector<std::string_view> splitOn(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (auto piece : splitOn(text, std::string_view(&separator, 1))) {
        if (!piece.empty()) pieces.push_back(piece);
    }
    return pieces;
}

// The search resumes after the inserted text, so a replacement is not scanned again.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

// An optionally signed run of decimal digits filling the whole text.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    // std::from_chars takes a minus sign but no plus, so one leading plus is removed first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects numbers that do not fit and trailing characters, as in "12a".
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Works on the first word of the part, with "." and "," both accepted before the fraction.
// "00:01:02.500" splits into "00:01:02" and "500", and ((0 * 60 + 1) * 60 + 2) * 1000 + 500 gives
// 62500.
std::optional<std::int64_t> parseTimestampMS(std::string_view part) {
    const std::string trimmed = trimWhitespaceAndNewlines(part);
    std::string_view text = trimmed;
    // Cuts at the first whitespace, so settings after the end time, as in "00:00:04,000
    // align:start", are ignored.
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        if (const auto c = zanth::text::nextCodePoint(text, i); c && zanth::text::isWhitespaceOrNewline(*c)) {
            text = text.substr(0, at);
            break;
        }
    }
    std::string normalised(text);
    std::replace(normalised.begin(), normalised.end(), '.', ',');
    const auto pieces = splitDroppingEmpty(normalised, ',');
    if (pieces.size() != 2) return std::nullopt;
    // Digits past the third are dropped: "1234" counts as 123.
    const auto millis = wholeNumber(pieces[1].substr(0, 3));
    if (!millis) return std::nullopt;
    std::vector<std::int64_t> clock;
    for (auto piece : splitDroppingEmpty(pieces[0], ':')) {
        if (const auto value = wholeNumber(piece)) clock.push_back(*value);
    }
    // Hours, minutes and seconds are all required; "01:02,500" is refused.
    if (clock.size() != 3) return std::nullopt;
    std::int64_t value = 0;
    // An absurd hour count makes the timestamp unreadable rather than wrap around.
    if (__builtin_mul_overflow(clock[0], std::int64_t{60}, &value) || __builtin_add_overflow(value, clock[1], &value) ||
        __builtin_mul_overflow(value, std::int64_t{60}, &value) || __builtin_add_overflow(value, clock[2], &value) ||
        __builtin_mul_overflow(value, std::int64_t{1000}, &value) || __builtin_add_overflow(value, *millis, &value)) {
        return std::nullopt;
    }
    return value;
}

// (a + b) / 2 with the fraction cut off, without overflowing.
std::int64_t midpoint(std::int64_t a, std::int64_t b) {
    // Numbers of opposite sign cannot overflow when added.
    if ((a < 0) != (b < 0)) return (a + b) / 2;
    // Halves first, then restores what the two divisions cut off: 3 and 5 give 1 + 2 + (1 + 1) / 2
    // = 4.
    return a / 2 + b / 2 + (a % 2 + b % 2) / 2;
}

// Subtracts as unsigned, because the gap between two distant signed values may not fit in a signed
// one.
std::uint64_t distance(std::int64_t a, std::int64_t b) {
    return a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                 : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

// Negative times become zero, and hours grow past two digits when needed. 3723004 gives
// "01:02:03,004".
std::string formatTime(std::int64_t ms) {
    ms = std::max<std::int64_t>(ms, 0);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld,%03lld", static_cast<long long>(ms / 3'600'000),
                  static_cast<long long>((ms / 60'000) % 60), static_cast<long long>((ms / 1000) % 60),
                  static_cast<long long>(ms % 1000));
    return buffer;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::vector<SRTCue> BilingualSubtitleService::parseSRT(std::string_view input) {
    std::string text(input);
    replaceAll(text, "\xEF\xBB\xBF", "");
    // Must come before the lone "\r" replacement, which would otherwise turn each "\r\n" into a
    // blank line and split cues apart.
    replaceAll(text, "\r\n", "\n");
    std::replace(text.begin(), text.end(), '\r', '\n');

    std::vector<SRTCue> cues;
    // Blank lines separate cues. Extra newlines only leave empty lines, which are dropped below.
    for (auto block : splitOn(text, "\n\n")) {
        std::vector<std::string_view> lines;
        for (auto raw : splitOn(block, "\n")) {
            if (const auto line = zanth::text::trimWhitespace(raw); !line.empty()) lines.push_back(line);
        }
        // A cue needs a timing line and at least one line of text.
        if (lines.size() < 2) continue;
        std::size_t timing = 0;
        // The cue number above the timing line is optional, and its value is never read.
        if (lines[0].find("-->") != std::string_view::npos) {
            timing = 0;
        } else if (lines.size() >= 3 && lines[1].find("-->") != std::string_view::npos) {
            timing = 1;
        } else {
            continue;
        }
        const auto parts = splitOn(lines[timing], "-->");
        if (parts.size() != 2) continue;
        const auto start = parseTimestampMS(parts[0]);
        const auto end = parseTimestampMS(parts[1]);
        if (!start || !end) continue;
        std::string joined;
        for (std::size_t i = timing + 1; i < lines.size(); ++i) {
            if (i > timing + 1) joined += '\n';
            joined += lines[i];
        }
        std::string cueText = trimWhitespaceAndNewlines(joined);
        if (cueText.empty()) continue;
        // Cues are numbered by position among those kept, so skipped blocks leave no gaps. An end
        // before the start is raised to the start.
        cues.push_back(
            SRTCue{static_cast<std::int64_t>(cues.size()) + 1, *start, std::max(*start, *end), std::move(cueText)});
    }
    return cues;
}

// Gives one cue per primary cue, with its times unchanged. A secondary cue may be used under
// several primary cues, or under none.
std::vector<SRTCue> BilingualSubtitleService::mergeBilingual(const std::vector<SRTCue>& primary,
                                                             const std::vector<SRTCue>& secondary,
                                                             std::int64_t toleranceMS) {
    if (primary.empty() || secondary.empty()) return primary;
    std::vector<SRTCue> merged;
    merged.reserve(primary.size());
    for (std::size_t i = 0; i < primary.size(); ++i) {
        const SRTCue& p = primary[i];
        std::vector<const SRTCue*> matches;
        for (const SRTCue& s : secondary) {
            // Cues that merely touch do not overlap: for 1000-2000 and 2000-3000 the test is 2000
            // > 2000.
            if (std::min(s.endMS, p.endMS) > std::max(s.startMS, p.startMS)) matches.push_back(&s);
        }
        // With no overlap, falls back to the secondary cue whose midpoint is closest; on a tie the
        // earlier one in the list stays.
        if (matches.empty()) {
            const std::int64_t pMid = midpoint(p.startMS, p.endMS);
            const SRTCue* nearest = nullptr;
            std::uint64_t best = 0;
            for (const SRTCue& s : secondary) {
                const auto d = distance(midpoint(s.startMS, s.endMS), pMid);
                if (!nearest || d < best) {
                    nearest = &s;
                    best = d;
                }
            }
            // `nearest` is set here because `secondary` is not empty. The sign is checked before
            // the cast, since a negative tolerance would become a huge unsigned one; it turns the
            // fallback off instead.
            if (toleranceMS >= 0 && best <= static_cast<std::uint64_t>(toleranceMS)) matches.push_back(nearest);
        }
        std::string joined;
        for (const SRTCue* s : matches) {
            if (s != matches.front()) joined += ' ';
            joined += s->text;
        }
        const std::string secondText = trimWhitespaceAndNewlines(joined);
        std::string text = p.text;
        // Text that is the same in both tracks, ignoring case, is shown once.
        if (!secondText.empty() && !zanth::text::equalsIgnoringCase(secondText, p.text)) {
            text += '\n';
            text += secondText;
        }
        merged.push_back(SRTCue{static_cast<std::int64_t>(i) + 1, p.startMS, p.endMS, std::move(text)});
    }
    return merged;
}

// Numbers cues by position, not by their stored number. An empty list gives an empty string.
std::string BilingualSubtitleService::formatSRT(const std::vector<SRTCue>& cues) {
    std::string out;
    for (std::size_t n = 0; n < cues.size(); ++n) {
        if (n > 0) out += "\n\n";
        out += std::to_string(n + 1);
        out += '\n';
        out += formatTime(cues[n].startMS);
        out += " --> ";
        out += formatTime(cues[n].endMS);
        out += '\n';
        out += cues[n].text;
    }
    if (!out.empty()) out += '\n';
    return out;
}

std::optional<fs::path> BilingualSubtitleService::generateBilingualSRTIfAvailable(const fs::path& videoFile,
                                                                                  std::string_view subtitleLanguages) {
    std::vector<std::string> languages;
    for (auto piece : splitOn(subtitleLanguages, ",")) {
        auto language = zanth::text::lowercased(trimWhitespaceAndNewlines(piece));
        if (!language.empty()) languages.push_back(std::move(language));
    }
    // Languages after the second are ignored.
    if (languages.size() < 2) return std::nullopt;
    const std::string& primaryLanguage = languages[0];
    const std::string& secondaryLanguage = languages[1];

    const fs::path folder = videoFile.parent_path();
    const std::string base = videoFile.stem().string();

    std::vector<std::string> candidates;
    std::error_code error;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, error);
    if (error) return std::nullopt;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) return std::nullopt;
        const std::string name = it->path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        if (zanth::text::lowercased(it->path().extension().string()) != ".srt") continue;
        // Skips earlier merged files, so output is not taken as a source.
        if (!startsWith(name, base + ".") || name.find(".bilingual.") != std::string::npos) continue;
        candidates.push_back(name);
    }
    // A failed increment makes the iterator equal to `end`, so the loop can finish with `error`
    // set; a partial listing is not used.
    if (error) return std::nullopt;
    // The listing order is the file system's; sorting keeps the choice between tracks stable.
    std::sort(candidates.begin(), candidates.end());

    // For "clip.mp4", "clip.en-US.srt" has the tag "en-us" and matches "en", while "eng" does not.
    // The first match in sorted order wins, and "-" sorts before ".", so "clip.en-US.srt" is
    // chosen over "clip.en.srt". A plain "clip.srt" has an empty tag and matches no language.
    const auto findSRT = [&](const std::string& language) -> std::optional<std::string> {
        for (const auto& name : candidates) {
            const std::string stem = fs::path(name).stem().string();
            const std::string tag =
                zanth::text::lowercased(stem.size() > base.size() + 1 ? stem.substr(base.size() + 1) : "");
            if (tag == language || startsWith(tag, language + "-") || startsWith(tag, language + "_")) return name;
        }
        return std::nullopt;
    };
    const auto primaryName = findSRT(primaryLanguage);
    const auto secondaryName = findSRT(secondaryLanguage);
    // One file can match both requests, as with "en,en-us"; there is then nothing to merge.
    if (!primaryName || !secondaryName || *primaryName == *secondaryName) return std::nullopt;

    const auto primaryText = zanth::readFileIfPresent(folder / *primaryName);
    const auto secondaryText = zanth::readFileIfPresent(folder / *secondaryName);
    if (!primaryText || !secondaryText || !zanth::text::isValidUtf8(*primaryText) ||
        !zanth::text::isValidUtf8(*secondaryText)) {
        return std::nullopt;
    }
    const auto primaryCues = parseSRT(*primaryText);
    const auto secondaryCues = parseSRT(*secondaryText);
    // Checked here because mergeBilingual would return the primary cues alone when the secondary
    // list is empty.
    if (primaryCues.empty() || secondaryCues.empty()) return std::nullopt;

    // The ".bilingual." part is what the folder scan above recognises and skips.
    const fs::path output = folder / (base + "." + primaryLanguage + "+" + secondaryLanguage + ".bilingual.srt");
    try {
        // Readable like the video beside it.
        zanth::writeFileAtomically(output, formatSRT(mergeBilingual(primaryCues, secondaryCues)), 0644);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return output;
}

}  // namespace fetchwell
