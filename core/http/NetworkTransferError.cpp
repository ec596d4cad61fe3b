/*
 * Sorts libcurl result codes into a small set of transfer failures and turns the exceptions a
 * download step can throw into text for the user. A transfer failure keeps its kind, detail and
 * code, and words itself in the asked language from the kind, with the detail in parentheses. The
 * free functions take a stored exception, rethrow it and let the catch clauses pick the answer:
 * one gives the text, the other tells a cancelled run from a failed one. Errors with no
 * description of their own are worded here, so that library internals do not reach the user.
 */
#include "core/http/NetworkTransferError.h"

#include "core/model/DownloadError.h"

#include <curl/curl.h>

#include <filesystem>
#include <new>
#include <stdexcept>

#include "kit/localization/ZanthText.h"
#include "kit/process/ZanthProcessRunner.h"

namespace fetchwell {

NetworkTransferError::NetworkTransferError(Kind kind, std::string detail, int curlCode)
    : kind_(kind), detail_(std::move(detail)), curlCode_(curlCode) {
    // Built once here because what() is noexcept and hands out a pointer, so the string it points
    // to must live as long as the error. It reads kind_ and detail_, which are already set by the
    // initialiser list.
    english_ = errorDescription(zanth::ZanthLanguage(zanth::ZanthLanguage::en));
}

NetworkTransferError NetworkTransferError::fromCurlCode(int curlCode, std::string_view detail) {
    Kind kind = Kind::other;
    switch (static_cast<CURLcode>(curlCode)) {
        case CURLE_OPERATION_TIMEDOUT: kind = Kind::timedOut; break;
        case CURLE_COULDNT_RESOLVE_HOST: kind = Kind::cannotFindHost; break;
        case CURLE_COULDNT_CONNECT: kind = Kind::cannotConnectToHost; break;
        case CURLE_COULDNT_RESOLVE_PROXY: kind = Kind::proxyFailed; break;
        // Here the exchange had begun and then broke off, or ended without an answer, unlike the
        // cases above, where no connection came about.
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: kind = Kind::networkConnectionLost; break;
        // Besides a failed handshake or a rejected certificate, this group takes in local causes
        // such as an unreadable CA or CRL file.
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_USE_SSL_FAILED: kind = Kind::secureConnectionFailed; break;
        case CURLE_TOO_MANY_REDIRECTS: kind = Kind::tooManyRedirects; break;
        // A code not listed stays Kind::other; its number is still kept in curlCode().
        default: break;
    }
    std::string text(detail);
    // An empty detail is replaced by libcurl's generic text, so code 28 with no detail reads "The
    // request timed out. (Timeout was reached)" in English.
    if (text.empty()) text = curl_easy_strerror(static_cast<CURLcode>(curlCode));
    return NetworkTransferError(kind, std::move(text), curlCode);
}

std::string NetworkTransferError::errorDescription(zanth::ZanthLanguage language) const {
    std::string base;
    // There is no default case: a kind added to the enum without a case here would leave the base
    // text empty.
    switch (kind_) {
        case Kind::timedOut:
            base = zanth::zanthText("The request timed out.", "İstek zaman aşımına uğradı.", language);
            break;
        case Kind::cannotFindHost:
            base = zanth::zanthText("A server with the specified hostname could not be found.",
                                    "Belirtilen ana bilgisayar adına sahip bir sunucu bulunamadı.", language);
            break;
        case Kind::cannotConnectToHost:
            base = zanth::zanthText("Could not connect to the server.", "Sunucuya bağlanılamadı.", language);
            break;
        case Kind::networkConnectionLost:
            base = zanth::zanthText("The network connection was lost.", "Ağ bağlantısı kesildi.", language);
            break;
        case Kind::secureConnectionFailed:
            base = zanth::zanthText("A secure connection to the server could not be made.",
                                    "Sunucuyla güvenli bağlantı kurulamadı.", language);
            break;
        case Kind::proxyFailed:
            base = zanth::zanthText("The proxy could not be reached.", "Proxy sunucusuna ulaşılamadı.", language);
            break;
        case Kind::tooManyRedirects:
            base = zanth::zanthText("Too many redirects.", "Çok fazla yönlendirme.", language);
            break;
        case Kind::other:
            base = zanth::zanthText("The network transfer failed.", "Ağ aktarımı başarısız oldu.", language);
            break;
    }
    // The detail is appended as it came, so it stays untranslated in either language;
    // connectionLost() has none and shows no parentheses.
    if (!detail_.empty()) base += " (" + detail_ + ")";
    return base;
}

std::string NetworkTransferError::errorDescription() const { return errorDescription(zanth::ZanthLanguage::current()); }

namespace {

// A file operation's fault as the user reads it. The library's own text ("filesystem error: move:
// File exists [a] [b]") is English and names its call; the common faults are said in the interface
// language, the rest with the system's words, each naming the file it is about.
std::string fileFaultReason(const std::filesystem::filesystem_error& e, zanth::ZanthLanguage language) {
    // An operation on two paths, such as a rename, reports its target as path2, and that is the
    // file to name; an operation on one path leaves path2 empty.
    const std::filesystem::path& file = e.path2().empty() ? e.path1() : e.path2();
    const std::error_code code = e.code();
    if (code == std::errc::file_exists) {
        const std::string name = "\"" + file.filename().string() + "\"";
        const std::string folder = file.parent_path().string();
        // Word order differs between the languages, so each gets a whole sentence. It already
        // holds name and folder, as in "a.bin" already exists in /data, so this returns before the
        // path is appended below.
        return zanth::zanthText(name + " already exists in " + folder, folder + " klasöründe " + name + " zaten var",
                                language);
    }
    std::string reason;
    if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
        reason = zanth::zanthText("no permission to write there", "oraya yazma izni yok", language);
    } else if (code == std::errc::read_only_file_system) {
        reason = zanth::zanthText("the drive is read-only", "sürücü salt okunur", language);
    } else if (code == std::errc::no_space_on_device) {
        reason = zanth::zanthText("no space left on the drive", "sürücüde boş alan kalmadı", language);
    } else {
        reason = code.message();
    }
    // A full disk gives "no space left on the drive (/data/a.bin)"; an error that carries no path
    // gives the reason alone.
    return file.empty() ? reason : reason + " (" + file.string() + ")";
}

}  // namespace

std::string describeDownloadError(const std::exception_ptr& error) {
    return describeDownloadError(error, zanth::ZanthLanguage::current());
}

// The order of the handlers matters: the first that matches wins, so the types derived from
// std::exception must stand before the std::exception clause or their own texts would never be
// used.
std::string describeDownloadError(const std::exception_ptr& error, zanth::ZanthLanguage language) {
    if (!error) return "Unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const DownloadError& e) {
        return e.errorDescription(language);
    } catch (const NetworkTransferError& e) {
        return e.errorDescription(language);
    } catch (const std::filesystem::filesystem_error& e) {
        // The reason is wrapped in a DownloadError so that it takes the same wording as a disk
        // write failure reported by the download code itself.
        return DownloadError::diskWriteFailed(fileFaultReason(e, language)).errorDescription(language);
    } catch (const std::bad_alloc&) {
        return zanth::zanthText("Not enough memory to go on with this download.",
                                "Bu indirmeye devam etmek için yeterli bellek yok.", language);
    } catch (const std::logic_error&) {
        // The library's texts for these name its internals ("basic_string::_M_create", "stoi").
        return zanth::zanthText("An internal error stopped this download.", "Bir iç hata bu indirmeyi durdurdu.",
                                language);
    } catch (const std::exception& e) {
        // A bare identifier such as "std::bad_alloc" or "std::bad_cast" says nothing to a user.
        const std::string text = e.what();
        // A text without a space, an empty one included, is taken for an identifier; "Connection
        // reset by peer" has spaces and is passed on untranslated.
        if (text.find(' ') == std::string::npos) {
            return zanth::zanthText("An internal error stopped this download.", "Bir iç hata bu indirmeyi durdurdu.",
                                    language);
        }
        return text;
    } catch (...) {
        return "Unknown error";
    }
}

bool isCancellationError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const DownloadError& e) {
        return e.kind() == DownloadError::Kind::cancelled;
    } catch (const zanth::ZanthProcessError& e) {
        return e.kind() == zanth::ZanthProcessError::Kind::cancelled;
    } catch (...) {
        return false;
    }
}

}  // namespace fetchwell
