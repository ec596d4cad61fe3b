#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

#include "core/model/PlacedFileStamp.h"

namespace fetchwell {

struct DownloadTaskRecord;

// Called by an engine with the task, the path its finished file is about to be placed at, the
// file's size, the run's stop token and the finished file's stamp (none when it cannot be read),
// before each move into place: a crash between the move and the run's end must leave a record
// that finds the placed file, and tells it from another put at the name later. It returns once that record
// is durable. It may refuse the placement by throwing (DownloadError::cancelled() for a run a
// command stopped); the run then ends with that error, as a stopped run does: a direct download
// keeps its finished part file, a stream starts again as after any pause. Empty: nothing to
// record.
using BeforePlacementHook = std::function<void(const DownloadTaskRecord&, const std::filesystem::path&, std::int64_t,
                                               std::stop_token, const std::optional<PlacedFileStamp>&)>;

}  // namespace fetchwell
