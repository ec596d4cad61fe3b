#include "app/main/InstanceChannel.h"
#include "app/handover/InstanceClaim.h"
#include "app/handover/InstanceFolder.h"
#include "app/handover/InstanceHandOver.h"
#include "app/main/StateFolder.h"

#include "kit/platform/UniqueFd.h"
#include "tests/app/main/AnotherUser.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <future>
#include <poll.h>
#include <thread>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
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

TEST(InstanceFolder, LivesInThePrivateRuntimeFolderElseInTheUsersOwnCache) {
    const fs::path base = test::makeTempDir("runtime-choice");
    const fs::path runtime = base / "runtime";
    const fs::path temporary = base / "tmp";
    const fs::path cache = base / "cache";
    fs::create_directories(runtime);
    fs::create_directories(temporary);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    test::ScopedEnv tmp("TMPDIR", temporary.string());
    test::ScopedEnv cacheHome("XDG_CACHE_HOME", cache.string());
    const fs::path fallback = cache / "Fetchwell" / "instance";
    // What anyone could make in the shared temporary folder before the user's first start.
    const fs::path planted = temporary / ("fetchwell-" + std::to_string(::getuid()));
    fs::create_directory(planted);
    fs::permissions(planted, fs::perms::all, fs::perm_options::replace);

    {
        test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.string());
        EXPECT_EQ(instanceFolder().path, runtime / "fetchwell");
        EXPECT_EQ(modeOf(runtime / "fetchwell"), 0700u);
    }
    {
        test::ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
        const PrivateFolder folder = instanceFolder();
        EXPECT_EQ(folder.path, fallback) << folder.error;
        EXPECT_EQ(modeOf(fallback), 0700u);
        EXPECT_EQ(modeOf(cache / "Fetchwell"), 0700u) << "a cache folder made for it is private too";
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
        // The fallback was opened up: refused, not repaired.
        fs::permissions(fallback, fs::perms::owner_all | fs::perms::others_all, fs::perm_options::replace);
        test::ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
        const PrivateFolder refused = instanceFolder();
        EXPECT_FALSE(refused.path);
        EXPECT_FALSE(refused.error.empty());
    }
    {
        // A cache path too long for a socket name: the private folder in the temporary one.
        const fs::path deep = base / std::string(120, 'c');
        test::ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
        test::ScopedEnv longCache("XDG_CACHE_HOME", deep.string());
        fs::remove(planted);
        EXPECT_EQ(instanceFolder().path, planted);
        EXPECT_EQ(modeOf(planted), 0700u);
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

sockaddr_un unixAddress(const fs::path& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    return address;
}

// A socket at `socketPath` that takes connections into its queue, as another process would make
// it; -1 when it cannot be made. Closed, it leaves the file behind with nobody listening.
int listeningSocketAt(const fs::path& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = unixAddress(socketPath);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether a client at `path` lands in the queue of the listening socket `listener`.
bool reachesListener(const fs::path& path, int listener) {
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = unixAddress(path);
    const bool connected = ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    pollfd queued{listener, POLLIN, 0};
    const bool arrived = ::poll(&queued, 1, 0) == 1;
    ::close(client);
    return connected && arrived;
}

// A raw client that sends `bytes` (maybe no newline) and returns what it hears before the close.
std::string rawExchange(const fs::path& socketPath, const std::string& bytes, std::chrono::milliseconds limit) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = unixAddress(socketPath);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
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
    InstanceServer::Handler record = [this](InstanceMessage message, InstanceServer::Reply reply) {
        received.push_back(std::move(message));
        reply(std::nullopt);
    };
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

    // Half a message and then nothing: cut off after the server's timeout, unanswered (never
    // left to our own minute's wait, which would read "<timeout>").
    EXPECT_EQ(whileServing([&] { return rawExchange(socketPath, "{\"urls\":[", 60s); }), "");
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
    const int dead = listeningSocketAt(socketPath);
    ASSERT_GE(dead, 0);
    ::close(dead);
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
    const InstanceClaim stuck = claimInstance(folder, message, 600ms);
    EXPECT_FALSE(stuck.lock);
    EXPECT_FALSE(stuck.forwarded);
    EXPECT_FALSE(stuck.error.empty());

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

    StateFolderClaim owner = claimStateFolder(stateFolder, socketPath, {});
    ASSERT_TRUE(owner.lock) << owner.error;
    const auto holder = decodeStateFolderHolder(test::readFile(stateFolder / std::string(stateFolderLockName)));
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->pid, static_cast<long>(::getpid()));
    EXPECT_EQ(holder->socketPath, socketPath);

    // The owner does not answer: the later start ends with the folder and the owner's pid.
    const StateFolderClaim refused = claimStateFolder(stateFolder, otherSocket, message, 500ms);
    EXPECT_FALSE(refused.lock);
    EXPECT_FALSE(refused.forwarded);
    EXPECT_NE(refused.error.find(stateFolder.string()), std::string::npos) << refused.error;
    EXPECT_NE(refused.error.find("pid " + std::to_string(::getpid())), std::string::npos) << refused.error;

    // The owner answers: the links go to it.
    InstanceServer server(socketPath, record, quick());
    ASSERT_TRUE(server.listen());
    auto later = std::async(std::launch::async, [&] { return claimStateFolder(stateFolder, otherSocket, message); });
    while (later.wait_for(5ms) != std::future_status::ready) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const StateFolderClaim handed = later.get();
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

// --- The state folder's lock ------------------------------------------------------------------

template <typename Condition>
bool pumpUntilHolds(Condition condition, std::chrono::milliseconds limit = test::kStatePatience) {
    application();
    return test::waitUntil(
        [&] {
            if (condition()) return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            return false;
        },
        limit, std::chrono::milliseconds(0));
}

// Whether a start from another session could take the state folder now (it hands nothing over:
// the holder's socket is not listening).
bool secondStartGetsIn(const fs::path& stateFolder) {
    const fs::path otherSocket = stateFolder.parent_path() / "other-session" / "instance";
    StateFolderClaim claim = claimStateFolder(stateFolder, otherSocket, {}, 0ms);
    EXPECT_FALSE(claim.forwarded);
    return claim.lock != nullptr;
}

// Another Fetchwell of the user, in a process of its own, that claims the state folder and keeps
// it until it is let go.
std::unique_ptr<test::HoldingProcess> fetchwellHolding(const fs::path& stateFolder) {
    return std::make_unique<test::HoldingProcess>(
        [&stateFolder] {
            StateFolderClaim claim = claimStateFolder(stateFolder, stateFolder.parent_path() / "child-socket", {}, 0ms);
            // Kept until the process ends.
            return claim.lock.release() ? 'y' : 'n';
        },
        test::HoldingProcess::As::thisUser);
}

// Whatever happens to the note file beside state.json, the folder stays with its holder.
TEST(StateFolderLock, OnlyTheHolderEndingLetsASecondStartIn) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> disturb;
    };
    const Case cases[] = {
        {"untouched", [](const fs::path&) {}},
        {"note deleted", [](const fs::path& folder) { fs::remove(folder / std::string(stateFolderLockName)); }},
        {"note replaced by a rename",
         [](const fs::path& folder) {
             test::writeFile(folder / "elsewhere", "1\n/nowhere\n");
             fs::rename(folder / "elsewhere", folder / std::string(stateFolderLockName));
         }},
        {"note made a folder",
         [](const fs::path& folder) {
             fs::remove(folder / std::string(stateFolderLockName));
             fs::create_directory(folder / std::string(stateFolderLockName));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = test::makeTempDir("state-lock") / "Fetchwell";
        StateFolderClaim owner = claimStateFolder(folder, folder.parent_path() / "instance", {}, 0ms);
        ASSERT_TRUE(owner.lock) << owner.error;
        c.disturb(folder);
        EXPECT_FALSE(secondStartGetsIn(folder));
        owner.lock.reset();
        std::error_code ignored;
        fs::remove_all(folder / std::string(stateFolderLockName), ignored);
        EXPECT_TRUE(secondStartGetsIn(folder)) << "the holder has ended";
    }
}

// A note taken away is written again, so a start from another session still finds the holder.
TEST(StateFolderLock, ANoteTakenAwayIsWrittenAgainForTheNextStart) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& note)> disturb;
    };
    const Case cases[] = {
        {"untouched", [](const fs::path&) {}},
        {"deleted", [](const fs::path& note) { fs::remove(note); }},
        {"replaced by a rename",
         [](const fs::path& note) {
             test::writeFile(note.parent_path() / "stray", "1\n/nowhere\n");
             fs::rename(note.parent_path() / "stray", note);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = test::makeTempDir("state-note") / "Fetchwell";
        const fs::path note = folder / std::string(stateFolderLockName);
        const StateFolderHolder us{static_cast<long>(::getpid()), folder.parent_path() / "instance"};
        StateFolderClaim owner = claimStateFolder(folder, us.socketPath, {}, 0ms);
        ASSERT_TRUE(owner.lock) << owner.error;
        c.disturb(note);
        EXPECT_TRUE(owner.lock->restoreNote(note, encodeStateFolderHolder(us)));
        const auto holder = decodeStateFolderHolder(test::readFile(note));
        ASSERT_TRUE(holder);
        EXPECT_EQ(holder->pid, us.pid);
        EXPECT_EQ(holder->socketPath, us.socketPath);
        EXPECT_FALSE(secondStartGetsIn(folder));
    }
}

TEST(StateFolderLock, HeldByAnotherProcessOrAnOlderProgramUntilItEnds) {
    {
        const fs::path folder = test::makeTempDir("state-peer") / "Fetchwell";
        const auto child = fetchwellHolding(folder);
        ASSERT_EQ(child->answer(), 'y');
        EXPECT_FALSE(secondStartGetsIn(folder));
        child->end();
        EXPECT_TRUE(secondStartGetsIn(folder)) << "freed with the process that held it";
    }
    {
        // An older Fetchwell locks only the note file.
        const fs::path folder = test::makeTempDir("state-older") / "Fetchwell";
        fs::create_directories(folder);
        const int older =
            ::open((folder / std::string(stateFolderLockName)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(older, 0);
        ASSERT_EQ(::flock(older, LOCK_EX | LOCK_NB), 0);
        EXPECT_FALSE(secondStartGetsIn(folder));
        ::close(older);
        EXPECT_TRUE(secondStartGetsIn(folder));
    }
}

// Every spelling of the folder meets the one path lock, which holds even after the folder itself
// was moved away (so the folder's own lock no longer decides).
TEST(StateFolderLock, EverySpellingOfTheFolderMeetsOnePathLock) {
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path& base)> spell;
    };
    const Case cases[] = {
        {"as written", [](const fs::path& base) { return base / "real" / "Fetchwell"; }},
        {"with a trailing /",
         [](const fs::path& base) { return fs::path((base / "real" / "Fetchwell").string() + "/"); }},
        {"with ..", [](const fs::path& base) { return base / "real" / "sub" / ".." / "Fetchwell"; }},
        {"through a link of the user's", [](const fs::path& base) { return base / "link" / "Fetchwell"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base = test::makeTempDir("spelled");
        fs::create_directories(base / "real" / "sub");
        fs::create_directory_symlink(base / "real", base / "link");
        const fs::path folder = base / "real" / "Fetchwell";
        StateFolderClaim owner = claimStateFolder(folder, base / "instance", {}, 0ms);
        ASSERT_TRUE(owner.lock) << owner.error;
        fs::rename(folder, base / "real" / "Fetchwell.moved");
        const fs::path other = base / "other-session" / "instance";
        EXPECT_FALSE(claimStateFolder(c.spell(base), other, {}, 0ms).lock) << "the path stays its owner's";
        owner.lock.reset();
        EXPECT_TRUE(claimStateFolder(c.spell(base), other, {}, 0ms).lock) << "freed with its owner";
    }
}

// The name the path lock once was, in the abstract socket space, which any local user could bind.
zanth::UniqueFd bindFormerPathName(const fs::path& folder, uid_t owner) {
    const std::string path = fs::absolute(folder).lexically_normal().string();
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : path) hash = (hash ^ c) * 1099511628211ull;
    char name[64];
    const int length = std::snprintf(name, sizeof name, "%cfetchwell-state-%u-%016llx", '\0',
                                     static_cast<unsigned>(owner), static_cast<unsigned long long>(hash));
    zanth::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name, static_cast<std::size_t>(length));
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + static_cast<std::size_t>(length));
    if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), size) != 0) return {};
    return fd;
}

// Without a runtime folder and with a cache path too long for a socket, the instance's folder is
// in the shared temporary folder: another user who put something at fetchwell-<uid> first does
// not keep Fetchwell from starting, and a later start looks in the same places and finds it.
// The other user works in that folder, entered before it became that user, so the folders above
// it (the machine's, outside the sandbox) need not let others pass.
TEST_F(InstanceServerTest, AnotherUsersNameInTheTemporaryFolderDoesNotKeepFetchwellFromStarting) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    struct Case {
        const char* name;
        std::function<bool(const char* name)> plant;  // as the other user, in the temporary folder
    };
    const Case cases[] = {
        {"a folder open to everyone",
         [](const char* name) { return ::mkdir(name, 0777) == 0 && ::chmod(name, 0777) == 0; }},
        {"a folder closed to us", [](const char* name) { return ::mkdir(name, 0700) == 0; }},
        {"a link", [](const char* name) { return ::symlink("/", name) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        received.clear();
        const fs::path temporary = test::makeTempDir("shared-tmp");
        ASSERT_EQ(::chmod(temporary.c_str(), 01777), 0);
        test::ScopedEnv tmp("TMPDIR", temporary.string());
        test::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
        test::ScopedEnv cache("XDG_CACHE_HOME", (test::makeTempDir("long-cache") / std::string(120, 'c')).string());
        const std::string usualName = "fetchwell-" + std::to_string(::getuid());
        const fs::path usual = temporary / usualName;
        auto planted = [&] { return c.plant(usualName.c_str()) ? 'y' : 'n'; };
        test::HoldingProcess other(planted, test::HoldingProcess::As::anotherUser, temporary);
        ASSERT_EQ(other.answer(), 'y');
        struct stat plantedStat {};
        ASSERT_EQ(::lstat(usual.c_str(), &plantedStat), 0);
        ASSERT_NE(plantedStat.st_uid, ::getuid()) << "not another user's";

        const PrivateFolder first = instanceFolder();
        ASSERT_TRUE(first.path) << first.error;
        EXPECT_NE(*first.path, usual);
        EXPECT_EQ(first.path->parent_path(), temporary);
        EXPECT_TRUE(isPrivateFolderOfOurs(*first.path));

        // The running instance listens there; a later start finds it and hands its links over.
        InstanceClaim holder = claimInstance(*first.path, {}, 1s);
        ASSERT_TRUE(holder.lock) << holder.error;
        InstanceServer server(*first.path / std::string(instanceSocketName), record, quick());
        ASSERT_TRUE(server.listen());
        const PrivateFolder second = instanceFolder();
        ASSERT_EQ(second.path, first.path) << second.error;
        const InstanceMessage message{{"https://a.example/second-start"}, {}};
        auto later = std::async(std::launch::async, [&] { return claimInstance(*second.path, message, 20s); });
        ASSERT_TRUE(pumpUntilHolds([&] { return later.wait_for(0ms) == std::future_status::ready; }));
        const InstanceClaim handed = later.get();
        EXPECT_TRUE(handed.forwarded) << handed.error;
        EXPECT_EQ(received.size(), 1u);
        server.close();
        holder.lock.reset();

        // A cleaner of old files took it: made again at its name, unless another user took that since.
        fs::remove_all(*first.path);
        EXPECT_EQ(instanceFolder().path, first.path);
        fs::remove_all(*first.path);
        test::HoldingProcess squatter([&] { return ::mkdir(first.path->filename().c_str(), 0777) == 0 ? 'y' : 'n'; },
                                      test::HoldingProcess::As::anotherUser, temporary);
        ASSERT_EQ(squatter.answer(), 'y');
        const PrivateFolder third = instanceFolder();
        ASSERT_TRUE(third.path) << third.error;
        EXPECT_NE(*third.path, *first.path);
        EXPECT_NE(*third.path, usual);
        EXPECT_TRUE(isPrivateFolderOfOurs(*third.path));
        EXPECT_EQ(instanceFolder().path, third.path);
    }
}

// Another local user can neither take the state folder's lock nor keep a start out by taking a
// name first: the user's start still owns the folder.
TEST(StateFolderLock, AnotherUserCannotKeepTheUserFromTheStateFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const fs::path folder = test::makeTempDir("state-other-user") / "Fetchwell";
    fs::create_directories(folder);
    const std::optional<fs::path> lockFile = stateFolderPathLockFile(folder);
    ASSERT_TRUE(lockFile);
    const uid_t user = ::getuid();
    test::HoldingProcess other([&] {
        const zanth::UniqueFd squatted = bindFormerPathName(folder, user);
        const int taken = ::open(lockFile->c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        return !squatted ? 'b' : taken >= 0 ? 'o' : 'y';
    });
    EXPECT_NE(other.answer(), 'o') << "the other user opened the lock file";
    EXPECT_NE(other.answer(), 'b') << "the other user could not bind the name (the test proves nothing)";
    const StateFolderClaim claim = claimStateFolder(folder, folder.parent_path() / "instance", {}, 0ms);
    EXPECT_TRUE(claim.lock) << claim.error;
}

// Only a Fetchwell of the user keeps a start out of the state folder: whatever another user does
// with a folder it can read (or once could), or with a name it can write, it is no Fetchwell of
// ours. A lock a killed Fetchwell left behind is freed with it.
TEST(StateFolderLock, OnlyAFetchwellOfTheUserKeepsAStartOut) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    enum class Other { locksFolder, lockedFolderBeforeItWasClosed, ownsTheNotesName, userFetchwell, killedFetchwell };
    struct Case {
        const char* name;
        mode_t mode;  // the state folder's, as the user made it
        Other other;
        bool owns;
        const char* error;  // part of the refusal
    };
    const Case cases[] = {
        {"another user locks the readable folder", 0755, Other::locksFolder, true, ""},
        {"another user locked it before it was closed", 0755, Other::lockedFolderBeforeItWasClosed, true, ""},
        {"another user's file at the note's name", 0777, Other::ownsTheNotesName, true, ""},
        {"a Fetchwell of the user holds it", 0700, Other::userFetchwell, false, "in use by another Fetchwell"},
        {"a killed Fetchwell's lock is left", 0700, Other::killedFetchwell, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = test::makeTempDir("state-others") / "Fetchwell";
        const fs::path note = folder / std::string(stateFolderLockName);
        fs::create_directories(folder / "bin");
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        // The other user works beside the folder, whatever the folders above let it pass.
        const fs::path beside = folder.parent_path();
        const fs::path noteHere = folder.filename() / std::string(stateFolderLockName);
        std::unique_ptr<test::HoldingProcess> other;
        std::unique_ptr<test::HoldingProcess> userFetchwell;
        switch (c.other) {
            case Other::locksFolder:
            case Other::lockedFolderBeforeItWasClosed:
                other = std::make_unique<test::HoldingProcess>(
                    [&folder] {
                        const int fd = ::open(folder.filename().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                        return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
                    },
                    test::HoldingProcess::As::anotherUser, beside);
                ASSERT_EQ(other->answer(), 'y') << "the other user could not lock the folder (the test proves nothing)";
                if (c.other == Other::lockedFolderBeforeItWasClosed) {
                    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
                    test::writeFile(folder / "state.json", "{}");
                }
                break;
            case Other::ownsTheNotesName:
                other = std::make_unique<test::HoldingProcess>(
                    [&noteHere] {
                        const int fd = ::open(noteHere.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                        return fd >= 0 && ::fchmod(fd, 0666) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
                    },
                    test::HoldingProcess::As::anotherUser, beside);
                ASSERT_EQ(other->answer(), 'y');
                break;
            case Other::userFetchwell:
                userFetchwell = fetchwellHolding(folder);
                ASSERT_EQ(userFetchwell->answer(), 'y');
                break;
            case Other::killedFetchwell: {
                const pid_t killed = ::fork();
                ASSERT_GE(killed, 0);
                if (killed == 0) {
                    const StateFolderClaim claim = claimStateFolder(folder, folder.parent_path() / "killed", {}, 0ms);
                    ::_exit(claim.lock ? (::raise(SIGKILL), 1) : 2);
                }
                int status = 0;
                ASSERT_EQ(::waitpid(killed, &status, 0), killed);
                ASSERT_TRUE(WIFSIGNALED(status)) << "the killed Fetchwell never held the folder";
                break;
            }
        }
        const StateFolderHolder us{static_cast<long>(::getpid()), folder.parent_path() / "instance"};
        StateFolderClaim claim = claimStateFolder(folder, us.socketPath, {}, 0ms);
        EXPECT_EQ(claim.lock != nullptr, c.owns) << claim.error;
        EXPECT_NE(claim.error.find(c.error), std::string::npos) << claim.error;
        if (claim.lock) {
            const auto holder = decodeStateFolderHolder(test::readFile(note));
            ASSERT_TRUE(holder);
            EXPECT_EQ(holder->pid, us.pid) << "the note names this start";
            EXPECT_FALSE(secondStartGetsIn(folder)) << "and it keeps the next start out";
        }
        if (c.other == Other::ownsTheNotesName) {
            // The stranger still holds its file's lock, which no longer has the name.
            EXPECT_EQ(modeOf(folder), 0700u);
            EXPECT_EQ(fs::symlink_status(note).type(), fs::file_type::regular);
            EXPECT_EQ(modeOf(note), 0600u);
        }
    }
}

// Whatever another user put at the note's name while the user's state folder was open to
// everyone is set aside once the start has closed the folder, without following it or losing
// what it held; the user's own note and a state folder reached through the user's link are
// treated as ever.
TEST(StateFolderLock, AnotherUsersEntryAtTheNotesNameIsSetAsideOnceTheFolderIsClosed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    struct Case {
        const char* name;
        std::function<bool(const fs::path& note)> plant;
        bool byAnotherUser = true;
        bool throughALink = false;   // the state folder is the user's link to the open folder
        const char* keptAside = "";  // a file the other user's folder held, still there beside
    };
    const Case cases[] = {
        {"another user's link to a file of the user's",
         [](const fs::path& note) { return ::symlink("../precious", note.c_str()) == 0; }},
        {"another user's fifo", [](const fs::path& note) { return ::mkfifo(note.c_str(), 0666) == 0; }},
        {"another user's empty folder", [](const fs::path& note) { return ::mkdir(note.c_str(), 0777) == 0; }},
        {"another user's folder with a file in it",
         [](const fs::path& note) {
             return ::mkdir(note.c_str(), 0755) == 0 && ::close(::creat((note / "theirs").c_str(), 0644)) == 0;
         },
         true, false, "theirs"},
        {"the user's own note left open to all",
         [](const fs::path& note) {
             test::writeFile(note, "1\n/nowhere\n");
             return ::chmod(note.c_str(), 0644) == 0;
         },
         false},
        {"another user's file in the folder the user's link leads to",
         [](const fs::path& note) { return ::close(::open(note.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666)) == 0; }, true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base = test::makeTempDir("state-set-aside");
        const fs::path real = base / (c.throughALink ? "real" : "Fetchwell");
        const fs::path folder = base / "Fetchwell";
        const fs::path note = real / std::string(stateFolderLockName);
        test::writeFile(base / "precious", "the user's own");
        fs::create_directories(real);
        ASSERT_EQ(::chmod(real.c_str(), 0777), 0);
        if (c.throughALink) fs::create_directory_symlink(real, folder);
        if (c.byAnotherUser) {
            // From the base folder, whatever the folders above it let the other user pass.
            const fs::path noteHere = real.filename() / std::string(stateFolderLockName);
            test::HoldingProcess other([&] { return c.plant(noteHere) ? 'y' : 'n'; },
                                       test::HoldingProcess::As::anotherUser, base);
            ASSERT_EQ(other.answer(), 'y') << "the other user could not plant it (the test proves nothing)";
        } else {
            ASSERT_TRUE(c.plant(note));
        }

        const StateFolderHolder us{static_cast<long>(::getpid()), base / "instance"};
        StateFolderClaim claim = claimStateFolder(folder, us.socketPath, {}, 0ms);
        EXPECT_TRUE(claim.lock) << claim.error;
        if (!claim.lock) continue;
        EXPECT_EQ(modeOf(real), 0700u) << "nobody else adds anything any more";
        struct stat info {};
        ASSERT_EQ(::lstat(note.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_uid, ::getuid());
        EXPECT_EQ(modeOf(note), 0600u);
        const auto holder = decodeStateFolderHolder(test::readFile(note));
        ASSERT_TRUE(holder);
        EXPECT_EQ(holder->pid, us.pid);
        EXPECT_FALSE(secondStartGetsIn(folder)) << "the note's lock keeps the next start out";
        EXPECT_EQ(test::readFile(base / "precious"), "the user's own") << "nothing was followed";
        EXPECT_EQ(fs::is_symlink(folder), c.throughALink);
        if (*c.keptAside != '\0') {
            const bool kept =
                std::any_of(fs::directory_iterator(real), fs::directory_iterator(),
                            [&c](const fs::directory_entry& entry) { return fs::exists(entry.path() / c.keptAside); });
            EXPECT_TRUE(kept) << "what the other user's folder held was lost";
        }
    }
}

// A note with a second name is some other file of the user's (another user links one in where
// the system lets anyone link to others' files, or a note was linked to the user's state): the
// holder is written in a fresh note and that file keeps what it held. The user's own note with
// one name is locked and written where it is.
TEST(StateFolderLock, ANoteWithASecondNameIsReplacedAndTheFileItNamesIsKept) {
    struct Case {
        const char* name;
        const char* linked;  // relative to the state folder; none: the user's own note
    };
    const Case cases[] = {
        {"a file of the user's beside the folder", "../secret.txt"},
        {"the user's state.json", "state.json"},
        {"the user's own note with one name", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base = test::makeTempDir("state-hard-link");
        const fs::path folder = base / "Fetchwell";
        const fs::path note = folder / std::string(stateFolderLockName);
        fs::create_directories(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
        const std::string precious = "{\"the user's own\": true}\n";
        const fs::path target = c.linked ? (folder / c.linked).lexically_normal() : note;
        test::writeFile(target, c.linked ? precious : "1\n/nowhere\n");
        ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
        if (c.linked) fs::create_hard_link(target, note);
        struct stat before {};
        ASSERT_EQ(::lstat(note.c_str(), &before), 0);

        const StateFolderHolder us{static_cast<long>(::getpid()), base / "instance"};
        StateFolderClaim claim = claimStateFolder(folder, us.socketPath, {}, 0ms);
        ASSERT_TRUE(claim.lock) << claim.error;
        struct stat after {};
        ASSERT_EQ(::lstat(note.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino == before.st_ino, c.linked == nullptr) << "only a note with one name is kept";
        EXPECT_EQ(after.st_nlink, 1u);
        EXPECT_EQ(modeOf(note), 0600u);
        const auto holder = decodeStateFolderHolder(test::readFile(note));
        ASSERT_TRUE(holder);
        EXPECT_EQ(holder->pid, us.pid);
        EXPECT_FALSE(secondStartGetsIn(folder)) << "the fresh note's lock keeps the next start out";
        if (!c.linked) continue;
        EXPECT_EQ(test::readFile(target), precious) << "the linked file was written through";

        // The running holder makes a note taken away again: a second name put there meanwhile is
        // replaced the same way.
        fs::remove(note);
        fs::create_hard_link(target, note);
        EXPECT_TRUE(claim.lock->restoreNote(note, encodeStateFolderHolder(us)));
        EXPECT_EQ(test::readFile(target), precious) << "restoring the note wrote through the linked file";
        ASSERT_EQ(::lstat(note.c_str(), &after), 0);
        EXPECT_EQ(after.st_nlink, 1u);
        EXPECT_EQ(test::readFile(note), encodeStateFolderHolder(us));
    }
}

// The state folder must be the user's own: whoever owns it can put anything at its names and
// read what is written there. One of another user's is refused, by name, at the start and when
// it takes the place of the held folder; the user's own (root's when running as root) is taken
// however it is reached.
TEST(StateFolderLock, AStateFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    const uid_t anotherUser = 65534;
    struct Case {
        const char* name;
        uid_t owner;
        bool withTheirNote = false;
        bool throughALink = false;  // the state folder is the user's link to it
    };
    const Case cases[] = {
        {"another user's folder open to all", anotherUser},
        {"another user's folder with their note in it", anotherUser, true},
        {"another user's folder through the user's link", anotherUser, false, true},
        {"the user's own folder open to all", ::getuid()},
        {"the user's own folder through the user's link", ::getuid(), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base = test::makeTempDir("state-owner");
        const fs::path real = base / (c.throughALink ? "real" : "Fetchwell");
        const fs::path folder = base / "Fetchwell";
        fs::create_directories(real);
        if (c.withTheirNote) {
            test::writeFile(real / std::string(stateFolderLockName), "1\n/nowhere\n");
            ASSERT_EQ(::chown((real / std::string(stateFolderLockName)).c_str(), c.owner, c.owner), 0);
        }
        ASSERT_EQ(::chown(real.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(real.c_str(), 0777), 0);
        if (c.throughALink) fs::create_directory_symlink(real, folder);

        const StateFolderClaim claim = claimStateFolder(folder, base / "instance", {}, 0ms);
        const bool ours = c.owner == ::getuid();
        EXPECT_EQ(claim.lock != nullptr, ours) << claim.error;
        if (ours) {
            EXPECT_EQ(modeOf(real), 0700u);
            continue;
        }
        EXPECT_NE(claim.error.find(folder.string() + " belongs to another user"), std::string::npos) << claim.error;
        EXPECT_EQ(modeOf(real), 0777u) << "another user's folder is left as it is";
        EXPECT_EQ(fs::exists(real / std::string(stateFolderLockName)), c.withTheirNote) << "nothing was made there";
    }

    // A folder of another user's put at the path of the held folder is not followed.
    const fs::path base = test::makeTempDir("state-owner-follow");
    const fs::path folder = base / "Fetchwell";
    const fs::path note = folder / std::string(stateFolderLockName);
    StateFolderClaim owner = claimStateFolder(folder, base / "instance", {}, 0ms);
    ASSERT_TRUE(owner.lock) << owner.error;
    fs::rename(folder, base / "moved");
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), anotherUser, anotherUser), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    std::string error;
    EXPECT_FALSE(owner.lock->followPath(folder, note, "1\n/nowhere\n", &error));
    EXPECT_NE(error.find(folder.string() + " belongs to another user"), std::string::npos) << error;
    EXPECT_FALSE(owner.lock->restoreNote(note, "1\n/nowhere\n"));
    EXPECT_FALSE(fs::exists(note)) << "nothing was made there";
}

// Run in a child process: makes `folder` read-only (a read-only bind mount of its own for root,
// whom modes do not stop; else the modes), then claims it twice. 0: the first claim held it and
// the second was kept out; 77: the folder could not be made read-only here.
int claimReadOnlyStateFolder(const fs::path& folder) {
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            return 77;
        }
    } else {
        std::error_code ignored;
        fs::permissions(folder / std::string(stateFolderLockName), fs::perms::owner_read, ignored);
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    }
    if (::access(folder.c_str(), W_OK) == 0 && ::geteuid() == 0) return 77;
    const StateFolderClaim first = claimStateFolder(folder, folder.parent_path() / "instance", {}, 0ms);
    if (!first.lock) {
        std::fprintf(stderr, "first claim: %s\n", first.error.c_str());
        return 1;
    }
    const StateFolderClaim second = claimStateFolder(folder, folder.parent_path() / "other", {}, 0ms);
    if (second.lock) return 2;
    return 0;
}

TEST(StateFolderLock, AReadOnlyFolderIsStillHeldAndStillKeepsASecondStartOut) {
    for (const bool noteThere : {false, true}) {
        SCOPED_TRACE(noteThere ? "note left by an earlier run" : "no note");
        const fs::path folder = test::makeTempDir("state-readonly") / "Fetchwell";
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        if (noteThere) {
            test::writeFile(folder / std::string(stateFolderLockName), "1\n/nowhere\n");
            test::writeFile(folder / "state.json", "{}");
        }
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) ::_exit(claimReadOnlyStateFolder(folder));
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no read-only folder can be made here";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the first claim failed, 2: the second got in";
    }
}

TEST(StateFolderLock, TheFolderIsMadePrivateAndOneThisProgramOpenedUpIsClosed) {
    struct Case {
        const char* name;
        mode_t existing;  // 0: missing, with its parent
        std::vector<const char*> files;
        mode_t expected;
    };
    const Case cases[] = {
        {"missing", 0, {}, 0700},
        {"made open with its lock", 0755, {"state.lock"}, 0700},
        {"made open with its state", 0755, {"state.json"}, 0700},
        {"the user's own open folder", 0750, {}, 0750},
        {"the user's own folder open to everyone", 0777, {}, 0700},
        {"the user's own folder its group may write in", 0770, {}, 0700},
        {"already private", 0700, {"state.json", "state.lock"}, 0700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path data = test::makeTempDir("state-mode") / "data";
        const fs::path folder = data / "Fetchwell";
        if (c.existing != 0) {
            fs::create_directories(folder);
            for (const char* file : c.files) test::writeFile(folder / file, "");
            ASSERT_EQ(::chmod(folder.c_str(), c.existing), 0);
        }
        const StateFolderClaim claim = claimStateFolder(folder, data / "instance", {}, 0ms);
        ASSERT_TRUE(claim.lock) << claim.error;
        EXPECT_EQ(modeOf(folder), c.expected);
        if (c.existing == 0) {
            EXPECT_EQ(modeOf(data), 0700u) << "a missing parent is made private too";
        }
    }
}

// --- Socket upkeep, hand-over answers, starts from other sessions --------------------------------

TEST_F(InstanceServerTest, ARemovedSocketOrFolderIsMadeAgainSoALaterStartStillHandsOver) {
    struct Case {
        const char* name;
        std::function<void()> disturb;
        bool madeAgain = true;  // false: what is there now is someone else's socket and stays
    };
    int other = -1;
    const Case cases[] = {
        {"untouched", [] {}},
        {"socket removed", [this] { fs::remove(socketPath); }},
        {"folder removed", [this] { fs::remove_all(folder); }},
        {"socket replaced by a file",
         [this] {
             fs::remove(socketPath);
             test::writeFile(socketPath, "");
         }},
        // Another start that found the socket gone listens there now.
        {"socket replaced by another listening one",
         [this, &other] {
             fs::remove(socketPath);
             other = listeningSocketAt(socketPath);
         },
         false},
        {"and that one gone again",
         [this, &other] {
             ::close(other);
             fs::remove(socketPath);
         }},
    };
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);  // as instanceFolder() makes it
    InstanceServer server(socketPath, record, quick());
    std::string error;
    ASSERT_TRUE(server.listen(&error)) << error;
    std::size_t handedOver = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.disturb();
        EXPECT_EQ(server.restoreSocket(&error), c.madeAgain) << error;
        EXPECT_EQ(modeOf(folder), 0700u);
        if (!c.madeAgain) {
            EXPECT_TRUE(reachesListener(socketPath, other)) << "the other socket was taken away";
            continue;
        }
        const InstanceMessage message{{std::string("https://a.example/") + c.name}, {}};
        EXPECT_EQ(whileServing([&] { return forwardToRunningInstance(socketPath, message, 5s, &error); }),
                  ForwardOutcome::delivered)
            << error;
        ++handedOver;
    }
    EXPECT_EQ(received.size(), handedOver);

    // Left to itself, the server looks on its own, also after the whole cache was cleared.
    const fs::path cache = folder / "cache";
    const fs::path watched = cache / "Fetchwell" / "instance" / "watched";
    ASSERT_TRUE(ensurePrivateFolder(cache).path);
    ASSERT_TRUE(ensurePrivateFolder(cache / "Fetchwell").path);
    ASSERT_TRUE(ensurePrivateFolder(watched.parent_path()).path);
    InstanceServer::Options options = quick();
    options.socketCheckInterval = 20ms;
    InstanceServer watching(watched, record, options);
    ASSERT_TRUE(watching.listen(&error)) << error;
    fs::remove_all(cache);
    EXPECT_TRUE(pumpUntilHolds([&] { return fs::exists(watched); }));
    EXPECT_EQ(modeOf(watched.parent_path()), 0700u);
    EXPECT_EQ(whileServing([&] { return forwardToRunningInstance(watched, {}, 5s, &error); }),
              ForwardOutcome::delivered)
        << error;
}

// An instance that ends takes its own socket with it and leaves one another start made there,
// after its own was taken, to that start.
TEST_F(InstanceServerTest, ClosingRemovesOnlyItsOwnSocket) {
    for (const bool another : {false, true}) {
        SCOPED_TRACE(another ? "another start's socket there" : "its own socket there");
        std::string error;
        auto server = std::make_unique<InstanceServer>(socketPath, record, quick());
        ASSERT_TRUE(server->listen(&error)) << error;
        int other = -1;
        if (another) {
            fs::remove(socketPath);
            other = listeningSocketAt(socketPath);
        }
        server.reset();
        EXPECT_EQ(fs::exists(fs::symlink_status(socketPath)), another);
        if (!another) continue;
        EXPECT_TRUE(reachesListener(socketPath, other)) << "the other socket no longer answers at its name";
        ::close(other);
        fs::remove(socketPath);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 0) << "nothing left aside";
}

// The running instance answers once the links are saved; the later start ends on that answer.
TEST_F(InstanceServerTest, AHandOverIsAnsweredOnlyWhenItsLinksAreSavedAndNeverSentTwice) {
    struct Case {
        const char* name;
        std::optional<std::optional<std::string>> answer;  // none: the instance quits unanswered
        ForwardOutcome outcome;
        std::string error;
    };
    const Case cases[] = {
        {"saved", std::optional<std::string>(), ForwardOutcome::delivered, ""},
        {"not saved", std::optional<std::string>("no room left in the state folder"), ForwardOutcome::refused,
         "no room left in the state folder"},
        {"quit before saving", std::nullopt, ForwardOutcome::unconfirmed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<InstanceServer::Reply> pending;
        int handed = 0;
        InstanceServer server(socketPath, [&](InstanceMessage, InstanceServer::Reply reply) {
            ++handed;
            pending.push_back(std::move(reply));
        });
        ASSERT_TRUE(server.listen());
        InstanceClaim holder = claimInstance(folder, {}, 1s);
        ASSERT_TRUE(holder.lock) << holder.error;

        const InstanceMessage message{{"https://a.example/saved-first"}, {}};
        auto later = std::async(std::launch::async, [&] {
            std::string error;
            const ForwardOutcome outcome = forwardToRunningInstance(socketPath, message, 5s, &error);
            return std::pair{outcome, error};
        });
        ASSERT_TRUE(pumpUntilHolds([&] { return !pending.empty(); }));
        EXPECT_NE(later.wait_for(0ms), std::future_status::ready) << "answered before the save";
        if (c.answer) {
            pending.front()(*c.answer);
        } else {
            server.close();
        }
        ASSERT_TRUE(pumpUntilHolds([&] { return later.wait_for(0ms) == std::future_status::ready; }));
        const auto [outcome, error] = later.get();
        EXPECT_EQ(outcome, c.outcome) << error;
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error);
        }

        // A later start of the same session: an unanswered message is not sent again.
        if (!c.answer) {
            ASSERT_TRUE(server.listen());
            auto again = std::async(std::launch::async, [&] { return claimInstance(folder, message, 20s); });
            ASSERT_TRUE(pumpUntilHolds([&] { return pending.size() == 2; }));
            server.close();
            ASSERT_TRUE(pumpUntilHolds([&] { return again.wait_for(0ms) == std::future_status::ready; }));
            const InstanceClaim claim = again.get();
            EXPECT_FALSE(claim.forwarded);
            EXPECT_FALSE(claim.lock);
            EXPECT_FALSE(claim.error.empty());
            EXPECT_EQ(handed, 2) << "sent once per start";
        }
    }
}

// What the sender heard decides whether it may send again: a message never taken may be, one
// taken and left unanswered may not (the instance may have saved it). A sender told to stop
// while the instance saves stops waiting at once.
TEST(InstanceClient, WhatTheSenderHeardDecidesWhetherItMaySendAgain) {
    struct Case {
        const char* name;
        std::string answer;
        ForwardOutcome outcome;
        std::string error;
        bool stoppedAfterAnswer = false;  // the instance then keeps the connection and says nothing more
        // The instance keeps the connection and says nothing more (stopped), and the sender's
        // reply limit is this short.
        std::optional<std::chrono::milliseconds> silentWithLimit{};
    };
    const Case cases[] = {
        {"closed unread", "", ForwardOutcome::noInstance, ""},
        {"taken, then closed", "taken\n", ForwardOutcome::unconfirmed, ""},
        {"taken and saved", "taken\nok\n", ForwardOutcome::delivered, ""},
        {"taken, not saved", "taken\nunsaved the disk is full\n", ForwardOutcome::refused, "the disk is full"},
        {"refused unread", "bad\n", ForwardOutcome::refused, ""},
        {"taken, then the sender is stopped", "taken\n", ForwardOutcome::unconfirmed, "", true},
        // A long list says how far it has come; the sender waits for the answer, and a sender
        // that does not get one says how far it came, never that it ended while it goes on.
        {"taken, a list goes in, then saved", "taken\nadded 2 5\nadded 5 5\nok\n", ForwardOutcome::delivered, ""},
        {"taken, a list goes in and stops coming further", "taken\nadded 2 5\npending 2 5\n",
         ForwardOutcome::unconfirmed,
         "the running Fetchwell is still adding the arguments (2 of 5 links added so far) but has not come further "
         "for a while; it goes on with them unless it cannot save them, so look for them there before sending them "
         "again"},
        {"taken, a list goes in, then closed", "taken\nadded 2 5\n", ForwardOutcome::unconfirmed,
         "the running Fetchwell ended while adding the arguments (2 of 5 links added so far); those its list lacks "
         "when it runs again are not added; the links:\n  https://a.example/heard"},
        // How many and why come first, then every link whole.
        {"taken, links not saved",
         "taken\nunsaved its state folder takes no writes\nhttps://a.example/1\nhttps://a.example/2\n",
         ForwardOutcome::refused,
         "the running Fetchwell could not save 2 link(s): its state folder takes no writes; the links:\n"
         "  https://a.example/1\n  https://a.example/2"},
        // A stopped instance says nothing at all: the sender waits a quarter more than the limit
        // within which a running one would have said how far it came, then lists its own links.
        {"taken, then nothing more (the instance is stopped)", "taken\n", ForwardOutcome::unconfirmed,
         "the running Fetchwell took the arguments but has said nothing for 1 s (stopped or not answering); it may "
         "still add them if it goes on, so look for them there before sending them again; the links:\n"
         "  https://a.example/heard",
         false, 1200ms},
        {"taken, a list goes in, then nothing more", "taken\nadded 2 5\n", ForwardOutcome::unconfirmed,
         "the running Fetchwell took the arguments (2 of 5 links added so far) but has said nothing for 1 s "
         "(stopped or not answering); it may still add them if it goes on, so look for them there before sending "
         "them again; the links:\n  https://a.example/heard",
         false, 1200ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path socketPath = test::makeTempDir("raw-instance") / "instance";
        const int listener = listeningSocketAt(socketPath);
        ASSERT_GE(listener, 0);
        std::atomic<bool> answered{false};
        std::atomic<int> held{-1};
        std::thread instance([&] {
            const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            char byte = 0;
            if (!c.answer.empty()) {
                // Read the whole line first, as the real instance does.
                while (::recv(connection, &byte, 1, 0) == 1 && byte != '\n') {}
                if (c.answer.starts_with("taken\n")) {
                    // The message is acted on only once the sender says it still waits.
                    (void)!::send(connection, "taken\n", 6, MSG_NOSIGNAL);
                    std::string go;
                    while (go.size() < 3 && ::recv(connection, &byte, 1, 0) == 1) go.push_back(byte);
                    if (go == "go\n") {
                        const std::string rest = c.answer.substr(6);
                        (void)!::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
                    }
                } else {
                    (void)!::send(connection, c.answer.data(), c.answer.size(), MSG_NOSIGNAL);
                }
            }
            const bool holds = c.stoppedAfterAnswer || c.silentWithLimit;
            if (holds) held = connection;
            answered = true;
            // Saving for as long as the sender stays.
            if (holds) {
                while (::recv(connection, &byte, 1, 0) > 0) {}
            }
            ::close(connection);
        });
        // Far beyond the test's patience: only the stop can end that wait in time.
        auto sender = std::async(std::launch::async, [&] {
            std::string error;
            const ForwardOutcome outcome = forwardToRunningInstance(
                socketPath, {{"https://a.example/heard"}, {}}, 5s, &error, c.silentWithLimit.value_or(10min),
                [&] { return c.stoppedAfterAnswer && answered.load(); });
            return std::pair{outcome, error};
        });
        const bool ended = test::waitUntil([&] { return sender.wait_for(0ms) == std::future_status::ready; });
        EXPECT_TRUE(ended) << "the sender still waits for the answer";
        if (!ended) ::shutdown(held.load(), SHUT_RDWR);
        const auto [outcome, error] = sender.get();
        instance.join();
        ::close(listener);
        EXPECT_EQ(outcome, c.outcome) << error;
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error);
        }
    }
}

// Many links not saved are named by a file of ours beside the socket, after how many and why;
// where no such file can be made they are said whole.
TEST(InstanceClient, ManyLinksNotSavedAreListedInAPrivateFileAfterHowManyAndWhy) {
    std::string links;
    std::vector<std::string> each;
    for (int i = 0; i < 60; ++i) {
        each.push_back("https://files.example.com/a-rather-long-path/" + std::to_string(i) + ".zip");
        links += each.back() + "\n";
    }
    for (const bool privateFolder : {true, false}) {
        SCOPED_TRACE(privateFolder ? "a private folder" : "a folder open to others");
        const fs::path folder = test::makeTempDir("unsaved-list");
        ::chmod(folder.c_str(), privateFolder ? 0700 : 0755);
        const fs::path socketPath = folder / "instance";
        const int listener = listeningSocketAt(socketPath);
        ASSERT_GE(listener, 0);
        std::thread instance([&] {
            const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            char byte = 0;
            while (::recv(connection, &byte, 1, 0) == 1 && byte != '\n') {}
            (void)!::send(connection, "taken\n", 6, MSG_NOSIGNAL);
            std::string go;
            while (go.size() < 3 && ::recv(connection, &byte, 1, 0) == 1) go.push_back(byte);
            const std::string answer = "unsaved the disk is full\n" + links;
            (void)!::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(connection);
        });
        std::string error;
        const ForwardOutcome outcome = forwardToRunningInstance(socketPath, {{"https://a.example/x"}, {}}, 5s, &error);
        instance.join();
        ::close(listener);
        EXPECT_EQ(outcome, ForwardOutcome::refused);
        const std::string first = "the running Fetchwell could not save 60 link(s): the disk is full; ";
        ASSERT_TRUE(error.starts_with(first)) << error;
        if (privateFolder) {
            const std::string named = error.substr(first.size());
            ASSERT_TRUE(named.starts_with("they are listed in " + folder.string() + "/unsaved-links-")) << named;
            const fs::path file = named.substr(std::string("they are listed in ").size());
            EXPECT_EQ(test::readFile(file), links);
            EXPECT_EQ(modeOf(file) & 0777, 0600u);
        } else {
            std::string said =
                "the links (no list file: " + folder.string() + " is not a private folder of this user):";
            for (const std::string& link : each) said += "\n  " + link;
            EXPECT_EQ(error.substr(first.size()), said);
        }
    }
}

// A list that stops coming further is answered with how far it came once the reply limit has
// passed since its last progress: the sender neither waits for good nor hears that it ended.
TEST_F(InstanceServerTest, AListThatStopsComingFurtherIsAnsweredWithHowFarItCame) {
    InstanceServer::Options options = quick();
    options.replyLimit = 2s;
    std::vector<InstanceServer::Reply> kept;
    InstanceServer server(
        socketPath,
        [&kept](InstanceMessage, InstanceServer::Reply reply) {
            reply.progress(2, 5);
            kept.push_back(reply);
        },
        options);
    ASSERT_TRUE(server.listen());
    std::string error;
    const ForwardOutcome outcome = whileServing([&] {
        return forwardToRunningInstance(socketPath, {{"https://a.example/long-list"}, {}}, 5s, &error);
    });
    EXPECT_EQ(outcome, ForwardOutcome::unconfirmed);
    EXPECT_NE(error.find("is still adding the arguments (2 of 5 links added so far)"), std::string::npos) << error;
    ASSERT_EQ(kept.size(), 1u);
    kept.front()(std::nullopt);  // a late answer goes nowhere
}

// A sender's last word is true: a running instance that reads a message only after its sender
// gave up (stopped, swapped out) drops it, so "nothing was added" holds; one read in time is
// added once.
TEST_F(InstanceServerTest, AMessageReadAfterItsSenderGaveUpIsDroppedAndOneReadInTimeIsAddedOnce) {
    enum class Ending { waitRunsOut, senderStopped, instanceWakesInTime };
    struct Case {
        const char* name;
        Ending ending;
        ForwardOutcome outcome;
    };
    const Case cases[] = {
        {"the sender's wait runs out", Ending::waitRunsOut, ForwardOutcome::noInstance},
        {"the sender is stopped", Ending::senderStopped, ForwardOutcome::withdrawn},
        {"the instance wakes while the sender waits", Ending::instanceWakesInTime, ForwardOutcome::delivered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        received.clear();
        InstanceServer server(socketPath, record, quick());
        ASSERT_TRUE(server.listen());
        const InstanceMessage frozenFor{{"https://a.example/sent-to-a-stopped-instance"}, {}};
        std::string error;
        // The instance's event loop does not run (the process is stopped) while the sender waits.
        std::atomic<bool> sent{false};
        auto sender = std::async(std::launch::async, [&] {
            const bool waits = c.ending == Ending::instanceWakesInTime;
            return forwardToRunningInstance(socketPath, frozenFor, 5s, &error, waits ? 10min : 300ms, [&] {
                sent = true;
                return c.ending == Ending::senderStopped;
            });
        });
        if (c.ending == Ending::instanceWakesInTime) {
            ASSERT_TRUE(test::waitUntil([&] { return sent.load(); }));
            ASSERT_TRUE(pumpUntilHolds([&] { return sender.wait_for(0ms) == std::future_status::ready; }));
        } else {
            ASSERT_TRUE(test::waitUntil([&] { return sender.wait_for(0ms) == std::future_status::ready; }));
        }
        EXPECT_EQ(sender.get(), c.outcome) << error;
        if (c.outcome != ForwardOutcome::delivered) {
            EXPECT_NE(error.find("nothing was added"), std::string::npos) << error;
        }

        // The instance runs again and reads what waited; a later message comes after it.
        const InstanceMessage later{{"https://a.example/sent-once-it-runs"}, {}};
        EXPECT_EQ(whileServing([&] { return forwardToRunningInstance(socketPath, later, 5s, &error); }),
                  ForwardOutcome::delivered)
            << error;
        std::vector<std::vector<std::string>> urls;
        for (const InstanceMessage& m : received) urls.push_back(m.urls);
        if (c.outcome == ForwardOutcome::delivered) {
            EXPECT_EQ(urls, (std::vector<std::vector<std::string>>{frozenFor.urls, later.urls}));
        } else {
            EXPECT_EQ(urls, std::vector<std::vector<std::string>>{later.urls}) << "added after its sender gave up";
        }
    }
}

// The state folder renamed or replaced while its holder runs: the holder still owns the path, so
// a start from another session waits for it instead of making a folder of its own, and the
// holder takes the folder the path names now and writes itself down there.
TEST_F(InstanceServerTest, AStateFolderRenamedOrReplacedStaysWithTheProcessThatOwnsItsPath) {
    enum class Change { renamed, replaced, untouched, replacedByAHeldFolder, replacedByALockedFolder };
    struct Case {
        const char* name;
        Change change;
        bool follows;
    };
    const Case cases[] = {
        {"renamed", Change::renamed, true},
        {"replaced by another folder", Change::replaced, true},
        {"untouched", Change::untouched, false},
        {"replaced by a folder another Fetchwell holds", Change::replacedByAHeldFolder, false},
        // Anyone who can read a folder can lock it: that is no Fetchwell.
        {"replaced by a folder another program locked", Change::replacedByALockedFolder, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        received.clear();
        const fs::path stateFolder = test::makeTempDir("renamed") / "Fetchwell";
        const fs::path note = stateFolder / std::string(stateFolderLockName);
        const fs::path otherSocket = test::makeTempDir("other-session") / "instance";
        InstanceServer server(socketPath, record, quick());
        ASSERT_TRUE(server.listen());
        StateFolderClaim owner = claimStateFolder(stateFolder, socketPath, {});
        ASSERT_TRUE(owner.lock) << owner.error;
        const std::string holderText = test::readFile(note);

        int otherHolder = -1;
        if (c.change != Change::untouched) fs::rename(stateFolder, stateFolder.string() + ".moved");
        if (c.change != Change::untouched && c.change != Change::renamed) {
            fs::create_directory(stateFolder);
            test::writeFile(stateFolder / "state.json", "{}");
        }
        if (c.change == Change::replacedByAHeldFolder) {
            otherHolder = ::open(note.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_EQ(::flock(otherHolder, LOCK_EX | LOCK_NB), 0);
        }
        if (c.change == Change::replacedByALockedFolder) {
            otherHolder = ::open(stateFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_EQ(::flock(otherHolder, LOCK_EX | LOCK_NB), 0);
        }

        // A start from another session finds the path owned, whatever stands at it.
        std::atomic<int> looks{0};
        const InstanceMessage message{{"https://a.example/after-the-move"}, {}};
        auto later = std::async(std::launch::async, [&] {
            return claimStateFolder(stateFolder, otherSocket, message, 60s, [&looks] {
                ++looks;
                return false;
            });
        });
        ASSERT_TRUE(
            pumpUntilHolds([&] { return looks.load() > 0 || later.wait_for(0ms) == std::future_status::ready; }));

        std::string error;
        EXPECT_EQ(owner.lock->followPath(stateFolder, note, holderText, &error), c.follows) << error;
        EXPECT_EQ(error.empty(), c.change != Change::replacedByAHeldFolder) << error;
        if (c.change == Change::replacedByAHeldFolder) {
            ::close(otherHolder);
            EXPECT_TRUE(owner.lock->followPath(stateFolder, note, holderText, &error)) << error;
        }
        EXPECT_EQ(test::readFile(note), holderText) << "the path's note names the owner";

        ASSERT_TRUE(pumpUntilHolds([&] { return later.wait_for(0ms) == std::future_status::ready; }));
        const StateFolderClaim claim = later.get();
        EXPECT_TRUE(claim.forwarded) << claim.error;
        EXPECT_FALSE(claim.lock) << "it ran beside the owner";
        EXPECT_EQ(received.size(), 1u);
        // The folder at the path is the owner's: its note is locked.
        const int probe = ::open(note.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
        ::close(probe);
        if (c.change == Change::replacedByALockedFolder) ::close(otherHolder);

        owner.lock.reset();
        EXPECT_TRUE(claimStateFolder(stateFolder, otherSocket, message, 2s).lock) << "freed with its owner";
    }
}

// Two starts from different sessions at once: the one that finds the folder taken waits for the
// holder to listen or to end, and gives up only after its patience.
TEST_F(InstanceServerTest, AStartFromAnotherSessionWaitsForTheStateFolderHolder) {
    enum class Holder { startsListening, ends, staysSilent };
    struct Case {
        const char* name;
        Holder holder;
        std::chrono::milliseconds patience;
        bool forwarded;
        bool owns;
    };
    const Case cases[] = {
        {"holder starts listening", Holder::startsListening, 60s, true, false},
        {"holder ends", Holder::ends, 60s, false, true},
        {"holder stays silent", Holder::staysSilent, 300ms, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        received.clear();
        const fs::path stateFolder = test::makeTempDir("simultaneous") / "Fetchwell";
        const fs::path otherSocket = test::makeTempDir("other-session") / "instance";
        const InstanceMessage message{{"https://a.example/from-the-other-session"}, {}};
        InstanceServer server(socketPath, record, quick());

        StateFolderClaim owner = claimStateFolder(stateFolder, socketPath, {});
        ASSERT_TRUE(owner.lock) << owner.error;
        std::atomic<int> looks{0};
        auto later = std::async(std::launch::async, [&] {
            return claimStateFolder(stateFolder, otherSocket, message, c.patience, [&looks] {
                ++looks;
                return false;
            });
        });
        // It has found the holder not listening at least once before anything changes.
        ASSERT_TRUE(pumpUntilHolds([&] { return looks.load() > 0; }));
        if (c.holder == Holder::startsListening) {
            ASSERT_TRUE(server.listen());
        }
        if (c.holder == Holder::ends) owner.lock.reset();
        ASSERT_TRUE(pumpUntilHolds([&] { return later.wait_for(0ms) == std::future_status::ready; }));
        const StateFolderClaim claim = later.get();
        EXPECT_EQ(claim.forwarded, c.forwarded) << claim.error;
        EXPECT_EQ(claim.lock != nullptr, c.owns) << claim.error;
        EXPECT_EQ(received.size(), c.forwarded ? 1u : 0u);
        if (!c.forwarded && !c.owns) {
            EXPECT_NE(claim.error.find("pid " + std::to_string(::getpid())), std::string::npos) << claim.error;
        }
    }
}

}  // namespace
}  // namespace fetchwell
