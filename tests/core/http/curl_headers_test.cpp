/*
 * Checks the steps around a transfer that need no server: building request headers, choosing the
 * If-Range value, reading Content-Range, and turning curl codes and exceptions into errors and
 * messages. Requests, response heads and exceptions are made by hand and passed straight to the
 * functions, mostly as tables of input and expected result. The header tests belong together: a
 * range goes out in a request, and the Content-Range that comes back is parsed and then held
 * against that range.
 */
#include <gtest/gtest.h>

#include "core/http/ChunkedHTTPStream.h"
#include "core/http/CurlTransfer.h"
#include "core/http/DownloadMetadataProber.h"
#include "core/http/NetworkTransferError.h"

#include <curl/curl.h>

#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/model/DownloadError.h"
#include "kit/localization/ZanthLanguage.h"

namespace fetchwell {
namespace {

// Both ends of the range are inclusive, so 100 to 199 asks for 100 bytes. The tests only build
// headers from this request; nothing connects to the URL.
ChunkedHTTPStream::Request rangedRequest() {
    ChunkedHTTPStream::Request request;
    request.url = "http://127.0.0.1:1/file";
    request.range = RequestedRange{100, 199};
    return request;
}

TEST(ChunkedHTTPStreamRequestTest, CustomHeadersWinExceptTheTransfersOwnRange) {
    auto request = rangedRequest();
    request.eTag = "\"v1\"";
    // Header names ignore case, so this lower-case entry competes with the transfer's own Range.
    // If it won, the answer would start at byte 0 while the transfer expects byte 100.
    request.customHeaders = {{"range", "bytes=0-"},
                             {"If-Range", "\"other\""},
                             {"User-Agent", "Custom/2"},
                             {"Referer", "https://example.org/page?q=1"},
                             {"", "ignored"},
                             {"X-Token", "a\r\nInjected: yes"},
                             {"X-Bad\nName", "v"},
                             {"Cookie", "c=1"}};
    HTTPRequest http = ChunkedHTTPStream::makeRequest(request);
    EXPECT_EQ(http.method, "GET");
    EXPECT_EQ(http.headers.value("Range"), "bytes=100-199");
    EXPECT_EQ(http.headers.value("If-Range"), "\"v1\"");
    EXPECT_EQ(http.headers.value("User-Agent"), "Custom/2");
    EXPECT_EQ(http.headers.value("Origin"), "https://example.org");
    EXPECT_EQ(http.headers.value("Cookie"), "c=1");
    // A line break inside a value would end the header early and start a second one, here
    // "Injected: yes". The whole field is dropped, not cut at the break.
    EXPECT_FALSE(http.headers.contains("X-Token"));
    // Walking all fields also covers the entries with an empty name or a line break in the name,
    // which a lookup by name could miss.
    for (const auto& [name, value] : http.headers.fields()) {
        EXPECT_EQ(name.find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(value.find_first_of("\r\n"), std::string::npos);
        EXPECT_FALSE(name.empty());
    }
}

TEST(ChunkedHTTPStreamRequestTest, WholeBodyRequestSendsNoRangeEvenWhenAskedByACustomHeader) {
    ChunkedHTTPStream::Request request;
    request.url = "http://127.0.0.1:1/file";
    // The tag is set on purpose: If-Range has a meaning only next to a Range, so without a range
    // it must be left out as well.
    request.eTag = "\"v1\"";
    request.customHeaders = {{"Range", "bytes=500-"}};
    HTTPRequest http = ChunkedHTTPStream::makeRequest(request);
    EXPECT_FALSE(http.headers.contains("Range"));
    EXPECT_FALSE(http.headers.contains("If-Range"));
    EXPECT_EQ(http.headers.value("User-Agent"), std::string(kTransferUserAgent));

    // A range without an end leaves nothing after the dash, which asks for everything from byte
    // 500 on.
    request.range = RequestedRange{500, std::nullopt};
    EXPECT_EQ(ChunkedHTTPStream::makeRequest(request).headers.value("Range"), "bytes=500-");
}

// A weak tag promises only equivalent content, not identical bytes, so resuming on it could join
// pieces of two different versions. The date is the fallback.
TEST(ChunkedHTTPStreamRequestTest, IfRangeTakesAStrongTagElseTheDateNeverAWeakTag) {
    const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
    struct Case {
        std::optional<std::string> eTag;
        std::optional<std::string> lastModified;
        std::optional<std::string> expected;
    };
    // A tag that is empty or only spaces counts as missing and gives way to the date, and an empty
    // date counts as missing too. With neither left there is no value at all, not an empty one.
    const Case cases[] = {
        {"\"abc\"", date, "\"abc\""},
        {"W/\"abc\"", date, date},
        {"W/\"abc\"", std::nullopt, std::nullopt},
        {"", date, date},
        {"  ", std::nullopt, std::nullopt},
        {std::nullopt, "", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChunkedHTTPStream::ifRangeValue(c.eTag, c.lastModified), c.expected)
            << c.eTag.value_or("<none>") << " / " << c.lastModified.value_or("<none>");
    }
}

TEST(ChunkedHTTPStreamRequestTest, ContentRangeParsing) {
    struct Case {
        std::string text;
        std::optional<ContentRange> expected;
    };
    // The unit matches in any case and extra spaces are allowed, while "*" means an unknown total.
    // The last position is inclusive, so it must stay below the total: 0-999 fits in 1000 and
    // 0-1000 does not. The twenty-digit total does not fit in 64 bits and is refused instead of
    // wrapping round.
    const Case cases[] = {
        {"bytes 0-99/1000", ContentRange{0, 99, 1000}},
        {"BYTES  5-5/*", ContentRange{5, 5, std::nullopt}},
        {"bytes 0-999/1000", ContentRange{0, 999, 1000}},
        {"bytes 0-1000/1000", std::nullopt},  // past the end
        {"bytes 9-3/1000", std::nullopt},
        {"bytes */1000", std::nullopt},
        {"bytes -1-5/10", std::nullopt},
        {"items 0-1/2", std::nullopt},
        {"bytes 0-99", std::nullopt},
        {"bytes 0-99/99999999999999999999", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ChunkedHTTPStream::parseContentRange(c.text), c.expected) << c.text;
}

TEST(ChunkedHTTPStreamRequestTest, PartialContentMustMatchTheRangeAskedFor) {
    // Without a value the header is left out entirely, which is a different case from one that
    // cannot be parsed.
    auto head = [](std::optional<std::string> contentRange) {
        HTTPResponseHead h;
        h.statusCode = 206;
        if (contentRange) h.headers.add("Content-Range", *contentRange);
        return h;
    };
    const RequestedRange range{100, 199};
    struct Case {
        std::optional<std::string> contentRange;
        std::optional<std::int64_t> expectedTotal;
        bool matches;
    };
    // The answer must start exactly at 100 and may end early but not beyond 199: 100-149 delivers
    // 50 of the 100 bytes and still matches. Totals are compared only when both sides know one, so
    // "*" or a missing expected total passes.
    const Case cases[] = {
        {"bytes 100-199/1000", 1000, true},
        {"bytes 100-149/1000", 1000, true},  // less than asked: the rest is fetched again
        {"bytes 100-199/*", 1000, true},
        {"bytes 100-199/2000", std::nullopt, true},
        {"bytes 100-199/2000", 1000, false},  // the file changed size
        {"bytes 0-99/1000", 1000, false},
        {"bytes 101-199/1000", 1000, false},
        {"bytes 100-299/1000", 1000, false},
        {"garbage", 1000, false},
        {std::nullopt, 1000, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChunkedHTTPStream::partialContentMatches(head(c.contentRange), range, c.expectedTotal), c.matches)
            << c.contentRange.value_or("<none>");
    }
    // With no end asked for, there is no upper bound to exceed, and an answer running to the last
    // byte of the 1000 matches.
    EXPECT_TRUE(
        ChunkedHTTPStream::partialContentMatches(head("bytes 500-999/1000"), RequestedRange{500, std::nullopt}, 1000));
}

TEST(DownloadMetadataProberTest, TotalLengthFromContentRange) {
    struct Case {
        std::optional<std::string> text;
        std::optional<std::int64_t> expected;
    };
    // Only the part after the slash counts. Spaces around it are ignored, but it must be a number
    // as a whole, so "12a" gives nothing. The sign is not checked: -5 is returned as it stands, so
    // a result is not proof of a usable size.
    const Case cases[] = {
        {"bytes 0-0/1048576", 1048576}, {"bytes 0-0/ 42 ", 42},          {"bytes 0-0/*", std::nullopt},
        {"bytes 0-0", std::nullopt},    {"bytes 0-0/12a", std::nullopt}, {"bytes 0-0/-5", -5},
        {"bytes 0-0/", std::nullopt},   {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(DownloadMetadataProber::parseTotalLength(c.text), c.expected);
}

TEST(DownloadMetadataProberTest, ParseOneHead) {
    HTTPResponseHead head;
    head.statusCode = 206;
    head.url = "http://h.example/dir/file%20name.zip";
    // The total after the slash must win over the Content-Length below, which counts just the
    // single byte this answer carries.
    head.headers.add("content-range", "bytes 0-0/5000");
    head.headers.add("Content-Length", "1");
    head.headers.add("ETag", "W/\"x\"");
    head.headers.add("Content-Type", "Application/Zip; charset=binary");
    auto result = DownloadMetadataProber::parse(head, "http://fallback.example/");
    EXPECT_EQ(result.finalURL, head.url);
    EXPECT_EQ(result.suggestedFileName, "file name.zip");
    EXPECT_EQ(result.contentLength, 5000);
    // No Accept-Ranges header was added; the partial answer itself is the evidence that ranges
    // work.
    EXPECT_TRUE(result.acceptsRanges);
    // The weak tag is kept unchanged here; ifRangeValue is the place that refuses it.
    EXPECT_EQ(result.eTag, "W/\"x\"");
    EXPECT_EQ(result.mimeType, "application/zip");

    HTTPResponseHead plain;
    plain.statusCode = 200;
    plain.headers.add("Content-Length", "0");
    plain.headers.add("Accept-Ranges", "none");
    // This head has no URL, so the fallback becomes the final one. A Content-Length of 0 is
    // reported as an unknown size, not as an empty file.
    auto second = DownloadMetadataProber::parse(plain, "http://fallback.example/a.bin");
    EXPECT_EQ(second.finalURL, "http://fallback.example/a.bin");
    EXPECT_EQ(second.contentLength, std::nullopt);
    EXPECT_FALSE(second.acceptsRanges);
}

TEST(CurlFoundationTest, TransportErrorsAreSorted) {
    using Kind = NetworkTransferError::Kind;
    EXPECT_EQ(NetworkTransferError::fromCurlCode(CURLE_OPERATION_TIMEDOUT, "").kind(), Kind::timedOut);
    EXPECT_EQ(NetworkTransferError::fromCurlCode(CURLE_COULDNT_CONNECT, "").kind(), Kind::cannotConnectToHost);
    EXPECT_EQ(NetworkTransferError::fromCurlCode(CURLE_PARTIAL_FILE, "").kind(), Kind::networkConnectionLost);
    EXPECT_EQ(NetworkTransferError::fromCurlCode(CURLE_PEER_FAILED_VERIFICATION, "").kind(),
              Kind::secureConnectionFailed);
    // Curl's own detail text is passed in here, and it has to survive in what() beside the sorted
    // kind and the original code.
    auto error = NetworkTransferError::fromCurlCode(CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: x");
    EXPECT_EQ(error.kind(), Kind::cannotFindHost);
    EXPECT_EQ(error.curlCode(), CURLE_COULDNT_RESOLVE_HOST);
    EXPECT_NE(std::string(error.what()).find("Could not resolve host: x"), std::string::npos);
    EXPECT_EQ(std::string(NetworkTransferError::connectionLost().what()), "The network connection was lost.");
}

TEST(DescribeDownloadErrorTest, ATaskNeverShowsAnExceptionsInternalName) {
    const std::string memory = "Not enough memory to go on with this download.";
    const std::string internal = "An internal error stopped this download.";
    // bad_array_new_length derives from bad_alloc and so shares its message. The length_error and
    // out_of_range texts name library internals and are replaced, while a runtime_error's text is
    // shown as given.
    const std::vector<std::pair<std::exception_ptr, std::string>> cases = {
        {std::make_exception_ptr(std::bad_alloc()), memory},
        {std::make_exception_ptr(std::bad_array_new_length()), memory},
        {std::make_exception_ptr(std::length_error("basic_string::_M_create")), internal},
        {std::make_exception_ptr(std::out_of_range("vector::_M_range_check: __n (which is 5)")), internal},
        {std::make_exception_ptr(std::bad_cast()), internal},
        {std::make_exception_ptr(std::runtime_error("Disk quota exceeded")), "Disk quota exceeded"},
        {std::make_exception_ptr(DownloadError::cancelled()), "Download cancelled."},
    };
    // The calls below pass no language, so the current one has to be set first for the English
    // texts to match.
    zanth::ZanthLanguage::setCurrent(zanth::ZanthLanguage::en);
    for (const auto& [error, text] : cases) EXPECT_EQ(describeDownloadError(error), text);
}

// A file operation that fails reads as a failed write in the interface language, naming the file,
// never as the library's English text with its call and bracketed paths.
TEST(DescribeDownloadErrorTest, AFileFaultReadsInTheInterfaceLanguage) {
    namespace fs = std::filesystem;
    // The exception's what() would hold the call name and both paths in English, so the expected
    // texts can only be built from its error code and paths.
    const auto fault = [](const char* what, const char* first, const char* second, std::errc code) {
        return std::make_exception_ptr(
            fs::filesystem_error(what, fs::path(first), fs::path(second), std::make_error_code(code)));
    };
    using zanth::ZanthLanguage;
    struct Case {
        std::exception_ptr error;
        ZanthLanguage language;
        std::string text;
    };
    // With two paths the message is about the second, the destination; here it is split into the
    // name "same.bin" and the folder "/d". The denied case has an empty second path, so its
    // message names the first.
    const std::exception_ptr taken = fault("move", "/d/.A.fetchwell.part", "/d/same.bin", std::errc::file_exists);
    const std::exception_ptr denied = fault("create", "/d/.A.fetchwell.part", "", std::errc::permission_denied);
    const std::exception_ptr full = fault("move", "/d/.A.fetchwell.part", "/e/same.bin", std::errc::no_space_on_device);
    const Case cases[] = {
        {taken, ZanthLanguage::en, "Failed writing download to disk: \"same.bin\" already exists in /d"},
        {taken, ZanthLanguage::tr, "İndirilen dosya diske yazılamadı: /d klasöründe \"same.bin\" zaten var"},
        {denied, ZanthLanguage::en,
         "Failed writing download to disk: no permission to write there (/d/.A.fetchwell.part)"},
        {denied, ZanthLanguage::tr, "İndirilen dosya diske yazılamadı: oraya yazma izni yok (/d/.A.fetchwell.part)"},
        {full, ZanthLanguage::tr, "İndirilen dosya diske yazılamadı: sürücüde boş alan kalmadı (/e/same.bin)"},
    };
    // The language is passed with each call, so the result does not depend on the current language
    // that another test may have set.
    for (const Case& c : cases) EXPECT_EQ(describeDownloadError(c.error, c.language), c.text);
}

}  // namespace
}  // namespace fetchwell
