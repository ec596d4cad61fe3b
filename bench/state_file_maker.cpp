// Writes a state file of TASKS downloads for bench/state_writes_run.sh, which then starts the real
// program over it and counts what it writes:
//
//   state_file_maker TASKS FOLDER idle           every task failed (nothing starts, none is looked
//                                                at on start-up): the list beside running downloads
//   state_file_maker TASKS FOLDER dead PORT      every task queued, its link on 127.0.0.1:PORT,
//                                                where nothing listens: each start fails at once
//
// The file goes to FOLDER/Fetchwell/state.json (FOLDER is the program's $XDG_DATA_HOME); the main
// queue runs three at a time and downloads go to FOLDER/downloads. Prints the file's size.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/coordinator/DownloadQueueStore.h"
#include "core/model/DownloadQueueProfile.h"
#include "kit/platform/FileIO.h"

int main(int argc, char** argv) {
    using namespace fetchwell;
    const std::string mode = argc > 3 ? argv[3] : "";
    if (argc < 4 || (mode != "idle" && mode != "dead") || (mode == "dead" && argc < 5)) {
        std::fprintf(stderr, "usage: state_file_maker TASKS FOLDER idle | TASKS FOLDER dead PORT\n");
        return 2;
    }
    const auto count = static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10));
    const std::filesystem::path root = argv[2];
    const std::string port = mode == "dead" ? argv[4] : "";
    const std::filesystem::path downloads = root / "downloads";
    const std::filesystem::path folder = root / "Fetchwell";
    std::filesystem::create_directories(downloads);
    zanth::createPrivateDirectories(folder);

    FetchwellState state;
    state.settings.queues = {DownloadQueueProfile::defaultMainQueue(3)};
    state.settings.defaultDownloadDirectory = downloads.string();
    state.tasks.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        DownloadTaskRecord task;
        const std::string n = std::to_string(count - i);
        task.urlString = mode == "dead" ? "http://127.0.0.1:" + port + "/files/archive-" + n + ".tar.gz"
                                        : "https://downloads.example.com/files/archive-" + n + ".tar.gz";
        task.fileName = "archive-" + n + ".tar.gz";
        task.baseDestinationDirectory = downloads.string();
        task.segmentCount = 8;
        task.customHeaders = {{"Referer", "https://example.com/page/" + n}};
        if (mode == "dead") {
            task.status = DownloadStatus::queued;
        } else {
            task.status = DownloadStatus::failed;
            task.totalBytes = 1'000'000 + static_cast<std::int64_t>(i);
            task.errorMessage = "The server refused the connection.";
        }
        state.tasks.push_back(std::move(task));
    }
    zanth::writeFileAtomically(folder / "state.json", DownloadQueueStore::encodeStateFile(state));
    std::printf("state_file tasks=%zu mode=%s bytes=%ju\n", count, mode.c_str(),
                static_cast<std::uintmax_t>(std::filesystem::file_size(folder / "state.json")));
    return 0;
}
