#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace zanth {

// The application's main thread, as kit and core code see it: they post work here and never
// assume which event loop runs it. The app binds it to Qt's loop; tests use the manual queue
// and pump it by hand.
class MainQueue {
public:
    virtual ~MainQueue() = default;
    virtual void post(std::function<void()> work) = 0;

    // The process's main queue. Until one is installed, a ManualMainQueue stands in.
    static MainQueue& shared();
    static void install(std::shared_ptr<MainQueue> queue);
};

// Collects posted work until pump() runs it on the calling thread.
class ManualMainQueue : public MainQueue {
public:
    void post(std::function<void()> work) override;
    // Runs everything posted so far, including work posted by that work; returns how many ran.
    std::size_t pump();
    std::size_t pending() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> work_;
};

}  // namespace zanth
