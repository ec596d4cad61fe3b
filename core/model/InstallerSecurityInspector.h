#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/model/InstallerSecurityReport.h"

namespace fetchwell {

// Tells whether a downloaded installer (disk image, package, application bundle) is signed and
// notarised, by asking the signature tools below. Where they are not installed (no Linux
// distribution ships them), every inspection of an existing installer reports that the check is
// unavailable.
struct InstallerSecurityInspector {
    // Where the signature tools are looked for; a tool runs only when its file is executable.
    struct ToolPaths {
        std::filesystem::path pkgutil = "/usr/sbin/pkgutil";
        std::filesystem::path spctl = "/usr/sbin/spctl";
        std::filesystem::path codesign = "/usr/bin/codesign";
    };

    // "dmg", "pkg", "mpkg", "app".
    static const std::set<std::string, std::less<>>& inspectableExtensions();
    // By the lower-cased extension alone; the file is not looked at.
    static bool isInspectableInstaller(const std::filesystem::path& file);

    // Blocks while the tools run; never throws.
    static InstallerSecurityReport inspect(const std::filesystem::path& file);
    static InstallerSecurityReport inspect(const std::filesystem::path& file, const ToolPaths& tools);

    // The parsers. `output` is the tool's standard output, a line feed and its standard error;
    // `inspectedPath` is the path that was handed to the tool (its echo is never evidence).
    static InstallerSecurityReport classifyPackageOutput(std::string_view output, int exitCode,
                                                         const std::filesystem::path& inspectedPath);
    static InstallerSecurityReport classifyGatekeeperOutput(std::string_view output, int exitCode,
                                                            const std::filesystem::path& inspectedPath);
    static InstallerSecurityReport classifyCodeSignatureOutput(std::string_view output, int exitCode,
                                                               const std::filesystem::path& inspectedPath);

    // The first line (split at every line break, empty lines dropped, spaces and tabs stripped)
    // that begins with `prefix` and has a non-empty remainder; that remainder, stripped.
    static std::optional<std::string> firstLineValue(std::string_view output, std::string_view prefix);
};

}  // namespace fetchwell
