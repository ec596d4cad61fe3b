/*
 * Builds one JSON object from the settings' and each task's own toJson.
 */
#include "core/coordinator/FetchwellState.h"

namespace fetchwell {

nlohmann::json FetchwellState::toJson() const {
    nlohmann::json out = nlohmann::json::object();
    out["settings"] = settings.toJson();
    // Made an array up front, so an empty task list gives [], not null.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& task : tasks) list.push_back(task.toJson());
    out["tasks"] = std::move(list);
    return out;
}

}  // namespace fetchwell
