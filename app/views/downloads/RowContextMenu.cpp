/*
 * Builds the context menu of a download card and carries out what the user picks.
 * rowContextMenuEntries() turns a task, the settings and the available targets into a plain list
 * of entries without touching a widget, addEntries() turns that list into menu actions, and
 * runRowMenuEntry() maps a triggered entry to a view model call. An entry carries the argument of
 * its command, such as a player, a queue or a speed, so running it needs only the entry and the
 * task. showRowContextMenu() opens the menu and fills it again when the task's status changes
 * meanwhile.
 */
#include "app/views/downloads/RowContextMenu.h"

#include <QMenu>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/parts/BarWidgets.h"
#include "app/views/downloads/ActionSymbols.h"
#include "app/views/downloads/DownloadInspectorView.h"
#include "app/views/downloads/DownloadRowCard.h"
#include "core/media/MediaThumbnailService.h"
#include "core/model/LinkAsGiven.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/NumberFormat.h"

namespace fetchwell {

using Command = RowMenuEntry::Command;
using zanth::zanthText;

namespace {

// Sets only what entries have in common; the caller adds the command's argument or the destructive
// mark afterwards. An empty symbol means that no icon is set.
RowMenuEntry entry(Command command, std::string title, std::string_view symbol) {
    RowMenuEntry e;
    e.command = command;
    e.title = std::move(title);
    e.symbol = symbol;
    return e;
}

// A default-made entry stands for a separator; addEntries() asks isDivider() before it looks at
// title or children.
RowMenuEntry divider() { return RowMenuEntry{}; }

}  // namespace

// The order of the pushes is the order in the menu. A completed task that is not media, with a
// file path and no suite targets, starts with Open File, Quick Look, Reveal and a divider, and
// ends with Download Again, Copy URL, a divider, Remove and Trash.
std::vector<RowMenuEntry> rowContextMenuEntries(const DownloadTaskRecord& task, const FetchwellSettings& settings,
                                                const std::vector<MediaPlayerCandidate>& players,
                                                const std::vector<ZanthSuiteTargetApp>& suiteTargets,
                                                zanth::ZanthLanguage language) {
    // Binds the language passed in, so the titles do not depend on the application's current one.
    const auto t = [language](std::string_view en, std::string_view tr) { return zanthText(en, tr, language); };
    std::vector<RowMenuEntry> out;
    const DownloadStatus status = task.status;

    // A finished download whose file it no longer names (a later download of its name took it)
    // keeps these too: opening and revealing show its folder, Quick Look says the file is not there.
    if (status == DownloadStatus::completed) {
        if (MediaThumbnailService::isMediaTask(task)) {
            out.push_back(entry(Command::playVideo, t("Play Video", "Videoyu Oynat"), "play.fill"));
            // A submenu is added only when it has something in it: addEntries() makes a plain
            // action of an entry without children, and with Command::none that action would do
            // nothing when clicked.
            if (!players.empty()) {
                RowMenuEntry sub =
                    entry(Command::none, t("Play With", "Birlikte Oynat"), "play.rectangle.on.rectangle");
                for (const auto& player : players) {
                    RowMenuEntry e = entry(Command::playWith, player.displayName, "");
                    e.player = player;
                    sub.children.push_back(std::move(e));
                }
                out.push_back(std::move(sub));
            }
        } else {
            out.push_back(entry(Command::openFile, t("Open File", "Dosyayı Aç"), "arrow.up.forward.app"));
        }
        out.push_back(entry(Command::quickLook, t("Quick Look (Space)", "Hızlı Önizleme (Space)"), "eye"));
        if (!suiteTargets.empty() && ownsFinishedFile(task)) {
            RowMenuEntry sub = entry(Command::none, t("Open in Morrowvane Suite", "Morrowvane Uygulamalarıyla Aç"),
                                     "square.grid.2x2.fill");
            for (const auto target : suiteTargets) {
                RowMenuEntry e = entry(Command::sendToSuite, target.actionLabel(language), target.symbolName());
                e.target = target;
                sub.children.push_back(std::move(e));
            }
            out.push_back(std::move(sub));
        }
        out.push_back(entry(Command::reveal, t("Reveal in File Manager", "Dosya Yöneticisinde Göster"), "folder"));
        out.push_back(divider());
    }

    // With a single queue there is nowhere to move a task to. The task's present queue stays in
    // the list, marked with a check.
    if (status != DownloadStatus::completed && settings.queues.size() >= 2) {
        RowMenuEntry sub = entry(Command::none, t("Move to Queue", "Kuyruğa Taşı"), "square.stack.3d.up");
        for (const auto& queue : settings.queues) {
            RowMenuEntry e =
                entry(Command::moveToQueue, queue.displayName(language), queue.id == task.queueID ? "checkmark" : "");
            e.queueID = queue.id;
            sub.children.push_back(std::move(e));
        }
        out.push_back(std::move(sub));
    }

    if (task.isLiveRecording && isActive(status)) {
        out.push_back(
            entry(Command::stopAndSave, t("Stop & Save Recording", "Kaydı Bitir & Kaydet"), "stop.circle.fill"));
    }

    // The limit is offered as long as the task has not reached a terminal status, so also while it
    // waits or is paused.
    if (!isTerminal(status)) {
        RowMenuEntry sub = entry(Command::none, t("Task Speed Limit", "Görev Hız Sınırı"), "speedometer");
        // Unlimited sets no speed of its own: the field's default is handed to setTaskSpeedLimit()
        // as it is, so that default has to mean no limit.
        sub.children.push_back(entry(Command::speedLimit, t("Unlimited", "Sınırsız"), ""));
        sub.children.push_back(divider());
        for (double cap : kInspectorSpeedCaps) {
            RowMenuEntry e =
                entry(Command::speedLimit, zanth::number::formatInteger(static_cast<std::int64_t>(cap)) + " MB/s", "");
            e.megabytesPerSecond = cap;
            sub.children.push_back(std::move(e));
        }
        out.push_back(std::move(sub));
    }

    if (status == DownloadStatus::queued) {
        out.push_back(entry(Command::moveToTop, t("Move to Top of Queue", "Sıranın Başına Al"), "arrow.up.to.line"));
    }

    // There is no default case, so a compiler that checks enum switches can point here when a
    // status is added.
    switch (status) {
        case DownloadStatus::queued:
        case DownloadStatus::probing:
        case DownloadStatus::downloading:
        case DownloadStatus::verifying:
            out.push_back(entry(Command::pause, t("Pause", "Duraklat"), "pause.fill"));
            break;
        case DownloadStatus::paused:
        case DownloadStatus::failed:
        case DownloadStatus::cancelled:
            // Both titles run the same resume command; only the wording differs for a failed task.
            if (status == DownloadStatus::failed) {
                out.push_back(entry(Command::resume, t("Retry Download", "Tekrar Dene"), "arrow.clockwise"));
            } else {
                out.push_back(entry(Command::resume, t("Resume", "Devam Ettir"), "play.fill"));
            }
            // A failed task gets the two ways to a new link whatever its source, a paused or
            // cancelled one only when it is a direct HTTP download.
            if (status == DownloadStatus::failed || task.sourceKind == DownloadSourceKind::directHTTP) {
                // With no page to go back to, the view model asks for the link in the sheet.
                out.push_back(entry(Command::sourcePage,
                                    t("Go to Source Page & Capture Link", "Kaynağa Git & Yeni Linki Yakala"),
                                    "safari"));
                out.push_back(entry(Command::pasteFreshURL, t("Paste Fresh URL…", "Yeni Bağlantı Yapıştır…"),
                                    "arrow.triangle.2.circlepath"));
            }
            break;
        case DownloadStatus::completed: break;
    }

    // A failed task thus offers both Retry, which resumes it, and Download Again, which goes
    // through redownload().
    if (status == DownloadStatus::completed || status == DownloadStatus::failed) {
        out.push_back(entry(Command::redownload, t("Download Again", "Yeniden İndir"), "arrow.down.circle"));
    }
    out.push_back(entry(Command::copyURL, t("Copy URL", "URL Kopyala"), "doc.on.doc"));
    out.push_back(divider());
    RowMenuEntry remove = entry(Command::remove, t("Remove from List", "Listeden Kaldır"), "minus.circle");
    remove.destructive = true;
    out.push_back(std::move(remove));
    // Without a recorded path there is no file to move, so a completed task may end its menu with
    // Remove from List.
    if (status == DownloadStatus::completed && task.finalFilePath) {
        RowMenuEntry trash = entry(Command::trash, t("Move File to Trash", "Dosyayı Çöp Sepeti'ne Taşı"), "trash");
        trash.destructive = true;
        out.push_back(std::move(trash));
    }
    return out;
}

// Entries whose argument is optional, such as a player, a suite target or a queue, do nothing when
// it is missing, so a wrongly built entry cannot dereference an empty value. A new command needs a
// case here as well as an entry in rowContextMenuEntries().
void runRowMenuEntry(FetchwellViewModel& viewModel, const RowMenuEntry& e, const DownloadTaskRecord& task) {
    switch (e.command) {
        // Submenu heads and plain separators have nothing to run.
        case Command::none: break;
        case Command::playVideo:
        case Command::openFile: viewModel.openDownloadedFile(task); break;
        case Command::playWith:
            if (e.player) viewModel.openDownloadedFile(task, *e.player);
            break;
        case Command::quickLook: viewModel.quickLook(task); break;
        case Command::sendToSuite:
            if (e.target) viewModel.sendToSuiteApp(task, *e.target);
            break;
        case Command::reveal: viewModel.revealInFinder(task); break;
        case Command::moveToQueue:
            if (e.queueID) viewModel.moveTask(task.id, *e.queueID);
            break;
        case Command::stopAndSave: viewModel.stopAndFinalizeLiveRecording(task.id); break;
        case Command::speedLimit: viewModel.setTaskSpeedLimit(task.id, e.megabytesPerSecond); break;
        case Command::moveToTop: viewModel.moveToTopOfQueue(task.id); break;
        case Command::pause: viewModel.pause(task.id); break;
        case Command::resume: viewModel.resume(task.id); break;
        case Command::sourcePage: viewModel.beginSourcePageRefresh(task, std::nullopt); break;
        case Command::pasteFreshURL: viewModel.setRefreshURLSheetTask(task); break;
        case Command::redownload: viewModel.redownload(task.id); break;
        case Command::copyURL: viewModel.copyToClipboard(linkAsGiven(task.urlString), "URL"); break;
        case Command::remove: viewModel.remove(task.id); break;
        case Command::trash: viewModel.removeAndTrashFile(task.id); break;
    }
}

namespace {

// Calls itself for the children of an entry, so submenus may nest. An entry with children becomes
// a submenu and its own command is not connected to anything; only entries without children run.
void addEntries(QMenu& menu, const std::vector<RowMenuEntry>& entries, FetchwellViewModel& viewModel,
                const DownloadTaskRecord& task) {
    const QColor ink = zanth::ZanthGlassTokens::textPrimary();
    for (const auto& e : entries) {
        if (e.isDivider()) {
            menu.addSeparator();
            continue;
        }
        const QString title = bars::qtTitle(e.title);
        if (!e.children.empty()) {
            QMenu* sub = menu.addMenu(title);
            if (!e.symbol.empty()) sub->setIcon(actionSymbolIcon(e.symbol, 14, ink));
            addEntries(*sub, e.children, viewModel, task);
            continue;
        }
        QAction* action = menu.addAction(title);
        if (!e.symbol.empty()) {
            action->setIcon(actionSymbolIcon(e.symbol, 14, e.destructive ? zanth::ZanthGlassTokens::danger() : ink));
        }
        // Lets code that holds the menu find an action by its command instead of its translated
        // title.
        action->setData(static_cast<int>(e.command));
        // The action keeps its own copies: the list may drop the record while the menu is open.
        QObject::connect(action, &QAction::triggered, &menu,
                         [&viewModel, e, task] { runRowMenuEntry(viewModel, e, task); });
    }
}

}  // namespace

// Adds to what the menu already holds, so a caller that fills it a second time has to clear it
// first. The players, settings and language are read from the view model at each call, which keeps
// a refilled menu current.
void fillRowContextMenu(QMenu& menu, FetchwellViewModel& viewModel, const DownloadTaskRecord& task) {
    // Sibling applications are looked up once per opening, and only for a finished file.
    const std::vector<ZanthSuiteTargetApp> targets = task.status == DownloadStatus::completed && task.finalFilePath
                                                         ? ZanthSuiteBridgeService::relevantSuiteTargets(task)
                                                         : std::vector<ZanthSuiteTargetApp>{};
    addEntries(menu,
               rowContextMenuEntries(task, viewModel.settings(), viewModel.availableVideoPlayers(), targets,
                                     viewModel.language()),
               viewModel, task);
}

// Takes an id instead of a record because the task may have left the list since the click; in that
// case no menu opens. The call returns while the menu is still open.
void showRowContextMenu(FetchwellViewModel& viewModel, const zanth::ZanthUUID& taskID, const QPoint& globalPosition,
                        QWidget* parent) {
    std::optional<DownloadTaskRecord> task;
    for (const auto& record : viewModel.tasks()) {
        if (record.id == taskID) {
            // Copied, so that the record stays valid when the view model's list changes.
            task = record;
            break;
        }
    }
    if (!task) return;
    auto* menu = new QMenu(parent);
    // popup() does not wait for a choice, so the menu has to outlive this function and deletes
    // itself once closed. Being the context object of the connection below, it also ends that
    // connection when it goes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setFont(zanth::zanthFont(zanth::ZanthTextStyle::body));
    fillRowContextMenu(*menu, viewModel, *task);
    // A task that finishes, fails or pauses while its menu is open gets the entries of its new
    // status: a finished download offers no Pause.
    QObject::connect(&viewModel, &FetchwellViewModel::tasksChanged, menu,
                     [menu, &viewModel, taskID, status = task->status]() mutable {
                         // If the task is no longer listed, the loop ends without a match and the
                         // open menu keeps its entries, which work on their own copies.
                         for (const auto& record : viewModel.tasks()) {
                             if (record.id != taskID) continue;
                             // Changes that leave the status alone must not rebuild the menu under
                             // the pointer. When a task goes from downloading to completed, the
                             // first signal refills the menu and later ones return here.
                             if (record.status == status) return;
                             // The lambda is mutable so that it can remember the status the menu
                             // was last filled for; without this step each later signal would
                             // refill it again.
                             status = record.status;
                             // Removes the old actions first, as fillRowContextMenu() would
                             // otherwise append the new entries below them.
                             menu->clear();
                             fillRowContextMenu(*menu, viewModel, record);
                             return;
                         }
                     });
    menu->popup(globalPosition);
}

}  // namespace fetchwell
