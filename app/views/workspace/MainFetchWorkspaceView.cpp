#include "app/views/workspace/MainFetchWorkspaceView.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include <QApplication>
#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/sheets/BulkImportSheetView.h"
#include "app/views/sheets/DownloadSheetParts.h"
#include "app/views/workspace/CentreColumnView.h"
#include "app/views/sheets/DependencySetupSheetView.h"
#include "app/views/downloads/DownloadInspectorView.h"
#include "app/views/downloads/DownloadTaskListView.h"
#include "app/views/settings/FetchwellSettingsView.h"
#include "app/views/sheets/NewDownloadSheetView.h"
#include "app/views/sheets/PlaylistBatchSheetView.h"
#include "app/views/workspace/QuickCaptureBarView.h"
#include "app/views/sheets/RefreshURLSheetView.h"
#include "app/views/downloads/RowContextMenu.h"
#include "app/views/workspace/SidebarView.h"
#include "app/views/settings/SmartRulesView.h"
#include "app/views/settings/SubscriptionsView.h"
#include "app/views/workspace/TelemetryBarView.h"
#include "app/views/workspace/TopToolbarView.h"
#include "app/views/workspace/WorkspaceBanners.h"
#include "app/views/workspace/WorkspaceDrops.h"
#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/design/ZanthGlassCard.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthGroundBackground.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit-ui/design/ZanthToastBanner.h"
#include "kit/localization/ZanthText.h"
#include "kit/log/ZanthAppLogger.h"

namespace fetchwell {

using zanth::ZanthGlassTokens;
using Kind = FetchSidebarFilter::Kind;

namespace {

constexpr int kToastBottom = 54;
// Room around the toast for its shadow.
constexpr int kToastShadow = 14;

// The sheet of this kind on show; a closed one may linger until its deferred deletion.
template <typename Sheet>
Sheet* shownSheet(const QWidget& owner) {
    for (auto* sheet : owner.findChildren<Sheet*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (sheet->isVisible()) return sheet;
    }
    return nullptr;
}

}  // namespace

MainFetchWorkspaceView::MainFetchWorkspaceView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), accent_(std::move(accent)), dropState_(new WorkspaceDropState(this)) {
    setAcceptDrops(true);
    // The window is dark whatever the desktop's appearance.
    setPalette(zanth::zanthGlassPalette(zanth::ZanthProductPalette::deepCyan));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    toolbar_ = new TopToolbarView(viewModel_, accent_, this);
    quickBar_ = new QuickCaptureBarView(viewModel_, accent_, this);
    banners_ = new WorkspaceBannersView(viewModel_, accent_, this);
    column->addWidget(toolbar_);
    column->addWidget(quickBar_);
    column->addWidget(banners_);

    auto* body = new QHBoxLayout();
    body->setSpacing(12);
    sidebar_ = new SidebarView(viewModel_, accent_, this);
    sidebar_->setFixedWidth(210);
    centreStack_ = new QStackedWidget(this);
    centre_ = new CentreColumnView(viewModel_, accent_, centreStack_);
    centreStack_->addWidget(centre_);
    inspector_ = makeInspector();
    connect(centre_->taskList(), &DownloadTaskListView::taskContextMenuRequested, this,
            [this](const zanth::ZanthUUID& id, const QPoint& at) { showRowContextMenu(viewModel_, id, at, this); });
    body->addWidget(sidebar_);
    body->addWidget(centreStack_, 1);
    body->addWidget(inspector_);
    columns_ = body;
    column->addLayout(body, 1);

    telemetry_ = new TelemetryBarView(viewModel_, accent_, this);
    column->addWidget(telemetry_);

    overlay_ = new DropTargetOverlay(accent_, this);
    overlayOpacity_ = new QGraphicsOpacityEffect(overlay_);
    overlayOpacity_->setOpacity(0);
    overlay_->setGraphicsEffect(overlayOpacity_);
    overlay_->hide();
    overlayFade_ = new QPropertyAnimation(overlayOpacity_, "opacity", this);
    overlayFade_->setDuration(160);
    overlayFade_->setEasingCurve(QEasingCurve::OutCubic);
    connect(overlayFade_, &QPropertyAnimation::finished, this, [this] {
        if (!dropState_->isDropTargeted()) overlay_->hide();
    });
    connect(dropState_, &WorkspaceDropState::isDropTargetedChanged, this, &MainFetchWorkspaceView::refreshOverlay);

    toastHost_ = new QWidget(this);
    toastHost_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* toastBox = new QVBoxLayout(toastHost_);
    toastBox->setContentsMargins(kToastShadow, kToastShadow, kToastShadow, kToastShadow);
    toast_ = new zanth::ZanthToastBanner("", false, toastHost_);
    toast_->setAttribute(Qt::WA_TransparentForMouseEvents);
    toastBox->addWidget(toast_);
    // The toast's own shadow is a graphics effect, and Qt cannot nest an opacity effect around
    // it: the toast slides in and out past the window's lower edge without a fade.
    toastHost_->hide();
    toastSlide_ = new QPropertyAnimation(toastHost_, "pos", this);
    toastSlide_->setDuration(280);
    // Close to a spring with little bounce.
    toastSlide_->setEasingCurve(QEasingCurve(QEasingCurve::OutBack));
    connect(toastSlide_, &QPropertyAnimation::finished, this, [this] {
        if (toastLeaving_) {
            toastHost_->hide();
            toastLeaving_ = false;
        }
    });
    connect(&viewModel_, &FetchwellViewModel::toastMessageChanged, this, &MainFetchWorkspaceView::refreshToast);
    connect(&viewModel_, &FetchwellViewModel::toastIsErrorChanged, this, &MainFetchWorkspaceView::refreshToast);

    connect(&viewModel_, &FetchwellViewModel::selectedFilterChanged, this, &MainFetchWorkspaceView::refreshCentre);
    connect(&viewModel_, &FetchwellViewModel::languageChanged, this, &MainFetchWorkspaceView::refreshTexts);

    for (auto signal :
         {&FetchwellViewModel::showingNewDownloadSheetChanged, &FetchwellViewModel::showingPlaylistSheetChanged,
          &FetchwellViewModel::showingBulkImportSheetChanged, &FetchwellViewModel::showingDependencySetupSheetChanged,
          &FetchwellViewModel::refreshURLSheetTaskChanged}) {
        connect(&viewModel_, signal, this, &MainFetchWorkspaceView::queueSheetCheck);
    }
    connect(&viewModel_, &FetchwellViewModel::refreshURLSheetTaskChanged, this, [this] {
        // The sheet's own task asked for again while it shows (its page did not open): the
        // sheet closing now must not take that request away, and comes back once closed.
        RefreshURLSheetView* shown = shownSheet<RefreshURLSheetView>(*this);
        const auto& task = viewModel_.refreshURLSheetTask();
        if (shown && task && task->id == shown->task().id) sheetAskedBack_ = shown;
    });
    queueSheetCheck();

    firstLaunchTimer_.setSingleShot(true);
    connect(&firstLaunchTimer_, &QTimer::timeout, this, [this] { viewModel_.evaluateFirstLaunchDependencySetup(); });

    qApp->installEventFilter(this);
    refreshCentre();
    refreshTexts();
    refreshToast();
}

MainFetchWorkspaceView::~MainFetchWorkspaceView() { qApp->removeEventFilter(this); }

QWidget* MainFetchWorkspaceView::currentCentre() const { return centreStack_->currentWidget(); }

zanth::ZanthToastBanner* MainFetchWorkspaceView::shownToast() const {
    return toastHost_->isVisibleTo(const_cast<MainFetchWorkspaceView*>(this)) ? toast_ : nullptr;
}

QWidget* MainFetchWorkspaceView::makeSectionPanel(Kind kind) {
    const QColor deepCyan = zanth::accentColor(zanth::ZanthProductPalette::deepCyan);
    QWidget* panel = nullptr;
    switch (kind) {
        case Kind::settings:
            panel = new FetchwellSettingsView(viewModel_, accent_, centreStack_);
            panel->setObjectName("settings");
            break;
        case Kind::smartRules:
            panel = new SmartRulesView(viewModel_, deepCyan, centreStack_);
            panel->setObjectName("smartRules");
            break;
        default:
            panel = new SubscriptionsView(viewModel_, deepCyan, centreStack_);
            panel->setObjectName("subscriptions");
            break;
    }
    return panel;
}

QWidget* MainFetchWorkspaceView::makeInspector() {
    auto* inspector = new DownloadInspectorView(viewModel_, accent_, this);
    inspector->setFixedWidth(316);
    return inspector;
}

void MainFetchWorkspaceView::refreshCentre() {
    const FetchSidebarFilter& filter = viewModel_.selectedFilter();
    const std::optional<Kind> section = filter.isSection() ? std::optional<Kind>(filter.kind) : std::nullopt;
    if (section != shownSection_) {
        // A section's screen is built each time it is entered: its forms start new, as they do
        // on a first visit, and what was typed there before is gone.
        if (sectionPanel_) {
            centreStack_->removeWidget(sectionPanel_);
            sectionPanel_->hide();
            // Later: the control that asked for this change may still be inside its handler.
            sectionPanel_->deleteLater();
            sectionPanel_ = nullptr;
        }
        // Back from a section, the inspector starts new too: no log left open, no digest typed.
        if (shownSection_ && !section) {
            QWidget* fresh = makeInspector();
            delete columns_->replaceWidget(inspector_, fresh);
            inspector_->hide();
            inspector_->deleteLater();
            inspector_ = fresh;
        }
        shownSection_ = section;
        if (section) {
            sectionPanel_ = makeSectionPanel(*section);
            centreStack_->addWidget(sectionPanel_);
        }
    }
    centreStack_->setCurrentWidget(sectionPanel_ ? sectionPanel_ : centre_);
    inspector_->setVisible(!filter.isSection());
}

void MainFetchWorkspaceView::refreshTexts() {
    const DropOverlayTexts texts = dropOverlayTexts(viewModel_.language());
    overlay_->setTexts(QString::fromStdString(texts.title), QString::fromStdString(texts.hint));
}

// --- Keyboard ------------------------------------------------------------------------------------

bool MainFetchWorkspaceView::focusNextPrevChild(bool next) {
    // Controls made later (an inspector's buttons for the task shown) join Qt's chain at its end:
    // the order comes from where each control sits.
    const std::vector<QWidget*> regions{toolbar_, quickBar_, banners_, sidebar_, centreStack_, inspector_, telemetry_};
    auto regionOf = [&](const QWidget* widget) {
        for (const QWidget* w = widget; w && w != this; w = w->parentWidget()) {
            const auto at = std::find(regions.begin(), regions.end(), w);
            if (at != regions.end()) return static_cast<int>(at - regions.begin());
        }
        return -1;
    };
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    struct Stop {
        QWidget* widget;
        int region;
        int row;
        int column;
    };
    std::vector<Stop> stops;
    for (QWidget* widget : findChildren<QWidget*>()) {
        if (!widget->isVisible() || !widget->isEnabled() || !(widget->focusPolicy() & Qt::TabFocus)) continue;
        if (widget->focusProxy() || widget->window() != window()) continue;
        const int region = regionOf(widget);
        if (region < 0) continue;
        // Inside a scrolled column a control keeps its place in the column's content.
        QPoint origin = widget->mapTo(this, QPoint(0, 0));
        for (QWidget* w = widget->parentWidget(); w && w != this; w = w->parentWidget()) {
            auto* scroll = qobject_cast<QScrollArea*>(w);
            if (!scroll || !scroll->widget() || !scroll->widget()->isAncestorOf(widget)) continue;
            origin = widget->mapTo(scroll->widget(), QPoint(0, 0)) + scroll->viewport()->mapTo(this, QPoint(0, 0));
            break;
        }
        const QRect at(origin, widget->size());
        // Controls of one line differ by a few pixels in height: rows are compared by centre.
        stops.push_back({widget, region, at.center().y() / 12, rtl ? -at.right() : at.left()});
    }
    QWidget* current = QApplication::focusWidget();
    const auto here = std::find_if(stops.begin(), stops.end(), [&](const Stop& s) { return s.widget == current; });
    if (stops.empty() || here == stops.end()) return QWidget::focusNextPrevChild(next);
    auto key = [](const Stop& s) { return std::tuple(s.region, s.row, s.column); };
    std::stable_sort(stops.begin(), stops.end(), [&](const Stop& a, const Stop& b) { return key(a) < key(b); });
    const auto from = std::find_if(stops.begin(), stops.end(), [&](const Stop& s) { return s.widget == current; });
    const std::size_t index = static_cast<std::size_t>(from - stops.begin());
    const std::size_t count = stops.size();
    QWidget* target = stops[next ? (index + 1) % count : (index + count - 1) % count].widget;
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    for (QWidget* w = target->parentWidget(); w && w != this; w = w->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(w)) scroll->ensureWidgetVisible(target);
    }
    return true;
}

// --- Sheets --------------------------------------------------------------------------------------

void MainFetchWorkspaceView::queueSheetCheck() {
    // Checked from the event loop: the other listeners of a change see it as made.
    if (sheetCheckQueued_) return;
    sheetCheckQueued_ = true;
    QMetaObject::invokeMethod(this, &MainFetchWorkspaceView::clearUnpresentableSheets, Qt::QueuedConnection);
}

// Every sheet is shown here. Its closing lowers its request unless the request came again while
// it showed, and a toast raised while it closes (the click that closed it) stays on the window:
// the sheet that showed it is gone.
void MainFetchWorkspaceView::presentSheet(DownloadSheetDialog* sheet, std::function<void()> lowerRequest) {
    connect(sheet, &QDialog::finished, this, [this, sheet, lower = std::move(lowerRequest)] {
        if (sheetAskedBack_ == sheet) {
            sheetAskedBack_ = nullptr;
            queueSheetCheck();
        } else {
            lower();
        }
        refreshToast();
    });
    sheet->open();
}

void MainFetchWorkspaceView::clearUnpresentableSheets() {
    sheetCheckQueued_ = false;
    // Closing the setup sheet goes through the view model, which remembers the offer; a flag
    // lowered elsewhere takes the sheet away.
    DependencySetupSheetView* setup = shownSheet<DependencySetupSheetView>(*this);
    if (viewModel_.showingDependencySetupSheet() && !setup) {
        presentSheet(new DependencySetupSheetView(viewModel_, accent_, this), [this] {
            if (viewModel_.showingDependencySetupSheet()) viewModel_.setShowingDependencySetupSheet(false);
        });
    } else if (!viewModel_.showingDependencySetupSheet() && setup) {
        setup->done(QDialog::Rejected);
    }
    // A sheet stays while its flag is set; closing it clears the flag.
    NewDownloadSheetView* newDownload = shownSheet<NewDownloadSheetView>(*this);
    if (viewModel_.showingNewDownloadSheet() && !newDownload) {
        presentSheet(new NewDownloadSheetView(viewModel_, accent_, viewModel_.sheetInitialURL(), this), [this] {
            if (viewModel_.showingNewDownloadSheet()) viewModel_.setShowingNewDownloadSheet(false);
        });
    } else if (!viewModel_.showingNewDownloadSheet() && newDownload) {
        newDownload->reject();
    }
    PlaylistBatchSheetView* playlist = shownSheet<PlaylistBatchSheetView>(*this);
    if (viewModel_.showingPlaylistSheet() && !playlist) {
        presentSheet(new PlaylistBatchSheetView(viewModel_, accent_, viewModel_.playlistInitialURL(), this), [this] {
            if (viewModel_.showingPlaylistSheet()) viewModel_.setShowingPlaylistSheet(false);
        });
    } else if (!viewModel_.showingPlaylistSheet() && playlist) {
        playlist->reject();
    }
    BulkImportSheetView* bulkImport = shownSheet<BulkImportSheetView>(*this);
    if (viewModel_.showingBulkImportSheet() && !bulkImport) {
        presentSheet(new BulkImportSheetView(viewModel_, accent_, viewModel_.bulkImportInitialText(), this), [this] {
            if (viewModel_.showingBulkImportSheet()) viewModel_.setShowingBulkImportSheet(false);
        });
    } else if (!viewModel_.showingBulkImportSheet() && bulkImport) {
        bulkImport->reject();
    }
    // The refresh sheet belongs to one task: a request for another task replaces it.
    RefreshURLSheetView* refreshURL = shownSheet<RefreshURLSheetView>(*this);
    const auto& refreshTask = viewModel_.refreshURLSheetTask();
    if (refreshURL && (!refreshTask || refreshTask->id != refreshURL->task().id)) {
        refreshURL->disconnect(this);
        refreshURL->reject();
        refreshURL = nullptr;
    }
    if (refreshTask && !refreshURL) {
        presentSheet(new RefreshURLSheetView(viewModel_, accent_, *refreshTask, this), [this, id = refreshTask->id] {
            const auto& shown = viewModel_.refreshURLSheetTask();
            if (shown && shown->id == id) viewModel_.setRefreshURLSheetTask(std::nullopt);
        });
    }
}

// --- Ground, layers, first appearance ---------------------------------------------------------------

void MainFetchWorkspaceView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    zanth::ZanthGroundBackground::paintGround(p, QRectF(rect()), zanth::ZanthProductPalette::deepCyan,
                                              layoutDirection());
}

void MainFetchWorkspaceView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    overlay_->setGeometry(rect());
    // A toast on show keeps its place above the foot, also when the window changes size as it
    // slides in, and while the window is hidden (it shows again at its new size); one sliding
    // out leaves past the new lower edge.
    if (!toastHost_->isHidden()) {
        if (toastLeaving_) {
            toastSlide_->setEndValue(QPoint(toastRestingGeometry().x(), height()));
        } else {
            toastSlide_->stop();
            toastHost_->setGeometry(toastRestingGeometry());
        }
    }
}

void MainFetchWorkspaceView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    // The media-tool offer comes a moment after the content first shows; the view model asks
    // at most once per recorded answer.
    firstLaunchTimer_.start(viewModel_.firstLaunchDelay());
}

void MainFetchWorkspaceView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) firstLaunchTimer_.stop();
}

// --- Toast ------------------------------------------------------------------------------------------

QRect MainFetchWorkspaceView::toastRestingGeometry() const {
    const int available = std::max(0, width() - 32);
    const int toastWidth = std::min(toast_->sizeHint().width(), available);
    const int toastHeight = toast_->heightForWidth(toastWidth);
    const QSize host(toastWidth + 2 * kToastShadow, toastHeight + 2 * kToastShadow);
    // Centred above the foot; a window too low for that keeps the toast's top edge in it.
    const int y = std::max(-kToastShadow, height() - kToastBottom - toastHeight - kToastShadow);
    return {QPoint((width() - host.width()) / 2, y), host};
}

void MainFetchWorkspaceView::refreshToast() {
    const auto& message = viewModel_.toastMessage();
    // A sheet on show covers the window and shows the toast itself: once is enough.
    const auto sheets = findChildren<DownloadSheetDialog*>(QString(), Qt::FindDirectChildrenOnly);
    if (message && std::any_of(sheets.begin(), sheets.end(), [](const QWidget* s) { return s->isVisible(); })) {
        toastSlide_->stop();
        toastLeaving_ = false;
        toastHost_->hide();
        return;
    }
    if (message) {
        toast_->setMessage(QString::fromStdString(*message));
        toast_->setError(viewModel_.toastIsError());
        // The place of this message, not of the one before: its lines set the toast's height.
        const QRect rest = toastRestingGeometry();
        const bool entering = toastHost_->isHidden() || toastLeaving_;
        toastLeaving_ = false;
        toastHost_->resize(rest.size());
        if (toastHost_->isHidden()) {
            toastHost_->move(rest.x(), height());
            toastHost_->show();
        }
        toastHost_->raise();
        if (entering) {
            toastSlide_->stop();
            toastSlide_->setStartValue(QPoint(rest.x(), toastHost_->y()));
            toastSlide_->setEndValue(rest.topLeft());
            toastSlide_->setEasingCurve(QEasingCurve(QEasingCurve::OutBack));
            toastSlide_->start();
        } else if (toastSlide_->state() != QAbstractAnimation::Running) {
            toastHost_->move(rest.topLeft());
        } else {
            // Still sliding in: on to the new message's place, centred for its width all the way.
            toastSlide_->setStartValue(QPoint(rest.x(), toastSlide_->startValue().toPoint().y()));
            toastSlide_->setEndValue(rest.topLeft());
        }
        return;
    }
    if (toastHost_->isHidden() || toastLeaving_) return;
    toastLeaving_ = true;
    toastSlide_->stop();
    toastSlide_->setStartValue(toastHost_->pos());
    toastSlide_->setEndValue(QPoint(toastHost_->x(), height()));
    toastSlide_->setEasingCurve(QEasingCurve(QEasingCurve::InCubic));
    toastSlide_->start();
}

// --- Drops ---------------------------------------------------------------------------------------------

void MainFetchWorkspaceView::refreshOverlay() {
    const bool targeted = dropState_->isDropTargeted();
    if (targeted) {
        overlay_->setGeometry(rect());
        overlay_->show();
        overlay_->raise();
        toastHost_->raise();
    }
    overlayFade_->stop();
    overlayFade_->setStartValue(overlayOpacity_->opacity());
    overlayFade_->setEndValue(targeted ? 1.0 : 0.0);
    overlayFade_->start();
}

bool MainFetchWorkspaceView::handleWindowDrop(const QMimeData& mime) {
    dropState_->setDropTargeted(false);
    if (mime.formats().isEmpty()) return false;
    DroppedPayload payload = DropPayloadCollector::collect(mime);
    viewModel_.handleDroppedContent(std::move(payload.texts), std::move(payload.fileURLs));
    return true;
}

void MainFetchWorkspaceView::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* mime = event->mimeData();
    if (mime == nullptr || mime->formats().isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    dropState_->setDropTargeted(DropPayloadCollector::carriesAcceptedType(*mime));
}

void MainFetchWorkspaceView::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void MainFetchWorkspaceView::dragLeaveEvent(QDragLeaveEvent* event) {
    event->accept();
    dropState_->setDropTargeted(false);
}

void MainFetchWorkspaceView::dropEvent(QDropEvent* event) {
    if (event->mimeData() != nullptr && handleWindowDrop(*event->mimeData())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

bool MainFetchWorkspaceView::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::DragLeave:
        case QEvent::Drop: break;
        default: return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget == this || !isAncestorOf(widget)) return false;
    switch (event->type()) {
        case QEvent::DragEnter: dragEnterEvent(static_cast<QDragEnterEvent*>(event)); break;
        case QEvent::DragMove: dragMoveEvent(static_cast<QDragMoveEvent*>(event)); break;
        case QEvent::DragLeave: dragLeaveEvent(static_cast<QDragLeaveEvent*>(event)); break;
        default: dropEvent(static_cast<QDropEvent*>(event)); break;
    }
    return true;
}

}  // namespace fetchwell
