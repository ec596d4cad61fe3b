/*
 * Checks the offload banner, the virtual memory pill and the virtual memory card in two layers.
 * Plain look functions turn a progress or summary record into texts, colours and fractions, which
 * tables of cases compare exactly, including NaN, huge and inconsistent figures. The widgets are
 * then built from the same records, laid out and rendered, to check that lines fit their labels,
 * that cuts keep the right part of the text and that the bar's pixels match its fraction. Geometry
 * is read only after a resize and a layout pass, since before that the labels have no final width.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QLayout>
#include <QSignalSpy>
#include <QStringList>

#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/chrome/ZanthOffloadProgressBanner.h"
#include "kit-ui/chrome/ZanthVirtualMemoryBadgeView.h"
#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthElidedLabel.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "tests/kit-ui/chrome/ChromeTestSupport.h"

namespace zanth {
namespace {

using Step = ZanthOffloadBannerLook::Step;
using Button = ZanthOffloadBannerLook::Button;
// The largest byte count or percentage the records can hold, used to provoke overflow and as the
// value that rounding saturates to.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

class StatusViewsTest : public test::ChromeTest {};

// Baseline for the banner tests: a running, uncompleted offload of four steps with 3 of 8 GB
// allocated. Tests copy it and change the one field they are about. The step and fraction are
// independent, so contradictory pairs can be built.
ZanthRAMOffloadLiveProgress running(std::int64_t step, double fraction, std::string pressure = "normal") {
    ZanthRAMOffloadLiveProgress p;
    p.isRunning = true;
    p.stepIndex = step;
    p.totalSteps = 4;
    p.fractionCompleted = fraction;
    p.phaseTitleEN = "Freezing idle apps";
    p.phaseTitleTR = "Boştaki uygulamalar donduruluyor";
    p.detailEN = "Safari, Mail";
    p.detailTR = "Safari, Posta";
    p.allocatedBytes = 3'000'000'000;
    p.targetBytes = 8'000'000'000;
    p.livePressure = std::move(pressure);
    return p;
}

TEST_F(StatusViewsTest, BannerRecords) {
    struct Case {
        std::string name;
        ZanthRAMOffloadLiveProgress progress;
        bool cancel, dismiss;
        QColor accent;
        std::string badge;
        std::optional<std::string> bytes;
        std::string percent;
        std::array<Step, 4> steps;
        Button button;
    };
    // The first flag means done, the second current. They are separate flags because the last step
    // of a completed run that is still marked running carries both.
    const Step done{true, false}, current{false, true}, pending{}, both{true, true};
    auto completed = running(4, 1, "critical");
    completed.isCompletedSummary = true;
    // Copied before isRunning is cleared, so the two records differ in that flag alone: both are
    // completed, one is still running.
    auto completedStill = completed;
    completed.isRunning = false;
    auto idle = running(3, 0.5);
    idle.isRunning = false;
    // A fraction of 0.004 is 0.4 percent and rounds to "0%". The zero target removes the byte
    // line, since there is no total to show the allocation against.
    auto noTarget = running(1, 0.004);
    noTarget.targetBytes = 0;
    auto atZero = running(0, 0);
    // Neither the step nor the fraction is limited to its range: the badge reads "STEP 5/4" and
    // the percentage "120%", with all four steps done.
    auto pastEnd = running(5, 1.2);
    auto nan = running(2, std::nan(""));
    auto huge = running(2, 1e300);
    auto negative = running(2, -1e300);
    // Completion outranks pressure: the completed records are critical yet use the success colour.
    // The byte line needs a running offload with a target. Running offers cancel if allowed and
    // otherwise no button, even when dismissing is allowed; stopped offers dismiss. A step is
    // current only while running, so the idle record at step 3 shows two done and two pending. The
    // fraction 0.375 is 37.5 percent and rounds to "38%".
    const std::vector<Case> cases{
        {"running",
         running(2, 0.375),
         true,
         false,
         ZanthGlassTokens::accentViolet(),
         "STEP 2/4",
         "3.00 GB / 8.00 GB",
         "38%",
         {done, current, pending, pending},
         Button::cancel},
        {"no cancel",
         running(2, 0.375),
         false,
         true,
         ZanthGlassTokens::accentViolet(),
         "STEP 2/4",
         "3.00 GB / 8.00 GB",
         "38%",
         {done, current, pending, pending},
         Button::none},
        {"critical",
         running(2, 0.375, "critical"),
         true,
         false,
         ZanthGlassTokens::danger(),
         "STEP 2/4",
         "3.00 GB / 8.00 GB",
         "38%",
         {done, current, pending, pending},
         Button::cancel},
        {"warning",
         running(2, 0.375, "warning"),
         true,
         false,
         ZanthGlassTokens::warning(),
         "STEP 2/4",
         "3.00 GB / 8.00 GB",
         "38%",
         {done, current, pending, pending},
         Button::cancel},
        {"completed",
         completed,
         true,
         true,
         ZanthGlassTokens::success(),
         "DONE",
         std::nullopt,
         "100%",
         {done, done, done, done},
         Button::dismiss},
        {"completed, running",
         completedStill,
         true,
         true,
         ZanthGlassTokens::success(),
         "DONE",
         "3.00 GB / 8.00 GB",
         "100%",
         {done, done, done, both},
         Button::cancel},
        {"idle",
         idle,
         true,
         true,
         ZanthGlassTokens::accentViolet(),
         "STEP 3/4",
         std::nullopt,
         "50%",
         {done, done, pending, pending},
         Button::dismiss},
        {"no target",
         noTarget,
         false,
         false,
         ZanthGlassTokens::accentViolet(),
         "STEP 1/4",
         std::nullopt,
         "0%",
         {current, pending, pending, pending},
         Button::none},
        {"step 0",
         atZero,
         false,
         false,
         ZanthGlassTokens::accentViolet(),
         "STEP 0/4",
         "3.00 GB / 8.00 GB",
         "0%",
         {pending, pending, pending, pending},
         Button::none},
        {"step 5",
         pastEnd,
         false,
         false,
         ZanthGlassTokens::accentViolet(),
         "STEP 5/4",
         "3.00 GB / 8.00 GB",
         "120%",
         {done, done, done, done},
         Button::none},
        {"NaN",
         nan,
         false,
         false,
         ZanthGlassTokens::accentViolet(),
         "STEP 2/4",
         "3.00 GB / 8.00 GB",
         "0%",
         {done, current, pending, pending},
         Button::none},
        {"huge",
         huge,
         false,
         false,
         ZanthGlassTokens::accentViolet(),
         "STEP 2/4",
         "3.00 GB / 8.00 GB",
         std::to_string(kMax) + "%",
         {done, current, pending, pending},
         Button::none},
        {"negative",
         negative,
         false,
         false,
         ZanthGlassTokens::accentViolet(),
         "STEP 2/4",
         "3.00 GB / 8.00 GB",
         std::to_string(std::numeric_limits<std::int64_t>::min()) + "%",
         {done, current, pending, pending},
         Button::none},
    };
    for (const Case& c : cases) {
        const auto look = zanthOffloadBannerLook(c.progress, ZanthLanguage::en, c.cancel, c.dismiss);
        EXPECT_EQ(look.accent, c.accent) << c.name;
        EXPECT_EQ(look.stepBadge, c.badge) << c.name;
        EXPECT_EQ(look.byteLine, c.bytes) << c.name;
        EXPECT_EQ(look.percentText, c.percent) << c.name;
        EXPECT_EQ(look.steps, c.steps) << c.name;
        EXPECT_EQ(look.button, c.button) << c.name;
        // True for anything but NaN: infinity may pass through, but a NaN fraction has to be
        // replaced before it reaches the drawing code.
        EXPECT_TRUE(std::isfinite(look.fraction) || std::isinf(look.fraction)) << c.name;
        // Every record draws, in both forms.
        for (bool compact : {false, true}) {
            ZanthOffloadProgressBanner banner(
                c.progress, ZanthLanguage::tr, compact, [] {}, [] {});
            banner.resize(520, banner.sizeHint().height());
            EXPECT_TRUE(test::hasContent(test::renderOver(banner))) << c.name;
            // The four step pills belong to the full form only, so finding none is right exactly
            // when compact is set.
            EXPECT_EQ(banner.findChild<QWidget*>("step1") == nullptr, compact) << c.name;
        }
    }
}

TEST_F(StatusViewsTest, BannerTextsFillAndButtons) {
    auto p = running(2, 0.375);
    const auto tr = zanthOffloadBannerLook(p, ZanthLanguage::tr, true, true);
    EXPECT_EQ(tr.stepBadge, "ADIM 2/4");
    EXPECT_EQ(tr.phaseTitle, "Boştaki uygulamalar donduruluyor");
    EXPECT_EQ(tr.stepTitles[3], "4. İade & Sonuç");
    EXPECT_EQ(tr.cancelTitle, "İptal");
    // Both languages are cleared, so that neither can stand in for the other, and the detail
    // becomes absent rather than an empty line.
    p.detailEN.clear();
    p.detailTR.clear();
    EXPECT_FALSE(zanthOffloadBannerLook(p, ZanthLanguage::en, true, true).detail.has_value());

    // 0.004 of 400 is 1.6 pixels, which is raised to the least visible fill of 6. Zero, negative
    // and NaN fractions get no fill at all, so the minimum applies only above zero.
    EXPECT_EQ(ZanthOffloadProgressBanner::fillWidth(0.004, 400), 6);
    EXPECT_EQ(ZanthOffloadProgressBanner::fillWidth(0, 400), 0);
    EXPECT_EQ(ZanthOffloadProgressBanner::fillWidth(-0.5, 400), 0);
    EXPECT_EQ(ZanthOffloadProgressBanner::fillWidth(std::nan(""), 400), 0);
    // Not limited to the track: 1.2 of 400 gives 480, which is what lets the drawn bar run past
    // its end.
    EXPECT_EQ(ZanthOffloadProgressBanner::fillWidth(1.2, 400), 480);

    int cancels = 0;
    int dismissals = 0;
    ZanthOffloadProgressBanner banner(
        running(2, 0.4), ZanthLanguage::en, false, [&] { ++cancels; }, [&] { ++dismissals; });
    ASSERT_NE(banner.actionButton(), nullptr);
    banner.actionButton()->click();
    EXPECT_EQ(cancels, 1);
    auto finished = running(4, 1);
    finished.isRunning = false;
    banner.setProgress(finished, ZanthLanguage::en);
    // The button is fetched again because the new progress changes its role: the same accessor now
    // gives the dismiss button, and the cancel count stays as it was.
    banner.actionButton()->click();
    EXPECT_EQ(dismissals, 1);

    // Markup in a sibling's texts is shown as written.
    auto markup = running(2, 0.4);
    markup.phaseTitleEN = "<b>x</b>";
    ZanthOffloadProgressBanner shown(markup, ZanthLanguage::en, false);
    shown.resize(shown.sizeHint());
    // The banner is not shown, so the layout is run by hand. Without it the label would have no
    // width to fit its text into.
    shown.layout()->activate();
    auto* title = shown.findChild<ZanthElidedLabel*>("phaseTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->shownText().toStdString(), "<b>x</b>");
}

// A detail line longer than the banner is wide is cut at its end with "…": on its one line, or on
// the second of two in the compact form; one that fits is shown whole.
TEST_F(StatusViewsTest, ALongDetailLineIsCutWithAnEllipsis) {
    const std::string longEN =
        "Froze Slack, Spotify, Mail, Photos, Music and 14 more; waiting for the kernel to page "
        "out 2.4 GB of idle memory before the swap wave starts";
    const std::string longTR =
        "Slack, Spotify, Posta, Fotoğraflar, Müzik ve 14 uygulama donduruldu; takas dalgası "
        "başlamadan önce çekirdeğin 2,4 GB boştaki belleği sayfalaması bekleniyor";
    struct Case {
        ZanthLanguage language;
        bool compact;
        bool longText;
        int lines;
    };
    // The short rows use the baseline's own detail text. A compact banner may use two lines, but a
    // text that fits takes just one.
    const std::vector<Case> cases{
        {ZanthLanguage::en, false, true, 1}, {ZanthLanguage::tr, false, true, 1},  {ZanthLanguage::en, true, true, 2},
        {ZanthLanguage::tr, true, true, 2},  {ZanthLanguage::en, false, false, 1}, {ZanthLanguage::tr, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.language)) + (c.compact ? " compact" : " full") +
                     (c.longText ? " long" : " short"));
        auto progress = running(2, 0.4);
        if (c.longText) {
            progress.detailEN = longEN;
            progress.detailTR = longTR;
        }
        ZanthOffloadProgressBanner banner(progress, c.language, c.compact, [] {});
        // heightForWidth gives -1 for a widget whose height does not depend on its width. In that
        // case the size hint supplies the height.
        banner.resize(360, banner.heightForWidth(360) > 0 ? banner.heightForWidth(360) : banner.sizeHint().height());
        banner.show();
        banner.layout()->activate();
        auto* detail = banner.findChild<ZanthElidedLabel*>("detail");
        ASSERT_NE(detail, nullptr);
        const QString shown = detail->shownText();
        // The label reports its wrapped lines joined by newlines, so the number of pieces is the
        // number of lines drawn.
        const QStringList lines = shown.split(QLatin1Char('\n'));
        EXPECT_EQ(lines.size(), c.lines) << shown.toStdString();
        EXPECT_EQ(shown.endsWith(QStringLiteral("…")), c.longText) << shown.toStdString();
        const QString whole =
            QString::fromStdString(c.language == ZanthLanguage::en ? progress.detailEN : progress.detailTR);
        if (!c.longText) {
            EXPECT_EQ(shown, whole);
        }
        // What is shown is the text's beginning, none of it dropped before the cut.
        QString joined = lines.join(QLatin1Char(' '));
        // The space put back by the join stands where the text was wrapped. The ellipsis is a
        // single QChar, so one character is removed when the text was cut and none otherwise.
        joined.chop(c.longText ? 1 : 0);
        // Trimmed because a cut can fall right after a word and leave a space that need not line
        // up with the whole text.
        EXPECT_TRUE(whole.startsWith(joined.trimmed())) << joined.toStdString();
        for (const QString& line : lines) EXPECT_LE(detail->fontMetrics().horizontalAdvance(line), detail->width());
    }
}

// The header's title and byte line give up width before anything else and are cut at their end
// with "…"; at the banner's least width the title still shows its beginning, in both languages and
// both forms. At the banner's own width nothing is cut. The badge, percentage, button and step
// titles are never squeezed.
TEST_F(StatusViewsTest, HeaderLinesAreCutWithAnEllipsisAtTheLeastWidth) {
    struct Case {
        ZanthLanguage language;
        bool compact;
        bool least;  // the banner's least width, else its own width
        bool bytes;  // a target is known, so the byte line is shown
    };
    const std::vector<Case> cases{
        {ZanthLanguage::en, false, true, true},  {ZanthLanguage::tr, false, true, true},
        {ZanthLanguage::en, true, true, true},   {ZanthLanguage::tr, true, true, true},
        {ZanthLanguage::en, false, true, false}, {ZanthLanguage::tr, true, true, false},
        {ZanthLanguage::en, false, false, true}, {ZanthLanguage::tr, false, false, true},
        {ZanthLanguage::en, true, false, true},  {ZanthLanguage::tr, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.language)) + (c.compact ? " compact" : " full") +
                     (c.least ? " least" : " own") + (c.bytes ? " bytes" : " no bytes"));
        auto progress = running(2, 0.375);
        // A zero target is how a record says that the total is unknown.
        if (!c.bytes) progress.targetBytes = 0;
        ZanthOffloadProgressBanner banner(progress, c.language, c.compact, [] {});
        const int width = c.least ? banner.minimumSizeHint().width() : banner.sizeHint().width();
        banner.resize(width,
                      banner.heightForWidth(width) > 0 ? banner.heightForWidth(width) : banner.sizeHint().height());
        banner.show();
        banner.layout()->activate();
        // resize keeps to a widget's minimum size, so a banner that refused the width would be
        // wider than the case intends and the checks below would prove nothing.
        ASSERT_EQ(banner.width(), width);

        const auto look = banner.look();
        std::vector<std::pair<const char*, std::string>> lines{{"phaseTitle", look.phaseTitle}};
        // The byte line can be read without a check because these records are running and have a
        // target.
        if (c.bytes) lines.emplace_back("byteLine", *look.byteLine);
        EXPECT_EQ(banner.findChild<ZanthElidedLabel*>("byteLine") != nullptr, c.bytes);
        for (const auto& [name, text] : lines) {
            SCOPED_TRACE(name);
            auto* label = banner.findChild<ZanthElidedLabel*>(name);
            ASSERT_NE(label, nullptr);
            ASSERT_TRUE(label->isVisible());
            const QString whole = QString::fromStdString(text);
            const QString shown = label->shownText();
            EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->width()) << shown.toStdString();
            if (!c.least) {
                EXPECT_EQ(shown, whole);
                continue;
            }
            ASSERT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
            const QString kept = shown.chopped(1);
            // An ellipsis on its own would satisfy the other checks, so some of the text has to
            // remain in front of it.
            EXPECT_FALSE(kept.trimmed().isEmpty()) << shown.toStdString();
            EXPECT_TRUE(whole.startsWith(kept)) << shown.toStdString();
        }
        for (const char* name : {"stepBadge", "percent"}) {
            auto* fixed = banner.findChild<QLabel*>(name);
            ASSERT_NE(fixed, nullptr) << name;
            // Getting at least its size hint means that the label was not squeezed, even at the
            // banner's least width.
            EXPECT_GE(fixed->width(), fixed->sizeHint().width()) << name;
        }
        // The compact condition sits in the loop header because that form has no pills to look
        // for.
        for (int i = 1; i <= 4 && !c.compact; ++i) {
            auto* pill = banner.findChild<QWidget*>(QStringLiteral("step%1").arg(i));
            ASSERT_NE(pill, nullptr) << i;
            EXPECT_GE(pill->width(), pill->sizeHint().width()) << i;
        }
        ASSERT_NE(banner.actionButton(), nullptr);
        EXPECT_GE(banner.actionButton()->width(), banner.actionButton()->sizeHint().width());
    }
}

// The bar as drawn, not only the fill's width: none at 0; at 1 the fill reaches the track's end
// and no further; above 1 it runs past the track's end over the banner's inset, its gradient
// reaching further the larger the fraction, so 1.2 and 2.0 do not look like 1.0. Right to left
// the bar is mirrored.
TEST_F(StatusViewsTest, TheFillAsDrawnRunsPastTheTracksEndAboveOne) {
    struct Case {
        double fraction;
        bool rtl;
        bool compact;
        bool quarter;  // filled a quarter along the track
        bool atEnd;    // filled just before the track's end
        bool past;     // filled past the track's end
    };
    const std::vector<Case> cases{
        {0, false, false, false, false, false}, {0.5, false, false, true, false, false},
        {1.0, false, false, true, true, false}, {1.2, false, false, true, true, true},
        {2.0, false, false, true, true, true},  {1.2, true, false, true, true, true},
        {0.5, true, false, true, false, false}, {1.0, false, true, true, true, false},
        {1.2, false, true, true, true, true},
    };
    struct Drawn {
        QImage image;
        QRect track;
    };
    // Renders one banner and returns the image with the track's rectangle. geometry() is relative
    // to the parent widget, so it serves as image coordinates only while the track is a direct
    // child of the banner.
    auto draw = [](double fraction, bool rtl, bool compact) {
        ZanthOffloadProgressBanner banner(running(2, fraction), ZanthLanguage::en, compact, [] {});
        if (rtl) banner.setLayoutDirection(Qt::RightToLeft);
        banner.resize(420, banner.sizeHint().height());
        banner.layout()->activate();
        auto* track = banner.findChild<QWidget*>("progressTrack");
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda has to
        // return one. A missing track yields an empty rectangle, and the width check in the loop
        // then ends the test.
        EXPECT_NE(track, nullptr);
        return Drawn{test::renderOver(banner), track ? track->geometry() : QRect()};
    };
    // Sum of the three channel differences, from 0 for equal colours to 765 for black against
    // white.
    auto distance = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
    };
    std::map<std::pair<bool, bool>, QRgb> endColour;  // of 1.2 and 2.0, by direction and form
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fraction) + (c.rtl ? " rtl" : " ltr") + (c.compact ? " compact" : " full"));
        // The same banner without any fill. Comparing against it pixel by pixel separates the fill
        // from the track, the background and the texts.
        const Drawn bare = draw(0, c.rtl, c.compact);
        const Drawn shown = draw(c.fraction, c.rtl, c.compact);
        ASSERT_EQ(shown.track, bare.track);
        const QRect t = shown.track;
        ASSERT_GT(t.width(), 100);
        const int y = t.center().y();
        // Positions along the bar from its leading edge; negative runs past the trailing end.
        auto at = [&](int fromLead) { return c.rtl ? t.right() - fromLead : t.left() + fromLead; };
        // Offsets count from the leading edge. On a track 300 pixels wide they are 75, 297 and
        // 304; the last pixel of the track is at 299, so the third probe lies five pixels beyond
        // it, on the left when the layout is right to left.
        const struct {
            const char* where;
            int x;
            bool filled;
        } probes[] = {{"a quarter along", at(t.width() / 4), c.quarter},
                      {"at the end", at(t.width() - 3), c.atEnd},
                      {"past the end", at(t.width() + 4), c.past}};
        for (const auto& probe : probes) {
            // Reading a pixel outside the image gives no usable colour, so the probe beyond the
            // track must still lie within the banner.
            ASSERT_TRUE(shown.image.rect().contains(probe.x, y)) << probe.where;
            const int d = distance(shown.image.pixel(probe.x, y), bare.image.pixel(probe.x, y));
            // A difference of up to 60 out of 765 counts as unfilled, which leaves room for slight
            // shading differences between the two renderings.
            EXPECT_EQ(d > 60, probe.filled) << probe.where << ": " << d;
        }
        if (c.fraction > 1) {
            // The gradient spans the whole fill, so the track's end sits at a different point of
            // it: about 0.83 along for a fraction of 1.2, and 0.5 along for 2.0. That is why the
            // same pixel must differ in colour.
            const QRgb colour = shown.image.pixel(at(t.width() - 3), y);
            const auto key = std::make_pair(c.rtl, c.compact);
            // Colours are compared only within one direction and form. In this table the
            // left-to-right full form alone has two fractions above 1; the other keys are just
            // recorded.
            if (endColour.contains(key)) {
                EXPECT_GE(distance(colour, endColour[key]), 8) << "1.2 and 2.0 look alike";
            }
            endColour[key] = colour;
        }
    }
}

// A summary with normal pressure and nothing in use. Tests set only the figures they are about.
ZanthVirtualMemorySummary zero() {
    ZanthVirtualMemorySummary s;
    s.pressureLevel = "normal";
    return s;
}

TEST_F(StatusViewsTest, PillRecords) {
    struct Case {
        std::string name;
        ZanthVirtualMemorySummary summary;
        QColor tint;
        std::string symbol;
        std::string title;
    };
    auto swap = zero();
    swap.swapUsedBytes = 1'200'000'000;
    swap.swapTotalBytes = 4'000'000'000;
    // Each record builds on the one before, so a changed tint, symbol or title can be traced to
    // the one or two fields set here.
    auto swapWarning = swap;
    swapWarning.pressureLevel = "warning";
    auto pool = swap;
    pool.activeDiskPoolCount = 1;
    pool.diskPoolVirtualBytes = 12'000'000'000;
    auto critical = pool;
    critical.pressureLevel = "critical";
    // Pressure levels are matched by exact spelling: "Critical" is not "critical", so the tint
    // stays the pool's violet instead of turning to danger.
    auto capital = pool;
    capital.pressureLevel = "Critical";
    // An active pool changes the symbol and puts its size ahead of the swap figure. Pressure
    // affects only the tint, where warning and critical take the place of the cyan or violet that
    // swap or a pool would give.
    const std::vector<Case> cases{
        {"zero", zero(), ZanthGlassTokens::accentCyan(), "memorychip", "VM: Swap 0 B / 0 B"},
        {"swap", swap, ZanthGlassTokens::accentCyan(), "memorychip", "VM: Swap 1.20 GB"},
        {"swap warning", swapWarning, ZanthGlassTokens::warning(), "memorychip", "VM: Swap 1.20 GB"},
        {"pool", pool, ZanthGlassTokens::accentViolet(), "externaldrive.badge.timemachine",
         "VM: Pool 12.00 GB + Swap 1.20 GB"},
        {"critical", critical, ZanthGlassTokens::danger(), "externaldrive.badge.timemachine",
         "VM: Pool 12.00 GB + Swap 1.20 GB"},
        {"Critical", capital, ZanthGlassTokens::accentViolet(), "externaldrive.badge.timemachine",
         "VM: Pool 12.00 GB + Swap 1.20 GB"},
    };
    for (const Case& c : cases) {
        const auto look = zanthVirtualMemoryPillLook(c.summary, ZanthLanguage::en);
        EXPECT_EQ(look.tint, c.tint) << c.name;
        EXPECT_EQ(look.symbol, c.symbol) << c.name;
        if (c.name != "zero") {
            EXPECT_EQ(look.title, c.title) << c.name;
        }
    }
    ZanthVirtualMemorySummary empty;
    // A default-built summary has no swap or pool figures to put in the title, so the pill falls
    // back to a fixed text in each language.
    EXPECT_EQ(zanthVirtualMemoryPillLook(empty, ZanthLanguage::en).title, "VM ON");
    EXPECT_EQ(zanthVirtualMemoryPillLook(empty, ZanthLanguage::tr).title, "Sanal Bellek ON");

    int taps = 0;
    ZanthVirtualMemoryHeaderPill pill(swap, ZanthLanguage::en, [&] { ++taps; });
    pill.click();
    EXPECT_EQ(taps, 1);
    pill.resize(pill.sizeHint());
    EXPECT_TRUE(test::hasContent(test::renderOver(pill)));
}

TEST_F(StatusViewsTest, CardRecords) {
    // A colour of the test's own, so that finding it in the look shows that the caller's accent
    // was passed through.
    const QColor accent = zanthColor(10, 200, 250);
    {
        const auto look = zanthVirtualMemoryCardLook(zero(), ZanthLanguage::en, accent);
        EXPECT_FALSE(look.vmActive);
        EXPECT_EQ(look.statusText, "STANDBY");
        EXPECT_EQ(look.statusColor, ZanthGlassTokens::success());
        EXPECT_FALSE(look.capacityBadge.has_value());
        EXPECT_EQ(look.virtualArea.valueText, "0 B (Standby)");
        EXPECT_EQ(look.virtualArea.fraction, 0);
        // Both totals are zero here, so the percentage must not come from a division by them: it
        // reads 0%, with a fraction of 0.
        EXPECT_EQ(look.physical.valueText, "0 B / 0 B (0%)");
        EXPECT_EQ(look.physical.fraction, 0);
        EXPECT_EQ(look.tiles[1].value, "Off");
        EXPECT_EQ(look.tiles[2].value, "Off");
        EXPECT_EQ(look.tiles[3].value, "0 frozen");
        EXPECT_EQ(look.tiles[3].tint, ZanthGlassTokens::textMuted());
        EXPECT_FALSE(look.thawTitle.has_value());
        EXPECT_EQ(look.tiles[0].label, "Linux Swap");
    }
    auto swap = zero();
    // Used figures above their totals, for swap and physical memory alike. The texts keep the
    // reported bytes while percentages and fractions stop at full.
    swap.swapUsedBytes = 5'000'000'000;
    swap.swapTotalBytes = 4'000'000'000;
    swap.swapFileCount = 2;
    swap.swapEncrypted = false;
    swap.physicalTotalBytes = 8'000'000'000;
    swap.physicalUsedBytes = 9'000'000'000;
    swap.frozenAppCount = 3;
    {
        const auto look = zanthVirtualMemoryCardLook(swap, ZanthLanguage::en, accent);
        EXPECT_EQ(look.statusText, "ACTIVE");
        EXPECT_EQ(look.statusColor, ZanthGlassTokens::accentCyan());
        EXPECT_EQ(look.tiles[0].label, "Linux Swap (2)");
        EXPECT_EQ(look.tiles[0].detail, "100% • Plain");                    // used above total stops at 100
        EXPECT_EQ(look.virtualArea.valueText, "5.00 GB / 5.00 GB (100%)");  // capacity counts the used figure
        EXPECT_EQ(look.physical.valueText, "9.00 GB / 8.00 GB (100%)");
        EXPECT_EQ(look.physical.fraction, 1);
        EXPECT_EQ(look.physical.tint, accent);
        EXPECT_EQ(look.thawTitle, "Thaw (3)");
        // 8 GB of physical memory plus 5 GB of swap. The swap part is the used figure, because it
        // is larger than the reported 4 GB total.
        EXPECT_EQ(look.capacityBadge, "Effective: 13.00 GB");
    }
    swap.swapEncrypted = std::nullopt;  // unknown: no guess
    EXPECT_EQ(zanthVirtualMemoryCardLook(swap, ZanthLanguage::en, accent).tiles[0].detail, "100%");
    swap.swapEncrypted = true;
    EXPECT_EQ(zanthVirtualMemoryCardLook(swap, ZanthLanguage::en, accent).tiles[0].detail, "100% • AES-XTS");
    // Pressure takes over the status colour, which was cyan for an active but normal machine. The
    // status text still only says that virtual memory is on.
    swap.pressureLevel = "critical";
    EXPECT_EQ(zanthVirtualMemoryCardLook(swap, ZanthLanguage::tr, accent).statusColor, ZanthGlassTokens::danger());
    EXPECT_EQ(zanthVirtualMemoryCardLook(swap, ZanthLanguage::tr, accent).statusText, "AÇIK");

    // 0.001 of 300 is 0.3 pixels, raised to a visible 4, while zero and NaN draw nothing.
    EXPECT_EQ(ZanthGaugeBar::fillWidth(0.001, 300), 4);
    EXPECT_EQ(ZanthGaugeBar::fillWidth(0, 300), 0);
    EXPECT_EQ(ZanthGaugeBar::fillWidth(std::nan(""), 300), 0);
    // Unlike the offload banner's fill, the gauge stops at its track: three times 300 is still
    // 300.
    EXPECT_EQ(ZanthGaugeBar::fillWidth(3, 300), 300);
}

// A tile's lines stay inside the tile: the names under a figure are cut in the middle, keeping
// both ends around "…", and are shown whole when they fit, in both languages; no line is clipped
// mid-letter at the tile's edge.
TEST_F(StatusViewsTest, TileNamesAreCutInTheMiddleKeepingBothEnds) {
    struct Case {
        ZanthLanguage language;
        int cardWidth;
        std::vector<std::string> names;
        bool cut;
    };
    const std::vector<std::string> longNames{"Scratch-Pool-Alpha", "Render-Cache-Beta", "Swap-Overflow-Gamma"};
    const std::vector<Case> cases{
        {ZanthLanguage::en, 200, longNames, true},
        {ZanthLanguage::tr, 200, longNames, true},
        {ZanthLanguage::en, 380, longNames, true},
        {ZanthLanguage::en, 200, {"Pool-A", "Pool-B"}, false},
        {ZanthLanguage::tr, 640, {"Pool-A", "Pool-B"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.language)) + " " + std::to_string(c.cardWidth) +
                     (c.cut ? " cut" : " whole"));
        auto s = zero();
        // Kept equal to the number of names, so that the count and the list in the tile agree.
        s.activeDiskPoolCount = static_cast<std::int64_t>(c.names.size());
        s.diskPoolVirtualBytes = 12'000'000'000;
        s.diskPoolActualDiskBytes = 3'500'000'000;
        s.diskPoolNames = c.names;
        ZanthVirtualMemoryGaugeCard card(s, c.language, Qt::cyan, ZanthSuiteApp::fetchwell);
        card.resize(c.cardWidth, 600);
        card.show();
        // Handling one layout request can post another for a nested widget, so a few passes let
        // the sizes settle before they are read.
        for (int pass = 0; pass < 3; ++pass) QCoreApplication::processEvents();
        QString whole;
        // Rebuilds the joined list as the tile holds it, for example "Pool-A, Pool-B". It serves
        // to find the right label as well as to judge the cut.
        for (std::size_t i = 0; i < c.names.size(); ++i) whole += QString::fromStdString((i ? ", " : "") + c.names[i]);
        ZanthElidedLabel* detail = nullptr;
        // Several labels share the object name "detail", so the wanted one is picked by its full
        // text, which stays the same however much of it is shown.
        for (auto* line : card.findChildren<ZanthElidedLabel*>("detail")) {
            if (line->text() == whole) detail = line;
        }
        ASSERT_NE(detail, nullptr);
        ASSERT_GT(detail->width(), 0);
        const QString shown = detail->shownText();
        EXPECT_LE(detail->fontMetrics().horizontalAdvance(shown), detail->width()) << shown.toStdString();
        // Inside the tile's insets.
        const QRect inTile = detail->parentWidget()->rect().adjusted(9, 7, -9, -7);
        // Both rectangles are in the tile's coordinates: rect() starts at its corner, and a
        // child's geometry is relative to its parent.
        EXPECT_TRUE(inTile.contains(detail->geometry()));
        if (!c.cut) {
            EXPECT_EQ(shown, whole);
            continue;
        }
        const qsizetype mark = shown.indexOf(QStringLiteral("…"));
        // Above zero rather than just found: at position 0 there would be no beginning left in
        // front of the mark.
        ASSERT_GT(mark, 0) << shown.toStdString();
        const QString head = shown.left(mark);
        const QString tail = shown.mid(mark + 1);
        EXPECT_FALSE(tail.isEmpty()) << shown.toStdString();
        EXPECT_TRUE(whole.startsWith(head)) << shown.toStdString();
        EXPECT_TRUE(whole.endsWith(tail)) << shown.toStdString();
        // Every tile's label and figure keep inside too.
        for (auto* label : card.findChildren<ZanthElidedLabel*>("label")) {
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->shownText()), label->width());
        }
        for (auto* value : card.findChildren<ZanthShrinkingLabel*>("value")) {
            // The shown text is measured at full font size, so it is multiplied by the label's
            // scale to get the drawn width. Half a pixel allows for fractional metrics.
            EXPECT_LE(QFontMetricsF(value->font()).horizontalAdvance(value->shownText()) * value->shownScale(),
                      value->width() + 0.5)
                << value->text().toStdString();
        }
    }
}

// A tile's figure first shrinks, to 0.8 of its size at most, and only then is cut at its end.
TEST_F(StatusViewsTest, AFigureShrinksBeforeItIsCut) {
    ZanthShrinkingLabel value(zanthFont(10.5, QFont::Bold, ZanthFontDesign::monospaced), Qt::white, 0.8);
    value.setText("3.50 GB / 12.00 GB");
    // The text's full-size width, from which each case derives its label width as a share.
    const double whole = QFontMetricsF(value.font()).horizontalAdvance(value.text());
    struct Case {
        double share;  // of the text's own width
        double scale;
        bool cut;
    };
    // Extra room does not enlarge the text: a share of 1.3 keeps scale 1. Down to 0.8 the scale
    // follows the share and nothing is lost. At 0.6 the scale stays at 0.8, so only 0.6 / 0.8, or
    // 75 percent, of the text's width fits and the rest is cut.
    const std::vector<Case> cases{{1.3, 1.0, false}, {1.0, 1.0, false}, {0.9, 0.9, false},
                                  {0.8, 0.8, false}, {0.6, 0.8, true},  {0.3, 0.8, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.share);
        // Rounded up, so that the label is not a fraction of a pixel too narrow and cut where the
        // share still fits exactly, as at 0.8.
        value.resize(static_cast<int>(std::ceil(whole * c.share)), value.sizeHint().height());
        // The tolerance covers the rounding of the width to whole pixels.
        EXPECT_NEAR(value.shownScale(), c.scale, 0.02);
        const QString shown = value.shownText();
        EXPECT_EQ(shown.endsWith(QStringLiteral("…")), c.cut) << shown.toStdString();
        if (!c.cut) {
            EXPECT_EQ(shown, value.text());
        } else {
            EXPECT_TRUE(value.text().startsWith(shown.chopped(1))) << shown.toStdString();
        }
        EXPECT_LE(QFontMetricsF(value.font()).horizontalAdvance(shown) * value.shownScale(), value.width() + 0.5);
        EXPECT_TRUE(test::hasContent(test::renderOver(value)));
    }
}

TEST_F(StatusViewsTest, ExtremeSummaryNeitherOverflowsNorGuesses) {
    ZanthVirtualMemorySummary s = zero();
    // Each of these amounts is the largest a signed 64-bit integer holds, so a plain sum of any
    // two of them would overflow, which is undefined behaviour in C++.
    s.physicalTotalBytes = kMax;
    s.physicalUsedBytes = kMax;
    s.swapTotalBytes = kMax;
    s.swapUsedBytes = kMax;
    s.activeDiskPoolCount = 1;
    s.diskPoolVirtualBytes = kMax;
    s.diskPoolActualDiskBytes = kMax;
    s.mountedSparseDiskCount = 1;
    s.sparseDiskVirtualBytes = kMax;
    s.sparseDiskActualBytes = kMax;
    s.mountedRAMDiskCount = 1;
    s.ramDiskTotalBytes = kMax;
    s.reclaimedFromFrozenBytes = kMax;
    s.frozenAppCount = kMax;
    const auto look = zanthVirtualMemoryCardLook(s, ZanthLanguage::en, Qt::cyan);
    // Used and total are equally huge, so the share must come out as exactly full rather than
    // wrapping to a negative or a tiny number.
    EXPECT_EQ(look.virtualArea.fraction, 1);
    EXPECT_NE(look.virtualArea.valueText.find("(100%)"), std::string::npos);
    ASSERT_TRUE(look.capacityBadge.has_value());
    // The widgets build their texts from the same figures, so they are made as well; rendering the
    // card also takes it through layout and drawing.
    ZanthVirtualMemoryGaugeCard card(s, ZanthLanguage::tr, Qt::cyan, ZanthSuiteApp::fetchwell);
    card.resize(640, card.sizeHint().height());
    EXPECT_TRUE(test::hasContent(test::renderOver(card)));
    ZanthVirtualMemoryHeaderPill pill(s, ZanthLanguage::en);
    EXPECT_FALSE(pill.look().title.empty());
}

TEST_F(StatusViewsTest, RoundedFiguresSaturate) {
    struct Case {
        double in;
        std::int64_t out;
    };
    // Halves round away from zero: 0.375 is 37.5 and gives 38, 0.005 gives 1 and -0.005 gives -1.
    // NaN becomes 0. Values beyond the 64-bit range, infinity included, stop at its ends, because
    // converting such a double to an integer directly is undefined.
    const std::vector<Case> cases{{0.375, 38},       {0.005, 1},    {-0.005, -1},
                                  {std::nan(""), 0}, {1e300, kMax}, {-1e300, std::numeric_limits<std::int64_t>::min()},
                                  {HUGE_VAL, kMax}};
    for (const Case& c : cases) EXPECT_EQ(zanthRoundedPercent(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zanth
