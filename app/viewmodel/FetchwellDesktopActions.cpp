// Opening finished files, the quick preview and the hand-offs to sibling applications.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "app/desktop/DesktopEntryLaunch.h"
#include "app/desktop/ExecutableFileGuard.h"
#include "app/viewmodel/FetchwellDesktopActions.h"
#include "kit/platform/FileManager.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace fs = std::filesystem;

namespace {

// An unset or empty path counts as no file. So does a failed lookup: the error_code form of
// exists() answers false instead of throwing, so an unreadable folder reads as a missing file.
bool fileExists(const std::optional<std::string>& path) {
    std::error_code ec;
    return path && !path->empty() && fs::exists(fs::path(*path), ec);
}

// Gives the extension without its dot, the form in which the player router's extension set is
// searched and the toasts print it: "Clip.MKV" gives "mkv", "a.tar.gz" gives "gz", and a name
// without an extension gives an empty string.
std::string lowercasedExtension(const fs::path& file) {
    std::string ext = file.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    return zanth::text::lowercased(ext);
}

}  // namespace

FetchwellDesktopActions::FetchwellDesktopActions(FetchwellViewModel& viewModel)
    : FetchwellViewModelPart(viewModel),
      desktop_(desktop()),
      settings_(viewModel.settings()),
      options_(options()),
      alive_(alive()) {}

// Callers return at once on nullopt without a toast of their own, since the reveal is already the
// answer to the user. The file is looked up anew on each call, so a file deleted after the
// download finished ends up here too.
std::optional<fs::path> FetchwellDesktopActions::finishedFileOrReveal(const DownloadTaskRecord& task) {
    if (!fileExists(task.finalFilePath)) {
        revealInFinder(task);
        return std::nullopt;
    }
    return fs::path(*task.finalFilePath);
}

// --- Opening finished files ---------------------------------------------------------------------

void FetchwellDesktopActions::openDownloadedFile(const DownloadTaskRecord& task) {
    const auto file = finishedFileOrReveal(task);
    if (!file) return;
    // Only a file classed as other goes to the desktop's default application, and this branch
    // returns in all its cases. Anything below it is media and is handed to a named player
    // instead.
    if (MediaPlaybackRouter::classify(*file, task.mimeType) == MediaPlaybackKind::other) {
        // The default application of a program is the program itself (or a shell, an
        // interpreter, a launcher): a download is never run from here.
        if (wouldRunAsProgram(*file)) {
            desktop_.workspace->revealFile(*file);
            const std::string name = file->filename().string();
            showToast(t("\u201C" + name + "\u201D may be a program, so it is shown in the file manager instead of run.",
                        "\u201C" + name +
                            "\u201D bir program olabilir; çalıştırılmak yerine dosya yöneticisinde gösteriliyor."),
                      false);
            return;
        }
        // openURL takes a URI, not a path, hence the conversion. A false return is told as a
        // missing opener, the same as for a web link.
        if (!desktop_.workspace->openURL(zanth::desktop::fileURIForPath(*file))) {
            showWorkspaceFailure(WorkspaceFailure::noOpener);
        }
        return;
    }
    const auto player =
        MediaPlaybackRouter::resolvePlayer(*file, task.mimeType, settings_.preferredVideoPlayerBundleID);
    if (!player) {
        const std::string ext = lowercasedExtension(*file);
        showToast(t("No compatible media player found for ." + ext + ". Showing in the file manager.",
                    "." + ext + " için uyumlu medya oynatıcı bulunamadı. Dosya yöneticisinde gösteriliyor."),
                  true);
        revealInFinder(task);
        // Kept for a reveal that fails later: showWorkspaceFailure then names the missing player
        // as well as the file manager. It is written after revealInFinder returns, so nothing done
        // inside that call can wipe it.
        revealForPlayerless_ = ext;
        return;
    }
    openWithPlayer(*file, task.mimeType, *player, /*withFallback=*/true);
}

// The caller has picked the player, so a failed start is told with that player's name and no other
// player is tried in its place.
void FetchwellDesktopActions::openDownloadedFile(const DownloadTaskRecord& task, const MediaPlayerCandidate& player) {
    const auto file = finishedFileOrReveal(task);
    if (!file) return;
    openWithPlayer(*file, task.mimeType, player, /*withFallback=*/false);
}

// The outcome of the start comes back through a callback, where an empty outcome means there is
// nothing to tell. File, type and player are captured by value because the caller's references may
// be gone by the time it runs.
void FetchwellDesktopActions::openWithPlayer(const fs::path& file, const std::optional<std::string>& mimeType,
                                             const MediaPlayerCandidate& player, bool withFallback) {
    // A local copy of the shared flag. The member is only a reference reached through this object,
    // which may be gone when the callback runs, while the copy keeps the flag itself alive.
    auto alive = alive_;
    desktop_launch::openItemWithApplicationWatched(
        player.applicationURL, desktop_launch::OpenItem::file(file), options_.playerLaunchWatch,
        [this, alive, file, mimeType, player, withFallback](const desktop_launch::LaunchOutcome& failure) {
            if (!failure) return;
            // Nothing of this object is used before this hand-over. The reason is copied out
            // because the outcome belongs to the callback's caller.
            postIfAlive(alive, [this, file, mimeType, player, withFallback, reason = *failure] {
                if (!withFallback) {
                    showToast(t("Could not open in " + player.displayName + ": " + reason,
                                player.displayName + " ile açılamadı: " + reason),
                              true);
                    return;
                }
                // One more try with the best other player, only for formats most players read.
                std::optional<MediaPlayerCandidate> fallback;
                // An extension found in this set leaves the fallback empty, so the failure is told
                // straight away. For any other, the router is asked again with QuickTime's
                // identifier as the preferred player in place of the user's setting.
                if (MediaPlaybackRouter::nonAVFoundationVideoExtensions().count(lowercasedExtension(file)) == 0) {
                    fallback = MediaPlaybackRouter::resolvePlayer(file, mimeType,
                                                                  std::string(MediaPlaybackRouter::quickTimeBundleID));
                }
                // The router may answer with the very player that just failed, and starting it
                // again would only repeat the failure, so that case goes to the toast. The second
                // start is not watched: its outcome leads to no third try, which limits one
                // request to two starts.
                if (fallback && fallback->id() != player.id()) {
                    desktop_launch::openItemWithApplication(fallback->applicationURL,
                                                            desktop_launch::OpenItem::file(file));
                    return;
                }
                showToast(t("Could not open media in " + player.displayName + ": " + reason,
                            "Medya " + player.displayName + " ile açılamadı: " + reason),
                          true);
            });
        });
}

// --- Quick preview ------------------------------------------------------------------------------

void FetchwellDesktopActions::quickLook(const DownloadTaskRecord& task) {
    // The file's presence is the only condition here, whatever the task's status. A missing file
    // is told, because the user asked for this very task.
    if (fileExists(task.finalFilePath)) {
        if (!desktop_.quickLook->togglePreview(fs::path(*task.finalFilePath))) showNoPreviewer();
        return;
    }
    showToast(t("File is not yet available for Quick Look.", "Dosya henüz Hızlı Önizleme için hazır değil."), true);
}

// Unlike quickLook, this stays silent when there is nothing to preview: no selection, a task not
// completed, or a file no longer on disk. Only a preview that could not be shown gets a toast.
void FetchwellDesktopActions::toggleQuickLookForSelected() {
    const auto task = selectedTask();
    if (!task || task->status != DownloadStatus::completed || !fileExists(task->finalFilePath)) return;
    if (!desktop_.quickLook->togglePreview(fs::path(*task->finalFilePath))) showNoPreviewer();
}

// Does nothing while no preview is visible, so moving through the list never opens one. With one
// visible, a selected task that is not completed or has no path passes an empty value on, rather
// than leaving the call out. The path is not checked on disk here.
void FetchwellDesktopActions::followSelectionInPreview() {
    if (!desktop_.quickLook || !desktop_.quickLook->isVisible()) return;
    std::optional<fs::path> file;
    const auto task = selectedTask();
    if (task && task->status == DownloadStatus::completed && task->finalFilePath) file = fs::path(*task->finalFilePath);
    desktop_.quickLook->updateSelectionIfVisible(file);
}

void FetchwellDesktopActions::openWebLink(const std::string& url) {
    // A missing workspace service and a refused open end in the same toast.
    if (!desktop_.workspace || !desktop_.workspace->openURL(url)) showWorkspaceFailure(WorkspaceFailure::noOpener);
}

// --- Actions that showed nothing ------------------------------------------------------------------

void FetchwellDesktopActions::showWorkspaceFailure(WorkspaceFailure failure) {
    // The note is taken out on every failure, whatever its kind, so it serves at most one message.
    // With "mkv" noted, a noBrowser failure drops it, and a noFileManager failure after that gets
    // the general text below.
    const std::optional<std::string> playerless = std::exchange(revealForPlayerless_, std::nullopt);
    if (failure == WorkspaceFailure::noFileManager && playerless) {
        showToast(t("No compatible media player found for ." + *playerless +
                        ", and no file manager could show the file. Install a media player.",
                    "." + *playerless +
                        " için uyumlu medya oynatıcı bulunamadı, dosya yöneticisi de dosyayı gösteremedi. Bir medya "
                        "oynatıcı kurun."),
                  true);
        return;
    }
    // Without a browser the source page never showed: no fresh link will come from it, so the
    // link is asked for here.
    if (failure == WorkspaceFailure::noBrowser && viewModel_.awaitingSourceRefreshTask()) {
        // Copied before the wait is cancelled, so the record is still whole for
        // showSourcePageFailure, whatever the cancelling does to the awaited task.
        const DownloadTaskRecord task = *viewModel_.awaitingSourceRefreshTask();
        cancelAwaitingSourceRefresh();
        showSourcePageFailure(task, failure);
        return;
    }
    // There is no default case, so a compiler that checks enum switches can point here when
    // WorkspaceFailure gains a value. Without a case of its own, a new value would show nothing.
    switch (failure) {
        case WorkspaceFailure::noOpener:
            showToast(t("Nothing could be opened: xdg-open is missing. Install the xdg-utils package.",
                        "Hiçbir şey açılamadı: xdg-open yok. xdg-utils paketini kurun."),
                      true);
            return;
        case WorkspaceFailure::noBrowser:
            showToast(t("The link did not open: no web browser is set up. Install a browser, or choose one with "
                        "\u201Cxdg-settings set default-web-browser\u201D.",
                        "Bağlantı açılmadı: kurulu bir web tarayıcısı yok. Bir tarayıcı kurun ya da "
                        "\u201Cxdg-settings set default-web-browser\u201D ile seçin."),
                      true);
            return;
        case WorkspaceFailure::noApplication:
            showToast(t("No application opens this kind of file. Install one for it, or use Show in Folder.",
                        "Bu tür dosyayı açan bir uygulama yok. Bir uygulama kurun ya da Klasörde Göster'i kullanın."),
                      true);
            return;
        case WorkspaceFailure::noFileManager:
            showToast(t("No file manager could show it. Install a file manager, or open the folder yourself.",
                        "Hiçbir dosya yöneticisi gösteremedi. Bir dosya yöneticisi kurun ya da klasörü kendiniz açın."),
                      true);
            return;
    }
}

void FetchwellDesktopActions::showNoPreviewer() {
    showToast(
        t("Nothing here can preview this file. Install a previewer (the sushi package), or open the file.",
          "Burada bu dosyayı önizleyebilecek bir şey yok. Bir önizleyici (sushi paketi) kurun ya da dosyayı açın."),
        true);
}

// --- Suite hand-offs ----------------------------------------------------------------------------

void FetchwellDesktopActions::sendToZanthPlay(const DownloadTaskRecord& task) {
    const auto file = finishedFileOrReveal(task);
    if (!file) return;
    // The media title is preferred, and the file name stands in when the task has none.
    const std::string title = task.mediaTitle.value_or(task.fileName);
    if (ZanthSuiteBridgeService::sendToZanthPlay(*file, title)) {
        showToast(t("Opened in ZanthPlay", "ZanthPlay'de açıldı"), false);
        return;
    }
    // A failed hand-off is not reported: the file opens the ordinary way instead. That path looks
    // the file up again, so one deleted in between is revealed rather than opened.
    openDownloadedFile(task);
}

void FetchwellDesktopActions::sendToZanthConvert(const DownloadTaskRecord& task) {
    const auto file = finishedFileOrReveal(task);
    if (!file) return;
    // No title is sent along here, unlike the other hand-offs. There is no other way to convert
    // the file either, so a refusal ends in an error toast.
    if (ZanthSuiteBridgeService::send(*file, ZanthSuiteTargetApp::zanthConvert, std::nullopt)) {
        showToast(t("Opened in ZanthConvert", "ZanthConvert'te açıldı"), false);
        return;
    }
    showToast(t("ZanthConvert is not installed.", "ZanthConvert kurulu değil."), true);
}

void FetchwellDesktopActions::sendToSuiteApp(const DownloadTaskRecord& task, ZanthSuiteTargetApp target) {
    const auto file = finishedFileOrReveal(task);
    if (!file) return;
    // Both toasts show the target's identifier itself, copied into a string so that it can be
    // joined to the text.
    const std::string id(target.id());
    if (ZanthSuiteBridgeService::send(*file, target, task.mediaTitle.value_or(task.fileName))) {
        showToast(t("Sent to " + id, id + " uygulamasına gönderildi"), false);
        return;
    }
    showToast(t(id + " is not installed.", id + " kurulu değil."), true);
}

}  // namespace fetchwell
