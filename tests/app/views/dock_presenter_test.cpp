// The drawn dock picture on the window icon with the tray's tooltip, and the application lending
// it to the view model.
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop/DockFileColorCategory.h"
#include "app/desktop/DrawnDockProgressBadgeService.h"
#include "app/views/FetchwellApp.h"
#include "app/views/FetchwellQuitPath.h"
#include "app/views/WindowDockIconPresenter.h"
#include "kit-ui/emblems/ZanthAppIdentity.h"
#include "kit-ui/emblems/ZanthEmblemRenderer.h"
#include "tests/app/views/ViewsTestSupport.h"

namespace fetchwell::test {
namespace {

// One downloading task at 42.5 %: one bar, the badge "43%" in the video colours.
DownloadTaskRecord film(const std::filesystem::path& folder) {
    auto t = ViewModelHarness::task(DownloadStatus::downloading, "film.mp4", folder);
    t.totalBytes = 1000;
    t.downloadedBytes = 425;
    return t;
}

QImage shownIcon(const QIcon& icon) { return icon.pixmap(256).toImage().convertToFormat(QImage::Format_ARGB32); }

// The icon at the size of a common panel's tray.
QImage shownTrayIcon(const QIcon& icon) { return icon.pixmap(22).toImage().convertToFormat(QImage::Format_ARGB32); }

bool near(QRgb pixel, const DockColor& c, int tolerance = 8) {
    auto close = [&](int channel, double value) {
        return std::abs(channel - int(std::lround(value * 255))) <= tolerance;
    };
    return close(qRed(pixel), c.red) && close(qGreen(pixel), c.green) && close(qBlue(pixel), c.blue);
}

// Where the picture's badge and the bar's knob are (top right; bottom bar at 42.5 % of 200 from x 28).
constexpr QPoint badgeProbe{256 - 16, 33};
constexpr QPoint knobProbe{106, 256 - 38};

using DockPresenterTest = ViewsTest;

TEST_F(DockPresenterTest, TheDrawnPictureReachesTheWindowWhileTheTrayKeepsItsIconAndTellsTheProgress) {
    QImage base(256, 256, QImage::Format_ARGB32);
    base.fill(QColor(40, 60, 200));
    const QIcon plain(QPixmap::fromImage(base));
    QImage trayImage(22, 22, QImage::Format_ARGB32);
    trayImage.fill(QColor(200, 90, 30));
    QSystemTrayIcon tray{QIcon(QPixmap::fromImage(trayImage))};
    tray.setToolTip(QStringLiteral("Fetchwell"));
    QWidget window;
    QApplication::setWindowIcon(plain);

    auto presenter = std::make_shared<WindowDockIconPresenter>(plain, base, &tray);
    DrawnDockProgressBadgeService service(presenter, nullptr);
    service.update({film(makeTempDir("dl"))}, true);

    const QImage shown = shownIcon(window.windowIcon());
    ASSERT_EQ(shown.size(), QSize(256, 256));
    EXPECT_TRUE(near(shown.pixel(badgeProbe), gradientColors(DockFileColorCategory::video).start));
    EXPECT_EQ(shown.pixel(knobProbe), qRgb(255, 255, 255));
    // The base icon is drawn under the progress.
    EXPECT_EQ(shown.pixel(128, 128), base.pixel(128, 128));
    EXPECT_EQ(shownTrayIcon(tray.icon()), trayImage);
    EXPECT_EQ(tray.toolTip(), QString::fromUtf8("Fetchwell — 43%"));

    service.restoreDefaultIcon();
    EXPECT_EQ(shownIcon(window.windowIcon()), base);
    EXPECT_EQ(shownTrayIcon(tray.icon()), trayImage);
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Fetchwell"));
}

TEST_F(DockPresenterTest, TheApplicationDrawsProgressWhileTheSettingAllowsItAndGivesTheBadgeBack) {
    ViewModelHarness::Config config;
    config.settings = idleSettings();
    auto h = std::make_unique<ViewModelHarness>(std::move(config));
    FetchwellQuitPath quit(*h->vm, {});
    const QImage emblem = zanth::ZanthEmblemRenderer::rasterize(zanth::ZanthAppIdentity::fetchwell, 256)
                              .convertToFormat(QImage::Format_ARGB32);
    {
        FetchwellApp app(*h->vm, quit, FetchwellApp::Options{true});
        ASSERT_NE(app.trayIcon(), nullptr);
        const QImage plain = shownIcon(app.mainWindow().windowIcon());
        const QImage trayShown = shownTrayIcon(app.trayIcon()->icon());
        const int lentUpdates = h->dockBadge->updates;

        h->showTasks({film(h->downloads)});
        ASSERT_TRUE(pumpUntil([&] { return app.trayIcon()->toolTip() == QString::fromUtf8("Fetchwell — 43%"); }));
        QImage shown = shownIcon(app.mainWindow().windowIcon());
        EXPECT_TRUE(near(shown.pixel(badgeProbe), gradientColors(DockFileColorCategory::video).start));
        // Drawn over the application's own emblem.
        EXPECT_EQ(shown.pixel(128, 128), emblem.pixel(128, 128));
        const std::filesystem::path gallery = std::filesystem::path(FETCHWELL_GALLERY_DIR) / "app-views";
        std::filesystem::create_directories(gallery);
        // On a dark ground, as a panel shows it: the emblem is drawn in white.
        QImage onDark(shown.size(), QImage::Format_ARGB32);
        onDark.fill(QColor(24, 28, 36));
        QPainter(&onDark).drawImage(0, 0, shown);
        onDark.save(QString::fromStdString((gallery / "dock-icon-progress.png").string()), "PNG");
        EXPECT_EQ(h->dockBadge->updates, lentUpdates) << "the windowless badge is set aside";
        EXPECT_EQ(shownTrayIcon(app.trayIcon()->icon()), trayShown);

        FetchwellSettings settings = h->vm->settings();
        settings.enableDockProgressBadge = false;
        h->vm->saveSettings(settings);
        EXPECT_EQ(app.trayIcon()->toolTip(), QStringLiteral("Fetchwell"));
        EXPECT_EQ(shownIcon(app.mainWindow().windowIcon()), plain);
        EXPECT_EQ(shownTrayIcon(app.trayIcon()->icon()), trayShown);
    }
    // Without the window the view model's own badge is back in use.
    const int before = h->dockBadge->updates;
    h->vm->saveSettings(h->vm->settings());
    EXPECT_GT(h->dockBadge->updates, before);
    ASSERT_TRUE(h->settle());
}

}  // namespace
}  // namespace fetchwell::test
