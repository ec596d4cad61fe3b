// The list over a real view model: rows matched by id across task lists (no resets), the
// selection both ways, the filter followed, the failed cards' advice cached.

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "app/views/downloads/DownloadRowCard.h"
#include "app/views/downloads/DownloadTaskListModel.h"
#include "app/views/downloads/DownloadTaskListView.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "tests/app/views/ViewsTestSupport.h"

namespace fetchwell {
namespace {

using test::ViewModelHarness;

const QColor kTaskListAccent = zanth::accentColor(zanth::ZanthProductPalette::deepCyan);

// Each test starts with five downloading tasks already in the view model, so a view built
// afterwards finds them listed. The tests then edit their own records and hand the list over again
// with showTasks; since the ids stay the same, the model can match old rows to new records.
class TaskListTest : public test::ViewsTest {
protected:
    ViewModelHarness harness{};
    std::vector<DownloadTaskRecord> tasks;

    void SetUp() override {
        for (const char* name : {"alpha.zip", "bravo.iso", "charlie.pdf", "delta.mp3", "echo.bin"}) {
            auto t = harness.task(DownloadStatus::downloading, name);
            // A round total keeps expected percentages easy to read: 500 of 1000 bytes is 50.0%.
            t.totalBytes = 1000;
            tasks.push_back(t);
        }
        harness.showTasks(tasks);
    }

    // Reads the rows through data() with its default display role, so the order compared is the
    // one the model presents to a view.
    static std::vector<std::string> rowNames(const DownloadTaskListModel& model) {
        std::vector<std::string> out;
        for (int i = 0; i < model.rowCount(); ++i) out.push_back(model.index(i).data().toString().toStdString());
        return out;
    }
};

TEST_F(TaskListTest, ProgressChangesRowsWithoutResetAndKeepsSelectionAndScroll) {
    DownloadTaskListView view(*harness.vm, kTaskListAccent);
    // Too low for five cards at once, so the scroll bar gets a range to move in.
    view.resize(600, 260);
    view.show();
    auto& model = view.taskModel();
    ASSERT_EQ(model.rowCount(), 5);
    // Selection from the view model's side: the view has to follow and make row 3, delta.mp3, its
    // current one.
    harness.vm->setSelectedTaskID(tasks[3].id);
    EXPECT_EQ(view.currentIndex().row(), 3);
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    const int scrolled = view.verticalScrollBar()->value();
    // Without a real scroll offset, the comparison at the end would also pass for a list that had
    // jumped back to the top.
    ASSERT_GT(scrolled, 0);

    // The spies are attached after the set-up, so their counts cover just the one showTasks that
    // follows. A reset, or a row removed and inserted again, would cost the view its selection or
    // scroll position, which is why those signals are counted separately from dataChanged.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    tasks[1].downloadedBytes = 500;
    tasks[1].currentSpeedBytesPerSec = 1e6;
    harness.showTasks(tasks);  // every record is new, two differ
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(layouts.count(), 0);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(removed.count(), 0);
    // One signal whose first and last index are both row 1: the four unchanged cards are not
    // reported, although their records were handed over again too.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.front().at(0).toModelIndex().row(), 1);
    EXPECT_EQ(changed.front().at(1).toModelIndex().row(), 1);
    EXPECT_EQ(model.contentAt(1)->percent, "50.0%");
    EXPECT_EQ(view.currentIndex().row(), 3);
    EXPECT_TRUE(model.isHighlighted(tasks[3].id));
    EXPECT_EQ(view.verticalScrollBar()->value(), scrolled);
    EXPECT_EQ(harness.vm->selectedTaskID(), tasks[3].id);
}

// Goes from one list to another with removals, a move and insertions at once, and checks that the
// model expresses the difference as row operations by task id instead of a reset.
TEST_F(TaskListTest, InsertRemoveAndMoveByID) {
    DownloadTaskListView view(*harness.vm, kTaskListAccent);
    auto& model = view.taskModel();
    harness.vm->setSelectedTaskID(tasks[2].id);
    // Qt updates a persistent index only through the model's row signals, so this one shows
    // whether the operations were announced correctly.
    QPersistentModelIndex charlie = model.index(2);

    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);

    // echo to the top, bravo gone, foxtrot and golf new after alpha.
    auto foxtrot = harness.task(DownloadStatus::queued, "foxtrot.txt");
    auto golf = harness.task(DownloadStatus::queued, "golf.txt");
    // The old order is alpha, bravo, charlie, delta, echo. Three operations lead to the new one:
    // bravo's row is removed, echo moves to the top, and the two new tasks go in together behind
    // alpha.
    harness.showTasks({tasks[4], tasks[0], foxtrot, golf, tasks[2], tasks[3]});
    EXPECT_EQ(rowNames(model), (std::vector<std::string>{"echo.bin", "alpha.zip", "foxtrot.txt", "golf.txt",
                                                         "charlie.pdf", "delta.mp3"}));
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(moved.count(), 1);
    ASSERT_EQ(inserted.count(), 1);  // one run of two
    // Arguments 1 and 2 of rowsInserted are the first and last new row, so the run covers rows 2
    // and 3.
    EXPECT_EQ(inserted.front().at(1).toInt(), 2);
    EXPECT_EQ(inserted.front().at(2).toInt(), 3);
    // Charlie starts at row 2, drops to 1 when bravo goes, returns to 2 when echo moves above it,
    // and ends at 4 after the two insertions.
    EXPECT_EQ(charlie.row(), 4);
    EXPECT_EQ(view.currentIndex().row(), 4);

    // Selecting a row sets the view model's task; when that task goes, the view model's new
    // choice (its first task) is drawn selected.
    view.selectionModel()->setCurrentIndex(model.index(1), QItemSelectionModel::ClearAndSelect);
    // The other direction: row 1 is alpha now, and the view's current row is written back as the
    // view model's selected task.
    EXPECT_EQ(harness.vm->selectedTaskID(), tasks[0].id);
    harness.showTasks({tasks[4], foxtrot});
    EXPECT_EQ(rowNames(model), (std::vector<std::string>{"echo.bin", "foxtrot.txt"}));
    EXPECT_EQ(harness.vm->selectedTaskID(), tasks[4].id);
    EXPECT_TRUE(model.isHighlighted(tasks[4].id));
    EXPECT_EQ(view.currentIndex().row(), 0);
    EXPECT_EQ(resets.count(), 0);

    // A list naming a task twice lists it once.
    harness.showTasks({foxtrot, tasks[4], foxtrot});
    // The first mention decides the place: foxtrot stays at row 0, and its second mention after
    // echo adds no row.
    EXPECT_EQ(rowNames(model), (std::vector<std::string>{"foxtrot.txt", "echo.bin"}));
}

TEST_F(TaskListTest, FollowsFilterAndSearch) {
    DownloadTaskListView view(*harness.vm, kTaskListAccent);
    auto& model = view.taskModel();
    harness.vm->setSelectedTaskID(tasks[0].id);
    // The query is in capitals and the file name is not, so this also checks that the search
    // ignores case.
    harness.vm->setSearchQuery("ECHO");
    EXPECT_EQ(rowNames(model), std::vector<std::string>{"echo.bin"});
    // The chosen task is filtered away: it stays chosen and no listed card is drawn selected or
    // current (the focus ring).
    EXPECT_EQ(harness.vm->selectedTaskID(), tasks[0].id);
    EXPECT_FALSE(model.isHighlighted(tasks[4].id));
    EXPECT_FALSE(view.selectionModel()->hasSelection());
    EXPECT_FALSE(view.currentIndex().isValid());
    // Cleared, the search shows it selected again.
    harness.vm->setSearchQuery("");
    EXPECT_EQ(harness.vm->selectedTaskID(), tasks[0].id);
    EXPECT_TRUE(model.isHighlighted(tasks[0].id));
    // The row is looked up by id because the view has to find the returning card again; its old
    // index went away with the row.
    EXPECT_EQ(view.currentIndex().row(), model.rowOf(tasks[0].id));
    // None of the five tasks is completed, so the list becomes empty. As with the search, the
    // filter hides the chosen card but leaves the choice itself in the view model, which lets it
    // be drawn again once all tasks are listed.
    harness.vm->setSelectedFilter(FetchSidebarFilter::of(FetchSidebarFilter::Kind::completed));
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(harness.vm->selectedTaskID(), tasks[0].id);
    EXPECT_FALSE(view.selectionModel()->hasSelection());
    harness.vm->setSelectedFilter(FetchSidebarFilter::all());
    EXPECT_EQ(model.rowCount(), 5);
    EXPECT_TRUE(model.isHighlighted(tasks[0].id));
    EXPECT_TRUE(view.selectionModel()->hasSelection());

    // Retried in the paused and failed list, the chosen task leaves it: the card moved into its
    // place is neither selected nor current.
    for (auto& t : tasks) t.status = DownloadStatus::failed;
    harness.showTasks(tasks);
    harness.vm->setSelectedFilter(FetchSidebarFilter::of(FetchSidebarFilter::Kind::pausedOrFailed));
    harness.vm->setSelectedTaskID(tasks[2].id);
    // Checks the starting point: the card must be current before it leaves, or the expectations
    // below would hold without testing anything.
    ASSERT_EQ(view.currentIndex().row(), model.rowOf(tasks[2].id));
    // Only the status changes. The record is still in the list handed over, but the filter no
    // longer accepts it, so its row is removed and four remain.
    tasks[2].status = DownloadStatus::downloading;
    harness.showTasks(tasks);
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_EQ(harness.vm->selectedTaskID(), tasks[2].id);
    // When the current row is removed, Qt's selection model moves the current index to a
    // neighbouring row by itself. That must neither show here nor travel back to the view model as
    // a new choice, which the id check above covers.
    EXPECT_FALSE(view.selectionModel()->hasSelection());
    EXPECT_FALSE(view.currentIndex().isValid());
}

// Working out the advice for a failed card is counted by the model through adviceRuns(). The test
// changes one input at a time and checks whether the count moves: other tasks' progress must not
// raise it, while a new error message or another language must.
TEST_F(TaskListTest, FailedCardAdviceIsWorkedOutOncePerMessageAndLog) {
    DownloadTaskListView view(*harness.vm, kTaskListAccent);
    auto& model = view.taskModel();
    tasks[2].status = DownloadStatus::failed;
    tasks[2].errorMessage = "HTTP 403";
    harness.showTasks(tasks);
    ASSERT_TRUE(model.contentAt(2)->recovery);
    EXPECT_EQ(model.adviceRuns(), 1);

    // Progress of the others and language changes of nothing else leave the advice alone.
    tasks[0].downloadedBytes = 10;
    harness.showTasks(tasks);
    // Called for its effect alone: it asks for the card's content again, which would raise the
    // count if the stored advice were not reused.
    model.contentAt(2);
    EXPECT_EQ(model.adviceRuns(), 1);

    tasks[2].errorMessage = "HTTP 410";
    harness.showTasks(tasks);
    model.contentAt(2);
    EXPECT_EQ(model.adviceRuns(), 2);

    harness.vm->setLanguage(zanth::ZanthLanguage::tr);
    // The label shows that the content was rebuilt in Turkish. The third run shows that the advice
    // depends on the language too: text kept from the English card would be out of place here.
    EXPECT_EQ(model.contentAt(2)->statusLabel, "Hata");
    EXPECT_EQ(model.adviceRuns(), 3);
}

// A card's Remove clicked while reports stream in removes that card's download: a report
// between the press and the release that moves the cards (one leaving the Active list above it,
// one added above it) neither drops the click nor gives it to the card that slid under the pointer.
// The menu key and Shift+F10 open the selected card's menu over that card, as a secondary click
// does; other keys near them open nothing.
TEST_F(TaskListTest, TheMenuKeysOpenTheSelectedCardsMenu) {
    DownloadTaskListView view(*harness.vm, kTaskListAccent);
    view.resize(600, 260);
    view.show();
    test::settleLayout();
    harness.vm->setSelectedTaskID(tasks[3].id);
    // The keys are sent to the view itself, and the selected card, not the pointer's position,
    // decides which menu opens.
    view.setFocus();
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool opens;
    };
    const Case cases[] = {
        {"menu key", Qt::Key_Menu, Qt::NoModifier, true},
        {"Shift+F10", Qt::Key_F10, Qt::ShiftModifier, true},
        {"F10 alone", Qt::Key_F10, Qt::NoModifier, false},
        {"Ctrl+Shift+F10", Qt::Key_F10, Qt::ShiftModifier | Qt::ControlModifier, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<zanth::ZanthUUID, QPoint>> opened;
        // The lambda holds a reference to this round's vector, so it is disconnected before the
        // round ends; otherwise the next key would also write into a vector that no longer exists.
        const QMetaObject::Connection listening =
            QObject::connect(&view, &DownloadTaskListView::taskContextMenuRequested,
                             [&opened](const zanth::ZanthUUID& id, const QPoint& at) { opened.emplace_back(id, at); });
        QTest::keyClick(&view, c.key, c.modifiers);
        QCoreApplication::processEvents();
        QObject::disconnect(listening);
        // Exactly one request for an opening key, so a key handled twice fails here as well as one
        // that is ignored.
        ASSERT_EQ(opened.size(), c.opens ? 1u : 0u);
        if (!c.opens) continue;
        EXPECT_EQ(opened.front().first, tasks[3].id);
        // The signal carries a global position while visualRect() is in viewport coordinates, so
        // the point is mapped back before the two are compared.
        const QRect card = view.visualRect(view.taskModel().index(view.taskModel().rowOf(tasks[3].id)));
        EXPECT_TRUE(card.contains(view.viewport()->mapFromGlobal(opened.front().second)))
            << "opened away from the selected card";
    }
}

// Each case builds its own harness and view, so no fixture is used and the application that
// widgets need is set up first. The button is pressed, five reports arrive while it is held, and
// it is released at the same point; the download pressed must go and the others must stay.
TEST(TaskListClicks, AClickDuringReportsActsOnTheCardPressed) {
    test::viewsApplication();
    struct Case {
        const char* name;
        // Edits the task list in place before it is shown again; the number is the step, from 0 to
        // 4.
        std::function<void(std::vector<DownloadTaskRecord>&, int)> report;
    };
    const std::vector<Case> cases{
        {"every card moves on",
         [](auto& list, int) {
             for (auto& t : list) t.downloadedBytes += 10;
         }},
        {"the card above completes",
         [](auto& list, int step) {
             for (auto& t : list) t.downloadedBytes += 10;
             // Step 2 lies in the middle, so ordinary reports come both before and after the cards
             // shift. Bravo no longer fits the Active filter, and the cards below it move up by
             // one.
             if (step == 2) list[1].status = DownloadStatus::completed;
         }},
        {"a download is added above",
         [](auto& list, int step) {
             for (auto& t : list) t.downloadedBytes += 10;
             if (step == 2) {
                 auto added = list.front();
                 // The copy needs an id of its own: with alpha's it would be the same task listed
                 // twice and would add no card.
                 added.id = zanth::ZanthUUID::random();
                 added.fileName = "foxtrot.bin";
                 list.insert(list.begin(), added);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewModelHarness harness;
        std::vector<DownloadTaskRecord> tasks;
        for (const char* name : {"alpha.zip", "bravo.iso", "charlie.pdf", "delta.mp3", "echo.bin"}) {
            auto t = harness.task(DownloadStatus::downloading, name);
            // Large enough that the 10 bytes added in each step leave every download far from its
            // end.
            t.totalBytes = 100'000;
            tasks.push_back(t);
        }
        harness.showTasks(tasks);
        // This filter makes a completed card leave the list, which the second case relies on.
        harness.vm->setSelectedFilter(FetchSidebarFilter::of(FetchSidebarFilter::Kind::active));
        DownloadTaskListView view(*harness.vm, kTaskListAccent);
        view.resize(640, 700);
        view.show();
        test::settleLayout();
        // A copy, not a reference: the third case inserts at the front, after which tasks[3] is
        // another download and references into the vector may no longer be valid.
        const DownloadTaskRecord pressed = tasks[3];
        const QModelIndex index = view.taskModel().index(view.taskModel().rowOf(pressed.id));
        QStyleOptionViewItem option;
        // The card works out its buttons from the rectangle and the layout direction, so both are
        // taken from the view to match what is on screen.
        option.rect = view.visualRect(index);
        option.direction = view.layoutDirection();
        const QRect buttons = view.card().actionButtonsRect(option, index);
        // Six pixels in from the right edge falls inside that button. The point is computed once
        // and used for press and release alike, so the pointer stays still while the cards move
        // beneath it.
        const QPoint trash(buttons.right() - 6, buttons.center().y());  // Remove is the last button
        QTest::mousePress(view.viewport(), Qt::LeftButton, {}, trash);
        for (int step = 0; step < 5; ++step) {
            c.report(tasks, step);
            harness.showTasks(tasks);
            // Lets the view lay itself out after every report while the button is still down;
            // without this, the cards might not have moved before the release.
            test::settleLayout(1);
        }
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, trash);
        ASSERT_TRUE(test::pumpUntil([&] { return !harness.coordinator->task(pressed.id); }))
            << "the pressed card's download stays";
        // The coordinator also keeps the completed task, and the size includes the added one: 4
        // tasks are left in the first two cases and 5 in the third.
        EXPECT_EQ(harness.coordinator->currentTasks().size(), tasks.size() - 1) << "another card was removed too";
    }
}

// Draws the card states side by side and saves a picture in each of two languages. Nothing is
// compared here; the pictures are for looking at.
TEST_F(TaskListTest, PNGOfTheList) {
    tasks[0].status = DownloadStatus::completed;
    tasks[0].downloadedBytes = 1000;
    tasks[0].elapsedDurationSeconds = 12;
    // The two segments split the 1000 bytes at 500. With 300 bytes done in the first and all 500
    // in the second, they add up to the 800 set below.
    tasks[1].segments = {{0, 0, 499, 300, SegmentStatus::active}, {1, 500, 999, 500, SegmentStatus::completed}};
    tasks[1].downloadedBytes = 800;
    tasks[2].status = DownloadStatus::failed;
    tasks[2].errorMessage = "Connection reset by peer";
    tasks[3].status = DownloadStatus::paused;
    tasks[3].playlistTitle = "Mixtape";
    tasks[3].playlistIndex = 7;
    harness.showTasks(tasks);
    harness.vm->setSelectedTaskID(tasks[1].id);
    // Declared before the view, which becomes its child: the view is then destroyed first and
    // leaves its parent. The other way round, the parent would delete an object that lives on the
    // stack.
    QWidget ground;
    ground.setAutoFillBackground(true);
    QPalette palette = ground.palette();
    palette.setColor(QPalette::Window, QColor(12, 28, 38));
    ground.setPalette(palette);
    ground.resize(680, 560);
    DownloadTaskListView view(*harness.vm, kTaskListAccent, &ground);
    view.setGeometry(10, 10, 660, 540);
    ground.show();
    test::settleLayout();
    test::saveViewPNG(ground, "task-list-en");
    harness.vm->setLanguage(zanth::ZanthLanguage::tr);
    test::settleLayout();
    test::saveViewPNG(ground, "task-list-tr");
}

}  // namespace
}  // namespace fetchwell
