#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/cloud/ZanthFeedbackRecords.h"
#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/ZanthBundle.h"
#include "kit/version/ZanthAppVersion.h"

namespace zanth {

// Everything a note carries; the composer takes a copy of its fields when Send is pressed.
struct ZanthFeedbackSubmission {
    std::string appName;
    ZanthAppVersion version;
    ZanthFeedbackKind kind = ZanthFeedbackKind::feature;
    std::string email;
    std::string senderName;
    std::string subject;
    std::string message;
    std::vector<ZanthFeedbackScreenshot> screenshots;
    // The fallback subject, the "locale" field and the default thanks are in this language.
    ZanthLanguage language = ZanthLanguage::en;
    std::optional<std::string> baseURL;  // an override of the feedback site
};

using ZanthFeedbackFields = std::vector<std::pair<std::string, std::string>>;

// A note as it goes on the wire, before anything is sent.
struct ZanthFeedbackUpload {
    std::string url;
    std::string host;  // of `url`, named when the site cannot be reached
    std::string boundary;
    ZanthFeedbackFields headers;  // in the order sent
    ZanthFeedbackFields fields;   // the form's text fields, in order, empty values included
    std::string body;
    std::int64_t screenshotCount = 0;
};

// The kit's channel to the maker's feedback site: the web form opened in the browser, or a note
// with screenshots posted as a multipart form. Holds no state; every call reads the environment
// and the defaults afresh.
struct ZanthFeedbackService {
    static constexpr const char* baseURLDefaultsKey = "com.morrowvane.feedbackBaseURL";
    static constexpr const char* baseURLEnvironmentVariable = "MORROWVANE_FEEDBACK_BASE_URL";
    static constexpr const char* uploadPath = "/api/v1/feedback";
    static constexpr int maxScreenshots = 5;
    static constexpr std::size_t maxScreenshotBytes = 5'242'880;
    // A reply longer than this is read no further: the site answers with a few short fields.
    static constexpr std::size_t maxReplyBytes = 64 * 1024;
    static constexpr std::chrono::seconds requestTimeout{25};

    // The feedback site's origin fixed when the build is configured: https, no path, no slash.
    static std::string defaultBaseURL();

    // Checks, builds and posts the note: one request, no retry. Throws ZanthFeedbackError only.
    // Blocking: call it off the main thread.
    static ZanthFeedbackReceipt submit(const ZanthFeedbackSubmission& submission, std::stop_token stop = {});

    // Opens the web form in the default browser; does nothing when no address can be built.
    static void openInBrowser(const std::string& appName, const ZanthAppVersion& version, ZanthFeedbackKind kind,
                              ZanthLanguage language, const std::optional<std::string>& baseURL);
    static std::optional<std::string> webFeedbackURL(const std::string& appName, const ZanthAppVersion& version,
                                                     ZanthFeedbackKind kind, ZanthLanguage language,
                                                     const std::optional<std::string>& baseURL);

    // The bundle's CFBundleDisplayName, then CFBundleName, then the process name: the first not
    // blank, trimmed; else `fallback` as given.
    static std::string resolvedCurrentAppName(const ZanthBundle& bundle, const std::string& fallback);
    // The override, then the environment variable, then the standard defaults' value, then the
    // built-in site: the first not blank, trimmed of white space and of "/" at both ends.
    static std::string resolvedBaseURL(const std::optional<std::string>& override);
    // Lower-cased, letters, marks and digits only.
    static std::string normalizedAppSlug(std::string_view name);
    // "Linux " + kernel release + " (" + machine + ")".
    static std::string currentOSDescription();

    // The multipart body: fields with an empty value are left out; throws std::invalid_argument
    // for a content type holding a line break, which would start a header of its own.
    static std::string buildMultipartBody(std::string_view boundary, const ZanthFeedbackFields& fields,
                                          const std::vector<ZanthFeedbackScreenshot>& screenshots);

    // The checks of `submit` in their order (e-mail, message, count, sizes, content types,
    // address) and the upload they let through; throws ZanthFeedbackError.
    static ZanthFeedbackUpload prepareUpload(const ZanthFeedbackSubmission& submission, std::string boundary);
    // The receipt for an answer of the site, or ZanthFeedbackError::serverRejected.
    static ZanthFeedbackReceipt receiptForAnswer(int statusCode, std::string_view body, std::int64_t screenshotsSent,
                                                 ZanthLanguage language);
};

}  // namespace zanth
