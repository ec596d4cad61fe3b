#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/PartFileNames.h"
#include "kit/platform/JsonSupport.h"

namespace fetchwell {

// What the server said about one file the media tool fetches for a task.
struct MediaSourceFile {
    std::optional<std::string> eTag;  // as received, weak prefix included
    std::optional<std::string> lastModified;
    std::optional<std::int64_t> sizeBytes;

    friend bool operator==(const MediaSourceFile&, const MediaSourceFile&) = default;
};

// The version of the source a media task's unfinished files were fetched from: one entry per
// file the tool fetches (a video and its audio, say), in the tool's order. Kept in the task's
// work folder beside those files, so it tells what they hold whatever ends the run.
struct MediaSourceVersion {
    std::vector<MediaSourceFile> files;
    // The folder of the state file of the Fetchwell whose task the work folder is (see
    // PartFileOwner); no part of the version. Records written before owners were kept have none.
    std::optional<std::string> ownerStateFolder{};

    // Its name in the work folder.
    static constexpr std::string_view fileName = PartFileNames::mediaSourceVersionName;

    enum class Sameness { same, changed, unshown };
    // Whether `now` is shown to be the version recorded: each file's validators prove it as a
    // resumed range's do (see ChunkedHTTPStream::validatorsProveSame). Another count of files, a
    // size or a validator both carry that differs is a change; anything less than proof is unshown.
    static Sameness compare(const MediaSourceVersion& recorded, const MediaSourceVersion& now);

    nlohmann::json toJson() const;
    // Throws zanth::json::JsonReadError.
    static MediaSourceVersion fromJson(const nlohmann::json& json);

    friend bool operator==(const MediaSourceVersion&, const MediaSourceVersion&) = default;
};

}  // namespace fetchwell

template <>
struct zanth::json::FieldCodec<fetchwell::MediaSourceFile> {
    static fetchwell::MediaSourceFile read(const Json& v, std::string_view where);
    static Json write(const fetchwell::MediaSourceFile& value);
};
