// The tray panel: its decisions as tables, then the panel over a real view model, and its PNGs.

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QPushButton>

#include <cmath>
#include <limits>

#include "app/views/parts/WorkspaceParts.h"
#include "app/views/shell/MenuBarFetchView.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "tests/app/views/ViewsTestSupport.h"

namespace fetchwell {
namespace {

using test::ViewModelHarness;
using zanth::ZanthLanguage;

TEST(TrayPanelDecisions, TrailingTextAllTasksAndSpeed) {
    DownloadTaskRecord t;
    t.status = DownloadStatus::downloading;
    t.totalBytes = 1000;
    t.downloadedBytes = 434;
    // 434 of 1000 is 43.4 percent, so the shown 43% drops the fraction.
    EXPECT_EQ(trayRowTrailing(t, ZanthLanguage::en).text, "43%");
    EXPECT_FALSE(trayRowTrailing(t, ZanthLanguage::en).isDuration);
    t.status = DownloadStatus::paused;  // 2 bytes short: not shown done
    t.supportsRangeRequests = true;
    t.downloadedBytes = 998;
    // 998 of 1000 is 99.8 percent; rounding to the nearest would show 100% for a task that still
    // lacks bytes. The range flag set above matters too, since a paused task without it reads 0%.
    EXPECT_EQ(trayRowTrailing(t, ZanthLanguage::en).text, "99%");
    t.status = DownloadStatus::completed;  // no timing: the percentage
    // The byte count is still 998 here, so the 100% comes from the completed status and not from a
    // division.
    EXPECT_EQ(trayRowTrailing(t, ZanthLanguage::en).text, "100%");
    // The start lies 65 seconds back so that the end falls at about the present moment. With
    // neither stamp set, the same task just gave a percentage; with both it gives a duration.
    t.startedAt = DownloadTaskRecord::currentTime() - std::chrono::seconds(65);
    t.completedAt = t.startedAt.value() + std::chrono::seconds(65);
    EXPECT_TRUE(trayRowTrailing(t, ZanthLanguage::en).isDuration);

    EXPECT_TRUE(trayAllTasksButton(0, ZanthLanguage::en).resumes);
    EXPECT_EQ(trayAllTasksButton(0, ZanthLanguage::en).tooltip, "Resume All");
    EXPECT_EQ(trayAllTasksButton(1, ZanthLanguage::tr).tooltip, "Tümünü Duraklat");
    EXPECT_EQ(trayAllTasksButton(1, ZanthLanguage::en).symbol, "pause.fill");

    // NaN compares false with everything, so a plain `speed <= 0` test would let it through, and
    // infinity is above zero; both are listed to pin that they stay hidden. The speed is streamed
    // because the loop sets no trace to name the failing row.
    for (auto [speed, shown] : std::vector<std::pair<double, bool>>{{0, false},
                                                                    {-1, false},
                                                                    {std::nan(""), false},
                                                                    {std::numeric_limits<double>::infinity(), false},
                                                                    {1, true}}) {
        EXPECT_EQ(trayShowsSpeed(speed), shown) << speed;
    }
}

// A failure says so in the danger colour, whatever its bytes or timing; a skip (the existing file
// kept) says so as the card does, as a finished task; the tasks next to them keep their percentage
// or duration.
TEST(TrayPanelDecisions, FailuresAndSkipsAreNoProgress) {
    struct Case {
        const char* what;
        DownloadStatus status;
        std::int64_t downloaded;
        bool kept;
        bool timed;
        ZanthLanguage language;
        std::string text;
        bool failure;
        bool finishedColour;
        bool ranges = true;
    };
    const std::vector<Case> cases = {
        {"hash mismatch, all bytes", DownloadStatus::failed, 1000, false, true, ZanthLanguage::en, "Failed", true,
         false},
        {"refused link, no bytes", DownloadStatus::failed, 0, false, false, ZanthLanguage::en, "Failed", true, false},
        {"failed, Turkish", DownloadStatus::failed, 0, false, false, ZanthLanguage::tr, "Hata", true, false},
        {"skipped, kept the file", DownloadStatus::completed, 0, true, true, ZanthLanguage::en, "Skipped", false, true},
        {"skipped, Turkish", DownloadStatus::completed, 0, true, true, ZanthLanguage::tr, "Atlandı", false, true},
        // Without timing a finished task shows its percentage in the accent, beside a green bar.
        {"completed without timing", DownloadStatus::completed, 1000, false, false, ZanthLanguage::en, "100%", false,
         false},
        {"completed with timing", DownloadStatus::completed, 1000, false, true, ZanthLanguage::en, "<0.1s", false,
         true},
        {"paused halfway", DownloadStatus::paused, 500, false, false, ZanthLanguage::en, "50%", false, false},
        // Its next run starts over: none of the bytes on disk is kept.
        {"paused halfway, the server takes no ranges", DownloadStatus::paused, 500, false, false, ZanthLanguage::en,
         "0%", false, false, false},
    };
    // Each row becomes a fresh record of 1000 bytes, so a downloaded count divided by ten is its
    // percentage: 500 gives 50%.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DownloadTaskRecord t;
        t.status = c.status;
        t.totalBytes = 1000;
        t.downloadedBytes = c.downloaded;
        t.keptExistingFile = c.kept;
        t.supportsRangeRequests = c.ranges;
        if (c.timed) {
            t.startedAt = DownloadTaskRecord::currentTime();
            // The end is derived from the stored start, not from a second clock reading, which
            // makes the span exactly 20 ms. That is under a tenth of a second, hence the expected
            // `<0.1s`.
            t.completedAt = t.startedAt.value() + std::chrono::milliseconds(20);
        }
        const TrayRowTrailing trailing = trayRowTrailing(t, c.language);
        EXPECT_EQ(trailing.text, c.text);
        EXPECT_EQ(trailing.isFailure, c.failure);
        EXPECT_EQ(trailing.isFinishedColour, c.finishedColour);
        // The hash mismatch row is both failed and timed, so it is the one that would break this
        // if timing were looked at before the status.
        EXPECT_FALSE(trailing.isDuration && trailing.isFailure);
    }
}

TEST(TrayPanelDecisions, PanelPlacement) {
    // The 24 px icon at x 1000 has its `QRect` centre at 1011, because `right()` is left plus
    // width minus one. Taking off half the panel, 145, gives 866, and the icon's lower edge at 24
    // plus a gap of 4 gives 28.
    const QRect screen(0, 0, 1920, 1080);
    const QSize panel(290, 300);
    // Icon in a top bar: under it, centred, kept on screen at the right edge.
    EXPECT_EQ(trayPanelOrigin(QRect(1000, 0, 24, 24), {}, panel, screen), QPoint(866, 28));
    // Centred, the panel would start at 1909 - 145 = 1764 and end at 2054, past the 1920 edge, so
    // it is pushed left until its right side meets the edge, at x 1630.
    EXPECT_EQ(trayPanelOrigin(QRect(1900, 0, 20, 24), {}, panel, screen).x(), 1920 - 290);
    // Icon in a bottom bar: above it.
    EXPECT_EQ(trayPanelOrigin(QRect(1000, 1056, 24, 24), {}, panel, screen).y(), 1056 - 4 - 300);
    // Unknown place: at the pointer, inside the screen.
    EXPECT_EQ(trayPanelOrigin(std::nullopt, QPoint(10, 10), panel, screen), QPoint(0, 18));
}

// Owns a view model harness and the panel built on it, and counts how often the panel asks for the
// main window instead of opening one.
class TrayPanelTest : public test::ViewsTest {
protected:
    // The panel was built on the harness's view model, so it has to go before the harness does.
    void TearDown() override {
        view.reset();
        h.reset();
    }
    // The language is set before the panel is built, so its first texts already use it. A second
    // call in one test needs both pointers reset first, panel then harness: assigning `h` would
    // otherwise destroy the old view model under a living panel.
    void make(std::vector<DownloadTaskRecord> tasks, ZanthLanguage language = ZanthLanguage::en) {
        ViewModelHarness::Config config;
        config.settings = test::idleSettings();
        config.tasks = std::move(tasks);
        h = std::make_unique<ViewModelHarness>(std::move(config));
        h->vm->setLanguage(language);
        view = std::make_unique<MenuBarFetchView>(*h->vm, zanth::accentColor(zanth::ZanthProductPalette::deepCyan),
                                                  [this] { ++windowShows; });
        view->show();
    }
    std::unique_ptr<ViewModelHarness> h;
    std::unique_ptr<MenuBarFetchView> view;
    int windowShows = 0;
};

TEST_F(TrayPanelTest, FirstFourRowsAndAPausedRowSelectsInTheWindow) {
    const auto folder = test::makeTempDir("dl");
    std::vector<DownloadTaskRecord> tasks;
    for (int i = 0; i < 6; ++i)
        tasks.push_back(ViewModelHarness::task(DownloadStatus::paused, "f" + std::to_string(i) + ".zip", folder));
    make(tasks);
    EXPECT_EQ(view->rowCount(), 4);
    EXPECT_TRUE(view->allTasksButton()->property("resumes").toBool());
    view->clickRow(1);
    EXPECT_EQ(windowShows, 1);
    ASSERT_TRUE(h->vm->selectedTaskID());
    EXPECT_EQ(*h->vm->selectedTaskID(), h->vm->tasks()[1].id);
    test::saveViewPNG(*view, "tray-panel");
}

// The rows are the list's first four whatever their status: a queued download below four paused
// ones has none. A name's underscores show.
TEST_F(TrayPanelTest, TheFirstFourTakeTheRowsWhateverTheirStatus) {
    const auto folder = test::makeTempDir("dl");
    std::vector<DownloadTaskRecord> tasks;
    for (int i = 0; i < 4; ++i)
        tasks.push_back(ViewModelHarness::task(DownloadStatus::paused, "old_" + std::to_string(i) + ".zip", folder));
    tasks.push_back(ViewModelHarness::task(DownloadStatus::queued, "my_big_file.iso", folder));
    make(tasks);
    ASSERT_EQ(view->rowCount(), 4);
    std::vector<std::string> selected;
    // Clicking is how the test learns which task a row stands for: the click selects a task in the
    // view model, and the selected id is then looked up in the task list to get the file name.
    for (int row = 0; row < 4; ++row) {
        view->clickRow(row);
        ASSERT_TRUE(h->vm->selectedTaskID());
        for (const auto& task : h->vm->tasks()) {
            if (task.id == *h->vm->selectedTaskID()) selected.push_back(task.fileName);
        }
    }
    EXPECT_EQ(selected, (std::vector<std::string>{"old_0.zip", "old_1.zip", "old_2.zip", "old_3.zip"}));
    // Every name's underscores lie inside its label, not below its edge.
    int names = 0;
    for (const ElidedLabel* label : view->findChildren<ElidedLabel*>()) {
        if (!label->fullText().contains('_')) continue;
        ++names;
        const QFontMetricsF metrics(label->font());
        const double textTop = (label->height() - metrics.height()) / 2.0;
        // `boundingRect` measures from the baseline with y growing downwards, so the underscore's
        // bottom is added to the baseline, which sits one ascent below the text's top. That top
        // turns negative when the label is shorter than the font.
        const double underscoreBottom = textTop + metrics.ascent() + metrics.boundingRect(QStringLiteral("_")).bottom();
        EXPECT_LE(underscoreBottom, label->height()) << label->fullText().toStdString();
    }
    // Guards the loop above, which would pass with nothing measured if no label matched.
    EXPECT_EQ(names, 4);
    test::saveViewPNG(*view, "tray-panel-first-four");
}

TEST_F(TrayPanelTest, FailedAndSkippedRowsInBothLanguages) {
    const auto folder = test::makeTempDir("dl");
    DownloadTaskRecord mismatch = ViewModelHarness::task(DownloadStatus::failed, "mismatch.iso", folder);
    mismatch.totalBytes = mismatch.downloadedBytes = 4096;
    DownloadTaskRecord missing = ViewModelHarness::task(DownloadStatus::failed, "missing.dat", folder);
    DownloadTaskRecord skipped = ViewModelHarness::task(DownloadStatus::completed, "kept.zip", folder);
    skipped.keptExistingFile = true;
    DownloadTaskRecord running = ViewModelHarness::task(DownloadStatus::paused, "half.zip", folder);
    running.totalBytes = 1000;
    running.downloadedBytes = 500;
    for (ZanthLanguage language : {ZanthLanguage::en, ZanthLanguage::tr}) {
        make({mismatch, missing, skipped, running}, language);
        EXPECT_EQ(view->rowCount(), 4);
        test::saveViewPNG(*view, language == ZanthLanguage::en ? "tray-panel-failures" : "tray-panel-failures-tr");
        view.reset();
        h.reset();
    }
}

TEST_F(TrayPanelTest, EmptyPanelInTurkish) {
    make({}, ZanthLanguage::tr);
    EXPECT_EQ(view->rowCount(), 0);
    EXPECT_TRUE(view->allTasksButton()->property("resumes").toBool());
    test::saveViewPNG(*view, "tray-panel-empty-tr");
}

}  // namespace
}  // namespace fetchwell
