// The settings screens over a real view model whose state holds 200 site profiles, 50 queues,
// 3,000 smart rules and 500 subscriptions, offscreen:
//   - the settings section opens (built, shown, first paint done): median under 150 ms;
//   - the smart-folder screen with its 3,000 rules opens the same way: median under 150 ms;
//   - the subscriptions screen scrolls a wheel step at a time, each step repainted at once:
//     95th percentile under 16.7 ms a step (60 frames a second);
//   - one toggle of the settings section, from the click until the posted events are handled,
//     with both screens listening: median under 16 ms.
// The worst of each is printed beside it.
//
//   settings_bench FOLDER
//
// Prints one line per figure: "<name> <value> goal=<goal> share_of_goal=<ratio>"; exits 1 when
// a goal is missed. Run from a Release build (-DFETCHWELL_BENCH=ON).

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/settings/FetchwellSettingsView.h"
#include "app/views/settings/SmartRulesView.h"
#include "app/views/settings/SubscriptionsView.h"
#include "core/coordinator/FetchwellState.h"
#include "core/coordinator/StateFileEncoder.h"
#include "kit-ui/design/QtMainQueue.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "kit/platform/FileIO.h"

namespace {

using fetchwell::bench::median;
using fetchwell::bench::PaintWatch;
using fetchwell::bench::pump;

using namespace fetchwell;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool missed = false;

void report(const char* name, double value, double goal) {
    std::printf("%s %.3fms goal=%.3fms share_of_goal=%.3f\n", name, value, goal, value / goal);
    std::fflush(stdout);
    if (value >= goal) missed = true;
}

FetchwellSettings crowdedSettings() {
    FetchwellSettings settings;
    for (int i = 0; i < 200; ++i) {
        const std::string n = std::to_string(i);
        std::optional<std::string> proxy;
        if (i % 3 == 0) proxy = "socks5h://user" + n + ":secret@10.0.0." + std::to_string(i % 250) + ":1080";
        settings.siteProfiles.push_back(SiteConnectionProfile::make(
            zanth::ZanthUUID::random(), "mirror-" + n + ".example.com", 1 + i % 32,
            i % 2 ? std::optional<std::int64_t>(1'000'000 * (i % 9 + 1)) : std::nullopt, proxy, i % 5 != 0));
    }
    static constexpr QueueColorToken colors[] = {QueueColorToken::cyan, QueueColorToken::purple,
                                                 QueueColorToken::emerald, QueueColorToken::amber,
                                                 QueueColorToken::rose};
    for (int i = 0; i < 49; ++i) {
        settings.queues.push_back(DownloadQueueProfile::make(
            zanth::ZanthUUID::random(), "Queue " + std::to_string(i), 1 + i % 6,
            i % 3 ? std::optional<std::int64_t>(5'000'000) : std::nullopt, i % 4 == 0, std::nullopt, colors[i % 5]));
    }
    settings.smartRules.clear();
    for (int i = 0; i < 3000; ++i) {
        const std::string n = std::to_string(i);
        settings.smartRules.emplace_back(zanth::ZanthUUID::random(), "Rule " + n, SmartFileCategory::custom,
                                         std::vector<std::string>{"ext" + n, "alt" + n, "bin"},
                                         i % 2 ? std::optional<std::string>("host" + n + ".example") : std::nullopt,
                                         "Sorted/Rule " + n, i % 7 != 0);
    }
    for (int i = 0; i < 500; ++i) {
        const std::string n = std::to_string(i);
        // Switched off: the benchmark never checks a feed.
        settings.subscriptions.push_back(FeedSubscription::make(
            zanth::ZanthUUID::random(), "Channel " + n, "https://feeds.example.com/channel/" + n + "/feed.xml",
            i % 2 ? SubscriptionSourceKind::rssPodcastFeed : SubscriptionSourceKind::youtubeChannelOrPlaylist,
            FeedSubscription::intervalOptionsMinutes[static_cast<std::size_t>(i) % 6], false, i % 3 == 0,
            MediaQualityPreset::p1080, std::nullopt, std::nullopt, {},
            i % 10 == 0 ? std::optional<std::string>("HTTP 404 from the feed") : std::nullopt, i));
    }
    return settings;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: settings_bench FOLDER\n");
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::filesystem::path folder = argv[1];
    bench::useFolderAsHome(folder);
    const std::filesystem::path stateFolder = folder / "state";
    {
        FetchwellState state;
        state.settings = crowdedSettings();
        state.settings.defaultDownloadDirectory = (folder / "downloads").string();
        std::filesystem::create_directories(stateFolder);
        zanth::writeFileAtomically(stateFolder / "state.json", StateFileEncoder::encodeWhole(state));
    }

    QApplication application(argc, argv);
    auto mainQueue = std::make_shared<zanth::QtMainQueue>();
    zanth::MainQueue::install(mainQueue);
    FetchwellViewModel::Options options;
    options.startBridge = false;
    options.desktop = DesktopServices::headless([] {});
    options.discoverVideoPlayers = [] { return PlayerList{}; };
    FetchwellViewModel::configureShared(std::move(options), stateFolder);
    FetchwellViewModel& model = FetchwellViewModel::shared();
    pump([&] { return model.isStarted(); }, 10000);
    pump([] { return false; }, 300);
    std::printf("setup site_profiles=%zu queues=%zu rules=%zu subscriptions=%zu\n",
                model.settings().siteProfiles.size(), model.settings().queues.size(),
                model.settings().smartRules.size(), model.settings().subscriptions.size());
    const QColor accent = zanth::accentColor(zanth::ZanthProductPalette::deepCyan);

    // Opening the settings section: median of a few fresh sections.
    std::vector<double> opens, builds;
    std::unique_ptr<FetchwellSettingsView> settings;
    for (int round = 0; round < 7; ++round) {
        settings.reset();
        QCoreApplication::processEvents();
        const auto start = Clock::now();
        settings = std::make_unique<FetchwellSettingsView>(model, accent);
        builds.push_back(msSince(start));
        PaintWatch watch;
        settings->installEventFilter(&watch);
        settings->resize(1000, 760);
        settings->show();
        if (!pump([&] { return watch.painted; }, 10000)) {
            std::fprintf(stderr, "settings_bench: the settings section never painted\n");
            return 1;
        }
        opens.push_back(msSince(start));
        settings->removeEventFilter(&watch);
    }
    report("settings_open_median", median(opens), 150);
    std::printf("settings_open_worst %.3fms (of which building: median %.3fms)\n",
                *std::max_element(opens.begin(), opens.end()), median(builds));

    // Opening the smart-folder screen over its 3,000 rules.
    std::vector<double> ruleOpens;
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::processEvents();
        const auto start = Clock::now();
        auto rules = std::make_unique<SmartRulesView>(model, accent);
        PaintWatch watch;
        rules->installEventFilter(&watch);
        rules->resize(1000, 760);
        rules->show();
        if (!pump([&] { return watch.painted; }, 120000)) {
            std::fprintf(stderr, "settings_bench: the smart-folder screen never painted\n");
            return 1;
        }
        ruleOpens.push_back(msSince(start));
        rules->removeEventFilter(&watch);
        rules.reset();
    }
    report("smart_rules_open_median", median(ruleOpens), 150);
    std::printf("smart_rules_open_worst %.3fms\n", *std::max_element(ruleOpens.begin(), ruleOpens.end()));

    // The subscriptions screen, scrolled a wheel notch at a time through its 500 rows.
    auto subscriptions = std::make_unique<SubscriptionsView>(model, accent);
    subscriptions->resize(1000, 760);
    subscriptions->show();
    pump([] { return false; }, 300);
    QScrollArea* area = subscriptions->findChild<QScrollArea*>();
    if (area == nullptr || subscriptions->rows().size() != 500) {
        std::fprintf(stderr, "settings_bench: the subscriptions screen has no list of 500 rows\n");
        return 1;
    }
    QScrollBar* bar = area->verticalScrollBar();
    const int step = std::max(bar->singleStep() * 3, 60);
    std::vector<double> steps;
    for (int i = 0; i < 2000 && bar->value() < bar->maximum(); ++i) {
        const auto start = Clock::now();
        bar->setValue(bar->value() + step);
        area->viewport()->repaint();
        steps.push_back(msSince(start));
    }
    std::printf("scroll steps=%zu step_px=%d range_px=%d\n", steps.size(), step, bar->maximum());
    std::sort(steps.begin(), steps.end());
    std::printf("subscriptions_scroll_step_median %.3fms worst %.3fms\n", median(steps), steps.back());
    report("subscriptions_scroll_step_p95", steps[steps.size() * 95 / 100], 16.7);

    // One toggle: the click, the view model's publication and both screens' refresh, then the
    // events the click posted.
    QCheckBox* toggle = settings->checksumToggle();
    std::vector<double> toggles;
    for (int i = 0; i < 21; ++i) {
        const auto start = Clock::now();
        toggle->click();
        QCoreApplication::processEvents();
        toggles.push_back(msSince(start));
        // The save's round trip through the coordinator before the next click.
        pump([&] { return model.pendingWorkCount() == 0; }, 5000);
    }
    report("toggle_gui_block_median", median(toggles), 16);
    std::printf("toggle_gui_block_worst %.3fms\n", *std::max_element(toggles.begin(), toggles.end()));

    std::fflush(stdout);
    std::quick_exit(missed ? 1 : 0);
}
