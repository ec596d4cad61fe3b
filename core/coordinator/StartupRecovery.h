#pragma once

#include <functional>
#include <string>

#include "core/coordinator/CoordinatorState.h"
#include "core/coordinator/FileNamePlans.h"
#include "core/model/FileTimeResolution.h"

namespace fetchwell {

// What the coordinator does to the list it loads, before anything runs: a run that was in flight
// ends paused, a file placed before the process ended is found, unfinished downloads' part files
// and abandoned copies are set straight, names given before the restart stay given, and left-over
// work folders go.
struct StartupRecovery {
    using LogLine = std::function<void(CoordinatorLockHeld, const zanth::ZanthUUID&, const std::string&)>;

    // True when a record changed and the state file must be written again. Completed entries'
    // files are not looked at here (see CompletedFileChecks). `resolution`: as for
    // FinishedDownloadRecovery::recover.
    static bool recoverLocked(CoordinatorLockHeld lock, CoordinatorState state, FileNamePlans& plans,
                              const LogLine& log, const FileTimeResolution::Source& resolution = {});
};

}  // namespace fetchwell
