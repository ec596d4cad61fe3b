#include "app/desktop/DesktopServices.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include <systemd/sd-bus.h>

#include "kit/platform/ChildProcess.h"
#include "kit/platform/FileManager.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/UniqueFd.h"

namespace fetchwell {

namespace {

constexpr const char* kPlainTextType = "public.utf8-plain-text";

// logind answers at once when it answers at all; a hung bus must not hold the main thread long.
constexpr std::uint64_t kLogindCallTimeoutMicroseconds = 3'000'000;

// An inhibitor lock of logind: held while the descriptor is open.
class LogindSleepInhibition : public SleepInhibition {
public:
    explicit LogindSleepInhibition(int fd) : fd_(fd) {}

private:
    zanth::UniqueFd fd_;
};

sd_bus* openSystemBus() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return nullptr;
    sd_bus_set_method_call_timeout(bus, kLogindCallTimeoutMicroseconds);
    return bus;
}

}  // namespace

// --- MemoryClipboard ------------------------------------------------------------------------------

std::int64_t MemoryClipboard::changeCount() const {
    std::lock_guard lock(mutex_);
    return changeCount_;
}

std::vector<std::string> MemoryClipboard::types() const {
    std::lock_guard lock(mutex_);
    return types_;
}

std::optional<std::string> MemoryClipboard::plainText() const {
    std::lock_guard lock(mutex_);
    return text_;
}

void MemoryClipboard::setPlainText(const std::string& text) {
    std::lock_guard lock(mutex_);
    text_ = text;
    types_ = {kPlainTextType};
    ++changeCount_;
}

void MemoryClipboard::simulateCopy(std::optional<std::string> text, std::vector<std::string> types) {
    std::lock_guard lock(mutex_);
    // Text on a clipboard always declares the plain-text type beside its markers.
    if (text && std::find(types.begin(), types.end(), kPlainTextType) == types.end()) {
        // Appended and rotated to the front: GCC 12 sees a null pointer inside vector::insert at
        // begin() (-Wnull-dereference) that cannot happen.
        types.emplace_back(kPlainTextType);
        std::rotate(types.begin(), types.end() - 1, types.end());
    }
    text_ = std::move(text);
    types_ = std::move(types);
    ++changeCount_;
}

// --- SystemWorkspace ------------------------------------------------------------------------------

void Workspace::ReporterBox::report(WorkspaceFailure failure) {
    FailureReporter copy;
    {
        std::lock_guard lock(mutex);
        copy = reporter;
    }
    if (copy) copy(failure);
}

void Workspace::setFailureReporter(FailureReporter reporter) {
    std::lock_guard lock(reporter_->mutex);
    reporter_->reporter = std::move(reporter);
}

void Workspace::reportFailure(WorkspaceFailure failure) const { reporter_->report(failure); }

namespace {

// Text fit to be the one argument of xdg-open: never read as an option, no control characters.
bool isSafeOpenerArgument(const std::string& url) {
    if (url.empty() || url.front() == '-') return false;
    if (!zanth::text::isValidUtf8(url)) return false;
    std::size_t i = 0;
    while (i < url.size()) {
        auto c = zanth::text::nextCodePoint(url, i);
        if (!c || zanth::text::isControlOrFormat(*c)) return false;
    }
    return true;
}

// -1 when the program could not be started.
pid_t spawnOpener(const std::vector<std::string>& arguments) {
    try {
        return zanth::startChildProcess(arguments);
    } catch (const std::exception&) {
        return -1;
    }
}

// Watches an opener: it failed when it exits with a failure within the verdict window; one
// still running then started a program in the foreground, which counts as success.
void whenOpenerFails(pid_t pid, std::function<void()> failed) {
    zanth::watchChild(pid, SystemWorkspace::openerVerdictWindow,
                      [failed = std::move(failed)](std::optional<int> status) {
                          if (status && !(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)) failed();
                      });
}

// Runs the check on its own thread; without a thread it runs here.
void inBackground(const SystemWorkspace::ThreadStart& start, std::function<void()> work) {
    // Held here too: a start that fails may already have taken its copy.
    const auto kept = std::make_shared<std::function<void()>>(std::move(work));
    try {
        if (start) {
            start([kept] { (*kept)(); });
        } else {
            std::thread([kept] { (*kept)(); }).detach();
        }
    } catch (const std::system_error&) {
        (*kept)();
    }
}

// xdg-open on a folder: a missing opener and one that found nothing to show it with are told apart.
void openFolderChecked(const std::filesystem::path& folder, std::function<void(WorkspaceFailure)> report) {
    const pid_t pid = spawnOpener({"xdg-open", folder.string()});
    if (pid < 0) return report(WorkspaceFailure::noOpener);
    whenOpenerFails(pid, [report = std::move(report)] { report(WorkspaceFailure::noFileManager); });
}

}  // namespace

bool SystemWorkspace::openURL(const std::string& url) {
    if (!isSafeOpenerArgument(url)) return false;
    const pid_t pid = spawnOpener({"xdg-open", url});
    if (pid < 0) return false;
    const WorkspaceFailure failure =
        url.rfind("file:", 0) == 0 ? WorkspaceFailure::noApplication : WorkspaceFailure::noBrowser;
    whenOpenerFails(pid, [box = reporterBox(), failure] { box->report(failure); });
    return true;
}

void SystemWorkspace::revealFile(const std::filesystem::path& file) {
    inBackground(startThread_, [box = reporterBox(), file] {
        if (zanth::desktop::showItemOverSessionBus(file)) return;
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
        openFolderChecked((ec ? file : absolute).parent_path(), [box](WorkspaceFailure f) { box->report(f); });
    });
}

void SystemWorkspace::openFolder(const std::filesystem::path& folder) {
    openFolderChecked(folder, [box = reporterBox()](WorkspaceFailure f) { box->report(f); });
}

// --- LogindSystemPower ----------------------------------------------------------------------------

std::unique_ptr<SleepInhibition> LogindSystemPower::inhibitIdleSleep(const std::string& reason) {
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex_);
        if (lastRefusal_ && now - *lastRefusal_ < refusalBackoff) return nullptr;
    }
    int heldFd = -1;
    if (sd_bus* bus = openSystemBus()) {
        sd_bus_error error{};  // SD_BUS_ERROR_NULL; the macro is C, not C++
        sd_bus_message* reply = nullptr;
        int r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                   "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", "sleep:idle",
                                   "Fetchwell", reason.c_str(), "block");
        int fd = -1;
        // The reply owns the descriptor it carries: keep our own copy before the reply goes.
        if (r >= 0 && sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) heldFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_flush_close_unref(bus);
    }
    std::lock_guard lock(mutex_);
    if (heldFd < 0) {
        lastRefusal_ = now;
        return nullptr;
    }
    lastRefusal_.reset();
    return std::make_unique<LogindSleepInhibition>(heldFd);
}

void LogindSystemPower::suspendNow() {
    sd_bus* bus = openSystemBus();
    if (bus == nullptr) return;
    sd_bus_error error{};  // SD_BUS_ERROR_NULL; the macro is C, not C++
    sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                       "Suspend", &error, nullptr, "b", 0);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
}

// --- IdleSleepGuard -------------------------------------------------------------------------------

void IdleSleepGuard::begin(const std::string& reason) {
    if (activityToken || !power_) return;
    activityToken = power_->inhibitIdleSleep(reason);
}

// --- DesktopServices ------------------------------------------------------------------------------

DesktopServices DesktopServices::headless(std::function<void()> quit) {
    DesktopServices services;
    services.clipboard = std::make_shared<MemoryClipboard>(false);
    services.shell = std::make_shared<HeadlessApplicationShell>(std::move(quit));
    services.workspace = std::make_shared<SystemWorkspace>();
    services.folderChooser = std::make_shared<NoFolderChooser>();
    services.power = std::make_shared<LogindSystemPower>();
    services.dockBadge = std::make_shared<DockProgressBadgeService>();
    services.quickLook = QuickLookPreviewController::shared();
    return services;
}

}  // namespace fetchwell
