/*
 * Judges how a disk image, package or app bundle is signed by running the macOS signature tools
 * and reading their text. Packages go to pkgutil alone; the other kinds go to spctl first, then to
 * codesign when spctl cannot run or gives no clear verdict. Each classifier removes the echoed
 * path, picks out the signer's name, and decides from selected lines and the exit code. The
 * classifiers run no tool themselves, so captured output can be passed to them directly.
 */
#include "core/model/InstallerSecurityInspector.h"

#include <unistd.h>

#include <exception>
#include <system_error>
#include <vector>

#include "kit/platform/UnicodeText.h"
#include "kit/process/ZanthProcessRunner.h"

namespace fetchwell {

namespace {

using Clock = std::chrono::system_clock;

// Stamps the report with the current time, so two reports made from the same output normally
// differ in `checkedAt`.
InstallerSecurityReport makeReport(InstallerTrustStatus status, std::optional<std::string> authority,
                                   std::string detail) {
    return InstallerSecurityReport{status, std::move(authority), std::move(detail), Clock::now()};
}

// Lines split at every line break (LF, CR, VT, FF, NEL, LS, PS); empty lines dropped.
std::vector<std::string_view> splitLines(std::string_view text) {
    // The views point into `text`, so the caller's string must outlive them.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    // Ends a line at `end` and moves both indexes past the break. In "a\r\nb" the CR at 1 yields
    // "a" and sets start to 2; the LF at 2 then finds an empty line, which is dropped.
    auto flush = [&](std::size_t end, std::size_t breakLength) {
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + breakLength;
        i = start;
    };
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            flush(i, 1);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            // NEL takes two bytes in UTF-8 (C2 85), so both are skipped.
            flush(i, 2);
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            // LS and PS are E2 80 A8 and E2 80 A9, three bytes each.
            flush(i, 3);
        } else {
            ++i;
        }
    }
    // The last line may have no break after it.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string_view stripSpacesAndTabs(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

void eraseAll(std::string& text, std::string_view what) {
    // An empty string is found at every position and erasing it moves nothing, so the loop below
    // would never end.
    if (what.empty()) return;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos)) text.erase(pos, what.size());
}

// The tools repeat the inspected path (and the file's name) in their output. Whatever that name
// says, it is not the tool's finding, so it is removed before any line is read: a file named
// "... Notarized Developer ID ...", or one whose name holds line breaks and fake "Status:" or
// "source=" lines, cannot vouch for itself.
std::string withoutEchoedPath(std::string_view output, const std::filesystem::path& inspectedPath) {
    std::string text(output);
    // The full path must go before the bare name. "/d/a.pkg: accepted" becomes ": accepted"; with
    // the name removed first, "/d/: accepted" would remain and no longer start with the ":" that
    // the verdict filters look for.
    eraseAll(text, inspectedPath.native());
    auto name = inspectedPath.filename();
    // A path with a trailing slash, such as "/d/Tool.app/", has an empty filename; its parent path
    // ends in "Tool.app".
    if (name.empty()) name = inspectedPath.parent_path().filename();
    eraseAll(text, name.native());
    return text;
}

// The lower-cased verdict lines: those whose stripped form begins with one of the prefixes.
std::string verdictText(std::string_view cleanedOutput, std::initializer_list<std::string_view> prefixes) {
    std::string joined;
    for (auto raw : splitLines(cleanedOutput)) {
        const auto line = stripSpacesAndTabs(raw);
        for (auto prefix : prefixes) {
            if (line.starts_with(prefix)) {
                // The prefix was matched in its original case; lower-casing comes after the loop.
                // The line feed keeps a phrase from matching across two joined lines, and the
                // break adds a line once even if several prefixes fit.
                joined.append(line);
                joined.push_back('\n');
                break;
            }
        }
    }
    return zanth::text::lowercased(joined);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code ec;
    // A directory can pass the X_OK test too, hence the regular-file check. The error code makes a
    // failed lookup count as false instead of throwing.
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// Standard output, a line feed and standard error; nothing when the tool is missing or cannot run.
struct ToolRun {
    std::string output;
    int exitCode = 0;
};

// A tool that ran and failed still returns its output and exit code; only one that could not be
// run gives nullopt.
std::optional<ToolRun> runTool(const std::filesystem::path& tool, const std::vector<std::string>& arguments) {
    if (!isExecutableFile(tool)) return std::nullopt;
    try {
        const auto result = zanth::ZanthProcessRunner::run(tool, arguments, std::nullopt, std::nullopt, true);
        // The line feed keeps an unfinished last line of standard output from merging with the
        // first line of standard error.
        return ToolRun{result.stdoutString() + "\n" + result.stderrString(), result.exitCode};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string lowerExtension(const std::filesystem::path& file) {
    auto name = file.filename();
    // "Tool.app/" names the bundle itself.
    if (name.empty()) name = file.parent_path().filename();
    auto extension = name.extension().string();
    // Drops the leading dot, so "Setup.DMG" gives "dmg". A name without an extension gives an
    // empty string, which is not in the inspectable set.
    if (!extension.empty()) extension.erase(0, 1);
    return zanth::text::lowercased(extension);
}

}  // namespace

const std::set<std::string, std::less<>>& InstallerSecurityInspector::inspectableExtensions() {
    static const std::set<std::string, std::less<>> extensions{"dmg", "pkg", "mpkg", "app"};
    return extensions;
}

bool InstallerSecurityInspector::isInspectableInstaller(const std::filesystem::path& file) {
    return inspectableExtensions().contains(lowerExtension(file));
}

std::optional<std::string> InstallerSecurityInspector::firstLineValue(std::string_view output,
                                                                      std::string_view prefix) {
    for (auto raw : splitLines(output)) {
        const auto line = stripSpacesAndTabs(raw);
        // The line is stripped before this test, so an indented "   1. Some Signer" matches "1. "
        // and yields "Some Signer". The comparison is case-sensitive.
        if (!line.starts_with(prefix)) continue;
        const auto value = stripSpacesAndTabs(line.substr(prefix.size()));
        if (!value.empty()) return std::string(value);
    }
    return std::nullopt;
}

InstallerSecurityReport InstallerSecurityInspector::classifyPackageOutput(std::string_view output, int exitCode,
                                                                          const std::filesystem::path& inspectedPath) {
    const auto cleaned = withoutEchoedPath(output, inspectedPath);
    // pkgutil numbers the certificate chain from the signer's own certificate upwards, so entry 1
    // names the signer.
    auto authority = firstLineValue(cleaned, "1. ");
    if (!authority) authority = firstLineValue(cleaned, "Authority=");
    // Only the tool's own status lines decide; certificate names are the signer's words.
    const auto text = verdictText(cleaned, {"Status:", "Notarization:"});

    // Comes before the plain "status: signed" rule, because a status line with the longer phrase
    // would match that rule too and get the weaker verdict.
    if (contains(text, "signed by a developer certificate issued by apple for distribution") ||
        (contains(text, "notarized") && exitCode == 0)) {
        return makeReport(InstallerTrustStatus::signedAndNotarized, authority,
                          authority.value_or("Apple-trusted Developer Installer signature"));
    }
    if (contains(text, "status: signed") && exitCode == 0) {
        return makeReport(InstallerTrustStatus::signedDeveloperOrAdHoc, authority,
                          authority.value_or("Signed installer package"));
    }
    if (contains(text, "no signature") || contains(text, "unsigned")) {
        return makeReport(InstallerTrustStatus::unsignedOrRejected, std::nullopt, "Package has no digital signature.");
    }
    // No known phrase was found, so the start of the tool's own output becomes the detail, cut to
    // 180 characters before it is trimmed.
    const auto detail = zanth::text::trimWhitespaceAndNewlines(zanth::text::graphemePrefix(output, 180));
    return makeReport(
        exitCode != 0 ? InstallerTrustStatus::unsignedOrRejected : InstallerTrustStatus::signedDeveloperOrAdHoc,
        authority, detail);
}

InstallerSecurityReport InstallerSecurityInspector::classifyGatekeeperOutput(
    std::string_view output, int exitCode, const std::filesystem::path& inspectedPath) {
    const auto cleaned = withoutEchoedPath(output, inspectedPath);
    const auto origin = firstLineValue(cleaned, "origin=");
    const auto source = firstLineValue(cleaned, "source=");
    // The assessment line ("<path>: accepted", now starting with ":") and the source line.
    const auto text = verdictText(cleaned, {":", "source="});
    // The origin names the signer, while the source names the rule behind the assessment, so the
    // source only stands in when there is no origin.
    const auto originElseSource = origin ? origin : source;

    // Must precede the "accepted" rule: output with ": accepted" and "source=Notarized Developer
    // ID" fits both, and the stronger verdict has to win.
    if (exitCode == 0 && (contains(text, "notarized developer id") || contains(text, "mac app store"))) {
        return makeReport(InstallerTrustStatus::signedAndNotarized, originElseSource,
                          originElseSource.value_or("Notarized Developer ID"));
    }
    if (exitCode == 0 && contains(text, "accepted")) {
        return makeReport(InstallerTrustStatus::signedDeveloperOrAdHoc, originElseSource,
                          originElseSource.value_or("Accepted by Gatekeeper"));
    }
    // On a refusal the source goes into the detail and not into the authority, since it is then
    // the reason given and not a signer.
    if (contains(text, "rejected") || contains(text, "no usable signature")) {
        return makeReport(InstallerTrustStatus::unsignedOrRejected, origin,
                          source.value_or("Rejected or unsigned by Gatekeeper"));
    }
    // `inspect` takes this status as the cue to try codesign and drops this report.
    return makeReport(InstallerTrustStatus::unknown, std::nullopt, zanth::text::trimWhitespaceAndNewlines(output));
}

InstallerSecurityReport InstallerSecurityInspector::classifyCodeSignatureOutput(
    std::string_view output, int exitCode, const std::filesystem::path& inspectedPath) {
    const auto cleaned = withoutEchoedPath(output, inspectedPath);
    // codesign prints its details on standard error, which is why `runTool` joins both streams.
    const auto authority = firstLineValue(cleaned, "Authority=");
    // "<path>: code object is not signed at all", now starting with ":".
    const auto text = verdictText(cleaned, {":"});

    if (exitCode == 0 && authority) {
        return makeReport(InstallerTrustStatus::signedDeveloperOrAdHoc, authority, *authority);
    }
    // A failed run counts as unsigned whatever its text says. Past this point the exit code is 0
    // and no authority was named.
    if (contains(text, "not signed at all") || exitCode != 0) {
        return makeReport(InstallerTrustStatus::unsignedOrRejected, std::nullopt, "Not digitally signed.");
    }
    return makeReport(InstallerTrustStatus::signedDeveloperOrAdHoc, "Ad-hoc signature",
                      "Ad-hoc signed (no Developer ID).");
}

InstallerSecurityReport InstallerSecurityInspector::inspect(const std::filesystem::path& file) {
    return inspect(file, ToolPaths{});
}

InstallerSecurityReport InstallerSecurityInspector::inspect(const std::filesystem::path& file, const ToolPaths& tools) {
    const auto extension = lowerExtension(file);
    std::error_code ec;
    // The extension is tested first, so other files cost no disk lookup. A missing file, or one
    // whose lookup fails, is also reported as not applicable.
    if (!inspectableExtensions().contains(extension) || !std::filesystem::exists(file, ec)) {
        return makeReport(InstallerTrustStatus::notApplicable, std::nullopt, "Not an installer package.");
    }
    const std::string path = file.native();

    if (extension == "pkg" || extension == "mpkg") {
        // Packages have no second tool to fall back on: without pkgutil the result is unknown.
        const auto run = runTool(tools.pkgutil, {"--check-signature", path});
        if (!run) return makeReport(InstallerTrustStatus::unknown, std::nullopt, "pkgutil unavailable.");
        return classifyPackageOutput(run->output, run->exitCode, file);
    }

    // The classifier depends on -vvv, which makes spctl print the source and origin lines.
    if (const auto run =
            runTool(tools.spctl, {"-a", "-vvv", "-t", "open", "--context", "context:primary-signature", path})) {
        auto report = classifyGatekeeperOutput(run->output, run->exitCode, file);
        if (report.status != InstallerTrustStatus::unknown) return report;
    }
    // Verbosity 2 makes codesign list the "Authority=" lines that the classifier reads.
    if (const auto run = runTool(tools.codesign, {"-dv", "--verbose=2", path})) {
        return classifyCodeSignatureOutput(run->output, run->exitCode, file);
    }
    // Reached when codesign could not run and spctl was either unavailable or undecided.
    return makeReport(InstallerTrustStatus::unknown, std::nullopt, "Signature inspection unavailable.");
}

}  // namespace fetchwell
