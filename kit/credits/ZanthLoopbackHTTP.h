#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/UniqueFd.h"

// The one-shot HTTP listener on 127.0.0.1 that receives the browser's sign-in callback.
namespace zanth {

// A valid callback: its code and the still-open connection the browser tab waits on.
struct ZanthLoopbackCallbackHit {
    std::string code;
    UniqueFd client;
};

// Wakes a waiting accept loop from any thread: a flag and one byte down a pipe.
class ZanthLoopbackCancelSignal {
public:
    ZanthLoopbackCancelSignal();
    ~ZanthLoopbackCancelSignal();
    ZanthLoopbackCancelSignal(const ZanthLoopbackCancelSignal&) = delete;
    ZanthLoopbackCancelSignal& operator=(const ZanthLoopbackCancelSignal&) = delete;

    void fire();
    bool cancelled() const;
    int readFD() const;
    // Closes both ends; only once the loop has returned.
    void closePipe();

private:
    mutable std::mutex mutex_;
    int readFD_ = -1;
    int writeFD_ = -1;
    bool cancelled_ = false;
};

struct ZanthLoopbackListener {
    UniqueFd fd;
    std::uint16_t port = 0;
};

struct ZanthLoopbackHTTP {
    struct Limits {
        // A connection must deliver its whole request head within this, from its accept.
        std::chrono::milliseconds requestTimeout{5000};
        std::size_t maxHeadBytes = 8192;
        // Connections still reading at once; the oldest goes when another arrives.
        std::size_t maxPendingConnections = 16;
    };

    // An IPv4 socket listening on 127.0.0.1 at a port the system picks. Throws ZanthCreditsError
    // signInFailed.
    static ZanthLoopbackListener bindEphemeralLoopback();

    // Waits for the callback carrying `expectedState`, at most max(timeoutSeconds, 1) seconds.
    // Only GET "/" is the callback; "/favicon.ico" and "/robots.txt" get 204, another path 404,
    // another method 405, a longer head 431, and the wait goes on. Connections of another user
    // are closed unanswered. Throws ZanthCreditsError: signInTimedOut, signInCancelled, or
    // signInFailed (state missing or wrong, an "error" callback, a poll or accept failure).
    static ZanthLoopbackCallbackHit blockingAcceptLoop(int listenFD, const std::string& expectedState,
                                                       double timeoutSeconds, ZanthLoopbackCancelSignal& signal,
                                                       const Limits& limits);
    static ZanthLoopbackCallbackHit blockingAcceptLoop(int listenFD, const std::string& expectedState,
                                                       double timeoutSeconds, ZanthLoopbackCancelSignal& signal) {
        return blockingAcceptLoop(listenFD, expectedState, timeoutSeconds, signal, Limits{});
    }

    // Writes every byte (no SIGPIPE), giving up after two seconds without progress. Errors are ignored.
    static void writeRawResponse(int fd, std::string_view bytes);

    enum class Page { invalidRequest, declined, missingCode, stateMismatch, redemptionFailed, connected };
    // The whole HTTP answer for a result page; `message` is used by `declined` only.
    static std::string pageResponse(Page page, ZanthLanguage language, std::string_view message = {});
};

}  // namespace zanth
