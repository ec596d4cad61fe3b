/*
 * Pins the texts and stored values of DownloadError. Two tables pair an error built by a factory
 * with its expected English and Turkish sentence, and a loop asks errorDescription for both.
 * Passing the language explicitly keeps those loops independent of the current interface language,
 * which the last test switches through ZanthLanguage::setCurrent and then sets back to English.
 * That test also throws an error and catches it as std::exception to read its values back.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "core/model/DownloadError.h"

namespace fetchwell {
namespace {

using zanth::ZanthLanguage;

TEST(DownloadErrorTest, TextsInEnglishAndTurkish) {
    const std::string sha(64, 'a');
    // Differs from sha in its first character, so a message that swapped expected and computed
    // digests would fail. Both have 64 characters, the length of a SHA-256 digest in hex.
    const std::string other(64, 'b');
    struct Row {
        DownloadError error;
        const char* en;
        const char* tr;
    };
    // Sizes use decimal units: 1500000000 bytes read as 1.50 GB and 250000000 as 250.0 MB. When a
    // safety margin is passed as the fourth argument, the first one already includes it, so the
    // text shows the difference: 148357600 - 104857600 = 43500000 bytes, or 43.5 MB, plus a 104.9
    // MB margin. EMFILE stands for a cause without wording of its own: the sentence then ends
    // after the folder, with no bracket and no error number.
    const Row rows[] = {
        {DownloadError::invalidURL(""), "Invalid URL: ", "Geçersiz bağlantı: "},
        {DownloadError::invalidURL("ftp:/x"), "Invalid URL: ftp:/x", "Geçersiz bağlantı: ftp:/x"},
        {DownloadError::unsupportedScheme("ftp"), "Only HTTP and HTTPS URLs are supported (got 'ftp').",
         "Yalnızca HTTP ve HTTPS bağlantıları desteklenir ('ftp' geçersiz)."},
        {DownloadError::httpError(404, "https://example.com/x"), "Server returned HTTP status 404.",
         "Sunucu HTTP 404 hatası döndürdü."},
        {DownloadError::checksumMismatch(sha, other),
         "SHA-256 verification failed! Expected aaaaaaaaaaaa\u2026, got bbbbbbbbbbbb\u2026",
         "SHA-256 doğrulama başarısız! Beklenen aaaaaaaaaaaa\u2026, hesaplanan bbbbbbbbbbbb\u2026"},
        {DownloadError::diskWriteFailed("No space left on device"),
         "Failed writing download to disk: No space left on device",
         "İndirilen dosya diske yazılamadı: No space left on device"},
        {DownloadError::insufficientDiskSpace(1500000000, 250000000, "/mnt/volume"),
         "Not enough free disk space: 1.50 GB required, only 250.0 MB available.",
         "Yeterli boş disk alanı yok: 1.50 GB gerekiyor, yalnızca 250.0 MB boş yer var."},
        {DownloadError::mediaExtractionFailed("exit 1"), "Media download failed: exit 1",
         "Medya indirme başarısız: exit 1"},
        {DownloadError::invalidResponse(), "Server returned an invalid HTTP response.",
         "Sunucudan geçersiz HTTP yanıtı alındı."},
        {DownloadError::invalidResponse(DownloadError::ResponseFault::rangeBodyMismatch),
         "The server sent byte ranges that do not match what it announced (compressed or of another length).",
         "Sunucu, bildirdiğiyle uyuşmayan bayt aralıkları gönderdi (sıkıştırılmış ya da farklı uzunlukta)."},
        {DownloadError::invalidResponse(DownloadError::ResponseFault::fileKeepsChanging),
         "The file keeps changing on the server.", "Dosya sunucuda sürekli değişiyor."},
        {DownloadError::invalidResponse(DownloadError::ResponseFault::stoppedSendingWithoutResume),
         "The server stopped sending and cannot resume this file.",
         "Sunucu göndermeyi kesti ve bu dosyayı kaldığı yerden sürdüremiyor."},
        {DownloadError::insufficientDiskSpace(148'357'600, 125'800'000, "/v", 104'857'600),
         "Not enough free disk space: 43.5 MB needed plus a 104.9 MB safety margin; 125.8 MB available.",
         "Yeterli boş disk alanı yok: 43.5 MB gerekiyor, artı 104.9 MB güvenlik payı; 125.8 MB boş yer var."},
        {DownloadError::ytDlpNotInstalled(),
         "Media Engine (yt-dlp) is not installed yet. Click 'Install Dependencies' to set it up automatically.",
         "Medya motoru (yt-dlp) henüz kurulu değil. 'Bağımlılıkları Kur' ile otomatik yükleyebilirsiniz."},
        {DownloadError::cancelled(), "Download cancelled.", "İndirme iptal edildi."},
        {DownloadError::taskNotFound(), "This download no longer exists.", "Bu indirme artık mevcut değil."},
        // A folder fault names the folder as the user chose it and says why in words, not errno.
        {DownloadError::folderUnusable("/home/u/İndirilenler", ENOTDIR),
         "Cannot save into the folder /home/u/İndirilenler (a file has taken its name).",
         "/home/u/İndirilenler klasörüne kaydedilemiyor (adında bir dosya var)."},
        {DownloadError::folderUnusable("/media/u/USB/Films", EACCES),
         "Cannot save into the folder /media/u/USB/Films (no permission to write there).",
         "/media/u/USB/Films klasörüne kaydedilemiyor (oraya yazma izni yok)."},
        {DownloadError::folderUnusable("/media/u/USB", EIO),
         "Cannot save into the folder /media/u/USB (its drive is not connected).",
         "/media/u/USB klasörüne kaydedilemiyor (bulunduğu sürücü bağlı değil)."},
        {DownloadError::folderUnusable("/srv/x", EMFILE), "Cannot save into the folder /srv/x.",
         "/srv/x klasörüne kaydedilemiyor."},
    };
    for (const auto& row : rows) {
        // The checks share their source lines across all rows, so the English text is what tells
        // which row failed.
        SCOPED_TRACE(row.en);
        EXPECT_EQ(row.error.errorDescription(ZanthLanguage::en), row.en);
        EXPECT_EQ(row.error.errorDescription(ZanthLanguage::tr), row.tr);
        // what() has no language parameter and has to match the English text, which suits logs and
        // generic handlers.
        EXPECT_STREQ(row.error.what(), row.en);
    }
}

TEST(DownloadErrorTest, ChecksumMessageNamesTheAlgorithmUsed) {
    struct Row {
        DownloadError error;
        const char* en;
        const char* tr;
    };
    // Without an explicit algorithm the name follows the digest length: 32 hex digits give MD5 and
    // 40 characters give SHA-1, even though the computed value there is just "x". Empty digests
    // fall back to SHA-256. Passing HashAlgorithm::sha512 overrides the length, as "abc" shows.
    // The ellipsis is added even when a digest is shorter than the twelve characters shown.
    const Row rows[] = {
        // The computed MD5 digest tells the algorithm even when the expected text is odd.
        {DownloadError::checksumMismatch("D41D8CD98F00B204E9800998ECF8427E", "0123456789abcdef0123456789abcdef"),
         "MD5 verification failed! Expected D41D8CD98F00\u2026, got 0123456789ab\u2026",
         "MD5 doğrulama başarısız! Beklenen D41D8CD98F00\u2026, hesaplanan 0123456789ab\u2026"},
        {DownloadError::checksumMismatch("abc", "def", HashAlgorithm::sha512),
         "SHA-512 verification failed! Expected abc\u2026, got def\u2026",
         "SHA-512 doğrulama başarısız! Beklenen abc\u2026, hesaplanan def\u2026"},
        {DownloadError::checksumMismatch(std::string(40, '1'), "x"),
         "SHA-1 verification failed! Expected 111111111111\u2026, got x\u2026",
         "SHA-1 doğrulama başarısız! Beklenen 111111111111\u2026, hesaplanan x\u2026"},
        {DownloadError::checksumMismatch("", ""), "SHA-256 verification failed! Expected \u2026, got \u2026",
         "SHA-256 doğrulama başarısız! Beklenen \u2026, hesaplanan \u2026"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.en);
        EXPECT_EQ(row.error.errorDescription(ZanthLanguage::en), row.en);
        EXPECT_EQ(row.error.errorDescription(ZanthLanguage::tr), row.tr);
    }
    // Twelve characters, not twelve bytes.
    EXPECT_EQ(DownloadError::checksumMismatch("ğğğğğğğğğğğğğğ", "é").errorDescription(ZanthLanguage::en),
              "SHA-256 verification failed! Expected ğğğğğğğğğğğğ\u2026, got é\u2026");
}

TEST(DownloadErrorTest, CarriesItsValuesAndFollowsTheInterfaceLanguage) {
    try {
        throw DownloadError::httpError(503, "https://example.com/f");
    } catch (const std::exception& e) {
        // The throw uses the concrete type and the handler the base class, so this cast succeeds
        // only if DownloadError derives publicly from std::exception and was not sliced on the
        // way.
        const auto* error = dynamic_cast<const DownloadError*>(&e);
        // A fatal check, because the lines below dereference the pointer.
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind(), DownloadError::Kind::httpError);
        EXPECT_EQ(error->statusCode(), 503);
        // The address is kept on the error although the HTTP status message does not show it.
        EXPECT_EQ(error->url(), "https://example.com/f");
    }
    auto space = DownloadError::insufficientDiskSpace(10, 5, "/v");
    EXPECT_EQ(space.volumePath(), "/v");
    // The volume path is there for callers; the sentence shown to the user leaves it out.
    EXPECT_EQ(space.errorDescription(ZanthLanguage::en).find("/v"), std::string::npos);

    // Built before the language changes: the same object must answer in Turkish and then in
    // English, so the text has to be chosen when errorDescription runs, not when the error is
    // made.
    auto error = DownloadError::cancelled();
    ZanthLanguage::setCurrent(ZanthLanguage::tr);
    EXPECT_EQ(error.errorDescription(), "İndirme iptal edildi.");
    // The setting is static and outlives this test, so it has to return to English for tests that
    // run later in the process. The check above is non-fatal, so this line is reached even if it
    // fails.
    ZanthLanguage::setCurrent(ZanthLanguage::en);
    EXPECT_EQ(error.errorDescription(), "Download cancelled.");
}

}  // namespace
}  // namespace fetchwell
