#include "app/desktop/DesktopEntryLaunch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "kit/localization/ZanthText.h"
#include "kit/platform/FileIO.h"
#include "kit/platform/FileManager.h"

extern char** environ;

namespace fetchwell::desktop_launch {

namespace fs = std::filesystem;

OpenItem OpenItem::file(const fs::path& file) {
    std::error_code ec;
    fs::path absolute = fs::absolute(file, ec);
    if (ec) absolute = file;
    absolute = absolute.lexically_normal();
    return {{absolute.string(), zanth::desktop::fileURIForPath(absolute)}};
}

OpenItem OpenItem::link(std::string url) { return {{url, url}}; }

bool openItemWithApplication(const fs::path& location, const OpenItem& item) {
    try {
        return zanth::startDesktopApplication(location, item);
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

std::optional<std::vector<std::string>> launchArguments(const fs::path& location, const OpenItem& item) {
    if (location.extension() == ".desktop") {
        auto text = zanth::readFileIfPresent(location);
        if (!text) return std::nullopt;
        return zanth::desktopEntryExecArguments(*text, location, item);
    }
    return std::vector<std::string>{location.string(), item.path};
}

// Started as the kit starts detached programs (own session, standard streams on /dev/null, no
// inherited descriptors), but the caller keeps the child to reap.
pid_t spawnInOwnSession(const std::vector<std::string>& arguments) {
    if (arguments.empty() || arguments.front().empty()) return -1;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes,
                             static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

LaunchOutcome describeExit(int status) {
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 0) return std::nullopt;
        const std::string code = std::to_string(WEXITSTATUS(status));
        return zanth::zanthText("The program exited with status " + code + ".",
                                "Program " + code + " durum koduyla sonlandı.");
    }
    const std::string signal = std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return zanth::zanthText("The program was ended by signal " + signal + ".",
                            "Program " + signal + " sinyaliyle sonlandırıldı.");
}

}  // namespace

void openItemWithApplicationWatched(const fs::path& location, const OpenItem& item, std::chrono::milliseconds watch,
                                    std::function<void(LaunchOutcome)> done) {
    const auto notStarted = [] {
        return zanth::zanthText("The program could not be started.", "Program başlatılamadı.");
    };
    std::optional<std::vector<std::string>> arguments;
    try {
        arguments = launchArguments(location, item);
    } catch (const std::exception&) {
        arguments.reset();
    }
    const pid_t pid = arguments && !arguments->empty() ? spawnInOwnSession(*arguments) : -1;
    if (pid < 0) {
        if (done) done(notStarted());
        return;
    }
    auto report = std::make_shared<std::function<void(LaunchOutcome)>>(std::move(done));
    auto watcher = [pid, watch, report] {
        const auto& finish = *report;
        const auto deadline = std::chrono::steady_clock::now() + watch;
        int status = 0;
        for (;;) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                if (finish) finish(describeExit(status));
                return;
            }
            if (r < 0 && errno != EINTR) {
                if (finish) finish(std::nullopt);
                return;
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (finish) finish(std::nullopt);
        // Still running: it is the user's program now; only reaped.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    };
    try {
        std::thread(std::move(watcher)).detach();
    } catch (const std::system_error&) {
        // No thread to watch it: it started, which is all that can be said.
        if (*report) (*report)(std::nullopt);
    }
}

}  // namespace fetchwell::desktop_launch
