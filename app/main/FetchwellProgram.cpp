#include "app/main/FetchwellProgram.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QObject>
#include <QSessionManager>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>
#include <unistd.h>

#include "app/desktop/DesktopServices.h"
#include "app/handover/InstanceClaim.h"
#include "app/handover/InstanceFolder.h"
#include "app/handover/UnsavedLinksFile.h"
#include "app/main/InstanceChannel.h"
#include "app/main/StateFolder.h"
#include "app/main/LaunchArguments.h"
#include "app/main/LaunchMode.h"
#include "app/main/ShutdownDeadline.h"
#include "kit-ui/design/QtMainQueue.h"
#include "app/main/TerminationSignals.h"
#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/shell/FetchwellApp.h"
#include "app/views/shell/FetchwellAppDelegate.h"
#include "app/views/shell/FetchwellQuitPath.h"
#include "app/views/shell/TrayAppearanceWatch.h"
#include "app/views/shell/WindowedDesktopServices.h"
#include "app/views/workspace/WorkspaceBanners.h"
#include "core/coordinator/DownloadCoordinator.h"
#include "core/coordinator/DownloadQueueStore.h"
#include "core/coordinator/StateWriteWatch.h"
#include "kit/log/ZanthAppLogger.h"
#include "kit/platform/XdgDirectories.h"

namespace fs = std::filesystem;

namespace fetchwell {

namespace {

// How long a later start keeps trying to reach an instance that holds the lock but does not
// answer yet (it is starting, or pausing everything before it quits).
constexpr std::chrono::seconds claimPatience{20};
// How long a start from another session waits for the state folder's holder to listen (it may
// have started a moment before) or to end.
constexpr std::chrono::seconds stateFolderPatience{10};

void say(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// A variable set empty is an unset one, as shells and service files leave them.
std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// Test hook: FETCHWELL_BRIDGE_PORT puts the bridge on another port so tests
// can run beside a real Fetchwell; zanthdl's --port is the matching switch on its side. A value
// that is no port is refused, as zanthdl refuses it: the default port would be another
// Fetchwell's bridge than the one meant. None after saying so.
std::optional<std::uint16_t> bridgePort() {
    const std::optional<std::string> value = environmentValue("FETCHWELL_BRIDGE_PORT");
    if (!value) return BrowserExtensionBridgeServer::defaultPort;
    if (auto port = parseBridgePort(*value)) return *port;
    say("fetchwell: FETCHWELL_BRIDGE_PORT=" + *value + " is not a port (digits 1 to 65535 expected).");
    return std::nullopt;
}

// What stderr has said of the bridge so far.
enum class BridgeTold { nothing, off, on };

// Once at start, on or off; a bridge that was off and comes up on a later try (its port freed) is
// told once more.
void announceBridge(const FetchwellViewModel& model, const std::string& how, BridgeTold& told) {
    if (told == BridgeTold::on) return;
    if (model.browserBridgeRunning()) {
        const std::string address = "127.0.0.1:" + std::to_string(model.browserBridgePort());
        say(told == BridgeTold::off ? "fetchwell: bridge on " + address
                                    : "Fetchwell running " + how + "; bridge on " + address);
        told = BridgeTold::on;
    } else if (told == BridgeTold::nothing && model.browserBridgeError()) {
        told = BridgeTold::off;
        say("Fetchwell running " + how + "; bridge off: " + *model.browserBridgeError());
    }
}

// Windowless, nobody sees the window's banner: stderr and the log say once when saving stops, in
// the banner's words, and once when it works again, not at every failed try.
void tellSaving(const FetchwellViewModel& model, bool& notSaving) {
    const std::optional<std::string>& problem = model.stateSaveProblem();
    if (problem.has_value() == notSaving) return;
    notSaving = problem.has_value();
    std::string line = "Downloads are being saved to disk again";
    if (problem) {
        WorkspaceBannerInputs inputs;
        inputs.stateSaveProblem = problem;
        for (const WorkspaceBanner& banner : workspaceBanners(inputs, QColor())) {
            if (banner.kind == WorkspaceBannerKind::stateNotSaved) line = banner.title + ". " + banner.detail;
        }
    }
    say("fetchwell: " + line);
    zanth::ZanthAppLogger::shared("Fetchwell")
        .log(problem ? zanth::ZanthLogLevel::error : zanth::ZanthLogLevel::info, "state", line);
}

// The downloads of the state file a start left out, and where the file is kept as it was: the
// log names each with its error, this line the first.
std::string leftOutDownloads(const std::vector<std::string>& skipped, const std::optional<fs::path>& kept) {
    std::string line = skipped.size() == 1 ? std::string("an unreadable download was")
                                           : std::to_string(skipped.size()) + " unreadable downloads were";
    line += " left out of state.json";
    line += kept ? " and kept in " + kept->string() : std::string("; no copy of the file could be kept");
    line += " (" + skipped.front();
    if (skipped.size() > 1) line += ", and " + std::to_string(skipped.size() - 1) + " more";
    return line + ")";
}

std::string describe(LaunchMode mode) {
    switch (mode) {
        case LaunchMode::window: return "with its window";
        case LaunchMode::background: return "in the background";
        case LaunchMode::windowless: return "windowless";
    }
    return "windowless";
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
    LaunchArguments arguments = parseLaunchArguments(words, workingDirectory);
    // What cannot be read is said here, by the start it was given to, and the rest goes on.
    const std::vector<std::string> refused = takeOutUnreadable(arguments);
    for (const std::string& reason : refused) say("fetchwell: " + reason);

    // A later start hands its links and files to the running one and ends, without reaching
    // for the display; a plain one also asks it to bring its window forward.
    const PrivateFolder folder = instanceFolder();
    if (!folder.path) {
        say("fetchwell: " + folder.error);
        return 1;
    }
    const InstanceMessage opened{arguments.urls, arguments.files, !arguments.background};
    InstanceClaim claim =
        claimInstance(*folder.path, opened, claimPatience, [] { return takePendingTerminationSignal(); });
    if (claim.forwarded) return refused.empty() ? 0 : 1;
    if (!claim.lock) {
        say("fetchwell: " + claim.error);
        return 1;
    }
    // Runtime folders differ between sessions (cron, su, ssh); the state folder does not.
    const fs::path ownSocket = *folder.path / std::string(instanceSocketName);
    const fs::path stateFolder = DownloadQueueStore::defaultBaseDirectory();
    StateFolderClaim stateClaim = claimStateFolder(stateFolder, ownSocket, opened, stateFolderPatience,
                                                   [] { return takePendingTerminationSignal(); });
    if (stateClaim.forwarded) return refused.empty() ? 0 : 1;
    if (!stateClaim.lock) {
        say("fetchwell: " + stateClaim.error);
        return 1;
    }

    // With no display there is no window to make: the bridge, the coordinator and the timers
    // run on a core event loop.
    const bool hasDisplay =
        displayReachable(environmentValue("DISPLAY"), environmentValue("WAYLAND_DISPLAY"), zanth::xdg::runtimeDir());
    std::unique_ptr<QCoreApplication> application;
    if (hasDisplay) {
        application = std::make_unique<QApplication>(argc, argv);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName("Fetchwell");
    const LaunchPlan plan = planLaunch(arguments.background, hasDisplay, hasDisplay && systemTrayIsAvailable());
    auto mainQueue = std::make_shared<zanth::QtMainQueue>();
    zanth::MainQueue::install(mainQueue);

    // Set once the pieces exist; until then a request has nowhere to go.
    FetchwellQuitPath* quitPath = nullptr;
    std::unique_ptr<FetchwellApp> app;
    auto requestQuit = [&quitPath](QuitOrigin origin) {
        if (quitPath) quitPath->request(origin);
    };

    InstanceServer server(*folder.path / std::string(instanceSocketName),
                          [&app](InstanceMessage message, InstanceServer::Reply reply) {
                              if (!FetchwellViewModel::hasShared()) {
                                  reply(InstanceUnsaved("Fetchwell is quitting; start it again once it has ended"));
                                  return;
                              }
                              const bool activate = message.activate;
                              handOverToViewModel(FetchwellViewModel::shared(), std::move(message), std::move(reply));
                              if (app && activate) app->delegate().applicationShouldHandleReopen();
                          });
    std::string listenError;
    if (!server.listen(&listenError)) {
        say("fetchwell: " + listenError);
        return 1;
    }
    // The note in the state folder tells a start from another session where to hand its links.
    // A state folder renamed or replaced meanwhile is followed: the next start reads the path,
    // which this process still owns, so its state is written there again.
    QTimer noteCheck;
    QObject::connect(&noteCheck, &QTimer::timeout, &noteCheck,
                     [&stateClaim, stateFolder, note = stateFolder / std::string(stateFolderLockName),
                      holder = encodeStateFolderHolder({static_cast<long>(::getpid()), ownSocket}),
                      lastError = std::string()]() mutable {
                         std::string error;
                         if (stateClaim.lock->followPath(stateFolder, note, holder, &error)) {
                             lastError.clear();
                             const bool written = FetchwellViewModel::hasShared() &&
                                                  FetchwellViewModel::shared().coordinator().rewriteStateFile();
                             say("fetchwell: the state folder " + stateFolder.string() +
                                 " was moved or replaced; the state is " +
                                 (written ? "written there again" : "kept in memory until it can be written there"));
                         } else if (!error.empty() && error != lastError) {
                             lastError = error;
                             say("fetchwell: the state folder " + stateFolder.string() +
                                 " was moved or replaced and cannot be taken: " + error);
                         }
                         stateClaim.lock->restoreNote(note, holder);
                     });
    noteCheck.start(std::chrono::seconds(2));

    FetchwellViewModel::Options options;
    const std::optional<std::uint16_t> chosenPort = bridgePort();
    if (!chosenPort) return 1;
    options.bridgePort = *chosenPort;
    // Handed links the state folder cannot keep at a quit go where a later start's unsaved links go.
    options.writeLinksAside = [aside = *folder.path](const std::vector<std::string>& links, std::string& why) {
        return writeUnsavedLinksFile(aside, links, why);
    };
    auto shellTarget = std::make_shared<WindowedShellTarget>();
    // The end-of-queue "quit" takes the same path as a signal.
    if (plan.mode == LaunchMode::windowless) {
        options.desktop = DesktopServices::headless([&requestQuit] { requestQuit(QuitOrigin::automation); });
        // Nobody could answer a sheet: what one would offer is queued, and each link is told.
        options.sheetsShown = false;
        options.intakeReport = [](const std::string& line) { say("fetchwell: " + line); };
    } else {
        shellTarget->quit = [&requestQuit] { requestQuit(QuitOrigin::automation); };
        options.desktop = windowedDesktopServices(shellTarget);
    }
    int exitCode = 0;
    // Set once the event loop has ended through a quit: the quit's own deadline bounds the rest.
    std::optional<ShutdownDeadline> teardownDeadline;
    try {
        FetchwellViewModel::configureShared(std::move(options));
        FetchwellViewModel& model = FetchwellViewModel::shared();
        // The log alone is not seen by whoever started the program.
        if (auto aside = model.coordinator().movedAsideStateFile()) {
            say("fetchwell: the unreadable state.json was moved aside to " + aside->string());
        }
        if (const std::vector<std::string>& skipped = model.coordinator().skippedStateTasks(); !skipped.empty()) {
            say("fetchwell: " + leftOutDownloads(skipped, model.coordinator().keptStateFileCopy()));
        }

        FetchwellQuitPath::Hooks hooks;
        // A start from now on waits for this process to end and then becomes the instance; one
        // whose links were taken hears at the end where they are.
        hooks.onBegin = [&server] { server.stopListening(); };
        hooks.log = [](const std::string& line) { say("fetchwell: " + line); };
        if (plan.mode != LaunchMode::windowless) {
            hooks.confirm = [&app, &model](const QuitQuestion& question) {
                QWidget* parent = app && app->mainWindow().isVisible() ? &app->mainWindow() : nullptr;
                return askToQuitWhileDownloading(question, model.language(), parent);
            };
        }
        FetchwellQuitPath quit(model, std::move(hooks));
        quitPath = &quit;

        BridgeTold told = BridgeTold::nothing;
        const std::string how = describe(plan.mode);
        auto announce = [&model, &told, how] { announceBridge(model, how, told); };
        QObject::connect(&model, &FetchwellViewModel::browserBridgeRunningChanged, &model, announce);
        QObject::connect(&model, &FetchwellViewModel::browserBridgeErrorChanged, &model, announce);
        announce();

        bool notSaving = false;
        if (plan.mode == LaunchMode::windowless) {
            auto tell = [&model, &notSaving] { tellSaving(model, notSaving); };
            QObject::connect(&model, &FetchwellViewModel::stateSaveProblemChanged, &model, tell);
            tell();
        }

        TerminationSignalWatcher watcher([&requestQuit](int) { requestQuit(QuitOrigin::signal); });
        if (!watcher.isWatching()) say("fetchwell: cannot watch SIGTERM and SIGINT; they will wait until exit");

        // The session ends: no question, everything paused and saved. aboutToQuit also covers an
        // end of the event loop that did not come through the quit path.
        QObject::connect(application.get(), &QCoreApplication::aboutToQuit, &quit,
                         [&requestQuit] { requestQuit(QuitOrigin::session); });
        if (plan.mode != LaunchMode::windowless) {
            QObject::connect(qGuiApp, &QGuiApplication::commitDataRequest, &quit,
                             [&requestQuit](QSessionManager&) { requestQuit(QuitOrigin::session); });

            FetchwellApp::Options appOptions{plan.trayIcon};
            appOptions.trayAvailable = systemTrayIsAvailable;
            app = std::make_unique<FetchwellApp>(model, quit, appOptions);
            shellTarget->bringForward = [&app] { app->delegate().applicationShouldHandleReopen(); };
            shellTarget->mainWindow = [&app]() -> QWidget* { return &app->mainWindow(); };
            if (plan.reportNoTray) {
                say("fetchwell: the desktop has no system tray yet; the icon appears once one starts, or start "
                    "Fetchwell again without --background to see the window");
            }
            app->delegate().applicationDidFinishLaunching(plan.mode == LaunchMode::background);
        }

        if (!opened.urls.empty() || !opened.files.empty()) {
            QMetaObject::invokeMethod(
                application.get(),
                [&app, &model, opened] {
                    if (app) {
                        app->delegate().openOpened(opened.urls, opened.files, false);
                    } else {
                        handOverOpened(model, opened.urls, opened.files);
                    }
                },
                Qt::QueuedConnection);
        }
        exitCode = QCoreApplication::exec();
        if (auto deadline = quit.deadline()) {
            // A state write that still goes on then is waited for as long as it does; one that
            // goes no further for the quit's stall patience is not. Once the coordinator has
            // ended, what is left of the teardown gets as long as a write would.
            teardownDeadline.emplace(
                *deadline, [quitStatus = exitCode] { endWithoutWaitingFurther(quitStatus); },
                stateWriteGoesOn(StateWriteWatch::quitStallPatience), std::chrono::milliseconds(250));
        }

        if (app) app->delegate().applicationWillTerminate();
        shellTarget->bringForward = nullptr;
        shellTarget->mainWindow = nullptr;
        app.reset();
        quitPath = nullptr;
    } catch (const std::exception& error) {
        say(std::string("fetchwell: ") + error.what());
        exitCode = 1;
    }
    quitPath = nullptr;
    app.reset();

    server.stopListening();
    // The view model, then the coordinator, which flushes the state file.
    try {
        FetchwellViewModel::releaseShared();
    } catch (const std::exception& error) {
        say(std::string("fetchwell: while saving: ") + error.what());
        exitCode = 1;
    }
    // After the view model's end, which tells the later starts still waiting where their links are.
    server.close();
    // The quit's save failed (it was told on stderr): not an end to report as a success.
    if (DownloadCoordinator::stateNotSavedAtQuit()) exitCode = 1;
    mainQueue->close();
    teardownDeadline.reset();
    return exitCode;
}

}  // namespace fetchwell
