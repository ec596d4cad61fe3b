/*
 * Builds a chat request from two prompts, sends it over HTTP and reads the answer out of the JSON
 * reply, whole with complete() or in pieces with completeStreaming(). Both paths share
 * buildRequest, which checks the endpoint and picks the credential before a transfer starts. A
 * stream runs runStream on its own thread: body chunks become lines, lines become JSON, and text
 * deltas go into a mutex-guarded Channel that next() empties on the consumer's side. For the
 * credits provider, balances found in headers and body are merged and reported before the end of
 * the stream is signalled.
 */
#include "kit/ai/ZanthAIClient.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "kit/ai/ZanthAILineSplitter.h"
#include "kit/credits/ZanthCreditsAccountManager.h"
#include "kit/credits/ZanthCreditsAccountStore.h"
#include "kit/net/CurlURL.h"
#include "kit/net/TransferError.h"
#include "kit/platform/JsonSupport.h"
#include "kit/platform/MainQueue.h"
#include "kit/platform/UnicodeText.h"

namespace zanth {

using Json = nlohmann::json;

namespace {

// Long answers are never cut by a total time; only idleness ends a transfer.
constexpr std::chrono::milliseconds kNoTotalLimit{std::chrono::hours(24 * 365)};

// Unlike std::isspace this ignores the locale and is defined for negative char values, which UTF-8
// bytes can be.
bool isASCIISpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Trims white space and line breaks; ICU only when a non-ASCII byte sits at an end.
std::string_view trimmedView(std::string_view s, std::string& storage) {
    while (!s.empty() && isASCIISpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isASCIISpace(s.back())) s.remove_suffix(1);
    // A byte from 0x80 up belongs to a multi-byte character that may itself be a space, such as
    // U+00A0 (C2 A0). The result then lives in `storage`, so the view is good only while `storage`
    // stays unchanged.
    if (!s.empty() && (static_cast<unsigned char>(s.front()) >= 0x80 || static_cast<unsigned char>(s.back()) >= 0x80)) {
        storage = text::trimWhitespaceAndNewlines(s);
        return storage;
    }
    // Here the view points into the caller's own bytes, which must outlive it.
    return s;
}

// Copies the result before the local storage behind the view goes away.
std::string trimmed(std::string_view s) {
    std::string storage;
    return std::string(trimmedView(s, storage));
}

// substr clamps its length, so a text shorter than the prefix compares unequal instead of reading
// past its end.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The pointer refers into `object` and must not outlive it. An absent key and a non-object both
// give nullptr, while a key holding JSON null gives a valid pointer, so callers still check the
// type.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// No conversion takes place: a number under the key gives none, but an empty string counts as
// present.
std::optional<std::string> textMember(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// A parsed endpoint: http or https with a host.
bool isHTTPURL(const std::string& text) {
    CurlURL url;
    if (!url.parse(text)) return false;
    auto scheme = url.part(CURLUPART_SCHEME);
    auto host = url.part(CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return false;
    return *scheme == "http" || *scheme == "https";
}

// JSON from a body; null when it is not an object.
Json parseObject(std::string_view bytes) {
    // The last argument turns exceptions off, so malformed input comes back as a discarded value.
    Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    // Arrays and scalars become null as well, which lets callers test is_object() alone.
    if (value.is_discarded() || !value.is_object()) return Json();
    return value;
}

// Keeps at most `cap` bytes of an error body; the rest of it is not read.
HTTPChunkSink errorBodySink(std::string& body, std::size_t cap) {
    // The sink holds a reference to `body`, which must live as long as the sink does.
    return [&body, cap](std::string_view chunk) {
        // body.size() stays at or below `cap`, so the subtraction cannot wrap. With a cap of 8192
        // and 8000 bytes held, a 500-byte chunk adds 192 and ends the reading.
        body.append(chunk.substr(0, cap - body.size()));
        return body.size() >= cap ? ChunkDisposition::stop : ChunkDisposition::proceed;
    };
}

// A body cut at our own bound may end inside a character; that part is not the server's error.
std::string_view withoutCutCharacter(std::string_view body, std::size_t cap) {
    // A body below the cap was not cut here, so a broken end in it is left as the server sent it.
    if (body.size() < cap) return body;
    // Without this, one split character at the end would make parseHTTPError discard the whole raw
    // text as invalid UTF-8.
    return body.substr(0, body.size() - text::incompleteUtf8Tail(body));
}

}  // namespace

// --- The stream ------------------------------------------------------------------------------------

struct ZanthAICompletionStream::Channel {
    // Guards the fields below; the producer thread and the consumer both use them.
    std::mutex mutex;
    std::condition_variable changed;
    // Has no upper bound: push() does not wait for a slow consumer.
    std::deque<std::string> pieces;
    // Pieces may still be queued when this is set; next() hands them out before it reports the
    // end.
    bool finished = false;
    // Outranks the other state: once set, next() gives none even if pieces or an error came in.
    bool cancelled = false;
    // Taken out by next() when thrown, so it surfaces once.
    std::exception_ptr error;

    // A piece that arrives after the end or after a cancel is dropped, so a producer still winding
    // down does no harm.
    void push(std::string piece) {
        {
            std::lock_guard lock(mutex);
            if (finished || cancelled) return;
            pieces.push_back(std::move(piece));
            // A waiting consumer means the queue was empty, so only the step from zero to one
            // piece needs a signal. This relies on a single consumer; with two waiting, the second
            // could sleep on beside a queued piece.
            if (pieces.size() > 1) return;  // the consumer was woken for the first one already
        }
        // Signalled after the lock is released, so the woken thread need not wait for the mutex
        // again.
        changed.notify_one();
    }
    // The first call decides how the stream ended and later ones are ignored. A null `failure`
    // means a normal end.
    void finish(std::exception_ptr failure) {
        {
            std::lock_guard lock(mutex);
            if (finished) return;
            finished = true;
            error = std::move(failure);
        }
        changed.notify_all();
    }
};

// Ends the stream held so far before taking over the other, so the assignment can block until the
// old producer has been joined. The self-check keeps a stream from cancelling itself.
ZanthAICompletionStream& ZanthAICompletionStream::operator=(ZanthAICompletionStream&& other) noexcept {
    if (this != &other) {
        cancel();
        channel_ = std::move(other.channel_);
        producer_ = std::move(other.producer_);
    }
    return *this;
}

ZanthAICompletionStream::~ZanthAICompletionStream() { cancel(); }

// Answers in a fixed order: cancelled, queued piece, error, normal end. Text received before a
// failure is thus delivered before the failure is thrown. A default-made or moved-from stream has
// no channel and gives none.
std::optional<std::string> ZanthAICompletionStream::next() {
    if (!channel_) return std::nullopt;
    std::unique_lock lock(channel_->mutex);
    // The condition is tested under the lock, so neither a spurious wake-up nor a signal sent
    // before the wait started can mislead it.
    channel_->changed.wait(lock,
                           [&] { return !channel_->pieces.empty() || channel_->finished || channel_->cancelled; });
    if (channel_->cancelled) return std::nullopt;
    if (!channel_->pieces.empty()) {
        std::string piece = std::move(channel_->pieces.front());
        channel_->pieces.pop_front();
        return piece;
    }
    if (channel_->error) {
        // Clearing the stored error while `finished` stays set makes the following call return
        // none.
        std::exception_ptr error = std::exchange(channel_->error, nullptr);
        lock.unlock();
        std::rethrow_exception(error);
    }
    return std::nullopt;
}

// Marks the channel first, so pieces from a producer still running are dropped and a blocked
// next() wakes, then stops the thread. Repeating it, or calling it on a moved-from stream, does
// nothing harmful since both halves are checked.
void ZanthAICompletionStream::cancel() {
    if (channel_) {
        {
            std::lock_guard lock(channel_->mutex);
            channel_->cancelled = true;
            channel_->pieces.clear();
        }
        channel_->changed.notify_all();
    }
    if (producer_.joinable()) {
        // The stop token reaches both http.perform and the line handler in runStream, which is
        // what makes the join below end soon.
        producer_.request_stop();
        // This can run on the producer thread itself, for instance from a billing callback that
        // runStream calls; joining there would mean a thread waiting for itself.
        if (producer_.get_id() != std::this_thread::get_id()) producer_.join();
    }
}

// --- The client ------------------------------------------------------------------------------------

ZanthAIClient::ZanthAIClient(Session session, std::shared_ptr<ZanthCreditsAccountManager> accountManager,
                             ZanthAIBillingCallback onBillingUpdate)
    : session_(std::move(session)),
      accountManager_(std::move(accountManager)),
      onBillingUpdate_(std::move(onBillingUpdate)) {}

// Throws before any network use: invalidEndpoint, then missingAPIKey, then credentialInClear.
// complete() lets these reach its caller, whereas a stream delivers them through next().
HTTPRequest ZanthAIClient::buildRequest(const std::string& systemPrompt, const std::string& userPrompt,
                                        const ZanthAIConfig& config, const std::optional<std::string>& apiKey,
                                        bool stream) const {
    if (!isHTTPURL(config.endpointURL)) throw ZanthAIClientError::of(ZanthAIClientError::Kind::invalidEndpoint);
    // A local Ollama request carries no Authorization header, even when a key is passed in.
    const bool sendsBearer = config.provider != ZanthAIProvider::ollamaLocal;

    std::string credential;
    if (sendsBearer) {
        // A key of nothing but white space counts as missing.
        credential = apiKey ? trimmed(*apiKey) : std::string();
        // A key given by the caller wins; the saved token is a fallback for the credits provider
        // alone.
        if (credential.empty() && config.provider == ZanthAIProvider::morrowvaneCredits && accountManager_) {
            // The saved token belongs to the gateway: it goes to the gateway's own origin only.
            const std::string gateway =
                ZanthCreditsAccountManager::resolvedGatewayURL(accountManager_->gatewayURLOverride());
            if (isSameOrigin(config.endpointURL, gateway)) credential = accountManager_->savedToken().value_or("");
        }
        // Also reached when a saved token exists but the endpoint has another origin than the
        // gateway: the credential was left empty above.
        if (credential.empty()) throw ZanthAIClientError::of(ZanthAIClientError::Kind::missingAPIKey);
        // Plain http to another machine is fine without a credential; with one, anyone on the way
        // could read it.
        if (!ZanthCreditsAccountManager::isAllowedWebURL(config.endpointURL)) {
            throw ZanthAIClientError::of(ZanthAIClientError::Kind::credentialInClear);
        }
    }

    HTTPRequest request;
    request.url = config.endpointURL;
    request.method = HTTPMethod::post;
    // An idle limit, not a total: by default 180 s for a stream and 90 s for a single reply.
    request.requestTimeout = stream ? session_.streamIdleTimeout : session_.oneShotIdleTimeout;
    request.headTimeout = request.requestTimeout;
    request.resourceTimeout = kNoTotalLimit;
    request.proxy = session_.proxy;
    request.headers.set("Content-Type", "application/json");
    // Ollama streams one JSON object per line rather than server-sent events, so it is not asked
    // for the latter.
    if (stream && config.provider != ZanthAIProvider::ollamaLocal) request.headers.set("Accept", "text/event-stream");
    if (sendsBearer) request.headers.set("Authorization", "Bearer " + credential);
    if (config.provider == ZanthAIProvider::morrowvaneCredits) {
        request.headers.set("X-Morrowvane-App", ZanthCreditsAccountManager::currentAppHeader());
    }

    Json body = {{"model", config.model},
                 {"messages", Json::array({Json{{"role", "system"}, {"content", systemPrompt}},
                                           Json{{"role", "user"}, {"content", userPrompt}}})}};
    if (stream) {
        body["stream"] = true;
    } else if (config.provider == ZanthAIProvider::ollamaLocal) {
        // Ollama streams unless told otherwise, so the flag must be sent as false; OpenAI-format
        // servers default to a single reply and get no flag.
        body["stream"] = false;
    }
    request.body = HTTPBody{json::dump(body), {}};
    return request;
}

// Runs the transfer on the calling thread. `body` collects either the answer or the error text,
// depending on the status, and is read once the transfer is over.
std::string ZanthAIClient::complete(const std::string& systemPrompt, const std::string& userPrompt,
                                    const ZanthAIConfig& config, const std::optional<std::string>& apiKey,
                                    std::stop_token stop) const {
    const HTTPRequest request = buildRequest(systemPrompt, userPrompt, config, apiKey, false);
    HTTPClient http;
    HTTPResponseHead head;
    std::string body;
    HTTPChunkSink errorSink = errorBodySink(body, kMaxErrorBodyBytes);
    try {
        http.perform(
            request, stop,
            [&](const HTTPResponseHead& h) {
                // Kept because the chunk handler picks its limit by status and the billing headers
                // are read after the transfer.
                head = h;
                return true;
            },
            [&](std::string_view chunk) {
                if (!isSuccess(head.statusCode)) return errorSink(chunk);
                // Comparing with the room left avoids an overflowing sum. An oversized answer
                // fails as a whole, since JSON cut short would not parse.
                if (chunk.size() > kMaxReplyBytes - body.size()) throw TransferError::replyTooLarge(kMaxReplyBytes);
                body.append(chunk);
                return ChunkDisposition::proceed;
            });
    } catch (const TransferError& e) {
        // A reply that cannot be read as HTTP is reported as an empty response; other transfer
        // errors, cancellation included, pass through unchanged.
        if (e.kind() == TransferError::Kind::invalidResponse) {
            throw ZanthAIClientError::of(ZanthAIClientError::Kind::emptyResponse);
        }
        throw;
    }
    if (!isSuccess(head.statusCode)) {
        throw parseHTTPError(head.statusCode, withoutCutCharacter(body, kMaxErrorBodyBytes));
    }
    const Json object = parseObject(body);
    if (config.provider == ZanthAIProvider::morrowvaneCredits) {
        // Headers count even when the body is not a JSON object, so a balance can be reported
        // although emptyResponse is thrown below.
        const ZanthAIBillingBalance balance = extractBillingBalance(&head, object.is_object() ? &object : nullptr);
        if (!balance.empty()) notifyBillingUpdate(balance);
    }
    if (object.is_object()) {
        // An answer that is present but empty after trimming is still returned; only a reply with
        // no known answer field falls through to the error.
        if (auto answer = extractNonStreamingContent(object)) return *answer;
    }
    throw ZanthAIClientError::of(ZanthAIClientError::Kind::emptyResponse);
}

ZanthAICompletionStream ZanthAIClient::completeStreaming(const std::string& systemPrompt, const std::string& userPrompt,
                                                         const ZanthAIConfig& config,
                                                         const std::optional<std::string>& apiKey) const {
    // Shared by the stream and the producer, so it lasts until both have let go of it.
    auto channel = std::make_shared<ZanthAICompletionStream::Channel>();
    // Everything is captured by copy, the client included, because the caller's arguments and the
    // client may be gone while the thread still runs. std::jthread supplies the stop token.
    std::jthread producer([client = *this, systemPrompt, userPrompt, config, apiKey, channel](std::stop_token stop) {
        client.runStream(systemPrompt, userPrompt, config, apiKey, *channel, stop);
        // Comes after runStream has returned, when its HTTPClient is already destroyed.
        releaseTransferThreadState();
    });
    return ZanthAICompletionStream(std::move(channel), std::move(producer));
}

// Body of the producer thread. Each way out ends in channel.finish, without which a consumer in
// next() would wait on; exceptions are handed over there instead of leaving the thread, which
// would terminate the program.
void ZanthAIClient::runStream(const std::string& systemPrompt, const std::string& userPrompt,
                              const ZanthAIConfig& config, const std::optional<std::string>& apiKey,
                              ZanthAICompletionStream::Channel& channel, std::stop_token stop) const {
    const bool ndjson = config.provider == ZanthAIProvider::ollamaLocal;
    const bool credits = config.provider == ZanthAIProvider::morrowvaneCredits;
    try {
        const HTTPRequest request = buildRequest(systemPrompt, userPrompt, config, apiKey, true);
        HTTPClient http;
        HTTPResponseHead head;
        std::string errorBody;
        HTTPChunkSink errorSink = errorBodySink(errorBody, kMaxErrorBodyBytes);
        ZanthAILineSplitter splitter(kMaxStreamLineBytes);
        // Starts from the reply's headers and is then updated by the chunks, field by field.
        ZanthAIBillingBalance running;
        bool done = false;
        // Declared outside the handler so that `line`, which may point into it, stays valid for
        // the whole call.
        std::string trimStorage;

        // Handles one line. False ends the reading, at an end marker or on a stop request; true
        // goes on, also for lines that are skipped.
        const std::function<bool(std::string_view)> onLine = [&](std::string_view raw) {
            if (stop.stop_requested()) return false;
            std::string_view line = trimmedView(raw, trimStorage);
            if (line.empty()) return true;
            std::string_view payload;
            std::string payloadStorage;
            if (ndjson) {
                payload = line;
            } else if (startsWith(line, "data:")) {
                // Trimming after the colon accepts "data:{...}" and "data: {...}" alike.
                payload = trimmedView(line.substr(5), payloadStorage);
                if (payload == "[DONE]") {
                    done = true;
                    return false;
                }
            } else if (line.front() == '{') {
                // A JSON object without the "data:" prefix is taken as a payload too.
                payload = line;
            } else {
                return true;  // comments, event:, id:, retry: and anything else
            }
            const Json object = parseObject(payload);
            // A line that does not parse is passed over and does not end the stream.
            if (!object.is_object()) return true;
            if (ndjson) {
                if (auto piece = extractOllamaStreamDelta(object); piece && !piece->empty()) {
                    channel.push(std::move(*piece));
                }
                // Checked after the text was pushed, so content carried by the closing line is
                // kept. Only a boolean true ends the stream.
                const Json* finished = member(object, "done");
                if (finished != nullptr && finished->is_boolean() && finished->get<bool>()) {
                    done = true;
                    return false;
                }
                return true;
            }
            if (credits) {
                const auto found = extractBillingBalance(nullptr, &object);
                // A chunk that names one value leaves the other alone: with 5.0 USD and 500
                // credits so far, a chunk with just 4.9 USD gives 4.9 and 500.
                if (found.availableUSD) running.availableUSD = found.availableUSD;
                if (found.creditsAvailable) running.creditsAvailable = found.creditsAvailable;
            }
            if (auto piece = extractOpenAIStreamDelta(object); piece && !piece->empty()) {
                channel.push(std::move(*piece));
            }
            return true;
        };

        try {
            http.perform(
                request, stop,
                [&](const HTTPResponseHead& h) {
                    head = h;
                    if (credits && isSuccess(h.statusCode)) running = extractBillingBalance(&head, nullptr);
                    return true;
                },
                [&](std::string_view chunk) {
                    if (!isSuccess(head.statusCode)) return errorSink(chunk);
                    return splitter.feed(chunk, onLine) ? ChunkDisposition::proceed : ChunkDisposition::stop;
                });
        } catch (const TransferError& e) {
            if (e.kind() == TransferError::Kind::invalidResponse) {
                throw ZanthAIClientError::of(ZanthAIClientError::Kind::emptyResponse);
            }
            throw;
        }
        // A stop can also end the transfer without an exception, as when the line handler returns
        // false. The stream then ends quietly, with no status check and no billing update.
        if (stop.stop_requested()) {
            channel.finish(nullptr);
            return;
        }
        if (!isSuccess(head.statusCode)) {
            throw parseHTTPError(head.statusCode, withoutCutCharacter(errorBody, kMaxErrorBodyBytes));
        }
        // Skipped after an end marker, since what follows it is not part of the answer. finish()
        // may run the handler again, hence the second stop check.
        if (!done) splitter.finish(onLine);
        if (stop.stop_requested()) {
            channel.finish(nullptr);
            return;
        }
        // An Ollama stream ends at "done" without a billing report; the gateway's at "[DONE]" or
        // at the end of the body.
        if (credits && !running.empty()) notifyBillingUpdate(running);
        channel.finish(nullptr);
    } catch (const TransferError& e) {
        // Quiet only if the stop came through this stream's token; a cancelled transfer without it
        // is passed on as an error.
        if (e.kind() == TransferError::Kind::cancelled && stop.stop_requested()) {
            channel.finish(nullptr);
        } else {
            channel.finish(std::current_exception());
        }
    } catch (...) {
        channel.finish(std::current_exception());
    }
}

// --- Reading replies -------------------------------------------------------------------------------

ZanthAIClientError ZanthAIClient::parseHTTPError(int statusCode, std::string_view data) {
    // Bytes that are not valid UTF-8 give an empty raw text and do not reach the message.
    const std::string raw = text::isValidUtf8(data) ? trimmed(data) : std::string();
    const Json object = parseObject(data);
    std::optional<std::string> code, message, app;
    if (object.is_object()) {
        const Json* errorValue = member(object, "error");
        const Json* errorObject = errorValue != nullptr && errorValue->is_object() ? errorValue : nullptr;
        // A plain string under "error" is used as the code, ahead of error.code, error.type and
        // the top-level code. Numeric codes are passed over because textMember takes strings
        // alone.
        if (errorValue != nullptr && errorValue->is_string()) code = errorValue->get<std::string>();
        if (!code && errorObject) code = textMember(*errorObject, "code");
        if (!code && errorObject) code = textMember(*errorObject, "type");
        if (!code) code = textMember(object, "code");
        message = textMember(object, "message");
        if (!message && errorObject) message = textMember(*errorObject, "message");
        app = textMember(object, "app");
        if (!app && errorObject) app = textMember(*errorObject, "app");
    }
    if (statusCode == 402) {
        // The search in the raw text also finds the marker in a body that is not JSON or keeps it
        // under another key.
        const bool budget = (code && text::lowercased(*code) == "app_budget_exceeded") ||
                            text::lowercased(raw).find("app_budget_exceeded") != std::string::npos;
        if (budget) return ZanthAIClientError::appBudgetExceeded(app, message);
        return ZanthAIClientError::insufficientCredits(message);
    }
    // Prefers message, then code, then the raw body: a 404 with
    // {"error":{"code":"x","message":"Bad model"}} yields "Bad model".
    std::string_view chosen = raw;
    if (message && !message->empty()) {
        chosen = *message;
    } else if (code && !code->empty()) {
        chosen = *code;
    }
    // Cut by graphemes, so a character made of several code points is not split.
    return ZanthAIClientError::httpError(statusCode, std::string(text::graphemePrefix(chosen, 300)));
}

// Tries the reply shapes in turn: OpenAI's choices, Ollama's chat message, then Ollama's
// "response" text. The first that fits gives the trimmed answer.
std::optional<std::string> ZanthAIClient::extractNonStreamingContent(const Json& object) {
    const Json* choices = member(object, "choices");
    // One entry that is not an object rules out the whole list. The test for empty is needed
    // because all_of is true on an empty range and front() would then be invalid.
    const bool choicesAreObjects =
        choices != nullptr && choices->is_array() && !choices->empty() &&
        std::all_of(choices->begin(), choices->end(), [](const Json& c) { return c.is_object(); });
    if (choicesAreObjects) {
        const Json* message = member(choices->front(), "message");
        if (message != nullptr && message->is_object()) {
            const Json* content = member(*message, "content");
            if (content != nullptr && content->is_string()) return trimmed(content->get_ref<const std::string&>());
            if (content != nullptr && content->is_array()) {
                std::string joined;
                bool first = true;
                for (const auto& part : *content) {
                    if (!part.is_object()) continue;
                    const Json* text = member(part, "text");
                    if (text == nullptr || !text->is_string()) continue;
                    // Text parts are joined by line breaks and other parts leave no gap: "a", an
                    // image, "b" gives "a\nb".
                    if (!first) joined += '\n';
                    joined += text->get_ref<const std::string&>();
                    first = false;
                }
                if (!joined.empty()) return trimmed(joined);
            }
        }
    }
    const Json* message = member(object, "message");
    if (message != nullptr && message->is_object()) {
        if (auto content = textMember(*message, "content")) return trimmed(*content);
    }
    if (auto response = textMember(object, "response")) return trimmed(*response);
    return std::nullopt;
}

// Pieces are not trimmed: in "Hello" followed by " world" the space belongs to the answer.
std::optional<std::string> ZanthAIClient::extractOpenAIStreamDelta(const Json& chunk) {
    const Json* choices = member(chunk, "choices");
    if (choices == nullptr || !choices->is_array() || choices->empty()) return std::nullopt;
    for (const auto& choice : *choices) {
        if (!choice.is_object()) return std::nullopt;
    }
    const Json& first = choices->front();
    const Json* delta = member(first, "delta");
    if (delta != nullptr && delta->is_object()) {
        const Json* content = member(*delta, "content");
        if (content != nullptr && content->is_string()) return content->get<std::string>();
        if (content != nullptr && content->is_array()) {
            bool allObjects = true;
            for (const auto& part : *content) allObjects = allObjects && part.is_object();
            if (allObjects) {
                std::string joined;
                for (const auto& part : *content) {
                    // Joined without a separator, unlike the full reply, because these are
                    // fragments of running text.
                    if (auto text = textMember(part, "text")) joined += *text;
                }
                if (joined.empty()) return std::nullopt;
                return joined;
            }
        }
    }
    const Json* message = member(first, "message");
    if (message != nullptr && message->is_object()) {
        if (auto content = textMember(*message, "content")) return content;
    }
    // The older OpenAI completions format puts the text directly in the choice.
    return textMember(first, "text");
}

// Reads the chat form (message.content) first and then the generate form (response).
std::optional<std::string> ZanthAIClient::extractOllamaStreamDelta(const Json& object) {
    const Json* message = member(object, "message");
    if (message != nullptr && message->is_object()) {
        if (auto content = textMember(*message, "content")) return content;
    }
    return textMember(object, "response");
}

std::optional<double> ZanthAIClient::parseFiniteDouble(const Json* value) {
    if (value == nullptr) return std::nullopt;
    double number = 0;
    if (value->is_number()) {
        number = value->get<double>();
    } else if (value->is_string()) {
        std::string text = trimmed(value->get_ref<const std::string&>());
        std::string_view digits = text;
        // from_chars rejects a leading plus, so one is removed: "+12.5" gives 12.5. "+-3" keeps
        // its plus and fails below.
        if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-') digits.remove_prefix(1);
        if (digits.empty()) return std::nullopt;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // The whole text has to be consumed, so "12.5 USD" gives none, as does an out-of-range
        // "1e999".
        if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // from_chars accepts "inf" and "nan", which are no usable balance.
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

ZanthAIBillingBalance ZanthAIClient::extractBillingBalance(const HTTPResponseHead* http, const Json* object) {
    ZanthAIBillingBalance balance;
    if (object != nullptr) {
        const Json* billing = member(*object, "morrowvane_billing");
        if (billing != nullptr && billing->is_object()) {
            balance.availableUSD = parseFiniteDouble(member(*billing, "available_usd"));
            if (!balance.availableUSD) {
                // Used when available_usd is absent or unreadable: 4250000 micros become 4.25.
                if (auto micros = parseFiniteDouble(member(*billing, "available_micros"))) {
                    balance.availableUSD = *micros / 1'000'000.0;
                }
            }
            balance.creditsAvailable = parseFiniteDouble(member(*billing, "credits_available"));
        }
    }
    if (http != nullptr) {
        if (!balance.availableUSD) {
            if (auto header = http->header("X-Morrowvane-Available-Usd")) {
                // Wrapped as a JSON string so that the header goes through the same trimming and
                // checks as a body value.
                const Json text = *header;
                balance.availableUSD = parseFiniteDouble(&text);
            }
        }
        if (!balance.creditsAvailable) {
            if (auto header = http->header("X-Morrowvane-Credits-Available")) {
                const Json text = *header;
                balance.creditsAvailable = parseFiniteDouble(&text);
            }
        }
    }
    return balance;
}

// The callback runs on the current thread: the caller's for complete(), the producer's for a
// stream.
void ZanthAIClient::notifyBillingUpdate(const ZanthAIBillingBalance& balance) const {
    if (onBillingUpdate_) {
        onBillingUpdate_(balance.availableUSD, balance.creditsAvailable);
        return;
    }
    // The balance is captured by value because the task runs later, possibly after this client is
    // gone.
    MainQueue::shared().post([balance] {
        ZanthCreditsAccountStore::shared()->applyLiveBillingBalance(balance.availableUSD, balance.creditsAvailable);
    });
}

}  // namespace zanth
