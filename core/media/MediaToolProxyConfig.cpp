#include "core/media/MediaToolProxyConfig.h"

#include <system_error>

#include "core/model/NetworkProxyConfig.h"
#include "kit/net/CurlURL.h"
#include "kit/platform/FileIO.h"
#include "kit/platform/XdgDirectories.h"

namespace fetchwell {

namespace {

bool nonEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }

}  // namespace

bool MediaToolProxyLink::carriesCredentials(std::string_view proxyURL) {
    zanth::CurlURL url;
    if (!url.parse(proxyURL)) {
        // Not a link the parser takes: judge by an "@" before the host, to stay on the safe side.
        auto scheme = proxyURL.find("://");
        auto hostStart = scheme == std::string_view::npos ? 0 : scheme + 3;
        auto at = proxyURL.find('@', hostStart);
        return at != std::string_view::npos && proxyURL.find('/', hostStart) > at;
    }
    return nonEmpty(url.part(CURLUPART_USER)) || nonEmpty(url.part(CURLUPART_PASSWORD));
}

std::string MediaToolProxyLink::withoutCredentials(std::string_view proxyURL) {
    zanth::CurlURL url;
    if (!url.parse(proxyURL)) return std::string(proxyURL);
    url.setPart(CURLUPART_USER, nullptr);
    url.setPart(CURLUPART_PASSWORD, nullptr);
    return url.part(CURLUPART_URL).value_or(std::string(proxyURL));
}

std::string MediaToolProxyConfigFile::configurationText(std::string_view proxyURL) {
    // The tool splits its configuration files like a POSIX shell (with "#" comments): single
    // quotes keep every character, and a quote inside is closed, escaped and reopened.
    std::string quoted = "'";
    for (char c : proxyURL) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += "'";
    return "--proxy " + quoted + "\n";
}

std::unique_ptr<MediaToolProxyConfigFile> MediaToolProxyConfigFile::createIfNeeded(
    const std::optional<std::string>& proxyURLString) {
    auto proxy = NetworkProxyConfig::validatedProxyURLString(proxyURLString);
    if (!proxy || !MediaToolProxyLink::carriesCredentials(*proxy)) return nullptr;

    auto directory = zanth::xdg::makePrivateTemporaryDirectory("fetchwell-ytdlp-");
    auto path = directory / "yt-dlp.conf";
    try {
        zanth::writeFileAtomically(path, configurationText(*proxy), 0600);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
        throw;
    }
    return std::unique_ptr<MediaToolProxyConfigFile>(new MediaToolProxyConfigFile(directory, path));
}

MediaToolProxyConfigFile::~MediaToolProxyConfigFile() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

}  // namespace fetchwell
