#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace fetchwell::test {
namespace {

fs::path& rootStorage() {
    static fs::path root;
    return root;
}

// Gives the whole test process a private home before any test runs, so nothing a test does
// reaches the real user's files or session bus.
class SandboxEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Folders the tests make are closed to group and others whatever umask the run inherits:
        // a tool in a folder below one its group may write in is never run.
        ::umask(022);
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/fetchwell-test-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed for the test sandbox");
        }
        rootStorage() = fs::path(buffer.data());
        const fs::path& root = rootStorage();
        for (const char* sub : {"home", "data", "config", "cache", "runtime", "tmp"}) {
            fs::create_directories(root / sub);
        }
        fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
        ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // Nor the machine's system bus: its package service would install for real.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (root / "runtime" / "no-system-bus").string()).c_str(), 1);
        // Tests talk to loopback servers they start; a machine-wide proxy must not intercept them.
        for (const char* proxy : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
            ::unsetenv(proxy);
        }
        ::unsetenv("LANGUAGE");
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        ::setenv("LANG", "C.UTF-8", 1);
    }

    void TearDown() override {
        std::error_code ec;
        fs::remove_all(rootStorage(), ec);
    }
};

}  // namespace

const fs::path& sandboxRoot() { return rootStorage(); }

fs::path sharedFixtureFolder(std::string_view name, const std::function<bool(const fs::path&)>& make) {
    const fs::path cache = FETCHWELL_TEST_CACHE_DIR;
    const fs::path folder = cache / name;
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return folder;
    fs::create_directories(cache, ec);
    std::string pattern = (cache / (std::string(name) + ".making-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    const fs::path making = pattern;
    // A rename publishes the folder whole; when another process got there first, its copy serves.
    const bool published =
        make(making) && (::rename(making.c_str(), folder.c_str()) == 0 || fs::is_directory(folder, ec));
    fs::remove_all(making, ec);
    return published ? folder : fs::path();
}

std::string xcbAsanOptions() {
    const char* inherited = std::getenv("ASAN_OPTIONS");
    std::string options = inherited && *inherited ? std::string(inherited) + ":" : "detect_leaks=1:abort_on_error=1:";
    return "ASAN_OPTIONS=" + options + "strict_string_checks=0";
}

fs::path makeTempDir(std::string_view prefix) {
    static std::atomic<int> counter{0};
    fs::path dir = sandboxRoot() / "tmp" / (std::string(prefix) + "-" + std::to_string(counter++));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

bool giveToAnotherUser(const fs::path& path) { return ::lchown(path.c_str(), kAnotherUserID, kAnotherUserID) == 0; }

void writeFile(const fs::path& path, std::string_view contents) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::uint8_t> readBytes(const fs::path& path) {
    std::string s = readFile(path);
    return {s.begin(), s.end()};
}

std::set<int> threadIDs() {
    std::set<int> ids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        ids.insert(std::stoi(task.path().filename().string()));
    }
    return ids;
}

bool onlyThreadsOf(const std::set<int>& earlier) {
    const std::set<int> now = threadIDs();
    return std::includes(earlier.begin(), earlier.end(), now.begin(), now.end());
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
               std::chrono::milliseconds poll) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(poll);
    }
}

fs::path writeScript(const fs::path& path, std::string_view body, bool executable) {
    std::string text = "#!/bin/sh\n";
    text += body;
    if (!body.empty() && body.back() != '\n') text += '\n';
    writeFile(path, text);
    fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644), fs::perm_options::replace);
    return path;
}

std::optional<std::string> awaitFile(const fs::path& path, std::chrono::milliseconds timeout) {
    if (!waitUntil([&] { return fs::exists(path); }, timeout)) return std::nullopt;
    return readFile(path);
}

fs::path testFixture(std::string_view relative) { return fs::path(FETCHWELL_TEST_FIXTURES) / relative; }

namespace {
fs::path goldenPath(std::string_view name) { return testFixture("golden") / name; }
}  // namespace

void expectMatchesGolden(std::string_view name, std::string_view actual) {
    const char* update = std::getenv("FETCHWELL_UPDATE_GOLDEN");
    if (update != nullptr && std::string_view(update) == "1") {
        fs::create_directories(goldenPath(name).parent_path());
        writeFile(goldenPath(name), actual);
        return;
    }
    const std::string expected = goldenText(name);
    if (expected == actual) return;
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    ADD_FAILURE() << "golden file " << name << " differs at byte " << at << " (expected " << expected.size()
                  << " bytes, got " << actual.size() << ")\n  expected: ..." << expected.substr(at, 80)
                  << "\n  actual:   ..." << std::string(actual.substr(at, 80));
}

std::string goldenText(std::string_view name) {
    if (!fs::exists(goldenPath(name))) {
        ADD_FAILURE() << "missing golden file " << goldenPath(name);
        return {};
    }
    return readFile(goldenPath(name));
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (previous_)
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

}  // namespace fetchwell::test

// Text drawn through fontconfig leaves its process-lifetime caches behind at exit; they are not
// ours. Weak, so a test program that needs its own list can still define one.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// Each test in a process of its own: a child forked from this one before anything ran, so the
// program's start (the loader, the sanitizers' set-up of its globals, static constructors) is
// paid once per group of tests instead of once per test, while every test still starts from
// that state and ends with its own sandbox, its own leak check and its own exit status.
// `--each=A.x:B.y` names the group (CTest's entries, written at build time, name a dozen each);
// `--each-limit=S` ends a test that runs longer than S seconds.
struct EachGroup {
    std::vector<std::string> names;
    int limitSeconds = 600;
};

std::optional<EachGroup> eachGroup(int argc, char** argv) {
    std::optional<EachGroup> group;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--each=")) {
            group.emplace();
            std::string_view rest = arg.substr(7);
            while (!rest.empty()) {
                const std::size_t colon = rest.find(':');
                group->names.emplace_back(rest.substr(0, colon));
                rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
            }
        }
    }
    for (int i = 1; group && i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--each-limit=")) group->limitSeconds = std::stoi(std::string(arg.substr(13)));
    }
    return group;
}

int threadCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
}

std::string statusText(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("signal ") + ::strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// Waits for `child` at most `limitSeconds`; a child past its limit is killed and its test failed.
int awaitChild(pid_t child, const std::string& name, int limitSeconds) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    if (pidfd >= 0) {
        pollfd ready{pidfd, POLLIN, 0};
        int polled = 0;
        do {
            polled = ::poll(&ready, 1, limitSeconds * 1000);
        } while (polled < 0 && errno == EINTR);
        ::close(pidfd);
        if (polled == 0) {
            std::fprintf(stderr, "[ TIMEOUT  ] %s ran past %d s and was killed\n", name.c_str(), limitSeconds);
            ::kill(child, SIGKILL);
        }
    }
    int status = 0;
    rusage used{};
    while (::wait4(child, &status, 0, &used) < 0 && errno == EINTR) {}
    // Where the suite's processor time goes, test by test (bench/RESULTS.md): a line a test, its
    // name, user and system seconds, appended to the file named.
    if (const char* log = std::getenv("FETCHWELL_TEST_CPU_LOG"); log != nullptr && *log != '\0') {
        if (FILE* out = std::fopen(log, "a")) {
            std::fprintf(out, "%s\t%.3f\t%.3f\n", name.c_str(),
                         static_cast<double>(used.ru_utime.tv_sec) + used.ru_utime.tv_usec / 1e6,
                         static_cast<double>(used.ru_stime.tv_sec) + used.ru_stime.tv_usec / 1e6);
            std::fclose(out);
        }
    }
    return status;
}

// Runs the group: answers the exit status for the parent, or nothing in a child, which then goes
// on to run its one test.
std::optional<int> runEachInAChild(const EachGroup& group, char** argv) {
    std::vector<std::string> failed;
    for (const std::string& name : group.names) {
        std::fflush(nullptr);
        pid_t child = -1;
        if (threadCount() == 1) {
            child = ::fork();
            if (child == 0) {
                GTEST_FLAG_SET(filter, name);
                return std::nullopt;
            }
        } else {
            // A thread started before main (none should) would not survive a fork: start afresh.
            std::vector<std::string> args{argv[0], "--gtest_filter=" + name};
            std::vector<char*> raw;
            for (std::string& arg : args) raw.push_back(arg.data());
            raw.push_back(nullptr);
            if (::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, raw.data(), environ) != 0) child = -1;
        }
        if (child < 0) {
            std::fprintf(stderr, "[  FAILED  ] %s: could not start its process (%s)\n", name.c_str(),
                         std::strerror(errno));
            failed.push_back(name);
            continue;
        }
        const int status = awaitChild(child, name, group.limitSeconds);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "[  FAILED  ] %s ended with %s\n", name.c_str(), statusText(status).c_str());
            failed.push_back(name);
        }
    }
    std::fprintf(stderr, "[==========] %zu of %zu tests in their own processes passed\n",
                 group.names.size() - failed.size(), group.names.size());
    for (const std::string& name : failed) std::fprintf(stderr, "[  FAILED  ] %s\n", name.c_str());
    return failed.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // A death test's child starts this program again with the parent's arguments: it runs its
    // one statement, not the group.
    const bool deathTestChild = !GTEST_FLAG_GET(internal_run_death_test).empty();
    if (const std::optional<EachGroup> group = deathTestChild ? std::nullopt : eachGroup(argc, argv)) {
        if (const std::optional<int> status = runEachInAChild(*group, argv)) return *status;
    }
    ::testing::AddGlobalTestEnvironment(new fetchwell::test::SandboxEnvironment);
    const int status = RUN_ALL_TESTS();
    // A group names its tests when the program is built: a name that matches none here (a test
    // renamed since) must not pass as if it ran.
    if (GTEST_FLAG_GET(list_tests) || ::testing::UnitTest::GetInstance()->test_to_run_count() > 0) return status;
    std::fprintf(stderr, "no test is named %s\n", GTEST_FLAG_GET(filter).c_str());
    return 1;
}
