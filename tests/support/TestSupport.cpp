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
#include <sys/stat.h>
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

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new fetchwell::test::SandboxEnvironment);
    return RUN_ALL_TESTS();
}
