/*
 * Works out which parts of the setup sheet show, and what they say, from a few flags and the
 * tools' status. The three functions keep nothing between calls, so their answers hold only for
 * the state passed in and must be asked for again when it changes. The installer note does not
 * work out for itself whether the copy button shows; it is told through copyCommandShown, which
 * has to agree with the visibility in use.
 */
#include "app/forms/DependencySetupSheetForm.h"

#include "core/media/MediaAdapterService.h"
#include "kit/localization/ZanthText.h"

namespace fetchwell {

DependencySetupVisibility dependencySetupVisibility(bool installing, bool ready, bool statusEmpty, bool failed) {
    DependencySetupVisibility v;
    v.closeAllowed = !installing;
    // Stays on after an install ends while a status text or a failure remains, so the last message
    // can still be read.
    v.progress = installing || !statusEmpty || failed;
    // A running install outranks ready: with both true, only the progress and the cancel button
    // show.
    v.readyBanner = ready && !installing;
    v.recheck = !installing;
    v.copyCommand = !installing && !ready;
    v.cancel = installing;
    v.skipAndInstall = !installing && !ready;
    v.startDownloading = !installing && ready;
    return v;
}

DependencyBadge dependencyBadge(bool installed, bool installing) {
    // Tested first, so a tool already present keeps its installed badge while the other one is
    // being set up.
    if (installed) return DependencyBadge::installed;
    return installing ? DependencyBadge::installing : DependencyBadge::required;
}

std::string dependencyInstallerNote(const MediaDependencyStatus& status, const std::string& ffmpegCommand,
                                    bool copyCommandShown, zanth::ZanthLanguage language) {
    // The tools still missing are named; once none is, the note says where both come from.
    const bool noneMissing = status.ytDlpInstalled() && status.ffmpegInstalled();
    // With only ffmpeg missing this is false and the next flag true; with nothing missing both are
    // true. At least one is always true, so the last choice in the texts below, plain "ffmpeg", is
    // reached only when ffmpeg alone is meant.
    const bool ytDlp = noneMissing || !status.ytDlpInstalled();
    const bool ffmpeg = noneMissing || !status.ffmpegInstalled();
    if (status.brewPath) {
        const std::string tools = ytDlp && ffmpeg ? "both yt-dlp & ffmpeg" : (ytDlp ? "yt-dlp" : "ffmpeg");
        const std::string araclar = ytDlp && ffmpeg ? "hem yt-dlp hem ffmpeg" : (ytDlp ? "yt-dlp" : "ffmpeg");
        return zanth::zanthText(
            "Homebrew detected (" + *status.brewPath + "). Clicking Install will automatically set up " + tools + ".",
            "Homebrew algılandı (" + *status.brewPath + "). Kur butonuna bastığınızda " + araclar +
                " otomatik kurulur.",
            language);
    }
    // Without Homebrew the two tools come from different places, so each adds a sentence of its
    // own.
    std::string english;
    std::string turkish;
    if (ytDlp) {
        english = "Fetchwell downloads the official yt-dlp program and checks it against its published SHA-256.";
        turkish = "Fetchwell resmi yt-dlp programını indirir ve yayımlanan SHA-256 değeriyle doğrular.";
    }
    if (ffmpeg) {
        if (!english.empty()) {
            english += " ";
            turkish += " ";
        }
        if (status.packageServiceAvailable) {
            english +=
                "ffmpeg comes from your system's packages: Install asks the system's package service, which "
                "asks for your password itself.";
            turkish +=
                "ffmpeg sisteminizin paketlerinden kurulur: Kur, sistemin paket hizmetine sorar; parolanızı o "
                "kendisi ister.";
        } else if (ytDlp && !noneMissing && copyCommandShown) {  // never a pointer to a hidden button
            english += "ffmpeg comes from your system's packages: " + ffmpegCommand +
                       " (Copy Command copies the package line for whichever tool is missing).";
            turkish += "ffmpeg sisteminizin paketlerinden kurulur: " + ffmpegCommand +
                       " (Komutu Kopyala, eksik olan araç için paket satırını kopyalar).";
        } else {
            english += "ffmpeg comes from your system's packages: " + ffmpegCommand + ".";
            turkish += "ffmpeg sisteminizin paketlerinden kurulur: " + ffmpegCommand + ".";
        }
    }
    return zanth::zanthText(english, turkish, language);
}

}  // namespace fetchwell
