/*
 * Toggles and follows a one-file preview, shown either by the previewer on the session bus or by a
 * window that a factory makes. togglePreview stores the file in the locked list and hands it to
 * present, which tries the bus first and the window second and remembers the surface that worked
 * in `current_`. Visibility, closing and selection changes then go through that pointer, which
 * owns nothing: the two unique_ptr members keep the surfaces. Each bus request opens its own
 * connection and blocks the calling thread until it is answered or times out.
 */
#include "app/desktop/QuickLookPreviewController.h"

#include <system_error>
#include <utility>

#include <systemd/sd-bus.h>

#include "kit/platform/FileManager.h"

namespace fetchwell {

namespace fs = std::filesystem;

namespace {

// sd-bus takes microseconds, so the 1000 ms limit becomes 1,000,000.
constexpr std::uint64_t kCallTimeoutMicroseconds =
    static_cast<std::uint64_t>(std::chrono::microseconds(DesktopPreviewerSurface::callTimeout).count());

// A session-bus connection for one request; none without a bus.
struct SessionBus {
    sd_bus* bus = nullptr;
    SessionBus() {
        // A failed open leaves null, which is what callers test before they send anything.
        if (sd_bus_open_user(&bus) < 0) bus = nullptr;
        if (bus != nullptr) sd_bus_set_method_call_timeout(bus, kCallTimeoutMicroseconds);
    }
    // sd-bus accepts null here, so a failed open needs no special case; otherwise queued messages
    // go out before the connection closes.
    ~SessionBus() { sd_bus_flush_close_unref(bus); }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
};

// Calls a previewer method and waits for its answer (at most the call timeout).
template <typename... Args>
bool callPreviewer(const char* method, const char* signature, Args... args) {
    SessionBus session;
    if (session.bus == nullptr) return false;
    sd_bus_error error{};  // SD_BUS_ERROR_NULL; the macro is C, not C++
    // The null in the reply position means only success or failure comes back. The arguments
    // travel as C varargs, so their types must match `signature`: "sib" needs a C string and two
    // ints.
    const int r =
        sd_bus_call_method(session.bus, DesktopPreviewerSurface::busName, DesktopPreviewerSurface::objectPath,
                           DesktopPreviewerSurface::interfaceName, method, &error, nullptr, signature, args...);
    sd_bus_error_free(&error);
    return r >= 0;
}

// The error_code overload reports failure as false instead of throwing. It follows links, so a
// link whose target is gone counts as missing.
bool fileExists(const fs::path& file) {
    std::error_code ec;
    return !file.empty() && fs::exists(file, ec);
}

std::mutex& factoryMutex() {
    static std::mutex mutex;
    return mutex;
}

// Hold factoryMutex() while using the returned reference; the static itself carries no lock.
QuickLookPreviewController::WindowFactory& installedFactory() {
    static QuickLookPreviewController::WindowFactory factory;
    return factory;
}

}  // namespace

// --- DesktopPreviewerSurface ---------------------------------------------------------------------

bool DesktopPreviewerSurface::isAvailable() {
    SessionBus session;
    if (session.bus == nullptr) return false;
    sd_bus_error error{};  // SD_BUS_ERROR_NULL; the macro is C, not C++
    sd_bus_message* reply = nullptr;
    int owned = 0;
    // The question goes to the bus daemon, not to the previewer, so asking does not start one. A
    // previewer that is installed but not running counts as unavailable.
    const int r = sd_bus_call_method(session.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s", busName);
    // A reply without a readable boolean counts as "no owner". sd-bus writes a 'b' into an int,
    // hence the type of `owned`.
    if (r >= 0 && sd_bus_message_read(reply, "b", &owned) < 0) owned = 0;
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return r >= 0 && owned != 0;
}

bool DesktopPreviewerSurface::show(const fs::path& file, bool bringToFront) {
    (void)bringToFront;  // the previewer decides about focus itself
    // Kept in a local because the call below is given a pointer into this string.
    const std::string uri = zanth::desktop::fileURIForPath(file);
    // No parent window to name (0), and never closed by a repeated show: toggling is ours.
    const bool shown = callPreviewer("ShowFile", "sib", uri.c_str(), 0, 0);
    // A failed call also clears the record, so isVisible then answers false without using the bus.
    visible_ = shown;
    return shown;
}

bool DesktopPreviewerSurface::isVisible() const {
    if (!visible_) return false;
    SessionBus session;
    if (session.bus == nullptr) return visible_ = false;
    sd_bus_error error{};  // SD_BUS_ERROR_NULL; the macro is C, not C++
    int shown = 0;
    const int r =
        sd_bus_get_property_trivial(session.bus, busName, objectPath, interfaceName, "Visible", &error, 'b', &shown);
    sd_bus_error_free(&error);
    // A previewer without the property keeps our own record; one that quit shows nothing.
    if (r >= 0) {
        visible_ = shown != 0;
    } else if (!isAvailable()) {
        visible_ = false;
    }
    return visible_;
}

void DesktopPreviewerSurface::close() {
    // The answer is ignored: the record is cleared even when the previewer no longer responds.
    if (visible_) callPreviewer("Close", "");
    visible_ = false;
}

// --- QuickLookPreviewController ------------------------------------------------------------------

QuickLookPreviewController::QuickLookPreviewController(std::unique_ptr<PreviewSurface> desktopPreviewer,
                                                       PreviewerProbe previewerAvailable, WindowFactory ownWindow)
    : desktopPreviewer_(desktopPreviewer ? std::move(desktopPreviewer) : std::make_unique<DesktopPreviewerSurface>()),
      previewerAvailable_(previewerAvailable ? std::move(previewerAvailable)
                                             : PreviewerProbe([] { return DesktopPreviewerSurface::isAvailable(); })),
      ownWindowFactory_(std::move(ownWindow)) {}

std::shared_ptr<QuickLookPreviewController> QuickLookPreviewController::shared() {
    // Built with default arguments, so it holds no factory of its own; present reads the installed
    // one when it first needs a window.
    static const std::shared_ptr<QuickLookPreviewController> controller =
        std::make_shared<QuickLookPreviewController>();
    return controller;
}

void QuickLookPreviewController::installWindowFactory(WindowFactory factory) {
    std::lock_guard guard(factoryMutex());
    // A controller that already made its window keeps it; the new factory matters only to those
    // that have none yet.
    installedFactory() = std::move(factory);
}

bool QuickLookPreviewController::isVisible() const { return current_ != nullptr && current_->isVisible(); }

std::size_t QuickLookPreviewController::numberOfPreviewItems() const {
    std::lock_guard guard(lock);
    return previewURLs.size();
}

std::optional<fs::path> QuickLookPreviewController::previewItem(std::ptrdiff_t index) const {
    std::lock_guard guard(lock);
    // The sign is tested before the cast to an unsigned type. With one file in the list, index 0
    // returns it, while -1 and 1 return nothing.
    if (index < 0 || static_cast<std::size_t>(index) >= previewURLs.size()) return std::nullopt;
    return previewURLs[static_cast<std::size_t>(index)];
}

// Takes `lock`, which is not recursive, so callers must have released it.
void QuickLookPreviewController::setPreviewURLs(const fs::path& file) {
    std::lock_guard guard(lock);
    previewURLs = {file};
}

// Only the pointer is dropped. The surface object stays with its owner and can show again, and the
// file list is left as it is.
void QuickLookPreviewController::closeCurrent() {
    if (current_ != nullptr) current_->close();
    current_ = nullptr;
}

bool QuickLookPreviewController::present(const fs::path& file, bool bringToFront) {
    auto showOn = [&](PreviewSurface* surface) {
        // The other surface is closed before this one opens, so a switch does not leave two
        // previews up.
        if (current_ != nullptr && current_ != surface) closeCurrent();
        if (!surface->show(file, bringToFront)) return false;
        current_ = surface;
        return true;
    };
    // The probe runs on each call, so a previewer that appeared or quit since the last one is
    // noticed. If it fails to show the file, control falls through to our own window.
    if (desktopPreviewer_ && previewerAvailable_() && showOn(desktopPreviewer_.get())) return true;
    if (!ownWindow_) {
        // A factory given to the constructor wins over the installed one. The installed one is
        // copied under the mutex and run after its release, so it may itself call
        // installWindowFactory without a deadlock.
        WindowFactory factory = ownWindowFactory_;
        if (!factory) {
            std::lock_guard guard(factoryMutex());
            factory = installedFactory();
        }
        if (factory) ownWindow_ = factory();
    }
    if (ownWindow_ && showOn(ownWindow_.get())) return true;
    // Neither surface took the file, so whatever still showed an earlier one is closed as well.
    closeCurrent();
    return false;
}

bool QuickLookPreviewController::togglePreview(const fs::path& file) {
    if (!fileExists(file)) return true;
    std::optional<fs::path> first;
    {
        std::lock_guard guard(lock);
        if (!previewURLs.empty()) first = previewURLs.front();
    }
    // Paths are compared as written, so /a/b and /a/./b count as different files and the second is
    // shown rather than closed.
    if (isVisible() && first == file) {
        closeCurrent();
        return true;
    }
    // Stored before showing and kept on failure. present then leaves nothing current, so the next
    // toggle of the same file tries again instead of closing.
    setPreviewURLs(file);
    return present(file, /*bringToFront=*/true);
}

void QuickLookPreviewController::updateSelectionIfVisible(const std::optional<fs::path>& file) {
    if (!isVisible()) return;
    if (file && fileExists(*file)) {
        setPreviewURLs(*file);
        // Goes to the current surface directly, not through present, so a selection change never
        // moves the preview to the other surface. isVisible() above guarantees that `current_` is
        // set.
        if (!current_->show(*file, /*bringToFront=*/false)) closeCurrent();
        return;
    }
    closeCurrent();
}

}  // namespace fetchwell
