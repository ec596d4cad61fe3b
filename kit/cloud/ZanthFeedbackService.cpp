/*
 * Checks a feedback note, packs it with its screenshots into a multipart form, posts it and turns
 * the answer into a receipt or a ZanthFeedbackError. submit drives this: prepareUpload validates
 * and builds everything before a connection is opened, the HTTP client sends it while the reply is
 * collected up to a cap, and receiptForAnswer judges status and body. A second path builds a link
 * to the web form with the same details filled in and opens it in the browser. Both paths take
 * their server address from resolvedBaseURL and have it checked by parseWebURL.
 */
#include "kit/cloud/ZanthFeedbackService.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include "kit/localization/ZanthText.h"
#include "kit/net/CurlURL.h"
#include "kit/net/HTTPClient.h"
#include "kit/net/TransferError.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/ZanthDefaults.h"
#include "kit/process/DesktopOpen.h"

#ifndef ZANTH_FEEDBACK_DEFAULT_BASE_URL
#error "ZANTH_FEEDBACK_DEFAULT_BASE_URL is set by the build"
#endif

namespace zanth {

namespace {

constexpr std::string_view kCRLF = "\r\n";

// Returns the trimmed text, so callers never see the surrounding white space; missing and blank
// both count as nothing.
std::optional<std::string> nonBlank(const std::optional<std::string>& candidate) {
    if (!candidate) return std::nullopt;
    auto trimmed = text::trimWhitespaceAndNewlines(*candidate);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// Cuts slashes at both ends and leaves inner ones: "a/b//" becomes "a/b". Slashes alone give an
// empty string, and that early return also guarantees that the second search finds something.
std::string trimmedSlashes(std::string s) {
    const auto first = s.find_first_not_of('/');
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of('/');
    return s.substr(first, last - first + 1);
}

bool holdsLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// An absolute http or https URL with a host, as libcurl reads it.
struct ParsedWebURL {
    CurlURL url;
    std::string host;
};

// Gives nothing for text that does not parse, for another scheme such as ftp, and for a missing or
// empty host. The parsed handle is returned too, so that webFeedbackURL can set the query on it.
std::optional<ParsedWebURL> parseWebURL(const std::string& text) {
    ParsedWebURL parsed;
    if (!parsed.url.parse(text)) return std::nullopt;
    auto scheme = parsed.url.part(CURLUPART_SCHEME);
    auto host = parsed.url.part(CURLUPART_HOST);
    if (!scheme || (*scheme != "http" && *scheme != "https") || !host || host->empty()) return std::nullopt;
    parsed.host = *host;
    return parsed;
}

std::string thanksText(ZanthLanguage language) {
    return zanthText("Thank you! Your feedback has been received.", "Teşekkürler! Geri bildiriminiz alındı.", language);
}

}  // namespace

std::string ZanthFeedbackService::defaultBaseURL() { return ZANTH_FEEDBACK_DEFAULT_BASE_URL; }

// The first candidate that is not blank wins: the override, then the environment, then the stored
// default. Its outer slashes are cut because callers append a path that brings its own leading
// slash. The built-in address is returned as the build set it, without trimming.
std::string ZanthFeedbackService::resolvedBaseURL(const std::optional<std::string>& override) {
    std::optional<std::string> environment;
    // getenv gives null for an unset variable, and a std::string must not be made from null.
    if (const char* value = std::getenv(baseURLEnvironmentVariable)) environment = value;
    for (const auto& candidate : {override, environment, ZanthDefaults::standard().string(baseURLDefaultsKey)}) {
        if (auto chosen = nonBlank(candidate)) return trimmedSlashes(*chosen);
    }
    return defaultBaseURL();
}

// Lowercases the name and keeps letters, combining marks and numbers of any script; spaces and
// punctuation vanish without a separator, so "My Notes 2!" becomes "mynotes2". A name made of
// punctuation alone gives an empty slug, which both callers end up leaving out of what they send.
std::string ZanthFeedbackService::normalizedAppSlug(std::string_view name) {
    const std::string lower = text::lowercased(name);
    std::string slug;
    std::size_t i = 0;
    while (i < lower.size()) {
        auto c = text::nextCodePoint(lower, i);
        // Bytes that decode to nothing are skipped. The loop ends only because nextCodePoint moves
        // i forward in that case too.
        if (!c) continue;
        // The mask has one bit set for the character's general category, so a single AND tests all
        // three groups.
        const auto mask = U_GET_GC_MASK(static_cast<UChar32>(*c));
        if ((mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0) text::appendUtf8(slug, *c);
    }
    return slug;
}

std::string ZanthFeedbackService::currentOSDescription() {
    struct utsname info {};
    if (::uname(&info) != 0) return "Linux";
    return std::string("Linux ") + info.release + " (" + info.machine + ")";
}

// Tries the bundle's display name, then its plain name, then the running program's short name, and
// takes the first that is not blank after trimming. Entries that are not strings are passed over.
// The caller's fallback is returned untouched.
std::string ZanthFeedbackService::resolvedCurrentAppName(const ZanthBundle& bundle, const std::string& fallback) {
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
        auto it = bundle.infoDictionary.find(key);
        if (it == bundle.infoDictionary.end() || !it->is_string()) continue;
        auto trimmed = text::trimWhitespaceAndNewlines(it->get_ref<const std::string&>());
        if (!trimmed.empty()) return trimmed;
    }
    auto process = text::trimWhitespaceAndNewlines(program_invocation_short_name ? program_invocation_short_name : "");
    if (!process.empty()) return process;
    return fallback;
}

std::optional<std::string> ZanthFeedbackService::webFeedbackURL(const std::string& appName,
                                                                const ZanthAppVersion& version, ZanthFeedbackKind kind,
                                                                ZanthLanguage language,
                                                                const std::optional<std::string>& baseURL) {
    // The Turkish page has a translated path; other languages share "/<code>/feedback".
    const std::string path =
        language == ZanthLanguage::tr ? "/tr/geri-bildirim" : "/" + std::string(language.rawValue()) + "/feedback";
    auto parsed = parseWebURL(resolvedBaseURL(baseURL) + path);
    if (!parsed) return std::nullopt;

    ZanthFeedbackFields items{
        {"type", std::string(rawValue(kind))}, {"source", "desktop_app"}, {"os", currentOSDescription()}};
    if (auto slug = normalizedAppSlug(appName); !slug.empty()) items.emplace_back("app", slug);
    if (!version.shortVersion.empty()) items.emplace_back("version", version.shortVersion);
    std::string query;
    // Values are percent-encoded so that an '&' or '=' inside one cannot split the query. The
    // names are plain literals and go in as they are.
    for (const auto& [name, value] : items) {
        if (!query.empty()) query += '&';
        query += name + "=" + text::percentEncoded(value);
    }
    if (!parsed->url.setPart(CURLUPART_QUERY, query.c_str())) return std::nullopt;
    return parsed->url.part(CURLUPART_URL);
}

void ZanthFeedbackService::openInBrowser(const std::string& appName, const ZanthAppVersion& version,
                                         ZanthFeedbackKind kind, ZanthLanguage language,
                                         const std::optional<std::string>& baseURL) {
    if (auto url = webFeedbackURL(appName, version, kind, language, baseURL)) desktop::openURL(*url);
}

std::string ZanthFeedbackService::buildMultipartBody(std::string_view boundary, const ZanthFeedbackFields& fields,
                                                     const std::vector<ZanthFeedbackScreenshot>& screenshots) {
    // Checked before anything is written, so a bad type yields an exception and no partial body.
    // prepareUpload makes the same test earlier and reports it as a ZanthFeedbackError; this one
    // covers direct callers.
    for (const auto& shot : screenshots) {
        if (holdsLineBreak(shot.mimeType))
            throw std::invalid_argument("a screenshot's content type holds a line break");
    }
    std::string body;
    for (const auto& [name, value] : fields) {
        // An empty value produces no part at all, so a blank sender name or version is absent from
        // the form, not sent as empty.
        if (value.empty()) continue;
        // A delimiter is "--" plus the boundary, and the blank line further down separates a
        // part's headers from its content. The boundary must not occur inside any value or image;
        // submit uses a random UUID for that.
        body.append("--").append(boundary).append(kCRLF);
        body.append("Content-Disposition: form-data; name=\"").append(name).append("\"").append(kCRLF);
        body.append(kCRLF);
        body.append(value).append(kCRLF);
    }
    for (const auto& shot : screenshots) {
        std::string filename;
        for (char c : shot.filename) {
            // A quote would end the quoted filename early and a line break would end the header
            // line, so a"b.png is sent as ab.png.
            if (c != '"' && c != '\r' && c != '\n') filename += c;
        }
        body.append("--").append(boundary).append(kCRLF);
        body.append("Content-Disposition: form-data; name=\"screenshots[]\"; filename=\"")
            .append(filename)
            .append("\"")
            .append(kCRLF);
        body.append("Content-Type: ").append(shot.mimeType).append(kCRLF);
        body.append(kCRLF);
        body.append(shot.data).append(kCRLF);
    }
    // The trailing "--" marks the end of the form; it is written even when there are no parts.
    body.append("--").append(boundary).append("--").append(kCRLF);
    return body;
}

// Throws on the first rule broken, in the order email, message, screenshot count, size, type,
// address, so a note with several problems reports one at a time. The boundary goes into both the
// body and the Content-Type header, which must agree for the server to split the parts.
ZanthFeedbackUpload ZanthFeedbackService::prepareUpload(const ZanthFeedbackSubmission& s, std::string boundary) {
    const std::string email = text::trimWhitespaceAndNewlines(s.email);
    if (email.find('@') == std::string::npos || email.find('.') == std::string::npos ||
        text::graphemeCount(email) < 5) {
        throw ZanthFeedbackError::invalidEmail();
    }
    const std::string message = text::trimWhitespaceAndNewlines(s.message);
    // Counts characters as a reader sees them, after trimming, so an emoji made of several code
    // points counts once. The 10 is repeated in the text of messageTooShort and must change with
    // it.
    if (text::graphemeCount(message) < 10) throw ZanthFeedbackError::messageTooShort();
    if (s.screenshots.size() > static_cast<std::size_t>(maxScreenshots)) {
        throw ZanthFeedbackError::tooManyScreenshots(maxScreenshots);
    }
    for (const auto& shot : s.screenshots) {
        // The limit tested is maxScreenshotBytes, and a file of exactly that size passes. The 5
        // only feeds the message, so the two have to be changed together.
        if (shot.data.size() > maxScreenshotBytes) throw ZanthFeedbackError::screenshotTooLarge(5);
    }
    // A line break in a part's content type would start a header of its own.
    for (const auto& shot : s.screenshots) {
        if (holdsLineBreak(shot.mimeType)) throw ZanthFeedbackError::invalidScreenshotType();
    }
    ZanthFeedbackUpload upload;
    upload.url = resolvedBaseURL(s.baseURL) + uploadPath;
    // Parsed only to validate the address and to get the host, which submit names in network
    // errors; the request uses the joined text.
    auto parsed = parseWebURL(upload.url);
    if (!parsed) throw ZanthFeedbackError::invalidEndpoint();
    upload.host = parsed->host;
    upload.boundary = std::move(boundary);

    std::string subject = text::trimWhitespaceAndNewlines(s.subject);
    // A subject under three characters is replaced, not refused: app "Notes" with a bug report in
    // English gives "Notes — Bug Report".
    if (text::graphemeCount(subject) < 3) {
        subject = s.appName + " \u2014 " + feedbackKindTitle(s.kind, s.language);
    }
    // An idea for a new app gets the fixed slug "new_app", since it is not about the running
    // program; program_name still tells where it was sent from. Fields left empty here are dropped
    // by buildMultipartBody.
    upload.fields = {
        {"type", std::string(rawValue(s.kind))},
        {"program_slug", s.kind == ZanthFeedbackKind::newApp ? "new_app" : normalizedAppSlug(s.appName)},
        {"program_name", s.appName},
        {"email", email},
        {"sender_name", text::trimWhitespaceAndNewlines(s.senderName)},
        {"subject", subject},
        {"message", message},
        {"app_version", s.version.shortVersion},
        {"os_info", currentOSDescription()},
        {"locale", std::string(s.language.rawValue())},
        {"source", "desktop_app"},
    };
    upload.body = buildMultipartBody(upload.boundary, upload.fields, s.screenshots);
    // Content-Type must stay first: submit reads it with headers.front().
    upload.headers = {
        {"Content-Type", "multipart/form-data; boundary=" + upload.boundary},
        {"Accept", "application/json"},
        {"User-Agent", "Morrowvane/" + s.appName + " ZanthKit"},
    };
    upload.screenshotCount = static_cast<std::int64_t>(s.screenshots.size());
    return upload;
}

ZanthFeedbackReceipt ZanthFeedbackService::receiptForAnswer(int statusCode, std::string_view body,
                                                            std::int64_t screenshotsSent, ZanthLanguage language) {
    // With exceptions turned off, malformed text gives a discarded value, so an HTML page or an
    // empty reply is handled like any other body that is not an object.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    const bool isObject = !json.is_discarded() && json.is_object();
    if (statusCode >= 200 && statusCode <= 299) {
        // A 2xx status alone means the note was accepted. The receipt starts with usable defaults,
        // and each reply field replaces its own default only if it has the right type.
        ZanthFeedbackReceipt receipt{"ZANTH-FB-OK", screenshotsSent, thanksText(language)};
        if (!isObject) return receipt;
        if (auto it = json.find("reference_code"); it != json.end() && it->is_string()) {
            receipt.referenceCode = it->get<std::string>();
        }
        if (auto it = json.find("attachments_count"); it != json.end()) {
            // The parser stores non-negative integers as unsigned, and is_number_integer is true
            // for those too, so this test has to come first. A count above the int64 maximum keeps
            // the number of screenshots sent, as do 2.5 and "3", which are not integers.
            if (it->is_number_unsigned()) {
                const auto n = it->get<std::uint64_t>();
                if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                    receipt.attachmentsCount = static_cast<std::int64_t>(n);
                }
            } else if (it->is_number_integer()) {
                receipt.attachmentsCount = it->get<std::int64_t>();
            }
        }
        if (auto it = json.find("message"); it != json.end() && it->is_string()) {
            receipt.message = it->get<std::string>();
        }
        return receipt;
    }
    // Outside 2xx this always throws. An empty server message is passed over, so the user sees
    // "HTTP 503", for example, instead of a blank error.
    if (isObject) {
        if (auto it = json.find("message");
            it != json.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
            throw ZanthFeedbackError::serverRejected(it->get<std::string>());
        }
    }
    throw ZanthFeedbackError::serverRejected("HTTP " + std::to_string(statusCode));
}

ZanthFeedbackReceipt ZanthFeedbackService::submit(const ZanthFeedbackSubmission& submission, std::stop_token stop) {
    // Outside the try block, so validation errors reach the caller with their own kind.
    auto upload = prepareUpload(submission, "ZanthFeedback-" + ZanthUUID::random().uuidString());

    HTTPRequest request;
    request.url = upload.url;
    request.method = HTTPMethod::post;
    for (const auto& [name, value] : upload.headers) {
        // The content type travels with the body below, so it is not set a second time as a plain
        // header.
        if (name == "Content-Type") continue;
        request.headers.set(name, value);
    }
    // The body is moved out to avoid copying the images; after this only the upload's host and
    // screenshot count are used.
    request.body = HTTPBody{std::move(upload.body), upload.headers.front().second};
    // Connecting, and any stretch without a byte moving; a large upload on a slow line may take
    // longer as a whole.
    request.requestTimeout = requestTimeout;
    request.headTimeout = std::chrono::minutes(10);
    request.resourceTimeout = std::chrono::minutes(10);

    int status = 0;
    std::string reply;
    try {
        HTTPClient client;
        auto result = client.perform(
            request, stop,
            [&](const HTTPResponseHead& head) {
                status = head.statusCode;
                return true;
            },
            [&](std::string_view chunk) {
                // The site's answer is a few short fields; what lies beyond the cap is not read.
                const auto room = maxReplyBytes - reply.size();
                // reply never grows past the cap, so the subtraction above cannot wrap. With a cap
                // of 100 and 90 bytes held, a chunk of 30 adds 10 and stops the transfer. A reply
                // cut short usually no longer parses as JSON, and receiptForAnswer then falls back
                // to its defaults.
                reply.append(chunk.substr(0, room));
                return reply.size() >= maxReplyBytes ? ChunkDisposition::stop : ChunkDisposition::proceed;
            });
        status = result.head.statusCode;
    } catch (const TransferError& e) {
        // Whatever went wrong in the transfer becomes a networkFailure naming the host; only the
        // reason differs by kind.
        switch (e.kind()) {
            case TransferError::Kind::transport: throw ZanthFeedbackError::networkFailure(upload.host, e.detail());
            case TransferError::Kind::invalidResponse:
                throw ZanthFeedbackError::networkFailure(upload.host, "Invalid HTTP response");
            default: throw ZanthFeedbackError::networkFailure(upload.host, e.what());
        }
    } catch (const std::exception& e) {
        throw ZanthFeedbackError::networkFailure(upload.host, e.what());
    }
    // Without a real status there is no answer to judge, so this counts as a network failure and
    // not as a rejection with "HTTP 0".
    if (status <= 0) throw ZanthFeedbackError::networkFailure(upload.host, "Invalid HTTP response");
    // Called after the try block on purpose: the serverRejected it may throw is a std::exception,
    // and the handler above would turn it into a networkFailure.
    return receiptForAnswer(status, reply, upload.screenshotCount, submission.language);
}

}  // namespace zanth
