#pragma once

#include <filesystem>
#include <string>

#include <QObject>

#include "kit/platform/ZanthBundle.h"

namespace zanth {

// Posted on ZanthNotificationCenter when the application is reopened without a visible window:
// the host then shows its main window again.
inline constexpr const char* zanthReopenStudioWindow = "com.morrowvane.reopenStudioWindow";

// A suite application's launch and reopen behaviour. The host calls applicationDidFinishLaunching
// once its event loop is about to run, and applicationShouldHandleReopen from its second-launch
// path (another instance handed over). A Wayland compositor may refuse to raise the window.
class ZanthAppActivationDelegate : public QObject {
    Q_OBJECT
public:
    explicit ZanthAppActivationDelegate(QObject* parent = nullptr);

    // Logs "<name> v<version> (<build>) launched (Linux <PRETTY_NAME>)" in the category
    // "lifecycle", then brings the main window forward 0.1 s later.
    void applicationDidFinishLaunching();
    // Always true.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // The first shown (or minimised) top-level Qt::Window that is not a panel: restored when
    // minimised, raised and activated. Nothing without one.
    static void bringStudioWindowToFront();

    // "CFBundleDisplayName", else "CFBundleName" (when text, even empty), else the process name.
    static std::string applicationName(const ZanthBundle& bundle = ZanthBundle::main());
    // PRETTY_NAME of os-release (/etc/os-release, then /usr/lib/os-release), unquoted; "Linux"
    // names the system when neither says.
    static std::string operatingSystemName(const std::filesystem::path& etc = "/etc/os-release",
                                           const std::filesystem::path& lib = "/usr/lib/os-release");
    static std::string launchLine(const std::string& appName, const std::string& detailedVersion,
                                  const std::string& osName);
};

}  // namespace zanth
