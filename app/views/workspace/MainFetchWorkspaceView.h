#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "app/viewmodel/FetchSidebarFilter.h"

class QMimeData;
class QStackedWidget;
class QBoxLayout;
class QPropertyAnimation;
class QGraphicsOpacityEffect;

namespace zanth {
class ZanthToastBanner;
}

namespace fetchwell {

class CentreColumnView;
class DownloadSheetDialog;
class DropTargetOverlay;
class FetchwellViewModel;
class QuickCaptureBarView;
class SidebarView;
class TelemetryBarView;
class TopToolbarView;
class WorkspaceBannersView;
class WorkspaceDropState;

// The main window's content: bands, columns, drops, sheets and toast.
class MainFetchWorkspaceView : public QWidget {
    Q_OBJECT
public:
    MainFetchWorkspaceView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent = nullptr);
    ~MainFetchWorkspaceView() override;

    // One drop on the window: true when taken (anything but an empty drag). Its links, texts and
    // file paths reach the view model in one call.
    bool handleWindowDrop(const QMimeData& mime);

    WorkspaceDropState& dropState() const { return *dropState_; }
    SidebarView* sidebar() const { return sidebar_; }
    CentreColumnView* centreColumn() const { return centre_; }
    QuickCaptureBarView* quickBar() const { return quickBar_; }
    WorkspaceBannersView* banners() const { return banners_; }
    // What fills the middle now: the centre column or one of the screens' panels.
    QWidget* currentCentre() const;
    // The inspector column; hidden while a screen replaces the list.
    QWidget* inspector() const { return inspector_; }
    // The toast while one is on show (also while it slides out), else null.
    zanth::ZanthToastBanner* shownToast() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Drags over the children (text fields take drops of their own) count as drags over the
    // window: the whole window is one drop target.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Tab goes through the window as it is laid out: the bars from the top, then the sidebar, the
    // centre and the inspector, each from its top, and the telemetry bar.
    bool focusNextPrevChild(bool next) override;

private:
    void refreshCentre();
    QWidget* makeInspector();
    QWidget* makeSectionPanel(FetchSidebarFilter::Kind kind);
    void refreshTexts();
    void refreshOverlay();
    void refreshToast();
    // Where the toast rests for its message and the window's size, shadow room included.
    QRect toastRestingGeometry() const;
    void clearUnpresentableSheets();
    void queueSheetCheck();
    void presentSheet(DownloadSheetDialog* sheet, std::function<void()> lowerRequest);

    FetchwellViewModel& viewModel_;
    QColor accent_;
    WorkspaceDropState* dropState_;

    TopToolbarView* toolbar_;
    QuickCaptureBarView* quickBar_;
    WorkspaceBannersView* banners_;
    SidebarView* sidebar_;
    QStackedWidget* centreStack_;
    CentreColumnView* centre_;
    // The section screen shown now (settings, smart rules, subscriptions), built on entry.
    QWidget* sectionPanel_ = nullptr;
    std::optional<FetchSidebarFilter::Kind> shownSection_;
    // The inspector, made anew on the way back from a section, in its place in the columns.
    QWidget* inspector_;
    QBoxLayout* columns_ = nullptr;
    TelemetryBarView* telemetry_;

    DropTargetOverlay* overlay_;
    QGraphicsOpacityEffect* overlayOpacity_;
    QPropertyAnimation* overlayFade_;

    QWidget* toastHost_;
    zanth::ZanthToastBanner* toast_;
    QPropertyAnimation* toastSlide_;
    bool toastLeaving_ = false;

    QTimer firstLaunchTimer_;
    bool sheetCheckQueued_ = false;
    // The sheet whose request came again while it showed: it comes back once closed.
    QPointer<DownloadSheetDialog> sheetAskedBack_;
};

}  // namespace fetchwell
