/*
 * Renders the kit's controls into offscreen images and judges them by their pixels, size hints and
 * properties. The fixture makes the application before a test builds a widget, clears the record
 * of unknown symbols, and fails the test afterwards if one was asked for. Expected colours are
 * computed from the same tokens the controls paint with, so a test follows a changed token. Small
 * helpers reduce an image to a box, a brightness or a colour, which lets a check tolerate rounding
 * and antialiasing. Most widgets are rendered without being shown, so they need an explicit size
 * first, and only the easing test has to wait for events.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "kit-ui/design/ZanthBrandMark.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthGlassCard.h"
#include "kit-ui/design/ZanthGlassInputField.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthGroundBackground.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit-ui/design/ZanthSymbols.h"
#include "kit-ui/design/ZanthToastBanner.h"
#include "kit-ui/design/ZanthVersionBadge.h"
#include "kit-ui/emblems/ZanthAppIdentity.h"
#include "tests/kit-ui/design/DesignTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zanth {
namespace {

using ControlsTest = test::DesignTest;

// The expected colour of stacked translucent layers over black, from the tokens themselves.
QColor overBlack(std::initializer_list<QColor> layers) {
    // Layers run from bottom to top: each is composited over the result so far, so {fill, border}
    // puts the border over the fill and swapping them gives another colour.
    QColor c(Qt::black);
    for (const QColor& layer : layers) c = zanthComposite(layer, c);
    return c;
}

// Compares channel by channel with an inclusive tolerance: for a wanted 38 and tolerance 2, 36 to
// 40 pass. Alpha is not compared, and since the checks are non-fatal one call can report all three
// channels.
void expectNear(const QColor& got, const QColor& want, int tolerance, const char* what) {
    EXPECT_LE(std::abs(got.red() - want.red()), tolerance) << what << " red " << got.red() << " vs " << want.red();
    EXPECT_LE(std::abs(got.green() - want.green()), tolerance)
        << what << " green " << got.green() << " vs " << want.green();
    EXPECT_LE(std::abs(got.blue() - want.blue()), tolerance) << what << " blue " << got.blue() << " vs " << want.blue();
}

// Bounding box of the pixels brighter than `level` in red.
QRect brightBox(const QImage& image, int level) {
    // Starts null, and uniting a null rectangle with a pixel gives that pixel, so an image with
    // nothing above the level yields a box of width 0. The box spans gaps: bright pixels at
    // columns 3 and 20 give a width of 18.
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qRed(image.pixel(x, y)) > level) box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// Samples the middle row, away from the rounded corners, at columns where either the fill alone or
// the border over the fill is expected.
TEST_F(ControlsTest, GlassButtonFillsAndBordersByState) {
    struct Case {
        bool active;
        QColor fill, border;
    };
    const Case cases[] = {
        {true, ZanthGlassTokens::surface3(), ZanthGlassTokens::borderStrong()},
        {false, ZanthGlassTokens::surface2(), ZanthGlassTokens::borderSubtle()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.active ? "active" : "inactive");
        QPushButton button("Resume all");
        ZanthGlassButtonStyle::apply(&button, c.active);
        // The button is never shown or laid out, so it has to be given its size by hand; the
        // render uses whatever size the widget has.
        button.resize(button.sizeHint());
        const QImage image = test::renderOver(button);
        const int mid = image.height() / 2;
        // Left padding: fill only; the outermost column: the inside border over the fill.
        expectNear(image.pixelColor(5, mid), overBlack({c.fill}), 2, "fill");
        expectNear(image.pixelColor(0, mid), overBlack({c.fill, c.border}), 3, "border");
        expectNear(image.pixelColor(image.width() - 1, mid), overBlack({c.fill, c.border}), 3, "trailing border");
        // The label is drawn in the light text colour.
        EXPECT_GT(brightBox(image, 150).width(), 10);
    }
    // The same style dresses a tool button and a check box alike.
    QToolButton tool;
    tool.setText("Resume all");
    ZanthGlassButtonStyle::apply(&tool, true);
    QCheckBox check("Resume all");
    ZanthGlassButtonStyle::apply(&check, true);
    // Equal hints for the same label mean that neither widget class adds room of its own, such as
    // space for a check indicator.
    EXPECT_EQ(tool.sizeHint(), check.sizeHint());
    check.resize(check.sizeHint());
    expectNear(test::renderOver(check).pixelColor(5, check.height() / 2), overBlack({ZanthGlassTokens::surface3()}), 2,
               "check box fill");
}

// The brightest red in an image.
int brightest(const QImage& image) {
    // Zero is the floor, so an empty or fully black image gives 0.
    int most = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) most = std::max(most, qRed(image.pixel(x, y)));
    }
    return most;
}

// Pixels of the middle rows that differ from the fill beside the label (the label's ink), as a
// box; the rounded corners stay out of it.
QRect inkBox(const QImage& image) {
    // Needs an image at least 7 pixels high, because rows mid - 3 to mid + 3 are read: at height
    // 7, mid is 3 and the rows are 0 to 6. Column 4 must lie in the padding, as its colour stands
    // for the fill.
    const int mid = image.height() / 2;
    const QColor fill = image.pixelColor(4, mid);
    QRect box;
    for (int y = mid - 3; y <= mid + 3; ++y) {
        for (int x = 4; x < image.width() - 4; ++x) {
            // The absolute difference finds light ink on dark glass as well as dark ink on the
            // white primary fill. The margin of 60 leaves out faint antialiased edges.
            if (std::abs(image.pixelColor(x, y).red() - fill.red()) > 60) box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// A font the caller sets, before or after the style, sizes and draws the label; a disabled
// button fades.
TEST_F(ControlsTest, ButtonsHonourACallersFontAndShowWhenDisabled) {
    const QFont small = zanthFont(9);
    for (const bool glass : {true, false}) {
        SCOPED_TRACE(glass ? "glass" : "primary");
        // One helper for both styles, so each expectation below runs unchanged on the glass and
        // the primary button.
        auto dress = [&](QPushButton& b) {
            if (glass) {
                ZanthGlassButtonStyle::apply(&b, false);
            } else {
                ZanthPrimaryButtonStyle::apply(&b);
            }
        };
        QPushButton plain("Queue 0 Links");
        dress(plain);
        QPushButton before("Queue 0 Links");
        before.setFont(small);
        dress(before);
        QPushButton after("Queue 0 Links");
        dress(after);
        after.setFont(small);
        // The fonts are read before anything is rendered or shown, so polishing is forced here to
        // let the style settle them first.
        for (QPushButton* b : {&plain, &before, &after}) b->ensurePolished();

        EXPECT_EQ(before.font().pixelSize(), small.pixelSize());
        EXPECT_EQ(after.font().pixelSize(), small.pixelSize());
        EXPECT_LT(before.sizeHint().width(), plain.sizeHint().width());
        EXPECT_EQ(after.sizeHint(), before.sizeHint());
        // All three get the same size, so that a narrower ink box can only come from the smaller
        // font and not from a smaller button.
        for (QPushButton* b : {&plain, &before, &after}) b->resize(plain.sizeHint());
        EXPECT_LT(inkBox(test::renderOver(after)).width(), inkBox(test::renderOver(plain)).width());
        // Dressed again (as an active glass button is when it turns inactive), it keeps the font.
        dress(after);
        // Polishing again gives the second dressing its chance to replace the font before it is
        // read.
        after.ensurePolished();
        EXPECT_EQ(after.font().pixelSize(), small.pixelSize());

        QPushButton off("Queue 0 Links");
        dress(off);
        off.setEnabled(false);
        off.resize(plain.sizeHint());
        // On glass the brightest pixels belong to the label, on primary to the white fill, so one
        // measure covers both. A primary fill of 255 has to drop below 195 when disabled.
        EXPECT_LT(brightest(test::renderOver(off)), brightest(test::renderOver(plain)) - 60);
    }
}

// "&&" is a literal ampersand: the button makes room for it instead of eliding its label.
TEST_F(ControlsTest, ADoubledAmpersandIsMeasuredAsOneCharacter) {
    // The two labels differ only in the ampersand: the second keeps both spaces around the gap, so
    // the difference in width is the ampersand's own.
    QPushButton literal("Send Feedback && Ideas");
    QPushButton without("Send Feedback  Ideas");
    ZanthGlassButtonStyle::apply(&literal, false);
    ZanthGlassButtonStyle::apply(&without, false);
    const QFontMetricsF fm(zanthFont(12.5, QFont::Medium));
    // Hints are whole pixels while the advance is fractional, so the difference may lose a
    // fraction. With hints rounded up, a text of 100.3 and an ampersand of 9.4 give 101 and 110, a
    // difference of 9, which is floor(9.4).
    EXPECT_GE(literal.sizeHint().width() - without.sizeHint().width(), std::floor(fm.horizontalAdvance('&')));
}

// A button at its size hint shows its whole label, in a dialog (auto-default) or not, with or
// without an icon; a single "&" before a space or at the end is drawn as nothing, like Qt does.
TEST_F(ControlsTest, AButtonAtItsSizeHintShowsItsWholeLabel) {
    // One label ends in its own ellipsis, so elision is detected by comparing the whole string and
    // not by looking for that character.
    const QString labels[] = {
        "Görsel Seç…", "Panodan Yapıştır", "Send Feedback & Ideas", "Send Feedback && Ideas", "Save &As",
        "Tom & Jerry", "Trailing &",       "Özellik & İyileştirme"};
    QPixmap dot(13, 13);
    dot.fill(Qt::white);
    for (const bool glass : {true, false}) {
        for (const bool inDialog : {false, true}) {
            for (const bool withIcon : {false, true}) {
                for (const QString& label : labels) {
                    // Both possible parents are made afresh for each case, and the one chosen owns
                    // the button and deletes it at the end of the iteration. A push button inside
                    // a dialog is auto-default, which can change the room it asks for.
                    QDialog dialog;
                    QWidget plain;
                    auto* button = new QPushButton(label, inDialog ? static_cast<QWidget*>(&dialog) : &plain);
                    if (glass) {
                        ZanthGlassButtonStyle::apply(button, false);
                    } else {
                        ZanthPrimaryButtonStyle::apply(button);
                    }
                    if (withIcon) {
                        button->setIcon(QIcon(dot));
                        button->setIconSize(QSize(13, 13));
                    }
                    const auto* style = qobject_cast<const ZanthButtonStyle*>(button->style());
                    // Fatal, because the style is dereferenced below; a button left with another
                    // style ends the test here.
                    ASSERT_NE(style, nullptr);
                    const int width = button->sizeHint().width();
                    const std::string what = label.toStdString() + (glass ? " glass" : " primary") +
                                             (inDialog ? " in a dialog" : "") + (withIcon ? " with an icon" : "");
                    EXPECT_EQ(style->shownLabel(width, label, button->icon(), button->iconSize()).toStdString(),
                              label.toStdString())
                        << what;
                    // The counterpart of the check above: 8 pixels less must change the label. It
                    // shows that elision really works and that the hint does not pass merely by
                    // being far too wide.
                    EXPECT_NE(style->shownLabel(width - 8, label, button->icon(), button->iconSize()).toStdString(),
                              label.toStdString())
                        << what << " still elides when narrower";
                }
            }
        }
    }
}

TEST_F(ControlsTest, PressedPrimaryShrinksAndDimsWhilePressedGlassOnlyFades) {
    QPushButton primary("Download");
    ZanthPrimaryButtonStyle::apply(&primary);
    primary.resize(primary.sizeHint());
    const QImage up = test::renderOver(primary);
    // Without show() the pressed look needs no waiting, so the next render already has it.
    primary.setDown(true);
    const QImage down = test::renderOver(primary);
    const QRect upBox = brightBox(up, 100), downBox = brightBox(down, 100);
    // The light fill reaches all four edges, so its box is the full image even though the rounded
    // corners are dark.
    EXPECT_EQ(upBox, up.rect());
    EXPECT_LT(downBox.width(), upBox.width());
    // Being narrower is not enough: the pressed fill has to stay inside the resting one, not shift
    // beyond it.
    EXPECT_TRUE(upBox.contains(downBox));
    const int mid = up.height() / 2;
    EXPECT_GT(qRed(up.pixel(4, mid)), qRed(down.pixel(4, mid)) + 20);
    // The label is dark on the white fill.
    int darkest = 255;
    // Skips 14 columns on each side, so the dark pixels found belong to the label and not to the
    // button's edge.
    for (int x = 14; x < up.width() - 14; ++x) darkest = std::min(darkest, qRed(up.pixel(x, mid)));
    EXPECT_LT(darkest, 100);

    QPushButton glass("Download");
    ZanthGlassButtonStyle::apply(&glass, false);
    glass.resize(glass.sizeHint());
    const QImage glassUp = test::renderOver(glass);
    glass.setDown(true);
    const QImage glassDown = test::renderOver(glass);
    // Level 0 counts every pixel with any red at all, so equal boxes mean the glass keeps its full
    // extent when pressed.
    EXPECT_EQ(brightBox(glassUp, 0), brightBox(glassDown, 0));
    const int gmid = glassUp.height() / 2;
    EXPECT_LT(qRed(glassDown.pixel(5, gmid)), qRed(glassUp.pixel(5, gmid)));
    QColor fadedFill = ZanthGlassTokens::surface2();
    // Over black, fading the whole button equals scaling the fill's alpha. For example, white at
    // alpha 0.10 gives 26, and at 0.078 it gives 20.
    fadedFill.setAlphaF(fadedFill.alphaF() * 0.78f);
    expectNear(glassDown.pixelColor(5, gmid), overBlack({fadedFill}), 2, "pressed glass fill");
}

TEST_F(ControlsTest, AShownPrimaryButtonEasesIntoItsPressedLook) {
    QPushButton primary("Download");
    ZanthPrimaryButtonStyle::apply(&primary);
    primary.resize(primary.sizeHint());
    primary.show();
    const int mid = primary.height() / 2;
    const int rest = qRed(test::renderOver(primary).pixel(4, mid));
    // A hidden button shows its pressed look at once: the look the shown one must reach.
    QPushButton reference("Download");
    ZanthPrimaryButtonStyle::apply(&reference);
    // Same size as the shown button, so column 4 of the middle row is the same spot in both
    // renders.
    reference.resize(primary.size());
    reference.setDown(true);
    const int target = qRed(test::renderOver(reference).pixel(4, mid));
    // Fatal, since the wait below proves nothing unless the resting and pressed looks are clearly
    // apart.
    ASSERT_LT(target, rest - 20);

    primary.setDown(true);
    // The press starts from the resting look...
    EXPECT_NEAR(qRed(test::renderOver(primary).pixel(4, mid)), rest, 3);
    // ...and settles on the pressed one, however long the 0.12 s ease takes on a loaded machine.
    int pressed = rest;
    // Each poll runs the events that advance the animation and then renders again. The last value
    // is kept outside the lambda.
    EXPECT_TRUE(fetchwell::test::waitUntil([&] {
        QCoreApplication::processEvents();
        pressed = qRed(test::renderOver(primary).pixel(4, mid));
        return std::abs(pressed - target) <= 1;
    }));
    // After a timeout this reports the value the button had reached, which the wait's plain false
    // does not tell.
    EXPECT_NEAR(pressed, target, 1);
}

// Pixels of the toast that are clearly coloured (not grey).
QColor mostSaturated(const QImage& image, const QRect& area) {
    QColor best;
    // Starts below the smallest possible spread, so an all-grey area still returns its first
    // pixel; only an empty area leaves the colour invalid. Spread is the largest channel minus the
    // smallest: (200, 30, 30) has 170 and any grey has 0. Over black a half-covered edge pixel has
    // about half the spread, so a fully covered one wins.
    int bestSpread = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int spread = std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()});
            if (spread > bestSpread) {
                bestSpread = spread;
                best = c;
            }
        }
    }
    return best;
}

TEST_F(ControlsTest, ToastIconTakesTheStateColourAndTheTextStaysWhite) {
    for (bool isError : {true, false}) {
        SCOPED_TRACE(isError ? "error" : "success");
        ZanthToastBanner toast("Saved to Downloads", isError);
        toast.setGraphicsEffect(nullptr);  // the shadow falls outside the banner's own pixels
        toast.resize(toast.sizeHint());
        const QImage image = test::renderOver(toast);
        const auto* text = toast.findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(text, nullptr);
        // The first 40 columns are taken to hold the icon; the search there picks its purest
        // pixel, which is compared with the state's token.
        const QRect iconArea(0, 0, 40, image.height());
        expectNear(mostSaturated(image, iconArea), isError ? ZanthGlassTokens::warning() : ZanthGlassTokens::success(),
                   4, "icon");
        const QList<QLabel*> labels = toast.findChildren<QLabel*>();
        QRect textArea;
        for (QLabel* l : labels) {
            // Labels without text are passed over, and if several have text the last one counts.
            // The geometry is relative to the label's parent, so it matches the image only for a
            // direct child of the toast.
            if (!l->text().isEmpty()) textArea = l->geometry();
        }
        ASSERT_FALSE(textArea.isEmpty());
        const QColor textColour = mostSaturated(image, textArea);
        // A spread of at most 2 only says the text is grey; the brightness check that follows is
        // what makes it white.
        EXPECT_LE(std::max({textColour.red(), textColour.green(), textColour.blue()}) -
                      std::min({textColour.red(), textColour.green(), textColour.blue()}),
                  2);
        EXPECT_GT(brightBox(image.copy(textArea), 200).width(), 20);
    }
}

TEST_F(ControlsTest, CallerTextIsPlainNeverMarkup) {
    ZanthToastBanner markup("<b>Done</b>", false);
    ZanthToastBanner plain("Done", false);
    for (QLabel* l : markup.findChildren<QLabel*>()) EXPECT_EQ(l->textFormat(), Qt::PlainText);
    EXPECT_EQ(markup.message(), QString("<b>Done</b>"));
    // If the tags were read as markup, both banners would show the same word. As plain text the
    // seven extra characters take up room, hence the clearly wider hint.
    EXPECT_GT(markup.sizeHint().width(), plain.sizeHint().width() + 20);
}

TEST_F(ControlsTest, BrandMarkShowsThisApplicationsEmblemOrTheSuiteMark) {
    // Takes the identity lookup as a function, so the same drawing path can be run for this
    // process and for an invented one.
    auto render = [](const ZanthBrandMarkStyle& style,
                     const std::function<std::optional<ZanthAppIdentity>()>& current) {
        QImage image(28, 28, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        ZanthBrandMark::paintMark(painter, QRectF(0, 0, 28, 28), 28, style, current);
        return image;
    };
    auto realCurrent = [] { return ZanthAppIdentity::current(); };
    // The comparisons below rely on this: the current application's mark can equal the fetchwell
    // emblem only if the process resolves to it.
    EXPECT_EQ(ZanthAppIdentity::current(), ZanthAppIdentity(ZanthAppIdentity::fetchwell));

    ZanthBrandMark widget(28, ZanthBrandMarkStyle::currentApp());
    EXPECT_EQ(widget.size(), QSize(28, 28));
    QImage shown(28, 28, QImage::Format_ARGB32_Premultiplied);
    shown.fill(Qt::transparent);
    // Rendered onto transparency like the direct drawings, because the opaque ground of renderOver
    // would make an exact image comparison impossible.
    widget.render(&shown, QPoint(), QRegion(), QWidget::DrawChildren);

    const QImage fetchwell = render(ZanthBrandMarkStyle::app(ZanthAppIdentity::fetchwell), realCurrent);
    const QImage suite = render(ZanthBrandMarkStyle::morrowvaneSuite(), realCurrent);
    ASSERT_TRUE(test::hasContent(fetchwell));
    ASSERT_TRUE(test::hasContent(suite));
    EXPECT_EQ(shown, fetchwell);
    EXPECT_NE(fetchwell, suite);
    EXPECT_NE(render(ZanthBrandMarkStyle::app(ZanthAppIdentity::zanthPlay), realCurrent), fetchwell);

    // A process that resolves to no suite identity at any step.
    ZanthBundle stranger;
    stranger.infoDictionary = {{"CFBundleIdentifier", "org.example.unrelated"},
                               {"CFBundleDisplayName", "Unrelated Tool"},
                               {"CFBundleName", "Unrelated"}};
    auto unknown = [&] { return ZanthAppIdentity::current(stranger, "unrelated-tool"); };
    // Fatal, because the fallback is exercised only when the lookup gives no identity.
    ASSERT_FALSE(unknown());
    EXPECT_EQ(render(ZanthBrandMarkStyle::currentApp(), unknown), suite);
}

TEST_F(ControlsTest, SuiteMarkScalesItsPiecesWithTheCanvas) {
    auto draw = [](int side) {
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        ZanthBrandMark::paintSuiteMark(painter, QRectF(0, 0, side, side));
        return image;
    };
    const QImage big = draw(64), small = draw(32);
    for (const auto& piece : ZanthBrandMarkGeometry::allPieces()) {
        QPointF centre;
        // Adds up to the mean of the corners for a piece of eight points, which is what the
        // divisor counts on.
        for (const QPointF& p : piece) centre += p / 8.0;
        EXPECT_EQ(qAlpha(big.pixel(centre.toPoint())), 255);
        // The geometry is in units of a 64-pixel canvas, so a centre at (40, 20) is looked up at
        // (20, 10) in the 32-pixel image.
        EXPECT_EQ(qAlpha(small.pixel((centre / 2).toPoint())), 255);
        // A vertex lies on the piece's edge: its pixel is only partly covered.
        EXPECT_LT(qAlpha(big.pixel(QPoint(static_cast<int>(piece[0].x()) - 2, static_cast<int>(piece[0].y()) - 2))),
                  255);
    }
    EXPECT_EQ(qAlpha(big.pixel(2, 2)), 0);
    EXPECT_EQ(qAlpha(big.pixel(32, 32)), 0);  // the gap where the three facets meet
}

TEST_F(ControlsTest, GroundIsOpaqueWithItsHighlightOnTheLeadingCorner) {
    for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        ZanthGroundBackground ground(ZanthProductPalette::deepCyan);
        ground.setLayoutDirection(direction);
        ground.resize(400, 300);
        // Magenta lies behind the ground, so a spot left unpainted would show as exactly that
        // colour.
        const QImage image = test::renderOver(ground, Qt::magenta);
        // The leading corner is column 0 from left to right and column 399 from right to left, so
        // the same expectations hold for both directions.
        const QColor leading = image.pixelColor(direction == Qt::LeftToRight ? 0 : 399, 0);
        const QColor trailingTop = image.pixelColor(direction == Qt::LeftToRight ? 399 : 0, 0);
        const QColor trailingBottom = image.pixelColor(direction == Qt::LeftToRight ? 399 : 0, 299);
        const QColor topLeftStop = groundStops(ZanthProductPalette::deepCyan).topLeft;
        EXPECT_GT(leading.red(), topLeftStop.red() + 10);  // the white highlight
        // Green falls step by step from the leading corner to the trailing top and on to the
        // trailing bottom, which pins the direction of the gradient.
        EXPECT_GT(leading.green(), trailingTop.green());
        EXPECT_GT(trailingTop.green(), trailingBottom.green());
        for (const QColor& c : {leading, trailingTop, trailingBottom}) {
            EXPECT_EQ(c.alpha(), 255);
            EXPECT_NE(c, QColor(Qt::magenta));
        }
    }
}

TEST_F(ControlsTest, CardAndFieldFillsAndPadding) {
    auto* content = new QLabel("Feedback");
    ZanthGlassCard card(12, 14, content);
    card.resize(200, 80);
    // Showing the card runs its layout; the content's position is read only after that.
    card.show();
    EXPECT_EQ(content->geometry().topLeft(), QPoint(12, 12));
    const QImage cardImage = test::renderOver(card);
    // Column 5 lies inside the 12-pixel padding, so the content cannot colour it.
    expectNear(cardImage.pixelColor(5, 40), overBlack({ZanthGlassTokens::surface1()}), 2, "card fill");
    expectNear(cardImage.pixelColor(0, 40), overBlack({ZanthGlassTokens::surface1(), ZanthGlassTokens::borderSubtle()}),
               3, "card border");
    EXPECT_EQ(qRed(cardImage.pixel(0, 0)), 0);  // outside the rounded corner

    QLineEdit field;
    zanthGlassInputField(&field, 8, 10, 7);
    zanthGlassInputField(&field, 8, 10, 7);  // dressing twice must not stack the glass
    field.resize(160, field.sizeHint().height());
    // The margins are those of a single call: 10 at the sides and 7 above and below, not 20 and 14
    // after the second.
    EXPECT_EQ(field.textMargins(), QMargins(10, 7, 10, 7));
    const QImage fieldImage = test::renderOver(field);
    expectNear(fieldImage.pixelColor(4, field.height() / 2), overBlack({ZanthGlassTokens::surface2()}), 2,
               "field fill");
    EXPECT_EQ(field.palette().color(QPalette::Text), ZanthGlassTokens::textPrimary());
}

TEST_F(ControlsTest, VersionBadgeShowsTheBuildOnlyWhenAsked) {
    ZanthVersionBadge plain({"1.6", "42"}, false);
    ZanthVersionBadge detailed({"1.6", "42"}, true);
    EXPECT_EQ(plain.text(), QString("v1.6"));
    EXPECT_EQ(detailed.text(), QString("v1.6 (42)"));
    EXPECT_GT(detailed.sizeHint().width(), plain.sizeHint().width());
    detailed.resize(detailed.sizeHint());
    const QImage image = test::renderOver(detailed);
    // Column 2 of the middle row is past the edge and before the text, so only the fill is there.
    expectNear(image.pixelColor(2, image.height() / 2), overBlack({ZanthGlassTokens::surface2()}), 3, "badge fill");
    // Secondary text: grey, dimmer than primary white.
    EXPECT_GT(brightBox(image, 60).width(), 20);
}

// The symbols the sheets, the row menu and the settings name: each draws its own shape in the
// tint, none is blank and no two look the same.
TEST_F(ControlsTest, EverySheetSymbolDrawsItsOwnShape) {
    const QColor tint(40, 200, 230);
    std::vector<QImage> drawn;
    for (const char* name : test::kFormSymbolNames) {
        SCOPED_TRACE(name);
        // A common format lets the images be compared directly with one another further down.
        const QImage image = ZanthSymbols::image(name, 32, tint).convertToFormat(QImage::Format_ARGB32);
        int inked = 0;
        bool onlyTint = true;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Faint edge pixels carry unreliable colour: premultiplied at alpha 10, a red of
                // 40 is stored as 2 and reads back as 51. Only nearly solid pixels count as ink
                // and are checked for the tint.
                if (pixel.alpha() < 200) continue;
                ++inked;
                onlyTint = onlyTint && std::abs(pixel.red() - tint.red()) + std::abs(pixel.blue() - tint.blue()) < 12;
            }
        }
        EXPECT_GT(inked, 30) << "drawn, not blank";
        EXPECT_TRUE(onlyTint) << "in the tint";
        // Compared with the images before it, so each pair is checked once; adding this image
        // first would make it clash with itself.
        for (const QImage& other : drawn) EXPECT_NE(image, other) << "a shape of its own";
        drawn.push_back(image);
    }
}

// A field dressed with its own fill paints it in place of surface2.
TEST_F(ControlsTest, AGlassFieldTakesTheFillItIsGiven) {
    for (const QColor& fill : {ZanthGlassTokens::surface2(), QColor(200, 30, 30)}) {
        QLineEdit field;
        field.resize(120, 30);
        // For surface2 the fill argument is left out, which tests the default; the other colour is
        // passed explicitly.
        if (fill == ZanthGlassTokens::surface2()) {
            zanthGlassInputField(&field, 7, 8, 5);
        } else {
            zanthGlassInputField(&field, 7, 8, 5, fill);
        }
        const QImage image = test::renderOver(field);
        const QColor middle = image.pixelColor(60, 15);
        QImage expected(1, 1, QImage::Format_ARGB32);
        expected.fill(Qt::black);
        // The temporary painter ends with this statement, so the pixel is read after painting has
        // finished. An opaque fill such as (200, 30, 30) comes out unchanged, a translucent one
        // blended with black.
        QPainter(&expected).fillRect(0, 0, 1, 1, fill);
        const QColor want = expected.pixelColor(0, 0);
        // The three differences are added before comparing, so 2 in each channel just passes.
        EXPECT_LE(std::abs(middle.red() - want.red()) + std::abs(middle.green() - want.green()) +
                      std::abs(middle.blue() - want.blue()),
                  6);
    }
}

}  // namespace
}  // namespace zanth
