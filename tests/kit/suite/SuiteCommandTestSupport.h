#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kit/platform/MainQueue.h"
#include "kit/suite/ZanthSuiteApp.h"
#include "tests/support/PrivateDBus.h"
#include "tests/support/TestSupport.h"

namespace fetchwell::test::suite {

// A wall-clock time for the suite's stamps and ages: tests set their clocks to it and move from
// there, so no test depends on the time of day.
inline constexpr std::chrono::system_clock::time_point kSuiteTestTime =
    std::chrono::sys_days{std::chrono::year{2024} / 3 / 9} + std::chrono::hours{14} + std::chrono::minutes{30};

// A desktop that reports a chosen list of running programs and records what it was asked to do.
struct FakeWorkspace : zanth::ZanthSuiteWorkspace {
    std::mutex mutex;
    std::vector<zanth::ZanthRunningApplication> running;
    bool activateResult = true;
    bool openResult = true;
    std::vector<std::string> activated;  // bundle identifiers
    std::vector<std::pair<std::filesystem::path, bool>> opened;

    std::vector<zanth::ZanthRunningApplication> runningApplications() override {
        std::lock_guard lock(mutex);
        return running;
    }
    bool activate(const zanth::ZanthRunningApplication& app) override {
        std::lock_guard lock(mutex);
        activated.push_back(app.bundleIdentifier.value_or(""));
        return activateResult;
    }
    bool openApplication(const std::filesystem::path& location, bool activates) override {
        std::lock_guard lock(mutex);
        opened.emplace_back(location, activates);
        return openResult;
    }
};

// Installs a fake workspace for the scope.
struct ScopedWorkspace {
    std::shared_ptr<FakeWorkspace> fake = std::make_shared<FakeWorkspace>();
    ScopedWorkspace() { zanth::ZanthSuiteWorkspace::install(fake); }
    ~ScopedWorkspace() { zanth::ZanthSuiteWorkspace::install(nullptr); }
    ScopedWorkspace(const ScopedWorkspace&) = delete;
    ScopedWorkspace& operator=(const ScopedWorkspace&) = delete;
    void setRunning(std::vector<zanth::ZanthRunningApplication> apps) {
        std::lock_guard lock(fake->mutex);
        fake->running = std::move(apps);
    }
};

// A manual main queue for the scope; pumpUntil runs posted work until the predicate holds.
struct ScopedMainQueue {
    std::shared_ptr<zanth::ManualMainQueue> queue = std::make_shared<zanth::ManualMainQueue>();
    ScopedMainQueue() { zanth::MainQueue::install(queue); }
    ~ScopedMainQueue() { zanth::MainQueue::install(std::make_shared<zanth::ManualMainQueue>()); }
    ScopedMainQueue(const ScopedMainQueue&) = delete;
    ScopedMainQueue& operator=(const ScopedMainQueue&) = delete;
    template <typename Predicate>
    bool pumpUntil(Predicate done, std::chrono::milliseconds limit = kStatePatience) {
        return waitUntil(
            [&] {
                queue->pump();
                return done();
            },
            limit);
    }
};

// A private session bus for this test process (started once, ended at exit); empty when the
// daemon is not installed.
class PrivateSessionBus {
public:
    static const std::string& address() {
        static PrivateDBusDaemon bus;
        return bus.address();
    }
};

}  // namespace fetchwell::test::suite
