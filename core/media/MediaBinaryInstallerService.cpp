/*
 * Finds yt-dlp, ffmpeg, Homebrew and a JavaScript runtime on disk and installs what is missing. An
 * installation takes a snapshot with inspectStatus, returns early when nothing is to be done, and
 * otherwise runs Homebrew or takes directRoad, which downloads the standalone yt-dlp and may ask
 * the system's package service for ffmpeg. The snapshot goes stale as soon as something is
 * installed, so it is taken again after such steps instead of trusting exit codes. A download
 * needs the managed folder to exist and its published sum to be known before the first byte is
 * fetched. Progress goes out through onStatus; failures and cancellation leave as exceptions.
 */
#include "core/media/MediaBinaryInstallerService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <set>
#include <stop_token>
#include <system_error>

#include "core/http/CurlTransfer.h"
#include "core/http/NetworkTransferError.h"
#include "core/model/DownloadError.h"
#include "kit/format/ZanthChecksum.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/FileIO.h"
#include "kit/platform/SystemPackageService.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/UniqueFd.h"
#include "kit/platform/XdgDirectories.h"
#include "kit/platform/ZanthBundle.h"
#include "kit/platform/ZanthDefaults.h"
#include "kit/process/ZanthBinaryLocator.h"
#include "kit/process/ZanthProcessRunner.h"

namespace fetchwell {

namespace {

// Where Homebrew on Linux installs its programs.
constexpr std::string_view kLinuxbrewBin = zanth::ZanthBinaryLocator::kHomebrewFolder;
constexpr std::string_view kLinuxbrewSbin = "/home/linuxbrew/.linuxbrew/sbin";
// 1 << 20 is 1,048,576 bytes; the sums text is held in memory, so this bounds what a server can
// make the program keep.
constexpr std::size_t kMaxSumsBytes = 1 << 20;

// The name is what gets reported, the executable is what is searched for on disk; the two differ
// for quickjs, whose program is qjs.
struct RuntimeRow {
    const char* name;
    const char* executable;
};
// The order is the preference: locateJSRuntime returns the first row whose executable is found.
constexpr std::array<RuntimeRow, 4> kRuntimeTable{
    {{"deno", "deno"}, {"node", "node"}, {"bun", "bun"}, {"quickjs", "qjs"}}};

// Empty pieces are dropped, so "/a::/b:" gives "/a" and "/b". In a PATH an empty entry means the
// current directory, which must not slip in here.
std::vector<std::string> splitPath(std::string_view text) {
    std::vector<std::string> parts;
    while (true) {
        auto colon = text.find(':');
        auto piece = text.substr(0, colon);
        if (!piece.empty()) parts.emplace_back(piece);
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    return parts;
}

// An unset variable gives nothing while one set to "" gives an empty string. The value is copied
// because the pointer from getenv may stop being valid once the environment changes.
std::optional<std::string> environmentValue(const char* name) {
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// True for empty text as well, so a caller has to check the length itself, as publishedSHA256
// does.
bool isHex(std::string_view text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// Changes only A to Z, whatever the locale is; other bytes, including those of UTF-8 letters, pass
// through untouched.
std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Splits chunks of a program's output into trimmed, non-empty lines; a line cut by a chunk
// edge waits for the rest.
class LineSplitter {
public:
    // Keeps a reference to the sink, not a copy: the function object must outlive the splitter, so
    // a temporary must not be passed.
    explicit LineSplitter(const std::function<void(const std::string&)>& sink) : sink_(sink) {}
    void feed(std::string_view chunk) {
        for (char c : chunk) {
            // A carriage return ends a line too, so progress redrawn in place arrives as separate
            // lines. For "\r\n" the second character ends an empty line, which emit drops.
            if (c == '\n' || c == '\r') {
                emit();
            } else {
                pending_.push_back(c);
            }
        }
    }
    // Call once after the last chunk; without it a final line that has no newline would be lost.
    void finish() { emit(); }

private:
    void emit() {
        auto line = zanth::text::trimWhitespaceAndNewlines(pending_);
        pending_.clear();
        // An empty std::function throws when called, so output is silently discarded when no sink
        // was given.
        if (!line.empty() && sink_) sink_(line);
    }
    const std::function<void(const std::string&)>& sink_;
    std::string pending_;
};

// A file that is unlinked unless it was handed over.
class TemporaryFile {
public:
    // The file is made in the destination folder itself because rename is atomic only within one
    // file system. mkostemp writes the chosen name over the X's in the pattern, so the path is
    // taken only afterwards; if it fails, the path is never set and nothing is left to unlink.
    explicit TemporaryFile(const std::filesystem::path& folder) {
        std::string pattern = (folder / ".yt-dlp.download-XXXXXX").string();
        fd_.reset(::mkostemp(pattern.data(), O_CLOEXEC));  // mode 0600
        if (!fd_) throw std::system_error(errno, std::generic_category(), "mkostemp " + pattern);
        path_ = pattern;
    }
    ~TemporaryFile() {
        fd_.reset();
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return path_; }
    void closeFd() { fd_.reset(); }
    // Call only once the file has been renamed: clearing the path makes the destructor skip the
    // unlink.
    void release() { path_.clear(); }

private:
    zanth::UniqueFd fd_;
    std::filesystem::path path_;
};

// write may accept fewer bytes than offered, so the rest is offered again: with 10 bytes given and
// 4 taken, the next round starts at the fifth. A call interrupted by a signal is repeated; other
// errors become diskWriteFailed.
void writeAllToInstaller(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw DownloadError::diskWriteFailed(std::generic_category().message(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

DownloadError downloadFailed(const std::string& asset) {
    return DownloadError::mediaExtractionFailed(zanth::zanthText(
        "Failed to download " + asset + " from GitHub releases.", "GitHub sürümlerinden " + asset + " indirilemedi."));
}

// A release server that could not be reached at all: the fault is the network's, and the
// user is told so rather than that the release has no sums.
DownloadError releaseUnreachable(const std::string& asset, const NetworkTransferError& error) {
    const zanth::ZanthLanguage language = zanth::ZanthLanguage::current();
    return DownloadError::mediaExtractionFailed(
        zanth::zanthText("The network could not be reached to download " + asset + ": " +
                             error.errorDescription(zanth::ZanthLanguage::en) + " Nothing was installed.",
                         asset + " indirmek için ağa ulaşılamadı: " + error.errorDescription(zanth::ZanthLanguage::tr) +
                             " Hiçbir şey kurulmadı.",
                         language));
}

// The release's sums file, read up to a small cap; nothing for an answer without usable sums.
// A network that cannot be reached throws its reason; so does cancellation.
std::optional<std::string> fetchSums(const std::string& url, const std::string& asset, std::stop_token stop) {
    CurlTransferHandle handle;
    HTTPRequest request;
    request.url = url;
    request.requestTimeout = std::chrono::seconds(30);
    request.resourceTimeout = std::chrono::seconds(60);
    std::string body;
    // Both flags live outside the callbacks because the verdict is made only after perform
    // returns.
    bool usable = false;
    bool tooLarge = false;
    try {
        auto result = handle.perform(
            request, stop,
            [&](const HTTPResponseHead& head) {
                usable = head.statusCode >= 200 && head.statusCode <= 299;
                return usable;
            },
            [&](std::string_view chunk) {
                // Tested before appending, so the body never grows past the cap: with 1,048,000
                // bytes held, a chunk of 1,000 would make 1,049,000, so it is not added and the
                // transfer is told to stop.
                if (body.size() + chunk.size() > kMaxSumsBytes) {
                    tooLarge = true;
                    return ChunkDisposition::stop;
                }
                body.append(chunk);
                return ChunkDisposition::proceed;
            });
        // A partial body is worthless here even if it looks like text: the line for the asset
        // could be missing or cut. The caller treats nothing as a reason to refuse the
        // installation.
        if (!usable || tooLarge || !result.bodyComplete) return std::nullopt;
    } catch (const DownloadError& error) {
        // Cancellation must reach the caller as itself; other download errors turn into nothing
        // and are then reported as a missing sum.
        if (error.kind() == DownloadError::Kind::cancelled) throw;
        return std::nullopt;
    } catch (const NetworkTransferError& error) {
        throw releaseUnreachable(asset, error);
    }
    return body;
}

// Downloads the standalone extractor into the managed folder. The working copy is replaced
// only by a verified file, in one rename.
void downloadStandaloneExtractor(const std::filesystem::path& folder, std::stop_token stop) {
    const auto asset = MediaBinaryInstallerService::standaloneAssetName();
    const auto base = MediaBinaryInstallerService::releaseBaseURL();

    // The sum is fetched before the program, so a release without one costs no large download and
    // leaves no temporary file. The same asset name is used for the lookup and for the download
    // address.
    auto sums = fetchSums(base + std::string(MediaBinaryInstallerService::sumsFileName), asset, stop);
    std::optional<std::string> expected;
    if (sums) expected = MediaBinaryInstallerService::publishedSHA256(*sums, asset);
    if (!expected) {
        throw DownloadError::mediaExtractionFailed(
            zanth::zanthText("No published SHA-256 sum was found for " + asset + "; nothing was installed.",
                             asset + " için yayımlanmış SHA-256 özeti bulunamadı; hiçbir şey kurulmadı."));
    }

    // From here on, each exception removes the partial file through the destructor, and the
    // installed copy stays as it was. The folder must already exist; installOrUpdateMediaEngine
    // creates it.
    TemporaryFile temporary(folder);
    CurlTransferHandle handle;
    HTTPRequest request;
    request.url = base + asset;
    request.requestTimeout = std::chrono::seconds(60);
    // Stays 0 if no response head arrives, which fails the range check below and so counts as a
    // failed download.
    int status = 0;
    auto result = handle.perform(
        request, stop,
        [&](const HTTPResponseHead& head) {
            status = head.statusCode;
            return status >= 200 && status <= 299;
        },
        [&](std::string_view chunk) {
            // Chunks go straight to disk, so the program is never held in memory as a whole.
            writeAllToInstaller(temporary.fd(), chunk);
            return ChunkDisposition::proceed;
        });
    // The status is judged before completeness: a refused answer has no full body either and would
    // otherwise be reported as a lost connection.
    if (status < 200 || status > 299) throw downloadFailed(asset);
    if (!result.bodyComplete) throw NetworkTransferError::connectionLost();
    // The data has to be on disk before the rename; otherwise a crash could leave the final name
    // pointing at a file with missing contents.
    if (::fsync(temporary.fd()) != 0) throw std::system_error(errno, std::generic_category(), "fsync");

    // The sum is computed from the file by its path rather than from the chunks as they passed, so
    // it covers what was actually stored.
    const auto actual = zanth::ZanthChecksum::sha256(temporary.path());
    // A plain text comparison: publishedSHA256 returns lower-case digits, so both sides must keep
    // to that form.
    if (actual != *expected) {
        throw DownloadError::mediaExtractionFailed(
            zanth::zanthText("The downloaded " + asset + " does not match its published SHA-256 sum (expected " +
                                 *expected + ", got " + actual + "); it was deleted and the installed copy was kept.",
                             "İndirilen " + asset + " yayımlanan SHA-256 özetiyle eşleşmiyor (beklenen " + *expected +
                                 ", bulunan " + actual + "); silindi ve kurulu kopya korundu."));
    }
    // mkostemp creates the file without execute permission. It is granted only after the sum
    // matched and before the rename, so the final name never shows a program that cannot be run.
    if (::fchmod(temporary.fd(), 0755) != 0) throw std::system_error(errno, std::generic_category(), "fchmod");
    // Linux refuses to execute a file that is still open for writing, so the descriptor is closed
    // before the file gets its final name.
    temporary.closeFd();
    const auto destination = folder / "yt-dlp";
    // rename swaps the name in one step: a reader sees either the old or the new program, and a
    // process already running the old one keeps its file.
    if (::rename(temporary.path().c_str(), destination.c_str()) != 0) {
        throw std::system_error(errno, std::generic_category(), "rename " + destination.string());
    }
    // Only after a successful rename; had it failed, the destructor would still have to delete the
    // temporary file.
    temporary.release();
    // The rename itself is a change to the folder, so the folder is synced as well to make the new
    // name survive a crash.
    zanth::fsyncDirectory(folder);
}

// The road without Homebrew: yt-dlp first, then ffmpeg through the package service. A failed
// yt-dlp download throws, so ffmpeg is not attempted in that case, whereas a failed ffmpeg
// installation only ends up in the summary.
MediaEngineInstallOutcome directRoad(bool forceUpdate, const std::function<void(const std::string&)>& onStatus,
                                     std::stop_token stop) {
    auto status = MediaBinaryInstallerService::inspectStatus();
    // A forced update downloads even if yt-dlp was found elsewhere, such as in a system folder;
    // the new copy still goes to the managed folder.
    if (!status.ytDlpInstalled() || forceUpdate) {
        const auto asset = MediaBinaryInstallerService::standaloneAssetName();
        if (onStatus) {
            onStatus(zanth::zanthText("Downloading official " + asset + " binary…",
                                      "Resmi " + asset + " aracı indiriliyor…"));
        }
        downloadStandaloneExtractor(MediaBinaryInstallerService::managedBinDirectory(), stop);
        status = MediaBinaryInstallerService::inspectStatus();
    }
    const auto ffmpegFailure = MediaBinaryInstallerService::installFfmpegFromSystemPackages(status, onStatus, stop);
    // Looked up once more because the package service may just have installed ffmpeg, which the
    // earlier snapshot cannot show.
    return MediaBinaryInstallerService::finalReport(MediaBinaryInstallerService::inspectStatus(), ffmpegFailure);
}

}  // namespace

// For example, quickjs found at /usr/bin/qjs gives "quickjs:/usr/bin/qjs".
std::string JSRuntimeInfo::ytDlpArgumentValue() const { return name + ":" + url.string(); }

// The names double as Homebrew package names: brewInstallArguments appends them to "install"
// unchanged.
std::vector<std::string> MediaDependencyStatus::missingFormulae() const {
    std::vector<std::string> names;
    if (!ytDlpInstalled()) names.emplace_back("yt-dlp");
    if (!ffmpegInstalled()) names.emplace_back("ffmpeg");
    return names;
}

// Only builds the path; the folder itself is created by installOrUpdateMediaEngine.
std::filesystem::path MediaBinaryInstallerService::managedBinDirectory() {
    return zanth::xdg::applicationSupportDirectory() / "Fetchwell" / "bin";
}

// A configured address counts only if it starts with an HTTP or HTTPS scheme; a blank setting or
// other text falls back to the default.
std::string MediaBinaryInstallerService::releaseBaseURL() {
    std::string value(defaultReleaseURL);
    if (auto configured = zanth::ZanthDefaults::standard().string(std::string(releaseURLDefaultsKey))) {
        auto trimmed = zanth::text::trimWhitespaceAndNewlines(*configured);
        // The lower-cased copy serves the scheme test alone. The address is kept as typed, because
        // its path may be case-sensitive.
        auto lower = asciiLower(trimmed);
        if (lower.rfind("https://", 0) == 0 || lower.rfind("http://", 0) == 0) value = trimmed;
    }
    // back() is valid because the value is either the default or starts with a scheme, so it is
    // never empty. File names are appended directly: without the slash, a folder "dir" and
    // "yt-dlp" would run together as "diryt-dlp".
    if (value.back() != '/') value.push_back('/');
    return value;
}

std::string MediaBinaryInstallerService::standaloneAssetName() {
    struct utsname info {};
    std::string machine;
    // If uname fails, the machine name stays empty, matches none of the cases and ends at the last
    // return.
    if (::uname(&info) == 0) machine = info.machine;
    if (machine == "x86_64" || machine == "amd64") return "yt-dlp_linux";
    if (machine == "aarch64" || machine == "arm64") return "yt-dlp_linux_aarch64";
    // Compared by prefix because the kernel adds a suffix, as in "armv7l" or "armv6l".
    if (machine.rfind("armv7", 0) == 0 || machine.rfind("armv6", 0) == 0) return "yt-dlp_linux_armv7l";
    // Elsewhere only the zip-application build runs (through the system's Python).
    return "yt-dlp";
}

// Gathers the words of ID and ID_LIKE in lower case and picks the first family that matches.
// ID=linuxmint with ID_LIKE="ubuntu debian" gives linuxmint, ubuntu and debian, hence apt; ID_LIKE
// lets a derivative that is not listed match through its parent.
std::string MediaBinaryInstallerService::ffmpegInstallCommand(std::string_view osReleaseText) {
    std::set<std::string> ids;
    std::size_t start = 0;
    // With a text that ends in a newline the last pass sees an empty line, which matches no key;
    // an empty text takes the same path.
    while (start <= osReleaseText.size()) {
        auto end = osReleaseText.find('\n', start);
        auto line = osReleaseText.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        for (std::string_view key : {std::string_view("ID="), std::string_view("ID_LIKE=")}) {
            // The key must open the line, so VERSION_ID= is not mistaken for ID=, and ID_LIKE=
            // does not match the shorter key either.
            if (line.substr(0, key.size()) != key) continue;
            std::string value(line.substr(key.size()));
            std::erase(value, '"');
            std::erase(value, '\'');
            std::size_t from = 0;
            while (from < value.size()) {
                auto space = value.find(' ', from);
                auto word = value.substr(from, space == std::string::npos ? std::string::npos : space - from);
                if (!word.empty()) ids.insert(asciiLower(word));
                if (space == std::string::npos) break;
                from = space + 1;
            }
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    auto has = [&](std::initializer_list<const char*> names) {
        for (const char* name : names) {
            if (ids.count(name)) return true;
        }
        return false;
    };
    // The order decides when the words belong to several families: a system naming both debian and
    // arch gets apt.
    if (has({"debian", "ubuntu", "linuxmint", "pop"})) return "sudo apt install ffmpeg";
    if (has({"fedora", "rhel", "centos"})) return "sudo dnf install ffmpeg";
    if (has({"arch", "manjaro", "endeavouros"})) return "sudo pacman -S ffmpeg";
    if (has({"opensuse", "suse", "opensuse-tumbleweed", "opensuse-leap"})) return "sudo zypper install ffmpeg";
    if (has({"alpine"})) return "sudo apk add ffmpeg";
    if (has({"gentoo"})) return "sudo emerge media-video/ffmpeg";
    if (has({"void"})) return "sudo xbps-install ffmpeg";
    // Also the answer for an unknown system and for an empty text, so the summary has a command to
    // show in each case.
    return "sudo apt install ffmpeg";
}

std::string MediaBinaryInstallerService::ffmpegInstallCommand() {
    auto text = zanth::readFileIfPresent("/etc/os-release");
    // The os-release standard names this second place as the fallback for the file in /etc.
    if (!text) text = zanth::readFileIfPresent("/usr/lib/os-release");
    return ffmpegInstallCommand(text.value_or(""));
}

std::optional<std::filesystem::path> MediaBinaryInstallerService::locateBinary(const std::string& name) {
    return zanth::ZanthBinaryLocator::locate(name, zanth::ZanthBundle::main(), {managedBinDirectory().string()});
}

std::optional<JSRuntimeInfo> MediaBinaryInstallerService::locateJSRuntime() {
    for (const auto& row : kRuntimeTable) {
        // Returns the runtime's name from the table, not that of the executable, so qjs is
        // reported as quickjs.
        if (auto found = locateBinary(row.executable)) return JSRuntimeInfo{row.name, *found};
    }
    return std::nullopt;
}

std::map<std::string, std::string> MediaBinaryInstallerService::processEnvironment(
    const std::optional<std::string>& inheritedPath, const std::optional<std::string>& inheritedResOptions) {
    // The tool finds helpers it runs by name on it: our folder and Homebrew's lead it only while
    // nobody else could have put or swapped a program there, and relative entries, which would
    // name folders below wherever the tool runs, are left out.
    std::vector<std::string> candidates;
    for (const std::string& folder :
         {managedBinDirectory().string(), std::string(kLinuxbrewBin), std::string(kLinuxbrewSbin)}) {
        if (zanth::ZanthBinaryLocator::isKeptFolder(folder)) candidates.push_back(folder);
    }
    // These are added whatever was inherited, so the tool still finds system programs when PATH is
    // unset.
    candidates.insert(candidates.end(), {"/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"});
    for (auto& entry : splitPath(inheritedPath.value_or(""))) {
        if (entry.starts_with('/')) candidates.push_back(std::move(entry));
    }
    std::vector<std::string> kept;
    std::set<std::string> seen;
    for (auto& entry : candidates) {
        // The first occurrence wins, which keeps the order above. With an inherited
        // "/usr/bin:/opt/x:bin", /usr/bin is already listed, "bin" was dropped as relative, and
        // /opt/x comes last.
        if (entry.empty() || !seen.insert(entry).second) continue;
        kept.push_back(entry);
    }
    // PYTHONUNBUFFERED makes Python write its output at once, so lines arrive while the tool is
    // running rather than in blocks.
    std::map<std::string, std::string> environment{{"PATH", joined(kept, ":")}, {"PYTHONUNBUFFERED", "1"}};
    // Resolver settings the user already has take precedence. Otherwise a name server gets one
    // second and one attempt, and lookups rotate among the servers, so a dead one delays a run
    // only briefly.
    if (!inheritedResOptions || inheritedResOptions->empty()) {
        environment["RES_OPTIONS"] = "timeout:1 attempts:1 rotate";
    }
    return environment;
}

std::map<std::string, std::string> MediaBinaryInstallerService::processEnvironment() {
    return processEnvironment(environmentValue("PATH"), environmentValue("RES_OPTIONS"));
}

// Looks at the disk on each call and remembers nothing, so call it again after an installation to
// see the change.
MediaDependencyStatus MediaBinaryInstallerService::inspectStatus() {
    MediaDependencyStatus status;
    if (auto found = locateBinary("yt-dlp")) status.ytDlpPath = found->string();
    if (auto found = locateBinary("ffmpeg")) status.ffmpegPath = found->string();
    if (auto found = zanth::ZanthBinaryLocator::locate("brew", zanth::ZanthBundle::main(), {})) {
        status.brewPath = found->string();
    }
    // The service is asked only when its answer can matter. False can therefore also mean that it
    // was not asked, not just that it is absent.
    if (!status.ffmpegPath && !status.brewPath)
        status.packageServiceAvailable = zanth::SystemPackageService::available();
    return status;
}

std::optional<std::string> MediaBinaryInstallerService::installFfmpegFromSystemPackages(
    const MediaDependencyStatus& status, const std::function<void(const std::string&)>& onStatus,
    std::stop_token stop) {
    // Nothing is returned both here, where no attempt is made, and after a success; callers learn
    // from a fresh inspectStatus whether ffmpeg is there.
    if (status.ffmpegInstalled() || status.brewAvailable() || !status.packageServiceAvailable) return std::nullopt;
    if (onStatus) {
        onStatus(zanth::zanthText("Installing ffmpeg through the system's package service…",
                                  "ffmpeg sistemin paket hizmetiyle kuruluyor…"));
    }
    const auto result = zanth::SystemPackageService::install(
        "ffmpeg",
        [&](int percentage) {
            if (!onStatus) return;
            const std::string number = std::to_string(percentage);
            onStatus(zanth::zanthText("Installing ffmpeg… " + number + "%", "ffmpeg kuruluyor… %" + number));
        },
        stop);
    // Checked before the result, so a stop leaves as cancellation and is not shown as a failure of
    // the package service, even if the installation had finished by then.
    if (stop.stop_requested()) throw DownloadError::cancelled();
    if (result.installed) return std::nullopt;
    if (onStatus) {
        onStatus(zanth::zanthText("The package service did not install ffmpeg: " + result.failure,
                                  "Paket hizmeti ffmpeg'i kurmadı: " + result.failure));
    }
    return result.failure;
}

// The wording depends on ffmpeg alone: directRoad gets here with yt-dlp either found beforehand or
// just downloaded, since a failed download throws.
MediaEngineInstallOutcome MediaBinaryInstallerService::finalReport(const MediaDependencyStatus& status,
                                                                   const std::optional<std::string>& ffmpegFailure) {
    MediaEngineInstallOutcome outcome;
    outcome.ytDlpInstalled = status.ytDlpInstalled();
    outcome.ffmpegInstalled = status.ffmpegInstalled();
    if (status.ffmpegInstalled()) {
        outcome.summary =
            zanth::zanthText("Media Engine ready! (yt-dlp ✓, ffmpeg ✓)", "Medya Motoru hazır! (yt-dlp ✓, ffmpeg ✓)");
        return outcome;
    }
    const auto command = ffmpegInstallCommand();
    // The failure text tells an attempt that went wrong from no attempt at all; both summaries
    // name the command to run by hand.
    if (ffmpegFailure) {
        outcome.summary = zanth::zanthText(
            "yt-dlp installed ✓! ffmpeg was not installed (" + *ffmpegFailure +
                "). Install it with your system's package manager (" + command + ") for 4K MP4 merge & MP3 conversion.",
            "yt-dlp kuruldu ✓! ffmpeg kurulamadı (" + *ffmpegFailure +
                "). 4K MP4 birleştirme ve MP3 dönüşümü için sistemin paket yöneticisiyle kurun (" + command + ").");
        return outcome;
    }
    outcome.summary = zanth::zanthText(
        "yt-dlp installed ✓! Install ffmpeg with your system's package manager (" + command +
            ") for 4K MP4 merge & MP3 conversion.",
        "yt-dlp kuruldu ✓! 4K MP4 birleştirme ve MP3 dönüşümü için ffmpeg'i sistemin paket yöneticisiyle kurun (" +
            command + ").");
    return outcome;
}

std::vector<std::string> MediaBinaryInstallerService::brewInstallArguments(const MediaDependencyStatus& status,
                                                                           bool forceUpdate) {
    // Upgrading is chosen only when both tools are present. A forced update with ffmpeg missing
    // gives "install ffmpeg", which leaves the yt-dlp already found as it is.
    if (forceUpdate && status.ytDlpInstalled() && status.ffmpegInstalled()) return {"upgrade", "yt-dlp", "ffmpeg"};
    auto missing = status.missingFormulae();
    if (missing.empty()) return {};
    std::vector<std::string> arguments{"install"};
    arguments.insert(arguments.end(), missing.begin(), missing.end());
    return arguments;
}

// Walks the text line by line, splits each at the first blank into digest and name, and lets the
// first line with the wanted name decide.
std::optional<std::string> MediaBinaryInstallerService::publishedSHA256(std::string_view sumsText,
                                                                        std::string_view assetName) {
    std::size_t start = 0;
    while (start < sumsText.size()) {
        auto end = sumsText.find('\n', start);
        std::string_view line =
            sumsText.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Moved on before the line is examined, so each continue below still makes progress.
        start = end == std::string_view::npos ? sumsText.size() : end + 1;
        // Removes the carriage return of CRLF files and trailing blanks, which would otherwise
        // become part of the name and spoil the comparison.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        auto space = line.find_first_of(" \t");
        if (space == std::string_view::npos) continue;
        auto digest = line.substr(0, space);
        auto name = line.substr(space);
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
        // sha256sum puts this star before names of files read in binary mode; it is not part of
        // the name.
        if (!name.empty() && name.front() == '*') name.remove_prefix(1);
        // The whole name must match, so a search for "yt-dlp" passes over the line of
        // "yt-dlp_linux".
        if (name != assetName) continue;
        // SHA-256 has 256 bits at 4 per hex digit, hence 64. A malformed digest ends the search,
        // so a later line with the same name is not consulted.
        if (digest.size() != 64 || !isHex(digest)) return std::nullopt;
        return asciiLower(digest);
    }
    return std::nullopt;
}

// The consent value is not read; requiring its type is the point. Its constructor is explicit, so
// a caller has to name the type and cannot pass bare braces.
MediaEngineInstallOutcome MediaBinaryInstallerService::installOrUpdateMediaEngine(
    MediaInstallConsent, bool forceUpdate, const std::function<void(const std::string&)>& onStatus,
    std::stop_token stop) {
    // Done before anything is looked up, since the download later creates its temporary file
    // inside this folder.
    zanth::createPrivateDirectories(managedBinDirectory());
    auto status = inspectStatus();
    if (!forceUpdate && status.allReady()) {
        return {true, true,
                zanth::zanthText("All dependencies are already installed! (yt-dlp ✓, ffmpeg ✓)",
                                 "Tüm bağımlılıklar zaten kurulu! (yt-dlp ✓, ffmpeg ✓)")};
    }
    const auto arguments = brewInstallArguments(status, forceUpdate);
    // When brew is there, the arguments cannot be empty at this point, as that case returned
    // above. The check still guards the iterator arithmetic below, which needs at least one
    // element.
    if (!status.brewAvailable() || arguments.empty()) return directRoad(forceUpdate, onStatus, stop);

    // Skips the subcommand, so "install yt-dlp ffmpeg" is announced as "yt-dlp & ffmpeg".
    std::vector<std::string> names(arguments.begin() + 1, arguments.end());
    if (onStatus) {
        onStatus(zanth::zanthText("Installing " + joined(names, " & ") + " via Homebrew…",
                                  "Homebrew üzerinden " + joined(names, " & ") + " kuruluyor…"));
    }
    const std::filesystem::path brew(*status.brewPath);
    // Starts with the folder brew was found in, so its own programs come first. The list is fixed
    // and takes nothing from the inherited PATH.
    std::vector<std::string> brewPath{brew.parent_path().string(),
                                      std::string(kLinuxbrewBin),
                                      std::string(kLinuxbrewSbin),
                                      "/usr/local/bin",
                                      "/usr/bin",
                                      "/bin",
                                      "/usr/sbin",
                                      "/sbin"};
    // Keeps the run short and free of questions: no update of Homebrew itself beforehand, no
    // clean-up afterwards, and no prompt, which nobody could answer here.
    std::map<std::string, std::string> environment{{"HOMEBREW_NO_AUTO_UPDATE", "1"},
                                                   {"HOMEBREW_NO_ENV_HINTS", "1"},
                                                   {"HOMEBREW_NO_INSTALL_CLEANUP", "1"},
                                                   {"NONINTERACTIVE", "1"},
                                                   {"PATH", joined(brewPath, ":")}};
    auto cancellation = std::make_shared<zanth::ZanthProcessCancellation>();
    // If the stop was already requested, the callback runs right here, so the cancellation is set
    // before brew starts; otherwise it runs on the thread that requests the stop. The callback
    // holds its own share of the cancellation object and stays registered until this function
    // returns.
    std::stop_callback onStop(stop, [cancellation] { cancellation->cancel(); });
    LineSplitter lines(onStatus);
    auto result = zanth::ZanthProcessRunner::run(brew, arguments, std::nullopt, environment, false, cancellation,
                                                 [&](const std::string& chunk) { lines.feed(chunk); });
    lines.finish();

    // What can be found on disk decides, not the exit code: brew may report an error although the
    // tools are in place.
    status = inspectStatus();
    if (status.ytDlpInstalled() && status.ffmpegInstalled()) {
        return {
            true, true,
            zanth::zanthText("Media Engine ready! (yt-dlp ✓, ffmpeg ✓)", "Medya Motoru hazır! (yt-dlp ✓, ffmpeg ✓)")};
    }
    // ffmpeg alone is no reason to take the other road; the user gets the command to try instead.
    if (status.ytDlpInstalled()) {
        return {true, false,
                zanth::zanthText(
                    "yt-dlp installed ✓ (ffmpeg could not be installed via Homebrew — try 'brew install ffmpeg').",
                    "yt-dlp kuruldu ✓ (ffmpeg Homebrew üzerinden kurulamadı — 'brew install ffmpeg' deneyin).")};
    }
    // Only the message depends on the exit code. If brew reported success but yt-dlp is still not
    // found, the download below happens without this notice.
    if (result.exitCode != 0 && onStatus) {
        const auto asset = standaloneAssetName();
        onStatus(zanth::zanthText("Homebrew could not finish; downloading standalone " + asset + "…",
                                  "Homebrew tamamlanamadı; bağımsız " + asset + " indiriliyor…"));
    }
    // Brew is still present, so the package-service step inside does nothing; this road supplies
    // yt-dlp and reports whether ffmpeg was found.
    return directRoad(forceUpdate, onStatus, stop);
}

}  // namespace fetchwell
