#include "kit/log/ZanthAppLogger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "kit/platform/JsonSupport.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/XdgDirectories.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace std::string_literals;
using zanth::ZanthAppLogger;
using zanth::ZanthAppVersion;
using zanth::ZanthLogEntry;
using zanth::ZanthLogLevel;

namespace {

std::vector<std::string> fileLines(const fs::path& path) {
    std::vector<std::string> lines;
    std::string contents = fetchwell::test::readFile(path);
    std::size_t start = 0;
    while (start < contents.size()) {
        std::size_t nl = contents.find('\n', start);
        if (nl == std::string::npos) nl = contents.size();
        lines.push_back(contents.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

unsigned modeOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

ZanthLogEntry makeEntry(ZanthLogLevel level, std::string message) {
    ZanthLogEntry e;
    e.id = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    e.timestamp = "2026-01-02T03:04:05.678Z";
    e.level = level;
    e.category = "lifecycle";
    e.message = std::move(message);
    e.version = "1.5.0";
    e.build = "100";
    return e;
}

std::string line(const ZanthLogEntry& e) {
    return zanth::json::dump(e.toJson(), {.pretty = false, .escapeSlashes = true}) + "\n";
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = fetchwell::test::makeTempDir("logs") / "logs"; }

    ZanthAppLogger make(std::uint64_t maxBytes = 4096, std::int64_t rotated = 5) {
        return ZanthAppLogger("Test App", dir_, maxBytes, rotated, [] { return ZanthAppVersion{"2.1.0", "77"}; });
    }

    fs::path dir_;
};

TEST(ZanthLogLevelTest, TextsLabelsAndOrder) {
    const char* texts[] = {"debug", "info", "warn", "error"};
    const char* labels[] = {"DEBUG", "INFO", "WARN", "ERROR"};
    for (std::size_t i = 0; i < 4; ++i) {
        auto level = zanth::allLogLevels()[i];
        EXPECT_EQ(zanth::toString(level), texts[i]);
        EXPECT_EQ(zanth::label(level), labels[i]);
        EXPECT_EQ(zanth::logLevelFromString(texts[i]), level);
        if (i > 0) {
            EXPECT_LT(zanth::allLogLevels()[i - 1], level);
        }
    }
    for (const char* bad : {"Debug", "WARN", "warning", "", " info"}) {
        EXPECT_EQ(zanth::logLevelFromString(bad), std::nullopt) << bad;
    }
}

TEST(ZanthLogEntryTest, DecodingIsStrict) {
    auto good = makeEntry(ZanthLogLevel::warn, "m").toJson();
    EXPECT_EQ(ZanthLogEntry::fromJson(good), makeEntry(ZanthLogLevel::warn, "m"));
    for (const char* key : {"id", "timestamp", "level", "category", "message", "version", "build"}) {
        auto missing = good;
        missing.erase(key);
        EXPECT_THROW(ZanthLogEntry::fromJson(missing), zanth::json::JsonReadError) << key;
        auto number = good;
        number[key] = 1;
        EXPECT_THROW(ZanthLogEntry::fromJson(number), zanth::json::JsonReadError) << key;
    }
    auto badLevel = good;
    badLevel["level"] = "WARN";
    EXPECT_THROW(ZanthLogEntry::fromJson(badLevel), zanth::json::JsonReadError);
}

TEST_F(LoggerTest, InitClampsLimitsAndCreatesNothing) {
    ZanthAppLogger a("A", dir_, 0, 0);
    EXPECT_EQ(a.maxFileBytes(), 4096u);
    EXPECT_EQ(a.maxRotatedFiles(), 1);
    ZanthAppLogger b("A", dir_, 4095, -3);
    EXPECT_EQ(b.maxFileBytes(), 4096u);
    EXPECT_EQ(b.maxRotatedFiles(), 1);
    ZanthAppLogger c("A", dir_, 4097, 2);
    EXPECT_EQ(c.maxFileBytes(), 4097u);
    EXPECT_EQ(c.maxRotatedFiles(), 2);
    EXPECT_FALSE(fs::exists(dir_));
}

TEST(ZanthAppLoggerDefaultsTest, FirstWriteMakesPrivateFolderAndFileNamedAfterTheApp) {
    ZanthAppLogger logger("My App", std::nullopt, 4096, 5, [] { return ZanthAppVersion{"1.5.0", "100"}; });
    const fs::path appFolder = zanth::xdg::dataHome() / "Morrowvane" / "My App";
    EXPECT_EQ(logger.logDirectoryURL(), appFolder / "logs");
    EXPECT_EQ(logger.currentLogFileURL(), appFolder / "logs" / "my-app.log");
    EXPECT_EQ(logger.osLogSubsystem(), "com.morrowvane.my-app");

    logger.info("saved to https://example.com/a\nsecond line", "lifecycle");
    EXPECT_EQ(modeOf(zanth::xdg::dataHome() / "Morrowvane"), 0700u);
    EXPECT_EQ(modeOf(appFolder), 0700u);
    EXPECT_EQ(modeOf(appFolder / "logs"), 0700u);
    EXPECT_EQ(modeOf(logger.currentLogFileURL()), 0600u);

    logger.error("second", "lifecycle");
    EXPECT_EQ(modeOf(logger.currentLogFileURL()), 0600u);
    auto lines = fileLines(logger.currentLogFileURL());
    ASSERT_EQ(lines.size(), 2u);
    std::regex shape(
        R"(\{"build":"100","category":"lifecycle","id":"[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-)"
        R"([0-9A-F]{12}","level":"info","message":"saved to https:\\/\\/example.com\\/a\\nsecond line",)"
        R"("timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z","version":"1.5.0"\})");
    EXPECT_TRUE(std::regex_match(lines[0], shape)) << lines[0];
    EXPECT_EQ(logger.recentEntries(10, ZanthLogLevel::debug)[0].message, "second");
}

TEST_F(LoggerTest, VersionProviderIsAskedAtEveryCall) {
    std::atomic<int> calls{0};
    ZanthAppLogger logger("V", dir_, 4096, 5, [&] {
        int n = ++calls;
        return ZanthAppVersion{"1." + std::to_string(n) + ".0", std::to_string(n)};
    });
    logger.info("a", "c");
    logger.info("b", "c");
    auto entries = logger.recentEntries(5, ZanthLogLevel::debug);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(entries[0].version, "1.2.0");
    EXPECT_EQ(entries[1].build, "1");
}

TEST_F(LoggerTest, RotatesWhenTheFileHasReachedTheThreshold) {
    auto logger = make(4096, 5);
    fs::create_directories(dir_);
    const auto current = logger.currentLogFileURL();

    // One byte short: appended.
    fetchwell::test::writeFile(current, std::string(4094, 'x') + "\n");
    logger.info("appended", "c");
    EXPECT_FALSE(fs::exists(dir_ / "test-app.log.1"));
    EXPECT_EQ(fileLines(current).size(), 2u);
    EXPECT_EQ(logger.recentEntries(10, ZanthLogLevel::debug).at(0).message, "appended");

    // Exactly at the threshold: rotated before the entry is written.
    fetchwell::test::writeFile(current, std::string(4096, 'y'));
    logger.info("fresh", "c");
    EXPECT_EQ(fetchwell::test::readFile(dir_ / "test-app.log.1"), std::string(4096, 'y'));
    auto entries = logger.recentEntries(10, ZanthLogLevel::debug);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "fresh");
}

TEST_F(LoggerTest, RotationShiftsTheChainAcrossGaps) {
    auto logger = make(4096, 5);
    fs::create_directories(dir_);
    const auto current = logger.currentLogFileURL();
    auto copy = [&](int k) { return dir_ / ("test-app.log." + std::to_string(k)); };
    fetchwell::test::writeFile(current, std::string(5000, 'c'));
    fetchwell::test::writeFile(copy(1), "one");
    fetchwell::test::writeFile(copy(3), "three");
    fetchwell::test::writeFile(copy(4), "four");
    fetchwell::test::writeFile(copy(5), "five");

    logger.warn("new", "c");

    EXPECT_EQ(fetchwell::test::readFile(copy(1)), std::string(5000, 'c'));
    EXPECT_EQ(fetchwell::test::readFile(copy(2)), "one");
    EXPECT_FALSE(fs::exists(copy(3)));
    EXPECT_EQ(fetchwell::test::readFile(copy(4)), "three");
    EXPECT_EQ(fetchwell::test::readFile(copy(5)), "four");
    EXPECT_FALSE(fs::exists(copy(6)));
    EXPECT_EQ(fileLines(current).size(), 1u);
}

TEST_F(LoggerTest, SingleRotatedCopyIsReplaced) {
    auto logger = make(4096, 0);
    logger.info("old entry", "c");
    fetchwell::test::writeFile(dir_ / "test-app.log.1", "previous copy");
    {
        // Grow the current file past the threshold with real entries.
        std::string filler = fetchwell::test::readFile(logger.currentLogFileURL());
        while (filler.size() < 4096) filler += line(makeEntry(ZanthLogLevel::info, "old entry"));
        fetchwell::test::writeFile(logger.currentLogFileURL(), filler);
    }
    logger.info("after rotation", "c");
    EXPECT_FALSE(fs::exists(dir_ / "test-app.log.2"));
    EXPECT_NE(fetchwell::test::readFile(dir_ / "test-app.log.1").find("old entry"), std::string::npos);
    auto entries = logger.recentEntries(100, ZanthLogLevel::debug);
    ASSERT_EQ(entries.size(), 1u);  // rotated entries are never read back
    EXPECT_EQ(entries[0].message, "after rotation");
}

TEST_F(LoggerTest, RecentEntriesSkipBadLinesNewestFirstAndFilterByLevel) {
    auto logger = make();
    fs::create_directories(dir_);
    std::string contents =
        line(makeEntry(ZanthLogLevel::debug, "one")) + "not json at all\n" +
        R"({"build":"1","category":"c","id":"x","level":"fatal","message":"m","timestamp":"t","version":"1"})"
        "\n\n" +
        line(makeEntry(ZanthLogLevel::warn, "two")) + "{\"truncated\":\n" +
        line(makeEntry(ZanthLogLevel::error, "three")) + line(makeEntry(ZanthLogLevel::info, "four"));
    fetchwell::test::writeFile(logger.currentLogFileURL(), contents);

    auto messages = [](const std::vector<ZanthLogEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.message);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(messages(logger.recentEntries(10, ZanthLogLevel::debug)), (V{"four", "three", "two", "one"}));
    EXPECT_EQ(messages(logger.recentEntries(10, ZanthLogLevel::warn)), (V{"three", "two"}));
    EXPECT_EQ(messages(logger.recentEntries(2, ZanthLogLevel::debug)), (V{"four", "three"}));
    EXPECT_TRUE(logger.recentEntries(0, ZanthLogLevel::debug).empty());
}

TEST_F(LoggerTest, ExportIsOldestFirstPlainText) {
    auto logger = make();
    EXPECT_EQ(logger.exportPlainText(250, ZanthLogLevel::debug), "");
    fs::create_directories(dir_);
    fetchwell::test::writeFile(logger.currentLogFileURL(), line(makeEntry(ZanthLogLevel::info, "first")) +
                                                               line(makeEntry(ZanthLogLevel::error, "second")));
    EXPECT_EQ(logger.exportPlainText(250, ZanthLogLevel::debug),
              "[2026-01-02T03:04:05.678Z] [INFO] [v1.5.0#100] [lifecycle] first\n"
              "[2026-01-02T03:04:05.678Z] [ERROR] [v1.5.0#100] [lifecycle] second");
    EXPECT_EQ(logger.exportPlainText(1, ZanthLogLevel::debug),
              "[2026-01-02T03:04:05.678Z] [ERROR] [v1.5.0#100] [lifecycle] second");
}

TEST_F(LoggerTest, ClearRemovesEveryFileButKeepsTheFolder) {
    auto logger = make(4096, 3);
    logger.info("x", "c");
    for (int k = 1; k <= 3; ++k) fetchwell::test::writeFile(dir_ / ("test-app.log." + std::to_string(k)), "r");
    logger.clear();
    EXPECT_TRUE(fs::is_directory(dir_));
    EXPECT_TRUE(fs::is_empty(dir_));
    logger.clear();  // nothing left to delete: still quiet
    logger.info("again", "c");
    EXPECT_EQ(logger.recentEntries(5, ZanthLogLevel::debug).size(), 1u);
}

TEST_F(LoggerTest, OversizedAndBinaryMessagesStayOneSafeLine) {
    auto logger = make(1 << 20, 5);
    std::string binary = "bad \xff\xfe bytes\r\nnext\0line\t\"quoted\" \\ /"s;
    std::string huge;
    while (huge.size() < 300 * 1024) huge += "\xE2\x82\xAC";  // three-byte characters
    huge += "\xC3";                                           // and a broken tail

    logger.info(binary, "c");
    logger.info(huge, "c");
    logger.info("after", "c");

    auto lines = fileLines(logger.currentLogFileURL());
    ASSERT_EQ(lines.size(), 3u);
    auto entries = logger.recentEntries(10, ZanthLogLevel::debug);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].message, "after");
    EXPECT_EQ(entries[2].message, "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes\r\nnext\0line\t\"quoted\" \\ /"s);

    const std::string& cut = entries[1].message;
    EXPECT_TRUE(zanth::text::isValidUtf8(cut));
    EXPECT_LE(cut.size(), ZanthAppLogger::kMaxMessageBytes + 64);
    EXPECT_GE(cut.size(), ZanthAppLogger::kMaxMessageBytes - 3);
    EXPECT_NE(cut.find("truncated"), std::string::npos);
    EXPECT_EQ(cut.compare(0, 3, "\xE2\x82\xAC"), 0);
    EXPECT_LT(fs::file_size(logger.currentLogFileURL()), 70u * 1024);
}

TEST_F(LoggerTest, WriteFailureIsReportedOnStandardErrorOnly) {
    auto blocker = fetchwell::test::makeTempDir("blocked") / "file";
    fetchwell::test::writeFile(blocker, "not a folder");
    ZanthAppLogger logger("Broken", blocker / "logs", 4096, 5, [] { return ZanthAppVersion{"1", "1"}; });
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(logger.error("lost", "c"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("[ZanthAppLogger:Broken] write failed: ", 0), 0u) << err;
    EXPECT_EQ(err.back(), '\n');
    EXPECT_TRUE(logger.recentEntries(5, ZanthLogLevel::debug).empty());
}

TEST(ZanthAppLoggerSharedTest, OneLoggerPerExactName) {
    auto& a = ZanthAppLogger::shared("shared-app", [] { return ZanthAppVersion{"9.9.9", "9"}; });
    auto& again = ZanthAppLogger::shared("shared-app", [] { return ZanthAppVersion{"0.0.1", "1"}; });
    auto& upper = ZanthAppLogger::shared("Shared-app");
    EXPECT_EQ(&a, &again);
    EXPECT_NE(&a, &upper);
    EXPECT_EQ(a.maxFileBytes(), 2u * 1024 * 1024);
    EXPECT_EQ(a.maxRotatedFiles(), 5);
    EXPECT_EQ(a.logDirectoryURL(), zanth::xdg::dataHome() / "Morrowvane" / "shared-app" / "logs");

    again.info("x", "c");
    EXPECT_EQ(a.recentEntries(1, ZanthLogLevel::debug).at(0).version, "9.9.9");  // the later provider was ignored

    // Two threads asking for the same new name get the same logger.
    std::atomic<ZanthAppLogger*> seen[2]{};
    std::thread t1([&] { seen[0] = &ZanthAppLogger::shared("raced"); });
    std::thread t2([&] { seen[1] = &ZanthAppLogger::shared("raced"); });
    t1.join();
    t2.join();
    EXPECT_EQ(seen[0].load(), seen[1].load());
}

TEST_F(LoggerTest, ConcurrentWritersNeverInterleave) {
    // Small files so that rotations happen while other threads write; enough copies to keep them all.
    auto logger = make(4096, 1000);
    constexpr int kThreads = 8;
    constexpr int kPerThread = 60;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < kPerThread; ++i) {
                logger.log(ZanthLogLevel::info, "thread" + std::to_string(t),
                           "message " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i), 'z'));
                if (i % 20 == 0) (void)logger.recentEntries(5, ZanthLogLevel::debug);
            }
        });
    }
    for (auto& th : threads) th.join();

    int decoded = 0;
    for (const auto& file : fs::directory_iterator(dir_)) {
        for (const auto& l : fileLines(file.path())) {
            EXPECT_NO_THROW(ZanthLogEntry::fromJson(nlohmann::json::parse(l))) << l;
            ++decoded;
        }
    }
    EXPECT_EQ(decoded, kThreads * kPerThread);
}

}  // namespace
