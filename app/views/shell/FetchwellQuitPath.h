#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model/DownloadTaskRecord.h"

namespace fetchwell {

class FetchwellViewModel;

// Who asks the program to end.
enum class QuitOrigin {
    user,        // Ctrl+Q, the Quit item, the platform's quit request
    session,     // the desktop session ends
    signal,      // SIGTERM or SIGINT
    automation,  // the end-of-queue "quit" action
};

// What a user's quit would cost, told before it goes ahead.
struct QuitQuestion {
    std::vector<DownloadTaskRecord> active;  // running or queued
    // While the state folder takes no writes: why, and the downloads its state file lacks (gone
    // if Fetchwell ends now).
    std::optional<std::string> saveProblem;
    std::vector<DownloadTaskRecord> unsaved;
    // How many links handed over from outside the held-links file lacks, and the file of their
    // own they are listed in for the quit (none: they are lost with the program).
    std::size_t linksNotKept = 0;
    std::optional<std::filesystem::path> linksFile{};
};

// The one way out, shared by every origin: pause everything and write the state, then end the
// event loop. Only the user's own quit asks first, and only while downloads are active or queued or
// while downloads would be lost with the state that cannot be saved.
// The first request that goes ahead wins; later ones change nothing. Main thread.
class FetchwellQuitPath : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // Asked on a user's quit with downloads running or queued, or not in the state file that
        // cannot be written: true goes on, false keeps everything running. Empty: never asks.
        std::function<bool(const QuitQuestion& question)> confirm;
        // Runs once when the quit goes ahead, before the pause (e.g. stop taking forwarded starts).
        std::function<void()> onBegin;
        // Ends the event loop; empty: QCoreApplication::exit(0).
        std::function<void()> exit;
        std::function<void(const std::string&)> log;
        // Pauses everything and writes the state, then runs its argument; empty: the view
        // model's prepareForTermination.
        std::function<void(std::function<void()> done)> prepare;
        // How long the whole quit may take, the pause and what follows the event loop, before the
        // program ends without waiting further.
        std::chrono::milliseconds patience{20'000};
        // The same for SIGTERM and SIGINT: whoever sends them (a service manager, the session's
        // end) waits about this long before killing outright.
        std::chrono::milliseconds signalPatience{10'000};
        // The clock the quit's deadline is read on; empty: the steady clock.
        std::function<std::chrono::steady_clock::time_point()> now;
    };

    FetchwellQuitPath(FetchwellViewModel& viewModel, Hooks hooks, QObject* parent = nullptr);
    ~FetchwellQuitPath() override;

    // True when the quit goes ahead (now or already); false when the user kept the program
    // running, or for a user's request while the question is already on screen.
    bool request(QuitOrigin origin);

    bool isQuitting() const { return quitting_; }
    // When the quit that went ahead must be over, teardown included; none before one did.
    std::optional<std::chrono::steady_clock::time_point> deadline() const { return deadline_; }
    bool hasFinished() const { return finished_; }

private:
    void finish();

    FetchwellViewModel& viewModel_;
    Hooks hooks_;
    QTimer patienceTimer_;
    bool asking_ = false;
    bool quitting_ = false;
    bool finished_ = false;
    std::chrono::milliseconds patience_{};
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    // The pause's completion may arrive after this object is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace fetchwell
