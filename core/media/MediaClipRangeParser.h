#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kit/localization/ZanthLanguage.h"

namespace fetchwell {

// The outcome of checking a clip range the user typed.
struct ClipRangeValidation {
    enum class Kind { valid, invalid, empty };

    Kind kind = Kind::empty;
    std::string sectionArgument;  // valid: the media tool's "--download-sections" value
    std::string displayLabel;     // valid: e.g. "01:30 – 02:00"
    std::string message;          // invalid: already in the requested language

    static ClipRangeValidation valid(std::string sectionArgument, std::string displayLabel);
    static ClipRangeValidation invalid(std::string message);
    static ClipRangeValidation empty() { return {}; }

    bool isValid() const { return kind == Kind::valid; }

    friend bool operator==(const ClipRangeValidation&, const ClipRangeValidation&) = default;
};

// Clip start and end texts: plain seconds, "MM:SS" or "HH:MM:SS", optionally with a fraction.
struct MediaClipRangeParser {
    // Seconds, or nullopt for text that is not a timestamp (or too large to hold in whole seconds).
    static std::optional<double> parseTimestampSeconds(std::string_view text);
    // "MM:SS" below an hour, else "HH:MM:SS", with ".t" when a tenth from 1 to 9 remains.
    static std::string formatCanonicalTimestamp(double seconds);
    static ClipRangeValidation validate(const std::optional<std::string>& start, const std::optional<std::string>& end,
                                        zanth::ZanthLanguage language);
    // The section argument of a valid range (checked in the current interface language), else nullopt.
    static std::optional<std::string> ytDlpSectionArgument(const std::optional<std::string>& start,
                                                           const std::optional<std::string>& end);
};

}  // namespace fetchwell
