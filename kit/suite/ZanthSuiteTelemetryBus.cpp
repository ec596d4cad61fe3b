/*
 * Exchanges small JSON records between the apps of a suite through files in one shared folder.
 * Publishing encodes a record, writes it to the file named after its app and, where asked, posts a
 * notification; that notification carries no data, so peers read the files again to learn what
 * changed. Reading goes the other way: load the file, parse it, build the record and drop it if it
 * is stale, with nullopt or an omitted tile for whatever cannot be used. Status files lie directly
 * in the base folder, while tiles have a subfolder that is scanned as a whole. The same class also
 * builds a virtual memory summary and picks the dock target for a dragged frame.
 */
#include "kit/suite/ZanthSuiteTelemetryBus.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kit/platform/DistributedNotificationCenter.h"
#include "kit/platform/FileIO.h"
#include "kit/platform/NotificationCenter.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/XdgDirectories.h"

namespace zanth {

namespace fs = std::filesystem;

namespace {

// Status files stay outside this folder, so readLiveTiles can try each visible .json file in it as
// a tile.
constexpr const char* kLiveTilesFolder = "LiveTiles";
// The memory manager's record counts for the summary only this close to now.
constexpr double kMemoryRecordMaxAgeSeconds = 18;
// Shared records are a few hundred bytes; a file far larger is not one of them.
constexpr off_t kMaxSharedFileBytes = 1 << 20;

// A plain file read without following a symbolic link or blocking on a FIFO; anything else
// (link, folder, device, oversized file, read error) counts as absent.
std::optional<std::string> readRegularFile(const fs::path& path) {
    // O_NOFOLLOW guards the last path component alone, which is why callers check the subfolder
    // with isRealDirectory first. O_CLOEXEC keeps the descriptor out of programs started
    // meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> out;
    struct stat st {};
    // The checks use the open descriptor, not the path, so they describe the very file that is
    // read even if the name is replaced in between. A file of exactly 1,048,576 bytes still
    // passes.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxSharedFileBytes) {
        std::string data;
        char buffer[16384];
        bool ok = true;
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0) {
                // A signal arrived before any data was read; the same read is tried again.
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            if (n == 0) break;
            data.append(buffer, static_cast<std::size_t>(n));
            // The file can grow after fstat, so the limit is checked again on what was read. The
            // buffer thus holds at most one 16,384-byte block beyond the limit before the loop
            // gives up.
            if (data.size() > static_cast<std::size_t>(kMaxSharedFileBytes)) {
                ok = false;
                break;
            }
        }
        // A partial read is discarded as a whole. An empty file gives an empty string rather than
        // nullopt and is left for the parser to judge.
        if (ok) out = std::move(data);
    }
    ::close(fd);
    return out;
}

// A real folder, not a link to one elsewhere.
bool isRealDirectory(const fs::path& path) {
    // lstat describes a link itself, so a link to a folder fails the S_ISDIR test. A missing path
    // gives false too, and callers treat both alike.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Takes the optional from readRegularFile directly, so an absent file passes through as nullopt.
// Valid JSON that is not an object, such as an array, is refused because the records are built
// from objects. Exceptions other than JsonReadError reach the caller.
std::optional<json::Json> parseObject(const std::optional<std::string>& data) {
    if (!data) return std::nullopt;
    try {
        auto value = json::parse(*data);
        if (!value.is_object()) return std::nullopt;
        return value;
    } catch (const json::JsonReadError&) {
        return std::nullopt;
    }
}

// toJson throws for a number JSON cannot hold, for example a usedPercent of NaN. The resulting
// nullopt makes writeShared return false and leave the previous file as it was.
template <typename Record>
std::optional<std::string> encodeRecord(const Record& record) {
    try {
        return json::dump(record.toJson());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Absent, malformed and stale records all give nullopt, so a caller cannot tell them apart. Age is
// judged by the record's own isFresh against the caller's now, not by the file's modification
// time.
template <typename Record>
std::optional<Record> decodeFresh(const std::optional<json::Json>& object, SuiteTime now, double maxAgeSeconds) {
    if (!object) return std::nullopt;
    try {
        auto record = Record::fromJson(*object);
        if (!record.isFresh(now, maxAgeSeconds)) return std::nullopt;
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// Without a folder the shared default is used. An empty poster is replaced by the distributed one,
// so notify can call poster_ without a check.
ZanthSuiteTelemetryBus::ZanthSuiteTelemetryBus(std::optional<fs::path> baseDirectory, Poster poster)
    : baseDirectory_(baseDirectory ? std::move(*baseDirectory) : defaultBaseDirectory()),
      poster_(poster ? std::move(poster) : Poster([](const std::string& name, const std::string& object) {
          return distributed::post(name, object);
      })) {}

// Built with the defaults on the first call; the language guarantees a single construction even
// when threads race here.
ZanthSuiteTelemetryBus& ZanthSuiteTelemetryBus::shared() {
    static ZanthSuiteTelemetryBus bus;
    return bus;
}

// Processes find each other's files because they resolve this same path; changing a component
// separates them from peers that still use the old one.
fs::path ZanthSuiteTelemetryBus::defaultBaseDirectory() {
    return xdg::applicationSupportDirectory() / "Morrowvane" / "SuiteTelemetry";
}

std::string ZanthSuiteTelemetryBus::liveTileFileName(ZanthSuiteApp app) { return app.lowercasedName() + ".json"; }

// The publish and read methods dereference this result unchecked for their own app. Each app with
// such methods must therefore stay in the list; the others give nullopt.
std::optional<std::string> ZanthSuiteTelemetryBus::statusFileName(ZanthSuiteApp app) {
    switch (app.value()) {
        case ZanthSuiteApp::zanthRAM:
        case ZanthSuiteApp::zanthPulse:
        case ZanthSuiteApp::zanthKill:
        case ZanthSuiteApp::zanthMixer:
        case ZanthSuiteApp::zanthMusic:
        case ZanthSuiteApp::zanthFocus:
        case ZanthSuiteApp::zanthTask: return app.lowercasedName() + "-live.json";
        default: return std::nullopt;
    }
}

// relative is a bare file name for a status or folder/file for a tile. The folders are prepared
// even when data is nullopt; the result is then false and no file is touched.
bool ZanthSuiteTelemetryBus::writeShared(const fs::path& relative, const std::optional<std::string>& data) const {
    try {
        // A failure here does not end the call; the steps below decide the result.
        createPrivateDirectories(baseDirectory_);
    } catch (const std::exception&) {}
    fs::path folder = baseDirectory_;
    if (relative.has_parent_path()) {
        folder /= relative.parent_path();
        // mkdir creates a single level, so the base folder has to exist by now. EEXIST also covers
        // a file or link of that name, which the next check sorts out.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
        // A link planted in place of the folder would send the write elsewhere.
        if (!isRealDirectory(folder)) return false;
    }
    if (!data) return false;
    try {
        writeFileAtomically(baseDirectory_ / relative, *data, 0600);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Status files have no parent part, so the folder check is skipped for them.
std::optional<json::Json> ZanthSuiteTelemetryBus::readSharedJson(const fs::path& relative) const {
    if (relative.has_parent_path() && !isRealDirectory(baseDirectory_ / relative.parent_path())) return std::nullopt;
    return parseObject(readRegularFile(baseDirectory_ / relative));
}

// Every post of this class passes through here, so a custom poster receives them all. The observe
// methods register with the distributed centre directly and are not redirected by it.
void ZanthSuiteTelemetryBus::notify(const std::string& name, const std::string& object) const { poster_(name, object); }

// --- Live tiles ----------------------------------------------------------------------------------

bool ZanthSuiteTelemetryBus::publishLiveTile(const ZanthLiveActivityTile& tile, bool notifyPeers) {
    // Encoded separately because writeShared returns false both for missing data and for a failed
    // write, and the notification below depends on which it was.
    const std::optional<std::string> data = encodeRecord(tile);
    const bool written = writeShared(fs::path(kLiveTilesFolder) / liveTileFileName(tile.app), data);
    // Peers re-read whatever is there, also after a failed write; a tile that cannot be encoded
    // was never published.
    if (data && notifyPeers) notify(telemetryUpdatedNotification, "");
    return written;
}

void ZanthSuiteTelemetryBus::clearLiveTile(ZanthSuiteApp app) const {
    const fs::path folder = baseDirectory_ / kLiveTilesFolder;
    // Through a linked folder, unlink would delete a file elsewhere. Its own result is ignored,
    // since a missing tile is already the wanted state.
    if (!isRealDirectory(folder)) return;
    ::unlink((folder / liveTileFileName(app)).c_str());
}

// The file name is not compared with the app inside the tile, so two files naming the same app
// give two tiles. A missing folder gives an empty list.
std::vector<ZanthLiveActivityTile> ZanthSuiteTelemetryBus::readLiveTiles(SuiteTime now, double maxAgeSeconds) const {
    std::vector<ZanthLiveActivityTile> tiles;
    const fs::path folder = baseDirectory_ / kLiveTilesFolder;
    if (!isRealDirectory(folder)) return tiles;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return tiles;
    // The error_code form keeps a failed step from throwing; the scan ends and the tiles found so
    // far are returned.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        // A hidden name such as .tile.json has the extension .json and would pass the next test.
        if (name.empty() || name.front() == '.') continue;
        if (text::lowercased(path.extension().string()) != ".json") continue;
        auto tile = decodeFresh<ZanthLiveActivityTile>(parseObject(readRegularFile(path)), now, maxAgeSeconds);
        if (tile) tiles.push_back(std::move(*tile));
    }
    // Highest priority first, then newest. Priority 5 at 10:00, 5 at 10:01 and 9 at 09:00 come out
    // as 9, 5 at 10:01, 5 at 10:00. Full ties keep the folder's order, which is unspecified.
    std::stable_sort(tiles.begin(), tiles.end(), [](const ZanthLiveActivityTile& a, const ZanthLiveActivityTile& b) {
        if (a.priority != b.priority) return a.priority > b.priority;
        return a.timestamp > b.timestamp;
    });
    return tiles;
}

// --- Status files --------------------------------------------------------------------------------

namespace {
template <typename Record>
std::optional<std::string> statusData(const Record& record) {
    return encodeRecord(record);
}
}  // namespace

// Unlike publishLiveTile, this notifies even when the record could not be encoded; the result
// tells whether the file was written. The mixer, music, focus and task methods behave the same
// way.
bool ZanthSuiteTelemetryBus::publishRAMStatus(const ZanthRAMLiveStatus& status, bool notifyPeers) {
    const bool written = writeShared(*statusFileName(ZanthSuiteApp::zanthRAM), statusData(status));
    if (notifyPeers) notify(telemetryUpdatedNotification, "");
    return written;
}

// Posts no notification, as with publishKillStatus, so peers notice the new values at their next
// read.
bool ZanthSuiteTelemetryBus::publishPulseStatus(const ZanthPulseLiveStatus& status) {
    return writeShared(*statusFileName(ZanthSuiteApp::zanthPulse), statusData(status));
}

bool ZanthSuiteTelemetryBus::publishKillStatus(const ZanthKillLiveStatus& status) {
    return writeShared(*statusFileName(ZanthSuiteApp::zanthKill), statusData(status));
}

bool ZanthSuiteTelemetryBus::publishMixerStatus(const ZanthMixerLiveStatus& status, bool notifyPeers) {
    const bool written = writeShared(*statusFileName(ZanthSuiteApp::zanthMixer), statusData(status));
    if (notifyPeers) notify(telemetryUpdatedNotification, "");
    return written;
}

bool ZanthSuiteTelemetryBus::publishMusicStatus(const ZanthMusicLiveStatus& status, bool notifyPeers) {
    const bool written = writeShared(*statusFileName(ZanthSuiteApp::zanthMusic), statusData(status));
    if (notifyPeers) notify(telemetryUpdatedNotification, "");
    return written;
}

bool ZanthSuiteTelemetryBus::publishFocusStatus(const ZanthFocusLiveStatus& status, bool notifyPeers) {
    const bool written = writeShared(*statusFileName(ZanthSuiteApp::zanthFocus), statusData(status));
    if (notifyPeers) notify(telemetryUpdatedNotification, "");
    return written;
}

bool ZanthSuiteTelemetryBus::publishTaskStatus(const ZanthTaskLiveStatus& status, bool notifyPeers) {
    const bool written = writeShared(*statusFileName(ZanthSuiteApp::zanthTask), statusData(status));
    if (notifyPeers) notify(telemetryUpdatedNotification, "");
    return written;
}

std::optional<ZanthRAMLiveStatus> ZanthSuiteTelemetryBus::readRAMStatus(SuiteTime now, double maxAgeSeconds) const {
    return decodeFresh<ZanthRAMLiveStatus>(readSharedJson(*statusFileName(ZanthSuiteApp::zanthRAM)), now,
                                           maxAgeSeconds);
}

std::optional<ZanthPulseLiveStatus> ZanthSuiteTelemetryBus::readPulseStatus(SuiteTime now, double maxAgeSeconds) const {
    return decodeFresh<ZanthPulseLiveStatus>(readSharedJson(*statusFileName(ZanthSuiteApp::zanthPulse)), now,
                                             maxAgeSeconds);
}

std::optional<ZanthKillLiveStatus> ZanthSuiteTelemetryBus::readKillStatus(SuiteTime now, double maxAgeSeconds) const {
    return decodeFresh<ZanthKillLiveStatus>(readSharedJson(*statusFileName(ZanthSuiteApp::zanthKill)), now,
                                            maxAgeSeconds);
}

std::optional<ZanthMixerLiveStatus> ZanthSuiteTelemetryBus::readMixerStatus(SuiteTime now, double maxAgeSeconds) const {
    return decodeFresh<ZanthMixerLiveStatus>(readSharedJson(*statusFileName(ZanthSuiteApp::zanthMixer)), now,
                                             maxAgeSeconds);
}

std::optional<ZanthMusicLiveStatus> ZanthSuiteTelemetryBus::readMusicStatus(SuiteTime now, double maxAgeSeconds) const {
    return decodeFresh<ZanthMusicLiveStatus>(readSharedJson(*statusFileName(ZanthSuiteApp::zanthMusic)), now,
                                             maxAgeSeconds);
}

std::optional<ZanthFocusLiveStatus> ZanthSuiteTelemetryBus::readFocusStatus(SuiteTime now, double maxAgeSeconds) const {
    return decodeFresh<ZanthFocusLiveStatus>(readSharedJson(*statusFileName(ZanthSuiteApp::zanthFocus)), now,
                                             maxAgeSeconds);
}

std::optional<ZanthTaskLiveStatus> ZanthSuiteTelemetryBus::readTaskStatus(SuiteTime now, double maxAgeSeconds) const {
    return decodeFresh<ZanthTaskLiveStatus>(readSharedJson(*statusFileName(ZanthSuiteApp::zanthTask)), now,
                                            maxAgeSeconds);
}

// Does nothing for an app without a status file. unlink removes the entry itself, so a link of
// that name goes and its target stays.
void ZanthSuiteTelemetryBus::clearStatus(ZanthSuiteApp app) const {
    if (auto name = statusFileName(app)) ::unlink((baseDirectory_ / *name).c_str());
}

// --- Virtual memory ------------------------------------------------------------------------------

ZanthVirtualMemorySummary ZanthSuiteTelemetryBus::readVirtualMemorySummary(SuiteTime now) const {
    return readVirtualMemorySummary(now, vm::Sources{});
}

ZanthVirtualMemorySummary ZanthSuiteTelemetryBus::readVirtualMemorySummary(SuiteTime now,
                                                                           const vm::Sources& sources) const {
    const auto kernel = vm::readKernelMemoryAndSwap(sources.procRoot);
    const auto record = readRAMStatus(now, kMemoryRecordMaxAgeSeconds);
    // The record brings its own sparse disk figures, so the mounted disks are scanned just when no
    // record from the last 18 seconds is available.
    if (record) return vm::buildSummary(kernel, record, {});
    return vm::buildSummary(kernel, std::nullopt, vm::detectMountedZanthRAMSparseDisks(sources));
}

// --- Notifications -------------------------------------------------------------------------------

ZanthSuiteTelemetryBus::ObserverToken ZanthSuiteTelemetryBus::observeTelemetryUpdates(
    std::function<void()> handler) const {
    // The handler runs on the main queue and gets no arguments, so it has to call the read methods
    // itself. It must not be empty: calling an empty std::function throws.
    return DistributedNotificationCenter::shared().addObserver(
        telemetryUpdatedNotification,
        [handler = std::move(handler)](const std::string&, const std::string&) { handler(); },
        DistributedNotificationCenter::Delivery::mainQueue);
}

void ZanthSuiteTelemetryBus::postFocusDockHoverTarget(const std::optional<std::string>& target) const {
    // The notification object is plain text, so no target travels as "none", which the observer
    // below turns back into nullopt.
    notify(focusDockHoverNotification, target.value_or("none"));
}

ZanthSuiteTelemetryBus::ObserverToken ZanthSuiteTelemetryBus::observeFocusDockHover(
    std::function<void(std::optional<std::string>)> handler) const {
    return DistributedNotificationCenter::shared().addObserver(
        focusDockHoverNotification,
        [handler = std::move(handler)](const std::string&, const std::string& object) {
            // Text other than the two known names, "none" included, reaches the handler as
            // nullopt.
            std::optional<std::string> target;
            if (object == "mini" || object == "studio") target = object;
            handler(target);
        },
        DistributedNotificationCenter::Delivery::mainQueue);
}

namespace {

// A rectangle held by its corners. Boxes made by standardized have min no greater than max, so
// width and height are not negative for ordinary numbers.
struct Box {
    double minX, minY, maxX, maxY;
    double width() const { return maxX - minX; }
    double height() const { return maxY - minY; }
};

// The rectangle with its size made positive, as the platform's geometry does before testing.
Box standardized(const ZanthRect& r) {
    // With x = 100 and width = -40 the box runs from 60 to 100.
    return {std::min(r.x, r.x + r.width), std::min(r.y, r.y + r.height), std::max(r.x, r.x + r.width),
            std::max(r.y, r.y + r.height)};
}

// Matches when the dragged centre lies in the target or enough of the dragged area covers it. The
// share is measured against the dragged box, so swapping the arguments changes the result.
bool matchesTarget(const ZanthRect& dragged, const ZanthRect& target) {
    const Box d = standardized(dragged);
    const Box t = standardized(target);
    // Sizes of 1 or less do not take part, which also keeps the division below away from zero.
    // Written as a negated test so that NaN is refused as well.
    if (!(d.width() > 1 && d.height() > 1 && t.width() > 1 && t.height() > 1)) return false;
    const double cx = d.minX + d.width() / 2;
    const double cy = d.minY + d.height() / 2;
    // The lower edges count and the upper ones do not, so a centre on the border between two
    // adjoining targets belongs to one of them.
    if (cx >= t.minX && cx < t.maxX && cy >= t.minY && cy < t.maxY) return true;
    // Negative when the boxes lie apart on that axis. Each value is tested separately because two
    // negatives would multiply to a positive area.
    const double w = std::min(d.maxX, t.maxX) - std::max(d.minX, t.minX);
    const double h = std::min(d.maxY, t.maxY) - std::max(d.minY, t.minY);
    // No overlap at all, or one that is only an edge, does not count.
    if (!(w > 0 && h > 0)) return false;
    // A 100 by 100 box at (0, 0) and a 200 by 200 target at (70, 20) share 30 by 80, or 0.24, and
    // match although the centre is outside. With the target at (80, 20) the share is 0.16 and they
    // do not.
    return (w * h) / (d.width() * d.height()) >= 0.22;
}

}  // namespace

// The mini frame is tested first and wins when both match, even if the studio frame is covered
// more. All frames must use the same coordinate space. The returned names are the ones
// observeFocusDockHover accepts.
std::optional<std::string> ZanthSuiteTelemetryBus::detectDockDropTarget(const ZanthRect& draggedFrame,
                                                                        const std::optional<ZanthRect>& miniFrame,
                                                                        const std::optional<ZanthRect>& studioFrame) {
    if (miniFrame && matchesTarget(draggedFrame, *miniFrame)) return "mini";
    if (studioFrame && matchesTarget(draggedFrame, *studioFrame)) return "studio";
    return std::nullopt;
}

// Zero and negative numbers give false; to kill they would mean process groups rather than one
// process.
bool ZanthSuiteTelemetryBus::isPIDAlive(std::int32_t pid) { return suite::isProcessAlive(pid); }

}  // namespace zanth
