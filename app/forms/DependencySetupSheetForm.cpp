#include "app/forms/DependencySetupSheetForm.h"

#include "core/media/MediaAdapterService.h"
#include "kit/localization/ZanthText.h"

namespace fetchwell {

DependencySetupVisibility dependencySetupVisibility(bool installing, bool ready, bool statusEmpty, bool failed) {
    DependencySetupVisibility v;
    v.closeAllowed = !installing;
    v.progress = installing || !statusEmpty || failed;
    v.readyBanner = ready && !installing;
    v.recheck = !installing;
    v.copyCommand = !installing && !ready;
    v.cancel = installing;
    v.skipAndInstall = !installing && !ready;
    v.startDownloading = !installing && ready;
    return v;
}

DependencyBadge dependencyBadge(bool installed, bool installing) {
    if (installed) return DependencyBadge::installed;
    return installing ? DependencyBadge::installing : DependencyBadge::required;
}

std::string dependencyInstallerNote(const MediaDependencyStatus& status, const std::string& ffmpegCommand,
                                    zanth::ZanthLanguage language) {
    if (status.brewPath) {
        return zanth::zanthText("Homebrew detected (" + *status.brewPath +
                                    "). Clicking Install will automatically set up both yt-dlp & ffmpeg.",
                                "Homebrew algılandı (" + *status.brewPath +
                                    "). Kur butonuna bastığınızda hem yt-dlp hem ffmpeg otomatik kurulur.",
                                language);
    }
    // Only the tools still missing are named: an installed one needs no word on where it comes from.
    const bool ytDlp = !status.ytDlpInstalled();
    const bool ffmpeg = !status.ffmpegInstalled();
    if (ytDlp && !ffmpeg) {
        return zanth::zanthText(
            "Fetchwell downloads the official yt-dlp program and checks it against its published SHA-256.",
            "Fetchwell resmi yt-dlp programını indirir ve yayımlanan SHA-256 değeriyle doğrular.", language);
    }
    if (ffmpeg && !ytDlp) {
        return zanth::zanthText("ffmpeg comes from your system's packages: " + ffmpegCommand + ".",
                                "ffmpeg sisteminizin paketlerinden kurulur: " + ffmpegCommand + ".", language);
    }
    if (!ytDlp && !ffmpeg) return {};
    return zanth::zanthText(
        "Fetchwell downloads the official yt-dlp program and checks it against its published SHA-256. ffmpeg "
        "comes from your system's packages: " +
            ffmpegCommand + " (Copy Command copies the package line for whichever tool is missing).",
        "Fetchwell resmi yt-dlp programını indirir ve yayımlanan SHA-256 değeriyle doğrular. ffmpeg sisteminizin "
        "paketlerinden kurulur: " +
            ffmpegCommand + " (Komutu Kopyala, eksik olan araç için paket satırını kopyalar).",
        language);
}

}  // namespace fetchwell
