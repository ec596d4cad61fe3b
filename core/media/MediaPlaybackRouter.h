#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fetchwell {

enum class MediaPlaybackKind { video, audio, other };

// An application that can play a media file: a desktop entry. `applicationURL` is its .desktop file (or, for a suite application installed without
// one, its executable) and `bundleIdentifier` is the desktop id without ".desktop", or the
// identifier of the ranking tables that the desktop id stands for (see canonicalIdentifier).
struct MediaPlayerCandidate {
    std::string bundleIdentifier;  // a desktop-file id without ".desktop" (or a ranking-table id)
    std::string displayName;
    std::filesystem::path applicationURL;  // path of the .desktop file or executable, not a URL

    std::string id() const;  // bundleIdentifier lower-cased

    friend bool operator==(const MediaPlayerCandidate&, const MediaPlayerCandidate&) = default;
};

// Chooses the application that opens a finished media file. Stateless; the tables are built
// once and never change. Every `fileURL` and `applicationURL` below is a path, not a URL.
struct MediaPlaybackRouter {
    static const std::set<std::string>& videoExtensions();
    static const std::set<std::string>& audioExtensions();
    static const std::set<std::string>& nonAVFoundationVideoExtensions();

    static constexpr std::string_view zanthPlayBundleID = "com.morrowvane.zanthplay";
    static constexpr std::string_view zanthMusicBundleID = "com.morrowvane.zanthmusic";
    static constexpr std::string_view quickTimeBundleID = "com.apple.quicktimeplayerx";
    static constexpr std::string_view appleMusicBundleID = "com.apple.music";

    static const std::vector<std::string>& universalVideoPlayerBundleIDs();
    static const std::vector<std::string>& nativeVideoFallbackPriority();
    static const std::vector<std::string>& nonNativeVideoFallbackPriority();
    static const std::vector<std::string>& audioFallbackPriority();
    static const std::set<std::string>& knownVideoPlayerBundleIDs();
    static const std::set<std::string>& knownAudioPlayerBundleIDs();
    static const std::set<std::string>& excludedNonPlayerBundleIDs();

    // The ranking identifier of a desktop id (without ".desktop"), lower-cased: the suite's
    // applications and the Linux names of the tables' players ("vlc", "mpv", "firefox-esr" ...)
    // map onto the tables' identifiers; any other id stands for itself.
    static std::string canonicalIdentifier(std::string_view desktopID);

    static MediaPlaybackKind classify(const std::filesystem::path& fileURL, const std::optional<std::string>& mimeType);

    // The player for the file from the installed desktop entries and the user's default
    // (mimeapps.list); nothing for a file that is neither video nor audio or without a player.
    static std::optional<MediaPlayerCandidate> resolvePlayer(const std::filesystem::path& fileURL,
                                                             const std::optional<std::string>& mimeType,
                                                             const std::optional<std::string>& preferredBundleID);

    // The ranking alone, without any lookup.
    static std::optional<MediaPlayerCandidate> selectPlayer(const std::filesystem::path& fileURL,
                                                            const std::optional<std::string>& mimeType,
                                                            const std::optional<std::string>& preferredBundleID,
                                                            const std::optional<MediaPlayerCandidate>& systemDefault,
                                                            const std::vector<MediaPlayerCandidate>& availablePlayers);

    // The known video players installed, in nativeVideoFallbackPriority order, one per identifier.
    static std::vector<MediaPlayerCandidate> discoverInstalledVideoPlayers();

    static bool isExcludedNonPlayer(std::string_view bundleIdentifier);
    static std::map<std::string, MediaPlayerCandidate> deduplicatedByBundleID(
        const std::vector<MediaPlayerCandidate>& candidates);
    // Smaller is better: system applications folders 0, the user's 1, Flatpak and Snap exports
    // 2, build output 10, anything else 5.
    static int applicationPathRank(const std::filesystem::path& applicationURL);

    // A candidate for a .desktop file (Type=Application, not Hidden, with an Exec line) or for a
    // suite application's executable; nothing otherwise.
    static std::optional<MediaPlayerCandidate> candidate(const std::filesystem::path& applicationURL);

    // The MIME type used for the desktop lookups: the given one, else one from the extension.
    static std::optional<std::string> effectiveMimeType(const std::filesystem::path& fileURL,
                                                        const std::optional<std::string>& mimeType);
    // The user's default application for a MIME type from the mimeapps.list files, in the
    // XDG order; nothing when none names an installed entry.
    static std::optional<MediaPlayerCandidate> defaultApplication(std::string_view mimeType);
    // Every installed application whose desktop entry lists the MIME type, the default first,
    // then in desktop search order; excluded non-players left out.
    static std::vector<MediaPlayerCandidate> applicationsForMimeType(std::string_view mimeType);

    // The argument vector that opens `fileURL` with the candidate: its Exec line with the file's
    // absolute path in place of the field code (appended when the line has none).
    static std::optional<std::vector<std::string>> launchArguments(const MediaPlayerCandidate& player,
                                                                   const std::filesystem::path& fileURL);
    // Starts it, detached, without a shell. True once the program started.
    static bool open(const std::filesystem::path& fileURL, const MediaPlayerCandidate& player);
};

}  // namespace fetchwell
