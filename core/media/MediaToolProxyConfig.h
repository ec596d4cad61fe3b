#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace fetchwell {

// Proxy links as the media tool gets them.
struct MediaToolProxyLink {
    // The link names a user or a password ("scheme://user:secret@host").
    static bool carriesCredentials(std::string_view proxyURL);
    // The link without its user and password; the text unchanged when it does not parse.
    static std::string withoutCredentials(std::string_view proxyURL);
};

// A private configuration file that hands a proxy with credentials to the media tool, so the
// secret never shows on the command line (where every local user can read it). It lives in a
// folder of its own (0700) under the temporary folder, is written 0600, and is removed with the
// object: one per run.
class MediaToolProxyConfigFile {
public:
    // A file when the validated proxy carries credentials; nullptr when none is needed (no proxy,
    // an invalid one, or one without credentials). Throws std::system_error when it cannot be
    // written.
    static std::unique_ptr<MediaToolProxyConfigFile> createIfNeeded(const std::optional<std::string>& proxyURLString);

    ~MediaToolProxyConfigFile();
    MediaToolProxyConfigFile(const MediaToolProxyConfigFile&) = delete;
    MediaToolProxyConfigFile& operator=(const MediaToolProxyConfigFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // The file's text: one "--proxy" option with the link quoted for the tool's reader.
    static std::string configurationText(std::string_view proxyURL);

private:
    MediaToolProxyConfigFile(std::filesystem::path directory, std::filesystem::path path)
        : directory_(std::move(directory)), path_(std::move(path)) {}

    std::filesystem::path directory_;
    std::filesystem::path path_;
};

}  // namespace fetchwell
