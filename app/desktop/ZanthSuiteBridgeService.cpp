/*
 * Offers finished downloads to sibling programs, hands files and links over to them, links the
 * command-line tool into the user's bin folder and publishes a live tile about running downloads.
 * Handing over looks the program up first and then opens the item with it; only ZanthPlay may get
 * a bus command instead. Tile updates pass from the sync calls through a one-slot mailbox to a
 * writer thread, so a slow disk does not block the caller. The publishing flag and time have no
 * lock, so sync calls must not overlap.
 */
#include "app/desktop/ZanthSuiteBridgeService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/desktop/DesktopEntryLaunch.h"
#include "core/media/MediaThumbnailService.h"
#include "kit/format/ZanthByteFormatter.h"
#include "kit/localization/ZanthText.h"
#include "kit/net/CurlURL.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/XdgDirectories.h"
#include "kit/suite/ZanthLiveActivityTile.h"
#include "kit/suite/ZanthSuiteApp.h"
#include "kit/suite/ZanthSuiteCommandBus.h"
#include "kit/suite/ZanthSuiteTelemetryBus.h"

namespace fetchwell {

namespace fs = std::filesystem;

namespace {

struct TargetRow {
    std::string_view raw;
    std::string_view symbol;
    std::string_view labelEN;
    std::string_view labelTR;
};

// Indexed by a target's `value_`, so the rows must stay in the order of those values. The array
// length is fixed by caseCount: an extra row does not compile, but a forgotten one leaves empty
// strings at the end.
constexpr std::array<TargetRow, ZanthSuiteTargetApp::caseCount> kTargets{{
    {"ZanthPlay", "play.circle.fill", "Play in ZanthPlay", "ZanthPlay'de Oynat"},
    {"ZanthConvert", "arrow.triangle.2.circlepath.circle", "Convert in ZanthConvert", "ZanthConvert'e Gönder"},
    {"ZanthTorrent", "arrow.down.left.arrow.up.right.circle.fill", "Open in ZanthTorrent", "ZanthTorrent'te Aç"},
    {"ZanthZip", "archivebox.fill", "Extract / Inspect in ZanthZip", "ZanthZip ile Aç"},
    {"ZanthCut", "scissors", "Edit Video in ZanthCut", "ZanthCut'ta Düzenle"},
    {"ZanthMusic", "music.note", "Open in ZanthMusic", "ZanthMusic'e Gönder"},
    {"ZanthPDF", "doc.richtext.fill", "Read in ZanthPDF", "ZanthPDF'te Aç"},
    {"ZanthVoice", "waveform.badge.mic", "Transcribe in ZanthVoice", "ZanthVoice ile Metne Çevir"},
    {"ZanthBeam", "paperplane.circle.fill", "Share via ZanthBeam", "ZanthBeam ile Gönder"},
}};

// The extension lists are lower case and without a dot, the form lowercasedExtension produces;
// contains compares exactly.
constexpr std::array<std::string_view, 8> kVideoExtensions{"mp4", "mov", "mkv", "webm", "m4v", "ts", "avi", "flv"};
constexpr std::array<std::string_view, 7> kAudioExtensions{"mp3", "m4a", "flac", "wav", "opus", "aac", "ogg"};
constexpr std::array<std::string_view, 8> kArchiveExtensions{"zip", "rar", "7z", "tar", "gz", "tgz", "bz2", "xz"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& group, std::string_view ext) {
    return std::find(group.begin(), group.end(), ext) != group.end();
}

constexpr const char* kLiveSymbol = "dot.radiowaves.left.and.right";
constexpr const char* kDownloadSymbol = "arrow.down.to.line.circle.fill";
constexpr std::int64_t kLiveTilePriority = 80;

// Looks at the entry itself and does not follow it, so a link with a missing target still counts
// as present.
bool entryExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

// The registry's places for a program it does not list, searched the same way.
std::optional<fs::path> lookUpUnlistedApplication(const std::string& lowercasedName) {
    // Order decides: the first existing entry wins, with the user's own data folder ahead of the
    // system folders and the bin folder last.
    std::vector<fs::path> candidates;
    candidates.push_back(zanth::xdg::dataHome() / "applications" / (lowercasedName + ".desktop"));
    const char* env = std::getenv("XDG_DATA_DIRS");
    // An unset and an empty variable both mean the default folders.
    std::string_view dirs = (env != nullptr && *env != '\0') ? env : "/usr/local/share/:/usr/share/";
    while (!dirs.empty()) {
        auto colon = dirs.find(':');
        std::string_view entry = dirs.substr(0, colon);
        // Empty and relative entries are skipped: "/usr/share/::opt" adds a candidate for
        // /usr/share/ only.
        if (!entry.empty() && entry.front() == '/')
            candidates.push_back(fs::path(entry) / "applications" / (lowercasedName + ".desktop"));
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // For a program at /opt/x/bin/app this gives /opt/x/bin/<name>. The result can thus be an
    // executable instead of a desktop entry.
    if (!ec && !exe.empty()) candidates.push_back(exe.parent_path().parent_path() / "bin" / lowercasedName);
    for (const auto& candidate : candidates) {
        if (entryExists(candidate)) return candidate;
    }
    return std::nullopt;
}

std::string lowercasedExtension(const std::string& path) {
    // "/d/Film.MP4" becomes "mp4" and "a.tar.gz" becomes "gz". A name such as ".profile" has no
    // extension and gives an empty string.
    std::string ext = fs::path(path).extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    return zanth::text::lowercased(ext);
}

bool hasWhitespaceOrControl(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = zanth::text::nextCodePoint(text, i);
        // Text that yields no code point at some position is reported as a hit too, so such a
        // magnet link is refused.
        if (!c || zanth::text::isWhitespaceOrNewline(*c) || zanth::text::isControlOrFormat(*c)) return true;
    }
    return false;
}

// A URL as the handoff understands one: a magnet link (which has no authority part, so the URL
// parser does not take it) with nothing that would split or hide part of it, or any absolute
// URL the URL parser accepts.
bool parsesAsURL(const std::string& text) {
    // The prefix is exactly eight characters long and is matched in any letter case.
    if (zanth::text::lowercased(text.substr(0, 8)) == "magnet:?") return !hasWhitespaceOrControl(text);
    zanth::CurlURL url;
    return url.parse(text);
}

std::string errorText(std::string_view en, std::string_view tr) { return zanth::zanthText(en, tr); }

// An empty link together with a message marks failure; success is the reverse.
ZanthDLCLIInstallResult failure(std::string message) { return {std::nullopt, std::move(message)}; }

std::string systemReason(int error) { return std::system_category().message(error); }

}  // namespace

// --- ZanthSuiteTargetApp --------------------------------------------------------------------------

std::string_view ZanthSuiteTargetApp::rawValue() const { return kTargets[value_].raw; }
std::string_view ZanthSuiteTargetApp::symbolName() const { return kTargets[value_].symbol; }

std::string ZanthSuiteTargetApp::actionLabel(zanth::ZanthLanguage language) const {
    return zanth::zanthText(kTargets[value_].labelEN, kTargets[value_].labelTR, language);
}

const std::array<ZanthSuiteTargetApp, ZanthSuiteTargetApp::caseCount>& ZanthSuiteTargetApp::allCases() {
    static const std::array<ZanthSuiteTargetApp, caseCount> cases{
        zanthPlay, zanthConvert, zanthTorrent, zanthZip, zanthCut, zanthMusic, zanthPDF, zanthVoice, zanthBeam};
    return cases;
}

// The match is exact, including letter case.
std::optional<ZanthSuiteTargetApp> ZanthSuiteTargetApp::fromRawValue(std::string_view text) {
    for (auto target : allCases()) {
        if (target.rawValue() == text) return target;
    }
    return std::nullopt;
}

// --- Installed siblings ---------------------------------------------------------------------------

std::optional<fs::path> ZanthSuiteBridgeService::installedAppURL(std::string_view name) {
    // "ZanthZip.app" and "ZanthZip" name the same program.
    if (name.ends_with(".app")) name.remove_suffix(4);
    // Names only: nothing that could step out of the applications folders.
    if (name.empty() || name.front() == '.' || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    // A name the registry knows gets the registry's answer, even when that is "not installed"; the
    // search below is only for names it does not list.
    if (auto app = zanth::ZanthSuiteApp::fromRawValue(name)) return app->installedURL();
    return lookUpUnlistedApplication(zanth::text::lowercased(name));
}

bool ZanthSuiteBridgeService::isInstalled(ZanthSuiteTargetApp target) {
    if (target == ZanthSuiteTargetApp::zanthPlay) {
        if (zanth::ZanthSuiteApp(zanth::ZanthSuiteApp::zanthPlay).isInstalled()) return true;
        return installedAppURL("ZanthPlay").has_value();
    }
    return installedAppURL(target.id()).has_value();
}

std::vector<ZanthSuiteTargetApp> ZanthSuiteBridgeService::relevantSuiteTargets(const DownloadTaskRecord& task) {
    std::vector<ZanthSuiteTargetApp> out;
    // Only a completed task with a recorded path has a file to hand over.
    if (task.status != DownloadStatus::completed || !task.finalFilePath) return out;
    const std::string ext = lowercasedExtension(*task.finalFilePath);
    auto addIfInstalled = [&](ZanthSuiteTargetApp target) {
        // Several rules below can name the same target. Checking the list first keeps it free of
        // duplicates and saves a second lookup.
        if (std::find(out.begin(), out.end(), target) != out.end()) return;
        if (isInstalled(target)) out.push_back(target);
    };
    const bool video = contains(kVideoExtensions, ext);
    // A media task without a known video extension gets the player and the transcriber but not the
    // video editor. With all targets installed, a media task ending in "mp3" yields ZanthPlay,
    // ZanthVoice, ZanthMusic, ZanthConvert, ZanthBeam: the second request for ZanthVoice is
    // dropped.
    if (video || MediaThumbnailService::isMediaTask(task)) {
        addIfInstalled(ZanthSuiteTargetApp::zanthPlay);
        if (video) addIfInstalled(ZanthSuiteTargetApp::zanthCut);
        addIfInstalled(ZanthSuiteTargetApp::zanthVoice);
    }
    if (contains(kAudioExtensions, ext)) {
        addIfInstalled(ZanthSuiteTargetApp::zanthMusic);
        addIfInstalled(ZanthSuiteTargetApp::zanthVoice);
    }
    if (contains(kArchiveExtensions, ext)) addIfInstalled(ZanthSuiteTargetApp::zanthZip);
    if (ext == "pdf") addIfInstalled(ZanthSuiteTargetApp::zanthPDF);
    if (ext == "torrent") addIfInstalled(ZanthSuiteTargetApp::zanthTorrent);
    // These two do not depend on the extension, and adding them last puts them after the more
    // specific choices.
    addIfInstalled(ZanthSuiteTargetApp::zanthConvert);
    addIfInstalled(ZanthSuiteTargetApp::zanthBeam);
    return out;
}

// --- Handing over ---------------------------------------------------------------------------------

bool ZanthSuiteBridgeService::send(const fs::path& fileURL, ZanthSuiteTargetApp target,
                                   const std::optional<std::string>& title) {
    return send(fileURL, target, title, zanth::ZanthSuiteCommandBus::shared());
}

bool ZanthSuiteBridgeService::send(const fs::path& fileURL, ZanthSuiteTargetApp target,
                                   const std::optional<std::string>& title, const zanth::ZanthSuiteCommandBus& bus) {
    if (target == ZanthSuiteTargetApp::zanthPlay) return sendToZanthPlay(fileURL, title, bus);
    // Looked up again at this point, since the program may have been removed after the list of
    // targets was built.
    auto application = installedAppURL(target.id());
    if (!application) return false;
    return desktop_launch::openItemWithApplication(*application, desktop_launch::OpenItem::file(fileURL));
}

bool ZanthSuiteBridgeService::sendToZanthPlay(const fs::path& fileURL, const std::optional<std::string>& title) {
    return sendToZanthPlay(fileURL, title, zanth::ZanthSuiteCommandBus::shared());
}

bool ZanthSuiteBridgeService::sendToZanthPlay(const fs::path& fileURL, const std::optional<std::string>& title,
                                              const zanth::ZanthSuiteCommandBus& bus) {
    const zanth::ZanthSuiteApp player = zanth::ZanthSuiteApp::zanthPlay;
    auto application = player.installedURL();
    // The registry entry is asked first; the lookup by name is the second chance.
    if (!application) application = installedAppURL("ZanthPlay");
    // Decided before the command bus is tried, so a running player whose program cannot be found
    // still gives false.
    if (!application) return false;
    auto item = desktop_launch::OpenItem::file(fileURL);
    // A running player picks the command up, but only one the bus took; otherwise the file goes
    // to the player's program like any other opening.
    if (player.isRunning() && bus.send(zanth::ZanthSuiteCommandKind::playOpenMediaURL, zanth::ZanthSuiteApp::fetchwell,
                                       player, std::nullopt, title ? *title : fileURL.stem().string(), item.path,
                                       /*launchIfNeeded=*/true, /*bringToFront=*/true)) {
        return true;
    }
    return desktop_launch::openItemWithApplication(*application, item);
}

bool ZanthSuiteBridgeService::isMagnetOrTorrentInput(std::string_view text) {
    // Lower-casing the whole text makes both the magnet prefix and the ".torrent" ending match in
    // any letter case. This copy serves only for the test and is not passed on.
    const std::string trimmed = zanth::text::lowercased(zanth::text::trimWhitespaceAndNewlines(text));
    if (trimmed.starts_with("magnet:?")) return true;
    zanth::CurlURL url;
    if (!url.parse(trimmed)) return false;
    std::string path = url.part(CURLUPART_PATH).value_or("");
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // With trailing slashes gone, "/a/b.torrent/" still ends in "b.torrent". A component that is
    // just ".torrent" has no extension and does not match.
    const std::string lastComponent = fs::path(path).filename().string();
    return fs::path(lastComponent).extension() == ".torrent";
}

bool ZanthSuiteBridgeService::handoffToZanthTorrent(std::string_view text) {
    // Trimmed but not lower-cased, unlike in isMagnetOrTorrentInput, because parts of a link can
    // depend on letter case.
    const std::string link = zanth::text::trimWhitespaceAndNewlines(text);
    if (!parsesAsURL(link)) return false;
    auto application = installedAppURL("ZanthTorrent");
    if (!application) return false;
    return desktop_launch::openItemWithApplication(*application, desktop_launch::OpenItem::link(link));
}

// --- Command-line tool ----------------------------------------------------------------------------

fs::path ZanthSuiteBridgeService::defaultZanthDLToolPath() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // An empty path means the program's own location could not be read; installZanthDLCLI reports
    // that as a missing tool.
    if (ec || exe.empty()) return {};
    return exe.parent_path() / "zanthdl";
}

fs::path ZanthSuiteBridgeService::zanthDLCLILinkPath() {
    return zanth::xdg::homeDirectory() / ".local" / "bin" / "zanthdl";
}

// Checks the tool, makes the folder, looks at what already has the link's name, then builds the
// new link aside and moves it into place. Each failure returns a message and leaves an existing
// entry at that name as it was.
ZanthDLCLIInstallResult ZanthSuiteBridgeService::installZanthDLCLI(const std::optional<fs::path>& toolPath) {
    fs::path tool = toolPath ? *toolPath : defaultZanthDLToolPath();
    struct stat toolStat {};
    // stat follows links, so a link to an executable is accepted as the tool, while a folder is
    // not, although it may have its execute bit set.
    if (tool.empty() || ::stat(tool.c_str(), &toolStat) != 0 || !S_ISREG(toolStat.st_mode) ||
        ::access(tool.c_str(), X_OK) != 0) {
        return failure(errorText("zanthdl binary not found beside the application.",
                                 "zanthdl programı uygulamanın yanında bulunamadı."));
    }
    std::error_code ec;
    // A relative link target would be resolved from the link's own folder, not from the current
    // one. Run in /opt/z, "./zanthdl" therefore becomes "/opt/z/zanthdl". If the conversion fails,
    // the path stays as given.
    if (fs::path absolute = fs::absolute(tool, ec); !ec) tool = absolute.lexically_normal();

    const fs::path link = zanthDLCLILinkPath();
    const fs::path folder = link.parent_path();
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder)) {
        // With no error from the creation, the path exists but is something other than a folder,
        // so ENOTDIR supplies the reason.
        const std::string reason = systemReason(ec ? ec.value() : ENOTDIR);
        return failure(errorText("Could not create " + folder.string() + ": " + reason,
                                 folder.string() + " oluşturulamadı: " + reason));
    }

    // Only a link of ours (or of an older installation) may be replaced; a real file or folder
    // there belongs to the user.
    const auto notALink = [] {
        return failure(errorText("~/.local/bin/zanthdl exists and is not a link; remove it first.",
                                 "~/.local/bin/zanthdl var ve bir bağlantı değil; önce onu kaldırın."));
    };
    // Takes the error number as an argument because errno may change in any call made while the
    // message is built.
    const auto linkFailure = [&](int error) {
        const std::string reason = systemReason(error);
        return failure(errorText("Could not create the link " + link.string() + ": " + reason,
                                 "Bağlantı oluşturulamadı (" + link.string() + "): " + reason));
    };
    struct stat existing {};
    // lstat examines the link itself, so a link with a missing target counts as present and can be
    // replaced.
    const bool somethingThere = ::lstat(link.c_str(), &existing) == 0;
    if (somethingThere && !S_ISLNK(existing.st_mode)) return notALink();

    // The new link is made under a temporary name and renamed into place, so the old one is
    // never missing and a half-made one is never seen.
    static std::atomic<unsigned> counter{0};
    fs::path temporary;
    for (int attempt = 0;; ++attempt) {
        // The process id separates running processes and the counter separates calls within one,
        // as in ".zanthdl-4242-0.tmp".
        temporary = folder / (".zanthdl-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp");
        if (::symlink(tool.c_str(), temporary.c_str()) == 0) break;
        // Only a name that is already taken, such as a leftover, is worth another try. Attempts
        // run from 0 to 100, so it gives up after 101 taken names.
        if (errno != EEXIST || attempt >= 100) return linkFailure(errno);
    }
    int rc;
    if (somethingThere) {
        // rename swaps the entry in one step, so a reader sees either the old link or the new one.
        rc = ::rename(temporary.c_str(), link.c_str());
    } else {
        // The name was free a moment ago, but that can change. With RENAME_NOREPLACE the kernel
        // makes the test part of the rename, so a file created in between is not overwritten.
        rc = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, link.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && errno == EEXIST) {
            // Something appeared meanwhile: the same rule applies to it.
            if (::lstat(link.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
                ::unlink(temporary.c_str());
                return notALink();
            }
            // What appeared is a link, or has gone again, so a plain rename is allowed.
            rc = ::rename(temporary.c_str(), link.c_str());
        } else if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the no-replace rename: a hard link fails on an existing name.
            rc = ::link(temporary.c_str(), link.c_str());
            // Both names now refer to the same link, so removing the temporary one leaves the
            // installed one in place.
            if (rc == 0) ::unlink(temporary.c_str());
        }
    }
    if (rc != 0) {
        // Saved first, because the unlink below may overwrite errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        return linkFailure(error);
    }
    return {link, {}};
}

// --- Live tile ------------------------------------------------------------------------------------

// The live tile's one writer. Its thread holds this state too, so a write the disk holds up past
// the service's end finishes on a bus, a lock and a slot of its own.
struct ZanthSuiteBridgeService::LiveTileWriter {
    explicit LiveTileWriter(zanth::ZanthSuiteTelemetryBus telemetry) : bus(std::move(telemetry)) {}

    // Writes what is given until the service ends and nothing is left.
    void run() {
        // The mutex is held throughout except during the bus calls, so a caller leaving a new step
        // does not wait for the disk.
        std::unique_lock lock(mutex);
        for (;;) {
            // A filled slot is served even when closing is already set, so the last step is
            // written before the thread ends.
            changed.wait(lock, [this] { return next || closing; });
            if (!next) break;
            // Two levels of optional: the outer one says that a step waits, the inner one holds a
            // tile to publish or is empty to clear.
            const std::optional<zanth::ZanthLiveActivityTile> tile = std::move(*next);
            // Emptied before the unlock. Resetting it after the write would throw away a step that
            // arrived in the meantime.
            next.reset();
            // While the write runs the slot is empty, so this flag is what keeps idleLocked() from
            // reporting idle too early.
            writing = true;
            lock.unlock();
            if (tile) {
                bus.publishLiveTile(*tile, /*notifyPeers=*/true);
            } else {
                bus.clearLiveTile(zanth::ZanthSuiteApp::fetchwell);
            }
            lock.lock();
            writing = false;
            // Wakes waitForLiveTileWriter, which may be waiting for this write to finish.
            changed.notify_all();
        }
        // Set under the mutex as the thread's last act, so the destructor's join after seeing it
        // returns almost at once.
        ended = true;
        changed.notify_all();
    }

    // The caller must hold the mutex, since both fields change under it.
    bool idleLocked() const { return !next && !writing; }

    // Used by the writer thread without the mutex, so other threads must not call it.
    zanth::ZanthSuiteTelemetryBus bus;
    std::mutex mutex;
    std::condition_variable changed;
    // One slot: the newest tile to publish, or none to clear. A later step replaces a waiting one,
    // so a stalled disk keeps at most one step waiting, and the last step given is the last written.
    std::optional<std::optional<zanth::ZanthLiveActivityTile>> next;
    bool writing = false;
    bool closing = false;
    bool ended = false;
    // Stays joinable from its start until the service's destructor joins or detaches it;
    // destroying a joinable std::thread ends the process.
    std::thread thread;
};

ZanthSuiteBridgeService::ZanthSuiteBridgeService(Clock clock, WallClock wallClock,
                                                 std::optional<zanth::ZanthSuiteTelemetryBus> telemetry,
                                                 std::chrono::milliseconds writerPatienceAtEnd)
    : clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      wallClock_(wallClock ? std::move(wallClock) : WallClock([] { return std::chrono::system_clock::now(); })),
      writerPatienceAtEnd_(writerPatienceAtEnd),
      tileWriter_(std::make_shared<LiveTileWriter>(telemetry ? std::move(*telemetry)
                                                             : zanth::ZanthSuiteTelemetryBus::shared())) {}

ZanthSuiteBridgeService::~ZanthSuiteBridgeService() {
    LiveTileWriter& writer = *tileWriter_;
    std::unique_lock lock(writer.mutex);
    writer.closing = true;
    writer.changed.notify_all();
    // No thread was ever started, so there is nothing to wait for; a step still in the slot is
    // dropped.
    if (!writer.thread.joinable()) return;
    // The wait gives up the mutex, which the writer needs in order to finish, and lasts at most
    // the configured patience.
    const bool ended = writer.changed.wait_for(lock, writerPatienceAtEnd_, [&writer] { return writer.ended; });
    lock.unlock();
    if (ended) {
        writer.thread.join();
    } else {
        // The write is still stuck. The thread's own shared pointer keeps the writer state alive
        // until it finishes, so the service can go now.
        writer.thread.detach();
    }
}

void ZanthSuiteBridgeService::writeLiveTile(std::optional<zanth::ZanthLiveActivityTile> tile) {
    LiveTileWriter& writer = *tileWriter_;
    std::lock_guard lock(writer.mutex);
    // Even an empty `tile` fills the outer optional; that is how a request to clear reaches the
    // thread. A step still waiting is overwritten.
    writer.next = std::move(tile);
    if (!writer.thread.joinable()) {
        try {
            // The thread starts with the first step and holds a copy of the shared pointer, not
            // `this`, so it can outlive the service. It blocks in run() until the lock here is
            // released.
            writer.thread = std::thread([kept = tileWriter_] { kept->run(); });
        } catch (const std::system_error&) {
            // No thread now: the step waits in its slot and the next one tries again.
            return;
        }
    }
    writer.changed.notify_all();
}

bool ZanthSuiteBridgeService::waitForLiveTileWriter(std::chrono::milliseconds patience) const {
    LiveTileWriter& writer = *tileWriter_;
    std::unique_lock lock(writer.mutex);
    // Returns true at once when nothing waits or is being written. If the thread could not be
    // started, the waiting step keeps this false for the whole patience.
    return writer.changed.wait_for(lock, patience, [&writer] { return writer.idleLocked(); });
}

void ZanthSuiteBridgeService::clearPublishedLiveTile() {
    // Without a tile of ours on the bus there is nothing to clear, so repeated calls with no
    // downloads cost no writes.
    if (!didPublishLiveTile) return;
    writeLiveTile(std::nullopt);
    didPublishLiveTile = false;
}

void ZanthSuiteBridgeService::syncZanthNotchLiveTile(const SharedTaskList& tasks, bool enabled) {
    std::vector<const DownloadTaskRecord*> running;
    for (const auto& task : tasks) {
        // The pointers refer to elements of `tasks` and are used only until this call returns.
        if (isActive(task.status)) running.push_back(&task);
    }
    syncZanthNotchLiveTile(running, enabled);
}

void ZanthSuiteBridgeService::syncZanthNotchLiveTile(const std::vector<const DownloadTaskRecord*>& active,
                                                     bool enabled) {
    // Clearing comes before the rate limit, so the tile goes away without waiting for the
    // interval.
    if (!enabled || active.empty()) {
        clearPublishedLiveTile();
        return;
    }
    const auto now = clock_();
    // Limits updates while a tile is up. The first tile, also the first after a clear, passes at
    // once because the flag is false then. An update that comes too soon is dropped, not
    // postponed; the next call after the interval publishes fresh values.
    if (didPublishLiveTile && lastLiveTilePublish && now - *lastLiveTilePublish < liveTileMinimumInterval) return;
    lastLiveTilePublish = now;

    double totalSpeed = 0;
    double progressSum = 0;
    bool anyLive = false;
    for (const auto* task : active) {
        totalSpeed += task->currentSpeedBytesPerSec;
        progressSum += task->fractionCompleted();
        anyLive = anyLive || task->isLiveRecording;
    }
    // A plain mean that ignores file sizes: fractions 0.2 and 0.8 give 0.5. The list is not empty
    // here, so the division is defined.
    const double meanProgress = progressSum / static_cast<double>(active.size());
    const std::string percentText = zanth::number::formatProgressPercent(meanProgress, 0);
    // With no measurable speed the percentage takes its place.
    const std::string speedText = totalSpeed > 0 ? zanth::ZanthByteFormatter::formatRate(totalSpeed) : percentText;

    std::string titleEN;
    std::string titleTR;
    std::optional<std::string> secondary;
    // A single download shows its name with the percentage below. For several, the title is the
    // count, as in "3 Active Downloads", and the first one's name goes below.
    if (active.size() == 1) {
        titleEN = active.front()->fileName;
        titleTR = active.front()->fileName;
        secondary = percentText;
    } else {
        const std::string count = zanth::number::formatInteger(static_cast<std::int64_t>(active.size()));
        titleEN = count + " Active Downloads";
        titleTR = count + " Aktif İndirme";
        secondary = active.front()->fileName;
    }
    // One live recording among the tasks turns the whole tile live: the text is "LIVE", the
    // progress value is left out and symbol and tone change. The time stamp comes from the wall
    // clock, while the interval above uses the other clock, by default a steady one that clock
    // changes do not disturb.
    zanth::ZanthLiveActivityTile tile(
        zanth::ZanthSuiteApp::fetchwell, wallClock_(), static_cast<std::int32_t>(::getpid()), std::move(titleEN),
        std::move(titleTR), anyLive ? std::string("LIVE") : speedText, std::move(secondary),
        anyLive ? std::nullopt : std::optional<double>(meanProgress),
        std::string(anyLive ? kLiveSymbol : kDownloadSymbol),
        anyLive ? zanth::ZanthLiveActivityTile::Tone::danger : zanth::ZanthLiveActivityTile::Tone::active,
        kLiveTilePriority);
    writeLiveTile(std::move(tile));
    // Set once the step is queued, not once it is written. A later clear still takes effect in
    // order, because the slot keeps the newest step.
    didPublishLiveTile = true;
}

}  // namespace fetchwell
