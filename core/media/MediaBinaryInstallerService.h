#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace fetchwell {

// A JavaScript runtime the extractor can use.
struct JSRuntimeInfo {
    std::string name;           // "deno", "node", "bun" or "quickjs"
    std::filesystem::path url;  // the executable that was found

    // name + ":" + path: the value of the extractor's JavaScript-runtime option.
    std::string ytDlpArgumentValue() const;

    friend bool operator==(const JSRuntimeInfo&, const JSRuntimeInfo&) = default;
};

// Which media tools were found, by absolute path.
struct MediaDependencyStatus {
    std::optional<std::string> ytDlpPath;
    std::optional<std::string> ffmpegPath;
    std::optional<std::string> brewPath;
    // The desktop's package service can install ffmpeg; looked up only where that matters,
    // with ffmpeg and brew both missing.
    bool packageServiceAvailable = false;

    bool ytDlpInstalled() const { return ytDlpPath.has_value(); }
    bool ffmpegInstalled() const { return ffmpegPath.has_value(); }
    bool brewAvailable() const { return brewPath.has_value(); }
    bool allReady() const { return ytDlpInstalled() && ffmpegInstalled(); }
    // "yt-dlp" when missing, then "ffmpeg" when missing.
    std::vector<std::string> missingFormulae() const;

    friend bool operator==(const MediaDependencyStatus&, const MediaDependencyStatus&) = default;
};

struct MediaEngineInstallOutcome {
    bool ytDlpInstalled = false;
    bool ffmpegInstalled = false;
    std::string summary;  // in the current interface language

    friend bool operator==(const MediaEngineInstallOutcome&, const MediaEngineInstallOutcome&) = default;
};

// Proof that an installation was asked for by the user's own click. Only the setup screens
// make one; requests from outside (URL scheme, bridge) may open the setup but cannot start it.
struct MediaInstallConsent {
    explicit MediaInstallConsent() = default;
};

// Finds, installs and updates the media tools. Keeps no state in memory; the only state is the
// managed tool folder on disk.
struct MediaBinaryInstallerService {
    // Settings key (in the standard defaults) of the address the standalone extractor and its
    // "SHA2-256SUMS" file are downloaded from; a folder address, the asset name is appended.
    static constexpr std::string_view releaseURLDefaultsKey = "mediaEngineReleaseURL";
    static constexpr std::string_view defaultReleaseURL = "https://github.com/yt-dlp/yt-dlp/releases/latest/download/";
    static constexpr std::string_view sumsFileName = "SHA2-256SUMS";

    // $XDG_DATA_HOME/Fetchwell/bin, computed afresh on each use.
    static std::filesystem::path managedBinDirectory();
    // The configured release folder address (always ending in "/").
    static std::string releaseBaseURL();
    // The standalone release asset for this machine: "yt-dlp_linux", "yt-dlp_linux_aarch64" or
    // "yt-dlp_linux_armv7l".
    static std::string standaloneAssetName();
    // The package-manager command that installs ffmpeg on this system, e.g. "sudo apt install ffmpeg".
    static std::string ffmpegInstallCommand();
    // The same, chosen from an os-release text (ID and ID_LIKE).
    static std::string ffmpegInstallCommand(std::string_view osReleaseText);

    // The bundle, the managed folder, the Homebrew and system folders, then PATH.
    static std::optional<std::filesystem::path> locateBinary(const std::string& name);
    // deno, node, bun, then qjs (named "quickjs").
    static std::optional<JSRuntimeInfo> locateJSRuntime();
    // Environment additions of every extractor run: PATH, PYTHONUNBUFFERED and, unless the
    // inherited one is set, RES_OPTIONS.
    static std::map<std::string, std::string> processEnvironment();
    // The same, computed from the given inherited PATH and RES_OPTIONS.
    static std::map<std::string, std::string> processEnvironment(const std::optional<std::string>& inheritedPath,
                                                                 const std::optional<std::string>& inheritedResOptions);
    // yt-dlp and ffmpeg through locateBinary; brew without the managed folder.
    static MediaDependencyStatus inspectStatus();
    // "upgrade yt-dlp ffmpeg", "install <missing...>" or nothing.
    static std::vector<std::string> brewInstallArguments(const MediaDependencyStatus& status, bool forceUpdate);

    // Installs or updates the tools: Homebrew when brew is found, else (or when Homebrew left
    // the extractor missing) the standalone extractor, verified against the published SHA-256
    // sums before it replaces the managed copy; ffmpeg without brew only as an instruction in the
    // summary. Blocks; `onStatus` may be called from this thread only. Throws DownloadError
    // (mediaExtractionFailed for a failed, mismatched or unsigned download; cancelled when
    // `stop` is requested during a download), ZanthProcessError::cancelled() when `stop` ends
    // the Homebrew run, std::system_error for file-system and launch failures.
    static MediaEngineInstallOutcome installOrUpdateMediaEngine(MediaInstallConsent consent, bool forceUpdate,
                                                                const std::function<void(const std::string&)>& onStatus,
                                                                std::stop_token stop = {});

    // ffmpeg where brew is missing: the desktop's package service installs the distribution's
    // package, asking for authorization itself; its progress goes to `onStatus` as lines. Does
    // nothing where ffmpeg is found, brew is there or no package service is. Returns why the
    // service did not install it, else nothing; throws DownloadError::cancelled on a stop.
    static std::optional<std::string> installFfmpegFromSystemPackages(
        const MediaDependencyStatus& status, const std::function<void(const std::string&)>& onStatus,
        std::stop_token stop = {});
    // The outcome after the standalone road: ready, or the package command for ffmpeg, with the
    // package service's failure when it tried.
    static MediaEngineInstallOutcome finalReport(const MediaDependencyStatus& status,
                                                 const std::optional<std::string>& ffmpegFailure);

    // The SHA-256 listed for `assetName` in a sums file ("<hex>  <name>" per line, "*" before
    // the name allowed), lower-cased; nothing when it is not listed or not a 64-digit hex.
    static std::optional<std::string> publishedSHA256(std::string_view sumsText, std::string_view assetName);
};

}  // namespace fetchwell
