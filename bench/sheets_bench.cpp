// The download sheets' costs on the GUI thread, offscreen, over a private state folder and a
// stand-in media tool that lists a playlist of 5,000 entries:
//   - opening each of the five sheets, until it has been shown and painted once: under 150 ms;
//   - one keystroke in the bulk import text holding 1 MiB with 20,000 links: under 50 ms, the
//     re-parse included wherever it lands on the GUI thread;
//   - one keystroke in the playlist sheet's filter over 5,000 entries: under 30 ms.
//
//   sheets_bench [FOLDER]
//
// Prints one line per figure: "<name> <value> goal=<goal> share_of_goal=<ratio>".

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextDocument>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/sheets/BulkImportSheetView.h"
#include "app/views/sheets/DependencySetupSheetView.h"
#include "app/views/sheets/NewDownloadSheetView.h"
#include "app/views/sheets/PlaylistBatchSheetView.h"
#include "app/views/sheets/RefreshURLSheetView.h"
#include "core/coordinator/DownloadCoordinator.h"
#include "core/coordinator/DownloadQueueStore.h"
#include "kit-ui/design/QtMainQueue.h"
#include "kit-ui/design/ZanthProductPalette.h"

namespace {

using namespace fetchwell;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// A ratio of 1 or more means the goal was missed. The result is only printed; it does not reach
// the exit status.
void report(const char* name, double value, double goal) {
    std::printf("%s %.2fms goal=%.0fms share_of_goal=%.3f\n", name, value, goal, value / goal);
}

// Runs the event loop until `done`, at most `limit`; the longest single pass is the worst stall
// the GUI thread saw meanwhile.
bool pump(const std::function<bool()>& done, double* longestPassMs = nullptr,
          std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = Clock::now() + limit;
    // The condition is tested before the deadline, so one that already holds returns true without
    // handling an event.
    while (!done()) {
        if (Clock::now() > end) return false;
        const auto start = Clock::now();
        // The 5 ms only stops further rounds of events from starting. A handler that runs longer
        // is not interrupted, and that overrun is what the longest pass shows.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Keeps the larger value, so one variable can gather the worst pass over several calls;
        // the caller sets it to 0 first.
        if (longestPassMs) *longestPassMs = std::max(*longestPassMs, ms(Clock::now() - start));
    }
    return true;
}

// Here the elapsed time is itself the condition. The default limit of pump still applies, so a
// duration above 60 seconds would end there.
void pumpFor(std::chrono::milliseconds duration, double* longestPassMs = nullptr) {
    const auto end = Clock::now() + duration;
    pump([&] { return Clock::now() >= end; }, longestPassMs);
}

// 1 MiB of prose with 20,000 links, one every few words.
std::string bulkText() {
    // The links come to roughly 55 bytes each, about 1.1 million bytes in all. The filler loop
    // after them guarantees the 1 MiB floor should the count or the wording be cut.
    std::string text;
    text.reserve(1 << 20);
    for (int i = 0; i < 20'000; ++i) {
        // Link 100 goes to host files3, as 100 % 97 is 3, and ends in part-100.zip. The part
        // number makes each link distinct, so the 20,000 that main waits for does not depend on
        // how repeats are treated.
        text += "see https://files" + std::to_string(i % 97) + ".example/archive/part-" + std::to_string(i) + ".zip";
        text += (i % 3 == 0) ? " and\n" : " then ";
    }
    while (text.size() < (std::size_t{1} << 20)) text += "filler words between the links\n";
    return text;
}

// Writes the listing and a shell script that prints it whatever arguments it gets, so a scan needs
// no network. The folder must already exist.
void writePlaylistTool(const std::filesystem::path& folder) {
    std::ofstream json(folder / "list.json");
    json << R"({"title":"Five thousand","entries":[)";
    for (int i = 0; i < 5'000; ++i) {
        if (i) json << ',';
        // The closing parenthesis before each quote ends the raw string and is not written. Entry
        // 1000 gets the id v1000 and the duration 160: + binds tighter than <<, and 1000 % 900 is
        // 100.
        json << R"({"id":"v)" << i << R"(","url":"https://www.youtube.com/watch?v=v)" << i << R"(","title":"Episode )"
             << i << " of the long series"
             << R"(","duration":)" << 60 + i % 900 << '}';
    }
    json << "]}";
    json.close();
    const auto tool = folder / "yt-dlp";
    // The temporary stream closes at the end of this statement, so the script is complete before
    // chmod makes it executable. The single quotes keep a path with spaces as one argument.
    std::ofstream(tool) << "#!/bin/sh\ncat '" << (folder / "list.json").string() << "'\n";
    ::chmod(tool.c_str(), 0755);
}

}  // namespace

// Builds one store, coordinator and view model, then times the sheets against them in turn.
// Returns 1 when a wait runs out, and 0 otherwise, even if a goal is missed. The platform is set
// before QApplication reads it, and the final 0 of setenv keeps a value already in the
// environment.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The process id keeps two runs without an argument from sharing a folder.
    const std::filesystem::path folder =
        argc > 1 ? std::filesystem::path(argv[1])
                 : std::filesystem::temp_directory_path() / ("fetchwell-sheets-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "downloads");
    writePlaylistTool(folder);

    QApplication application(argc, argv);
    zanth::MainQueue::install(std::make_shared<zanth::QtMainQueue>());

    DownloadQueueStore store(folder / "state", DownloadQueueStore::Options{});
    FetchwellSettings settings;
    settings.defaultDownloadDirectory = (folder / "downloads").string();
    // Relies on default settings holding at least one queue, as front() on an empty list is
    // undefined.
    settings.queues.front().isPaused = true;
    store.saveSettings(settings);
    store.flush();
    const std::filesystem::path ytDlp = folder / "yt-dlp";
    // Only the first lookup finds something, the script; the other two report nothing.
    MediaAdapterService adapter([ytDlp] { return std::optional(ytDlp); },
                                [] { return std::optional<std::filesystem::path>(); },
                                [] { return std::optional<JSRuntimeInfo>(); });
    DownloadCoordinator coordinator(store, SegmentedDownloadEngine{}, HLSDownloadEngine{}, adapter);
    FetchwellViewModel::Options options;
    options.startBridge = false;
    options.desktop = DesktopServices::headless([] {});
    // Names the same script as the adapter, so the status shown and the tool run agree.
    options.inspectMediaTools = [ytDlp] {
        MediaDependencyStatus tools;
        tools.ytDlpPath = ytDlp.string();
        return tools;
    };
    options.firstLaunchDelay = std::chrono::hours(1);
    // Declared after the store, adapter and coordinator, so it is destroyed before them.
    FetchwellViewModel model(coordinator, adapter, std::move(options));
    if (!pump([&] { return model.isStarted() && model.ytDlpAvailable(); })) {
        std::fprintf(stderr, "sheets_bench: the view model did not start\n");
        return 1;
    }
    const QColor accent = zanth::accentColor(zanth::ZanthProductPalette::deepCyan);
    QWidget window;
    window.resize(1280, 820);
    window.show();
    // Lets the parent window finish showing, so that its first events are not charged to the first
    // sheet.
    pumpFor(std::chrono::milliseconds(100));

    // --- Opening each sheet -----------------------------------------------------------------
    DownloadTaskRecord expired;
    expired.urlString = "https://old.example/a.iso";
    expired.fileName = "a.iso";
    expired.downloadedBytes = 1'500'000;
    // The makers capture main's locals by reference and build a new sheet at each call, which puts
    // construction inside the timed span.
    const std::vector<std::pair<const char*, std::function<QDialog*()>>> sheets{
        {"open_new_download",
         [&] { return new NewDownloadSheetView(model, accent, "https://example.com/files/a.zip", &window); }},
        {"open_playlist_batch", [&] { return new PlaylistBatchSheetView(model, accent, "", &window); }},
        {"open_bulk_import",
         [&] {
             return new BulkImportSheetView(model, accent, "https://e.example/a.zip\nhttps://e.example/b.zip", &window);
         }},
        {"open_refresh_url", [&] { return new RefreshURLSheetView(model, accent, expired, &window); }},
        {"open_dependency_setup", [&] { return new DependencySetupSheetView(model, accent, &window); }},
    };
    for (const auto& [name, make] : sheets) {
        std::vector<double> opens;
        for (int round = 0; round < 15; ++round) {
            const auto start = Clock::now();
            QDialog* sheet = make();
            sheet->show();
            QCoreApplication::processEvents();
            // Draws the sheet into a pixmap at once, so the paint is counted without waiting for a
            // paint event.
            sheet->grab();  // the first paint
            opens.push_back(ms(Clock::now() - start));
            // Deletion and the events it leaves are handled after the sample is taken, so they
            // count in no round.
            delete sheet;
            QCoreApplication::processEvents();
        }
        std::printf("%s median %.2fms worst %.2fms\n", name, percentile(opens, 0.5), percentile(opens, 1.0));
        report(name, percentile(opens, 0.5), 150);
    }

    // --- Typing in a bulk text of 1 MiB with 20,000 links -------------------------------------
    {
        auto* sheet = new BulkImportSheetView(model, accent, "", &window);
        sheet->show();
        QCoreApplication::processEvents();
        const std::string text = bulkText();
        const auto loadStart = Clock::now();
        sheet->editor()->setPlainText(QString::fromStdString(text));
        const double setTextMs = ms(Clock::now() - loadStart);
        double applyStall = 0;
        // Both parts are needed: the count shows that the whole text was parsed, the pending flag
        // that no further parse is due.
        if (!pump([&] { return sheet->form().parsedLinks.size() == 20'000 && !sheet->form().parsePending(); },
                  &applyStall)) {
            std::fprintf(stderr, "sheets_bench: the bulk text was not parsed (%zu links)\n",
                         sheet->form().parsedLinks.size());
            return 1;
        }
        std::printf("bulk_text_loaded %zu bytes: setPlainText %.2fms, parsed after %.2fms, worst GUI pass %.2fms\n",
                    text.size(), setTextMs, ms(Clock::now() - loadStart), applyStall);
        {
            // Where a re-parse spends its time: reading the text and applying the result on the
            // GUI thread, the parse itself on a worker.
            auto start = Clock::now();
            const QString raw = sheet->editor()->document()->toRawText();
            const double readMs = ms(Clock::now() - start);
            // Read again outside the timed spans, because toPlainText gives newlines where the raw
            // text has Qt's paragraph separators.
            const std::string current = sheet->editor()->toPlainText().toStdString();
            start = Clock::now();
            std::vector<BulkParsedLink> links = BulkImportFormState::parse(current);
            const double parseMs = ms(Clock::now() - start);
            // Works on a copy, so the sheet's own form keeps its state for the typing below.
            BulkImportFormState copy = sheet->form();
            const std::uint64_t revision = copy.noteEdit();
            // Twice: the second is what a pause in typing costs, the list already known.
            copy.applyParse(revision, current, links);
            const std::uint64_t again = copy.noteEdit();
            start = Clock::now();
            // The list is moved this time, so the timed span does not include copying 20,000
            // links.
            copy.applyParse(again, current, std::move(links));
            const std::size_t ticked = copy.selectedCount();
            const double applyMs = ms(Clock::now() - start);
            std::printf(
                "bulk reparse parts: copy %lld characters %.2fms (GUI), parse %.2fms (worker), apply %.2fms (GUI, %zu "
                "ticked)\n",
                static_cast<long long>(raw.size()), readMs, parseMs, applyMs, ticked);
        }
        sheet->editor()->moveCursor(QTextCursor::End);
        std::vector<double> keys;
        double between = 0;
        // The leading space parts each burst from the link that the burst before it typed.
        const char* typed = " https://typed.example/x";
        for (int burst = 0; burst < 3; ++burst) {
            for (const char* c = typed; *c; ++c) {
                const auto start = Clock::now();
                QTest::keyClick(sheet->editor(), *c);
                QCoreApplication::processEvents();
                keys.push_back(ms(Clock::now() - start));
                // Catches work that a key set off but that lands after its own sample.
                pumpFor(std::chrono::milliseconds(40), &between);
            }
            // The pause after a burst: the re-parse runs and lands.
            const std::size_t before = sheet->form().parsedLinks.size();
            if (!pump([&] { return !sheet->form().parsePending(); }, &between)) return 1;
            std::printf("bulk burst %d: %zu -> %zu links\n", burst, before, sheet->form().parsedLinks.size());
        }
        std::printf("bulk_keystroke median %.2fms p95 %.2fms worst %.2fms; worst GUI pass between keys %.2fms\n",
                    percentile(keys, 0.5), percentile(keys, 0.95), percentile(keys, 1.0), between);
        // Takes the larger of the two, so a stall between keys counts as much as one during a key.
        report("bulk_keystroke_worst", std::max(percentile(keys, 1.0), between), 50);
        delete sheet;
        QCoreApplication::processEvents();
    }

    // --- Filtering a playlist of 5,000 entries -----------------------------------------------
    {
        auto* sheet =
            new PlaylistBatchSheetView(model, accent, "https://www.youtube.com/playlist?list=PLbench", &window);
        sheet->show();
        if (!pump([&] { return sheet->form().playlistInfo.has_value(); })) {
            std::fprintf(stderr, "sheets_bench: the playlist was not scanned\n");
            return 1;
        }
        std::printf("playlist scanned: %d rows\n", sheet->checklist()->model()->rowCount());
        sheet->filterField()->setFocus();
        std::vector<double> keys;
        // Ignoring case, the full text occurs in 111 titles: 12, 120 to 129 and 1200 to 1299.
        const std::string typed = "episode 12";
        for (int round = 0; round < 3; ++round) {
            for (char c : typed) {
                const auto start = Clock::now();
                QTest::keyClick(sheet->filterField(), c);
                QCoreApplication::processEvents();
                // Repaints at once, so drawing the filtered rows is part of the keystroke's time.
                sheet->checklist()->viewport()->repaint();
                keys.push_back(ms(Clock::now() - start));
            }
            // One backspace for each typed character empties the field again, so the rounds start
            // alike. Three rounds of 10 keys and 10 backspaces give 60 samples.
            for (std::size_t i = 0; i < typed.size(); ++i) {
                const auto start = Clock::now();
                QTest::keyClick(sheet->filterField(), Qt::Key_Backspace);
                QCoreApplication::processEvents();
                sheet->checklist()->viewport()->repaint();
                keys.push_back(ms(Clock::now() - start));
            }
        }
        std::printf("playlist_filter_keystroke median %.2fms p95 %.2fms worst %.2fms\n", percentile(keys, 0.5),
                    percentile(keys, 0.95), percentile(keys, 1.0));
        report("playlist_filter_keystroke_worst", percentile(keys, 1.0), 30);
        delete sheet;
        QCoreApplication::processEvents();
    }

    // With an error code, a failed removal does not throw. A folder named on the command line is
    // kept.
    std::error_code ignored;
    if (argc <= 1) std::filesystem::remove_all(folder, ignored);
    return 0;
}
