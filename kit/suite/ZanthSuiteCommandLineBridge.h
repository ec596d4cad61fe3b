#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/suite/ZanthSuiteApp.h"
#include "kit/suite/ZanthSuiteCommand.h"

namespace zanth {

// The tool of `targetApp` and the arguments to give it (without the program name).
struct ZanthSuiteCLIInvocation {
    ZanthSuiteApp targetApp = ZanthSuiteApp::fetchwell;
    std::vector<std::string> arguments;
    friend bool operator==(const ZanthSuiteCLIInvocation&, const ZanthSuiteCLIInvocation&) = default;
};

// Runs a sibling's headless features through its command-line tool. Stateless.
struct ZanthSuiteCLIBridge {
    // The 41 kinds with a command-line form; nothing for the others or when the envelope lacks
    // what the kind needs.
    static std::optional<ZanthSuiteCLIInvocation> invocation(const ZanthSuiteCommandEnvelope& envelope);

    // Blocking. Nothing when the kind has no invocation or the tool is not found.
    static std::optional<ZanthSuiteCommandResult> runCLI(const ZanthSuiteCommandEnvelope& envelope,
                                                         const std::vector<std::string>& extraSearchDirectories,
                                                         double timeoutSeconds);
    // Blocking. A missing tool gives the exit-code-127 result.
    static ZanthSuiteCommandResult runRawCLI(ZanthSuiteApp app, const std::vector<std::string>& arguments,
                                             const std::vector<std::string>& extraSearchDirectories,
                                             double timeoutSeconds);
    // Runs a tool with a watchdog: at least 1 s (not-a-number counts as 1 s; longer than about
    // 31 years counts as that). On time-out the tool's whole process group gets SIGTERM, then
    // SIGKILL after the runner's grace.
    static ZanthSuiteCommandResult runExecutable(const std::filesystem::path& executable,
                                                 const std::vector<std::string>& arguments, double timeoutSeconds);

    static std::string extractSummary(std::string_view stdoutText, std::string_view stderrText,
                                      std::string_view binaryName, std::int32_t exitCode);

    // "com.morrowvane.suite.datachanged." + the lower-cased raw value.
    static std::string dataChangedNotificationName(ZanthSuiteApp app);
    // Posts it on the session bus with an empty object; true when it was sent.
    static bool postDataChanged(ZanthSuiteApp app);

    // T(x): "on", "off" or "toggle".
    static std::string normalizeToggleAction(const std::optional<std::string>& value);
    struct PathAndSQL {
        std::string path;
        std::string sql;
        friend bool operator==(const PathAndSQL&, const PathAndSQL&) = default;
    };
    // P and N already trimmed (absent when empty).
    static std::optional<PathAndSQL> parsePathAndSQL(const std::optional<std::string>& payload,
                                                     const std::optional<std::string>& targetName);
};

}  // namespace zanth
