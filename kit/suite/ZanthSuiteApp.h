#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/platform/JsonSupport.h"

namespace zanth {

// The 49 applications of the suite. The raw value is the product name; its lower-cased form
// keys the suite's shared files and notifications.
class ZanthSuiteApp {
public:
    enum Value : std::uint8_t {
        zanthKill,
        zanthRAM,
        zanthPulse,
        zanthNet,
        zanthClean,
        zanthWake,
        zanthFocus,
        zanthTask,
        zanthMan,
        zanthBeam,
        zanthTorrent,
        fetchwell,
        zanthCam,
        zanthVolt,
        zanthNotch,
        zanthTweak,
        zanthVoice,
        zanthPlay,
        zanthProxy,
        zanthTerm,
        zanthTor,
        zanthDNS,
        zanthFlow,
        zanthFind,
        zanthRead,
        zanthWave,
        zanthCanvas,
        zanthDesign,
        zanthMusic,
        zanthLink,
        zanthMixer,
        zanthMind,
        zanthMail,
        zanthDB,
        zanthServe,
        zanthPass,
        zanthContainer,
        zanthGit,
        zanthDisk,
        zanthSheet,
        zanthWall,
        zanthVM,
        zanthPhoto,
        zanthPhone,
        zanthRescue,
        zanthSMART,
        zanthVPN,
        zanthFinder,
        zanthBackup
    };
    static constexpr std::size_t caseCount = 49;

    // The first case, as a value-initialised enumeration would be.
    constexpr ZanthSuiteApp() : value_(zanthKill) {}
    constexpr ZanthSuiteApp(Value v) : value_(v) {}  // NOLINT: implicit by design
    constexpr Value value() const { return value_; }
    constexpr operator Value() const { return value_; }  // NOLINT: lets an app be switched on

    std::string_view rawValue() const;
    std::string_view id() const { return rawValue(); }
    std::string_view symbolName() const;
    // "com.morrowvane." + the lower-cased raw value; on Linux the D-Bus name it is activated on.
    std::string bundleIdentifier() const;
    // The lower-cased raw value: the key in shared file and notification names.
    std::string lowercasedName() const;

    // Exact, case-sensitive.
    static std::optional<ZanthSuiteApp> fromRawValue(std::string_view text);
    static const std::array<ZanthSuiteApp, caseCount>& allCases();

    // Where the application is installed: its desktop file (lower-cased raw value + ".desktop")
    // in $XDG_DATA_HOME/applications, then in each $XDG_DATA_DIRS applications folder, then its
    // executable (the lower-cased raw value) in this program's install prefix "bin" folder.
    // A plain existence test; nothing is cached.
    std::optional<std::filesystem::path> installedURL() const;
    bool isInstalled() const { return installedURL().has_value(); }
    // A running program whose bundle identifier or name matches, ignoring case.
    bool isRunning() const;
    // Activates the running instance, else starts the installed one; true only when the
    // activation was accepted or the program was actually started.
    bool launch() const;
    // Brings the running instance forward and never starts one; true only when it accepted.
    bool activateRunning() const;
    // Starts the installed application (desktop Exec line or executable); true once it started.
    bool openInstalled(bool activates) const;

    // The command-line tool members (defined with the command-line bridge).
    std::vector<std::string> cliBinaryNames() const;
    std::optional<std::filesystem::path> cliExecutableURL(const std::vector<std::string>& extraSearchDirectories) const;
    bool isCLIAvailable() const { return cliExecutableURL({}).has_value(); }

    friend constexpr bool operator==(ZanthSuiteApp a, ZanthSuiteApp b) { return a.value_ == b.value_; }
    friend constexpr bool operator==(ZanthSuiteApp a, Value b) { return a.value_ == b; }

private:
    Value value_;
};

// One running program as the workspace reports it.
struct ZanthRunningApplication {
    pid_t pid = 0;
    std::optional<std::string> bundleIdentifier;  // the D-Bus name to activate; none from /proc
    std::optional<std::string> localizedName;
    friend bool operator==(const ZanthRunningApplication&, const ZanthRunningApplication&) = default;
};

// What the registry asks of the desktop. The Linux one reads /proc, activates over the session
// bus (org.freedesktop.Application.Activate on the bundle identifier) and spawns programs with
// an argument vector; tests install their own.
class ZanthSuiteWorkspace {
public:
    virtual ~ZanthSuiteWorkspace() = default;
    virtual std::vector<ZanthRunningApplication> runningApplications() = 0;
    // True when the running program accepted the request.
    virtual bool activate(const ZanthRunningApplication& application) = 0;
    // Starts the application at `location` (a desktop file or an executable); true once the
    // program was started.
    virtual bool openApplication(const std::filesystem::path& location, bool activates) = 0;

    static std::shared_ptr<ZanthSuiteWorkspace> shared();
    // Replaces the shared workspace (nullptr restores the Linux one).
    static void install(std::shared_ptr<ZanthSuiteWorkspace> workspace);
};

class ZanthLinuxSuiteWorkspace : public ZanthSuiteWorkspace {
public:
    std::vector<ZanthRunningApplication> runningApplications() override;
    bool activate(const ZanthRunningApplication& application) override;
    bool openApplication(const std::filesystem::path& location, bool activates) override;
};

// One thing handed to the application of a desktop file: a local path (for %f and %F) and its
// URI (for %u and %U).
// The keys of one group of a desktop-entry file (the name without brackets, "Desktop Entry"),
// values trimmed but with their string escapes still in; localised keys ("Name[tr]") are left
// out and the first occurrence of a key holds. Also reads mimeapps.list files.
std::map<std::string, std::string> desktopEntryGroup(std::string_view text, std::string_view group);
// Undoes the string escapes of a desktop-entry value (\s \n \t \r \\); others stay as written.
std::string desktopEntryUnescaped(std::string_view value);

struct ZanthDesktopEntryItem {
    std::string path;
    std::string uri;
};

// The argument vector of a desktop file's Exec line: the file's string escapes and the Exec
// quoting undone, "%%" kept as a "%", "%k" replaced by the file's path, other field codes
// dropped. With an item, %f/%F become its path and %u/%U its URI; a line without such a code
// gets the path appended, so the item is never silently lost, and a line whose program would be
// the item itself is refused. Nothing when the file has no usable Exec line in its
// [Desktop Entry] group.
std::optional<std::vector<std::string>> desktopEntryExecArguments(
    std::string_view desktopFileText, const std::filesystem::path& desktopFilePath,
    const std::optional<ZanthDesktopEntryItem>& item = std::nullopt);

// Starts the application at `location`, detached (see zanthSpawnDetached): a desktop file by its
// Exec line, anything else as an executable, given the item's path as its one argument. True
// once the program was executed.
bool startDesktopApplication(const std::filesystem::path& location,
                             const std::optional<ZanthDesktopEntryItem>& item = std::nullopt);

namespace json {
// A suite application is coded as its raw value; any other text fails the record.
template <>
struct FieldCodec<ZanthSuiteApp> {
    static ZanthSuiteApp read(const Json& v, std::string_view key);
    static Json write(ZanthSuiteApp app) { return std::string(app.rawValue()); }
};
}  // namespace json

}  // namespace zanth

template <>
struct std::hash<zanth::ZanthSuiteApp> {
    std::size_t operator()(zanth::ZanthSuiteApp app) const noexcept {
        return std::hash<std::string_view>{}(app.rawValue());
    }
};
