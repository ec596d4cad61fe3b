// The chrome's menus and log page: a 200-item menu bar built, the 39-item language submenu
// reopened, and the log page reloaded with 120 entries from a full 2 MiB log. Prints the median of
// several rounds; run from a Release build (-DFETCHWELL_BENCH=ON), offscreen.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>

#include "bench/BenchSupport.h"
#include "kit-ui/chrome/ZanthMainMenu.h"
#include "kit-ui/chrome/ZanthVersionAndLogsView.h"

namespace {

using fetchwell::bench::median;

using Clock = std::chrono::steady_clock;
using namespace zanth;

double elapsedMs(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The ten filler menus hold 19 items plus a divider each, 10 x 20 = 200 elements. The View menu is
// added after them with the language submenu as its first element, and main() finds both by
// position, so a change of order here needs one there.
ZanthAppMenuController::Options menuOptions() {
    ZanthAppMenuController::Options o;
    o.appName = "Fetchwell";
    o.language = [] { return ZanthLanguage(ZanthLanguage::tr); };
    o.onOpenSettings = [] {};
    // 10 menus of 19 items and a divider: 200 elements, each with its closures.
    for (int m = 0; m < 10; ++m) {
        std::vector<ZanthMenuElement> items;
        for (int i = 0; i < 19; ++i) {
            const std::string title = "Command " + std::to_string(m) + "." + std::to_string(i);
            // The key letter comes from i, so 0 to 18 gives 'a' to 's', and every menu repeats the
            // same letters. The title is captured by value because the closure outlives this loop
            // pass.
            items.push_back(ZanthMenuElement::item(
                [title] { return title; }, std::string(1, static_cast<char>('a' + i)),
                Qt::ControlModifier | Qt::AltModifier, [] { return true; }, [] { return false; }, i % 2 == 0, [] {}));
        }
        items.push_back(ZanthMenuElement::divider([] { return false; }));
        o.customMenus.emplace_back("Menu " + std::to_string(m), std::move(items));
    }
    o.customMenus.emplace_back("View", std::vector<ZanthMenuElement>{ZanthMenuElement::languageSubmenu(
                                           [] { return ZanthLanguage(ZanthLanguage::tr); }, nullptr)});
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    // Set before QApplication is constructed, since Qt picks its platform plugin there. It
    // replaces a value already in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    constexpr int rounds = 15;

    std::vector<double> build, reopen;
    // Each round builds a new controller, so no round reuses another's menus. The controller is
    // destroyed after both times are taken, which keeps teardown out of the figures.
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        ZanthAppMenuController menus(menuOptions());
        build.push_back(elapsedMs(start));
        // View is custom menu 10, counted from zero, so index 12 relies on two menus standing
        // ahead of the custom ones.
        QMenu* view = menus.mainMenu()->actions().at(12)->menu();
        QMenu* languages = view->actions().at(0)->menu();
        start = Clock::now();
        // Emitting the signal by hand runs the connected refill without popping the menu up.
        emit languages->aboutToShow();
        reopen.push_back(elapsedMs(start));
    }

    const auto dir = std::filesystem::temp_directory_path() / "chrome_bench_logs";
    // Logs left by an earlier run would add to the entry total, so the folder starts empty.
    std::filesystem::remove_all(dir);
    ZanthAppLogger logger("Bench", dir, 2 * 1024 * 1024, 1, [] { return ZanthAppVersion{"1.5.0", "100"}; });
    // Fill the current file to just under its rotation size.
    const std::string message(180, 'm');
    // The existence test comes first because file_size throws on a missing file. The loop ends at
    // 2,097,152 - 400 = 2,096,752 bytes or more; a log line must stay under 400 bytes, or the file
    // could pass its limit before the loop sees it.
    while (std::filesystem::exists(logger.currentLogFileURL()) == false ||
           std::filesystem::file_size(logger.currentLogFileURL()) < 2 * 1024 * 1024 - 400) {
        logger.log(ZanthLogLevel::info, "bench", message);
    }
    const auto logBytes = std::filesystem::file_size(logger.currentLogFileURL());
    ZanthVersionAndLogsView page("Bench", {"1.5.0", "100"}, logger, ZanthProductPalette::deepCyan, ZanthLanguage::en,
                                 {});
    page.resize(760, 900);
    page.show();
    std::vector<double> reload;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        page.reloadLog();
        reload.push_back(elapsedMs(start));
    }
    std::printf("200-item menu bar built: %.3f ms\n", median(build));
    std::printf("39-item language submenu reopened: %.3f ms\n", median(reopen));
    const std::size_t total = logger.recentEntries(1 << 30, ZanthLogLevel::debug).size();
    std::printf("log page reloaded, %zu of %zu entries from %llu bytes: %.3f ms\n", page.entries().size(), total,
                static_cast<unsigned long long>(logBytes), median(reload));
    std::filesystem::remove_all(dir);
    return 0;
}
