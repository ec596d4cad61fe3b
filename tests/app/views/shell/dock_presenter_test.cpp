// The drawn dock picture on the window icon with the tray's tooltip, the tray's own fixed icon, and
// the application lending the picture to the view model.
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QStringList>
#include <QWidget>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop/DockFileColorCategory.h"
#include "app/desktop/DrawnDockProgressBadgeService.h"
#include "app/views/shell/FetchwellApp.h"
#include "app/views/shell/FetchwellQuitPath.h"
#include "app/views/shell/TrayIcon.h"
#include "app/views/shell/WindowDockIconPresenter.h"
#include "kit-ui/emblems/ZanthAppIdentity.h"
#include "kit-ui/emblems/ZanthEmblemRenderer.h"
#include "tests/app/views/ViewsTestSupport.h"
#include "tests/support/TestSupport.h"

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

// Relative luminance on the 0-255 scale, as the eye weighs the channels.
double trayLuminance(QRgb pixel) { return 0.2126 * qRed(pixel) + 0.7152 * qGreen(pixel) + 0.0722 * qBlue(pixel); }

QImage onPanel(const QImage& icon, const QColor& panel) {
    QImage out(icon.size(), QImage::Format_ARGB32);
    out.fill(panel);
    QPainter(&out).drawImage(0, 0, icon);
    return out;
}

// Pixels of the icon shown on `panel` whose luminance is far from the panel's.
int standingOutPixels(const QImage& icon, const QColor& panel) {
    const QImage shown = onPanel(icon, panel);
    const double ground = trayLuminance(panel.rgb());
    int count = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            if (std::abs(trayLuminance(shown.pixel(x, y)) - ground) >= 100) ++count;
        }
    }
    return count;
}

TEST_F(DockPresenterTest, TheOutlinedTrayArrowStandsOutOnLightAndDarkPanels) {
    const QImage outlined = shownTrayIcon(outlinedTrayIcon());
    ASSERT_EQ(outlined.size(), QSize(22, 22));
    const QImage emblem = zanth::ZanthEmblemRenderer::rasterize(zanth::ZanthAppIdentity::fetchwell, 22)
                              .convertToFormat(QImage::Format_ARGB32);
    // A tenth of the square: the arrow's shape, not a speck, must be told from the panel.
    constexpr int enough = 22 * 22 / 10;
    const struct {
        const char* name;
        QColor panel;
    } panels[] = {{"light", QColor(0xf2, 0xf2, 0xf2)}, {"dark", QColor(0x1e, 0x1e, 0x1e)}};
    for (const auto& p : panels) {
        SCOPED_TRACE(p.name);
        EXPECT_GE(standingOutPixels(outlined, p.panel), enough);
    }
    // The bare white arrow all but vanishes on the light panel.
    EXPECT_LT(standingOutPixels(emblem, panels[0].panel), enough);

    // Each tray size, at 1:1 on both panels, then the 22 px icon eight times over.
    constexpr int sizes[] = {16, 22, 24, 32, 48, 64};
    constexpr int zoom = 8;
    QImage sheet(4 + 6 * 68 + 22 * zoom + 4, 2 * (22 * zoom + 8), QImage::Format_ARGB32);
    {
        QPainter painter(&sheet);
        for (int row = 0; row < 2; ++row) {
            const int top = row * (22 * zoom + 8);
            painter.fillRect(0, top, sheet.width(), 22 * zoom + 8, panels[row].panel);
            int left = 4;
            for (const int size : sizes) {
                painter.drawImage(left, top + 4, outlinedTrayImage(size));
                left += 68;
            }
            painter.drawImage(QRect(left, top + 4, 22 * zoom, 22 * zoom), outlined);
        }
    }
    const std::filesystem::path gallery = std::filesystem::path(FETCHWELL_GALLERY_DIR) / "app-views";
    std::filesystem::create_directories(gallery);
    sheet.save(QString::fromStdString((gallery / "tray-icon-outlined.png").string()), "PNG");
}

// The process's icon theme settings, put back when the test ends.
class IconThemeRestorer {
public:
    IconThemeRestorer()
        : searchPaths_(QIcon::themeSearchPaths()),
          fallbackPaths_(QIcon::fallbackSearchPaths()),
          themeName_(QIcon::themeName()),
          fallbackThemeName_(QIcon::fallbackThemeName()) {}
    ~IconThemeRestorer() {
        QIcon::setThemeSearchPaths(searchPaths_);
        QIcon::setFallbackSearchPaths(fallbackPaths_);
        QIcon::setFallbackThemeName(fallbackThemeName_);
        QIcon::setThemeName(themeName_);
    }
    IconThemeRestorer(const IconThemeRestorer&) = delete;
    IconThemeRestorer& operator=(const IconThemeRestorer&) = delete;

private:
    QStringList searchPaths_;
    QStringList fallbackPaths_;
    QString themeName_;
    QString fallbackThemeName_;
};

TEST_F(DockPresenterTest, TheTrayTakesTheThemesSymbolicDownloadIconElseTheOutlinedArrow) {
    IconThemeRestorer restorer;
    // Only the fixture themes: no icon of the machine's may answer.
    QIcon::setThemeSearchPaths({QString::fromStdString(testFixture("icons").string())});
    QIcon::setFallbackSearchPaths({});
    QIcon::setFallbackThemeName(QStringLiteral("without-download"));

    QIcon::setThemeName(QStringLiteral("with-download"));
    const QIcon themed = fetchwellTrayIcon();
    EXPECT_EQ(themed.name(), QStringLiteral("folder-download-symbolic"));
    // The fixture's own dark arrow, not a drawing of ours.
    const QImage themedImage = themed.pixmap(16).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(themedImage.isNull());
    EXPECT_EQ(themedImage.pixel(7, 5), qRgb(46, 52, 54));

    QIcon::setThemeName(QStringLiteral("without-download"));
    const QIcon drawn = fetchwellTrayIcon();
    EXPECT_TRUE(drawn.name().isEmpty());
    EXPECT_EQ(shownTrayIcon(drawn), shownTrayIcon(outlinedTrayIcon()));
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
        // The tray shows its own fixed icon, not the window's.
        const QImage trayShown = shownTrayIcon(app.trayIcon()->icon());
        EXPECT_EQ(trayShown, shownTrayIcon(fetchwellTrayIcon()));
        EXPECT_NE(trayShown, shownTrayIcon(app.mainWindow().windowIcon()));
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
