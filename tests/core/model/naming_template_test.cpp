/*
 * Checks how a download's file name is built from a template, both for direct files and as a
 * yt-dlp output template, and how a clash with a file already in the folder is settled. Tests that
 * print dates fix the zone with LocalZone first and then pass a fixed instant from utc(), so
 * neither the machine's zone nor its clock affects the result. The conflict tests work on real
 * files in temporary folders, because the outcome depends on what is on disk.
 */
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/model/FileConflictPolicy.h"
#include "core/model/FileNamingTemplate.h"
#include "core/model/SmartFolderRouter.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using fetchwell::FileConflictPolicy;
using fetchwell::FileNamingTemplate;

namespace {

// Fixes the local time zone for the test; a POSIX TZ text needs no time-zone database.
class LocalZone {
public:
    // env_ sets TZ before the body runs. The C library may keep the zone it read earlier until
    // tzset() reads TZ again.
    explicit LocalZone(const char* tz) : env_("TZ", std::string(tz)) { tzset(); }

private:
    // Destroyed after env_, so the restored TZ is the one applied.
    struct Reapply {
        ~Reapply() { tzset(); }
    } reapply_;
    // Must stay the last member: members are destroyed in reverse order, so TZ is put back first
    // and ~Reapply then loads it.
    fetchwell::test::ScopedEnv env_;
};

std::chrono::system_clock::time_point utc(int year, int month, int day, int hour, int minute) {
    std::tm parts{};
    // tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    // timegm reads the fields as UTC whatever TZ says; mktime would shift them by the zone
    // LocalZone has set.
    return std::chrono::system_clock::from_time_t(timegm(&parts));
}

}  // namespace

TEST(NamingPresets, ListAndLabels) {
    const auto& presets = FileNamingTemplate::presets();
    // Stops the test here on a shorter list, since the lines below index up to 3.
    ASSERT_EQ(presets.size(), 4u);
    EXPECT_EQ(presets[0].id, "default");
    EXPECT_EQ(presets[0].templateText, "");
    EXPECT_EQ(presets[3].templateText, "{uploader} - {title} [{resolution}]");
    EXPECT_EQ(presets[1].label(zanth::ZanthLanguage::tr), "Tarih + Dosya ({date}_{filename})");
    // Equal addresses show that both calls return the same list, not a new one each time.
    EXPECT_EQ(&presets, &FileNamingTemplate::presets());
}

TEST(RenderDirectFileName, Table) {
    LocalZone zone("UTC0");
    // Month, day, hour and minute are all below ten, so a missing leading zero would show.
    const auto march5 = utc(2024, 3, 5, 9, 7);
    const std::optional<std::string> mirror = std::string("https://Files.Mirror/dl/x");
    struct Case {
        std::string templateText;
        std::string original;
        std::optional<std::string> url;
        std::string expected;
    };
    // The original extension is added unless the rendered name already ends in it, ignoring case:
    // {name}.jpg for photo.JPG stays photo.jpg. For clip.mp4 the uploader falls back to the host
    // in lower case, the title to "clip", and the empty resolution goes with its brackets, giving
    // "files.mirror - clip" plus ".mp4". When nothing usable is left the name becomes
    // download.bin, and the extension rule still applies: x.mkv gives download.bin.mkv, x.bin just
    // download.bin.
    const std::vector<Case> cases{
        {"{date}_{filename}", "report.pdf", mirror, "2024-03-05_report.pdf"},
        {"{host}_{filename}", "report.pdf", mirror, "files.mirror_report.pdf"},
        {"{host}_{filename}", "report.pdf", std::nullopt, "download_report.pdf"},
        {"{uploader} - {title} [{resolution}]", "clip.mp4", mirror, "files.mirror - clip.mp4"},
        {"{name}", "archive.tar.gz", mirror, "archive.tar.gz"},
        {"{name}.{ext}", "photo.JPG", mirror, "photo.JPG"},
        {"{name}.jpg", "photo.JPG", mirror, "photo.jpg"},
        {"{time}", "a.txt", mirror, "0907.txt"},
        {"{foo}", "a.txt", mirror, "{foo}.txt"},
        {"  ", "a:b*.txt", mirror, "a:b*.txt"},
        {"({playlist_index}) {name}", "README", mirror, "README"},
        {"../{name}/..", "x.txt", mirror, "download.bin.txt"},
        {"{resolution}", "x.bin", mirror, "download.bin"},
        {"{resolution}", "x.mkv", mirror, "download.bin.mkv"},
        // A value is never expanded again: a file name holding a token keeps it as text.
        {"{filename}", "{date}.txt", mirror, "{date}.txt"},
        // An extension from outside cannot add a folder.
        {"{date}", "a./../../etc", std::nullopt, "etc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileNamingTemplate::renderDirectFileName(c.templateText, c.original, c.url, march5), c.expected)
            << c.templateText << " / " << c.original;
    }
}

TEST(RenderDirectFileName, UsesLocalTimeWithFixedDigits) {
    LocalZone zone("XYZ-9");  // nine hours east of UTC
    // 20:07 UTC is 05:07 the next day in this zone, so using UTC by mistake would get both the
    // date and the time wrong.
    const auto evening = utc(2024, 3, 4, 20, 7);
    EXPECT_EQ(FileNamingTemplate::renderDirectFileName("{date} {time}", "f.txt", std::nullopt, evening),
              "2024-03-05 0507.txt");
}

TEST(YtDlpOutputTemplate, Translation) {
    LocalZone zone("XYZ-9");  // nine hours east of UTC
    const auto evening = utc(2024, 3, 4, 20, 7);
    // A literal percent sign is doubled so that yt-dlp prints it instead of reading a field. Text
    // after "|" is what yt-dlp uses when the field has no value, and .120B cuts the title to 120
    // bytes. The slash, the backslash and the ".." in the third row each become one underscore.
    // The extension field is added only where the template does not already end in it, and a blank
    // template gives no value at all.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"{uploader} - {title} [{resolution}]",
         "%(uploader,channel|Unknown)s - %(title).120B [%(height,resolution|best)s].%(ext)s"},
        {"{title}.{ext}", "%(title).120B.%(ext)s"},
        {"a/b\\..c", "a_b__c.%(ext)s"},
        {"   ", std::nullopt},
        // The video's upload date, else the day the task was named; the time it was named.
        {"{date}_{time}_{host}", "%(upload_date>%Y-%m-%d|2024-03-05)s_0507_%(extractor_key)s.%(ext)s"},
        {"{playlist_index} {name}", "%(playlist_index|00)s %(title).120B.%(ext)s"},
        // Outside text cannot add fields or conversions of its own.
        {"%(id)s {title}", "%%(id)s %(title).120B.%(ext)s"},
        {"100% {title}", "100%% %(title).120B.%(ext)s"},
        {"%(ext)s", "%%(ext)s.%(ext)s"},
        {"{foo}", "{foo}.%(ext)s"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(FileNamingTemplate::ytDlpOutputTemplate(input, evening), expected) << input;
    }
}

TEST(FileConflictPolicy, CasesAndLabels) {
    EXPECT_EQ(zanth::parseEnum<FileConflictPolicy>("skipIfExists"), FileConflictPolicy::skipIfExists);
    // Parsing is case-sensitive, so a stored value must match the enumerator's exact spelling.
    EXPECT_FALSE(zanth::parseEnum<FileConflictPolicy>("SkipIfExists").has_value());
    EXPECT_FALSE(zanth::parseEnum<FileConflictPolicy>("rename").has_value());
    auto all = zanth::allEnumCases<FileConflictPolicy>();
    EXPECT_EQ(all[0], FileConflictPolicy::renameWithNumber);
    EXPECT_EQ(fetchwell::label(FileConflictPolicy::overwrite, zanth::ZanthLanguage::en), "Overwrite Existing File");
    EXPECT_EQ(fetchwell::label(FileConflictPolicy::skipIfExists, zanth::ZanthLanguage::tr), "Dosya Varsa Atla");
}

TEST(FileConflictPolicy, ResolvesDestinations) {
    const fs::path dir = fetchwell::test::makeTempDir("conflict");
    using R = FileNamingTemplate::ResolvedFile;
    // Runs while the folder is still empty: with no clash, each policy must return the plain path
    // and no skip.
    for (auto policy : zanth::allEnumCases<FileConflictPolicy>()) {
        EXPECT_EQ(FileNamingTemplate::resolveDestinationFileURL(dir, "a.txt", policy), (R{dir / "a.txt", false}));
    }
    // From here on the name is taken, so the policies part ways. The flag in the result is true
    // only when the download is to be skipped.
    fetchwell::test::writeFile(dir / "a.txt", "old");
    EXPECT_EQ(FileNamingTemplate::resolveDestinationFileURL(dir, "a.txt", FileConflictPolicy::renameWithNumber),
              (R{dir / "a (1).txt", false}));
    EXPECT_EQ(FileNamingTemplate::resolveDestinationFileURL(dir, "a.txt", FileConflictPolicy::overwrite),
              (R{dir / "a.txt", false}));
    EXPECT_EQ(FileNamingTemplate::resolveDestinationFileURL(dir, "a.txt", FileConflictPolicy::skipIfExists),
              (R{dir / "a.txt", true}));
    // The name is made safe before it is joined to the folder.
    EXPECT_EQ(FileNamingTemplate::resolveDestinationFileURL(dir, "../../a.txt", FileConflictPolicy::overwrite),
              (R{dir / "a.txt", false}));
}

// Names that differ only in composition are one name; names that only look alike, or differ in
// case, are other names.
TEST(FileConflictPolicy, NamesDifferingOnlyInCompositionAreOneName) {
    // The same visible name in different bytes: one code point for the accented letter here, a
    // plain e followed by a combining accent below.
    const std::string composed = "caf\u00E9.txt";
    const std::string decomposed = "cafe\u0301.txt";
    struct Case {
        const char* what;
        std::string existing;
        std::string asked;
        // Decides all four expectations in the loop.
        bool sameName;
    };
    const Case cases[] = {
        {"composed there, decomposed asked", composed, decomposed, true},
        {"decomposed there, composed asked", decomposed, composed, true},
        {"the same spelling", composed, composed, true},
        {"capitals", composed, "CAF\u00C9.txt", false},
        {"plain letters", composed, "cafe.txt", false},
        {"a Cyrillic look-alike", "cafe.txt", "caf\u0435.txt", false},
        {"a compatibility form", "file.txt", "\uFB01le.txt", false},
    };
    using R = FileNamingTemplate::ResolvedFile;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each row, or a file left by an earlier row could count as a clash.
        const fs::path dir = fetchwell::test::makeTempDir("composition");
        fetchwell::test::writeFile(dir / c.existing, "old");
        // For one name in two spellings, skip and overwrite must return the path as it is spelled
        // on disk; the asked spelling could create a second file beside it.
        const fs::path there = dir / (c.sameName ? c.existing : c.asked);
        const fs::path asked = dir / c.asked;
        // Drops the four characters of ".txt", which each asked name ends in. The numbered name
        // keeps the asked spelling, not the one on disk.
        const std::string stem = c.asked.substr(0, c.asked.size() - 4);
        EXPECT_EQ(FileNamingTemplate::resolveDestinationFileURL(dir, c.asked, FileConflictPolicy::renameWithNumber),
                  (R{c.sameName ? dir / (stem + " (1).txt") : asked, false}));
        EXPECT_EQ(FileNamingTemplate::resolveDestinationFileURL(dir, c.asked, FileConflictPolicy::skipIfExists),
                  (R{there, c.sameName}));
        EXPECT_EQ(FileNamingTemplate::resolveDestinationFileURL(dir, c.asked, FileConflictPolicy::overwrite),
                  (R{there, false}));
        // The router must agree with the resolver about what is taken. For the rows with a
        // different name this also shows that the three calls above created no file at the asked
        // path.
        EXPECT_EQ(fetchwell::SmartFolderRouter::isNameTaken(asked), c.sameName);
    }
}
