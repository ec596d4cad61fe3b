#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/model/MediaDownloadOptions.h"

namespace fetchwell {

// Whether a task's file name is only a placeholder taken from a media page's address ("watch",
// "reels", "status.html", a bare numeric or opaque video id), which the media title may replace.
// Pure; callable on any thread.
bool isPlaceholderMediaFileName(std::string_view fileName);

// The file name a media title gives: the title made safe for a file name, "." and the output
// extension of the chosen quality ("mp3", "flac", "opus", ...; "mp4" for video and for a task
// without media options).
std::string mediaFileNameForTitle(std::string_view title, const std::optional<MediaDownloadOptions>& options);

// True when the options carry a custom output title that is not blank: the title then never
// replaces the file name.
bool hasUsableCustomOutputTitle(const std::optional<MediaDownloadOptions>& options);

}  // namespace fetchwell
