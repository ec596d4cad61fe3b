#pragma once

#include <QPoint>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/ZanthSuiteBridgeService.h"
#include "core/media/MediaPlaybackRouter.h"
#include "core/model/DownloadTaskRecord.h"
#include "core/model/FetchwellSettings.h"
#include "kit/localization/ZanthLanguage.h"

class QMenu;
class QWidget;

namespace fetchwell {

class FetchwellViewModel;

// One entry of a download's context menu: a command, a submenu or a divider.
struct RowMenuEntry {
    enum class Command {
        none,  // dividers and submenus
        playVideo,
        playWith,
        openFile,
        quickLook,
        sendToSuite,
        reveal,
        moveToQueue,
        stopAndSave,
        speedLimit,
        moveToTop,
        pause,
        resume,
        sourcePage,
        pasteFreshURL,
        redownload,
        copyURL,
        remove,
        trash,
    };
    Command command = Command::none;
    std::string title;  // empty with no children: a divider
    std::string_view symbol;
    bool destructive = false;
    std::vector<RowMenuEntry> children;  // a submenu when not empty

    // What the command acts with.
    std::optional<MediaPlayerCandidate> player;
    std::optional<ZanthSuiteTargetApp> target;
    std::optional<zanth::ZanthUUID> queueID;
    std::optional<double> megabytesPerSecond;  // speedLimit: none is Unlimited

    bool isDivider() const { return title.empty() && children.empty(); }
};

// The menu for one task, top to bottom; entries that do not apply are left out, none is shown
// disabled. `suiteTargets` are the installed sibling applications for the finished file.
std::vector<RowMenuEntry> rowContextMenuEntries(const DownloadTaskRecord& task, const FetchwellSettings& settings,
                                                const std::vector<MediaPlayerCandidate>& players,
                                                const std::vector<ZanthSuiteTargetApp>& suiteTargets,
                                                zanth::ZanthLanguage language);

// Carries out one entry on the view model.
void runRowMenuEntry(FetchwellViewModel& viewModel, const RowMenuEntry& entry, const DownloadTaskRecord& task);

// Builds the menu afresh from the task's current record (sibling applications looked up once
// per opening) and shows it at `globalPosition`; nothing when the task is gone.
void showRowContextMenu(FetchwellViewModel& viewModel, const zanth::ZanthUUID& taskID, const QPoint& globalPosition,
                        QWidget* parent);
// The same menu without showing it (for tests): entries become actions in `menu`.
void fillRowContextMenu(QMenu& menu, FetchwellViewModel& viewModel, const DownloadTaskRecord& task);

}  // namespace fetchwell
