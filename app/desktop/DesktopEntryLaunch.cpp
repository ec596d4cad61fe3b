#include "app/desktop/DesktopEntryLaunch.h"

#include <exception>
#include <system_error>

#include "kit/platform/FileManager.h"

namespace fetchwell::desktop_launch {

namespace fs = std::filesystem;

OpenItem OpenItem::file(const fs::path& file) {
    std::error_code ec;
    fs::path absolute = fs::absolute(file, ec);
    if (ec) absolute = file;
    absolute = absolute.lexically_normal();
    return {{absolute.string(), zanth::desktop::fileURIForPath(absolute)}};
}

OpenItem OpenItem::link(std::string url) { return {{url, url}}; }

bool openItemWithApplication(const fs::path& location, const OpenItem& item) {
    try {
        return zanth::startDesktopApplication(location, item);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace fetchwell::desktop_launch
