#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/model/FetchwellSettings.h"
#include "kit/localization/ZanthLanguage.h"

namespace fetchwell::toolbar {

// Choices the toolbar's menus offer.
inline constexpr std::array<int, 7> segmentChoices{1, 4, 8, 12, 16, 24, 32};
inline constexpr std::array<double, 5> speedLimitChoicesMBps{2, 5, 10, 25, 50};

// Highlighted from 16 segments up.
bool segmentMenuIsActive(const FetchwellSettings& settings);
// "16×".
std::string segmentLabel(int count);
// "16× (Recommended)", "32× (Max Turbo)", else the plain "8×".
std::string segmentChoiceTitle(int count, zanth::ZanthLanguage language);

// The whole MiB below the stored size, and 1 under 1 MiB (also for a negative size).
std::int64_t shownSplitSizeMB(std::int64_t minimumSplitSizeBytes);
std::string splitMenuTitle(std::int64_t minimumSplitSizeBytes, zanth::ZanthLanguage language);
std::string splitChoiceTitle(int megabytes, zanth::ZanthLanguage language);

// Highlighted whenever a limit is stored, even one below 1 byte/s.
bool speedMenuIsActive(const FetchwellSettings& settings);
// The rate text of a limit of at least 1 byte/s; none for "Max Speed".
std::optional<std::string> speedLimitRateText(std::optional<std::int64_t> limitBytesPerSec);
std::string speedMenuLabel(const FetchwellSettings& settings, zanth::ZanthLanguage language);
// "5 MB/s".
std::string speedChoiceTitle(double megabytesPerSecond);

struct TopToolbarTexts {
    std::string title;
    std::string makerPill;
    std::string tagline;
    std::string segmentTooltip;
    std::string unlimitedSpeed;
    std::string pauseAllTooltip;
    std::string resumeAllTooltip;
    std::string newDownload;
};
TopToolbarTexts topToolbarTexts(zanth::ZanthLanguage language);

}  // namespace fetchwell::toolbar
