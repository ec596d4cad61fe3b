#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/model/ChecksumRecord.h"

namespace fetchwell {

// What a successful run returns once.
struct CompletedDownloadResult {
    std::filesystem::path finalFileURL{};  // the finished file in its destination folder
    std::optional<std::string> resolvedSubfolder{};
    std::int64_t totalBytes = 0;
    ChecksumRecord checksum{};
    std::optional<std::filesystem::path> bilingualSubtitleURL{};  // never set by the direct engine
    // The file was already there and the conflict policy kept it: nothing was transferred.
    bool keptExistingFile = false;

    friend bool operator==(const CompletedDownloadResult&, const CompletedDownloadResult&) = default;
};

}  // namespace fetchwell
