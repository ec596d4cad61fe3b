/*
 * Turns a file or link into an argument list and starts another program with it, either once and
 * forgotten or watched for an early failure. The watched path goes from location to arguments, to
 * a child process, to a raw wait status, and last to a localized message. Exceptions thrown while
 * the program is being prepared or started end here, as false, -1 or a failure outcome.
 */
#include "app/desktop/DesktopEntryLaunch.h"

#include <fcntl.h>
#include <signal.h>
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
#include "kit/platform/ChildProcess.h"
#include "kit/platform/FileManager.h"

namespace fetchwell::desktop_launch {

namespace fs = std::filesystem;

// If the path cannot be made absolute, the given one is kept. Normalization is purely textual:
// "/a/b/../c" becomes "/a/c" without looking at symlinks.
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

// Nullopt means the desktop file could not be found. The suffix test is case-sensitive, so any
// other name is run as an executable itself.
std::optional<std::vector<std::string>> launchArguments(const fs::path& location, const OpenItem& item) {
    if (location.extension() == ".desktop") {
        auto text = zanth::readFileIfPresent(location);
        if (!text) return std::nullopt;
        return zanth::desktopEntryExecArguments(*text, location, item);
    }
    return std::vector<std::string>{location.string(), item.path};
}

// -1 when the program could not be started; the caller reaps the child.
pid_t spawnInOwnSession(const std::vector<std::string>& arguments) {
    try {
        return zanth::startChildProcess(arguments);
    } catch (const std::exception&) {
        return -1;
    }
}

// Takes the raw wait status, not an exit code, so the macros must decode it. Exit 0 gives no
// outcome, which is success; exit 3 gives a text naming 3.
LaunchOutcome describeExit(int status) {
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 0) return std::nullopt;
        const std::string code = std::to_string(WEXITSTATUS(status));
        return zanth::zanthText("The program exited with status " + code + ".",
                                "Program " + code + " durum koduyla sonlandı.");
    }
    // WTERMSIG means something only after WIFSIGNALED, hence the 0 otherwise.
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
    // An empty list has no program to run, so it joins missing arguments and a failed start on the
    // -1 path.
    const pid_t pid = arguments && !arguments->empty() ? spawnInOwnSession(*arguments) : -1;
    if (pid < 0) {
        // Runs before this function returns, so the caller must not hold a lock that the callback
        // takes.
        if (done) done(notStarted());
        return;
    }
    zanth::watchChild(pid, watch, [done = std::move(done)](std::optional<int> status) {
        // Still running when the watch ends: it is the user's program now.
        if (done) done(status ? describeExit(*status) : std::nullopt);
    });
}

}  // namespace fetchwell::desktop_launch
