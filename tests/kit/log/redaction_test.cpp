#include <gtest/gtest.h>

#include <string>

#include "kit/log/ZanthAppLogger.h"
#include "kit/platform/FileManager.h"
#include "kit/platform/XdgDirectories.h"

using zanth::ZanthAppLogger;

namespace {

struct RedactionCase {
    const char* input;
    const char* expected;
};

TEST(RedactionTest, Table) {
    const RedactionCase cases[] = {
        // Bearer tokens: at least eight characters; the header name, the word and its space stay.
        {"Authorization: Bearer abcdefghij", "Authorization: Bearer [REDACTED]"},
        {"Authorization: Bearer abcdefg", "Authorization: Bearer abcdefg"},
        {"xBEARER\t\ta.b_c-d12 tail", "xBEARER\t\t[REDACTED] tail"},
        // Credential assignments: only the value goes; the comma and the next pair stay.
        {"password=hunter2, user=bob", "password=[REDACTED], user=bob"},
        {"PassWord : hunter2;next=1", "PassWord : [REDACTED];next=1"},
        {"access_token: abc.123 done", "access_token: [REDACTED] done"},
        {"api-key=1 apikey:2 API_KEY = 3 client_secret=4",
         "api-key=[REDACTED] apikey:[REDACTED] API_KEY = [REDACTED] "
         "client_secret=[REDACTED]"},
        // Provider keys, whole words only.
        {"key sk-abcdefghij12 end", "key [REDACTED_KEY] end"},
        {"sk-short and ask-abcdefghij12", "sk-short and ask-abcdefghij12"},
        {"k=AIzaSyA1234567890abcdef!", "k=[REDACTED_KEY]!"},
        {"AIza123456789012345 aiza12345678901234567", "AIza123456789012345 aiza12345678901234567"},
        // Quoted values, as in JSON: the quotes stay.
        {R"({"password": "hunter2", "user": "bob"})", R"({"password": "[REDACTED]", "user": "bob"})"},
        {R"({"api_key":"k-123","token":"t","secret" : "with space"})",
         R"({"api_key":"[REDACTED]","token":"[REDACTED]","secret" : "[REDACTED]"})"},
        {R"("access_token": "a\"b", "n": 1)", R"("access_token": "[REDACTED]", "n": 1)"},
        {R"(password='x y' token="")", R"(password='[REDACTED]' token="")"},
        // Basic authorisation.
        {"Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic [REDACTED]"},
        {"proxy-authorization:basic dXNlcjpwYXNz==, ok", "proxy-authorization:basic [REDACTED], ok"},
        // Cookies: values go, names and flags stay.
        {"Cookie: a=1; b=2", "Cookie: a=[REDACTED]; b=[REDACTED]"},
        {"Set-Cookie: name=value; Path=/; HttpOnly", "Set-Cookie: name=[REDACTED]; Path=[REDACTED]; HttpOnly"},
        {"sent Cookie: sid=abc to host", "sent Cookie: sid=[REDACTED] to host"},
        {R"("Cookie": "sid=abc; theme=\"dark\"")", R"("Cookie": "sid=[REDACTED]; theme=\"[REDACTED]\"")"},
        {"cookie: q=\"quoted value\"; z=1", "cookie: q=\"[REDACTED]\"; z=[REDACTED]"},
        // Nothing to mask.
        {"Downloaded 5 files to /tmp/x: tokens left 3; basic mode; cookies: on; bearer of news",
         "Downloaded 5 files to /tmp/x: tokens left 3; basic mode; cookies: on; bearer of news"},
        {"", ""},
        // Broken UTF-8 is replaced, and masking still applies.
        {"\xff password=x", "\xEF\xBF\xBD password=[REDACTED]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZanthAppLogger::redactSecrets(c.input), c.expected) << "input: " << c.input;
    }
}

TEST(RedactionTest, LoggedMessagesAreMaskedButCategoriesAreNot) {
    ZanthAppLogger logger("R", zanth::xdg::dataHome() / "redaction-test", 4096, 5, [] {
        return zanth::ZanthAppVersion{"1", "1"};
    });
    logger.warn(R"(request {"token": "abc"} with Authorization: Bearer 0123456789)", "password=category");
    auto entries = logger.recentEntries(1, zanth::ZanthLogLevel::debug);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, R"(request {"token": "[REDACTED]"} with Authorization: Bearer [REDACTED])");
    EXPECT_EQ(entries[0].category, "password=category");
}

TEST(FileManagerTest, FileUrisArePercentEncoded) {
    EXPECT_EQ(zanth::desktop::fileURIForPath("/home/u/My Logs/a#b%c?.log"),
              "file:///home/u/My%20Logs/a%23b%25c%3F.log");
    EXPECT_EQ(zanth::desktop::fileURIForPath("/tmp/\xC3\xA7/x_y-z~.1"), "file:///tmp/%C3%A7/x_y-z~.1");
    EXPECT_EQ(zanth::desktop::fileURIForPath("/a/./b/../c"), "file:///a/c");
}

}  // namespace
