/*
 * Checks how the flow layout breaks children into lines, once when it measures and once when it
 * places them. A table of cases asks for the size at a given or open width, then sets a geometry
 * of that width and reads back where each child landed. The two passes do not break at quite the
 * same point, which the cases with fractional spacing pin down. A second test reaches the same
 * results through Qt's own size queries, with margins, and then mirrors the layout.
 */
#include "kit-ui/design/ZanthFlowLayout.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include <QSpacerItem>
#include <QWidget>

#include "tests/kit-ui/design/DesignTestSupport.h"

namespace zanth {
namespace {

using FlowLayoutTest = test::DesignTest;

// Whole pixels only; fractions enter the cases through the spacing.
struct Child {
    int w, h;
};

// A layout of fixed-size children (spacer items report exactly their size hint).
void fill(ZanthFlowLayout& layout, const std::vector<Child>& children) {
    for (const Child& c : children) {
        // The layout takes ownership of the item.
        layout.addItem(new QSpacerItem(c.w, c.h, QSizePolicy::Fixed, QSizePolicy::Fixed));
    }
}

TEST_F(FlowLayoutTest, MeasuringAndPlacing) {
    struct Case {
        const char* name;
        double spacing, lineSpacing;
        std::vector<Child> children;
        std::optional<double> width;  // open when absent
        // A given width is reported back as it is, even when the lines are shorter; an open one
        // gives the content's width, as in 40 + 10 + 30 + 10 + 50 = 140.
        QSizeF measured;
        std::vector<QPointF> placed;  // in bounds of `width` (or 1000) by 200 at (0, 0)
    };
    // With three 40s in 100, two take 90 and the third would need 140, so it drops to y = 25 + 6 =
    // 31 and the height is 31 + 15 = 46. At spacing 10.3 two 40s need 90.3 of 90: measuring counts
    // two lines, while placing keeps one and puts the second child at 50. At 10.6 placing wraps as
    // well.
    const Case cases[] = {
        {"no children", 10, 6, {}, 100.0, {100, 0}, {}},
        {"no children, open width", 10, 6, {}, std::nullopt, {0, 0}, {}},
        {"open width: one line, no trailing spacing",
         10,
         6,
         {{40, 20}, {30, 35}, {50, 10}},
         std::nullopt,
         {140, 35},
         {{0, 0}, {50, 0}, {90, 0}}},
        {"100 wide with three 40s",
         10,
         6,
         {{40, 20}, {40, 25}, {40, 15}},
         100.0,
         {100, 46},
         {{0, 0}, {50, 0}, {0, 31}}},
        {"0.3 over: measuring wraps, placing does not",
         10.3,
         6,
         {{40, 20}, {40, 20}},
         90.0,
         {90, 46},
         {{0, 0}, {50, 0}}},
        {"0.6 over: both wrap", 10.6, 6, {{40, 20}, {40, 20}}, 90.0, {90, 46}, {{0, 0}, {0, 26}}},
        {"over-wide first child stands alone without a wrap before it",
         10,
         6,
         {{150, 20}, {30, 10}},
         100.0,
         {100, 36},
         {{0, 0}, {0, 26}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget host;
        auto* layout = new ZanthFlowLayout(c.spacing, c.lineSpacing, &host);
        fill(*layout, c.children);
        const QSizeF size = layout->measure(c.width);
        EXPECT_DOUBLE_EQ(size.width(), c.measured.width());
        EXPECT_DOUBLE_EQ(size.height(), c.measured.height());

        const int boundsWidth = c.width ? static_cast<int>(*c.width) : 1000;
        layout->setGeometry(QRect(0, 0, boundsWidth, 200));
        // Has to stop the test on a mismatch, because the loop indexes the expected lists by the
        // layout's count.
        ASSERT_EQ(layout->count(), static_cast<int>(c.placed.size()));
        for (int i = 0; i < layout->count(); ++i) {
            const QRect g = layout->itemAt(i)->geometry();
            EXPECT_EQ(QPointF(g.topLeft()), c.placed[static_cast<std::size_t>(i)]) << "child " << i;
            // Never shrunk.
            EXPECT_EQ(g.size(),
                      QSize(c.children[static_cast<std::size_t>(i)].w, c.children[static_cast<std::size_t>(i)].h));
        }
    }
}

TEST_F(FlowLayoutTest, QtSeesTheMeasureThroughHeightForWidthAndMirrorsRightToLeft) {
    QWidget host;
    auto* layout = new ZanthFlowLayout(10, 6, &host);
    layout->setContentsMargins(4, 3, 4, 3);
    fill(*layout, {{40, 20}, {40, 25}, {40, 15}});
    EXPECT_TRUE(layout->hasHeightForWidth());
    // The margins leave 100 of the 108, the same wrap as three 40s in the table.
    EXPECT_EQ(layout->heightForWidth(108), 3 + 46 + 3);
    // The hint is the open-width size, one line of 40 + 10 + 40 + 10 + 40, plus margins.
    EXPECT_EQ(layout->sizeHint(), QSize(4 + 140 + 4, 3 + 25 + 3));

    host.setLayoutDirection(Qt::RightToLeft);
    layout->setGeometry(QRect(0, 0, 108, 100));
    // The leading edge is the right one: the first child ends at the right margin.
    EXPECT_EQ(layout->itemAt(0)->geometry(), QRect(64, 3, 40, 20));
    EXPECT_EQ(layout->itemAt(1)->geometry(), QRect(14, 3, 40, 25));
    EXPECT_EQ(layout->itemAt(2)->geometry(), QRect(64, 34, 40, 15));
}

}  // namespace
}  // namespace zanth
