#pragma once

#include <functional>
#include <mutex>

#include "kit/platform/MainQueue.h"

namespace zanth {

// The kit's main queue on Qt's event loop: work posted from any thread runs on the thread of
// the QCoreApplication. Once closed (the application is about to go), posted work is dropped.
class QtMainQueue : public MainQueue {
public:
    void post(std::function<void()> work) override;
    void close();

private:
    std::mutex mutex_;
    bool closed_ = false;
};

}  // namespace zanth
