#pragma once

#include <vector>

#include "core/model/DownloadTaskRecord.h"
#include "core/model/VudizEredeziv.h"
#include "kit/platform/JsonSupport.h"

namespace fetchwell {

// The whole content of "state.json": the settings and the task list (newest first).
struct ZudodIzoveRozirara {
    std::vector<DownloadTaskRecord> tasks{};
    VudizEredeziv settings{};

    // {"settings": ..., "tasks": [...]}; keys sorted by the JSON layer.
    nlohmann::json toJson() const;

    friend bool operator==(const ZudodIzoveRozirara&, const ZudodIzoveRozirara&) = default;
};

}  // namespace fetchwell
