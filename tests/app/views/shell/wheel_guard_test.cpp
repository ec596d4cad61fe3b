// The wheel over a value control in a scrolled page: the page scrolls unless the control has
// the keyboard focus.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <functional>
#include <memory>

#include "app/views/settings/FetchwellSettingsView.h"
#include "app/views/shell/WheelGuard.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "tests/app/views/ViewsTestSupport.h"

namespace fetchwell {
namespace {

using test::ViewModelHarness;

// One notch down over the middle of `widget`, as the window system delivers it.
void turnWheelOver(QWidget* widget) {
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    // Qt gives the angle in eighths of a degree, so 120 stands for the 15 degrees of a usual
    // notch; the negative sign turns the wheel towards the user, which scrolls down.
    QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // `sendEvent` runs the application's event filters before the widget and returns only when the
    // event is handled, so the guard sees it and an event on the stack is enough.
    QCoreApplication::sendEvent(widget, &wheel);
}

class WheelGuardTest : public test::ViewsTest {
protected:
    // A filter on the application object sees events bound for other widgets before they do. It is
    // taken off again in `TearDown` while the guard still exists.
    void SetUp() override { QCoreApplication::instance()->installEventFilter(guard_.get()); }
    void TearDown() override { QCoreApplication::instance()->removeEventFilter(guard_.get()); }

    std::unique_ptr<WheelGuard> guard_ = std::make_unique<WheelGuard>();
};

TEST_F(WheelGuardTest, ValueControlsInAScrolledPageTakeTheWheelOnlyWithTheFocus) {
    QScrollArea page;
    auto* column = new QWidget;
    auto* stack = new QVBoxLayout(column);
    auto* combo = new QComboBox;
    combo->addItems({"Do Nothing", "Auto-Extract Archives", "Quit App", "Sleep"});
    auto* spin = new QSpinBox;
    spin->setRange(0, 100);
    spin->setValue(50);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 100);
    slider->setValue(50);
    auto* elsewhere = new QSpinBox;
    stack->addWidget(combo);
    stack->addWidget(spin);
    stack->addWidget(slider);
    stack->addWidget(elsewhere);
    // The empty 3000 px make the page far taller than its 300 px window, so there is something to
    // scroll.
    stack->addSpacing(3000);
    page.setWidget(column);
    page.setWidgetResizable(true);
    page.resize(400, 300);
    page.show();
    page.activateWindow();
    // A widget reports the focus only inside the active window, so the focused half of each case
    // cannot hold before this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page, 60'000));
    QScrollBar* bar = page.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);

    struct Case {
        const char* name;
        QWidget* control;
        std::function<int()> value;
    };
    const std::vector<Case> cases{
        {"drop-down", combo, [combo] { return combo->currentIndex(); }},
        {"spin box", spin, [spin] { return spin->value(); }},
        {"slider", slider, [slider] { return slider->value(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // `Qt::WheelFocus` also contains the tab and click bits, so the masked value is compared
        // with the whole flag; a test for nonzero would also hit controls that take the focus by
        // click alone.
        EXPECT_NE(c.control->focusPolicy() & Qt::WheelFocus, Qt::WheelFocus) << "a wheel turn gives no focus";
        elsewhere->setFocus();
        bar->setValue(0);
        // Read once for both halves, since the unfocused turn must leave it as it is. The
        // drop-down starts at its first entry and the other two at 50, so each has room to move.
        const int before = c.value();
        turnWheelOver(c.control);
        EXPECT_EQ(c.value(), before) << "unfocused: the value stays";
        EXPECT_GT(bar->value(), 0) << "unfocused: the page scrolls";

        c.control->setFocus();
        ASSERT_TRUE(c.control->hasFocus());
        bar->setValue(0);
        turnWheelOver(c.control);
        EXPECT_NE(c.value(), before) << "focused: the control takes the wheel";
        EXPECT_EQ(bar->value(), 0);
    }

    // The scroll bar is the scrolling itself; a control outside any scrolled page keeps its wheel.
    elsewhere->setFocus();
    bar->setValue(0);
    turnWheelOver(bar);
    EXPECT_GT(bar->value(), 0);
    // With no scroll area above it, this box moves from its first entry to its second, although
    // the test never gives it the focus.
    QComboBox loose;
    loose.addItems({"a", "b"});
    loose.show();
    turnWheelOver(&loose);
    EXPECT_EQ(loose.currentIndex(), 1);
}

TEST_F(WheelGuardTest, ScrollingTheSettingsPageOverTheFinishMenuChangesAndSavesNothing) {
    ViewModelHarness::Config config;
    config.settings = test::idleSettings();
    ViewModelHarness h(config);
    FetchwellSettingsView view(*h.vm, zanth::accentColor(zanth::ZanthProductPalette::deepCyan));
    view.resize(900, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 60'000));
    QComboBox* finish = view.queueFinishMenu();
    auto* page = view.findChild<QScrollArea*>();
    ASSERT_NE(page, nullptr);
    page->verticalScrollBar()->setValue(0);
    const FetchwellSettings before = h.vm->settings();
    const int index = finish->currentIndex();
    // The spy is attached after the view is built, so it counts only what the four notches below
    // cause.
    QSignalSpy saves(h.vm.get(), &FetchwellViewModel::settingsChanged);
    for (int notch = 0; notch < 4; ++notch) turnWheelOver(finish);
    EXPECT_EQ(finish->currentIndex(), index);
    EXPECT_EQ(saves.count(), 0);
    EXPECT_EQ(h.vm->settings(), before);
    EXPECT_GT(page->verticalScrollBar()->value(), 0) << "the page scrolls instead";
}

}  // namespace
}  // namespace fetchwell
