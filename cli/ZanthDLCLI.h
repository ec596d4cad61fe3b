#pragma once

// zanthdl: hands a link to the running Fetchwell over its loopback bridge (starting Fetchwell in
// the background when needed) and reports its health, tasks and queues, from the saved state
// file when Fetchwell does not answer. Shares no code with the application.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zanthdl {

using Json = nlohmann::json;

inline constexpr std::string_view kToolVersion = "1.6.0";
inline constexpr std::string_view kBridgeHost = "127.0.0.1";
inline constexpr std::uint16_t kDefaultBridgePort = 49271;

// The words of an enqueue, read.
struct EnqueueInvocation {
    std::optional<std::string> url{};
    Json body = Json::object();  // without "url"; runEnqueue adds it last
    // The bridge port: the last readable "--port" word, else FETCHWELL_BRIDGE_PORT (digits, 1 to
    // 65535), else the default port.
    std::uint16_t port = kDefaultBridgePort;
    std::optional<std::string> error{};  // a word that cannot be sent as given (the error line's text)
    // FETCHWELL_BRIDGE_PORT names no port and no readable "--port" was given: nothing is asked.
    std::optional<std::string> portError{};
};

struct ZanthDLCLI {
    // The whole program: args are the words after the program name. Returns the exit status.
    // Every command asks the bridge on the port parseEnqueueWords reads.
    static int main(const std::vector<std::string>& args);
    static int dispatch(const std::vector<std::string>& args);

    static void printUsage();
    static std::string usageText();
    static std::string versionLine();

    // FETCHWELL_BRIDGE_PORT's value as a port: digits only, 1 to 65535, as Fetchwell reads it.
    static std::optional<std::uint16_t> parseEnvironmentPort(std::string_view word);

    // The health reply when a Fetchwell bridge answers on the port within 2 s, else nothing.
    static std::optional<Json> pingHealth(std::uint16_t port);
    // One ask of the health route within `timeout`: the reply of a Fetchwell bridge, or where none
    // came, whether a listener of our user took the connection (it runs but did not answer).
    struct HealthAnswer {
        std::optional<Json> health{};
        bool runsSilent = false;
        std::string errorText{};
    };
    static HealthAnswer askHealth(std::uint16_t port, std::chrono::milliseconds timeout);
    // The error line's text when the enqueue finds no Fetchwell answering on the port.
    static std::string unreachableText(std::uint16_t port, const HealthAnswer& last);

    // Scans, ensures the application and sends the link. Returns the exit status (0 or 1).
    static int runEnqueue(const std::vector<std::string>& args, bool jsonMode, bool noLaunch);
    // The scan alone; relative destination folders are made absolute against workingDirectory.
    static EnqueueInvocation parseEnqueueWords(const std::vector<std::string>& args,
                                               const std::filesystem::path& workingDirectory);
    static std::string mapQualityFlag(std::string_view word);
    // The health of a Fetchwell that answers, launched first where allowed; each ask waits as long
    // as an enqueue does, since a busy Fetchwell answers late. The last ask's answer otherwise.
    static HealthAnswer ensureAppRunning(std::uint16_t port, bool allowBackgroundLaunch);
    // The Fetchwell executable to start: the one beside this program, else the install prefix's.
    static std::filesystem::path fetchwellExecutable();

    static void runHealth(bool jsonMode, std::uint16_t port);
    static void runStatus(bool jsonMode, std::uint16_t port);
    static void runQueues(bool jsonMode, std::uint16_t port);

    // $XDG_DATA_HOME/Fetchwell/state.json (default ~/.local/share); not checked for existence.
    static std::filesystem::path localStateFileURL();

    // One line of the text reports. A stored record (`live` false) tells of no transfer: no speed,
    // and a task it shows running was interrupted when its program ended.
    static std::string taskLine(const Json& task, bool live = true);
    static std::string queueLine(const Json& queue);
};

}  // namespace zanthdl
