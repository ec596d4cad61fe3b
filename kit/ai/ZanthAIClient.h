#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "kit/ai/ZanthAIConfig.h"
#include "kit/net/CurlProxyOptions.h"
#include "kit/net/HTTPClient.h"

namespace zanth {

class ZanthCreditsAccountManager;

// Receives a live balance the credits gateway reported; may be called from any thread.
using ZanthAIBillingCallback =
    std::function<void(std::optional<double> availableUSD, std::optional<double> creditsAvailable)>;

struct ZanthAIBillingBalance {
    std::optional<double> availableUSD;
    std::optional<double> creditsAvailable;

    bool empty() const { return !availableUSD && !creditsAvailable; }
    friend bool operator==(const ZanthAIBillingBalance&, const ZanthAIBillingBalance&) = default;
};

// The answer of a streamed completion, piece by piece. Move-only; one producer thread per stream
// reads the reply. Cancelling or destroying the stream aborts the transfer at once and joins that
// thread.
class ZanthAICompletionStream {
public:
    ZanthAICompletionStream() = default;
    ZanthAICompletionStream(ZanthAICompletionStream&&) noexcept = default;
    ZanthAICompletionStream& operator=(ZanthAICompletionStream&& other) noexcept;
    ~ZanthAICompletionStream();

    // Blocks for the next piece. None at a normal end (also after cancel()); throws the error that
    // ended the stream (ZanthAIClientError, TransferError, ...) once, then answers none.
    std::optional<std::string> next();
    // Ends the stream without an error: no further piece, no billing update. Any thread.
    void cancel();

    struct Channel;

private:
    friend class ZanthAIClient;
    ZanthAICompletionStream(std::shared_ptr<Channel> channel, std::jthread producer)
        : channel_(std::move(channel)), producer_(std::move(producer)) {}

    std::shared_ptr<Channel> channel_;
    std::jthread producer_;
};

// The kit's chat client for a local Ollama server, OpenAI-format servers and the credits gateway.
// It keeps nothing between calls; any number of threads may use one client.
class ZanthAIClient {
public:
    // What the host chooses for the transfers (the "session").
    struct Session {
        // Idle limits: connecting, then no byte for this long. Never a cap on a long answer.
        std::chrono::milliseconds oneShotIdleTimeout{90'000};
        std::chrono::milliseconds streamIdleTimeout{180'000};
        std::optional<CurlProxySettings> proxy;
    };

    // Bounds of what is read from a server.
    static constexpr std::size_t kMaxReplyBytes = 8 * 1024 * 1024;
    static constexpr std::size_t kMaxErrorBodyBytes = 8192;
    static constexpr std::size_t kMaxStreamLineBytes = 1024 * 1024;

    // Without `onBillingUpdate`, balances go to the shared credits store on the main queue.
    ZanthAIClient(Session session, std::shared_ptr<ZanthCreditsAccountManager> accountManager,
                  ZanthAIBillingCallback onBillingUpdate = {});

    // Blocks; the answer text. Throws ZanthAIClientError for request and reply problems and
    // TransferError (cancelled included) for the transfer's.
    std::string complete(const std::string& systemPrompt, const std::string& userPrompt, const ZanthAIConfig& config,
                         const std::optional<std::string>& apiKey, std::stop_token stop = {}) const;

    // Returns at once; every failure (invalid endpoint and missing key included) comes out of the
    // stream's next().
    ZanthAICompletionStream completeStreaming(const std::string& systemPrompt, const std::string& userPrompt,
                                              const ZanthAIConfig& config,
                                              const std::optional<std::string>& apiKey) const;

    // A failed reply as the client's error; never fails.
    static ZanthAIClientError parseHTTPError(int statusCode, std::string_view data);

    // --- The parts, open to tests ---
    // The request for one call. A bearer credential goes only over https, or http to a loopback
    // address, and the saved credits token only to the gateway's own origin.
    HTTPRequest buildRequest(const std::string& systemPrompt, const std::string& userPrompt,
                             const ZanthAIConfig& config, const std::optional<std::string>& apiKey, bool stream) const;
    static std::optional<std::string> extractNonStreamingContent(const nlohmann::json& object);
    static std::optional<std::string> extractOpenAIStreamDelta(const nlohmann::json& chunk);
    static std::optional<std::string> extractOllamaStreamDelta(const nlohmann::json& object);
    // A finite number from a number or a text spelling one; null for an absent value.
    static std::optional<double> parseFiniteDouble(const nlohmann::json* value);
    // The body's "morrowvane_billing" values win over the reply's headers, each on its own.
    static ZanthAIBillingBalance extractBillingBalance(const HTTPResponseHead* http, const nlohmann::json* object);

private:
    void notifyBillingUpdate(const ZanthAIBillingBalance& balance) const;
    void runStream(const std::string& systemPrompt, const std::string& userPrompt, const ZanthAIConfig& config,
                   const std::optional<std::string>& apiKey, ZanthAICompletionStream::Channel& channel,
                   std::stop_token stop) const;

    Session session_;
    std::shared_ptr<ZanthCreditsAccountManager> accountManager_;
    ZanthAIBillingCallback onBillingUpdate_;
};

}  // namespace zanth
