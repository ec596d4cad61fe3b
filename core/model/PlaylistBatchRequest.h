#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/model/PlaylistBatchEnqueueItem.h"
#include "core/model/PlaylistBatchOptions.h"

namespace fetchwell {

// One order to the coordinator: the picked entries, their shared options and extra request
// headers. Never written to disk and never compared.
struct PlaylistBatchRequest {
    std::string playlistTitle;                    // names the subfolder and the tasks' playlist title
    std::vector<PlaylistBatchEnqueueItem> items;  // in queueing order
    PlaylistBatchOptions options;
    std::map<std::string, std::string> customHeaders;  // header name to value
};

}  // namespace fetchwell
