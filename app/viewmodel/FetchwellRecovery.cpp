// Recovery actions, the source-page refresh, installer inspection, leftover part files, the
// command-line link and the extension folder.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include <unistd.h>

#include "app/viewmodel/FetchwellRecovery.h"
#include "app/viewmodel/FetchwellViewModelWork.h"
#include "core/http/SiteProfileResolver.h"
#include "core/media/DownloadErrorAdvisor.h"
#include "core/model/CookieBrowserSource.h"
#include "core/model/DownloadError.h"
#include "core/model/InstallerSecurityReport.h"
#include "core/model/NetworkProxyConfig.h"
#include "kit/format/ZanthByteFormatter.h"
#include "kit/platform/FileManager.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/XdgDirectories.h"
#include "kit/platform/ZanthBundle.h"

namespace fetchwell {

namespace {

// The last component of a folder path, also when the path ends with a separator.
std::string lastPathComponent(const std::string& folder) {
    std::filesystem::path path(folder);
    if (!path.has_filename()) path = path.parent_path();
    return path.filename().string();
}

bool executableFileExists(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;  // follows a link; a dangling one is false
    return ::access(path.c_str(), X_OK) == 0;
}

bool isWebPage(const std::string& url) {
    const std::string lower = zanth::text::lowercased(zanth::text::trimWhitespaceAndNewlines(url));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

}  // namespace

FetchwellRecovery::FetchwellRecovery(FetchwellViewModel& viewModel)
    : FetchwellViewModelPart(viewModel),
      coordinator_(viewModel.coordinator()),
      options_(options()),
      desktop_(desktop()),
      settings_(viewModel.settings()),
      taskLogs_(viewModel.taskLogs()),
      isZanthDLCLIInstalled_(executableFileExists(ZanthSuiteBridgeService::zanthDLCLILinkPath())) {
    // Told in the window from the start: the list is empty because the file was not read.
    if (const auto aside = coordinator_.movedAsideStateFile()) unreadStateFileMovedTo_ = aside->string();
}

void FetchwellRecovery::dismissUnreadStateNotice() {
    publish(unreadStateFileMovedTo_, std::optional<std::string>{}, &FetchwellViewModel::unreadStateFileMovedToChanged);
}

void FetchwellRecovery::setRefreshURLSheetTask(std::optional<DownloadTaskRecord> value) {
    publish(refreshURLSheetTask_, std::move(value), &FetchwellViewModel::refreshURLSheetTaskChanged);
}

// --- The Chrome extension folder -----------------------------------------------------------------

void FetchwellRecovery::openChromeExtensionFolder() {
    // Only the folder that came with the program: whatever a working folder or the home folder
    // holds under that name would be loaded into the browser with access to the bridge.
    if (const auto& resources = zanth::ZanthBundle::main().resourcesDirectory) {
        const auto packaged = *resources / "chrome-extension";
        std::error_code ec;
        if (std::filesystem::is_directory(packaged, ec)) {
            if (desktop_.workspace) desktop_.workspace->openFolder(packaged);
            showToast(t("Opened Chrome extension folder", "Chrome eklenti klasörü açıldı"), false);
            return;
        }
    }
    showToast(t("Chrome extension folder not found.", "Chrome eklenti klasörü bulunamadı."), true);
}

// --- Installer inspection and leftover part files ------------------------------------------------

void FetchwellRecovery::inspectInstallerSecurity(const TaskID& taskID) {
    runJob([this, taskID] { return coordinator_.inspectInstallerSecurityNow(taskID); },
           [this](std::optional<InstallerSecurityReport> report) {
               if (!report) return;
               showToast(label(report->status, viewModel_.language()), false);
           });
}

void FetchwellRecovery::scanOrphanPartFiles() {
    runJob([this] { return coordinator_.scanOrphanPartFiles(); },
           [this](OrphanPartList items) {
               std::int64_t total = 0;
               std::int64_t unlistedTotal = 0;
               std::int64_t unlisted = 0;
               for (const auto& item : items) {
                   total += item.sizeBytes;
                   if (!item.unlistedDownload) continue;
                   ++unlisted;
                   unlistedTotal += item.sizeBytes;
               }
               const auto n = static_cast<std::int64_t>(items.size());
               publish(orphanPartItems_, std::move(items), &FetchwellViewModel::orphanPartItemsChanged);
               if (n == 0) {
                   showToast(t("No orphaned .part temp files found.", "Yetim .part geçici dosyası bulunmadı."), false);
                   return;
               }
               const std::string size = zanth::ZanthByteFormatter::format(total);
               std::string found = t("Found " + countText(n) + " orphaned temp file(s) (" + size + ")",
                                     countText(n) + " yetim geçici dosya bulundu (" + size + ")");
               // Clean All deletes these too: the user knows before the click.
               if (unlisted > 0) {
                   const std::string unlistedSize = zanth::ZanthByteFormatter::format(unlistedTotal);
                   found += t("; " + countText(unlisted) + " of them (" + unlistedSize +
                                  ") hold saved bytes of downloads missing from the list",
                              "; " + countText(unlisted) + " tanesi (" + unlistedSize +
                                  ") listede olmayan indirmelerin kayıtlı baytlarını tutuyor");
               }
               showToast(found, false);
           });
}

void FetchwellRecovery::cleanOrphanPartFiles() {
    if (orphanPartItems_.empty()) return;
    runJob(
        [this, items = orphanPartItems_] {
            const auto [removed, freed] = coordinator_.cleanOrphanPartFiles(items);
            return std::make_tuple(removed, freed, coordinator_.scanOrphanPartFiles());
        },
        [this](std::tuple<int, std::int64_t, OrphanPartList> outcome) {
            auto& [removed, freed, rescan] = outcome;
            publish(orphanPartItems_, std::move(rescan), &FetchwellViewModel::orphanPartItemsChanged);
            const std::string size = zanth::ZanthByteFormatter::format(freed);
            showToast(t("Cleaned " + countText(removed) + " file(s), freed " + size,
                        countText(removed) + " dosya temizlendi, " + size + " alan açıldı"),
                      false);
        });
}

// --- Recovery and source-page refresh ------------------------------------------------------------

std::vector<std::string> FetchwellRecovery::logsForTask(const TaskID& taskID) const {
    const auto it = taskLogs_.find(taskID);
    return it == taskLogs_.end() ? std::vector<std::string>{} : it->second;
}

DownloadErrorAdvice FetchwellRecovery::errorAdvice(const DownloadTaskRecord& task) const {
    return DownloadErrorAdvisor::diagnose(task, logsForTask(task.id), viewModel_.ytDlpAvailable(),
                                          viewModel_.language());
}

void FetchwellRecovery::executeRecoveryAction(const DownloadRecoveryActionKind& action,
                                              const DownloadTaskRecord& task) {
    using Kind = DownloadRecoveryActionKind::Kind;
    const TaskID taskID = task.id;
    switch (action.kind) {
        case Kind::goToSourcePageAndRefresh: beginSourcePageRefresh(task, action.sourcePageURL); return;
        case Kind::pasteFreshURL:
            publish(refreshURLSheetTask_, std::optional<DownloadTaskRecord>(task),
                    &FetchwellViewModel::refreshURLSheetTaskChanged);
            return;
        case Kind::retryWithBrowserCookies: {
            const CookieBrowserSource browser = settings_.defaultCookieBrowser;
            runOffMain([this, taskID, browser] { coordinator_.retryWithBrowserCookies(taskID, browser); },
                       [this] {
                           const std::string name(displayName(settings_.defaultCookieBrowser));
                           showToast(t("Retrying with " + name + " cookies…", name + " çerezleriyle tekrar deneniyor…"),
                                     false);
                       });
            return;
        }
        case Kind::installMediaEngine:
            // The recovery button is the user's click.
            openDependencySetupSheet(taskID, true);
            return;
        case Kind::updateMediaEngine:
            openDependencySetupSheet(taskID, false);
            installMediaEngine(MediaInstallConsent{}, true);
            return;
        case Kind::retryWithProxy: {
            // Only an address the user chose: with no proxy, or a custom one that is no usable
            // address, nothing is retried and the settings open so one can be picked.
            std::optional<std::string> chosen;
            switch (settings_.proxy.mode) {
                case NetworkProxyMode::zanthTor:
                    chosen = std::string(NetworkProxyConfig::zanthTorProxyURLString);
                    break;
                case NetworkProxyMode::zanthProxy: chosen = std::string(NetworkProxyConfig::zanthProxyURLString); break;
                case NetworkProxyMode::custom:
                    chosen = NetworkProxyConfig::validatedProxyURLString(settings_.proxy.customURLString);
                    break;
                case NetworkProxyMode::none: break;
            }
            // A proxy that did not answer: the retry goes on once the settings no longer name it.
            // A task without a proxy the user chose for it went through the settings' one (its
            // site profile's, else the global one); a run takes what they give now, so with none
            // there now it goes direct, and through its site's proxy when that is another.
            const std::vector<std::string> logs = logsForTask(taskID);
            if (DownloadErrorAdvisor::reportsUnreachableProxy(task, logs)) {
                const std::optional<std::string> own =
                    task.proxyFromSiteProfile ? std::nullopt
                                              : NetworkProxyConfig::validatedProxyURLString(task.proxyURLString);
                const std::optional<std::string> site =
                    own ? std::nullopt : SiteProfileResolver::proxyFor(task.urlString, settings_.siteProfiles);
                const std::optional<std::string> settingsNow = site ? site : chosen;
                if (!own && !settingsNow) {
                    resume(taskID);
                    return;
                }
                const bool stillNamed = own ? chosen && *own == *chosen
                                            : DownloadErrorAdvisor::namesUnreachableProxy(task, logs, *settingsNow);
                if (!own && site && !stillNamed) {
                    resume(taskID);
                    return;
                }
                if (stillNamed) chosen.reset();
            }
            if (!chosen) {
                showToast(t("Choose a proxy in Settings first, then retry.",
                            "Önce Ayarlar'dan bir proxy seçin, sonra tekrar deneyin."),
                          true);
                setSelectedFilter(FetchSidebarFilter::of(FetchSidebarFilter::Kind::settings));
                emit viewModel_.proxySettingsRequested();
                return;
            }
            const std::string proxy = *chosen;
            // The coordinator gets the real address; the toast never shows a password.
            const std::string shown = NetworkProxyConfig::maskedProxyURLString(proxy);
            runOffMain([this, taskID, proxy] { coordinator_.retryWithProxy(taskID, proxy); },
                       [this, shown] {
                           showToast(t("Retrying via proxy (" + shown + ")…",
                                       "Proxy üzerinden tekrar deneniyor (" + shown + ")…"),
                                     false);
                       });
            return;
        }
        case Kind::chooseDifferentFolder: {
            if (!desktop_.folderChooser) return;
            const std::string start = task.baseDestinationDirectory.empty() ? settings_.defaultDownloadDirectory
                                                                            : task.baseDestinationDirectory;
            const auto folder = desktop_.folderChooser->chooseFolder(
                start, t("Choose Destination Folder with Free Space", "Boş Alanı Olan Klasör Seçin"));
            if (!folder || folder->empty()) return;
            const std::string name = lastPathComponent(*folder);
            auto partFound = std::make_shared<bool>(false);
            runOffMain([this, taskID, folder = *folder,
                        partFound] { *partFound = coordinator_.relocateAndResume(taskID, folder); },
                       [this, name, partFound] {
                           // Nothing is moved: only a part already in that folder is gone on from.
                           showToast(*partFound
                                         ? t("Relocated to " + name + " and resumed.",
                                             name + " klasörüne taşındı ve devam ediliyor.")
                                         : t("No saved part in " + name + ": the download starts over there.",
                                             name + " klasöründe kayıtlı parça yok: indirme orada baştan başlar."),
                                     false);
                       });
            return;
        }
        case Kind::simpleRetry: resume(taskID); return;
    }
}

// The source page of a refresh did not open: the fresh link is asked for in the sheet.
void FetchwellRecovery::showSourcePageFailure(const DownloadTaskRecord& task, WorkspaceFailure failure) {
    publish(refreshURLSheetTask_, std::optional<DownloadTaskRecord>(task),
            &FetchwellViewModel::refreshURLSheetTaskChanged);
    if (failure == WorkspaceFailure::noOpener) {
        showToast(t("The source page could not be opened: xdg-open is missing. Paste a fresh link instead.",
                    "Kaynak sayfa açılamadı: xdg-open yok. Bunun yerine yeni bir bağlantı yapıştırın."),
                  true);
    } else {
        showToast(t("The source page did not open: no web browser is set up. Paste a fresh link instead.",
                    "Kaynak sayfa açılmadı: kurulu bir web tarayıcısı yok. Bunun yerine yeni bir bağlantı yapıştırın."),
                  true);
    }
}

void FetchwellRecovery::beginSourcePageRefresh(const DownloadTaskRecord& task,
                                               std::optional<std::string> sourcePageURL) {
    std::optional<std::string> page = sourcePageURL;
    if (!page || page->empty()) page = DownloadErrorAdvisor::resolvedSourcePageURL(task);
    // Only web pages go to the browser: a stored page comes from outside and must not start
    // another kind of handler. The wait for a fresh link (its banner and the coordinator's mark)
    // begins only once a page is open: with none, the sheet asks for the link instead.
    if (!page || !isWebPage(*page)) {
        publish(refreshURLSheetTask_, std::optional<DownloadTaskRecord>(task),
                &FetchwellViewModel::refreshURLSheetTaskChanged);
        return;
    }
    if (!desktop_.workspace || !desktop_.workspace->openURL(*page)) {
        showSourcePageFailure(task, WorkspaceFailure::noOpener);
        return;
    }
    publish(awaitingSourceRefreshTask_, std::optional<DownloadTaskRecord>(task),
            &FetchwellViewModel::awaitingSourceRefreshTaskChanged);
    const TaskID taskID = task.id;
    runOffMain([this, taskID] { coordinator_.beginAwaitingSourceRefresh(taskID); }, [] {});
    showToast(t("Opened source page — start the download there and Fetchwell will resume saved bytes!",
                "Kaynak sayfa açıldı — oradan indirmeyi yeniden başlatın, Fetchwell kaldığı yerden devam eder!"),
              false);
}

void FetchwellRecovery::forgetAwaitingSourceRefresh() {
    publish(awaitingSourceRefreshTask_, std::optional<DownloadTaskRecord>{},
            &FetchwellViewModel::awaitingSourceRefreshTaskChanged);
}

void FetchwellRecovery::cancelAwaitingSourceRefresh() {
    forgetAwaitingSourceRefresh();
    runOffMain([this] { coordinator_.cancelAwaitingSourceRefresh(); }, [] {});
}

// --- The command-line link ----------------------------------------------------------------------

void FetchwellRecovery::installZanthDLCLI() {
    std::optional<std::filesystem::path> tool;
    if (!options_.zanthdlTool.empty()) tool = options_.zanthdlTool;
    const ZanthDLCLIInstallResult result = ZanthSuiteBridgeService::installZanthDLCLI(tool);
    if (!result.succeeded()) {
        showToast(result.errorMessage, true);
        return;
    }
    publish(isZanthDLCLIInstalled_, true, &FetchwellViewModel::isZanthDLCLIInstalledChanged);
    const std::string path = result.linkPath->string();
    showToast(t("Installed zanthdl CLI → " + path, "zanthdl CLI kuruldu → " + path), false);
}

}  // namespace fetchwell
