#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/ZanthUUID.h"

namespace zanth {

// What a feedback note is about, in the order the composer shows them.
enum class ZanthFeedbackKind { bug, feature, newApp, general };

// "bug", "feature", "new_app", "general".
std::string_view rawValue(ZanthFeedbackKind kind);
// Exact, case-sensitive raw value; anything else gives nothing.
std::optional<ZanthFeedbackKind> feedbackKindFromRawValue(std::string_view text);
const std::array<ZanthFeedbackKind, 4>& allFeedbackKinds();
std::string feedbackKindTitle(ZanthFeedbackKind kind, ZanthLanguage language);
// The design's symbol name of the kind ("ladybug.fill", ...).
std::string_view feedbackKindSymbolName(ZanthFeedbackKind kind);

// One image attached to a note.
struct ZanthFeedbackScreenshot {
    ZanthUUID id = ZanthUUID::random();
    std::string filename;  // as sent in the upload (quotes and line breaks are dropped there)
    std::string mimeType;  // the file part's content type, e.g. "image/png"
    std::string data;      // the file's bytes

    // The byte count of `data` in decimal units ("5.2 MB").
    std::string formattedSize() const;

    friend bool operator==(const ZanthFeedbackScreenshot&, const ZanthFeedbackScreenshot&) = default;
};

// The feedback service's answer to an accepted note.
struct ZanthFeedbackReceipt {
    std::string referenceCode;
    std::int64_t attachmentsCount = 0;
    std::string message;

    friend bool operator==(const ZanthFeedbackReceipt&, const ZanthFeedbackReceipt&) = default;
};

// Why a note was not sent. The description is given in ZanthLanguage::current(), which may differ
// from the language of the view that shows it.
class ZanthFeedbackError : public std::exception {
public:
    enum class Kind {
        tooManyScreenshots,     // number(): the most allowed
        screenshotTooLarge,     // number(): the most megabytes allowed
        invalidScreenshotType,  // a content type holding a line break
        serverRejected,         // text(): the server's own message, or "HTTP <status>"
        networkFailure,         // text(): the transport's reason; host(): the host that was tried
        invalidEndpoint,
        invalidEmail,
        messageTooShort,
    };

    static ZanthFeedbackError tooManyScreenshots(int max);
    static ZanthFeedbackError screenshotTooLarge(int maxMB);
    static ZanthFeedbackError invalidScreenshotType();
    static ZanthFeedbackError serverRejected(std::string text);
    static ZanthFeedbackError networkFailure(std::string host, std::string reason);
    static ZanthFeedbackError invalidEndpoint();
    static ZanthFeedbackError invalidEmail();
    static ZanthFeedbackError messageTooShort();

    Kind kind() const { return kind_; }
    int number() const { return number_; }
    const std::string& text() const { return text_; }
    const std::string& host() const { return host_; }

    // The text for the user, in ZanthLanguage::current().
    std::string errorDescription() const;
    std::string errorDescription(ZanthLanguage language) const;
    // English, for logs.
    const char* what() const noexcept override { return english_.c_str(); }

    friend bool operator==(const ZanthFeedbackError& a, const ZanthFeedbackError& b) {
        return a.kind_ == b.kind_ && a.number_ == b.number_ && a.text_ == b.text_ && a.host_ == b.host_;
    }

private:
    ZanthFeedbackError(Kind kind, int number, std::string text, std::string host);

    Kind kind_;
    int number_ = 0;
    std::string text_;
    std::string host_;
    std::string english_;
};

}  // namespace zanth
