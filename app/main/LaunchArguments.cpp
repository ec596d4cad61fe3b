/*
 * Turns the words of a command line into files, links and a background flag, and reads a port
 * number from text. parseLaunchArguments sorts the words without refusing unknown ones, using
 * localPathOfFileURI for "file:" URIs. takeOutUnreadable then works on that result in place, so it
 * has to run after the parse; it removes what cannot be handed on and returns a line for each
 * removal. parseBridgePort stands apart and shares only the digit test's helper namespace.
 */
#include "app/main/LaunchArguments.h"

#include <system_error>

#include "app/viewmodel/DroppedFileText.h"
#include "core/model/WholeLink.h"
#include "kit/platform/UnicodeText.h"

namespace fs = std::filesystem;

namespace fetchwell {

namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// "file:" in any case.
bool hasFileScheme(std::string_view word) {
    // The length test comes first, so reading word[4] and the four letters before it stays in
    // bounds.
    if (word.size() < 5 || word[4] != ':') return false;
    constexpr std::string_view scheme = "file";
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const char c = word[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != scheme[i]) return false;
    }
    return true;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    auto out = zanth::text::percentDecodedBytes(text);
    // A NUL would make the checked path differ from the one the view model opens.
    if (!out || out->find('\0') != std::string::npos) return std::nullopt;
    return out;
}

}  // namespace

std::optional<fs::path> localPathOfFileURI(std::string_view uri) {
    if (!hasFileScheme(uri)) return std::nullopt;
    std::string_view rest = uri.substr(5);
    // Neither a query nor a fragment belongs to a local path.
    if (const auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost") return std::nullopt;
        rest = rest.substr(slash);
    }
    if (!rest.starts_with('/')) return std::nullopt;
    auto decoded = percentDecoded(rest);
    if (!decoded) return std::nullopt;
    return fs::path(*decoded).lexically_normal();
}

LaunchArguments parseLaunchArguments(const std::vector<std::string>& arguments, const fs::path& workingDirectory) {
    LaunchArguments parsed;
    for (const std::string& word : arguments) {
        if (word.empty()) continue;
        if (word.front() == '-') {
            if (word == "--background" || word == "--headless") parsed.background = true;
            continue;
        }
        if (hasFileScheme(word)) {
            // A URI that gives no path is dropped here and never tried as a path or a link.
            if (auto path = localPathOfFileURI(word)) parsed.files.push_back(std::move(*path));
            continue;
        }
        // A NUL cannot be in an argument, so the path tested is the path handed on.
        const fs::path candidate = fs::path(word).is_absolute() ? fs::path(word) : workingDirectory / word;
        std::error_code ec;
        // With the error code, a failed lookup counts as not existing instead of throwing. A
        // mistyped file name therefore lands among the links, where takeOutUnreadable refuses it
        // for lack of a scheme.
        if (fs::exists(candidate, ec)) {
            parsed.files.push_back(candidate.lexically_normal());
            continue;
        }
        parsed.urls.push_back(wholeLink(word));
    }
    return parsed;
}

std::vector<std::string> takeOutUnreadable(LaunchArguments& arguments) {
    std::vector<std::string> said;
    std::erase_if(arguments.files, [&said](const fs::path& file) {
        const std::optional<std::string> why = whyNoLinksAreReadFrom(file);
        if (why) said.push_back("cannot take " + file.string() + ": " + *why);
        return why.has_value();
    });
    std::erase_if(arguments.urls, [&said](const std::string& url) {
        const std::string scheme = zanth::text::lowercased(url.substr(0, url.find(':')));
        // Without a colon, substr returns the whole word, so a bare "http" would pass as a scheme
        // if the colon were not checked too.
        const bool linked =
            url.find(':') != std::string::npos && (scheme == "http" || scheme == "https" || scheme == "fetchwell");
        if (!linked) said.push_back("cannot take " + url + ": no such file, and not an http, https or fetchwell link");
        return !linked;
    });
    return said;
}

std::optional<std::uint16_t> parseBridgePort(std::string_view text) {
    // Five digits reach 99999 at most, so the sum below cannot overflow; "65536" passes here and
    // fails the range test.
    if (text.empty() || text.size() > 5) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (!isAsciiDigit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    // 0 asks the system for any free port: no client could find the bridge there.
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace fetchwell
