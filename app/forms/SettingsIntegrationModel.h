#pragma once

// Decisions of the settings section's integration cards (browser bridge, media tools, desktop
// indicators, command-line link), kept apart from their widgets so they are tested without them.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/media/MediaBinaryInstallerService.h"
#include "core/model/CookieBrowserSource.h"
#include "core/model/QueueCompletionAction.h"
#include "kit/localization/ZanthLanguage.h"

namespace fetchwell {

// The bridge's address while it listens ("127.0.0.1:49271 • OK"), else the offline word.
struct BridgeStatusLine {
    std::string text;
    bool online = false;
};
BridgeStatusLine bridgeStatusLine(bool running, std::uint16_t port, zanth::ZanthLanguage language);

// One media tool's pill: its name, whether it was found and, for the pill's tooltip, where.
struct MediaToolPill {
    std::string name;
    bool available = false;
    std::string detail;
};
std::array<MediaToolPill, 2> mediaToolPills(const MediaDependencyStatus& status, bool ytDlpAvailable,
                                            bool ffmpegAvailable, zanth::ZanthLanguage language);

// The install button: an update once both tools have a path, a plain install otherwise; no
// second start while one runs.
struct MediaInstallButton {
    std::string text;
    bool forceUpdate = false;
    bool enabled = true;
    bool busy = false;
};
MediaInstallButton mediaInstallButton(const MediaDependencyStatus& status, bool installing,
                                      zanth::ZanthLanguage language);

// What the command button shows and copies, and the name its toast gives it: Homebrew's line
// where brew is on the PATH, else this system's package-manager line for the tools that are
// missing (yt-dlp, ffmpeg or both), written after the system's ffmpeg command; with both found,
// the line for both.
struct CopyCommand {
    std::string command;
    std::string label;
};
CopyCommand mediaToolCommand(const MediaDependencyStatus& status, const std::string& ffmpegCommand);

// The browsers a cookie picker offers, in order: those that keep a cookie store on this system
// (Safari and Arc keep none on Linux).
std::vector<CookieBrowserSource> cookieBrowserChoices();

// The queue-finish picker's entries, in order.
struct QueueFinishEntry {
    QueueCompletionAction action;
    std::string label;
};
std::vector<QueueFinishEntry> queueFinishEntries(zanth::ZanthLanguage language);

// The legend of the dock or taskbar progress: the file kinds its bars are coloured by. The
// colours themselves are the badge's own, so the legend cannot drift from what is drawn.
enum class DockLegendKind { video, audio, archive, installer, document, live };
struct DockLegendEntry {
    DockLegendKind kind;
    std::string label;
};
std::vector<DockLegendEntry> dockLegend(zanth::ZanthLanguage language);

// The command-line link's status; the link button is highlighted while nothing is linked.
struct CLILinkStatus {
    std::string text;
    bool linked = false;
    bool highlightLinkButton = true;
};
CLILinkStatus cliLinkStatus(bool linked, zanth::ZanthLanguage language);
// What the CLI row's copy button copies, and its toast's name for it.
CopyCommand cliHelpCommand();
// The CLI row's example, the same in every language.
std::string cliUsageExample();

}  // namespace fetchwell
