// The chrome's gallery: menus, panels, the titlebar and the suite status views rendered to PNG
// files under the build tree (gallery/chrome/), in English and Turkish, for a person to look at.
// A sheet that renders empty fails its test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QVBoxLayout>

#include "kit-ui/chrome/ZanthFloatingPanel.h"
#include "kit-ui/chrome/ZanthMainMenu.h"
#include "kit-ui/chrome/ZanthOffloadProgressBanner.h"
#include "kit-ui/chrome/ZanthSuiteQuickActionsStrip.h"
#include "kit-ui/chrome/ZanthUnifiedTitlebar.h"
#include "kit-ui/chrome/ZanthVersionAndLogsView.h"
#include "kit-ui/chrome/ZanthVirtualMemoryBadgeView.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthGroundBackground.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit/platform/XdgDirectories.h"
#include "kit/suite/ZanthSuiteTelemetryBus.h"
#include "tests/kit-ui/design/DesignTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zanth {
namespace {

namespace fs = std::filesystem;

// The base SetUp is called by hand because the override replaces it. The desktop files are then
// written below xdg::dataHome(), where the views look for installed siblings.
class ChromeGallery : public test::DesignTest {
protected:
    void SetUp() override {
        test::DesignTest::SetUp();
        // Every sibling installed, so the strip and the card show all they can.
        for (const char* name : {"zanthram", "zanthkill", "zanthpulse"}) {
            // /bin/true ends at once without doing anything, so the entry is complete but harmless
            // to start.
            fetchwell::test::writeFile(xdg::dataHome() / "applications" / (std::string(name) + ".desktop"),
                                       "[Desktop Entry]\nType=Application\nExec=/bin/true\n");
        }
    }
};

// All pictures pass through here, so they land in one folder set by the build. Names end in a
// language code, which keeps the English and Turkish pictures apart.
void save(const QImage& image, const std::string& name) {
    test::saveGalleryPNG(image, fs::path(FETCHWELL_GALLERY_DIR) / "chrome", name);
}

// Draws at double resolution: a sheet 860 wide gives an image 1720 pixels wide, and the pixel
// ratio of 2 keeps the layout as it is. The image has the widget's size at this moment, so a sheet
// must be fitted before it is passed in.
void saveWidget(QWidget& widget, const std::string& name) {
    widget.show();
    // Lets the show and layout events run; a widget drawn right after show() may not have its
    // final geometry yet.
    QTest::qWait(50);
    QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    // A new QImage holds uninitialised pixels, so places that the widget does not paint would
    // otherwise show random content.
    image.fill(Qt::black);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    save(image, name);
}

// A ground with a column of the given views, `width` wide.
std::unique_ptr<ZanthGroundBackground> sheet(int width) {
    auto ground = std::make_unique<ZanthGroundBackground>(ZanthProductPalette::deepIndigo);
    // The ground owns this column. The tests and fit() cast layout() back to QVBoxLayout without a
    // check, so the type must not change here alone.
    auto* column = new QVBoxLayout(ground.get());
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    ground->setFixedWidth(width);
    return ground;
}

// The parent owns the label. The colour is set on a copy of the palette, in WindowText, the role
// that a QLabel draws its text with.
QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(zanthFont(ZanthTextStyle::caption, QFont::DemiBold));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, ZanthGlassTokens::textMuted());
    label->setPalette(p);
    return label;
}

// Gives a sheet the height its content needs at its fixed width. The widget must have a
// QVBoxLayout, as the cast is not checked. The stretch at the end takes spare height, so the views
// are not pulled apart. Call it once per sheet, after the last view is added.
void fit(QWidget& w) {
    static_cast<QVBoxLayout*>(w.layout())->addStretch(1);
    w.show();
    // The height of wrapped text depends on the width that nested layouts have passed down, and
    // that arrives only through events. Several rounds let the size settle.
    for (int pass = 0; pass < 3; ++pass) {
        w.adjustSize();
        QTest::qWait(20);
    }
    w.adjustSize();
    // heightForWidth returns -1 when the layout's height does not depend on its width; the size
    // hint is used then.
    w.resize(w.width(),
             w.layout()->heightForWidth(w.width()) > 0 ? w.layout()->heightForWidth(w.width()) : w.sizeHint().height());
}

// A machine under load: 12.4 of 16 billion bytes of memory are used, which is 77.5 percent, and
// 1.2 of 4 billion of swap, which is 30 percent. Callers get a copy and change single fields for
// other cases.
ZanthVirtualMemorySummary busySummary() {
    ZanthVirtualMemorySummary s;
    s.physicalTotalBytes = 16'000'000'000;
    s.physicalUsedBytes = 12'400'000'000;
    s.swapTotalBytes = 4'000'000'000;
    s.swapUsedBytes = 1'200'000'000;
    s.swapFileCount = 2;
    s.swapEncrypted = true;
    s.pressureLevel = "warning";
    s.isZanthRAMRunning = true;
    s.activeDiskPoolCount = 1;
    s.diskPoolVirtualBytes = 12'000'000'000;
    s.diskPoolActualDiskBytes = 3'500'000'000;
    s.diskPoolNames = {"Pool-A", "Pool-B"};
    s.mountedRAMDiskCount = 0;
    s.frozenAppCount = 3;
    s.reclaimedFromFrozenBytes = 900'000'000;
    return s;
}

// The completed flag alone picks the step, the fraction and the titles: step 4 of 4 and 1 when
// set, otherwise step 2 of 4 and 0.375. With both flags false the result is a stopped offload that
// did not finish.
ZanthRAMOffloadLiveProgress progress(bool running, bool completed, std::string pressure) {
    ZanthRAMOffloadLiveProgress p;
    p.isRunning = running;
    p.isCompletedSummary = completed;
    p.stepIndex = completed ? 4 : 2;
    p.totalSteps = 4;
    // 0.375 is 3'000'000'000 of 8'000'000'000, so the bar and the byte figures agree while the
    // offload runs.
    p.fractionCompleted = completed ? 1 : 0.375;
    p.phaseTitleEN = completed ? "Offload complete" : "Freezing idle apps";
    p.phaseTitleTR = completed ? "Rahatlatma tamamlandı" : "Boştaki uygulamalar donduruluyor";
    p.detailEN = "Froze Slack, Spotify and 3 more; waiting for the kernel to page out";
    p.detailTR = "Slack, Spotify ve 3 uygulama donduruldu; çekirdeğin sayfalamasını bekliyor";
    p.allocatedBytes = 3'000'000'000;
    p.targetBytes = 8'000'000'000;
    p.livePressure = std::move(pressure);
    return p;
}

// The code becomes the end of the file names, so it must be unique in kLanguages.
struct Lang {
    ZanthLanguage language;
    const char* code;
};
const Lang kLanguages[] = {{ZanthLanguage::en, "en"}, {ZanthLanguage::tr, "tr"}};

TEST_F(ChromeGallery, StatusViews) {
    const auto now = std::chrono::system_clock::now();
    // Real figures of the machine that runs the test, so these pictures differ between machines.
    // They are read once before the loop, so both languages show the same values.
    const ZanthVirtualMemorySummary real = ZanthSuiteTelemetryBus::shared().readVirtualMemorySummary(now);
    ZanthKillLiveStatus kill;
    kill.problematicCount = 2;
    for (const Lang& l : kLanguages) {
        auto s = sheet(860);
        auto* column = static_cast<QVBoxLayout*>(s->layout());
        column->addWidget(caption("Quick actions, full and compact", s.get()));
        column->addWidget(new ZanthSuiteQuickActionsStrip(ZanthSuiteApp::fetchwell, busySummary(), kill, l.language,
                                                          false, nullptr, s.get()));
        column->addWidget(new ZanthSuiteQuickActionsStrip(ZanthSuiteApp::fetchwell, busySummary(), kill, l.language,
                                                          true, nullptr, s.get()));
        column->addWidget(caption("Header pills", s.get()));
        // Only the pressure level is set here, which shows how the pill looks without any figures.
        ZanthVirtualMemorySummary zero;
        zero.pressureLevel = "normal";
        auto critical = busySummary();
        critical.pressureLevel = "critical";
        // Two lines of two pills each: the summary without figures beside the real one, then the
        // busy machine at "warning" beside the same figures at "critical".
        for (const auto& pair : {std::pair{zero, real}, std::pair{busySummary(), critical}}) {
            auto* pills = new QHBoxLayout();
            // The sheet is the parent of the views, so they go away with it at the end of the
            // round.
            pills->addWidget(new ZanthVirtualMemoryHeaderPill(
                pair.first, l.language, [] {}, s.get()));
            pills->addWidget(new ZanthVirtualMemoryHeaderPill(
                pair.second, l.language, [] {}, s.get()));
            pills->addStretch(1);
            column->addLayout(pills);
        }
        column->addWidget(caption("Gauge card: this machine, a busy one", s.get()));
        column->addWidget(new ZanthVirtualMemoryGaugeCard(real, l.language, ZanthGlassTokens::accentCyan(),
                                                          ZanthSuiteApp::fetchwell, nullptr, s.get()));
        column->addWidget(new ZanthVirtualMemoryGaugeCard(busySummary(), l.language, ZanthGlassTokens::accentCyan(),
                                                          ZanthSuiteApp::fetchwell, nullptr, s.get()));
        fit(*s);
        saveWidget(*s, std::string("status-") + l.code);

        // Narrow, two tiles a row at their least width, with long pool names and figures: the
        // names are cut in the middle, both ends kept, and a figure shrinks before it is cut.
        auto narrow = sheet(386);
        auto longNames = busySummary();
        longNames.diskPoolNames = {"Scratch-Pool-Alpha", "Render-Cache-Beta", "Swap-Overflow-Gamma"};
        // Equal and large values make both figures of the pool wide at once, which is the hardest
        // case for the narrow tile.
        longNames.diskPoolActualDiskBytes = 999'990'000'000;
        longNames.diskPoolVirtualBytes = 999'990'000'000;
        static_cast<QVBoxLayout*>(narrow->layout())
            ->addWidget(new ZanthVirtualMemoryGaugeCard(longNames, l.language, ZanthGlassTokens::accentCyan(),
                                                        ZanthSuiteApp::fetchwell, nullptr, narrow.get()));
        fit(*narrow);
        saveWidget(*narrow, std::string("card-compact-") + l.code);
    }
}

TEST_F(ChromeGallery, OffloadBanners) {
    for (const Lang& l : kLanguages) {
        auto s = sheet(720);
        auto* column = static_cast<QVBoxLayout*>(s->layout());
        // Of the two callbacks, the first goes with a running offload and the second with one that
        // has stopped; the other is null. The flag before them chooses the compact form.
        column->addWidget(new ZanthOffloadProgressBanner(
            progress(true, false, "normal"), l.language, false, [] {}, nullptr, s.get()));
        column->addWidget(new ZanthOffloadProgressBanner(
            progress(true, false, "critical"), l.language, false, [] {}, nullptr, s.get()));
        column->addWidget(new ZanthOffloadProgressBanner(
            progress(false, true, "critical"), l.language, false, nullptr, [] {}, s.get()));
        column->addWidget(new ZanthOffloadProgressBanner(
            progress(true, false, "warning"), l.language, true, [] {}, nullptr, s.get()));
        // Neither running nor completed: the banner has to show an offload that stopped at 0.375.
        column->addWidget(new ZanthOffloadProgressBanner(
            progress(false, false, "normal"), l.language, true, nullptr, [] {}, s.get()));
        // Past the target: the fill runs on past the track's end.
        auto over = progress(true, false, "normal");
        over.fractionCompleted = 1.2;
        column->addWidget(new ZanthOffloadProgressBanner(
            over, l.language, false, [] {}, nullptr, s.get()));
        fit(*s);
        saveWidget(*s, std::string("banners-") + l.code);
        // Narrow: the title, the byte line and the detail line are cut with "…" (the detail on its
        // second line in the compact form).
        auto narrow = sheet(360);
        auto* narrowColumn = static_cast<QVBoxLayout*>(narrow->layout());
        narrowColumn->addWidget(new ZanthOffloadProgressBanner(
            progress(true, false, "normal"), l.language, false, [] {}, nullptr, narrow.get()));
        narrowColumn->addWidget(new ZanthOffloadProgressBanner(
            progress(true, false, "warning"), l.language, true, [] {}, nullptr, narrow.get()));
        fit(*narrow);
        saveWidget(*narrow, std::string("banners-narrow-") + l.code);
    }
}

TEST_F(ChromeGallery, VersionAndLogs) {
    // A log of its own in a temporary folder keeps other tests' lines out of the picture, and the
    // fixed version makes it independent of the build. It is declared before the loop because the
    // pages and badges are handed this very object and must not outlive it.
    ZanthAppLogger logger("GalleryApp", fetchwell::test::makeTempDir("gallery-logs"), 2 * 1024 * 1024, 2, [] {
        return ZanthAppVersion{"1.5.0", "100"};
    });
    // One entry for each of the four levels, so the picture shows how they differ.
    logger.log(ZanthLogLevel::debug, "net", "Resolved mirror list (3 hosts)");
    logger.log(ZanthLogLevel::info, "lifecycle", "Fetchwell v1.5.0 (100) launched (Linux Debian GNU/Linux 12)");
    logger.log(ZanthLogLevel::warn, "coordinator", "Server ignored the range request; restarting from 0 B");
    // The bold tags show in the picture whether a message is printed as it stands or read as rich
    // text, and the length shows how a long line is laid out.
    logger.log(ZanthLogLevel::error, "http",
               "<b>503</b> Service Unavailable from cdn.example.org after 3 attempts, "
               "giving up on this mirror and trying the next one in the list");
    for (const Lang& l : kLanguages) {
        // Made anew in each round, because the language is switched further down and must not
        // carry over.
        ZanthVersionAndLogsView page("Fetchwell", {"1.5.0", "100"}, logger, ZanthProductPalette::deepIndigo, l.language,
                                     {}, [] {});
        page.resize(760, 900);
        saveWidget(page, std::string("version-logs-") + l.code);
        // The sheet's least size, and the page switched to the other language while shown.
        page.resize(720, 560);
        saveWidget(page, std::string("version-logs-least-") + l.code);
        // Back to the first size, so the picture after the switch can be compared with the one
        // before it.
        page.resize(760, 900);
        page.setLanguage(l.language == ZanthLanguage::en ? ZanthLanguage::tr : ZanthLanguage::en);
        // Nested layouts take the new texts' sizes one level per turn of the event loop.
        for (int turn = 0; turn < 50; ++turn) QCoreApplication::processEvents();
        // The code names the language before the switch: "version-logs-switched-from-en" shows
        // Turkish texts.
        saveWidget(page, std::string("version-logs-switched-from-") + l.code);

        auto s = sheet(420);
        auto* row = new QHBoxLayout();
        // The two badges differ only in their last two flags, both on and then both off, so the
        // forms can be compared side by side.
        row->addWidget(new ZanthVersionBadgeButton("Fetchwell", {"1.5.0", "100"}, &logger,
                                                   ZanthProductPalette::deepIndigo, l.language, true, true, s.get()));
        row->addWidget(new ZanthVersionBadgeButton("Fetchwell", {"1.5.0", "100"}, &logger,
                                                   ZanthProductPalette::deepIndigo, l.language, false, false, s.get()));
        row->addStretch(1);
        static_cast<QVBoxLayout*>(s->layout())->addLayout(row);
        fit(*s);
        saveWidget(*s, std::string("version-badges-") + l.code);
    }
}

TEST_F(ChromeGallery, TitlebarPanelAndMenus) {
    for (const Lang& l : kLanguages) {
        // unifiedHeader: a header across the top, under the window buttons and starting right of
        // them; the sidebar below it.
        QMainWindow window;
        window.resize(720, 320);
        auto* ground = new ZanthGroundBackground(ZanthProductPalette::deepCobalt, &window);
        window.setCentralWidget(ground);
        zanthConfigureUnifiedTitlebar(&window, ZanthUnifiedTitlebarMode::unifiedHeader);
        ZanthTitlebarMetricsStore store;
        auto* page = new QVBoxLayout(ground);
        page->setContentsMargins(0, 0, 0, 0);
        page->setSpacing(0);
        auto* header = new ZanthUnifiedHeaderBar(&store, 52, 12, 0, ZanthGlassTokens::surface1(), ground);
        auto* headerRow = new QHBoxLayout(header);
        headerRow->addWidget(caption("Fetchwell", header));
        headerRow->addStretch(1);
        headerRow->addWidget(new ZanthVirtualMemoryHeaderPill(
            busySummary(), l.language, [] {}, header));
        page->addWidget(header);
        auto* body = new QHBoxLayout();
        auto* sidebar = new QWidget(ground);
        sidebar->setFixedWidth(180);
        auto* sideColumn = new QVBoxLayout(sidebar);
        sideColumn->addWidget(caption(l.language == ZanthLanguage::tr ? "İndirmeler" : "Downloads", sidebar));
        sideColumn->addStretch(1);
        body->addWidget(sidebar);
        body->addStretch(1);
        // The factor 1 gives the body all the height that the header leaves.
        page->addLayout(body, 1);
        window.show();
        // Joins the window to the store that the header was given. The wait that follows lets the
        // measured values reach the header before the picture is taken.
        ZanthTitlebarObserver observer(&window, &store);
        QTest::qWait(50);
        save(window.grab().toImage(), std::string("titlebar-unified-header-") + l.code);

        // fullHeightSidebar: the sidebar runs to the top and starts its content below the buttons.
        QMainWindow tall;
        tall.resize(520, 240);
        auto* tallGround = new ZanthGroundBackground(ZanthProductPalette::deepEmerald, &tall);
        tall.setCentralWidget(tallGround);
        zanthConfigureUnifiedTitlebar(&tall, ZanthUnifiedTitlebarMode::fullHeightSidebar);
        ZanthTitlebarMetricsStore tallStore;
        auto* tallRow = new QHBoxLayout(tallGround);
        tallRow->setContentsMargins(0, 0, 0, 0);
        auto* tallSidebar = new QWidget(tallGround);
        tallSidebar->setFixedWidth(180);
        auto* tallSide = new QVBoxLayout(tallSidebar);
        tallSide->addWidget(caption(l.language == ZanthLanguage::tr ? "Kuyruklar" : "Queues", tallSidebar));
        tallSide->addStretch(1);
        // Uses the same store that tallObserver is tied to below, so the content can move once the
        // window's values are known.
        zanthSidebarTitlebarClearance(tallSidebar, &tallStore, 4);
        tallRow->addWidget(tallSidebar);
        tallRow->addStretch(1);
        tall.show();
        ZanthTitlebarObserver tallObserver(&tall, &tallStore);
        QTest::qWait(50);
        save(tall.grab().toImage(), std::string("titlebar-full-height-sidebar-") + l.code);

        ZanthFloatingPanelController panel(QSize(380, 200), false);
        // The content is built by this function when the panel is shown. The function refers to
        // the loop variable, so it must not be called after this round ends.
        panel.show(true, std::nullopt, [&l] {
            auto* content = new ZanthGroundBackground(ZanthProductPalette::deepViolet);
            auto* column = new QVBoxLayout(content);
            column->addWidget(caption(l.language == ZanthLanguage::tr ? "Hızlı ekle" : "Quick add", content));
            column->addWidget(new ZanthOffloadProgressBanner(
                progress(true, false, "normal"), l.language, true, [] {}, nullptr, content));
            return content;
        });
        QTest::qWait(50);
        save(panel.panel()->grab().toImage(), std::string("panel-") + l.code);

        // The menu callbacks are kept in the options and called later, so they copy this value and
        // do not refer to the loop variable.
        ZanthLanguage language = l.language;
        ZanthAppMenuController::Options o;
        o.appName = "Fetchwell";
        o.language = [language] { return language; };
        // The handlers are empty because the menus are only drawn here and no item is triggered.
        o.onOpenSettings = [] {};
        o.openFeedback = [](const std::string&, const ZanthAppVersion&, ZanthLanguage) {};
        o.fileMenuItems.push_back(ZanthMenuElement::item(
            [language] { return std::string(language == ZanthLanguage::tr ? "Bağlantı Ekle…" : "Add Link…"); }, [] {},
            "n"));
        // The language submenu is the first item of this menu; the lookup by position further down
        // depends on that.
        o.customMenus.emplace_back("View", std::vector<ZanthMenuElement>{ZanthMenuElement::languageSubmenu(
                                               [language] { return language; }, nullptr)});
        ZanthAppMenuController menus(o);
        int index = 0;
        // Each entry of the bar must have a submenu, as the pointer is used without a check.
        for (QAction* top : menus.mainMenu()->actions()) {
            QMenu* menu = top->menu();
            // Qt sends this signal before a menu opens. Sending it by hand lets the menu bring its
            // items up to date without popping up, and adjustSize then takes their size into
            // account before the picture is taken.
            emit menu->aboutToShow();
            menu->adjustSize();
            // Numbered by position, since the titles change with the language: the first English
            // one is "menu-0-en".
            save(menu->grab().toImage(), std::string("menu-") + std::to_string(index++) + "-" + l.code);
        }
        // Goes by position: the fourth menu of the bar and its first item. A menu added before
        // "View", or an item before the submenu, would make this pick something else or a null
        // pointer.
        QMenu* languages = menus.mainMenu()->actions().at(3)->menu()->actions().at(0)->menu();
        emit languages->aboutToShow();
        languages->adjustSize();
        save(languages->grab().toImage(), std::string("menu-language-") + l.code);
    }
}

}  // namespace
}  // namespace zanth
