// One enqueue into a folder of 20,000 files, and what a query of the coordinator waits meanwhile:
//   - enqueue: each of 40 enqueues of a new direct link into that folder, one after another;
//   - feed: each of 5 checks of a feed whose 15 new episodes (direct links) go into that folder,
//     the feed served from 127.0.0.1;
//   - query: a second thread reads the running count in a loop while the enqueues or the checks
//     run; each read waits for the coordinator's lock, so its longest wait is the longest hold in
//     its way.
//
//   enqueue_folder_bench [FOLDER]
//
// Prints "enqueue median_ms=... max_ms=..." and "feed check median_ms=... max_ms=..." and, for
// the query during each, its median and the reads that waited 1 ms or more (a lock held in their
// way): how many, their median, their sum and the longest.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/coordinator/DownloadCoordinator.h"
#include "core/coordinator/DownloadQueueStore.h"

namespace {

using namespace fetchwell;
using Clock = std::chrono::steady_clock;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double at(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

// Reads the running count in a loop while `work` runs, and prints what each read waited.
void measureQueries(DownloadCoordinator& coordinator, const char* name, const std::function<void()>& work) {
    std::atomic<bool> running{true};
    std::vector<double> queryMs;
    std::thread query([&] {
        while (running.load()) {
            const auto start = Clock::now();
            (void)coordinator.runningCount();
            queryMs.push_back(millis(Clock::now() - start));
        }
    });
    work();
    running = false;
    query.join();
    std::vector<double> stalls;
    for (const double ms : queryMs) {
        if (ms >= 1.0) stalls.push_back(ms);
    }
    double stalled = 0;
    for (const double ms : stalls) stalled += ms;
    std::printf(
        "%s query reads=%zu median_us=%.1f over_1ms=%zu over_1ms_median_ms=%.2f total_waited_ms=%.0f max_ms=%.2f\n",
        name, queryMs.size(), at(queryMs, 0.5) * 1000, stalls.size(), stalls.empty() ? 0.0 : at(stalls, 0.5), stalled,
        at(queryMs, 1.0));
}

// Serves `answers` requests on 127.0.0.1, each with the feed of the path asked ("/feed-N.xml":
// 15 episodes, direct links), then stops.
class FeedServer {
public:
    explicit FeedServer(int answers) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, answers] {
            for (int i = 0; i < answers; ++i) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) return;
                answer(client);
                ::close(client);
            }
        });
    }
    FeedServer(const FeedServer&) = delete;
    FeedServer& operator=(const FeedServer&) = delete;
    ~FeedServer() {
        // Every answer was asked for; a check that failed leaves the thread waiting: let it go.
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    static void answer(int client) {
        std::string head;
        char chunk[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(client, chunk, sizeof(chunk), 0);
            if (got <= 0) return;
            head.append(chunk, static_cast<std::size_t>(got));
        }
        const std::size_t from = head.find(' ') + 1;
        const std::string path = head.substr(from, head.find(' ', from) - from);
        std::string items;
        for (int k = 15; k >= 1; --k) {
            const std::string n = std::to_string(k);
            items += "<item><title>Episode " + n + "</title><guid>" + path + "-" + n +
                     "</guid><enclosure url=\"https://example.com" + path + "-episode-" + n +
                     ".mp3\" type=\"audio/mpeg\"/></item>";
        }
        const std::string body =
            "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Show</title>" + items + "</channel></rss>";
        const std::string response =
            "HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
        for (std::size_t sent = 0; sent < response.size();) {
            const ssize_t wrote = ::send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0) return;
            sent += static_cast<std::size_t>(wrote);
        }
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path root =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path() / "enqueue-folder-bench";
    std::filesystem::remove_all(root);
    const std::filesystem::path folder = root / "downloads";
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 20'000; ++i) std::ofstream(folder / ("file-" + std::to_string(i) + ".bin"));

    DownloadQueueStore store(root / "state");
    FetchwellSettings settings;
    settings.maxConcurrentDownloads = 0;  // nothing starts: only the enqueue is measured
    settings.enableSmartFolders = false;
    store.saveSettings(settings);
    store.flush();
    DownloadCoordinator::Options options;
    options.removeCachedThumbnail = [](const zanth::ZanthUUID&) {};
    options.prewarmThumbnail = [](const DownloadTaskRecord&) {};
    auto coordinator = std::make_unique<DownloadCoordinator>(store, SegmentedDownloadEngine{}, HLSDownloadEngine{},
                                                             MediaAdapterService{}, options);

    constexpr int feedChecks = 5;
    FeedServer feedServer(feedChecks);
    settings.defaultDownloadDirectory = folder.string();
    for (int k = 0; k < feedChecks; ++k) {
        FeedSubscription subscription;
        subscription.name = "Show " + std::to_string(k);
        subscription.urlString = feedServer.url("/feed-" + std::to_string(k) + ".xml");
        subscription.kind = SubscriptionSourceKind::rssPodcastFeed;
        settings.subscriptions.push_back(subscription);
    }
    coordinator->updateSettings(settings);

    std::vector<double> enqueueMs;
    measureQueries(*coordinator, "enqueue", [&] {
        for (int k = 0; k < 40; ++k) {
            EnqueueDownloadRequest request;
            request.urlString = "https://example.com/new-" + std::to_string(k) + ".bin";
            request.baseDestinationDirectory = folder.string();
            const auto start = Clock::now();
            coordinator->enqueue(request);
            enqueueMs.push_back(millis(Clock::now() - start));
        }
    });
    std::printf("files=20000 enqueues=%zu\n", enqueueMs.size());
    std::printf("enqueue median_ms=%.2f max_ms=%.2f\n", at(enqueueMs, 0.5), at(enqueueMs, 1.0));

    std::vector<double> checkMs;
    int queued = 0;
    measureQueries(*coordinator, "feed", [&] {
        for (const FeedSubscription& subscription : settings.subscriptions) {
            const auto start = Clock::now();
            queued += coordinator->checkSubscription(subscription.id).first;
            checkMs.push_back(millis(Clock::now() - start));
        }
    });
    std::printf("feed checks=%zu episodes=%d\n", checkMs.size(), queued);
    std::printf("feed check median_ms=%.2f max_ms=%.2f\n", at(checkMs, 0.5), at(checkMs, 1.0));
    coordinator.reset();
    std::filesystem::remove_all(root);
    return 0;
}
