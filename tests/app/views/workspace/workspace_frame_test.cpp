/*
 * Drives the whole workspace view on a view model harness and checks what a person would see and
 * reach: keyboard order, section changes, the hero, banners, toasts, the drop overlay and the
 * sidebar. Tests call make() to build the harness and then the view on its view model, show the
 * window, change state through clicks or the view model, and pump events or settle the layout
 * before measuring. The view refers to the harness's view model, so it is reset before the
 * harness, also between the rounds of a loop. Many tests repeat their checks over languages and
 * window sizes and save pictures under names built from both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QTextLayout>
#include <QTest>

#include "app/views/workspace/CentreColumnView.h"
#include "app/views/downloads/DownloadTaskListModel.h"
#include "app/views/downloads/DownloadTaskListView.h"
#include "app/views/settings/FetchwellSettingsView.h"
#include "app/views/settings/SubscriptionsView.h"
#include "app/views/shell/FetchwellApp.h"
#include "app/views/workspace/MainFetchWorkspaceView.h"
#include "app/views/workspace/QuickCaptureBarView.h"
#include "app/views/workspace/SidebarView.h"
#include "app/views/downloads/DownloadInspectorView.h"
#include "app/views/workspace/TelemetryBarView.h"
#include "app/views/workspace/TopToolbarView.h"
#include "app/views/workspace/WorkspaceBanners.h"
#include "app/views/workspace/WorkspaceDrops.h"
#include "core/model/DownloadError.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "kit-ui/design/ZanthToastBanner.h"
#include "kit/log/ZanthAppLogger.h"
#include "tests/app/views/ViewsTestSupport.h"

namespace fetchwell {
namespace {

using namespace std::chrono_literals;
using test::drainMainQueue;
using test::pumpUntil;
using test::ViewModelHarness;
using Kind = FetchSidebarFilter::Kind;

// The tests that need all the banners wait on this list and then loop over it to name a missing
// one. A new banner kind has to be added here by hand to be covered.
constexpr WorkspaceBannerKind kEveryBanner[] = {WorkspaceBannerKind::missingTools, WorkspaceBannerKind::clipboardLink,
                                                WorkspaceBannerKind::sourceRefresh,
                                                WorkspaceBannerKind::pendingQueueAction};

bool allBannersShown(const MainFetchWorkspaceView& view) {
    return std::ranges::all_of(kEveryBanner,
                               [&](WorkspaceBannerKind kind) { return view.banners()->shownStrip(kind) != nullptr; });
}

// How far the drop overlay has faded in: 0 hidden, 1 fully shown.
double dropOverlayOpacity(const MainFetchWorkspaceView& view) {
    // A missing overlay or a missing effect counts as 0. Waiting for 1.0 therefore proves that the
    // overlay is there, while waiting for 0.0 does not, so the tests look for the fade-in before
    // they look for the fade-out.
    auto* overlay = view.findChild<DropTargetOverlay*>();
    auto* effect = overlay ? qobject_cast<QGraphicsOpacityEffect*>(overlay->graphicsEffect()) : nullptr;
    return effect ? effect->opacity() : 0.0;
}

// Holds one harness and one view at a time. A test that needs several windows calls make() again
// after resetting both.
class WorkspaceFrameTest : public test::ViewsTest {
protected:
    // The view goes first because it was built on a reference to the harness's view model. The
    // order of the two members below gives the same sequence if the fixture's destructor does the
    // work.
    void TearDown() override {
        view.reset();
        h.reset();
    }

    void make(std::vector<DownloadTaskRecord> tasks = {}, zanth::ZanthLanguage language = zanth::ZanthLanguage::en,
              std::function<void(ViewModelHarness::Config&)> configure = {}) {
        // The idle settings and the tasks are in place before configure runs, so a caller can
        // write through config.settings and change a single field. The result is moved into the
        // harness, which makes later edits to the config pointless; tests change settings through
        // the view model from then on.
        ViewModelHarness::Config config;
        config.settings = test::idleSettings();
        config.tasks = std::move(tasks);
        if (configure) configure(config);
        // This assignment destroys any harness from an earlier round, so the old view has to be
        // gone already. That is why the loops below end with view.reset() and then h.reset().
        h = std::make_unique<ViewModelHarness>(std::move(config));
        h->vm->setLanguage(language);
        // The language is set just before this, so the view is built with its texts in that
        // language instead of being switched to it. The view is given a size but not shown; each
        // test decides when that happens.
        view =
            std::make_unique<MainFetchWorkspaceView>(*h->vm, zanth::accentColor(zanth::ZanthProductPalette::deepCyan));
        view->resize(1280, 820);
    }

    std::vector<std::string> windowLogLines() const {
        std::vector<std::string> lines;
        for (const auto& entry :
             zanth::ZanthAppLogger::shared("Fetchwell").recentEntries(200, zanth::ZanthLogLevel::debug)) {
            if (entry.category == "window") lines.push_back(entry.message);
        }
        return lines;
    }

    // Compares the kind alone and gives null when no button has it. Kinds that carry more than a
    // kind, such as a named queue, are looked up through the sidebar's queue rows instead.
    SidebarFilterButton* sidebarButton(Kind kind) const {
        for (SidebarFilterButton* button : view->sidebar()->filterButtons()) {
            if (button->entry().filter.kind == kind) return button;
        }
        return nullptr;
    }

    std::unique_ptr<ViewModelHarness> h;
    std::unique_ptr<MainFetchWorkspaceView> view;
};

// Tab walks the window's controls in the order they are laid out, and every stop shows that it
// has the keyboard.
TEST_F(WorkspaceFrameTest, TabFollowsTheLayoutAndEveryStopShowsFocus) {
    // The media-tool offer would take the keyboard into its sheet.
    make({ViewModelHarness::task(DownloadStatus::paused, "a.zip", test::makeTempDir("dl")),
          ViewModelHarness::task(DownloadStatus::completed, "b.zip", test::makeTempDir("dl"))},
         zanth::ZanthLanguage::en, [](ViewModelHarness::Config& config) {
             config.customize = [](FetchwellViewModel::Options& options) { options.firstLaunchDelay = 24h; };
         });
    view->show();
    view->activateWindow();
    // Qt gives keyboard focus to widgets of the active window, so the walk cannot begin until
    // activation has arrived from the window system.
    ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == view.get(); }));
    // Where a control sits, in its column's content when the column scrolls.
    auto placeInLayout = [&](QWidget* widget) {
        // Climbs to the nearest scroll area whose content holds the widget and adds the place in
        // that content to the place of the viewport. Tabbing scrolls a column, and this keeps the
        // result the same: a control at 900 in its content, under a viewport at 100, is at 1100 -
        // 100 = 1000 however far it is scrolled. A scroll area's own scroll bar is not inside its
        // content, so that area is passed over.
        for (QWidget* w = widget->parentWidget(); w && w != view.get(); w = w->parentWidget()) {
            auto* scroll = qobject_cast<QScrollArea*>(w);
            if (!scroll || !scroll->widget() || !scroll->widget()->isAncestorOf(widget)) continue;
            return QRect(
                widget->mapTo(scroll->widget(), QPoint(0, 0)) + scroll->viewport()->mapTo(view.get(), QPoint(0, 0)),
                widget->size());
        }
        return QRect(widget->mapTo(view.get(), QPoint(0, 0)), widget->size());
    };
    // Each screen of the centre: the list, then the three screens of the sidebar's foot.
    for (Kind screen : {Kind::all, Kind::settings, Kind::smartRules, Kind::subscriptions}) {
        SCOPED_TRACE(static_cast<int>(screen));
        h->vm->setSelectedFilter(FetchSidebarFilter::of(screen));
        QCoreApplication::processEvents();
        QWidget* start = view->findChild<QuickCaptureBarView*>()->findChild<QLineEdit*>();
        ASSERT_NE(start, nullptr);
        // The walk starts at the quick capture field because it is there on each of the four
        // screens. It is also the mark for the end: the cycle is complete when Tab comes back to
        // it.
        start->setFocus(Qt::TabFocusReason);
        std::vector<QWidget*> stops{start};
        // The limit of 400 ends a walk that neither returns to the start nor repeats a stop. A
        // normal walk leaves the loop at the first test of now against start.
        for (int i = 0; i < 400; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCoreApplication::processEvents();
            QWidget* now = QApplication::focusWidget();
            ASSERT_NE(now, nullptr);
            if (now == start) break;
            // A repeated stop other than the start means that Tab is caught in a smaller ring.
            // Without this the loop would circle there until the limit and fill the list with
            // repeats.
            if (std::find(stops.begin(), stops.end(), now) != stops.end()) {
                ADD_FAILURE() << "Tab came back to " << now->metaObject()->className() << " before the cycle ended";
                break;
            }
            stops.push_back(now);
        }
        // The order checks compare neighbours and would pass on a list of one, so a walk that is
        // suspiciously short fails here first.
        ASSERT_GT(stops.size(), 10u);
        // Reading order: the bands from the top, then the columns from the leading edge, each from its
        // top, then the telemetry bar; the cycle starts anywhere.
        const std::vector<QWidget*> regions{view->findChild<TopToolbarView*>(),
                                            view->quickBar(),
                                            view->banners(),
                                            view->sidebar(),
                                            view->centreColumn()->parentWidget(),
                                            view->inspector(),
                                            view->findChild<TelemetryBarView*>()};
        // Gives the index of the region that holds the widget, which serves as its rank in reading
        // order, or -1 outside all of them. The centre is listed by the column's parent, so stops
        // on a section's screen find a region as well as those in the list column.
        auto regionOf = [&](QWidget* widget) {
            for (QWidget* w = widget; w; w = w->parentWidget()) {
                const auto at = std::find(regions.begin(), regions.end(), w);
                if (at != regions.end()) return static_cast<int>(at - regions.begin());
            }
            return -1;
        };
        auto describe = [&](QWidget* w) {
            const QRect at(w->mapTo(view.get(), QPoint(0, 0)), w->size());
            return std::string(w->metaObject()->className()) + " '" + w->accessibleName().toStdString() + "' at " +
                   std::to_string(at.x()) + "," + std::to_string(at.y());
        };
        // The walk began in the quick bar, so its ranks might read 1 1 3 4 6 0 0. Rotating to the
        // first toolbar stop gives 0 0 1 1 3 4 6, which can be checked as a sequence that does not
        // fall.
        const auto first = std::find_if(stops.begin(), stops.end(), [&](QWidget* w) { return regionOf(w) == 0; });
        ASSERT_NE(first, stops.end());
        std::rotate(stops.begin(), first, stops.end());
        for (std::size_t i = 1; i < stops.size(); ++i) {
            QWidget* a = stops[i - 1];
            QWidget* b = stops[i];
            SCOPED_TRACE(describe(a) + " then " + describe(b));
            ASSERT_GE(regionOf(a), 0);
            EXPECT_LE(regionOf(a), regionOf(b));
            // Between regions the rank says it all. Positions are compared only inside one region,
            // since the next column starts again at its top, well above where the last one ended.
            if (regionOf(a) != regionOf(b)) continue;
            const QRect ra = placeInLayout(a);
            const QRect rb = placeInLayout(b);
            // Centres less than 6 px apart count as one row, so controls of different heights side
            // by side pass. A step from centre 200 to 196 is the same row and must go to the
            // right; a step from 200 to 190 fails as upwards.
            EXPECT_GE(rb.center().y(), ra.center().y() - 6) << "upwards within a column";
            if (std::abs(rb.center().y() - ra.center().y()) < 6) {
                EXPECT_GT(rb.x(), ra.x()) << "leftwards within a row";
            }
        }
        // Runs after the order checks, on the rotated list; the order of the stops changes but not
        // the set of them.
        test::expectEachStopShowsFocus(stops);
    }
    h->vm->setSelectedFilter(FetchSidebarFilter::of(Kind::all));
    QCoreApplication::processEvents();
    view->centreColumn()->taskList()->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    test::saveViewPNG(*view, "window-keyboard-focus-list");
}

// Entering a section builds its screen anew: what was typed in its form before is gone, while
// staying in it keeps what is typed.
TEST_F(WorkspaceFrameTest, ASectionsFormStartsNewEachTimeItIsEntered) {
    make({});
    view->show();
    struct Case {
        Kind kind;
        // A function and not a stored pointer, because the screen is replaced when the section is
        // entered again and the field has to be fetched from the one now shown. The casts hold
        // only while the filter has the case's own kind.
        std::function<QLineEdit*(QWidget*)> field;
    };
    const Case cases[] = {
        {Kind::subscriptions, [](QWidget* screen) { return static_cast<SubscriptionsView*>(screen)->urlField(); }},
        {Kind::settings, [](QWidget* screen) { return static_cast<FetchwellSettingsView*>(screen)->queueNameField(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        h->vm->setSelectedFilter(FetchSidebarFilter::of(c.kind));
        QLineEdit* field = c.field(view->currentCentre());
        ASSERT_NE(field, nullptr);
        QTest::keyClicks(field, "https://example.org/feed.xml");
        // Choosing the section that is already open must not count as entering it, so the typed
        // text is still there.
        h->vm->setSelectedFilter(FetchSidebarFilter::of(c.kind));
        EXPECT_EQ(c.field(view->currentCentre())->text(), "https://example.org/feed.xml");
        // Leaving for the list and coming back is what builds a new screen. The field pointer
        // taken above is not used past this point; the check asks the current screen for its
        // field.
        h->vm->setSelectedFilter(FetchSidebarFilter::all());
        h->vm->setSelectedFilter(FetchSidebarFilter::of(c.kind));
        EXPECT_EQ(c.field(view->currentCentre())->text(), "");
    }
}

TEST_F(WorkspaceFrameTest, SidebarSwapsTheCentreAndTheInspector) {
    make({ViewModelHarness::task(DownloadStatus::paused, "a.zip", test::makeTempDir("dl"))});
    view->show();
    ASSERT_EQ(view->currentCentre(), view->centreColumn());
    EXPECT_TRUE(view->inspector()->isVisible());

    struct Case {
        Kind kind;
        const char* screen;  // none: the list column
    };
    // The order covers each sort of move: list to section, section to list, and straight from one
    // section to another, as from smart rules to subscriptions. A null screen name marks the
    // filters that keep the list column and its inspector.
    for (const Case& c :
         {Case{Kind::settings, "settings"}, Case{Kind::active, nullptr}, Case{Kind::smartRules, "smartRules"},
          Case{Kind::subscriptions, "subscriptions"}, Case{Kind::pausedOrFailed, nullptr}}) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        SidebarFilterButton* button = sidebarButton(c.kind);
        ASSERT_NE(button, nullptr);
        button->click();
        EXPECT_EQ(h->vm->selectedFilter().kind, c.kind);
        if (c.screen) {
            EXPECT_EQ(view->currentCentre()->objectName().toStdString(), c.screen);
            EXPECT_FALSE(view->inspector()->isVisible());
        } else {
            EXPECT_EQ(view->currentCentre(), view->centreColumn());
            EXPECT_TRUE(view->inspector()->isVisible());
        }
    }

    // A named queue is a list filter too.
    h->vm->setSelectedFilter(FetchSidebarFilter::of(Kind::settings));
    // The settings section is opened first so that the queue filter has something to replace;
    // coming from a list filter, the two checks below would hold without any switch.
    h->vm->setSelectedFilter(FetchSidebarFilter::queue(DownloadQueueProfile::mainQueueID()));
    EXPECT_EQ(view->currentCentre(), view->centreColumn());
    EXPECT_TRUE(view->inspector()->isVisible());
}

// The selected paused card's play button resumes it, also after a trip to each section's screen
// and back to All Downloads through the sidebar: the list, wider behind the section's screen, lays
// its cards out again at its own width, where the clicks are read.
TEST_F(WorkspaceFrameTest, ThePlayButtonOfTheSelectedCardWorksAfterATripToEachSection) {
    const auto task = ViewModelHarness::task(DownloadStatus::paused, "a.zip", test::makeTempDir("dl"));
    make({task});
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    h->vm->setSelectedTaskID(task.id);
    DownloadTaskListView* list = view->centreColumn()->taskList();
    // A click where the play button is drawn: the first of the buttons of a card as wide as the list.
    const auto clickPlay = [&] {
        // The card's place is worked out from the list's present geometry, so the layout has to be
        // settled before any of it is read.
        test::settleLayout();
        const QModelIndex index = list->taskModel().index(list->taskModel().rowOf(task.id));
        if (!index.isValid()) return false;
        QStyleOptionViewItem option;
        option.rect = list->visualRect(index);
        // The buttons are placed from the right width of the card, which is the viewport less the
        // spacing on both sides: 600 px with a spacing of 8 gives 584. The width in visualRect is
        // replaced because it may stem from a layout made at another width.
        option.rect.setWidth(list->viewport()->width() - 2 * list->spacing());
        option.direction = list->layoutDirection();
        const QRect buttons = list->card().actionButtonsRect(option, index);
        // Six pixels in from the left edge of the button row falls on its first button, which for
        // a paused task is play. The click is sent to the viewport because that is the widget in
        // which an item view takes its mouse events.
        const QPoint play(buttons.left() + 6, buttons.center().y());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, play);
        return true;
    };
    // Reads the coordinator's copy of the task, so a change there proves that the click went the
    // whole way and did not just alter the view.
    const auto status = [&] { return h->coordinator->task(task.id)->status; };
    // Kind::all comes first and skips the trip, which gives a plain click as the base case before
    // the three section trips.
    for (const Kind away : {Kind::all, Kind::settings, Kind::smartRules, Kind::subscriptions}) {
        SCOPED_TRACE(static_cast<int>(away));
        if (away != Kind::all) {
            // Each click is taken in, the window laid out after it, as a person's clicks are.
            QTest::mouseClick(sidebarButton(away), Qt::LeftButton);
            ASSERT_EQ(h->vm->selectedFilter().kind, away);
            test::settleLayout();
            QTest::mouseClick(sidebarButton(Kind::all), Qt::LeftButton);
            ASSERT_EQ(h->vm->selectedFilter().kind, Kind::all);
            test::settleLayout();
        }
        ASSERT_TRUE(pumpUntil([&] { return list->isVisible() && list->taskModel().rowOf(task.id) >= 0; }));
        ASSERT_EQ(h->vm->selectedTaskID(), task.id);
        ASSERT_TRUE(clickPlay());
        EXPECT_TRUE(pumpUntil([&] { return status() == DownloadStatus::queued; })) << "the click did nothing";
        // Puts the task back to paused, and waits for it, so the next round finds the same play
        // button on the card.
        h->vm->pause(task.id);
        ASSERT_TRUE(pumpUntil([&] { return status() == DownloadStatus::paused; }));
    }
}

// The inspector starts new when the workspace comes back from a section: an open log and a typed
// digest do not survive a trip to Settings; moving between lists keeps them.
TEST_F(WorkspaceFrameTest, TheInspectorStartsNewAfterASection) {
    const auto task = ViewModelHarness::task(DownloadStatus::completed, "a.zip", test::makeTempDir("dl"));
    make({task});
    view->show();
    h->vm->setSelectedTaskID(task.id);
    // The inspector is asked for anew on each use, so no pointer is held across a trip that may
    // replace it.
    auto inspector = [&] { return static_cast<DownloadInspectorView*>(view->inspector()); };
    auto typeState = [&] {
        inspector()->setDiagnosticsLogShown(true);
        QTest::keyClicks(inspector()->expectedHashField(), "abc123");
    };
    ASSERT_TRUE(pumpUntil([&] { return inspector()->shownTaskID() == task.id; }));

    struct Case {
        Kind away;
        bool startsNew;
    };
    // The completed filter is a list filter that also holds the selected task, so that round moves
    // between lists without losing the selection. The other three go through a section's screen.
    for (const Case& c : {Case{Kind::completed, false}, Case{Kind::settings, true}, Case{Kind::smartRules, true},
                          Case{Kind::subscriptions, true}}) {
        SCOPED_TRACE(static_cast<int>(c.away));
        typeState();
        ASSERT_TRUE(inspector()->uiState().showDiagnosticsLog);
        sidebarButton(c.away)->click();
        sidebarButton(Kind::all)->click();
        ASSERT_TRUE(pumpUntil([&] { return inspector()->shownTaskID() == task.id; }));
        EXPECT_TRUE(inspector()->isVisible());
        // The log flag, the text in the field and the input held in the inspector's state are each
        // checked, since a field could be emptied while the state behind it kept the old digest,
        // or the other way round.
        EXPECT_EQ(inspector()->uiState().showDiagnosticsLog, !c.startsNew);
        EXPECT_EQ(inspector()->expectedHashField()->text() == "abc123", !c.startsNew);
        EXPECT_EQ(inspector()->uiState().expectedHashInput == "abc123", !c.startsNew);
        // After the first round the digest is still there, as it should be. Without this the next
        // typing would make it "abc123abc123" and the comparisons would say nothing.
        inspector()->expectedHashField()->clear();
    }
}

// A scrolling card shows its own surface behind its entries, with no darker well: a bare spot of
// the scrolled content has the colour of the card's padding beside it.
TEST_F(WorkspaceFrameTest, ScrollingCardsShowTheirCardsSurface) {
    const auto paused = ViewModelHarness::task(DownloadStatus::paused, "a.zip", test::makeTempDir("dl"));
    make({paused});
    view->show();
    h->vm->setSelectedTaskID(paused.id);
    for (Kind kind : {Kind::all, Kind::settings, Kind::smartRules, Kind::subscriptions}) {
        h->vm->setSelectedFilter(FetchSidebarFilter::of(kind));
        test::settleLayout();
        // One picture of the whole window serves for both samples, so the two colours come from
        // the same moment and share the same coordinates.
        const QImage window = view->grab().toImage();
        int checked = 0;
        for (QScrollArea* scroll : view->findChildren<QScrollArea*>()) {
            QWidget* content = scroll->widget();
            if (!scroll->isVisible() || !content) continue;
            SCOPED_TRACE(scroll->objectName().toStdString() + " under " + std::to_string(static_cast<int>(kind)) +
                         " in " + scroll->parentWidget()->metaObject()->className());
            std::optional<QPoint> bare;
            const QRect shown = content->visibleRegion().boundingRect();
            // Looks over the visible part of the content in steps of 3 px, starting 2 px inside
            // its edge, and keeps the first point that no child widget covers. The point is turned
            // into window coordinates at once, to match the picture.
            for (int y = shown.top() + 2; y < shown.bottom() - 2 && !bare; y += 3) {
                for (int x = shown.left() + 2; x < shown.right() - 2 && !bare; x += 3) {
                    if (!content->childAt(x, y)) bare = content->mapTo(view.get(), QPoint(x, y));
                }
            }
            // Content that its children cover completely has no bare spot to compare and is left
            // out. The count of areas really compared is required to be at least one for each
            // screen, so the test cannot pass on nothing.
            if (!bare) continue;
            ++checked;
            // Level with the bare spot and on its nearer side, as the ground under the glass shades.
            const int left = scroll->mapTo(view.get(), QPoint(-4, 0)).x();
            const int right = scroll->mapTo(view.get(), QPoint(scroll->width() + 3, 0)).x();
            // Takes the nearer of two points just outside the scroll area, on the same height as
            // the bare spot. With the spot at 50, left at 20 and right at 300, the distances are
            // 30 and 250, so the left one is used.
            const QPoint padding(bare->x() - left < right - bare->x() ? left : right, bare->y());
            const QColor outside = window.pixelColor(padding);
            const QColor inside = window.pixelColor(*bare);
            // The differences of the three channels are added up, so 2 + 2 + 2 still passes while
            // a single channel that is off by 7 does not.
            EXPECT_LE(std::abs(outside.red() - inside.red()) + std::abs(outside.green() - inside.green()) +
                          std::abs(outside.blue() - inside.blue()),
                      6)
                << "padding " << outside.name().toStdString() << " at " << padding.x() << "," << padding.y()
                << ", content " << inside.name().toStdString() << " at " << bare->x() << "," << bare->y();
        }
        EXPECT_GE(checked, 1) << static_cast<int>(kind);
    }
}

// Every screen of the window in Turkish draws its capitals whole.
TEST_F(WorkspaceFrameTest, EveryLineOfTheWindowKeepsItsAccents) {
    const auto downloads = test::makeTempDir("accents");
    // The file names start with accented capitals, so the list's cards are tested as well as the
    // fixed texts. The failed task is selected below so that the inspector has lines of its own to
    // check.
    auto failed = ViewModelHarness::task(DownloadStatus::failed, "Özet Görüşme.iso", downloads);
    make({failed, ViewModelHarness::task(DownloadStatus::completed, "Ülke Çizelgesi.pdf", downloads)},
         zanth::ZanthLanguage::tr);
    view->show();
    h->vm->setSelectedTaskID(failed.id);
    for (Kind kind : {Kind::all, Kind::settings, Kind::smartRules, Kind::subscriptions}) {
        SCOPED_TRACE(static_cast<int>(kind));
        h->vm->setSelectedFilter(FetchSidebarFilter::of(kind));
        test::settleLayout();
        test::expectEveryLineKeepsItsAccents(*view);
    }
}

// A drop-down too narrow for its choice ends the text with an ellipsis instead of cutting a
// letter in half: it looks the same as when that shortened text is its choice.
TEST_F(WorkspaceFrameTest, NarrowDropDownsShortenTheirChoiceWithAnEllipsis) {
    // A queue whose name is longer than the Follow form's queue picker, chosen there.
    DownloadQueueProfile longNamed;
    // This object has to be the one whose id is looked up later: the configure function copies it
    // into the settings, and the picker's entry is found by that same id.
    longNamed.name = "Gece Yarısından Sonra Çalışan Uzun Kuyruk";
    make({}, zanth::ZanthLanguage::tr,
         [&](ViewModelHarness::Config& config) { config.settings->queues.push_back(longNamed); });
    view->show();
    int tooLong = 0;
    for (Kind kind : {Kind::all, Kind::settings, Kind::smartRules, Kind::subscriptions}) {
        h->vm->setSelectedFilter(FetchSidebarFilter::of(kind));
        test::settleLayout();
        if (kind == Kind::subscriptions) {
            QComboBox* queue = static_cast<SubscriptionsView*>(view->currentCentre())->queueMenu();
            // Finds the entry by the queue's id stored as its data and not by its text, which may
            // be changed for display.
            queue->setCurrentIndex(queue->findData(QString::fromStdString(longNamed.id.uuidString())));
            test::settleLayout();
        }
        for (QComboBox* menu : view->findChildren<QComboBox*>()) {
            if (!menu->isVisible() || menu->isEditable() || menu->currentIndex() < 0) continue;
            // Asks the style for the same text area that it uses when drawing. An icon takes its
            // own width and 4 px more from that, so a 150 px area with a 16 px icon leaves 130 for
            // the text.
            QStyleOptionComboBox option;
            option.initFrom(menu);
            option.frame = menu->hasFrame();
            option.currentIcon = menu->itemIcon(menu->currentIndex());
            option.iconSize = menu->iconSize();
            int room =
                menu->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, menu).width();
            if (!option.currentIcon.isNull()) room -= option.iconSize.width() + 4;
            const QString whole = menu->currentText();
            const QString shortened = menu->fontMetrics().elidedText(whole, Qt::ElideRight, room);
            // A text that fits comes back from elidedText unchanged, and there is nothing to
            // compare. The count below records how many choices really were too long.
            if (shortened == whole) continue;
            ++tooLong;
            SCOPED_TRACE(whole.toStdString());
            const QImage drawn = menu->grab().toImage();
            // The control is pictured with its full text, then given the shortened text and
            // pictured again; equal pictures mean that it had drawn the ellipsis itself. The full
            // text is put back afterwards because the same control may be visited again on a later
            // screen.
            menu->setItemText(menu->currentIndex(), shortened);
            EXPECT_EQ(drawn, menu->grab().toImage()) << "shown as " << shortened.toStdString();
            menu->setItemText(menu->currentIndex(), whole);
        }
    }
    EXPECT_GE(tooLong, 1) << "no choice longer than its drop-down: the check saw nothing";
}

TEST_F(WorkspaceFrameTest, CentreShowsTheHeroWhileTheFilteredListIsEmpty) {
    make();
    CentreColumnView& centre = *view->centreColumn();
    // Kept for comparison by address at the end of the filtering steps, to show that the widget
    // itself was not replaced.
    QWidget* list = static_cast<QWidget*>(centre.taskList());
    EXPECT_TRUE(centre.isShowingHero());

    h->showTasks({h->task(DownloadStatus::paused, "alpha.iso"), h->task(DownloadStatus::completed, "beta.zip")});
    EXPECT_FALSE(centre.isShowingHero());

    // Typing in the field is the view model's search; one that matches nothing shows the hero.
    centre.searchField()->setFocus();
    // The spaces and capitals are kept in the stored query just as typed. Matching passes over
    // both, which the next query shows: " BETA" finds beta.zip.
    QTest::keyClicks(centre.searchField(), "  NOTHING ");
    EXPECT_EQ(h->vm->searchQuery(), "  NOTHING ");
    EXPECT_TRUE(centre.isShowingHero());
    h->vm->setSearchQuery(" BETA");
    EXPECT_EQ(centre.searchField()->text(), " BETA");
    EXPECT_FALSE(centre.isShowingHero());
    // Neither a paused nor a completed task is active, so this filter empties the list and brings
    // the hero back without any change to the tasks.
    h->vm->setSelectedFilter(FetchSidebarFilter::of(Kind::active));
    EXPECT_TRUE(centre.isShowingHero());
    h->vm->setSelectedFilter(FetchSidebarFilter::all());
    // The same list widget throughout: its scroll position and selection are never rebuilt.
    EXPECT_EQ(static_cast<QWidget*>(centre.taskList()), list);

    const CentreColumnTexts tr = centreColumnTexts(zanth::ZanthLanguage::tr);
    ASSERT_EQ(tr.badges.size(), 4u);
    EXPECT_EQ(tr.badges[0].text, "8–16× Parallel");
    EXPECT_EQ(tr.badges[1].text, "Kopunca Devam");
    EXPECT_EQ(tr.badges[2].text, "SHA-256");
    EXPECT_EQ(tr.badges[3].text, "Akıllı Klasör");
    // Switching the language changes the placeholder of the field that is already on show, and it
    // has to agree with the text table read above.
    h->vm->setLanguage(zanth::ZanthLanguage::tr);
    EXPECT_EQ(centre.searchField()->placeholderText().toStdString(), tr.searchPlaceholder);
}

TEST(FeatureBadgeLines, OneLineWhenTheyFitElseEvenLinesOfWholeBadges) {
    using Lines = std::vector<std::vector<int>>;
    struct Case {
        const char* name;
        std::vector<int> widths;
        int width;
        Lines lines;
    };
    // The gap between badges is 8. The first four widths add up to 370, and three gaps make 394,
    // so 394 is one line and 393 is not. At 300 three badges would fit (276), but that leaves one
    // alone, so two and two is expected. At 150 even 100 + 8 + 90 is too wide. A badge wider than
    // the line still gets a line to itself, and no badges give no lines.
    const Case cases[] = {
        {"all fit", {100, 90, 70, 110}, 394, {{0, 1, 2, 3}}},
        {"one pixel short", {100, 90, 70, 110}, 393, {{0, 1}, {2, 3}}},
        {"two and two, not three and one", {100, 90, 70, 110}, 300, {{0, 1}, {2, 3}}},
        {"one a line", {100, 90, 70, 110}, 150, {{0}, {1}, {2}, {3}}},
        {"narrower than one", {100, 90, 70, 110}, 50, {{0}, {1}, {2}, {3}}},
        {"three: two and one", {100, 100, 100}, 250, {{0, 1}, {2}}},
        {"none", {}, 300, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(featureBadgeLines(c.widths, 8, c.width), c.lines) << c.name;
}

// At the window's least size and larger, in both languages, every hero badge is whole and inside
// the column, centred.
TEST_F(WorkspaceFrameTest, HeroBadgesStayWholeAtEverySize) {
    for (auto language : {zanth::ZanthLanguage::en, zanth::ZanthLanguage::tr}) {
        for (const QSize size : {FetchwellMainWindow::minimumContentSize, QSize(1920, 1080)}) {
            const std::string name = std::string(language == zanth::ZanthLanguage::en ? "en" : "tr") + "-" +
                                     std::to_string(size.width()) + "x" + std::to_string(size.height());
            SCOPED_TRACE(name);
            make({}, language);
            // A minimum set on the widget takes the place of the one worked out from its layout,
            // so the view can really be brought down to the window's least size.
            view->setMinimumSize(FetchwellMainWindow::minimumContentSize);
            view->resize(size);
            view->show();
            QCoreApplication::processEvents();
            CentreColumnView& centre = *view->centreColumn();
            ASSERT_TRUE(centre.isShowingHero());
            const auto badges = centre.findChildren<FeatureBadgeView*>();
            ASSERT_EQ(badges.size(), 4);
            const QWidget* row = badges.front()->parentWidget();
            for (const FeatureBadgeView* badge : badges) {
                // A badge squeezed by its row would be narrower than its size hint. Being inside
                // the row is checked separately, as a full-width badge could still stick out of
                // it.
                EXPECT_EQ(badge->width(), badge->sizeHint().width()) << "whole";
                EXPECT_TRUE(row->rect().contains(badge->geometry()));
                EXPECT_TRUE(badge->isVisible());
            }
            // The lines are centred: as much room before the first as after the last.
            int left = row->width(), right = 0;
            // Only badges on the first badge's line are measured, since other lines have widths of
            // their own. QRect::right() is the last pixel inside, hence the extra 1: in a row 500
            // wide, a line from 60 to 439 leaves 60 on both sides. A difference of 1 is allowed
            // for an odd remainder.
            for (const FeatureBadgeView* badge : badges) {
                if (badge->y() != badges.front()->y()) continue;
                left = std::min(left, badge->x());
                right = std::max(right, badge->geometry().right());
            }
            EXPECT_NEAR(left, row->width() - 1 - right, 1);
            test::saveViewPNG(*view, "workspace-hero-" + name);
            view.reset();
            h.reset();
        }
    }
}

// The hero's badges take their new widths whenever the language changes, also while the list
// hides the hero: shown again, each badge is as wide as its text in the new language, none cut
// short ("Kopunca D…"). A switch while the hero is shown does the same.
TEST_F(WorkspaceFrameTest, HeroBadgesFollowTheLanguageEvenWhileHidden) {
    // The flag tells whether the list covers the hero at the moment of the switch; the last case
    // switches with the hero in view.
    struct Case {
        zanth::ZanthLanguage from, to;
        bool hiddenWhileSwitching;
    };
    using zanth::ZanthLanguage;
    const Case cases[] = {{ZanthLanguage::en, ZanthLanguage::tr, true},
                          {ZanthLanguage::tr, ZanthLanguage::en, true},
                          {ZanthLanguage::en, ZanthLanguage::tr, false}};
    for (const Case& c : cases) {
        const std::string name = std::string(c.to == ZanthLanguage::tr ? "to-tr" : "to-en") +
                                 (c.hiddenWhileSwitching ? "-hidden" : "-shown");
        SCOPED_TRACE(name);
        make({}, c.from);
        // One paused task is enough to choose between the two faces of the column: the active
        // filter leaves it out and shows the hero, the all filter lists it and hides the hero.
        h->showTasks({h->task(DownloadStatus::paused, "alpha.iso")});
        view->show();
        // The hero first, laid out in the first language.
        h->vm->setSelectedFilter(FetchSidebarFilter::of(Kind::active));
        test::settleLayout();
        CentreColumnView& centre = *view->centreColumn();
        ASSERT_TRUE(centre.isShowingHero());
        if (c.hiddenWhileSwitching) {
            h->vm->setSelectedFilter(FetchSidebarFilter::all());
            test::settleLayout();
            ASSERT_FALSE(centre.isShowingHero());
        }
        h->vm->setLanguage(c.to);
        test::settleLayout();
        // Brings the hero back after a hidden switch. In the case where it stayed in view, the
        // filter already has this value and the widths were settled by the step before.
        h->vm->setSelectedFilter(FetchSidebarFilter::of(Kind::active));
        test::settleLayout();
        ASSERT_TRUE(centre.isShowingHero());
        const CentreColumnTexts texts = centreColumnTexts(c.to);
        const auto badges = centre.findChildren<FeatureBadgeView*>();
        ASSERT_EQ(badges.size(), 4);
        for (int i = 0; i < 4; ++i) {
            // Badges are matched to texts by index, so this also checks that they were created in
            // the order of the text table.
            const FeatureBadgeView* badge = badges[i];
            SCOPED_TRACE(texts.badges[i].text);
            EXPECT_EQ(badge->accessibleName().toStdString(), texts.badges[i].text);
            EXPECT_EQ(badge->width(), badge->sizeHint().width()) << "as wide as its text";
            // The text as the badge draws it: whole, not cut with "…".
            const int textWidth = badge->width() - 10 - 10 - 5 - 10;
            const QString text = QString::fromStdString(texts.badges[i].text);
            // The room for text is the badge's width less 35, so a badge of 120 has 85. elidedText
            // gives back the same string only when it fits, which makes equality the test for a
            // text that is not cut.
            EXPECT_EQ(badge->fontMetrics().elidedText(text, Qt::ElideRight, textWidth), text);
            EXPECT_TRUE(badge->parentWidget()->rect().contains(badge->geometry()));
        }
        test::saveViewPNG(*view, "workspace-hero-language-" + name);
        view.reset();
        h.reset();
    }
}

// The Follow form's pickers at the window's least size and maximised, in both languages, with
// every picker present: each lies whole inside the form, none over another.
TEST_F(WorkspaceFrameTest, TheFollowFormsPickersNeverOverlap) {
    for (auto language : {zanth::ZanthLanguage::en, zanth::ZanthLanguage::tr}) {
        for (const QSize size : {FetchwellMainWindow::minimumContentSize, QSize(1920, 1080)}) {
            const std::string name = std::string(language == zanth::ZanthLanguage::en ? "en" : "tr") + "-" +
                                     std::to_string(size.width()) + "x" + std::to_string(size.height());
            SCOPED_TRACE(name);
            // The settings already hold one queue and this adds a second, so the queue picker has
            // a choice to offer; its visibility is asserted below along with that of the others.
            make({}, language, [](ViewModelHarness::Config& config) {
                DownloadQueueProfile night;
                night.name = "Night";
                config.settings->queues.push_back(night);
            });
            view->setMinimumSize(FetchwellMainWindow::minimumContentSize);
            view->resize(size);
            view->show();
            h->vm->setSelectedFilter(FetchSidebarFilter::of(Kind::subscriptions));
            test::settleLayout();
            auto* screen = static_cast<SubscriptionsView*>(view->currentCentre());
            const std::vector<QWidget*> controls{screen->kindMenu(), screen->intervalMenu(), screen->qualityMenu(),
                                                 screen->queueMenu()};
            // The pickers' geometries are relative to their parent, so they can be compared with
            // each other and with the form's rectangle only because they share this one.
            const QWidget* form = screen->kindMenu()->parentWidget();
            for (std::size_t i = 0; i < controls.size(); ++i) {
                ASSERT_TRUE(controls[i]->isVisible()) << i;
                EXPECT_TRUE(form->rect().contains(controls[i]->geometry())) << i;
                // Starting at i + 1 compares each pair once: six pairs for four pickers.
                for (std::size_t j = i + 1; j < controls.size(); ++j) {
                    EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry())) << i << " " << j;
                }
            }
            // The kind picker's choice is whole: "YouTube Kanalı / Oynatma Listesi" is not cut.
            QComboBox* kind = screen->kindMenu();
            QStyleOptionComboBox option;
            option.initFrom(kind);
            option.frame = kind->hasFrame();
            const int room =
                kind->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, kind).width();
            // Goes through all the entries and not just the current one, so the widest choice
            // decides whether the picker is wide enough in this language.
            for (int i = 0; i < kind->count(); ++i) {
                EXPECT_LE(kind->fontMetrics().horizontalAdvance(kind->itemText(i)), room)
                    << kind->itemText(i).toStdString();
            }
            test::saveViewPNG(*view, "workspace-follow-form-" + name);
            view.reset();
            h.reset();
        }
    }
}

TEST_F(WorkspaceFrameTest, MediaToolSetupIsOfferedOnceAfterTheWindowShows) {
    make();  // both tools missing, never answered
    int offers = 0;
    // The signal reports a change in either direction, so only the changes that open the sheet are
    // counted. A second offer would then be seen even if the sheet had been closed in between.
    QObject::connect(h->vm.get(), &FetchwellViewModel::showingDependencySetupSheetChanged, view.get(), [&] {
        if (h->vm->showingDependencySetupSheet()) ++offers;
    });
    // Settling the harness and draining the queue first gives an early offer the time to arrive;
    // checking the count straight away would prove nothing. The same pair is repeated after the
    // window shows, to catch a second offer.
    ASSERT_TRUE(h->settle());
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(offers, 0) << "nothing before the window shows";
    view->show();
    ASSERT_TRUE(pumpUntil([&] { return offers == 1; }));
    ASSERT_TRUE(h->settle());
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(offers, 1);
    EXPECT_TRUE(h->vm->showingDependencySetupSheet()) << "the sheet is on show until closed";
}

TEST_F(WorkspaceFrameTest, ToastSitsAboveTheFootAndLetsClicksThrough) {
    make({}, zanth::ZanthLanguage::en, [](ViewModelHarness::Config& config) {
        config.customize = [](FetchwellViewModel::Options& options) {
            // Short enough for the test to wait until the toast runs out, and long enough for the
            // replacement below to happen while the first message is still up.
            options.toastDuration = 1500ms;
            // The media-tool offer's sheet would show the toast itself.
            options.firstLaunchDelay = 24h;
        };
    });
    view->show();
    EXPECT_EQ(view->shownToast(), nullptr);
    h->vm->showToast("Added to queue: a.zip", false);
    zanth::ZanthToastBanner* toast = view->shownToast();
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->message(), "Added to queue: a.zip");
    // Qt applies this attribute to a widget and its children, so setting it on the banner's parent
    // lets clicks pass through the toast too.
    EXPECT_TRUE(toast->parentWidget()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // A new message while one shows (it has begun to slide into view) changes it in place.
    ASSERT_TRUE(pumpUntil([&] { return toast->mapTo(view.get(), QPoint(0, 0)).y() < view->height(); }));
    h->vm->showToast("Could not reach the server", true);
    EXPECT_EQ(view->shownToast(), toast);
    EXPECT_EQ(toast->message(), "Could not reach the server");
    EXPECT_TRUE(toast->isError());
    // Where the toast sat when its time ran out: by then it has long slid into place, however
    // slowly this test ran, as the slide's short ease is due before the toast's own time.
    std::optional<QRect> restingPlace;
    // The place is recorded at the moment the message is cleared, while the banner still exists.
    // Waiting until shownToast() is null and measuring afterwards would be too late.
    QObject::connect(h->vm.get(), &FetchwellViewModel::toastMessageChanged, view.get(), [&] {
        if (!h->vm->toastMessage()) restingPlace = QRect(toast->mapTo(view.get(), QPoint(0, 0)), toast->size());
    });
    ASSERT_TRUE(pumpUntil([&] { return view->shownToast() == nullptr; }));
    ASSERT_TRUE(restingPlace);
    // The free space under the banner is 54 px: in a window 820 high, a toast 40 high rests at
    // 726.
    EXPECT_EQ(view->height() - (restingPlace->y() + restingPlace->height()), 54);
    // Compares doubled centres to stay in whole numbers. A toast of 401 in a window of 1280 rests
    // at 439, and 2 × 439 + 401 = 1279 is within the 1 px allowed.
    EXPECT_LE(std::abs(2 * restingPlace->x() + restingPlace->width() - view->width()), 1);
}

// A toast with a long link wraps inside the window, at the default size and at the smallest.
TEST_F(WorkspaceFrameTest, ALongToastWrapsInsideTheWindowAtEverySize) {
    const std::string link =
        "https://downloads.example.com/releases/2024/very/long/path/to/the/"
        "installer-package-x86_64-with-a-name-far-too-long-for-one-line-of-any-window-even-the-widest-one-"
        "a-user-might-open-on-a-large-screen.zip";
    // A name with no space, dash or slash in it has no place to wrap but anywhere.
    std::string unbroken;
    // Twelve copies of 23 letters and digits make a word of 276 characters, wider than the toast
    // at either window size. The last piece adds letters outside ASCII.
    for (int i = 0; i < 12; ++i) unbroken += "UbuntuDesktopAmd64Image";
    unbroken += "çı.iso";
    for (auto language : {zanth::ZanthLanguage::en, zanth::ZanthLanguage::tr}) {
        for (const QSize size : {QSize(1200, 760), FetchwellMainWindow::minimumContentSize}) {
            for (const bool named : {false, true}) {
                const std::string name = std::string(language == zanth::ZanthLanguage::en ? "en" : "tr") + "-" +
                                         std::to_string(size.width()) + "x" + std::to_string(size.height()) +
                                         (named ? "-unbroken-name" : "");
                SCOPED_TRACE(name);
                make({}, language, [](ViewModelHarness::Config& config) {
                    // The toast stays up for a minute, so it cannot run out while it is being
                    // measured.
                    config.customize = [](FetchwellViewModel::Options& options) { options.toastDuration = 60s; };
                });
                // As the main window holds it: its least size is set, not taken from its parts.
                view->setMinimumSize(FetchwellMainWindow::minimumContentSize);
                view->resize(size);
                view->show();
                const std::string message =
                    named ? (language == zanth::ZanthLanguage::en ? "Added to queue: " : "Kuyruğa eklendi: ") + unbroken
                          : (language == zanth::ZanthLanguage::en ? "HTTP 404: " + link : "HTTP 404 hatası: " + link);
                h->vm->showToast(message, true);
                zanth::ZanthToastBanner* toast = view->shownToast();
                ASSERT_NE(toast, nullptr);
                auto onWindow = [&] { return QRect(toast->mapTo(view.get(), QPoint(0, 0)), toast->size()); };
                // QRect::bottom() is the last row inside the toast, so one more is taken off: in a
                // window 760 high, a bottom of 705 leaves 54. Reaching this value means that the
                // slide has ended.
                ASSERT_TRUE(pumpUntil([&] { return view->height() - onWindow().bottom() - 1 == 54; }));
                EXPECT_TRUE(view->rect().contains(onWindow())) << onWindow().x() << " " << onWindow().width();
                const QLabel* text = nullptr;
                // Picks the banner's label that holds text; labels with an empty text are passed
                // over.
                for (const QLabel* label : toast->findChildren<QLabel*>()) {
                    if (!label->text().isEmpty()) text = label;
                }
                ASSERT_NE(text, nullptr);
                // The message takes several lines inside the banner, and each line fits its room.
                const QFontMetrics metrics(text->font());
                EXPECT_GE(text->height(), 2 * metrics.height());
                EXPECT_LE(text->geometry().right(), toast->width());
                // Lays the label's text out a second time at the label's own width, with breaks
                // allowed anywhere, in order to count the lines it needs.
                QTextLayout layout(text->text(), text->font());
                QTextOption option;
                option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
                layout.setTextOption(option);
                layout.beginLayout();
                int lines = 0;
                for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                    line.setLineWidth(text->width());
                    EXPECT_LE(line.naturalTextWidth(), text->width() + 1);
                    ++lines;
                }
                layout.endLayout();
                // Half a line of slack is allowed for rounding, but not a whole one. With a
                // spacing of 16, three lines need 48, so a label 40 high passes and one 32 high
                // has lost a line.
                EXPECT_LE(lines * metrics.lineSpacing(), text->height() + metrics.lineSpacing() / 2);
                // As the label itself wraps (between words only): no line runs past its edge.
                QTextLayout asShown(text->text(), text->font());
                QTextOption wordWrap;
                wordWrap.setWrapMode(QTextOption::WordWrap);
                asShown.setTextOption(wordWrap);
                asShown.beginLayout();
                // WordWrap does not split a word, so the 276-character name can pass here only if
                // the label's text itself offers places to break. The next check then makes sure
                // that none of this shows in the message the toast reports.
                for (QTextLine line = asShown.createLine(); line.isValid(); line = asShown.createLine()) {
                    line.setLineWidth(text->width());
                    EXPECT_LE(line.naturalTextWidth(), text->width() + 1);
                }
                asShown.endLayout();
                EXPECT_EQ(toast->message().toStdString(), message) << "the text itself is kept as it came";
                test::saveViewPNG(*view, "workspace-long-toast-" + name);
                view.reset();
                h.reset();
            }
        }
    }
}

// The drop overlay's texts stay inside its card, whole, in both languages, at the least window
// and a large one, and the window's own texts do not show through the card.
TEST_F(WorkspaceFrameTest, TheDropOverlaysTextsStayInsideItsCard) {
    for (auto language : {zanth::ZanthLanguage::en, zanth::ZanthLanguage::tr}) {
        for (const QSize size : {FetchwellMainWindow::minimumContentSize, QSize(1920, 1080)}) {
            const std::string name = std::string(language == zanth::ZanthLanguage::en ? "en" : "tr") + "-" +
                                     std::to_string(size.width()) + "x" + std::to_string(size.height());
            SCOPED_TRACE(name);
            make({}, language);
            view->setMinimumSize(FetchwellMainWindow::minimumContentSize);
            view->resize(size);
            view->show();
            test::settleLayout();
            // Sets the state that a drag over the window would cause, so no real drag is needed.
            view->dropState().setDropTargeted(true);
            // The wait is for the exact end value, so the picture and the measurements are not
            // taken in the middle of the fade.
            ASSERT_TRUE(pumpUntil([&] { return dropOverlayOpacity(*view) == 1.0; }));
            test::settleLayout();
            auto* overlay = view->findChild<DropTargetOverlay*>();
            ASSERT_NE(overlay, nullptr);
            int texts = 0;
            for (const QLabel* label : overlay->findChildren<QLabel*>()) {
                if (label->text().isEmpty()) continue;
                ++texts;
                const QWidget* card = label->parentWidget();
                EXPECT_TRUE(card->rect().contains(label->geometry())) << label->text().toStdString();
                // The height a wrapped label needs depends on its width. A label lower than
                // heightForWidth would have its last line cut even though its rectangle lies
                // inside the card.
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
                EXPECT_TRUE(overlay->rect().contains(QRect(card->mapTo(overlay, QPoint(0, 0)), card->size())));
            }
            // A fixed count keeps the loop honest: with no labels found, the checks inside it
            // would not have run at all.
            EXPECT_EQ(texts, 2);
            // Nothing of the window below shows through the card.
            const QWidget* card = overlay->findChildren<QLabel*>().front()->parentWidget();
            // The card's background alone is drawn onto a transparent image, without its children.
            // One pixel, 20 in from the left and 20 up from the bottom, must then be fully opaque;
            // an alpha under 255 would let the window below shine through.
            QImage ground(card->size(), QImage::Format_ARGB32_Premultiplied);
            ground.fill(Qt::transparent);
            const_cast<QWidget*>(card)->render(&ground, QPoint(), QRegion(), QWidget::DrawWindowBackground);
            EXPECT_EQ(qAlpha(ground.pixel(20, ground.height() - 20)), 255);
            test::saveViewPNG(*view, "workspace-drop-overlay-" + name);
            view.reset();
            h.reset();
        }
    }
}

TEST_F(WorkspaceFrameTest, GalleryPictures) {
    const auto downloads = test::makeTempDir("gallery");
    make();
    view->show();
    test::settleLayout();
    test::saveViewPNG(*view, "workspace-empty-hero");

    // A download caught midway, at 2.5 of 6 GB with a speed set, next to a completed, a failed and
    // a cancelled one, so the picture shows four different card states.
    auto running = ViewModelHarness::task(DownloadStatus::downloading, "ubuntu-24.04-desktop-amd64.iso", downloads);
    running.totalBytes = 6'000'000'000;
    running.downloadedBytes = 2'500'000'000;
    running.currentSpeedBytesPerSec = 42'000'000;
    auto done = ViewModelHarness::task(DownloadStatus::completed, "report.pdf", downloads);
    auto failed = ViewModelHarness::task(DownloadStatus::failed, "archive.tar.gz", downloads);
    auto cancelled = ViewModelHarness::task(DownloadStatus::cancelled, "old.zip", downloads);
    h->showTasks({running, done, failed, cancelled});
    test::settleLayout();
    test::saveViewPNG(*view, "workspace-tasks");
    view.reset();
    h.reset();

    make({failed, done}, zanth::ZanthLanguage::tr, [](ViewModelHarness::Config& config) {
        config.settings->watchClipboardForURLs = true;
        // One step of the countdown lasts a minute here, so the pending action is still waiting
        // while the banner is pictured.
        config.customize = [](FetchwellViewModel::Options& options) { options.countdownStep = 60s; };
    });
    FetchwellSettings settings = h->vm->settings();
    DownloadQueueProfile night = DownloadQueueProfile::make(zanth::ZanthUUID::random(), "Gece indirmeleri", 2,
                                                            std::nullopt, true, std::nullopt, QueueColorToken::purple);
    // The added queue and the completion action are saved before the automation runs below,
    // because that run takes its action from the settings.
    settings.queues.push_back(night);
    settings.queueCompletionAction = QueueCompletionAction::sleepMac;
    h->vm->saveSettings(settings);
    h->clipboard->simulateCopy(
        "https://downloads.example.com/releases/2024/very/long/path/to/the/installer-package-x86_64.zip");
    h->vm->beginSourcePageRefresh(failed, "https://example.com/page");
    h->vm->runPostCompletionAutomation(done);
    view->show();
    // Waits for the three states in the view model first and for the strips afterwards, so a
    // failure tells whether the state or its display was missing. The fourth banner, for missing
    // tools, needs no step here because no tool paths were configured.
    ASSERT_TRUE(pumpUntil([&] {
        return h->vm->detectedClipboardURL() && h->vm->pendingQueueActionMessage() &&
               h->vm->awaitingSourceRefreshTask();
    }));
    EXPECT_TRUE(pumpUntil([&] { return allBannersShown(*view); }));
    for (auto kind : kEveryBanner) {
        EXPECT_NE(view->banners()->shownStrip(kind), nullptr) << static_cast<int>(kind);
    }
    test::settleLayout();
    test::saveViewPNG(*view, "workspace-turkish-banners");
    view->dropState().setDropTargeted(true);
    EXPECT_TRUE(pumpUntil([&] { return dropOverlayOpacity(*view) == 1.0; }));
    test::saveViewPNG(*view, "workspace-turkish-drop-overlay");
    // The fade-out runs while the window is being resized; waiting for 0.0 keeps the rest of the
    // overlay out of the last picture.
    view->dropState().setDropTargeted(false);
    view->resize(1020, 680);
    EXPECT_TRUE(pumpUntil([&] { return dropOverlayOpacity(*view) == 0.0; }));
    test::settleLayout();
    test::saveViewPNG(*view, "workspace-minimum-width");
    // Ends the pending sleep action, so that it is not still counting down when the harness is
    // taken apart.
    h->vm->cancelPendingQueueAction();
}

// A wrong hash at the smallest window: the card in the list and the inspector beside it.
TEST_F(WorkspaceFrameTest, ChecksumMismatchPicturesAtTheMinimumWidth) {
    // Sixty-four characters is the length of a SHA-256 digest in hex, so the expected value takes
    // as much room on screen as a real one, and it differs from the actual one from the first
    // character on.
    const std::string expected(64, 'a');
    const std::string actual = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    for (auto language : {zanth::ZanthLanguage::en, zanth::ZanthLanguage::tr}) {
        auto failed = ViewModelHarness::task(DownloadStatus::failed, "ubuntu-24.04-desktop-amd64.iso", "/tmp");
        failed.totalBytes = 6'000'000'000;
        failed.downloadedBytes = 6'000'000'000;
        failed.checksum.expectedSHA256 = expected;
        failed.checksum.expectedAlgorithm = HashAlgorithm::sha256;
        failed.checksum.actualSHA256 = actual;
        failed.checksum.status = VerificationStatus::mismatch;
        // The message is stored on the task as finished text, so it has to be made in the language
        // of the round.
        failed.errorMessage =
            DownloadError::checksumMismatch(expected, actual, HashAlgorithm::sha256).errorDescription(language);
        // The copy keeps the mismatching checksum while its status becomes completed. It needs an
        // id of its own, because selection goes by id and two tasks sharing one could not be told
        // apart.
        auto verified = failed;
        verified.id = zanth::ZanthUUID::random();
        verified.fileName = "Setup-Tool-x86_64.AppImage";
        verified.status = DownloadStatus::completed;
        verified.errorMessage.reset();
        make({failed, verified}, language, [](ViewModelHarness::Config& config) {
            // With both tools given a path, the banner for missing tools stays away and the
            // picture has the full height for the columns.
            config.tools.ytDlpPath = "/usr/bin/yt-dlp";
            config.tools.ffmpegPath = "/usr/bin/ffmpeg";
        });
        view->setMinimumSize(FetchwellMainWindow::minimumContentSize);
        view->resize(FetchwellMainWindow::minimumContentSize);
        view->show();
        const std::string lang = language == zanth::ZanthLanguage::en ? "en" : "tr";
        for (const auto& shown : {failed, verified}) {
            h->vm->setSelectedTaskID(shown.id);
            test::settleLayout();
            EXPECT_EQ(view->inspector()->width(), 316);
            test::saveViewPNG(*view, "workspace-checksum-mismatch-" +
                                         std::string(shown.status == DownloadStatus::failed ? "failed-" : "verified-") +
                                         lang);
        }
        view.reset();
        h.reset();
    }
}

// The banners stand as one band between the quick capture bar and all three columns: the sidebar,
// the list and the inspector start below them, and move together as banners come and go.
TEST_F(WorkspaceFrameTest, BannersStandBetweenTheBarAndAllThreeColumns) {
    for (const QSize size : {FetchwellMainWindow::minimumContentSize, QSize(1280, 820)}) {
        SCOPED_TRACE(std::to_string(size.width()));
        auto done = ViewModelHarness::task(DownloadStatus::completed, "report.pdf", "/tmp");
        auto failed = ViewModelHarness::task(DownloadStatus::failed, "archive.tar.gz", "/tmp");
        make({failed, done}, zanth::ZanthLanguage::en, [](ViewModelHarness::Config& config) {
            config.settings->watchClipboardForURLs = true;
            config.settings->queueCompletionAction = QueueCompletionAction::sleepMac;
            config.tools.ytDlpPath = "/usr/bin/yt-dlp";
            config.tools.ffmpegPath = "/usr/bin/ffmpeg";
            config.customize = [](FetchwellViewModel::Options& options) { options.countdownStep = 60s; };
        });
        view->setMinimumSize(FetchwellMainWindow::minimumContentSize);
        view->resize(size);
        view->show();
        test::settleLayout();
        SidebarView* sidebar = view->sidebar();
        auto onWindow = [&](const QWidget* w) { return QRect(w->mapTo(view.get(), QPoint(0, 0)), w->size()); };
        // Without a missing-tools strip the band is empty at the start, so the sidebar's top
        // measured next is its place with no banners at all. The last step has to bring it back
        // there.
        ASSERT_EQ(view->banners()->shownStrip(WorkspaceBannerKind::missingTools), nullptr);
        const int topWithoutBanners = onWindow(sidebar).top();

        // Each step changes something and names the state in the view model that shows it has
        // arrived. Three steps bring a banner each and three take them away in the same order, so
        // the band goes through one, two, three, two, one and none.
        struct Step {
            const char* name;
            std::function<void()> act;
            std::function<bool()> reached;
        };
        const std::vector<Step> steps{
            {"a copied link",
             [&] { h->clipboard->simulateCopy("https://downloads.example.com/releases/installer-x86_64.zip"); },
             [&] { return h->vm->detectedClipboardURL().has_value(); }},
            {"a source page opened", [&] { h->vm->beginSourcePageRefresh(failed, "https://example.com/page"); },
             [&] { return h->vm->awaitingSourceRefreshTask().has_value(); }},
            {"a queue action pending", [&] { h->vm->runPostCompletionAutomation(done); },
             [&] { return h->vm->pendingQueueActionMessage().has_value(); }},
            {"the link dismissed", [&] { h->vm->dismissDetectedClipboardURL(); },
             [&] { return !h->vm->detectedClipboardURL(); }},
            {"the wait cancelled", [&] { h->vm->cancelAwaitingSourceRefresh(); },
             [&] { return !h->vm->awaitingSourceRefreshTask(); }},
            {"the queue action cancelled", [&] { h->vm->cancelPendingQueueAction(); },
             [&] { return !h->vm->pendingQueueActionMessage(); }},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            step.act();
            ASSERT_TRUE(pumpUntil(step.reached));
            // The state is known to the view model before the columns have moved, so the layout is
            // settled again before the measuring.
            test::settleLayout();
            const QRect side = onWindow(sidebar);
            EXPECT_EQ(onWindow(view->centreColumn()).top(), side.top());
            EXPECT_EQ(onWindow(view->inspector()).top(), side.top());
            // While the band shows, it must lie strictly between the quick bar and the columns and
            // reach from the sidebar's left edge to the inspector's right one. Once it is hidden,
            // the sidebar must be at its starting height again, with no gap left behind.
            if (view->banners()->isVisible()) {
                const QRect banners = onWindow(view->banners());
                EXPECT_GT(banners.top(), onWindow(view->quickBar()).bottom());
                EXPECT_LT(banners.bottom(), side.top());
                EXPECT_LE(banners.left(), side.left()) << "the band spans the sidebar too";
                EXPECT_GE(banners.right(), onWindow(view->inspector()).right());
            } else {
                EXPECT_EQ(side.top(), topWithoutBanners);
            }
        }
        view.reset();
        h.reset();
    }
}

// With all four banners over a short window, every sidebar entry keeps its full height and can
// be scrolled to and chosen.
TEST_F(WorkspaceFrameTest, SidebarKeepsEveryEntryWholeAndReachableUnderFourBanners) {
    struct Case {
        int queues;
        QSize size;
    };
    const std::vector<Case> cases{{2, {1020, 650}}, {12, {1020, 650}}, {2, {1200, 760}}, {12, {1200, 760}}};
    for (const Case& c : cases) {
        const std::string name = "sidebar-" + std::to_string(c.queues) + "-queues-" + std::to_string(c.size.width()) +
                                 "x" + std::to_string(c.size.height());
        SCOPED_TRACE(name);
        auto done = ViewModelHarness::task(DownloadStatus::completed, "report.pdf", "/tmp");
        auto failed = ViewModelHarness::task(DownloadStatus::failed, "archive.tar.gz", "/tmp");
        make({failed, done}, zanth::ZanthLanguage::en, [&](ViewModelHarness::Config& config) {
            config.settings->watchClipboardForURLs = true;
            config.settings->queueCompletionAction = QueueCompletionAction::sleepMac;
            // The loop starts at 1 because the settings already hold one queue: for 12 it adds 11,
            // and the row count checked below is 12.
            for (int i = 1; i < c.queues; ++i) {
                config.settings->queues.push_back(DownloadQueueProfile::make(
                    zanth::ZanthUUID::random(), "Queue number " + std::to_string(i) + " with a long name", 2,
                    std::nullopt, i % 3 == 0, std::nullopt, QueueColorToken::purple));
            }
            config.customize = [](FetchwellViewModel::Options& options) { options.countdownStep = 60s; };
        });
        // These three calls and the missing tool paths account for the four banners. They are made
        // before the window shows, so the sidebar is laid out under the banners from the start or
        // soon after.
        h->clipboard->simulateCopy("https://downloads.example.com/releases/2024/installer-package-x86_64.zip");
        h->vm->beginSourcePageRefresh(failed, "https://example.com/page");
        h->vm->runPostCompletionAutomation(done);
        view->resize(c.size);
        view->show();
        ASSERT_TRUE(pumpUntil([&] {
            return h->vm->detectedClipboardURL() && h->vm->pendingQueueActionMessage() &&
                   h->vm->awaitingSourceRefreshTask();
        }));
        EXPECT_TRUE(pumpUntil([&] { return allBannersShown(*view); }));
        for (auto kind : kEveryBanner) {
            ASSERT_NE(view->banners()->shownStrip(kind), nullptr) << static_cast<int>(kind);
        }
        test::settleLayout();
        SidebarView* sidebar = view->sidebar();
        ASSERT_EQ(sidebar->queueRows().size(), static_cast<std::size_t>(c.queues));
        test::saveViewPNG(*view, name);

        std::vector<QWidget*> entries;
        for (SidebarFilterButton* button : sidebar->filterButtons()) entries.push_back(button);
        for (SidebarQueueRow* row : sidebar->queueRows()) entries.push_back(row);
        // A layout short of space could squeeze the rows instead of scrolling them; comparing with
        // the size hint catches that before the reach of each row is tested.
        for (QWidget* entry : entries) {
            EXPECT_GE(entry->height(), entry->sizeHint().height()) << "whole, never squeezed";
        }
        auto* scroll = sidebar->findChild<QScrollArea*>(QStringLiteral("sidebarScroll"));
        ASSERT_NE(scroll, nullptr);
        for (QWidget* entry : entries) {
            SCOPED_TRACE(entry->accessibleName().toStdString());
            // With margins of 0 the area scrolls just far enough for the entry to fit. The entry's
            // rectangle is then measured against the viewport, so an entry that is half hidden
            // fails.
            scroll->ensureWidgetVisible(entry, 0, 0);
            const QRect shown(entry->mapTo(scroll->viewport(), QPoint(0, 0)), entry->size());
            EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << "can be scrolled into view";
        }
        // Only the entries scroll: the button at the foot stays whole in view at either end.
        QPushButton* clear = sidebar->clearCompletedButton();
        ASSERT_TRUE(clear->isVisible());
        // Both ends of the scroll range are tried, because a button that moved with the entries
        // could look right at one end and be gone at the other.
        for (int value : {scroll->verticalScrollBar()->minimum(), scroll->verticalScrollBar()->maximum()}) {
            scroll->verticalScrollBar()->setValue(value);
            // The visible region shrinks when something clips or covers the button, so equality
            // with its full rectangle means that the whole button can be seen.
            EXPECT_EQ(clear->visibleRegion().boundingRect(), clear->rect()) << "at " << value;
            EXPECT_TRUE(sidebar->rect().contains(QRect(clear->mapTo(sidebar, QPoint(0, 0)), clear->size())));
        }
        // The last queue can be chosen and paused once scrolled to.
        SidebarQueueRow* last = sidebar->queueRows().back();
        scroll->ensureWidgetVisible(last, 0, 0);
        if (c.queues == 12) test::saveViewPNG(*view, name + "-scrolled");
        // Clicks the row's own button, so the filter has to come from the sidebar and carry that
        // queue's id, not just the kind.
        QTest::mouseClick(last->selectButton(), Qt::LeftButton);
        EXPECT_EQ(h->vm->selectedFilter(), FetchSidebarFilter::queue(last->entry().id));
        // Stops the pending sleep action before the view and the harness are taken down for the
        // next round.
        h->vm->cancelPendingQueueAction();
        view.reset();
        h.reset();
    }
}

}  // namespace
}  // namespace fetchwell
