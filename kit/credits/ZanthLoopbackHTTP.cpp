#include "kit/credits/ZanthLoopbackHTTP.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "kit/credits/ZanthCreditsRecords.h"
#include "kit/localization/ZanthText.h"
#include "kit/net/CurlURL.h"
#include "kit/net/LoopbackPeerOwner.h"
#include "kit/platform/UnicodeText.h"

namespace zanth {

namespace {

using Clock = std::chrono::steady_clock;

ZanthCreditsError failure(std::string_view en, std::string_view tr) {
    return ZanthCreditsError::signInFailed(zanthText(en, tr));
}

// Works byte by byte, which leaves UTF-8 intact because multi-byte characters contain no ASCII
// bytes. The single quote passes unchanged, so the result suits element text and double-quoted
// attributes only.
std::string htmlEscaped(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// The extra text is pasted between the status line and Content-Length, so it must consist of whole
// header lines, each with its own "\r\n", as in "Allow: GET\r\n".
std::string emptyAnswer(std::string_view statusLine, std::string_view extra = {}) {
    std::string out = "HTTP/1.1 ";
    out += statusLine;
    out += "\r\n";
    out += extra;
    out += "Content-Length: 0\r\nConnection: close\r\n\r\n";
    return out;
}

LoopbackSocketAddress addressOf(const sockaddr_in& in) {
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &in.sin_addr.s_addr, 4);
    return LoopbackSocketAddress::ipv4(bytes, ntohs(in.sin_port));
}

// Whether the connection comes from a process of our own user; an owner that cannot be found
// counts as another.
bool isOwnUsersConnection(int fd) {
    sockaddr_in local{};
    sockaddr_in remote{};
    socklen_t localLength = sizeof local;
    socklen_t remoteLength = sizeof remote;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0 || local.sin_family != AF_INET ||
        remote.sin_family != AF_INET) {
        return false;
    }
    const auto owner = loopbackPeerUid(addressOf(local), addressOf(remote));
    return owner && *owner == ::getuid();
}

// CRYPTO_memcmp reads the same count from both sides, so unequal lengths must be answered first.
// For equal lengths the time taken does not tell where the first difference lies.
bool equalInConstantTime(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// A component that cannot be percent-decoded is kept as it came instead of failing the whole
// request.
std::string decodedComponent(std::string_view s) {
    auto decoded = text::percentDecodedBytes(s);
    return decoded ? *decoded : std::string(s);
}

// An accepted connection whose request head is still incomplete. It owns the socket, so erasing
// the entry also ends the connection. The deadline is set once at accept and is not extended by
// arriving bytes, so a client sending one byte at a time is still cut off.
struct Pending {
    UniqueFd fd;
    std::string head;
    Clock::time_point deadline;
};

enum class Verdict { keepWaiting, hit };

// The default value means "nothing usable, go on waiting", which is why handleHead can return {}
// for each request it answers or ignores.
struct Handled {
    Verdict verdict = Verdict::keepWaiting;
    std::string code;
};

// Judges one complete request head; throws for a callback that ends the sign-in.
Handled handleHead(int fd, std::string_view head, const std::string& expectedState, ZanthLanguage language) {
    const std::string_view line = head.substr(0, head.find("\r\n"));
    // Returning without an answer makes the accept loop close the connection, as it does for a
    // request line with fewer than two pieces below.
    if (!text::isValidUtf8(line)) return {};
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; at < line.size();) {
        // The last piece has no blank after it, so npos is brought down to the line's end. Runs of
        // blanks yield no empty pieces: "GET  /?code=a HTTP/1.1" still gives three.
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (end > at) pieces.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    if (pieces.size() < 2) return {};
    if (pieces[0] != "GET") {
        ZanthLoopbackHTTP::writeRawResponse(fd, emptyAnswer("405 Method Not Allowed", "Allow: GET\r\n"));
        return {};
    }
    CurlURL url;
    std::string whole = "http://127.0.0.1";
    whole += pieces[1];
    // The parser needs an absolute URL, so a fixed host is put in front of the target. The leading
    // slash is required because a target such as ".example/" would otherwise extend the host name
    // instead of starting the path.
    if (pieces[1].empty() || pieces[1][0] != '/' || !url.parse(whole, 0)) {
        ZanthLoopbackHTTP::writeRawResponse(
            fd, ZanthLoopbackHTTP::pageResponse(ZanthLoopbackHTTP::Page::invalidRequest, language));
        return {};
    }
    const std::string path = url.part(CURLUPART_PATH).value_or("/");
    // Browsers ask for such paths on their own. They must be answered before the state check,
    // which would throw and end the sign-in over a request that carries no state; the 404 below
    // serves the same end.
    if (path == "/favicon.ico" || path == "/robots.txt") {
        ZanthLoopbackHTTP::writeRawResponse(fd, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
        return {};
    }
    if (path != "/") {
        ZanthLoopbackHTTP::writeRawResponse(fd, emptyAnswer("404 Not Found"));
        return {};
    }

    std::map<std::string, std::string> values;
    const std::string query = url.part(CURLUPART_QUERY).value_or("");
    // Splitting comes before decoding, so an encoded "&" or "=" stays inside its value. Items
    // without "=" are skipped, "a=b=c" gives a the value "b=c", and of repeated names the last one
    // wins. An empty query runs the loop once and adds nothing.
    for (std::size_t at = 0; at <= query.size();) {
        const std::size_t end = std::min(query.find('&', at), query.size());
        const std::string_view item = std::string_view(query).substr(at, end - at);
        if (auto eq = item.find('='); eq != std::string_view::npos) {
            values[decodedComponent(item.substr(0, eq))] = decodedComponent(item.substr(eq + 1));
        }
        at = end + 1;
    }
    auto value = [&](const char* name) -> std::optional<std::string> {
        auto it = values.find(name);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    };

    // Nothing counts, an "error" callback neither, without the state this sign-in sent out.
    const std::string state = text::trimWhitespaceAndNewlines(value("state").value_or(""));
    // The empty check also means that an empty expected state matches no request. The page is
    // written before the throw because unwinding closes the connection.
    if (state.empty() || !equalInConstantTime(state, expectedState)) {
        ZanthLoopbackHTTP::writeRawResponse(
            fd, ZanthLoopbackHTTP::pageResponse(ZanthLoopbackHTTP::Page::stateMismatch, language));
        throw ZanthCreditsError::signInFailed(zanthText("OAuth state mismatch during loopback sign-in.",
                                                        "Geri çağrı güvenlik doğrulaması başarısız oldu.", language));
    }
    // An empty "error" counts as none. The browser page and the exception carry the same
    // shortened, cleaned text.
    if (auto error = value("error"); error && !error->empty()) {
        const std::string message = shownGatewayText(value("error_description").value_or(*error));
        ZanthLoopbackHTTP::writeRawResponse(
            fd, ZanthLoopbackHTTP::pageResponse(ZanthLoopbackHTTP::Page::declined, language, message));
        throw ZanthCreditsError::signInFailed(message);
    }
    // Unlike a wrong state, a missing code does not end the sign-in: the browser gets a page and a
    // later request can still succeed.
    std::string code = text::trimWhitespaceAndNewlines(value("code").value_or(""));
    if (code.empty()) {
        ZanthLoopbackHTTP::writeRawResponse(
            fd, ZanthLoopbackHTTP::pageResponse(ZanthLoopbackHTTP::Page::missingCode, language));
        return {};
    }
    return {Verdict::hit, std::move(code)};
}

// Rounds up, since 0.4 ms cut down to 0 would make poll return at once and the loop spin. 250.2 ms
// becomes 251. Waits above a minute are cut to 60000; callers work out the time left again after
// waking, so an early wake does no harm.
int pollMilliseconds(Clock::duration left) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::clamp<long long>(ms, 1, 60'000));
}

}  // namespace

// --- Cancel signal -----------------------------------------------------------------------------

ZanthLoopbackCancelSignal::ZanthLoopbackCancelSignal() {
    int fds[2];
    // Non-blocking ends keep fire() from hanging on a full pipe. If pipe2 fails the members are
    // left untouched and cancellation rests on the flag, which the accept loop reads after each
    // poll.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        readFD_ = fds[0];
        writeFD_ = fds[1];
    }
}

ZanthLoopbackCancelSignal::~ZanthLoopbackCancelSignal() { closePipe(); }

// The flag is set before the byte is written, so a loop woken by the pipe finds it set. The
// write's result can be ignored: if the pipe is full, it is already readable. Holding the lock
// stops closePipe from closing the descriptor between the check and the write.
void ZanthLoopbackCancelSignal::fire() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (writeFD_ != -1) {
        const char one = 1;
        [[maybe_unused]] auto written = ::write(writeFD_, &one, 1);
    }
}

bool ZanthLoopbackCancelSignal::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

// Hands out the bare descriptor without ownership; it is good only until closePipe runs. The
// accept loop asks for it again each round.
int ZanthLoopbackCancelSignal::readFD() const {
    std::lock_guard lock(mutex_);
    return readFD_;
}

// Setting both ends to -1 makes a second call, such as the destructor's after an explicit one, do
// nothing. The cancelled flag is kept, so a signal that has fired still reads as cancelled.
void ZanthLoopbackCancelSignal::closePipe() {
    std::lock_guard lock(mutex_);
    for (int* fd : {&readFD_, &writeFD_}) {
        if (*fd != -1) ::close(*fd);
        *fd = -1;
    }
}

// --- Listener ----------------------------------------------------------------------------------

ZanthLoopbackListener ZanthLoopbackHTTP::bindEphemeralLoopback() {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) throw failure("Could not open local loopback socket.", "Yerel bağlantı soketi açılamadı.");
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The loopback address keeps the port unreachable from other machines, and port 0 lets the
    // kernel pick a free one, which getsockname reads back below.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw failure("Could not bind loopback callback port.", "Yerel geri çağrı portu bağlanamadı.");
    }
    // From here the kernel queues connections by itself, so the browser may be opened before
    // blockingAcceptLoop starts.
    if (::listen(fd.get(), 8) != 0) {
        throw failure("Could not listen on loopback callback port.", "Yerel geri çağrı portu dinlenemedi.");
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0 || ntohs(bound.sin_port) == 0) {
        throw failure("Could not determine assigned loopback port.", "Atanan yerel port okunamadı.");
    }
    return {std::move(fd), ntohs(bound.sin_port)};
}

// Returns only on a hit; timeout, cancellation, a refused callback and socket errors all leave by
// exception. The listening socket remains the caller's, while connections still pending are closed
// on the way out with the deque that owns them.
ZanthLoopbackCallbackHit ZanthLoopbackHTTP::blockingAcceptLoop(int listenFD, const std::string& expectedState,
                                                               double timeoutSeconds, ZanthLoopbackCancelSignal& signal,
                                                               const Limits& limits) {
    // NaN needs its own test because clamp would let it through. 0 becomes 1 second and 1e9
    // becomes 86400, which also keeps the conversion to clock ticks in range.
    const double seconds = std::isnan(timeoutSeconds) ? 1.0 : std::clamp(timeoutSeconds, 1.0, 86'400.0);
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const ZanthLanguage language = ZanthLanguage::current();
    const auto cancelled = [] { return ZanthCreditsError::of(ZanthCreditsError::Kind::signInCancelled); };
    if (signal.cancelled()) throw cancelled();

    std::deque<Pending> pending;
    for (;;) {
        auto now = Clock::now();
        if (now >= deadline) throw ZanthCreditsError::of(ZanthCreditsError::Kind::signInTimedOut);
        // Connections that did not deliver their request in time are closed unanswered.
        std::erase_if(pending, [&](const Pending& p) { return p.deadline <= now; });

        // Sleeps until the earliest deadline, the sign-in's or a connection's. With 100 s left
        // overall and a client due in 3 s, poll waits at most 3 s, and the next round drops that
        // client.
        auto wake = deadline;
        for (const auto& p : pending) wake = std::min(wake, p.deadline);
        // Fixed layout: the listener at 0, the cancel pipe at 1 if there is one, then the clients
        // in the order of pending, starting at firstClient (1 or 2).
        std::vector<pollfd> fds;
        fds.push_back({listenFD, POLLIN, 0});
        const int pipeFD = signal.readFD();
        if (pipeFD != -1) fds.push_back({pipeFD, POLLIN, 0});
        const std::size_t firstClient = fds.size();
        for (const auto& p : pending) fds.push_back({p.fd.get(), POLLIN, 0});

        const int ready = ::poll(fds.data(), fds.size(), pollMilliseconds(wake - now));
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw ZanthCreditsError::signInFailed("Loopback poll error (" + std::to_string(errno) + ").");
        }
        // Tested before any request is read, so a cancel wins over a callback that arrived during
        // the same wait.
        if (signal.cancelled()) throw cancelled();
        if (pipeFD != -1 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0) throw cancelled();
        if (ready == 0) continue;

        // Requests that arrived, in the order their connections were accepted.
        for (std::size_t i = 0; i < pending.size();) {
            const short events = fds[firstClient + i].revents;
            if (events == 0 || i >= fds.size() - firstClient) {
                ++i;
                continue;
            }
            // The index in `fds` follows the one in `pending` only until an erase; rebuilt next round.
            Pending& p = pending[i];
            char buffer[4096];
            // Leaves space for one byte past the limit, which is how an overlong head is noticed.
            // With a limit of 8192 and 8000 bytes held, room is 193. It is at least 1, so recv
            // returning 0 can only mean that the peer closed.
            const std::size_t room = limits.maxHeadBytes + 1 - std::min(p.head.size(), limits.maxHeadBytes);
            const ssize_t n = ::recv(p.fd.get(), buffer, std::min(sizeof buffer, room), MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                ++i;
                continue;
            }
            if (n <= 0) {
                // Both containers lose the same entry, so index i goes on naming one connection in
                // each. It is not advanced, because the next connection has moved into its place.
                pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(firstClient + i));
                continue;
            }
            p.head.append(buffer, static_cast<std::size_t>(n));
            // The whole head is searched again after each read, since the blank line ending it may
            // be split across two reads. Its four bytes count towards the limit.
            const auto end = p.head.find("\r\n\r\n");
            const bool complete = end != std::string::npos && end + 4 <= limits.maxHeadBytes;
            if (!complete && p.head.size() <= limits.maxHeadBytes) {
                ++i;
                continue;
            }
            // p refers into the deque and dies with the erase, so the connection is moved out
            // first. done then keeps the socket open for the answer and closes it when this step
            // ends, also when handleHead throws.
            Pending done = std::move(p);
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
            fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(firstClient + i));
            if (!complete) {
                writeRawResponse(done.fd.get(), emptyAnswer("431 Request Header Fields Too Large"));
                continue;
            }
            Handled handled = handleHead(done.fd.get(), done.head, expectedState, language);
            // The browser has had no answer yet; the open connection leaves with the code so that
            // the caller can write one.
            if (handled.verdict == Verdict::hit) return {std::move(handled.code), std::move(done.fd)};
        }

        // One connection is accepted per round and first polled in the next. Others waiting keep
        // the listener readable, so the following poll returns at once.
        if ((fds[0].revents & POLLIN) != 0) {
            UniqueFd client(::accept4(listenFD, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!client) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) continue;
                throw ZanthCreditsError::signInFailed("Loopback accept error (" + std::to_string(errno) + ").");
            }
            // Checked before the connection takes a place, so another user's process cannot push
            // out a pending one.
            if (!isOwnUsersConnection(client.get())) continue;
            // When full, the oldest connection gives way to the newest. Treating a limit of 0 as 1
            // also prevents pop_front on an empty deque.
            if (pending.size() >= std::max<std::size_t>(limits.maxPendingConnections, 1)) pending.pop_front();
            pending.push_back({std::move(client), {}, Clock::now() + limits.requestTimeout});
        }
    }
}

// Best effort: the caller is not told whether everything was sent. MSG_NOSIGNAL turns a vanished
// peer into an error instead of a SIGPIPE that could end the process.
void ZanthLoopbackHTTP::writeRawResponse(int fd, std::string_view bytes) {
    auto lastProgress = Clock::now();
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            lastProgress = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The two seconds run from the last bytes accepted, not from the start, so a slow
            // reader that keeps taking data is still served in full.
            const auto left = std::chrono::seconds(2) - (Clock::now() - lastProgress);
            if (left <= Clock::duration::zero()) return;
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, pollMilliseconds(left)) < 0 && errno != EINTR) return;
            continue;
        }
        return;
    }
}

// Builds the full response, headers included. The defaults suit a failure, so only the connected
// page switches to 200. The message is used by the declined page alone.
std::string ZanthLoopbackHTTP::pageResponse(Page page, ZanthLanguage language, std::string_view message) {
    std::string status = "400 Bad Request";
    std::string colour = "#ff647c";
    std::string title;
    std::string body;
    switch (page) {
        case Page::invalidRequest:
            title = zanthText("Invalid request", "Geçersiz istek", language);
            body = zanthText("You can close this tab and try again.", "Bu sekmeyi kapatıp yeniden deneyebilirsiniz.",
                             language);
            break;
        case Page::declined:
            title = zanthText("Connection declined", "Bağlantı reddedildi", language);
            body = std::string(message);
            break;
        case Page::missingCode:
            colour = "#ffb84d";
            title = zanthText("Missing authorization code", "Yetkilendirme kodu eksik", language);
            body = zanthText("You can close this tab and try connecting again.",
                             "Bu sekmeyi kapatıp yeniden bağlanmayı deneyebilirsiniz.", language);
            break;
        case Page::stateMismatch:
            title = zanthText("Connection verification failed", "Bağlantı doğrulanamadı", language);
            body = zanthText("Security state mismatch. Please close this tab and try again.",
                             "Güvenlik durumu uyuşmadı. Bu sekmeyi kapatıp yeniden deneyebilirsiniz.", language);
            break;
        case Page::redemptionFailed:
            title =
                zanthText("Connection code expired or invalid", "Bağlantı kodu geçersiz veya süresi doldu", language);
            body = zanthText("Please return to your Morrowvane app and click Connect again.",
                             "Lütfen Morrowvane uygulamanıza dönüp yeniden Bağlan düğmesine tıklayın.", language);
            break;
        case Page::connected:
            status = "200 OK";
            colour = "#3ee6a8";
            title = zanthText("✓ Morrowvane Account Connected", "✓ Morrowvane Hesabı Bağlandı", language);
            body =
                zanthText("Your shared credits are ready across all Morrowvane apps. You can close this browser tab.",
                          "Ortak kredileriniz tüm Morrowvane uygulamalarında kullanıma hazır. Bu tarayıcı sekmesini "
                          "kapatabilirsiniz.",
                          language);
            break;
    }
    const std::string escapedTitle = htmlEscaped(title);
    std::string html = "<!doctype html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>";
    html += escapedTitle;
    html +=
        "</title></head>\n<body style=\"font-family:-apple-system,BlinkMacSystemFont,system-ui,sans-serif;"
        "background:#0d0e1a;color:#f8fafc;padding:48px;text-align:center;line-height:1.5\">\n<div "
        "style=\"max-width:460px;margin:0 auto;padding:28px;border-radius:16px;background:rgba(255,255,255,0.06);"
        "border:1px solid rgba(255,255,255,0.14)\">\n<h2 style=\"color:";
    html += colour;
    html += ";margin:0 0 12px 0\">";
    html += escapedTitle;
    html += "</h2>\n<p style=\"color:rgba(255,255,255,0.78);margin:0\">";
    // Escaping is essential here, as the declined page's body comes from the callback's query.
    html += htmlEscaped(body);
    html += "</p>\n</div>\n</body>\n</html>";
    // Content-Length counts bytes, not characters ("✓" takes three in UTF-8), and must be taken
    // once the HTML is complete, or the browser would cut the page short or wait for more.
    std::string out = "HTTP/1.1 " + status +
                      "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(html.size()) +
                      "\r\nConnection: close\r\n\r\n";
    out += html;
    return out;
}

}  // namespace zanth
