#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/model/HashAlgorithm.h"
#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/EnumText.h"

namespace fetchwell {

// The error downloads and download requests fail with. Each case carries what its message
// needs; the English and Turkish texts are built when asked for.
class DownloadError : public std::exception {
public:
    enum class Kind {
        invalidURL,
        unsupportedScheme,
        httpError,
        checksumMismatch,
        diskWriteFailed,
        insufficientDiskSpace,
        mediaExtractionFailed,
        invalidResponse,
        ytDlpNotInstalled,
        cancelled,
        taskNotFound,
        folderUnusable,
    };

    // What was wrong with an invalid response, when it is known.
    enum class ResponseFault {
        unspecified,
        // A ranged answer whose bytes are not the ones its Content-Range names (compressed, or
        // of another length).
        rangeBodyMismatch,
        // A new version on every request: no run could keep one version's bytes together.
        fileKeepsChanging,
        // Response headers larger than any download needs.
        headTooLarge,
        // The body stopped coming, again and again, from a server that cannot resume it: every
        // attempt starts from the first byte.
        stoppedSendingWithoutResume,
    };

    // The offending input.
    static DownloadError invalidURL(std::string text);
    static DownloadError unsupportedScheme(std::string scheme);
    static DownloadError httpError(std::int64_t statusCode, std::string url);
    // `algorithm` is the one the digests were computed with; when not given it is told from the
    // digests' lengths, so the message never names an algorithm that was not used.
    static DownloadError checksumMismatch(std::string expected, std::string actual,
                                          std::optional<HashAlgorithm> algorithm = std::nullopt);
    static DownloadError diskWriteFailed(std::string text);
    // `requiredBytes` is the figure compared with the free space: it includes `safetyMarginBytes`,
    // which the message names apart from the bytes the download still needs.
    static DownloadError insufficientDiskSpace(std::int64_t requiredBytes, std::int64_t availableBytes,
                                               std::string volumePath, std::int64_t safetyMarginBytes = 0);
    static DownloadError mediaExtractionFailed(std::string text);
    static DownloadError invalidResponse(ResponseFault fault = ResponseFault::unspecified);
    static DownloadError ytDlpNotInstalled();
    static DownloadError cancelled();
    // A command named a task that is gone (deleted meanwhile).
    static DownloadError taskNotFound();
    // The folder a download saves into cannot be made or entered (removed, unplugged, a file at
    // its name, no permission). `folder` as the user knows it; `systemError` the errno seen.
    static DownloadError folderUnusable(std::string folder, int systemError);

    Kind kind() const { return kind_; }
    // invalidURL, unsupportedScheme (the scheme), diskWriteFailed, mediaExtractionFailed,
    // folderUnusable (the folder).
    const std::string& text() const { return text_; }
    std::int64_t statusCode() const { return statusCode_; }
    const std::string& url() const { return url_; }
    const std::string& expected() const { return expected_; }
    const std::string& actual() const { return actual_; }
    // invalidResponse: what was wrong, when known.
    ResponseFault responseFault() const { return responseFault_; }
    // checksumMismatch: the algorithm the message names.
    HashAlgorithm algorithm() const { return algorithm_; }
    // checksumMismatch: the file judged was one already there, kept by the Skip rule, not fetched.
    bool ofExistingFile() const { return existingFile_; }
    DownloadError& judgedExistingFile() {
        existingFile_ = true;
        return *this;
    }
    // checksumMismatch: the SHA-256 of the file judged, lower-case hex, when it was computed
    // (empty otherwise); beside a digest of another algorithm it is still the file's SHA-256.
    const std::string& fileSHA256() const { return fileSHA256_; }
    DownloadError& withFileSHA256(std::string sha256) {
        fileSHA256_ = std::move(sha256);
        return *this;
    }
    std::int64_t requiredBytes() const { return requiredBytes_; }
    std::int64_t availableBytes() const { return availableBytes_; }
    std::int64_t safetyMarginBytes() const { return safetyMarginBytes_; }
    const std::string& volumePath() const { return volumePath_; }
    // folderUnusable: the errno that stopped it.
    int systemError() const { return systemError_; }

    std::string errorDescription(zanth::ZanthLanguage language) const;
    // In ZanthLanguage::current(): what a task's errorMessage stores.
    std::string errorDescription() const;
    // The English text.
    const char* what() const noexcept override { return english_.c_str(); }

    friend bool operator==(const DownloadError& a, const DownloadError& b) {
        return a.kind_ == b.kind_ && a.text_ == b.text_ && a.statusCode_ == b.statusCode_ && a.url_ == b.url_ &&
               a.expected_ == b.expected_ && a.actual_ == b.actual_ && a.algorithm_ == b.algorithm_ &&
               a.responseFault_ == b.responseFault_ && a.requiredBytes_ == b.requiredBytes_ &&
               a.availableBytes_ == b.availableBytes_ && a.safetyMarginBytes_ == b.safetyMarginBytes_ &&
               a.volumePath_ == b.volumePath_ && a.systemError_ == b.systemError_ &&
               a.existingFile_ == b.existingFile_ && a.fileSHA256_ == b.fileSHA256_;
    }

private:
    explicit DownloadError(Kind kind) : kind_(kind) {}
    void finish();
    std::string englishText() const;
    std::string turkishText() const;

    Kind kind_;
    std::string text_;
    std::int64_t statusCode_ = 0;
    std::string url_;
    std::string expected_;
    std::string actual_;
    HashAlgorithm algorithm_ = HashAlgorithm::sha256;
    ResponseFault responseFault_ = ResponseFault::unspecified;
    std::int64_t requiredBytes_ = 0;
    std::int64_t availableBytes_ = 0;
    std::int64_t safetyMarginBytes_ = 0;
    std::string volumePath_;
    int systemError_ = 0;
    bool existingFile_ = false;
    std::string fileSHA256_;
    std::string english_;
};

}  // namespace fetchwell

template <>
struct zanth::EnumCases<fetchwell::DownloadError::Kind> {
    using E = fetchwell::DownloadError::Kind;
    static constexpr std::array<std::pair<E, std::string_view>, 12> values{{
        {E::invalidURL, "invalidURL"},
        {E::unsupportedScheme, "unsupportedScheme"},
        {E::httpError, "httpError"},
        {E::checksumMismatch, "checksumMismatch"},
        {E::diskWriteFailed, "diskWriteFailed"},
        {E::insufficientDiskSpace, "insufficientDiskSpace"},
        {E::mediaExtractionFailed, "mediaExtractionFailed"},
        {E::invalidResponse, "invalidResponse"},
        {E::ytDlpNotInstalled, "ytDlpNotInstalled"},
        {E::cancelled, "cancelled"},
        {E::taskNotFound, "taskNotFound"},
        {E::folderUnusable, "folderUnusable"},
    }};
};
