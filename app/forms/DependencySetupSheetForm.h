#pragma once

// What the media-tool setup sheet decides, without widgets: which parts show in each install
// state, the tools' badges, the installer note and what "Copy Command" copies.

#include <string>

#include "core/media/MediaBinaryInstallerService.h"
#include "kit/localization/ZanthLanguage.h"

namespace fetchwell {

// Which parts of the setup sheet show, from the view model's install state.
struct DependencySetupVisibility {
    bool closeAllowed = true;  // the close button, Escape and the window's own close
    bool progress = false;
    bool readyBanner = false;
    bool recheck = false;
    bool copyCommand = false;
    bool cancel = false;
    bool skipAndInstall = false;
    bool startDownloading = false;

    friend bool operator==(const DependencySetupVisibility&, const DependencySetupVisibility&) = default;
};
DependencySetupVisibility dependencySetupVisibility(bool installing, bool ready, bool statusEmpty, bool failed);

enum class DependencyBadge { installed, installing, required };
DependencyBadge dependencyBadge(bool installed, bool installing);

// How the tools will be installed, shown in every state; `ffmpegCommand` is this system's
// package-manager command. The note points at Copy Command only while the sheet shows it.
std::string dependencyInstallerNote(const MediaDependencyStatus& status, const std::string& ffmpegCommand,
                                    bool copyCommandShown, zanth::ZanthLanguage language);

}  // namespace fetchwell
