// What the New Download sheet submits, downloaded for real: the request its form builds goes
// through the view model and the coordinator to the loopback server.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "app/forms/NewDownloadSheetForm.h"
#include "kit/format/ZanthChecksum.h"
#include "tests/app/viewmodel/ViewModelHarness.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TestHttpServer.h"

namespace fetchwell::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string payload(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131 + i / 997) & 0xFF);
    return body;
}

std::string sha256Of(const std::string& bytes) {
    const fs::path file = makeTempDir("expected") / "bytes";
    writeFile(file, bytes);
    return zanth::ZanthChecksum::sha256(file);
}

// Submits the form as Start does and waits for the new task's run to end.
DownloadTaskRecord startAndWait(ViewModelHarness& h, const NewDownloadFormState& form) {
    std::set<std::string> known;
    for (const auto& t : h.coordinator->currentTasks()) known.insert(t.id.uuidString());
    h.vm->enqueue(form.request(), false);
    std::optional<DownloadTaskRecord> added;
    EXPECT_TRUE(pumpUntil([&] {
        for (const auto& t : h.coordinator->currentTasks()) {
            if (!known.contains(t.id.uuidString())) added = t;
        }
        return added.has_value();
    }));
    if (!added) return {};
    return h.waitFor(added->id, [&](const DownloadTaskRecord& r) {
        return !h.coordinator->isRunning(r.id) &&
               (r.status == DownloadStatus::completed || r.status == DownloadStatus::failed);
    });
}

TEST(ViewModelSheetDownloads, BasicCredentialsFromTheFormOpenAProtectedFile) {
    TestHttpServer server;
    const std::string body = payload(300'000);
    ServedFile file{.content = body};
    file.requiredAuthorization = "Basic YWxpY2U6czNjOnJldCB3w7ZyZA==";  // alice / "s3c:ret wörd"
    server.addFile("/private/report.bin", file);
    ViewModelHarness::Config config;
    config.runDownloads = true;
    ViewModelHarness h(config);

    const struct Case {
        const char* user;
        const char* password;
        bool completes;
    } cases[] = {
        {"", "", false},
        {"alice", "wrong", false},
        {"alice", "s3c:ret wörd", true},
    };
    int attempt = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " / " + c.password);
        const std::string link = server.url("/private/report.bin") + "?try=" + std::to_string(++attempt);
        NewDownloadFormState form = NewDownloadFormState::make(link, h.vm->settings());
        form.showAdvancedAuthProxy = true;
        form.basicAuthUsername = c.user;
        form.basicAuthPassword = c.password;
        ASSERT_TRUE(form.startEnabled(zanth::ZanthLanguage::en));

        const auto done = startAndWait(h, form);
        if (!c.completes) {
            EXPECT_EQ(done.status, DownloadStatus::failed);
            continue;
        }
        ASSERT_EQ(done.status, DownloadStatus::completed) << ::testing::PrintToString(h.coordinator->logs(done.id));
        ASSERT_TRUE(done.finalFilePath);
        EXPECT_EQ(zanth::ZanthChecksum::sha256(*done.finalFilePath), sha256Of(body));
    }
}

// microsocks with a password tells the routes apart: through the override that refuses the
// password nothing reaches the server, where a direct download would have succeeded.
TEST(ViewModelSheetDownloads, ProxyOverrideFromTheFormCarriesTheDownload) {
    auto socks = MicrosocksPeer::start(makeTempDir("socks"));
    if (!socks) GTEST_SKIP() << "microsocks is needed (scripts/install-deps.sh --tests)";
    const std::string refused = "socks5h://fetch:wrong@" + socks->proxyURL.substr(socks->proxyURL.find('@') + 1);
    TestHttpServer server;
    const std::string body = payload(200'000);
    server.addFile("/via/proxy.bin", ServedFile{.content = body});
    ViewModelHarness::Config config;
    config.runDownloads = true;
    ViewModelHarness h(config);

    const struct Case {
        const char* name;
        std::string proxy;
        bool completes;
    } cases[] = {
        {"refusing proxy", refused, false},
        {"proxy", socks->proxyURL, true},
    };
    int attempt = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearLog();
        NewDownloadFormState form = NewDownloadFormState::make(
            server.url("/via/proxy.bin") + "?try=" + std::to_string(++attempt), h.vm->settings());
        form.showAdvancedAuthProxy = true;
        form.overrideProxyURL = c.proxy;
        ASSERT_TRUE(form.startEnabled(zanth::ZanthLanguage::en));

        const auto done = startAndWait(h, form);
        if (!c.completes) {
            EXPECT_EQ(done.status, DownloadStatus::failed);
            EXPECT_EQ(server.requestCount(), 0u);
            continue;
        }
        ASSERT_EQ(done.status, DownloadStatus::completed) << ::testing::PrintToString(h.coordinator->logs(done.id));
        EXPECT_GE(server.requestCount(), 1u);
        EXPECT_EQ(zanth::ZanthChecksum::sha256(*done.finalFilePath), sha256Of(body));
    }
}

}  // namespace
}  // namespace fetchwell::test
