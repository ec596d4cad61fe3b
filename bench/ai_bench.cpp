// The AI room's costs, as ratios to plain peers on the same bytes:
//   - a 5,000-model catalog: decode within 2x of nlohmann's plain parse of the same bytes;
//     a lookup by id or alias under 50 µs; a filtered query under 1 ms;
//   - streaming: 10,000 SSE events reach next() at least half as fast as a plain libcurl read
//     that only splits lines; one event every 10 ms reaches next() within 2 ms of the server's
//     write at p99.
//
//   ai_bench CATALOG-TEMPLATE.json      (resources/ai-models-default.json)
//
// Prints one line per figure: "<name> <value> goal=<goal> share_of_goal=<ratio>".

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "kit/ai/ZanthAIClient.h"
#include "kit/ai/ZanthAIConfig.h"
#include "kit/ai/ZanthAIModelCatalogDocument.h"
#include "kit/credits/ZanthCreditsAccountManager.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(const char* name, double value, const char* unit, double goal) {
    std::printf("%s %.4f%s goal=%.4f%s share_of_goal=%.3f\n", name, value, unit, goal, unit, value / goal);
    std::fflush(stdout);
}

// Times each run separately and takes the middle one, so a single slow run does not move the
// figure. Needs at least one run; with 7 the result is the fourth fastest.
template <typename Work>
double medianMs(int runs, Work work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const Clock::time_point start = Clock::now();
        work();
        times.push_back(msSince(start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Builds the catalog from copies of the template's first model, changing only the ids and aliases
// so that each copy can be looked up by its own keys. The rest of the template document is kept. A
// template whose model list is empty throws at at(0).
std::string bigCatalog(const std::string& templatePath, int count) {
    std::ifstream in(templatePath);
    std::stringstream text;
    text << in.rdbuf();
    Json document = Json::parse(text.str());
    const Json model = document["models"].at(0);
    Json models = Json::array();
    for (int i = 0; i < count; ++i) {
        Json copy = model;
        copy["id"] = "bench-model-" + std::to_string(i);
        copy["apiModelId"] = "bench/model-" + std::to_string(i);
        copy["aliases"] = Json::array({"alias-" + std::to_string(i), "Bench Model " + std::to_string(i)});
        models.push_back(std::move(copy));
    }
    document["models"] = std::move(models);
    return document.dump();
}

// Serves one streamed chat answer per connection: `events` SSE events, each `gapMs` apart,
// carrying the steady clock's time of its write.
class SSEServer {
public:
    // Binds to port 0, so the system picks a free port, and getsockname() reads back which one.
    // The socket already listens when the constructor returns, so a client may connect before
    // serve() reaches its first accept().
    SSEServer(int events, int gapMs) : events_(events), gapMs_(gapMs) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, because serve() reads the listener and the pacing fields from the new
        // thread.
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the listener down wakes a blocked accept(), whose failure ends serve(); only then
    // can the join return. A reply still being written is finished or broken off first, so the
    // join may wait for it.
    ~SSEServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/chat/completions"; }

private:
    // Handles one connection at a time; a second client waits in the listen queue until the
    // current reply is done.
    void serve() {
        for (;;) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            std::string head;
            char buffer[8192];
            // The head may arrive in several pieces, so they are gathered until the blank line
            // that ends it.
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                head.append(buffer, static_cast<std::size_t>(got));
            }
            // The request's body follows its head; it is small and read with it or ignored.
            std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
            for (int i = 0; i < events_; ++i) {
                // Each event's content is the time it was made, in nanoseconds, which the paced
                // phase in main() subtracts from the time of arrival.
                const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch());
                out += "data: {\"choices\":[{\"delta\":{\"content\":\"" + std::to_string(now.count()) + "\"}}]}\n\n";
                // With a gap each event is sent alone, the first one together with the response
                // head. Without a gap events collect into blocks of just over 64 KiB, so the cost
                // of many small sends does not hide the reader's speed.
                if (gapMs_ > 0 || out.size() > 64 * 1024) {
                    // MSG_NOSIGNAL turns a client that has gone away into a failed send; otherwise
                    // SIGPIPE would end the whole benchmark.
                    if (::send(client, out.data(), out.size(), MSG_NOSIGNAL) < 0) break;
                    out.clear();
                    if (gapMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gapMs_));
                }
            }
            // Goes out with the events still waiting in the last block. The head gives no length,
            // so closing the connection is what ends the reply.
            out += "data: [DONE]\n\n";
            ::send(client, out.data(), out.size(), MSG_NOSIGNAL);
            ::shutdown(client, SHUT_WR);
            ::close(client);
        }
    }

    int events_;
    int gapMs_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// The peer: libcurl reading the same reply and only splitting it into lines.
std::size_t plainLineRead(const std::string& url) {
    struct Lines {
        std::string pending;
        std::size_t count = 0;
    } lines;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Setting a body makes libcurl send a POST; the server does not look at its content.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "{}");
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t, std::size_t size, void* user) -> std::size_t {
            auto& l = *static_cast<Lines*>(user);
            l.pending.append(data, size);
            std::size_t start = 0;
            // A block can end in the middle of a line. From "ab\ncd" one line is counted, start
            // moves to 3, and "cd" stays pending for the next block.
            for (std::size_t nl; (nl = l.pending.find('\n', start)) != std::string::npos; start = nl + 1) ++l.count;
            l.pending.erase(0, start);
            // Any other count would make libcurl abort the transfer.
            return size;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &lines);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return lines.count;
}

}  // namespace

// Runs the catalog figures first, then the two streaming phases. A missed goal changes only the
// printed share: the exit code is 2 for wrong arguments and 1 when the paced stream yields
// nothing.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ai_bench CATALOG-TEMPLATE.json\n");
        return 2;
    }
    const std::string bytes = bigCatalog(argv[1], 5000);
    std::printf("catalog models=5000 bytes=%zu\n", bytes.size());
    const double plain = medianMs(7, [&] { (void)Json::parse(bytes); });
    zanth::ZanthAIModelCatalogDocument document;
    // The document from the last round stays in use for the lookups and the query below.
    const double decoded = medianMs(7, [&] { document = zanth::ZanthAIModelCatalogDocument::decode(bytes); });
    std::printf("catalog plain_parse_ms=%.1f decode_ms=%.1f\n", plain, decoded);
    report("catalog_decode_over_plain_parse", decoded / plain, "x", 2.0);

    std::size_t found = 0;
    const int lookups = 100000;
    const Clock::time_point lookupStart = Clock::now();
    for (int i = 0; i < lookups; ++i) {
        // Odd rounds ask for an alias in capitals, though the catalog has it in lower case; even
        // rounds ask for an API model id. Round 1 looks up "ALIAS-1", round 2 "bench/model-2".
        const std::string key = i % 2 ? "ALIAS-" + std::to_string(i % 5000) : "bench/model-" + std::to_string(i % 5000);
        found += document.model(key) != nullptr ? 1 : 0;
    }
    std::printf("lookup found=%zu of %d\n", found, lookups);
    // Total milliseconds become microseconds per lookup: 250 ms over 100,000 lookups is 2.5 us.
    // Building the key strings is part of the time.
    report("lookup_by_id_or_alias", msSince(lookupStart) * 1000.0 / lookups, "us", 50);
    std::size_t kept = 0;
    const double query = medianMs(21, [&] {
        // Takes the provider from the catalog itself, so the filter names one that exists there.
        kept = document.filteredModels(document.models().front().providerId, std::nullopt, std::nullopt, false, false)
                   .size();
    });
    std::printf("query kept=%zu\n", kept);
    report("filtered_query", query, "ms", 1.0);

    // Comes before the server thread starts and before the first transfer, since libcurl's global
    // setup belongs ahead of other use.
    curl_global_init(CURL_GLOBAL_ALL);
    zanth::ZanthAIClient::Session session;
    zanth::ZanthAIClient client(session, nullptr, [](std::optional<double>, std::optional<double>) {});
    const int events = 10000;
    {
        SSEServer server(events, 0);
        const zanth::ZanthAIConfig config =
            zanth::ZanthAIConfig::make(zanth::ZanthAIProvider::openAI, server.url(), std::string("bench"));
        std::size_t lines = 0;
        const double peer = medianMs(5, [&] { lines = plainLineRead(server.url()); });
        std::size_t pieces = 0;
        const double ours = medianMs(5, [&] {
            // Reset in each round, so the printed count is that of one reply.
            pieces = 0;
            auto stream = client.completeStreaming("", "hello", config, std::string("bench-key"));
            while (stream.next()) ++pieces;
        });
        std::printf("stream events=%d pieces=%zu plain_lines=%zu plain_ms=%.1f next_ms=%.1f\n", events, pieces, lines,
                    peer, ours);
        // Peer time over client time: 20 ms against 25 ms gives 0.8, so higher is better.
        report("stream_plain_speed_share", peer / ours, "x", 0.5);
    }
    {
        SSEServer server(300, 10);
        const zanth::ZanthAIConfig config =
            zanth::ZanthAIConfig::make(zanth::ZanthAIProvider::openAI, server.url(), std::string("bench"));
        std::vector<double> delays;
        auto stream = client.completeStreaming("", "hello", config, std::string("bench-key"));
        while (auto piece = stream.next()) {
            const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch());
            // Both times come from the steady clock of this one process, so they can be subtracted
            // directly. Each piece must hold exactly one event's number, or stoll() would misread
            // it or throw.
            delays.push_back(static_cast<double>(now.count() - std::stoll(*piece)) / 1e6);
        }
        std::sort(delays.begin(), delays.end());
        // The median and p99 below index into the list, so it must not be empty.
        if (delays.empty()) {
            std::fprintf(stderr, "ai_bench: the paced stream gave nothing\n");
            return 1;
        }
        std::printf("paced events=%zu median_ms=%.3f\n", delays.size(), delays[delays.size() / 2]);
        // With all 300 events the index is 297, the third slowest delay.
        report("paced_event_delay_p99", delays[delays.size() * 99 / 100], "ms", 2.0);
    }
    return 0;
}
