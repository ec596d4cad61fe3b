#pragma once

#include <filesystem>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace fetchwell {

// Which options a media tool binary accepts. An older tool ends the whole run on an option it
// does not know ("no such option"), so options that newer tools added and a run can do without
// are passed only when the binary lists them. Each binary is asked once, with "--help"; the
// answer is kept for its path, size and modification time, so a replaced binary is asked again.
namespace MediaToolOptionSupport {

// The long options the binary's "--help" lists; empty when it could not say (it does not start,
// or answers with an error). Throws DownloadError::cancelled() when `stop` ends the question.
std::set<std::string> knownOptions(const std::filesystem::path& binary, std::stop_token stop = {});

// `arguments` without the optional options (and their values) that `known` lacks. Only
// "--js-runtimes" and "--impersonate" are optional; every other argument stays.
std::vector<std::string> withoutUnknownOptionalOptions(std::vector<std::string> arguments,
                                                       const std::set<std::string>& known);

// The same for the binary, asking it only when the list holds an optional option.
std::vector<std::string> supportedArguments(const std::filesystem::path& binary, std::vector<std::string> arguments,
                                            std::stop_token stop = {});

// The long options of a "--help" text: those that begin an option line ("  -O, --print ...").
std::set<std::string> parseHelpOptions(std::string_view helpText);

}  // namespace MediaToolOptionSupport

}  // namespace fetchwell
