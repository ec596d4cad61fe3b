/*
 * Turns the stored error message and recent log of a failed download into a title, an explanation
 * and one or two recovery actions, in English or Turkish. The evidence is joined into one
 * lower-cased text, and diagnose() tests that text, with a few fields of the task, against a fixed
 * sequence of rules; the first that matches decides, so their order is part of the logic. The
 * wording sits in constant bilingual tables that advice() turns into a result. The page-read
 * failure text shares the unreachable-site test and its table with diagnose(), so the two word
 * that case alike. Nothing is kept between calls.
 */
#include "core/media/DownloadErrorAdvisor.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "core/http/NetworkTransferError.h"
#include "core/media/MediaAdapterService.h"
#include "core/model/DownloadError.h"
#include "core/model/SmartFolderRouter.h"
#include "kit/localization/ZanthText.h"
#include "kit/net/CurlURL.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace {

using zanth::ZanthLanguage;
using Action = DownloadRecoveryActionKind;

// A plain, case-sensitive byte search: the callers below pass lower-cased text, so a needle
// holding a capital letter would not be found there.
bool contains(const std::string& haystack, std::string_view needle) {
    return haystack.find(needle) != std::string::npos;
}

// True as soon as one needle occurs anywhere, even inside a longer word, so needles have to be
// distinctive phrases. An empty list gives false.
bool containsAny(const std::string& haystack, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(), [&](std::string_view n) { return contains(haystack, n); });
}

// Turns the validator's refusal into an empty result, so that a caller with several candidate
// addresses can go on to the next one. Other exception types still pass through.
std::optional<std::string> acceptedHTTPURL(std::string_view text) {
    try {
        return SmartFolderRouter::validateHTTPURL(text);
    } catch (const DownloadError&) {
        return std::nullopt;
    }
}

// Every failed run ends its log with this line; what came before an earlier one told of an
// earlier run's failure, not the one the task shows now.
constexpr std::string_view kFailureLinePrefix = "[Error] ";

// The error message, then the newest log lines of the run that failed last, lower-cased.
std::string evidenceText(const DownloadTaskRecord& task, const std::vector<std::string>& logs) {
    // A task without a message still gives usable evidence: the text then consists of the log
    // lines alone.
    std::string text = task.errorMessage.value_or(std::string{});
    // Only the last kEvidenceLogLines lines are looked at. The sizes are unsigned, so the
    // subtraction is made only when the log is longer than that; otherwise it would wrap round to
    // a huge index.
    std::size_t first = logs.size() > DownloadErrorAdvisor::kEvidenceLogLines
                            ? logs.size() - DownloadErrorAdvisor::kEvidenceLogLines
                            : 0;
    bool newestFailureSeen = false;
    for (std::size_t i = logs.size(); i > first; --i) {
        // The prefix has a capital letter, so it must be compared here, before the text is
        // lower-cased at the end.
        if (!logs[i - 1].starts_with(kFailureLinePrefix)) continue;
        if (newestFailureSeen) {
            // i is already one past the earlier failure line, so that line itself is left out.
            first = i;
            break;
        }
        newestFailureSeen = true;
    }
    // Oldest first, each line after a newline: as no needle contains a newline, a phrase cannot
    // match by accident across the end of one line and the start of the next.
    for (std::size_t i = first; i < logs.size(); ++i) {
        text += '\n';
        text += logs[i];
    }
    // Lower-casing happens once, here, and the rules rely on it: phrases searched for in this text
    // must be written in lower case or lower-cased first.
    return zanth::text::lowercased(text);
}

// The wording of one diagnosis, filled by position, so the order of the fields matters in each
// table. The secondary pair may be left out for a diagnosis that offers a single action. The views
// point at string literals, which live as long as the program.
struct Texts {
    std::string_view titleEn, titleTr, explanationEn, explanationTr, primaryEn, primaryTr;
    std::string_view secondaryEn{}, secondaryTr{};
};

// Joins a table with its actions in the wanted language. Whether a second action is offered
// depends on `secondary` alone, not on the table: a caller passing one must pick a table with
// secondary texts, while a table's secondary texts go unused when none is passed.
DownloadErrorAdvice advice(const Texts& t, Action primary, std::optional<Action> secondary, ZanthLanguage language) {
    DownloadErrorAdvice out{
        .title = zanth::zanthText(t.titleEn, t.titleTr, language),
        .explanation = zanth::zanthText(t.explanationEn, t.explanationTr, language),
        .primaryAction = std::move(primary),
        .primaryActionLabel = zanth::zanthText(t.primaryEn, t.primaryTr, language),
    };
    if (secondary) {
        out.secondaryAction = std::move(secondary);
        out.secondaryActionLabel = zanth::zanthText(t.secondaryEn, t.secondaryTr, language);
    }
    return out;
}

constexpr Texts kMediaEngineMissing{
    "Media Engine Not Installed",
    "Medya Motoru Kurulu Değil",
    "Install yt-dlp and ffmpeg with one click to download videos, live streams, and subtitles.",
    "Video, canlı yayın ve altyazı indirmek için yt-dlp ve ffmpeg'i tek tıkla kurabilirsiniz.",
    "Install & Retry",
    "Kur & Tekrar Dene",
};

constexpr Texts kDiskFull{
    "Not Enough Free Disk Space",
    "Yeterli Boş Disk Alanı Yok",
    "The target volume does not have enough free space. Pick another folder or external drive to resume.",
    "Hedef diskte yeterli boş alan kalmamış. Başka bir klasör veya harici disk seçerek devam edebilirsiniz.",
    "Choose Folder & Resume",
    "Klasör Seç & Devam Et",
};

// Used when the folder is at fault and the evidence gives no reason that speaks of refused
// writing. Unlike a full disk it also offers a plain retry, because reconnecting the drive can
// make the same folder usable again.
constexpr Texts kFolderUnusable{
    "Download Folder Not Available",
    "İndirme Klasörü Kullanılamıyor",
    "The folder this download saves into was removed, unplugged or replaced by a file. Choose another folder to "
    "resume, or reconnect the drive and retry.",
    "Bu indirmenin kaydedildiği klasör silinmiş, çıkarılmış ya da yerine bir dosya konmuş. Devam etmek için başka bir "
    "klasör seçin ya da sürücüyü yeniden takıp tekrar deneyin.",
    "Choose Folder & Resume",
    "Klasör Seç & Devam Et",
    "Retry Download",
    "Tekrar Dene",
};

// Has the same actions as kFolderUnusable but another explanation: the folder exists, so telling
// the user that it was removed would mislead.
constexpr Texts kFolderNotWritable{
    "Download Folder Cannot Be Written",
    "İndirme Klasörüne Yazılamıyor",
    "The folder this download saves into is there, but nothing can be written in it: there is no permission to "
    "write there, or it is read-only. Choose another folder to resume, or allow writing there and retry.",
    "Bu indirmenin kaydedildiği klasör duruyor ama içine yazılamıyor: oraya yazma izni yok ya da salt okunur. Devam "
    "etmek için başka bir klasör seçin ya da oraya yazma izni verip tekrar deneyin.",
    "Choose Folder & Resume",
    "Klasör Seç & Devam Et",
    "Retry Download",
    "Tekrar Dene",
};

constexpr Texts kSignInRequired{
    "Sign-In or Browser Cookies Required",
    "Oturum / Tarayıcı Çerezi Gerekiyor",
    "This video requires a signed-in session (private, 18+, or members-only). Retry using your browser cookies.",
    "Bu içerik giriş yapılmış oturum gerektiriyor (gizli, 18+ veya üyelere özel). Tarayıcı çerezleriyle tekrar "
    "deneyin.",
    "Retry with Browser Cookies",
    "Tarayıcı Çereziyle Tekrar Dene",
    "Open Source Page",
    "Kaynak Sayfayı Aç",
};

constexpr Texts kRegionRestricted{
    "Region / Network Restriction Detected",
    "Bölge veya Ağ Kısıtlaması Algılandı",
    "This source appears restricted in your region. Try routing this download through Proxy or Tor.",
    "Bu kaynak bölgenizde kısıtlanmış görünüyor. Proxy veya Tor üzerinden tekrar deneyebilirsiniz.",
    "Retry via Proxy / Tor",
    "Proxy / Tor ile Dene",
    "Retry Direct",
    "Doğrudan Dene",
};

// The promise to resume rests on SegmentedDownloadEngine::refreshPersistedMetadata, which keeps
// the saved ranges and size when a link is replaced; the next run checks the saved bytes against
// the new link before using them.
constexpr Texts kLinkExpired{
    "Download Link Expired or Source Not Found",
    "Kaynak Bulunamadı veya Bağlantının Süresi Doldu",
    "To continue downloading from where it stopped, go back to the source page to obtain a fresh link — "
    "Fetchwell will automatically capture it and resume your saved bytes.",
    "Dosyayı kaldığı yerden indirmeye devam etmek için kaynak siteye tekrar gidip yeni indirme bağlantısını "
    "almanız gerekiyor — Fetchwell yeni bağlantıyı yakalayıp kayıtlı parçalardan devam eder.",
    "Go to Source Page & Refresh",
    "Kaynağa Git & Linki Yenile",
    "Paste New URL",
    "Yeni Link Yapıştır",
};

// Also read by pageReadFailureText(), which joins title and explanation with a full stop between
// them, so the title must not end in one.
constexpr Texts kSiteUnreachable{
    "Site Could Not Be Reached",
    "Siteye Ulaşılamadı",
    "The site's name could not be found, or this computer is not connected to a network. Check that you are "
    "online and that the address is right, then retry.",
    "Sitenin adı bulunamadı ya da bu bilgisayar bir ağa bağlı değil. Çevrimiçi olduğunuzu ve adresin doğru "
    "olduğunu kontrol edip tekrar deneyin.",
    "Retry Download",
    "Tekrar Dene",
    "Paste New URL",
    "Yeni Link Yapıştır",
};

constexpr Texts kExtractorOutdated{
    "Platform Extractor May Need Update",
    "Platform Çözücüsü Güncelleme Gerektirebilir",
    "The site may have changed its player format. Update yt-dlp with one click and retry automatically.",
    "Site oynatıcı yapısını değiştirmiş olabilir. yt-dlp'yi tek tıkla güncelleyip tekrar deneyin.",
    "Update yt-dlp & Retry",
    "yt-dlp Güncelle & Dene",
    "Open Source Page",
    "Kaynak Sayfayı Aç",
};

// The fallback when no rule matches. The cause is unknown at that point, so the wording must stay
// true for any failure.
constexpr Texts kInterrupted{
    "Transfer Interrupted",
    "İndirme Kesintiye Uğradı",
    "You can retry immediately, or refresh the link from the source page if the server rejected the old address.",
    "Hemen tekrar deneyebilir veya sunucu eski adresi reddediyorsa kaynak sayfadan yeni bağlantı alabilirsiniz.",
    "Retry Download",
    "Tekrar Dene",
    "Refresh from Source",
    "Kaynaktan Yenile",
};

// The engine starts over from byte 0 at each change and gives up after
// SegmentedDownloadEngine::maxVersionRestarts restarts, discarding saved ranges, hence the words
// that nothing was kept.
constexpr Texts kFileKeepsChanging{
    "File Keeps Changing on the Server",
    "Dosya Sunucuda Sürekli Değişiyor",
    "A new version of the file was published again and again while it downloaded, so no version came whole and "
    "nothing was kept. Retry once the file has stopped changing.",
    "Dosya inerken sunucuda tekrar tekrar yeni sürümü yayımlandı; hiçbir sürüm eksiksiz inmedi ve hiçbir şey "
    "saklanmadı. Dosya değişmeyi bıraktığında tekrar deneyin.",
    "Retry Download",
    "Tekrar Dene",
};

constexpr Texts kChecksumMismatch{
    "Downloaded File Does Not Match Its Hash",
    "İndirilen Dosya Hash Değeriyle Uyuşmuyor",
    "The file arrived whole, but its hash differs from the expected one. Check that the expected hash belongs to "
    "this file; if it does, the file changed on the server or was damaged on the way: download it again.",
    "Dosya eksiksiz indi ama hash değeri beklenenden farklı. Beklenen hash'in bu dosyaya ait olduğunu kontrol edin; "
    "aitse dosya sunucuda değişmiş ya da yolda bozulmuş: yeniden indirin.",
    "Retry Download",
    "Tekrar Dene",
};

constexpr Texts kExistingFileMismatch{
    "Existing File Does Not Match Its Hash",
    "Mevcut Dosya Hash Değeriyle Uyuşmuyor",
    "A file of this name was already there and, as When File Already Exists says, it was kept and nothing was "
    "downloaded; its hash differs from the expected one. Download into another folder, or choose another rule for "
    "existing files in Settings.",
    "Bu adda bir dosya zaten vardı ve Aynı Dosya Zaten Varsa ayarı gereği korundu, hiçbir şey indirilmedi; hash "
    "değeri beklenenden farklı. Başka bir klasöre indirin ya da Ayarlar'dan mevcut dosyalar için başka bir kural "
    "seçin.",
    "Download to Another Folder",
    "Başka Klasöre İndir",
};

constexpr Texts kNameTaken{
    "A File of This Name Is Already There",
    "Bu Adda Bir Dosya Zaten Var",
    "A file or folder of this name is already in the download folder, and When File Already Exists keeps what is "
    "there. Download into another folder, or retry to keep the existing file.",
    "İndirme klasöründe bu adda bir dosya ya da klasör zaten var ve Aynı Dosya Zaten Varsa ayarı gereği orada olan "
    "korunuyor. Başka bir klasöre indirin ya da mevcut dosyayı korumak için tekrar deneyin.",
    "Download to Another Folder",
    "Başka Klasöre İndir",
    "Retry Download",
    "Tekrar Dene",
};

constexpr Texts kProxyUnreachable{
    "Proxy Not Reachable",
    "Proxy Sunucusuna Ulaşılamıyor",
    "The proxy this download goes through did not answer. Make sure it is running, or choose another proxy in "
    "Settings, then retry.",
    "Bu indirmenin geçtiği proxy yanıt vermedi. Çalıştığından emin olun ya da Ayarlar'dan başka bir proxy seçip "
    "tekrar deneyin.",
    "Retry via Settings Proxy",
    "Ayarlardaki Proxy ile Dene",
    "Retry Download",
    "Tekrar Dene",
};

// A connection that was refused or could not be secured: the plain cause is all that can be said,
// and the link itself may be fine.
constexpr Texts kCannotConnect{
    "Could Not Connect to the Server",
    "Sunucuya Bağlanılamadı",
    {},  // the plain cause
    {},
    "Retry Download",
    "Tekrar Dene",
    "Paste New URL",
    "Yeni Link Yapıştır",
};

// Like the table above, it has no explanation of its own: whoever uses it must set one after
// advice() returns, as diagnose() does with plainCause(), or the user sees a title without a
// reason.
constexpr Texts kSecureConnectionFailed{
    "Secure Connection Failed",
    "Güvenli Bağlantı Kurulamadı",
    {},  // the plain cause
    {},
    "Retry Download",
    "Tekrar Dene",
    "Paste New URL",
    "Yeni Link Yapıştır",
};

// The cause's sentence in the window's language, followed by the library's own words where the
// stored message gives them after its sentence in either language ("… (SSL certificate problem:
// …)"): a message stored in another language than the window's is not shown as it stands.
std::string plainCause(const DownloadTaskRecord& task, const NetworkTransferError& cause, ZanthLanguage language) {
    // This sentence is what gets shown in any case; the stored message is searched only for a
    // detail to append to it.
    const std::string sentence = cause.errorDescription(language);
    const std::string message =
        zanth::text::trimWhitespaceAndNewlines(task.errorMessageIn(language).value_or(std::string{}));
    // The message may hold the sentence in either language, whatever the window uses, so both
    // wordings are looked for.
    for (auto l : {ZanthLanguage(ZanthLanguage::en), ZanthLanguage(ZanthLanguage::tr)}) {
        const std::string stored = cause.errorDescription(l);
        const std::size_t at = message.find(stored);
        if (at == std::string::npos) continue;
        const std::string_view rest = std::string_view(message).substr(at + stored.size());
        // Only a bracketed detail directly after the sentence is kept. If the message holds the
        // English sentence followed by " (SSL certificate problem: expired)" and the window is
        // Turkish, the result is the Turkish sentence followed by that same bracket; any other
        // trailing text is dropped.
        return rest.starts_with(" (") ? sentence + std::string(rest) : sentence;
    }
    // Reached when the message holds neither wording, for instance when the phrase that led here
    // stood only in the log.
    return sentence;
}

// The site was never reached (its name not found, no network): the link may be fine. The media
// tool words it as a page it could not download. `text` lower-cased.
bool reportsUnreachableSite(const std::string& text) {
    // The application's own sentences in both languages stand beside the wording of system
    // resolvers and tools, since the evidence can contain either. diagnose() and
    // pageReadFailureText() both depend on this list, so a phrase added here changes both.
    return containsAny(text, {"a server with the specified hostname could not be found",
                              "belirtilen ana bilgisayar adına sahip bir sunucu bulunamadı", "could not resolve host",
                              "name or service not known", "temporary failure in name resolution", "failed to resolve",
                              "no address associated with hostname", "nodename nor servname", "getaddrinfo failed",
                              "network is unreachable", "no route to host"});
}

}  // namespace

// Rethrows the stored exception to find out its type, then replaces the message with friendlier
// advice if it tells of a site that was never reached.
std::string DownloadErrorAdvisor::pageReadFailureText(const std::exception_ptr& error, ZanthLanguage language) {
    // Stays as the answer for a null pointer and for a thrown object that neither typed handler
    // takes.
    std::string message = zanth::zanthText("Unknown error", "Bilinmeyen hata", language);
    try {
        // Rethrowing a null exception_ptr is undefined behaviour, hence the test.
        if (error) std::rethrow_exception(error);
    } catch (const DownloadError& e) {
        // Caught ahead of the general handler because this type can word itself in the requested
        // language, which what() cannot.
        message = e.errorDescription(language);
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {}
    // Only a copy is lower-cased for the test; a message that does not match is returned with its
    // own capitals.
    if (!reportsUnreachableSite(zanth::text::lowercased(message))) return message;
    // Only the wording is taken from this advice. The retry action merely fills the required
    // argument and is dropped.
    const DownloadErrorAdvice told = advice(kSiteUnreachable, Action::simpleRetry(), std::nullopt, language);
    return told.title + ". " + told.explanation;
}

// Tries the recorded source page, then the Referer header, then the download link itself. A
// candidate that is not an accepted HTTP address is passed over, not treated as a failure; the
// result is empty only when the link yields no scheme and host either.
std::optional<std::string> DownloadErrorAdvisor::resolvedSourcePageURL(const DownloadTaskRecord& task) {
    if (task.sourcePageURLString) {
        if (auto page = acceptedHTTPURL(zanth::text::trimWhitespaceAndNewlines(*task.sourcePageURLString))) return page;
    }
    // The header may be stored under either spelling; the lower-case one is looked up only when
    // the capitalised one is absent.
    auto referer = task.customHeaders.find("Referer");
    if (referer == task.customHeaders.end()) referer = task.customHeaders.find("referer");
    if (referer != task.customHeaders.end()) {
        if (auto page = acceptedHTTPURL(referer->second)) return page;
    }

    zanth::CurlURL url;
    if (!url.parse(task.urlString)) return std::nullopt;
    auto scheme = url.part(CURLUPART_SCHEME);
    auto host = url.part(CURLUPART_HOST);
    if (!scheme || scheme->empty() || !host || host->empty()) return std::nullopt;
    if (task.sourceKind == DownloadSourceKind::mediaAdapter) return task.urlString;
    return *scheme + "://" + *host;
}

bool DownloadErrorAdvisor::reportsUnreachableProxy(const DownloadTaskRecord& task,
                                                   const std::vector<std::string>& logs) {
    // Both language versions are searched for, so a message stored before the window's language
    // was changed is still recognised.
    return containsAny(evidenceText(task, logs), {"the proxy could not be reached", "proxy sunucusuna ulaşılamadı"});
}

// Tells whether the evidence names this particular proxy by host and port together, which
// separates it from another proxy on the same host.
bool DownloadErrorAdvisor::namesUnreachableProxy(const DownloadTaskRecord& task, const std::vector<std::string>& logs,
                                                 const std::string& proxyURLString) {
    zanth::CurlURL url;
    // The flag lets libcurl's URL parser accept schemes it does not support for transfers, as
    // proxy addresses may use them.
    if (!url.parse(proxyURLString, CURLU_NON_SUPPORT_SCHEME)) return false;
    const auto host = url.part(CURLUPART_HOST);
    const auto port = url.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!host || host->empty() || !port) return false;
    const std::string text = evidenceText(task, logs);
    const std::string name = zanth::text::lowercased(*host);
    return contains(text, name + " port " + *port) || contains(text, name + ":" + *port);
}

// Runs the rules from the top and returns at the first match. One failure often matches several,
// so narrow causes with a definite remedy stand before broad ones; before moving or adding a rule,
// check which later phrases the same evidence may also contain.
DownloadErrorAdvice DownloadErrorAdvisor::diagnose(const DownloadTaskRecord& task, const std::vector<std::string>& logs,
                                                   bool ytDlpAvailable, zanth::ZanthLanguage language) {
    const std::string text = evidenceText(task, logs);
    const bool mediaTask = task.sourceKind == DownloadSourceKind::mediaAdapter;

    // Comes first because media and HLS tasks get this advice whatever else their evidence says
    // while the tool is missing. Other tasks get it only if their evidence mentions yt-dlp.
    if (!ytDlpAvailable && (mediaTask || task.sourceKind == DownloadSourceKind::hlsStream || contains(text, "yt-dlp")))
        return advice(kMediaEngineMissing, Action::installMediaEngine(), std::nullopt, language);

    // The folder's own fault: no link, connection or space advice helps, another folder does.
    // One that is there but refuses writing is not told as gone.
    if (containsAny(text, {"cannot save into the folder", "klasörüne kaydedilemiyor"})) {
        // The reason in brackets decides between the two tables. It is looked at only once the
        // folder sentence has been found, and an unknown reason falls to the general folder text.
        const bool notWritable = containsAny(
            text, {"(no permission to write there)", "(oraya yazma izni yok)", "(it is read-only)", "(salt okunur)"});
        return advice(notWritable ? kFolderNotWritable : kFolderUnusable, Action::chooseDifferentFolder(),
                      Action::simpleRetry(), language);
    }

    // The name was taken while the file came: nothing was interrupted, and the folder's path may
    // hold any word the disk check below looks for.
    if (containsAny(text, {"already exists in", "zaten var"}))
        return advice(kNameTaken, Action::chooseDifferentFolder(), Action::simpleRetry(), language);

    // "disk" is spelt the same in both languages, so one of the second words, English or Turkish,
    // must appear as well. The two need not be adjacent or even on the same line.
    if (contains(text, "disk") && (contains(text, "space") || contains(text, "alan")))
        return advice(kDiskFull, Action::chooseDifferentFolder(), std::nullopt, language);

    // The whole file came, only its hash is wrong: no link or connection advice helps.
    if (task.failedOnRecordedMismatch() ||
        containsAny(text, {"verification failed! expected", "doğrulama başarısız! beklenen"})) {
        // Nothing came: a retry keeps the same file again, only another folder fetches one.
        if (task.keptExistingFile)
            return advice(kExistingFileMismatch, Action::chooseDifferentFolder(), std::nullopt, language);
        // Here the file was really fetched, so a retry downloads it afresh, unlike the kept file
        // above.
        return advice(kChecksumMismatch, Action::simpleRetry(), std::nullopt, language);
    }

    // Neither the link nor the connection is at fault: only a later try can find one version.
    if (containsAny(text, {"the file keeps changing on the server", "dosya sunucuda sürekli değişiyor"}))
        return advice(kFileKeepsChanging, Action::simpleRetry(), std::nullopt, language);

    // Placed before the site and connection rules, so that evidence matching several of them is
    // told as the proxy's fault.
    if (reportsUnreachableProxy(task, logs))
        return advice(kProxyUnreachable, Action::retryWithProxy(), Action::simpleRetry(), language);

    // Must precede the link rule: a refusal with "http 403" that also asks for a sign-in needs
    // cookies, and a fresh link would be refused in the same way.
    if (MediaAdapterService::isAuthenticationRequiredError(text))
        return advice(kSignInRequired, Action::retryWithBrowserCookies(),
                      Action::goToSourcePageAndRefresh(resolvedSourcePageURL(task)), language);

    // Must also precede the link rule, since a regional block often arrives together with "http
    // 403". Status 451 is HTTP's code for content unavailable for legal reasons.
    if (containsAny(text,
                    {"not available in your country", "not made this video available in your country", "geo-restricted",
                     "geo restricted", "http 451", "unavailable in your region", "blocked it in your country"}))
        return advice(kRegionRestricted, Action::retryWithProxy(), Action::simpleRetry(), language);

    // Must come before the next rule: "unable to download webpage" followed by "failed to resolve"
    // matches both, and the link is not what failed there.
    if (reportsUnreachableSite(text))
        return advice(kSiteUnreachable, Action::simpleRetry(), Action::pasteFreshURL(), language);

    // Statuses are listed in two spellings, "http 404" and "status 404", as the evidence mixes
    // several sources. A 401 or 403 reaches this point only when neither the sign-in nor the
    // region rule has claimed it.
    if (containsAny(text, {"http 401", "http 403", "http 404", "http 410", "status 401", "status 403", "status 404",
                           "status 410", "403 forbidden", "404 not found", "410 gone", "link expired",
                           "signature expired", "token expired", "unable to download webpage"}))
        return advice(kLinkExpired, Action::goToSourcePageAndRefresh(resolvedSourcePageURL(task)),
                      Action::pasteFreshURL(), language);

    // Limited to media tasks, where such phrases point to the extractor; for another task they go
    // on to the rules below.
    if (mediaTask && containsAny(text, {"unable to extract", "signature extraction failed", "nsig extraction failed",
                                        "requested format is not available", "unsupported url"}))
        return advice(kExtractorOutdated, Action::updateMediaEngine(),
                      Action::goToSourcePageAndRefresh(resolvedSourcePageURL(task)), language);

    // No fresh link helps these, and "interrupted" would hide why they failed: their cause is told.
    for (const auto kind :
         {NetworkTransferError::Kind::secureConnectionFailed, NetworkTransferError::Kind::cannotConnectToHost}) {
        const NetworkTransferError cause(kind);
        // The phrases come from the error type itself, so this test follows a change in its
        // wording. The lower-cased strings are temporaries that live only until this condition has
        // been evaluated, so the list of views must not be moved into a variable of its own.
        if (!containsAny(text, {zanth::text::lowercased(cause.errorDescription(ZanthLanguage::en)),
                                zanth::text::lowercased(cause.errorDescription(ZanthLanguage::tr))}))
            continue;
        DownloadErrorAdvice told = advice(
            kind == NetworkTransferError::Kind::secureConnectionFailed ? kSecureConnectionFailed : kCannotConnect,
            Action::simpleRetry(), Action::pasteFreshURL(), language);
        // Fills the explanation that both of these tables leave empty.
        told.explanation = plainCause(task, cause, language);
        return told;
    }

    // Also the answer for a task with neither a message nor a log, as empty evidence matches no
    // phrase.
    return advice(kInterrupted, Action::simpleRetry(), Action::goToSourcePageAndRefresh(resolvedSourcePageURL(task)),
                  language);
}

}  // namespace fetchwell
