// The busy indicator turns while it is shown or its button is busy, and stands still otherwise.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QWidget>

#include <functional>

#include "kit-ui/design/ZanthBusyIndicator.h"
#include "tests/kit-ui/design/DesignTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zanth {
namespace {

class BusyIndicatorTest : public ::testing::Test {
protected:
    void SetUp() override { test::designApp(); }

    // Waits until `moved` holds, running Qt's events.
    static bool pumpUntilMoved(const std::function<bool()>& moved) {
        return fetchwell::test::waitUntil([&] {
            QCoreApplication::processEvents();
            return moved();
        });
    }
};

TEST_F(BusyIndicatorTest, TurnsWhileShownAndStopsWhenHidden) {
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    auto* indicator = new ZanthBusyIndicator(14, Qt::white, &window);
    row->addWidget(indicator);
    EXPECT_FALSE(indicator->isTurning()) << "not shown yet";

    window.show();
    EXPECT_TRUE(indicator->isTurning());
    const QImage first = indicator->grab().toImage();
    const int startAngle = indicator->angle();
    EXPECT_TRUE(pumpUntilMoved([&] { return indicator->angle() != startAngle; }));
    EXPECT_NE(indicator->grab().toImage(), first) << "the arc is drawn where it turned to";

    indicator->hide();
    EXPECT_FALSE(indicator->isTurning());
    window.hide();
    indicator->show();
    EXPECT_FALSE(indicator->isTurning()) << "in a hidden window nothing turns";
}

// A busy button's icon is the turning arc; once it is not busy the arc stops and the button
// keeps the icon its owner gives it.
TEST_F(BusyIndicatorTest, ABusyButtonsIconTurnsAndStops) {
    QPushButton button("Refresh");
    button.show();
    EXPECT_EQ(ZanthBusyIndicator::onButton(&button), nullptr);

    ZanthBusyIndicator::setButtonBusy(&button, true, Qt::white, 12);
    ZanthBusyIndicator* indicator = ZanthBusyIndicator::onButton(&button);
    ASSERT_NE(indicator, nullptr);
    EXPECT_TRUE(indicator->isTurning());
    EXPECT_FALSE(indicator->isVisible()) << "it turns the icon, it does not show itself";
    const qint64 firstIcon = button.icon().cacheKey();
    EXPECT_TRUE(pumpUntilMoved([&] { return button.icon().cacheKey() != firstIcon; }));

    // Asked again on every refresh: it keeps turning.
    for (int i = 0; i < 3; ++i) ZanthBusyIndicator::setButtonBusy(&button, true, Qt::white, 12);
    const int angle = indicator->angle();
    EXPECT_TRUE(pumpUntilMoved([&] {
        ZanthBusyIndicator::setButtonBusy(&button, true, Qt::white, 12);
        return indicator->angle() != angle;
    }));

    ZanthBusyIndicator::setButtonBusy(&button, false, Qt::white, 12);
    EXPECT_FALSE(indicator->isTurning());
    const QIcon own = QIcon(QPixmap::fromImage(ZanthBusyIndicator::frame(12, Qt::red, 0, 1.0)));
    button.setIcon(own);
    QCoreApplication::processEvents();
    EXPECT_EQ(button.icon().cacheKey(), own.cacheKey()) << "a stopped arc leaves the owner's icon";
}

}  // namespace
}  // namespace zanth
