#include "core/media/MediaToolProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"

extern char** environ;  // NOLINT: POSIX declares it nowhere else

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

namespace fetchwell {

namespace {

using AttachedProcess = zanth::ZanthProcessCancellation::AttachedProcess;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

void check(int rc, const char* what) {
    if (rc != 0) throwErrno(rc, what);
}

std::pair<Fd, Fd> makePipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throwErrno(errno, "pipe2");
    Fd readEnd(ends[0]);
    Fd writeEnd(ends[1]);
    int flags = ::fcntl(readEnd.get(), F_GETFL);
    ::fcntl(readEnd.get(), F_SETFL, flags | O_NONBLOCK);
    return {std::move(readEnd), std::move(writeEnd)};
}

struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    bool actionsReady = false;
    bool attributesReady = false;
    SpawnSetup() = default;
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        if (actionsReady) posix_spawn_file_actions_destroy(&actions);
        if (attributesReady) posix_spawnattr_destroy(&attributes);
    }
};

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

// What the pipe holds now and no more: a grandchild that keeps writing cannot hold the run.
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

bool hasExitedWithoutReaping(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    return info.si_pid != 0;
}

int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 0;
    }
    return status;
}

std::int32_t exitCodeFromStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return status;
}

// Owns the launched child until it is reaped, and detaches it from the token and the live
// handle first, so no signal sent through either can reach a pid that is free again. Leaving
// early (a throwing callback) kills the whole group and reaps the child.
class ChildGuard {
public:
    ChildGuard(AttachedProcess process, zanth::ZanthProcessCancellation* token, LiveProcessSignalHandle* live)
        : process_(process), token_(token), live_(live) {}
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    ~ChildGuard() {
        if (reaped_) return;
        detachAll();
        zanth::zanthSignalProcessTree(process_, SIGKILL);
        reap(process_.pid);
    }
    int reapNow() {
        detachAll();
        int status = reap(process_.pid);
        reaped_ = true;
        return status;
    }

private:
    void detachAll() {
        if (live_ != nullptr) live_->detach();
        if (token_ != nullptr) token_->detach(process_.pid);
    }
    AttachedProcess process_;
    zanth::ZanthProcessCancellation* token_;
    LiveProcessSignalHandle* live_;
    bool reaped_ = false;
};

}  // namespace

ProcessRunOutcome MediaToolProcess::runInterruptibleProcess(const std::filesystem::path& executable,
                                                            const std::vector<std::string>& arguments,
                                                            const std::map<std::string, std::string>& environment,
                                                            std::shared_ptr<zanth::ZanthProcessCancellation> cancellation,
                                                            std::shared_ptr<LiveProcessSignalHandle> liveStopHandle,
                                                            const OutputCallback& onOutput) {
    if (cancellation && cancellation->isCancelled()) throw zanth::ZanthProcessError::cancelled();

    const std::string program = executable.string();
    std::vector<std::string> argumentStrings;
    argumentStrings.reserve(arguments.size() + 1);
    argumentStrings.push_back(program);
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = pointerList(argumentStrings);
    std::vector<std::string> environmentStrings = mergedEnvironment(environment);
    std::vector<char*> envp = pointerList(environmentStrings);

    auto [outRead, outWrite] = makePipe();
    auto [errRead, errWrite] = makePipe();

    SpawnSetup setup;
    check(posix_spawn_file_actions_init(&setup.actions), "posix_spawn_file_actions_init");
    setup.actionsReady = true;
    check(posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0),
          "posix_spawn_file_actions_addopen");
    check(posix_spawn_file_actions_adddup2(&setup.actions, outWrite.get(), STDOUT_FILENO), "posix_spawn_file_actions_adddup2");
    check(posix_spawn_file_actions_adddup2(&setup.actions, errWrite.get(), STDERR_FILENO), "posix_spawn_file_actions_adddup2");

    check(posix_spawnattr_init(&setup.attributes), "posix_spawnattr_init");
    setup.attributesReady = true;
    // A group of its own, so a stop reaches the converter the tool starts; default signal
    // dispositions, so SIGINT is not ignored whatever the calling thread has set.
    sigset_t emptyMask;
    sigemptyset(&emptyMask);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&defaults, sig);
    }
    check(posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
          "posix_spawnattr_setflags");
    check(posix_spawnattr_setpgroup(&setup.attributes, 0), "posix_spawnattr_setpgroup");
    check(posix_spawnattr_setsigmask(&setup.attributes, &emptyMask), "posix_spawnattr_setsigmask");
    check(posix_spawnattr_setsigdefault(&setup.attributes, &defaults), "posix_spawnattr_setsigdefault");

    Fd wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wakeFd.get() < 0) throwErrno(errno, "eventfd");

    pid_t pid = -1;
    int spawnError = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (spawnError != 0) throwErrno(spawnError, "posix_spawn " + program);
    outWrite.reset();
    errWrite.reset();

    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    AttachedProcess handle{pid, pidfd.get(), pid, wakeFd.get()};
    ChildGuard child(handle, cancellation.get(), liveStopHandle.get());

    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> cancelNoticedAt;
    bool killSent = false;
    if (cancellation && cancellation->attach(handle)) cancelNoticedAt = Clock::now();
    if (liveStopHandle) liveStopHandle->attach(handle);

    std::string stderrTail;
    auto keepStderr = [&](std::string_view bytes) {
        stderrTail.append(bytes);
        if (stderrTail.size() > stderrTailLimit) stderrTail.erase(0, stderrTail.size() - stderrTailLimit);
    };

    Fd* fds[2] = {&outRead, &errRead};
    std::string chunk;
    for (;;) {
        if (cancellation && !cancelNoticedAt && cancellation->isCancelled()) cancelNoticedAt = Clock::now();
        if (cancelNoticedAt && !killSent && Clock::now() >= *cancelNoticedAt + zanth::ZanthProcessRunner::terminationGrace) {
            zanth::zanthSignalProcessTree(handle, SIGKILL);
            killSent = true;
        }

        std::array<pollfd, 4> polled{};
        polled[0] = {outRead.get(), POLLIN, 0};
        polled[1] = {errRead.get(), POLLIN, 0};
        polled[2] = {pidfd.get(), POLLIN, 0};
        polled[3] = {wakeFd.get(), POLLIN, 0};
        int timeout = pidfd.get() < 0 ? 50 : -1;
        if (cancelNoticedAt && !killSent) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*cancelNoticedAt + zanth::ZanthProcessRunner::terminationGrace -
                                                                     Clock::now());
            int leftMs = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
            timeout = timeout < 0 ? leftMs : std::min(timeout, leftMs);
        }
        int ready = ::poll(polled.data(), polled.size(), timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, "poll");
        }
        if (polled[3].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t ignored = ::read(wakeFd.get(), &count, sizeof count);
        }
        bool exited = pidfd.get() >= 0 ? (polled[2].revents & POLLIN) != 0 : hasExitedWithoutReaping(pid);
        if (exited) break;

        for (int i = 0; i < 2; ++i) {
            if ((polled[static_cast<std::size_t>(i)].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            switch (readChunk(fds[i]->get(), chunk)) {
            case ReadOutcome::data:
                if (i == 1) keepStderr(chunk);
                if (onOutput) onOutput(i == 0 ? MediaToolStream::standardOutput : MediaToolStream::standardError, chunk);
                break;
            case ReadOutcome::endOfStream:
                fds[i]->reset();
                break;
            case ReadOutcome::wouldBlock:
                break;
            }
        }
    }

    int status = child.reapNow();

    std::string stdoutRest = readAvailable(outRead.get());
    if (!stdoutRest.empty() && onOutput) onOutput(MediaToolStream::standardOutput, stdoutRest);
    // Standard error still unread at exit joins the outcome whole, not the output callback.
    stderrTail += readAvailable(errRead.get());

    if (cancellation && cancellation->isCancelled()) throw zanth::ZanthProcessError::cancelled();

    // Lossy decoding: the kept tail may start inside a character, which must not empty the message.
    return ProcessRunOutcome{exitCodeFromStatus(status), zanth::text::decodeUtf8Lossy(stderrTail)};
}

ProcessRunOutcome MediaToolProcess::runInterruptibleProcess(const std::filesystem::path& executable,
                                                            const std::vector<std::string>& arguments,
                                                            const std::map<std::string, std::string>& environment,
                                                            std::shared_ptr<zanth::ZanthProcessCancellation> cancellation,
                                                            std::shared_ptr<LiveProcessSignalHandle> liveStopHandle,
                                                            MediaToolOutputHandler& handler) {
    auto outcome = runInterruptibleProcess(executable, arguments, environment, std::move(cancellation),
                                           std::move(liveStopHandle),
                                           [&handler](MediaToolStream stream, std::string_view bytes) {
                                               handler.consume(stream, bytes);
                                           });
    handler.finish(MediaToolStream::standardOutput);
    handler.finish(MediaToolStream::standardError);
    return outcome;
}

// ---------------------------------------------------------------------------------------------
// Maximum duration

std::string LiveMaxDurationWatcher::logLine(std::int64_t seconds) {
    return "[LIVE] Max duration (" + zanth::number::formatInteger(seconds) + "s) reached — finalizing recording cleanly…";
}

LiveMaxDurationWatcher::LiveMaxDurationWatcher(std::int64_t seconds, std::shared_ptr<LiveProcessSignalHandle> handle,
                                               std::function<void(const std::string&)> onLogLine) {
    thread_ = std::jthread([this, seconds, handle = std::move(handle), onLogLine = std::move(onLogLine)](std::stop_token stop) {
        {
            std::unique_lock lock(lock_);
            // Waits on the monotonic clock; wakes early only when stopped.
            // A limit from a damaged record must not overflow the clock: a century is forever here.
            auto wait = std::chrono::seconds(std::clamp<std::int64_t>(seconds, 0, 3'153'600'000));
            wake_.wait_for(lock, stop, wait, [] { return false; });
            if (stop.stop_requested()) return;
            fired_ = true;
        }
        if (onLogLine) onLogLine(logLine(seconds));
        if (handle) handle->requestGracefulStop();
    });
}

LiveMaxDurationWatcher::~LiveMaxDurationWatcher() { cancel(); }

void LiveMaxDurationWatcher::cancel() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

bool LiveMaxDurationWatcher::hasFired() const {
    std::lock_guard guard(lock_);
    return fired_;
}

}  // namespace fetchwell
