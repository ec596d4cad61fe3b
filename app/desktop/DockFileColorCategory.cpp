/*
 * Sorts a download into a colour category for the dock picture and looks up that category's name
 * and gradient. The live flag decides first, then the file name's extension, and the download's
 * source only when the extension settles nothing. Names and colours share one constant table
 * indexed by the category's numeric value.
 */
#include "app/desktop/DockFileColorCategory.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>

#include "core/media/MediaPlaybackRouter.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace {

struct CategoryRow {
    std::string_view name;
    DockGradientColors colors;
};

// Rows must stay in the order of the DockFileColorCategory enumerators, because lookups cast the
// enumerator to an index without a range check. A new category needs its row at the matching
// position.
constexpr std::array<CategoryRow, 8> kCategories{{
    {"live", {{1.0, 0.23, 0.36}, {1.0, 0.48, 0.42}}},
    {"video", {{0.0, 0.78, 1.0}, {0.14, 0.94, 0.9}}},
    {"audio", {{0.68, 0.34, 1.0}, {0.92, 0.45, 0.98}}},
    {"archive", {{0.98, 0.62, 0.08}, {1.0, 0.82, 0.24}}},
    {"installer", {{0.08, 0.78, 0.48}, {0.3, 0.95, 0.64}}},
    {"document", {{0.96, 0.28, 0.42}, {1.0, 0.54, 0.44}}},
    {"image", {{0.38, 0.46, 1.0}, {0.58, 0.7, 1.0}}},
    {"other", {{0.1, 0.78, 0.72}, {0.32, 0.92, 0.84}}},
}};

// Compares exactly, so the extension must arrive in lower case and without its dot.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view ext) {
    return std::find(list.begin(), list.end(), ext) != list.end();
}

// Only the last extension is looked up, so "backup.tar.gz" matches through "gz".
constexpr std::array<std::string_view, 9> kArchive{"zip", "rar", "7z", "tar", "gz", "tgz", "xz", "bz2", "zst"};
constexpr std::array<std::string_view, 6> kInstaller{"dmg", "pkg", "iso", "appimage", "exe", "msi"};
constexpr std::array<std::string_view, 8> kDocument{"pdf", "epub", "docx", "xlsx", "pptx", "csv", "txt", "md"};
constexpr std::array<std::string_view, 9> kImage{"png", "jpg", "jpeg", "webp", "heic", "gif", "svg", "tiff", "psd"};

// A preset not named here counts as video in the classifier, so a new audio preset has to be added
// to this list.
bool isAudioPreset(MediaQualityPreset quality) {
    switch (quality) {
        case MediaQualityPreset::audioM4A:
        case MediaQualityPreset::audioMP3:
        case MediaQualityPreset::audioFLAC:
        case MediaQualityPreset::audioWAV:
        case MediaQualityPreset::audioOPUS: return true;
        default: return false;
    }
}

}  // namespace

// The view points at a string literal in the table, so it stays valid after the call.
std::string_view toString(DockFileColorCategory category) {
    return kCategories[static_cast<std::size_t>(category)].name;
}

DockGradientColors gradientColors(DockFileColorCategory category) {
    return kCategories[static_cast<std::size_t>(category)].colors;
}

DockFileColorCategory classifyDockFileColor(const DownloadTaskRecord& task) {
    if (task.isLiveRecording) return DockFileColorCategory::live;
    std::string ext = std::filesystem::path(task.fileName).extension().string();
    // The path library keeps the dot, and a name without an extension yields an empty string,
    // hence the check before front(). "Clip.MP4" goes from ".MP4" to "MP4" to "mp4".
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    ext = zanth::text::lowercased(ext);
    // The player's own extension sets come before the local lists, so an extension found in both
    // is coloured as video or audio.
    if (MediaPlaybackRouter::videoExtensions().count(ext) != 0) return DockFileColorCategory::video;
    if (MediaPlaybackRouter::audioExtensions().count(ext) != 0) return DockFileColorCategory::audio;
    if (listed(kArchive, ext)) return DockFileColorCategory::archive;
    if (listed(kInstaller, ext)) return DockFileColorCategory::installer;
    if (listed(kDocument, ext)) return DockFileColorCategory::document;
    if (listed(kImage, ext)) return DockFileColorCategory::image;
    // Reached for a missing or unlisted extension.
    switch (task.sourceKind) {
        case DownloadSourceKind::hlsStream: return DockFileColorCategory::video;
        case DownloadSourceKind::mediaAdapter:
            // Without media options there is no preset to ask, and the task counts as video.
            return task.mediaOptions && isAudioPreset(task.mediaOptions->quality) ? DockFileColorCategory::audio
                                                                                  : DockFileColorCategory::video;
        // A plain HTTP download gives no further hint and ends up as other.
        case DownloadSourceKind::directHTTP: break;
    }
    return DockFileColorCategory::other;
}

}  // namespace fetchwell
