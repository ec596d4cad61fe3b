// The user's commands never queue behind long jobs, and probes stop with their sheet and at quit.

#include <signal.h>

#include <fstream>

#include "kit/process/ZanthProcessRunner.h"
#include "tests/app/viewmodel/ViewModelHarness.h"

namespace fetchwell::test {
namespace {

namespace fs = std::filesystem;

// An extractor that stands in for a slow probe: it notes its pid, then holds until the test
// releases it (or it is killed).
struct HeldExtractor {
    fs::path folder = makeTempDir("held-extractor");
    fs::path tool = writeScript(folder / "yt-dlp", "echo $$ >> '" + (folder / "started").string() +
                                                       "'\n"
                                                       "while [ ! -e '" +
                                                       (folder / "release").string() +
                                                       "' ]; do sleep 0.02; done\n"
                                                       "exit 1\n");

    ~HeldExtractor() { release(); }
    void release() const { writeFile(folder / "release", ""); }

    std::vector<pid_t> started() const {
        std::vector<pid_t> pids;
        std::ifstream in(folder / "started");
        for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
        return pids;
    }
    static bool gone(pid_t pid) {
        // Reaped by the runner once killed: no such process any more.
        return ::kill(pid, 0) != 0;
    }
};

struct ProbeOutcomes {
    int answered = 0;
    int cancelled = 0;
    std::function<void(std::optional<MediaMetadataInfo>, std::exception_ptr)> media() {
        return [this](std::optional<MediaMetadataInfo>, std::exception_ptr error) { count(error); };
    }
    std::function<void(std::optional<PlaylistMetadataInfo>, std::exception_ptr)> playlist() {
        return [this](std::optional<PlaylistMetadataInfo>, std::exception_ptr error) { count(error); };
    }
    void count(const std::exception_ptr& error) {
        ++answered;
        try {
            if (error) std::rethrow_exception(error);
        } catch (const zanth::ZanthProcessError& e) {
            if (e == zanth::ZanthProcessError::cancelled()) ++cancelled;
        } catch (...) {}
    }
};

TEST(ViewModelLanes, CommandsReachTheCoordinatorWhileProbesHoldEveryJobWorker) {
    HeldExtractor extractor;
    const DownloadTaskRecord queued = ViewModelHarness::task(DownloadStatus::queued, "a.iso", makeTempDir("dl"));
    ViewModelHarness h({.settings = idleSettings(), .tasks = {queued}, .ytDlp = extractor.tool});
    ProbeOutcomes outcomes;
    for (int i = 0; i < 8; ++i) {
        h.vm->probeMedia("https://www.youtube.com/watch?v=held" + std::to_string(i), false, std::nullopt,
                         outcomes.media());
    }
    ASSERT_TRUE(pumpUntil([&] { return extractor.started().size() >= 4; }));

    h.vm->pause(queued.id);
    ASSERT_TRUE(pumpUntil([&] { return h.coordinator->task(queued.id)->status == DownloadStatus::paused; }));
    h.vm->resume(queued.id);
    ASSERT_TRUE(pumpUntil([&] { return h.coordinator->task(queued.id)->status == DownloadStatus::queued; }));
    EnqueueDownloadRequest request = h.request("https://example.com/files/b.iso");
    h.vm->enqueue(request, false);
    ASSERT_TRUE(pumpUntil([&] { return h.coordinator->currentTasks().size() == 2; }));
    EXPECT_EQ(outcomes.answered, 0) << "the probes were still held";
}

// Closing a sheet stops its probes (the extractor is killed), not the other sheet's; quitting
// stops the rest and waits for none of them.
TEST(ViewModelLanes, ProbesStopWithTheirSheetAndAtQuit) {
    HeldExtractor extractor;
    ViewModelHarness h({.ytDlp = extractor.tool});
    ProbeOutcomes media, playlists;
    h.vm->openNewDownloadSheet("https://www.youtube.com/watch?v=one");
    h.vm->probeMedia("https://www.youtube.com/watch?v=one", false, std::nullopt, media.media());
    h.vm->probeMedia("https://www.youtube.com/watch?v=two", false, std::nullopt, media.media());
    h.vm->openPlaylistSheet("https://www.youtube.com/playlist?list=PLheld");
    h.vm->probePlaylist("https://www.youtube.com/playlist?list=PLheld", false, std::nullopt, playlists.playlist());
    ASSERT_TRUE(pumpUntil([&] { return extractor.started().size() == 3; }));

    h.vm->setShowingNewDownloadSheet(false);
    ASSERT_TRUE(pumpUntil([&] { return media.answered == 2; }));
    EXPECT_EQ(media.cancelled, 2);
    EXPECT_EQ(playlists.answered, 0);

    bool prepared = false;
    h.vm->prepareForTermination([&] { prepared = true; });
    ASSERT_TRUE(pumpUntil([&] { return prepared && playlists.answered == 1; }));
    EXPECT_EQ(playlists.cancelled, 1);
    for (pid_t pid : extractor.started()) {
        EXPECT_TRUE(pumpUntil([&] { return HeldExtractor::gone(pid); })) << "extractor " << pid << " still runs";
    }
}

}  // namespace
}  // namespace fetchwell::test
