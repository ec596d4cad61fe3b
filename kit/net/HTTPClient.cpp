#include "kit/net/HTTPClient.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "kit/net/CurlURL.h"
#include "kit/net/TransferError.h"
#include "kit/platform/NumberFormat.h"

namespace zanth {

namespace {

// A redirect's own body is thrown away; one larger than this is not worth reading to its end.
constexpr std::uint64_t kMaximumRedirectBodyBytes = 64 * 1024;

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view trimHTTPWhitespace(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct ParsedTarget {
    std::string url;     // normalised absolute text
    std::string scheme;  // lower case
};

// An http(s) URL, absolute or resolved against `base`.
ParsedTarget parseTarget(const std::string& text, const std::string* base) {
    CurlURL url;
    bool ok = true;
    if (base != nullptr) ok = url.parse(*base);
    if (ok) ok = url.parse(text);
    if (!ok) throw TransferError(TransferError::Kind::invalidURL, text);
    auto scheme = url.part(CURLUPART_SCHEME);
    if (!scheme) throw TransferError(TransferError::Kind::invalidURL, text);
    std::string lower = asciiLower(*scheme);
    if (lower != "http" && lower != "https") throw TransferError(TransferError::Kind::unsupportedScheme, *scheme);
    auto host = url.part(CURLUPART_HOST);
    auto full = url.part(CURLUPART_URL);
    if (!host || host->empty() || !full) throw TransferError(TransferError::Kind::invalidURL, text);
    return {*full, lower};
}

struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

std::optional<Origin> originOf(std::string_view text) {
    CurlURL url;
    if (!url.parse(std::string(text))) return std::nullopt;
    auto scheme = url.part(CURLUPART_SCHEME);
    auto host = url.part(CURLUPART_HOST);
    auto port = url.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host) return std::nullopt;
    return Origin{asciiLower(*scheme), asciiLower(*host), port.value_or("")};
}

struct SList {
    curl_slist* list = nullptr;
    ~SList() { curl_slist_free_all(list); }
    void append(const std::string& line) {
        if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
    }
};

// The state of one hop, shared with libcurl's callbacks.
struct HopState {
    std::stop_token stop;
    const HTTPHeadHandler* onHead = nullptr;
    const HTTPChunkSink* onChunk = nullptr;
    std::string url;

    HTTPResponseHead head;
    bool inHead = false;        // a status line was read, its blank line not yet
    bool headComplete = false;  // the final head arrived
    bool redirect = false;      // the final head is a redirect we follow
    bool dropped = false;       // the handler refused the body
    bool stoppedBySink = false;
    std::uint64_t bodyBytes = 0;
    std::uint64_t discardedBytes = 0;
    std::exception_ptr error;
    const std::vector<std::uint16_t>* refusedLocalPorts = nullptr;
    bool refusedPeer = false;

    // Idle limit: libcurl's low-speed check averages over seconds, so track the last byte here.
    std::chrono::milliseconds idleLimit{30'000};
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    curl_off_t lastReceived = 0;
    curl_off_t lastSent = 0;
    bool idleTimedOut = false;
    std::chrono::steady_clock::time_point headDeadline = std::chrono::steady_clock::time_point::max();
    bool headTimedOut = false;

    void touch() { lastActivity = std::chrono::steady_clock::now(); }

    // Draining after a stop (see HTTPRequest::drainOnStop).
    std::chrono::milliseconds drainOnStop{0};
    std::optional<std::chrono::steady_clock::time_point> drainStart;
    // Time the sink took since the drain began (a busy disk): it does not count as draining.
    std::chrono::steady_clock::duration drainSinkTime{};
    // Set when a wait of the whole quiet time found nothing to read. Judged by the wait, not by
    // the time since the last byte: a loaded machine that leaves this thread unscheduled would
    // otherwise end the drain with the server's bytes still in the socket.
    bool drainQuiet = false;

    // True once the transfer must end for a stop: at once, or when the drain is over (its time
    // is up, or nothing came for a moment).
    bool stopNow() {
        if (!stop.stop_requested()) return false;
        if (drainOnStop.count() <= 0 || !headComplete || redirect) return true;
        const auto now = std::chrono::steady_clock::now();
        if (!drainStart) drainStart = now;
        return drainQuiet || now - *drainStart - drainSinkTime >= drainOnStop;
    }
    static constexpr std::chrono::milliseconds kDrainQuietTime{20};
};

std::optional<int> parseStatusLine(std::string_view line) {
    if (line.substr(0, 5) != "HTTP/") return std::nullopt;
    auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(space + 1);
    if (rest.size() < 3) return std::nullopt;
    int status = 0;
    for (int i = 0; i < 3; ++i) {
        char c = rest[static_cast<std::size_t>(i)];
        if (c < '0' || c > '9') return std::nullopt;
        status = status * 10 + (c - '0');
    }
    return status;
}

size_t headerCallback(char* data, size_t size, size_t count, void* userData) {
    auto* hop = static_cast<HopState*>(userData);
    const size_t length = size * count;
    hop->touch();
    std::string_view line(data, length);
    if (hop->headComplete) return length;  // trailers
    if (auto status = parseStatusLine(line)) {
        hop->head.statusCode = *status;
        hop->head.headers = {};
        hop->inHead = true;
        return length;
    }
    if (!hop->inHead) return length;
    std::string_view trimmed = trimHTTPWhitespace(line);
    if (trimmed.empty()) {
        hop->inHead = false;
        if (hop->head.statusCode >= 100 && hop->head.statusCode < 200) return length;  // interim answer
        hop->headComplete = true;
        hop->head.url = hop->url;
        if (isRedirectStatus(hop->head.statusCode) && hop->head.headers.contains("Location")) {
            hop->redirect = true;
            return length;
        }
        try {
            if (!(*hop->onHead)(hop->head)) {
                hop->dropped = true;
                return 0;
            }
        } catch (...) {
            hop->error = std::current_exception();
            return 0;
        }
        return length;
    }
    // An obsolete folded continuation line is not worth honouring; it is ignored.
    if (line.front() == ' ' || line.front() == '\t') return length;
    auto colon = trimmed.find(':');
    if (colon == std::string_view::npos) return length;
    hop->head.headers.add(std::string(trimHTTPWhitespace(trimmed.substr(0, colon))),
                          std::string(trimHTTPWhitespace(trimmed.substr(colon + 1))));
    return length;
}

size_t writeCallback(char* data, size_t size, size_t count, void* userData) {
    auto* hop = static_cast<HopState*>(userData);
    const size_t length = size * count;
    if (hop->redirect || !hop->headComplete) {
        hop->discardedBytes += length;
        return hop->discardedBytes > kMaximumRedirectBodyBytes ? 0 : length;
    }
    if (hop->dropped || hop->stoppedBySink || hop->error || hop->stopNow()) return 0;
    try {
        const auto handedOver = std::chrono::steady_clock::now();
        ChunkDisposition disposition = (*hop->onChunk)(std::string_view(data, length));
        hop->bodyBytes += length;
        if (hop->drainStart) hop->drainSinkTime += std::chrono::steady_clock::now() - handedOver;
        hop->touch();  // time spent in the sink (pacing, disk) is not the server's silence
        if (disposition == ChunkDisposition::stop) {
            hop->stoppedBySink = true;
            return 0;
        }
    } catch (...) {
        hop->error = std::current_exception();
        return 0;
    }
    return length;
}

// libcurl refuses a header line or a head beyond its limits; before 8.6 it says so with its
// out-of-memory code, which would tell the user their computer ran out of memory.
bool isOversizedHeadFailure(CURLcode code) {
#if LIBCURL_VERSION_NUM >= 0x080600
    if (code == CURLE_TOO_LARGE) return true;
#endif
    return code == CURLE_OUT_OF_MEMORY;
}

bool isRefusedLocalPort(const std::vector<std::uint16_t>& ports, long port) {
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

// Addresses that lead to this machine whatever its network: loopback, and the unspecified
// address, which Linux connects to the machine itself. Curl gives IPv6 hosts in brackets.
bool isLocalMachineAddress(std::string_view address) {
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    }
    const std::string lower = asciiLower(address);
    if (lower == "localhost" || lower.ends_with(".localhost") || lower == "localhost.") return true;
    if (lower.starts_with("127.") || lower == "0.0.0.0" || lower == "0") return true;
    if (lower.starts_with("::ffff:")) return isLocalMachineAddress(lower.substr(7));
    return lower == "::1" || lower == "::" || lower == "0:0:0:0:0:0:0:1" || lower == "0:0:0:0:0:0:0:0";
}

// Whether the link's own text names a refused port on this machine: a proxy would reach it
// from here without the connection ever showing it.
bool namesRefusedLocalPort(const std::string& url, const std::vector<std::uint16_t>& ports) {
    if (ports.empty()) return false;
    CurlURL parsed;
    if (!parsed.parse(url)) return false;
    auto host = parsed.part(CURLUPART_HOST);
    auto port = parsed.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!host || !port) return false;
    auto number = number::parseInt64(*port);
    return number && isLocalMachineAddress(*host) && isRefusedLocalPort(ports, static_cast<long>(*number));
}

// Called once the connection stands, for every hop, before the request goes out: whatever
// name led here, the address connected to decides.
int prerequestCallback(void* userData, char* peerAddress, char*, int peerPort, int) {
    auto* hop = static_cast<HopState*>(userData);
    if (hop->refusedLocalPorts != nullptr && isRefusedLocalPort(*hop->refusedLocalPorts, peerPort) &&
        peerAddress != nullptr && isLocalMachineAddress(peerAddress)) {
        hop->refusedPeer = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

int progressCallback(void* userData, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto* hop = static_cast<HopState*>(userData);
    if (hop->stopNow()) return 1;
    if (!hop->headComplete && std::chrono::steady_clock::now() >= hop->headDeadline) {
        hop->headTimedOut = true;
        return 1;
    }
    if (received != hop->lastReceived || sent != hop->lastSent) {
        hop->lastReceived = received;
        hop->lastSent = sent;
        hop->touch();
    } else if (std::chrono::steady_clock::now() - hop->lastActivity > hop->idleLimit) {
        hop->idleTimedOut = true;
        return 1;
    }
    return 0;
}

}  // namespace

void ensureCurlGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

void releaseTransferThreadState() { OPENSSL_thread_stop(); }

std::optional<std::string> HTTPResponseHead::mimeType() const {
    auto type = header("Content-Type");
    if (!type) return std::nullopt;
    std::string_view text(*type);
    text = trimHTTPWhitespace(text.substr(0, text.find(';')));
    if (text.empty()) return std::nullopt;
    return asciiLower(text);
}

std::optional<std::int64_t> HTTPResponseHead::expectedContentLength() const {
    auto value = header("Content-Length");
    if (!value || value->empty()) return std::nullopt;
    for (char c : *value) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    return number::parseInt64(*value);
}

bool isSameOrigin(std::string_view a, std::string_view b) {
    auto first = originOf(a);
    auto second = originOf(b);
    return first && second && *first == *second;
}

std::string_view methodName(HTTPMethod method) {
    switch (method) {
        case HTTPMethod::get: return "GET";
        case HTTPMethod::head: return "HEAD";
        case HTTPMethod::post: return "POST";
        case HTTPMethod::put: return "PUT";
        case HTTPMethod::delete_: return "DELETE";
    }
    return "GET";
}

namespace {

// What browsers do: a 303 answers any request but GET and HEAD with a GET, and 301 and 302 turn
// a POST into a GET; the body goes with the method. 307 and 308 exist to keep both.
bool redirectTurnsIntoGet(int status, HTTPMethod method) {
    if (status == 303) return method != HTTPMethod::get && method != HTTPMethod::head;
    return (status == 301 || status == 302) && method == HTTPMethod::post;
}

// POST, and PUT or DELETE with a body, send one; a bodyless POST or PUT sends an empty one.
bool sendsBody(HTTPMethod method, const HTTPBody* body) {
    if (method == HTTPMethod::get || method == HTTPMethod::head) return false;
    return body != nullptr || method != HTTPMethod::delete_;
}

void setMethod(CURL* easy, HTTPMethod method, const HTTPBody* body) {
    if (method == HTTPMethod::head) {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        return;
    }
    if (sendsBody(method, body)) {
        const std::string_view bytes = body != nullptr ? std::string_view(body->bytes) : std::string_view();
        // libcurl does not copy the bytes: the request outlives the transfer.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, bytes.empty() ? "" : bytes.data());
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    if (method != HTTPMethod::get && method != HTTPMethod::post) {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, methodName(method).data());
    }
}

}  // namespace

struct HTTPClient::Impl {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
};

HTTPClient::HTTPClient() : impl_(std::make_unique<Impl>()) {
    ensureCurlGlobalInit();
    impl_->easy = curl_easy_init();
    impl_->multi = curl_multi_init();
    if (impl_->easy == nullptr || impl_->multi == nullptr) {
        if (impl_->easy != nullptr) curl_easy_cleanup(impl_->easy);
        if (impl_->multi != nullptr) curl_multi_cleanup(impl_->multi);
        throw std::bad_alloc();
    }
}

HTTPClient::~HTTPClient() {
    curl_multi_cleanup(impl_->multi);
    curl_easy_cleanup(impl_->easy);
}

HTTPTransferResult HTTPClient::perform(const HTTPRequest& request, std::stop_token stop, const HTTPHeadHandler& onHead,
                                       const HTTPChunkSink& onChunk) {
    if (request.body && (request.method == HTTPMethod::get || request.method == HTTPMethod::head)) {
        throw std::invalid_argument("a GET or HEAD request carries no body");
    }
    if (stop.stop_requested()) throw TransferError(TransferError::Kind::cancelled);
    ParsedTarget target = parseTarget(request.url, nullptr);
    HTTPMethod method = request.method;
    const HTTPBody* body = request.body ? &*request.body : nullptr;

    HTTPHeaderFields headers;
    for (const auto& [name, value] : request.headers.fields()) {
        if (isSendableHeaderField(name, value)) headers.set(name, value);
    }
    bool leftOrigin = false;
    const auto startOrigin = originOf(target.url);
    int redirectsLeft = request.maxRedirects;

    CURL* easy = impl_->easy;
    CURLM* multi = impl_->multi;
    std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    const auto headDeadline =
        std::chrono::steady_clock::now() + std::max(request.headTimeout, std::chrono::milliseconds(1));

    for (;;) {
        HopState hop;
        hop.stop = stop;
        hop.onHead = &onHead;
        hop.onChunk = &onChunk;
        hop.url = target.url;
        hop.idleLimit = request.requestTimeout;
        hop.headDeadline = headDeadline;
        hop.drainOnStop = request.drainOnStop;

        const bool withBody = sendsBody(method, body);
        const bool bodyNamesType = body != nullptr && !body->contentType.empty();
        SList list;
        for (const auto& [name, value] : headers.fields()) {
            if (leftOrigin &&
                (equalsIgnoringASCIICase(name, "Authorization") || equalsIgnoringASCIICase(name, "Cookie"))) {
                continue;
            }
            if (withBody && bodyNamesType && equalsIgnoringASCIICase(name, "Content-Type")) continue;
            // "Name;" is libcurl's way to send a field with an empty value.
            list.append(value.empty() ? name + ";" : name + ": " + value);
        }
        // libcurl adds "Accept: */*" unless told otherwise; keep that as the only default.
        if (withBody) {
            // "Name:" removes one of libcurl's own fields: no form type for a body of none, and
            // no "Expect: 100-continue" wait before a body that is sent anyway.
            if (bodyNamesType) {
                list.append("Content-Type: " + body->contentType);
            } else if (!headers.contains("Content-Type")) {
                list.append("Content-Type:");
            }
            if (!headers.contains("Expect")) list.append("Expect:");
        }

        if (namesRefusedLocalPort(target.url, request.refusedLocalPorts)) {
            throw TransferError(TransferError::Kind::refusedPeer, target.url);
        }
        hop.refusedLocalPorts = &request.refusedLocalPorts;

        curl_easy_reset(easy);
        impl_->errorBuffer[0] = '\0';
        curl_easy_setopt(easy, CURLOPT_URL, target.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        setMethod(easy, method, body);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.list);
        const long requestMs = static_cast<long>(std::max<std::int64_t>(1, request.requestTimeout.count()));
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, requestMs);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(std::max<std::int64_t>(1, request.resourceTimeout.count())));
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, request.receiveBufferSize);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, impl_->errorBuffer);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &headerCallback);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &writeCallback);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &progressCallback);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &hop);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        // "": every coding this libcurl was built to decode, named in "Accept-Encoding".
        if (request.decodeContent) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        applyCurlProxy(easy, request.proxy);
        if (!request.refusedLocalPorts.empty()) {
            curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &prerequestCallback);
            curl_easy_setopt(easy, CURLOPT_PREREQDATA, &hop);
        }

        curl_multi_add_handle(multi, easy);
        CURLcode code = CURLE_OK;
        bool multiFailed = false;  // the multi handle itself failed, not this transfer
        bool finished = false;
        while (!hop.stopNow()) {
            int running = 0;
            CURLMcode mc = curl_multi_perform(multi, &running);
            if (mc != CURLM_OK) {
                code = CURLE_OUT_OF_MEMORY;
                multiFailed = true;
                finished = true;
                break;
            }
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                    code = message->data.result;
                    finished = true;
                }
            }
            if (finished || running == 0) {
                finished = true;
                break;
            }
            if (!stop.stop_requested()) {
                curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
                continue;
            }
            // Draining: a wait that lasted the quiet time and found nothing ends the drain.
            const auto waitStart = std::chrono::steady_clock::now();
            int ready = 0;
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(HopState::kDrainQuietTime.count()), &ready);
            hop.drainQuiet = ready == 0 && std::chrono::steady_clock::now() - waitStart >= HopState::kDrainQuietTime;
        }
        // A transfer given up mid-body closes its connection now, not when the handle goes: a
        // server that paces its sending would put more bytes on an idle open socket meanwhile.
        if (!finished) curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
        curl_multi_remove_handle(multi, easy);

        if (hop.error) std::rethrow_exception(hop.error);
        if (hop.refusedPeer) throw TransferError(TransferError::Kind::refusedPeer, hop.url);
        if (stop.stop_requested()) throw TransferError(TransferError::Kind::cancelled);
        if (hop.headTimedOut) throw TransferError::transport(CURLE_OPERATION_TIMEDOUT, "no response head in time");
        if (hop.idleTimedOut) throw TransferError::transport(CURLE_OPERATION_TIMEDOUT, "no data received");

        if (hop.redirect) {
            if (--redirectsLeft < 0) throw TransferError(TransferError::Kind::tooManyRedirects);
            const std::string location(trimHTTPWhitespace(hop.head.headers.value("Location").value_or("")));
            target = parseTarget(location, &hop.url);
            if (!leftOrigin) {
                auto next = originOf(target.url);
                leftOrigin = !startOrigin || !next || !(*startOrigin == *next);
            }
            if (redirectTurnsIntoGet(hop.head.statusCode, method)) {
                method = HTTPMethod::get;
                body = nullptr;
                headers.remove("Content-Type");
            }
            continue;
        }

        HTTPTransferResult result;
        result.head = hop.head;
        result.bodyBytes = hop.bodyBytes;
        if (hop.dropped || hop.stoppedBySink) return result;
        if (!hop.headComplete) {
            if (!multiFailed && isOversizedHeadFailure(code)) throw TransferError(TransferError::Kind::headTooLarge);
            if (hop.head.statusCode > 0 && hop.head.statusCode < 200 && code == CURLE_OK) {
                throw TransferError(TransferError::Kind::invalidResponse);
            }
            if (code == CURLE_OK || code == CURLE_WEIRD_SERVER_REPLY || code == CURLE_UNSUPPORTED_PROTOCOL) {
                throw TransferError(TransferError::Kind::invalidResponse);
            }
            throw TransferError::transport(static_cast<int>(code), impl_->errorBuffer);
        }
        if (code != CURLE_OK) throw TransferError::transport(static_cast<int>(code), impl_->errorBuffer);
        result.bodyComplete = true;
        return result;
    }
}

HTTPReply HTTPClient::send(const HTTPRequest& request, std::stop_token stop, std::size_t replyCap) {
    HTTPReply reply;
    HTTPTransferResult result = perform(
        request, stop, [](const HTTPResponseHead&) { return true; },
        [&](std::string_view chunk) {
            if (chunk.size() > replyCap - reply.body.size()) throw TransferError::replyTooLarge(replyCap);
            reply.body.append(chunk);
            return ChunkDisposition::proceed;
        });
    reply.head = std::move(result.head);
    return reply;
}

}  // namespace zanth
