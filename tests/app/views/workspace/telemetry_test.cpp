/*
 * Checks the telemetry bar, beginning with the functions that turn speeds, settings and tool
 * states into labels and chart points. Widget tests then drive a harness view model by showing
 * tasks, saving settings or blocking a port, and read the bar's chips, buttons, chart and
 * tooltips. Speeds reach the chart through the view model's history, which is filled from tick to
 * tick, so tests wait for that history, while text changes after a save are read at once. The
 * harness is created before the bar and must outlive it.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QMenu>
#include <QPainter>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "app/views/parts/BarWidgets.h"
#include "app/views/settings/FetchwellSettingsView.h"
#include "app/views/workspace/DownloadSpeedSparklineView.h"
#include "app/views/workspace/TelemetryBarModel.h"
#include "app/views/workspace/TelemetryBarView.h"
#include "kit-ui/design/ZanthElidedLabel.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "tests/app/views/BarsTestSupport.h"

namespace fetchwell {
namespace {

using namespace std::chrono_literals;
using test::BarsTest;
using zanth::ZanthGlassTokens;
using zanth::ZanthLanguage;

const QColor kTelemetryAccent = zanth::accentColor(zanth::ZanthProductPalette::deepCyan);
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

void expectSummaries() {
    struct Case {
        int active;
        int completed;
        double speed;
        const char* en;
        const char* tr;
    };
    // Zero active tasks selects the idle form, which leaves the speed out even at 9e6. With active
    // tasks the speed is shown in steps of 1,000, so 999 stays in bytes and 2.25e9 reads as 2.25
    // GB/s. NaN, infinite and negative speeds read as 0 B/s.
    const Case cases[] = {
        {0, 3, 0, "Idle • 3 completed", "Hazır • 3 tamamlandı"},
        {0, 0, 9e6, "Idle • 0 completed", "Hazır • 0 tamamlandı"},
        {2, 0, 1.5e6, "Active: 2 • 1.5 MB/s", "Aktif: 2 • 1.5 MB/s"},
        {1, 0, 999, "Active: 1 • 999 B/s", "Aktif: 1 • 999 B/s"},
        {1, 0, NaN, "Active: 1 • 0 B/s", "Aktif: 1 • 0 B/s"},
        {1, 0, Inf, "Active: 1 • 0 B/s", "Aktif: 1 • 0 B/s"},
        {1, 0, -4e6, "Active: 1 • 0 B/s", "Aktif: 1 • 0 B/s"},
        {1, 0, 2.25e9, "Active: 1 • 2.25 GB/s", "Aktif: 1 • 2.25 GB/s"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(telemetry::statusSummary(c.active, c.completed, c.speed, ZanthLanguage::en), c.en);
        EXPECT_EQ(telemetry::statusSummary(c.active, c.completed, c.speed, ZanthLanguage::tr), c.tr);
    }
    EXPECT_EQ(telemetry::chartTooltip(1.5e6, ZanthLanguage::en), "Live Throughput • Peak 1.5 MB/s");
    EXPECT_EQ(telemetry::chartTooltip(1.5e6, ZanthLanguage::tr), "Canlı Hız • Tepe 1.5 MB/s");
}

TEST(TelemetryBarModel, Summaries) { expectSummaries(); }

TEST(TelemetryBarModel, SummariesUnderATurkishLocale) {
    test::TurkishProcessLocale turkish;
    // The locale depends on what the machine has installed, so its absence skips the test and does
    // not fail it.
    if (!turkish.active()) GTEST_SKIP() << "tr_TR.UTF-8 is not installed";
    expectSummaries();
}

TEST(TelemetryBarModel, ChartShowsOnceTrafficWasSeenOrWhileWorkRuns) {
    EXPECT_FALSE(telemetry::showsSpeedChart(0, 0));
    EXPECT_TRUE(telemetry::showsSpeedChart(1, 0));
    EXPECT_TRUE(telemetry::showsSpeedChart(0, 1));
    // NaN compares false with everything, and as a peak it must count as no traffic seen.
    EXPECT_FALSE(telemetry::showsSpeedChart(NaN, 0));
}

TEST(TelemetryBarModel, SparklinePoints) {
    constexpr double W = 96, H = 18;
    struct Case {
        const char* name;
        std::vector<double> samples;
        std::vector<QPointF> points;
    };
    // With a height of 18 and 2 pixels kept free above and below, y is 16 - 14 × sample / ceiling.
    // The ceiling is the largest finite sample but at least 1,000. For {500, 500, 1000} that gives
    // 16 - 7 = 9 twice, then 16 - 14 = 2, with x spread evenly at 0, 48 and 96.
    const Case cases[] = {
        {"none", {}, {}},
        {"one sample draws nothing", {5e6}, {}},
        {"two zeros: flat line 2 px above the bottom", {0, 0}, {{0, 16}, {96, 16}}},
        {"below 1 KB/s scales against 1,000", {500, 500, 1000}, {{0, 9}, {48, 9}, {96, 2}}},
        {"the largest sample is the ceiling", {10e6, 5e6, 0}, {{0, 2}, {48, 9}, {96, 16}}},
        {"NaN and negative lie at the bottom", {NaN, -3, 1000}, {{0, 16}, {48, 16}, {96, 2}}},
        {"infinity tops out; the rest scale by the finite maximum", {Inf, 2000, 1000}, {{0, 2}, {48, 2}, {96, 9}}},
    };
    for (const Case& c : cases) {
        const auto points = telemetry::sparklinePoints(c.samples, W, H);
        // Fatal, because the loop indexes both lists by the size of the first.
        ASSERT_EQ(points.size(), c.points.size()) << c.name;
        for (std::size_t i = 0; i < points.size(); ++i) {
            EXPECT_NEAR(points[i].x(), c.points[i].x(), 1e-9) << c.name << " #" << i;
            EXPECT_NEAR(points[i].y(), c.points[i].y(), 1e-9) << c.name << " #" << i;
        }
    }
    // Two samples would normally give a line, so the empty result here comes from the width alone.
    EXPECT_TRUE(telemetry::sparklinePoints(std::vector<double>{1, 2}, 0, H).empty()) << "no canvas";
    EXPECT_TRUE(telemetry::sparklinePoints(std::vector<double>{1, 2}, NaN, H).empty());

    // The reused buffer keeps its storage from frame to frame.
    std::vector<QPointF> buffer;
    const std::vector<double> forty(40, 1e6);
    telemetry::sparklinePoints(forty, W, H, buffer);
    // An equal data pointer after the second call shows that the vector was refilled in place and
    // not reallocated.
    const QPointF* storage = buffer.data();
    telemetry::sparklinePoints(forty, W, H, buffer);
    EXPECT_EQ(buffer.data(), storage);
}

TEST(TelemetryBarModel, Chips) {
    using Mode = NetworkProxyMode;
    // The mode decides first: with none, a perfectly good address is ignored. A custom proxy needs
    // an address that is usable once trimmed, so an empty or ftp one gives no chip. The last two
    // modes do not look at the address, and even "garbage" keeps its label.
    EXPECT_EQ(telemetry::proxyChipLabel({Mode::none, "socks5://127.0.0.1:9050"}), std::nullopt);
    EXPECT_EQ(telemetry::proxyChipLabel({Mode::custom, ""}), std::nullopt);
    EXPECT_EQ(telemetry::proxyChipLabel({Mode::custom, "ftp://proxy.example"}), std::nullopt);
    EXPECT_EQ(telemetry::proxyChipLabel({Mode::custom, " socks5://127.0.0.1:9050 "}), "Proxy");
    EXPECT_EQ(telemetry::proxyChipLabel({Mode::zanthTor, ""}), "Tor");
    EXPECT_EQ(telemetry::proxyChipLabel({Mode::zanthProxy, "garbage"}), "Proxy");

    // A fixed offset keeps the hours below independent of the time zone of the machine running the
    // test.
    const auto utc = WallClockCalendar::fixedOffset(0s);
    const auto day = std::chrono::sys_days{std::chrono::year{2024} / 3 / 5};
    // The window runs over midnight, so its start is later than its end, and a plain check for
    // start <= time < end would never match. 06:59 lies inside; 07:00 is already outside, as the
    // end does not belong to the window.
    auto night = DownloadScheduleConfig::make(true, 23, 0, 7, 0, true, std::nullopt);
    const auto at659 = telemetry::scheduleChip(night, day + 6h + 59min, utc);
    ASSERT_TRUE(at659);
    EXPECT_EQ(at659->window, "23:00–07:00");
    EXPECT_TRUE(at659->withinWindow);
    // Outside the window the chip is still there and just changes its state. It vanishes when the
    // schedule is disabled, even at 06:00, an hour inside the window.
    EXPECT_FALSE(telemetry::scheduleChip(night, day + 7h, utc)->withinWindow);
    night.isEnabled = false;
    EXPECT_EQ(telemetry::scheduleChip(night, day + 6h, utc), std::nullopt);

    EXPECT_EQ(telemetry::bridgeChipLabel(true, 49271, ZanthLanguage::en), "Chrome Bridge :49271");
    EXPECT_EQ(telemetry::bridgeChipLabel(false, 49271, ZanthLanguage::en), "Chrome Bridge Off");
    EXPECT_EQ(telemetry::bridgeChipLabel(true, 49271, ZanthLanguage::tr), "Chrome Bridge :49271");
    EXPECT_EQ(telemetry::bridgeChipLabel(false, 49271, ZanthLanguage::tr), "Chrome Bridge Off");
    EXPECT_EQ(telemetry::segmentChipLabel(16), "HTTP 16×");
    EXPECT_EQ(telemetry::toolButtonLabel(telemetry::MediaTool::ytDlp, true, ZanthLanguage::tr), "yt-dlp OK");
    EXPECT_EQ(telemetry::toolButtonLabel(telemetry::MediaTool::ffmpeg, false, ZanthLanguage::tr), "ffmpeg Kur");
    EXPECT_EQ(telemetry::toolButtonLabel(telemetry::MediaTool::ytDlp, false, ZanthLanguage::en), "Install yt-dlp");
    EXPECT_EQ(telemetry::queueActionShortLabel(QueueCompletionAction::openInZanthPlay, ZanthLanguage::tr), "ZanthPlay");
    EXPECT_EQ(telemetry::queueActionShortLabel(QueueCompletionAction::none, ZanthLanguage::tr), "Bitince");
}

// The row of the most opaque pixel in column x.
int strongestRow(const QImage& image, int x) {
    // A fully transparent column gives -1, because a pixel must be above alpha 0 to count. Of
    // equally opaque pixels the topmost wins, since a later one has to be strictly stronger.
    int best = -1, alpha = 0;
    for (int y = 0; y < image.height(); ++y) {
        if (qAlpha(image.pixel(x, y)) > alpha) {
            alpha = qAlpha(image.pixel(x, y));
            best = y;
        }
    }
    return best;
}

TEST_F(BarsTest, SparklineDrawsTheLineWhereThePointsSay) {
    DownloadSpeedSparklineView view(kTelemetryAccent);
    view.resize(96, 18);
    QImage image(96, 18, QImage::Format_ARGB32_Premultiplied);
    // The image is cleared before each drawing because it is reused. DrawChildren without the
    // window background flag keeps the widget's backdrop out, so the alpha read afterwards comes
    // from the chart itself.
    const auto render = [&](std::vector<double> samples) {
        view.setSamples(samples);
        image.fill(Qt::transparent);
        view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    };
    // The plateau is scaled against the floor of 1,000, not against its own maximum: 16 - 14 × 0.5
    // = 9. Scaled by itself it would lie at the top, in row 2.
    render({500, 500, 500, 500});
    EXPECT_EQ(strongestRow(image, 48), 9) << "a 500 B/s plateau at half height";
    render({0, 0});
    EXPECT_EQ(strongestRow(image, 48), 16);
    EXPECT_EQ(qAlpha(image.pixel(48, 4)), 0) << "nothing above a flat zero line";
    render({5e6});
    EXPECT_EQ(strongestRow(image, 48), -1) << "one sample draws nothing";
}

// While another socket holds the bridge port, the bar and the extension card say the bridge is
// off and why; once the port frees, both show it listening there.
TEST_F(BarsTest, ABridgeWaitingForItsPortShowsWhyUntilItListens) {
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0 in this zeroed address, which asks the system for a free one at bind;
    // getsockname then tells which it was. No fixed number can thus collide with another program.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 4), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::uint16_t port = ntohs(address.sin_port);

    test::ViewModelHarness::Config config;
    config.startBridge = true;
    config.bridgePort = port;
    // After the port is freed the bridge starts only on its next retry, so a short interval keeps
    // the wait below brief.
    config.customize = [](FetchwellViewModel::Options& options) { options.bridgeRetryInterval = 20ms; };
    auto h = harness(config);
    TelemetryBarView bar(*h->vm, kTelemetryAccent);
    FetchwellSettingsView card(*h->vm, kTelemetryAccent);
    ASSERT_TRUE(test::pumpUntil([&] { return h->vm->browserBridgeError().has_value(); }));
    const QString why = QString::fromStdString(*h->vm->browserBridgeError());
    // Only the beginning is compared; the remainder of the message is left open. The tooltips must
    // then repeat the whole text.
    EXPECT_TRUE(why.startsWith("Browser bridge could not start on 127.0.0.1:")) << why.toStdString();
    EXPECT_EQ(bar.bridgeChip()->text(), "Chrome Bridge Off");
    EXPECT_EQ(bar.bridgeChip()->toolTip(), why);
    EXPECT_EQ(card.bridgeStatusLabel()->text(), "Offline");
    EXPECT_EQ(card.bridgeStatusLabel()->toolTip(), why);

    ::close(holder);
    // The holder has just been closed and nothing here restarts the bridge, so it must come up
    // through its own retries.
    ASSERT_TRUE(test::pumpUntil([&] { return h->vm->browserBridgeRunning(); }));
    EXPECT_EQ(bar.bridgeChip()->text(), QString("Chrome Bridge :%1").arg(port));
    // The old reason has to go once the bridge runs, or the tooltip would contradict the label.
    EXPECT_EQ(bar.bridgeChip()->toolTip(), "");
    EXPECT_EQ(card.bridgeStatusLabel()->text(), QString::fromUtf8("127.0.0.1:%1 • OK").arg(port));
    EXPECT_EQ(card.bridgeStatusLabel()->toolTip(), "");
}

TEST_F(BarsTest, TelemetryAtLaunchIsIdleWithoutAChart) {
    auto h = harness();
    h->showTasks({h->task(DownloadStatus::completed, "done.zip")});
    TelemetryBarView bar(*h->vm, kTelemetryAccent);
    EXPECT_EQ(bar.summary()->text(), "Idle • 1 completed");
    EXPECT_FALSE(bar.chartWell()->isVisibleTo(&bar)) << "32 zero samples and no peak";
    EXPECT_EQ(bar.bridgeChip()->text(), "Chrome Bridge Off");
    EXPECT_EQ(bar.bridgeChip()->tint(), ZanthGlassTokens::textMuted());
    EXPECT_FALSE(bar.proxyChip()->isVisibleTo(&bar));
    EXPECT_FALSE(bar.scheduleChip()->isVisibleTo(&bar));
    EXPECT_EQ(bar.ytDlpButton()->text(), "Install yt-dlp");
    EXPECT_EQ(bar.queueActionButton()->text(), "On Finish");

    // The tool is not installed in this harness, so the click leads to the setup sheet.
    bar.ffmpegButton()->click();
    EXPECT_TRUE(h->vm->showingDependencySetupSheet());
}

TEST_F(BarsTest, QueueActionMenuSavesAndMovesItsMark) {
    auto h = harness();
    TelemetryBarView bar(*h->vm, kTelemetryAccent);
    QMenu* menu = bar.queueActionMenu();
    // The whole list of marked entries is compared, so a second mark left behind would fail as
    // well as a missing one.
    EXPECT_EQ(test::currentEntries(menu), QStringList{"Do Nothing"});

    test::actionTitled(menu, "Sleep Computer When Queue Finishes")->trigger();
    // The choice is stored in the settings by the click itself; there is no separate save. The
    // menu entry has a long title, the button a shorter one, and both are checked.
    EXPECT_EQ(h->vm->settings().queueCompletionAction, QueueCompletionAction::sleepMac);
    EXPECT_EQ(bar.queueActionButton()->symbol(), "moon.zzz.fill");
    EXPECT_EQ(bar.queueActionButton()->text(), "Sleep Computer");
    EXPECT_EQ(bar.queueActionButton()->tint(), kTelemetryAccent);
    EXPECT_EQ(test::currentEntries(menu), QStringList{"Sleep Computer When Queue Finishes"});

    test::actionTitled(menu, "Do Nothing")->trigger();
    EXPECT_EQ(bar.queueActionButton()->symbol(), "flag.checkered");
    EXPECT_EQ(bar.queueActionButton()->tint(), ZanthGlassTokens::textMuted());
}

TEST_F(BarsTest, TelemetryFollowsRunningDownloadsAndIsDrawn) {
    // The view model, the coordinator and the bar read one clock: 01:00 lies in the window saved
    // below, so nothing pauses the running download.
    test::ViewModelHarness::Config config;
    config.timeOfDay = 1h;
    auto h = harness(config);
    TelemetryBarView bar(*h->vm, kTelemetryAccent);
    bar.resize(1180, bar.sizeHint().height());
    test::saveViewPNG(bar, "telemetry-en-idle");

    FetchwellSettings settings = h->vm->settings();
    settings.proxy = {NetworkProxyMode::zanthTor, ""};
    settings.schedule = DownloadScheduleConfig::make(true, 23, 0, 7, 0, true, std::nullopt);
    settings.defaultSegmentCount = 24;
    settings.queueCompletionAction = QueueCompletionAction::autoExtractArchives;
    h->vm->saveSettings(settings);
    EXPECT_EQ(bar.proxyChip()->text(), "Tor");
    EXPECT_EQ(bar.scheduleChip()->text(), "23:00–07:00");
    EXPECT_EQ(bar.scheduleChip()->tint(), ZanthGlassTokens::success()) << "01:00 lies in the window";
    EXPECT_EQ(bar.segmentChip()->text(), "HTTP 24×");

    // A download whose speed changes from tick to tick feeds the history.
    auto running = h->task(DownloadStatus::downloading, "big.iso");
    // Each speed has to appear at the end of the history before the next is sent; otherwise two
    // could fall into one tick and one would be lost. Exact comparison works because a single task
    // carries a speed, so the value passes through unchanged.
    for (double speed : {0.4e6, 1.2e6, 2.8e6, 2.1e6, 3.6e6, 3.1e6, 4.4e6, 2.0e6, 3.9e6, 5.2e6, 4.8e6, 1.5e6}) {
        running.currentSpeedBytesPerSec = speed;
        h->showTasks({running, h->task(DownloadStatus::queued, "next.zip")});
        EXPECT_TRUE(test::pumpUntil([&] { return h->vm->speedHistoryBytesPerSec().back() == speed; }));
    }
    // The queued task counts as active along with the running one, which makes 2. The speed is the
    // last one sent, while the tooltip below names the highest, 5.2e6.
    EXPECT_EQ(bar.summary()->text(), "Active: 2 • 1.5 MB/s");
    EXPECT_TRUE(bar.chartWell()->isVisibleTo(&bar));
    EXPECT_EQ(bar.sparkline()->samples(), h->vm->speedHistoryBytesPerSec());
    EXPECT_EQ(bar.chartWell()->toolTip(), "Live Throughput • Peak 5.2 MB/s");
    test::saveViewPNG(bar, "telemetry-en-busy");

    h->vm->setLanguage(ZanthLanguage::tr);
    EXPECT_EQ(bar.summary()->text(), "Aktif: 2 • 1.5 MB/s");
    EXPECT_EQ(bar.queueActionButton()->text(), "Otomatik Aç");
    test::saveViewPNG(bar, "telemetry-tr-busy");

    // Work done: idle again, and the chart stays because the peak does.
    h->showTasks({h->task(DownloadStatus::completed, "big.iso")});
    EXPECT_EQ(bar.summary()->text(), "Hazır • 1 tamamlandı");
    EXPECT_TRUE(bar.chartWell()->isVisibleTo(&bar));
    bar.resize(760, bar.height());
    test::saveViewPNG(bar, "telemetry-tr-idle-narrow");
}

}  // namespace
}  // namespace fetchwell
