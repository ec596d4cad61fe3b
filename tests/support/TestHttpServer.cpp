/*
 * Runs a small HTTP/1.1 server on threads inside the test process. One thread accepts; each
 * connection it keeps gets a thread that reads a request, logs it, takes a scripted fault, picks
 * an answer by path and sends it with the delays, cuts or stalls asked for. Routes and faults, the
 * log, and the connection list share one State under three separate mutexes, so a test can change
 * routes while requests run. An eventfd wakes threads waiting in poll when the server stops; the
 * accept thread is joined before the connections are shut down and joined.
 */
#include "tests/support/TestHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace fetchwell::test {

namespace {

// Counts connections not yet reaped, and so bounds the threads; past it the accept loop closes new
// sockets at once.
constexpr std::size_t kMaxConnections = 256;
constexpr std::size_t kRecvChunk = 16 * 1024;
// The largest piece of a plain body sent in one go. The log's byte counts grow by whole pieces, so
// this is also their grain.
constexpr std::size_t kSendChunk = 64 * 1024;

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    }
    return true;
}

std::string_view trimSpaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The u > 32 test shuts out space, tab and the zero byte before strchr runs; strchr would
// otherwise find a zero byte at the end of its delimiter list.
bool isToken(std::string_view text) {
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u > 32 && u < 127 && std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
    });
}

std::string decimal(std::uint64_t value) {
    char buffer[24];
    // 24 bytes hold the 20 digits of the largest 64-bit value. to_chars writes no terminator,
    // hence the string built from a pointer range.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Digits only: signs, blanks and empty text give nullopt. A number too large for 64 bits becomes
// the maximum instead, so "bytes=0-99999999999999999999" is still a valid range that is clamped to
// the file's end.
std::optional<std::uint64_t> parseDecimal(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string reasonPhrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 413: return "Content Too Large";
        case 416: return "Range Not Satisfiable";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "Status";
    }
}

// HTTP ends these answers at the header section whatever their headers say; body bytes would be
// read as the start of the next answer.
bool statusHasNoBody(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

bool isWeakETag(std::string_view tag) { return tag.size() >= 2 && tag[0] == 'W' && tag[1] == '/'; }

// A single "bytes=" range against a size. Anything else (several ranges, bad syntax) is ignored,
// as a server may do, and the whole file is sent.
struct RangeAnswer {
    // False makes serveFile answer 416. When true, `first` and `last` are both inclusive offsets
    // inside the file.
    bool satisfiable = false;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// nullopt means the header is ignored and the whole file sent; an unsatisfiable answer means 416.
// For 1000 bytes, "bytes=200-299" gives 200 to 299, "bytes=-300" gives 700 to 999,
// "bytes=900-5000" gives 900 to 999, and "bytes=1000-" is unsatisfiable.
std::optional<RangeAnswer> evaluateRange(std::string_view header, std::uint64_t size) {
    header = trimSpaces(header);
    if (header.size() < 6 || !equalsIgnoringCase(header.substr(0, 6), "bytes=")) return std::nullopt;
    std::string_view spec = trimSpaces(header.substr(6));
    if (spec.find(',') != std::string_view::npos) return std::nullopt;
    auto dash = spec.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view firstText = trimSpaces(spec.substr(0, dash));
    std::string_view lastText = trimSpaces(spec.substr(dash + 1));
    if (firstText.empty()) {
        auto suffix = parseDecimal(lastText);
        if (!suffix) return std::nullopt;
        if (*suffix == 0 || size == 0) return RangeAnswer{};
        // A suffix longer than the file means the whole file: "-5000" of 1000 bytes gives 0 to
        // 999, where the plain subtraction would wrap.
        std::uint64_t length = std::min(*suffix, size);
        return RangeAnswer{true, size - length, size - 1};
    }
    auto first = parseDecimal(firstText);
    if (!first) return std::nullopt;
    // Avoids size - 1 wrapping for an empty file; the check on `first` below then makes any start
    // unsatisfiable.
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!lastText.empty()) {
        auto parsedLast = parseDecimal(lastText);
        // The order is checked against the value as sent, before clamping. So "bytes=1500-2000" of
        // 1000 bytes goes on to become a 416, while "bytes=300-200" is bad syntax and ignored.
        if (!parsedLast || *parsedLast < *first) return std::nullopt;
        last = std::min(*parsedLast, last);
    }
    if (*first >= size) return RangeAnswer{};
    return RangeAnswer{true, *first, last};
}

// If-Range holds only with a strong ETag that equals the file's strong ETag, or with the exact
// Last-Modified date.
bool ifRangeHolds(std::string_view ifRange, const ServedFile& file) {
    ifRange = trimSpaces(ifRange);
    // A leading quote or W/ marks an entity tag; anything else is taken as a date, compared as
    // text without parsing.
    if (!ifRange.empty() && (ifRange.front() == '"' || isWeakETag(ifRange))) {
        return file.etag && !isWeakETag(ifRange) && !isWeakETag(*file.etag) && *file.etag == ifRange;
    }
    return file.lastModified && *file.lastModified == ifRange;
}

// Shared so that a request copies only the bytes it sends, not the whole file.
using FileVersion = std::shared_ptr<const ServedFile>;

struct FileRoute {
    FileVersion current;
    // Each: requests left (counted from the change before it), then the next version.
    std::deque<std::pair<int, FileVersion>> changes;
};

struct RedirectRoute {
    std::string location;
    int status = 302;
};

// `closed` also stands for socket errors and, from readChunkedBody, for malformed framing, which
// readRequest answers with 400.
enum class ReadStatus { ok, closed, timedOut, stopped, tooLarge };

}  // namespace

std::optional<std::string> findHttpHeader(const HttpHeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        // The first match wins; later headers of the same name are not looked at.
        if (equalsIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

HttpResponse HttpResponse::text(int status, std::string body, std::string contentType) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    response.headers.emplace_back("Content-Type", std::move(contentType));
    return response;
}

HttpResponse& HttpResponse::withHeader(std::string name, std::string value) {
    // Appends without replacing, so a name given twice is sent twice. Returning the object lets a
    // call follow text() directly.
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

// Lives on the heap at a fixed address because the accept and connection threads hold raw pointers
// to it. It must outlive them, which stopNow() ensures by joining them.
struct TestHttpServer::State {
    // Held through a unique_ptr so that its address stays put for its thread while the list around
    // it changes.
    struct Connection {
        int fd = -1;
        std::uint64_t id = 0;
        std::thread thread;
        // Set as the thread's last step; from then on the reaper may join it and close the
        // descriptor.
        std::atomic<bool> done{false};
    };

    Options options;
    int listenFd = -1;
    int wakeFd = -1;  // an eventfd that turns readable, for good, once the server stops
    // Written before the accept thread starts and not changed afterwards, so it is read without a
    // lock.
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptThread;
    std::once_flag stopOnce;

    // Guards the route tables, the fallback and the faults below. It is released before a handler
    // runs.
    std::mutex routesMutex;
    std::map<std::string, HttpHandler> handlers;
    std::map<std::string, HttpHandler> prefixHandlers;
    HttpHandler fallback;
    std::map<std::string, FileRoute> files;
    std::map<std::string, RedirectRoute> redirects;
    std::map<std::string, std::deque<HttpFault>> faults;

    // Guards the log, its generation and the byte totals. Mutable, like the condition, because
    // const methods lock and wait on it.
    mutable std::mutex logMutex;
    mutable std::condition_variable logChanged;
    std::vector<HttpLogEntry> log;
    // Raised by clearLog(), which makes the slots that running requests still hold stale.
    std::uint64_t logGeneration = 0;
    std::uint64_t totalBodyBytes = 0;
    // std::less<> allows a lookup by string_view without building a string.
    std::map<std::string, std::uint64_t, std::less<>> pathBodyBytes;

    mutable std::mutex connectionsMutex;
    std::list<std::unique_ptr<Connection>> connections;
    // Supplies connection ids from 1 upwards. Atomic because connectionCount() reads it without
    // connectionsMutex.
    std::atomic<std::uint64_t> acceptedCount{0};

    // Position of a request in the log, valid while the generation is unchanged.
    struct LogSlot {
        std::uint64_t generation = 0;
        std::size_t index = 0;
        // Kept apart from the log entry because bytes are still counted by path after the entry
        // has been cleared.
        std::string path;
    };

    // Sleeps for `duration` unless the server stops first; true when it stopped.
    bool pause(std::chrono::milliseconds duration) const {
        // A pacing delay that is already overdue arrives here as zero or negative; passed on, a
        // negative timeout would make poll() wait for ever.
        if (duration.count() <= 0) return stopping.load();
        pollfd wake{wakeFd, POLLIN, 0};
        // poll() takes an int, so a longer duration is capped instead of being cut to some other
        // number.
        int timeout = static_cast<int>(std::min<std::int64_t>(duration.count(), std::numeric_limits<int>::max()));
        int result = ::poll(&wake, 1, timeout);
        return result > 0 || stopping.load();
    }

    // Appends what one recv() yields, at least one byte on ok. The timeout starts afresh with each
    // call, so readTimeout bounds the silence between arrivals and not the time for a whole
    // request.
    ReadStatus fill(int fd, std::string& buffer) const {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        int timeout = static_cast<int>(options.readTimeout.count());
        for (;;) {
            int result = ::poll(fds, 2, timeout);
            if (result < 0 && errno == EINTR) continue;
            if (result < 0) return ReadStatus::closed;
            if (result == 0) return ReadStatus::timedOut;
            // Stop is looked at before the data, so bytes already waiting do not keep a stopping
            // server busy.
            if (fds[1].revents != 0) return ReadStatus::stopped;
            char chunk[kRecvChunk];
            ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return ReadStatus::closed;
            buffer.append(chunk, static_cast<std::size_t>(got));
            return ReadStatus::ok;
        }
    }

    // Reads until `buffer` holds a "\r\n" at or after `from`; the limit bounds the buffer.
    ReadStatus readLineEnd(int fd, std::string& buffer, std::size_t from, std::size_t limit,
                           std::size_t& lineEnd) const {
        for (;;) {
            // The buffer is searched before the socket is read, since the line may have come with
            // earlier bytes; waiting for more then could last until the timeout.
            auto found = buffer.find("\r\n", from);
            if (found != std::string::npos) {
                lineEnd = found;
                return ReadStatus::ok;
            }
            // Checked between reads, so the buffer can pass the limit by up to one receive chunk
            // before it is refused.
            if (buffer.size() > limit) return ReadStatus::tooLarge;
            ReadStatus status = fill(fd, buffer);
            if (status != ReadStatus::ok) return status;
        }
    }

    // May read past `size`; the surplus stays in the buffer for the next chunk or request. Callers
    // check `size` against the body limit first, as nothing here bounds it.
    ReadStatus readAtLeast(int fd, std::string& buffer, std::size_t size) const {
        while (buffer.size() < size) {
            ReadStatus status = fill(fd, buffer);
            if (status != ReadStatus::ok) return status;
        }
        return ReadStatus::ok;
    }

    bool sendAll(int fd, std::string_view data) const {
        while (!data.empty()) {
            // The accept loop sets a send timeout on the socket, so a client that stops reading
            // makes this fail instead of blocking for ever. MSG_NOSIGNAL keeps a vanished client
            // from raising SIGPIPE.
            ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Used for requests refused while being read, which therefore never reach the log. The
    // connection ends after it, so the result of the send does not matter.
    void sendSimple(int fd, int status, std::string_view text) const {
        std::string answer = "HTTP/1.1 " + decimal(static_cast<std::uint64_t>(status)) + " " + reasonPhrase(status) +
                             "\r\nContent-Type: text/plain\r\nContent-Length: " + decimal(text.size()) +
                             "\r\nConnection: close\r\n\r\n" + std::string(text);
        sendAll(fd, answer);
    }

    // Called before the answer is made, so waitForRequests() wakes when a request has been read,
    // not when it has been answered. Until the head is sent the entry's status stays 0.
    LogSlot record(const HttpRequest& request) {
        std::lock_guard lock(logMutex);
        log.push_back(HttpLogEntry{request, 0, 0, false});
        LogSlot slot{logGeneration, log.size() - 1, request.path};
        logChanged.notify_all();
        return slot;
    }

    void noteStatus(const LogSlot& slot, int status) {
        std::lock_guard lock(logMutex);
        // After clearLog() the index could name another request's entry or lie past the end; a
        // stale generation drops the note.
        if (slot.generation == logGeneration) log[slot.index].status = status;
    }

    void noteBodyBytes(const LogSlot& slot, std::uint64_t count) {
        std::lock_guard lock(logMutex);
        // The totals take the bytes even when the entry is gone: an answer still running during
        // clearLog() counts towards what is sent after it.
        totalBodyBytes += count;
        pathBodyBytes[slot.path] += count;
        if (slot.generation == logGeneration) log[slot.index].bodyBytesSent += count;
    }

    void noteCompleted(const LogSlot& slot) {
        std::lock_guard lock(logMutex);
        if (slot.generation == logGeneration) log[slot.index].completed = true;
    }

    // Takes the fault that applies to this request, if any.
    std::optional<HttpFault> takeFault(const std::string& path) {
        std::lock_guard lock(routesMutex);
        auto found = faults.find(path);
        if (found == faults.end() || found->second.empty()) return std::nullopt;
        // Copied before the count goes down, because pop_front() destroys the queued fault.
        HttpFault fault = found->second.front();
        HttpFault& head = found->second.front();
        // A fault with times 2 serves two requests (2 to 1, then 1 to 0) and is removed. One with
        // times 0 or less is never counted down, so it stays at the head, ahead of later faults,
        // until cleared.
        if (head.times > 0 && --head.times == 0) {
            found->second.pop_front();
            if (found->second.empty()) faults.erase(found);
        }
        return fault;
    }

    HttpResponse serveFile(const HttpRequest& request, const ServedFile& file, const HttpFault* fault) const {
        if (request.method != "GET" && request.method != "HEAD") {
            return HttpResponse::text(405, "method not allowed\n").withHeader("Allow", "GET, HEAD");
        }
        if (file.requiredAuthorization && request.header("Authorization") != file.requiredAuthorization) {
            return HttpResponse::text(401, "unauthorized\n").withHeader("WWW-Authenticate", "Basic realm=\"test\"");
        }
        HttpResponse response;
        response.headers.emplace_back("Content-Type", file.contentType);
        if (file.acceptRanges) response.headers.emplace_back("Accept-Ranges", "bytes");
        // A HEAD answer can name validators that differ from those of GET. If-Range is still
        // judged by the file's own.
        const bool headOfItsOwn = request.method == "HEAD" && file.headValidators;
        const std::optional<std::string>& etag = headOfItsOwn ? file.headValidators->first : file.etag;
        const std::optional<std::string>& lastModified = headOfItsOwn ? file.headValidators->second : file.lastModified;
        if (etag) response.headers.emplace_back("ETag", *etag);
        if (lastModified) response.headers.emplace_back("Last-Modified", *lastModified);
        for (const auto& header : file.extraHeaders) response.headers.push_back(header);

        const std::uint64_t size = file.content.size();
        auto rangeHeader = request.header("Range");
        // The fault makes the file ignore Range although Accept-Ranges was already promised above,
        // so the client gets a 200 with the whole file.
        bool rangesAllowed = file.acceptRanges && !(fault && fault->ignoreRange);
        if (rangeHeader && rangesAllowed) {
            auto range = evaluateRange(*rangeHeader, size);
            auto ifRange = request.header("If-Range");
            // A failed If-Range is no error: the code falls through to the full 200, as the
            // client's saved part belongs to another version.
            if (range && (!ifRange || file.ignoreIfRange || ifRangeHolds(*ifRange, file))) {
                if (!range->satisfiable) {
                    response.status = 416;
                    response.headers.emplace_back("Content-Range", "bytes */" + decimal(size));
                    return response;
                }
                response.status = 206;
                std::string contentRange =
                    "bytes " + decimal(range->first) + "-" + decimal(range->last) + "/" + decimal(size);
                // Replaces only the header. The bytes below remain the range asked for, so a test
                // can make the two disagree.
                if (fault && fault->contentRange) contentRange = *fault->contentRange;
                response.headers.emplace_back("Content-Range", std::move(contentRange));
                // `last` is inclusive, hence the + 1: 200 to 299 takes 100 bytes from offset 200.
                response.body = file.content.substr(range->first, range->last - range->first + 1);
                // May change the length too; respond() counts Content-Length from the result
                // unless a header or the shape sets it.
                if (fault && fault->partialBody) response.body = fault->partialBody(response.body);
                return response;
            }
        }
        response.status = 200;
        // HEAD gets the body as well, so that respond() can work out the same Content-Length; the
        // bytes are left out there.
        response.body = file.content;
        return response;
    }

    // The order is exact handler, file, redirect, longest matching prefix, fallback, then 404. A
    // handler on a file's path therefore hides the file.
    HttpResponse route(const HttpRequest& request, const HttpFault* fault) {
        HttpHandler handler;
        {
            std::unique_lock lock(routesMutex);
            if (auto found = handlers.find(request.path); found != handlers.end()) {
                handler = found->second;
            } else if (auto file = files.find(request.path); file != files.end()) {
                FileRoute& entry = file->second;
                if (!entry.changes.empty()) {
                    // With a change after 2 requests, the first two count it down to 0 and get the
                    // old version; the third finds 0 and gets the new one. HEAD requests count
                    // too.
                    if (entry.changes.front().first <= 0) {
                        entry.current = std::move(entry.changes.front().second);
                        entry.changes.pop_front();
                    } else {
                        --entry.changes.front().first;
                    }
                }
                // The copied pointer keeps this version alive after the unlock, even if another
                // request or addFile() replaces it while the body is being copied.
                FileVersion version = entry.current;
                lock.unlock();
                return serveFile(request, *version, fault);
            } else if (auto redirect = redirects.find(request.path); redirect != redirects.end()) {
                HttpResponse response = HttpResponse::text(redirect->second.status, "moved\n");
                response.headers.emplace_back("Location", redirect->second.location);
                return response;
            } else {
                std::size_t best = 0;
                for (const auto& [prefix, candidate] : prefixHandlers) {
                    // "/a/b/c" matches both "/a" and "/a/b" and takes the longer. The >= lets an
                    // empty prefix, of length 0, match at all.
                    if (request.path.compare(0, prefix.size(), prefix) == 0 && prefix.size() >= best) {
                        best = prefix.size();
                        handler = candidate;
                    }
                }
                if (!handler) handler = fallback;
            }
        }
        if (!handler) return HttpResponse::text(404, "not found\n");
        // Handlers run outside the lock so that they may script the server themselves.
        return handler(request);
    }

    // Sends the answer; false when the connection must close afterwards.
    bool respond(int fd, const HttpRequest& request, HttpResponse response, const LogSlot& slot, bool keepAlive) {
        const HttpTransportShape& shape = response.shape;
        const bool head = request.method == "HEAD";
        const bool noBody = head || statusHasNoBody(response.status);
        bool hasLength = findHttpHeader(response.headers, "Content-Length").has_value();
        // chunkedPieces alone is enough, since an answer without pieces still needs its closing
        // chunk from sendPieces().
        const bool piecewise = !response.pieces.empty() || response.chunkedPieces;
        if (response.chunkedPieces) response.headers.emplace_back("Transfer-Encoding", "chunked");
        if (response.cutAfterPieces) keepAlive = false;
        bool chunked = findHttpHeader(response.headers, "Transfer-Encoding").has_value();
        if (auto connection = findHttpHeader(response.headers, "Connection");
            connection && equalsIgnoringCase(trimSpaces(*connection), "close")) {
            keepAlive = false;
        }
        // In these cases the client could not tell where the next answer starts: the length is
        // missing or may not match the bytes, or the body is cut short.
        if (response.closeConnection || shape.dropAfterBodyBytes || shape.stallAfterBodyBytes || shape.declaredLength ||
            (response.omitContentLength && !noBody && !chunked)) {
            keepAlive = false;
        }

        std::string headText = "HTTP/1.1 " + decimal(static_cast<std::uint64_t>(response.status)) + " " +
                               (response.reason.empty() ? reasonPhrase(response.status) : response.reason) + "\r\n";
        for (const auto& [name, value] : response.headers) {
            // The declared length takes the place of one set by a handler, so that only one
            // Content-Length goes out.
            if (shape.declaredLength && equalsIgnoringCase(name, "Content-Length")) continue;
            headText += name + ": " + value + "\r\n";
        }
        if (shape.declaredLength) {
            headText += "Content-Length: " + decimal(*shape.declaredLength) + "\r\n";
        } else if (!hasLength && !chunked && !response.omitContentLength && response.status >= 200 &&
                   response.status != 204 && response.status != 304) {
            std::uint64_t total = response.body.size();
            // Pieces count in full even if cutAfterPieces will leave some out, so the client sees
            // fewer bytes than it was promised.
            for (const auto& piece : response.pieces) total += piece.bytes.size();
            headText += "Content-Length: " + decimal(total) + "\r\n";
        }
        if (!keepAlive && !findHttpHeader(response.headers, "Connection")) headText += "Connection: close\r\n";
        headText += "\r\n";

        if (shape.resetInsteadOfAnswer) {
            const linger reset{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            return false;
        }
        if (pause(shape.headerDelay)) return false;
        if (shape.headByteInterval.count() > 0) {
            for (std::size_t i = 0; i < headText.size(); ++i) {
                // The pause falls between bytes, not before the first: a head of 100 bytes at 10
                // ms takes about 990 ms.
                if (i > 0 && pause(shape.headByteInterval)) return false;
                if (!sendAll(fd, std::string_view(headText).substr(i, 1))) return false;
            }
        } else if (!sendAll(fd, headText)) {
            return false;
        }
        // Noted only once the whole head is out, so an answer given up before that leaves the
        // entry's status at 0.
        noteStatus(slot, response.status);
        if (noBody) {
            noteCompleted(slot);
            return keepAlive;
        }

        // Pieces follow their own delays and cut; the rate, drop and stall settings below apply to
        // a plain body only.
        if (piecewise && !noBody) return sendPieces(fd, response, slot, keepAlive);

        std::string_view body = response.body;
        // The earliest cut wins: a body of 1000 with drop at 600 and stall at 400 sends 400 bytes.
        // A cut at or beyond the body's size lets the body finish as usual.
        std::uint64_t limit = body.size();
        if (shape.dropAfterBodyBytes) limit = std::min(limit, *shape.dropAfterBodyBytes);
        if (shape.stallAfterBodyBytes) limit = std::min(limit, *shape.stallAfterBodyBytes);

        std::uint64_t sent = 0;
        const auto start = std::chrono::steady_clock::now();
        while (sent < limit) {
            std::uint64_t piece = std::min<std::uint64_t>(limit - sent, kSendChunk);
            // Sends about a twentieth of a second's worth at a time: 5000 bytes at 100,000 a
            // second. The minimum of 1 keeps rates below 20 from yielding empty pieces and an
            // endless loop.
            if (shape.bytesPerSecond > 0)
                piece = std::min(piece, std::max<std::uint64_t>(1, shape.bytesPerSecond / 20));
            if (!sendAll(fd, body.substr(sent, piece))) return false;
            sent += piece;
            noteBodyBytes(slot, piece);
            if (shape.bytesPerSecond > 0 && sent < limit) {
                // Due times are reckoned from the start, so a late wake-up is made good by a
                // shorter next wait: at 100,000 a second, byte 10,000 is due 100 ms in.
                auto due = start + std::chrono::microseconds(sent * 1'000'000 / shape.bytesPerSecond);
                auto wait =
                    std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
                if (pause(wait)) return false;
            }
        }
        if (limit < body.size()) {
            // Stalls only if that cut comes before the drop; at equal values the connection is
            // dropped. The wait also ends when the server stops or stallLimit passes.
            if (shape.stallAfterBodyBytes &&
                (!shape.dropAfterBodyBytes || *shape.stallAfterBodyBytes < *shape.dropAfterBodyBytes)) {
                // Hold the connection open without sending until the client gives up.
                pollfd fds[2] = {{fd, POLLIN | POLLRDHUP, 0}, {wakeFd, POLLIN, 0}};
                ::poll(fds, 2, static_cast<int>(options.stallLimit.count()));
            }
            return false;
        }
        noteCompleted(slot);
        return keepAlive;
    }

    // The body, then each piece after its delay; chunk-framed when asked; cut when asked.
    bool sendPieces(int fd, const HttpResponse& response, const LogSlot& slot, bool keepAlive) {
        // Wraps a piece as one chunk with its size in hex: 26 bytes become "1a", a line end, the
        // bytes and another line end.
        auto frame = [&](std::string_view bytes) {
            if (!response.chunkedPieces) return std::string(bytes);
            if (bytes.empty()) return std::string();  // an empty chunk would end the body
            char size[32];
            auto end = std::to_chars(size, size + sizeof size, bytes.size(), 16).ptr;
            return std::string(size, end) + "\r\n" + std::string(bytes) + "\r\n";
        };
        auto sendCounted = [&](std::string_view bytes) {
            if (!sendAll(fd, frame(bytes))) return false;
            // Counts the piece itself, not the chunk framing around it, so the totals compare
            // directly with the content.
            noteBodyBytes(slot, bytes.size());
            return true;
        };
        if (!response.body.empty() && !sendCounted(response.body)) return false;
        for (std::size_t i = 0; i < response.pieces.size(); ++i) {
            // With a cut after 2 of 5 pieces, pieces 0 and 1 go out and the loop ends before the
            // third one's delay.
            if (response.cutAfterPieces && i >= *response.cutAfterPieces) break;
            if (pause(response.pieces[i].delay)) return false;
            if (!sendCounted(response.pieces[i].bytes)) return false;
        }
        if (response.cutAfterPieces) {
            if (response.cutByReset) {
                const linger reset{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            }
            return false;
        }
        // The zero-size chunk and empty line end the body. A cut answer has returned before this,
        // so its client can tell the body is incomplete.
        if (response.chunkedPieces && !sendAll(fd, "0\r\n\r\n")) return false;
        noteCompleted(slot);
        // Without chunks or a length only the end of the connection marks the end of the body, so
        // it cannot be kept.
        return keepAlive && (response.chunkedPieces || !response.omitContentLength);
    }

    // Reads a chunked request body into `body`; `buffer` starts just after the header section.
    ReadStatus readChunkedBody(int fd, std::string& buffer, std::string& body) const {
        for (;;) {
            std::size_t lineEnd = 0;
            ReadStatus status = readLineEnd(fd, buffer, 0, 1024, lineEnd);
            if (status != ReadStatus::ok) return status;
            std::string_view sizeText = std::string_view(buffer).substr(0, lineEnd);
            // Whatever follows a semicolon is a chunk extension and is dropped: "1a;x=y" leaves
            // "1a", which is 26.
            sizeText = trimSpaces(sizeText.substr(0, sizeText.find(';')));
            std::uint64_t size = 0;
            auto parsed = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size, 16);
            // The whole text must be hex digits; trailing characters and sizes beyond 64 bits are
            // refused as well.
            if (sizeText.empty() || parsed.ec != std::errc() || parsed.ptr != sizeText.data() + sizeText.size()) {
                return ReadStatus::closed;
            }
            buffer.erase(0, lineEnd + 2);
            if (size == 0) {
                // Trailers up to the empty line.
                for (;;) {
                    status = readLineEnd(fd, buffer, 0, options.maxHeaderBytes, lineEnd);
                    if (status != ReadStatus::ok) return status;
                    // Trailer lines are read and thrown away. A line end at position 0 is the
                    // empty line that closes the body, and bytes after it stay for the next
                    // request.
                    buffer.erase(0, lineEnd + 2);
                    if (lineEnd == 0) return ReadStatus::ok;
                }
            }
            // The size is tested alone first because the sum in the second test could wrap for a
            // size near the 64-bit maximum.
            if (size > options.maxBodyBytes || body.size() + size > options.maxBodyBytes) return ReadStatus::tooLarge;
            // The 2 extra bytes are the line end after the chunk's data, checked next; anything
            // else there means the size was wrong.
            status = readAtLeast(fd, buffer, static_cast<std::size_t>(size) + 2);
            if (status != ReadStatus::ok) return status;
            if (buffer.compare(static_cast<std::size_t>(size), 2, "\r\n") != 0) return ReadStatus::closed;
            body.append(buffer, 0, static_cast<std::size_t>(size));
            buffer.erase(0, static_cast<std::size_t>(size) + 2);
        }
    }

    // Parses one request from the connection; nullopt ends the connection (after any error answer).
    std::optional<HttpRequest> readRequest(int fd, std::string& buffer, std::uint64_t connectionId) const {
        // Empty lines before a request are allowed.
        while (buffer.rfind("\r\n", 0) == 0) buffer.erase(0, 2);
        std::size_t end = std::string::npos;
        for (;;) {
            end = buffer.find("\r\n\r\n");
            if (end != std::string::npos) break;
            if (buffer.size() > options.maxHeaderBytes) {
                sendSimple(fd, 431, "request header too large\n");
                return std::nullopt;
            }
            ReadStatus status = fill(fd, buffer);
            // A connection idle between requests is ended without a word; only a request that had
            // begun gets the 408.
            if (status == ReadStatus::timedOut && !buffer.empty()) sendSimple(fd, 408, "request timeout\n");
            if (status != ReadStatus::ok) return std::nullopt;
            while (buffer.rfind("\r\n", 0) == 0) buffer.erase(0, 2);
        }
        // The check in the loop does not see a header section whose end arrives in the same read
        // that passes the limit.
        if (end > options.maxHeaderBytes) {
            sendSimple(fd, 431, "request header too large\n");
            return std::nullopt;
        }
        // A view into `buffer`, as are the line and header views cut from it. The buffer must not
        // change until they have been copied into the request, which is why the erase comes after
        // the loop.
        std::string_view section = std::string_view(buffer).substr(0, end);
        HttpRequest request;
        request.connectionId = connectionId;

        auto lineEnd = section.find("\r\n");
        std::string_view requestLine = section.substr(0, lineEnd);
        auto firstSpace = requestLine.find(' ');
        auto lastSpace = requestLine.rfind(' ');
        // Two separate spaces are needed: "GET /a" has one, so both searches find the same place
        // and the line is refused.
        if (firstSpace == std::string_view::npos || lastSpace == firstSpace) {
            sendSimple(fd, 400, "bad request line\n");
            return std::nullopt;
        }
        request.method = std::string(requestLine.substr(0, firstSpace));
        // Runs from the first space to the last, so "GET /a b HTTP/1.1" gives "/a b", which the
        // check for spaces below refuses.
        request.target = std::string(requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1));
        request.version = std::string(requestLine.substr(lastSpace + 1));
        if (!isToken(request.method) || request.target.empty() || request.target.find(' ') != std::string::npos ||
            (request.version != "HTTP/1.1" && request.version != "HTTP/1.0")) {
            sendSimple(fd, 400, "bad request line\n");
            return std::nullopt;
        }
        auto question = request.target.find('?');
        // Without a question mark `question` is npos and the whole target is the path. Nothing is
        // percent-decoded, so routes and faults match the text as sent.
        request.path = request.target.substr(0, question);
        if (question != std::string::npos) request.query = request.target.substr(question + 1);

        std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : section.substr(lineEnd + 2);
        while (!rest.empty()) {
            auto next = rest.find("\r\n");
            std::string_view line = rest.substr(0, next);
            rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 2);
            auto colon = line.find(':');
            // Folded lines, bare CR/LF inside lines and names with spaces are refused.
            if (colon == std::string_view::npos || !isToken(line.substr(0, colon)) ||
                line.find_first_of("\r\n") != std::string_view::npos) {
                sendSimple(fd, 400, "bad header line\n");
                return std::nullopt;
            }
            request.headers.emplace_back(std::string(line.substr(0, colon)),
                                         std::string(trimSpaces(line.substr(colon + 1))));
        }
        // Removes the header section and its empty line; what is left is the body and perhaps the
        // start of further requests.
        buffer.erase(0, end + 4);

        auto transferEncoding = request.header("Transfer-Encoding");
        auto contentLength = request.header("Content-Length");
        // The two headers could put the end of the body, and so the start of the next request, in
        // different places.
        if (transferEncoding && contentLength) {
            sendSimple(fd, 400, "both Content-Length and Transfer-Encoding\n");
            return std::nullopt;
        }
        // A client sending this holds its body back until the interim 100 arrives. That goes out
        // only after the checks on the headers, so a refused request need not send its body.
        auto expect = request.header("Expect");
        bool wantsContinue = expect && equalsIgnoringCase(trimSpaces(*expect), "100-continue");
        if (transferEncoding) {
            if (!equalsIgnoringCase(trimSpaces(*transferEncoding), "chunked")) {
                sendSimple(fd, 501, "unsupported transfer coding\n");
                return std::nullopt;
            }
            if (wantsContinue && !sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return std::nullopt;
            ReadStatus status = readChunkedBody(fd, buffer, request.body);
            if (status == ReadStatus::tooLarge) sendSimple(fd, 413, "request body too large\n");
            // Only malformed or broken-off bodies get this answer; a timeout or a server stop ends
            // the connection silently.
            if (status == ReadStatus::closed) sendSimple(fd, 400, "bad chunked body\n");
            if (status != ReadStatus::ok) return std::nullopt;
        } else if (contentLength) {
            auto length = parseDecimal(trimSpaces(*contentLength));
            if (!length) {
                sendSimple(fd, 400, "bad Content-Length\n");
                return std::nullopt;
            }
            if (*length > options.maxBodyBytes) {
                sendSimple(fd, 413, "request body too large\n");
                return std::nullopt;
            }
            if (*length > 0 && wantsContinue && !sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return std::nullopt;
            auto size = static_cast<std::size_t>(*length);
            // A body that does not arrive in full ends the connection without an answer, and the
            // request is not logged.
            if (readAtLeast(fd, buffer, size) != ReadStatus::ok) return std::nullopt;
            request.body = buffer.substr(0, size);
            buffer.erase(0, size);
        }
        return request;
    }

    void serveConnection(int fd, std::uint64_t connectionId) {
        // Kept across requests because one read may bring the start of the next; pipelined
        // requests are answered in order from it.
        std::string buffer;
        for (;;) {
            if (stopping.load()) return;
            auto request = readRequest(fd, buffer, connectionId);
            if (!request) return;
            LogSlot slot = record(*request);

            // HTTP/1.0 requests are answered once and the connection closed, whatever their
            // Connection header says.
            bool keepAlive = options.keepAlive && request->version == "HTTP/1.1";
            if (auto connection = request->header("Connection");
                connection && equalsIgnoringCase(trimSpaces(*connection), "close")) {
                keepAlive = false;
            }

            // Taken before routing, so a fault also works on a path that has no route.
            std::optional<HttpFault> fault = takeFault(request->path);
            HttpResponse response;
            // A fault with a status stands in for the route altogether: no handler runs, and a
            // file's countdown to its next version does not move.
            if (fault && fault->status) {
                response = HttpResponse::text(*fault->status,
                                              "fault " + decimal(static_cast<std::uint64_t>(*fault->status)) + "\n");
                if (fault->retryAfter) response.headers.emplace_back("Retry-After", *fault->retryAfter);
            } else {
                try {
                    response = route(*request, fault ? &*fault : nullptr);
                } catch (const std::exception& error) {
                    // An exception leaving the thread's function would end the whole test process,
                    // so a failing handler shows up as a 500 with its message.
                    response = HttpResponse::text(500, std::string("handler failed: ") + error.what() + "\n");
                }
                if (fault && fault->retryAfter) response.headers.emplace_back("Retry-After", *fault->retryAfter);
            }
            if (fault) {
                for (const auto& header : fault->extraHeaders) response.headers.push_back(header);
                if (fault->omitContentLength) response.omitContentLength = true;
                // The fault's shaping wins over what the answer asked for, field by field.
                const HttpTransportShape& extra = fault->shape;
                HttpTransportShape& shape = response.shape;
                // Zero means "not set" for the delays and the rate, so a fault can change what the
                // answer asked for but not switch it off.
                if (extra.headerDelay.count() > 0) shape.headerDelay = extra.headerDelay;
                if (extra.headByteInterval.count() > 0) shape.headByteInterval = extra.headByteInterval;
                if (extra.bytesPerSecond > 0) shape.bytesPerSecond = extra.bytesPerSecond;
                if (extra.dropAfterBodyBytes) shape.dropAfterBodyBytes = extra.dropAfterBodyBytes;
                if (extra.stallAfterBodyBytes) shape.stallAfterBodyBytes = extra.stallAfterBodyBytes;
                if (extra.declaredLength) shape.declaredLength = extra.declaredLength;
                if (extra.resetInsteadOfAnswer) shape.resetInsteadOfAnswer = true;
            }
            if (!respond(fd, *request, std::move(response), slot, keepAlive)) return;
        }
    }

    void acceptLoop() {
        for (;;) {
            pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            int result = ::poll(fds, 2, -1);
            if (result < 0 && errno == EINTR) continue;
            if (result < 0 || fds[1].revents != 0 || stopping.load()) return;
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            timeval sendTimeout{};
            // Whole seconds and the rest in microseconds: 2500 ms becomes 2 s and 500,000 µs.
            sendTimeout.tv_sec = static_cast<time_t>(options.sendTimeout.count() / 1000);
            sendTimeout.tv_usec = static_cast<suseconds_t>((options.sendTimeout.count() % 1000) * 1000);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);

            std::lock_guard lock(connectionsMutex);
            // Finished connections are joined here, on the next accept, and before the limit is
            // tested, so that they do not count towards it.
            reapFinished();
            if (stopping.load() || connections.size() >= kMaxConnections) {
                ::close(fd);
                continue;
            }
            auto connection = std::make_unique<Connection>();
            connection->fd = fd;
            connection->id = ++acceptedCount;
            // Valid for the thread's whole life, as the connection is destroyed only after its
            // thread is joined.
            Connection* raw = connection.get();
            connections.push_back(std::move(connection));
            raw->thread = std::thread([this, raw] {
                serveConnection(raw->fd, raw->id);
                // The descriptor stays open until the thread is joined, so that stop() never
                // shuts down a number that was reused meanwhile.
                ::shutdown(raw->fd, SHUT_RDWR);
                raw->done.store(true);
            });
        }
    }

    // Caller holds connectionsMutex.
    void reapFinished() {
        for (auto it = connections.begin(); it != connections.end();) {
            if ((*it)->done.load()) {
                (*it)->thread.join();
                ::close((*it)->fd);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }

    void stopNow() {
        // Runs once, however often stop() and the destructor ask; a second caller waits until the
        // first has finished.
        std::call_once(stopOnce, [this] {
            // Set before the eventfd is written, so a thread woken by it finds the flag already
            // true.
            stopping.store(true);
            std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(wakeFd, &one, sizeof one);
            // Joined first, so that no connection can be added after the list is emptied below.
            if (acceptThread.joinable()) acceptThread.join();
            std::list<std::unique_ptr<Connection>> remaining;
            {
                std::lock_guard lock(connectionsMutex);
                // Reaches the threads blocked in send(), which do not watch the eventfd.
                for (auto& connection : connections) ::shutdown(connection->fd, SHUT_RDWR);
                // Taking the list out lets the joins run without the lock; a handler calling
                // connectionClosed() would otherwise wait for it while its own thread was being
                // joined.
                remaining.swap(connections);
            }
            for (auto& connection : remaining) {
                connection->thread.join();
                ::close(connection->fd);
            }
            ::close(listenFd);
            ::close(wakeFd);
        });
    }
};

TestHttpServer::TestHttpServer() : TestHttpServer(Options{}) {}

TestHttpServer::TestHttpServer(Options options) : state_(std::make_unique<State>()) {
    state_->options = std::move(options);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("test server: socket failed");
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the kernel pick a free port; getsockname() below reads back which one.
    address.sin_port = 0;
    // inet_pton takes a numeric IPv4 address only, so a host name as bindAddress ends in the
    // exception.
    if (::inet_pton(AF_INET, state_->options.bindAddress.c_str(), &address.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0) {
        ::close(fd);
        throw std::runtime_error("test server: cannot listen on " + state_->options.bindAddress);
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    state_->port = ntohs(address.sin_port);
    state_->listenFd = fd;
    state_->wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (state_->wakeFd < 0) {
        ::close(fd);
        throw std::runtime_error("test server: eventfd failed");
    }
    // Started last, once the descriptors and the port are in place, because the thread reads them
    // without a lock.
    state_->acceptThread = std::thread([state = state_.get()] { state->acceptLoop(); });
}

TestHttpServer::~TestHttpServer() { stop(); }

// State stays in place after this, so a test can still read the log and the counts of a stopped
// server.
void TestHttpServer::stop() { state_->stopNow(); }

std::uint16_t TestHttpServer::port() const { return state_->port; }

const std::string& TestHttpServer::host() const { return state_->options.bindAddress; }

std::string TestHttpServer::url(std::string_view path) const { return urlWithHost(host(), path); }

// The name only goes into the URL; the server still listens on bindAddress, so the client must
// resolve the name to it.
std::string TestHttpServer::urlWithHost(std::string_view hostName, std::string_view path) const {
    return "http://" + std::string(hostName) + ":" + decimal(state_->port) + std::string(path);
}

void TestHttpServer::setHandler(const std::string& path, HttpHandler handler) {
    std::lock_guard lock(state_->routesMutex);
    // Replaces an earlier handler. A request already running goes on with the copy route() made.
    state_->handlers[path] = std::move(handler);
}

void TestHttpServer::setPrefixHandler(const std::string& prefix, HttpHandler handler) {
    std::lock_guard lock(state_->routesMutex);
    state_->prefixHandlers[prefix] = std::move(handler);
}

void TestHttpServer::setFallbackHandler(HttpHandler handler) {
    std::lock_guard lock(state_->routesMutex);
    state_->fallback = std::move(handler);
}

void TestHttpServer::addFile(const std::string& path, ServedFile file) {
    std::lock_guard lock(state_->routesMutex);
    // Also drops version changes still queued for the path. Requests being served keep the old
    // version they hold.
    state_->files[path] = FileRoute{std::make_shared<const ServedFile>(std::move(file)), {}};
}

void TestHttpServer::changeFileAfter(const std::string& path, int afterRequests, ServedFile next) {
    std::lock_guard lock(state_->routesMutex);
    auto found = state_->files.find(path);
    // With no file at the path there is nothing to change from, so `next` is served from the first
    // request on.
    if (found == state_->files.end()) {
        state_->files[path] = FileRoute{std::make_shared<const ServedFile>(std::move(next)), {}};
        return;
    }
    found->second.changes.emplace_back(afterRequests, std::make_shared<const ServedFile>(std::move(next)));
}

void TestHttpServer::addRedirect(const std::string& path, std::string location, int status) {
    std::lock_guard lock(state_->routesMutex);
    state_->redirects[path] = RedirectRoute{std::move(location), status};
}

void TestHttpServer::removeRoute(const std::string& path) {
    std::lock_guard lock(state_->routesMutex);
    state_->handlers.erase(path);
    // Clears a prefix handler registered under the same text too. Faults for the path and the
    // fallback remain.
    state_->prefixHandlers.erase(path);
    state_->files.erase(path);
    state_->redirects.erase(path);
}

void TestHttpServer::addFault(const std::string& path, HttpFault fault) {
    std::lock_guard lock(state_->routesMutex);
    // Faults queue up per path: the next one applies only when the one before it has used up its
    // count.
    state_->faults[path].push_back(std::move(fault));
}

void TestHttpServer::clearFaults(const std::string& path) {
    std::lock_guard lock(state_->routesMutex);
    state_->faults.erase(path);
}

void TestHttpServer::clearAllFaults() {
    std::lock_guard lock(state_->routesMutex);
    state_->faults.clear();
}

std::vector<HttpLogEntry> TestHttpServer::requests() const {
    std::lock_guard lock(state_->logMutex);
    return state_->log;
}

std::vector<HttpLogEntry> TestHttpServer::requestsFor(std::string_view path) const {
    std::lock_guard lock(state_->logMutex);
    std::vector<HttpLogEntry> matching;
    for (const auto& entry : state_->log) {
        // Compares the path without the query, so "/a?x=1" is found under "/a".
        if (entry.request.path == path) matching.push_back(entry);
    }
    return matching;
}

std::size_t TestHttpServer::requestCount() const {
    std::lock_guard lock(state_->logMutex);
    return state_->log.size();
}

std::uint64_t TestHttpServer::bodyBytesSent() const {
    std::lock_guard lock(state_->logMutex);
    return state_->totalBodyBytes;
}

std::uint64_t TestHttpServer::bodyBytesSent(std::string_view path) const {
    std::lock_guard lock(state_->logMutex);
    auto found = state_->pathBodyBytes.find(path);
    return found == state_->pathBodyBytes.end() ? 0 : found->second;
}

std::uint64_t TestHttpServer::connectionCount() const { return state_->acceptedCount.load(); }

bool TestHttpServer::connectionClosed(std::uint64_t connectionId) const {
    std::lock_guard lock(state_->connectionsMutex);
    for (const auto& connection : state_->connections) {
        // Still listed: its thread may have finished without having been reaped yet, and the flag
        // tells.
        if (connection->id == connectionId) return connection->done.load();
    }
    // An id that was handed out but is no longer listed has been reaped or stopped, so it is
    // closed; one not handed out yet is not. Ids are given and listed under this same lock, so no
    // half-way state is seen.
    return connectionId >= 1 && connectionId <= state_->acceptedCount.load();
}

void TestHttpServer::clearLog() {
    std::lock_guard lock(state_->logMutex);
    state_->log.clear();
    state_->totalBodyBytes = 0;
    state_->pathBodyBytes.clear();
    // Requests still being answered hold slots from before; this keeps their notes out of the new
    // entries.
    ++state_->logGeneration;
}

bool TestHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->logMutex);
    // Counts entries since the last clearLog(). The predicate is tested before waiting, so
    // requests already logged count, and false means the timeout passed.
    return state_->logChanged.wait_for(lock, timeout, [&] { return state_->log.size() >= count; });
}

std::string TestHttpServer::httpDate(std::chrono::system_clock::time_point when) {
    // Fixed English names, indexed from 0 by tm_wday (Sunday) and tm_mon (January), since
    // strftime's would follow the locale. The epoch gives "Thu, 01 Jan 1970 00:00:00 GMT".
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday], parts.tm_mday,
                  kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return buffer;
}

}  // namespace fetchwell::test
