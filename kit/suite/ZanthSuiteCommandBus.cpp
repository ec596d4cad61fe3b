/*
 * Passes commands between the suite's programs through one JSON file per target plus a
 * notification that tells the target to look. A sender writes the file first and notifies or
 * launches afterwards; the receiver claims the file by renaming it, then checks its target and age
 * before a handler sees it. Headless kinds try the command-line tool before the file. send()
 * leaves that tool running on a detached thread and returns a bool, while execute() waits for it
 * and returns a full result. Listener callbacks reach the bus through a shared Anchor, so they may
 * outlive it.
 */
#include "kit/suite/ZanthSuiteCommandBus.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "kit/localization/ZanthText.h"
#include "kit/platform/FileIO.h"
#include "kit/platform/MainQueue.h"
#include "kit/platform/NotificationCenter.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/XdgDirectories.h"
#include "kit/platform/ZanthUUID.h"
#include "kit/suite/ZanthSuiteCommandLineBridge.h"

namespace zanth {

namespace fs = std::filesystem;

// Listeners hold this weakly and read `bus` under `mutex`. The pointer is null once the bus is
// destroyed, which a callback must check before each use.
struct ZanthSuiteCommandBus::Anchor {
    std::mutex mutex;
    const ZanthSuiteCommandBus* bus = nullptr;
};

namespace {

double secondsSinceEpoch(std::chrono::system_clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

ZanthSuiteCommandResult plainResult(bool succeeded, std::int32_t exitCode, std::string stderrText,
                                    ZanthSuiteCommandTransport transport, std::string summary) {
    return {succeeded, exitCode, "", std::move(stderrText), std::move(transport), std::move(summary)};
}

}  // namespace

ZanthSuiteCommandBus::ZanthSuiteCommandBus(std::optional<fs::path> baseDirectory)
    : ZanthSuiteCommandBus(Options{.baseDirectory = std::move(baseDirectory)}) {}

// "Commands" is appended to a given base directory as well as to the default one, so callers pass
// the parent folder. An empty clock function is replaced here, which lets now() call now_ without
// a check.
ZanthSuiteCommandBus::ZanthSuiteCommandBus(Options options)
    : now_(options.now ? std::move(options.now)
                       : std::function<SystemTime()>([] { return std::chrono::system_clock::now(); })),
      commandsDirectory_(options.baseDirectory
                             ? *options.baseDirectory / "Commands"
                             : xdg::applicationSupportDirectory() / "Morrowvane" / "SuiteTelemetry" / "Commands"),
      anchor_(std::make_shared<Anchor>()) {
    anchor_->bus = this;
}

// Taking the mutex makes destruction wait for a listener that is in the middle of consuming a
// command. Later callbacks find the null pointer and return.
ZanthSuiteCommandBus::~ZanthSuiteCommandBus() {
    std::lock_guard lock(anchor_->mutex);
    anchor_->bus = nullptr;
}

ZanthSuiteCommandBus& ZanthSuiteCommandBus::shared() {
    static ZanthSuiteCommandBus bus;
    return bus;
}

fs::path ZanthSuiteCommandBus::commandFile(ZanthSuiteApp target) const {
    return commandsDirectory_ / (target.lowercasedName() + "-cmd.json");
}

ZanthSuiteCommandBus::SystemTime ZanthSuiteCommandBus::now() const { return now_(); }

std::string ZanthSuiteCommandBus::notificationName(ZanthSuiteApp app) {
    return "com.morrowvane.suite.command." + app.lowercasedName();
}

// --- Files ---------------------------------------------------------------------------------------

std::optional<std::string> ZanthSuiteCommandBus::readCommandFile(const fs::path& path) const {
    // Never follow a link planted in the shared folder, and never block on a FIFO.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::string> out;
    // The checks run on the open descriptor, not on the path, so they describe the very file that
    // is read next. A file of exactly maxCommandFileBytes still passes.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
        static_cast<std::uint64_t>(info.st_size) <= maxCommandFileBytes) {
        std::string text;
        char buffer[8192];
        bool ok = true;
        while (true) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            // A signal that interrupts the read is no failure; the same read is tried again.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
            // The size from fstat is only a snapshot, so the limit is applied again after each
            // chunk. At most one 8192-byte buffer beyond the limit is ever held.
            if (text.size() > maxCommandFileBytes) {
                ok = false;  // grew while being read
                break;
            }
        }
        // After a read error or an overrun the partial text is dropped, so callers get the whole
        // file or nothing.
        if (ok) out = std::move(text);
    }
    ::close(fd);
    return out;
}

// Takes the waiting file out of circulation and returns its raw text, unjudged. An empty result
// means either that there was nothing to rename or that the renamed file could not be read; in the
// second case the command is gone all the same.
std::optional<std::string> ZanthSuiteCommandBus::claim(ZanthSuiteApp app) const {
    // Renaming is atomic: of several receivers (or a receiver and a sender replacing the
    // command), exactly one moves the file away and only that one reads it.
    // Appended piece by piece: GCC 12 sees a false overlap in "literal" + std::string&& (-Wrestrict).
    std::string claimedName = ".";
    // Process ID and random UUID keep simultaneous claims apart, between processes and between
    // threads of one process. The claimed file stays in the same folder because rename() cannot
    // cross file systems.
    claimedName += app.lowercasedName();
    claimedName += "-cmd.claimed-";
    claimedName += number::formatInteger(::getpid());
    claimedName += "-";
    claimedName += ZanthUUID::random().uuidString();
    fs::path claimed = commandsDirectory_ / claimedName;
    // rename() moves a symbolic link itself, not what it points to, so a link gets this far and is
    // then refused by readCommandFile() and unlinked.
    if (std::rename(commandFile(app).c_str(), claimed.c_str()) != 0) return std::nullopt;
    auto text = readCommandFile(claimed);
    ::unlink(claimed.c_str());
    return text;
}

// Shared acceptance test of peek and consume: the text must decode, name this app as its target
// and be fresh enough.
std::optional<ZanthSuiteCommandEnvelope> ZanthSuiteCommandBus::judge(const std::string& text, ZanthSuiteApp app,
                                                                     SystemTime now, double maxAgeSeconds) const {
    auto envelope = ZanthSuiteCommandEnvelope::decode(text);
    if (!envelope || envelope->targetApp != app) return std::nullopt;
    // The distance counts in both directions, because sender and receiver may read different
    // clocks. With a limit of 25, a stamp 30 s in the past or 30 s in the future is refused, and
    // one exactly 25 s away passes.
    double age = std::fabs(secondsSinceEpoch(envelope->timestamp) - secondsSinceEpoch(now));
    // Comparing with NaN yields false, so without the explicit test a NaN limit would let every
    // age through.
    if (std::isnan(maxAgeSeconds) || age > maxAgeSeconds) return std::nullopt;
    return envelope;
}

ZanthSuiteCommandBus::EnqueueOutcome ZanthSuiteCommandBus::enqueueReportingSuperseded(
    const ZanthSuiteCommandEnvelope& envelope) const {
    EnqueueOutcome outcome;
    try {
        // Folder and encoding come before the claim below, so a failure in either leaves the
        // waiting command untouched.
        createPrivateDirectories(commandsDirectory_);
    } catch (const std::exception&) {
        return outcome;
    }
    std::string bytes;
    try {
        bytes = envelope.encodedJSON();
    } catch (const std::exception&) {
        return outcome;
    }
    // A command still waiting for this target is taken back rather than overwritten unseen.
    if (auto waiting = claim(envelope.targetApp)) {
        // Neither age nor target is checked here, so a stale command is reported as superseded
        // too. Text that does not decode is dropped without a report.
        outcome.superseded = ZanthSuiteCommandEnvelope::decode(*waiting);
    }
    try {
        writeFileAtomically(commandFile(envelope.targetApp), bytes, 0600);
        outcome.written = true;
    } catch (const std::exception&) {
        outcome.written = false;
    }
    // The old command left the folder before the write was tried, so observers hear of it even if
    // the write failed.
    if (outcome.superseded) superseded_.notify(*outcome.superseded);
    return outcome;
}

std::optional<ZanthSuiteCommandEnvelope> ZanthSuiteCommandBus::peekPendingCommand(ZanthSuiteApp app, SystemTime now,
                                                                                  double maxAgeSeconds) const {
    // Nothing is claimed, so another receiver can still take the command after this returns.
    auto text = readCommandFile(commandFile(app));
    if (!text) return std::nullopt;
    return judge(*text, app, now, maxAgeSeconds);
}

std::optional<ZanthSuiteCommandEnvelope> ZanthSuiteCommandBus::consumePendingCommand(ZanthSuiteApp app, SystemTime now,
                                                                                     double maxAgeSeconds) const {
    // The claim comes before the judgement, so a stale or misaddressed command is removed as well
    // and does not come up again at the next notification.
    auto text = claim(app);
    if (!text) return std::nullopt;
    return judge(*text, app, now, maxAgeSeconds);
}

// --- Sending -------------------------------------------------------------------------------------

ZanthSuiteCommandEnvelope ZanthSuiteCommandBus::makeEnvelope(ZanthSuiteCommandKind kind, ZanthSuiteApp from,
                                                             ZanthSuiteApp to, std::optional<std::int32_t> targetPID,
                                                             std::optional<std::string> targetName,
                                                             std::optional<std::string> payload) const {
    return {ZanthUUID::random(), now(), from, to, kind, targetPID, std::move(targetName), std::move(payload)};
}

namespace {

// Only kinds that open the UI honour the caller's wish; overlay and headless kinds never bring the
// target forward.
bool effectiveFront(ZanthSuiteCommandKind kind, bool bringToFront) {
    switch (executionStyle(kind)) {
        case ZanthSuiteCommandExecutionStyle::openUI: return bringToFront;
        case ZanthSuiteCommandExecutionStyle::overlayOrMiniUI:
        case ZanthSuiteCommandExecutionStyle::headlessFeature: return false;
    }
    return false;
}

// The text is empty because the command itself travels in the file; listeners ignore what the
// notification carries.
void postCommandNotification(ZanthSuiteApp to) { distributed::post(ZanthSuiteCommandBus::notificationName(to), ""); }

}  // namespace

bool ZanthSuiteCommandBus::send(ZanthSuiteCommandKind kind, ZanthSuiteApp from, ZanthSuiteApp to,
                                std::optional<std::int32_t> targetPID, std::optional<std::string> targetName,
                                std::optional<std::string> payload, bool launchIfNeeded, bool bringToFront) const {
    // Process 1 is init, and zero or negative numbers mean process groups to kill(), so none of
    // them may go out as a target. The test comes before anything is written or started.
    if (targetPID && *targetPID < 2) return false;
    auto envelope = makeEnvelope(kind, from, to, targetPID, std::move(targetName), std::move(payload));

    if (isHeadlessFeature(kind)) {
        // Both conditions are tested up front because the detached run can no longer report back:
        // true here means that a run was started, not that it succeeded.
        if (ZanthSuiteCLIBridge::invocation(envelope) && to.cliExecutableURL({})) {
            try {
                // The envelope is captured by value since the thread outlives this call. The
                // tool's result is discarded.
                std::thread([envelope] { ZanthSuiteCLIBridge::runCLI(envelope, {}, 45); }).detach();
                return true;
            } catch (const std::system_error&) {
                // No thread for the run: fall back to the command file.
            }
        }
        // A headless command is written only for a program that is already running; this path
        // never launches one.
        if (to.isRunning() && enqueue(envelope)) {
            postCommandNotification(to);
            return true;
        }
        return false;
    }

    const bool front = effectiveFront(kind, bringToFront);
    if (to.isRunning()) {
        // The file must be in place before the notification goes out, or the receiver would wake
        // up and find nothing.
        if (!enqueue(envelope)) return false;
        postCommandNotification(to);
        // The running program has the command: one that does not answer the activation is
        // not started a second time.
        if (front) to.activateRunning();
        return true;
    }
    if (!launchIfNeeded || !to.isInstalled()) return false;
    // Written before the launch, so that the new program's startup check in startListening() can
    // find it.
    if (!enqueue(envelope)) return false;
    if (to.openInstalled(front)) return true;
    // The program did not start: take our command back so that a later start does not run
    // what was reported as failed.
    if (auto pending = peekPendingCommand(to, envelope.timestamp, listenerMaxAgeSeconds);
        pending && pending->id == envelope.id) {
        // The ID comparison above spares a command that another sender has put there since.
        // Passing the envelope's own timestamp as the current time keeps its age near zero,
        // however long the failed launch took.
        consumePendingCommand(to, envelope.timestamp, listenerMaxAgeSeconds);
    }
    return false;
}

// Follows the same routes as send(), but runs the tool on the calling thread and turns each
// outcome into a result with an exit code and a localized summary.
ZanthSuiteCommandResult ZanthSuiteCommandBus::execute(
    ZanthSuiteCommandKind kind, ZanthSuiteApp from, ZanthSuiteApp to, std::optional<std::int32_t> targetPID,
    std::optional<std::string> targetName, std::optional<std::string> payload, bool launchIfNeeded, bool bringToFront,
    const std::vector<std::string>& extraCLISearchDirectories, double timeoutSeconds) const {
    using T = ZanthSuiteCommandTransport;
    const std::string app(to.rawValue());
    const std::string kindText(toString(kind));
    if (targetPID && *targetPID <= 1) {
        return plainResult(false, 2, "Invalid target PID.", T::unavailable(),
                           zanthText("Invalid target process ID.", "Geçersiz hedef süreç kimliği."));
    }
    auto envelope = makeEnvelope(kind, from, to, targetPID, std::move(targetName), std::move(payload));
    auto dispatched = [&](T transport) {
        return plainResult(true, 0, "", std::move(transport),
                           zanthText("Dispatched " + kindText + " to " + app + ".", app + " uygulamasına iletildi."));
    };
    auto notInstalled = [&] {
        return plainResult(false, 1, app + " is not installed or unavailable.", T::unavailable(),
                           zanthText(app + " is not installed.", app + " kurulu değil."));
    };

    if (isHeadlessFeature(kind)) {
        // An empty result means that no tool was run, and the command file is tried next. A tool
        // that ran and failed is returned as it is, so the command is not carried out a second
        // time.
        if (auto result = ZanthSuiteCLIBridge::runCLI(envelope, extraCLISearchDirectories, timeoutSeconds))
            return *result;
        if (to.isRunning()) {
            if (enqueue(envelope)) {
                postCommandNotification(to);
                return plainResult(true, 0, "", T::liveDaemonSilentIPC(),
                                   zanthText("Sent " + kindText + " silently to running " + app + ".",
                                             app + " arka plan işlemine sessizce iletildi."));
            }
            return plainResult(
                false, 1, "Failed to enqueue silent IPC command.", T::liveDaemonSilentIPC(),
                zanthText("Failed to send command to " + app + ".", app + " uygulamasına komut gönderilemedi."));
        }
        // 127 is the shell's exit code for a command that was not found.
        return plainResult(false, 127, app + " CLI is unavailable and " + app + " is not running.", T::unavailable(),
                           zanthText(app + " CLI not found and app is not running in background.",
                                     app + " CLI bulunamadı ve arka planda çalışmıyor."));
    }

    const bool front = effectiveFront(kind, bringToFront);
    if (to.isRunning()) {
        if (!enqueue(envelope)) return notInstalled();
        postCommandNotification(to);
        if (front) to.activateRunning();
        return dispatched(T::liveDaemonSilentIPC());
    }
    if (!launchIfNeeded || !to.isInstalled() || !enqueue(envelope)) return notInstalled();
    if (to.openInstalled(front)) return dispatched(T::guiLaunch());
    // Same withdrawal as in send(): a command reported as failed must not run at a later start.
    if (auto pending = peekPendingCommand(to, envelope.timestamp, listenerMaxAgeSeconds);
        pending && pending->id == envelope.id) {
        consumePendingCommand(to, envelope.timestamp, listenerMaxAgeSeconds);
    }
    return notInstalled();
}

// --- Receiving -----------------------------------------------------------------------------------

ZanthSuiteCommandBus::Token ZanthSuiteCommandBus::startListening(
    ZanthSuiteApp app, std::function<void(const ZanthSuiteCommandEnvelope&)> handler) {
    std::weak_ptr<Anchor> weak = anchor_;
    auto consumeAndHandle = [weak, app, handler = std::move(handler)] {
        // Holding the Anchor strongly for the whole callback keeps its mutex alive even if the bus
        // is destroyed meanwhile.
        auto anchor = weak.lock();
        if (!anchor) return;
        std::optional<ZanthSuiteCommandEnvelope> envelope;
        {
            // The lock covers the consumption but not the handler. A handler may therefore destroy
            // the bus without deadlocking on this mutex in the destructor.
            std::lock_guard lock(anchor->mutex);
            if (anchor->bus == nullptr) return;
            // The notification and the startup check may both get here for one command; the claim
            // lets the first take it, and the second finds nothing.
            envelope = anchor->bus->consumePendingCommand(app, anchor->bus->now(), listenerMaxAgeSeconds);
        }
        if (envelope && handler) handler(*envelope);
    };
    // Observing starts before the startup check is scheduled, so a command that arrives in between
    // is still noticed.
    auto token = DistributedNotificationCenter::shared().addObserver(
        notificationName(app), [consumeAndHandle](const std::string&, const std::string&) { consumeAndHandle(); },
        DistributedNotificationCenter::Delivery::mainQueue);
    // Picks up a command written before we listened (such as the one written just before our
    // launch).
    try {
        // The extra thread only sleeps; the work itself is posted to the main queue, where
        // notifications are delivered too.
        std::thread([consumeAndHandle] {
            std::this_thread::sleep_for(startupCheckDelay);
            MainQueue::shared().post(consumeAndHandle);
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the check is posted at once, giving up the delay but not the check.
        MainQueue::shared().post(consumeAndHandle);
    }
    return token;
}

// Uses no bus state, so unlike startListening() it needs no Anchor and works without a bus
// instance.
ZanthSuiteCommandBus::Token ZanthSuiteCommandBus::observeDataChanged(ZanthSuiteApp app, std::function<void()> handler) {
    return DistributedNotificationCenter::shared().addObserver(
        ZanthSuiteCLIBridge::dataChangedNotificationName(app),
        [handler = std::move(handler)](const std::string&, const std::string&) {
            if (handler) handler();
        },
        DistributedNotificationCenter::Delivery::mainQueue);
}

}  // namespace zanth
