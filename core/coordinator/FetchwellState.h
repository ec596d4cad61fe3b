#pragma once

#include <vector>

#include "core/model/DownloadTaskRecord.h"
#include "core/model/FetchwellSettings.h"
#include "kit/platform/JsonSupport.h"

namespace fetchwell {

// The whole content of "state.json": the settings and the task list (newest first).
struct FetchwellState {
    std::vector<DownloadTaskRecord> tasks{};
    FetchwellSettings settings{};

    // {"settings": ..., "tasks": [...]}; keys sorted by the JSON layer.
    nlohmann::json toJson() const;

    friend bool operator==(const FetchwellState&, const FetchwellState&) = default;
};

}  // namespace fetchwell
