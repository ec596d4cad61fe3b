/*
 * Checks where a floating panel opens, how it is dismissed, and how a drag moves it or tears
 * something off a window. Input is synthetic: the base fixture's helpers send events straight to a
 * widget, while the pointer's screen position comes from provider callbacks that the tests
 * control. The draggable fixture builds a panel with several kinds of child and turns its
 * callbacks into log lines, so their order can be compared as well as their content. A drag is a
 * press, a change of the pointer variable, a move event and a release; the variable has to change
 * before the event that should see it.
 */
#include "kit-ui/chrome/ZanthFloatingPanel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>

#include "tests/kit-ui/chrome/ChromeTestSupport.h"

namespace zanth {
namespace {

class FloatingPanelTest : public test::ChromeTest {
protected:
    // sendEvent delivers at once, so the effect can be checked on the next line. A move has no
    // button of its own and reports the held one in buttons, as Qt does for real moves.
    static void send(QWidget* to, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, QPointF(local), QPointF(to->mapToGlobal(local)), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(to, &e);
    }
    static void press(QWidget* to) { send(to, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton); }
    // The local point is the same for repeated moves. The distance of a drag is set through the
    // pointer provider, so change that before calling this.
    static void drag(QWidget* to) { send(to, QEvent::MouseMove, {6, 6}, Qt::LeftButton); }
    // The left button is already up when a release arrives, so no held button is passed.
    static void release(QWidget* to) { send(to, QEvent::MouseButtonRelease, {5, 5}, Qt::NoButton); }
    static void escape(QWidget* to) {
        QKeyEvent e(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(to, &e);
    }
};

// A panel that fits keeps its top edge on screen; one taller than the screen keeps its bottom 24
// above the screen's bottom, or higher when raising it 40 above the centre leaves more.
TEST_F(FloatingPanelTest, CentredOriginKeepsTheTopOfAPanelThatFitsAndTheBottomOfOneThatDoesNot) {
    struct Case {
        QRect available;
        QSize size;
        QPoint expected;
    };
    // Sideways it is plain centring: (1000 - 300) / 2 = 350. Vertically the first case gives (800
    // - 200) / 2 - 40 = 260, while a height of 240 in 260 of room would give 30 + 10 - 40 = 0 and
    // is held at 30. The two rules for a panel that is too tall meet at an excess of 32: 332 in
    // 300 gives -16 - 40 = -56, and also 300 - 24 - 332 = -56.
    const std::vector<Case> cases{
        {{0, 0, 1000, 800}, {300, 200}, {350, 260}},    // 40 above the centre
        {{0, 0, 1000, 300}, {300, 200}, {350, 10}},     // a short screen
        {{0, 30, 1000, 260}, {300, 240}, {350, 30}},    // taller than the room: the top edge wins
        {{100, 50, 400, 300}, {200, 100}, {200, 110}},  // an offset screen
        {{0, 30, 1000, 260}, {300, 260}, {350, 30}},    // exactly as tall as the room: still its top
        // Taller than the room by more than 32: the bottom 24 above the room's bottom.
        {{0, 0, 1000, 300}, {300, 400}, {350, -124}},
        {{0, 30, 1000, 260}, {300, 293}, {350, -27}},
        {{100, 50, 400, 300}, {200, 900}, {200, -574}},
        // Taller by 32 or less: 40 above the centre leaves the bottom higher than that.
        {{0, 0, 1000, 300}, {300, 320}, {350, -50}},
        {{0, 0, 1000, 300}, {300, 332}, {350, -56}},
    };
    for (const Case& c : cases) {
        const QPoint origin = ZanthFloatingPanelController::centredOrigin(c.available, c.size);
        EXPECT_EQ(origin, c.expected) << c.available.height() << "/" << c.size.height();
        // Uses y plus height because QRect::bottom() is one less than that and would turn the
        // expected 24 into 23.
        const int bottomGap = c.available.y() + c.available.height() - (origin.y() + c.size.height());
        // With a smaller excess the other rule wins and the gap grows: a height of 320 in 300
        // leaves 300 - (-50 + 320) = 30.
        if (c.size.height() > c.available.height() + 32) {
            EXPECT_EQ(bottomGap, 24) << c.size.height();
        }
    }
}

TEST_F(FloatingPanelTest, AnchorCentringEscapeToggleAndDismiss) {
    // A running total for the whole test, so a dismissal reported twice would shift the later
    // counts too.
    int dismissed = 0;
    ZanthFloatingPanelController controller(QSize(240, 120), false, [&] { ++dismissed; });
    controller.hide();  // never shown: still reported
    EXPECT_EQ(dismissed, 1);

    const auto content = [] { return new QLabel("panel"); };
    // The anchor ends at 400 + 30 = 430, so a panel 120 high that ends there starts at 310.
    controller.show(true, QRect(100, 400, 50, 30), content);
    ASSERT_TRUE(controller.isVisible());
    // The bottom-left corners meet; centring is ignored.
    EXPECT_EQ(controller.panel()->pos(), QPoint(100, 400 + 30 - 120));
    EXPECT_TRUE(controller.panel()->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(controller.panel()->windowType(), Qt::Tool);

    QScreen* screen = QGuiApplication::primaryScreen();
    // With no anchor the panel is centred on the pointer's screen. Fixing the pointer there makes
    // the expected origin independent of the real mouse.
    controller.pointerProvider = [screen] { return screen->geometry().center(); };
    controller.toggle(true, std::nullopt, content);  // visible: hides
    EXPECT_FALSE(controller.isVisible());
    EXPECT_EQ(dismissed, 2);
    controller.toggle(true, std::nullopt, content);
    EXPECT_TRUE(controller.isVisible());
    EXPECT_EQ(controller.panel()->pos(),
              ZanthFloatingPanelController::centredOrigin(screen->availableGeometry(), QSize(240, 120)));
    EXPECT_EQ(controller.panel()->findChildren<QLabel*>().size(), 1);  // the old content is gone

    escape(controller.panel());
    EXPECT_FALSE(controller.isVisible());
    EXPECT_EQ(dismissed, 3);
}

TEST_F(FloatingPanelTest, DismissOnResignKey) {
    for (bool dismissOnResign : {false, true}) {
        int dismissed = 0;
        ZanthFloatingPanelController controller(QSize(100, 80), dismissOnResign, [&] { ++dismissed; });
        controller.show(false, std::nullopt, [] { return new QLabel("x"); });
        // Sent by hand, so no other window has to take the focus for the panel to see a
        // deactivation.
        QEvent deactivate(QEvent::WindowDeactivate);
        QCoreApplication::sendEvent(controller.panel(), &deactivate);
        EXPECT_EQ(controller.isVisible(), !dismissOnResign);
        EXPECT_EQ(dismissed, dismissOnResign ? 1 : 0);
    }
}

// Adds a shown panel at 300,200 with a text field, a slider, a button and a plain label, which
// differ in how they treat a press. Tests set pointer_, send events to a child and read log_ and
// the panel's position.
class DraggablePanelTest : public FloatingPanelTest {
protected:
    void SetUp() override {
        FloatingPanelTest::SetUp();  // the application first: the panel is a widget
        holder_ = std::make_unique<ZanthDraggableFloatingPanel>();
        auto* layout = new QVBoxLayout(holder_.get());
        field_ = new QLineEdit(holder_.get());
        slider_ = new QSlider(Qt::Horizontal, holder_.get());
        button_ = new QPushButton("Go", holder_.get());
        plain_ = new QLabel("grab here", holder_.get());
        layout->addWidget(field_);
        layout->addWidget(slider_);
        layout->addWidget(button_);
        layout->addWidget(plain_);
        panel().resize(200, 200);
        panel().move(300, 200);
        panel().show();
        panel().screenMouseLocationProvider = [this] { return pointer_; };
        // Logs the corner of the rectangle passed in, so "began 304,200" shows that the start of a
        // drag already reports the moved rectangle, not the 300,200 it came from.
        panel().onDragBegan = [this](const QRect& r) { log_.push_back("began " + at(r.topLeft())); };
        panel().onDragMoved = [this](const QRect& r) { log_.push_back("moved " + at(r.topLeft())); };
        panel().onDragEnded = [this](const QPoint& p) { log_.push_back("ended " + at(p)); };
        panel().onDragCancelled = [this] { log_.push_back("cancelled"); };
        panel().onEscapePressed = [this] { log_.push_back("escape"); };
        QObject::connect(button_, &QPushButton::clicked, [this] { ++clicks_; });
    }
    // A drag that leaves its closed hand cursor behind fails here, whichever test ran it. The
    // panel is destroyed before the fixture's members, so a callback run on the way out would
    // still find log_ alive.
    void TearDown() override {
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        holder_.reset();
    }

    static std::string at(QPoint p) { return std::to_string(p.x()) + "," + std::to_string(p.y()); }

    // Owns the panel and, through Qt's parent links, the four child widgets. Their raw pointers
    // and panel() are valid from SetUp to TearDown.
    std::unique_ptr<ZanthDraggableFloatingPanel> holder_;
    ZanthDraggableFloatingPanel& panel() { return *holder_; }
    QLineEdit* field_ = nullptr;
    QSlider* slider_ = nullptr;
    QPushButton* button_ = nullptr;
    QLabel* plain_ = nullptr;
    // Simulated screen position. It need not lie over the panel, since a drag depends on the
    // difference from the press point.
    QPoint pointer_{1000, 1000};
    std::vector<std::string> log_;
    int clicks_ = 0;
};

TEST_F(DraggablePanelTest, InteractiveControlsNeverMoveThePanel) {
    for (QWidget* control : std::vector<QWidget*>{field_, slider_}) {
        // Starts both controls from the same point. The move of 60 by 40 is far past the 4 px
        // threshold, so a panel that stays put did not take the press as a drag.
        pointer_ = {1000, 1000};
        press(control);
        pointer_ = {1060, 1040};
        drag(control);
        release(control);
        EXPECT_EQ(panel().pos(), QPoint(300, 200));
    }
    // The mark is set on the label but the press goes to its child, so a mark has to cover
    // descendants too.
    auto* marked = new QLabel("custom", plain_);
    zanthMarkCustomDragTracking(plain_);
    press(marked);
    pointer_ = {1100, 1100};
    drag(marked);
    release(marked);
    EXPECT_EQ(panel().pos(), QPoint(300, 200));
    EXPECT_TRUE(log_.empty());
}

TEST_F(DraggablePanelTest, ThresholdWholeOffsetAndReleaseWithoutClick) {
    press(button_);
    pointer_ = {1003, 1000};  // 3 px: nothing yet
    drag(button_);
    EXPECT_EQ(panel().pos(), QPoint(300, 200));
    EXPECT_TRUE(log_.empty());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    pointer_ = {1004, 1000};  // 4 px: the whole offset, began then moved
    drag(button_);
    // The offset counts from the press, not from where the threshold was crossed, so the first 4
    // px are not lost: 300 + 4 = 304.
    EXPECT_EQ(panel().pos(), QPoint(304, 200));
    EXPECT_EQ(log_, (std::vector<std::string>{"began 304,200", "moved 304,200"}));
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::ClosedHandCursor);

    pointer_ = {1050, 1020};
    drag(button_);
    EXPECT_EQ(panel().pos(), QPoint(350, 220));
    release(button_);
    EXPECT_EQ(log_.back(), "ended 350,220");
    // The button did get the press, so the end of the drag has to raise it again without a click.
    EXPECT_EQ(clicks_, 0);
    EXPECT_FALSE(button_->isDown());

    // A plain click still clicks.
    press(button_);
    release(button_);
    EXPECT_EQ(clicks_, 1);
}

TEST_F(DraggablePanelTest, EscapeMidDragReportsCancelledFirst) {
    press(plain_);
    pointer_ = {1010, 1010};
    drag(plain_);
    // Drops the began and moved lines so that the order of the next two callbacks stands alone.
    log_.clear();
    escape(&panel());
    EXPECT_EQ(log_, (std::vector<std::string>{"cancelled", "escape"}));
    log_.clear();
    escape(&panel());  // no drag: only Escape
    EXPECT_EQ(log_, (std::vector<std::string>{"escape"}));
    EXPECT_FALSE(panel().isDragging());
}

TEST_F(DraggablePanelTest, HidingMidDragCancels) {
    press(plain_);
    pointer_ = {1010, 1010};
    drag(plain_);
    // No release follows, so hiding itself has to end the drag. TearDown then checks that the
    // cursor was restored.
    panel().hide();
    EXPECT_EQ(log_.back(), "cancelled");
}

TEST_F(FloatingPanelTest, TearOffReportsOutsideAndDrop) {
    QWidget host;
    // The window spans x from 100 to 400: 150 and 300 are inside, 900 is outside. The region ends
    // at 150, so a pointer at 300 counts as inside because of the window, not the region.
    host.setGeometry(100, 100, 300, 200);
    auto* region = new ZanthTearOffDragRegion(nullptr, nullptr, &host);
    region->setGeometry(0, 0, 50, 50);
    host.show();
    std::vector<std::string> log;
    QPoint pointer(150, 150);
    region->pointerProvider = [&] { return pointer; };
    region->onTearOffStateChanged = [&](bool outside) { log.push_back(outside ? "out" : "in"); };
    region->onTearOffDropped = [&](const QPoint& p) { log.push_back("drop " + std::to_string(p.x())); };
    press(region);
    pointer = {900, 150};
    drag(region);
    drag(region);          // still outside: no second report
    pointer = {300, 150};  // back inside, past the 8 px of slack
    drag(region);
    pointer = {900, 150};
    drag(region);
    // Released outside: the state returns to "in" before the drop is reported, so a listener can
    // undo its outside look first.
    release(region);
    EXPECT_EQ(log, (std::vector<std::string>{"out", "in", "out", "in", "drop 900"}));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace zanth
