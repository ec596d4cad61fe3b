/*
 * Checks how expected checksum text is read, how files are digested and how the two combine into a
 * ChecksumRecord. Detection works on text alone, while the digest tests compare computeHash with
 * literal values and with OpenSSL's one-shot digest. In the verification test, readExpected turns
 * text and an optional algorithm into an expectation that goes to both verify and
 * verifyDownloaded. The first reports a mismatch in its record; the second throws DownloadError
 * for it.
 */
#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <utility>

#include <openssl/evp.h>

#include "core/model/DownloadError.h"
#include "core/model/MultiHashVerifier.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

// The SHA-256 digest of empty input, written in upper case so that detection has to lower it.
const std::string kHex64 = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";

TEST(MultiHashTest, DetectAlgorithm) {
    // Changes only ASCII A to Z, whatever the locale, so the bytes of the non-breaking space in
    // one row pass through untouched.
    auto lower = [](std::string s) {
        for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        return s;
    };
    struct Row {
        std::string text;
        std::optional<HashAlgorithm> algorithm;
    };
    // Only four lengths count: 32, 40, 64 and 128 hex digits. So 48 and 127 digits fail, as do 63
    // digits followed by "g", which is 64 characters but not all hex. A file name after the digest
    // is ignored, and a non-breaking space separates it as well as a plain one does.
    const Row rows[] = {
        {std::string(32, 'A'), HashAlgorithm::md5},
        {"  SHA256:" + kHex64 + " ubuntu.iso\n", HashAlgorithm::sha256},
        {"md5=" + std::string(40, 'f'), HashAlgorithm::sha1},  // the length decides
        {"sha256:" + std::string(40, '0'), HashAlgorithm::sha1},
        {std::string(128, '9') + " *file.iso", HashAlgorithm::sha512},
        {"SHA-512:" + std::string(128, 'b'), HashAlgorithm::sha512},
        {"sha-512:" + std::string(127, 'a'), std::nullopt},
        {std::string(63, 'a') + "g", std::nullopt},
        {"sha256:sha256:" + std::string(64, 'a'), std::nullopt},  // one prefix only
        {"sha256: " + std::string(64, 'a'), HashAlgorithm::sha256},
        {"", std::nullopt},
        {" \t\n", std::nullopt},
        {"sha1:", std::nullopt},
        {std::string(64, 'a') + "\u00a0file", HashAlgorithm::sha256},
        {std::string(48, 'a'), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto detected = MultiHashVerifier::detectAlgorithm(row.text);
        // Once this holds and the empty case is skipped, both optionals have a value and can be
        // dereferenced below.
        ASSERT_EQ(detected.has_value(), row.algorithm.has_value());
        if (!detected) continue;
        EXPECT_EQ(detected->algorithm, *row.algorithm);
        EXPECT_EQ(detected->normalizedHex.size(), expectedHexLength(*row.algorithm));
        // The normalized digest must occur in the lowered input, so detection may trim and change
        // case but never alter a digit.
        EXPECT_NE(lower(row.text).find(detected->normalizedHex), std::string::npos);
    }
    EXPECT_EQ(MultiHashVerifier::detectAlgorithm(kHex64)->normalizedHex, lower(kHex64));
}

TEST(MultiHashTest, DigestsOfFiles) {
    auto dir = test::makeTempDir("hash");
    test::writeFile(dir / "empty", "");
    test::writeFile(dir / "abc", "abc");
    // Three full chunks and a bit: the digest must cover every chunk boundary.
    std::string big(3 * MultiHashVerifier::kChunkSize + 7, '\0');
    // Overwrites the zero fill with a to z repeated. Unless the chunk size is a multiple of 26,
    // each chunk starts on a different letter, so chunks taken in the wrong order would change the
    // digest.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    test::writeFile(dir / "big", big);
    struct Row {
        const char* file;
        HashAlgorithm algorithm;
        const char* digest;
    };
    // The comparison is exact, so computeHash must return lower-case hex with no separators.
    // Adjacent literals join into one string of 128 digits for SHA-512.
    const Row rows[] = {
        {"empty", HashAlgorithm::md5, "d41d8cd98f00b204e9800998ecf8427e"},
        {"empty", HashAlgorithm::sha1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"empty", HashAlgorithm::sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"empty", HashAlgorithm::sha512,
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417"
         "a81"
         "a538327af927da3e"},
        {"abc", HashAlgorithm::md5, "900150983cd24fb0d6963f7d28e17f72"},
        {"abc", HashAlgorithm::sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abc", HashAlgorithm::sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abc", HashAlgorithm::sha512,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce"
         "80e"
         "2a9ac94fa54ca49f"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.file) + " " + std::string(displayName(row.algorithm)));
        EXPECT_EQ(MultiHashVerifier::computeHash(dir / row.file, row.algorithm), row.digest);
    }
    // The chunked read against a one-shot digest of the whole content.
    const std::pair<HashAlgorithm, const EVP_MD*> engines[] = {
        {HashAlgorithm::md5, EVP_md5()},
        {HashAlgorithm::sha1, EVP_sha1()},
        {HashAlgorithm::sha256, EVP_sha256()},
        {HashAlgorithm::sha512, EVP_sha512()},
    };
    for (const auto& [algorithm, md] : engines) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // Stops the test on failure, because digest and length would not hold a usable result. On
        // success, length is the real size, such as 16 bytes for MD5, and not the buffer's
        // maximum.
        ASSERT_EQ(EVP_Digest(big.data(), big.size(), digest, &length, md, nullptr), 1);
        std::string hex;
        for (unsigned int i = 0; i < length; ++i) {
            static constexpr char kHex[] = "0123456789abcdef";
            // The high four bits come first: byte 0x90 becomes "9" and then "0". The bytes are
            // unsigned, so neither index can be negative.
            hex += kHex[digest[i] >> 4];
            hex += kHex[digest[i] & 0x0F];
        }
        EXPECT_EQ(MultiHashVerifier::computeHash(dir / "big", algorithm), hex) << displayName(algorithm);
    }
}

// Every caller (the engines, the media download, the manual Verify) gets its record from here, so
// the inspector sees the same fields whichever of them checked the file.
TEST(MultiHashTest, VerifyRecordsTheSameFieldsForEveryExpectation) {
    const auto file = test::makeTempDir("verify") / "abc";
    test::writeFile(file, "abc");
    const std::string md5 = "900150983cd24fb0d6963f7d28e17f72";
    const std::string sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    const std::string sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
    auto upper = [](std::string s) {
        for (char& c : s) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        return s;
    };
    // Builds the record for a file that had something to be compared with. actualSHA256 is filled
    // whatever the expected algorithm, while actualDigestForExpected holds the digest in that
    // algorithm; an MD5 row therefore carries both.
    auto checked = [&](std::string expected, HashAlgorithm algorithm, std::string actual, VerificationStatus status) {
        ChecksumRecord r;
        r.expectedSHA256 = std::move(expected);
        r.actualSHA256 = sha256;
        r.expectedAlgorithm = algorithm;
        r.actualDigestForExpected = std::move(actual);
        r.status = status;
        return r;
    };
    // With no usable expectation, only the SHA-256 and the status are set, and the expected fields
    // keep their initial state.
    ChecksumRecord computedOnly;
    computedOnly.actualSHA256 = sha256;
    computedOnly.status = VerificationStatus::computedOnly;

    struct Row {
        std::optional<std::string> text;
        std::optional<HashAlgorithm> given;
        ChecksumRecord record;
    };
    // Text such as "not a digest" counts as no expectation, but "abc12" is all hex digits and is
    // kept as one that fails. Upper-case input must appear in lower case in the record.
    const Row rows[] = {
        {std::nullopt, std::nullopt, computedOnly},
        {"  ", std::nullopt, computedOnly},
        {"not a digest", std::nullopt, computedOnly},
        {upper(sha256), std::nullopt, checked(sha256, HashAlgorithm::sha256, sha256, VerificationStatus::verified)},
        {"sha256:" + sha256, std::nullopt,
         checked(sha256, HashAlgorithm::sha256, sha256, VerificationStatus::verified)},
        {"MD5:" + upper(md5) + " abc", std::nullopt,
         checked(md5, HashAlgorithm::md5, md5, VerificationStatus::verified)},
        {"sha-1:" + sha1, std::nullopt, checked(sha1, HashAlgorithm::sha1, sha1, VerificationStatus::verified)},
        {std::string(32, '0'), std::nullopt,
         checked(std::string(32, '0'), HashAlgorithm::md5, md5, VerificationStatus::mismatch)},
        // A length no algorithm has is compared as SHA-256, and so never matches.
        {"abc12", std::nullopt, checked("abc12", HashAlgorithm::sha256, sha256, VerificationStatus::mismatch)},
        // An algorithm given beside the text wins.
        {md5, HashAlgorithm::sha1, checked(md5, HashAlgorithm::sha1, sha1, VerificationStatus::mismatch)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.value_or("<none>"));
        const auto expected = MultiHashVerifier::readExpected(row.text, row.given);
        EXPECT_EQ(MultiHashVerifier::verify(file, expected), row.record);
        // Passing a SHA-256 that is already known must not change the record. The MD5 and SHA-1
        // rows still need their own digest of the file.
        EXPECT_EQ(MultiHashVerifier::verify(file, expected, sha256), row.record) << "with the SHA-256 known";
        if (row.record.status == VerificationStatus::mismatch) {
            try {
                MultiHashVerifier::verifyDownloaded(file, expected);
                // Reached only when nothing was thrown. The try block is used instead of
                // EXPECT_THROW so that the fields of the error can be checked too.
                ADD_FAILURE() << "a download with the wrong digest passed";
            } catch (const DownloadError& e) {
                EXPECT_EQ(e.kind(), DownloadError::Kind::checksumMismatch);
                // Mismatch rows are built by checked, which fills these fields. For "abc12" the
                // error must carry that text as expected and the file's SHA-256 as actual.
                EXPECT_EQ(e.expected(), *row.record.expectedSHA256);
                EXPECT_EQ(e.actual(), *row.record.actualDigestForExpected);
                EXPECT_EQ(e.algorithm(), *row.record.expectedAlgorithm);
            }
        } else {
            // Covers computedOnly as well as verified: a download with nothing to compare against
            // is accepted and still gets its record.
            EXPECT_EQ(MultiHashVerifier::verifyDownloaded(file, expected), row.record);
        }
    }
}

TEST(MultiHashTest, FileErrorsAreThrown) {
    auto dir = test::makeTempDir("hash");
    EXPECT_THROW(MultiHashVerifier::computeHash(dir / "missing", HashAlgorithm::md5), std::system_error);
    // On Linux a directory can be opened for reading and fail only at the read, so read errors
    // must be reported too. Treating one as end of file would return the digest of empty input.
    EXPECT_THROW(MultiHashVerifier::computeHash(dir, HashAlgorithm::sha1), std::system_error);
}

}  // namespace
}  // namespace fetchwell
