/*
 * Checks the PKCE code generator and the small loopback HTTP server that waits for the OAuth
 * sign-in callback. Loop binds a listener and runs the blocking accept loop on a second thread,
 * while the test plays the browser over raw TCP. The outcome comes back through a future: a hit
 * with the code and the still open client socket, or a ZanthCreditsError. A future that is not
 * ready means the listener is still waiting, which is how stray requests are told from those that
 * end the sign-in. The random sources are static hooks shared by the whole process, so a test that
 * replaces them has to put them back.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <thread>

#include "kit/credits/ZanthCreditsRecords.h"
#include "kit/credits/ZanthLoopbackHTTP.h"
#include "kit/credits/ZanthPKCECrypto.h"
#include "tests/support/RawTcpClient.h"
#include "tests/support/TestSupport.h"

namespace zanth {
namespace {

using namespace std::chrono_literals;
using fetchwell::test::rawExchange;
using fetchwell::test::RawTcpClient;

TEST(PKCE, MatchesRfc7636AppendixB) {
    EXPECT_EQ(ZanthPKCECrypto::sha256Base64URL("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // The bits of FB FF split into 62, 63 and 60, which are "-", "_" and "8": both characters
    // peculiar to the URL alphabet, and no "=" padding at the end.
    EXPECT_EQ(ZanthPKCECrypto::base64URL("\xfb\xff"), "-_8");
    const auto verifier = ZanthPKCECrypto::randomBase64URL(32);
    // Six bits go into a character: 256 bits need 43 characters and 128 bits need 22, unpadded.
    EXPECT_EQ(verifier.size(), 43u);
    EXPECT_EQ(ZanthPKCECrypto::randomBase64URL(16).size(), 22u);
    EXPECT_NE(verifier, ZanthPKCECrypto::randomBase64URL(32));
    EXPECT_EQ(verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
}

// When OpenSSL's generator fails the system's stands in, a 64-bit draw a byte whose low 8 bits
// are taken; only when both fail is there no code.
TEST(PKCE, TheSystemGeneratorStandsInAndNothingWeakerDoes) {
    struct Case {
        const char* name;
        bool primary, system;
        std::string expected;  // "" for any good value; "throws" when refused
        // Total over the whole call: 3 code bytes at 8 system bytes each make 24, or 0 when the
        // system generator is not consulted.
        std::size_t systemBytesAsked;
    };
    // Draws 0x..00, 0x..01, 0x..02: their low bytes 00 01 02 are "AAEC" in base64url.
    const std::vector<Case> cases{
        {"OpenSSL answers", true, true, "", 0},
        {"OpenSSL answers, the system would not", true, false, "", 0},
        {"OpenSSL fails, the system answers", false, true, "AAEC", 24},
        {"both fail", false, false, "throws", 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t asked = 0;
        ZanthPKCECrypto::setRandomSource([&](unsigned char* buffer, std::size_t count) {
            // The buffer is filled even when failure is reported. Three EE bytes encode as "7u7u",
            // so getting "AAEC" in the failing case proves that the leftovers of the failed source
            // were not used.
            std::fill(buffer, buffer + count, 0xEE);
            return c.primary;
        });
        ZanthPKCECrypto::setSystemRandomSource([&](unsigned char* buffer, std::size_t count) {
            // The draw number below restarts with each call, so "AAEC" also needs the 24 bytes to
            // be asked for in one call; three calls of 8 would give "AAAA".
            asked += count;
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint64_t draw = 0xABCDEF0000000000ULL + i / 8;       // high bytes set, dropped
                // Byte 8, for example, is the low byte of draw 1 and becomes 01, while byte 15 is
                // its top byte, AB, and must not reach the code.
                buffer[i] = static_cast<unsigned char>(draw >> (8 * (i % 8)));  // little end first
            }
            return c.system;
        });
        if (c.expected == "throws") {
            try {
                ZanthPKCECrypto::randomBase64URL(3);
                ADD_FAILURE() << "a code made of nothing secure";
            } catch (const ZanthCreditsError& error) {
                EXPECT_EQ(error.kind(), ZanthCreditsError::Kind::signInFailed);
                EXPECT_EQ(error.message(), "Could not create a secure sign-in code.");
            }
        } else {
            const std::string code = ZanthPKCECrypto::randomBase64URL(3);
            EXPECT_EQ(code, c.expected.empty() ? "7u7u" : c.expected);
        }
        EXPECT_EQ(asked, c.systemBytesAsked);
    }
    // An empty function brings the built-in source back. The hooks above refer to locals of the
    // loop that are gone by now, so they must be replaced before the next code is drawn.
    ZanthPKCECrypto::setRandomSource({});
    ZanthPKCECrypto::setSystemRandomSource({});
    EXPECT_NE(ZanthPKCECrypto::randomBase64URL(32), ZanthPKCECrypto::randomBase64URL(32));
    // The real system generator, as it stands in.
    ZanthPKCECrypto::setRandomSource([](unsigned char*, std::size_t) { return false; });
    const std::string fromSystem = ZanthPKCECrypto::randomBase64URL(32);
    EXPECT_EQ(fromSystem.size(), 43u);
    EXPECT_NE(fromSystem, ZanthPKCECrypto::randomBase64URL(32));
    ZanthPKCECrypto::setRandomSource({});
}

// One listener and its accept loop on a thread.
struct Loop {
    // The socket is bound before the thread starts, so the port is known and clients can connect
    // at once, even if the loop has not reached its first accept.
    explicit Loop(double timeout = 20, ZanthLoopbackHTTP::Limits limits = quick())
        : listener(ZanthLoopbackHTTP::bindEphemeralLoopback()) {
        // The thread keeps a pointer to this object and uses its listener and signal, so a Loop
        // must stay where it was built until the thread ends.
        result = std::async(std::launch::async, [this, timeout, limits] {
            return ZanthLoopbackHTTP::blockingAcceptLoop(listener.fd.get(), "S-state", timeout, signal, limits);
        });
    }
    // Cancels first, since the wait would otherwise last until the sign-in timeout. It uses wait
    // rather than get, because get would rethrow the cancellation out of a destructor. A future
    // already read by the test is no longer valid and may not be waited on.
    ~Loop() {
        signal.fire();
        if (result.valid()) result.wait();
    }
    // Shortens the time a single request may take, so that the case of a silent client ends
    // quickly; the other limits keep their defaults.
    static ZanthLoopbackHTTP::Limits quick() {
        ZanthLoopbackHTTP::Limits limits;
        limits.requestTimeout = 400ms;
        return limits;
    }
    // Leaves the result in place for a later get. With 0ms it only polls, which is how tests check
    // that the loop is still waiting.
    bool finished(std::chrono::milliseconds within = fetchwell::test::kStatePatience) {
        return result.wait_for(within) == std::future_status::ready;
    }

    ZanthLoopbackListener listener;
    ZanthLoopbackCancelSignal signal;
    std::future<ZanthLoopbackCallbackHit> result;
};

// The target goes in as given, without encoding, so callers write the percent escapes they want to
// test.
std::string get(std::string_view target) { return "GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

// Takes the result out of the future, so it can be called once per loop, and it blocks until the
// loop ends; callers assert finished() first.
ZanthCreditsError loopError(Loop& loop) {
    try {
        loop.result.get();
    } catch (const ZanthCreditsError& e) {
        return e;
    }
    ADD_FAILURE() << "the loop did not fail";
    return ZanthCreditsError::signInFailed("");
}

TEST(LoopbackListener, ValidCallbackIsAHitAndTheConnectionStaysOpen) {
    Loop loop;
    RawTcpClient client(loop.listener.port);
    // The code appears twice and the last one counts. The bare "x" without a value must not spoil
    // the parsing.
    client.send(get("/?code=%20abc%2Bd+e%20&state=S-state&code=later&x"));
    ASSERT_TRUE(loop.finished());
    auto hit = loop.result.get();
    EXPECT_EQ(hit.code, "later");
    // The loop hands over the socket without answering, so the reply is the caller's task. Closing
    // it afterwards is what lets receiveAll see the end of the stream.
    ZanthLoopbackHTTP::writeRawResponse(hit.client.get(), "done");
    hit.client.reset();
    EXPECT_EQ(client.receiveAll(2s), "done");
}

// The state is checked before anything else, so an error sent without it is reported as a
// mismatch. In the last case the state is right and the error wins over the code; its CR and LF
// become two spaces, and the markup is escaped in the page but left plain in the error message.
TEST(LoopbackListener, HostileCallbacksEndTheSignInWithTheMismatchPage) {
    struct Case {
        const char* target;
        const char* page;  // expected in the answer
        const char* error;
    } cases[] = {
        {"/?code=c&state=wrong", "Connection verification failed", "OAuth state mismatch"},
        {"/?code=c", "Connection verification failed", "OAuth state mismatch"},
        {"/?code=c&state=%20%0A", "Connection verification failed", "OAuth state mismatch"},
        {"/?error=access_denied", "Connection verification failed", "OAuth state mismatch"},
        {"/", "Connection verification failed", "OAuth state mismatch"},
        {"/?error=access_denied&error_description=%3Cb%3Eno%3C%2Fb%3E%0D%0Aplease&state=S-state&code=c",
         "&lt;b&gt;no&lt;/b&gt;  please", "<b>no</b>  please"},
    };
    for (const auto& c : cases) {
        // Each of these requests ends the loop, so every case needs a fresh one.
        Loop loop;
        const auto answer = rawExchange(loop.listener.port, get(c.target));
        EXPECT_NE(answer.find("400 Bad Request"), std::string::npos) << c.target;
        EXPECT_NE(answer.find(c.page), std::string::npos) << c.target << "\n" << answer;
        ASSERT_TRUE(loop.finished()) << c.target;
        const auto error = loopError(loop);
        EXPECT_EQ(error.kind(), ZanthCreditsError::Kind::signInFailed) << c.target;
        EXPECT_NE(error.message().find(c.error), std::string::npos) << c.target << ": " << error.message();
    }
}

// Method, path and size are judged before the query: a correct code and state on another path or
// in a POST do not complete the sign-in. A correct state without a code gets a 400, yet unlike a
// wrong state it does not end the wait.
TEST(LoopbackListener, StrayRequestsAreAnsweredAndTheWaitGoesOn) {
    struct Case {
        std::string request;
        std::string answerStart;  // "" = closed without an answer
    } cases[] = {
        {"POST /?code=c&state=S-state HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405"},
        {get("/other?code=c&state=S-state"), "HTTP/1.1 404"},
        {get("/favicon.ico?code=c&state=S-state"), "HTTP/1.1 204"},
        {get("/robots.txt"), "HTTP/1.1 204"},
        {get("/?state=S-state"), "HTTP/1.1 400"},  // missing code
        {"GET /?code=c&state=S-state&pad=" + std::string(9 * 1024, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 431"},
        {"GET /\xff\xfe?code=c&state=S-state HTTP/1.1\r\n\r\n", ""},
        {"GET\r\n\r\n", ""},
        {"", ""},  // sends nothing: closed after the request limit
    };
    // One loop serves all cases, so a case that ended or blocked it would also break those after
    // it and the good callback at the end.
    Loop loop;
    for (const auto& c : cases) {
        const auto answer = rawExchange(loop.listener.port, c.request, 3s);
        EXPECT_EQ(answer.substr(0, c.answerStart.size()), c.answerStart) << c.request.substr(0, 40);
        // Comparing an empty prefix succeeds for whatever came back, so the cases closed without
        // an answer need this check of the full text.
        if (c.answerStart.empty()) {
            EXPECT_EQ(answer, "") << c.request.substr(0, 40);
        }
        EXPECT_FALSE(loop.finished(0ms)) << c.request.substr(0, 40);
    }
    RawTcpClient client(loop.listener.port);
    client.send(get("/?code=good&state=S-state"));
    ASSERT_TRUE(loop.finished());
    EXPECT_EQ(loop.result.get().code, "good");
}

// Connections the listener has not taken from its backlog yet.
std::uint32_t notYetAccepted(int listenFD) {
    tcp_info info{};
    socklen_t size = sizeof info;
    // The value for failure is never 0, so a caller waiting for an empty queue times out instead
    // of going on too early.
    if (::getsockopt(listenFD, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return UINT32_MAX;
    return info.tcpi_unacked;  // for a listening socket: its accept queue
}

TEST(LoopbackListener, IdleAndTricklingPeersHoldNothingUp) {
    // Far beyond the patience: a loop that let either peer hold it up would never see the callback.
    ZanthLoopbackHTTP::Limits limits;
    // Long enough that the request limit cannot be what frees the loop from the two slow clients.
    limits.requestTimeout = 10min;
    Loop loop(600, limits);
    RawTcpClient idle(loop.listener.port);  // a browser's preconnect
    RawTcpClient trickler(loop.listener.port);
    std::atomic<bool> trickling = true;
    // The request has 51 characters, so at 100 ms each it would be complete after about 5 s. The
    // test expects "real", so the real callback must be served before then.
    std::thread drip([&] {
        const std::string request = get("/?code=slow&state=S-state");
        for (char c : request) {
            if (!trickling) break;
            // The peer may close while bytes are still being sent, and an exception leaving a
            // thread function would end the whole test process.
            try {
                trickler.send(std::string(1, c));
            } catch (const std::exception&) {
                break;
            }
            std::this_thread::sleep_for(100ms);
        }
    });
    // The real callback gets through, whatever the others taken up before it do.
    ASSERT_TRUE(fetchwell::test::waitUntil([&] { return notYetAccepted(loop.listener.fd.get()) == 0; }));
    RawTcpClient real(loop.listener.port);
    real.send(get("/?code=real&state=S-state"));
    ASSERT_TRUE(loop.finished());
    EXPECT_EQ(loop.result.get().code, "real");
    trickling = false;
    drip.join();
}

TEST(LoopbackListener, TricklerIsCutOffWithinTheRequestLimitInAll) {
    ZanthLoopbackHTTP::Limits limits;
    limits.requestTimeout = 500ms;
    Loop loop(20, limits);
    RawTcpClient trickler(loop.listener.port);
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    // Trickling goes on for 20 s unless cut: a per-read limit would never cut it.
    for (int i = 0; i < 200 && !closed; ++i) {
        try {
            trickler.send("G");
        } catch (const std::exception&) {
            closed = true;
        }
        std::this_thread::sleep_for(100ms);
        // A close can show up either as a failing send or as the end of the stream on reading, so
        // both are watched.
        bool peerClosed = false;
        trickler.receiveAll(1ms, &peerClosed);
        closed = closed || peerClosed;
    }
    EXPECT_TRUE(closed);
    // Well above the 500 ms limit to allow for a slow machine, and well below the 20 s the
    // trickling could last.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(loop.finished(0ms));
}

TEST(LoopbackListener, CancelWakesTheLoopWhileAClientTrickles) {
    ZanthLoopbackHTTP::Limits limits;
    // Far beyond the patience: only the cancel can end the loop in time.
    limits.requestTimeout = 10min;
    Loop loop(600, limits);
    RawTcpClient trickler(loop.listener.port);
    trickler.send("GET /?co");
    // Makes sure the client has been accepted, so that the cancel arrives while its half-sent
    // request is pending and not before.
    ASSERT_TRUE(fetchwell::test::waitUntil([&] { return notYetAccepted(loop.listener.fd.get()) == 0; }));
    loop.signal.fire();
    ASSERT_TRUE(loop.finished());
    EXPECT_EQ(loopError(loop).kind(), ZanthCreditsError::Kind::signInCancelled);
}

TEST(LoopbackListener, TimesOutAndHonoursAnEarlyCancel) {
    {
        Loop loop(0);  // counts as one second
        ASSERT_TRUE(loop.finished());
        EXPECT_EQ(loopError(loop).kind(), ZanthCreditsError::Kind::signInTimedOut);
    }
    // The signal fires before the loop starts, so it has to be remembered: a wake-up that reached
    // only a running loop would leave this call waiting for 60 seconds.
    auto listener = ZanthLoopbackHTTP::bindEphemeralLoopback();
    ZanthLoopbackCancelSignal signal;
    signal.fire();
    try {
        ZanthLoopbackHTTP::blockingAcceptLoop(listener.fd.get(), "s", 60, signal);
        ADD_FAILURE();
    } catch (const ZanthCreditsError& e) {
        EXPECT_EQ(e.kind(), ZanthCreditsError::Kind::signInCancelled);
    }
}

// The request carries the right state and a code, so only the user owning the connection can be
// the reason for refusing it.
TEST(LoopbackListener, AnotherUsersConnectionIsClosedUnanswered) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    Loop loop;
    const pid_t child = ::fork();
    // The child has to leave through _exit. Fork copies the calling thread alone, so the Loop
    // destructor would wait there for an accept thread that does not exist in the child.
    if (child == 0) {
        // The group goes first, because after giving up root the process may no longer change it.
        // Exit code 2 means the switch failed, 1 that an answer came and 0 that none did.
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(2);
        const auto answer = rawExchange(loop.listener.port, get("/?code=evil&state=S-state"), 2s);
        ::_exit(answer.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user got an answer";
    EXPECT_FALSE(loop.finished(0ms));
}

TEST(LoopbackListener, PagesEscapeAndCountBytes) {
    const auto page =
        ZanthLoopbackHTTP::pageResponse(ZanthLoopbackHTTP::Page::declined, ZanthLanguage::en, "a & \"b\" <c>");
    EXPECT_NE(page.find("a &amp; &quot;b&quot; &lt;c&gt;"), std::string::npos);
    // The Turkish page has letters of more than one byte: its heading is 28 characters but 33
    // bytes in UTF-8, so a length counted in characters would cut the body short.
    const auto connected = ZanthLoopbackHTTP::pageResponse(ZanthLoopbackHTTP::Page::connected, ZanthLanguage::tr);
    const auto split = connected.find("\r\n\r\n");
    const auto body = connected.substr(split + 4);
    EXPECT_NE(connected.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    EXPECT_NE(body.find("✓ Morrowvane Hesabı Bağlandı"), std::string::npos);
    EXPECT_EQ(connected.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

}  // namespace
}  // namespace zanth
