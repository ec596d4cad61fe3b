#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fetchwell {

// One report of a media-tool download. The adapter sends three kinds, never mixed: a progress
// update (the five numbers), a title update and a thumbnail update (zeros and one text each).
struct MediaProgressUpdate {
    double fraction = 0;                         // 0...1, of the current file
    std::int64_t downloadedBytes = 0;            // never below 0
    std::int64_t totalBytes = 0;                 // exact, else estimated; 0 when neither is known
    double speedBytesPerSec = 0;                 // never below 0
    std::optional<double> etaSeconds;            // as printed; absent when not a number
    std::optional<std::string> destinationPath;  // never filled by the adapter
    std::optional<std::string> resolvedTitle;
    std::optional<std::string> resolvedThumbnailURL;  // http or https only

    static MediaProgressUpdate title(std::string text) {
        MediaProgressUpdate u;
        u.resolvedTitle = std::move(text);
        return u;
    }
    static MediaProgressUpdate thumbnail(std::string url) {
        MediaProgressUpdate u;
        u.resolvedThumbnailURL = std::move(url);
        return u;
    }

    friend bool operator==(const MediaProgressUpdate&, const MediaProgressUpdate&) = default;
};

}  // namespace fetchwell
