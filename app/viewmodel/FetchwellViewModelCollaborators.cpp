// The view model's commands and published state that its collaborators keep: each call goes to the
// one that holds it.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/viewmodel/FetchwellBridgeLink.h"
#include "app/viewmodel/FetchwellDesktopActions.h"
#include "app/viewmodel/FetchwellFeedWatcher.h"
#include "app/viewmodel/FetchwellIntake.h"
#include "app/viewmodel/FetchwellMediaTools.h"
#include "app/viewmodel/FetchwellQueueAutomation.h"
#include "app/viewmodel/FetchwellQueueCommands.h"
#include "app/viewmodel/FetchwellRecovery.h"
#include "app/viewmodel/FetchwellSettingsEditor.h"
#include "app/viewmodel/FetchwellTaskCommands.h"
#include "app/viewmodel/FetchwellViewModel.h"

namespace fetchwell {

// --- Desktop actions, kept by FetchwellDesktopActions ------------------------------------------

void FetchwellViewModel::openDownloadedFile(const DownloadTaskRecord& task) {
    // The pointer is used with no null check, here and in the forwarders below, so the
    // collaborators have to be in place before a command or getter is called. The record is passed
    // on by reference and no copy is made at this level.
    desktopActions_->openDownloadedFile(task);
}
void FetchwellViewModel::openDownloadedFile(const DownloadTaskRecord& task, const MediaPlayerCandidate& player) {
    // The caller picks the player. This overload fills in no default, so a caller without a
    // candidate uses the overload above, which goes to a separate method of the collaborator.
    desktopActions_->openDownloadedFile(task, player);
}
void FetchwellViewModel::quickLook(const DownloadTaskRecord& task) { desktopActions_->quickLook(task); }
// No task goes along with the call, so which one is meant gets settled behind it and not by the
// caller.
void FetchwellViewModel::toggleQuickLookForSelected() { desktopActions_->toggleQuickLookForSelected(); }
void FetchwellViewModel::openWebLink(const std::string& url) { desktopActions_->openWebLink(url); }
void FetchwellViewModel::sendToZanthPlay(const DownloadTaskRecord& task) { desktopActions_->sendToZanthPlay(task); }
void FetchwellViewModel::sendToZanthConvert(const DownloadTaskRecord& task) {
    desktopActions_->sendToZanthConvert(task);
}
void FetchwellViewModel::sendToSuiteApp(const DownloadTaskRecord& task, ZanthSuiteTargetApp target) {
    desktopActions_->sendToSuiteApp(task, target);
}

// --- Media tools, kept by FetchwellMediaTools --------------------------------------------------

void FetchwellViewModel::refreshBinaryAvailability(bool showFeedback) {
    // The flag is passed on as given. Nothing is shown at this level, so a caller that wants a
    // silent check only has to pass false.
    mediaTools_->refreshBinaryAvailability(showFeedback);
}
void FetchwellViewModel::evaluateFirstLaunchDependencySetup() { mediaTools_->evaluateFirstLaunchDependencySetup(); }
void FetchwellViewModel::openDependencySetupSheet(std::optional<TaskID> retryTaskID, bool autoStartInstall) {
    // An empty retryTaskID is a valid argument and goes on as empty. The two arguments are
    // independent here: no combination of them is turned down or corrected.
    mediaTools_->openDependencySetupSheet(retryTaskID, autoStartInstall);
}
void FetchwellViewModel::dismissDependencySetupSheet(bool rememberSkip) {
    mediaTools_->dismissDependencySetupSheet(rememberSkip);
}
void FetchwellViewModel::installMediaEngine(MediaInstallConsent consent, bool forceUpdate) {
    // The consent is handed over with the request and not looked at here. The method returns
    // nothing, so a caller can't read from its return whether an install began;
    // isInstallingMediaEngine() and mediaEngineInstallError() are there to ask.
    mediaTools_->installMediaEngine(consent, forceUpdate);
}
void FetchwellViewModel::cancelMediaEngineInstall() { mediaTools_->cancelMediaEngineInstall(); }

// --- Feed subscriptions, kept by FetchwellFeedWatcher -------------------------------------------

void FetchwellViewModel::configureSubscriptionWatcher() { feedWatcher_->configureSubscriptionWatcher(); }
void FetchwellViewModel::addSubscription(FeedSubscription subscription) {
    // The subscription was taken by value, so it can be given away without touching the caller's
    // object. Treat the parameter as spent after this line.
    feedWatcher_->addSubscription(std::move(subscription));
}
void FetchwellViewModel::toggleSubscription(const TaskID& id, bool isEnabled) {
    // The wanted state comes in as an argument, so nothing is flipped here in spite of the name:
    // two calls with true ask for the same state twice.
    feedWatcher_->toggleSubscription(id, isEnabled);
}
void FetchwellViewModel::deleteSubscription(const TaskID& id) { feedWatcher_->deleteSubscription(id); }
// The id isn't looked up or filtered at this level. The set of ids being checked is read through
// checkingSubscriptionIDs(), which asks the same collaborator.
void FetchwellViewModel::checkSubscriptionNow(const TaskID& id) { feedWatcher_->checkSubscriptionNow(id); }
// Asked afresh on each call. No second flag is kept here that could drift from the watcher's own
// answer.
bool FetchwellViewModel::isSubscriptionWatcherArmed() const { return feedWatcher_->isArmed(); }

// --- End-of-queue automation, kept by FetchwellQueueAutomation ----------------------------------

void FetchwellViewModel::setQueueCompletionAction(QueueCompletionAction action) {
    queueAutomation_->setQueueCompletionAction(action);
}
void FetchwellViewModel::runPostCompletionAutomation(const DownloadTaskRecord& record) {
    queueAutomation_->runPostCompletionAutomation(record);
}
// Carries no id, so the caller can't name which action it means to stop. The text to show for a
// waiting action comes from pendingQueueActionMessage(), held by the same collaborator.
void FetchwellViewModel::cancelPendingQueueAction() { queueAutomation_->cancelPendingQueueAction(); }

// --- Settings and the schedule timer, kept by FetchwellSettingsEditor -------------------------------

void FetchwellViewModel::saveSettings(FetchwellSettings settings) {
    // This takes a whole settings value and not a single change. To alter one field, copy
    // settings(), change the copy and pass that; a value built from nothing would bring its own
    // defaults for all the other fields.
    settingsEditor_->saveSettings(std::move(settings));
}
void FetchwellViewModel::setGlobalSpeedLimitMBps(std::optional<double> megabytesPerSecond) {
    // An empty value and a zero are passed on as two different inputs; they aren't folded into one
    // here.
    settingsEditor_->setGlobalSpeedLimitMBps(megabytesPerSecond);
}
// The number goes on as given, without a clamp at this level: 0 or 500 from a text field arrives
// at the editor as 0 or 500.
void FetchwellViewModel::setDefaultSegmentCount(int count) { settingsEditor_->setDefaultSegmentCount(count); }
void FetchwellViewModel::setMinimumSplitSizeMB(std::int64_t megabytes) {
    settingsEditor_->setMinimumSplitSizeMB(megabytes);
}
// Nothing is returned, so a closed chooser and a chosen folder look alike to the caller. Read
// settings() afterwards to learn which folder is in force.
void FetchwellViewModel::chooseDefaultDownloadFolder() { settingsEditor_->chooseDefaultDownloadFolder(); }
bool FetchwellViewModel::isScheduleTimerRunning() const { return settingsEditor_->isScheduleTimerRunning(); }

// --- Links, sheets, drops, hand-overs, probes and the clipboard, kept by FetchwellIntake ---------

MediaDownloadOptions FetchwellViewModel::quickMediaOptions() const { return intake_->quickMediaOptions(); }
// No link is passed in. The text that quickURLInput() reads belongs to the same collaborator, so
// input and command stay together there.
void FetchwellViewModel::enqueueQuickURL() { intake_->enqueueQuickURL(); }
std::string FetchwellViewModel::placedFileName(const DownloadTaskRecord& task) const {
    return intake_->placedFileName(task);
}
void FetchwellViewModel::enqueue(EnqueueDownloadRequest request, bool checkDuplicates) {
    // The request is moved on, so don't read it after this line. The duplicate check is the
    // caller's choice per call and isn't made here.
    intake_->enqueue(std::move(request), checkDuplicates);
}
// An empty sheet is passed on as empty. It isn't replaced by whichever sheet happens to be open.
void FetchwellViewModel::cancelProbes(std::optional<ProbeSheet> sheet) { intake_->cancelProbes(sheet); }
void FetchwellViewModel::probeMedia(const std::string& urlString, bool useBrowserCookies,
                                    std::optional<CookieBrowserSource> cookieBrowser,
                                    std::function<void(std::optional<MediaMetadataInfo>, std::exception_ptr)> done) {
    // Moving the callback avoids copying whatever it has captured. Its two arguments can both be
    // empty by type, so a receiver should test the exception pointer and the metadata before using
    // either.
    intake_->probeMedia(urlString, useBrowserCookies, cookieBrowser, std::move(done));
}
void FetchwellViewModel::probePlaylist(
    const std::string& urlString, bool useBrowserCookies, std::optional<CookieBrowserSource> cookieBrowser,
    std::function<void(std::optional<PlaylistMetadataInfo>, std::exception_ptr)> done) {
    // Works as probeMedia() does, but the callback receives playlist metadata, so one receiver
    // can't serve both probes without a wrapper.
    intake_->probePlaylist(urlString, useBrowserCookies, cookieBrowser, std::move(done));
}
void FetchwellViewModel::openNewDownloadSheet(std::optional<std::string> prefillURL) {
    // A missing prefill and an empty string are different values of this type, and the difference
    // is kept on the way through.
    intake_->openNewDownloadSheet(std::move(prefillURL));
}
void FetchwellViewModel::openPlaylistSheet(std::optional<std::string> prefillURL) {
    intake_->openPlaylistSheet(std::move(prefillURL));
}
void FetchwellViewModel::openPlaylistSheets(std::vector<std::string> urls) {
    // Moving the vector keeps the links in the caller's order. The number still waiting is read
    // through pendingPlaylistCount(), from the same collaborator.
    intake_->openPlaylistSheets(std::move(urls));
}
void FetchwellViewModel::openBulkImportSheet(const std::string& prefillText) {
    intake_->openBulkImportSheet(prefillText);
}
std::optional<std::vector<BulkParsedLink>> FetchwellViewModel::takeParsedBulkLinks(const std::string& text) {
    // This method isn't const, so a call may change what is held: keep the result instead of
    // asking twice. An empty optional and an empty list are also different answers, and a caller
    // has to tell them apart.
    return intake_->takeParsedBulkLinks(text);
}
EnqueueDownloadRequest FetchwellViewModel::linkRequest(const BulkParsedLink& link, int segmentCount,
                                                       std::optional<std::string> destinationDirectory) const {
    // Only a request is returned and the method is const. To queue the download, the caller still
    // has to pass the result to enqueue().
    return intake_->linkRequest(link, segmentCount, std::move(destinationDirectory));
}
// The returned flag is the caller's only direct report of what became of the text, so it shouldn't
// be dropped unread.
bool FetchwellViewModel::queueWithoutSheet(const std::string& text) { return intake_->queueWithoutSheet(text); }
void FetchwellViewModel::enqueueBulkLinks(std::vector<BulkParsedLink> links, const std::string& destinationDirectory,
                                          int segmentCount) {
    // The links are given away while the folder is only lent, so the list must not be read after
    // this line but the folder string still can be.
    intake_->enqueueBulkLinks(std::move(links), destinationDirectory, segmentCount);
}
void FetchwellViewModel::enqueuePlaylistBatch(PlaylistBatchRequest request) {
    intake_->enqueuePlaylistBatch(std::move(request));
}
void FetchwellViewModel::handleDroppedContent(std::vector<std::string> rawItems,
                                              std::vector<std::filesystem::path> fileURLs) {
    // Text items and file paths travel as two separate lists. Neither is filtered or merged here,
    // and either one may be empty.
    intake_->handleDroppedContent(std::move(rawItems), std::move(fileURLs));
}
void FetchwellViewModel::handleOpenedContent(std::vector<std::string> webLinks,
                                             std::vector<std::filesystem::path> fileURLs) {
    intake_->handleOpenedContent(std::move(webLinks), std::move(fileURLs));
}
void FetchwellViewModel::handleIncomingExternalURL(const std::string& url) { intake_->handleIncomingExternalURL(url); }
// The list is returned by value, so it stays usable in the caller's hands whatever happens to the
// held links later.
std::vector<std::string> FetchwellViewModel::handedLinksNotKept() const { return intake_->handedLinksNotKept(); }

std::optional<std::filesystem::path> FetchwellViewModel::setAsideHandedLinks() {
    // The path is optional, so test it before use. takeBackHandedLinksSetAside() is the matching
    // call in the other direction; it takes no path, so the caller doesn't have to hand this one
    // back.
    return intake_->setAsideHandedLinks();
}

void FetchwellViewModel::takeBackHandedLinksSetAside() { intake_->takeBackHandedLinksSetAside(); }

void FetchwellViewModel::handOverExternal(std::vector<std::string> urls, std::vector<std::filesystem::path> files,
                                          HandOverSettled settled, HandOverWatch watch) {
    // All four arguments are moved and must be treated as spent after this line. A caller that
    // needs its own list of links afterwards has to pass a copy.
    intake_->handOverExternal(std::move(urls), std::move(files), std::move(settled), std::move(watch));
}
void FetchwellViewModel::gatherNewDownloadLinksIntoBulkImport(const std::string& heldLink,
                                                              const std::string& arrivedLink) {
    // Both parameters are strings, so swapped arguments would still compile: the link already held
    // comes first, the newly arrived one second.
    intake_->gatherNewDownloadLinksIntoBulkImport(heldLink, arrivedLink);
}
void FetchwellViewModel::takeNewDownloadLinksToBulkImport(const std::string& text) {
    intake_->takeNewDownloadLinksToBulkImport(text);
}
void FetchwellViewModel::configureClipboardWatcher(bool enabled) { intake_->configureClipboardWatcher(enabled); }
bool FetchwellViewModel::isClipboardWatcherArmed() const { return intake_->isClipboardWatcherArmed(); }

// --- Commands on listed tasks, kept by FetchwellTaskCommands ------------------------------------

void FetchwellViewModel::pause(const TaskID& taskID) { taskCommands_->pause(taskID); }
void FetchwellViewModel::resume(const TaskID& taskID) { taskCommands_->resume(taskID); }
void FetchwellViewModel::pauseAll() { taskCommands_->pauseAll(); }
void FetchwellViewModel::resumeAll() { taskCommands_->resumeAll(); }
void FetchwellViewModel::clearCompleted() { taskCommands_->clearCompleted(); }
void FetchwellViewModel::remove(const TaskID& taskID) { taskCommands_->remove(taskID); }
// A command of its own and not a flag on remove(), so a caller can't ask for the file to go by
// passing a wrong bool.
void FetchwellViewModel::removeAndTrashFile(const TaskID& taskID) { taskCommands_->removeAndTrashFile(taskID); }
void FetchwellViewModel::moveToTopOfQueue(const TaskID& taskID) { taskCommands_->moveToTopOfQueue(taskID); }
void FetchwellViewModel::redownload(const TaskID& taskID) { taskCommands_->redownload(taskID); }
void FetchwellViewModel::refreshDownloadURL(const TaskID& taskID, const std::string& newURLString,
                                            bool resumeImmediately) {
    taskCommands_->refreshDownloadURL(taskID, newURLString, resumeImmediately);
}
void FetchwellViewModel::verifyExpectedSHA256(const std::string& expected, const TaskID& taskID) {
    // The expected digest comes first and the task second, the reverse of refreshDownloadURL(),
    // where the task leads.
    taskCommands_->verifyExpectedSHA256(expected, taskID);
}
void FetchwellViewModel::openRefreshURLSheet(const DownloadTaskRecord& task) {
    taskCommands_->openRefreshURLSheet(task);
}
void FetchwellViewModel::copyToClipboard(const std::string& text, const std::string& label) {
    // The first string is the text and the second its label. The types are the same, so the
    // compiler won't notice if they are swapped.
    taskCommands_->copyToClipboard(text, label);
}
void FetchwellViewModel::revealInFinder(const DownloadTaskRecord& task) { taskCommands_->revealInFinder(task); }

// --- Per-task caps and queues, kept by FetchwellQueueCommands ----------------------------------

void FetchwellViewModel::setTaskSpeedLimit(const TaskID& taskID, std::optional<double> megabytesPerSecond) {
    // The cap is in megabytes per second and may be a fraction; an empty value is passed on as
    // empty.
    queueCommands_->setTaskSpeedLimit(taskID, megabytesPerSecond);
}
void FetchwellViewModel::stopAndFinalizeLiveRecording(const TaskID& taskID) {
    queueCommands_->stopAndFinalizeLiveRecording(taskID);
}
void FetchwellViewModel::toggleQueuePause(const TaskID& queueID) { queueCommands_->toggleQueuePause(queueID); }
void FetchwellViewModel::moveTask(const TaskID& taskID, const TaskID& queueID) {
    // Task and queue ids share one type, so a swapped pair compiles without complaint. The task
    // comes first, then the queue it moves to.
    queueCommands_->moveTask(taskID, queueID);
}
void FetchwellViewModel::addQueueProfile(const std::string& name, int maxConcurrent, std::int64_t speedLimitMBps,
                                         QueueColorToken color) {
    // The limit is a whole number here, unlike the double that setTaskSpeedLimit() takes: 2.5
    // passed to this parameter would be cut to 2 before the call is made.
    queueCommands_->addQueueProfile(name, maxConcurrent, speedLimitMBps, color);
}
void FetchwellViewModel::deleteQueueProfile(const TaskID& id) { queueCommands_->deleteQueueProfile(id); }

// --- Recovery, maintenance and the command-line link, kept by FetchwellRecovery ----------------

void FetchwellViewModel::openChromeExtensionFolder() { recovery_->openChromeExtensionFolder(); }
void FetchwellViewModel::inspectInstallerSecurity(const TaskID& taskID) { recovery_->inspectInstallerSecurity(taskID); }
void FetchwellViewModel::scanOrphanPartFiles() { recovery_->scanOrphanPartFiles(); }
// No list of files is passed in. What orphanPartItems() returns is held by the same collaborator,
// as is the scan, so the three are used together.
void FetchwellViewModel::cleanOrphanPartFiles() { recovery_->cleanOrphanPartFiles(); }
std::vector<std::string> FetchwellViewModel::logsForTask(const TaskID& taskID) const {
    return recovery_->logsForTask(taskID);
}
DownloadErrorAdvice FetchwellViewModel::errorAdvice(const DownloadTaskRecord& task) const {
    // The advice is returned by value for the record given, so ask again when the task's record
    // has changed.
    return recovery_->errorAdvice(task);
}
void FetchwellViewModel::executeRecoveryAction(const DownloadRecoveryActionKind& action,
                                               const DownloadTaskRecord& task) {
    // Action and record are passed together because the action alone doesn't say which task it is
    // for.
    recovery_->executeRecoveryAction(action, task);
}
void FetchwellViewModel::showSourcePageFailure(const DownloadTaskRecord& task, WorkspaceFailure failure) {
    recovery_->showSourcePageFailure(task, failure);
}
void FetchwellViewModel::beginSourcePageRefresh(const DownloadTaskRecord& task,
                                                std::optional<std::string> sourcePageURL) {
    // The page address may be missing, and a missing one is handed on as such. The task being
    // waited for is read through awaitingSourceRefreshTask(), and cancelAwaitingSourceRefresh()
    // needs no id.
    recovery_->beginSourcePageRefresh(task, std::move(sourcePageURL));
}
void FetchwellViewModel::cancelAwaitingSourceRefresh() { recovery_->cancelAwaitingSourceRefresh(); }
void FetchwellViewModel::installZanthDLCLI() { recovery_->installZanthDLCLI(); }

// --- Published state held by the collaborators that write it -----------------------------------

const FetchwellSettings& FetchwellViewModel::settings() const { return settingsEditor_->settings(); }
const std::string& FetchwellViewModel::quickURLInput() const { return intake_->quickURLInput(); }
bool FetchwellViewModel::showingNewDownloadSheet() const { return intake_->showingNewDownloadSheet(); }
// The text is a separate value from the flag showingNewDownloadSheet(), so a view reads both: one
// says whether to show the sheet, the other what to put in it.
const std::string& FetchwellViewModel::sheetInitialURL() const { return intake_->sheetInitialURL(); }
bool FetchwellViewModel::showingPlaylistSheet() const { return intake_->showingPlaylistSheet(); }
const std::string& FetchwellViewModel::playlistInitialURL() const { return intake_->playlistInitialURL(); }
std::size_t FetchwellViewModel::pendingPlaylistCount() const { return intake_->pendingPlaylistCount(); }
bool FetchwellViewModel::showingBulkImportSheet() const { return intake_->showingBulkImportSheet(); }
const std::string& FetchwellViewModel::bulkImportInitialText() const { return intake_->bulkImportInitialText(); }
// A reference to an optional: test that it holds a link before reading it, and copy the link if it
// must outlast the next change.
const std::optional<std::string>& FetchwellViewModel::detectedClipboardURL() const {
    return intake_->detectedClipboardURL();
}
bool FetchwellViewModel::showingDependencySetupSheet() const { return mediaTools_->showingDependencySetupSheet(); }
const MediaDependencyStatus& FetchwellViewModel::dependencyStatus() const { return mediaTools_->dependencyStatus(); }
bool FetchwellViewModel::ytDlpAvailable() const { return mediaTools_->ytDlpAvailable(); }
bool FetchwellViewModel::ffmpegAvailable() const { return mediaTools_->ffmpegAvailable(); }
bool FetchwellViewModel::isInstallingMediaEngine() const { return mediaTools_->isInstallingMediaEngine(); }
const std::string& FetchwellViewModel::mediaEngineInstallStatus() const {
    return mediaTools_->mediaEngineInstallStatus();
}
// The whole log list is lent without a copy, which suits repeated reading by a view. Don't hold
// iterators into it while an install may still add lines.
const std::vector<std::string>& FetchwellViewModel::mediaEngineInstallLogs() const {
    return mediaTools_->mediaEngineInstallLogs();
}
const std::optional<std::string>& FetchwellViewModel::mediaEngineInstallError() const {
    return mediaTools_->mediaEngineInstallError();
}
// Read from the recovery collaborator, although the command that opens the sheet,
// openRefreshURLSheet(), goes to the task commands. A change to the sheet's state has to take in
// both.
const std::optional<DownloadTaskRecord>& FetchwellViewModel::refreshURLSheetTask() const {
    return recovery_->refreshURLSheetTask();
}
const std::optional<DownloadTaskRecord>& FetchwellViewModel::awaitingSourceRefreshTask() const {
    return recovery_->awaitingSourceRefreshTask();
}
const OrphanPartList& FetchwellViewModel::orphanPartItems() const { return recovery_->orphanPartItems(); }
const std::optional<std::string>& FetchwellViewModel::unreadStateFileMovedTo() const {
    return recovery_->unreadStateFileMovedTo();
}
void FetchwellViewModel::dismissUnreadStateNotice() { recovery_->dismissUnreadStateNotice(); }
bool FetchwellViewModel::isZanthDLCLIInstalled() const { return recovery_->isZanthDLCLIInstalled(); }
const std::optional<std::string>& FetchwellViewModel::pendingQueueActionMessage() const {
    return queueAutomation_->pendingQueueActionMessage();
}
const TaskIDSet& FetchwellViewModel::checkingSubscriptionIDs() const { return feedWatcher_->checkingSubscriptionIDs(); }
// Running, port and error are three separate questions to the bridge link, so a port number by
// itself is no proof that the bridge is running.
bool FetchwellViewModel::browserBridgeRunning() const { return bridgeLink_->running(); }
std::uint16_t FetchwellViewModel::browserBridgePort() const { return bridgeLink_->port(); }
const std::optional<std::string>& FetchwellViewModel::browserBridgeError() const { return bridgeLink_->error(); }

}  // namespace fetchwell
