#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/platform/DistributedNotificationCenter.h"
#include "kit/platform/ObserverList.h"
#include "kit/suite/ZanthSuiteApp.h"
#include "kit/suite/ZanthSuiteCommand.h"

namespace zanth {

// Carries commands between suite applications: through the sibling's command-line tool, or as a
// command file (one per target, "<lower-cased raw value>-cmd.json") plus the command notification.
class ZanthSuiteCommandBus {
public:
    using SystemTime = std::chrono::system_clock::time_point;
    using Token = DistributedNotificationCenter::Token;

    struct Options {
        // Commands folder: `baseDirectory`/Commands, or by default
        // $XDG_DATA_HOME/Morrowvane/SuiteTelemetry/Commands.
        std::optional<std::filesystem::path> baseDirectory;
        // Stamps each command and judges a waiting command's age. The stamps are read by the
        // suite's other programs, so they are wall-clock times; empty: the system clock.
        std::function<SystemTime()> now{};
    };

    // Creates nothing on disk.
    explicit ZanthSuiteCommandBus(std::optional<std::filesystem::path> baseDirectory = std::nullopt);
    explicit ZanthSuiteCommandBus(Options options);
    ~ZanthSuiteCommandBus();
    ZanthSuiteCommandBus(const ZanthSuiteCommandBus&) = delete;
    ZanthSuiteCommandBus& operator=(const ZanthSuiteCommandBus&) = delete;

    static ZanthSuiteCommandBus& shared();

    const std::filesystem::path& commandsDirectory() const { return commandsDirectory_; }
    std::filesystem::path commandFile(ZanthSuiteApp target) const;
    // The time on this bus's clock.
    SystemTime now() const;

    // "com.morrowvane.suite.command." + the lower-cased raw value.
    static std::string notificationName(ZanthSuiteApp app);

    struct EnqueueOutcome {
        bool written = false;
        // A command that was still waiting for the same target: claimed (so no receiver runs
        // it) and handed back instead of being overwritten unseen.
        std::optional<ZanthSuiteCommandEnvelope> superseded;
    };
    // Writes the target's command file atomically (folder 0700, file 0600).
    EnqueueOutcome enqueueReportingSuperseded(const ZanthSuiteCommandEnvelope& envelope) const;
    bool enqueue(const ZanthSuiteCommandEnvelope& envelope) const {
        return enqueueReportingSuperseded(envelope).written;
    }

    // Called (on the enqueuing thread) with every waiting command a newer one replaced.
    ObserverList<ZanthSuiteCommandEnvelope>& supersededCommands() const { return superseded_; }

    // Fire and forget: true when the command file was written, the program was started, or the
    // tool was found and its run started.
    bool send(ZanthSuiteCommandKind kind, ZanthSuiteApp from, ZanthSuiteApp to,
              std::optional<std::int32_t> targetPID = std::nullopt,
              std::optional<std::string> targetName = std::nullopt, std::optional<std::string> payload = std::nullopt,
              bool launchIfNeeded = true, bool bringToFront = false) const;

    // Blocking; never throws.
    ZanthSuiteCommandResult execute(ZanthSuiteCommandKind kind, ZanthSuiteApp from, ZanthSuiteApp to,
                                    std::optional<std::int32_t> targetPID = std::nullopt,
                                    std::optional<std::string> targetName = std::nullopt,
                                    std::optional<std::string> payload = std::nullopt, bool launchIfNeeded = true,
                                    bool bringToFront = false,
                                    const std::vector<std::string>& extraCLISearchDirectories = {},
                                    double timeoutSeconds = 45) const;

    // The pending command, left in place. Nothing for a missing, unreadable, non-regular
    // (symlink, FIFO), oversized, undecodable, misaddressed or stale file.
    std::optional<ZanthSuiteCommandEnvelope> peekPendingCommand(ZanthSuiteApp app, SystemTime now,
                                                                double maxAgeSeconds) const;
    // The same, but first claims the file by renaming it away, so exactly one receiver gets it;
    // the claimed file is removed whatever its content.
    std::optional<ZanthSuiteCommandEnvelope> consumePendingCommand(ZanthSuiteApp app, SystemTime now,
                                                                   double maxAgeSeconds) const;

    // Handles each command for `app` on zanth::MainQueue: at every command notification and once
    // 0.35 s after this call (for a command written before listening began). Commands older
    // than 25 s are dropped. Remove the token from DistributedNotificationCenter::shared() to stop;
    // the handler holds the bus weakly, so a destroyed bus handles nothing.
    Token startListening(ZanthSuiteApp app, std::function<void(const ZanthSuiteCommandEnvelope&)> handler);
    // Runs `handler` on zanth::MainQueue at each data-changed notification of `app`.
    static Token observeDataChanged(ZanthSuiteApp app, std::function<void()> handler);

    static constexpr double listenerMaxAgeSeconds = 25;
    static constexpr std::chrono::milliseconds startupCheckDelay{350};
    // Command files larger than this are never read.
    static constexpr std::size_t maxCommandFileBytes = 1 << 20;

private:
    std::optional<std::string> readCommandFile(const std::filesystem::path& path) const;
    std::optional<ZanthSuiteCommandEnvelope> judge(const std::string& text, ZanthSuiteApp app, SystemTime now,
                                                   double maxAgeSeconds) const;
    std::optional<std::string> claim(ZanthSuiteApp app) const;
    ZanthSuiteCommandEnvelope makeEnvelope(ZanthSuiteCommandKind kind, ZanthSuiteApp from, ZanthSuiteApp to,
                                           std::optional<std::int32_t> targetPID, std::optional<std::string> targetName,
                                           std::optional<std::string> payload) const;

    std::function<SystemTime()> now_;
    std::filesystem::path commandsDirectory_;
    mutable ObserverList<ZanthSuiteCommandEnvelope> superseded_;
    // Lets listener callbacks hold the bus weakly.
    struct Anchor;
    std::shared_ptr<Anchor> anchor_;
};

}  // namespace zanth
