/*
 * Checks how a feedback note becomes a multipart HTTP upload and how the answer becomes a receipt
 * or a ZanthFeedbackError. Most tests call the static steps of ZanthFeedbackService directly with
 * a fixed boundary, so that bodies, fields and URLs can be compared exactly; the FeedbackSubmit
 * tests run submit against an address on this machine. validSubmission supplies a note that passes
 * the checks, each test spoils the part it cares about, and feedbackError turns a throw into a
 * value to inspect. The address tests also touch state beyond their own variables, namely
 * environment variables and the standard defaults, so they set or clear it before each lookup.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/cloud/ZanthFeedbackService.h"
#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/ZanthDefaults.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/RawTcpClient.h"
#include "tests/support/TestSupport.h"

namespace zanth {
namespace {

using fetchwell::test::HttpRequest;
using fetchwell::test::HttpResponse;
using fetchwell::test::ScopedEnv;
using fetchwell::test::TestHttpServer;
namespace test = fetchwell::test;

// The data is a std::string used as a byte buffer. Content with a NUL in it has to arrive as a
// std::string of explicit length, because conversion from a plain literal stops at the first NUL.
ZanthFeedbackScreenshot shot(std::string filename, std::string mimeType, std::string data) {
    ZanthFeedbackScreenshot s;
    s.filename = std::move(filename);
    s.mimeType = std::move(mimeType);
    s.data = std::move(data);
    return s;
}

ZanthFeedbackSubmission validSubmission(std::optional<std::string> baseURL = "https://feedback.test") {
    ZanthFeedbackSubmission s;
    s.appName = "Fetchwell";
    s.version = {"2.4.1", "240"};
    s.kind = ZanthFeedbackKind::bug;
    s.email = "  a@b.cd \n";
    s.senderName = " Ada ";
    s.subject = "Crash on start";
    s.message = "  It crashes when I start it.  ";
    s.language = ZanthLanguage::en;
    s.baseURL = std::move(baseURL);
    return s;
}

// Returns the first match. An empty optional means that the field is absent, which is a different
// result from a field present with an empty value.
std::optional<std::string> fieldValue(const ZanthFeedbackUpload& upload, std::string_view name) {
    for (const auto& [n, v] : upload.fields) {
        if (n == name) return v;
    }
    return std::nullopt;
}

// The error `body` throws, or nothing.
template <typename Body>
std::optional<ZanthFeedbackError> feedbackError(Body body) {
    // Only ZanthFeedbackError is turned into a value. Any other exception passes through and fails
    // the calling test, so a wrong exception type can't be mistaken for "no error".
    try {
        body();
    } catch (const ZanthFeedbackError& error) {
        return error;
    }
    return std::nullopt;
}

// --- The multipart body --------------------------------------------------------------------------

TEST(FeedbackMultipart, GoldenBytes) {
    // The explicit length of 10 keeps the NUL and the byte after it: four bytes up to "G", four
    // for the line ends and \x1a, then \0 and \x01. Without it the string would end after eight
    // bytes.
    const std::string png("\x89PNG\r\n\x1a\n\0\x01", 10);
    // The first filename holds a quote and a line break, which would end the quoted parameter or
    // the header line early; the expected header shows all three characters dropped, giving
    // "abc.png". The second file is empty and must still produce a complete part.
    std::vector<ZanthFeedbackScreenshot> shots{shot("a\"b\r\nc.png", "image/png", png),
                                               shot("x.jpg", "image/jpeg", "")};
    // The empty sender_name has to vanish entirely, with no part of its own, while the line break
    // inside the message value is kept as it is. Line breaks are a problem in part headers, not in
    // part content.
    const std::string body = ZanthFeedbackService::buildMultipartBody(
        "B0", {{"type", "bug"}, {"sender_name", ""}, {"message", "héllo\r\nthere"}}, shots);
    // png is joined as a std::string, so its NUL survives. Every part, even the empty x.jpg,
    // closes its content with \r\n before the next delimiter, which is why two bare line ends
    // stand before "--B0--".
    const std::string expected = std::string(
                                     "--B0\r\n"
                                     "Content-Disposition: form-data; name=\"type\"\r\n"
                                     "\r\n"
                                     "bug\r\n"
                                     "--B0\r\n"
                                     "Content-Disposition: form-data; name=\"message\"\r\n"
                                     "\r\n"
                                     "héllo\r\nthere\r\n"
                                     "--B0\r\n"
                                     "Content-Disposition: form-data; name=\"screenshots[]\"; filename=\"abc.png\"\r\n"
                                     "Content-Type: image/png\r\n"
                                     "\r\n") +
                                 png +
                                 "\r\n"
                                 "--B0\r\n"
                                 "Content-Disposition: form-data; name=\"screenshots[]\"; filename=\"x.jpg\"\r\n"
                                 "Content-Type: image/jpeg\r\n"
                                 "\r\n"
                                 "\r\n"
                                 "--B0--\r\n";
    EXPECT_EQ(body, expected);
    EXPECT_EQ(shots[0].filename, "a\"b\r\nc.png");  // the record keeps its own name
    // With no fields and no files, just the closing delimiter is left.
    EXPECT_EQ(ZanthFeedbackService::buildMultipartBody("B", {}, {}), "--B--\r\n");
}

TEST(FeedbackMultipart, ALineBreakInAContentTypeIsRefused) {
    for (const std::string mime : {"image/png\r\nX-Evil: 1", "image/png\n", "image/\rpng"}) {
        // The content type is refused at two levels: the body builder throws
        // std::invalid_argument, while prepareUpload reports the same input as a
        // ZanthFeedbackError with its own kind. Unlike a filename, the type isn't repaired by
        // dropping characters.
        EXPECT_THROW(ZanthFeedbackService::buildMultipartBody("B", {}, {shot("a.png", mime, "x")}),
                     std::invalid_argument)
            << mime;
        auto s = validSubmission();
        // The bad type sits on the second screenshot, so a check that looked at the first one
        // alone would not pass.
        s.screenshots = {shot("a.png", "image/png", "x"), shot("b.png", mime, "y")};
        auto error = feedbackError([&] { ZanthFeedbackService::prepareUpload(s, "B"); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), ZanthFeedbackError::Kind::invalidScreenshotType);
    }
}

// --- Checks, in their order ----------------------------------------------------------------------

TEST(FeedbackUpload, ChecksRunInOrderAndStopAtTheFirst) {
    using K = ZanthFeedbackError::Kind;
    // Exactly the permitted size; the rows that need a file one byte too large append a single "x"
    // to it.
    const std::string fits(ZanthFeedbackService::maxScreenshotBytes, 'x');
    struct Case {
        const char* name;
        std::string email;
        std::string message;
        std::vector<ZanthFeedbackScreenshot> screenshots;
        std::optional<std::string> baseURL;
        // Empty means that the submission has to be accepted.
        std::optional<K> expected;
    };
    const std::vector<ZanthFeedbackScreenshot> seven(7, shot("a.png", "image/png", "x"));
    // Rows with two faults pin the order: e-mail before message, message before screenshot count,
    // screenshot size before address. The others sit at the limits, measured after trimming: "
    // a@b.  " is eight characters raw but four trimmed, one short of the five needed, and "
    // 012345678 \n" leaves nine where ten are needed. In the accented row each character is an "e"
    // plus a combining mark, so ten characters take twenty code points.
    const std::vector<Case> cases{
        {"four characters", "a@b.", "0123456789", {}, "https://f.test", K::invalidEmail},
        {"five characters", "a@b.c", "0123456789", {}, "https://f.test", std::nullopt},
        {"no at sign", "ab.cde", "0123456789", {}, "https://f.test", K::invalidEmail},
        {"no dot", "ab@cde", "0123456789", {}, "https://f.test", K::invalidEmail},
        {"trimmed before the test", "  a@b.  ", "0123456789", {}, "https://f.test", K::invalidEmail},
        {"nine characters", "a@b.c", "  012345678 \n", {}, "https://f.test", K::messageTooShort},
        {"ten user-perceived characters",
         "a@b.c",
         "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301",
         {},
         "https://f.test",
         std::nullopt},
        {"bad e-mail with seven screenshots", "nope", "0123456789", seven, "https://f.test", K::invalidEmail},
        {"short message with seven screenshots", "a@b.c", "short", seven, "https://f.test", K::messageTooShort},
        {"six small screenshots", "a@b.c", "0123456789", std::vector(6, shot("a.png", "image/png", "x")),
         "https://f.test", K::tooManyScreenshots},
        {"exactly the size limit",
         "a@b.c",
         "0123456789",
         {shot("a.png", "image/png", fits)},
         "https://f.test",
         std::nullopt},
        {"one byte over",
         "a@b.c",
         "0123456789",
         {shot("a.png", "image/png", fits + "x")},
         "https://f.test",
         K::screenshotTooLarge},
        {"too large before a bad address",
         "a@b.c",
         "0123456789",
         {shot("a.png", "image/png", fits + "x")},
         "not a url",
         K::screenshotTooLarge},
        {"not a URL", "a@b.c", "0123456789", {}, "not a url", K::invalidEndpoint},
        {"not http", "a@b.c", "0123456789", {}, "ftp://f.test", K::invalidEndpoint},
    };
    for (const auto& c : cases) {
        auto s = validSubmission(c.baseURL);
        s.email = c.email;
        s.message = c.message;
        s.screenshots = c.screenshots;
        auto error = feedbackError([&] { ZanthFeedbackService::prepareUpload(s, "B"); });
        // The assertion has to come before the dereference, and it ends the whole test, so later
        // rows don't run once an expected error is missing. In the other branch error->what() is
        // evaluated only when the expectation fails, which is exactly when error holds a value.
        if (c.expected) {
            ASSERT_TRUE(error) << c.name;
            EXPECT_EQ(error->kind(), *c.expected) << c.name;
        } else {
            EXPECT_FALSE(error) << c.name << ": " << error->what();
        }
    }
    auto s = validSubmission();
    s.screenshots = std::vector(6, shot("a.png", "image/png", "x"));
    // number() carries the limit and not the offending amount: six screenshots were attached, yet
    // it says 5. For an oversized file it is 5 as well, there meaning megabytes, as the error
    // texts show.
    EXPECT_EQ(feedbackError([&] { ZanthFeedbackService::prepareUpload(s, "B"); })->number(), 5);
    s.screenshots = {shot("a.png", "image/png", fits + "x")};
    EXPECT_EQ(feedbackError([&] { ZanthFeedbackService::prepareUpload(s, "B"); })->number(), 5);
}

TEST(FeedbackUpload, FieldsHeadersAndTheirFallbacks) {
    auto s = validSubmission();
    auto upload = ZanthFeedbackService::prepareUpload(s, "ZanthFeedback-X");
    EXPECT_EQ(upload.url, "https://feedback.test/api/v1/feedback");
    EXPECT_EQ(upload.host, "feedback.test");
    // The comparison covers order as well as content, so adding or moving a field in prepareUpload
    // means changing this list. os_info is taken from the service because its text depends on the
    // machine running the test.
    const ZanthFeedbackFields expectedFields{
        {"type", "bug"},
        {"program_slug", "fetchwell"},
        {"program_name", "Fetchwell"},
        {"email", "a@b.cd"},
        {"sender_name", "Ada"},
        {"subject", "Crash on start"},
        {"message", "It crashes when I start it."},
        {"app_version", "2.4.1"},
        {"os_info", ZanthFeedbackService::currentOSDescription()},
        {"locale", "en"},
        {"source", "desktop_app"},
    };
    EXPECT_EQ(upload.fields, expectedFields);
    const ZanthFeedbackFields expectedHeaders{{"Content-Type", "multipart/form-data; boundary=ZanthFeedback-X"},
                                              {"Accept", "application/json"},
                                              {"User-Agent", "Morrowvane/Fetchwell ZanthKit"}};
    EXPECT_EQ(upload.headers, expectedHeaders);
    // Ties the two steps together: the upload's body has to be what the builder makes from these
    // same fields and boundary.
    EXPECT_EQ(upload.body, ZanthFeedbackService::buildMultipartBody("ZanthFeedback-X", expectedFields, {}));

    // A short subject gives way to the application and the kind's title in the note's language;
    // a blank name and a name without letters or digits leave their fields out.
    s.subject = " ok ";
    s.senderName = "  ";
    s.appName = "+++";
    s.language = ZanthLanguage::tr;
    upload = ZanthFeedbackService::prepareUpload(s, "B");
    EXPECT_EQ(fieldValue(upload, "subject"), "+++ \u2014 Hata Bildirimi");
    EXPECT_EQ(fieldValue(upload, "locale"), "tr");
    // Searching the finished body covers both ways of leaving a field out, whether it is missing
    // from the list or skipped by the builder because it is empty.
    EXPECT_EQ(upload.body.find("name=\"sender_name\""), std::string::npos);
    EXPECT_EQ(upload.body.find("name=\"program_slug\""), std::string::npos);
    // A request for a new app has a slug of its own, so the field comes back even though the name
    // "+++" still yields no slug.
    s.kind = ZanthFeedbackKind::newApp;
    EXPECT_EQ(fieldValue(ZanthFeedbackService::prepareUpload(s, "B"), "program_slug"), "new_app");
}

TEST(FeedbackService, SlugsAndTheSystemDescription) {
    // A slug keeps letters, digits and combining marks in lower case and drops everything else, so
    // "My App 2.0!" becomes "myapp20". Lower-casing reaches beyond ASCII, as the Ç below shows,
    // and a name made only of punctuation gives an empty slug.
    EXPECT_EQ(ZanthFeedbackService::normalizedAppSlug("Fetchwell"), "fetchwell");
    EXPECT_EQ(ZanthFeedbackService::normalizedAppSlug("My App 2.0!"), "myapp20");
    EXPECT_EQ(ZanthFeedbackService::normalizedAppSlug("Ça\u0301Va"), "ça\u0301va");  // marks stay
    EXPECT_EQ(ZanthFeedbackService::normalizedAppSlug("-- !"), "");
    const auto os = ZanthFeedbackService::currentOSDescription();
    // rfind with position 0 can match only at the very start, which makes it a prefix test; the
    // same idiom is used in the tests below.
    EXPECT_EQ(os.rfind("Linux ", 0), 0u) << os;
    EXPECT_EQ(os.back(), ')') << os;
}

// --- The site's address --------------------------------------------------------------------------

TEST(FeedbackAddress, OverrideEnvironmentDefaultsThenBuiltIn) {
    const std::string key = ZanthFeedbackService::baseURLDefaultsKey;
    struct Case {
        std::optional<std::string> override;
        std::optional<std::string> environment;
        std::optional<std::string> stored;
        std::string expected;
    };
    // The first source that isn't blank wins, in the order override, environment, stored default,
    // built-in. Blank counts as unset: in the second row the override is three spaces, so the
    // environment value is used, and it loses its leading tab and both trailing slashes.
    const std::vector<Case> cases{
        {" https://o.test/ \n", "https://e.test", "https://d.test", "https://o.test"},
        {"   ", "\thttps://e.test//", "https://d.test", "https://e.test"},
        {std::nullopt, " ", " https://d.test/", "https://d.test"},
        {"", std::nullopt, "\n", ZanthFeedbackService::defaultBaseURL()},
        {std::nullopt, std::nullopt, std::nullopt, ZanthFeedbackService::defaultBaseURL()},
    };
    for (const auto& c : cases) {
        ScopedEnv env(ZanthFeedbackService::baseURLEnvironmentVariable, c.environment);
        // The stored default outlives a loop pass, so a row without one has to remove it, or the
        // value from the row before would answer instead.
        if (c.stored) {
            ZanthDefaults::standard().set(key, *c.stored);
        } else {
            ZanthDefaults::standard().remove(key);
        }
        EXPECT_EQ(ZanthFeedbackService::resolvedBaseURL(c.override), c.expected) << c.expected;
    }
    // Clears the key for the tests that run later in the same process.
    ZanthDefaults::standard().remove(key);
    const auto builtIn = ZanthFeedbackService::defaultBaseURL();
    // The built-in address isn't spelled out here; it only has to use https and, like the trimmed
    // addresses above, end without a slash.
    EXPECT_EQ(builtIn.rfind("https://", 0), 0u);
    EXPECT_NE(builtIn.back(), '/');
}

TEST(FeedbackAddress, WebFormURLs) {
    ScopedEnv env(ZanthFeedbackService::baseURLEnvironmentVariable, std::nullopt);
    struct Case {
        ZanthLanguage language;
        ZanthAppVersion version;
        std::string appName;
        std::optional<std::string> base;
        std::string expectedPrefix;
        std::string expectedTail;
    };
    // The description of the system sits in the middle of the query and varies by machine, so each
    // row fixes just the start and the end. "%29" is the encoded ")" that closes that description;
    // a tail starting with it proves that nothing stands between it and the next parameter. An
    // empty version or an empty slug ("!!") leaves its parameter out, and "1 & 2" must be encoded,
    // since a bare "&" would start a new parameter.
    const std::vector<Case> cases{
        {ZanthLanguage::tr,
         {"1.2", "3"},
         "Fetchwell",
         " https://f.test/ ",
         "https://f.test/tr/geri-bildirim?type=feature&source=desktop_app&os=Linux%20",
         "&app=fetchwell&version=1.2"},
        {ZanthLanguage::ptBR,
         {"1.2", "3"},
         "Fetchwell",
         "https://f.test",
         "https://f.test/pt-BR/feedback?type=feature",
         "&app=fetchwell&version=1.2"},
        {ZanthLanguage::en,
         {"", "3"},
         "Fetchwell",
         "https://f.test",
         "https://f.test/en/feedback?",
         "%29&app=fetchwell"},
        {ZanthLanguage::en, {"1.2", "3"}, "!!", "https://f.test", "https://f.test/en/feedback?", "%29&version=1.2"},
        {ZanthLanguage::de,
         {"1 & 2", "3"},
         "Fetchwell",
         "https://f.test",
         "https://f.test/de/feedback?",
         "&version=1%20%26%202"},
    };
    for (const auto& c : cases) {
        auto url =
            ZanthFeedbackService::webFeedbackURL(c.appName, c.version, ZanthFeedbackKind::feature, c.language, c.base);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->rfind(c.expectedPrefix, 0), 0u) << *url;
        EXPECT_TRUE(url->ends_with(c.expectedTail)) << *url;
        // Covers the part that neither prefix nor tail reaches, the system description with its
        // blanks.
        EXPECT_EQ(url->find(' '), std::string::npos) << *url;
    }
    // An override that isn't blank but isn't a URL either gives no result; it doesn't fall through
    // to the next source as a blank one does.
    EXPECT_FALSE(ZanthFeedbackService::webFeedbackURL("A", {"1", "1"}, ZanthFeedbackKind::bug, ZanthLanguage::en,
                                                      "no url here"));
}

TEST(FeedbackAddress, OpenInBrowserHandsTheFormToXdgOpen) {
    const auto bin = test::makeTempDir("bin");
    const auto seen = test::makeTempDir("seen") / "url";
    // The script writes to a temporary name and then renames it within the same directory, so the
    // awaited file appears with its full content or not at all. The URL goes through '%s' because
    // its percent escapes would be read as conversions if it were the format itself.
    test::writeScript(bin / "xdg-open", "printf '%s' \"$1\" > '" + seen.string() + ".tmp' && mv '" + seen.string() +
                                            ".tmp' '" + seen.string() + "'");
    ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    ZanthFeedbackService::openInBrowser("Fetchwell", {"1.0", "1"}, ZanthFeedbackKind::bug, ZanthLanguage::tr,
                                        "https://f.test/");
    auto url = test::awaitFile(seen);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->rfind("https://f.test/tr/geri-bildirim?type=bug&source=desktop_app&os=", 0), 0u) << *url;
}

// --- Answers -------------------------------------------------------------------------------------

TEST(FeedbackAnswers, ReceiptsAndRefusals) {
    // A row sets either receipt or refusal, and the presence of receipt decides which branch of
    // the loop checks it.
    struct Case {
        int status;
        std::string body;
        std::optional<ZanthFeedbackReceipt> receipt;
        std::optional<std::string> refusal;
    };
    const std::string thanksTr = "Teşekkürler! Geri bildiriminiz alındı.";
    // Any 2xx status is a success, even with an unreadable body. Each receipt field then falls
    // back on its own: in the 299 row the code 7 isn't a string and 2.5 isn't a whole number, so
    // the default code and the passed count of 3 step in, yet the empty message is kept. For a
    // refusal an empty message is not enough, and the text becomes "HTTP 422".
    const std::vector<Case> cases{
        {201, "<html>created</html>", ZanthFeedbackReceipt{"ZANTH-FB-OK", 3, thanksTr}, std::nullopt},
        {200, "[1,2]", ZanthFeedbackReceipt{"ZANTH-FB-OK", 3, thanksTr}, std::nullopt},
        {200, R"({"reference_code":"FB-1","attachments_count":2,"message":"Got it"})",
         ZanthFeedbackReceipt{"FB-1", 2, "Got it"}, std::nullopt},
        {299, R"({"message":"","attachments_count":2.5,"reference_code":7})",
         ZanthFeedbackReceipt{"ZANTH-FB-OK", 3, ""}, std::nullopt},
        {422, R"({"message":""})", std::nullopt, "HTTP 422"},
        {422, R"({"message":"Email looks wrong"})", std::nullopt, "Email looks wrong"},
        {422, R"({"message":"<b>bold</b>"})", std::nullopt, "<b>bold</b>"},
        {500, "oops", std::nullopt, "HTTP 500"},
        {302, "{}", std::nullopt, "HTTP 302"},
    };
    for (const auto& c : cases) {
        if (c.receipt) {
            EXPECT_EQ(ZanthFeedbackService::receiptForAnswer(c.status, c.body, 3, ZanthLanguage::tr), *c.receipt)
                << c.body;
        } else {
            auto error =
                feedbackError([&] { ZanthFeedbackService::receiptForAnswer(c.status, c.body, 3, ZanthLanguage::tr); });
            ASSERT_TRUE(error) << c.body;
            EXPECT_EQ(error->kind(), ZanthFeedbackError::Kind::serverRejected);
            EXPECT_EQ(error->errorDescription(ZanthLanguage::en), *c.refusal);
        }
    }
}

TEST(FeedbackErrors, DescriptionsInBothLanguages) {
    // The number given to the error is the limit quoted in the text, and the language is chosen
    // when the description is requested, not when the error is made.
    EXPECT_EQ(ZanthFeedbackError::tooManyScreenshots(5).errorDescription(ZanthLanguage::en),
              "You can attach up to 5 screenshots.");
    EXPECT_EQ(ZanthFeedbackError::tooManyScreenshots(5).errorDescription(ZanthLanguage::tr),
              "En fazla 5 ekran görüntüsü ekleyebilirsiniz.");
    EXPECT_EQ(ZanthFeedbackError::screenshotTooLarge(5).errorDescription(ZanthLanguage::tr),
              "Her ekran görüntüsü en fazla 5 MB olabilir.");
    EXPECT_EQ(ZanthFeedbackError::networkFailure("f.test", "timed out").errorDescription(ZanthLanguage::en),
              "Could not reach f.test (timed out). You can open the feedback page in your browser instead.");
    EXPECT_EQ(ZanthFeedbackError::networkFailure("f.test", "x").errorDescription(ZanthLanguage::tr).rfind("f.test", 0),
              0u);
}

// --- Sending -------------------------------------------------------------------------------------

TEST(FeedbackSubmit, PostsTheFormAndReadsTheReceipt) {
    TestHttpServer server;
    server.setHandler("/api/v1/feedback", [](const HttpRequest&) {
        return HttpResponse::text(201, R"({"reference_code":"FB-77","attachments_count":1,"message":"Thanks"})",
                                  "application/json");
    });
    // The base has a trailing slash and a blank, so the request reaches the handler's path only if
    // submit tidies the address first.
    auto s = validSubmission(server.url("/") + " ");
    // Nine bytes, with the NUL in the middle, so a body cut at the first NUL would fail the
    // comparison at the end.
    s.screenshots = {shot("shot.png", "image/png", std::string("\x89PNG\0data", 9))};
    const auto receipt = ZanthFeedbackService::submit(s);
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas.
    EXPECT_EQ(receipt, (ZanthFeedbackReceipt{"FB-77", 1, "Thanks"}));

    auto log = server.requestsFor("/api/v1/feedback");
    // Has to be an assertion, because log[0] is read next; it also shows that the form was posted
    // once.
    ASSERT_EQ(log.size(), 1u);
    const auto& request = log[0].request;
    EXPECT_EQ(request.method, "POST");
    const auto contentType = request.header("Content-Type").value_or("");
    const std::string prefix = "multipart/form-data; boundary=ZanthFeedback-";
    ASSERT_EQ(contentType.rfind(prefix, 0), 0u) << contentType;
    // Steps back over the 14 characters of "ZanthFeedback-", since that word is part of the
    // boundary and not just of the header text. The whole boundary is then 14 + 36 = 50
    // characters.
    const std::string boundary = contentType.substr(prefix.size() - std::string("ZanthFeedback-").size());
    EXPECT_EQ(boundary.size(), 14u + 36u);
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), "Morrowvane/Fetchwell ZanthKit");
    // submit picks its own boundary, so the expected body can only be rebuilt by reading the
    // boundary from the request and running prepareUpload again with it.
    const auto expected = ZanthFeedbackService::prepareUpload(s, boundary);
    EXPECT_EQ(request.body, expected.body);
}

TEST(FeedbackSubmit, AnOverlongReplyIsReadNoFurtherThanTheCap) {
    TestHttpServer server;
    // Valid JSON only when read whole: the cap cuts it, so the defaults fill the receipt.
    const std::string body = R"({"reference_code":"FULL","message":")" + std::string(200 * 1024, 'a') + "\"}";
    server.setHandler("/api/v1/feedback", [&](const HttpRequest&) { return HttpResponse::text(201, body); });
    const auto receipt = ZanthFeedbackService::submit(validSubmission(server.url("/")));
    // "FULL" here would mean that the whole reply had been read. The cut reply still counts as a
    // success because of its 201 status, and the default message is in English, the language of
    // validSubmission.
    EXPECT_EQ(receipt.referenceCode, "ZANTH-FB-OK");
    EXPECT_EQ(receipt.message, "Thank you! Your feedback has been received.");
}

TEST(FeedbackSubmit, AHeldLoopbackPortNamesTheHostThatWasTried) {
    // Has to stay alive until submit has returned, as the address being tried belongs to it.
    const test::HeldLoopbackPort closed;
    const std::string base = closed.url("");

    auto error = feedbackError([&] { ZanthFeedbackService::submit(validSubmission(base)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ZanthFeedbackError::Kind::networkFailure);
    // The host is reported without its port, although the address that was tried includes one.
    EXPECT_EQ(error->host(), "127.0.0.1");
    // The wording of the reason isn't fixed here; it only has to be present, so the description
    // below is checked just up to its opening bracket.
    EXPECT_FALSE(error->text().empty());
    const auto text = error->errorDescription(ZanthLanguage::en);
    EXPECT_EQ(text.rfind("Could not reach 127.0.0.1 (", 0), 0u) << text;
}

}  // namespace
}  // namespace zanth
