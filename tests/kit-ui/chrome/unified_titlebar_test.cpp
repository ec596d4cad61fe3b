/*
 * Exercises the kit's titlebar from the numbers up: first the metric arithmetic, then real windows
 * measured, reconfigured, pressed and double-clicked. Measured button positions become clearances,
 * which an observer puts in a store, and headers and sidebars take their margins from that store.
 * Double-clicks are tested in two halves: a provider set in-process answers at once, while a fake
 * gsettings placed first on PATH answers through the event loop. The gsettings tests talk to that
 * script through files in a temporary folder, where a file's appearance is the signal to go on.
 * Handlers and providers installed by a test are global to the kit, so the tests that set them
 * also clear them.
 */
#include "kit-ui/chrome/ZanthUnifiedTitlebar.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "tests/kit-ui/chrome/ChromeTestSupport.h"
#include "tests/support/ChildSignals.h"

namespace zanth {
namespace {

using M = ZanthUnifiedTitlebarMetrics;

class UnifiedTitlebarTest : public test::ChromeTest {};

// Feeds the calculation plain numbers, so the fallbacks and rounding are checked without a window.
// The expected values are, in order, the left clearance, the buttons' centre, their bottom edge,
// the top clearance and the full-screen flag.
TEST_F(UnifiedTitlebarTest, Calculate) {
    struct Case {
        double maxX, centerY, bottomY;
        bool fullScreen;
        M expected;
    };
    // Each unusable measurement has its own fallback, and the top clearance is derived after it: a
    // bottom of 0 becomes 23, and 23 + 14 gives 37. In the fourth row 80 + 14 is already whole,
    // while 26.5 + 14 = 40.5 is raised to 41 and the centre stays 20.5. Full screen ignores the
    // measurements: the 16 passed in becomes both clearances and the bottom is 0.
    const std::vector<Case> cases{
        {0, 0, 0, false, {93, 26, 23, 37, false}},             // nothing measured
        {68.2, 26, 32, false, {83, 26, 32, 46, false}},        // ceil(68.2 + 14), ceil(32 + 14)
        {-5, -1, -3, false, {93, 26, 23, 37, false}},          // negatives fall back
        {80, 20.5, 26.5, false, {94, 20.5, 26.5, 41, false}},  // only the ceil values are raised
        {80, 20, 30, true, {16, 26, 0, 16, true}},             // full screen
    };
    for (const Case& c : cases) {
        EXPECT_EQ(M::calculate(c.maxX, c.centerY, c.bottomY, c.fullScreen, 16, 14, 14), c.expected) << c.maxX;
    }
}

TEST_F(UnifiedTitlebarTest, MeasuresTheKitButtonsAndSkipsHiddenOnes) {
    QMainWindow window;
    window.resize(800, 500);
    zanthConfigureUnifiedTitlebar(&window, ZanthUnifiedTitlebarMode::unifiedHeader);
    window.show();
    // The buttons are found as a descendant of the window because configuring it creates them; the
    // test never builds any itself.
    auto* buttons = window.findChild<ZanthWindowButtons*>();
    ASSERT_NE(buttons, nullptr);
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    // Three 12 px buttons 8 apart from x 20 (to 72), centred at y 26.
    EXPECT_EQ(zanthMeasureTitlebarMetrics(&window), (M{86, 26, 32, 46, false}));

    buttons->button(ZanthWindowButtons::zoom)->hide();
    buttons->button(ZanthWindowButtons::minimize)->hide();
    // Hiding a button only schedules a new layout. Activating it here moves the remaining button
    // into place before the measurement, with no event loop run. Close alone then spans x 20 to
    // 32.
    buttons->layout()->activate();
    EXPECT_EQ(zanthMeasureTitlebarMetrics(&window), (M{46, 26, 32, 46, false}));  // close only: ceil(32 + 14)

    // With the whole group hidden there is nothing to measure, so the result is the same as the
    // first row of Calculate.
    buttons->hide();
    EXPECT_EQ(zanthMeasureTitlebarMetrics(&window), (M{93, 26, 23, 37, false}));
}

TEST_F(UnifiedTitlebarTest, ToolbarIdentity) {
    QMainWindow window;
    auto* foreign = new QToolBar("host", &window);
    window.addToolBar(foreign);
    zanthConfigureUnifiedTitlebar(&window, ZanthUnifiedTitlebarMode::unifiedHeader);
    // Configuring a second time must reuse what the first call made. Another toolbar here would
    // bring the count below to 3 instead of the host's one plus the kit's one.
    zanthConfigureUnifiedTitlebar(&window, ZanthUnifiedTitlebarMode::unifiedHeader);
    const auto bars = window.findChildren<QToolBar*>();
    EXPECT_EQ(bars.size(), 2);
    QToolBar* ours = zanthUnifiedTitlebarToolbar(&window);
    ASSERT_NE(ours, nullptr);
    EXPECT_EQ(ours->objectName().toStdString(), "com.morrowvane.unifiedTitlebar");
    EXPECT_FALSE(ours->isMovable());
    EXPECT_TRUE(ours->actions().isEmpty());

    // Leaving unifiedHeader must take the kit's toolbar out of the window within the call, since
    // the child list is read with no events processed in between. The host's own toolbar has to
    // survive, and the window buttons must not be created a second time.
    zanthConfigureUnifiedTitlebar(&window, ZanthUnifiedTitlebarMode::fullHeightSidebar);
    EXPECT_EQ(zanthUnifiedTitlebarToolbar(&window), nullptr);
    EXPECT_EQ(window.findChildren<QToolBar*>(), QList<QToolBar*>{foreign});
    EXPECT_EQ(window.findChildren<ZanthWindowButtons*>().size(), 1);
}

// In both modes the content fills the window up to its top, inside the kit's thin frame: no
// empty strip pushes it down and the window buttons float over it.
TEST_F(UnifiedTitlebarTest, ContentStartsAtTheTopInBothModes) {
    for (const auto mode : {ZanthUnifiedTitlebarMode::unifiedHeader, ZanthUnifiedTitlebarMode::fullHeightSidebar}) {
        SCOPED_TRACE(mode == ZanthUnifiedTitlebarMode::unifiedHeader ? "unifiedHeader" : "fullHeightSidebar");
        QMainWindow window;
        window.resize(600, 400);
        auto* central = new QWidget(&window);
        window.setCentralWidget(central);
        zanthConfigureUnifiedTitlebar(&window, mode);
        window.show();
        // Forces the pending layout through, so the central widget's geometry is final when it is
        // compared.
        window.layout()->activate();
        EXPECT_EQ(central->geometry(), window.contentsRect());
        EXPECT_LE(central->geometry().top(), 5);
        EXPECT_GE(central->geometry().top(), 1);  // the frame the window resizes from
        // Only unifiedHeader has a toolbar, and it must take no space. Its toggle action is hidden
        // too, so that the main window's context menu offers no way to show it.
        if (QToolBar* bar = zanthUnifiedTitlebarToolbar(&window)) {
            EXPECT_FALSE(bar->isVisible());
            EXPECT_FALSE(bar->toggleViewAction()->isVisible());
        }
        EXPECT_EQ(zanthUnifiedTitlebarToolbar(&window) != nullptr, mode == ZanthUnifiedTitlebarMode::unifiedHeader);
    }
}

// Presses on the content near an edge (a scroll bar at the window's side) stay the content's;
// only the kit's frame resizes the window.
TEST_F(UnifiedTitlebarTest, OnlyTheKitsFrameResizes) {
    std::vector<Qt::Edges> resizes;
    // Stands in for the window system and records each resize request, so the test can tell a
    // press that reached the frame from one that the content kept.
    zanthSetSystemResizeHandler([&](QWindow*, Qt::Edges edges) {
        resizes.push_back(edges);
        return true;  // a window manager that resizes
    });
    QMainWindow window;
    window.resize(400, 300);
    auto* scroll = new QScrollArea(&window);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* tall = new QWidget;
    // Ten times the window's height, so the scroll bar is needed and its handle is short and sits
    // at the top. The middle of the bar is then groove, and a press there changes the value.
    tall->setFixedSize(300, 3000);
    scroll->setWidget(tall);
    window.setCentralWidget(scroll);
    zanthConfigureUnifiedTitlebar(&window, ZanthUnifiedTitlebarMode::fullHeightSidebar);
    window.show();
    window.layout()->activate();
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());

    // 3 px inside the content's right edge: the scroll bar's groove below its handle pages down.
    const QRect content = window.contentsRect();
    // The point is chosen in window coordinates and mapped into the bar, because the press is sent
    // to the bar directly. The check after it guards against a layout where the bar isn't under
    // that point.
    const QPoint onBar = bar->mapFrom(&window, QPoint(content.right() - 2, content.center().y()));
    ASSERT_TRUE(bar->rect().contains(onBar));
    QTest::mousePress(bar, Qt::LeftButton, {}, onBar);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, onBar);
    EXPECT_GT(bar->value(), 0);
    EXPECT_TRUE(resizes.empty());

    struct Case {
        QPoint at;
        Qt::Edges edges;
    };
    const int w = window.width();
    const int h = window.height();
    // For a 400 by 300 window the first point is (398, 150) and the fourth is (399, 299). The last
    // one, (2, 8), is deeper than the frame is thick at the top yet still counts as the corner:
    // near a corner the side's frame also takes the top edge, which makes diagonal resizing easier
    // to hit.
    const Case cases[] = {
        {{w - 2, h / 2}, Qt::RightEdge},
        {{1, h / 2}, Qt::LeftEdge},
        {{w / 2, 0}, Qt::TopEdge},
        {{w - 1, h - 1}, Qt::RightEdge | Qt::BottomEdge},
        {{2, 8}, Qt::LeftEdge | Qt::TopEdge},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zanthResizeFrameEdges(&window, c.at), c.edges) << c.at.x() << "," << c.at.y();
    }
    QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(w - 2, h / 2));
    // Comparing the whole list shows that this press made exactly one request and that nothing
    // earlier added another.
    EXPECT_EQ(resizes, std::vector<Qt::Edges>{Qt::RightEdge});
    EXPECT_EQ(zanthResizeFrameEdges(&window, content.center()), Qt::Edges());

    // Maximised, there is no frame and nothing resizes.
    window.showMaximized();
    EXPECT_EQ(window.contentsMargins(), QMargins());
    EXPECT_EQ(zanthResizeFrameEdges(&window, QPoint(w - 2, h / 2)), Qt::Edges());
    // The handler refers to the local list of resizes, so it is removed before that list goes out
    // of scope.
    zanthSetSystemResizeHandler({});
}

TEST_F(UnifiedTitlebarTest, DoubleClickSetting) {
    struct Case {
        std::optional<std::string> setting;
        ZanthTitlebarDoubleClick expected;
    };
    // No setting and an unknown value such as "lower" both end as maximize.
    const std::vector<Case> cases{
        {std::nullopt, ZanthTitlebarDoubleClick::maximize}, {"toggle-maximize", ZanthTitlebarDoubleClick::maximize},
        {"minimize", ZanthTitlebarDoubleClick::minimize},   {"none", ZanthTitlebarDoubleClick::none},
        {"lower", ZanthTitlebarDoubleClick::maximize},
    };
    QObject context;
    for (const Case& c : cases) {
        zanthSetTitlebarDoubleClickProvider([&] { return c.setting; });
        std::optional<ZanthTitlebarDoubleClick> answer;
        // With a provider set, the callback runs before the request returns, so no events are
        // pumped here. If it didn't run, the empty optional would differ from every expected
        // value.
        zanthRequestTitlebarDoubleClickAction(&context, [&](ZanthTitlebarDoubleClick action) { answer = action; });
        EXPECT_EQ(answer, c.expected) << c.setting.value_or("(none)");
    }
    // The provider refers to the loop's case, which is gone by now. With none set, requests go to
    // gsettings, which the TitlebarSettingTest cases depend on.
    zanthSetTitlebarDoubleClickProvider(nullptr);

    QWidget window;
    window.show();
    ZanthWindowDragArea::performDoubleClick(&window, ZanthTitlebarDoubleClick::none);
    EXPECT_FALSE(window.isMaximized() || window.isMinimized());
    ZanthWindowDragArea::performDoubleClick(&window, ZanthTitlebarDoubleClick::maximize);
    EXPECT_TRUE(window.isMaximized());
    // Maximize is a toggle: the same action on a maximised window restores it.
    ZanthWindowDragArea::performDoubleClick(&window, ZanthTitlebarDoubleClick::maximize);
    EXPECT_FALSE(window.isMaximized());
    ZanthWindowDragArea::performDoubleClick(&window, ZanthTitlebarDoubleClick::minimize);
    EXPECT_TRUE(window.isMinimized());
}

// The desktop's setting comes from gsettings on PATH. The stand-in records the signal mask it
// started with and then waits until the test lets it answer.
class TitlebarSettingTest : public UnifiedTitlebarTest {
protected:
    void SetUp() override {
        UnifiedTitlebarTest::SetUp();
        // The shell reads its own mask with a builtin, before it forks anything: a shell blocks
        // every signal around a fork of its own.
        fetchwell::test::writeScript(folder_ / "gsettings",
                                     "here=\"${0%/*}\"\n"
                                     "while IFS= read -r line; do\n"
                                     "  case $line in SigBlk:*) printf '%s\\n' \"$line\" > \"$here/mask.part\";; esac\n"
                                     "done < /proc/self/status\n"
                                     "printf '%s ' \"$@\" > \"$here/arguments\"\n"
                                     "mv \"$here/mask.part\" \"$here/mask\"\n"
                                     "while [ ! -e \"$here/answer\" ]; do sleep 0.01; done\n"
                                     "cat \"$here/answer\"\n"
                                     "exit \"$(cat \"$here/status\" 2>/dev/null || echo 0)\"");
    }
    // Lets the stand-in print `text` and exit with `status`.
    void answer(std::string_view text, int status = 0) {
        // The status goes first because the script reads it as soon as the answer appears. The
        // answer is renamed into place, so the polling script can't print half of it.
        fetchwell::test::writeFile(folder_ / "status", std::to_string(status));
        fetchwell::test::writeFile(folder_ / "answer.part", text);
        std::filesystem::rename(folder_ / "answer.part", folder_ / "answer");
    }
    // Clears the last round's files. A leftover "answer" would let the next script finish at once,
    // and a leftover "mask" would make it look started too early. Removing a file that doesn't
    // exist is no error, so this also works before the first round.
    void forget() {
        for (const char* name : {"answer", "status", "mask", "arguments"}) std::filesystem::remove(folder_ / name);
    }
    // Runs the event loop between checks, because the reply from gsettings and the window's
    // reaction are delivered through it. A plain wait would block the very thing it waits for.
    static bool pumpUntil(const std::function<bool()>& done) {
        return fetchwell::test::waitUntil([&] {
            QCoreApplication::processEvents();
            return done();
        });
    }

    // Must stay declared before path_, whose initialiser uses it. The folder goes in front of the
    // old PATH, so the fake gsettings is found first while the script still finds mv, sleep and
    // cat.
    std::filesystem::path folder_ = fetchwell::test::makeTempDir("gsettings");
    fetchwell::test::ScopedEnv path_{"PATH", folder_.string() + ":" + qEnvironmentVariable("PATH").toStdString()};
};

// The window keeps running while gsettings is slow to answer; the action follows once it does,
// and the program starts with none of the GUI thread's blocked signals.
TEST_F(TitlebarSettingTest, ADoubleClickNeverWaitsForTheDesktopsSetting) {
    // Keeps the thread's own mask, to be restored right after the double-click, so the rest of the
    // test runs with its usual signals.
    sigset_t before;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &before);
    fetchwell::test::blockInterruptAndTerminate();  // as the application's GUI thread does

    QWidget window;
    auto* strip = new ZanthWindowDragArea(&window);
    strip->resize(200, 40);
    window.resize(400, 300);
    window.show();
    QTest::mouseDClick(strip, Qt::LeftButton, {}, QPoint(100, 20));
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);

    // gsettings has started and waits; the window's event loop goes on meanwhile.
    ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(folder_ / "mask"); }));
    bool ticked = false;
    // A zero timer fires only if the event loop turns, so the tick shows the window is alive while
    // the script still holds back its answer.
    QTimer::singleShot(0, &window, [&] { ticked = true; });
    ASSERT_TRUE(pumpUntil([&] { return ticked; }));
    EXPECT_FALSE(window.isMaximized() || window.isMinimized());

    // Minimize is used because it differs from the default, maximize, so a fallback can't pass for
    // the real answer.
    answer("'minimize'\n");
    ASSERT_TRUE(pumpUntil([&] { return window.isMinimized(); }));
    EXPECT_EQ(fetchwell::test::readFile(folder_ / "arguments"),
              "get org.gnome.desktop.wm.preferences action-double-click-titlebar ");
    // The script's own SigBlk line must have none of the ordinary signals set, although they were
    // blocked in this thread during the double-click.
    const std::uint64_t blocked = fetchwell::test::statusMask(fetchwell::test::readFile(folder_ / "mask"), "SigBlk");
    EXPECT_EQ(blocked & fetchwell::test::kOrdinarySignals, 0U);
}

// What gsettings answers, and what the double-click does with it.
TEST_F(TitlebarSettingTest, TheAnswerDecidesTheAction) {
    struct Case {
        std::string output;
        int status;
        ZanthTitlebarDoubleClick expected;
    };
    // The output carries the single quotes that gsettings prints around strings, and they must be
    // stripped before matching. In the fourth row the text is valid but the exit status is 1, so
    // the text is ignored.
    const std::vector<Case> cases{
        {"'minimize'\n", 0, ZanthTitlebarDoubleClick::minimize},
        {"'none'\n", 0, ZanthTitlebarDoubleClick::none},
        {"'toggle-maximize'\n", 0, ZanthTitlebarDoubleClick::maximize},
        {"'minimize'\n", 1, ZanthTitlebarDoubleClick::maximize},  // a failed read is the default
        {"", 0, ZanthTitlebarDoubleClick::maximize},
    };
    QObject context;
    for (const Case& c : cases) {
        forget();
        std::optional<ZanthTitlebarDoubleClick> got;
        zanthRequestTitlebarDoubleClickAction(&context, [&](ZanthTitlebarDoubleClick action) { got = action; });
        // Waits for this round's script to start before answering it.
        ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(folder_ / "mask"); }));
        answer(c.output, c.status);
        ASSERT_TRUE(pumpUntil([&] { return got.has_value(); })) << c.output;
        EXPECT_EQ(*got, c.expected) << c.output << " exit " << c.status;
    }
}

// A gsettings that never answers, and whatever it started, is killed once its patience is over;
// the double-click then does the default.
TEST_F(TitlebarSettingTest, ASettingThatNeverComesIsKilledWithWhatItStarted) {
    // Replaces the script from SetUp. It records its own process id and that of a background
    // sleep, then waits on the sleep, so two processes are alive and neither ever prints an
    // answer.
    fetchwell::test::writeScript(folder_ / "gsettings",
                                 "here=\"${0%/*}\"\n"
                                 "sleep 600 &\n"
                                 "printf '%s %s' \"$$\" \"$!\" > \"$here/pids.part\"\n"
                                 "mv \"$here/pids.part\" \"$here/pids\"\n"
                                 "wait\n");
    QObject context;
    std::optional<ZanthTitlebarDoubleClick> got;
    zanthRequestTitlebarDoubleClickAction(&context, [&](ZanthTitlebarDoubleClick action) { got = action; });
    ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(folder_ / "pids"); }));
    ASSERT_TRUE(pumpUntil([&] { return got.has_value(); }));
    EXPECT_EQ(*got, ZanthTitlebarDoubleClick::maximize);
    // Gone, or only a zombie left for whoever adopted it.
    const auto ended = [](const std::string& pid) {
        std::string stat;
        try {
            stat = fetchwell::test::readFile("/proc/" + pid + "/stat");
        } catch (...) {
            return true;
        }
        const auto close = stat.rfind(')');
        return stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
    };
    // The file holds two ids, such as "412 413": the shell's before the space and the sleep's
    // after it. Both must end, since killing only the shell would leave the sleep running.
    const std::string pids = fetchwell::test::readFile(folder_ / "pids");
    const std::string shell = pids.substr(0, pids.find(' '));
    const std::string started = pids.substr(pids.find(' ') + 1);
    EXPECT_TRUE(fetchwell::test::waitUntil([&] { return ended(shell) && ended(started); }))
        << "gsettings " << shell << ", its child " << started;
}

TEST_F(UnifiedTitlebarTest, ObserverReportsOnlyChangesAndHeaderFollows) {
    QMainWindow window;
    window.resize(800, 500);
    zanthConfigureUnifiedTitlebar(&window, ZanthUnifiedTitlebarMode::fullHeightSidebar);
    ZanthTitlebarMetricsStore store;
    // The spy is attached before the observer exists, so the observer's first report is counted as
    // change 1.
    QSignalSpy changes(&store, &ZanthTitlebarMetricsStore::metricsChanged);
    auto* central = new QWidget(&window);
    auto* header = new ZanthUnifiedHeaderBar(&store, 52, 12, 0, Qt::transparent, central);
    auto* sidebar = new QWidget(central);
    zanthSidebarTitlebarClearance(sidebar, &store, 4);
    window.setCentralWidget(central);
    window.show();
    ZanthTitlebarObserver observer(&window, &store);
    const int reports = observer.reportCount();
    EXPECT_EQ(store.metrics(), (M{86, 26, 32, 46, false}));
    EXPECT_EQ(changes.count(), 1);
    window.resize(900, 600);  // the buttons stay where they are: nothing new to report
    observer.reportCurrentMetrics();
    EXPECT_EQ(observer.reportCount(), reports);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(header->contentsMargins().left(), 86);
    // The top clearance of 46 plus the 4 passed for this sidebar.
    EXPECT_EQ(sidebar->contentsMargins().top(), 50);

    // The observer must notice the hiding by itself and at once: no report is requested and no
    // events are pumped before the store and the header are checked.
    window.findChild<ZanthWindowButtons*>()->hide();
    EXPECT_EQ(store.metrics(), (M{93, 26, 23, 37, false}));
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(header->contentsMargins().left(), 93);
}

}  // namespace
}  // namespace zanth
