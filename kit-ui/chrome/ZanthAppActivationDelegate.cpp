/*
 * Reports an application's launch in the log and raises its main window, at launch and when a
 * second start hands over. Launching takes a name from the bundle and a system name from
 * os-release, joins them into one log line and then schedules the raise. Reopening raises directly
 * when a window is visible; otherwise it posts a notification and leaves the host to show one.
 */
#include "kit-ui/chrome/ZanthAppActivationDelegate.h"

#include <fstream>

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include "kit/log/ZanthAppLogger.h"
#include "kit/platform/NotificationCenter.h"
#include "kit/version/ZanthAppVersion.h"

namespace zanth {
namespace {

// Strips one matching pair of quotes and resolves backslash escapes inside it, so "A \"B\""
// becomes A "B". A value without such a pair, or a lone quote character, comes back unchanged.
std::string unquoted(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
        std::string out;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            out += value[i];
        }
        return out;
    }
    return value;
}

std::string prettyNameIn(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // Position 0 limits rfind to the start of the line, and 12 is the length of the prefix. A
        // file that cannot be opened yields no lines and so ends in the empty result.
        if (line.rfind("PRETTY_NAME=", 0) == 0) return unquoted(line.substr(12));
    }
    return {};
}

}  // namespace

ZanthAppActivationDelegate::ZanthAppActivationDelegate(QObject* parent) : QObject(parent) {}

std::string ZanthAppActivationDelegate::applicationName(const ZanthBundle& bundle) {
    const auto& info = bundle.infoDictionary;
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
        if (info.is_object() && info.contains(key) && info[key].is_string()) return info[key].get<std::string>();
    }
    return QCoreApplication::applicationName().toStdString();
}

std::string ZanthAppActivationDelegate::operatingSystemName(const std::filesystem::path& etc,
                                                            const std::filesystem::path& lib) {
    std::string name = prettyNameIn(etc);
    if (name.empty()) name = prettyNameIn(lib);
    return name.empty() ? std::string() : name;
}

std::string ZanthAppActivationDelegate::launchLine(const std::string& appName, const std::string& detailedVersion,
                                                   const std::string& osName) {
    // An empty osName leaves plain "(Linux)", without a trailing space.
    return appName + " " + detailedVersion + " launched (Linux" + (osName.empty() ? "" : " " + osName) + ")";
}

void ZanthAppActivationDelegate::applicationDidFinishLaunching() {
    const std::string name = applicationName();
    const ZanthAppVersion version = ZanthAppVersion::current();
    ZanthAppLogger::shared(name).log(ZanthLogLevel::info, "lifecycle",
                                     launchLine(name, version.detailedDisplay(), operatingSystemName()));
    // With this as the context object, the call is dropped if the delegate is destroyed within the
    // 100 ms.
    QTimer::singleShot(100, this, [] { bringStudioWindowToFront(); });
}

bool ZanthAppActivationDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    if (hasVisibleWindows) {
        bringStudioWindowToFront();
    } else {
        ZanthNotificationCenter::shared().post(zanthReopenStudioWindow);
    }
    return true;
}

void ZanthAppActivationDelegate::bringStudioWindowToFront() {
    // Panels (Qt::Tool), dialogs, popups and menus never count as the main window.
    auto qualifies = [](QWidget* w) {
        return w != nullptr && w->windowType() == Qt::Window && (w->isVisible() || w->isMinimized());
    };
    QWidget* chosen = qualifies(QApplication::activeWindow()) ? QApplication::activeWindow() : nullptr;
    if (chosen == nullptr) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qualifies(w)) {
                chosen = w;
                break;
            }
        }
    }
    if (chosen == nullptr) return;
    // raise() and activateWindow() do not restore a minimised window, so this has to come first.
    if (chosen->isMinimized()) chosen->showNormal();
    chosen->raise();
    chosen->activateWindow();
}

}  // namespace zanth
