/*
 * Answers both permission questions from environment variables alone, read afresh on each call, so
 * nothing is cached and no state is shared. The kind's text form lives in toString, and the
 * reverse lookup searches through it, so the two directions cannot drift apart.
 */
#include "kit/system/ZanthPermissionCenter.h"

#include <cstdlib>

namespace zanth {

namespace {

std::string_view environment(const char* name) {
    // getenv gives null for an unset name, and a string_view must not be built from null; unset
    // and empty therefore look the same to callers.
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

// X11 only when the session is not Wayland: Wayland sessions give X clients a DISPLAY too.
bool isX11Session() {
    const auto type = environment("XDG_SESSION_TYPE");
    // WAYLAND_DISPLAY outranks the declared type: with XDG_SESSION_TYPE=x11 and
    // WAYLAND_DISPLAY=wayland-0 the answer is false.
    if (type == "wayland" || !environment("WAYLAND_DISPLAY").empty()) return false;
    if (type == "x11") return true;
    return !environment("DISPLAY").empty();
}

}  // namespace

std::string_view toString(ZanthSystemPermissionKind kind) {
    switch (kind) {
        case ZanthSystemPermissionKind::accessibility: return "accessibility";
        case ZanthSystemPermissionKind::screenRecording: return "screenRecording";
        case ZanthSystemPermissionKind::systemAudio: break;
    }
    return "systemAudio";
}

std::optional<ZanthSystemPermissionKind> systemPermissionKindFromString(std::string_view text) {
    for (auto kind : kAllSystemPermissionKinds) {
        if (toString(kind) == text) return kind;
    }
    return std::nullopt;
}

std::optional<std::string> settingsURL(ZanthSystemPermissionKind) { return std::nullopt; }

namespace ZanthPermissionCenter {

bool isAccessibilityGranted(bool) { return isX11Session(); }

bool isScreenRecordingGranted() { return isX11Session(); }

void openSystemSettings(ZanthSystemPermissionKind) {}

}  // namespace ZanthPermissionCenter

}  // namespace zanth
