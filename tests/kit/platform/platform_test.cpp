/*
 * Tests the small platform helpers that the rest of the program builds on: folders, file writing,
 * identifiers, JSON values, numbers, text, locale, settings, queues, observers, descriptors, dates
 * and trash. Each test calls one helper directly and checks its result, often by looping over a
 * table of inputs with the expected output beside them. Several touch state of the whole process,
 * such as the environment, the locale or the shared notification center, and have to put it back
 * or later tests would see it. The settings and trash tests find their files through the same XDG
 * lookup that the first tests check.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdint>
#include <fcntl.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "kit/platform/FileIO.h"
#include "kit/platform/FreedesktopTrash.h"
#include "kit/platform/ISO8601.h"
#include "kit/platform/JsonSupport.h"
#include "kit/platform/MainQueue.h"
#include "kit/platform/NotificationCenter.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/SystemLocale.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/UniqueFd.h"
#include "kit/platform/XdgDirectories.h"
#include "kit/platform/ZanthDefaults.h"
#include "kit/platform/ZanthUUID.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using fetchwell::test::ScopedEnv;

namespace {

// Keeps only the nine permission bits, so the result compares directly with 0700 or 0600. A failed
// stat is recorded as a test failure but does not stop the caller.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

}  // namespace

// HOME is fixed to /h so that every fallback has a known answer whatever machine runs the test.
TEST(XdgDirectories, FollowTheEnvironmentOnEveryCallAndIgnoreRelativeValues) {
    ScopedEnv home("HOME", "/h");
    {
        // This setting ends with the block. The next lookup has to give another answer, which a
        // value cached on the first call could not.
        ScopedEnv data("XDG_DATA_HOME", "/custom/data");
        EXPECT_EQ(zanth::xdg::dataHome(), fs::path("/custom/data"));
    }
    ScopedEnv data("XDG_DATA_HOME", "relative/data");
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv cache("XDG_CACHE_HOME", "");
    // The other three folders fall back to a place below HOME when their variable is absent, empty
    // or relative. The runtime folder has no such fallback, so a relative value leaves it with
    // none.
    ScopedEnv runtime("XDG_RUNTIME_DIR", "rel");
    EXPECT_EQ(zanth::xdg::dataHome(), fs::path("/h/.local/share"));
    EXPECT_EQ(zanth::xdg::configHome(), fs::path("/h/.config"));
    EXPECT_EQ(zanth::xdg::cacheHome(), fs::path("/h/.cache"));
    EXPECT_FALSE(zanth::xdg::runtimeDir().has_value());
}

TEST(XdgDirectories, PrivateTemporaryDirectoryIsOwnerOnly) {
    fs::path dir = zanth::xdg::makePrivateTemporaryDirectory("fetchwell-hls-");
    EXPECT_TRUE(fs::is_directory(dir));
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // name begins with the prefix.
    EXPECT_EQ(dir.filename().string().rfind("fetchwell-hls-", 0), 0u);
    EXPECT_EQ(modeOf(dir), 0700u);
    fs::remove_all(dir);
}

TEST(FileIO, AtomicWriteReplacesWholeFilePrivatelyAndLeavesNoTemporaries) {
    // Neither "a" nor "b" exists yet, so the first write has to make the parent folders too, and
    // the mode checked below shows the inner one closed to other users.
    fs::path dir = fetchwell::test::makeTempDir() / "a" / "b";
    fs::path file = dir / "state.json";
    zanth::writeFileAtomically(file, "first");
    zanth::writeFileAtomically(file, "second, longer");
    EXPECT_EQ(fetchwell::test::readFile(file), "second, longer");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(dir), 0700u);
    int entries = 0;
    // One entry after two writes means that each temporary file was renamed into place or removed.
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1);
}

// A text given as pieces is the file whole, whatever their number or size: more pieces than one
// system call takes, empty ones among them, one long one.
TEST(FileIO, AtomicWriteOfPiecesWritesThemInOrder) {
    const fs::path dir = fetchwell::test::makeTempDir();
    std::vector<std::string> many;
    // Linux takes at most 1024 pieces in one vectored write, so 3000 need several calls. Every
    // seventh piece is empty, 429 in all, and must neither end the writing early nor shift what
    // follows.
    for (int i = 0; i < 3000; ++i) many.push_back(i % 7 == 0 ? std::string() : "piece " + std::to_string(i) + "\n");
    const std::string longPiece(3 * 1024 * 1024, 'x');
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"no pieces", {}},
        {"one empty piece", {""}},
        {"empty pieces around text", {"", "a", "", "", "bc", ""}},
        {"more pieces than one call takes", many},
        {"one long piece between short ones", {"{", longPiece, "}"}},
        {"more than one step of a told write", {"[", std::string(20 * 1024 * 1024, 'y'), longPiece, "]"}},
    };
    for (const auto& [name, pieces] : cases) {
        SCOPED_TRACE(name);
        const fs::path file = dir / "pieces.json";
        // Old content longer than some of the cases shows that a shorter text replaces it whole,
        // with no old bytes left after the end. For "no pieces" the result has to be an empty
        // file.
        zanth::writeFileAtomically(file, "old text that is longer than some of the cases");
        std::vector<std::string_view> views(pieces.begin(), pieces.end());
        zanth::writeFileAtomically(file, std::span<const std::string_view>(views));
        std::string whole;
        for (const std::string& piece : pieces) whole += piece;
        EXPECT_EQ(fetchwell::test::readFile(file), whole);
        EXPECT_EQ(modeOf(file), 0600u);

        // Told as it goes: the bytes on disk grow a step at a time up to the whole text, which
        // is told once more when flushed and once more when renamed into place.
        std::vector<std::uint64_t> told;
        // The same text is written again with a progress callback, so the file's content must not
        // depend on whether anyone listens.
        zanth::writeFileAtomically(file, std::span<const std::string_view>(views), 0600,
                                   [&](std::uint64_t bytes) { told.push_back(bytes); });
        EXPECT_EQ(fetchwell::test::readFile(file), whole);
        ASSERT_GE(told.size(), 2u);
        EXPECT_EQ(told[told.size() - 2], whole.size());
        EXPECT_EQ(told.back(), whole.size());
        // Drops the reports for the flush and the rename, leaving those made while writing. For an
        // empty text nothing may remain, since each remaining report has to exceed the one before
        // it, starting from 0.
        told.resize(told.size() - 2);
        std::uint64_t before = 0;
        for (const std::uint64_t bytes : told) {
            EXPECT_GT(bytes, before);
            // A step is at most 8 MiB. The largest case is 23 MiB and 2 bytes, so it has to be
            // reported in at least three steps.
            EXPECT_LE(bytes - before, std::uint64_t{8} << 20);
            before = bytes;
        }
        EXPECT_EQ(before, whole.size());
    }
}

TEST(FileIO, AtomicWriteFailureKeepsTheOldFile) {
    fs::path dir = fetchwell::test::makeTempDir();
    fs::path file = dir / "x.json";
    zanth::writeFileAtomically(file, "old");
    // A target that is a non-empty folder cannot be replaced.
    fs::path blocked = dir / "blocked";
    fs::create_directories(blocked / "inside");
    // The new content can be written to a temporary file, but a rename cannot put a file over a
    // non-empty folder, so the failure comes late, when there is something to clean up.
    EXPECT_THROW(zanth::writeFileAtomically(blocked, "new"), std::system_error);
    EXPECT_EQ(fetchwell::test::readFile(file), "old");
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++entries;
    // The two entries are x.json and the blocked folder; a third would be the temporary file of
    // the failed write.
    EXPECT_EQ(entries, 2) << "temporary file left behind";
}

// The two readers differ on a missing file: one returns nothing, the other throws with the
// system's error code. The last check gives the first reader a folder, which also counts as no
// file.
TEST(FileIO, ReadErrorsAreReported) {
    fs::path missing = fetchwell::test::makeTempDir() / "missing";
    EXPECT_FALSE(zanth::readFileIfPresent(missing).has_value());
    try {
        zanth::readFileContents(missing);
        FAIL();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
    }
    EXPECT_FALSE(zanth::readFileIfPresent(missing.parent_path()).has_value());
}

TEST(ZanthUUID, TextIsUpperCaseAndParsingTakesEitherCase) {
    auto id = zanth::ZanthUUID::random();
    std::string text = id.uuidString();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text, zanth::text::uppercased(text));
    // In the 8-4-4-4-12 layout, index 14 is the first digit of the third group, which holds the
    // version; 4 marks a random identifier.
    EXPECT_EQ(text[14], '4');
    EXPECT_EQ(zanth::ZanthUUID::parse(zanth::text::lowercased(text)), id);
    EXPECT_NE(zanth::ZanthUUID::random(), id);

    auto main = zanth::ZanthUUID::parse("00000000-0000-4000-8000-000000000001");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->uuidString(), "00000000-0000-4000-8000-000000000001");
    // In order: empty, one digit short, one digit too many, a wrong separator, a digit that is not
    // hexadecimal, and braces around an otherwise good text.
    for (const char* bad : {"", "00000000-0000-4000-8000-00000000000", "00000000-0000-4000-8000-0000000000011",
                            "00000000+0000-4000-8000-000000000001", "0000000g-0000-4000-8000-000000000001",
                            "{00000000-0000-4000-8000-000000000001}"}) {
        EXPECT_FALSE(zanth::ZanthUUID::parse(bad)) << bad;
    }
}

// Identifiers come from a pool read ahead from the kernel: a forked child must not hand out what
// its parent hands out next, nor two threads one and the same.
TEST(ZanthUUID, NoTwoProcessesOrThreadsHandOutOneIdentifier) {
    (void)zanth::ZanthUUID::random();  // the pool is part-used when the child is forked
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    constexpr int kEach = 8;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it does not run on into the remaining tests or repeat the
    // parent's exit handlers and buffered output. Its eight texts come to 288 bytes, which fit in
    // the pipe, so it can finish before the parent reads.
    if (child == 0) {
        for (int i = 0; i < kEach; ++i) {
            const std::string text = zanth::ZanthUUID::random().uuidString();
            if (::write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::set<std::string> seen;
    for (int i = 0; i < kEach; ++i) seen.insert(zanth::ZanthUUID::random().uuidString());
    std::string fromChild;
    char buffer[512];
    // The read returns 0 only when no write end is open in any process. That is why the parent
    // closes its own first; with it open, this loop would wait forever.
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        fromChild.append(buffer, static_cast<std::size_t>(got));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(fromChild.size(), 36u * kEach);
    // The child's output has no separators, so it is cut every 36 characters. Inserting a text
    // already in the set reports false, which exposes one that both processes handed out.
    for (int i = 0; i < kEach; ++i)
        EXPECT_TRUE(seen.insert(fromChild.substr(36u * i, 36)).second) << "shared with the child";

    // Each thread fills a vector of its own, so the test needs no lock and only the identifier
    // source is shared. The outer vector is sized beforehand and does not grow, which keeps the
    // references held by the threads valid.
    std::vector<std::vector<zanth::ZanthUUID>> made(4);
    std::vector<std::thread> threads;
    for (auto& mine : made)
        threads.emplace_back([&mine] {
            for (int i = 0; i < 2000; ++i) mine.push_back(zanth::ZanthUUID::random());
        });
    for (auto& t : threads) t.join();
    std::set<std::string> all;
    for (const auto& mine : made)
        for (const auto& id : mine) all.insert(id.uuidString());
    // Four threads make 2000 each; a duplicate would collapse in the set and bring the size below
    // 8000.
    EXPECT_EQ(all.size(), 8000u);
}

TEST(JsonSupport, DumpSortsKeysEscapesSlashesAndSurvivesBadUtf8) {
    zanth::json::Json j = {{"z", 1}, {"a", "http://x/y"}, {"m", {{"b", true}, {"a", nullptr}}}};
    EXPECT_EQ(zanth::json::dump(j), R"({"a":"http://x/y","m":{"a":null,"b":true},"z":1})");
    EXPECT_EQ(zanth::json::dump(j, {.pretty = false, .escapeSlashes = true}),
              R"({"a":"http:\/\/x\/y","m":{"a":null,"b":true},"z":1})");
    EXPECT_NE(zanth::json::dump(j, {.pretty = true}).find("\n  \"a\""), std::string::npos);
    // The byte 0xFF cannot occur in UTF-8. Text from outside may still hold it, and dumping such a
    // value must not throw.
    zanth::json::Json bad = std::string("ok\xff");
    EXPECT_NO_THROW(zanth::json::dump(bad));
    EXPECT_THROW(zanth::json::parse("{\"a\":"), zanth::json::JsonReadError);
}

TEST(JsonSupport, DatesAreSecondsSince2001) {
    using namespace std::chrono;
    // 978307200 is the Unix time of 2001-01-01T00:00:00Z, the zero point of stored dates. Earlier
    // moments are negative, so -1.0 is the last second of 2000.
    auto unix2001 = system_clock::time_point(seconds(978307200));
    EXPECT_DOUBLE_EQ(zanth::json::secondsSinceReferenceDate(unix2001 + milliseconds(1500)), 1.5);
    EXPECT_EQ(zanth::json::dateFromReferenceSeconds(-1.0), unix2001 - seconds(1));
    // 1e300 seconds is far beyond what a time_point can hold. The test asks only that such a value
    // does not throw, not which date it gives.
    EXPECT_NO_THROW(zanth::json::dateFromReferenceSeconds(1e300));
}

TEST(JsonSupport, IntegerConversionsAreCheckedAndFieldReadersTellStrictFromLenient) {
    using zanth::json::integerValue;
    using zanth::json::Json;
    EXPECT_EQ(integerValue<std::int64_t>(Json(5.0)), 5);
    EXPECT_FALSE(integerValue<std::int64_t>(Json(1.5)));
    EXPECT_FALSE(integerValue<std::int64_t>(Json(1e300)));
    // This is 2 to the 63rd, one more than the largest int64. A double holds it exactly, so a
    // range check that compares against the maximum converted to double would let it through.
    EXPECT_FALSE(integerValue<std::int64_t>(Json(9223372036854775808.0)));
    EXPECT_FALSE(integerValue<std::int32_t>(Json(std::int64_t{1} << 40)));
    EXPECT_FALSE(integerValue<std::uint32_t>(Json(-1)));
    EXPECT_FALSE(integerValue<std::int64_t>(Json(std::uint64_t{1} << 63)));
    EXPECT_FALSE(integerValue<std::int64_t>(Json("5")));
    EXPECT_FALSE(integerValue<std::int64_t>(Json(true)));
    // The smallest int64 is spelled as a subtraction because 9223372036854775808 alone does not
    // fit a signed 64-bit literal.
    EXPECT_EQ(integerValue<std::int64_t>(Json(-9223372036854775807LL - 1)), INT64_MIN);

    Json obj = {{"name", "x"}, {"count", 3}, {"flag", "yes"}, {"gone", nullptr}};
    std::string name = "default";
    // A lenient read leaves the target as it was when the key is missing or null. A value of the
    // wrong type still throws, as "yes" does for a Boolean below.
    zanth::json::readLenient(obj, "missing", name);
    EXPECT_EQ(name, "default");
    zanth::json::readLenient(obj, "gone", name);
    EXPECT_EQ(name, "default");
    zanth::json::readLenient(obj, "name", name);
    EXPECT_EQ(name, "x");
    bool flag = false;
    EXPECT_THROW(zanth::json::readLenient(obj, "flag", flag), zanth::json::JsonReadError);
    EXPECT_THROW(zanth::json::readRequired<std::int64_t>(obj, "missing"), zanth::json::JsonReadError);
    EXPECT_EQ(zanth::json::readRequired<std::int64_t>(obj, "count"), 3);

    // Starting from 9 shows that an optional read clears its target on null, where a lenient read
    // would have kept it.
    std::optional<std::int64_t> opt = 9;
    zanth::json::readOptional(obj, "gone", opt);
    EXPECT_FALSE(opt);
    Json out = Json::object();
    zanth::json::writeOptional(out, "absent", opt);
    EXPECT_TRUE(out.empty()) << "an absent optional must have no key";
}

TEST(NumberFormat, IgnoresTheProcessLocale) {
    // The returned text belongs to the C library and may be overwritten by the next setlocale
    // call, so it is copied before the locale changes.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    std::string saved = previous ? previous : "C";
    if (std::setlocale(LC_ALL, "tr_TR.UTF-8") == nullptr) GTEST_SKIP() << "tr_TR.UTF-8 locale not installed";
    // Turkish writes a decimal comma and groups thousands with dots, so a formatter that followed
    // the locale would give "1,5". The C++ global locale is set as well because streams take
    // theirs from it.
    std::locale::global(std::locale("tr_TR.UTF-8"));
    EXPECT_EQ(zanth::number::formatFixed(1.5, 1), "1.5");
    EXPECT_EQ(zanth::number::formatFixed(1234567.891, 2), "1234567.89");
    EXPECT_EQ(zanth::number::formatInteger(-1234567), "-1234567");
    EXPECT_EQ(zanth::number::parseDouble("2.25"), 2.25);
    // The order matters: making the classic locale global also sets the C locale to "C", so the
    // saved C locale has to be restored after it.
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(NumberFormat, RoundingParsingAndPadding) {
    EXPECT_EQ(zanth::number::formatFixed(0.25, 1), "0.2");  // like printf: the exact binary value, ties to even
    // 2.5 lies exactly between 2 and 3 and goes to the even 2 when formatted. roundToInt64 below
    // uses another rule, half away from zero, and gives 3 for the same number.
    EXPECT_EQ(zanth::number::formatFixed(2.5, 0), "2");
    EXPECT_EQ(zanth::number::formatZeroPadded(7, 3), "007");
    EXPECT_EQ(zanth::number::formatZeroPadded(1234, 2), "1234");
    EXPECT_EQ(zanth::number::parseInt64("+42"), 42);
    EXPECT_EQ(zanth::number::parseInt64("-0"), 0);
    // A single plus sign is accepted, but not alone or before another sign. Blanks and trailing
    // letters are refused, and the last text is one above the largest int64.
    for (const char* bad : {"", "+", "+-1", "1a", " 1", "9223372036854775808"}) {
        EXPECT_FALSE(zanth::number::parseInt64(bad)) << bad;
    }
    EXPECT_EQ(zanth::number::roundToInt64(2.5), 3);
    EXPECT_EQ(zanth::number::roundToInt64(-2.5), -3);
    EXPECT_FALSE(zanth::number::roundToInt64(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(zanth::number::exactInt64(1.5));
    EXPECT_EQ(zanth::number::exactInt64(-3.0), -3);
}

// A share reads 100% only when whole: short of it by any amount it stops just below.
TEST(NumberFormat, ProgressPercentReadsWholeOnlyForTheWhole) {
    // Ordinary rounding would turn 0.99999997 into 100.0% and 0.996 without decimals into 100%;
    // here they stop at 99.9% and 99%. Values above 1 read as whole, and negative values and NaN
    // as zero.
    const struct Case {
        double fraction;
        int decimals;
        const char* text;
    } cases[] = {
        {0.0, 1, "0.0%"},  {0.044, 1, "4.4%"},        {0.9994, 1, "99.9%"},      {0.99999997, 1, "99.9%"},
        {0.996, 0, "99%"}, {1.0, 1, "100.0%"},        {1.0, 0, "100%"},          {1.5, 1, "100.0%"},
        {-0.2, 1, "0.0%"}, {std::nan(""), 1, "0.0%"}, {0.99999997, 2, "99.99%"}, {0.5, 0, "50%"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zanth::number::formatProgressPercent(c.fraction, c.decimals), c.text) << c.fraction;
    }
}

TEST(UnicodeText, TrimCaseAndGraphemes) {
    // The no-break space U+00A0 and the line separator U+2028 are trimmed too, which a check for
    // ASCII blanks would miss.
    EXPECT_EQ(zanth::text::trimWhitespaceAndNewlines(" \t\n\u00A0 tr \u2028\r\n"), "tr");
    EXPECT_EQ(zanth::text::trimWhitespaceAndNewlines("   "), "");
    EXPECT_EQ(zanth::text::lowercased("İSTANBUL My App"), "i̇stanbul my app");
    EXPECT_EQ(zanth::text::lowercased("SYSTEM"), "system");
    EXPECT_TRUE(zanth::text::equalsIgnoringCase("ZH-HANS", "zh-Hans"));
    // "é" as e + combining accent and a flag are one character each.
    std::string s = "e\u0301\U0001F1F9\U0001F1F7ab";
    // The four are the accented e, the flag, a and b, though the text holds six code points.
    // Prefix and suffix cut between these units, so a letter keeps its accent and a flag both of
    // its halves.
    EXPECT_EQ(zanth::text::graphemeCount(s), 4u);
    EXPECT_EQ(zanth::text::graphemePrefix(s, 2), "e\u0301\U0001F1F9\U0001F1F7");
    EXPECT_EQ(zanth::text::graphemeSuffix(s, 3), "\U0001F1F9\U0001F1F7ab");
    EXPECT_EQ(zanth::text::graphemePrefix(s, 10), s);
    EXPECT_EQ(zanth::text::graphemeCount(""), 0u);
}

TEST(UnicodeText, NamesMatchWhateverTheirCaseOrComposition) {
    using zanth::text::namesMatch;
    // These two differ in case and composition, which matching ignores, and also in the dotless i,
    // which it does not. That last difference alone makes the comparison below false.
    const std::string composed = "Gece \u00C7ekimi";          // Ç as one character
    const std::string decomposed = "gece C\u0327ek\u0131mi";  // C + combining cedilla, dotless i
    EXPECT_TRUE(namesMatch("Gece \u00C7ekimi", "gece c\u0327ekimi"));
    EXPECT_TRUE(namesMatch("R\u00C9SUM\u00C9", "re\u0301sume\u0301"));
    EXPECT_TRUE(namesMatch("Stra\u00DFe", "STRASSE"));
    EXPECT_TRUE(namesMatch("\u212Bngstr\u00F6m", "\u00E5ngstro\u0308m"));  // the Angstrom sign is an A with ring
    EXPECT_FALSE(namesMatch(composed, decomposed));                        // a dotless i is another letter
    EXPECT_FALSE(namesMatch("Night", "Nights"));
    // The key is the lower-case, composed form, so an accent typed as a separate mark ends up as
    // the single character é.
    EXPECT_EQ(zanth::text::nameMatchKey("Re\u0301sume\u0301"), "r\u00E9sum\u00E9");
}

TEST(UnicodeText, ComposingLeavesPlainTextAndJoinsMarksWithTheirLetters) {
    // Composing leaves case alone, unlike the match key: the capital A with its ring stays a
    // capital.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain-name_01.bin", "plain-name_01.bin"},
        {"cafe\u0301.png", "caf\u00E9.png"},
        {"caf\u00E9.png", "caf\u00E9.png"},
        {"A\u030A and e\u0301", "\u00C5 and \u00E9"},
        {"\u212Bngstr\u00F6m", "\u00C5ngstr\u00F6m"},  // the Angstrom sign is composed to its letter
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(zanth::text::composed(text), expected) << text;
}

TEST(UnicodeText, Utf8ValidityLossyDecodingAndUnfinishedTails) {
    EXPECT_TRUE(zanth::text::isValidUtf8("Türkçe"));
    EXPECT_FALSE(zanth::text::isValidUtf8("\xC3"));
    // The literal is split because a hexadecimal escape takes every hex digit that follows, and
    // the b would become part of it. The single bad byte turns into one replacement character.
    EXPECT_EQ(zanth::text::decodeUtf8Lossy("a\xFF"
                                           "b"),
              "a\uFFFD"
              "b");
    struct Case {
        std::string bytes;
        std::size_t tail;
    };
    // The tail counts the bytes at the end that more input could still complete: E2 82 lacks one
    // byte of three, F0 9F 98 one of four. Bytes that no continuation can repair give 0, so a
    // reader holding back the tail does not wait for them in vain.
    for (const Case& c : std::vector<Case>{{"abc", 0},
                                           {"a\xC3", 1},
                                           {"a\xE2\x82", 2},
                                           {"a\xF0\x9F\x98", 3},
                                           {"a\xE2\x82\xAC", 0},
                                           {"a\xFF", 0},
                                           {"a\xE0\x80", 0},  // overlong, can never finish
                                           {"\x80\x80", 0}}) {
        EXPECT_EQ(zanth::text::incompleteUtf8Tail(c.bytes), c.tail) << c.bytes;
    }
}

TEST(UnicodeText, PercentDecodingGivesBytesOnceAndRefusesBrokenEscapes) {
    using zanth::text::percentDecodedBytes;
    // "%2541" decodes to "%41" and stops there; a second pass would turn it into "A" and change
    // what the sender wrote.
    EXPECT_EQ(percentDecodedBytes("a%20b%2541"), std::optional<std::string>("a b%41"));
    EXPECT_EQ(percentDecodedBytes("%ff%C3%bc"), std::optional<std::string>("\xFF\xC3\xBC"));  // any bytes
    for (const char* broken : {"%", "%4", "%G1", "a%2"}) EXPECT_FALSE(percentDecodedBytes(broken)) << broken;
}

TEST(UnicodeText, PercentEncodingKeepsOnlyUnreservedAndAskedBytesAndRoundTrips) {
    using zanth::text::percentEncoded;
    EXPECT_EQ(percentEncoded("aZ09-._~ /?&=%"), "aZ09-._~%20%2F%3F%26%3D%25");
    // The second argument names further bytes to keep, here the slash, so a whole path can be
    // encoded without losing its separators.
    EXPECT_EQ(percentEncoded("/a b/\xC3\xA7", "/"), "/a%20b/%C3%A7");
    // The length is given because the text starts with a zero byte; built from the pointer alone,
    // the string would be empty.
    const std::string anyBytes("\x00\x7F\xFF/%", 5);
    EXPECT_EQ(zanth::text::percentDecodedBytes(percentEncoded(anyBytes)), anyBytes);
}

TEST(UnicodeText, CategoriesAndCodePointWalk) {
    // More than letters and the digits 0 to 9 count: the list has an Arabic digit, a Roman numeral
    // character and the fraction one half. A combining accent by itself does not.
    for (char32_t c : {U'a', U'Z', U'\u00E7', U'\u4E2D', U'7', U'\u0663', U'\u2167', U'\u00BD'}) {
        EXPECT_TRUE(zanth::text::isLetterOrNumber(c)) << static_cast<std::uint32_t>(c);
    }
    for (char32_t c : {U'_', U'-', U' ', U'\u0301', U'\U0001F600'}) {
        EXPECT_FALSE(zanth::text::isLetterOrNumber(c)) << static_cast<std::uint32_t>(c);
    }
    for (char32_t c : {U'\0', U'\n', U'\x7F', U'\u0085', U'\u200B', U'\u202E', U'\uFEFF'}) {
        EXPECT_TRUE(zanth::text::isControlOrFormat(c)) << static_cast<std::uint32_t>(c);
    }
    // The line separator U+2028 has a Unicode category of its own, so it is neither control nor
    // format, although it breaks lines.
    for (char32_t c : {U'a', U' ', U'\u00A0', U'\u2028', U'\u0301'}) {
        EXPECT_FALSE(zanth::text::isControlOrFormat(c)) << static_cast<std::uint32_t>(c);
    }

    // A bad byte and a truncated sequence each come back empty and are stepped over.
    std::string s = "a\u00E7\xFF\U0001F600\xE2\x82";
    std::vector<std::optional<char32_t>> walked;
    std::vector<std::size_t> offsets;
    // The loop has no step of its own: nextCodePoint has to move i forward on every call, bad
    // bytes included, or it would not end.
    for (std::size_t i = 0; i < s.size();) {
        walked.push_back(zanth::text::nextCodePoint(s, i));
        offsets.push_back(i);
    }
    EXPECT_EQ(walked,
              (std::vector<std::optional<char32_t>>{U'a', U'\u00E7', std::nullopt, U'\U0001F600', std::nullopt}));
    // The widths are 1 for a, 2 for ç, 1 for the bad byte, 4 for the emoji and 2 for the cut
    // sequence, which is stepped over as one piece.
    EXPECT_EQ(offsets, (std::vector<std::size_t>{1, 3, 4, 8, 10}));

    // Every length of encoding, at both ends of its range, walks back to the same code point.
    for (char32_t c : {U'\0', U'\x7F', U'\u0080', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000', U'\U0010FFFF'}) {
        std::string bytes;
        zanth::text::appendUtf8(bytes, c);
        const std::size_t expected = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        EXPECT_EQ(bytes.size(), expected) << static_cast<std::uint32_t>(c);
        std::size_t i = 0;
        EXPECT_EQ(zanth::text::nextCodePoint(bytes, i), c) << static_cast<std::uint32_t>(c);
        EXPECT_EQ(i, bytes.size());
    }
    std::string mixed = "a";
    zanth::text::appendUtf8(mixed, U'\u00E7');
    zanth::text::appendUtf8(mixed, U'\U0001F600');
    EXPECT_EQ(mixed, "a\u00E7\U0001F600");
}

// The language is passed in, so the order does not hang on the machine's locale. Chinese sorts
// before Croatian because their first difference is h against r.
TEST(UnicodeText, CollationIsCaseInsensitiveAndLocalized) {
    EXPECT_EQ(zanth::text::localizedCaseInsensitiveCompare("arabic", "Arabic", "en"), 0);
    EXPECT_LT(zanth::text::localizedCaseInsensitiveCompare("Norwegian Bokmål", "Persian", "en"), 0);
    EXPECT_LT(zanth::text::localizedCaseInsensitiveCompare("Chinese (Traditional)", "Croatian", "en"), 0);
}

TEST(SystemLocale, PreferredLanguagesFromTheEnvironment) {
    struct Case {
        std::optional<std::string> language, lcAll, lcMessages, lang;
        std::vector<std::string> expected;
    };
    // LC_ALL wins over LC_MESSAGES, which wins over LANG. The LANGUAGE list comes ahead of the
    // winner, which is added at its end. Encoding and modifier are cut off, so "de_AT.UTF-8@euro"
    // gives "de-AT". With the locale "C" the list is ignored and nothing is preferred.
    std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt, "de_AT.UTF-8@euro", {"de-AT"}},
        {"fil_PH:de_AT", std::nullopt, std::nullopt, "en_US.UTF-8", {"fil-PH", "de-AT", "en-US"}},
        {std::nullopt, "tr_TR.UTF-8", "fr_FR.UTF-8", "en_US.UTF-8", {"tr-TR"}},
        {std::nullopt, std::nullopt, "fr_FR.UTF-8", "en_US.UTF-8", {"fr-FR"}},
        {"de", std::nullopt, std::nullopt, "C", {}},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        // All four variables are set in every round, so neither the machine's own settings nor the
        // previous case can leak into the result.
        ScopedEnv a("LANGUAGE", c.language), b("LC_ALL", c.lcAll), d("LC_MESSAGES", c.lcMessages), e("LANG", c.lang);
        EXPECT_EQ(zanth::system_locale::preferredLanguageTags(), c.expected) << c.lang.value_or("-");
    }
}

TEST(ZanthDefaults, StoresPerApplicationAndToleratesDamagedFiles) {
    zanth::ZanthDefaults defaults("DefaultsTestApp");
    EXPECT_FALSE(defaults.string("k"));
    defaults.set("k", "v");
    defaults.set("b", true);
    EXPECT_EQ(defaults.string("k"), "v");
    EXPECT_EQ(defaults.boolean("b"), true);
    EXPECT_FALSE(defaults.string("b")) << "a Boolean is not a string";
    EXPECT_EQ(defaults.fileURL(), zanth::xdg::configHome() / "DefaultsTestApp" / "defaults.json");
    EXPECT_EQ(modeOf(defaults.fileURL()), 0600u);
    // Each application name has its own file, so a key stored under one is not seen under the
    // other.
    zanth::ZanthDefaults other("OtherApp");
    EXPECT_FALSE(other.string("k"));

    defaults.remove("k");
    EXPECT_FALSE(defaults.string("k"));
    EXPECT_EQ(defaults.boolean("b"), true);

    // The file is damaged behind the back of an object already in use. It then reads as holding no
    // values, and the next set has to succeed and leave a file that can be read again.
    fetchwell::test::writeFile(defaults.fileURL(), "{not json");
    EXPECT_FALSE(defaults.boolean("b"));
    defaults.set("k", "again");
    EXPECT_EQ(defaults.string("k"), "again");
}

TEST(MainQueue, ManualQueueRunsPostedWorkInOrderOnPump) {
    zanth::ManualMainQueue q;
    std::vector<int> seen;
    q.post([&] { seen.push_back(1); });
    q.post([&] {
        seen.push_back(2);
        q.post([&] { seen.push_back(3); });
    });
    EXPECT_TRUE(seen.empty());
    // The third task is posted while the second runs, and the same pump call still runs it. A task
    // that kept reposting itself would therefore keep this call busy.
    EXPECT_EQ(q.pump(), 3u);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(q.pending(), 0u);
}

TEST(NotificationCenter, DeliversByNameSynchronouslyAndStopsAfterRemoval) {
    // The center is shared by the whole process while the observer refers to local variables, so
    // it has to be removed before the test returns.
    auto& center = zanth::ZanthNotificationCenter::shared();
    int hits = 0;
    std::string last;
    auto token = center.addObserver("com.example.a", [&](const zanth::ZanthNotification& n) {
        ++hits;
        // The cast demands exactly the posted type. Posting a bare literal would store a character
        // pointer and make this throw, which is why the posts wrap their text in std::string.
        last = std::any_cast<std::string>(n.object);
    });
    center.post("com.example.b", std::string("ignored"));
    center.post("com.example.a", std::string("fr"));
    EXPECT_EQ(hits, 1);
    EXPECT_EQ(last, "fr");
    center.removeObserver(token);
    center.post("com.example.a", std::string("de"));
    EXPECT_EQ(hits, 1);
}

TEST(NotificationCenter, ObserverMayUnsubscribeItselfWhileBeingNotified) {
    zanth::ObserverList<int> list;
    std::atomic<int> calls{0};
    zanth::ObserverList<int>::Token self = 0;
    // The token is known only once subscribe returns, so the callback captures the variable by
    // reference and reads it later, when notified. The list has to cope with losing an entry while
    // it is calling that entry.
    self = list.subscribe([&](const int&) {
        ++calls;
        list.unsubscribe(self);
    });
    list.notify(1);
    list.notify(2);
    EXPECT_EQ(calls.load(), 1);
}

TEST(NotificationCenter, DistributedPostWithoutASessionBusDoesNothing) {
    // The address names a socket that does not exist, so no bus can be reached. The post has to
    // report this with false instead of throwing.
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    EXPECT_FALSE(zanth::distributed::post("com.morrowvane.languageDidChange", "fr"));
}

TEST(JsonSupport, CodecsForUuidsDatesListsAndMaps) {
    using zanth::json::Json;
    Json obj = {{"id", "00000000-0000-4000-8000-00000000000a"},
                {"when", 1.5},
                {"tags", {"a", "b"}},
                {"counts", {{"x", 1}, {"y", 2}}},
                {"badList", {"a", 1}},
                {"badId", "nope"}};
    zanth::ZanthUUID id;
    zanth::json::readLenient(obj, "id", id);
    // The identifier was stored with a lower-case a and comes back in upper case, the one form
    // that is written.
    EXPECT_EQ(id.uuidString(), "00000000-0000-4000-8000-00000000000A");
    std::optional<zanth::json::SystemTime> when;
    zanth::json::readOptional(obj, "when", when);
    ASSERT_TRUE(when);
    EXPECT_DOUBLE_EQ(zanth::json::secondsSinceReferenceDate(*when), 1.5);
    std::vector<std::string> tags;
    zanth::json::readLenient(obj, "tags", tags);
    EXPECT_EQ(tags, (std::vector<std::string>{"a", "b"}));
    std::map<std::string, std::int64_t> counts;
    zanth::json::readLenient(obj, "counts", counts);
    EXPECT_EQ(counts.at("y"), 2);
    // One element of the wrong type fails the whole list. The encode check below still finds "a"
    // and "b", so a failed read leaves the target as it was; the same holds for the identifier.
    EXPECT_THROW(zanth::json::readLenient(obj, "badList", tags), zanth::json::JsonReadError);
    EXPECT_THROW(zanth::json::readLenient(obj, "badId", id), zanth::json::JsonReadError);
    EXPECT_EQ(zanth::json::encode(tags), Json({"a", "b"}));
    EXPECT_EQ(zanth::json::encode(id), Json("00000000-0000-4000-8000-00000000000A"));
}

TEST(UniqueFd, ClosesExactlyOnceAndHandsOwnershipOn) {
    // Asking for a descriptor's flags fails once it is closed. The system reuses closed numbers,
    // so this is reliable only while nothing opens another descriptor between the close and the
    // check.
    auto isOpen = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    {
        zanth::UniqueFd first(ends[0]);
        zanth::UniqueFd second(std::move(first));
        EXPECT_FALSE(first.valid());
        EXPECT_EQ(second.get(), ends[0]);
        zanth::UniqueFd third;
        third = std::move(second);
        // After two moves only the third object owns the descriptor. The end of the block destroys
        // all three, and the emptied ones must not close it.
        EXPECT_TRUE(isOpen(ends[0]));
    }
    EXPECT_FALSE(isOpen(ends[0]));

    zanth::UniqueFd kept(ends[1]);
    // Releasing gives the number back without closing it, so until the reset below hands it to
    // kept again, nothing would close it.
    const int raw = kept.release();
    EXPECT_FALSE(kept);
    EXPECT_TRUE(isOpen(raw));
    kept.reset(raw);
    EXPECT_EQ(kept.close(), 0);
    EXPECT_FALSE(isOpen(raw));
    EXPECT_EQ(kept.close(), 0);  // nothing held: nothing closed twice
}

TEST(ISO8601, OneFormatterInThreeStylesAndOneParser) {
    using namespace std::chrono;
    namespace iso = zanth::iso8601;
    const auto t = sys_days{2024y / 2 / 29} + 3h + 4min + 58s;
    // Fractions are cut, not rounded: 58.999 seconds stays 58, so a formatted time does not lie in
    // the future of the real one.
    EXPECT_EQ(iso::formatUTC(t + 999ms), "2024-02-29T03:04:58Z");
    EXPECT_EQ(iso::formatUTC(t + 7ms, iso::Style::extendedMilliseconds), "2024-02-29T03:04:58.007Z");
    EXPECT_EQ(iso::formatUTC(t + 999ms, iso::Style::basic), "20240229T030458Z");
    // Before 1970 the count is negative, here half a second below zero. Cutting toward zero would
    // give 1970-01-01T00:00:00Z, so the formatter has to round down.
    EXPECT_EQ(iso::formatUTC(sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 500ms), "1969-12-31T23:59:59Z");

    EXPECT_EQ(iso::parse("2024-02-29T03:04:58Z"), t);
    // The offset is subtracted to reach UTC: 05:04:58 at +02:00 is 03:04:58Z, and 00:04:58 at
    // -03:00 is the same moment.
    EXPECT_EQ(iso::parse("2024-02-29T05:04:58+02:00"), t);
    EXPECT_EQ(iso::parse("2024-02-29T00:04:58-03:00"), t);
    for (const char* bad :
         {"2024-02-29T23:59:58.5Z", "2023-02-29T00:00:00Z", "2024-02-29 23:59:58Z", "2024-02-29T24:00:00Z",
          "2024-02-29T23:59:58", "2024-2-29T23:59:58Z", "", "2024-02-29T23:59:58z", "9999-12-31T23:59:59Z",
          "0001-01-01T00:00:00Z", "2024-02-29T23:59:58+0200", "20240229T235958Z",
          "\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x94-02-29T23:59:58Z"}) {
        EXPECT_FALSE(iso::parse(bad)) << bad;
    }
    // With a clock that counts 64-bit nanoseconds, time points reach only from 1677 to 2262. These
    // years fall outside, so they are refused by default and become the nearest limit when
    // clamping is asked for.
    EXPECT_EQ(iso::parse("9999-12-31T23:59:59Z", iso::OutOfRange::clamp), system_clock::time_point::max());
    EXPECT_EQ(iso::parse("0001-01-01T00:00:00Z", iso::OutOfRange::clamp), system_clock::time_point::min());
}

TEST(FreedesktopTrash, MovesUnderAFreeNameWithItsInfoAndLeavesNothingForAMissingFile) {
    const fs::path folder = fetchwell::test::makeTempDir("trash");
    const fs::path trash = zanth::xdg::dataHome() / "Trash";
    // The same name is trashed twice, so the second file has to take another: the number goes
    // before the extension, giving "a b 2.txt". The names expected below hold only if the trash
    // had no "a b.txt" to begin with.
    for (const char* content : {"first", "second"}) {
        fetchwell::test::writeFile(folder / "a b.txt", content);
        ASSERT_TRUE(zanth::trash::moveToTrash(folder / "a b.txt"));
        EXPECT_FALSE(fs::exists(folder / "a b.txt"));
    }
    EXPECT_EQ(fetchwell::test::readFile(trash / "files" / "a b.txt"), "first");
    EXPECT_EQ(fetchwell::test::readFile(trash / "files" / "a b 2.txt"), "second");
    const std::string info = fetchwell::test::readFile(trash / "info" / "a b 2.txt.trashinfo");
    // The info file is named after the stored file, but its Path line keeps the original place,
    // with the blank encoded and the slashes kept. Only the start is compared, since the deletion
    // time varies.
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + zanth::text::percentEncoded((folder / "a b.txt").string(), "/") +
                             "\nDeletionDate=",
                         0),
              0u);
    EXPECT_EQ(modeOf(trash), 0700u);

    EXPECT_FALSE(zanth::trash::moveToTrash(folder / "missing.txt"));
    // No info file may stay behind for a file that was not moved, or the trash would list an entry
    // without content.
    EXPECT_FALSE(fs::exists(trash / "info" / "missing.txt.trashinfo"));
}
