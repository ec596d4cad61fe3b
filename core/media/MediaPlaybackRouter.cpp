/*
 * Chooses an installed application to play a media file and starts it. Desktop files and mimeapps
 * lists from the XDG folders are read into candidates whose identifiers are mapped onto one shared
 * naming scheme, which the ranking and exclusion tables also use. resolvePlayer classifies the
 * file, gathers the system default, the applications for its MIME type and the known players, and
 * hands them to selectPlayer, which decides from its arguments without searching the disk.
 * launchArguments and open then turn the chosen candidate into a running process. The tables are
 * built on first use; the folders are read again on each lookup.
 */
#include "core/media/MediaPlaybackRouter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "kit/platform/FileIO.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/XdgDirectories.h"
#include "kit/process/ZanthProcessRunner.h"
#include "kit/suite/ZanthSuiteApp.h"

namespace fetchwell {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string_view text) { return zanth::text::lowercased(text); }

std::string trimmedLower(std::string_view text) { return lower(zanth::text::trimWhitespaceAndNewlines(text)); }

// Drops empty pieces, so the trailing separator usual in desktop file lists does no harm: "a;b;"
// gives "a" and "b".
std::vector<std::string> splitList(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find(separator, start);
        auto piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!piece.empty()) parts.emplace_back(piece);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

// An unset and an empty variable both select the default folders. Relative entries are skipped, so
// a variable holding nothing but relative paths gives an empty list, not the defaults.
std::vector<fs::path> dataDirectories() {
    std::vector<fs::path> dirs;
    const char* value = std::getenv("XDG_DATA_DIRS");
    std::string text = value && *value ? value : "/usr/local/share/:/usr/share/";
    for (auto& entry : splitList(text, ':')) {
        if (!entry.empty() && entry.front() == '/') dirs.emplace_back(entry);
    }
    return dirs;
}

std::vector<fs::path> configDirectories() {
    std::vector<fs::path> dirs;
    const char* value = std::getenv("XDG_CONFIG_DIRS");
    std::string text = value && *value ? value : "/etc/xdg";
    for (auto& entry : splitList(text, ':')) {
        if (!entry.empty() && entry.front() == '/') dirs.emplace_back(entry);
    }
    return dirs;
}

// The applications folders in XDG precedence order.
std::vector<fs::path> applicationDirectories() {
    std::vector<fs::path> dirs{zanth::xdg::dataHome() / "applications"};
    for (const auto& dir : dataDirectories()) dirs.push_back(dir / "applications");
    return dirs;
}

// Carries two names for one application: desktopID is the raw id that the mimeapps lists refer to,
// while the candidate holds the canonical identifier that the ranking tables use. Removed
// associations must be matched against the first, rankings against the second.
struct DesktopEntry {
    std::string desktopID;  // without ".desktop"
    fs::path path;
    std::vector<std::string> mimeTypes;
    MediaPlayerCandidate candidate;
};

// The regular-file test is needed because directories usually carry the execute bit as well. stat
// follows symbolic links, so a link to a program counts.
bool isExecutableFile(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// An empty value sets no condition and passes. An absolute path is tested directly; a bare name is
// looked for in the absolute folders of PATH, and is not found when PATH is unset.
bool tryExecFound(const std::string& program) {
    if (program.empty()) return true;
    if (program.front() == '/') return isExecutableFile(program);
    const char* pathVariable = std::getenv("PATH");
    for (auto& dir : splitList(pathVariable ? pathVariable : "", ':')) {
        if (!dir.empty() && dir.front() == '/' && isExecutableFile(fs::path(dir) / program)) return true;
    }
    return false;
}

// Parses one desktop file; nothing for entries that are not launchable applications.
// `hidden` is set for Hidden=true entries, which delete the id for the lower folders too.
std::optional<DesktopEntry> parseDesktopFile(const fs::path& path, std::string desktopID, bool* hidden = nullptr) {
    auto text = zanth::readFileIfPresent(path);
    if (!text) return std::nullopt;
    auto keys = zanth::desktopEntryGroup(*text, "Desktop Entry");
    // Tested before the other keys, so a file that holds little more than Hidden=true is still
    // reported as hidden and not merely as unusable.
    if (keys["Hidden"] == "true") {
        if (hidden) *hidden = true;
        return std::nullopt;
    }
    // A missing Type is let through; only a Type that is present and differs from "Application"
    // refuses the entry.
    if (keys.count("Type") && keys["Type"] != "Application") return std::nullopt;
    // Called without a file, just to learn whether the entry yields a command at all; the real
    // arguments are built in launchArguments.
    if (!zanth::desktopEntryExecArguments(*text, path)) return std::nullopt;
    if (keys.count("TryExec") && !tryExecFound(zanth::desktopEntryUnescaped(keys["TryExec"]))) return std::nullopt;
    DesktopEntry entry;
    entry.desktopID = std::move(desktopID);
    entry.path = path;
    // Stored trimmed and in lower case because applicationsForMimeType looks for its lower-case
    // key by exact comparison.
    for (auto& type : splitList(keys["MimeType"], ';')) entry.mimeTypes.push_back(trimmedLower(type));
    auto identifier = MediaPlaybackRouter::canonicalIdentifier(entry.desktopID);
    if (identifier.empty()) return std::nullopt;
    std::string name = zanth::desktopEntryUnescaped(keys["Name"]);
    // The parameter desktopID has been moved from by now, so the fallback name must come from
    // entry.desktopID.
    if (zanth::text::trimWhitespaceAndNewlines(name).empty()) name = entry.desktopID;
    entry.candidate = MediaPlayerCandidate{identifier, name, path};
    return entry;
}

// Every installed application once per desktop id, the first folder's copy winning, in search
// order (within a folder by id).
std::vector<DesktopEntry> installedDesktopEntries() {
    std::vector<DesktopEntry> entries;
    std::set<std::string> seenIDs;
    for (const auto& dir : applicationDirectories()) {
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) continue;
        std::vector<std::pair<std::string, fs::path>> files;
        fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            // Depth 0 is the applications folder itself, so files up to three subfolders down are
            // taken and nothing deeper is entered.
            if (it.depth() > 3) {
                it.disable_recursion_pending();
                continue;
            }
            const auto& p = it->path();
            if (p.extension() != ".desktop" || !it->is_regular_file(ec)) continue;
            // A file in a subfolder gets its id from the relative path: "kde/player.desktop"
            // becomes "kde-player.desktop", and cutting the 8 characters of ".desktop" leaves
            // "kde-player".
            std::string relative = p.lexically_relative(dir).string();
            std::replace(relative.begin(), relative.end(), '/', '-');
            files.emplace_back(relative.substr(0, relative.size() - 8), p);
        }
        // Directory iteration has no defined order; sorting makes the result, and so the choice
        // among equal candidates, repeatable.
        std::sort(files.begin(), files.end());
        for (auto& [id, path] : files) {
            // The id is marked as seen before the file is parsed. A hidden or unusable copy in an
            // earlier folder therefore still blocks the copies in later folders, which is how a
            // user's own file can switch off a system one.
            if (!seenIDs.insert(id).second) continue;
            if (auto entry = parseDesktopFile(path, id)) entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

// Probes one path per applications folder, so an id named in a mimeapps list is looked up without
// scanning every desktop file.
std::optional<DesktopEntry> findDesktopEntry(const std::string& desktopID) {
    for (const auto& dir : applicationDirectories()) {
        // Ids with "-" may stand for a subfolder; the plain file is the usual case.
        fs::path path = dir / (desktopID + ".desktop");
        std::error_code ec;
        if (!fs::exists(path, ec)) continue;
        bool hidden = false;
        auto entry = parseDesktopFile(path, desktopID, &hidden);
        return entry;  // the first folder that has the id decides, also when it hides it
    }
    return std::nullopt;
}

// The mimeapps.list files in the order the XDG rules give them precedence.
std::vector<fs::path> mimeappsFiles() {
    // Lower-cased because the names become file name prefixes: "ubuntu:GNOME" gives
    // "ubuntu-mimeapps.list" and "gnome-mimeapps.list", tried in that order ahead of the plain
    // "mimeapps.list" of the same folder.
    std::vector<std::string> desktops;
    if (const char* current = std::getenv("XDG_CURRENT_DESKTOP")) {
        for (auto& name : splitList(current, ':')) desktops.push_back(lower(name));
    }
    // Configuration folders come before data folders, and the user's folder comes first in each
    // group. Readers take earlier files as stronger, so the order of these pushes decides which
    // default application wins.
    std::vector<fs::path> folders{zanth::xdg::configHome()};
    for (auto& dir : configDirectories()) folders.push_back(dir);
    folders.push_back(zanth::xdg::dataHome() / "applications");
    for (auto& dir : dataDirectories()) folders.push_back(dir / "applications");
    std::vector<fs::path> files;
    for (const auto& folder : folders) {
        for (const auto& desktop : desktops) files.push_back(folder / (desktop + "-mimeapps.list"));
        files.push_back(folder / "mimeapps.list");
    }
    return files;
}

std::vector<std::string> desktopIDsIn(const std::string& listText) {
    std::vector<std::string> ids;
    for (auto& item : splitList(listText, ';')) {
        auto trimmed = zanth::text::trimWhitespaceAndNewlines(item);
        // Items without the ".desktop" ending are ignored, and the size test also drops a bare
        // ".desktop", which would leave an empty id. "vlc.desktop;mpv.desktop;" gives "vlc" and
        // "mpv".
        if (trimmed.size() > 8 && trimmed.compare(trimmed.size() - 8, 8, ".desktop") == 0) {
            ids.push_back(trimmed.substr(0, trimmed.size() - 8));
        }
    }
    return ids;
}

// The added ids keep file order and may repeat; applicationsForMimeType filters repeats by path.
// The removed ids act there only on applications that declare the type themselves.
struct Associations {
    std::vector<std::string> added;
    std::set<std::string> removed;
};

// Walks the files from strongest to weakest and, within each file, reads additions before
// removals. A removal thus cancels additions from weaker files, but not one made in the same or a
// stronger file.
Associations associationsFor(std::string_view mimeType) {
    Associations result;
    const std::string key = lower(mimeType);
    for (const auto& file : mimeappsFiles()) {
        auto text = zanth::readFileIfPresent(file);
        if (!text) continue;
        for (auto& [name, value] : zanth::desktopEntryGroup(*text, "Added Associations")) {
            if (lower(name) != key) continue;
            for (auto& id : desktopIDsIn(value)) {
                if (!result.removed.count(id)) result.added.push_back(id);
            }
        }
        for (auto& [name, value] : zanth::desktopEntryGroup(*text, "Removed Associations")) {
            if (lower(name) != key) continue;
            for (auto& id : desktopIDsIn(value)) result.removed.insert(id);
        }
    }
    return result;
}

// Maps desktop ids to the identifiers used in the ranking and exclusion tables. Keys must be lower
// case, since canonicalIdentifier lowers the id before the lookup, and values must be final, since
// the result is not looked up again. Several ids may share one value, for example "totem" and
// "org.kde.dragonplayer"; deduplicatedByBundleID then keeps just one of those players.
const std::unordered_map<std::string, std::string>& linuxAliases() {
    static const std::unordered_map<std::string, std::string> table{
        // players
        {"vlc", "org.videolan.vlc"},
        {"mpv", "io.mpv"},
        {"io.mpv.mpv", "io.mpv"},
        {"tv.plex.plexdesktop", "com.plexapp.plex"},
        {"plex-desktop", "com.plexapp.plex"},
        // the desktops' own video and music players rank as the tables' built-in players
        {"org.gnome.totem", "com.apple.quicktimeplayerx"},
        {"totem", "com.apple.quicktimeplayerx"},
        {"org.gnome.showtime", "com.apple.quicktimeplayerx"},
        {"org.kde.dragonplayer", "com.apple.quicktimeplayerx"},
        {"org.gnome.rhythmbox3", "com.apple.music"},
        {"rhythmbox", "com.apple.music"},
        {"org.gnome.music", "com.apple.music"},
        {"org.kde.elisa", "com.apple.music"},
        // applications that register media types without playing them
        {"fr.handbrake.ghb", "fr.handbrake.handbrake"},
        {"ghb", "fr.handbrake.handbrake"},
        {"telegram-desktop", "org.telegram.desktop"},
        {"slack", "com.tinyspeck.slackmacgap"},
        {"com.slack.slack", "com.tinyspeck.slackmacgap"},
        {"discord", "com.hnc.discord"},
        {"com.discordapp.discord", "com.hnc.discord"},
        {"google-chrome", "com.google.chrome"},
        {"google-chrome-stable", "com.google.chrome"},
        {"firefox", "org.mozilla.firefox"},
        {"firefox-esr", "org.mozilla.firefox"},
        {"firefox-nightly", "org.mozilla.nightlyunofficial"},
        {"brave-browser", "com.brave.browser"},
        {"com.brave.browser", "com.brave.browser"},
        {"microsoft-edge", "com.microsoft.edgemac"},
        {"com.microsoft.edge", "com.microsoft.edgemac"},
        {"opera", "com.operasoftware.opera"},
        {"com.opera.opera", "com.operasoftware.opera"},
        {"vivaldi-stable", "com.vivaldi.vivaldi"},
    };
    return table;
}

void appendUnique(std::vector<std::string>& list, const std::vector<std::string>& more) {
    for (const auto& item : more) {
        if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
    }
}

// The installed application for a ranking identifier: the suite registry for the suite's own
// players, else the first desktop entry standing for it.
std::optional<MediaPlayerCandidate> applicationForIdentifier(const std::string& identifier,
                                                             const std::vector<DesktopEntry>& installed) {
    // The first match in folder search order is returned without regard to applicationPathRank.
    // The comparison is exact against a lower-case id, so the identifier passed in must be lower
    // case.
    for (const auto& entry : installed) {
        if (entry.candidate.id() == identifier) return entry.candidate;
    }
    return std::nullopt;
}

// Gathers the suite's two players, the two built-in identifiers and then the players of the given
// list. The same application can appear more than once, as quickTimeBundleID is also part of the
// video list, and nothing is excluded here. Callers must pass the result through
// deduplicatedByBundleID, as selectPlayer and discoverInstalledVideoPlayers do.
std::vector<MediaPlayerCandidate> collectKnownPlayers(const std::vector<std::string>& bundleIDs,
                                                      const std::vector<DesktopEntry>& installed) {
    std::vector<MediaPlayerCandidate> players;
    for (auto app : {zanth::ZanthSuiteApp(zanth::ZanthSuiteApp::zanthPlay),
                     zanth::ZanthSuiteApp(zanth::ZanthSuiteApp::zanthMusic)}) {
        if (auto location = app.installedURL()) {
            if (auto candidate = MediaPlaybackRouter::candidate(*location)) players.push_back(*candidate);
        }
    }
    for (auto identifier : {MediaPlaybackRouter::quickTimeBundleID, MediaPlaybackRouter::appleMusicBundleID}) {
        if (auto found = applicationForIdentifier(std::string(identifier), installed)) players.push_back(*found);
    }
    for (const auto& identifier : bundleIDs) {
        if (auto found = applicationForIdentifier(identifier, installed)) players.push_back(*found);
    }
    return players;
}

// Has an entry for every extension in videoExtensions and audioExtensions, so a file classified by
// its extension also gets a MIME type. An extension added there but not here would depend on the
// MIME type passed by the caller, and without one no system default would be looked up.
const std::map<std::string, std::string>& extensionMimeTypes() {
    static const std::map<std::string, std::string> table{
        {"mp4", "video/mp4"},       {"m4v", "video/x-m4v"},
        {"mov", "video/quicktime"}, {"mkv", "video/x-matroska"},
        {"webm", "video/webm"},     {"avi", "video/x-msvideo"},
        {"ts", "video/mp2t"},       {"m2ts", "video/mp2t"},
        {"ogv", "video/ogg"},       {"flv", "video/x-flv"},
        {"wmv", "video/x-ms-wmv"},  {"3gp", "video/3gpp"},
        {"f4v", "video/x-f4v"},     {"mpg", "video/mpeg"},
        {"mpeg", "video/mpeg"},     {"m3u8", "application/vnd.apple.mpegurl"},
        {"mp3", "audio/mpeg"},      {"m4a", "audio/mp4"},
        {"flac", "audio/flac"},     {"aac", "audio/aac"},
        {"ogg", "audio/ogg"},       {"opus", "audio/ogg"},
        {"wav", "audio/x-wav"},     {"aiff", "audio/x-aiff"},
        {"alac", "audio/mp4"},      {"caf", "audio/x-caf"},
        {"wma", "audio/x-ms-wma"},  {"mka", "audio/x-matroska"},
        {"weba", "audio/webm"},
    };
    return table;
}

// Gives the form the tables use, without dot and in lower case: "Movie.MKV" becomes "mkv". A name
// without an extension gives an empty string, which is in none of the tables.
std::string extensionOf(const fs::path& file) {
    auto ext = file.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    return lower(ext);
}

// A candidate's entry in the de-duplicated map, else the candidate itself.
MediaPlayerCandidate availableOr(const std::map<std::string, MediaPlayerCandidate>& available,
                                 const MediaPlayerCandidate& fallback) {
    // The map may hold a better-placed copy of the same application than the system default names,
    // so that copy is preferred. The fallback covers a default that was not among the available
    // players.
    auto it = available.find(fallback.id());
    return it != available.end() ? it->second : fallback;
}

// The order list decides, not the map, which is sorted by identifier. Entries must be lower case
// to match the keys.
std::optional<MediaPlayerCandidate> firstAvailable(const std::vector<std::string>& order,
                                                   const std::map<std::string, MediaPlayerCandidate>& available) {
    for (const auto& identifier : order) {
        auto it = available.find(identifier);
        if (it != available.end()) return it->second;
    }
    return std::nullopt;
}

bool listContains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// The key for every comparison of players. Lower-casing here lets the bundle identifier keep its
// own spelling while the tables stay in lower case.
std::string MediaPlayerCandidate::id() const { return lower(bundleIdentifier); }

const std::set<std::string>& MediaPlaybackRouter::videoExtensions() {
    static const std::set<std::string> set{"mp4", "m4v", "mov", "mkv", "webm", "avi", "ts",   "m2ts",
                                           "ogv", "flv", "wmv", "3gp", "f4v",  "mpg", "mpeg", "m3u8"};
    return set;
}

const std::set<std::string>& MediaPlaybackRouter::audioExtensions() {
    static const std::set<std::string> set{"mp3",  "m4a",  "flac", "aac", "ogg", "opus", "wav",
                                           "aiff", "alac", "caf",  "wma", "mka", "weba"};
    return set;
}

// All of these are also in videoExtensions. selectPlayer uses the set to send such files down a
// separate path on which the system default counts only if it is a universal player.
const std::set<std::string>& MediaPlaybackRouter::nonAVFoundationVideoExtensions() {
    static const std::set<std::string> set{"mkv", "webm", "avi", "flv", "wmv", "ogv"};
    return set;
}

// Has two uses: the order is a ranking for both video lists, and membership lets a system default
// win at once in selectPlayer. Moving an entry changes the first, adding one changes both.
const std::vector<std::string>& MediaPlaybackRouter::universalVideoPlayerBundleIDs() {
    static const std::vector<std::string> list{
        "com.colliderli.iina",  "org.videolan.vlc",    "io.mpv",
        "com.firecore.infuse",  "com.eltima.elmedia6", "com.electronicteam.elmediaplayer",
        "com.movist.movistpro", "com.movist.movist",   "org.mplayerx.mplayerx",
        "com.plexapp.plex"};
    return list;
}

// Puts zanthPlayBundleID ahead of the universal players and quickTimeBundleID last. resolvePlayer
// and discoverInstalledVideoPlayers also use it as the list of video players to look for, so a
// video player missing here is found only through its MIME type.
const std::vector<std::string>& MediaPlaybackRouter::nativeVideoFallbackPriority() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> l{std::string(zanthPlayBundleID)};
        appendUnique(l, universalVideoPlayerBundleIDs());
        l.emplace_back(quickTimeBundleID);
        return l;
    }();
    return list;
}

// Here the universal players come before zanthPlayBundleID, and quickTimeBundleID is left out.
// Every entry is also in nativeVideoFallbackPriority, which is why resolvePlayer can collect by
// that list for both sorts of video.
const std::vector<std::string>& MediaPlaybackRouter::nonNativeVideoFallbackPriority() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> l = universalVideoPlayerBundleIDs();
        l.emplace_back(zanthPlayBundleID);
        return l;
    }();
    return list;
}

const std::vector<std::string>& MediaPlaybackRouter::audioFallbackPriority() {
    static const std::vector<std::string> list{
        "com.morrowvane.zanthmusic", "com.morrowvane.zanthplay",  "com.colliderli.iina", "org.videolan.vlc", "io.mpv",
        "com.apple.music",           "com.apple.quicktimeplayerx"};
    return list;
}

// Extends the video ranking with one identifier that has no rank; selectPlayer falls back on this
// set after the ranked players.
const std::set<std::string>& MediaPlaybackRouter::knownVideoPlayerBundleIDs() {
    static const std::set<std::string> set = [] {
        std::set<std::string> s(nativeVideoFallbackPriority().begin(), nativeVideoFallbackPriority().end());
        s.insert("com.apple.tv");
        return s;
    }();
    return set;
}

// Decides whether a system default for audio is honoured before the ranking. The identifiers
// inserted here have no rank themselves, so they win only as the default.
const std::set<std::string>& MediaPlaybackRouter::knownAudioPlayerBundleIDs() {
    static const std::set<std::string> set = [] {
        std::set<std::string> s(audioFallbackPriority().begin(), audioFallbackPriority().end());
        s.insert({"com.cogx.cog", "com.foobar2000.mac", "com.coppertino.vox", "com.swinsian.swinsian"});
        return s;
    }();
    return set;
}

// Applications that may register media types but must not be picked as players. Entries are
// compared after trimming and lower-casing, so they have to be lower case. Desktop ids reach them
// through linuxAliases: "firefox" becomes "org.mozilla.firefox" and is then found here.
const std::set<std::string>& MediaPlaybackRouter::excludedNonPlayerBundleIDs() {
    static const std::set<std::string> set{"com.morrowvane.zanthshot",
                                           "com.morrowvane.zanthconvert",
                                           "com.morrowvane.zanthrescue",
                                           "com.morrowvane.zanthphoto",
                                           "com.morrowvane.zanthdesign",
                                           "com.morrowvane.zanthcanvas",
                                           "com.morrowvane.zanthcam",
                                           "com.morrowvane.zanthbeam",
                                           "com.morrowvane.fetchwell",
                                           "com.morrowvane.zanthagentbrowser",
                                           "com.morrowvane.zanthbrowser",
                                           "com.morrowvane.zanthwave",
                                           "fr.handbrake.handbrake",
                                           "com.apple.compressorapp",
                                           "com.apple.ibooksx",
                                           "com.apple.preview",
                                           "net.whatsapp.whatsapp",
                                           "org.telegram.desktop",
                                           "ru.keepcoder.telegram",
                                           "com.tinyspeck.slackmacgap",
                                           "com.hnc.discord",
                                           "com.google.chrome",
                                           "com.google.chrome.for.testing",
                                           "com.apple.safari",
                                           "org.mozilla.firefox",
                                           "org.mozilla.nightlyunofficial",
                                           "com.brave.browser",
                                           "com.microsoft.edgemac",
                                           "com.operasoftware.opera",
                                           "company.thebrowser.browser",
                                           "com.citrolabs.ego.lite",
                                           "com.vivaldi.vivaldi"};
    return set;
}

// Tries the alias table, then the names of the suite's applications, and otherwise returns the
// trimmed, lower-case id. "VLC" becomes "org.videolan.vlc", while an id unknown to both tables
// stays as it is and can still be used through its MIME types.
std::string MediaPlaybackRouter::canonicalIdentifier(std::string_view desktopID) {
    auto id = trimmedLower(desktopID);
    if (auto it = linuxAliases().find(id); it != linuxAliases().end()) return it->second;
    for (const auto& app : zanth::ZanthSuiteApp::allCases()) {
        if (id == app.lowercasedName()) return app.bundleIdentifier();
    }
    return id;
}

// The extension outweighs the MIME type: "clip.mp4" sent as "audio/mp4" is still video. The MIME
// type decides only for unknown extensions, and then just by its "video/" or "audio/" prefix, so
// an "application/" type gives other.
MediaPlaybackKind MediaPlaybackRouter::classify(const fs::path& fileURL, const std::optional<std::string>& mimeType) {
    const auto ext = extensionOf(fileURL);
    if (videoExtensions().count(ext)) return MediaPlaybackKind::video;
    if (audioExtensions().count(ext)) return MediaPlaybackKind::audio;
    if (!mimeType) return MediaPlaybackKind::other;
    const auto type = lower(*mimeType);
    if (type.rfind("video/", 0) == 0) return MediaPlaybackKind::video;
    if (type.rfind("audio/", 0) == 0) return MediaPlaybackKind::audio;
    return MediaPlaybackKind::other;
}

bool MediaPlaybackRouter::isExcludedNonPlayer(std::string_view bundleIdentifier) {
    return excludedNonPlayerBundleIDs().count(trimmedLower(bundleIdentifier)) > 0;
}

// A lower rank is better and settles which of several copies of one application is kept. The path
// is normalized first so that doubled slashes or ".." parts do not defeat the prefix tests.
int MediaPlaybackRouter::applicationPathRank(const fs::path& applicationURL) {
    const std::string path = applicationURL.lexically_normal().string();
    auto startsWith = [&](const std::string& prefix) { return path.rfind(prefix, 0) == 0; };
    // The closing slash keeps a prefix from matching a sibling folder: without it,
    // "applications-old" would count as lying under "applications".
    auto withSlash = [](fs::path p) {
        auto s = p.lexically_normal().string();
        if (s.empty() || s.back() != '/') s.push_back('/');
        return s;
    };
    if (startsWith("/usr/share/applications/") || startsWith("/usr/local/share/applications/")) return 0;
    if (startsWith(withSlash(zanth::xdg::dataHome() / "applications"))) return 1;
    if (startsWith("/var/lib/flatpak/exports/share/applications/") ||
        startsWith("/var/lib/snapd/desktop/applications/") ||
        startsWith(withSlash(zanth::xdg::dataHome() / "flatpak" / "exports" / "share" / "applications"))) {
        return 2;
    }
    // Reached only by paths outside the folders above. Copies in build trees rank below every
    // other place, which gets 5.
    if (path.find("/DerivedData/") != std::string::npos || path.find("/build/") != std::string::npos ||
        path.find("/.build/") != std::string::npos) {
        return 10;
    }
    return 5;
}

// Keeps one candidate per identifier and drops excluded applications and empty identifiers. The
// map is ordered by identifier, so the order of the input is lost and callers must go back to a
// ranking list to choose.
std::map<std::string, MediaPlayerCandidate> MediaPlaybackRouter::deduplicatedByBundleID(
    const std::vector<MediaPlayerCandidate>& candidates) {
    std::map<std::string, MediaPlayerCandidate> map;
    for (const auto& candidate : candidates) {
        const auto key = candidate.id();
        if (key.empty() || isExcludedNonPlayer(candidate.bundleIdentifier)) continue;
        auto it = map.find(key);
        if (it == map.end()) {
            map.emplace(key, candidate);
        } else if (applicationPathRank(candidate.applicationURL) < applicationPathRank(it->second.applicationURL)) {
            it->second = candidate;
        }
    }
    return map;
}

// Builds a candidate from a path alone. For a desktop file the id is the bare file name, so
// "vlc.desktop" is treated as "vlc" in whatever folder it lies. Any other path must carry the
// lower-case name of a suite application and be executable. Exclusions are not applied here.
std::optional<MediaPlayerCandidate> MediaPlaybackRouter::candidate(const fs::path& applicationURL) {
    if (applicationURL.extension() == ".desktop") {
        if (auto entry = parseDesktopFile(applicationURL, applicationURL.stem().string())) return entry->candidate;
        return std::nullopt;
    }
    // A suite application installed as a bare executable.
    const auto stem = lower(applicationURL.filename().string());
    for (const auto& app : zanth::ZanthSuiteApp::allCases()) {
        if (stem == app.lowercasedName() && isExecutableFile(applicationURL)) {
            return MediaPlayerCandidate{app.bundleIdentifier(), std::string(app.rawValue()), applicationURL};
        }
    }
    return std::nullopt;
}

// The extension table wins over the given type, in step with classify. For other extensions the
// parameters are cut off: "Video/MP4; codecs=avc1" becomes "video/mp4". A type that is blank after
// this counts as none.
std::optional<std::string> MediaPlaybackRouter::effectiveMimeType(const fs::path& fileURL,
                                                                  const std::optional<std::string>& mimeType) {
    auto it = extensionMimeTypes().find(extensionOf(fileURL));
    if (it != extensionMimeTypes().end()) return it->second;
    if (mimeType) {
        auto type = trimmedLower(*mimeType);
        auto semicolon = type.find(';');
        if (semicolon != std::string::npos) type = zanth::text::trimWhitespaceAndNewlines(type.substr(0, semicolon));
        if (!type.empty()) return type;
    }
    return std::nullopt;
}

// Takes the first listed id that leads to a usable desktop file, so a default that has been
// uninstalled falls through to the next id and then to weaker files. Exclusions are not applied,
// so the result can be a browser; selectPlayer and applicationsForMimeType filter it.
std::optional<MediaPlayerCandidate> MediaPlaybackRouter::defaultApplication(std::string_view mimeType) {
    const std::string key = lower(mimeType);
    for (const auto& file : mimeappsFiles()) {
        auto text = zanth::readFileIfPresent(file);
        if (!text) continue;
        for (auto& [name, value] : zanth::desktopEntryGroup(*text, "Default Applications")) {
            if (lower(name) != key) continue;
            for (auto& id : desktopIDsIn(value)) {
                if (auto entry = findDesktopEntry(id)) return entry->candidate;
            }
        }
    }
    return std::nullopt;
}

// Lists the default first, then added associations, then applications declaring the type. Repeats
// are removed by path and not by identifier, so two copies of one application both stay, and
// deduplicatedByBundleID can later choose between them.
std::vector<MediaPlayerCandidate> MediaPlaybackRouter::applicationsForMimeType(std::string_view mimeType) {
    const std::string key = lower(mimeType);
    const auto installed = installedDesktopEntries();
    const auto associations = associationsFor(key);
    std::vector<MediaPlayerCandidate> result;
    std::set<fs::path> listed;
    auto add = [&](const MediaPlayerCandidate& candidate) {
        // The exclusion test comes first, so an excluded application is not recorded in listed
        // either.
        if (isExcludedNonPlayer(candidate.bundleIdentifier) || !listed.insert(candidate.applicationURL).second) return;
        result.push_back(candidate);
    };
    if (auto fallback = defaultApplication(key)) add(*fallback);
    for (const auto& id : associations.added) {
        if (auto entry = findDesktopEntry(id)) add(entry->candidate);
    }
    for (const auto& entry : installed) {
        // Only applications that declare the type are subject to removal; the default and the
        // explicit additions were already listed above.
        if (associations.removed.count(entry.desktopID)) continue;
        if (std::find(entry.mimeTypes.begin(), entry.mimeTypes.end(), key) != entry.mimeTypes.end())
            add(entry.candidate);
    }
    return result;
}

std::optional<MediaPlayerCandidate> MediaPlaybackRouter::resolvePlayer(
    const fs::path& fileURL, const std::optional<std::string>& mimeType,
    const std::optional<std::string>& preferredBundleID) {
    const auto kind = classify(fileURL, mimeType);
    // Leaves before any desktop file is read, since no player is chosen for other files.
    if (kind == MediaPlaybackKind::other) return std::nullopt;
    const auto type = effectiveMimeType(fileURL, mimeType);
    std::optional<MediaPlayerCandidate> systemDefault;
    std::vector<MediaPlayerCandidate> available;
    if (type) {
        systemDefault = defaultApplication(*type);
        available = applicationsForMimeType(*type);
    }
    const auto installed = installedDesktopEntries();
    auto known = collectKnownPlayers(
        kind == MediaPlaybackKind::audio ? audioFallbackPriority() : nativeVideoFallbackPriority(), installed);
    // Known players go after those found by MIME type. With equal path ranks
    // deduplicatedByBundleID keeps the earlier one, so the copy tied to the type wins.
    available.insert(available.end(), known.begin(), known.end());
    return selectPlayer(fileURL, mimeType, preferredBundleID, systemDefault, available);
}

// The whole choice is made here from the arguments, with no search for applications, so its rules
// can be exercised with made-up candidates. The order of the checks is the policy: each return
// outranks everything below it.
std::optional<MediaPlayerCandidate> MediaPlaybackRouter::selectPlayer(
    const fs::path& fileURL, const std::optional<std::string>& mimeType,
    const std::optional<std::string>& preferredBundleID, const std::optional<MediaPlayerCandidate>& systemDefault,
    const std::vector<MediaPlayerCandidate>& availablePlayers) {
    const auto kind = classify(fileURL, mimeType);
    if (kind == MediaPlaybackKind::other) return std::nullopt;
    const auto available = deduplicatedByBundleID(availablePlayers);
    const std::string defaultID = systemDefault ? systemDefault->id() : std::string();
    // An excluded default is ignored, but defaultID keeps its value. True also implies that
    // systemDefault is set, which the dereferences further down rely on.
    const bool defaultUsable = systemDefault && !isExcludedNonPlayer(systemDefault->bundleIdentifier);

    if (kind == MediaPlaybackKind::video) {
        // The preference applies to video only. It must be a canonical identifier of an available
        // player; a blank, excluded or absent one is passed over and the normal rules go on.
        if (preferredBundleID) {
            auto preferred = trimmedLower(*preferredBundleID);
            if (!preferred.empty() && !isExcludedNonPlayer(preferred)) {
                if (auto it = available.find(preferred); it != available.end()) return it->second;
            }
        }
        // For these formats a default outside the universal list is not used as such. With "totem"
        // as the default for an mkv file and "mpv" installed, the ranking gives "mpv"; with no
        // ranked player available the result is nullopt, even though a default exists.
        if (nonAVFoundationVideoExtensions().count(extensionOf(fileURL))) {
            if (systemDefault && listContains(universalVideoPlayerBundleIDs(), defaultID)) {
                return availableOr(available, *systemDefault);
            }
            return firstAvailable(nonNativeVideoFallbackPriority(), available);
        }
        // A universal player or zanthPlayBundleID set as the default is taken as the user's
        // choice. Any other default has to wait until the availability of zanthPlayBundleID has
        // been checked below.
        if (systemDefault &&
            (defaultID == zanthPlayBundleID || listContains(universalVideoPlayerBundleIDs(), defaultID))) {
            return availableOr(available, *systemDefault);
        }
        if (auto it = available.find(std::string(zanthPlayBundleID)); it != available.end()) return it->second;
        if (defaultUsable) return availableOr(available, *systemDefault);
        if (auto found = firstAvailable(nativeVideoFallbackPriority(), available)) return found;
        std::vector<MediaPlayerCandidate> rest;
        // No identifier of nativeVideoFallbackPriority can be available at this point, so only
        // those that knownVideoPlayerBundleIDs adds to that list can match.
        for (const auto& [identifier, candidate] : available) {
            if (knownVideoPlayerBundleIDs().count(identifier)) rest.push_back(candidate);
        }
        std::stable_sort(rest.begin(), rest.end(), [](const auto& a, const auto& b) {
            return zanth::text::localizedCaseInsensitiveCompare(a.displayName, b.displayName) < 0;
        });
        if (!rest.empty()) return rest.front();
        return std::nullopt;
    }

    // A default known as an audio player wins at once. An unknown one comes after the ranking: if
    // "audacious" is the default and "mpv" is installed, "mpv" is chosen, and "audacious" only
    // when no ranked player is available.
    if (defaultUsable && knownAudioPlayerBundleIDs().count(defaultID)) return availableOr(available, *systemDefault);
    if (auto found = firstAvailable(audioFallbackPriority(), available)) return found;
    if (defaultUsable) return availableOr(available, *systemDefault);
    return std::nullopt;
}

std::vector<MediaPlayerCandidate> MediaPlaybackRouter::discoverInstalledVideoPlayers() {
    const auto installed = installedDesktopEntries();
    const auto map = deduplicatedByBundleID(collectKnownPlayers(nativeVideoFallbackPriority(), installed));
    std::vector<MediaPlayerCandidate> players;
    // Walks the ranking to restore the order that the map does not keep. This also drops collected
    // players that are not in the video list, such as appleMusicBundleID.
    for (const auto& identifier : nativeVideoFallbackPriority()) {
        if (auto it = map.find(identifier); it != map.end()) players.push_back(it->second);
    }
    return players;
}

std::optional<std::vector<std::string>> MediaPlaybackRouter::launchArguments(const MediaPlayerCandidate& player,
                                                                             const fs::path& fileURL) {
    // A relative path is resolved against this process's current folder, so it stays right
    // wherever the player runs. The leading slash also keeps a file name starting with "-" from
    // being read as an option.
    const auto file = fs::absolute(fileURL).lexically_normal().string();
    // A candidate without a desktop file is a bare program, which gets the file as its single
    // argument. The executable test is repeated because the program may have gone since it was
    // found.
    if (player.applicationURL.extension() != ".desktop") {
        if (!isExecutableFile(player.applicationURL)) return std::nullopt;
        return std::vector<std::string>{player.applicationURL.string(), file};
    }
    // The candidate holds only the path of the desktop file, so the command is read afresh; a file
    // removed since then gives nullopt.
    auto text = zanth::readFileIfPresent(player.applicationURL);
    if (!text) return std::nullopt;
    // The file's path stands for every file and URL field code: each accepts a local file.
    auto arguments =
        zanth::desktopEntryExecArguments(*text, player.applicationURL, zanth::ZanthDesktopEntryItem{file, file});
    if (!arguments || arguments->empty()) return std::nullopt;
    return arguments;
}

// Returns false without starting anything when no argument list could be built.
bool MediaPlaybackRouter::open(const fs::path& fileURL, const MediaPlayerCandidate& player) {
    auto arguments = launchArguments(player, fileURL);
    return arguments && zanth::zanthSpawnDetached(*arguments);
}

}  // namespace fetchwell
