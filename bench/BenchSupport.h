#pragma once

// What the benchmarks share: summaries of timings, and for the window benchmarks an event loop
// that sleeps while idle, a paint watch and a private home.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#ifdef QT_WIDGETS_LIB
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#endif

namespace fetchwell::bench {

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline double worst(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

// HOME and the XDG folders inside `folder`, so a run never touches the user's own.
inline void useFolderAsHome(const std::filesystem::path& folder) {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const std::filesystem::path path = folder / name;
        std::filesystem::create_directories(path);
        ::setenv(name, path.c_str(), 1);
    }
}

#ifdef QT_WIDGETS_LIB
// Runs the event loop until `done` holds or `limitMs` passes, sleeping while there is nothing to
// do (a spinning loop would be counted as the window's own cost).
template <typename Done>
bool pump(Done done, int limitMs, int wakeMs = 5) {
    QElapsedTimer timer;
    timer.start();
    QTimer wake;
    wake.start(wakeMs);
    while (!done()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Notes when a widget has finished a paint.
class PaintWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            QObject::eventFilter(watched, event);
            painted = true;
        }
        return false;
    }
    bool painted = false;
};
#endif

}  // namespace fetchwell::bench
