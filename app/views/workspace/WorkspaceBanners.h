#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QWidget>

#include "core/media/MediaBinaryInstallerService.h"
#include "kit/localization/ZanthLanguage.h"

class QBoxLayout;
class QLabel;
class QPushButton;

namespace zanth {
class ZanthBusyIndicator;
}  // namespace zanth

namespace fetchwell {

class FetchwellViewModel;
class ElidedLabel;
class WorkspaceSymbolView;

// The strips between the quick field and the columns, in the order they stack.
enum class WorkspaceBannerKind {
    stateNotSaved,
    stateNotRead,
    missingTools,
    clipboardLink,
    sourceRefresh,
    pendingQueueAction
};

enum class WorkspaceBannerAction {
    installNow,
    showSetupDetails,
    downloadClipboardLink,
    dismissClipboardLink,
    pasteNewURL,
    cancelSourceRefresh,
    cancelPendingQueueAction,
    dismissStateNotRead
};

struct WorkspaceBannerButton {
    WorkspaceBannerAction action;
    std::string title;   // empty: the symbol alone
    std::string symbol;  // empty: the title alone
    bool primary = false;

    friend bool operator==(const WorkspaceBannerButton&, const WorkspaceBannerButton&) = default;
};

// Everything one banner shows, decided without widgets.
struct WorkspaceBanner {
    WorkspaceBannerKind kind = WorkspaceBannerKind::missingTools;
    std::string symbol;
    QColor tone;
    double fillOpacity = 0;
    double borderOpacity = 0;
    std::string title;
    // A second line under the title, one line cut at its end; empty: none.
    std::string detail;
    // The clipboard's link, shown beside the title on one line, shortened in its middle.
    std::string link;
    bool showsSpinner = false;
    std::vector<WorkspaceBannerButton> buttons;
};

// What the banners read from the view model.
struct WorkspaceBannerInputs {
    zanth::ZanthLanguage language = zanth::ZanthLanguage::en;
    MediaDependencyStatus dependencyStatus{};
    bool isInstallingMediaEngine = false;
    std::string mediaEngineInstallStatus{};
    std::optional<std::string> detectedClipboardURL{};
    // The file name of the download waiting for a fresh link.
    std::optional<std::string> awaitingSourceRefreshFileName{};
    std::optional<std::string> pendingQueueActionMessage{};
    // Why the state file is not being written; none while it is.
    std::optional<std::string> stateSaveProblem{};
    // Where the state file this start could not read was moved; none when it was read.
    std::optional<std::string> unreadStateFileMovedTo{};

    static WorkspaceBannerInputs from(const FetchwellViewModel& viewModel);
};

// The banners to show, in stacking order (none to all six).
std::vector<WorkspaceBanner> workspaceBanners(const WorkspaceBannerInputs& inputs, const QColor& accent);

// One banner strip: tone-tinted rounded rectangle with its symbol, texts and buttons.
class WorkspaceBannerStrip : public QWidget {
    Q_OBJECT
public:
    explicit WorkspaceBannerStrip(QWidget* parent = nullptr);
    void apply(const WorkspaceBanner& banner);
    const WorkspaceBanner& banner() const { return banner_; }
    // The second line as shown: cut to one line, or whole over as many lines as it takes.
    QWidget* detailView() const;
    // The button for `action`, or null when the banner does not offer it.
    QPushButton* button(WorkspaceBannerAction action) const;

signals:
    void triggered(WorkspaceBannerAction action);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildButtons();

    WorkspaceBanner banner_{};
    bool hasBanner_ = false;
    WorkspaceSymbolView* symbol_;
    QLabel* title_;
    ElidedLabel* singleLineTitle_;
    ElidedLabel* detail_;
    QLabel* wrappedDetail_;
    ElidedLabel* link_;
    zanth::ZanthBusyIndicator* spinner_;
    QBoxLayout* buttonRow_;
    std::vector<std::pair<WorkspaceBannerAction, QPushButton*>> buttons_;
};

// The stack of banners, following the view model; each button is one view-model call.
class WorkspaceBannersView : public QWidget {
    Q_OBJECT
public:
    WorkspaceBannersView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent = nullptr);

    // The strip of that kind while it is shown, else null.
    WorkspaceBannerStrip* shownStrip(WorkspaceBannerKind kind) const;

private:
    void refresh();
    void perform(WorkspaceBannerAction action);

    FetchwellViewModel& viewModel_;
    QColor accent_;
    std::array<WorkspaceBannerStrip*, 6> strips_{};
};

}  // namespace fetchwell
