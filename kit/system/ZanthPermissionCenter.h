#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zanth {

// The privacy permissions a suite application may need.
enum class ZanthSystemPermissionKind { accessibility, screenRecording, systemAudio };

inline constexpr std::array<ZanthSystemPermissionKind, 3> kAllSystemPermissionKinds = {
    ZanthSystemPermissionKind::accessibility, ZanthSystemPermissionKind::screenRecording,
    ZanthSystemPermissionKind::systemAudio};

// The case name, which is also the kind's id.
std::string_view toString(ZanthSystemPermissionKind kind);
// Exactly the case names, letter case included.
std::optional<ZanthSystemPermissionKind> systemPermissionKindFromString(std::string_view text);
// The settings page that grants the kind: none, as no page of the desktop's settings holds these
// grants (see below).
std::optional<std::string> settingsURL(ZanthSystemPermissionKind kind);

// Answers from the kind of session: on X11 nothing gates input control or screen capture; on
// Wayland (or with no display at all) they go through portals that ask each time, so they are not
// granted beforehand.
namespace ZanthPermissionCenter {

// Never prompts: there is no standing grant to ask for.
bool isAccessibilityGranted(bool prompt = false);
bool isScreenRecordingGranted();
// There is no settings page to open, so this does nothing.
void openSystemSettings(ZanthSystemPermissionKind kind);

}  // namespace ZanthPermissionCenter

}  // namespace zanth
