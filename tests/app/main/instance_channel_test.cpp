#include "app/main/InstanceChannel.h"

#include "tests/support/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// --- Folders ---------------------------------------------------------------------------------

TEST(InstanceFolder, IsMadePrivateAndNeverTakesOverAnOpenOrLinkedFolder) {
    const fs::path base = test::makeTempDir("folders");

    const PrivateFolder made = ensurePrivateFolder(base / "fresh");
    ASSERT_TRUE(made.path) << made.error;
    EXPECT_EQ(modeOf(base / "fresh"), 0700u);
    EXPECT_TRUE(ensurePrivateFolder(base / "fresh").path) << "an existing private folder is used again";

    fs::create_directory(base / "open");
    fs::permissions(base / "open", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
    const PrivateFolder open = ensurePrivateFolder(base / "open");
    EXPECT_FALSE(open.path);
    EXPECT_NE(open.error.find("0700"), std::string::npos) << open.error;
    EXPECT_EQ(modeOf(base / "open"), 0750u) << "a refused folder is left as it was";

    fs::create_directory_symlink(base / "fresh", base / "link");
    EXPECT_FALSE(ensurePrivateFolder(base / "link").path) << "a link could be pointed anywhere later";

    test::writeFile(base / "file", "x");
    EXPECT_FALSE(ensurePrivateFolder(base / "file").path);
    EXPECT_FALSE(ensurePrivateFolder(base / "missing" / "deeper").path);
}

TEST(InstanceFolder, LivesInThePrivateRuntimeFolderElseInAPrivateTemporaryOne) {
    const fs::path base = test::makeTempDir("runtime-choice");
    const fs::path runtime = base / "runtime";
    const fs::path temporary = base / "tmp";
    fs::create_directories(runtime);
    fs::create_directories(temporary);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    test::ScopedEnv tmp("TMPDIR", temporary.string());
    const fs::path fallback = temporary / ("fetchwell-" + std::to_string(::getuid()));

    {
        test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.string());
        EXPECT_EQ(instanceFolder().path, runtime / "fetchwell");
        EXPECT_EQ(modeOf(runtime / "fetchwell"), 0700u);
    }
    {
        test::ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
        EXPECT_EQ(instanceFolder().path, fallback);
        EXPECT_EQ(modeOf(fallback), 0700u);
    }
    {
        test::ScopedEnv env("XDG_RUNTIME_DIR", "relative/runtime");
        EXPECT_EQ(instanceFolder().path, fallback);
    }
    {
        fs::permissions(runtime, fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::replace);
        test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.string());
        EXPECT_EQ(instanceFolder().path, fallback) << "a runtime folder others can enter is not used";
    }
    {
        // The fallback was opened up (or planted by someone): refused, not repaired.
        fs::permissions(fallback, fs::perms::owner_all | fs::perms::others_all, fs::perm_options::replace);
        test::ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
        const PrivateFolder refused = instanceFolder();
        EXPECT_FALSE(refused.path);
        EXPECT_FALSE(refused.error.empty());
    }
}

// --- Messages and the lock -------------------------------------------------------------------

TEST(InstanceMessage, RoundTripsAndRefusesWhatTheSenderCouldNotHaveMeant) {
    InstanceMessage message;
    message.urls = {"https://a.example/x?y=1&z=\"q\"", "fetchwell://open", "\xC3\xA7"};
    message.files = {"/home/u/links.txt", "/tmp/with\nnewline.txt"};
    const std::string line = encodeInstanceMessage(message);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line, whatever the paths hold";
    const auto decoded = decodeInstanceMessage(line);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->urls, message.urls);
    EXPECT_EQ(decoded->files, message.files);

    EXPECT_FALSE(decoded->activate);
    message.activate = true;
    const auto activating = decodeInstanceMessage(encodeInstanceMessage(message));
    ASSERT_TRUE(activating);
    EXPECT_TRUE(activating->activate);

    const auto empty = decodeInstanceMessage("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->urls.empty() && empty->files.empty());
    EXPECT_FALSE(empty->activate) << "an older sender's message raises nothing";

    for (const char* bad :
         {"", "null", "[]", "\"x\"", "{\"urls\":\"x\"}", "{\"urls\":[1]}", "{\"files\":[\"rel/a.txt\"]}",
          "{\"files\":[\"/a\\u0000b\"]}", "{\"urls\":[\"a\"]", "{\"urls\":[null]}", "{\"activate\":1}",
          "{\"activate\":\"true\"}", "{\"activate\":null}"}) {
        EXPECT_FALSE(decodeInstanceMessage(bad)) << bad;
    }
}

TEST(InstanceLock, OneHolderAtATimeAndFreedWithIt) {
    const fs::path lockFile = test::makeTempDir("lock") / "instance.lock";
    std::string error;
    auto first = InstanceLock::tryAcquire(lockFile, &error);
    ASSERT_TRUE(first) << error;
    EXPECT_FALSE(InstanceLock::tryAcquire(lockFile, &error));
    EXPECT_TRUE(error.empty()) << "held elsewhere is not an error: " << error;
    first.reset();
    EXPECT_TRUE(InstanceLock::tryAcquire(lockFile));

    EXPECT_FALSE(InstanceLock::tryAcquire(lockFile.parent_path() / "missing" / "x.lock", &error));
    EXPECT_FALSE(error.empty());
}

// --- Server and client -----------------------------------------------------------------------

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "instance_channel_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs `work` on another thread while this one serves Qt's events, as the running instance does.
template <typename Work>
auto whileServing(Work work) {
    application();
    auto result = std::async(std::launch::async, std::move(work));
    while (result.wait_for(5ms) != std::future_status::ready) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    return result.get();
}

// A raw client that sends `bytes` (maybe no newline) and returns what it hears before the close.
std::string rawExchange(const fs::path& socketPath, const std::string& bytes, std::chrono::milliseconds limit) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "<no connection>";
    }
    timeval timeout{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string heard;
    char buffer[64];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            if (n < 0) heard += "<timeout>";
            break;
        }
        heard.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return heard;
}

class InstanceServerTest : public ::testing::Test {
protected:
    void SetUp() override { application(); }

    InstanceServer::Options quick() {
        InstanceServer::Options options;
        options.timeout = 400ms;
        options.maxBytes = 4096;
        return options;
    }

    fs::path folder = test::makeTempDir("instance");
    fs::path socketPath = folder / "instance";
    std::vector<InstanceMessage> received;
    InstanceServer::Handler record = [this](InstanceMessage message) { received.push_back(std::move(message)); };
};

TEST_F(InstanceServerTest, AForwardedMessageReachesTheHandlerAndIsConfirmed) {
    InstanceServer server(socketPath, record, quick());
    std::string error;
    ASSERT_TRUE(server.listen(&error)) << error;
    EXPECT_EQ(modeOf(socketPath) & 077, 0u) << "the socket is for this user only";

    InstanceMessage message{{"https://a.example/x", "fetchwell://open"}, {"/home/u/a.txt"}};
    const ForwardOutcome outcome =
        whileServing([&] { return forwardToRunningInstance(socketPath, message, 5s, &error); });
    EXPECT_EQ(outcome, ForwardOutcome::delivered) << error;
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].urls, message.urls);
    EXPECT_EQ(received[0].files, message.files);

    server.close();
    EXPECT_FALSE(fs::exists(socketPath)) << "closing removes the socket file";
    EXPECT_EQ(forwardToRunningInstance(socketPath, message, 200ms), ForwardOutcome::noInstance);
}

TEST_F(InstanceServerTest, OversizedGarbledAndSilentClientsAreDroppedAndTheNextIsServed) {
    InstanceServer server(socketPath, record, quick());
    ASSERT_TRUE(server.listen());

    const std::string oversized(5000, 'a');  // no newline within the bound
    EXPECT_EQ(whileServing([&] { return rawExchange(socketPath, oversized, 3s); }), "bad\n");
    EXPECT_EQ(whileServing([&] { return rawExchange(socketPath, "{\"files\":[\"relative.txt\"]}\n", 3s); }), "bad\n");
    EXPECT_EQ(whileServing([&] { return rawExchange(socketPath, "not json\n", 3s); }), "bad\n");

    // Half a message and then nothing: cut off after the server's timeout, unanswered.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(whileServing([&] { return rawExchange(socketPath, "{\"urls\":[", 5s); }), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_TRUE(received.empty());

    // Too large for the bound even before it is sent: refused on our side.
    std::string error;
    InstanceMessage huge;
    huge.urls.push_back(std::string(maxInstanceMessageBytes, 'u'));
    EXPECT_EQ(forwardToRunningInstance(socketPath, huge, 1s, &error), ForwardOutcome::refused);

    InstanceMessage message{{"https://a.example/after"}, {}};
    EXPECT_EQ(whileServing([&] { return forwardToRunningInstance(socketPath, message, 5s, &error); }),
              ForwardOutcome::delivered)
        << error;
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].urls, message.urls);
}

TEST_F(InstanceServerTest, ASocketLeftByAnInstanceThatDiedIsReplaced) {
    // A socket file nobody listens on any more, as a killed instance leaves it.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ASSERT_TRUE(fs::exists(socketPath));
    EXPECT_EQ(forwardToRunningInstance(socketPath, {}, 500ms), ForwardOutcome::noInstance);

    InstanceServer server(socketPath, record, quick());
    std::string error;
    ASSERT_TRUE(server.listen(&error)) << error;
    EXPECT_EQ(whileServing([&] { return forwardToRunningInstance(socketPath, {}, 5s, &error); }),
              ForwardOutcome::delivered)
        << error;
}

TEST_F(InstanceServerTest, TheFirstClaimHoldsTheLockAndALaterOneHandsOver) {
    const InstanceMessage message{{"https://a.example/later"}, {"/tmp/later.txt"}};
    InstanceClaim first = claimInstance(folder, {}, 2s);
    ASSERT_TRUE(first.lock) << first.error;
    EXPECT_FALSE(first.forwarded);

    // The holder is not listening yet (it is starting): the later start waits for it.
    InstanceServer server(socketPath, record, quick());
    auto later = std::async(std::launch::async, [&] { return claimInstance(folder, message, 20s); });
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(server.listen());
    while (later.wait_for(5ms) != std::future_status::ready) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const InstanceClaim claim = later.get();
    EXPECT_TRUE(claim.forwarded) << claim.error;
    EXPECT_FALSE(claim.lock);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].files, message.files);

    // A holder that never answers: the later start gives up within its patience, with a reason.
    server.close();
    const auto start = std::chrono::steady_clock::now();
    const InstanceClaim stuck = claimInstance(folder, message, 600ms);
    EXPECT_FALSE(stuck.lock);
    EXPECT_FALSE(stuck.forwarded);
    EXPECT_FALSE(stuck.error.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    // Once the holder is gone, the next start becomes the instance.
    first.lock.reset();
    EXPECT_TRUE(claimInstance(folder, message, 2s).lock);
}

// Two starts whose runtime folders differ still meet at the state folder: the later one hands
// its links to the owner through the socket the owner wrote down, else names the owner and ends.
TEST_F(InstanceServerTest, OneOwnerPerStateFolderWhateverTheRuntimeFolder) {
    const fs::path stateFolder = test::makeTempDir("state");
    const fs::path otherSocket = test::makeTempDir("other-runtime") / "instance";
    const InstanceMessage message{{"https://a.example/elsewhere"}, {}};

    InstanceClaim owner = claimStateFolder(stateFolder, socketPath, {});
    ASSERT_TRUE(owner.lock) << owner.error;
    const auto holder = decodeStateFolderHolder(test::readFile(stateFolder / std::string(stateFolderLockName)));
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->pid, static_cast<long>(::getpid()));
    EXPECT_EQ(holder->socketPath, socketPath);

    // The owner does not answer: the later start ends with the folder and the owner's pid.
    const InstanceClaim refused = claimStateFolder(stateFolder, otherSocket, message, 500ms);
    EXPECT_FALSE(refused.lock);
    EXPECT_FALSE(refused.forwarded);
    EXPECT_NE(refused.error.find(stateFolder.string()), std::string::npos) << refused.error;
    EXPECT_NE(refused.error.find("pid " + std::to_string(::getpid())), std::string::npos) << refused.error;

    // The owner answers: the links go to it.
    InstanceServer server(socketPath, record, quick());
    ASSERT_TRUE(server.listen());
    auto later = std::async(std::launch::async, [&] { return claimStateFolder(stateFolder, otherSocket, message); });
    while (later.wait_for(5ms) != std::future_status::ready) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const InstanceClaim handed = later.get();
    EXPECT_TRUE(handed.forwarded) << handed.error;
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].urls, message.urls);

    owner.lock.reset();
    EXPECT_TRUE(claimStateFolder(stateFolder, otherSocket, message).lock);
}

TEST(StateFolderHolder, ReadsOnlyAPidAndAnAbsoluteSocketPath) {
    EXPECT_EQ(decodeStateFolderHolder("42\n/run/user/1/fetchwell/instance\n")->pid, 42);
    EXPECT_EQ(decodeStateFolderHolder("42\n\n")->socketPath, fs::path());
    for (const char* text : {"", "\n/x\n", "4x2\n/x\n", "42\nrelative\n", "42"}) {
        EXPECT_FALSE(decodeStateFolderHolder(text)) << text;
    }
}

}  // namespace
}  // namespace fetchwell
