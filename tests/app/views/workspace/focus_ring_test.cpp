#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/views/parts/SettingsControls.h"
#include "app/views/settings/FetchwellSettingsView.h"
#include "app/views/sheets/NewDownloadSheetView.h"
#include "app/views/workspace/MainFetchWorkspaceView.h"
#include "app/views/workspace/QuickCaptureBarView.h"
#include "app/views/workspace/TopToolbarView.h"
#include "kit-ui/feedback/ZanthFeedbackButton.h"
#include "tests/app/views/ViewsTestSupport.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

using test::pumpUntil;
using zanth::ZanthLanguage;

// Tab from `start` until the keyboard is on `target`, as a user walks to it.
bool tabToFocusStop(QWidget* start, QWidget* target) {
    start->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    for (int i = 0; i < 300 && QApplication::focusWidget() != target; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCoreApplication::processEvents();
    }
    return target->hasFocus();
}

int focusChannelDistance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// `stop` shows the keyboard with the ring every control draws: the middle of each side turns to
// the highlight colour, and every pixel the focus changes moves towards that colour (a ring laid
// over the control), none elsewhere (a restyled or dimmed control).
void expectTheSharedFocusRing(QWidget* stop, const QImage& focusedGrab, const QImage& unfocusedGrab,
                              const std::string& name) {
    SCOPED_TRACE(name);
    const QImage focused = focusedGrab.convertToFormat(QImage::Format_ARGB32);
    const QImage unfocused = unfocusedGrab.convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(focused.size(), unfocused.size());
    const QRgb highlight = stop->palette().color(QPalette::Highlight).rgb();
    const int w = focused.width();
    const int h = focused.height();
    for (const QPoint side : {QPoint(w / 2, 1), QPoint(w / 2, h - 2), QPoint(1, h / 2), QPoint(w - 2, h / 2)}) {
        EXPECT_LE(focusChannelDistance(focused.pixel(side), highlight), 48)
            << "side at " << side.x() << "," << side.y() << " of " << w << "x" << h << " reads "
            << QColor(focused.pixel(side)).name().toStdString() << ", not the highlight";
    }
    int changed = 0, away = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const QRgb before = unfocused.pixel(x, y);
            const QRgb after = focused.pixel(x, y);
            if (before == after) continue;
            ++changed;
            if (focusChannelDistance(after, highlight) > focusChannelDistance(before, highlight) + 2) ++away;
        }
    }
    EXPECT_GT(changed, 0);
    EXPECT_EQ(away, 0) << "of " << changed << " changed pixels";
}

class FocusRingTest : public test::FramedSheetTest<NewDownloadSheetView>,
                      public ::testing::WithParamInterface<ZanthLanguage> {
protected:
    void showFrame() {
        // The media-tool offer would take the keyboard into its sheet.
        test::ViewModelHarness::Config config;
        config.customize = [](FetchwellViewModel::Options& options) {
            options.firstLaunchDelay = std::chrono::hours(24);
        };
        makeFrame(std::move(config), GetParam());
        frame->show();
        frame->activateWindow();
        ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == frame.get(); }));
    }

    std::string suffix() const { return GetParam() == ZanthLanguage::tr ? "tr" : "en"; }

    // Tabs to `stop` from `start`, grabs it, Tabs on and grabs it again; saves `whole` while
    // `stop` has the keyboard.
    void checkStop(QWidget* start, QWidget* stop, QWidget& whole, const std::string& name) {
        ASSERT_NE(stop, nullptr) << name;
        ASSERT_TRUE(tabToFocusStop(start, stop)) << name << " is not reached by Tab";
        const QImage focused = stop->grab().toImage();
        test::saveViewPNG(whole, "focus-" + name + "-" + suffix());
        QTest::keyClick(stop, Qt::Key_Tab);
        QCoreApplication::processEvents();
        ASSERT_FALSE(stop->hasFocus()) << name;
        expectTheSharedFocusRing(stop, focused, stop->grab().toImage(), name);
    }
};

// The toolbar's feedback button marks the keyboard as its neighbours do.
TEST_P(FocusRingTest, ToolbarButtonsShowTheSameRing) {
    showFrame();
    auto* toolbar = frame->findChild<TopToolbarView*>();
    ASSERT_NE(toolbar, nullptr);
    QWidget* start = frame->findChild<QuickCaptureBarView*>()->findChild<QLineEdit*>();
    checkStop(start, toolbar->findChild<zanth::ZanthFeedbackButton*>(), *toolbar, "toolbar-feedback");
    // Its neighbour, drawn by the shared button style, for comparison.
    QPushButton* newDownload = nullptr;
    for (auto* button : toolbar->findChildren<QPushButton*>()) {
        if (button->text().contains(GetParam() == ZanthLanguage::tr ? "Yeni" : "New")) newDownload = button;
    }
    checkStop(start, newDownload, *toolbar, "toolbar-new-download");
}

// New Download: the mode pills and each segment count ("1×", "4×", ...).
TEST_P(FocusRingTest, NewDownloadPillsAndSegmentsShowTheSameRing) {
    showFrame();
    h->vm->openNewDownloadSheet(std::string("https://example.com/files/a.zip"));
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    NewDownloadSheetView* sheet = shownSheet();
    ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == sheet; }));
    QWidget* start = sheet->findChild<QLineEdit*>();
    checkStop(start, sheet->directPill(), *sheet, "new-download-direct-pill");
    for (int count : {1, 4}) {
        checkStop(start, sheet->segmentPicker()->segment(count), *sheet,
                  "new-download-segment-" + std::to_string(count));
    }
}

// Settings: the segment pickers of the parallel segments.
TEST_P(FocusRingTest, SettingsSegmentPickersShowTheSameRing) {
    showFrame();
    h->vm->setSelectedFilter(FetchSidebarFilter::of(FetchSidebarFilter::Kind::settings));
    test::settleLayout();
    auto* settings = frame->findChild<FetchwellSettingsView*>();
    ASSERT_NE(settings, nullptr);
    QWidget* start = frame->findChild<QuickCaptureBarView*>()->findChild<QLineEdit*>();
    checkStop(start, settings->segmentsPicker()->segment(8), *settings, "settings-segment-8");
}

INSTANTIATE_TEST_SUITE_P(Languages, FocusRingTest, ::testing::Values(ZanthLanguage::en, ZanthLanguage::tr),
                         [](const ::testing::TestParamInfo<ZanthLanguage>& param) {
                             return param.param == ZanthLanguage::tr ? "tr" : "en";
                         });

}  // namespace
}  // namespace fetchwell
