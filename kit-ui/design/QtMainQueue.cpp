#include "kit-ui/design/QtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace zanth {

void QtMainQueue::post(std::function<void()> work) {
    if (!work) return;
    // Held while posting, so close() cannot pass while the application is being reached.
    std::lock_guard lock(mutex_);
    QCoreApplication* application = QCoreApplication::instance();
    if (closed_ || application == nullptr) return;
    QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
}

void QtMainQueue::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

}  // namespace zanth
