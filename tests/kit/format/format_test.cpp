/*
 * Checks size, rate and duration formatting, savings percent, CSV quoting, file digests and Base64
 * against fixed expected results. The three number formatters run from tables, first under the
 * process locale as it stands and then again through a helper that switches to Turkish, so output
 * that follows the locale shows up as a mismatch. The digest tests write small files to a
 * temporary folder and compare digests of them.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>

#include "kit/format/Base64.h"
#include "kit/format/ZanthByteFormatter.h"
#include "kit/format/ZanthChecksum.h"
#include "tests/support/TestSupport.h"

namespace fmt = zanth::ZanthByteFormatter;

namespace {

// Runs the body under a Turkish process locale (decimal comma, dotted capital I), restoring it.
template <typename F>
void underTurkishLocale(F body) {
    // Copied into a string because the buffer setlocale returns may be overwritten by the calls
    // that follow.
    std::string saved = std::setlocale(LC_ALL, nullptr);
    // On failure setlocale returns null and changes nothing, so the early exit has nothing to
    // restore. Asking here first also matters because std::locale throws on a name it does not
    // know.
    if (std::setlocale(LC_ALL, "tr_TR.UTF-8") == nullptr) {
        // The macro returns from this helper only, and the run the caller made before it has
        // already happened.
        GTEST_SKIP() << "tr_TR.UTF-8 locale is not installed";
    }
    std::locale::global(std::locale("tr_TR.UTF-8"));
    body();
    std::locale::global(std::locale::classic());
    // Must come after the line above: making the classic locale global also sets the C locale to
    // "C", which would undo an earlier restore.
    std::setlocale(LC_ALL, saved.c_str());
}

struct ByteCase {
    std::int64_t bytes;
    const char* text;
};
struct RateCase {
    double rate;
    const char* text;
};
struct DurationCase {
    double seconds;
    const char* text;
};

// Units are powers of 1000 and the unit is picked before rounding: 999999 is still below a
// million, so 999.999 KB prints as 1000.0 KB. KB and MB carry one decimal, GB and TB two. Negative
// sizes print as zero.
const ByteCase kBytes[] = {
    {0, "0 B"},          {-5, "0 B"},           {999, "999 B"},          {1000, "1.0 KB"},
    {1500000, "1.5 MB"}, {999999, "1000.0 KB"}, {2500000000, "2.50 GB"}, {1000000000000, "1.00 TB"}};
// NaN and negative rates read as zero. Plain bytes are rounded to whole numbers without moving to
// the next unit, so 999.6 gives 1000 B/s.
const RateCase kRates[] = {{std::numeric_limits<double>::quiet_NaN(), "0 B/s"},
                           {-3, "0 B/s"},
                           {999.4, "999 B/s"},
                           {999.6, "1000 B/s"},
                           {1234, "1.2 KB/s"},
                           {12345678, "12.3 MB/s"},
                           {3000000000, "3.00 GB/s"}};
// Seconds are rounded first, then split: 59.5 becomes 60 and shows 01:00, while 3599.4 becomes
// 3599 and stays below the hour form. Hours do not roll over into days: 90000 / 3600 = 25.
const DurationCase kDurations[] = {{59.5, "01:00"},     {3599.4, "59:59"}, {3600, "1:00:00"},
                                   {90000, "25:00:00"}, {-10, "00:00"},    {0.4, "00:00"}};

}  // namespace

TEST(ZanthByteFormatter, SizesRatesAndDurationsUnderEveryLocale) {
    auto check = [] {
        for (const auto& c : kBytes) EXPECT_EQ(fmt::format(c.bytes), c.text) << c.bytes;
        for (const auto& c : kRates) EXPECT_EQ(fmt::formatRate(c.rate), c.text) << c.rate;
        for (const auto& c : kDurations) EXPECT_EQ(fmt::formatDuration(c.seconds), c.text) << c.seconds;
    };
    check();
    underTurkishLocale(check);
}

TEST(ZanthByteFormatter, SavingsPercent) {
    // A zero first argument yields 0 instead of a division by zero. Otherwise the result is the
    // saved share, (200 - 50) / 200 = 75 %, and it goes negative when the second size is larger.
    EXPECT_EQ(fmt::savingsPercent(0, 10), 0);
    EXPECT_DOUBLE_EQ(fmt::savingsPercent(200, 50), 75);
    EXPECT_DOUBLE_EQ(fmt::savingsPercent(100, 150), -50);
}

TEST(ZanthByteFormatter, CsvFieldsCannotBecomeFormulas) {
    struct Case {
        std::string in, out;
    };
    // Fields come back quoted with inner quotes doubled. A leading =, @, tab or lone carriage
    // return also gets an apostrophe inside the quotes; a carriage return followed by a line feed
    // does not.
    for (const Case& c : std::vector<Case>{{"=SUM(A1)", "\"'=SUM(A1)\""},
                                           {"say \"hi\"", "\"say \"\"hi\"\"\""},
                                           {"", "\"\""},
                                           {"@cmd", "\"'@cmd\""},
                                           {"\tx", "\"'\tx\""},
                                           {"\rx", "\"'\rx\""},
                                           {"\r\nx", "\"\r\nx\""},
                                           {"plain", "\"plain\""}}) {
        EXPECT_EQ(fmt::csvSafeField(c.in), c.out) << c.in;
    }
}

TEST(ZanthChecksum, StreamedDigestMatchesWholeFileDigest) {
    auto dir = fetchwell::test::makeTempDir();
    fetchwell::test::writeFile(dir / "empty", "");
    EXPECT_EQ(zanth::ZanthChecksum::sha256(dir / "empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    fetchwell::test::writeFile(dir / "abc", "abc");
    EXPECT_EQ(zanth::ZanthChecksum::sha256(dir / "abc", 1),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::string big(3 * 1000 + 17, 'x');
    // The pattern repeats after 256 bytes, and 1000 is no multiple of 256, so the three 1000-byte
    // stretches differ and swapping or repeating one would change the digest. The last 17 bytes
    // leave a short remainder.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
    fetchwell::test::writeFile(dir / "big", big);
    EXPECT_EQ(zanth::ZanthChecksum::sha256(dir / "big", 1000), zanth::ZanthChecksum::sha256(dir / "big", 1 << 20));
    EXPECT_THROW(zanth::ZanthChecksum::sha256(dir / "missing"), std::system_error);
}

TEST(ZanthChecksum, PartialFingerprintSeesSizeHeadAndTailOnly) {
    auto dir = fetchwell::test::makeTempDir();
    // With a sample of 4, HEAD and TAIL are exactly what is read at the ends. Files a and b are
    // both 108 bytes and differ only in between; c is 109 bytes with the same ends.
    fetchwell::test::writeFile(dir / "a", "HEAD" + std::string(100, 'a') + "TAIL");
    fetchwell::test::writeFile(dir / "b", "HEAD" + std::string(100, 'b') + "TAIL");
    fetchwell::test::writeFile(dir / "c", "HEAD" + std::string(101, 'a') + "TAIL");
    auto fa = zanth::ZanthChecksum::partialFingerprint(dir / "a", 4);
    EXPECT_EQ(fa, zanth::ZanthChecksum::partialFingerprint(dir / "b", 4)) << "the middle must not count";
    EXPECT_NE(fa, zanth::ZanthChecksum::partialFingerprint(dir / "c", 4)) << "the size must count";
    EXPECT_EQ(fa.size(), 64u);
    // A file no larger than the sample is fed once.
    fetchwell::test::writeFile(dir / "small", "xy");
    EXPECT_EQ(zanth::ZanthChecksum::partialFingerprint(dir / "small", 8).size(), 64u);
    EXPECT_THROW(zanth::ZanthChecksum::partialFingerprint(dir / "missing", 4), std::system_error);
}

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
    // The lengths cover each remainder modulo 3, hence two, one or no padding signs. The last
    // entry needs its explicit length because it starts with a zero byte, and it produces both /
    // and +.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\xFF\xFE", 3), "AP/+"},
    };
    for (const auto& [bytes, encoded] : cases) {
        EXPECT_EQ(zanth::base64Encoded(bytes), encoded) << encoded;
        EXPECT_EQ(zanth::base64Decoded(encoded), bytes) << encoded;
    }
    // Several of these are a multiple of four long, such as "Zm 9" and "Zm-_", so a length check
    // alone would not reject them; alphabet and padding position must be checked too.
    for (const char* bad : {"Zg", "Zg=", "Z===", "Zg=a", "Zm9v\n", "Zm 9", "Zm9v====", "%%%%", "Zm-_"}) {
        EXPECT_EQ(zanth::base64Decoded(bad), std::nullopt) << bad;
    }
    // Longer than one piece handed to OpenSSL: the pieces join without padding between them.
    EXPECT_EQ(zanth::base64Encoded(std::string(3 * (1 << 20) + 1, '\0')), std::string(4 * (1 << 20), 'A') + "AA==");
}
