/*
 * Checks how a downloaded installer gets its signature verdict. Each classifier turns one tool's
 * text, its exit status and the file's path into an InstallerSecurityReport, and the parser tests
 * feed them recorded output directly. The run tests go through inspect instead, with small shell
 * scripts standing in for pkgutil, spctl and codesign, so no macOS tool is needed. A package is
 * judged by pkgutil; a disk image goes to spctl first and to codesign if that gives no verdict.
 * The report's own tests cover its labels and its strict JSON form.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/model/InstallerSecurityInspector.h"
#include "core/model/InstallerSecurityReport.h"
#include "tests/support/TestSupport.h"

using fetchwell::InstallerSecurityInspector;
using fetchwell::InstallerSecurityReport;
using fetchwell::InstallerTrustStatus;
namespace fs = std::filesystem;

namespace fetchwell {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of the
// enum. With it a failed comparison prints the case name instead of raw bytes.
void PrintTo(InstallerTrustStatus status, std::ostream* os) { *os << zanth::enumName(status); }
}  // namespace fetchwell

namespace {

// Recorded tool output, in the shapes the tools print (standard output, a line feed, standard error).
constexpr std::string_view kPkgSignedNotarized =
    "Package \"Setup.PKG\":\n"
    "   Status: signed by a developer certificate issued by Apple for distribution\n"
    "   Notarization: trusted by the Apple notary service\n"
    "   Signed with a trusted timestamp on: 2024-05-01 10:00:00 +0000\n"
    "   Certificate Chain:\n"
    "    1. Developer ID Installer: Example Corp (TEAM123456)\n"
    "       Expires: 2027-02-01 22:12:15 +0000\n"
    "       SHA256 Fingerprint:\n"
    "           AB CD EF 01\n"
    "       ------------------------------------------------------------------------\n"
    "    2. Developer ID Certification Authority\n"
    "    3. Apple Root CA\n"
    "\n";
// Signed, but with neither a distribution certificate nor a notarization line, so it must rank
// below the sample above.
constexpr std::string_view kPkgTrustedCertificate =
    "Package \"Tool.pkg\":\n"
    "   Status: signed by a certificate trusted by macOS\n"
    "   Certificate Chain:\n"
    "    1. Installer: Someone (ABC)\n"
    "\n";
// The second line feed at the end is the separator that comes before an empty standard error.
constexpr std::string_view kPkgUnsigned = "Package \"Tool.pkg\":\n   Status: no signature\n\n";

// Starts with a line feed because standard output was empty: the whole verdict came from standard
// error, after the separator. The codesign samples below have the same shape.
constexpr std::string_view kSpctlNotarized =
    "\n/dl/Image.dmg: accepted\n"
    "source=Notarized Developer ID\n"
    "origin=Developer ID Application: Example Corp (TEAM123456)\n";
constexpr std::string_view kSpctlRejected = "\n/dl/Image.dmg: rejected\nsource=no usable signature\n";

constexpr std::string_view kCodesignUnsigned = "\n/dl/Tool.app: code object is not signed at all\n";
// Carries the ad-hoc mark twice, in the flags and in the Signature line, and has no Authority line
// at all.
constexpr std::string_view kCodesignAdHoc =
    "\nExecutable=/dl/Tool.app/Contents/MacOS/Tool\n"
    "Identifier=com.example.tool\n"
    "Format=app bundle with Mach-O thin (arm64)\n"
    "CodeDirectory v=20400 size=1234 flags=0x20002(adhoc,linker-signed) hashes=30+0 location=embedded\n"
    "Signature=adhoc\n";
// Authority lines run from the signer up to the root, so the first one is the name to report.
constexpr std::string_view kCodesignDeveloper =
    "\nExecutable=/dl/Tool.app/Contents/MacOS/Tool\n"
    "Identifier=com.example.tool\n"
    "Authority=Developer ID Application: Example Corp (TEAM123456)\n"
    "Authority=Developer ID Certification Authority\n"
    "Authority=Apple Root CA\n";

// Compares the three fields that follow from the tool's output. The report's checkedAt is left
// out, so callers need not know when the check ran.
void expectReport(const InstallerSecurityReport& report, InstallerTrustStatus status,
                  std::optional<std::string> authority, const std::string& detail) {
    EXPECT_EQ(report.status, status);
    EXPECT_EQ(report.authoritySummary, authority);
    EXPECT_EQ(report.detailMessage, detail);
}

// Writes a shell script that can take the place of a tool. With executable set to false the file
// exists but cannot be run, which the unavailable cases rely on.
fs::path writeTool(const fs::path& dir, const std::string& name, const std::string& script, bool executable = true) {
    return fetchwell::test::writeScript(dir / name, script, executable);
}

}  // namespace

TEST(InstallerSecurityReport, LabelsAndJsonForm) {
    EXPECT_EQ(label(InstallerTrustStatus::signedAndNotarized, zanth::ZanthLanguage::en), "Signed & Notarized");
    EXPECT_EQ(label(InstallerTrustStatus::unsignedOrRejected, zanth::ZanthLanguage::tr), "İmzasız / Doğrulanmadı");
    EXPECT_EQ(label(InstallerTrustStatus::unknown, zanth::ZanthLanguage::en), "Could Not Verify");
    EXPECT_EQ(label(InstallerTrustStatus::notApplicable, zanth::ZanthLanguage::tr), "Geçersiz");

    // Half a second has an exact binary form, so the date can survive the trip through JSON and
    // the whole reports can be compared for equality.
    const InstallerSecurityReport signedReport{InstallerTrustStatus::signedAndNotarized, "Dev ID", "Dev ID",
                                               zanth::json::dateFromReferenceSeconds(700000000.5)};
    const auto json = signedReport.toJson();
    EXPECT_EQ(json["status"], "signedAndNotarized");
    EXPECT_DOUBLE_EQ(json["checkedAt"].get<double>(), 700000000.5);
    EXPECT_EQ(InstallerSecurityReport::fromJson(json), signedReport);

    const InstallerSecurityReport bare{InstallerTrustStatus::unknown, std::nullopt, "x",
                                       zanth::json::dateFromReferenceSeconds(0)};
    // A missing authority is written by leaving the key out, not as a null.
    EXPECT_FALSE(bare.toJson().contains("authoritySummary"));
    EXPECT_EQ(InstallerSecurityReport::fromJson(bare.toJson()), bare);
}

TEST(InstallerSecurityReport, StrictDecoding) {
    // The smallest valid record. The bad cases below each change one thing in it, so a rejection
    // can be traced to that change.
    const auto good = nlohmann::json{{"status", "unknown"}, {"detailMessage", "d"}, {"checkedAt", 1}};
    EXPECT_NO_THROW(InstallerSecurityReport::fromJson(good));
    // Reading is more lenient than writing here: a null authoritySummary decodes to an empty one,
    // just as if the key were missing.
    EXPECT_FALSE(InstallerSecurityReport::fromJson(nlohmann::json{{"status", "unknown"},
                                                                  {"detailMessage", "d"},
                                                                  {"checkedAt", 1},
                                                                  {"authoritySummary", nullptr}})
                     .authoritySummary);

    // Works on a copy, so the cases do not affect each other.
    const auto without = [&](const char* key) {
        auto j = good;
        j.erase(key);
        return j;
    };
    const auto with = [&](const char* key, nlohmann::json value) {
        auto j = good;
        j[key] = std::move(value);
        return j;
    };
    // The required keys fail when missing, null or of the wrong type. The optional
    // authoritySummary may be null, but a number in its place is still an error. The last two
    // entries are not objects at all.
    const nlohmann::json bad[] = {
        without("status"),
        without("detailMessage"),
        without("checkedAt"),
        with("status", "Unknown"),  // case names are case-sensitive
        with("status", "signed"),
        with("status", 3),
        with("detailMessage", nullptr),
        with("detailMessage", 5),
        with("checkedAt", "yesterday"),
        with("authoritySummary", 7),
        nlohmann::json::array(),
        nullptr,
    };
    // Streams the offending JSON, since the loop gives every case the same source line.
    for (const auto& j : bad) EXPECT_THROW(InstallerSecurityReport::fromJson(j), zanth::json::JsonReadError) << j;

    // Out-of-range dates are clamped, never undefined behaviour.
    EXPECT_NO_THROW(InstallerSecurityReport::fromJson(with("checkedAt", 1e300)));
}

TEST(InstallerSecurityInspectorLines, FirstLineValue) {
    // Mixes line endings: carriage return with line feed, line feed, vertical tab, U+0085 and
    // U+2028 all have to end a line. The first Authority line holds only blanks and is passed
    // over, so the result is "First" without its tab and trailing space. The literal is split
    // after \x0b because the A that follows is a hex digit and would be read as part of the
    // escape.
    const std::string text =
        "a\r\n\t Authority=  \nAuthority=\tFirst \x0b"
        "Authority=Second\xc2\x85origin=x\xe2\x80\xa8"
        "k=v";
    EXPECT_EQ(InstallerSecurityInspector::firstLineValue(text, "Authority="), "First");
    EXPECT_EQ(InstallerSecurityInspector::firstLineValue(text, "origin="), "x");
    EXPECT_EQ(InstallerSecurityInspector::firstLineValue(text, "k="), "v");
    EXPECT_EQ(InstallerSecurityInspector::firstLineValue(text, "authority="), std::nullopt);  // case-sensitive
    // Neither an empty text nor an absent key is an error; both give an empty optional.
    EXPECT_EQ(InstallerSecurityInspector::firstLineValue("", "a"), std::nullopt);
}

TEST(InstallerSecurityInspectorParsers, PackageRules) {
    const fs::path setup = "/dl/Setup.PKG";
    const fs::path tool = "/dl/Tool.pkg";
    // The first entry of the certificate chain, without its "1. " number. It serves as both the
    // authority and the detail message.
    const std::string author = "Developer ID Installer: Example Corp (TEAM123456)";
    // The distribution certificate wins whatever the exit status.
    expectReport(InstallerSecurityInspector::classifyPackageOutput(kPkgSignedNotarized, 0, setup),
                 InstallerTrustStatus::signedAndNotarized, author, author);
    expectReport(InstallerSecurityInspector::classifyPackageOutput(kPkgSignedNotarized, 1, setup),
                 InstallerTrustStatus::signedAndNotarized, author, author);
    // Notarized without a certificate chain: there is no name to report, so the authority stays
    // empty and the detail takes a fixed sentence.
    expectReport(InstallerSecurityInspector::classifyPackageOutput("\n   Status: signed, notarized\n", 0, tool),
                 InstallerTrustStatus::signedAndNotarized, std::nullopt, "Apple-trusted Developer Installer signature");
    // "Trusted by macOS" shows a signature, not notarization, so even exit status 0 leaves this in
    // the lower class.
    expectReport(InstallerSecurityInspector::classifyPackageOutput(kPkgTrustedCertificate, 0, tool),
                 InstallerTrustStatus::signedDeveloperOrAdHoc, "Installer: Someone (ABC)", "Installer: Someone (ABC)");
    // Without a numbered chain, the name is taken from an Authority= line.
    expectReport(InstallerSecurityInspector::classifyPackageOutput("Status: signed\nAuthority=A\n", 0, tool),
                 InstallerTrustStatus::signedDeveloperOrAdHoc, "A", "A");
    // The text outweighs the exit status: "no signature" means unsigned even when the tool reports
    // success.
    for (int exitCode : {0, 1}) {
        expectReport(InstallerSecurityInspector::classifyPackageOutput(kPkgUnsigned, exitCode, tool),
                     InstallerTrustStatus::unsignedOrRejected, std::nullopt, "Package has no digital signature.");
    }
    // "unsigned" contains "signed", so a plain search for the latter would take this package for a
    // signed one.
    expectReport(InstallerSecurityInspector::classifyPackageOutput("Status: package is unsigned\n", 0, tool),
                 InstallerTrustStatus::unsignedOrRejected, std::nullopt, "Package has no digital signature.");

    // Fallback: the exit status decides; at most 180 characters of the output, trimmed.
    const std::string noise = "  \n" + std::string(300, 'x') + "\n";
    const auto failed = InstallerSecurityInspector::classifyPackageOutput(noise, 2, tool);
    EXPECT_EQ(failed.status, InstallerTrustStatus::unsignedOrRejected);
    EXPECT_EQ(failed.detailMessage, std::string(177, 'x'));
    // Output shorter than the limit is kept whole apart from the blanks around it.
    EXPECT_EQ(InstallerSecurityInspector::classifyPackageOutput(" odd output \n", 0, tool).detailMessage, "odd output");
    EXPECT_EQ(InstallerSecurityInspector::classifyPackageOutput(" odd output \n", 0, tool).status,
              InstallerTrustStatus::signedDeveloperOrAdHoc);
}

TEST(InstallerSecurityInspectorParsers, GatekeeperRules) {
    const fs::path image = "/dl/Image.dmg";
    const std::string origin = "Developer ID Application: Example Corp (TEAM123456)";
    // When both are present, the origin line, which names the signer, is reported in preference to
    // the source line. The source still decides the status.
    expectReport(InstallerSecurityInspector::classifyGatekeeperOutput(kSpctlNotarized, 0, image),
                 InstallerTrustStatus::signedAndNotarized, origin, origin);
    // Without an origin line the source takes its place as authority and detail.
    expectReport(InstallerSecurityInspector::classifyGatekeeperOutput(
                     "\n/dl/Image.dmg: accepted\nsource=Notarized Developer ID\n", 0, image),
                 InstallerTrustStatus::signedAndNotarized, "Notarized Developer ID", "Notarized Developer ID");
    // Mac App Store is a second source that earns the top status.
    expectReport(InstallerSecurityInspector::classifyGatekeeperOutput(
                     "\n/dl/Image.dmg: accepted\nsource=Mac App Store\n", 0, image),
                 InstallerTrustStatus::signedAndNotarized, "Mac App Store", "Mac App Store");
    // Acceptance alone, with no source to back it, is worth the lower class and a fixed sentence.
    expectReport(InstallerSecurityInspector::classifyGatekeeperOutput("\n/dl/Image.dmg: accepted\n", 0, image),
                 InstallerTrustStatus::signedDeveloperOrAdHoc, std::nullopt, "Accepted by Gatekeeper");
    // On a rejection the source becomes the explanation in the detail message. It is not reported
    // as an authority, since it names no signer.
    expectReport(InstallerSecurityInspector::classifyGatekeeperOutput(kSpctlRejected, 3, image),
                 InstallerTrustStatus::unsignedOrRejected, std::nullopt, "no usable signature");
    expectReport(InstallerSecurityInspector::classifyGatekeeperOutput("\n/dl/Image.dmg: rejected\n", 3, image),
                 InstallerTrustStatus::unsignedOrRejected, std::nullopt, "Rejected or unsigned by Gatekeeper");
    // A notarised source with a failing exit status is not accepted.
    EXPECT_EQ(InstallerSecurityInspector::classifyGatekeeperOutput(kSpctlNotarized, 3, image).status,
              InstallerTrustStatus::unknown);
    // Exit status 0 with neither "accepted" nor "rejected" is no verdict. The trimmed output
    // becomes the detail, so the leading line feed is gone.
    expectReport(InstallerSecurityInspector::classifyGatekeeperOutput("\n/dl/Image.dmg: a sealed resource is missing\n",
                                                                      0, image),
                 InstallerTrustStatus::unknown, std::nullopt, "/dl/Image.dmg: a sealed resource is missing");
}

TEST(InstallerSecurityInspectorParsers, CodeSignatureRules) {
    const fs::path app = "/dl/Tool.app";
    const std::string author = "Developer ID Application: Example Corp (TEAM123456)";
    // Takes the first of three Authority lines. The certificate alone gives the lower class,
    // although the same name counted as notarized with spctl's source line above.
    expectReport(InstallerSecurityInspector::classifyCodeSignatureOutput(kCodesignDeveloper, 0, app),
                 InstallerTrustStatus::signedDeveloperOrAdHoc, author, author);
    expectReport(InstallerSecurityInspector::classifyCodeSignatureOutput(kCodesignUnsigned, 1, app),
                 InstallerTrustStatus::unsignedOrRejected, std::nullopt, "Not digitally signed.");
    // The text is enough by itself: "not signed at all" holds even with exit status 0.
    expectReport(InstallerSecurityInspector::classifyCodeSignatureOutput(kCodesignUnsigned, 0, app),
                 InstallerTrustStatus::unsignedOrRejected, std::nullopt, "Not digitally signed.");
    // The reverse case: a failing exit status discards the Authority lines, and no name is
    // reported from them.
    expectReport(InstallerSecurityInspector::classifyCodeSignatureOutput(kCodesignDeveloper, 1, app),
                 InstallerTrustStatus::unsignedOrRejected, std::nullopt, "Not digitally signed.");
    // An ad-hoc signature names no signer, so fixed texts fill both the authority and the detail.
    expectReport(InstallerSecurityInspector::classifyCodeSignatureOutput(kCodesignAdHoc, 0, app),
                 InstallerTrustStatus::signedDeveloperOrAdHoc, "Ad-hoc signature", "Ad-hoc signed (no Developer ID).");
}

// The tools repeat the file's path; a file name must not be able to vouch for the file.
TEST(InstallerSecurityInspectorParsers, CraftedFileNameIsNeverEvidence) {
    {
        // The name repeats the very phrase that earns the top status in PackageRules.
        const fs::path crafted = "/dl/Status: signed by a developer certificate issued by Apple for distribution.pkg";
        const std::string output = "Package \"" + crafted.filename().string() + "\":\n   Status: no signature\n\n";
        // The classifier is given the path as well as the output, so it can tell text that came
        // from the name apart from what the tool says itself.
        const auto report = InstallerSecurityInspector::classifyPackageOutput(output, 1, crafted);
        EXPECT_EQ(report.status, InstallerTrustStatus::unsignedOrRejected);
    }
    {
        // Line breaks in the name forge a status line and a certificate chain.
        const fs::path crafted =
            "/dl/x\n   Status: signed, notarized\n    1. Developer ID Installer: Apple Inc. (X)\n.pkg";
        const std::string output = "Package \"" + crafted.filename().string() + "\":\n   Status: no signature\n\n";
        // Runs with exit status 0 too, so that the unsigned result cannot come from a failing
        // status alone.
        for (int exitCode : {0, 1}) {
            const auto report = InstallerSecurityInspector::classifyPackageOutput(output, exitCode, crafted);
            EXPECT_EQ(report.status, InstallerTrustStatus::unsignedOrRejected);
            EXPECT_EQ(report.authoritySummary, std::nullopt);
        }
    }
    {
        // A merely signed package whose name claims notarisation.
        const fs::path crafted = "/dl/notarized.pkg";
        // The recorded header, Package "Tool.pkg": with its line feed, is 20 characters long.
        // Cutting it off leaves the status and the chain, which then follow a header with the new
        // name.
        const std::string output =
            std::string("Package \"notarized.pkg\":\n") + std::string(kPkgTrustedCertificate.substr(20));
        EXPECT_EQ(InstallerSecurityInspector::classifyPackageOutput(output, 0, crafted).status,
                  InstallerTrustStatus::signedDeveloperOrAdHoc);
    }
    {
        // An accepted, not notarised image whose name forges a notarised source line.
        const fs::path crafted = "/dl/Image\nsource=Notarized Developer ID\norigin=Apple Inc.\n.dmg";
        // The forged source and origin lines come before the real source line, so a lookup that
        // takes the first match in the raw output would pick them.
        const std::string output = "\n" + crafted.string() + ": accepted\nsource=Developer ID\n";
        const auto report = InstallerSecurityInspector::classifyGatekeeperOutput(output, 0, crafted);
        EXPECT_EQ(report.status, InstallerTrustStatus::signedDeveloperOrAdHoc);
        // The real source, not the forged origin: the tool printed no origin line here, so the
        // source is the fallback.
        EXPECT_EQ(report.authoritySummary, "Developer ID");
    }
    {
        const fs::path crafted = "/dl/Mac App Store.dmg";
        // The path now holds a source name that earns the top status in GatekeeperRules, while the
        // real source is a plain Developer ID.
        const std::string output = "\n" + crafted.string() + ": accepted\nsource=Developer ID\n";
        EXPECT_EQ(InstallerSecurityInspector::classifyGatekeeperOutput(output, 0, crafted).status,
                  InstallerTrustStatus::signedDeveloperOrAdHoc);
    }
    {
        // A signer's certificate name is not a verdict either.
        const std::string output =
            "\n/dl/Image.dmg: accepted\nsource=Developer ID\n"
            "origin=Developer ID Application: Notarized Developer ID Ltd (T)\n";
        // The origin contains the words "Notarized Developer ID", but the status has to follow
        // from the source line. The origin is good for display only.
        EXPECT_EQ(InstallerSecurityInspector::classifyGatekeeperOutput(output, 0, "/dl/Image.dmg").status,
                  InstallerTrustStatus::signedDeveloperOrAdHoc);
    }
    {
        const fs::path crafted = "/dl/App\nAuthority=Developer ID Application: Apple Inc.\n.app";
        // The line breaks in the name put an Authority line ahead of the tool's own Signature
        // line. Taken at face value, it would turn an ad-hoc signature into a named developer.
        const std::string output = "\nExecutable=" + crafted.string() + "/Contents/MacOS/App\nSignature=adhoc\n";
        expectReport(InstallerSecurityInspector::classifyCodeSignatureOutput(output, 0, crafted),
                     InstallerTrustStatus::signedDeveloperOrAdHoc, "Ad-hoc signature",
                     "Ad-hoc signed (no Developer ID).");
    }
}

TEST(InstallerSecurityInspectorRun, NotApplicableAndUnavailableOutcomes) {
    const auto dir = fetchwell::test::makeTempDir("inst");
    fetchwell::test::writeFile(dir / "archive.zip", "zip");
    fetchwell::test::writeFile(dir / "Setup.PKG", "pkg");
    fetchwell::test::writeFile(dir / "Image.dmg", "dmg");
    // An application bundle is a directory, so inspect has to accept more than regular files.
    fs::create_directories(dir / "Tool.app");

    // Goes by the extension alone: the path need not exist, letter case does not matter and a
    // trailing slash is ignored. A bare "dmg" is a name without an extension and does not count.
    EXPECT_TRUE(InstallerSecurityInspector::isInspectableInstaller("/nowhere/Tool.APP"));
    EXPECT_TRUE(InstallerSecurityInspector::isInspectableInstaller("/nowhere/Tool.app/"));
    EXPECT_TRUE(InstallerSecurityInspector::isInspectableInstaller("x.MpKg"));
    EXPECT_FALSE(InstallerSecurityInspector::isInspectableInstaller("x.zip"));
    EXPECT_FALSE(InstallerSecurityInspector::isInspectableInstaller("dmg"));

    expectReport(InstallerSecurityInspector::inspect(dir / "archive.zip"), InstallerTrustStatus::notApplicable,
                 std::nullopt, "Not an installer package.");
    // The extension fits but there is no such file. That is reported like a wrong file type, not
    // as a failed check.
    expectReport(InstallerSecurityInspector::inspect(dir / "Missing.dmg"), InstallerTrustStatus::notApplicable,
                 std::nullopt, "Not an installer package.");

    // Tools that are absent, or present but not executable, are unavailable.
    const InstallerSecurityInspector::ToolPaths missing{dir / "no-pkgutil", dir / "no-spctl", dir / "no-codesign"};
    // The script would succeed if it ran, so any result other than unavailable would show that the
    // missing execute permission was overlooked.
    const auto notExecutable = writeTool(dir, "plain", "exit 0\n", false);
    const InstallerSecurityInspector::ToolPaths inert{notExecutable, notExecutable, notExecutable};
    for (const auto& tools : {missing, inert}) {
        // A package depends on pkgutil alone, so the message names that tool. The image and the
        // bundle below get a general message, since more than one tool could have answered for
        // them.
        expectReport(InstallerSecurityInspector::inspect(dir / "Setup.PKG", tools), InstallerTrustStatus::unknown,
                     std::nullopt, "pkgutil unavailable.");
        for (const char* name : {"Image.dmg", "Tool.app"}) {
            expectReport(InstallerSecurityInspector::inspect(dir / name, tools), InstallerTrustStatus::unknown,
                         std::nullopt, "Signature inspection unavailable.");
        }
    }
    // The default tool locations: on this system the check reports itself unavailable.
    if (!fs::exists("/usr/sbin/pkgutil")) {
        EXPECT_EQ(InstallerSecurityInspector::inspect(dir / "Setup.PKG").detailMessage, "pkgutil unavailable.");
    }
}

TEST(InstallerSecurityInspectorRun, RunsToolsWithArgumentVectorsAndFallsBackToCodesign) {
    const auto dir = fetchwell::test::makeTempDir("tools");
    // The name holds spaces and a semicolon. Passed through a shell it would fall apart into
    // several words and a second command; passed as one argument it arrives unchanged.
    const auto image = dir / "My Image; rm -rf x.dmg";
    fetchwell::test::writeFile(image, "dmg");
    const auto pkg = dir / "Setup.pkg";
    fetchwell::test::writeFile(pkg, "pkg");

    // Each fake tool records its arguments, one per line, and prints recorded output.
    const std::string record = "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n";
    InstallerSecurityInspector::ToolPaths tools;
    // The path is the second argument, after --check-signature, and is repeated in the header as
    // the real tool does with the package name. The verdict goes to standard output.
    tools.pkgutil =
        writeTool(dir, "pkgutil", record + "printf 'Package \"%s\":\\n   Status: no signature\\n' \"$2\"\nexit 1\n");
    // The path is the seventh argument, after six fixed ones. The script exits with 0 but prints
    // neither "accepted" nor "rejected", and it writes to standard error, so that stream has to be
    // captured as well.
    tools.spctl = writeTool(dir, "spctl", record + "echo \"$7: internal error\" >&2\nexit 0\n");
    // The path is the third argument here. An Authority line and exit status 0 are what the
    // classifier needs to report a named developer.
    tools.codesign = writeTool(dir, "codesign",
                               record +
                                   "echo \"Executable=$3/Contents/MacOS/x\" >&2\n"
                                   "echo 'Authority=Developer ID Application: Example (T)' >&2\nexit 0\n");

    expectReport(InstallerSecurityInspector::inspect(pkg, tools), InstallerTrustStatus::unsignedOrRejected,
                 std::nullopt, "Package has no digital signature.");
    // Compares the whole file, so an extra, missing or reordered argument fails as well.
    EXPECT_EQ(fetchwell::test::readFile(dir / "pkgutil.args"), "--check-signature\n" + pkg.string() + "\n");

    // spctl gives no verdict, so codesign decides.
    expectReport(InstallerSecurityInspector::inspect(image, tools), InstallerTrustStatus::signedDeveloperOrAdHoc,
                 "Developer ID Application: Example (T)", "Developer ID Application: Example (T)");
    // The full path ends up on one line, which shows that the spaces and the semicolon did not
    // split it.
    EXPECT_EQ(fetchwell::test::readFile(dir / "spctl.args"),
              "-a\n-vvv\n-t\nopen\n--context\ncontext:primary-signature\n" + image.string() + "\n");
    // This file exists only if the codesign script ran, so reading it also confirms the fallback.
    EXPECT_EQ(fetchwell::test::readFile(dir / "codesign.args"), "-dv\n--verbose=2\n" + image.string() + "\n");
    EXPECT_FALSE(fs::exists(dir / "x"));
}
