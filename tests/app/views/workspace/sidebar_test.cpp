/*
 * Checks the sidebar from its numbers up to its pixels. The model tests feed task records through
 * tallyTaskList into sidebarModel and compare counts, selection and titles, with no widget
 * involved. The view tests build a SidebarView on a harness view model, act by clicks, keys or
 * settings changes, and read the result from the view model, the entries or a grabbed picture. The
 * harness must outlive the sidebar, and tests that measure or grab first show the widget and let
 * events run so that its layout is settled.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "app/views/parts/QueueDotColor.h"
#include "app/views/workspace/SidebarView.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "tests/app/views/ViewsTestSupport.h"

namespace fetchwell {
namespace {

using namespace std::chrono_literals;
using test::pumpUntil;
using test::ViewModelHarness;
using Kind = FetchSidebarFilter::Kind;
using zanth::ZanthLanguage;

// The name and folder are fixed because the counts do not depend on them. A task belongs to a
// playlist through its playlistTitle, so that field is set just when asked for; queueID is left as
// the harness made it.
DownloadTaskRecord sidebarTask(DownloadStatus status, DownloadSourceKind source = DownloadSourceKind::directHTTP,
                               bool inPlaylist = false) {
    auto record = ViewModelHarness::task(status, "file.bin", "/tmp");
    record.sourceKind = source;
    if (inPlaylist) record.playlistTitle = "Talks";
    return record;
}

// Looks through the filters and then the automation entries and returns the count of the first
// entry of that kind. Queues are kept in a list of their own and are not searched. An entry that
// shows no number also gives nullopt, so a missing entry has to be told apart by the recorded
// failure.
std::optional<int> countOf(const SidebarModel& model, Kind kind) {
    for (const auto& list : {model.filters, model.automation}) {
        for (const SidebarFilterEntry& entry : list) {
            if (entry.filter.kind == kind) return entry.count;
        }
    }
    // ADD_FAILURE is used because the fatal gtest macros return without a value and so work just
    // in functions returning void.
    ADD_FAILURE() << "no entry";
    return std::nullopt;
}

TEST(SidebarModelTest, CountsFollowTheListsTheyName) {
    using S = DownloadStatus;
    using N = std::optional<int>;
    // An empty optional means that the entry shows no number, which is different from showing 0.
    // In the rows below, {} in a count column therefore demands a blank, and the first row demands
    // blanks throughout.
    struct Case {
        const char* name;
        std::vector<DownloadTaskRecord> tasks;
        N all, active, completed, media, playlists, pausedOrFailed;
        bool clearCompleted;
    };
    const std::vector<Case> cases{
        {"nothing shows a zero", {}, {}, {}, {}, {}, {}, {}, false},
        {"queued tasks are active",
         {sidebarTask(S::queued), sidebarTask(S::queued), sidebarTask(S::queued), sidebarTask(S::downloading)},
         4,
         4,
         {},
         {},
         {},
         {},
         false},
        // "Paused / Failed" counts paused and failed tasks, not the cancelled ones its list also
        // shows; Clear Completed waits for a finished one.
        {"paused, failed and cancelled",
         {sidebarTask(S::paused), sidebarTask(S::failed), sidebarTask(S::cancelled)},
         3,
         {},
         {},
         {},
         {},
         2,
         false},
        {"only paused", {sidebarTask(S::paused)}, 1, {}, {}, {}, {}, 1, false},
        {"only cancelled", {sidebarTask(S::cancelled)}, 1, {}, {}, {}, {}, {}, false},
        {"completed beside cancelled",
         {sidebarTask(S::cancelled), sidebarTask(S::completed)},
         2,
         {},
         1,
         {},
         {},
         {},
         true},
        {"media, streams and playlists",
         {sidebarTask(S::completed, DownloadSourceKind::mediaAdapter, true),
          sidebarTask(S::probing, DownloadSourceKind::hlsStream), sidebarTask(S::verifying)},
         3,
         2,
         1,
         2,
         1,
         {},
         true},
    };
    // Take the last row: the completed task gives completed 1. Probing and verifying both count as
    // active, giving 2. The media adapter and HLS tasks give media 2, and the one with a playlist
    // title gives playlists 1. All three together give 3.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SidebarModel model =
            sidebarModel(tallyTaskList(c.tasks), FetchwellSettings{}, FetchSidebarFilter::all(), ZanthLanguage::en);
        EXPECT_EQ(countOf(model, Kind::all), c.all);
        EXPECT_EQ(countOf(model, Kind::active), c.active);
        EXPECT_EQ(countOf(model, Kind::completed), c.completed);
        EXPECT_EQ(countOf(model, Kind::media), c.media);
        EXPECT_EQ(countOf(model, Kind::playlists), c.playlists);
        EXPECT_EQ(countOf(model, Kind::pausedOrFailed), c.pausedOrFailed);
        EXPECT_EQ(model.showsClearCompleted, c.clearCompleted);
    }
}

TEST(SidebarModelTest, QueuesScreensAndSelection) {
    FetchwellSettings settings;
    // Emptied explicitly, so the blank count expected for the rules below does not depend on what
    // the default settings contain.
    settings.smartRules.clear();
    FeedSubscription on;
    FeedSubscription off;
    off.isEnabled = false;
    // Two enabled subscriptions around a disabled one: the entry must read 2, not 3.
    settings.subscriptions = {on, off, on};
    const auto mainID = DownloadQueueProfile::mainQueueID();

    // One queue: no queue section.
    SidebarModel model = sidebarModel(TaskListTotals{}, settings, FetchSidebarFilter::all(), ZanthLanguage::en);
    // The default settings hold just the main queue. With nothing to choose between, the model
    // leaves its queue list empty and does not list that single one.
    EXPECT_TRUE(model.queues.empty());
    EXPECT_EQ(countOf(model, Kind::subscriptions), 2);
    EXPECT_EQ(countOf(model, Kind::smartRules), std::nullopt);
    EXPECT_EQ(countOf(model, Kind::settings), std::nullopt);
    EXPECT_TRUE(model.filters.front().selected);

    // The true in this call creates the queue paused, which is why its row is expected to offer
    // starting and not pausing.
    const auto night = DownloadQueueProfile::make(zanth::ZanthUUID::random(), "Night", 1, std::nullopt, true,
                                                  std::nullopt, QueueColorToken::rose);
    settings.queues.push_back(night);
    // The paused task of the next call gets no queueID of its own and is counted under the main
    // queue. This one is moved to the second queue by setting the field.
    auto inNight = sidebarTask(DownloadStatus::completed);
    inNight.queueID = night.id;
    // The same record is passed twice on purpose: the tally counts records and does not merge
    // equal ids, so the second queue reads 2.
    model = sidebarModel(tallyTaskList({sidebarTask(DownloadStatus::paused), inNight, inNight}), settings,
                         FetchSidebarFilter::queue(night.id), ZanthLanguage::tr);
    ASSERT_EQ(model.queues.size(), 2u);
    EXPECT_EQ(model.queues[0].id, mainID);
    // The main queue's name is translated, while "Night" below stays as the user wrote it.
    EXPECT_EQ(model.queues[0].name, "Ana Kuyruk");
    EXPECT_EQ(model.queues[0].count, 1);
    EXPECT_FALSE(model.queues[0].selected);
    // Symbol and tooltip name the action a click performs, not the present state: the running
    // queue shows pause, the paused one shows play.
    EXPECT_EQ(model.queues[0].toggleSymbol, "pause.fill");
    EXPECT_EQ(model.queues[0].toggleTooltip, "Kuyruğu Duraklat");
    EXPECT_EQ(model.queues[1].name, "Night");
    EXPECT_EQ(model.queues[1].count, 2);
    EXPECT_TRUE(model.queues[1].selected);
    EXPECT_EQ(model.queues[1].toggleSymbol, "play.fill");
    EXPECT_EQ(model.queues[1].toggleTooltip, "Kuyruğu Başlat");
    // Selection is exclusive across the sections: with a queue chosen, no entry among the filters
    // may stay marked.
    for (const auto& entry : model.filters) EXPECT_FALSE(entry.selected) << entry.title;
    EXPECT_EQ(model.queuesHeader, "KUYRUKLAR");
    EXPECT_EQ(model.filters.back().title, "Duraklatılan / Hata");

    const QColor accent = zanth::accentColor(zanth::ZanthProductPalette::deepCyan);
    // The cyan token has no fixed colour here; it resolves to whatever accent is passed in.
    EXPECT_EQ(queueDotColor(QueueColorToken::cyan, accent), accent);
}

class SidebarViewTest : public test::ViewsTest {};

TEST_F(SidebarViewTest, EntriesQueuesAndClearCompletedAct) {
    ViewModelHarness::Config config;
    config.settings = test::idleSettings();
    const auto night = DownloadQueueProfile::make(zanth::ZanthUUID::random(), "Night", 1, std::nullopt, false,
                                                  std::nullopt, QueueColorToken::purple);
    config.settings->queues.push_back(night);
    const auto folder = test::makeTempDir("sidebar");
    const auto kept = ViewModelHarness::task(DownloadStatus::paused, "kept.zip", folder);
    config.tasks = {ViewModelHarness::task(DownloadStatus::cancelled, "gone.zip", folder),
                    ViewModelHarness::task(DownloadStatus::completed, "done.zip", folder), kept};
    ViewModelHarness h(config);
    h.vm->setLanguage(ZanthLanguage::en);
    // All three file names contain "zip", so the search hides none of them and the list sizes
    // below depend on the sidebar filter alone. Search text and selected task are set so that
    // losing either would show.
    h.vm->setSearchQuery("zip");
    h.vm->setSelectedTaskID(kept.id);
    SidebarView sidebar(*h.vm, zanth::accentColor(zanth::ZanthProductPalette::deepCyan));
    sidebar.resize(210, 700);
    sidebar.show();

    // Choosing an entry changes the filter alone.
    sidebar.filterButtons()[5]->click();
    // Index 5 is the sixth filter entry. The position is written into the test, so inserting an
    // entry before it means changing the index here and the insertion point in the arrow-key test.
    EXPECT_EQ(h.vm->selectedFilter().kind, Kind::pausedOrFailed);
    EXPECT_TRUE(sidebar.filterButtons()[5]->entry().selected);
    // The paused task counts; the cancelled one is listed under the filter but not counted.
    EXPECT_EQ(sidebar.filterButtons()[5]->entry().count, 1);
    // The filter lists kept.zip and gone.zip, so the list holds 2 while the entry's count is 1.
    EXPECT_EQ(h.vm->filteredTasks().size(), 2u);
    EXPECT_EQ(h.vm->searchQuery(), "zip");
    EXPECT_EQ(h.vm->selectedTaskID(), kept.id);

    ASSERT_EQ(sidebar.queueRows().size(), 2u);
    sidebar.queueRows()[1]->selectButton()->click();
    EXPECT_EQ(h.vm->selectedFilter(), FetchSidebarFilter::queue(night.id));
    sidebar.queueRows()[1]->toggleButton()->click();
    // The pause takes effect in the settings only after events have run, so the test waits for it
    // before reading the tooltip.
    ASSERT_TRUE(pumpUntil([&] { return h.vm->settings().queues.back().isPaused; }));
    EXPECT_EQ(sidebar.queueRows()[1]->entry().toggleTooltip, "Resume Queue");

    // A finished task: Clear Completed is offered, and removes it with the cancelled one.
    ASSERT_TRUE(sidebar.clearCompletedButton()->isVisible());
    sidebar.clearCompletedButton()->click();
    // done.zip and gone.zip go and the paused kept.zip stays, taking the list from three tasks to
    // one. The removal is waited for, as it does not finish within the click.
    ASSERT_TRUE(pumpUntil([&] { return h.vm->tasks().size() == 1; }));
    EXPECT_EQ(h.vm->tasks().front().id, kept.id);
    EXPECT_FALSE(sidebar.clearCompletedButton()->isVisible());

    // Removing the second queue hides the section again.
    FetchwellSettings settings = h.vm->settings();
    // The night queue was added last, so pop_back removes exactly that one and leaves the main
    // queue alone.
    settings.queues.pop_back();
    h.vm->saveSettings(settings);
    EXPECT_TRUE(sidebar.queueRows().empty());
}

// Up and Down walk every entry as a list's arrows do, queues and screens included, and the entry
// with the keyboard shows it.
TEST_F(SidebarViewTest, ArrowsWalkEveryEntryAndTheFocusShows) {
    ViewModelHarness::Config config;
    config.settings = test::idleSettings();
    const auto night = DownloadQueueProfile::make(zanth::ZanthUUID::random(), "Night", 1, std::nullopt, false,
                                                  std::nullopt, QueueColorToken::purple);
    config.settings->queues.push_back(night);
    ViewModelHarness h(config);
    h.vm->setLanguage(ZanthLanguage::en);
    SidebarView sidebar(*h.vm, zanth::accentColor(zanth::ZanthProductPalette::deepCyan));
    sidebar.resize(210, 420);  // short: the last entries are scrolled to
    sidebar.show();
    sidebar.activateWindow();
    // QApplication::focusWidget() gives a widget only while a window of the application is active,
    // so the walk cannot begin before this holds.
    ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == &sidebar; }));
    ASSERT_EQ(sidebar.queueRows().size(), 2u);

    std::vector<FetchSidebarFilter> expected;
    for (SidebarFilterButton* button : sidebar.filterButtons()) expected.push_back(button->entry().filter);
    // filterButtons() returns filters and automation entries in one run, without the queues. On
    // screen the queues stand between the two groups, so they are inserted after the six filters
    // to give the order the arrow keys must follow.
    expected.insert(expected.begin() + 6, {FetchSidebarFilter::queue(sidebar.queueRows()[0]->entry().id),
                                           FetchSidebarFilter::queue(night.id)});
    ASSERT_EQ(expected.back().kind, Kind::settings);

    QAbstractButton* first = sidebar.filterButtons().front();
    first->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(first->hasFocus());
    std::vector<FetchSidebarFilter> walked{h.vm->selectedFilter()};
    // With N entries the loop presses Down N times. The first N - 1 presses each reach a new entry
    // and are recorded; the last one is pressed on the final entry and is left out of the list, so
    // that staying there can be checked separately.
    for (std::size_t i = 1; i < expected.size() + 1; ++i) {
        // Fetched anew in each round: the key has to go to the widget that now holds the focus,
        // and the previous press moved it.
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, Qt::Key_Down);
        if (i < expected.size()) walked.push_back(h.vm->selectedFilter());
    }
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(h.vm->selectedFilter().kind, Kind::settings) << "Down at the end stays there";
    auto* scroll = sidebar.findChild<QScrollArea*>("sidebarScroll");
    ASSERT_NE(scroll, nullptr);
    QWidget* last = sidebar.filterButtons().back();
    // The entry's rectangle is translated into viewport coordinates and must lie wholly inside; a
    // partly visible entry fails.
    EXPECT_TRUE(scroll->viewport()->rect().contains(QRect(last->mapTo(scroll->viewport(), QPoint(0, 0)), last->size())))
        << "the entry reached is scrolled into view";

    // The focused entry looks different from itself without the keyboard.
    QAbstractButton* settingsEntry = sidebar.filterButtons().back();
    // Taken while the entry is both selected and focused, as the first half of a comparison.
    const QImage focused = settingsEntry->grab().toImage();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_EQ(h.vm->selectedFilter().kind, Kind::smartRules);
    // Up moved focus and selection away together. Choosing the filter through the view model
    // brings back the selection without the focus, so the two pictures differ by the focus mark
    // and not by the selection.
    h.vm->setSelectedFilter(FetchSidebarFilter::of(Kind::settings));
    const QImage unfocusedSelected = settingsEntry->grab().toImage();
    EXPECT_NE(focused, unfocusedSelected);
    QAbstractButton* queueEntry = sidebar.queueRows()[1]->selectButton();
    queueEntry->setFocus(Qt::TabFocusReason);
    // For the queue the whole row is grabbed, not just its button, and the focus is moved away
    // between the two pictures.
    const QImage queueFocused = sidebar.queueRows()[1]->grab().toImage();
    first->setFocus(Qt::TabFocusReason);
    EXPECT_NE(queueFocused, sidebar.queueRows()[1]->grab().toImage());
}

// At the window's width for the column, every entry keeps its whole title while selected (the
// bolder face) with a two-digit count, in both languages.
TEST_F(SidebarViewTest, SelectedEntriesWithTheirCountsStayWhole) {
    for (ZanthLanguage language : {ZanthLanguage::en, ZanthLanguage::tr}) {
        ViewModelHarness::Config config;
        config.settings = test::idleSettings();
        // Twelve subscriptions, enabled by default, make the entry show "12", the two-digit number
        // that takes room from the title.
        config.settings->subscriptions.assign(12, FeedSubscription{});
        ViewModelHarness h(config);
        h.vm->setLanguage(language);
        h.vm->setSelectedFilter(FetchSidebarFilter::of(FetchSidebarFilter::Kind::subscriptions));
        SidebarView sidebar(*h.vm, zanth::accentColor(zanth::ZanthProductPalette::deepCyan));
        sidebar.resize(210, 760);
        sidebar.show();
        // The layout is settled by events after show(); reading shownTitle() before that could
        // measure widths that are not final.
        QCoreApplication::processEvents();
        for (SidebarFilterButton* button : sidebar.filterButtons()) {
            EXPECT_EQ(button->shownTitle().toStdString(), button->entry().title) << language.rawValue();
        }
        test::saveViewPNG(sidebar, std::string("sidebar-channels-selected-") + std::string(language.rawValue()));
    }
}

// Once the queues make the column scroll, the entries keep their width and their whole titles.
TEST_F(SidebarViewTest, ScrollingKeepsTheEntriesWhole) {
    // Builds a sidebar with the given number of extra queues, scrolls it to the end and returns
    // whether it had to scroll, with the widths of its entries. Harness and widgets end with the
    // call, so only plain values leave it.
    auto entryWidths = [](int queues, int height, ZanthLanguage language) {
        ViewModelHarness::Config config;
        config.settings = test::idleSettings();
        // These come on top of the queue that the settings already hold: 1 gives two rows, 14
        // gives fifteen.
        for (int i = 0; i < queues; ++i) {
            config.settings->queues.push_back(DownloadQueueProfile::make(zanth::ZanthUUID::random(),
                                                                         "Queue " + std::to_string(i), 1, std::nullopt,
                                                                         false, std::nullopt, QueueColorToken::purple));
        }
        ViewModelHarness h(config);
        h.vm->setLanguage(language);
        SidebarView sidebar(*h.vm, zanth::accentColor(zanth::ZanthProductPalette::deepCyan));
        sidebar.resize(210, height);
        sidebar.show();
        QCoreApplication::processEvents();
        auto* scroll = sidebar.findChild<QScrollArea*>("sidebarScroll");
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        sidebar.filterButtons().back()->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        test::saveViewPNG(sidebar,
                          "sidebar-scrolled-" + std::to_string(queues) + "-" + std::string(language.rawValue()));
        // A scroll bar whose maximum is 0 has nothing to scroll, so the content fits the viewport.
        const bool scrolls = scroll->verticalScrollBar()->maximum() > 0;
        std::vector<int> widths;
        for (SidebarFilterButton* button : sidebar.filterButtons()) {
            widths.push_back(button->width());
            // The size hint is the width the button asks for to show its content; anything
            // narrower would cut the title.
            EXPECT_GE(button->width(), button->sizeHint().width()) << button->entry().title << " is cut";
        }
        return std::make_pair(scrolls, widths);
    };
    for (ZanthLanguage language : {ZanthLanguage::en, ZanthLanguage::tr}) {
        SCOPED_TRACE(std::string(language.rawValue()));
        const auto [fewScroll, few] = entryWidths(1, 900, language);
        const auto [manyScroll, many] = entryWidths(14, 420, language);
        // These two guard the comparison below. Equal widths mean something only if one column
        // scrolls and the other does not, so a layout change that upsets either must stop the
        // test.
        ASSERT_FALSE(fewScroll);
        ASSERT_TRUE(manyScroll);
        // Were the scroll bar to take its room from the entries, the second list would hold
        // smaller numbers than the first.
        EXPECT_EQ(few, many);
    }
}

// The button keeps its symbol and its whole title in both languages, in the window's column.
TEST_F(SidebarViewTest, ClearCompletedKeepsItsSymbolAndWholeTitleInBothLanguages) {
    ViewModelHarness::Config config;
    config.settings = test::idleSettings();
    config.tasks = {ViewModelHarness::task(DownloadStatus::completed, "done.zip", test::makeTempDir("sidebar"))};
    ViewModelHarness h(config);
    SidebarView sidebar(*h.vm, zanth::accentColor(zanth::ZanthProductPalette::deepCyan));
    sidebar.setFixedWidth(210);
    sidebar.resize(210, 640);
    // The pixel search further down looks for light ink, so the sidebar has to be drawn on a dark
    // ground.
    test::dressDark(sidebar);
    sidebar.show();
    for (ZanthLanguage language : {ZanthLanguage::en, ZanthLanguage::tr}) {
        SCOPED_TRACE(language.rawValue());
        h.vm->setLanguage(language);
        QPushButton* button = sidebar.clearCompletedButton();
        // One sidebar serves both languages, so the button is waited for in each round until it is
        // visible and has a width to measure.
        ASSERT_TRUE(pumpUntil([&] { return button->isVisible() && button->width() > 0; }));
        EXPECT_FALSE(button->icon().isNull());
        const auto* look = qobject_cast<const zanth::ZanthButtonStyle*>(button->style());
        ASSERT_NE(look, nullptr);
        // shownLabel() gives what the style would draw at this width. A shortened title would
        // differ from the button's full text.
        EXPECT_EQ(look->shownLabel(button->width(), button->text(), button->icon(), button->iconSize(), button),
                  button->text());
        // English keeps the style's own size; Turkish gives up at most two pixels.
        const int full = look->recipe().font.pixelSize();
        // Two truths are compared: in English the size must equal the style's, in Turkish it must
        // not. With a style size of 13, say, Turkish passes at 12 or 11, and the next line refuses
        // 10.
        EXPECT_EQ(button->font().pixelSize() == full, language == ZanthLanguage::en) << button->font().pixelSize();
        EXPECT_GE(button->font().pixelSize(), full - 2);
        // The symbol and title start at the leading padding of the full-width button.
        const QImage image = button->grab().toImage();
        // Stays -1 if no ink is found, and that fails the lower bound below for any positive
        // padding.
        int firstInk = -1;
        // Columns are searched from the left. Three pixels at the sides and a quarter of the
        // height at top and bottom are skipped, so that the button's outline is not taken for ink.
        for (int x = 3; x < image.width() - 3 && firstInk < 0; ++x) {
            for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y) {
                // A grab may hold more pixels than the button has units. At twice the density, x =
                // 10 reads image column 20, and firstInk stays in the button's own units.
                const QRgb pixel = image.pixel(x * image.width() / button->width(), y);
                if (qAlpha(pixel) > 150 && qGray(pixel) > 170) {
                    firstInk = x;
                    break;
                }
            }
        }
        const int padding = static_cast<int>(look->recipe().horizontalPadding);
        // One pixel either way is allowed, since a symbol's soft edge can fall just short of the
        // brightness limit.
        EXPECT_GE(firstInk, padding - 1);
        EXPECT_LE(firstInk, padding + 1) << firstInk;
        test::saveViewPNG(sidebar, std::string("sidebar-clear-completed-") + std::string(language.rawValue()));
    }
}

}  // namespace
}  // namespace fetchwell
