// The adapter against a scripted stand-in for the extractor: every run records its arguments,
// then does what the test's script says for that attempt.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/http/DiskSpaceGuard.h"
#include "core/http/RefusedLocalPorts.h"
#include "core/media/MediaAdapterService.h"
#include "core/model/DownloadError.h"
#include "core/model/MultiHashVerifier.h"
#include "kit/process/ZanthProcessRunner.h"
#include "kit/platform/JsonSupport.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Shell snippets, one per attempt. "$out" is the folder after "-P", "$tmp" the one after "-P temp:"
// ("$out" without one).
const std::string kSubtitle429 =
    "echo \"ERROR: Unable to download video subtitles for 'en': HTTP Error 429: Too Many Requests\" >&2; exit 1";
// Recognised as a cover failure, which the adapter answers by running again without the embed
// option.
const std::string kThumbnailFailure = "echo 'ERROR: Postprocessing: EmbedThumbnail: conversion failed' >&2; exit 1";
// The hint to impersonate is what the adapter reacts to, once, and only if the failed run was not
// already impersonated.
const std::string kNeedsImpersonation =
    "echo 'ERROR: [generic] The site refused the request; try --impersonate' >&2; exit 1";
// Mentions --impersonate as well, so it shows that a human check outranks the hint and stops the
// retries.
const std::string kCaptcha = "echo 'ERROR: captcha challenge; --impersonate will not help' >&2; exit 1";
// A complete good run: it writes 21 bytes, then prints the title, one progress line, the
// destination and the final file marker. In the progress line the exact total is NA, so the
// estimate of 5000 in the next field stands in for it.
const std::string kSuccess =
    "printf 'fetchwell media bytes' > \"$out/Clip [x1].mp4\"; "
    "echo 'FETCHWELL_TITLE:Clip'; echo 'FETCHWELL_PROGRESS:  42.5%|1000|NA|5000|250.5|12'; "
    "echo \"[download] Destination: $out/Clip [x1].mp4\"; echo \"FETCHWELL_FILE:$out/Clip [x1].mp4\"";

// Plays the extractor with a generated shell script. All its state lies in files in its folder:
// "count" holds the number of runs so far, and "args.N" holds the arguments of run N. The test
// reads these files to learn whether, how often and how the adapter called the tool.
class FakeTool {
public:
    // Builds the script in three parts: the answer to "--help", the bookkeeping for each run, and
    // a case statement with one branch per attempt. The attempts are pasted in as shell code and
    // may use $out, $tmp and $tooldir.
    explicit FakeTool(const std::vector<std::string>& attempts) : dir_(test::makeTempDir("tool")) {
        // "--help" lists the options a current tool knows and counts as no run.
        std::string script = "tooldir='" + dir_.string() + "'\n" +
                             "if [ \"$1\" = '--help' ]; then printf '  --impersonate CLIENT\\n  --js-runtimes "
                             "RUNTIME\\n'; exit 0; fi\n"
                             "n=$(cat \"$tooldir/count\" 2>/dev/null || echo 0)\n"
                             "n=$((n+1))\necho \"$n\" > \"$tooldir/count\"\n"
                             "printf '%s\\n' \"$@\" > \"$tooldir/args.$n\"\n"
                             "out=''; tmp=''; prev=''\n"
                             "for a in \"$@\"; do if [ \"$prev\" = '-P' ]; then case \"$a\" in temp:*) "
                             "tmp=\"${a#temp:}\" ;; *) out=\"$a\" ;; esac; fi; prev=\"$a\"; done\n"
                             "[ -n \"$tmp\" ] || tmp=\"$out\"\n"
                             "case \"$n\" in\n";
        // Branches are numbered from 1 because the script raises its counter before it reaches the
        // case statement.
        for (std::size_t i = 0; i < attempts.size(); ++i) {
            script += std::to_string(i + 1) + ") " + attempts[i] + " ;;\n";
        }
        // A run beyond the listed attempts fails with status 9 but has already been counted, so an
        // unwanted retry shows up in runs().
        script += "*) echo 'ERROR: unexpected extra run' >&2; exit 9 ;;\nesac\n";
        test::writeScript(path(), script);
    }

    fs::path path() const { return dir_ / "yt-dlp"; }
    const fs::path& dir() const { return dir_; }

    // The count file appears with the first real run. Without it the answer is 0, which is how
    // tests prove that a request was refused before the tool started.
    int runs() const {
        std::error_code ec;
        if (!fs::exists(dir_ / "count", ec)) return 0;
        return std::stoi(test::readFile(dir_ / "count"));
    }

    // Splits the record back into arguments, one per line. This relies on the newline that the
    // script's printf puts after each argument, and an argument holding a newline itself would
    // come back as two.
    std::vector<std::string> arguments(int run) const {
        std::vector<std::string> lines;
        std::string text = test::readFile(dir_ / ("args." + std::to_string(run)));
        std::size_t start = 0;
        while (start < text.size()) {
            auto end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    // Compares whole arguments, so "--impersonate" does not match a longer option that merely
    // contains it.
    bool runHad(int run, const std::string& argument) const {
        auto args = arguments(run);
        return std::find(args.begin(), args.end(), argument) != args.end();
    }

    // Wires the script in through the adapter's lookup functions, with a fixed ffmpeg path and no
    // JavaScript runtime. The lambda holds a copy of the path, so the adapter does not refer back
    // to this object.
    MediaAdapterService adapter() const {
        fs::path tool = path();
        return MediaAdapterService([tool] { return std::optional<fs::path>(tool); },
                                   [] { return std::optional<fs::path>("/usr/bin/ffmpeg"); },
                                   [] { return std::optional<JSRuntimeInfo>(); });
    }

private:
    // Holds the script, the run counter, the argument records and any extra files a test puts
    // there for its script to read.
    fs::path dir_;
};

// Collects what a run reports; the callbacks come from the runner's thread.
struct Reports {
    // Guards both lists. A test that reads them directly must take it too, as the callbacks may
    // come from another thread.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> logs;
    std::vector<MediaProgressUpdate> updates;

    // The callbacks keep a pointer to this object, so it must outlive each run of the request.
    void attach(MediaDownloadRequest& request) {
        request.onLogLine = [this](const std::string& line) {
            std::lock_guard guard(lock);
            logs.push_back(line);
            // Wakes waitForLogContaining. Progress updates do not notify, since nothing waits for
            // them.
            changed.notify_all();
        };
        request.onProgress = [this](const MediaProgressUpdate& update) {
            std::lock_guard guard(lock);
            updates.push_back(update);
        };
    }

    // The whole line must match, so the tests that use it fix the exact wording of a message.
    bool logged(const std::string& line) {
        std::lock_guard guard(lock);
        return std::find(logs.begin(), logs.end(), line) != logs.end();
    }

    // Checks the lines already collected before it sleeps, so a line that arrived earlier is not
    // missed. Returns false when the time runs out first.
    bool waitForLogContaining(const std::string& part, std::chrono::milliseconds timeout) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, timeout, [&] {
            return std::any_of(logs.begin(), logs.end(),
                               [&](const std::string& l) { return l.find(part) != std::string::npos; });
        });
    }
};

// Subtitles and cover are off here, so the retries that drop them cannot happen unless a test
// turns the options on.
MediaDownloadRequest baseRequest(const fs::path& folder) {
    MediaDownloadRequest request;
    request.url = "https://videos.example/watch/1";
    request.outputDirectory = folder;
    request.options.downloadSubtitles = false;
    request.options.embedThumbnail = false;
    return request;
}

// Returns the message for the caller to compare. An error of another kind is recorded as a failure
// but its text is still returned, while exceptions of other types pass through and fail the test.
std::string extractionFailureText(const std::function<void()>& body) {
    try {
        body();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::mediaExtractionFailed) << e.what();
        return e.text();
    }
    ADD_FAILURE() << "no media extraction failure";
    return {};
}

// --- The retry ladder --------------------------------------------------------------------------

TEST(MediaDownloadLadder, EachRecognisedFailureIsRetriedOnceWithItsCauseRemoved) {
    // An empty url keeps the one from baseRequest. The number of runs is checked apart from
    // success, because a correct end result could hide a missing or an extra retry.
    struct Case {
        std::string name;
        std::vector<std::string> attempts;
        bool subtitles, thumbnail;
        std::string url;
        int expectedRuns;
        bool succeeds;
    };
    // Each retry removes one cause, so a cause that is already gone cannot be retried. In the
    // second row the subtitle error comes back in run 3 with subtitles already off, and the run is
    // final. A subtitle error in a run that never asked for subtitles is final at once.
    const Case cases[] = {
        {"subtitle then cover then success", {kSubtitle429, kThumbnailFailure, kSuccess}, true, true, "", 3, true},
        {"a third failure is final", {kSubtitle429, kThumbnailFailure, kSubtitle429}, true, true, "", 3, false},
        {"impersonation then success", {kNeedsImpersonation, kSuccess}, false, false, "", 2, true},
        {"impersonation twice", {kNeedsImpersonation, kNeedsImpersonation}, false, false, "", 2, false},
        {"a human check is never retried", {kCaptcha}, false, false, "", 1, false},
        {"subtitle error without subtitles", {kSubtitle429}, false, true, "", 1, false},
        {"a site that starts impersonated",
         {kNeedsImpersonation},
         false,
         false,
         "https://kick.com/somechannel",
         1,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new tool, so its run counter starts from nothing.
        FakeTool tool(c.attempts);
        auto request = baseRequest(test::makeTempDir("out"));
        request.options.downloadSubtitles = c.subtitles;
        request.options.embedThumbnail = c.thumbnail;
        if (!c.url.empty()) request.url = c.url;
        Reports reports;
        reports.attach(request);
        if (c.succeeds) {
            auto result = tool.adapter().downloadMedia(request);
            EXPECT_EQ(result.finalFileURL.filename(), "Clip [x1].mp4");
        } else {
            // The adapter must report an extraction failure with some text, whichever attempt was
            // the last.
            EXPECT_FALSE(extractionFailureText([&] { tool.adapter().downloadMedia(request); }).empty());
        }
        EXPECT_EQ(tool.runs(), c.expectedRuns);
    }
}

TEST(MediaDownloadLadder, ChangesAccumulateAndEachRetryIsLogged) {
    // Three different failures in a row, each answered by one change, and then success: four runs
    // in all.
    FakeTool tool({kSubtitle429, kThumbnailFailure, kNeedsImpersonation, kSuccess});
    auto request = baseRequest(test::makeTempDir("out"));
    request.options.downloadSubtitles = true;
    request.options.embedThumbnail = true;
    Reports reports;
    reports.attach(request);
    tool.adapter().downloadMedia(request);

    // The checks below read the argument records of runs 1 to 4, so a wrong count ends the test
    // here.
    ASSERT_EQ(tool.runs(), 4);
    EXPECT_TRUE(tool.runHad(1, "--write-subs"));
    EXPECT_TRUE(tool.runHad(1, "--embed-thumbnail"));
    // Run 2 drops the subtitles but keeps the cover. Run 3 drops both, and run 4 adds
    // impersonation without bringing either back.
    EXPECT_FALSE(tool.runHad(2, "--write-subs"));
    EXPECT_TRUE(tool.runHad(2, "--embed-thumbnail"));
    EXPECT_FALSE(tool.runHad(3, "--write-subs"));
    EXPECT_FALSE(tool.runHad(3, "--embed-thumbnail"));
    EXPECT_FALSE(tool.runHad(3, "--impersonate"));
    EXPECT_TRUE(tool.runHad(4, "--impersonate"));
    EXPECT_FALSE(tool.runHad(4, "--write-subs"));
    // The user sees these lines, so the wording is compared in full, dashes and ellipsis included.
    EXPECT_TRUE(reports.logged("[yt-dlp] Subtitle endpoint rate-limited — retrying video cleanly without subtitles."));
    EXPECT_TRUE(reports.logged("[yt-dlp] Thumbnail embed failed — retrying cleanly without cover embed."));
    EXPECT_TRUE(reports.logged("[yt-dlp] Enabling Chrome TLS impersonation for protected platform…"));

    // The markers of the successful run became updates: the title, then the progress.
    std::lock_guard guard(reports.lock);
    ASSERT_EQ(reports.updates.size(), 2u);
    EXPECT_EQ(reports.updates[0], MediaProgressUpdate::title("Clip"));
    // 42.5% becomes the fraction 0.425, and the total is the estimated 5000 because the exact size
    // was NA.
    EXPECT_DOUBLE_EQ(reports.updates[1].fraction, 0.425);
    EXPECT_EQ(reports.updates[1].totalBytes, 5000);
}

// --- What counts as a finished file ------------------------------------------------------------

TEST(MediaDownloadOutcome, OnlyAFinishedMediaFileIsSuccess) {
    // Five bytes, which the size check in the loop relies on.
    const std::string file = "printf 'media' > \"$out/Clip.mp4\"; ";
    // The same script is used for each expected run. A failure text is compared in full, so it
    // also fixes which output lines reach the user.
    struct Case {
        std::string name;
        std::string attempt;
        std::optional<std::string> failure;  // nullopt: success
        int runs = 1;
    };
    const std::string notLocated = "Download finished, but output media file path could not be located.";
    // The exit status alone decides nothing: a named file that exists is a success even with
    // status 1, and status 0 without a media file is a failure. Partial files, single-format
    // pieces and subtitles do not count as the media file. The check after the loop takes the row
    // about the last two error lines by its index 8, so a row added above it shifts that index.
    const Case cases[] = {
        {"final marker, then a failing status", file + "echo \"FETCHWELL_FILE:$out/Clip.mp4\"; exit 1", std::nullopt},
        {"destination line of a finished file", file + "echo \"[download] Destination: $out/Clip.mp4\"", std::nullopt},
        {"status 0 without any path", "exit 0", notLocated},
        {"status 0 with an error line", "echo 'WARNING: w' >&2; echo 'ERROR: boom' >&2; exit 0", "ERROR: boom"},
        {"only a partial file",
         "printf 'x' > \"$out/Clip.mp4.part\"; echo \"[download] Destination: $out/Clip.mp4\"; "
         "echo 'ERROR: Interrupted' >&2; exit 1",
         "The download kept breaking off: ERROR: Interrupted",
         // Broken off mid-file: resumed three times (started over, nothing shows its version).
         4},
        {"a partial file named by the tool",
         "printf 'x' > \"$out/Clip.mp4.part\"; echo \"[download] Destination: $out/Clip.mp4.part\"; exit 0",
         notLocated},
        {"only per-format pieces",
         "printf 'v' > \"$out/Clip.f137.mp4\"; echo \"[download] Destination: $out/Clip.f137.mp4\"; "
         "echo 'ERROR: ffmpeg not found. Please install or provide the path' >&2; exit 1",
         "ERROR: ffmpeg not found. Please install or provide the path"},
        {"only a subtitle file",
         "printf 'WEBVTT' > \"$out/Clip.en.vtt\"; echo \"[download] Destination: $out/Clip.en.vtt\"; "
         "echo 'ERROR: [generic] clip: Requested format is not available' >&2; exit 1",
         "ERROR: [generic] clip: Requested format is not available"},
        {"the last two error lines",
         "printf 'a\\nERROR: first\\nb\\nERROR: [generic] The uploader has not made this video available in your "
         "country\\nERROR: Sign in to confirm your age\\n' >&2; exit 1",
         "ERROR: [generic] The uploader has not made this video available in your country ERROR: Sign in to "
         "confirm your age"},
        {"no standard error", "exit 3", "Exit code 3"},
        // A bare error line names no cause: the message carries the line before it.
        {"only a partial file, the tool's error line bare",
         "printf 'x' > \"$out/Clip.mp4.part\"; echo \"[download] Destination: $out/Clip.mp4\"; "
         "echo 'WARNING: [download] Got error: Connection reset by peer' >&2; echo 'ERROR: ' >&2; exit 1",
         "The download kept breaking off: WARNING: [download] Got error: Connection reset by peer", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Repeats the attempt as often as runs are expected. A download that breaks off each time
        // takes four: the first run and three resumptions.
        FakeTool tool(std::vector<std::string>(static_cast<std::size_t>(c.runs), c.attempt));
        auto folder = test::makeTempDir("out");
        auto request = baseRequest(folder);
        if (!c.failure) {
            auto result = tool.adapter().downloadMedia(request);
            EXPECT_EQ(result.finalFileURL, folder / "Clip.mp4");
            EXPECT_EQ(result.totalBytes, 5);
        } else {
            // Status 3 without error output gives "Exit code 3". Where there is output, warnings
            // are left out unless the error line itself is empty.
            EXPECT_EQ(extractionFailureText([&] { tool.adapter().downloadMedia(request); }), *c.failure);
        }
        EXPECT_EQ(tool.runs(), c.runs);
    }
    // The message keeps what the sign-in test needs.
    EXPECT_TRUE(MediaAdapterService::isAuthenticationRequiredError(cases[8].failure.value()));
}

TEST(MediaDownloadOutcome, DigestsVerifyInTheExpectedAlgorithm) {
    const std::string content = "fetchwell media bytes";
    // Holds the same 21 bytes that kSuccess writes, so its digests are the ones the adapter must
    // compute for the download.
    auto reference = test::makeTempDir("ref") / "c";
    test::writeFile(reference, content);
    const std::string sha256 = MultiHashVerifier::computeHash(reference, HashAlgorithm::sha256);
    const std::string md5 = MultiHashVerifier::computeHash(reference, HashAlgorithm::md5);
    const std::string sha512 = MultiHashVerifier::computeHash(reference, HashAlgorithm::sha512);
    // Only the letters a to f change; the digits stay. The uppercase digest must still verify, so
    // the comparison ignores case.
    std::string upper = sha256;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char ch) { return ch >= 'a' ? ch - 32 : ch; });

    struct Case {
        bool autoCompute;
        std::optional<std::string> expected;
        VerificationStatus status;
        std::optional<HashAlgorithm> algorithm;
        bool mismatch;
    };
    // A bare digest is told by its length: 64 hex digits mean SHA-256 and 32 mean MD5. A prefix
    // names the algorithm outright, in either case and with a colon or an equals sign.
    const Case cases[] = {
        {false, std::nullopt, VerificationStatus::notRun, std::nullopt, false},
        {true, std::nullopt, VerificationStatus::computedOnly, std::nullopt, false},
        {false, upper, VerificationStatus::verified, HashAlgorithm::sha256, false},
        {false, "md5:" + md5, VerificationStatus::verified, HashAlgorithm::md5, false},
        {false, "SHA512=" + sha512, VerificationStatus::verified, HashAlgorithm::sha512, false},
        {false, std::string(32, '0'), VerificationStatus::mismatch, HashAlgorithm::md5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.value_or("none"));
        FakeTool tool({kSuccess});
        auto folder = test::makeTempDir("out");
        auto request = baseRequest(folder);
        request.autoComputeSHA256 = c.autoCompute;
        request.expectedSHA256 = c.expected;
        if (c.mismatch) {
            try {
                tool.adapter().downloadMedia(request);
                ADD_FAILURE() << "no mismatch";
            } catch (const DownloadError& e) {
                EXPECT_EQ(e.kind(), DownloadError::Kind::checksumMismatch);
                // The error carries the digest of the file in the algorithm of the expected value,
                // here MD5 because of the 32 digits.
                EXPECT_EQ(e.actual(), md5);
            }
            EXPECT_TRUE(fs::exists(folder / "Clip [x1].mp4"));  // the file stays for the user
            continue;
        }
        auto result = tool.adapter().downloadMedia(request);
        EXPECT_EQ(result.checksum.status, c.status);
        EXPECT_EQ(result.checksum.expectedAlgorithm, c.algorithm);
        const std::map<HashAlgorithm, std::string> digests{
            {HashAlgorithm::md5, md5}, {HashAlgorithm::sha256, sha256}, {HashAlgorithm::sha512, sha512}};
        // This digest is filled in when an expected value was given, and it uses that value's
        // algorithm.
        EXPECT_EQ(result.checksum.actualDigestForExpected,
                  c.algorithm ? std::optional<std::string>(digests.at(*c.algorithm)) : std::nullopt);
        // SHA-256 is computed in each case that checks or computes anything, also when the
        // expected value is an MD5 or SHA-512 digest.
        EXPECT_EQ(result.checksum.actualSHA256,
                  c.status == VerificationStatus::notRun ? std::nullopt : std::optional<std::string>(sha256));
        EXPECT_EQ(result.resolvedSubfolder, folder.filename().string());
    }
}

TEST(MediaDownloadOutcome, MissingToolFailsBeforeAnyFolderIsMade) {
    // All three lookups come back empty, as on a system where none of the tools is installed.
    MediaAdapterService adapter([] { return std::optional<fs::path>(); }, [] { return std::optional<fs::path>(); },
                                [] { return std::optional<JSRuntimeInfo>(); });
    // Two levels are missing below the temporary folder, so any attempt to create the output
    // folder would leave a trace.
    auto folder = test::makeTempDir("out") / "new" / "deeper";
    try {
        adapter.downloadMedia(baseRequest(folder));
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::ytDlpNotInstalled);
    }
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(adapter.isYtDlpAvailable());
}

// --- The folder the tool writes in -------------------------------------------------------------

// The tool is handed the folder held after the walk from the root, never its path: another user's
// link anywhere on the way is refused before the tool runs, the user's own links are followed, and
// a swap of the folder's name while the tool runs changes nothing.
TEST(MediaDownloadFolder, TheToolWritesOnlyInTheFolderWalkedAndHeld) {
    // The tree stands for a home folder, a folder shared with others and a second disk. The
    // autostart folder is the place no download may reach, and it must be empty after each case.
    const fs::path root = test::makeTempDir("media-folder");
    const fs::path home = root / "home";
    const fs::path autostart = home / ".config" / "autostart";
    const fs::path shared = root / "shared";
    const fs::path disk = root / "disk";
    fs::create_directories(autostart);
    fs::create_directories(shared / "a");
    fs::create_directories(disk / "Videos");
    // The first two links sit at the very name asked for and lead to autostart. OtherDisk is the
    // user's own link. viaOthers sits one level higher and leads to a folder inside the shared
    // one.
    fs::create_directory_symlink(autostart, shared / "swapped");
    fs::create_directory_symlink(autostart, shared / "a" / "Videos");
    fs::create_directory_symlink(disk, home / "OtherDisk");
    fs::create_directory_symlink(shared / "a", shared / "viaOthers");
    // These three change owner. The link OtherDisk keeps the user as its owner, which is the
    // reason it may be followed.
    for (const fs::path& link : {shared / "swapped", shared / "a" / "Videos", shared / "viaOthers"}) {
        ASSERT_TRUE(test::giveToAnotherUser(link));
    }
    const fs::path aside = root / "aside";
    const fs::path swapping = shared / "swapping";
    fs::create_directories(swapping);
    // The script itself moves its folder away and puts a link to autostart at the old name before
    // it writes. A tool that was handed the path would now write into autostart; one that was
    // handed the held folder writes into "aside".
    const std::string swapThenWrite = "mv '" + swapping.string() + "' '" + aside.string() + "'; ln -s '" +
                                      autostart.string() + "' '" + swapping.string() + "'; " + kSuccess;

    struct Case {
        std::string name;
        fs::path folder;
        std::string attempt;
        std::optional<fs::path> landsIn;  // nullopt: refused before the tool runs
    };
    // The first three rows must be refused, with the link in a different place each time. The
    // fifth names two folders that do not exist yet, which must be created on the way.
    const Case cases[] = {
        {"another user's link as the folder", shared / "swapped", kSuccess, std::nullopt},
        {"another user's link as the smart subfolder", shared / "a" / "Videos", kSuccess, std::nullopt},
        {"another user's link higher up", shared / "viaOthers" / "Videos", kSuccess, std::nullopt},
        {"the user's own link to another disk", home / "OtherDisk" / "Videos", kSuccess, disk / "Videos"},
        {"a folder still to be made", shared / "new" / "Videos", kSuccess, shared / "new" / "Videos"},
        {"the folder swapped for a link while the tool runs", swapping, swapThenWrite, aside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTool tool({c.attempt});
        auto request = baseRequest(c.folder);
        // The name is derived from the task's identifier, so the same task finds the same work
        // folder again.
        request.workFolderName = MediaAdapterService::workFolderNameFor("task-1");
        Reports reports;
        reports.attach(request);
        if (!c.landsIn) {
            try {
                tool.adapter().downloadMedia(request);
                ADD_FAILURE() << "another user's link was followed";
            } catch (const DownloadError& e) {
                EXPECT_EQ(e.kind(), DownloadError::Kind::diskWriteFailed);
                // The text must name the cause, since a plain write error would not tell the user
                // that the folder's owner is the problem.
                EXPECT_NE(e.text().find("the folder is a link made by another user"), std::string::npos) << e.text();
            }
            // The refusal has to come before the start: once the tool runs, its writes can no
            // longer be held back.
            EXPECT_EQ(tool.runs(), 0);
        } else {
            const auto result = tool.adapter().downloadMedia(request);
            EXPECT_EQ(test::readFile(*c.landsIn / "Clip [x1].mp4"), "fetchwell media bytes");
            // The user's own path while it still leads there; where the folder now is otherwise.
            const fs::path shownFolder = c.landsIn == aside ? aside : c.folder;
            // After the swap the old name leads to autostart, so the result must name "aside",
            // where the file really is.
            EXPECT_EQ(result.finalFileURL, shownFolder / "Clip [x1].mp4");
            EXPECT_EQ(result.resolvedSubfolder, c.folder.filename().string());
            // The log names the folder as the user gave it (the run's own folder in it), not as the
            // tool was handed it.
            EXPECT_TRUE(reports.logged("[download] Destination: " +
                                       (c.folder / *request.workFolderName / "Clip [x1].mp4").string()));
        }
        // Checked for the accepted cases too, the swap included: nothing may arrive through any of
        // the links.
        EXPECT_TRUE(fs::is_empty(autostart));
    }
}

// Each task's unfinished files lie in a work folder of its own: two runs of one link in one folder
// at once never append to the same ".part" file, and another user's link at the work folder's
// name is not followed.
TEST(MediaDownloadFolder, EachTaskKeepsItsUnfinishedFilesInAFolderOfItsOwn) {
    // Appends half, waits until both runs have, appends the rest, then moves the file out.
    const std::string appendInTwoHalves =
        "printf 'half' >> \"$tmp/Clip.mp4.part\"; : > \"$tooldir/started.$$\"; i=0; "
        "while [ $(ls \"$tooldir\" | grep -c '^started') -lt \"$(cat \"$tooldir/expected\")\" ] && [ $i -lt 3000 ]; "
        "do sleep 0.01; i=$((i+1)); done; "
        "printf 'rest' >> \"$tmp/Clip.mp4.part\"; mv \"$tmp/Clip.mp4.part\" \"$out/Clip.mp4\"; "
        "echo \"FETCHWELL_FILE:$out/Clip.mp4\"";
    // The entries are all the same because two runs at once may read the same number from the
    // count file; whichever branch a run takes, it does the same work.
    const FakeTool tool({appendInTwoHalves, appendInTwoHalves, appendInTwoHalves, appendInTwoHalves});
    // Clears the traces of an earlier round, starts one thread per request and returns the set of
    // placed files. The waiting script needs both a clean set of "started" marks and the right
    // expected number.
    const auto runAll = [&](const std::vector<MediaDownloadRequest>& requests) {
        fs::remove(tool.dir() / "count");
        for (const auto& entry : fs::directory_iterator(tool.dir())) {
            if (entry.path().filename().string().starts_with("started")) fs::remove(entry.path());
        }
        // The script waits until this many runs have marked their start. It gives up after 3000
        // pauses of 10 ms, about 30 seconds, so a missing run cannot block the test for good.
        test::writeFile(tool.dir() / "expected", std::to_string(requests.size()));
        std::vector<std::thread> runs;
        std::mutex lock;
        std::set<fs::path> placed;
        for (const auto& request : requests) {
            // The request is copied into the thread. Everything else is shared by reference, which
            // is sound because all threads are joined before the function returns.
            runs.emplace_back([&, request] {
                const fs::path file = tool.adapter().downloadMedia(request).finalFileURL;
                std::lock_guard guard(lock);
                placed.insert(file);
            });
        }
        for (auto& run : runs) run.join();
        return placed;
    };

    const fs::path folder = test::makeTempDir("media-work");
    auto first = baseRequest(folder);
    first.workFolderName = MediaAdapterService::workFolderNameFor("task-1");
    // Same link and same folder: the two tasks differ in nothing but the name of their work
    // folder.
    auto second = first;
    second.workFolderName = MediaAdapterService::workFolderNameFor("task-2");
    // Two tasks whose files the tool names alike end as two files, each with its own bytes.
    EXPECT_EQ(runAll({first, second}), (std::set<fs::path>{folder / "Clip.mp4", folder / "Clip (1).mp4"}));
    // If both runs shared one part file, the halves would pile up, for example as
    // "halfhalfrestrest". Each file with exactly one "half" and one "rest" shows that they did
    // not.
    EXPECT_EQ(test::readFile(folder / "Clip.mp4"), "halfrest");
    EXPECT_EQ(test::readFile(folder / "Clip (1).mp4"), "halfrest");
    // Once its file is placed, a task removes its work folder, so the user's folder holds just the
    // results.
    EXPECT_FALSE(fs::exists(folder / *first.workFolderName));
    EXPECT_FALSE(fs::exists(folder / *second.workFolderName));

    // A part in the task's own folder that no record shows the version of is not continued.
    fs::remove(folder / "Clip.mp4");
    fs::remove(folder / "Clip (1).mp4");
    // The script appends, so continuing this part would give "earlier-halfrest". The expected
    // "halfrest" shows that it was dropped first.
    test::writeFile(folder / *first.workFolderName / "Clip.mp4.part", "earlier-");
    EXPECT_EQ(runAll({first}), std::set<fs::path>{folder / "Clip.mp4"});
    EXPECT_EQ(test::readFile(folder / "Clip.mp4"), "halfrest");

    // Another user's link at the work folder's name.
    const fs::path elsewhere = test::makeTempDir("media-elsewhere");
    // The name is free again because the run before removed its work folder.
    fs::create_directory_symlink(elsewhere, folder / *first.workFolderName);
    ASSERT_TRUE(test::giveToAnotherUser(folder / *first.workFolderName));
    try {
        // Called on this thread and not through runAll, since an exception that leaves a
        // std::thread ends the whole process.
        tool.adapter().downloadMedia(first);
        ADD_FAILURE() << "the link was followed";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::diskWriteFailed);
    }
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

// A paused task continues only unfinished files in a work folder the user made and alone can
// write in: one another user put under its name (or one opened up to others) may hold a ".part"
// link to the user's own file, which the tool would append the download to.
TEST(MediaDownloadFolder, TheToolContinuesOnlyUnfinishedFilesInTheUsersOwnWorkFolder) {
    // It appends, so whatever was in the part file before the run shows in the result:
    // "earlier-new" if it was continued, "new" if not.
    const std::string appendAndFinish =
        "printf 'new' >> \"$tmp/Clip.mp4.part\"; mv \"$tmp/Clip.mp4.part\" \"$out/Clip.mp4\"; "
        "echo \"FETCHWELL_FILE:$out/Clip.mp4\"";
    // What lies at the work folder's name before the run. ownOpenedUp differs from own in its
    // permissions alone, so that pair shows that the owner is not the only thing checked.
    enum class Work { none, own, ownOpenedUp, anotherUsers, anotherUsersLink };
    struct Case {
        std::string name;
        Work work;
        std::optional<std::string> finished;  // nullopt: refused before the tool runs
    };
    const Case cases[] = {
        {"no work folder yet", Work::none, "new"},
        // Its part, which no record versions, is not continued.
        {"the user's own work folder", Work::own, "new"},
        {"the user's own work folder opened up to others", Work::ownOpenedUp, std::nullopt},
        {"another user's folder under the work folder's name", Work::anotherUsers, std::nullopt},
        {"another user's link under the work folder's name", Work::anotherUsersLink, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = test::makeTempDir("media-own-work");
        const fs::path folder = root / "shared";
        const fs::path secret = root / "secret.txt";
        fs::create_directories(folder);
        // Others may write in this folder, which is how a foreign work folder could come to be
        // there at all.
        fs::permissions(folder, fs::perms::all);
        // If the tool appended through the planted link, this would read "secretnew"; the last
        // check of the loop looks for that.
        test::writeFile(secret, "secret");
        auto request = baseRequest(folder);
        request.workFolderName = MediaAdapterService::workFolderNameFor("task-1");
        const fs::path work = folder / *request.workFolderName;
        switch (c.work) {
            case Work::none: break;
            case Work::own:
            case Work::ownOpenedUp:
                fs::create_directory(work);
                // fs::permissions sets the mode outright, so the umask of the test run cannot turn
                // the opened-up folder into a private one.
                fs::permissions(work, c.work == Work::own ? fs::perms::owner_all : fs::perms::all);
                test::writeFile(work / "Clip.mp4.part", "earlier-");
                break;
            case Work::anotherUsers:
                fs::create_directory(work);
                fs::permissions(work, fs::perms::all);
                // The trap: a part file that is really a link to the user's own file, in a folder
                // everyone can write in.
                fs::create_symlink(secret, work / "Clip.mp4.part");
                ASSERT_TRUE(test::giveToAnotherUser(work / "Clip.mp4.part"));
                ASSERT_TRUE(test::giveToAnotherUser(work));
                break;
            case Work::anotherUsersLink:
                // The link leads to a real folder of the user's, so a check that looks at the
                // target instead of the link would find nothing wrong.
                fs::create_directory_symlink(root, work);
                ASSERT_TRUE(test::giveToAnotherUser(work));
                break;
        }
        FakeTool tool({appendAndFinish});
        if (c.finished) {
            // Placed under its plain name, as nothing else in the folder has it, and the work
            // folder is gone afterwards.
            EXPECT_EQ(tool.adapter().downloadMedia(request).finalFileURL, folder / "Clip.mp4");
            EXPECT_EQ(test::readFile(folder / "Clip.mp4"), *c.finished);
            EXPECT_FALSE(fs::exists(work));
        } else {
            try {
                tool.adapter().downloadMedia(request);
                ADD_FAILURE() << "the work folder was used";
            } catch (const DownloadError& e) {
                EXPECT_EQ(e.kind(), DownloadError::Kind::diskWriteFailed);
                // The message must point at the work folder, the thing the user has to remove or
                // repair, and not just at the download folder.
                EXPECT_NE(e.text().find(work.string()), std::string::npos) << e.text();
            }
            EXPECT_EQ(tool.runs(), 0);
        }
        EXPECT_EQ(test::readFile(secret), "secret");
    }
}

// The tool takes what is already at the name it chose for its finished download. It looks only in
// the task's own folder: a file already in the user's folder at that name, whoever's and whatever
// it is, is never the download; the task's bytes take their name by the task's conflict rule.
TEST(MediaDownloadFolder, AFileAlreadyAtTheNameIsNeverTheDownload) {
    // Behaves like the real tool when its target exists: it reports the file as downloaded and
    // leaves it alone. $out is the task's work folder, so a file in the user's folder does not
    // trigger this.
    const std::string keepOrWrite =
        "[ -e \"$out/Clip.mp4\" ] && echo \"[download] $out/Clip.mp4 has already been downloaded\" "
        "|| printf 'fresh' > \"$out/Clip.mp4\"; echo \"FETCHWELL_FILE:$out/Clip.mp4\"";
    // What already sits at the final name. Both links lead to the secret file, so reading or
    // writing through one would show.
    enum class Planted { nothing, ownFile, othersFile, othersLink, ownLink };
    struct Case {
        std::string name;
        bool othersFolder;
        Planted planted;
        FileConflictPolicy policy;
        std::optional<std::string> placedAs;  // nullopt: the task fails
        bool keptExisting = false;
    };
    using P = FileConflictPolicy;
    // Renaming steps aside for anything at the name, a link included, and gives "Clip (1).mp4".
    // Overwriting replaces the user's file. Skipping keeps a regular file of the user's, but
    // another user's link is no such file and makes the task fail.
    const Case cases[] = {
        {"nothing there", false, Planted::nothing, P::renameWithNumber, "Clip.mp4"},
        {"the user's own file", false, Planted::ownFile, P::renameWithNumber, "Clip (1).mp4"},
        {"another user's file", false, Planted::othersFile, P::renameWithNumber, "Clip (1).mp4"},
        {"another user's link", false, Planted::othersLink, P::renameWithNumber, "Clip (1).mp4"},
        {"the user's own link", false, Planted::ownLink, P::renameWithNumber, "Clip (1).mp4"},
        {"nothing there, in another user's folder", true, Planted::nothing, P::renameWithNumber, "Clip.mp4"},
        {"another user's link, in another user's folder", true, Planted::othersLink, P::renameWithNumber,
         "Clip (1).mp4"},
        {"the user's own file, overwrite", false, Planted::ownFile, P::overwrite, "Clip.mp4"},
        {"the user's own file, skip", false, Planted::ownFile, P::skipIfExists, "Clip.mp4", true},
        {"another user's link, skip", false, Planted::othersLink, P::skipIfExists, std::nullopt},
        {"nothing there, skip", false, Planted::nothing, P::skipIfExists, "Clip.mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = test::makeTempDir("media-final");
        const fs::path folder = root / "Videos";
        const fs::path secret = root / "secret.txt";
        const fs::path name = folder / "Clip.mp4";
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::all);
        test::writeFile(secret, "secret");
        switch (c.planted) {
            case Planted::nothing: break;
            case Planted::ownFile: test::writeFile(name, "mine"); break;
            case Planted::othersFile:
                test::writeFile(name, "planted");
                ASSERT_TRUE(test::giveToAnotherUser(name));
                break;
            case Planted::othersLink:
            case Planted::ownLink:
                fs::create_symlink(secret, name);
                if (c.planted == Planted::othersLink) {
                    ASSERT_TRUE(test::giveToAnotherUser(name));
                }
                break;
        }
        // Done after planting, so that the item is in place before the folder changes hands.
        if (c.othersFolder) {
            ASSERT_TRUE(test::giveToAnotherUser(folder));
        }
        FakeTool tool({keepOrWrite});
        auto request = baseRequest(folder);
        request.workFolderName = MediaAdapterService::workFolderNameFor("task-1");
        request.conflictPolicy = c.policy;
        if (c.placedAs) {
            const auto result = tool.adapter().downloadMedia(request);
            EXPECT_EQ(result.finalFileURL, folder / *c.placedAs);
            EXPECT_EQ(result.keptExistingFile, c.keptExisting);
            // Each origin has its own text: "mine" is the file that was there, "fresh" is the
            // download. The reported size must match the one that was kept, 4 or 5 bytes.
            const std::string bytes = c.keptExisting ? "mine" : "fresh";
            EXPECT_EQ(test::readFile(folder / *c.placedAs), bytes);
            EXPECT_EQ(result.totalBytes, static_cast<std::int64_t>(bytes.size()));
            // Renaming must leave the original untouched. With overwrite the same name holds the
            // new bytes, so this check does not apply there.
            if (c.planted == Planted::ownFile && c.policy == P::renameWithNumber) {
                EXPECT_EQ(test::readFile(name), "mine");
            }
        } else {
            // The clash at the final name surfaces as a filesystem error and not as a
            // DownloadError, since the tool itself did its work.
            EXPECT_THROW(tool.adapter().downloadMedia(request), fs::filesystem_error);
        }
        EXPECT_EQ(test::readFile(secret), "secret");
        // Holds for failed and skipped tasks as well: the download that was not used must not stay
        // behind in the work folder.
        EXPECT_FALSE(fs::exists(folder / *request.workFolderName));
    }
}

// A task run again after the tool finished but before its file was placed (the process was
// killed) finds its finished file in its own folder: the tool keeps it, and it is placed once,
// under the name the task was given.
TEST(MediaDownloadFolder, ARunAfterAKillBeforePlacementPlacesTheFinishedFile) {
    // Would write "again" if the finished file were not found, so the content tells a placed file
    // from a repeated download.
    const std::string keepOrWrite =
        "[ -e \"$out/Clip.mp4\" ] && echo \"[download] $out/Clip.mp4 has already been downloaded\" "
        "|| printf 'again' > \"$out/Clip.mp4\"; echo \"FETCHWELL_FILE:$out/Clip.mp4\"";
    const fs::path folder = test::makeTempDir("media-rerun");
    // Occupies the name the tool chose. The conflict rule would turn to "Clip (1).mp4", so the
    // given name can be told apart from it.
    test::writeFile(folder / "Clip.mp4", "the user's");
    auto request = baseRequest(folder);
    request.workFolderName = MediaAdapterService::workFolderNameFor("task-1");
    fs::create_directory(folder / *request.workFolderName);
    // Private to the user, as a work folder that others can write in is refused.
    fs::permissions(folder / *request.workFolderName, fs::perms::owner_all);
    test::writeFile(folder / *request.workFolderName / "Clip.mp4", "finished before the kill");
    std::vector<fs::path> recorded;
    // Stands for the name the task was given before the kill. The adapter passes the folder and
    // must use the returned path.
    request.givenName = [](const fs::path& in, const std::string&) { return in / "Clip (given).mp4"; };
    request.beforePlacement = [&](const fs::path& path, std::int64_t, const std::optional<PlacedFileStamp>&) {
        recorded.push_back(path);
    };

    FakeTool tool({keepOrWrite});
    const auto result = tool.adapter().downloadMedia(request);
    EXPECT_EQ(result.finalFileURL, folder / "Clip (given).mp4");
    // One entry shows two things: the hook ran once, and it was told the final path and not the
    // work folder's.
    EXPECT_EQ(recorded, std::vector<fs::path>{folder / "Clip (given).mp4"});
    EXPECT_EQ(test::readFile(folder / "Clip (given).mp4"), "finished before the kill");
    EXPECT_EQ(test::readFile(folder / "Clip.mp4"), "the user's");
    EXPECT_FALSE(fs::exists(folder / *request.workFolderName));
}

// In a folder others can write, after the tool finished and before its file is placed, the folder
// is moved away and a link put at its name. The file lands in the folder held, and the task tells
// it there: through the link only when the link is the user's own.
TEST(MediaDownloadFolder, AFolderSwappedBeforePlacementIsToldWhereTheFileIs) {
    // The two values that lead to the folder itself differ in the link's owner alone, and they
    // give different answers.
    enum class Swap { nothing, othersLinkElsewhere, othersLinkToTheFolder, ownLinkToTheFolder };
    struct Case {
        std::string name;
        Swap swap;
        bool toldThroughTheName;  // else by where the folder went
    };
    const Case cases[] = {
        {"nothing swapped", Swap::nothing, true},
        {"another user's link to a folder of theirs", Swap::othersLinkElsewhere, false},
        {"another user's link to where the folder went", Swap::othersLinkToTheFolder, false},
        {"the user's own link to where the folder went", Swap::ownLinkToTheFolder, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = test::makeTempDir("media-swapped");
        // Renaming a folder needs write permission on its parent, so this is what lets others make
        // the swap.
        fs::permissions(root, fs::perms::all);
        const fs::path folder = root / "Videos";
        const fs::path moved = root / "Videos.old";
        const fs::path trap = test::makeTempDir("media-trap");
        fs::create_directories(folder);
        auto request = baseRequest(folder);
        request.workFolderName = MediaAdapterService::workFolderNameFor("task-1");
        request.options.downloadSubtitles = true;
        // Brings in a second file that is made beside the video, to check that its path is told by
        // the same rule.
        request.options.generateBilingualSubtitles = true;
        std::vector<fs::path> recorded;
        request.beforePlacement = [&](const fs::path& path, std::int64_t, const std::optional<PlacedFileStamp>&) {
            recorded.push_back(path);
            // The path is recorded first, so the unswapped case is counted as well.
            if (c.swap == Swap::nothing) return;
            fs::rename(folder, moved);
            // The link leads either to the trap or back to the folder that was just moved. In the
            // second case the old name still reaches the file, and the owner alone decides whether
            // it may be used.
            fs::create_directory_symlink(c.swap == Swap::othersLinkElsewhere ? trap : moved, folder);
            if (c.swap != Swap::ownLinkToTheFolder) {
                ASSERT_TRUE(test::giveToAnotherUser(folder));
            }
        };
        FakeTool tool({kSuccess});
        MediaAdapterService adapter = tool.adapter();
        // Writes beside whatever video path the adapter hands over, so a path through a foreign
        // link would put the subtitle into the trap. The extension is replaced, which gives "Clip
        // [x1].bilingual.srt".
        adapter.bilingualSubtitleWriter = [](const fs::path& video, const std::string&) {
            const fs::path subtitle = fs::path(video).replace_extension("bilingual.srt");
            test::writeFile(subtitle, "1\n");
            return std::optional<fs::path>(subtitle);
        };

        const auto result = adapter.downloadMedia(request);

        ASSERT_EQ(recorded.size(), 1U);
        // "told" is the folder named in the result and "held" is where the bytes are. They differ
        // for the user's own link, whose name is kept because it leads to the held folder.
        const fs::path told = c.toldThroughTheName ? folder : moved;
        EXPECT_EQ(result.finalFileURL, told / "Clip [x1].mp4");
        EXPECT_EQ(result.bilingualSubtitleURL, std::optional<fs::path>(told / "Clip [x1].bilingual.srt"));
        const fs::path held = c.swap == Swap::nothing ? folder : moved;
        EXPECT_EQ(test::readFile(held / "Clip [x1].mp4"), "fetchwell media bytes");
        EXPECT_TRUE(fs::is_empty(trap));
    }
}

// A run that fails leaves no hidden folder behind, whatever the tool wrote in it; one that is
// stopped keeps it, for the tool to continue from, and so does one the tool kept breaking off.
TEST(MediaDownloadFolder, AFailedRunLeavesNoWorkFolderAndAStoppedOneKeepsIt) {
    // Leaves a subfolder with a fragment as well as a part file, so the cleanup must remove a
    // whole tree and not just one file.
    const std::string failAfterWriting =
        "mkdir -p \"$out/frag\"; printf 'partial' > \"$out/frag/Clip.mp4.part-Frag1\"; "
        "printf 'partial' > \"$out/Clip.mp4.part\"; echo 'ERROR: the site went away' >&2; exit 1";
    // Writes the part before it prints the destination line, so a test that has seen the line
    // knows that the part exists.
    const std::string writeThenWait =
        "printf 'partial' > \"$out/Clip.mp4.part\"; echo \"[download] Destination: $out/Clip.mp4\"; "
        "sleep 30 & wait $!";
    const std::string breakOff = "printf 'partial' > \"$out/Clip.mp4.part\"; echo 'ERROR: 25034752' >&2; exit 1";
    struct Case {
        std::string name;
        std::vector<std::string> attempts;
        bool stopped;
        bool kept;
        int runs;
    };
    // The failed case lists one attempt but expects two runs. The part makes the first look broken
    // off, and the second meets the script's branch for unexpected runs. Four broken runs use up
    // the resumptions and still keep the folder.
    const Case cases[] = {
        // Broken off, then a run that fails otherwise.
        {"failed", {failAfterWriting}, false, false, 2},
        {"stopped", {writeThenWait}, true, true, 1},
        {"broke off four times", {breakOff, breakOff, breakOff, breakOff}, false, true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = test::makeTempDir("media-leftover");
        FakeTool tool(c.attempts);
        auto request = baseRequest(folder);
        request.workFolderName = MediaAdapterService::workFolderNameFor("task-1");
        Reports reports;
        reports.attach(request);
        std::stop_source stop;
        std::jthread stopper;
        if (c.stopped) {
            stopper = std::jthread([&] {
                // Stops the run after the part is known to be on disk. If the line never comes, no
                // stop is sent, and the script ends by itself when its sleep is over.
                if (reports.waitForLogContaining("Destination:", test::kStatePatience)) stop.request_stop();
            });
        }
        // A stopped run and a failed run throw different types, so any exception is accepted here;
        // the checks below tell the cases apart.
        EXPECT_ANY_THROW(tool.adapter().downloadMedia(request, stop.get_token()));
        if (stopper.joinable()) stopper.join();
        EXPECT_EQ(tool.runs(), c.runs);
        EXPECT_EQ(fs::exists(folder / *request.workFolderName / "Clip.mp4.part"), c.kept);
        EXPECT_EQ(fs::exists(folder / *request.workFolderName), c.kept);
        // Apart from the kept work folder, nothing may remain in the user's folder, neither a part
        // nor a fragment folder.
        EXPECT_TRUE(std::none_of(fs::directory_iterator(folder), fs::directory_iterator(), [&](const auto& entry) {
            return entry.path().filename() != *request.workFolderName;
        }));
    }
}

// The tool's error names the file it was writing by the path it was handed; the task's message
// names it in the folder the user chose.
TEST(MediaDownloadOutcome, AFailureNamesTheChosenFolderNotADescriptor) {
    const fs::path folder = test::makeTempDir("media-message");
    // Puts $out, the folder as the tool was handed it, into its own error line, as the real tool
    // does when the disk is full.
    FakeTool tool(
        {"echo \"ERROR: unable to write data: [Errno 28] No space left on device: '$out/Clip.mp4.part'\" >&2; "
         "exit 1"});
    auto request = baseRequest(folder);
    request.workFolderName = MediaAdapterService::workFolderNameFor("task-1");
    const std::string text = extractionFailureText([&] { tool.adapter().downloadMedia(request); });
    // The handed folder is replaced by the chosen one, while the work folder and the file name
    // after it stay as they were.
    EXPECT_NE(text.find("'" + (folder / *request.workFolderName / "Clip.mp4.part").string() + "'"), std::string::npos)
        << text;
    // On Linux an open folder can be named by a path under /proc. That path means nothing to the
    // user and must not show.
    EXPECT_EQ(text.find("/proc/"), std::string::npos) << text;
}

// A folder chosen through the user's own link: a run refused before the tool starts names the
// task's folder for unfinished files below the link, not where the link leads.
TEST(MediaDownloadOutcome, ARefusedWorkFolderIsNamedBelowTheChosenLink) {
    const fs::path root = test::makeTempDir("media-link-message");
    fs::create_directories(root / "disk" / "Videos");
    // The request names the link, and the real folder lies under "disk". The two paths differ, so
    // the message shows which one was used.
    fs::create_directory_symlink(root / "disk" / "Videos", root / "Videos");
    FakeTool tool({"exit 0"});
    auto request = baseRequest(root / "Videos");
    request.workFolderName = MediaAdapterService::workFolderNameFor("task-1");
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;  // given the work folder's real place
    };
    // Two reasons for a refusal: something at the name that is no folder, and a folder that others
    // could write in.
    const Case cases[] = {
        {"a file at its name", [](const fs::path& work) { test::writeFile(work, "a file"); }},
        {"opened up to others",
         [](const fs::path& work) {
             fs::create_directory(work);
             fs::permissions(work, fs::perms::all);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path real = root / "disk" / "Videos" / *request.workFolderName;
        // Both cases use the same name, so what the first one planted has to go before the second
        // plants its own.
        fs::remove_all(real);
        c.plant(real);
        try {
            tool.adapter().downloadMedia(request);
            ADD_FAILURE() << "the work folder was used";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), DownloadError::Kind::diskWriteFailed);
            // The work folder was planted below the real path, yet the message must give the path
            // as the user typed it.
            EXPECT_NE(e.text().find((root / "Videos" / *request.workFolderName).string()), std::string::npos)
                << e.text();
        }
    }
    // The tool is shared by both cases, so one check after the loop covers them together.
    EXPECT_EQ(tool.runs(), 0);
}

// Each file the tool fetches must fit on the volume with the direct engine's margin once its
// size is known; one that does not ends the run with the direct engine's error.
TEST(MediaDownloadOutcome, TheFreeSpaceGuardStopsAFileThatDoesNotFit) {
    // 1000 of an estimated 5000 bytes are in: 4000 are still to come.
    const std::string progressThenFinish =
        "echo 'FETCHWELL_PROGRESS:  20.0%|1000|NA|5000|250.5|12'; "
        "printf 'fetchwell media bytes' > \"$out/Clip.mp4\"; echo \"FETCHWELL_FILE:$out/Clip.mp4\"";
    const std::int64_t margin = DiskSpaceGuard::defaultSafetyMarginBytes;
    struct Case {
        std::string name;
        bool guard;
        std::int64_t available;
        bool fits;
    };
    // The limit itself counts as enough: 4000 bytes plus the margin fit exactly, and one byte less
    // does not. With the guard off even zero free bytes are accepted.
    const Case cases[] = {
        {"room for the rest and the margin", true, margin + 4000, true},
        {"a byte short", true, margin + 3999, false},
        {"the guard turned off", false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = test::makeTempDir("media-space");
        FakeTool tool({progressThenFinish});
        auto request = baseRequest(folder);
        request.workFolderName = MediaAdapterService::workFolderNameFor("task-1");
        request.diskSpaceGuard = c.guard;
        std::vector<fs::path> asked;
        // Takes the place of the real volume query, so the limit can be tested to the byte, and
        // records which path was asked about.
        request.freeSpace = [&](const fs::path& path) {
            asked.push_back(path);
            return std::optional<std::int64_t>(c.available);
        };
        if (c.fits) {
            EXPECT_EQ(tool.adapter().downloadMedia(request).finalFileURL, folder / "Clip.mp4");
        } else {
            try {
                tool.adapter().downloadMedia(request);
                ADD_FAILURE() << "no free-space error";
            } catch (const DownloadError& e) {
                EXPECT_EQ(e.kind(), DownloadError::Kind::insufficientDiskSpace);
            }
            // The script does not pause after its progress line, so it may have written its file
            // already. Even then nothing may be placed, and the work folder must go.
            EXPECT_FALSE(fs::exists(folder / "Clip.mp4"));
            EXPECT_FALSE(fs::exists(folder / *request.workFolderName));
        }
        // One progress line with a size means one question, about the user's folder and not the
        // work folder. With the guard off nothing is asked.
        EXPECT_EQ(asked, c.guard ? std::vector<fs::path>{folder} : std::vector<fs::path>{});
    }
}

// --- Live recordings and cancellation ----------------------------------------------------------

// Records until SIGINT, then leaves its file as ".part" and exits like the tool does when
// interrupted.
const std::string kLiveRecording =
    "echo \"[download] Destination: $out/Live.mp4\"; printf 'recorded' > \"$out/Live.mp4.part\"; "
    "trap 'kill $pid 2>/dev/null; echo \"ERROR: Interrupted by user\" >&2; exit 1' INT; "
    ": > \"$tooldir/trapped\"; sleep 30 & pid=$!; wait $pid; exit 0";

// The second script is the first with its opening echo replaced: the text is cut after the first
// semicolon and the space behind it. Both must end with the part file under its final name.
TEST(MediaLiveRecording, AGracefulStopFinalisesThePartFile) {
    // The tool names the final file, or (some downloaders) the ".part" file it is writing.
    const std::string namingThePart =
        "echo \"[download] Destination: $out/Live.mp4.part\"; " + kLiveRecording.substr(kLiveRecording.find(';') + 2);
    for (const auto& script : {kLiveRecording, namingThePart}) {
        SCOPED_TRACE(script);
        FakeTool tool({script});
        auto folder = test::makeTempDir("out");
        auto request = baseRequest(folder);
        request.options.liveOptions = LiveStreamOptions(true, false);
        // Shared between the request and the stopper thread, so the stop reaches the process the
        // adapter starts.
        request.liveStopHandle = std::make_shared<LiveProcessSignalHandle>();
        Reports reports;
        reports.attach(request);

        // Started before the download because that call blocks until the recording ends. Waiting
        // for the mark matters: an interrupt that came before the trap was set would end the
        // script in another way.
        std::jthread stopper([&] {
            // The stand-in marks that its trap is set.
            ASSERT_TRUE(test::waitUntil([&] { return fs::exists(tool.dir() / "trapped"); }));
            // Asked once: a process not yet handed to the handle gets the stop as it is handed over,
            // so the run's end below proves the stop arrived either way.
            request.liveStopHandle->requestGracefulStop();
        });
        auto started = std::chrono::steady_clock::now();
        auto result = tool.adapter().downloadMedia(request);
        // The script would sleep for 30 seconds by itself, so an end within 10 shows that the stop
        // caused it.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        EXPECT_EQ(result.finalFileURL, folder / "Live.mp4");
        EXPECT_EQ(test::readFile(folder / "Live.mp4"), "recorded");
        // The part was renamed and not copied, so no second file stays behind.
        EXPECT_FALSE(fs::exists(folder / "Live.mp4.part"));
        // A live recording asks for MPEG-TS, a format that can still be played when the recording
        // breaks off.
        EXPECT_TRUE(tool.runHad(1, "--hls-use-mpegts"));
    }
}

TEST(MediaLiveRecording, TheMaximumDurationStopsTheRecordingCleanly) {
    FakeTool tool({kLiveRecording});
    auto folder = test::makeTempDir("out");
    auto request = baseRequest(folder);
    // The third argument is the longest recording time in seconds, far below the 30 seconds the
    // script would run.
    request.options.liveOptions = LiveStreamOptions(true, false, 1);
    request.liveStopHandle = std::make_shared<LiveProcessSignalHandle>();
    Reports reports;
    reports.attach(request);
    auto result = tool.adapter().downloadMedia(request);
    EXPECT_EQ(result.finalFileURL, folder / "Live.mp4");
    EXPECT_TRUE(reports.logged("[LIVE] Max duration (1s) reached — finalizing recording cleanly…"));
    // The limit goes through the same handle as a stop by the user, and so ends in the same way,
    // with a finished file.
    EXPECT_TRUE(request.liveStopHandle->wasGracefulStopRequested());
}

TEST(MediaLiveRecording, CancellingEndsTheRunWithoutLookingForAFile) {
    FakeTool tool({kLiveRecording});
    auto folder = test::makeTempDir("out");
    auto request = baseRequest(folder);
    request.options.liveOptions = LiveStreamOptions(true, false);
    request.liveStopHandle = std::make_shared<LiveProcessSignalHandle>();
    Reports reports;
    reports.attach(request);
    std::stop_source stop;
    // Cancels through the stop token and leaves the live handle alone. That difference decides the
    // outcome: an error here, a finished file for a graceful stop.
    std::jthread canceller([&] {
        reports.waitForLogContaining("Destination:", 10s);
        stop.request_stop();
    });
    auto started = std::chrono::steady_clock::now();
    try {
        tool.adapter().downloadMedia(request, stop.get_token());
        FAIL();
    } catch (const zanth::ZanthProcessError& e) {
        // The cancellation arrives as the process runner's own error and is not turned into an
        // extraction failure.
        EXPECT_EQ(e.kind(), zanth::ZanthProcessError::Kind::cancelled);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // The interrupted script prints an error and leaves a part behind, which must not be taken for
    // a broken download that is worth another run.
    EXPECT_EQ(tool.runs(), 1);
    EXPECT_FALSE(fs::exists(folder / "Live.mp4"));  // the partial recording is not finalised
}

// --- Probes -----------------------------------------------------------------------------------

TEST(MediaProbes, ImpersonationIsRetriedOnceAndTheOutputParsed) {
    const std::string json = R"({"title":"Probe","formats":[{"vcodec":"avc1","height":720,"filesize":9}]})";
    // The JSON is read from a file, so its quotes need not pass through the shell script.
    const std::string printJSON = "cat \"$tooldir/probe.json\"";
    {
        // The first run is refused and the second one prints the JSON, so the parsed title shows
        // that the retry's output was used.
        FakeTool tool({kNeedsImpersonation, printJSON});
        test::writeFile(tool.dir() / "probe.json", json);
        auto info = tool.adapter().probeMetadata("https://videos.example/watch/1", {{"Referer", "https://r.example/"}},
                                                 false, CookieBrowserSource::chrome, std::nullopt);
        EXPECT_EQ(info.title, "Probe");
        EXPECT_EQ(info.availableHeights, (std::vector<std::int64_t>{720}));
        ASSERT_EQ(tool.runs(), 2);
        EXPECT_TRUE(tool.runHad(1, "--dump-single-json"));
        EXPECT_FALSE(tool.runHad(1, "--impersonate"));
        EXPECT_TRUE(tool.runHad(2, "--impersonate"));
    }
    {
        // A second refusal is final, and the tool's own error line becomes the message.
        FakeTool tool({kNeedsImpersonation, kNeedsImpersonation});
        EXPECT_EQ(extractionFailureText([&] {
                      tool.adapter().probeMetadata("https://videos.example/watch/1", {}, false,
                                                   CookieBrowserSource::chrome, std::nullopt);
                  }),
                  "ERROR: [generic] The site refused the request; try --impersonate");
        EXPECT_EQ(tool.runs(), 2);
    }
    {
        // This site is impersonated from the first run, so the same refusal leaves nothing to
        // change and no retry follows.
        FakeTool tool({kNeedsImpersonation});
        extractionFailureText([&] {
            tool.adapter().probeMetadata("https://kick.com/somechannel", {}, false, CookieBrowserSource::chrome,
                                         std::nullopt);
        });
        EXPECT_EQ(tool.runs(), 1);
        EXPECT_TRUE(tool.runHad(1, "--impersonate"));
    }
    {
        // The tool ends with status 0 here. Unreadable output is therefore a reading error and not
        // an extraction failure.
        FakeTool tool({"echo 'not json'"});
        EXPECT_THROW(tool.adapter().probeMetadata("https://videos.example/watch/1", {}, false,
                                                  CookieBrowserSource::chrome, std::nullopt),
                     zanth::json::JsonReadError);
    }
}

TEST(MediaProbes, PlaylistProbeLimitsTheToolAndReadsEntries) {
    FakeTool tool({"cat \"$tooldir/probe.json\""});
    // The second entry has a relative address, which must be completed from the address of the
    // playlist.
    test::writeFile(tool.dir() / "probe.json",
                    R"({"title":"List","entries":[{"id":"a","url":"https://v.example/a"},{"id":"b","url":"/b"}]})");
    auto info =
        tool.adapter().probePlaylist("https://v.example/list", false, CookieBrowserSource::chrome, std::nullopt, 15);
    EXPECT_TRUE(tool.runHad(1, "--flat-playlist"));
    auto args = tool.arguments(1);
    auto limit = std::find(args.begin(), args.end(), "--playlist-end");
    // The next line reads the argument after the option, so the search must have found it first.
    ASSERT_NE(limit, args.end());
    EXPECT_EQ(*(limit + 1), "15");
    ASSERT_EQ(info.entries.size(), 2u);
    // The link is the tool's last argument, and the result must report the same one.
    EXPECT_EQ(info.sourceURL, args.back());
    EXPECT_EQ(info.entries[1].urlString, "https://v.example/b");
}

TEST(MediaProbes, CancellationEndsAProbe) {
    FakeTool tool({"sleep 30 & wait $!"});
    std::stop_source stop;
    // Waits for the argument record, so the stop hits a running tool and not a probe that has yet
    // to start one.
    std::jthread canceller([&] {
        // The stand-in writes its arguments as it starts: the probe is running.
        test::waitUntil([&] { return fs::exists(tool.dir() / "args.1"); });
        stop.request_stop();
    });
    auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(tool.adapter().probeMetadata("https://videos.example/watch/1", {}, false, CookieBrowserSource::chrome,
                                              std::nullopt, stop.get_token()),
                 zanth::ZanthProcessError);
    // Well under the 30 seconds the script sleeps, so the probe did not simply wait for the tool
    // to end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// The bridge's own address never reaches the tool, whose connections are not ours to watch: a
// download or a probe of it is refused before the tool runs; another loopback address runs.
TEST(MediaBridgeLinks, TheBridgesAddressReachesNeitherADownloadNorAProbe) {
    constexpr std::uint16_t bridgePort = 47614;
    const std::string port = std::to_string(bridgePort);
    // The list of refused ports belongs to the whole process and not to one adapter. The port is
    // therefore taken off again at the end, or later tests would find it refused.
    RefusedLocalPorts::add(bridgePort);
    struct Case {
        std::string link;
        bool refused;
    };
    const std::vector<Case> cases{
        {"http://127.0.0.1:" + port + "/api/v1/tasks", true},
        {"http://localhost:" + port + "/api/v1/tasks", true},
        {"http://127.0.0.2:" + port + "/api/v1/tasks", false},
    };
    using Operation = std::function<void(const MediaAdapterService&, const std::string&, const fs::path&)>;
    // The three ways in which a link can reach the tool. Each is reduced to one signature, so the
    // loop can try every link with each of them.
    const std::vector<std::pair<std::string, Operation>> operations{
        {"download",
         [](const MediaAdapterService& adapter, const std::string& link, const fs::path& folder) {
             MediaDownloadRequest request = baseRequest(folder);
             request.url = link;
             adapter.downloadMedia(request);
         }},
        {"metadata probe",
         [](const MediaAdapterService& adapter, const std::string& link, const fs::path&) {
             adapter.probeMetadata(link, {}, false, CookieBrowserSource::chrome, std::nullopt);
         }},
        {"playlist probe",
         [](const MediaAdapterService& adapter, const std::string& link, const fs::path&) {
             adapter.probePlaylist(link, false, CookieBrowserSource::chrome, std::nullopt, 5);
         }},
    };
    for (const auto& [name, operation] : operations) {
        for (const Case& c : cases) {
            SCOPED_TRACE(name + " of " + c.link);
            // The tool fails whenever it runs, so each operation must end in a DownloadError. Its
            // kind then tells a refusal from a run that reached the tool.
            FakeTool tool({"echo 'ERROR: nothing here' >&2; exit 1"});
            // "out" does not exist yet, so its absence afterwards shows that a refused download
            // did not even create its folder.
            const fs::path folder = test::makeTempDir("bridge-media") / "out";
            try {
                operation(tool.adapter(), c.link, folder);
                ADD_FAILURE() << "the stand-in tool's failure went unseen";
            } catch (const DownloadError& e) {
                EXPECT_EQ(e.kind(),
                          c.refused ? DownloadError::Kind::invalidURL : DownloadError::Kind::mediaExtractionFailed)
                    << e.text();
            }
            // The error kind alone would not prove when the refusal came; a count of 0 shows that
            // the tool was not started at all.
            EXPECT_EQ(tool.runs(), c.refused ? 0 : 1);
            if (c.refused) {
                EXPECT_FALSE(fs::exists(folder));
            }
        }
    }
    RefusedLocalPorts::remove(bridgePort);
}

}  // namespace
}  // namespace fetchwell
