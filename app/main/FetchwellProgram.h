#pragma once

namespace fetchwell {

// The whole program: claims the one instance (or hands the arguments to the running one), builds
// the view model with the bridge and the coordinator, runs the event loop until the quit path
// has paused and saved everything, then tears down in order. Returns the exit code.
int runFetchwell(int argc, char** argv);

}  // namespace fetchwell
