#pragma once

// What the list benchmarks share: the reads a health answer makes, taken from another thread.

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

#include "core/coordinator/DownloadCoordinator.h"

namespace fetchwell::bench {

// Reads what a health answer reads (the task list and the settings, under the coordinator's
// lock) every `every`, noting the slowest.
class HealthReads {
public:
    explicit HealthReads(DownloadCoordinator& coordinator,
                         std::chrono::milliseconds every = std::chrono::milliseconds(20))
        : thread_([this, &coordinator, every](std::stop_token stop) {
              using Clock = std::chrono::steady_clock;
              while (!stop.stop_requested()) {
                  const auto start = Clock::now();
                  const auto tasks = coordinator.currentTasksSnapshot();
                  const FetchwellSettings settings = coordinator.currentSettings();
                  const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                  double seen = slowest_.load();
                  while (took > seen && !slowest_.compare_exchange_weak(seen, took)) {}
                  std::this_thread::sleep_for(every);
              }
          }) {}
    double slowestMs() const { return slowest_.load(); }

private:
    std::atomic<double> slowest_{0};
    std::jthread thread_;
};

}  // namespace fetchwell::bench
