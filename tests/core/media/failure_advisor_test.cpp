/*
 * Checks how a failed download is turned into advice for the user. DownloadErrorAdvisor::diagnose
 * gets a task record, the log lines, whether yt-dlp is present and a language, and returns a
 * title, an explanation and one or two recovery actions with labels. The helper task() builds the
 * record, a test then sets what it needs on it, and most tests loop over rows of evidence and
 * expected advice. Many messages come from DownloadError and NetworkTransferError themselves, in
 * English and Turkish, so a change of their wording that the advisor no longer recognises fails
 * here. The last tests cover the choice of source page and the comparison of actions.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/media/DownloadErrorAdvisor.h"
#include "core/http/NetworkTransferError.h"
#include "core/model/DownloadError.h"

namespace fetchwell {
namespace {

using zanth::ZanthLanguage;
using Action = DownloadRecoveryActionKind;
using ActionKind = DownloadRecoveryActionKind::Kind;

// Builds the record of a failed task by way of Fields and make(). An empty error means that no
// message was stored, which is evidence of its own kind in several tests. Tests change further
// fields on the returned record, so a setting needed by a single test doesn't have to become a
// parameter here. The default link has a port and a query and serves the tests in which the link
// itself plays no part.
DownloadTaskRecord task(DownloadSourceKind kind, std::optional<std::string> error,
                        std::string url = "https://cdn.example.com:8443/files/a.zip?sig=1") {
    // Set one by one: GCC 12 takes the skipped optionals of a designated initialiser for
    // uninitialized (-Wmaybe-uninitialized).
    DownloadTaskRecord::Fields fields;
    fields.urlString = std::move(url);
    fields.fileName = "a.zip";
    fields.baseDestinationDirectory = "/tmp";
    fields.sourceKind = kind;
    fields.errorMessage = std::move(error);
    // fields is moved from here and must not be read afterwards.
    return DownloadTaskRecord::make(std::move(fields));
}

// The kind matters for the missing engine: media and HLS tasks are told to install it whenever
// yt-dlp is absent, a direct task only if its evidence names yt-dlp.
constexpr auto kDirect = DownloadSourceKind::directHTTP;
constexpr auto kMedia = DownloadSourceKind::mediaAdapter;
constexpr auto kHLS = DownloadSourceKind::hlsStream;

TEST(FailureAdvisor, SortsEvidenceIntoTheFirstMatchingCategory) {
    // One row is one set of evidence. An empty secondary is an expectation too: the advice must
    // then offer no second action.
    struct Case {
        const char* name;
        DownloadSourceKind kind;
        std::optional<std::string> error;
        std::vector<std::string> logs;
        // Whether yt-dlp is present when the advice is asked for. It goes to diagnose as an
        // argument and is not part of the task.
        bool ytDlp;
        ActionKind primary;
        std::optional<ActionKind> secondary;
    };
    // Rows with two kinds of evidence fix the order of the rules. "private video; geo-restricted"
    // gives the cookies action, so sign-in comes before region. "HTTP 403: blocked it in your
    // country" gives the proxy, so region comes before the expired link. "unable to download
    // webpage; unsupported url" gives the source page, so the expired link comes before the
    // extractor. Moving a rule in the advisor can change these rows even when its words stay the
    // same. "boom" matches no rule and shows the fallback, a plain retry.
    const Case cases[] = {
        // The missing engine wins over everything, but only while yt-dlp is absent.
        {"media task, no yt-dlp, disk text",
         kMedia,
         "Not enough disk space",
         {},
         false,
         ActionKind::installMediaEngine,
         std::nullopt},
        {"same task with yt-dlp",
         kMedia,
         "Not enough disk space",
         {},
         true,
         ActionKind::chooseDifferentFolder,
         std::nullopt},
        {"hls task, no yt-dlp", kHLS, std::nullopt, {}, false, ActionKind::installMediaEngine, std::nullopt},
        {"direct task, log names yt-dlp",
         kDirect,
         "boom",
         {"[Media] yt-dlp not found"},
         false,
         ActionKind::installMediaEngine,
         std::nullopt},
        {"direct task, yt-dlp present",
         kDirect,
         "boom",
         {"[Media] yt-dlp not found"},
         true,
         ActionKind::simpleRetry,
         ActionKind::goToSourcePageAndRefresh},
        {"direct task without yt-dlp, no mention",
         kDirect,
         "boom",
         {},
         false,
         ActionKind::simpleRetry,
         ActionKind::goToSourcePageAndRefresh},
        // Disk needs both words.
        {"turkish disk text",
         kDirect,
         "Diskte yeterli alan yok",
         {},
         true,
         ActionKind::chooseDifferentFolder,
         std::nullopt},
        {"disk without space",
         kDirect,
         "disk write failed",
         {},
         true,
         ActionKind::simpleRetry,
         ActionKind::goToSourcePageAndRefresh},
        // Sign-in, region, expired link, extractor.
        {"sign in",
         kMedia,
         "ERROR: Sign in to confirm your age",
         {},
         true,
         ActionKind::retryWithBrowserCookies,
         ActionKind::goToSourcePageAndRefresh},
        {"sign-in beats region",
         kMedia,
         "private video; geo-restricted",
         {},
         true,
         ActionKind::retryWithBrowserCookies,
         ActionKind::goToSourcePageAndRefresh},
        {"geo", kMedia, "This video is geo-restricted", {}, true, ActionKind::retryWithProxy, ActionKind::simpleRetry},
        {"451", kDirect, "HTTP 451", {}, true, ActionKind::retryWithProxy, ActionKind::simpleRetry},
        {"region beats 403",
         kDirect,
         "HTTP 403: blocked it in your country",
         {},
         true,
         ActionKind::retryWithProxy,
         ActionKind::simpleRetry},
        {"404 in capitals in a log line",
         kDirect,
         std::nullopt,
         {"[Lane #1] HTTP 404"},
         true,
         ActionKind::goToSourcePageAndRefresh,
         ActionKind::pasteFreshURL},
        {"410 gone", kDirect, "410 Gone", {}, true, ActionKind::goToSourcePageAndRefresh, ActionKind::pasteFreshURL},
        {"expired token",
         kMedia,
         "Token expired",
         {},
         true,
         ActionKind::goToSourcePageAndRefresh,
         ActionKind::pasteFreshURL},
        {"402 is not an expired link",
         kDirect,
         "HTTP 402",
         {},
         true,
         ActionKind::simpleRetry,
         ActionKind::goToSourcePageAndRefresh},
        {"extractor on media task",
         kMedia,
         "ERROR: Unable To Extract player",
         {},
         true,
         ActionKind::updateMediaEngine,
         ActionKind::goToSourcePageAndRefresh},
        {"extractor words on direct task",
         kDirect,
         "ERROR: Unable To Extract player",
         {},
         true,
         ActionKind::simpleRetry,
         ActionKind::goToSourcePageAndRefresh},
        {"expired beats extractor",
         kMedia,
         "unable to download webpage; unsupported url",
         {},
         true,
         ActionKind::goToSourcePageAndRefresh,
         ActionKind::pasteFreshURL},
        // A page the media tool could not fetch because the site was never reached is no expired link.
        {"media site name not found",
         kMedia,
         "ERROR: [generic] Unable to download webpage: <urlopen error [Errno -2] Name or service not known>",
         {},
         true,
         ActionKind::simpleRetry,
         ActionKind::pasteFreshURL},
        {"media site without a network",
         kMedia,
         std::nullopt,
         {"ERROR: [youtube] abc: Unable to download webpage: <urlopen error [Errno 101] Network is unreachable>"},
         true,
         ActionKind::simpleRetry,
         ActionKind::pasteFreshURL},
        {"media site name lookup failing for now",
         kMedia,
         "ERROR: Unable to download webpage: Failed to resolve 'media.example' ([Errno -3] Temporary failure in name "
         "resolution)",
         {},
         true,
         ActionKind::simpleRetry,
         ActionKind::pasteFreshURL},
        {"page refused with 404 stays expired",
         kMedia,
         "ERROR: Unable to download webpage: HTTP Error 404: Not Found",
         {},
         true,
         ActionKind::goToSourcePageAndRefresh,
         ActionKind::pasteFreshURL},
        {"no evidence at all",
         kDirect,
         std::nullopt,
         {},
         true,
         ActionKind::simpleRetry,
         ActionKind::goToSourcePageAndRefresh},
    };
    for (const auto& c : cases) {
        // The checks below are the same lines for each row, so without the name in the trace a
        // failure would not tell which row it came from.
        SCOPED_TRACE(c.name);
        // The language is of no account here, because the loop compares kinds of action and
        // whether a label is there, not texts.
        const auto advice = DownloadErrorAdvisor::diagnose(task(c.kind, c.error), c.logs, c.ytDlp, ZanthLanguage::en);
        EXPECT_EQ(advice.primaryAction.kind, c.primary);
        // ASSERT, because the code below reads through secondaryAction, which must not happen
        // while it is empty. A failure ends the whole test, so later rows are not run.
        ASSERT_EQ(advice.secondaryAction.has_value(), c.secondary.has_value());
        // Action and label have to come and go together: a label without an action would be a
        // button that does nothing, and an action without a label could not be shown.
        EXPECT_EQ(advice.secondaryActionLabel.has_value(), c.secondary.has_value());
        if (c.secondary) {
            EXPECT_EQ(advice.secondaryAction->kind, *c.secondary);
        }
    }
}

// A wrong hash is told as a wrong hash, a dead proxy as the proxy, a file that keeps changing as
// that, a name taken at placement as that: none gets the advice of an interrupted transfer or an
// expired link. A server that refuses stays an interrupted transfer.
TEST(FailureAdvisor, AWrongHashAndADeadProxyGetAdviceOfTheirOwn) {
    // 64 characters, the length of a SHA-256 digest in hexadecimal. The two digests differ from
    // their first character, so they stay different when a message shows only their beginning.
    const std::string sha(64, 'a');
    const std::string other(64, 'b');
    // error and checksum are two separate sources of evidence. Rows with a message leave the
    // status at notRun or verified, and the rows on a recorded mismatch have no message, so each
    // source is tested without help from the other.
    struct Case {
        const char* name;
        std::optional<std::string> error;
        VerificationStatus checksum;
        std::string title;
        ActionKind primary;
        std::optional<ActionKind> secondary;
        // Last and with a default, so that just the row about a kept file has to name it.
        bool keptExistingFile = false;
    };
    // A vector, since rows are added in a loop: 8 for each of the two languages and 3 after it
    // make 19.
    std::vector<Case> cases;
    // The language here is the one the message was stored in. The advice is asked for in English
    // further down, so the Turkish rows prove that a Turkish message is recognised and still
    // answered with an English title.
    for (auto language : {ZanthLanguage::en, ZanthLanguage::tr}) {
        cases.push_back({"mismatch message",
                         DownloadError::checksumMismatch(sha, other, HashAlgorithm::sha256).errorDescription(language),
                         VerificationStatus::notRun, "Downloaded File Does Not Match Its Hash", ActionKind::simpleRetry,
                         std::nullopt});
        // The detail text has the same form as that of a refused server and the code is 7 in both,
        // so it is the sentence written for the kind that has to tell proxy and server apart.
        cases.push_back({"dead proxy message",
                         NetworkTransferError(NetworkTransferError::Kind::proxyFailed,
                                              "Failed to connect to 127.0.0.1 port 9050 after 0 ms", 7)
                             .errorDescription(language),
                         VerificationStatus::notRun, "Proxy Not Reachable", ActionKind::retryWithProxy,
                         ActionKind::simpleRetry});
        // There is no second action, because neither another link nor another folder would stop
        // the file from changing on the server.
        cases.push_back(
            {"a file that keeps changing",
             DownloadError::invalidResponse(DownloadError::ResponseFault::fileKeepsChanging).errorDescription(language),
             VerificationStatus::notRun, "File Keeps Changing on the Server", ActionKind::simpleRetry, std::nullopt});
        // The site was not reached, so opening its page is not offered. The second action is to
        // paste another link.
        cases.push_back({"host name not found",
                         NetworkTransferError(NetworkTransferError::Kind::cannotFindHost,
                                              "Could not resolve host: files.invalid", 6)
                             .errorDescription(language),
                         VerificationStatus::notRun, "Site Could Not Be Reached", ActionKind::simpleRetry,
                         ActionKind::pasteFreshURL});
        // The folder's path holds "alan", a word of the full-disk advice.
        cases.push_back({"a name taken while the file came",
                         describeDownloadError(std::make_exception_ptr(std::filesystem::filesystem_error(
                                                   "move", "/home/alan/.A.fetchwell.part", "/home/alan/same.bin",
                                                   std::make_error_code(std::errc::file_exists))),
                                               language),
                         VerificationStatus::notRun, "A File of This Name Is Already There",
                         ActionKind::chooseDifferentFolder, ActionKind::simpleRetry});
        // With an empty detail the description rests on the kind alone, so the advisor must not
        // depend on the library's words to recognise a refused connection.
        cases.push_back(
            {"refused by the server",
             NetworkTransferError(NetworkTransferError::Kind::cannotConnectToHost, "", 7).errorDescription(language),
             VerificationStatus::notRun, "Could Not Connect to the Server", ActionKind::simpleRetry,
             ActionKind::pasteFreshURL});
        cases.push_back({"a certificate nobody vouches for",
                         NetworkTransferError(NetworkTransferError::Kind::secureConnectionFailed,
                                              "SSL certificate problem: self-signed certificate", 60)
                             .errorDescription(language),
                         VerificationStatus::notRun, "Secure Connection Failed", ActionKind::simpleRetry,
                         ActionKind::pasteFreshURL});
        // A timeout gets the general advice with the source page second, unlike the refused
        // connection above, which offers a pasted link.
        cases.push_back({"timed out",
                         NetworkTransferError(NetworkTransferError::Kind::timedOut, "", 28).errorDescription(language),
                         VerificationStatus::notRun, "Transfer Interrupted", ActionKind::simpleRetry,
                         ActionKind::goToSourcePageAndRefresh});
    }
    // With neither message nor log, the recorded status is the one thing that can lead to this
    // advice.
    cases.push_back({"mismatch recorded, no message", std::nullopt, VerificationStatus::mismatch,
                     "Downloaded File Does Not Match Its Hash", ActionKind::simpleRetry, std::nullopt});
    // Nothing was fetched: a retry would keep the same file again.
    cases.push_back({"mismatch of the file the Skip rule kept", std::nullopt, VerificationStatus::mismatch,
                     "Existing File Does Not Match Its Hash", ActionKind::chooseDifferentFolder, std::nullopt, true});
    // A status of verified must not be taken for a hash problem just because a check was run. The
    // message decides.
    cases.push_back({"verified file, network error", "The network connection was lost.", VerificationStatus::verified,
                     "Transfer Interrupted", ActionKind::simpleRetry, ActionKind::goToSourcePageAndRefresh});
    for (const Case& c : cases) {
        // value_or gives the row without a message something to print, since the text of an empty
        // optional cannot be read.
        SCOPED_TRACE(std::string(c.name) + ": " + c.error.value_or(""));
        auto t = task(kDirect, c.error);
        // Just the status is set and no digests are recorded, so the advisor has to manage without
        // them.
        t.checksum.status = c.checksum;
        t.keptExistingFile = c.keptExistingFile;
        // The log is empty and yt-dlp is present, which leaves the message, the checksum status
        // and the kept-file flag as evidence.
        const auto advice = DownloadErrorAdvisor::diagnose(t, {}, true, ZanthLanguage::en);
        EXPECT_EQ(advice.title, c.title);
        EXPECT_EQ(advice.primaryAction.kind, c.primary);
        ASSERT_EQ(advice.secondaryAction.has_value(), c.secondary.has_value());
        if (c.secondary) {
            EXPECT_EQ(advice.secondaryAction->kind, *c.secondary);
        }
    }
    // The same recorded mismatch asked for in Turkish, to show that title and explanation follow
    // the language argument even when there is no stored message to go by.
    auto mismatch = task(kDirect, std::nullopt);
    mismatch.checksum.status = VerificationStatus::mismatch;
    const auto tr = DownloadErrorAdvisor::diagnose(mismatch, {}, true, ZanthLanguage::tr);
    EXPECT_EQ(tr.title, "İndirilen Dosya Hash Değeriyle Uyuşmuyor");
    // "kaynak" is Turkish for source, the word that the expired-link advice is built around.
    // Finding it here would mean that the explanation of another category had slipped in.
    EXPECT_EQ(tr.explanation.find("kaynak"), std::string::npos) << "no link advice";
}

TEST(FailureAdvisor, OnlyTheNewestTwelveLogLinesCount) {
    // One 403 line and 11 fillers make 12 lines, so the 403 line is the oldest one that still
    // counts.
    std::vector<std::string> logs{"[Lane #3] 403 Forbidden"};
    for (int i = 0; i < 11; ++i) logs.push_back("[HTTP] retrying");
    // "boom" matches no rule, so for the first two checks the log alone decides the advice.
    auto t = task(kDirect, "boom");
    EXPECT_EQ(DownloadErrorAdvisor::diagnose(t, logs, true, ZanthLanguage::en).primaryAction.kind,
              ActionKind::goToSourcePageAndRefresh);

    logs.push_back("[HTTP] retrying");  // the 403 line is now the 13th from the end
    EXPECT_EQ(DownloadErrorAdvisor::diagnose(t, logs, true, ZanthLanguage::en).primaryAction.kind,
              ActionKind::simpleRetry);

    // The log keeps its 13 lines, so the change of advice comes from the message alone.
    t.errorMessage = "HTTP 403 Forbidden";  // the message itself always counts
    EXPECT_EQ(DownloadErrorAdvisor::diagnose(t, logs, true, ZanthLanguage::en).primaryAction.kind,
              ActionKind::goToSourcePageAndRefresh);
}

// A retried task is advised on the failure it shows now: the lines of an earlier run that failed
// otherwise do not count, and the advice is the same once a restart has emptied the log.
TEST(FailureAdvisor, AdviceFollowsTheRunThatFailedLast) {
    // ENOTDIR is the system's code for a path in which a part that should be a folder is something
    // else.
    const std::string folder =
        DownloadError::folderUnusable("/home/u/Downloads", ENOTDIR).errorDescription(ZanthLanguage::en);
    const std::string refused =
        NetworkTransferError(NetworkTransferError::Kind::cannotConnectToHost,
                             "Failed to connect to 127.0.0.1 port 40123 after 0 ms: Couldn't connect to server", 7)
            .errorDescription(ZanthLanguage::en);
    const std::string proxy = NetworkTransferError(NetworkTransferError::Kind::proxyFailed,
                                                   "Failed to connect to 127.0.0.1 port 9050 after 0 ms", 7)
                                  .errorDescription(ZanthLanguage::en);
    const std::string expired =
        DownloadError::httpError(403, "https://cdn.example.com/a.zip").errorDescription(ZanthLanguage::en);
    // earlier appears only in the log. current is the stored message and also the last log line,
    // as after a second failed run.
    struct Case {
        const char* name;
        std::string earlier;
        std::string current;
        std::string title;
        ActionKind primary;
    };
    // The first two rows hold the same two failures in opposite order. If one kind simply
    // outranked the other, one of these rows would fail, so the pair proves that the newer failure
    // decides.
    const Case cases[] = {
        {"folder put back, server gone", folder, refused, "Could Not Connect to the Server", ActionKind::simpleRetry},
        {"server gone, then the folder", refused, folder, "Download Folder Not Available",
         ActionKind::chooseDifferentFolder},
        {"folder put back, proxy gone", folder, proxy, "Proxy Not Reachable", ActionKind::retryWithProxy},
        {"folder put back, link expired", folder, expired, "Download Link Expired or Source Not Found",
         ActionKind::goToSourcePageAndRefresh},
        {"link expired, then the server gone", expired, refused, "Could Not Connect to the Server",
         ActionKind::simpleRetry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = task(kDirect, c.current);
        // Two runs in order, each beginning with its start line and ending in its error. With four
        // lines the earlier error lies well inside the twelve that count, so the limit on lines
        // can't be what keeps it out.
        const std::vector<std::string> logs{"[HTTP] Starting download", "[Error] " + c.earlier,
                                            "[HTTP] Starting download", "[Error] " + c.current};
        // The same expectations are checked with the log and with no lines at all. The empty list
        // stands for the state after a restart.
        for (const auto& lines : {logs, std::vector<std::string>{}}) {
            const auto advice = DownloadErrorAdvisor::diagnose(t, lines, true, ZanthLanguage::en);
            // The number of lines, 4 or 0, tells the two passes apart when one fails, since the
            // trace names only the row.
            EXPECT_EQ(advice.title, c.title) << lines.size() << " log lines";
            EXPECT_EQ(advice.primaryAction.kind, c.primary) << lines.size() << " log lines";
        }
    }
}

// The stored error messages of the download error, in both languages, land where they belong.
TEST(FailureAdvisor, RecognisesTheDownloadErrorsOwnMessages) {
    // A row keeps the error object and not its text, so that the loop can describe the same error
    // in both languages.
    struct Case {
        DownloadError error;
        ActionKind primary;
    };
    // The 500 row is the counterpart to 403 and 410: a fault of the server gives a plain retry and
    // must not be read as an expired link.
    const Case cases[] = {
        {DownloadError::httpError(403, "https://cdn.example.com/a.zip"), ActionKind::goToSourcePageAndRefresh},
        {DownloadError::httpError(410, "https://cdn.example.com/a.zip"), ActionKind::goToSourcePageAndRefresh},
        {DownloadError::insufficientDiskSpace(2'000'000, 1'000, "/mnt/data"), ActionKind::chooseDifferentFolder},
        {DownloadError::ytDlpNotInstalled(), ActionKind::installMediaEngine},
        {DownloadError::httpError(500, "https://cdn.example.com/a.zip"), ActionKind::simpleRetry},
    };
    for (const auto& c : cases) {
        for (auto language : {ZanthLanguage::en, ZanthLanguage::tr}) {
            // The text is produced by the error itself and not copied into the test, so new
            // wording in either language is tested against the advisor at once.
            const std::string message = c.error.errorDescription(language);
            SCOPED_TRACE(message);
            // yt-dlp is reported absent for all five rows, yet just the error that says so may
            // lead to the install action. For a direct task the absence alone has to be ignored.
            const auto advice = DownloadErrorAdvisor::diagnose(task(kDirect, message), {}, false, ZanthLanguage::en);
            EXPECT_EQ(advice.primaryAction.kind, c.primary);
        }
    }
}

// A save folder that cannot be used is told as the folder, in the interface's language, with
// another folder first; other disk and write faults keep their own advice.
TEST(FailureAdvisor, AnUnusableFolderOffersAnotherFolder) {
    // message takes the place of a row name here: it is printed in the trace and shows both the
    // language and the cause.
    struct Case {
        std::string message;
        std::string title;
        ActionKind primary;
        std::optional<ActionKind> secondary;
        bool keptExistingFile = false;
    };
    std::vector<Case> cases;
    for (auto language : {ZanthLanguage::en, ZanthLanguage::tr}) {
        // These codes count as a folder that is not available. ENOENT is a missing path and EIO a
        // device that fails to answer properly. EMFILE means that the process has too many files
        // open, and it gets the same title although the folder may well exist.
        for (int error : {ENOTDIR, ENOENT, EIO, EMFILE}) {
            cases.push_back({DownloadError::folderUnusable("/media/u/USB/Films", error).errorDescription(language),
                             "Download Folder Not Available", ActionKind::chooseDifferentFolder,
                             ActionKind::simpleRetry});
        }
        // There, but refusing to be written: not told as gone.
        for (int error : {EACCES, EPERM, EROFS}) {
            // EACCES and EPERM are refusals of permission and EROFS is a read-only file system.
            // The folder exists in these cases, so the title speaks of writing and not of a
            // missing folder.
            cases.push_back({DownloadError::folderUnusable("/media/u/USB/Films", error).errorDescription(language),
                             "Download Folder Cannot Be Written", ActionKind::chooseDifferentFolder,
                             ActionKind::simpleRetry});
        }
        // "Input/output error" is also the usual system text for EIO, which the loop above uses
        // for an unusable folder. Here it comes from a failed write and gives the interrupted
        // transfer, so the system's words alone must not lead to the folder advice.
        cases.push_back({DownloadError::diskWriteFailed("Input/output error").errorDescription(language),
                         "Transfer Interrupted", ActionKind::simpleRetry, ActionKind::goToSourcePageAndRefresh});
        // A full disk also puts another folder first but offers no retry beside it, which
        // separates it from the unusable folder.
        cases.push_back({DownloadError::insufficientDiskSpace(2'000'000, 1'000, "/mnt").errorDescription(language),
                         "Not Enough Free Disk Space", ActionKind::chooseDifferentFolder, std::nullopt});
    }
    for (const Case& c : cases) {
        // The message names the row, as this struct has no name of its own.
        SCOPED_TRACE(c.message);
        const auto advice = DownloadErrorAdvisor::diagnose(task(kDirect, c.message), {}, true, ZanthLanguage::en);
        EXPECT_EQ(advice.title, c.title);
        EXPECT_EQ(advice.primaryAction.kind, c.primary);
        // ASSERT guards the read through secondaryAction below. It also fails when a second action
        // appears that the row does not expect.
        ASSERT_EQ(advice.secondaryAction.has_value(), c.secondary.has_value());
        if (c.secondary) {
            EXPECT_EQ(advice.secondaryAction->kind, *c.secondary);
        }
    }
    // A media task this time, with message and window both in Turkish. The folder rule has to hold
    // for this kind as well once yt-dlp is present.
    const auto tr = DownloadErrorAdvisor::diagnose(
        task(kMedia, DownloadError::folderUnusable("/x", ENOTDIR).errorDescription(ZanthLanguage::tr)), {}, true,
        ZanthLanguage::tr);
    EXPECT_EQ(tr.title, "İndirme Klasörü Kullanılamıyor");
    EXPECT_EQ(tr.primaryActionLabel, "Klasör Seç & Devam Et");
    EXPECT_EQ(tr.secondaryActionLabel, "Tekrar Dene");
    // "bağlantı" is the Turkish word for link or connection. It must not occur, since a fresh link
    // would not bring the folder back.
    EXPECT_EQ(tr.explanation.find("bağlantı"), std::string::npos) << "no link advice";

    // The permission case is tested for its explanation as well as its title: it has to contain
    // "yazma izni", write permission, and must not contain "silinmiş", removed.
    const auto unwritable = DownloadErrorAdvisor::diagnose(
        task(kDirect, DownloadError::folderUnusable("/x", EACCES).errorDescription(ZanthLanguage::tr)), {}, true,
        ZanthLanguage::tr);
    EXPECT_EQ(unwritable.title, "İndirme Klasörüne Yazılamıyor");
    EXPECT_NE(unwritable.explanation.find("yazma izni"), std::string::npos) << unwritable.explanation;
    EXPECT_EQ(unwritable.explanation.find("silinmiş"), std::string::npos) << "not told as removed";
    // A read-only file system is explained by the fact that nothing can be written there. As with
    // the permission case, the text must not claim that the folder was removed.
    const auto en = DownloadErrorAdvisor::diagnose(
        task(kDirect, DownloadError::folderUnusable("/x", EROFS).errorDescription(ZanthLanguage::en)), {}, true,
        ZanthLanguage::en);
    EXPECT_NE(en.explanation.find("nothing can be written"), std::string::npos) << en.explanation;
    EXPECT_EQ(en.explanation.find("removed"), std::string::npos) << en.explanation;
}

// A task whose file once failed its hash is advised on what its latest run met: the recorded
// mismatch speaks only while the stored message is that mismatch's (or there is none).
TEST(FailureAdvisor, AnEarlierHashMismatchDoesNotSpeakForALaterRun) {
    // Three digests that differ from the first character on. The stored message shows a digest
    // shortened, so digests with a common beginning could not be told apart by it.
    const std::string actual(64, 'b');
    const std::string other(64, 'c');
    const std::string expected(64, 'a');
    struct Case {
        const char* name;
        std::optional<std::string> error;
        // Goes into the checksum record. For "hash again" it equals the digest in the message,
        // while in the rows for 404, 403, a lost connection and a full disk it belongs to an
        // earlier run.
        std::string actualRecorded;  // the digest the mismatch wrote down
        std::string title;
        ActionKind primary;
        std::optional<ActionKind> secondary;
    };
    // 5 rows in each of two languages and 2 after the loop make 12.
    std::vector<Case> cases;
    for (auto language : {ZanthLanguage::en, ZanthLanguage::tr}) {
        // The record still says mismatch while the message reports a 404. The message is newer, so
        // the link advice has to win over the recorded status.
        cases.push_back({"gone",
                         DownloadError::httpError(404, "https://cdn.example.com/a.zip").errorDescription(language),
                         actual, "Download Link Expired or Source Not Found", ActionKind::goToSourcePageAndRefresh,
                         ActionKind::pasteFreshURL});
        cases.push_back({"expired",
                         DownloadError::httpError(403, "https://cdn.example.com/a.zip").errorDescription(language),
                         actual, "Download Link Expired or Source Not Found", ActionKind::goToSourcePageAndRefresh,
                         ActionKind::pasteFreshURL});
        // A lost connection leads to the general advice. This row shows that the old mismatch
        // doesn't step in when the newer failure is one that has no special rule for it.
        cases.push_back({"connection lost", NetworkTransferError::connectionLost().errorDescription(language), actual,
                         "Transfer Interrupted", ActionKind::simpleRetry, ActionKind::goToSourcePageAndRefresh});
        // The advice for a full disk also has to get past the recorded mismatch, with another
        // folder and no second action.
        cases.push_back({"disk full",
                         DownloadError::insufficientDiskSpace(2'000'000, 1'000, "/mnt").errorDescription(language),
                         actual, "Not Enough Free Disk Space", ActionKind::chooseDifferentFolder, std::nullopt});
        // The neighbours: a mismatch again, this run's own digest recorded.
        cases.push_back({"hash again", DownloadError::checksumMismatch(expected, other).errorDescription(language),
                         other, "Downloaded File Does Not Match Its Hash", ActionKind::simpleRetry, std::nullopt});
    }
    // A message in a language whose words the advisor does not know still names the digest.
    cases.push_back({"hash, translated", "Prüfsumme falsch: erwartet aaaaaaaaaaaa…, erhalten BBBBBBBBBBBB…", actual,
                     "Downloaded File Does Not Match Its Hash", ActionKind::simpleRetry, std::nullopt});
    // Nothing newer contradicts the record here, so the mismatch speaks for itself.
    cases.push_back({"no message", std::nullopt, actual, "Downloaded File Does Not Match Its Hash",
                     ActionKind::simpleRetry, std::nullopt});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.error.value_or(""));
        auto t = task(kDirect, c.error);
        // The status is mismatch in all rows, also in those that expect other advice. The status
        // therefore can't decide alone; the advisor has to compare the recorded digest with the
        // stored message.
        t.checksum = ChecksumRecord::make(expected, c.actualRecorded, std::nullopt, c.actualRecorded,
                                          VerificationStatus::mismatch);
        // The earlier run's failure is in the log, before this run's.
        const std::vector<std::string> logs{
            "[Error] " + DownloadError::checksumMismatch(expected, actual).errorDescription(ZanthLanguage::en),
            "[HTTP] Starting download", "[Error] " + c.error.value_or("")};
        // The log still names the old mismatch, within the lines that count. For the 404, 403,
        // lost connection and full disk rows this is a second trap beside the record: neither may
        // overrule the stored message.
        const auto advice = DownloadErrorAdvisor::diagnose(t, logs, true, ZanthLanguage::en);
        EXPECT_EQ(advice.title, c.title);
        EXPECT_EQ(advice.primaryAction.kind, c.primary);
        ASSERT_EQ(advice.secondaryAction.has_value(), c.secondary.has_value());
        if (c.secondary) {
            EXPECT_EQ(advice.secondaryAction->kind, *c.secondary);
        }
    }
}

// A refused connection and one that could not be secured tell their cause, the library's words
// included, in the window's language whatever language the message was stored in, and offer no
// fresh link from the source page.
TEST(FailureAdvisor, ConnectionsThatCannotBeMadeTellTheirCause) {
    // Kept as error objects and not as texts, because the rows need both the stored message and
    // the expected explanation, often in different languages.
    const NetworkTransferError tls(NetworkTransferError::Kind::secureConnectionFailed,
                                   "SSL certificate problem: self-signed certificate", 60);
    const NetworkTransferError refused(
        NetworkTransferError::Kind::cannotConnectToHost,
        "Failed to connect to 127.0.0.1 port 40123 after 0 ms: Couldn't connect to server", 7);
    struct Case {
        const char* what;
        std::optional<std::string> error;
        // Stored messages by language code, "en" and "tr". Empty for rows in which the task knows
        // its message in a single language.
        std::map<std::string, std::string> localized;
        std::vector<std::string> logs;
        // The language of the window, passed to diagnose. It can differ from the language of the
        // stored message, which is the point of several rows.
        ZanthLanguage language;
        std::string title;
        // Compared in full and not searched for a word, so a lost detail or a sentence in the
        // wrong language fails.
        std::string explanation;
    };
    // Take "secure, stored in English, a Turkish window": the task holds just the English message,
    // yet the expected text is the full Turkish description. The advisor has to recognise the
    // kind, then carry the library's detail over from the stored text into the Turkish sentence.
    // The row with both languages stored must give the same kind of result. In the last row there
    // is no stored message, and the bare Turkish sentence without the library's detail is
    // expected.
    const Case cases[] = {
        {"secure, English",
         tls.errorDescription(ZanthLanguage::en),
         {},
         {},
         ZanthLanguage::en,
         "Secure Connection Failed",
         tls.errorDescription(ZanthLanguage::en)},
        {"secure, Turkish",
         tls.errorDescription(ZanthLanguage::tr),
         {},
         {},
         ZanthLanguage::tr,
         "Güvenli Bağlantı Kurulamadı",
         tls.errorDescription(ZanthLanguage::tr)},
        {"secure, stored in English, a Turkish window",
         tls.errorDescription(ZanthLanguage::en),
         {},
         {},
         ZanthLanguage::tr,
         "Güvenli Bağlantı Kurulamadı",
         tls.errorDescription(ZanthLanguage::tr)},
        {"refused, English",
         refused.errorDescription(ZanthLanguage::en),
         {},
         {},
         ZanthLanguage::en,
         "Could Not Connect to the Server",
         refused.errorDescription(ZanthLanguage::en)},
        {"refused, stored in English, a Turkish window",
         refused.errorDescription(ZanthLanguage::en),
         {},
         {},
         ZanthLanguage::tr,
         "Sunucuya Bağlanılamadı",
         refused.errorDescription(ZanthLanguage::tr)},
        {"refused, stored in Turkish, an English window",
         refused.errorDescription(ZanthLanguage::tr),
         {},
         {},
         ZanthLanguage::en,
         "Could Not Connect to the Server",
         refused.errorDescription(ZanthLanguage::en)},
        {"refused, stored in both, a Turkish window",
         refused.errorDescription(ZanthLanguage::en),
         {{"en", refused.errorDescription(ZanthLanguage::en)}, {"tr", refused.errorDescription(ZanthLanguage::tr)}},
         {},
         ZanthLanguage::tr,
         "Sunucuya Bağlanılamadı",
         refused.errorDescription(ZanthLanguage::tr)},
        // Told only by a log line: the cause's own sentence.
        {"refused, told by the log",
         std::nullopt,
         {},
         {"[Error] " + refused.errorDescription(ZanthLanguage::en)},
         ZanthLanguage::tr,
         "Sunucuya Bağlanılamadı",
         "Sunucuya bağlanılamadı."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto t = task(kDirect, c.error);
        // Set after task() because the helper takes one message only. The advisor then has the
        // plain message and the map to choose from.
        t.localizedErrorMessages = c.localized;
        const auto advice = DownloadErrorAdvisor::diagnose(t, c.logs, true, c.language);
        EXPECT_EQ(advice.title, c.title);
        EXPECT_EQ(advice.explanation, c.explanation);
        // The actions don't depend on language or on where the evidence was found, so they are
        // checked here once for all rows and are no columns of the table.
        EXPECT_EQ(advice.primaryAction.kind, ActionKind::simpleRetry);
        // ASSERT, since the next line reads the kind through this optional.
        ASSERT_TRUE(advice.secondaryAction.has_value());
        EXPECT_EQ(advice.secondaryAction->kind, ActionKind::pasteFreshURL);
    }
}

TEST(FailureAdvisor, TextsFollowTheLanguageAndCarryTheSourcePage) {
    auto t = task(kDirect, "HTTP 404");
    // The spaces and the line break are there on purpose: the expected action below holds the
    // trimmed address.
    t.sourcePageURLString = "  https://example.com/downloads\n";
    // Bytes already saved, to go with an explanation that speaks of resuming. The test on expired
    // links below shows that the text is the same with none.
    t.downloadedBytes = 7'400'000;

    const auto en = DownloadErrorAdvisor::diagnose(t, {}, true, ZanthLanguage::en);
    // The whole advice is compared at once, so a field that changes unnoticed elsewhere fails
    // here. The parentheses around the expected value are needed: the preprocessor doesn't treat
    // braces as grouping and would split the initialiser at its commas into extra macro arguments.
    EXPECT_EQ(en, (DownloadErrorAdvice{
                      .title = "Download Link Expired or Source Not Found",
                      .explanation = "To continue downloading from where it stopped, go back to the source page to "
                                     "obtain a fresh link \u2014 Fetchwell will automatically capture it and resume "
                                     "your saved bytes.",
                      .primaryAction = Action::goToSourcePageAndRefresh("https://example.com/downloads"),
                      .primaryActionLabel = "Go to Source Page & Refresh",
                      .secondaryAction = Action::pasteFreshURL(),
                      .secondaryActionLabel = "Paste New URL",
                  }));

    // The same task asked for in Turkish. Nothing on the record is changed between the calls, so
    // the texts depend on the language argument alone.
    const auto tr = DownloadErrorAdvisor::diagnose(t, {}, true, ZanthLanguage::tr);
    EXPECT_EQ(tr.title, "Kaynak Bulunamadı veya Bağlantının Süresi Doldu");
    EXPECT_EQ(tr.primaryActionLabel, "Kaynağa Git & Linki Yenile");
    EXPECT_EQ(tr.secondaryActionLabel, "Yeni Link Yapıştır");

    // No message and no log: the kind of task and the absent yt-dlp are enough for this advice.
    const auto trMissing = DownloadErrorAdvisor::diagnose(task(kMedia, std::nullopt), {}, false, ZanthLanguage::tr);
    EXPECT_EQ(trMissing.title, "Medya Motoru Kurulu Değil");
    EXPECT_EQ(trMissing.primaryActionLabel, "Kur & Tekrar Dene");
    // Installing the engine already includes the retry in its label, and no second button may
    // appear beside it.
    EXPECT_FALSE(trMissing.secondaryActionLabel.has_value());

    // The text holds two signs at once. "Unable to download webpage" alone would point to an
    // expired link, but the failed name lookup shows that the site was not reached and has to win.
    const auto trUnreachable = DownloadErrorAdvisor::diagnose(
        task(kMedia, "ERROR: Unable to download webpage: Name or service not known"), {}, true, ZanthLanguage::tr);
    EXPECT_EQ(trUnreachable.title, "Siteye Ulaşılamadı");
    EXPECT_EQ(trUnreachable.primaryActionLabel, "Tekrar Dene");
    EXPECT_EQ(trUnreachable.secondaryActionLabel, "Yeni Link Yapıştır");

    // A task whose source cannot be found is still offered the action, without a page.
    const auto orphan =
        DownloadErrorAdvisor::diagnose(task(kDirect, "boom", "not a link"), {}, true, ZanthLanguage::en);
    EXPECT_EQ(orphan.title, "Transfer Interrupted");
    // The link "not a link" has no host and no page is stored, so the action carries an empty
    // page. Whoever carries out this action has to be ready for that.
    EXPECT_EQ(orphan.secondaryAction, Action::goToSourcePageAndRefresh(std::nullopt));
    // As a second action the step has a shorter label than as the first one, where it reads "Go to
    // Source Page & Refresh".
    EXPECT_EQ(orphan.secondaryActionLabel, "Refresh from Source");
}

// An expired link is told the same way whatever the task has saved or knows of its page: the
// page first (the host when no page is stored), a pasted link second.
TEST(FailureAdvisor, ExpiredLinkAdviceIsTheSameForEveryTask) {
    // saved, page and referer are what the task knows. resolvedPage is the one part of the advice
    // that may differ between rows.
    struct Case {
        const char* name;
        std::int64_t saved;
        std::optional<std::string> page;
        std::optional<std::string> referer;
        std::string resolvedPage;
    };
    const Case cases[] = {
        {"saved, page", 7'400'000, "https://example.com/dl", std::nullopt, "https://example.com/dl"},
        {"nothing saved, page", 0, "https://example.com/dl", std::nullopt, "https://example.com/dl"},
        {"nothing saved, referer", 0, std::nullopt, "https://example.com/dl", "https://example.com/dl"},
        {"saved, no page", 7'400'000, std::nullopt, std::nullopt, "https://cdn.example.com"},
        {"nothing saved, no page", 0, std::nullopt, std::nullopt, "https://cdn.example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The message contains the link as well as the status, so the address inside the text must
        // not disturb the recognition of the 404.
        auto t = task(kDirect, "HTTP 404: https://cdn.example.com/a.zip", "https://cdn.example.com/a.zip");
        t.downloadedBytes = c.saved;
        t.sourcePageURLString = c.page;
        // The header is added only when the row has one. Writing an empty value instead would test
        // a different case from a task without the header.
        if (c.referer) t.customHeaders["Referer"] = *c.referer;
        // Comparing the full structure proves that the wording is the same with 0 bytes saved as
        // with 7.4 million. Only the page within the first action follows the row.
        EXPECT_EQ(DownloadErrorAdvisor::diagnose(t, {}, true, ZanthLanguage::en),
                  (DownloadErrorAdvice{
                      .title = "Download Link Expired or Source Not Found",
                      .explanation = "To continue downloading from where it stopped, go back to the source page to "
                                     "obtain a fresh link — Fetchwell will automatically capture it and resume your "
                                     "saved bytes.",
                      .primaryAction = Action::goToSourcePageAndRefresh(c.resolvedPage),
                      .primaryActionLabel = "Go to Source Page & Refresh",
                      .secondaryAction = Action::pasteFreshURL(),
                      .secondaryActionLabel = "Paste New URL",
                  }));
        const auto tr = DownloadErrorAdvisor::diagnose(t, {}, true, ZanthLanguage::tr);
        // rfind with start position 0 can match nowhere but at the very beginning, so this asks
        // whether the explanation starts with the sentence. The full text is left to the English
        // comparison above.
        EXPECT_EQ(tr.explanation.rfind("Dosyayı kaldığı yerden indirmeye devam etmek için", 0), 0u) << tr.explanation;
        EXPECT_EQ(tr.primaryActionLabel, "Kaynağa Git & Linki Yenile");
        EXPECT_EQ(tr.secondaryActionLabel, "Yeni Link Yapıştır");
    }
}

TEST(FailureAdvisor, ResolvesTheSourcePage) {
    // An empty expected means that no page can be worked out. It is a regular result, and the
    // advice then carries an action without a page.
    struct Case {
        const char* name;
        DownloadSourceKind kind;
        std::string url;
        std::optional<std::string> sourcePage;
        // Copied to the task as it stands. Keys that differ in case are separate entries, so a row
        // can hold "Referer" and "referer" together.
        std::map<std::string, std::string> headers;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"stored page, trimmed",
         kDirect,
         "https://cdn.example.com/a.zip",
         " http://shop.example.com/p?id=1 \n",
         {},
         "http://shop.example.com/p?id=1"},
        {"page beats referer",
         kDirect,
         "https://cdn.example.com/a.zip",
         "https://page.example.com/",
         {{"Referer", "https://ref.example.com/"}},
         "https://page.example.com/"},
        {"invalid page falls back to Referer",
         kDirect,
         "https://cdn.example.com/a.zip",
         "ftp://page.example.com/x",
         {{"Referer", "https://ref.example.com/watch"}},
         "https://ref.example.com/watch"},
        {"lower-case referer",
         kDirect,
         "https://cdn.example.com/a.zip",
         std::nullopt,
         {{"referer", "https://ref.example.com/low"}},
         "https://ref.example.com/low"},
        {"Referer preferred to referer",
         kDirect,
         "https://cdn.example.com/a.zip",
         std::nullopt,
         {{"Referer", "https://ref.example.com/up"}, {"referer", "https://ref.example.com/low"}},
         "https://ref.example.com/up"},
        {"other spellings are not looked at",
         kDirect,
         "https://cdn.example.com/a.zip",
         std::nullopt,
         {{"REFERER", "https://ref.example.com/"}},
         "https://cdn.example.com"},
        {"invalid referer falls back to the link",
         kDirect,
         "https://cdn.example.com:8443/a.zip?x=1",
         std::nullopt,
         {{"Referer", "javascript:alert(1)"}},
         "https://cdn.example.com"},
        {"media task gets its whole link",
         kMedia,
         "https://video.example.com/watch?v=abc",
         std::nullopt,
         {},
         "https://video.example.com/watch?v=abc"},
        {"hls task gets scheme and host",
         kHLS,
         "https://live.example.com/x/index.m3u8",
         std::nullopt,
         {},
         "https://live.example.com"},
        {"unparsable link", kMedia, "not a link", std::nullopt, {}, std::nullopt},
        {"link without host", kDirect, "file:///etc/passwd", std::nullopt, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No error is stored, since the page is worked out from the kind, the page field, the
        // headers and the link.
        auto t = task(c.kind, std::nullopt, c.url);
        t.sourcePageURLString = c.sourcePage;
        t.customHeaders = c.headers;
        // Called directly and not through diagnose, so the result can be checked without the
        // failure needing advice that uses a page.
        EXPECT_EQ(DownloadErrorAdvisor::resolvedSourcePageURL(t), c.expected);
    }
}

TEST(RecoveryAction, EqualityComparesThePageOnlyWhereThereIsOne) {
    // Two actions without a page are equal. The next line shows that a missing page still differs
    // from a given one.
    EXPECT_EQ(Action::goToSourcePageAndRefresh(std::nullopt), Action::goToSourcePageAndRefresh(std::nullopt));
    EXPECT_NE(Action::goToSourcePageAndRefresh("https://a.example/"), Action::goToSourcePageAndRefresh(std::nullopt));
    EXPECT_NE(Action::goToSourcePageAndRefresh("https://a.example/"),
              Action::goToSourcePageAndRefresh("https://b.example/"));
    // Neither of these two carries a page, so the kind alone has to make them unequal.
    EXPECT_NE(Action::simpleRetry(), Action::pasteFreshURL());
    Action stray = Action::simpleRetry();
    // The field is open to be set on an action that has no use for it. The comparison has to
    // ignore it there: a plain field-by-field comparison would call this action different from a
    // simple retry.
    stray.sourcePageURL = "https://a.example/";
    EXPECT_EQ(stray, Action::simpleRetry());
}

}  // namespace
}  // namespace fetchwell
