// The browser bridge's own port is never fetched as a download: not as the link, not as any
// redirect's target, whatever name leads there.

#include "core/http/CurlTransfer.h"
#include "core/http/RefusedLocalPorts.h"
#include "tests/core/http/EngineTestHarness.h"

namespace fetchwell::test {
namespace {

namespace fs = std::filesystem;

// Stands in for the bridge: a loopback server whose port is registered as ours while it runs.
class StandInBridge {
public:
    StandInBridge() {
        server.setFallbackHandler([](const HttpRequest&) {
            return HttpResponse::text(200, R"({"tasks":[{"url":"https://example.org/secret"}]})", "application/json");
        });
        RefusedLocalPorts::add(server.port());
    }
    ~StandInBridge() { RefusedLocalPorts::remove(server.port()); }
    StandInBridge(const StandInBridge&) = delete;
    StandInBridge& operator=(const StandInBridge&) = delete;

    TestHttpServer server;
};

struct RefusedPeerCase {
    const char* name;
    // The link the task is given, from the download server and the stand-in bridge.
    std::function<std::string(TestHttpServer& downloads, TestHttpServer& bridge)> link;
    bool refused;
};

class RefusedPeerTest : public EngineTest, public ::testing::WithParamInterface<RefusedPeerCase> {};

TEST_P(RefusedPeerTest, TheBridgeIsNeverFetched) {
    StandInBridge bridge;
    server.addFile("/file.bin", servedFile(patternBytes(50'000, 81)));
    auto record = task("/file.bin", 1);
    record.urlString = GetParam().link(server, bridge.server);

    if (GetParam().refused) {
        try {
            run(record);
            FAIL() << "downloaded from the bridge";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), DownloadError::Kind::invalidURL);
            EXPECT_NE(e.text().find("browser bridge"), std::string::npos) << e.text();
        }
        EXPECT_TRUE(fs::is_empty(folder));
    } else {
        const auto result = run(record);
        EXPECT_EQ(readFile(result.finalFileURL), patternBytes(50'000, 81));
    }
    EXPECT_EQ(bridge.server.requestCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Links, RefusedPeerTest,
    ::testing::Values(
        RefusedPeerCase{"theBridgeItself",
                        [](TestHttpServer&, TestHttpServer& bridge) { return bridge.url("/api/v1/tasks"); }, true},
        RefusedPeerCase{"redirectToTheBridge",
                        [](TestHttpServer& downloads, TestHttpServer& bridge) {
                            downloads.addRedirect("/go", bridge.url("/api/v1/tasks"));
                            return downloads.url("/go");
                        },
                        true},
        RefusedPeerCase{"redirectToTheBridgeByName",
                        [](TestHttpServer& downloads, TestHttpServer& bridge) {
                            downloads.addRedirect("/go", bridge.urlWithHost("localhost", "/api/v1/tasks"));
                            return downloads.url("/go");
                        },
                        true},
        RefusedPeerCase{"redirectToTheBridgeOnTheUnspecifiedAddress",
                        [](TestHttpServer& downloads, TestHttpServer& bridge) {
                            downloads.addRedirect("/go", bridge.urlWithHost("0.0.0.0", "/api/v1/tasks"));
                            return downloads.url("/go");
                        },
                        true},
        RefusedPeerCase{"redirectToTheBridgesPortOnTheIPv6Loopback",
                        [](TestHttpServer& downloads, TestHttpServer& bridge) {
                            downloads.addRedirect("/go", bridge.urlWithHost("[::1]", "/api/v1/tasks"));
                            return downloads.url("/go");
                        },
                        true},
        RefusedPeerCase{"secondRedirectToTheBridge",
                        [](TestHttpServer& downloads, TestHttpServer& bridge) {
                            downloads.addRedirect("/go", downloads.url("/again"));
                            downloads.addRedirect("/again", bridge.url("/api/v1/tasks"));
                            return downloads.url("/go");
                        },
                        true},
        RefusedPeerCase{"anotherLoopbackPort",
                        [](TestHttpServer& downloads, TestHttpServer&) { return downloads.url("/file.bin"); }, false},
        RefusedPeerCase{"redirectToAnotherLoopbackPort",
                        [](TestHttpServer& downloads, TestHttpServer&) {
                            downloads.addRedirect("/go", downloads.urlWithHost("localhost", "/file.bin"));
                            return downloads.url("/go");
                        },
                        false}),
    [](const auto& p) { return std::string(p.param.name); });

// Every engine's request goes through the one handle: a reused connection is looked at too.
TEST(RefusedPeerHandleTest, EveryRequestOfAHandleIsChecked) {
    TestHttpServer later;
    later.addFile("/a", servedFile("first"));
    CurlTransferHandle handle;
    HTTPRequest request;
    request.url = later.url("/a");
    auto fetch = [&] {
        std::string body;
        handle.perform(
            request, {}, [](const HTTPResponseHead&) { return true; },
            [&](std::string_view chunk) {
                body.append(chunk);
                return ChunkDisposition::proceed;
            });
        return body;
    };
    EXPECT_EQ(fetch(), "first");
    // The same server, kept alive on the handle, becomes ours.
    RefusedLocalPorts::add(later.port());
    EXPECT_THROW(fetch(), DownloadError);
    RefusedLocalPorts::remove(later.port());
    EXPECT_EQ(fetch(), "first");
    EXPECT_EQ(later.requestCount(), 2u);
}

// Links handed to a program whose connections are not ours to watch are judged by their text:
// refused when they reach the bridge's listener on 127.0.0.1, in any spelling, and only then.
TEST(RefusedListenerTest, OnlySpellingsThatReachTheBridgesListenerAreRefused) {
    constexpr std::uint16_t port = 47613;
    const std::string p = std::to_string(port);
    const std::string other = std::to_string(port + 1);
    EXPECT_FALSE(RefusedLocalPorts::reachesRefusedListener("http://127.0.0.1:" + p + "/api/v1/tasks"))
        << "no port refused yet";
    RefusedLocalPorts::add(port);
    struct Case {
        std::string link;
        bool refused;
    };
    const std::vector<Case> cases{
        {"http://127.0.0.1:" + p + "/api/v1/tasks", true},
        {"http://localhost:" + p + "/api/v1/tasks", true},
        {"HTTP://LocalHost.:" + p + "/", true},
        {"http://bridge.localhost:" + p + "/", true},
        {"http://127.1:" + p + "/", true},
        {"http://2130706433:" + p + "/", true},
        {"http://0x7f000001:" + p + "/", true},
        {"http://0177.0.0.1:" + p + "/", true},
        {"http://0.0.0.0:" + p + "/", true},
        {"http://0:" + p + "/", true},
        {"http://[::ffff:127.0.0.1]:" + p + "/", true},
        {"https://user:pw@127.0.0.1:" + p + "/x?y#z", true},
        // Other sockets: another loopback address, IPv6 loopback, another port, another host.
        {"http://127.0.0.2:" + p + "/api/v1/tasks", false},
        {"http://[::1]:" + p + "/", false},
        {"http://127.0.0.1:" + other + "/", false},
        {"http://127.0.0.1/", false},
        {"http://example.com:" + p + "/", false},
        {"not a link", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(RefusedLocalPorts::reachesRefusedListener(c.link), c.refused);
        if (c.refused) {
            try {
                RefusedLocalPorts::refuseLinkToRefusedListener(c.link);
                ADD_FAILURE() << "not refused";
            } catch (const DownloadError& e) {
                EXPECT_EQ(e.kind(), DownloadError::Kind::invalidURL);
                EXPECT_NE(e.text().find("browser bridge"), std::string::npos) << e.text();
            }
        } else {
            EXPECT_NO_THROW(RefusedLocalPorts::refuseLinkToRefusedListener(c.link));
        }
    }
    RefusedLocalPorts::remove(port);
}

}  // namespace
}  // namespace fetchwell::test
