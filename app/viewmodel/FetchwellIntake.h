#pragma once

#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <utility>
#include <vector>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/viewmodel/FetchwellViewModelPart.h"
#include "core/model/DistinctLinks.h"

namespace fetchwell {

// How links reach the view model: the quick field, prepared requests, probes, the download
// sheets, bulk links and playlist batches, drops and opened files, links handed over from
// outside, and the clipboard watcher. Main thread.
class FetchwellIntake : private FetchwellViewModelPart {
public:
    using TaskID = FetchwellViewModel::TaskID;
    using ProbeSheet = FetchwellViewModelPart::ProbeSheet;
    using HandOverSettled = FetchwellViewModel::HandOverSettled;
    using HandOverAtQuit = FetchwellViewModel::HandOverAtQuit;

    explicit FetchwellIntake(FetchwellViewModel& viewModel);

    void enqueueQuickURL();
    void enqueue(EnqueueDownloadRequest request, bool checkDuplicates);
    std::string placedFileName(const DownloadTaskRecord& task) const;
    // The file name an enqueue's record was given (or the run will give it).
    static std::string toldFileName(const DownloadTaskRecord& task);
    void probeMedia(const std::string& urlString, bool useBrowserCookies,
                    std::optional<CookieBrowserSource> cookieBrowser,
                    std::function<void(std::optional<MediaMetadataInfo>, std::exception_ptr)> done);
    void probePlaylist(const std::string& urlString, bool useBrowserCookies,
                       std::optional<CookieBrowserSource> cookieBrowser,
                       std::function<void(std::optional<PlaylistMetadataInfo>, std::exception_ptr)> done);
    void cancelProbes(std::optional<ProbeSheet> sheet);
    void openNewDownloadSheet(std::optional<std::string> prefillURL);
    void openPlaylistSheet(std::optional<std::string> prefillURL);
    void openPlaylistSheets(std::vector<std::string> urls);
    // `parsed`: the links of `prefillText` when found already (a long list is parsed once, off the
    // main thread); the sheet takes them with takeParsedBulkLinks.
    void openBulkImportSheet(const std::string& prefillText,
                             std::optional<std::vector<BulkParsedLink>> parsed = std::nullopt);
    std::optional<std::vector<BulkParsedLink>> takeParsedBulkLinks(const std::string& text);
    MediaDownloadOptions quickMediaOptions() const;
    EnqueueDownloadRequest linkRequest(const BulkParsedLink& link, int segmentCount,
                                       std::optional<std::string> destinationDirectory) const;
    bool queueWithoutSheet(const std::string& text, const std::vector<BulkParsedLink>* parsed = nullptr);
    void enqueueBulkLinks(std::vector<BulkParsedLink> links, const std::string& destinationDirectory, int segmentCount);
    void enqueuePlaylistBatch(PlaylistBatchRequest request);
    void handleDroppedContent(std::vector<std::string> rawItems, std::vector<std::filesystem::path> fileURLs);
    void handleOpenedContent(std::vector<std::string> webLinks, std::vector<std::filesystem::path> fileURLs);
    void handleIncomingExternalURL(const std::string& url);
    using HandOverWatch = FetchwellViewModel::HandOverWatch;
    using HandOverProgress = std::function<void(std::size_t added, std::size_t total)>;
    void handOverExternal(std::vector<std::string> urls, std::vector<std::filesystem::path> files,
                          HandOverSettled settled, HandOverWatch watch = {});
    // Runs `handOver`, whose links are handed over from outside: `settled` is called once every
    // task it added is saved or taken back and every link a sheet shows is held on disk, with
    // the links that could not be kept; `watch` is told as its fields say.
    void settleHandOver(HandOverSettled settled, const std::function<void()>& handOver, HandOverWatch watch = {});
    void gatherNewDownloadLinksIntoBulkImport(const std::string& heldLink, const std::string& arrivedLink);
    void takeNewDownloadLinksToBulkImport(const std::string& text);
    // Links handed over from outside that a sheet shows wait in the held-links file until the
    // user queues or dismisses them; at start-up they are shown again.
    void restoreHeldLinks();
    void releaseHeldLinks();
    // At quitting, once no other write of them can follow: the held links the file may lack are
    // written once more.
    void keepHeldLinksAtQuit() noexcept;
    // After keepHeldLinksAtQuit: the handed links it kept, by the file that holds them (the
    // held-links file, a list written aside).
    struct KeptLinks {
        std::filesystem::path file;
        std::unordered_set<std::string> links;
    };
    std::vector<KeptLinks> linksKeptAtQuit() const;
    // When the program ends without waiting further: names the handed links the held-links file
    // lacks because its last write has not landed, and says whether there were any. Any thread.
    static bool tellHeldLinksNotKeptAtEnd() noexcept;
    std::vector<std::string> handedLinksNotKept() const { return heldLinksNotInFile(); }
    std::optional<std::filesystem::path> setAsideHandedLinks();
    void takeBackHandedLinksSetAside() noexcept;
    // Quitting: the lists being added stop after their batch under way.
    void stopAddingLists() { listStop_.request_stop(); }
    void configureClipboardWatcher(bool enabled);
    bool isClipboardWatcherArmed() const { return clipboardTimer_ != nullptr; }
    void acceptDetectedClipboardURL();
    void dismissDetectedClipboardURL();

    // The quick field and the sheets' state, published by the view model.
    const std::string& quickURLInput() const { return quickURLInput_; }
    void setQuickURLInput(std::string value);
    bool showingNewDownloadSheet() const { return showingNewDownloadSheet_; }
    void setShowingNewDownloadSheet(bool value);
    const std::string& sheetInitialURL() const { return sheetInitialURL_; }
    bool showingPlaylistSheet() const { return showingPlaylistSheet_; }
    void setShowingPlaylistSheet(bool value);
    const std::string& playlistInitialURL() const { return playlistInitialURL_; }
    std::size_t pendingPlaylistCount() const { return pendingPlaylistURLs_.size(); }
    bool showingBulkImportSheet() const { return showingBulkImportSheet_; }
    void setShowingBulkImportSheet(bool value);
    const std::string& bulkImportInitialText() const { return bulkImportInitialText_; }
    void setBulkImportInitialText(std::string value);
    const std::optional<std::string>& detectedClipboardURL() const { return detectedClipboardURL_; }

private:
    // Checks the link, then runs `probe(adapter, url, useBrowserCookies, browser, proxy, stop)` off the
    // main thread with the settings' browser and proxy; `done` as for probeMedia.
    template <typename Info, typename Probe>
    void runProbe(ProbeSheet sheet, const std::string& urlString, bool useBrowserCookies,
                  std::optional<CookieBrowserSource> cookieBrowser,
                  std::function<void(std::optional<Info>, std::exception_ptr)> done, Probe probe);
    void pollClipboardForURL();
    // During a hand-over, keeps `links` until released; one that cannot be kept is told to the sender.
    void holdHandedLinks(std::vector<std::string> links);
    // Writes the held links as they are now (none: the file goes); `done` gets the outcome. A
    // failed write is tried again until one lands or a later one is asked for.
    void writeHeldLinks(std::function<void(std::exception_ptr failure)> done);
    void retryHeldLinksWrite();
    std::string heldLinksText() const;
    // The kept links the file lacks as far as the landed writes tell; none once the last landed.
    std::vector<std::string> heldLinksNotInFile() const;
    void noteHeldLinksNotInFile() const;
    // At quitting, the links the held-links file could not take (`problem`) go to a file of
    // their own, which stderr names; without one they are told lost.
    void setAsideAtQuit(const std::string& problem, const std::vector<std::string>& lacking) noexcept;
    static void storeHeldLinks(const std::filesystem::path& file, const std::string& text,
                               const std::function<void(const std::filesystem::path&, const std::string&)>& write);
    void handOverLinksAndFiles(std::vector<std::string> urls, std::vector<std::filesystem::path> files);
    // `openedList`: a list a second start handed over, read as a drop is and told as received.
    enum class IntakeOrigin { drop, opened, openedList };
    // `thenLinks`: links other than web links, handled in their order once the files are read.
    void takeIntakeContent(std::vector<std::string> rawItems, std::vector<std::filesystem::path> fileURLs,
                           IntakeOrigin origin, std::vector<std::string> thenLinks = {});
    void handleDroppedText(const std::string& joinedText, IntakeOrigin origin,
                           std::optional<std::vector<BulkParsedLink>> parsed = std::nullopt);
    void releaseHeldLinksOnceNoSheetShowsThem();
    // Removes the released links from the held file once the state file holds the newest state;
    // tried again while it does not.
    void letGoOfReleasedLinks();
    // An addition the state file could not hold, taken back: told as not added, never as queued.

    // What a hand-over waits for: every addition it caused saved or taken back. Main thread.
    struct HandOverReceipt;
    // A list's addition on the long jobs' lane: `settled` gets the result once saved (or not),
    // with which of its links the state file holds all the same (each, when saved), `failed` its
    // error. What it has not added when the program quits is kept in the held-links file, as
    // handed-over links are, and shown again at the next start. `handedBy`: the hand-over it is
    // part of, told how far it has come and, at quitting, that its rest is kept.
    void addList(std::vector<EnqueueDownloadRequest> requests, bool checkDuplicates,
                 std::function<void(DownloadCoordinator::EnqueueResult, std::vector<bool> inStateFile)> settled,
                 std::function<void(std::exception_ptr)> failed = {},
                 std::shared_ptr<HandOverReceipt> handedBy = nullptr);
    struct ListUnderWay;
    void addList(std::shared_ptr<ListUnderWay> list, bool checkDuplicates,
                 std::function<void(DownloadCoordinator::EnqueueResult, std::vector<bool> inStateFile)> settled,
                 std::function<void(std::exception_ptr)> failed = {},
                 std::shared_ptr<HandOverReceipt> handedBy = nullptr);
    // The list's links the state file holds leave the held links' file as its batches are saved.
    void letGoOfSavedListLinks(const std::shared_ptr<ListUnderWay>& list);
    // A batch of a handed list was not saved while the state folder refuses writes: its sender
    // is told now, with the links the state file lacks.
    void tellListNotSaved(const std::shared_ptr<ListUnderWay>& list);
    // At quitting: the links of every hand-over not yet settled, and of those told they are kept
    // in memory only, that the state file lacks join the held links; each such hand-over with
    // the links it lacks, to be told where they went once the held links are written.
    struct HandOverAtQuitLinks {
        std::shared_ptr<HandOverReceipt> receipt;
        std::vector<std::string> lacking;
    };
    std::vector<HandOverAtQuitLinks> holdHandOversAtQuit();
    void answerHandOversAtQuit(const std::vector<HandOverAtQuitLinks>& handOvers, bool kept,
                               const std::string& problem) noexcept;
    // Every addition counts itself here while under way: released held links wait for them all.
    void addStarted() { ++addsUnderWay_; }
    void addEnded();

    // The view model's own commands these hand-overs use.
    void openDependencySetupSheet(std::optional<TaskID> retryTaskID, bool autoStartInstall) {
        viewModel_.openDependencySetupSheet(retryTaskID, autoStartInstall);
    }

    DownloadCoordinator& coordinator_;
    const MediaAdapterService& mediaAdapter_;
    const FetchwellViewModel::Options& options_;
    const DesktopServices& desktop_;
    const FetchwellSettings& settings_;
    std::int64_t lastObservedClipboardChangeCount_ = 0;
    std::deque<std::string> pendingPlaylistURLs_;
    // Published by the view model.
    std::string quickURLInput_{};
    bool showingNewDownloadSheet_ = false;
    std::string sheetInitialURL_{};
    bool showingPlaylistSheet_ = false;
    std::string playlistInitialURL_{};
    bool showingBulkImportSheet_ = false;
    std::string bulkImportInitialText_{};
    // The last text handed to the Bulk Import sheet with the links found in it, until it takes them.
    std::optional<std::pair<std::string, std::vector<BulkParsedLink>>> parsedForBulkSheet_;
    std::optional<std::string> detectedClipboardURL_{};

    std::unique_ptr<QTimer> clipboardTimer_;
    // Set while a hand-over's links are dealt with; jobs they start keep it until they report.
    std::shared_ptr<HandOverReceipt> handOverReceipt_;
    // Every hand-over that may still be under way, for a quit.
    std::vector<std::shared_ptr<HandOverReceipt>> handOvers_;
    // Links a hand-over was told are kept in memory only (the state folder refused them), and
    // when they were handed over; forgotten once the state file takes writes again.
    struct KeptInMemory {
        std::string link;
        std::chrono::system_clock::time_point handedAt;
    };
    std::vector<KeptInMemory> keptInMemoryOnly_;
    DistinctLinks heldLinks_;
    // Links a closed sheet let go of, kept in the held file until the state file holds what was queued.
    std::vector<std::string> releasing_;
    // Every kept link gets the next number as it is kept: `releasing_` then `heldLinks_` hold the
    // numbers from keptFirst_ on, in order. A write of the held-links file holds exactly the links
    // numbered below keptEnd() as it was when the write was asked for, so counting tells what the
    // file holds without comparing lists.
    std::uint64_t keptFirst_ = 0;
    std::uint64_t keptEnd() const { return keptFirst_ + releasing_.size() + heldLinks_.size(); }
    // The kept links numbered below this are in the file, as far as the landed writes tell.
    std::uint64_t inFileUpTo_ = 0;
    std::unique_ptr<QTimer> releaseRetry_;
    // Writes of the held links asked for, and whether the last one landed.
    std::uint64_t heldLinksWrites_ = 0;
    bool heldLinksOnDisk_ = true;
    std::unique_ptr<QTimer> heldLinksRetry_;
    // The handed links last written aside for a quit, and where.
    struct LinksSetAside {
        std::filesystem::path file;
        std::vector<std::string> links;
    };
    std::optional<LinksSetAside> setAside_;
    // When each kept link was handed over (the time a task's createdAt is told in): the held file
    // says it, so that a start after a crash leaves out a link whose task was added since.
    std::unordered_map<std::string, std::chrono::system_clock::time_point> handedAt_;
    // Additions under way, and whether letting go of released links waits for them to end.
    int addsUnderWay_ = 0;
    bool releaseAfterAdds_ = false;
    std::stop_source listStop_;
    std::vector<std::shared_ptr<ListUnderWay>> listsUnderWay_;
    // The probes under way, by the sheet that asked; a finished probe's entry has expired.
    std::vector<std::pair<ProbeSheet, std::weak_ptr<std::stop_source>>> probeStops_;
};

}  // namespace fetchwell
