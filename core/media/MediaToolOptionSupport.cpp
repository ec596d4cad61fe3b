/*
 * Removes optional options, with their values, from a media tool's argument list when the binary's
 * help text does not name them. The list is scanned first, and the binary is started only if an
 * optional option is present; its help output is then cut into option names and used as the
 * filter. Answers are kept in one map for the whole process, guarded by one mutex that stays held
 * while the binary runs.
 */
#include "core/media/MediaToolOptionSupport.h"

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/media/MediaBinaryInstallerService.h"
#include "core/model/DownloadError.h"
#include "kit/process/ZanthProcessRunner.h"

namespace fetchwell::MediaToolOptionSupport {
namespace {

// `valueCount` is how many arguments after the name belong to it; they have to go with the name,
// or the tool would take a stray value for a link.
struct OptionalOption {
    std::string_view name;
    int valueCount;
};
constexpr std::array<OptionalOption, 2> kOptionalOptions{{{"--js-runtimes", 1}, {"--impersonate", 1}}};

// The match is exact, so a joined form such as "--impersonate=x" is not recognised. The pointer
// refers to the constant table and stays valid.
const OptionalOption* optionalOption(std::string_view argument) {
    for (const auto& option : kOptionalOptions) {
        if (option.name == argument) return &option;
    }
    return nullptr;
}

// Valid only while the binary still has this size and modification time.
struct CachedAnswer {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified{};
    std::set<std::string> options;
};

std::mutex& cacheLock() {
    static std::mutex lock;
    return lock;
}

std::map<std::string, CachedAnswer>& cache() {
    static std::map<std::string, CachedAnswer> answers;
    return answers;
}

}  // namespace

std::set<std::string> parseHelpOptions(std::string_view helpText) {
    std::set<std::string> options;
    while (!helpText.empty()) {
        const auto end = helpText.find('\n');
        std::string_view line = helpText.substr(0, end);
        // The last line may have no newline; then the whole rest is removed, which ends the loop.
        helpText.remove_prefix(end == std::string_view::npos ? helpText.size() : end + 1);
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line[first] != '-') continue;
        line.remove_prefix(first);
        // The option names lead the line ("-O, --print [WHEN:]TEMPLATE"); the first word that
        // is not one ends them.
        while (!line.empty() && line.front() == '-') {
            // For "-O, --print [WHEN:]TEMPLATE", "-O," loses its comma and is passed over as a
            // short name, "--print" is stored, and "[WHEN:]TEMPLATE" ends the loop.
            const auto space = line.find(' ');
            std::string_view word = line.substr(0, space);
            if (word.ends_with(',')) word.remove_suffix(1);
            if (word.starts_with("--") && word.size() > 2) options.emplace(word);
            if (space == std::string_view::npos) break;
            line.remove_prefix(space);
            // With only spaces left the search gives npos; the minimum keeps the removal within
            // the line.
            line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
        }
    }
    return options;
}

std::set<std::string> knownOptions(const std::filesystem::path& binary, std::stop_token stop) {
    std::error_code sizeError;
    std::error_code timeError;
    const auto size = std::filesystem::file_size(binary, sizeError);
    const auto modified = std::filesystem::last_write_time(binary, timeError);
    const bool cacheable = !sizeError && !timeError;
    // One question per binary at a time: callers that arrive meanwhile wait for its answer.
    std::lock_guard guard(cacheLock());
    if (cacheable) {
        const auto it = cache().find(binary.string());
        if (it != cache().end() && it->second.size == size && it->second.modified == modified)
            return it->second.options;
    }
    std::set<std::string> options;
    auto token = std::make_shared<zanth::ZanthProcessCancellation>();
    // If a stop was already requested, this cancels the token at once, before the run begins.
    std::stop_callback onStop(stop, [token] { token->cancel(); });
    try {
        const auto result = zanth::ZanthProcessRunner::run(
            binary, {"--help"}, std::nullopt, MediaBinaryInstallerService::processEnvironment(), true, token);
        if (result.exitCode == 0) options = parseHelpOptions(result.stdoutString());
    } catch (const zanth::ZanthProcessError& error) {
        // Throwing here skips the cache write, so a cancelled question leaves no answer behind.
        // Other process errors go on with an empty set.
        if (error.kind() == zanth::ZanthProcessError::Kind::cancelled) throw DownloadError::cancelled();
    } catch (const std::system_error&) {
        // Does not start: the run that follows reports that itself.
    }
    // Size and time were read before the run, so a binary replaced meanwhile no longer matches
    // this entry and is asked again.
    if (cacheable) cache()[binary.string()] = {size, modified, options};
    return options;
}

std::vector<std::string> withoutUnknownOptionalOptions(std::vector<std::string> arguments,
                                                       const std::set<std::string>& known) {
    std::vector<std::string> kept;
    kept.reserve(arguments.size());
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const OptionalOption* option = optionalOption(arguments[i]);
        if (option != nullptr && !known.contains(arguments[i])) {
            // Skips the values; the loop's own increment skips the name. In {"--impersonate", "x",
            // "-o"}, `i` goes from 0 to 1 and then to 2, "-o".
            i += static_cast<std::size_t>(option->valueCount);
            continue;
        }
        kept.push_back(std::move(arguments[i]));
    }
    return kept;
}

std::vector<std::string> supportedArguments(const std::filesystem::path& binary, std::vector<std::string> arguments,
                                            std::stop_token stop) {
    bool asksOptional = false;
    for (const auto& argument : arguments) asksOptional = asksOptional || optionalOption(argument) != nullptr;
    if (!asksOptional) return arguments;
    return withoutUnknownOptionalOptions(std::move(arguments), knownOptions(binary, stop));
}

}  // namespace fetchwell::MediaToolOptionSupport
