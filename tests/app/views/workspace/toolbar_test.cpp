/*
 * Checks the top toolbar at three depths: the helper that shrinks a font to fit, the plain
 * functions that turn settings into titles and highlights, and a real TopToolbarView driven by
 * clicks. The model tests run tables of values, mostly in English and Turkish, and need no widget.
 * The view tests build the toolbar on a harness's view model, trigger its buttons and menu
 * entries, and compare the stored settings with the button texts, menu marks and glass style.
 * Settings that the view should start with are saved before it is built; later changes have to
 * reach the living view through the view model.
 */
#include <gtest/gtest.h>

#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "app/views/parts/BarWidgets.h"
#include "app/views/workspace/TopToolbarModel.h"
#include "app/views/workspace/TopToolbarView.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthLanguageControls.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit-ui/feedback/ZanthFeedbackButton.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "tests/app/views/BarsTestSupport.h"

namespace fetchwell {
namespace {

using test::BarsTest;
using zanth::ZanthLanguage;
// Split sizes are counted in binary units, 1024 × 1024 bytes to the megabyte, while the speed
// limits further down are decimal: a speed choice of 5 MB/s is stored as 5'000'000, a split choice
// of 5 MB as 5 * MiB.
constexpr std::int64_t MiB = 1'048'576;

// The rooms are measured with the same font on the machine that runs the test, so the table holds
// for whatever font is installed. It relies on the title getting narrower with each pixel of size
// taken away.
TEST_F(BarsTest, FittedFontGivesUpAsLittleSizeAsTheTextNeedsAndNoMoreThanAllowed) {
    QFont font = zanth::zanthFont(13, QFont::DemiBold);
    const QString title = QString::fromUtf8("Doğrudan Dosya (32×'e kadar HTTP)");
    const auto widthAt = [&](int px) {
        QFont f = font;
        f.setPixelSize(px);
        return QFontMetrics(f).horizontalAdvance(title);
    };
    struct Case {
        const char* name;
        int room;
        int pixelSize;
    };
    // With a 13 px font, a room one pixel under its width gives 12, and one pixel under the width
    // at 12 gives 11. A room of 10 px is far too small for any of them, and the result still stops
    // at 11.
    for (const Case& c : std::initializer_list<Case>{{"fits whole", widthAt(13), 13},
                                                     {"one pixel less", widthAt(13) - 1, 12},
                                                     {"two pixels less", widthAt(12) - 1, 11},
                                                     {"never smaller than allowed", 10, 11}}) {
        EXPECT_EQ(bars::fittedFont(font, title, c.room).pixelSize(), c.pixelSize) << c.name;
    }
    // A QFont sized in points reports a pixel size of -1, so there is no pixel size to step down
    // from; even a room of 1 leaves it at 10 points.
    QFont points;
    points.setPointSizeF(10);
    EXPECT_EQ(bars::fittedFont(points, title, 1).pointSizeF(), 10.0) << "a point-sized font is left alone";
}

TEST(TopToolbarModel, SplitSizeShowsWholeMebibytesAndOneBelowOne) {
    struct Case {
        std::int64_t bytes;
        std::int64_t shown;
        const char* en;
        const char* tr;
    };
    // The shown number is the bytes divided by 1'048'576 with the rest dropped, and at least 1. So
    // 512 KB gives 0 and is raised to 1, 5.5 MiB shows 5, zero and negative sizes show 1, and the
    // largest 64-bit value, 2^63 - 1, gives 2^43 - 1 = 8796093022207.
    const Case cases[] = {
        {512 * 1024, 1, "Skip splitting under 1 MB", "1 MB altında bölme"},
        {3 * MiB, 3, "Skip splitting under 3 MB", "3 MB altında bölme"},
        {5 * MiB, 5, "Skip splitting under 5 MB", "5 MB altında bölme"},
        {5 * MiB + MiB / 2, 5, "Skip splitting under 5 MB", "5 MB altında bölme"},
        {0, 1, "Skip splitting under 1 MB", "1 MB altında bölme"},
        {-7, 1, "Skip splitting under 1 MB", "1 MB altında bölme"},
        {std::numeric_limits<std::int64_t>::max(), 8'796'093'022'207, "Skip splitting under 8796093022207 MB",
         "8796093022207 MB altında bölme"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toolbar::shownSplitSizeMB(c.bytes), c.shown) << c.bytes;
        EXPECT_EQ(toolbar::splitMenuTitle(c.bytes, ZanthLanguage::en), c.en) << c.bytes;
        EXPECT_EQ(toolbar::splitMenuTitle(c.bytes, ZanthLanguage::tr), c.tr) << c.bytes;
    }
    // This title takes a number of megabytes, not bytes as the two functions above do. The
    // recommended mark goes with 5; 25 gets the bare number.
    EXPECT_EQ(toolbar::splitChoiceTitle(5, ZanthLanguage::en), "5 MB (Recommended)");
    EXPECT_EQ(toolbar::splitChoiceTitle(5, ZanthLanguage::tr), "5 MB (Önerilen)");
    EXPECT_EQ(toolbar::splitChoiceTitle(25, ZanthLanguage::tr), "25 MB");
}

TEST(TopToolbarModel, SegmentTitlesAndHighlight) {
    EXPECT_EQ(toolbar::segmentChoiceTitle(16, ZanthLanguage::en), "16× (Recommended)");
    EXPECT_EQ(toolbar::segmentChoiceTitle(32, ZanthLanguage::tr), "32× (Maks. Turbo)");
    EXPECT_EQ(toolbar::segmentChoiceTitle(8, ZanthLanguage::tr), "8×");
    FetchwellSettings settings;
    // One settings object serves the whole loop, since the count is overwritten each round. The
    // highlight is off at 15 and on at 16, so the border lies exactly there.
    for (auto [count, active] : {std::pair{15, false}, {16, true}, {1, false}, {32, true}}) {
        settings.defaultSegmentCount = count;
        EXPECT_EQ(toolbar::segmentMenuIsActive(settings), active) << count;
    }
}

// Rates are decimal and C-locale whatever the desktop's locale: "1.5 MB/s", never "1,5 MB/s".
void expectSpeedLabels() {
    struct Case {
        std::optional<std::int64_t> limit;
        bool active;
        const char* en;
        const char* tr;
    };
    // Label and highlight follow different rules: the button is active as soon as a limit is set,
    // while the label needs a limit above zero to show a rate. So 0 and -5 read "Max Speed" and
    // are still highlighted. In these rows MB carries one decimal and GB two, which turns
    // 9223372036854775807 into 9223372036.85 GB/s.
    const Case cases[] = {
        {std::nullopt, false, "Max Speed", "Tam Hız"},
        {0, true, "Max Speed", "Tam Hız"},
        {-5, true, "Max Speed", "Tam Hız"},
        {1, true, "1 B/s", "1 B/s"},
        {1'500'000, true, "1.5 MB/s", "1.5 MB/s"},
        {5'000'000, true, "5.0 MB/s", "5.0 MB/s"},
        {std::numeric_limits<std::int64_t>::max(), true, "9223372036.85 GB/s", "9223372036.85 GB/s"},
    };
    for (const Case& c : cases) {
        FetchwellSettings settings;
        settings.globalSpeedLimitBytesPerSec = c.limit;
        EXPECT_EQ(toolbar::speedMenuIsActive(settings), c.active) << c.en;
        EXPECT_EQ(toolbar::speedMenuLabel(settings, ZanthLanguage::en), c.en);
        EXPECT_EQ(toolbar::speedMenuLabel(settings, ZanthLanguage::tr), c.tr);
    }
    EXPECT_EQ(toolbar::speedChoiceTitle(25.0), "25 MB/s");
}

TEST(TopToolbarModel, SpeedLabel) { expectSpeedLabels(); }

TEST(TopToolbarModel, SpeedLabelUnderATurkishLocale) {
    test::TurkishProcessLocale turkish;
    // GTEST_SKIP returns from the test, so without the locale the table is reported as skipped
    // instead of passing a second time under the ordinary one.
    if (!turkish.active()) GTEST_SKIP() << "tr_TR.UTF-8 is not installed";
    expectSpeedLabels();
}

// A button with a different style gives a null cast and counts as inactive. A false result alone
// is therefore weak proof, which is why the tests below see the same button both active and
// inactive.
bool isActiveGlass(QToolButton* button) {
    const auto* style = qobject_cast<zanth::ZanthGlassButtonStyle*>(button->style());
    return style != nullptr && style->isActive();
}

TEST_F(BarsTest, SegmentMenuMovesItsMarkAndHighlight) {
    auto h = harness();
    FetchwellSettings settings = h->vm->settings();
    settings.defaultSegmentCount = 8;
    settings.minimumSplitSizeBytes = 3 * MiB;
    // Saved before the view exists, so the first group of checks covers what the constructor reads
    // from the settings, and the later groups cover updates.
    h->vm->saveSettings(settings);
    TopToolbarView view(*h->vm, zanth::accentColor(zanth::ZanthProductPalette::deepCyan));
    QMenu* menu = view.segmentMenuButton()->menu();

    EXPECT_EQ(view.segmentMenuButton()->text(), "8×");
    EXPECT_FALSE(isActiveGlass(view.segmentMenuButton()));
    EXPECT_EQ(test::currentEntries(menu), QStringList{"8×"});
    EXPECT_EQ(view.splitMenu()->title(), "Skip splitting under 3 MB");
    EXPECT_TRUE(test::currentEntries(view.splitMenu()).isEmpty()) << "3 MB is not a choice";

    // Triggering the action does what choosing the entry does, without opening the menu. The view
    // model and the button have to show the new count at once, as nothing is pumped in between.
    test::actionTitled(menu, "16× (Recommended)")->trigger();
    EXPECT_EQ(h->vm->settings().defaultSegmentCount, 16);
    EXPECT_EQ(view.segmentMenuButton()->text(), "16×");
    EXPECT_TRUE(isActiveGlass(view.segmentMenuButton()));
    EXPECT_EQ(test::currentEntries(menu), QStringList{"16× (Recommended)"});

    test::actionTitled(view.splitMenu(), "5 MB (Recommended)")->trigger();
    EXPECT_EQ(h->vm->settings().minimumSplitSizeBytes, 5 * MiB);
    EXPECT_EQ(view.splitMenu()->title(), "Skip splitting under 5 MB");
    EXPECT_EQ(test::currentEntries(view.splitMenu()), QStringList{"5 MB (Recommended)"});
    // The view model changes immediately but the coordinator is reached later, so its copy may be
    // read only after the harness has settled.
    EXPECT_TRUE(h->settle());
    EXPECT_EQ(h->coordinator->currentSettings().minimumSplitSizeBytes, 5 * MiB) << "saved through the coordinator";
}

TEST_F(BarsTest, SpeedMenuSetsAndClearsTheGlobalLimit) {
    auto h = harness();
    TopToolbarView view(*h->vm, zanth::accentColor(zanth::ZanthProductPalette::deepCyan));
    QMenu* menu = view.speedMenuButton()->menu();
    EXPECT_EQ(view.speedMenuButton()->text(), "Max Speed");

    test::actionTitled(menu, "5 MB/s")->trigger();
    EXPECT_EQ(h->vm->settings().globalSpeedLimitBytesPerSec, 5'000'000);
    EXPECT_EQ(view.speedMenuButton()->text(), "5.0 MB/s");
    EXPECT_TRUE(isActiveGlass(view.speedMenuButton()));
    EXPECT_TRUE(test::currentEntries(menu).isEmpty()) << "speed choices carry no mark";

    // Clearing has to store no limit at all. A stored 0 would give the same "Max Speed" text but
    // leave the button highlighted.
    test::actionTitled(menu, "Unlimited Speed")->trigger();
    EXPECT_EQ(h->vm->settings().globalSpeedLimitBytesPerSec, std::nullopt);
    EXPECT_EQ(view.speedMenuButton()->text(), "Max Speed");
    EXPECT_FALSE(isActiveGlass(view.speedMenuButton()));
}

TEST_F(BarsTest, PauseAllAndResumeAllReachTheCoordinator) {
    auto h = harness();
    h->showTasks({h->task(DownloadStatus::queued, "a.zip"), h->task(DownloadStatus::queued, "b.zip")});
    TopToolbarView view(*h->vm, zanth::accentColor(zanth::ZanthProductPalette::deepCyan));
    // Pumps events until each listed task has the wanted status, since the click takes effect
    // through the coordinator. An empty list would satisfy this at once, so the two tasks shown
    // above are part of the check.
    const auto all = [&](DownloadStatus status) {
        return test::pumpUntil([&] {
            for (const auto& task : h->vm->tasks()) {
                if (task.status != status) return false;
            }
            return true;
        });
    };
    view.pauseAllButton()->click();
    EXPECT_TRUE(all(DownloadStatus::paused));
    view.resumeAllButton()->click();
    EXPECT_TRUE(all(DownloadStatus::queued));
}

TEST_F(BarsTest, NewDownloadPrefillsOnlyAWebLinkFromTheClipboard) {
    auto h = harness();
    TopToolbarView view(*h->vm, zanth::accentColor(zanth::ZanthProductPalette::deepCyan));
    h->clipboard->simulateCopy("ftp://example.com/a.iso");
    view.newDownloadButton()->click();
    EXPECT_TRUE(h->vm->showingNewDownloadSheet());
    EXPECT_EQ(h->vm->sheetInitialURL(), "");

    // The flag is lowered so the second click starts from a closed sheet, as the first did. This
    // time the copied link is framed by spaces and a line break, which must be gone from the
    // prefilled address.
    h->vm->setShowingNewDownloadSheet(false);
    h->clipboard->simulateCopy("  https://example.com/b.iso\n");
    view.newDownloadButton()->click();
    EXPECT_EQ(h->vm->sheetInitialURL(), "https://example.com/b.iso");
}

TEST_F(BarsTest, ToolbarFollowsTheLanguageAndIsDrawn) {
    auto h = harness();
    TopToolbarView view(*h->vm, zanth::accentColor(zanth::ZanthProductPalette::deepCyan));
    view.resize(1180, view.sizeHint().height());
    test::saveViewPNG(view, "toolbar-en");

    // The same view is kept across the switch, so its texts and both of its kit controls have to
    // change in place.
    h->vm->setLanguage(ZanthLanguage::tr);
    EXPECT_EQ(view.newDownloadButton()->text(), "Yeni İndirme");
    EXPECT_EQ(view.speedMenuButton()->text(), "Tam Hız");
    EXPECT_EQ(view.pauseAllButton()->toolTip(), "Tümünü Duraklat (Ctrl+.)");
    EXPECT_EQ(view.feedbackButton()->language(), ZanthLanguage::tr);
    EXPECT_EQ(view.languageButton()->language(), ZanthLanguage::tr);
    FetchwellSettings settings = h->vm->settings();
    // Any limit and any count from 16 up light their buttons, so the Turkish pictures show both
    // highlights, first at full width and then at 760.
    settings.globalSpeedLimitBytesPerSec = 12'500'000;
    settings.defaultSegmentCount = 32;
    h->vm->saveSettings(settings);
    test::saveViewPNG(view, "toolbar-tr");
    view.resize(760, view.height());
    test::saveViewPNG(view, "toolbar-tr-narrow");
}

}  // namespace
}  // namespace fetchwell
