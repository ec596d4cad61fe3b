// How links reach the view model: the quick field, prepared requests, probes, the download
// sheets, bulk links and playlist batches, drops and opened files, opened URLs, the clipboard.

#include <QMetaObject>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/viewmodel/DroppedFileText.h"
#include "app/viewmodel/FetchwellIntake.h"
#include "app/viewmodel/FetchwellViewModelWork.h"
#include "core/coordinator/BulkURLParser.h"
#include "core/model/MediaPlatformCatalog.h"
#include "core/model/SmartFolderRouter.h"
#include "core/model/WholeLink.h"
#include "kit/log/ZanthAppLogger.h"
#include "kit/platform/FileIO.h"
#include "kit/platform/InterruptedWrites.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/UniqueFd.h"

namespace fetchwell {

namespace fs = std::filesystem;

struct FetchwellIntake::HandOverReceipt {
    HandOverSettled settled;
    HandOverWatch watch;
    // Quitting stopped a list of this hand-over: it is told once its rest is kept on disk.
    bool stoppedByQuit = false;
    int holds = 0;
    std::vector<std::string> unsaved;
    // What was handed over, and when: a quit that comes at any stage keeps the links of it that
    // the state file lacks. The links read from its files, once read (on a worker thread).
    std::chrono::system_clock::time_point handedAt{};
    std::vector<std::string> webLinks;
    std::vector<fs::path> files;
    std::mutex readMutex;
    std::optional<std::vector<std::string>> readLinks;

    void hold() { ++holds; }
    void release() {
        if (--holds > 0 || !settled) return;
        HandOverSettled call = std::move(settled);
        settled = nullptr;
        call(std::move(unsaved));
    }
};

// The links a list's job has taken so far; read at quitting, once the job has ended or was
// dropped unstarted.
struct FetchwellIntake::ListUnderWay {
    // The requests, or the links they are made from on the list's own thread (a long list from
    // the sheet would hold the window while they are made). Neither changes once the list goes.
    std::vector<EnqueueDownloadRequest> requests;
    std::vector<BulkParsedLink> parsed;
    std::function<EnqueueDownloadRequest(const BulkParsedLink&)> requestFor;
    std::size_t size() const { return requestFor ? parsed.size() : requests.size(); }
    const std::string& linkAt(std::size_t i) const { return requestFor ? parsed[i].urlString : requests[i].urlString; }
    std::atomic<std::size_t> taken{0};
    // The write that holds the links taken, set with `taken` on the list's own thread.
    std::atomic<std::uint64_t> takenGeneration{0};
    // The hand-over the list is part of: told at quitting that its rest is kept.
    std::shared_ptr<HandOverReceipt> handedBy;
    // Main thread: the links added so far and the write that holds them, and how many of them
    // the state file is known to hold, so that the held links let them go.
    std::size_t addedUpTo = 0;
    std::uint64_t addedGeneration = 0;
    std::chrono::steady_clock::time_point addedAt{};
    std::size_t savedUpTo = 0;
    bool lettingGo = false;
    // Whoever handed the list over hears how many of its links the state file holds.
    std::function<void(std::size_t saved, std::size_t total)> progress;
};

namespace {

// The held links as this user left them: a file another user put at the name (in a state folder
// once open to all) would have its links fetched as the user's. None for anything else, and
// never waiting on a fifo.
std::optional<std::string> readOwnHeldLinks(const fs::path& path) {
    // Never through a link: one left by another user could name any file of the user's.
    zanth::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// The held-links file's line before links handed over at one time: "# handed <microseconds since
// 1970>" (0: not known). A reader that knows no such line finds no link in it.
constexpr std::string_view handedMark = "# handed ";

std::string handedMarkLine(std::chrono::system_clock::time_point at) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
    return std::string(handedMark) + std::to_string(micros < 0 ? 0 : micros) + "\n";
}

// The held links with when each was handed over (the epoch where the file does not say).
std::vector<std::pair<std::string, std::chrono::system_clock::time_point>> readHeldLinks(const std::string& text) {
    std::vector<std::pair<std::string, std::chrono::system_clock::time_point>> out;
    std::unordered_set<std::string> seen;
    std::chrono::system_clock::time_point at{};
    std::size_t from = 0;
    // Each run of lines between marks is parsed whole, as the file once was.
    const auto take = [&](std::size_t end) {
        if (end <= from) return;
        for (BulkParsedLink& link : BulkURLParser::extract(text.substr(from, end - from))) {
            if (seen.insert(link.urlString).second) out.emplace_back(std::move(link.urlString), at);
        }
    };
    for (std::size_t line = 0; line < text.size();) {
        std::size_t end = text.find('\n', line);
        if (end == std::string::npos) end = text.size();
        if (std::string_view(text).substr(line, end - line).starts_with(handedMark)) {
            take(line);
            const std::string digits = text.substr(line + handedMark.size(), end - line - handedMark.size());
            long long micros = 0;
            const bool number =
                !digits.empty() && digits.size() < 19 && digits.find_first_not_of("0123456789") == std::string::npos;
            if (number) micros = std::stoll(digits);
            at = std::chrono::system_clock::time_point(std::chrono::microseconds(micros));
            from = end + 1;
        }
        line = end + 1;
    }
    take(text.size());
    return out;
}

// The task list's links as the state file holds them, as the store last wrote it (the disk is
// not read): those of tasks that wait for their run, and the newest task of each.
struct LinksInStateFile {
    explicit LinksInStateFile(const DownloadCoordinator& coordinator) {
        const std::vector<zanth::ZanthUUID> written = coordinator.stateFileTaskIDs();
        const std::unordered_set<zanth::ZanthUUID> inFile(written.begin(), written.end());
        const DownloadCoordinator::TaskListSnapshot tasks = coordinator.currentTasksSnapshot();
        for (const DownloadTaskRecord& task : *tasks) {
            if (!inFile.contains(task.id)) continue;
            if (task.status != DownloadStatus::completed && task.status != DownloadStatus::failed &&
                task.status != DownloadStatus::cancelled) {
                waiting.insert(task.urlString);
            }
            auto [at, added] = newest.emplace(task.urlString, task.createdAt);
            if (!added && at->second < task.createdAt) at->second = task.createdAt;
        }
    }
    // A link handed over at `at` is saved when the file has its task, waiting or added since, as
    // a start that reads the held links back decides too. Looked up as given, never parsed: a
    // quit's deadline has no time for a hundred thousand parses. One the list spells otherwise
    // counts as not saved and is kept, and the start that reads it back leaves it out.
    bool holds(const std::string& link, std::chrono::system_clock::time_point at) const {
        if (waiting.contains(link)) return true;
        const auto found = newest.find(link);
        return found != newest.end() && found->second >= at;
    }

    std::unordered_set<std::string> waiting;
    std::unordered_map<std::string, std::chrono::system_clock::time_point> newest;
};

std::string joinLines(const std::vector<std::string>& pieces) {
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += pieces[i];
    }
    return joined;
}

}  // namespace

FetchwellIntake::FetchwellIntake(FetchwellViewModel& viewModel)
    : FetchwellViewModelPart(viewModel),
      coordinator_(viewModel.coordinator()),
      mediaAdapter_(mediaAdapter()),
      options_(options()),
      desktop_(desktop()),
      settings_(viewModel.settings()),
      lastObservedClipboardChangeCount_(desktop_.clipboard->changeCount()) {
    // A write that lands holds every task in memory: none is kept in memory only any more.
    QObject::connect(&viewModel_, &FetchwellViewModel::stateSaveProblemChanged, &viewModel_, [this, alive = alive()] {
        if (alive->load() && !viewModel_.stateSaveProblem()) keptInMemoryOnly_.clear();
    });
}

// --- Quick field and enqueue ------------------------------------------------------------------

MediaDownloadOptions FetchwellIntake::quickMediaOptions() const {
    MediaDownloadOptions options;
    options.quality = MediaQualityPreset::best;
    options.downloadSubtitles = true;
    options.subtitleLanguages = "tr,en";
    options.embedThumbnail = true;
    options.useBrowserCookies = false;
    options.cookieBrowser = settings_.defaultCookieBrowser;
    options.filenamePrefix = std::nullopt;
    options.customOutputTitle = std::nullopt;
    options.clipStartTime = std::nullopt;
    options.clipEndTime = std::nullopt;
    options.sponsorBlockMode = settings_.defaultSponsorBlockMode;
    options.embedMetadataAndChapters = true;
    options.liveOptions = std::nullopt;
    options.embedSubtitlesInVideo = false;
    options.generateBilingualSubtitles = false;
    options.namingTemplate = std::nullopt;
    return options;
}

void FetchwellIntake::enqueueQuickURL() {
    const std::string trimmed = zanth::text::trimWhitespaceAndNewlines(quickURLInput_);
    if (trimmed.empty()) return;
    if (BulkURLParser::extract(trimmed).size() > 1) {
        publish(quickURLInput_, std::string{}, &FetchwellViewModel::quickURLInputChanged);
        openBulkImportSheet(trimmed);
        return;
    }

    if (ZanthSuiteBridgeService::isMagnetOrTorrentInput(trimmed)) {
        if (ZanthSuiteBridgeService::handoffToZanthTorrent(trimmed)) {
            publish(quickURLInput_, std::string{}, &FetchwellViewModel::quickURLInputChanged);
            showToast(t("Handed off torrent/magnet link to ZanthTorrent",
                        "Torrent/magnet bağlantısı ZanthTorrent'e aktarıldı"),
                      false);
        } else {
            showToast(t("Install ZanthTorrent to download magnet/torrent links.",
                        "Magnet/torrent bağlantılarını indirmek için ZanthTorrent'i yükleyin."),
                      true);
        }
        return;
    }

    // A checksum after the link is verified, as a dropped list reads it; the rest is taken whole,
    // as a second start takes it: a blank in its path is %20.
    const GivenLink given = givenLink(trimmed);
    std::string url;
    try {
        url = SmartFolderRouter::validateHTTPURL(given.link);
    } catch (...) {
        showToast(t("Please enter a valid HTTP or HTTPS URL.", "Lütfen geçerli bir HTTP veya HTTPS bağlantısı girin."),
                  true);
        return;
    }

    if (MediaPlatformCatalog::looksLikePlaylistURL(url)) {
        publish(quickURLInput_, std::string{}, &FetchwellViewModel::quickURLInputChanged);
        openPlaylistSheet(url);
        return;
    }

    EnqueueDownloadRequest request;
    request.urlString = url;
    if (SmartFolderRouter::looksLikeMediaPageURL(url)) {
        if (!viewModel_.ytDlpAvailable()) {
            openNewDownloadSheet(url);
            return;
        }
        request.sourceKind = DownloadSourceKind::mediaAdapter;
        request.mediaOptions = quickMediaOptions();
    } else {
        request.sourceKind = DownloadSourceKind::directHTTP;
        request.segmentCount = settings_.defaultSegmentCount;
        request.expectedSHA256 = given.digest;
    }
    enqueue(std::move(request), true);
    publish(quickURLInput_, std::string{}, &FetchwellViewModel::quickURLInputChanged);
}

std::string FetchwellIntake::placedFileName(const DownloadTaskRecord& task) const {
    if (task.finalFilePath && !task.finalFilePath->empty()) {
        return std::filesystem::path(*task.finalFilePath).filename().string();
    }
    // The coordinator names the file once, so every text and the run agree on it.
    return coordinator_.plannedFileName(task.id).value_or(task.fileName);
}

std::string FetchwellIntake::toldFileName(const DownloadTaskRecord& task) {
    // The record an enqueue returns carries the name given to it: a long list is told without a
    // look-up in the task list a link.
    if (task.finalFilePath && !task.finalFilePath->empty()) {
        return std::filesystem::path(*task.finalFilePath).filename().string();
    }
    if (task.givenFilePath && !task.givenFilePath->empty()) {
        return std::filesystem::path(*task.givenFilePath).filename().string();
    }
    return task.fileName;
}

void FetchwellIntake::enqueue(EnqueueDownloadRequest request, bool checkDuplicates) {
    DownloadCoordinator& coordinator = coordinator_;
    // A link handed over from outside is settled once saved, as the windowless intake does.
    const std::shared_ptr<HandOverReceipt> receipt = handOverReceipt_;
    if (receipt) receipt->hold();
    const std::string url = request.urlString;
    addStarted();
    // The duplicate test and the add are one coordinator step, so a link sent twice at once
    // is added once. Told as added only once the state file holds it, from the window as from
    // outside: a crash right after the word must not lose the task.
    runEnqueue([&coordinator, request = std::move(request),
                checkDuplicates] { return coordinator.enqueue(request, checkDuplicates, SaveWait::later); },
               [this, receipt, url](DownloadCoordinator::EnqueueResult added) {
                   addEnded();
                   const DownloadCoordinator::EnqueueOutcome& outcome = added.outcome();
                   viewModel_.setSelectedTaskID(std::optional<TaskID>(outcome.record().id));
                   if (viewModel_.selectedFilter().kind == FetchSidebarFilter::Kind::smartRules ||
                       viewModel_.selectedFilter().kind == FetchSidebarFilter::Kind::settings) {
                       setSelectedFilter(FetchSidebarFilter::all());
                   }
                   const std::string name = placedFileName(outcome.record());
                   const std::string unsaved = added.saved ? std::string() : unsavedNote();
                   if (outcome.duplicate) {
                       showToast(t("Already in queue: " + name, "Zaten kuyrukta: " + name) + unsaved, !added.saved);
                   } else {
                       showToast(t("Added to queue: " + name, "Kuyruğa eklendi: " + name) + unsaved, !added.saved);
                   }
                   if (receipt) {
                       if (!added.saved) receipt->unsaved.push_back(url);
                       receipt->release();
                   }
               },
               [this, receipt](std::exception_ptr error) {
                   addEnded();
                   showToast(describeError(error), true);
                   if (receipt) receipt->release();
               });
}

// --- Probes -----------------------------------------------------------------------------------

template <typename Info, typename Probe>
void FetchwellIntake::runProbe(ProbeSheet sheet, const std::string& urlString, bool useBrowserCookies,
                               std::optional<CookieBrowserSource> cookieBrowser,
                               std::function<void(std::optional<Info>, std::exception_ptr)> done, Probe probe) {
    std::string url;
    try {
        url = SmartFolderRouter::validateHTTPURL(urlString);
    } catch (...) {
        postToMain([done, error = std::current_exception()] { done(std::nullopt, error); });
        return;
    }
    const CookieBrowserSource browser = cookieBrowser.value_or(settings_.defaultCookieBrowser);
    const std::optional<std::string> proxy = settings_.proxy.effectiveProxyURLString();
    MediaAdapterService adapter = mediaAdapter_;
    // Stopped when its sheet closes or the application quits: the media tool is killed.
    auto own = std::make_shared<std::stop_source>();
    std::erase_if(probeStops_, [](const auto& entry) { return entry.second.expired(); });
    probeStops_.emplace_back(sheet, own);
    runJob(
        [adapter, url, useBrowserCookies, browser, proxy, own, probe = std::move(probe)](std::stop_token job) {
            std::stop_callback relay(job, [own] { own->request_stop(); });
            return probe(adapter, url, useBrowserCookies, browser, proxy, own->get_token());
        },
        [done](Info info) { done(std::move(info), nullptr); },
        [done](std::exception_ptr error) { done(std::nullopt, error); });
}

void FetchwellIntake::cancelProbes(std::optional<ProbeSheet> sheet) {
    std::erase_if(probeStops_, [&](const auto& entry) {
        if (sheet && entry.first != *sheet) return false;
        if (auto stop = entry.second.lock()) stop->request_stop();
        return true;
    });
}

void FetchwellIntake::probeMedia(const std::string& urlString, bool useBrowserCookies,
                                 std::optional<CookieBrowserSource> cookieBrowser,
                                 std::function<void(std::optional<MediaMetadataInfo>, std::exception_ptr)> done) {
    runProbe<MediaMetadataInfo>(
        ProbeSheet::newDownload, urlString, useBrowserCookies, cookieBrowser, std::move(done),
        [](const MediaAdapterService& adapter, const std::string& url, bool cookies, CookieBrowserSource browser,
           const std::optional<std::string>& proxy,
           std::stop_token stop) { return adapter.probeMetadata(url, {}, cookies, browser, proxy, std::move(stop)); });
}

void FetchwellIntake::probePlaylist(const std::string& urlString, bool useBrowserCookies,
                                    std::optional<CookieBrowserSource> cookieBrowser,
                                    std::function<void(std::optional<PlaylistMetadataInfo>, std::exception_ptr)> done) {
    runProbe<PlaylistMetadataInfo>(
        ProbeSheet::playlist, urlString, useBrowserCookies, cookieBrowser, std::move(done),
        [](const MediaAdapterService& adapter, const std::string& url, bool cookies, CookieBrowserSource browser,
           const std::optional<std::string>& proxy, std::stop_token stop) {
            return adapter.probePlaylist(url, cookies, browser, proxy, std::nullopt, std::move(stop));
        });
}

// --- Sheets -----------------------------------------------------------------------------------

void FetchwellIntake::openNewDownloadSheet(std::optional<std::string> prefillURL) {
    if (queueWithoutSheet(prefillURL.value_or(std::string{}))) return;
    std::string prefill;
    if (prefillURL && !prefillURL->empty()) {
        prefill = *prefillURL;
    } else if (std::optional<std::string> text = desktop_.clipboard->plainText()) {
        // The sheet takes a clipboard of one link; several go to Bulk Import, never joined into one.
        const std::vector<BulkParsedLink> links = BulkURLParser::extract(*text);
        if (links.size() > 1) {
            openBulkImportSheet(*text);
            return;
        }
        std::string trimmed = zanth::text::trimWhitespaceAndNewlines(*text);
        if (links.size() == 1 && (trimmed.starts_with("http://") || trimmed.starts_with("https://"))) {
            prefill = std::move(trimmed);
        }
    }
    if (prefillURL && !prefillURL->empty()) holdHandedLinks({*prefillURL});
    const bool alreadyOpen = showingNewDownloadSheet_;
    publish(sheetInitialURL_, prefill, &FetchwellViewModel::sheetInitialURLChanged);
    publish(showingNewDownloadSheet_, true, &FetchwellViewModel::showingNewDownloadSheetChanged);
    // The open sheet would stay on its old link: it takes the one asked for.
    if (alreadyOpen && prefillURL && !prefillURL->empty()) emit viewModel_.newDownloadLinkArrived(prefill);
}

void FetchwellIntake::openPlaylistSheet(std::optional<std::string> prefillURL) {
    if (queueWithoutSheet(prefillURL.value_or(std::string{}))) return;
    std::string prefill;
    if (prefillURL && !prefillURL->empty()) {
        prefill = *prefillURL;
    } else if (std::optional<std::string> text = desktop_.clipboard->plainText()) {
        std::string trimmed = zanth::text::trimWhitespaceAndNewlines(*text);
        if (!trimmed.empty() && QUrl(QString::fromStdString(trimmed), QUrl::StrictMode).isValid() &&
            MediaPlatformCatalog::looksLikePlaylistURL(trimmed)) {
            prefill = std::move(trimmed);
        }
    }
    if (prefillURL && !prefillURL->empty()) holdHandedLinks({*prefillURL});
    publish(playlistInitialURL_, std::move(prefill), &FetchwellViewModel::playlistInitialURLChanged);
    publish(showingPlaylistSheet_, true, &FetchwellViewModel::showingPlaylistSheetChanged);
}

void FetchwellIntake::openPlaylistSheets(std::vector<std::string> urls) {
    if (urls.empty()) return;
    holdHandedLinks(urls);
    // A sheet already open keeps its link; these wait behind it.
    const std::size_t first = showingPlaylistSheet_ ? 0 : 1;
    for (std::size_t i = first; i < urls.size(); ++i) pendingPlaylistURLs_.push_back(std::move(urls[i]));
    if (first == 1) openPlaylistSheet(std::move(urls.front()));
}

void FetchwellIntake::openBulkImportSheet(const std::string& prefillText,
                                          std::optional<std::vector<BulkParsedLink>> parsed) {
    if (queueWithoutSheet(prefillText, parsed ? &*parsed : nullptr)) return;
    if (handOverReceipt_) {
        if (!parsed) parsed = BulkURLParser::extract(prefillText);
        std::vector<std::string> links;
        links.reserve(parsed->size());
        for (const BulkParsedLink& link : *parsed) links.push_back(link.urlString);
        holdHandedLinks(std::move(links));
    }
    if (parsed) {
        parsedForBulkSheet_.emplace(prefillText, std::move(*parsed));
    } else {
        parsedForBulkSheet_.reset();
    }
    if (showingBulkImportSheet_) {
        // The open sheet adds the links to what it holds; a new initial text would reach nobody.
        if (!prefillText.empty()) emit viewModel_.bulkImportTextArrived(prefillText);
        return;
    }
    publish(bulkImportInitialText_, prefillText, &FetchwellViewModel::bulkImportInitialTextChanged);
    publish(showingBulkImportSheet_, true, &FetchwellViewModel::showingBulkImportSheetChanged);
}

// --- Sheet state the screens set ----------------------------------------------------------------

std::optional<std::vector<BulkParsedLink>> FetchwellIntake::takeParsedBulkLinks(const std::string& text) {
    if (!parsedForBulkSheet_ || parsedForBulkSheet_->first != text) return std::nullopt;
    std::vector<BulkParsedLink> links = std::move(parsedForBulkSheet_->second);
    parsedForBulkSheet_.reset();
    return links;
}

void FetchwellIntake::setQuickURLInput(std::string value) {
    // The field takes one link: several pasted at once go to Bulk Import and the field keeps its
    // text; typed ones stay in it.
    if (BulkURLParser::severalLinksArrivedAtOnce(quickURLInput_, value)) {
        emit viewModel_.quickURLInputChanged();
        openBulkImportSheet(value);
        return;
    }
    publish(quickURLInput_, std::move(value), &FetchwellViewModel::quickURLInputChanged);
}
void FetchwellIntake::setShowingNewDownloadSheet(bool value) {
    if (!value) cancelProbes(ProbeSheet::newDownload);
    publish(showingNewDownloadSheet_, value, &FetchwellViewModel::showingNewDownloadSheetChanged);
    if (!value) releaseHeldLinksOnceNoSheetShowsThem();
}
void FetchwellIntake::releaseHeldLinksOnceNoSheetShowsThem() {
    // Queued or dismissed: every sheet a hand-over opens is closed and none waits behind it.
    if (showingNewDownloadSheet_ || showingPlaylistSheet_ || showingBulkImportSheet_) return;
    if (!pendingPlaylistURLs_.empty()) return;
    releaseHeldLinks();
}
void FetchwellIntake::setShowingPlaylistSheet(bool value) {
    if (!value) cancelProbes(ProbeSheet::playlist);
    publish(showingPlaylistSheet_, value, &FetchwellViewModel::showingPlaylistSheetChanged);
    if (!value) releaseHeldLinksOnceNoSheetShowsThem();
    if (!value && !pendingPlaylistURLs_.empty()) {
        // After the closed sheet is gone, so the window builds a fresh one for the next link.
        QMetaObject::invokeMethod(
            &viewModel_,
            [this] {
                if (showingPlaylistSheet_ || pendingPlaylistURLs_.empty()) return;
                std::string next = std::move(pendingPlaylistURLs_.front());
                pendingPlaylistURLs_.pop_front();
                openPlaylistSheet(std::move(next));
            },
            Qt::QueuedConnection);
    }
}
void FetchwellIntake::setShowingBulkImportSheet(bool value) {
    if (!value) parsedForBulkSheet_.reset();
    publish(showingBulkImportSheet_, value, &FetchwellViewModel::showingBulkImportSheetChanged);
    if (!value) releaseHeldLinksOnceNoSheetShowsThem();
}
void FetchwellIntake::setBulkImportInitialText(std::string value) {
    publish(bulkImportInitialText_, std::move(value), &FetchwellViewModel::bulkImportInitialTextChanged);
}

// --- Bulk links and playlist batches -----------------------------------------------------------

namespace {

// A link's request without its media options, which read the settings.
EnqueueDownloadRequest requestForLink(const BulkParsedLink& link, int segmentCount,
                                      std::optional<std::string> destinationDirectory) {
    EnqueueDownloadRequest request;
    request.urlString = link.urlString;
    request.baseDestinationDirectory = std::move(destinationDirectory);
    request.segmentCount = segmentCount;
    request.expectedSHA256 = link.expectedSHA256;
    request.sourceKind = link.sourceKind;
    return request;
}

}  // namespace

EnqueueDownloadRequest FetchwellIntake::linkRequest(const BulkParsedLink& link, int segmentCount,
                                                    std::optional<std::string> destinationDirectory) const {
    EnqueueDownloadRequest request = requestForLink(link, segmentCount, std::move(destinationDirectory));
    if (link.sourceKind == DownloadSourceKind::mediaAdapter) request.mediaOptions = quickMediaOptions();
    return request;
}

bool FetchwellIntake::queueWithoutSheet(const std::string& text, const std::vector<BulkParsedLink>* parsed) {
    if (options_.sheetsShown) return false;
    const std::function<void(const std::string&)> report =
        options_.intakeReport ? options_.intakeReport : [](const std::string&) {};
    std::vector<BulkParsedLink> extracted;
    if (!parsed) extracted = BulkURLParser::extract(text);
    const std::vector<BulkParsedLink>& links = parsed ? *parsed : extracted;
    if (links.empty()) {
        if (!zanth::text::trimWhitespaceAndNewlines(text).empty()) {
            report(t("No HTTP/HTTPS download link found; nothing was added.",
                     "HTTP/HTTPS indirme bağlantısı bulunamadı; hiçbir şey eklenmedi."));
        }
        return true;
    }
    // A handed-over list may hold a hundred thousand links: each vector is made its size once.
    std::vector<EnqueueDownloadRequest> requests;
    requests.reserve(links.size());
    for (const BulkParsedLink& link : links) {
        requests.push_back(linkRequest(link, settings_.defaultSegmentCount, std::nullopt));
    }
    std::vector<std::string> urls;
    urls.reserve(requests.size());
    for (const EnqueueDownloadRequest& request : requests) urls.push_back(request.urlString);
    const std::shared_ptr<HandOverReceipt> receipt = handOverReceipt_;
    if (receipt) receipt->hold();
    // Told as added only once saved: whoever handed the link over may end right after.
    addList(
        std::move(requests), true,
        [this, report, receipt, urls = std::move(urls)](DownloadCoordinator::EnqueueResult added,
                                                        std::vector<bool> inStateFile) {
            const std::string unsaved = unsavedNote();
            for (std::size_t i = 0; i < added.attempts.size() && i < urls.size(); ++i) {
                const DownloadCoordinator::EnqueueAttempt& one = added.attempts[i];
                const std::string& url = urls[i];
                if (!one.outcome) {
                    report(t("Not added: ", "Eklenmedi: ") + url + " (" + describeError(one.error) + ")");
                    continue;
                }
                // The links the state file took before it stopped taking writes are saved.
                const bool saved = inStateFile[i];
                if (!saved && receipt) {
                    receipt->unsaved.push_back(url);
                    keptInMemoryOnly_.push_back({url, receipt->handedAt});
                }
                const std::string name = toldFileName(one.outcome->record());
                report((one.outcome->duplicate ? t("Already in queue: ", "Zaten kuyrukta: ")
                                               : t("Added to queue: ", "Kuyruğa eklendi: ")) +
                       name + " (" + url + ")" + (saved ? std::string() : unsaved));
            }
            if (receipt) receipt->release();
        },
        [receipt](std::exception_ptr) {
            if (receipt) receipt->release();
        },
        receipt);
    return true;
}

void FetchwellIntake::enqueueBulkLinks(std::vector<BulkParsedLink> links, const std::string& destinationDirectory,
                                       int segmentCount) {
    if (links.empty()) return;
    auto list = std::make_shared<ListUnderWay>();
    list->parsed = std::move(links);
    // Made on the list's thread from what the window knows now.
    list->requestFor = [segmentCount, destinationDirectory, media = quickMediaOptions()](const BulkParsedLink& link) {
        EnqueueDownloadRequest request = requestForLink(link, segmentCount, destinationDirectory);
        if (link.sourceKind == DownloadSourceKind::mediaAdapter) request.mediaOptions = media;
        return request;
    };
    // Duplicates are not checked here; a refused link is left out of the count and the rest go
    // on. Told as queued only once the state file holds them.
    addList(std::move(list), false, [this](DownloadCoordinator::EnqueueResult added, std::vector<bool>) {
        // Counted, not copied: a list may hold hundreds of thousands.
        const auto accepted =
            std::count_if(added.attempts.begin(), added.attempts.end(),
                          [](const DownloadCoordinator::EnqueueAttempt& one) { return one.outcome.has_value(); });
        if (viewModel_.selectedFilter().kind == FetchSidebarFilter::Kind::smartRules ||
            viewModel_.selectedFilter().kind == FetchSidebarFilter::Kind::settings) {
            setSelectedFilter(FetchSidebarFilter::all());
        }
        const std::string count = zanth::number::formatInteger(accepted);
        showToast(t("Queued " + count + " link(s) from Bulk Import",
                    "Toplu içe aktarmadan " + count + " bağlantı kuyruğa eklendi") +
                      (added.saved ? std::string() : unsavedNote()),
                  !added.saved);
    });
}

void FetchwellIntake::enqueuePlaylistBatch(PlaylistBatchRequest request) {
    DownloadCoordinator& coordinator = coordinator_;
    const std::string title = request.playlistTitle;
    // Told as queued only once the state file holds the whole batch, or as not saved when the
    // state folder takes no writes.
    addStarted();
    runEnqueue([&coordinator, request = std::move(request)] { return coordinator.enqueue(request, SaveWait::later); },
               [this, title](DownloadCoordinator::EnqueueResult added) {
                   addEnded();
                   const std::vector<DownloadTaskRecord> records = added.records();
                   if (!records.empty()) {
                       viewModel_.setSelectedTaskID(std::optional<TaskID>(records.front().id));
                   }
                   if (viewModel_.selectedFilter().kind == FetchSidebarFilter::Kind::smartRules ||
                       viewModel_.selectedFilter().kind == FetchSidebarFilter::Kind::settings) {
                       setSelectedFilter(FetchSidebarFilter::of(FetchSidebarFilter::Kind::playlists));
                   }
                   const std::string count = zanth::number::formatInteger(static_cast<std::int64_t>(records.size()));
                   showToast(t("Queued " + count + " video(s) from \"" + title + "\"",
                               "\"" + title + "\" listesinden " + count + " video kuyruğa eklendi") +
                                 (added.saved ? std::string() : unsavedNote()),
                             !added.saved);
               },
               [this](std::exception_ptr error) {
                   addEnded();
                   showToast(describeError(error), true);
               });
}

void FetchwellIntake::addList(std::vector<EnqueueDownloadRequest> requests, bool checkDuplicates,
                              std::function<void(DownloadCoordinator::EnqueueResult, std::vector<bool>)> settled,
                              std::function<void(std::exception_ptr)> failed,
                              std::shared_ptr<HandOverReceipt> handedBy) {
    auto list = std::make_shared<ListUnderWay>();
    list->requests = std::move(requests);
    addList(std::move(list), checkDuplicates, std::move(settled), std::move(failed), std::move(handedBy));
}

void FetchwellIntake::addList(std::shared_ptr<ListUnderWay> list, bool checkDuplicates,
                              std::function<void(DownloadCoordinator::EnqueueResult, std::vector<bool>)> settled,
                              std::function<void(std::exception_ptr)> failed,
                              std::shared_ptr<HandOverReceipt> handedBy) {
    // Whoever handed a long list over hears how far it has come, so it waits for the rest: only
    // the links the state file holds count, as a sender that resends the rest must lose none.
    if (handedBy && handedBy->watch.progress) {
        list->progress = [handedBy](std::size_t saved, std::size_t total) { handedBy->watch.progress(saved, total); };
        // Counted against the whole list from the start, also while none of it is saved yet.
        list->progress(0, list->size());
    }
    list->handedBy = std::move(handedBy);
    listsUnderWay_.push_back(list);
    addStarted();
    const auto ended = [this, list] {
        std::erase(listsUnderWay_, list);
        addEnded();
    };
    DownloadCoordinator& coordinator = coordinator_;
    const std::shared_ptr<std::atomic<bool>> alive = this->alive();
    runListEnqueue(
        [this, &coordinator, alive, list, checkDuplicates, stop = listStop_.get_token()] {
            std::vector<EnqueueDownloadRequest> made;
            if (list->requestFor) {
                made.reserve(list->parsed.size());
                for (const BulkParsedLink& link : list->parsed) made.push_back(list->requestFor(link));
            }
            DownloadCoordinator::EnqueueResult added = coordinator.enqueue(
                list->requestFor ? made : list->requests, checkDuplicates, SaveWait::later, stop,
                [this, alive, list](std::size_t taken, std::uint64_t generation) {
                    list->takenGeneration = generation;
                    list->taken = taken;
                    postIfAlive(alive, [this, list, taken, generation, at = std::chrono::steady_clock::now()] {
                        list->addedUpTo = taken;
                        list->addedGeneration = generation;
                        list->addedAt = at;
                        letGoOfSavedListLinks(list);
                    });
                });
            list->takenGeneration = added.generation;
            list->taken = added.attempts.size();
            return added;
        },
        [this, list, ended, settled = std::move(settled)](DownloadCoordinator::EnqueueResult added) {
            if (added.attempts.size() < list->size()) {
                // Stopped by quitting: the rest is kept at the end, and nobody is told of a part.
                addEnded();
                return;
            }
            ended();
            // Not saved whole: the links the state file took before it stopped taking writes are
            // saved all the same, and only the rest is told as not.
            std::vector<bool> inStateFile(added.attempts.size(), added.saved);
            if (!added.saved) {
                const std::vector<zanth::ZanthUUID> written = coordinator_.stateFileTaskIDs();
                const std::unordered_set<zanth::ZanthUUID> inFile(written.begin(), written.end());
                for (std::size_t i = 0; i < added.attempts.size(); ++i) {
                    const auto& outcome = added.attempts[i].outcome;
                    inStateFile[i] = outcome && inFile.contains(outcome->record().id);
                }
            }
            settled(std::move(added), inStateFile);
        },
        [ended, failed = std::move(failed)](std::exception_ptr error) {
            ended();
            if (failed) failed(error);
        });
}

void FetchwellIntake::letGoOfSavedListLinks(const std::shared_ptr<ListUnderWay>& list) {
    // Links a closed sheet let go of leave the held file batch by batch, as the state file takes
    // them: a quit or a crash during a long list keeps only the links not yet saved.
    // The sender of a list hears of each batch once it is saved.
    const bool releases = !releasing_.empty() && !options_.heldLinksFile.empty();
    if (list->lettingGo || list->addedUpTo <= list->savedUpTo || (!releases && !list->progress)) return;
    list->lettingGo = true;
    DownloadCoordinator::EnqueueResult added;
    added.generation = list->addedGeneration;
    added.addedAt = list->addedAt;
    const std::size_t upTo = list->addedUpTo;
    DownloadCoordinator& coordinator = coordinator_;
    // On the held links' lane, so the write that lets them go lands after every earlier one.
    runHeldLinksWrite(
        [&coordinator, added]() mutable {
            coordinator.waitUntilSaved(added);
            return added.saved;
        },
        [this, list, upTo](bool saved) {
            list->lettingGo = false;
            if (!saved) {
                tellListNotSaved(list);
                return;  // the next batch's write holds these too, else the list's end
            }
            std::unordered_set<std::string_view> savedLinks;
            if (!releasing_.empty()) {
                for (std::size_t i = list->savedUpTo; i < upTo; ++i) savedLinks.insert(list->linkAt(i));
            }
            list->savedUpTo = upTo;
            const std::size_t before = releasing_.size();
            std::erase_if(releasing_, [&](const std::string& link) { return savedLinks.contains(link); });
            // Numbered on from the links that went: every link left keeps a number no lower than
            // it had, so what a write was asked to hold is still told right.
            const std::size_t gone = before - releasing_.size();
            keptFirst_ += gone;
            if (gone > 0) writeHeldLinks({});
            if (list->progress) list->progress(upTo, list->size());
            letGoOfSavedListLinks(list);
        },
        [list](std::exception_ptr) { list->lettingGo = false; });
}

void FetchwellIntake::tellListNotSaved(const std::shared_ptr<ListUnderWay>& list) {
    // A state folder that refuses writes (full, read-only) will not take the rest either: whoever
    // handed the list over hears it now, with every link the file lacks, not once the list ends
    // or its wait runs out. A slow disk is waited for as before.
    const std::shared_ptr<HandOverReceipt>& receipt = list->handedBy;
    if (!receipt || !receipt->settled || !coordinator_.stateSaveProblem()) return;
    std::vector<std::string> unsaved = std::move(receipt->unsaved);
    receipt->unsaved.clear();
    // Told as not saved: exactly the links the file lacks, those not taken yet included.
    const LinksInStateFile inStateFile(coordinator_);
    for (std::size_t i = list->savedUpTo; i < list->size(); ++i) {
        if (inStateFile.holds(list->linkAt(i), receipt->handedAt)) continue;
        unsaved.push_back(list->linkAt(i));
        keptInMemoryOnly_.push_back({list->linkAt(i), receipt->handedAt});
    }
    HandOverSettled settled = std::move(receipt->settled);
    receipt->settled = nullptr;
    settled(std::move(unsaved));
}

void FetchwellIntake::addEnded() {
    if (--addsUnderWay_ > 0 || !std::exchange(releaseAfterAdds_, false)) return;
    if (!releasing_.empty()) letGoOfReleasedLinks();
}

// --- Drops and opened files ----------------------------------------------------------------------

void FetchwellIntake::handleDroppedContent(std::vector<std::string> rawItems, std::vector<fs::path> fileURLs) {
    takeIntakeContent(std::move(rawItems), std::move(fileURLs), IntakeOrigin::drop);
}

void FetchwellIntake::handleOpenedContent(std::vector<std::string> webLinks, std::vector<fs::path> fileURLs) {
    if (webLinks.empty() && fileURLs.empty()) return;
    takeIntakeContent(std::move(webLinks), std::move(fileURLs), IntakeOrigin::opened);
}

void FetchwellIntake::takeIntakeContent(std::vector<std::string> rawItems, std::vector<fs::path> fileURLs,
                                        IntakeOrigin origin, std::vector<std::string> thenLinks) {
    const auto handleThenLinks = [this](const std::vector<std::string>& links) {
        for (const std::string& url : links) handleIncomingExternalURL(url);
    };
    if (fileURLs.empty()) {
        handleDroppedText(joinLines(rawItems), origin);
        handleThenLinks(thenLinks);
        return;
    }
    // Files may be large or on slow storage: read them off the main thread.
    const std::shared_ptr<HandOverReceipt> receipt = handOverReceipt_;
    if (receipt) receipt->hold();
    struct Gathered {
        std::string joined;
        std::vector<BulkParsedLink> links;
        bool fileTooLarge = false;
    };
    // Files opened with links are handed over first, the links after them, in the order given.
    const bool filesFirst = origin != IntakeOrigin::drop;
    runJob(
        [rawItems = std::move(rawItems), fileURLs = std::move(fileURLs), filesFirst, receipt] {
            std::vector<std::string> pieces;
            if (!filesFirst) pieces = rawItems;
            Gathered gathered;
            for (const fs::path& file : fileURLs) {
                DroppedFileRead read = droppedFileText(file);
                gathered.fileTooLarge = gathered.fileTooLarge || read.tooLarge;
                if (read.text) pieces.push_back(std::move(*read.text));
            }
            if (filesFirst) pieces.insert(pieces.end(), rawItems.begin(), rawItems.end());
            gathered.joined = joinLines(pieces);
            // Found here too: a list of any length is parsed once, and never on the main thread.
            if (!gathered.fileTooLarge) gathered.links = BulkURLParser::extract(gathered.joined);
            // Known to a quit that comes before the main thread takes them.
            if (receipt) {
                std::vector<std::string> links;
                links.reserve(gathered.links.size());
                for (const BulkParsedLink& link : gathered.links) links.push_back(link.urlString);
                std::lock_guard lock(receipt->readMutex);
                receipt->readLinks = std::move(links);
            }
            return gathered;
        },
        [this, receipt, origin, thenLinks, handleThenLinks](Gathered gathered) {
            const auto handle = [&] {
                // A list past the size bound is refused whole: taking the rest of the drop would
                // look like the list was read.
                if (gathered.fileTooLarge) {
                    showToast(linkListFileTooLargeText(viewModel_.language()), true);
                } else {
                    handleDroppedText(gathered.joined, origin, std::move(gathered.links));
                }
                handleThenLinks(thenLinks);
            };
            if (!receipt) {
                handle();
                return;
            }
            const std::shared_ptr<HandOverReceipt> outer = std::exchange(handOverReceipt_, receipt);
            handle();
            handOverReceipt_ = outer;
            receipt->release();
        },
        [this, receipt, thenLinks, handleThenLinks](std::exception_ptr) {
            const std::shared_ptr<HandOverReceipt> outer = handOverReceipt_;
            if (receipt) handOverReceipt_ = receipt;
            handleThenLinks(thenLinks);
            handOverReceipt_ = outer;
            if (receipt) receipt->release();
        });
}

void FetchwellIntake::handleDroppedText(const std::string& joinedText, IntakeOrigin origin,
                                        std::optional<std::vector<BulkParsedLink>> parsed) {
    std::vector<BulkParsedLink> links = parsed ? std::move(*parsed) : BulkURLParser::extract(joinedText);
    if (queueWithoutSheet(joinedText, &links)) return;
    if (links.empty()) {
        if (origin == IntakeOrigin::opened) return;  // like a single opened link we cannot use
        showToast(t("No valid HTTP/HTTPS download links found in dropped item.",
                    "Bırakılan öğede geçerli HTTP/HTTPS indirme bağlantısı bulunamadı."),
                  true);
        return;
    }
    // An open Bulk Import sheet takes even a single link: the user is gathering links there.
    if (links.size() > 1 || showingBulkImportSheet_) {
        const std::string count = zanth::number::formatInteger(static_cast<std::int64_t>(links.size()));
        openBulkImportSheet(joinedText, std::move(links));
        if (origin == IntakeOrigin::drop) {
            showToast(t("Detected " + count + " dropped link(s) — ready for Bulk Import!",
                        "Bırakılan " + count + " bağlantı algılandı — Toplu İçe Aktarma hazır!"),
                      false);
        } else {
            showToast(t("Received " + count + " link(s) — ready for Bulk Import!",
                        count + " bağlantı alındı — Toplu İçe Aktarma hazır!"),
                      false);
        }
        return;
    }

    const BulkParsedLink& link = links.front();
    if (MediaPlatformCatalog::looksLikePlaylistURL(link.urlString)) {
        openPlaylistSheet(link.urlString);
        return;
    }
    // A link handed over from outside is looked at before it is fetched.
    if (origin == IntakeOrigin::opened) {
        openNewDownloadSheet(link.urlString);
        return;
    }
    EnqueueDownloadRequest request;
    request.urlString = link.urlString;
    request.expectedSHA256 = link.expectedSHA256;
    if (link.sourceKind == DownloadSourceKind::mediaAdapter) {
        if (!viewModel_.ytDlpAvailable()) {
            openNewDownloadSheet(link.urlString);
            return;
        }
        request.sourceKind = DownloadSourceKind::mediaAdapter;
        request.mediaOptions = quickMediaOptions();
    } else {
        request.sourceKind = link.sourceKind;
        request.segmentCount = settings_.defaultSegmentCount;
    }
    enqueue(std::move(request), true);
}

void FetchwellIntake::gatherNewDownloadLinksIntoBulkImport(const std::string& heldLink,
                                                           const std::string& arrivedLink) {
    takeNewDownloadLinksToBulkImport(heldLink + "\n" + arrivedLink);
    showToast(t("A new link arrived — both links are ready in Bulk Import",
                "Yeni bağlantı geldi — iki bağlantı da Toplu İçe Aktarma'da hazır"),
              false);
}

void FetchwellIntake::takeNewDownloadLinksToBulkImport(const std::string& text) {
    publish(showingNewDownloadSheet_, false, &FetchwellViewModel::showingNewDownloadSheetChanged);
    openBulkImportSheet(text);
}

// --- Opened URLs --------------------------------------------------------------------------------

void FetchwellIntake::settleHandOver(HandOverSettled settled, const std::function<void()>& handOver,
                                     HandOverWatch watch) {
    auto receipt = std::make_shared<HandOverReceipt>();
    receipt->settled = std::move(settled);
    receipt->watch = std::move(watch);
    receipt->handedAt = DownloadTaskRecord::currentTime();
    // Kept here until settled: a quit may drop the jobs that hold it before they run.
    std::erase_if(handOvers_, [](const std::shared_ptr<HandOverReceipt>& one) { return !one->settled; });
    handOvers_.push_back(receipt);
    receipt->hold();
    const std::shared_ptr<HandOverReceipt> outer = std::exchange(handOverReceipt_, receipt);
    handOver();
    handOverReceipt_ = outer;
    receipt->release();
}

void FetchwellIntake::handOverExternal(std::vector<std::string> urls, std::vector<fs::path> files,
                                       HandOverSettled settled, HandOverWatch watch) {
    settleHandOver(
        std::move(settled),
        [&] {
            if (handOverReceipt_ && handOverReceipt_->watch.atQuit) {
                handOverReceipt_->webLinks = urls;
                handOverReceipt_->files = files;
            }
            handOverLinksAndFiles(std::move(urls), std::move(files));
        },
        std::move(watch));
}

void FetchwellIntake::handOverLinksAndFiles(std::vector<std::string> urls, std::vector<fs::path> files) {
    // Web links and files go in together, so several links reach Bulk Import and none replaces another.
    std::vector<std::string> webLinks;
    std::vector<std::string> others;
    for (std::string& url : urls) {
        const std::string scheme = zanth::text::lowercased(QUrl(QString::fromStdString(url)).scheme().toStdString());
        (scheme == "http" || scheme == "https" ? webLinks : others).push_back(std::move(url));
    }
    // Files alone are read as a drop would be: a links file is the user's list, queued as it stands.
    // The other links wait for the files: the files are handed over first.
    if (files.empty()) {
        if (!webLinks.empty()) handleOpenedContent(std::move(webLinks), {});
        for (const std::string& url : others) handleIncomingExternalURL(url);
    } else if (webLinks.empty()) {
        takeIntakeContent({}, std::move(files), IntakeOrigin::openedList, std::move(others));
    } else {
        takeIntakeContent(std::move(webLinks), std::move(files), IntakeOrigin::opened, std::move(others));
    }
}

// --- Held links ---------------------------------------------------------------------------------

namespace {

// The handed links the held-links file lacks while its last write has not landed, for an end
// that does not wait for that write.
std::mutex notInFileMutex;
std::vector<std::string> notInFileAtEnd;

// Told where the downloads the state file lacks are told: standard error and the log.
void tellHeldLinksLost(const std::string& problem, const std::vector<std::string>& lost) noexcept {
    try {
        std::string text = "Handed links could not be kept at quitting (" + problem +
                           "): " + std::to_string(lost.size()) +
                           " link(s) are not in the held-links file and are lost:";
        for (std::size_t i = 0; i < lost.size(); ++i) text += (i == 0 ? " " : ", ") + lost[i];
        zanth::ZanthAppLogger::shared("Fetchwell").log(zanth::ZanthLogLevel::error, "state", text);
        std::fprintf(stderr, "fetchwell: %s\n", text.c_str());
        std::fflush(stderr);
    } catch (...) {
        std::fputs("fetchwell: Handed links could not be kept at quitting\n", stderr);
    }
}

// The same, for links written to a file of their own instead.
void tellHeldLinksSetAside(const std::string& problem, std::size_t count, const fs::path& file) noexcept {
    try {
        const std::string text = "Handed links could not be kept at quitting (" + problem +
                                 "): " + std::to_string(count) +
                                 " link(s) are not in the held-links file; they are listed in " + file.string();
        zanth::ZanthAppLogger::shared("Fetchwell").log(zanth::ZanthLogLevel::error, "state", text);
        std::fprintf(stderr, "fetchwell: %s\n", text.c_str());
        std::fflush(stderr);
    } catch (...) {
        std::fputs("fetchwell: Handed links could not be kept at quitting\n", stderr);
    }
}

// Handed links the state file lacks, kept in the held-links file at quitting.
void tellHeldLinksKeptAtQuit(std::size_t count, const fs::path& file) noexcept {
    try {
        const std::string text = std::to_string(count) + " handed link(s) that the state file lacks are kept in " +
                                 file.string() + " and taken up again at the next start";
        zanth::ZanthAppLogger::shared("Fetchwell").log(zanth::ZanthLogLevel::warn, "state", text);
        std::fprintf(stderr, "fetchwell: %s\n", text.c_str());
        std::fflush(stderr);
    } catch (...) {}
}

}  // namespace

std::optional<fs::path> FetchwellIntake::setAsideHandedLinks() {
    std::vector<std::string> lacking = heldLinksNotInFile();
    if (setAside_ && setAside_->links == lacking) return setAside_->file;
    takeBackHandedLinksSetAside();
    if (lacking.empty() || !options_.writeLinksAside) return std::nullopt;
    std::string why;
    std::optional<fs::path> file = options_.writeLinksAside(lacking, why);
    if (!file) {
        if (options_.log) options_.log("Handed links could not be set aside: " + why);
        return std::nullopt;
    }
    setAside_ = LinksSetAside{*file, std::move(lacking)};
    return file;
}

void FetchwellIntake::takeBackHandedLinksSetAside() noexcept {
    if (!setAside_) return;
    std::error_code ignored;
    fs::remove(setAside_->file, ignored);
    setAside_.reset();
}

void FetchwellIntake::setAsideAtQuit(const std::string& problem, const std::vector<std::string>& lacking) noexcept {
    try {
        if (lacking.empty()) return;
        // Written already, for the quit's question, when they are the same.
        if (!setAside_ || setAside_->links != lacking) {
            takeBackHandedLinksSetAside();
            std::string why = "nowhere to write them";
            std::optional<fs::path> file;
            if (options_.writeLinksAside) file = options_.writeLinksAside(lacking, why);
            if (!file) {
                tellHeldLinksLost(
                    options_.writeLinksAside ? problem + "; no list of them could be written: " + why : problem,
                    lacking);
                return;
            }
            setAside_ = LinksSetAside{*file, lacking};
        }
        tellHeldLinksSetAside(problem, lacking.size(), setAside_->file);
    } catch (...) {
        tellHeldLinksLost(problem, lacking);
    }
}

bool FetchwellIntake::tellHeldLinksNotKeptAtEnd() noexcept {
    std::vector<std::string> lost;
    try {
        std::lock_guard lock(notInFileMutex);
        lost = notInFileAtEnd;
    } catch (...) {
        return false;
    }
    if (lost.empty()) return false;
    tellHeldLinksLost("quitting ran out of time before they were written", lost);
    return true;
}

std::vector<std::string> FetchwellIntake::heldLinksNotInFile() const {
    std::vector<std::string> lacking;
    if (heldLinksOnDisk_ || options_.heldLinksFile.empty()) return lacking;
    // The kept links are numbered in order: those the file lacks are the ones from inFileUpTo_ on.
    std::uint64_t skip = inFileUpTo_ > keptFirst_ ? inFileUpTo_ - keptFirst_ : 0;
    for (const std::vector<std::string>* part : {&releasing_, &heldLinks_.links()}) {
        const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(skip, part->size()));
        lacking.insert(lacking.end(), part->begin() + static_cast<std::ptrdiff_t>(from), part->end());
        skip -= from;
    }
    return lacking;
}

void FetchwellIntake::noteHeldLinksNotInFile() const {
    std::vector<std::string> lacking = heldLinksNotInFile();
    std::lock_guard lock(notInFileMutex);
    notInFileAtEnd = std::move(lacking);
}

void FetchwellIntake::holdHandedLinks(std::vector<std::string> links) {
    const std::shared_ptr<HandOverReceipt> receipt = handOverReceipt_;
    if (!receipt) return;
    const auto now = DownloadTaskRecord::currentTime();
    for (const std::string& link : links) {
        // Handed over anew unless a sheet shows it still: a link queued since is offered again.
        if (!heldLinks_.contains(link)) handedAt_[link] = now;
        heldLinks_.add(link);
    }
    if (options_.heldLinksFile.empty()) return;
    // The sender is told the links are saved only from the outcome of a write that holds them,
    // even when they are held already: an earlier write of them may not have landed.
    receipt->hold();
    // The answer is given once, by the write or by the patience, whichever comes first. Both
    // share one copy of the links: a list may hold hundreds of thousands.
    auto answered = std::make_shared<bool>(false);
    auto handed = std::make_shared<const std::vector<std::string>>(std::move(links));
    QTimer::singleShot(options_.heldLinksWritePatience, &viewModel_, [this, receipt, handed, answered] {
        if (std::exchange(*answered, true)) return;
        for (const std::string& link : *handed) receipt->unsaved.push_back(link);
        if (options_.log) options_.log("Handed links are not kept yet: the disk does not answer");
        receipt->release();
    });
    writeHeldLinks([this, receipt, handed, answered](std::exception_ptr failure) {
        if (std::exchange(*answered, true)) return;
        if (failure) {
            // The sheet still shows them, but the sender learns they would not outlive a restart.
            for (const std::string& link : *handed) receipt->unsaved.push_back(link);
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                if (options_.log) options_.log(std::string("Handed links could not be kept: ") + error.what());
            } catch (...) {}
        }
        receipt->release();
    });
}

void FetchwellIntake::writeHeldLinks(std::function<void(std::exception_ptr)> done) {
    if (releasing_.empty() && heldLinks_.empty()) handedAt_.clear();
    const std::uint64_t write = ++heldLinksWrites_;
    heldLinksOnDisk_ = false;
    if (heldLinksRetry_) heldLinksRetry_->stop();
    // On a lane of their own, in order with every other change of the file, so neither the window
    // nor the commands wait on the disk and the last write asked for is the last to land.
    auto finished = [this, write, done, upTo = keptEnd()](std::exception_ptr failure) {
        // Writes land in order: one that landed is what the file holds.
        if (!failure) inFileUpTo_ = upTo;
        if (write == heldLinksWrites_) {
            heldLinksOnDisk_ = !failure;
            // Tried again, as the state file is, until the folder takes it.
            if (failure) retryHeldLinksWrite();
        }
        noteHeldLinksNotInFile();
        if (done) done(failure);
    };
    noteHeldLinksNotInFile();
    runHeldLinksWrite([file = options_.heldLinksFile, text = heldLinksText(),
                       write = options_.heldLinksWriteFile] { storeHeldLinks(file, text, write); },
                      [finished] { finished(nullptr); }, finished);
}

void FetchwellIntake::retryHeldLinksWrite() {
    if (!heldLinksRetry_) {
        heldLinksRetry_ = std::make_unique<QTimer>();
        heldLinksRetry_->setSingleShot(true);
        QObject::connect(heldLinksRetry_.get(), &QTimer::timeout, &viewModel_, [this] {
            if (!heldLinksOnDisk_) writeHeldLinks({});
        });
    }
    heldLinksRetry_->start(options_.heldLinksRetry);
}

std::string FetchwellIntake::heldLinksText() const {
    std::size_t size = 0;
    for (const std::string& link : releasing_) size += link.size() + 1;
    for (const std::string& link : heldLinks_.links()) size += link.size() + 1;
    std::string text;
    text.reserve(size);
    // Each run of links handed over at one time follows a line with that time.
    std::optional<std::chrono::system_clock::time_point> marked;
    const auto add = [&](const std::string& link) {
        const auto found = handedAt_.find(link);
        const auto at = found == handedAt_.end() ? std::chrono::system_clock::time_point() : found->second;
        if (at != marked) {
            text += handedMarkLine(at);
            marked = at;
        }
        text += link;
        text += '\n';
    };
    // A link let go of and handed over again is written once, where a sheet shows it.
    for (const std::string& link : releasing_) {
        if (!heldLinks_.contains(link)) add(link);
    }
    for (const std::string& link : heldLinks_.links()) add(link);
    return text;
}

void FetchwellIntake::storeHeldLinks(const fs::path& file, const std::string& text,
                                     const std::function<void(const fs::path&, const std::string&)>& write) {
    if (!text.empty()) {
        if (write) {
            write(file, text);
        } else {
            zanth::writeFileAtomically(file, text);
        }
        return;
    }
    std::error_code error;
    fs::remove(file, error);
    if (error) throw fs::filesystem_error("cannot remove the held links", file, error);
    zanth::fsyncDirectory(file.parent_path());
}

void FetchwellIntake::releaseHeldLinks() {
    if (heldLinks_.empty()) return;
    if (options_.heldLinksFile.empty()) {
        keptFirst_ += heldLinks_.size();
        heldLinks_.clear();
        return;
    }
    // What a closed sheet queued is let go only once the state file holds it: a state write that
    // failed, or that the disk holds up, would otherwise take the links down with their file.
    releasing_.insert(releasing_.end(), heldLinks_.links().begin(), heldLinks_.links().end());
    heldLinks_.clear();
    letGoOfReleasedLinks();
}

void FetchwellIntake::letGoOfReleasedLinks() {
    // A sheet's links are queued on another lane: the state file holds them only once that ends.
    if (addsUnderWay_ > 0) {
        releaseAfterAdds_ = true;
        return;
    }
    // The links released up to now, by number: a list's saved links may leave meanwhile.
    const std::uint64_t upTo = keptFirst_ + releasing_.size();
    auto later = [this] {
        if (!releaseRetry_) {
            releaseRetry_ = std::make_unique<QTimer>();
            releaseRetry_->setSingleShot(true);
            QObject::connect(releaseRetry_.get(), &QTimer::timeout, &viewModel_, [this] {
                if (!releasing_.empty()) letGoOfReleasedLinks();
            });
        }
        releaseRetry_->start(options_.heldLinksRetry);
    };
    DownloadCoordinator& coordinator = coordinator_;
    // Beside the held links' writes: a state file the disk holds up holds only them.
    runHeldLinksWrite([&coordinator] { return coordinator.flushState(); },
                      [this, upTo, later](bool written) {
                          if (!written) {
                              later();
                              return;
                          }
                          const std::size_t gone = upTo > keptFirst_ ? static_cast<std::size_t>(std::min<std::uint64_t>(
                                                                           upTo - keptFirst_, releasing_.size()))
                                                                     : 0;
                          releasing_.erase(releasing_.begin(), releasing_.begin() + static_cast<std::ptrdiff_t>(gone));
                          keptFirst_ += gone;
                          writeHeldLinks({});
                      },
                      [later](std::exception_ptr) { later(); });
}

std::vector<FetchwellIntake::KeptLinks> FetchwellIntake::linksKeptAtQuit() const {
    std::vector<KeptLinks> kept;
    if (heldLinksOnDisk_ && !options_.heldLinksFile.empty() && !heldLinks_.empty()) {
        kept.push_back({options_.heldLinksFile, {heldLinks_.links().begin(), heldLinks_.links().end()}});
    }
    if (setAside_) kept.push_back({setAside_->file, {setAside_->links.begin(), setAside_->links.end()}});
    return kept;
}

void FetchwellIntake::keepHeldLinksAtQuit() noexcept {
    // The links of lists that quitting stopped, or whose job never started, are not queued: they
    // are kept beside the held links and shown again at the next start.
    std::vector<std::string> notTaken;
    // Those who handed such lists over and wait for their answer.
    std::vector<std::shared_ptr<HandOverReceipt>> waiting;
    const std::size_t heldBefore = heldLinks_.size();
    try {
        // The links a list took that the state file holds by now leave the held file, as each
        // saved batch's do while the list goes: a quit leaves each link in one file of the two.
        for (const std::shared_ptr<ListUnderWay>& list : listsUnderWay_) {
            if (list->taken <= list->savedUpTo || releasing_.empty()) continue;
            DownloadCoordinator::EnqueueResult added;
            added.generation = list->takenGeneration;
            added.addedAt = std::chrono::steady_clock::now();
            coordinator_.waitUntilSaved(added);
            if (!added.saved) continue;
            std::unordered_set<std::string_view> savedLinks;
            for (std::size_t i = list->savedUpTo; i < list->taken; ++i) savedLinks.insert(list->linkAt(i));
            list->savedUpTo = list->taken;
            const std::size_t before = releasing_.size();
            std::erase_if(releasing_, [&](const std::string& link) { return savedLinks.contains(link); });
            keptFirst_ += before - releasing_.size();
            if (releasing_.size() != before) heldLinksOnDisk_ = false;
        }
        for (const std::shared_ptr<ListUnderWay>& list : listsUnderWay_) {
            if (list->handedBy && list->handedBy->settled) waiting.push_back(list->handedBy);
            for (std::size_t i = list->taken; i < list->size(); ++i) {
                if (!heldLinks_.contains(list->linkAt(i))) notTaken.push_back(list->linkAt(i));
            }
        }
        const auto now = DownloadTaskRecord::currentTime();
        for (std::string& link : notTaken) {
            handedAt_.emplace(link, now);
            heldLinks_.add(std::move(link));
        }
        if (!notTaken.empty()) heldLinksOnDisk_ = false;
    } catch (...) {}
    std::vector<HandOverAtQuitLinks> handOvers;
    try {
        handOvers = holdHandOversAtQuit();
    } catch (...) {}
    // A write left behind on the lane, or one waiting to be tried again, is tried once more.
    bool kept = heldLinksOnDisk_ && !options_.heldLinksFile.empty();
    std::string problem = options_.heldLinksFile.empty() ? "no held-links file" : "";
    if (!heldLinksOnDisk_ && !options_.heldLinksFile.empty()) {
        try {
            storeHeldLinks(options_.heldLinksFile, heldLinksText(), options_.heldLinksWriteFile);
            kept = true;
            heldLinksOnDisk_ = true;
        } catch (const std::exception& error) {
            problem = error.what();
            try {
                setAsideAtQuit(error.what(), heldLinksNotInFile());
            } catch (...) {}
        } catch (...) {
            problem = "the held-links file could not be written";
        }
    }
    answerHandOversAtQuit(handOvers, kept, problem);
    // Downloads of theirs are told lost with the state file's: the links are not.
    if (kept && heldLinks_.size() > heldBefore) {
        tellHeldLinksKeptAtQuit(heldLinks_.size() - heldBefore, options_.heldLinksFile);
    }
    // In the held-links file after all: a list written aside for the question would name them twice.
    if (kept) takeBackHandedLinksSetAside();
    // Told only once the rest is on disk: a sender told so must not send the links again. One
    // whose links were not kept hears nothing, as if the program had ended at once.
    for (const std::shared_ptr<HandOverReceipt>& receipt : waiting) {
        if (!kept || !receipt->settled) continue;
        receipt->settled = nullptr;
        if (!receipt->watch.keptForNextStart) continue;
        try {
            receipt->watch.keptForNextStart();
        } catch (...) {}
    }
    // Nothing is written of them after this.
    std::lock_guard lock(notInFileMutex);
    notInFileAtEnd.clear();
}

std::vector<FetchwellIntake::HandOverAtQuitLinks> FetchwellIntake::holdHandOversAtQuit() {
    std::vector<HandOverAtQuitLinks> out;
    std::vector<std::shared_ptr<HandOverReceipt>> unsettled;
    for (const std::shared_ptr<HandOverReceipt>& receipt : handOvers_) {
        if (receipt->settled && receipt->watch.atQuit) unsettled.push_back(receipt);
    }
    if (unsettled.empty() && keptInMemoryOnly_.empty()) return out;

    const LinksInStateFile inStateFile(coordinator_);
    const auto hold = [&](const std::string& link, std::chrono::system_clock::time_point at) {
        if (heldLinks_.contains(link)) return;
        handedAt_[link] = at;
        heldLinks_.add(link);
        heldLinksOnDisk_ = false;
    };

    for (const std::shared_ptr<HandOverReceipt>& receipt : unsettled) {
        // Every link it brought, at whatever stage quitting found it: its files are read here
        // when the read under way had not ended.
        std::optional<std::vector<std::string>> links;
        {
            std::lock_guard lock(receipt->readMutex);
            links = receipt->readLinks;
        }
        if (!links) {
            std::vector<std::string> pieces;
            for (const fs::path& file : receipt->files) {
                DroppedFileRead read = droppedFileText(file);
                if (read.text && !read.tooLarge) pieces.push_back(std::move(*read.text));
            }
            pieces.insert(pieces.end(), receipt->webLinks.begin(), receipt->webLinks.end());
            links.emplace();
            for (BulkParsedLink& link : BulkURLParser::extract(joinLines(pieces))) {
                links->push_back(std::move(link.urlString));
            }
        }
        HandOverAtQuitLinks entry{receipt, {}};
        std::unordered_set<std::string> seen;
        for (std::string& link : *links) {
            if (!seen.insert(link).second) continue;
            if (!heldLinks_.contains(link) && inStateFile.holds(link, receipt->handedAt)) continue;
            hold(link, receipt->handedAt);
            entry.lacking.push_back(std::move(link));
        }
        out.push_back(std::move(entry));
    }
    // Links a hand-over was told are kept in memory only: their tasks the file still lacks would
    // go with the program, so they are kept as the held links are.
    std::unordered_set<std::string> seen;
    for (const KeptInMemory& one : keptInMemoryOnly_) {
        if (!seen.insert(one.link).second || heldLinks_.contains(one.link)) continue;
        if (!inStateFile.holds(one.link, one.handedAt)) hold(one.link, one.handedAt);
    }
    keptInMemoryOnly_.clear();
    return out;
}

void FetchwellIntake::answerHandOversAtQuit(const std::vector<HandOverAtQuitLinks>& handOvers, bool kept,
                                            const std::string& problem) noexcept {
    std::unordered_set<std::string> notInFile;
    std::unordered_set<std::string> listed;
    if (!kept) {
        try {
            for (std::string& link : heldLinksNotInFile()) notInFile.insert(std::move(link));
            if (setAside_) listed.insert(setAside_->links.begin(), setAside_->links.end());
        } catch (...) {}
    }
    for (const HandOverAtQuitLinks& entry : handOvers) {
        const std::shared_ptr<HandOverReceipt>& receipt = entry.receipt;
        if (!receipt->settled || !receipt->watch.atQuit) continue;
        try {
            HandOverAtQuit told;
            told.notSaved = entry.lacking.size();
            told.heldFile = options_.heldLinksFile;
            told.problem = problem;
            if (kept) {
                told.inHeldFile = entry.lacking.size();
            } else {
                if (setAside_) told.listFile = setAside_->file;
                // Each where it is: in the file of their own, in the held-links file as an earlier
                // write left it, or nowhere.
                for (const std::string& link : entry.lacking) {
                    if (listed.contains(link)) {
                        ++told.inListFile;
                    } else if (!notInFile.contains(link) && !options_.heldLinksFile.empty() &&
                               heldLinks_.contains(link)) {
                        ++told.inHeldFile;
                    } else {
                        told.lost.push_back(link);
                    }
                }
            }
            const auto atQuit = std::move(receipt->watch.atQuit);
            receipt->watch.atQuit = nullptr;
            receipt->settled = nullptr;
            atQuit(told);
        } catch (...) {}
    }
}

void FetchwellIntake::restoreHeldLinks() {
    if (options_.heldLinksFile.empty()) return;
    // Copies a crash left mid-write, as of the state file: nothing else writes it while the
    // state folder is ours.
    zanth::removeInterruptedWrites(options_.heldLinksFile);
    const std::optional<std::string> text = readOwnHeldLinks(options_.heldLinksFile);
    if (!text) return;
    std::vector<std::pair<std::string, std::chrono::system_clock::time_point>> kept = readHeldLinks(*text);
    if (!kept.empty()) {
        // Queuing kept links may have been cut short by a quit or a crash after some of them were
        // added (without a window, or from the sheet), or a crash may have come between the
        // state file's write and the held file's: those are in the list already, added since they
        // were handed over (whatever became of them since), and are neither queued nor offered a
        // second time. A link whose download was there before comes again, as any link handed
        // over does; so does one kept by a file that does not say when (unless it waits in the list).
        std::unordered_set<std::string> listed;
        std::unordered_map<std::string, std::chrono::system_clock::time_point> newest;
        const DownloadCoordinator::TaskListSnapshot tasks = coordinator_.currentTasksSnapshot();
        for (const DownloadTaskRecord& task : *tasks) {
            if (task.status != DownloadStatus::completed && task.status != DownloadStatus::failed &&
                task.status != DownloadStatus::cancelled)
                listed.insert(task.urlString);
            auto [at, added] = newest.emplace(task.urlString, task.createdAt);
            if (!added && at->second < task.createdAt) at->second = task.createdAt;
        }
        std::erase_if(kept, [&](const std::pair<std::string, std::chrono::system_clock::time_point>& link) {
            try {
                const std::string normalized =
                    MediaPlatformCatalog::normalizedMediaURL(SmartFolderRouter::validateHTTPURL(link.first));
                if (listed.contains(normalized)) return true;
                const auto task = newest.find(normalized);
                return link.second != std::chrono::system_clock::time_point() && task != newest.end() &&
                       task->second >= link.second;
            } catch (const std::exception&) {
                return false;
            }
        });
    }
    std::vector<std::string> links;
    for (auto& [link, at] : kept) {
        handedAt_[link] = at;
        links.push_back(std::move(link));
    }
    if (links.empty()) {
        std::error_code ignored;
        fs::remove(options_.heldLinksFile, ignored);
        return;
    }
    // Numbered after every link kept so far (none at start-up), and in the file already.
    keptFirst_ = keptEnd();
    heldLinks_ = DistinctLinks(links);
    inFileUpTo_ = keptEnd();
    // Shown as they were when handed over; without a window they are queued, and let go once saved.
    handOverExternal(std::move(links), {}, [this](std::vector<std::string> unsaved) {
        if (!options_.sheetsShown && unsaved.empty()) releaseHeldLinks();
    });
}

void FetchwellIntake::handleIncomingExternalURL(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url));
    const std::string scheme = zanth::text::lowercased(parsed.scheme().toStdString());
    if (scheme == "http" || scheme == "https") {
        openNewDownloadSheet(url);
        return;
    }
    if (scheme != "fetchwell") return;

    const std::string host = zanth::text::lowercased(parsed.host().toStdString());
    // The first "url" item only; an empty value counts as none.
    std::optional<std::string> urlItem;
    for (const auto& item : QUrlQuery(parsed).queryItems(QUrl::FullyDecoded)) {
        if (item.first == QStringLiteral("url")) {
            if (!item.second.isEmpty()) urlItem = item.second.toStdString();
            break;
        }
    }

    if (host == "open") {
        desktop_.shell->activate();
        return;
    }
    if (host == "setup-media") {
        // Opening the setup is all an outside link may do; installing takes the user's click.
        desktop_.shell->activate();
        openDependencySetupSheet(std::nullopt, false);
        return;
    }
    if (host == "playlist" && urlItem) {
        desktop_.shell->activate();
        openPlaylistSheet(*urlItem);
        return;
    }
    if (!urlItem) return;
    const QUrl value(QString::fromStdString(*urlItem), QUrl::StrictMode);
    if (value.isValid() && !value.scheme().isEmpty() && MediaPlatformCatalog::looksLikePlaylistURL(*urlItem)) {
        openPlaylistSheet(*urlItem);
    } else {
        openNewDownloadSheet(*urlItem);
    }
}

}  // namespace fetchwell
