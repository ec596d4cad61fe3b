#pragma once

// Which side of the instance channel this start is on.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/handover/InstanceLock.h"
#include "app/handover/InstanceMessage.h"

namespace fetchwell {

// Either this process becomes the running instance (the lock is returned) or it hands its
// message to the one that runs. While another process holds the lock without answering (it is
// starting or quitting), tries again until `patience` runs out or `interrupted` says so; the wait
// for a taken message's answer ends on `interrupted` too. A message the instance took is never
// sent again, answered or not.
struct InstanceClaim {
    std::unique_ptr<InstanceLock> lock{};  // set: this process is the running instance
    bool forwarded = false;                // the running instance took the message
    std::string error{};                   // neither, and why
};
InstanceClaim claimInstance(const std::filesystem::path& folder, const InstanceMessage& message,
                            std::chrono::milliseconds patience, const std::function<bool()>& interrupted = {});

}  // namespace fetchwell
