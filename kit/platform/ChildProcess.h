#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zanth {

// How a started program is wired up beyond what every start gets.
struct ChildStartOptions {
    // Descriptors that become the child's standard output and error; /dev/null when not given.
    std::optional<int> standardOutput;
    std::optional<int> standardError;
    std::optional<std::filesystem::path> workingDirectory;
    // "NAME=value" entries, null-terminated; the caller's environment when null.
    char* const* environment = nullptr;
    // The first argument is looked up in PATH unless it holds a slash; without the search a bare
    // name is a file in the working folder.
    bool searchPath = true;
    // The child adopts whatever its descendants leave behind when they end (it is made a child
    // subreaper, which outlives its exec), so nothing it starts leaves its tree while it runs:
    // a daemon it forks is still found below it.
    bool adoptOrphans = false;
};

// The one way this code starts a program. Whatever the calling thread blocked or the process ignores, the child starts
// with an empty signal mask and default dispositions; its standard input is /dev/null, every
// descriptor from 3 up is closed (a socket or a sleep inhibition must not live on in it), and it
// leads a session and process group of its own. The caller reaps the child.
// Throws std::system_error (the errno of the failed step, a failed exec included).
pid_t startChildProcess(const std::vector<std::string>& arguments, const ChildStartOptions& options = {});

// startChildProcess for a program nobody waits for: reaped in the background. False when it
// could not be started. Never throws.
bool startDetachedProcess(const std::vector<std::string>& arguments) noexcept;

// Watches a started child on a thread of its own: `verdict` (when given) gets the child's wait
// status once it ends within `window`, or none when it still runs then or is no longer ours to
// wait for; the child is reaped whenever it ends. Without a thread to watch on, `verdict` gets
// none at once and the child stays a zombie until we exit, which is harmless.
void watchChild(pid_t pid, std::chrono::milliseconds window,
                std::function<void(std::optional<int> waitStatus)> verdict = {}) noexcept;

}  // namespace zanth
