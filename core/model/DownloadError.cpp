/*
 * Builds download errors through one factory per kind, each storing what its message or its
 * callers need and calling finish() last. finish() renders the English text once and keeps it for
 * what(), while errorDescription() builds the English and Turkish texts anew and picks one by
 * language. Both texts read the same stored fields, so a field must be set before finish() if the
 * message names it. The reason for an unusable folder is worked out from the stored errno at the
 * time the text is built.
 */
#include "core/model/DownloadError.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/model/MultiHashVerifier.h"
#include "kit/format/ZanthByteFormatter.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {
namespace {

// The first 12 characters and an ellipsis.
std::string shortDigest(const std::string& digest) {
    // Cutting by grapheme rather than by byte keeps a character of several bytes whole, which
    // matters because the expected digest is whatever text the caller handed in.
    return std::string(zanth::text::graphemePrefix(digest, 12)) + "\u2026";
}

// Why a folder cannot be used, in words a user acts on; empty where the system's reason says
// nothing they could do.
std::string folderFaultReason(int systemError, zanth::ZanthLanguage language) {
    // Each reason is a fragment that the folderUnusable messages put in brackets, so it has no
    // capital letter and no full stop.
    switch (systemError) {
        case ENOENT: return zanth::zanthText("it no longer exists", "artık yok", language);
        case ENOTDIR: return zanth::zanthText("a file has taken its name", "adında bir dosya var", language);
        case EACCES:
        case EPERM: return zanth::zanthText("no permission to write there", "oraya yazma izni yok", language);
        case EROFS: return zanth::zanthText("it is read-only", "salt okunur", language);
        case ELOOP: return zanth::zanthText("its links lead in a circle", "bağlantıları döngüye giriyor", language);
        // These codes share one reason because the user's remedy is the same for all of them:
        // bring the drive or share back.
        case EIO:
        case ENXIO:
        case ENODEV:
        case ESTALE:
        case ENOTCONN: return zanth::zanthText("its drive is not connected", "bulunduğu sürücü bağlı değil", language);
        // The empty reason tells the caller to end its sentence without brackets.
        default: return {};
    }
}

}  // namespace

DownloadError DownloadError::invalidURL(std::string text) {
    DownloadError e(Kind::invalidURL);
    e.text_ = std::move(text);
    // finish() reads text_, so it has to come after the move above; the other factories keep the
    // same order.
    e.finish();
    return e;
}

DownloadError DownloadError::unsupportedScheme(std::string scheme) {
    DownloadError e(Kind::unsupportedScheme);
    e.text_ = std::move(scheme);
    e.finish();
    return e;
}

DownloadError DownloadError::httpError(std::int64_t statusCode, std::string url) {
    DownloadError e(Kind::httpError);
    e.statusCode_ = statusCode;
    // The address is kept for callers through url(); neither message shows it.
    e.url_ = std::move(url);
    e.finish();
    return e;
}

DownloadError DownloadError::checksumMismatch(std::string expected, std::string actual,
                                              std::optional<HashAlgorithm> algorithm) {
    DownloadError e(Kind::checksumMismatch);
    // The algorithm is settled in order of trust: the one the caller names, then the one the
    // computed digest reveals, then the one the expected digest reveals. If none of these gives an
    // answer, algorithm_ keeps its sha256 default.
    if (algorithm) {
        e.algorithm_ = *algorithm;
    } else if (auto computed = MultiHashVerifier::detectAlgorithm(actual)) {
        // The computed digest is clean hex of the algorithm used, so its length tells it.
        e.algorithm_ = computed->algorithm;
    } else if (auto wanted = MultiHashVerifier::detectAlgorithm(expected)) {
        e.algorithm_ = wanted->algorithm;
    }
    // The detection above reads both strings, so they may be moved from only now.
    e.expected_ = std::move(expected);
    e.actual_ = std::move(actual);
    e.finish();
    return e;
}

DownloadError DownloadError::diskWriteFailed(std::string text) {
    DownloadError e(Kind::diskWriteFailed);
    e.text_ = std::move(text);
    e.finish();
    return e;
}

DownloadError DownloadError::insufficientDiskSpace(std::int64_t requiredBytes, std::int64_t availableBytes,
                                                   std::string volumePath, std::int64_t safetyMarginBytes) {
    DownloadError e(Kind::insufficientDiskSpace);
    e.requiredBytes_ = requiredBytes;
    // Holds the margin within 0 and requiredBytes, so the subtraction in the message cannot go
    // below zero: 500 required with a margin of 800 is stored as a margin of 500. The inner max
    // keeps the upper bound from dropping under the lower one when requiredBytes is negative,
    // which std::clamp does not allow.
    e.safetyMarginBytes_ = std::clamp<std::int64_t>(safetyMarginBytes, 0, std::max<std::int64_t>(requiredBytes, 0));
    e.availableBytes_ = availableBytes;
    e.volumePath_ = std::move(volumePath);
    e.finish();
    return e;
}

DownloadError DownloadError::mediaExtractionFailed(std::string text) {
    DownloadError e(Kind::mediaExtractionFailed);
    e.text_ = std::move(text);
    e.finish();
    return e;
}

DownloadError DownloadError::invalidResponse(ResponseFault fault) {
    DownloadError e(Kind::invalidResponse);
    // The fault alone chooses the sentence; no other detail of the response is stored.
    e.responseFault_ = fault;
    e.finish();
    return e;
}

DownloadError DownloadError::ytDlpNotInstalled() {
    DownloadError e(Kind::ytDlpNotInstalled);
    // Even a kind without details needs this call, or what() would return an empty string.
    e.finish();
    return e;
}

DownloadError DownloadError::cancelled() {
    DownloadError e(Kind::cancelled);
    e.finish();
    return e;
}

DownloadError DownloadError::taskNotFound() {
    DownloadError e(Kind::taskNotFound);
    e.finish();
    return e;
}

DownloadError DownloadError::folderUnusable(std::string folder, int systemError) {
    DownloadError e(Kind::folderUnusable);
    e.text_ = std::move(folder);
    // The errno is stored as a number, not as words, so the reason can still be given in either
    // language later.
    e.systemError_ = systemError;
    e.finish();
    return e;
}

// what() is noexcept and hands out a bare pointer, so its text must already exist and live inside
// the object; the pointer holds only as long as this error does. judgedExistingFile() and
// withFileSHA256() may run after this, because the fields they set appear in no message.
void DownloadError::finish() { english_ = englishText(); }

std::string DownloadError::englishText() const {
    // With no default label, a compiler can warn when a new Kind has no text here.
    switch (kind_) {
        case Kind::invalidURL: return "Invalid URL: " + text_;
        case Kind::unsupportedScheme: return "Only HTTP and HTTPS URLs are supported (got '" + text_ + "').";
        case Kind::httpError: return "Server returned HTTP status " + zanth::number::formatInteger(statusCode_) + ".";
        case Kind::checksumMismatch:
            return std::string(displayName(algorithm_)) + " verification failed! Expected " + shortDigest(expected_) +
                   ", got " + shortDigest(actual_);
        case Kind::diskWriteFailed: return "Failed writing download to disk: " + text_;
        case Kind::insufficientDiskSpace:
            // requiredBytes_ already contains the margin, so it is taken out before the two are
            // named apart: 600 required with a margin of 100 reads as 500 needed plus 100. Without
            // a margin the shorter sentence below gives the whole figure.
            if (safetyMarginBytes_ > 0) {
                return "Not enough free disk space: " +
                       zanth::ZanthByteFormatter::format(requiredBytes_ - safetyMarginBytes_) + " needed plus a " +
                       zanth::ZanthByteFormatter::format(safetyMarginBytes_) + " safety margin; " +
                       zanth::ZanthByteFormatter::format(availableBytes_) + " available.";
            }
            return "Not enough free disk space: " + zanth::ZanthByteFormatter::format(requiredBytes_) +
                   " required, only " + zanth::ZanthByteFormatter::format(availableBytes_) + " available.";
        case Kind::mediaExtractionFailed: return "Media download failed: " + text_;
        case Kind::invalidResponse:
            switch (responseFault_) {
                case ResponseFault::rangeBodyMismatch:
                    return "The server sent byte ranges that do not match what it announced (compressed or of "
                           "another length).";
                case ResponseFault::fileKeepsChanging: return "The file keeps changing on the server.";
                case ResponseFault::headTooLarge: return "The server sent response headers that are far too large.";
                case ResponseFault::stoppedSendingWithoutResume:
                    return "The server stopped sending and cannot resume this file.";
                // This break leaves only the inner switch, so an unknown fault falls to the
                // general sentence below.
                case ResponseFault::unspecified: break;
            }
            return "Server returned an invalid HTTP response.";
        case Kind::ytDlpNotInstalled:
            return "Media Engine (yt-dlp) is not installed yet. Click 'Install Dependencies' to set it up "
                   "automatically.";
        case Kind::cancelled: return "Download cancelled.";
        case Kind::taskNotFound: return "This download no longer exists.";
        case Kind::folderUnusable: {
            // English is fixed here whatever the current language is, so what() never mixes the
            // two.
            const std::string reason = folderFaultReason(systemError_, zanth::ZanthLanguage::en);
            return "Cannot save into the folder " + text_ + (reason.empty() ? "." : " (" + reason + ").");
        }
    }
    // Reached only if kind_ holds a value outside the enum.
    return {};
}

// The Turkish counterpart of englishText(), with the same kinds, figures and branches; a change to
// one needs the same change in the other. It is not cached, but built on each call.
std::string DownloadError::turkishText() const {
    switch (kind_) {
        case Kind::invalidURL: return "Geçersiz bağlantı: " + text_;
        case Kind::unsupportedScheme:
            return "Yalnızca HTTP ve HTTPS bağlantıları desteklenir ('" + text_ + "' geçersiz).";
        case Kind::httpError: return "Sunucu HTTP " + zanth::number::formatInteger(statusCode_) + " hatası döndürdü.";
        case Kind::checksumMismatch:
            return std::string(displayName(algorithm_)) + " doğrulama başarısız! Beklenen " + shortDigest(expected_) +
                   ", hesaplanan " + shortDigest(actual_);
        case Kind::diskWriteFailed: return "İndirilen dosya diske yazılamadı: " + text_;
        case Kind::insufficientDiskSpace:
            // The same split as in English: the first figure plus the margin equals
            // requiredBytes_.
            if (safetyMarginBytes_ > 0) {
                return "Yeterli boş disk alanı yok: " +
                       zanth::ZanthByteFormatter::format(requiredBytes_ - safetyMarginBytes_) + " gerekiyor, artı " +
                       zanth::ZanthByteFormatter::format(safetyMarginBytes_) + " güvenlik payı; " +
                       zanth::ZanthByteFormatter::format(availableBytes_) + " boş yer var.";
            }
            return "Yeterli boş disk alanı yok: " + zanth::ZanthByteFormatter::format(requiredBytes_) +
                   " gerekiyor, yalnızca " + zanth::ZanthByteFormatter::format(availableBytes_) + " boş yer var.";
        case Kind::mediaExtractionFailed: return "Medya indirme başarısız: " + text_;
        case Kind::invalidResponse:
            switch (responseFault_) {
                case ResponseFault::rangeBodyMismatch:
                    return "Sunucu, bildirdiğiyle uyuşmayan bayt aralıkları gönderdi (sıkıştırılmış ya da farklı "
                           "uzunlukta).";
                case ResponseFault::fileKeepsChanging: return "Dosya sunucuda sürekli değişiyor.";
                case ResponseFault::headTooLarge: return "Sunucu çok büyük yanıt başlıkları gönderdi.";
                case ResponseFault::stoppedSendingWithoutResume:
                    return "Sunucu göndermeyi kesti ve bu dosyayı kaldığı yerden sürdüremiyor.";
                case ResponseFault::unspecified: break;
            }
            return "Sunucudan geçersiz HTTP yanıtı alındı.";
        case Kind::ytDlpNotInstalled:
            return "Medya motoru (yt-dlp) henüz kurulu değil. 'Bağımlılıkları Kur' ile otomatik "
                   "yükleyebilirsiniz.";
        case Kind::cancelled: return "İndirme iptal edildi.";
        case Kind::taskNotFound: return "Bu indirme artık mevcut değil.";
        case Kind::folderUnusable: {
            // The folder opens the Turkish sentence because the words after it depend on it; the
            // bracketed reason is again dropped when empty.
            const std::string reason = folderFaultReason(systemError_, zanth::ZanthLanguage::tr);
            return text_ + " klasörüne kaydedilemiyor" + (reason.empty() ? "." : " (" + reason + ").");
        }
    }
    return {};
}

std::string DownloadError::errorDescription(zanth::ZanthLanguage language) const {
    // Both texts are built on every call, and only then is one chosen.
    return zanth::zanthText(englishText(), turkishText(), language);
}

// The language is read at the moment of the call, so a text stored earlier stays in its old
// language after a switch.
std::string DownloadError::errorDescription() const { return errorDescription(zanth::ZanthLanguage::current()); }

}  // namespace fetchwell
