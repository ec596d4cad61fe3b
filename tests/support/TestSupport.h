#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fetchwell::test {

// The per-process sandbox the test main creates: HOME, XDG_* and TMPDIR all point inside it.
const std::filesystem::path& sandboxRoot();

// A fresh, empty folder inside the sandbox.
std::filesystem::path makeTempDir(std::string_view prefix = "t");

void writeFile(const std::filesystem::path& path, std::string_view contents);
std::string readFile(const std::filesystem::path& path);
std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);
// The contents of a file another process writes (it should appear whole, by a rename), once it
// exists; nothing if it does not within `timeout`.
std::optional<std::string> awaitFile(const std::filesystem::path& path,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Shared fixtures (the folder beside the checkout) and the project's own test fixtures.
std::filesystem::path sharedFixture(std::string_view relative);
std::filesystem::path testFixture(std::string_view relative);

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

}  // namespace fetchwell::test
