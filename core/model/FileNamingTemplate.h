#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/FileConflictPolicy.h"
#include "kit/localization/ZanthLanguage.h"

namespace fetchwell {

// User naming templates ("{date}_{filename}") for direct downloads and for the media tool, and
// the conflict policy applied when a file is placed.
struct FileNamingTemplate {
    struct Preset {
        std::string id;
        std::string templateText;  // empty: no template
        std::string labelEN;
        std::string labelTR;

        std::string label(zanth::ZanthLanguage language) const;
        friend bool operator==(const Preset&, const Preset&) = default;
    };

    // "default", "date_file", "host_file", "uploader_title_res"; built once.
    static const std::vector<Preset>& presets();

    // The name a direct download gets. A blank template returns `originalFileName` untouched;
    // otherwise the result is a safe file name that keeps the original's extension.
    // `sourceURL` is the link's absolute text. Dates use the local time zone.
    static std::string renderDirectFileName(std::string_view templateText, std::string_view originalFileName,
                                            const std::optional<std::string>& sourceURL,
                                            std::chrono::system_clock::time_point date);

    // The template in the media tool's output-template syntax, ending in ".%(ext)s" unless it
    // already names the extension; nullopt for a blank template. Only the known tokens become
    // template fields: every other "%" is escaped, so user text cannot add fields. {date} is the
    // video's upload date, else the day of `namedAt`; {time} is the time of `namedAt`, so every
    // run of a task names its file alike.
    static std::optional<std::string> ytDlpOutputTemplate(std::string_view templateText,
                                                          std::chrono::system_clock::time_point namedAt);

    struct ResolvedFile {
        std::filesystem::path url;
        bool skippedExisting = false;
        friend bool operator==(const ResolvedFile&, const ResolvedFile&) = default;
    };
    // The file a download is placed at under `policy`; `fileName` is made safe first. Only tests
    // whether names exist; nothing is reserved.
    static ResolvedFile resolveDestinationFileURL(const std::filesystem::path& directory, std::string_view fileName,
                                                  FileConflictPolicy policy);
};

}  // namespace fetchwell
