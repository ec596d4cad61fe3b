#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/viewmodel/FetchwellViewModelPart.h"

namespace fetchwell {

// A task's own speed cap and live stop, and the queues: pausing one, moving a task into one,
// adding and deleting them. Main thread; the coordinator calls run on the view model's command lane.
class FetchwellQueueCommands : private FetchwellViewModelPart {
public:
    using TaskID = FetchwellViewModel::TaskID;

    explicit FetchwellQueueCommands(FetchwellViewModel& viewModel);

    void setTaskSpeedLimit(const TaskID& taskID, std::optional<double> megabytesPerSecond);
    void stopAndFinalizeLiveRecording(const TaskID& taskID);

    void toggleQueuePause(const TaskID& queueID);
    void moveTask(const TaskID& taskID, const TaskID& queueID);
    void addQueueProfile(const std::string& name, int maxConcurrent, std::int64_t speedLimitMBps,
                         QueueColorToken color);
    void deleteQueueProfile(const TaskID& id);

private:
    DownloadCoordinator& coordinator_;
    const FetchwellSettings& settings_;
};

}  // namespace fetchwell
