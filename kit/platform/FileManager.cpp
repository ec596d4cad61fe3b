/*
 * Has the desktop show a file or folder, asking over the session bus first and falling back to
 * xdg-open. Paths are made absolute before they leave the process. The bus request blocks until it
 * is answered or times out and reports success as a bool, while the two functions that return
 * nothing swallow exceptions.
 */
#include "kit/platform/FileManager.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>

#include "kit/platform/ChildProcess.h"
#include "kit/platform/UnicodeText.h"

namespace zanth::desktop {

namespace {

// Works on the text alone, so the item need not exist and links are not resolved: "a/../b" in
// "/home" becomes "/home/b".
std::filesystem::path absolutePath(const std::filesystem::path& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return (ec ? path : absolute).lexically_normal();
}

bool showItemsOverDBus(const std::string& uri) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return false;

    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error{};  // SD_BUS_ERROR_NULL; the macro is C, not C++
    bool ok = false;
    // "ass" is an array of strings, here with one entry, the URI, followed by a single string, the
    // startup id, left empty.
    if (sd_bus_message_new_method_call(bus, &call, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                       "org.freedesktop.FileManager1", "ShowItems") >= 0 &&
        sd_bus_message_append(call, "ass", 1, uri.c_str(), "") >= 0) {
        // A file manager that is started on demand may take a moment; a dead one must not hang us.
        constexpr std::uint64_t kTimeoutMicroseconds = 5'000'000;
        ok = sd_bus_call(bus, call, kTimeoutMicroseconds, &error, &reply) >= 0;
    }
    // The unref calls accept null, so this cleanup also serves when building the message failed.
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    sd_bus_flush_close_unref(bus);
    return ok;
}

}  // namespace

bool showItemOverSessionBus(const std::filesystem::path& path) { return showItemsOverDBus(fileURIForPath(path)); }

std::string fileURIForPath(const std::filesystem::path& path) {
    return "file://" + text::percentEncoded(absolutePath(path).native(), "/");
}

void openFolder(const std::filesystem::path& path) {
    try {
        startDetachedProcess({"xdg-open", absolutePath(path).native()});
    } catch (const std::exception&) {
        // Nothing to report: the user simply sees no window.
    }
}

void revealInFileManager(const std::filesystem::path& path) {
    try {
        auto absolute = absolutePath(path);
        if (showItemsOverDBus(fileURIForPath(absolute))) return;
        openFolder(absolute.has_parent_path() ? absolute.parent_path() : absolute);
    } catch (const std::exception&) {}
}

}  // namespace zanth::desktop
