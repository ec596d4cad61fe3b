#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fetchwell::test {

// The per-process sandbox the test main creates: HOME, XDG_* and TMPDIR all point inside it.
const std::filesystem::path& sandboxRoot();

// A fresh, empty folder inside the sandbox.
std::filesystem::path makeTempDir(std::string_view prefix = "t");

// A user id no one on the machine is: what "another user" owns in a test.
inline constexpr unsigned kAnotherUserID = 4242;
// Hands `path` (a link itself, not what it leads to) to kAnotherUserID. False when this process
// may not give files away (it is not root): the caller skips what needs another user.
bool giveToAnotherUser(const std::filesystem::path& path);

void writeFile(const std::filesystem::path& path, std::string_view contents);
std::string readFile(const std::filesystem::path& path);
std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);
// How long a test waits for a state it expects before it calls it missing. Every wait ends as soon
// as the state is reached, so a generous limit costs a passing run nothing; it must cover the
// sanitizer build on a loaded two-core machine, many times slower than an idle one: beside six busy
// processes and the suite's other tests, a test's process gets a fifth of a core or less, and a
// state worth 15 seconds of processor time there takes over a minute.
inline constexpr std::chrono::seconds kStatePatience{120};

// Polls `condition` every `poll` until it holds or `limit` passes; answers whether it held.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kStatePatience,
               std::chrono::milliseconds poll = std::chrono::milliseconds(10));

// The ids of this process's threads now.
std::set<int> threadIDs();
// Whether every thread of this process is one of `earlier`: once it holds, every thread started
// since (a detached watcher, say) has ended.
bool onlyThreadsOf(const std::set<int>& earlier);

// A stand-in tool: a shell script with `body` after its "#!/bin/sh" line (a missing last newline
// added), mode 0755, or 0644 when it must not be executable. Returns `path`.
std::filesystem::path writeScript(const std::filesystem::path& path, std::string_view body, bool executable = true);

// The contents of a file another process writes (it should appear whole, by a rename), once it
// exists; nothing if it does not within `timeout`.
std::optional<std::string> awaitFile(const std::filesystem::path& path,
                                     std::chrono::milliseconds timeout = kStatePatience);

// A file under tests/fixtures (see its README).
std::filesystem::path testFixture(std::string_view relative);

// A folder of generated fixtures (media made by ffmpeg, say) that every test process of the build
// shares, as each test runs in a process of its own: `make` fills a fresh folder and answers whether
// it succeeded, once; later calls, in any process, find the folder made. Empty when `make` fails.
// The name stands for the recipe: give a new name when the recipe changes.
std::filesystem::path sharedFixtureFolder(std::string_view name,
                                          const std::function<bool(const std::filesystem::path&)>& make);

// The environment entry a Qt program on X needs under AddressSanitizer: the suite's own options
// (and those of a wrapper such as libfaketime's preload) kept, with the strict string check off,
// as Qt's xcb start-up hands libxkbcommon names that are not NUL-terminated.
std::string xcbAsanOptions();

// The text of the golden file tests/fixtures/golden/<name>, compared with `actual` byte for
// byte. With FETCHWELL_UPDATE_GOLDEN=1 in the environment the file is written from `actual`
// instead (and the check passes): run that once, on purpose, and review the diff.
void expectMatchesGolden(std::string_view name, std::string_view actual);
// The golden file's text; fails the test when it is missing.
std::string goldenText(std::string_view name);

// Sets (or, with nullopt, unsets) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Holds the first caller of pass() until released; later callers pass at once. A test forces an
// interleaving with it: wait until it holds, act, release.
struct OnceGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = true;
    bool holding = false;
    bool released = false;
    void pass() {
        std::unique_lock lock(mutex);
        if (!armed) return;
        armed = false;
        holding = true;
        changed.notify_all();
        changed.wait_for(lock, kStatePatience, [&] { return released; });
    }
    bool waitUntilHolding() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kStatePatience, [&] { return holding; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

// Holds each caller of pass() until `needed` callers have come: work that would otherwise race
// ahead of the rest waits until all of it is in flight.
struct ArrivalGate {
    explicit ArrivalGate(int count) : needed(count) {}
    std::mutex mutex;
    std::condition_variable changed;
    const int needed;
    int arrived = 0;
    void pass() {
        std::unique_lock lock(mutex);
        ++arrived;
        changed.notify_all();
        changed.wait_for(lock, kStatePatience, [&] { return arrived >= needed; });
    }
};

}  // namespace fetchwell::test
