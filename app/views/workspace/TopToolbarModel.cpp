/*
 * Works out the toolbar's labels, menu titles and highlight flags from settings, counts and a
 * language, without state or widgets. The view uses the same helpers for a button and for its
 * menu, so the two agree. Brand names and bare figures are the same in both languages; the rest
 * goes through zanthText.
 */
#include "app/views/workspace/TopToolbarModel.h"

#include <cmath>

#include "kit/format/ZanthByteFormatter.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/NumberFormat.h"

namespace fetchwell::toolbar {

using zanth::zanthText;
using zanth::number::formatInteger;

namespace {
constexpr std::int64_t kMiB = 1'048'576;
}

bool segmentMenuIsActive(const FetchwellSettings& settings) { return settings.defaultSegmentCount > 15; }

std::string segmentLabel(int count) { return formatInteger(count) + "×"; }

std::string segmentChoiceTitle(int count, zanth::ZanthLanguage language) {
    // Only these two counts have a note. Any other, even one the menu does not offer, gets the
    // plain label.
    if (count == 16) return zanthText("16× (Recommended)", "16× (Önerilen)", language);
    if (count == 32) return zanthText("32× (Max Turbo)", "32× (Maks. Turbo)", language);
    return segmentLabel(count);
}

std::int64_t shownSplitSizeMB(std::int64_t minimumSplitSizeBytes) {
    // Covers zero and negative sizes too, so the menu never reads "0 MB".
    if (minimumSplitSizeBytes < kMiB) return 1;
    // Integer division drops the remainder: 6,000,000 / 1,048,576 is about 5.72 and shows as 5.
    return minimumSplitSizeBytes / kMiB;
}

std::string splitMenuTitle(std::int64_t minimumSplitSizeBytes, zanth::ZanthLanguage language) {
    const std::string mb = formatInteger(shownSplitSizeMB(minimumSplitSizeBytes));
    return zanthText("Skip splitting under " + mb + " MB", mb + " MB altında bölme", language);
}

std::string splitChoiceTitle(int megabytes, zanth::ZanthLanguage language) {
    const std::string mb = formatInteger(megabytes);
    if (megabytes == 5) return zanthText(mb + " MB (Recommended)", mb + " MB (Önerilen)", language);
    return mb + " MB";
}

bool speedMenuIsActive(const FetchwellSettings& settings) { return settings.globalSpeedLimitBytesPerSec.has_value(); }

std::optional<std::string> speedLimitRateText(std::optional<std::int64_t> limitBytesPerSec) {
    // Zero and negative limits count as no rate, so speedMenuLabel falls back to "Max Speed" for
    // them.
    if (!limitBytesPerSec || *limitBytesPerSec < 1) return std::nullopt;
    return zanth::ZanthByteFormatter::formatRate(static_cast<double>(*limitBytesPerSec));
}

std::string speedMenuLabel(const FetchwellSettings& settings, zanth::ZanthLanguage language) {
    return speedLimitRateText(settings.globalSpeedLimitBytesPerSec)
        .value_or(zanthText("Max Speed", "Tam Hız", language));
}

std::string speedChoiceTitle(double megabytesPerSecond) {
    // Drops any fraction, so 2.5 would read "2 MB/s". The offered choices are whole numbers and
    // lose nothing.
    return formatInteger(static_cast<std::int64_t>(std::trunc(megabytesPerSecond))) + " MB/s";
}

TopToolbarTexts topToolbarTexts(zanth::ZanthLanguage language) {
    // Designated initializers must follow the order in which the struct declares its fields;
    // moving a field there means moving it here.
    return {
        .title = "Fetchwell",
        .makerPill = "by Morrowvane",
        .tagline =
            zanthText("32× Adaptive Segmented Downloader • SHA-256 • Optional yt-dlp Media Engine",
                      "32× Adaptif Parçalı İndirici • SHA-256 Doğrulama • Opsiyonel yt-dlp Medya Motoru", language),
        .segmentTooltip = zanthText("Parallel segments per download (HTTP, HLS & yt-dlp)",
                                    "İndirme başına paralel parça sayısı (HTTP, HLS & yt-dlp)", language),
        .unlimitedSpeed = zanthText("Unlimited Speed", "Sınırsız Hız", language),
        .pauseAllTooltip = zanthText("Pause All (Ctrl+.)", "Tümünü Duraklat (Ctrl+.)", language),
        .resumeAllTooltip = zanthText("Resume All (Ctrl+R)", "Tümünü Devam Ettir (Ctrl+R)", language),
        .newDownload = zanthText("New Download", "Yeni İndirme", language),
    };
}

}  // namespace fetchwell::toolbar
