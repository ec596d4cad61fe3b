#include "kit/process/ZanthProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "kit/localization/ZanthText.h"
#include "kit/platform/ChildProcess.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/UniqueFd.h"
#include "kit/process/StartedPrograms.h"

extern char** environ;  // NOLINT: POSIX declares it nowhere else

namespace zanth {

// ---------------------------------------------------------------------------------------------
// Result and error

std::string ZanthProcessResult::stdoutString() const { return text::decodeUtf8Lossy(stdoutBytes); }
std::string ZanthProcessResult::stderrString() const { return text::decodeUtf8Lossy(stderrBytes); }

ZanthProcessError::ZanthProcessError(Kind kind, std::string name, std::int32_t code, std::string stderrText)
    : kind_(kind), name_(std::move(name)), code_(code), stderr_(std::move(stderrText)) {
    description_ = errorDescription();
}

ZanthProcessError ZanthProcessError::binaryNotFound(std::string name) {
    return ZanthProcessError(Kind::binaryNotFound, std::move(name), 0, {});
}

ZanthProcessError ZanthProcessError::nonZeroExit(std::int32_t code, std::string stderrText) {
    return ZanthProcessError(Kind::nonZeroExit, {}, code, std::move(stderrText));
}

ZanthProcessError ZanthProcessError::cancelled() { return ZanthProcessError(Kind::cancelled, {}, 0, {}); }

std::string ZanthProcessError::errorDescription(ZanthLanguage language) const {
    switch (kind_) {
        case Kind::binaryNotFound:
            return zanthText("Required executable '" + name_ + "' was not found.",
                             "Gerekli '" + name_ + "' aracı bulunamadı.", language);
        case Kind::nonZeroExit: {
            std::string trimmed = text::trimWhitespaceAndNewlines(stderr_);
            if (!trimmed.empty()) return trimmed;
            return "Process exited with code " + number::formatInteger(code_) + ".";
        }
        case Kind::cancelled: return zanthText("Operation cancelled.", "İşlem iptal edildi.", language);
    }
    return {};
}

std::string ZanthProcessError::errorDescription() const { return errorDescription(ZanthLanguage::current()); }

// ---------------------------------------------------------------------------------------------
// Cancellation

namespace {

void wake(int fd) {
    if (fd < 0) return;
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(fd, &one, sizeof one);
}

}  // namespace

void zanthSignalProcessTree(const ZanthProcessCancellation::AttachedProcess& process, int signal) {
    // What left the group (a session of its own) is still in the program's tree, which keeps its
    // orphans; those first, while the program still holds them.
    if (process.pid > 0) {
        for (const pid_t descendant : StartedPrograms::descendantsOf(process.pid)) {
            UniqueFd held(pidfdOpen(descendant));
            if (!held.valid()) {
                ::kill(descendant, signal);
                continue;
            }
            pidfdSendSignal(held.get(), signal);
            if (process.remnants) process.remnants->keep(std::move(held));
        }
    }
    bool childInGroup = false;
    if (process.processGroup > 0) {
        ::kill(-process.processGroup, signal);
        childInGroup = ::getpgid(process.pid) == process.processGroup;
    }
    if (childInGroup) return;
    // The child moved to a group of its own; reach it directly.
    if (process.pidfd >= 0) {
        pidfdSendSignal(process.pidfd, signal);
    } else if (process.pid > 0) {
        ::kill(process.pid, signal);
    }
}

void ZanthProcessCancellation::Remnants::keep(UniqueFd pidfd) {
    std::lock_guard guard(lock_);
    pidfds_.push_back(std::move(pidfd));
}

void ZanthProcessCancellation::Remnants::killAll() {
    std::lock_guard guard(lock_);
    for (const UniqueFd& pidfd : pidfds_) pidfdSendSignal(pidfd.get(), SIGKILL);
    pidfds_.clear();
}

bool ZanthProcessCancellation::isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

void ZanthProcessCancellation::cancel() {
    std::lock_guard guard(lock_);
    cancelled_ = true;
    for (const auto& process : processes_) {
        zanthSignalProcessTree(process, SIGTERM);
        wake(process.wakeFd);
    }
}

bool ZanthProcessCancellation::attach(const AttachedProcess& process) {
    std::lock_guard guard(lock_);
    processes_.push_back(process);
    if (cancelled_) {
        // Cancelled between the runner's first check and the launch: stop it now.
        zanthSignalProcessTree(process, SIGTERM);
        wake(process.wakeFd);
    }
    return cancelled_;
}

void ZanthProcessCancellation::detach(pid_t pid) {
    std::lock_guard guard(lock_);
    std::erase_if(processes_, [pid](const AttachedProcess& p) { return p.pid == pid; });
}

// ---------------------------------------------------------------------------------------------
// Runner

namespace {

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

std::pair<UniqueFd, UniqueFd> makePipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throwErrno(errno, "pipe2");
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    // Only our end is non-blocking; the child gets an ordinary pipe.
    int flags = ::fcntl(readEnd.get(), F_GETFL);
    ::fcntl(readEnd.get(), F_SETFL, flags | O_NONBLOCK);
    return {std::move(readEnd), std::move(writeEnd)};
}

// The caller's environment with the given entries set over it, in the caller's order.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> merged;
    std::set<std::string> written;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        std::string key(text.substr(0, text.find('=')));
        auto replacement = overrides.find(key);
        if (replacement == overrides.end()) {
            merged.emplace_back(text);
        } else if (written.insert(key).second) {
            merged.push_back(key + "=" + replacement->second);
        }
    }
    for (const auto& [key, value] : overrides) {
        if (!written.contains(key)) merged.push_back(key + "=" + value);
    }
    return merged;
}

std::vector<char*> pointerList(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The bytes kept of both streams: standard error's tail, standard output whole or its tail.
class OutputTails {
public:
    explicit OutputTails(bool keepFullStdout) : keepFullStdout_(keepFullStdout) {}

    void append(bool isStdout, std::string_view chunk) {
        std::string& buffer = isStdout ? out : err;
        buffer.append(chunk);
        if ((!isStdout || !keepFullStdout_) && buffer.size() > ZanthProcessRunner::tailLimit) {
            buffer.erase(0, buffer.size() - ZanthProcessRunner::tailLimit);
        }
    }

    std::string out;
    std::string err;

private:
    bool keepFullStdout_;
};

// Turns one stream's bytes into text. A chunk may end inside a character: those bytes wait for
// the next chunk of the same stream, so no text is lost or mangled at a read boundary.
class TextDecoder {
public:
    void deliver(std::string_view chunk, const std::function<void(const std::string&)>& onText) {
        pending_.append(chunk);
        std::size_t complete = pending_.size() - text::incompleteUtf8Tail(pending_);
        if (complete == 0) return;
        std::string decoded = text::decodeUtf8Lossy(std::string_view(pending_).substr(0, complete));
        pending_.erase(0, complete);
        onText(decoded);
    }

    // The end: a character that was never finished is shown as U+FFFD.
    void flush(const std::function<void(const std::string&)>& onText) {
        if (pending_.empty()) return;
        std::string decoded = text::decodeUtf8Lossy(pending_);
        pending_.clear();
        onText(decoded);
    }

private:
    std::string pending_;
};

constexpr std::size_t readChunkSize = 65536;

enum class ReadOutcome { data, wouldBlock, endOfStream };

ReadOutcome readChunk(int fd, std::string& into, std::size_t limit = readChunkSize) {
    std::array<char, readChunkSize> buffer;
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), std::min(limit, buffer.size()));
        if (n > 0) {
            into.assign(buffer.data(), static_cast<std::size_t>(n));
            return ReadOutcome::data;
        }
        if (n == 0) return ReadOutcome::endOfStream;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadOutcome::wouldBlock;
        return ReadOutcome::endOfStream;
    }
}

// What the pipe holds right now, and no more: a grandchild that keeps the pipe open and keeps
// writing cannot hold the run after its parent has exited.
std::string readAvailable(int fd) {
    std::string rest;
    int available = 0;
    if (fd < 0 || ::ioctl(fd, FIONREAD, &available) != 0 || available <= 0) return rest;
    std::size_t remaining = static_cast<std::size_t>(available);
    std::string chunk;
    while (remaining > 0 && readChunk(fd, chunk, remaining) == ReadOutcome::data) {
        rest += chunk;
        remaining -= std::min(remaining, chunk.size());
    }
    return rest;
}

// Owns a launched child until it is reaped: if the run leaves early (an exception from the
// output callback, a failed poll), the whole tree is killed and the child reaped, so no process
// or zombie outlives the call.
class ChildGuard {
public:
    ChildGuard(ZanthProcessCancellation::AttachedProcess process, ZanthProcessCancellation* token,
               ProgramWatchdog& watchdog, const std::function<void()>& onEnding)
        : process_(process), token_(token), watchdog_(watchdog), watchdogPid_(watchdog.pid()), onEnding_(onEnding) {}
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    ~ChildGuard() {
        if (reaped_) return;
        detachAll();
        zanthSignalProcessTree(process_, SIGKILL);
        reap();
    }

    // Detaches first, so no cancel() or caller's signal can reach the pid once it is free again.
    int reapNow() {
        detachAll();
        return reap();
    }

private:
    void detachAll() {
        if (onEnding_) onEnding_();
        if (token_ != nullptr) token_->detach(process_.pid);
    }

    int reap() {
        const std::optional<int> status = watchdog_.finish();
        // A watchdog that went without telling (killed) leaves the program, and what it started
        // below it, running unwatched: they end here.
        if (!status) zanthSignalProcessTree(process_, SIGKILL);
        StartedPrograms::remove(watchdogPid_);
        reaped_ = true;
        return status.value_or(SIGKILL);
    }

    ZanthProcessCancellation::AttachedProcess process_;
    ZanthProcessCancellation* token_;
    ProgramWatchdog& watchdog_;
    pid_t watchdogPid_;
    const std::function<void()>& onEnding_;
    bool reaped_ = false;
};

// Kills all below a watchdog: the ended program and what it left, each held by a pidfd. Again
// while new ones show: one killed just after it forked hands its child to the watchdog.
void endBelow(pid_t watchdog) {
    std::set<pid_t> killed;
    for (int round = 0; round < 8; ++round) {
        bool more = false;
        for (const pid_t held : StartedPrograms::descendantsOf(watchdog)) {
            if (!killed.insert(held).second) continue;
            more = true;
            const UniqueFd heldFd(pidfdOpen(held));
            if (heldFd.valid()) pidfdSendSignal(heldFd.get(), SIGKILL);
        }
        if (!more) return;
    }
}

std::int32_t exitCodeFromStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A death by signal is reported the way shells report it: 128 + the signal number.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return status;
}

}  // namespace

ZanthProcessResult ZanthProcessRunner::run(const std::filesystem::path& executable,
                                           const std::vector<std::string>& arguments,
                                           std::optional<std::filesystem::path> workingDirectory,
                                           std::optional<std::map<std::string, std::string>> environment,
                                           bool captureFullStdout,
                                           std::shared_ptr<ZanthProcessCancellation> cancellation,
                                           std::function<void(const std::string&)> onOutput) {
    std::array<TextDecoder, 2> decoders;
    ByteCallback onBytes;
    if (onOutput) {
        onBytes = [&](ZanthOutputStream stream, std::string_view bytes) {
            decoders[stream == ZanthOutputStream::standardOutput ? 0 : 1].deliver(bytes, onOutput);
        };
    }
    ZanthProcessResult result = runStreaming(executable, arguments, std::move(workingDirectory), std::move(environment),
                                             captureFullStdout, std::move(cancellation), onBytes);
    if (onOutput) {
        for (TextDecoder& decoder : decoders) decoder.flush(onOutput);
    }
    return result;
}

ZanthProcessResult ZanthProcessRunner::runStreaming(const std::filesystem::path& executable,
                                                    const std::vector<std::string>& arguments,
                                                    std::optional<std::filesystem::path> workingDirectory,
                                                    std::optional<std::map<std::string, std::string>> environment,
                                                    bool captureFullStdout,
                                                    std::shared_ptr<ZanthProcessCancellation> cancellation,
                                                    const ByteCallback& onBytes, const ChildCallback& onStarted,
                                                    const std::function<void()>& onEnding) {
    if (cancellation && cancellation->isCancelled()) throw ZanthProcessError::cancelled();

    const std::string program = executable.string();
    std::vector<std::string> argumentStrings;
    argumentStrings.reserve(arguments.size() + 1);
    argumentStrings.push_back(program);
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());

    std::vector<std::string> environmentStrings;
    std::vector<char*> envp;
    if (environment) {
        environmentStrings = mergedEnvironment(*environment);
        envp = pointerList(environmentStrings);
    }

    auto [outRead, outWrite] = makePipe();
    auto [errRead, errWrite] = makePipe();

    UniqueFd wakeFd;
    if (cancellation) {
        wakeFd = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (wakeFd.get() < 0) throwErrno(errno, "eventfd");
    }

    // Its own session and so its own process group, so that cancelling reaches whatever the
    // program starts in turn; it adopts its descendants' orphans, and its watchdog, its parent,
    // what they leave when they end, so the bridge finds all it started below the watchdog.
    ChildStartOptions start;
    start.standardOutput = outWrite.get();
    start.standardError = errWrite.get();
    start.workingDirectory = workingDirectory;
    start.environment = environment ? envp.data() : nullptr;
    start.searchPath = false;
    start.adoptOrphans = true;
    // We wait for the program: it must not outlive us, however we end.
    ProgramWatchdog watchdog;
    start.watchdog = &watchdog;
    start.watchdogGrace = terminationGrace;
    StartedPrograms::Start starting;
    const pid_t pid = startChildProcess(argumentStrings, start);
    starting.recorded(watchdog.pid());
    outWrite.reset();
    errWrite.reset();

    // The pidfd lets signals reach exactly this child; without one (old kernels) signals are still
    // safe because the watchdog reaps the child only once the guard below has let it go.
    UniqueFd pidfd(pidfdOpen(pid));
    ZanthProcessCancellation::AttachedProcess handle{pid, pidfd.get(), pid, wakeFd.get(),
                                                     std::make_shared<ZanthProcessCancellation::Remnants>()};
    ChildGuard child(handle, cancellation.get(), watchdog, onEnding);

    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> cancelNoticedAt;
    // When the program was seen to end; its watchdog then ends what it left and tells.
    std::optional<Clock::time_point> programEndedAt;
    bool killSent = false;
    if (cancellation && cancellation->attach(handle)) cancelNoticedAt = Clock::now();
    if (onStarted) onStarted(handle);

    OutputTails tails(captureFullStdout);
    std::array<UniqueFd*, 2> streams{&outRead, &errRead};

    std::string chunk;
    for (;;) {
        if (cancellation && !cancelNoticedAt && cancellation->isCancelled()) cancelNoticedAt = Clock::now();
        // SIGTERM went out with cancel(); a program that ignores it is killed after the grace.
        if (cancelNoticedAt && !killSent && Clock::now() >= *cancelNoticedAt + terminationGrace) {
            zanthSignalProcessTree(handle, SIGKILL);
            killSent = true;
        }

        // A cancelled run whose program has ended does not wait past the grace for a watchdog that
        // does not tell (stopped, stuck): what it holds is ended from here, and it is let go.
        std::optional<Clock::time_point> watchdogDue;
        if (cancelNoticedAt && programEndedAt)
            watchdogDue = std::max(*cancelNoticedAt, *programEndedAt) + terminationGrace;
        if (watchdogDue && Clock::now() >= *watchdogDue) {
            endBelow(watchdog.pid());
            watchdog.abandon();
            break;
        }

        std::array<pollfd, 5> fds{};
        fds[0] = {outRead.get(), POLLIN, 0};
        fds[1] = {errRead.get(), POLLIN, 0};
        fds[2] = {watchdog.endedSignal(), POLLIN, 0};
        fds[3] = {wakeFd.get(), POLLIN, 0};
        fds[4] = {programEndedAt ? -1 : pidfd.get(), POLLIN, 0};

        int timeout = -1;
        for (const std::optional<Clock::time_point>& due :
             {cancelNoticedAt && !killSent ? std::optional(*cancelNoticedAt + terminationGrace) : std::nullopt,
              watchdogDue}) {
            if (!due) continue;
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
            int leftMs = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
            timeout = timeout < 0 ? leftMs : std::min(timeout, leftMs);
        }

        int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, "poll");
        }

        if (fds[3].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t ignored = ::read(wakeFd.get(), &count, sizeof count);
        }

        if ((fds[4].revents & POLLIN) != 0) {
            programEndedAt = Clock::now();
            // What the program left is its watchdog's to end; it is ended from here too, so that
            // a watchdog held up (stopped, starved) leaves nothing writing into the output while
            // it is waited for.
            endBelow(watchdog.pid());
        }
        // Told once the child has exited and what it left has gone (a watchdog that died reads as
        // ended too); what is still unread is collected below.
        if (fds[2].revents != 0) break;

        for (std::size_t i = 0; i < streams.size(); ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            switch (readChunk(streams[i]->get(), chunk)) {
                case ReadOutcome::data:
                    tails.append(i == 0, chunk);
                    if (onBytes)
                        onBytes(i == 0 ? ZanthOutputStream::standardOutput : ZanthOutputStream::standardError, chunk);
                    break;
                case ReadOutcome::endOfStream: streams[i]->reset(); break;
                case ReadOutcome::wouldBlock: break;
            }
        }
    }

    // What the program left running went with it (its watchdog saw to that): nothing writes into
    // the output its caller now takes up.
    int status = child.reapNow();
    // A cancelled program's tree goes with it: whatever ignored the request to end is killed.
    if (cancelNoticedAt || (cancellation && cancellation->isCancelled())) handle.remnants->killAll();

    std::string stdoutRest = readAvailable(outRead.get());
    tails.append(true, stdoutRest);
    if (onBytes && !stdoutRest.empty()) onBytes(ZanthOutputStream::standardOutput, stdoutRest);
    // Standard error still unread at exit goes to the tail only, not to the callback.
    tails.append(false, readAvailable(errRead.get()));

    if (cancellation && cancellation->isCancelled()) throw ZanthProcessError::cancelled();

    ZanthProcessResult result;
    result.exitCode = exitCodeFromStatus(status);
    result.stdoutBytes = std::move(tails.out);
    result.stderrBytes = std::move(tails.err);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Detached start

bool zanthSpawnDetached(const std::vector<std::string>& arguments) { return startDetachedProcess(arguments); }

}  // namespace zanth
