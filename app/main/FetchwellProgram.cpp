#include "app/main/FetchwellProgram.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/desktop/DesktopServices.h"
#include "app/main/InstanceChannel.h"
#include "app/main/LaunchArguments.h"
#include "app/main/QtMainQueue.h"
#include "app/main/TerminationSignals.h"
#include "app/viewmodel/FetchwellViewModel.h"

namespace fs = std::filesystem;

namespace fetchwell {

namespace {

// How long a later start keeps trying to reach an instance that holds the lock but does not
// answer yet (it is starting, or pausing everything before it quits).
constexpr std::chrono::seconds claimPatience{20};

void say(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// Test hook: FETCHWELL_BRIDGE_PORT puts the bridge on another port (0: any free one) so tests
// can run beside a real Fetchwell; zanthdl's --port is the matching switch on its side.
std::uint16_t bridgePort() {
    const char* value = std::getenv("FETCHWELL_BRIDGE_PORT");
    if (value == nullptr) return BrowserExtensionBridgeServer::defaultPort;
    if (auto port = parseBridgePort(value)) return *port;
    say("fetchwell: ignoring FETCHWELL_BRIDGE_PORT=" + std::string(value) + " (digits 0 to 65535 expected)");
    return BrowserExtensionBridgeServer::defaultPort;
}

// Opened files all at once through the drop handling, then each other link in order.
void handOver(FetchwellViewModel& model, InstanceMessage message) {
    if (!message.files.empty()) model.handleDroppedContent({}, std::move(message.files));
    for (const std::string& url : message.urls) model.handleIncomingExternalURL(url);
}

// The one way out: the first request pauses everything and saves, then ends the loop; later
// requests while that runs change nothing.
class QuitPath {
public:
    explicit QuitPath(InstanceServer& server) : server_(server) {}

    void begin() {
        if (quitting_) return;
        quitting_ = true;
        // A start from now on waits for this process to end and then becomes the instance.
        server_.close();
        FetchwellViewModel::shared().prepareForTermination([] {
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
        });
    }

private:
    InstanceServer& server_;
    bool quitting_ = false;
};

void announceBridge(const FetchwellViewModel& model, bool& announced) {
    if (announced) return;
    if (model.browserBridgeRunning()) {
        announced = true;
        say("Fetchwell running windowless; bridge on 127.0.0.1:" + std::to_string(model.browserBridgePort()));
    } else if (model.browserBridgeError()) {
        announced = true;
        say("Fetchwell running windowless; bridge off: " + *model.browserBridgeError());
    }
}

}  // namespace

int runFetchwell(int argc, char** argv) {
    // Before anything can start a thread: every thread inherits the block, and the signals wait
    // for the watcher on the event loop instead of ending the process mid-write.
    blockTerminationSignals();

    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
    std::error_code ec;
    const fs::path workingDirectory = fs::current_path(ec);
    const LaunchArguments arguments = parseLaunchArguments(words, workingDirectory);

    // There is no window yet: Fetchwell always runs windowless on a core event loop, with or
    // without a display and with or without "--background"/"--headless"; the bridge, the
    // coordinator and the timers run as they will beside the window.
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName("Fetchwell");
    auto mainQueue = std::make_shared<QtMainQueue>();
    zanth::MainQueue::install(mainQueue);

    const PrivateFolder folder = instanceFolder();
    if (!folder.path) {
        say("fetchwell: " + folder.error);
        return 1;
    }
    InstanceMessage opened{arguments.urls, arguments.files};
    InstanceClaim claim =
        claimInstance(*folder.path, opened, claimPatience, [] { return takePendingTerminationSignal(); });
    if (claim.forwarded) return 0;
    if (!claim.lock) {
        say("fetchwell: " + claim.error);
        return 1;
    }

    InstanceServer server(*folder.path / std::string(instanceSocketName), [](InstanceMessage message) {
        if (FetchwellViewModel::hasShared()) handOver(FetchwellViewModel::shared(), std::move(message));
    });
    std::string listenError;
    if (!server.listen(&listenError)) {
        say("fetchwell: " + listenError);
        return 1;
    }

    QuitPath quitPath(server);
    FetchwellViewModel::Options options;
    options.bridgePort = bridgePort();
    // The end-of-queue "quit" takes the same path as a signal.
    options.desktop = DesktopServices::headless([&quitPath] { quitPath.begin(); });
    int exitCode = 0;
    try {
        FetchwellViewModel::configureShared(std::move(options));
        FetchwellViewModel& model = FetchwellViewModel::shared();
        // The log alone is not seen by whoever started a windowless program.
        if (auto aside = model.coordinator().movedAsideStateFile()) {
            say("fetchwell: the unreadable state.json was moved aside to " + aside->string());
        }

        bool announced = false;
        auto announce = [&model, &announced] { announceBridge(model, announced); };
        QObject::connect(&model, &FetchwellViewModel::browserBridgeRunningChanged, &model, announce);
        QObject::connect(&model, &FetchwellViewModel::browserBridgeErrorChanged, &model, announce);
        announce();

        TerminationSignalWatcher watcher([&quitPath](int) { quitPath.begin(); });
        if (!watcher.isWatching()) say("fetchwell: cannot watch SIGTERM and SIGINT; they will wait until exit");

        if (!opened.urls.empty() || !opened.files.empty()) {
            QMetaObject::invokeMethod(
                &application, [&model, opened] { handOver(model, opened); }, Qt::QueuedConnection);
        }
        exitCode = QCoreApplication::exec();
    } catch (const std::exception& error) {
        say(std::string("fetchwell: ") + error.what());
        exitCode = 1;
    }

    server.close();
    // The view model, then the coordinator, which flushes the state file.
    try {
        FetchwellViewModel::releaseShared();
    } catch (const std::exception& error) {
        say(std::string("fetchwell: while saving: ") + error.what());
        exitCode = 1;
    }
    mainQueue->close();
    return exitCode;
}

}  // namespace fetchwell
