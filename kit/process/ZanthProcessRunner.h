#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/UniqueFd.h"

namespace zanth {

// What a finished program left behind. The runner judges no exit status.
struct ZanthProcessResult {
    // The exit status; a program killed by a signal reports 128 + the signal number, as shells do.
    std::int32_t exitCode = 0;
    std::string stdoutBytes;  // last 32,768 bytes, or all of it with full capture
    std::string stderrBytes;  // last 32,768 bytes

    // Decoded as UTF-8, each invalid sequence replaced by U+FFFD.
    std::string stdoutString() const;
    std::string stderrString() const;

    friend bool operator==(const ZanthProcessResult&, const ZanthProcessResult&) = default;
};

// The failures callers of the runner report. The runner itself throws only `cancelled`.
class ZanthProcessError : public std::exception {
public:
    enum class Kind { binaryNotFound, nonZeroExit, cancelled };

    static ZanthProcessError binaryNotFound(std::string name);
    static ZanthProcessError nonZeroExit(std::int32_t code, std::string stderrText);
    static ZanthProcessError cancelled();

    Kind kind() const { return kind_; }
    const std::string& name() const { return name_; }          // binaryNotFound
    std::int32_t code() const { return code_; }                // nonZeroExit
    const std::string& stderrText() const { return stderr_; }  // nonZeroExit

    std::string errorDescription(ZanthLanguage language) const;
    std::string errorDescription() const;  // in ZanthLanguage::current()

    // The description in the language that was current when the error was made.
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const ZanthProcessError& a, const ZanthProcessError& b) {
        return a.kind_ == b.kind_ && a.name_ == b.name_ && a.code_ == b.code_ && a.stderr_ == b.stderr_;
    }

private:
    ZanthProcessError(Kind kind, std::string name, std::int32_t code, std::string stderrText);

    Kind kind_;
    std::string name_;
    std::int32_t code_ = 0;
    std::string stderr_;
    std::string description_;
};

// Shared between whoever may cancel and the runs given it. Once cancelled it stays cancelled, so
// every later run given it fails at once. cancel() may be called from any thread.
class ZanthProcessCancellation {
public:
    // A running child as the runner hands it over. The token never reaps and never owns these
    // descriptors; the runner detaches the child before reaping it, so a signal sent under the
    // token's lock can never reach a recycled pid or process group.
    // What the child had started when it was signalled, held by pidfds so that no signal can
    // reach a recycled pid: once the child ends after a cancel, what is left of them is killed.
    class Remnants {
    public:
        void keep(UniqueFd pidfd);
        void killAll();

    private:
        std::mutex lock_;
        std::vector<UniqueFd> pidfds_;
    };

    struct AttachedProcess {
        pid_t pid = -1;
        int pidfd = -1;  // -1 when the kernel offers none
        pid_t processGroup = -1;
        int wakeFd = -1;  // eventfd the runner polls; written on every cancel()
        std::shared_ptr<Remnants> remnants{};
    };

    ZanthProcessCancellation() = default;
    ZanthProcessCancellation(const ZanthProcessCancellation&) = delete;
    ZanthProcessCancellation& operator=(const ZanthProcessCancellation&) = delete;

    bool isCancelled() const;
    // Sets the flag and asks every attached child (and its process group) to terminate. Calling
    // it again repeats the request while a child still runs.
    void cancel();

    // Remembers a running child; when the token is already cancelled, terminates it at once.
    // Returns whether the token was cancelled.
    bool attach(const AttachedProcess& process);
    // Forgets the child with this pid. Must happen before the child is reaped.
    void detach(pid_t pid);

private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
    std::vector<AttachedProcess> processes_;
};

// Sends `signal` to everything the child started (its tree, kept in `remnants` where given), to
// the child's process group and, if the child has left that group, to the child itself. Only
// valid while the child has not been reaped.
void zanthSignalProcessTree(const ZanthProcessCancellation::AttachedProcess& process, int signal);

// Starts a program that outlives the caller, looked up in PATH: in a session of its own, with
// standard input, output and error on /dev/null and none of the caller's other descriptors
// (a sleep inhibition or a socket must not live on in it), reaped in the background. True once
// the program was executed; false for an empty argument vector or program name.
bool zanthSpawnDetached(const std::vector<std::string>& arguments);

enum class ZanthOutputStream { standardOutput, standardError };

// The one runner of external programs: synchronous, no time-out of its own, empty standard input.
class ZanthProcessRunner {
public:
    // Bytes kept from the end of standard error, and of standard output without full capture.
    static constexpr std::size_t tailLimit = 32768;
    // How long a cancelled program gets to obey SIGTERM before its process group is killed.
    static constexpr std::chrono::milliseconds terminationGrace{2000};

    // Blocks until the program exits. `environment`, when given, is laid over the caller's whole
    // environment. `onOutput` receives both streams' text as it arrives, always on the calling
    // thread. Throws ZanthProcessError::cancelled() when the token is (or becomes) cancelled, and
    // std::system_error carrying the launch errno when the program cannot be started.
    static ZanthProcessResult run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                  std::optional<std::filesystem::path> workingDirectory = {},
                                  std::optional<std::map<std::string, std::string>> environment = {},
                                  bool captureFullStdout = false,
                                  std::shared_ptr<ZanthProcessCancellation> cancellation = nullptr,
                                  std::function<void(const std::string&)> onOutput = nullptr);

    using ByteCallback = std::function<void(ZanthOutputStream, std::string_view bytes)>;
    using ChildCallback = std::function<void(const ZanthProcessCancellation::AttachedProcess&)>;

    // The same run for callers that read the bytes themselves: each chunk of either stream goes
    // to `onBytes` tagged by its stream, undecoded (a chunk may end inside a character); after the
    // exit the rest of standard output is passed on too, the rest of standard error only joins the
    // result. `onStarted` gets the child once it runs (to send it signals of the caller's own) and
    // `onEnding` is called before it is reaped, on every way out; from then on the child must not
    // be signalled.
    static ZanthProcessResult runStreaming(const std::filesystem::path& executable,
                                           const std::vector<std::string>& arguments,
                                           std::optional<std::filesystem::path> workingDirectory,
                                           std::optional<std::map<std::string, std::string>> environment,
                                           bool captureFullStdout,
                                           std::shared_ptr<ZanthProcessCancellation> cancellation,
                                           const ByteCallback& onBytes, const ChildCallback& onStarted = nullptr,
                                           const std::function<void()>& onEnding = nullptr);
};

}  // namespace zanth
