/*
 * Turns facts the caller has already gathered, such as whether the bridge runs or which tools were
 * found, into the texts, flags and lists that the settings cards show. The functions keep no state
 * and look nothing up on the system, so a card is refreshed by calling them again with new facts.
 * Wordings that differ by language go through zanthText, English first; addresses, commands and
 * tool names are the same in both.
 */
#include "app/forms/SettingsIntegrationModel.h"

#include "core/media/MediaAdapterService.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/EnumText.h"

namespace fetchwell {

BridgeStatusLine bridgeStatusLine(bool running, std::uint16_t port, zanth::ZanthLanguage language) {
    if (running) return {"127.0.0.1:" + std::to_string(port) + " • OK", true};
    return {zanth::zanthText("Offline", "Kapalı", language), false};
}

std::array<MediaToolPill, 2> mediaToolPills(const MediaDependencyStatus& status, bool ytDlpAvailable,
                                            bool ffmpegAvailable, zanth::ZanthLanguage language) {
    const std::string missing = zanth::zanthText("Not found", "Bulunamadı", language);
    // Availability and path arrive separately, so there are three outcomes: available with a path
    // gives the path, available without one gives an empty detail, and unavailable gives the
    // not-found word even if a path is set.
    auto pill = [&](const char* name, bool available, const std::optional<std::string>& path) {
        return MediaToolPill{name, available, available && path ? *path : available ? std::string() : missing};
    };
    return {pill("yt-dlp", ytDlpAvailable, status.ytDlpPath), pill("ffmpeg", ffmpegAvailable, status.ffmpegPath)};
}

MediaInstallButton mediaInstallButton(const MediaDependencyStatus& status, bool installing,
                                      zanth::ZanthLanguage language) {
    MediaInstallButton button;
    // Judged by the two paths, not by the availability flags the pills use. It is set during an
    // install as well, although the text then shows the progress wording instead.
    button.forceUpdate = status.ytDlpPath.has_value() && status.ffmpegPath.has_value();
    button.enabled = !installing;
    button.busy = installing;
    if (installing) {
        button.text = zanth::zanthText("Installing…", "Kuruluyor…", language);
    } else if (button.forceUpdate) {
        button.text = zanth::zanthText("Update Media Engine", "Medya Motorunu Güncelle", language);
    } else {
        button.text = zanth::zanthText("Install Dependencies (yt-dlp + ffmpeg)", "Bağımlılıkları Kur (yt-dlp + ffmpeg)",
                                       language);
    }
    return button;
}

CopyCommand mediaToolCommand(const MediaDependencyStatus& status, const std::string& ffmpegCommand) {
    if (status.brewPath) return {std::string(MediaAdapterService::homebrewInstallCommand), "brew install"};
    // The system's line ends in its ffmpeg package ("ffmpeg", or Gentoo's "media-video/ffmpeg");
    // the same manager installs yt-dlp under its own name there.
    const std::size_t packageAt = ffmpegCommand.rfind(' ');
    // With both found the line names both, as the one for a fresh system does.
    const bool both = status.ytDlpInstalled() && status.ffmpegInstalled();
    // The line is used as given when ffmpeg alone is missing, or when it has no space to split at.
    if ((status.ytDlpInstalled() && !both) || packageAt == std::string::npos) return {ffmpegCommand, ffmpegCommand};
    // The space stays with the manager part, so a package name can follow directly. From "sudo apt
    // install ffmpeg", a missing yt-dlp gives "sudo apt install yt-dlp"; with both missing or both
    // found the result is "sudo apt install yt-dlp ffmpeg".
    const std::string manager = ffmpegCommand.substr(0, packageAt + 1);
    const std::string ffmpegPackage = ffmpegCommand.substr(packageAt + 1);
    // A slash marks Gentoo's category/name form, where yt-dlp needs its own category.
    const std::string ytDlpPackage = ffmpegPackage.find('/') != std::string::npos ? "net-misc/yt-dlp" : "yt-dlp";
    std::string command = manager + ytDlpPackage;
    if (!status.ffmpegInstalled() || both) command += " " + ffmpegPackage;
    return {command, command};
}

std::vector<CookieBrowserSource> cookieBrowserChoices() {
    std::vector<CookieBrowserSource> out;
    for (CookieBrowserSource browser : zanth::allEnumCases<CookieBrowserSource>()) {
        // Browsers are excluded by name, so one added to the enum is offered without a change
        // here.
        if (browser != CookieBrowserSource::safari && browser != CookieBrowserSource::arc) out.push_back(browser);
    }
    return out;
}

std::vector<QueueFinishEntry> queueFinishEntries(zanth::ZanthLanguage language) {
    std::vector<QueueFinishEntry> entries;
    for (QueueCompletionAction action : zanth::allEnumCases<QueueCompletionAction>()) {
        entries.push_back({action, label(action, language)});
    }
    return entries;
}

std::vector<DockLegendEntry> dockLegend(zanth::ZanthLanguage language) {
    return {
        {DockLegendKind::video, zanth::zanthText("Video", "Video", language)},
        {DockLegendKind::audio, zanth::zanthText("Audio", "Ses", language)},
        {DockLegendKind::archive, zanth::zanthText("Archive", "Arşiv", language)},
        {DockLegendKind::installer, zanth::zanthText("Installer", "Kurulum", language)},
        {DockLegendKind::document, zanth::zanthText("Doc", "Belge", language)},
        {DockLegendKind::live, "LIVE"},
    };
}

CLILinkStatus cliLinkStatus(bool linked, zanth::ZanthLanguage language) {
    // The path is fixed text; only the flag decides whether it is shown.
    if (linked) return {"OK (~/.local/bin/zanthdl)", true, false};
    return {zanth::zanthText("Not linked", "Bağlı değil", language), false, true};
}

CopyCommand cliHelpCommand() { return {"zanthdl --help", "zanthdl"}; }

std::string cliUsageExample() { return "zanthdl https://… --segments 16 --queue \"Gece\"  |  zanthdl status"; }

}  // namespace fetchwell
