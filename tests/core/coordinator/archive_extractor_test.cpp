/*
 * Exercises ArchiveAutoExtractor on archives that each test builds in a fresh temporary folder.
 * Ordinary and hostile archives come from writeArchive, which drives libarchive; ZIPs with damaged
 * data or checksums come from rawZip, which lays out the bytes by hand. An extraction has three
 * outcomes here: the path of a new folder beside the archive, nullopt when there is nothing to
 * extract, or a DownloadError. The tests then compare what lies on disk with that outcome, mostly
 * through listing, so leftovers count as failures as much as missing files do.
 */
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/coordinator/ArchiveAutoExtractor.h"
#include "core/model/DownloadError.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

// "p<i><suffix>". Appended piece by piece: GCC 12 sees a false overlap in "literal" +
// std::string&& (-Wrestrict).
std::string numbered(int i, const char* suffix) {
    // numbered(3, ".tar") gives "p3.tar", and numbered(3, "") gives "p3", the folder that archive
    // unpacks into.
    std::string name = "p";
    name += std::to_string(i);
    name += suffix;
    return name;
}

namespace fs = std::filesystem;
using test::makeTempDir;
using test::readFile;
using test::writeFile;

// tarGz is the tar container with a gzip filter over it, so it shares tar's error wording; zip
// alone has a different prefix.
enum class Format { zip, tar, tarGz };

// One entry to store, name and targets exactly as given. An empty symlink or hardlink means the
// field is not set on the archive entry, and the length of data becomes the size the header
// declares.
struct Entry {
    std::string path;
    mode_t type = AE_IFREG;
    std::string data{};
    std::string symlink{};
    std::string hardlink{};
};

Entry file(std::string path, std::string data = "x") { return Entry{std::move(path), AE_IFREG, std::move(data)}; }
Entry dir(std::string path) { return Entry{std::move(path), AE_IFDIR}; }
Entry symlink(std::string path, std::string target) { return Entry{std::move(path), AE_IFLNK, "", std::move(target)}; }
// A hard link has no file type of its own in an archive: the entry stays a regular file with no
// data, and the target alone makes it a link. The two empty strings fill data and symlink so that
// the target lands in the last field.
Entry hardlink(std::string path, std::string target) {
    return Entry{std::move(path), AE_IFREG, "", "", std::move(target)};
}

// Archives are written with the library's own writer so hostile entries can be stored exactly.
void writeArchive(const fs::path& path, Format format, const std::vector<Entry>& entries) {
    // The ASSERT macros below return from this function only, so a caller carries on after a
    // failure here, though the test is already marked as failed.
    archive* a = archive_write_new();
    if (format == Format::zip) {
        archive_write_set_format_zip(a);
    } else {
        // Restricted pax writes plain tar headers and adds extended ones only for values that do
        // not fit. The small entries used here need none, and badSecondHeader relies on that for
        // its byte offset.
        archive_write_set_format_pax_restricted(a);
        if (format == Format::tarGz) archive_write_add_filter_gzip(a);
    }
    // Format and filter have to be chosen before the archive is opened.
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.type == AE_IFDIR ? 0755 : 0644);
        // A fixed time, so that entry headers do not vary from run to run.
        archive_entry_set_mtime(entry, 1'600'000'000, 0);
        if (!e.symlink.empty()) archive_entry_set_symlink(entry, e.symlink.c_str());
        if (!e.hardlink.empty()) archive_entry_set_hardlink(entry, e.hardlink.c_str());
        // A device entry needs a device number as well as its type; 1, 3 is the null device on
        // Linux.
        if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
        // The size has to be known before the header goes out, because the header carries it and
        // the writer takes no more data than it declares.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        // libarchive's result codes fall as things get worse, with OK at 0 and warnings below it,
        // so "at least ARCHIVE_WARN" accepts both and stops on real failures.
        ASSERT_GE(archive_write_header(a, entry), ARCHIVE_WARN) << e.path << ": " << archive_error_string(a);
        if (!e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive: the central directory of a ZIP, or the zero blocks
    // that finish a tar.
    archive_write_close(a);
    archive_write_free(a);
}

// Lists files and folders at every depth, relative to the folder: a lone h.zip inside "in" gives
// {"in", "in/h.zip"}. Directory iteration has no set order, so the names are sorted to make
// whole-list comparisons possible.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        names.push_back(fs::relative(item.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The rule works on whole path components, split at either kind of slash. "a..b" and "..." pass
// because the dots are only part of a name, while "a/.." fails although it would resolve inside
// the folder. Blanks around a path do not hide a climb ("  ../x  " fails), and an empty or blank
// path counts as safe.
TEST(ArchiveEntryRule, Table) {
    const std::pair<const char*, bool> cases[] = {
        {"", true},          {"   \n", true},        {"a/b/c.txt", true}, {"a..b/c", true},
        {"./a", true},       {"a/./b", true},        {"../evil", false},  {"a/../../b", false},
        {"a/..", false},     {"/etc/passwd", false}, {"\\x", false},      {"~/x", false},
        {"a\\..\\b", false}, {"  ../x  ", false},    {"a//..//b", false}, {"...", true},
    };
    for (const auto& [path, safe] : cases) {
        EXPECT_EQ(ArchiveAutoExtractor::isSafeArchiveEntryPath(path), safe) << '"' << path << '"';
    }
}

// Letter case is ignored and the ending needs its dot, so "zip" alone is not an archive. ".tar.gz"
// counts even though nothing precedes the ending.
TEST(ArchiveSupport, Endings) {
    const std::pair<const char*, bool> cases[] = {
        {"Backup.TAR.GZ", true}, {"x.tgz", true},      {"y.ZIP", true}, {"z.tar", true},
        {"notes.gz", false},     {"photo.jpg", false}, {"zip", false},  {".tar.gz", true},
    };
    for (const auto& [name, supported] : cases) {
        // Nothing is created under /d, so the answer has to come from the name alone.
        EXPECT_EQ(ArchiveAutoExtractor::isSupportedArchive(fs::path("/d") / name), supported) << name;
    }
    // These are last extensions only: "gz" stands in for "tar.gz". Membership is therefore not
    // enough to call a file an archive, as notes.gz above shows.
    EXPECT_EQ(ArchiveAutoExtractor::supportedExtensions(), (std::set<std::string>{"zip", "tar", "tgz", "gz"}));
}

// An unsupported name and a missing file both give nullopt rather than an exception. A supported
// name with unreadable contents is another matter and throws, as the garbage cases further down
// show.
TEST(ArchiveExtract, NotAnArchiveOrMissingRunsNothing) {
    const auto folder = makeTempDir();
    writeFile(folder / "notes.gz", "not really");
    EXPECT_EQ(ArchiveAutoExtractor::extractIfArchive(folder / "notes.gz"), std::nullopt);
    EXPECT_EQ(ArchiveAutoExtractor::extractIfArchive(folder / "missing.zip"), std::nullopt);
    EXPECT_EQ(listing(folder), std::vector<std::string>{"notes.gz"});
}

TEST(ArchiveExtract, EachFormatUnpacksIntoItsNamedFolder) {
    // The links all stay inside the unpacked folder and must be accepted. "docs/back" points to
    // "../top.bin", which climbs out of docs but only up to the archive's own root, so a plain ban
    // on ".." in link targets would break this case.
    const std::vector<Entry> entries{dir("docs"),
                                     file("docs/readme.txt", "hello"),
                                     file("top.bin", "123"),
                                     symlink("docs/latest", "readme.txt"),
                                     symlink("up", "docs/readme.txt"),
                                     symlink("docs/back", "../top.bin")};
    struct Case {
        const char* archiveName;
        Format format;
        const char* folderName;
    };
    // The folder takes the archive's name without its ending, letter case kept. ".tar.gz" leaves
    // nothing to name it by, so the fallback "Extracted" is used.
    const Case cases[] = {
        {"Backup.TAR.GZ", Format::tarGz, "Backup"}, {"x.tgz", Format::tarGz, "x"},
        {"plain.tar", Format::tar, "plain"},        {"photos.zip", Format::zip, "photos"},
        {".tar.gz", Format::tarGz, "Extracted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archiveName);
        // A new folder for each case, so that no earlier result forces a numbered name.
        const auto folder = makeTempDir();
        writeArchive(folder / c.archiveName, c.format, entries);
        const auto result = ArchiveAutoExtractor::extractIfArchive(folder / c.archiveName);
        // Fatal on mismatch, because the lines below dereference the result.
        ASSERT_EQ(result, folder / c.folderName);
        EXPECT_EQ(readFile(*result / "docs/readme.txt"), "hello");
        EXPECT_EQ(readFile(*result / "docs/latest"), "hello");
        EXPECT_EQ(readFile(*result / "up"), "hello");
        EXPECT_EQ(readFile(*result / "docs/back"), "123");
        // Reading through a link and reading a copy look the same, so the link itself is checked
        // too.
        EXPECT_TRUE(fs::is_symlink(*result / "up"));
        // The archive itself is left as it was.
        EXPECT_TRUE(fs::exists(folder / c.archiveName));
    }
}

// An existing folder is not merged into or replaced: with "set" taken, the next run makes "set
// (1)". The working directory belongs to the whole process, so an extraction that changed it would
// disturb other threads.
TEST(ArchiveExtract, SecondRunGetsNumberedFolderAndCwdIsUntouched) {
    const auto folder = makeTempDir();
    writeArchive(folder / "set.zip", Format::zip, {file("a.txt", "A")});
    const auto cwd = fs::current_path();
    EXPECT_EQ(ArchiveAutoExtractor::extractIfArchive(folder / "set.zip"), folder / "set");
    EXPECT_EQ(ArchiveAutoExtractor::extractIfArchive(folder / "set.zip"), folder / "set (1)");
    EXPECT_EQ(readFile(folder / "set (1)" / "a.txt"), "A");
    EXPECT_EQ(fs::current_path(), cwd);
}

// Needs zip, tar and gzip support on the machine, and covers archives that libarchive's writer did
// not produce.
TEST(ArchiveExtract, ArchivesMadeByTheZipAndTarPrograms) {
    const auto folder = makeTempDir();
    const auto source = folder / "src";
    fs::create_directories(source / "sub");
    writeFile(source / "sub" / "f.txt", "content");
    // Appended piece by piece: GCC 12 sees a false overlap in "literal" + std::string&& (-Wrestrict).
    std::string quoted = "'";
    // Single quotes keep the shell from splitting the path, provided the temporary path holds no
    // single quote itself.
    quoted += folder.string();
    quoted += "'";
    // The commands are chained with &&, so a status of 0 means that cd, zip and tar all succeeded.
    // The cd makes the stored names start at "sub" instead of holding the full path.
    ASSERT_EQ(std::system(("cd " + quoted + "/src && zip -qr ../made.zip sub && tar -czf ../made.tar.gz sub").c_str()),
              0);
    for (const char* name : {"made.zip", "made.tar.gz"}) {
        // Both archives would unpack into "made", so the second finds that name taken; the check
        // follows the returned path instead of a fixed one.
        const auto result = ArchiveAutoExtractor::extractIfArchive(folder / name);
        ASSERT_TRUE(result) << name;
        EXPECT_EQ(readFile(*result / "sub" / "f.txt"), "content") << name;
    }
}

// A refusal is a disk-write failure naming the entry, and says why, so it can be told to the user.
TEST(ArchiveExtract, HostileEntriesRefuseTheWholeArchive) {
    using R = ArchiveEntryRefused::Reason;
    // blocked is the entry name the error has to report, exactly as stored and not normalised.
    struct Case {
        const char* label;
        Format format;
        std::vector<Entry> entries;
        std::string blocked;
        R reason;
    };
    // Link targets are followed step by step from the link's own folder. "d/../.." at the root
    // enters d, returns to the root, then leaves it. In the hard link to a link, s/l points to
    // "../ok", which is fine from inside s; the same link reached as h at the root would point
    // above it, so it is refused.
    const std::vector<Case> cases{
        {"dot-dot", Format::zip, {file("ok.txt"), file("../evil.txt")}, "../evil.txt", R::climbsOut},
        {"nested dot-dot", Format::tar, {file("ok.txt"), file("a/../../evil.txt")}, "a/../../evil.txt", R::climbsOut},
        {"backslashes", Format::tar, {file("a\\..\\b")}, "a\\..\\b", R::climbsOut},
        {"absolute",
         Format::tar,
         {file("ok.txt"), file("/tmp/fetchwell-abs-evil")},
         "/tmp/fetchwell-abs-evil",
         R::absolutePath},
        {"tilde", Format::tarGz, {file("~/evil")}, "~/evil", R::absolutePath},
        {"absolute link", Format::tar, {symlink("etc", "/etc")}, "etc", R::linkLeadsOut},
        {"escaping link", Format::zip, {dir("d"), symlink("d/out", "../../outside")}, "d/out", R::linkLeadsOut},
        {"link climbing after a name", Format::tar, {dir("d"), symlink("l", "d/../..")}, "l", R::linkLeadsOut},
        {"through an inner link", Format::tar, {dir("real"), symlink("l", "real"), file("l/x")}, "l/x", R::throughLink},
        {"hard link outside", Format::tar, {file("ok.txt"), hardlink("h", "../../etc/passwd")}, "h", R::linkLeadsOut},
        {"hard link to a link",
         Format::tar,
         {dir("s"), symlink("s/l", "../ok"), hardlink("h", "s/l")},
         "h",
         R::linkLeadsOut},
        {"character device", Format::tar, {Entry{"null", AE_IFCHR}}, "null", R::specialFile},
        {"fifo", Format::tar, {file("ok.txt"), Entry{"pipe", AE_IFIFO}}, "pipe", R::specialFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto root = makeTempDir();
        // The archive sits one level down so that listing(root) also sees files written beside or
        // above the extraction folder.
        const auto folder = root / "in";
        fs::create_directories(folder);
        const std::string name = c.format == Format::zip ? "h.zip" : c.format == Format::tar ? "h.tar" : "h.tgz";
        writeArchive(folder / name, c.format, c.entries);
        try {
            ArchiveAutoExtractor::extractIfArchive(folder / name);
            // Not fatal, so the check for leftovers below still runs.
            ADD_FAILURE() << "extracted";
        } catch (const ArchiveEntryRefused& error) {
            EXPECT_EQ(error.kind(), DownloadError::Kind::diskWriteFailed);
            const std::string prefix =
                c.format == Format::zip ? "Unsafe archive entry blocked: " : "Unsafe tar archive entry blocked: ";
            EXPECT_EQ(error.text(), prefix + c.blocked);
            EXPECT_EQ(error.entry(), c.blocked);
            EXPECT_EQ(error.reason(), c.reason);
        }
        // Nothing stays behind: no folder, nothing beside or above it.
        EXPECT_EQ(listing(root), (std::vector<std::string>{"in", "in/" + name}));
    }
    // The absolute entry's target lies outside root, where the listing cannot see it.
    EXPECT_FALSE(fs::exists("/tmp/fetchwell-abs-evil"));
}

// A ZIP put together byte by byte, so its central directory can read fine while an entry's
// deflated data is damaged. Each entry: name, method (0 stored, 8 deflated), the bytes as stored,
// the size and CRC it declares.
struct RawZipEntry {
    std::string name;
    std::uint16_t method;
    // Written unchanged; its length becomes the compressed size in both headers.
    std::string stored;
    // May differ from what the data really yields: the damaged entry holds 300'000 bytes but
    // declares 400'000.
    std::uint32_t size;
    std::uint32_t crc;
};

// The CRC-32 that ZIP uses, computed bit by bit from all ones and inverted at the end.
std::uint32_t rawZipCrc(std::string_view data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : data) {
        crc ^= byte;
        // 0u - 1u is all ones and 0u - 0u is zero, so the polynomial is mixed in just when the bit
        // shifted out was 1, without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Appends the lowest byte first, as ZIP and deflate expect: value 20 in 2 bytes becomes 0x14,
// 0x00.
void putLittleEndian(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Writes a local header, name and data for each entry, then the central directory, then the end
// record. The directory is gathered in its own string during the same pass, because it has to
// follow all the data.
std::string rawZip(const std::vector<RawZipEntry>& entries) {
    std::string out;
    std::string directory;
    for (const auto& e : entries) {
        // Taken before the local header is appended, since the directory entry must point at that
        // header's first byte.
        const auto offset = static_cast<std::uint32_t>(out.size());
        // Local and central headers share this run of fields in the same order, so one lambda
        // fills both and they cannot disagree.
        const auto common = [&](std::string& to) {
            putLittleEndian(to, 20, 2);  // version needed
            putLittleEndian(to, 0, 2);   // flags
            putLittleEndian(to, e.method, 2);
            putLittleEndian(to, 0, 4);  // time and date
            putLittleEndian(to, e.crc, 4);
            putLittleEndian(to, static_cast<std::uint32_t>(e.stored.size()), 4);
            putLittleEndian(to, e.size, 4);
            putLittleEndian(to, static_cast<std::uint32_t>(e.name.size()), 2);
            putLittleEndian(to, 0, 2);  // extra field
        };
        putLittleEndian(out, 0x04034b50, 4);
        common(out);
        out += e.name + e.stored;
        putLittleEndian(directory, 0x02014b50, 4);
        putLittleEndian(directory, 0x031E, 2);  // made on Unix
        common(directory);
        putLittleEndian(directory, 0, 2 + 2 + 2);  // comment, disk, internal attributes
        // The upper 16 bits hold the Unix mode, here a regular file with 0644. They are read that
        // way because the entry is marked as made on Unix.
        putLittleEndian(directory, 0100644u << 16, 4);
        putLittleEndian(directory, offset, 4);
        directory += e.name;
    }
    // Must be read before the directory is appended, or it would point past it.
    const auto directoryOffset = static_cast<std::uint32_t>(out.size());
    out += directory;
    // The end record: two zero disk numbers, the entry count for this disk and again in total, the
    // directory's size and offset, and an empty comment.
    putLittleEndian(out, 0x06054b50, 4);
    putLittleEndian(out, 0, 4);
    putLittleEndian(out, static_cast<std::uint32_t>(entries.size()), 2);
    putLittleEndian(out, static_cast<std::uint32_t>(entries.size()), 2);
    putLittleEndian(out, static_cast<std::uint32_t>(directory.size()), 4);
    putLittleEndian(out, directoryOffset, 4);
    putLittleEndian(out, 0, 2);
    return out;
}

// `data` as deflate stored blocks, then a block of the reserved type, which no inflater accepts.
std::string deflatedThenDamaged(std::string_view data) {
    std::string out;
    // A stored block's length field has 16 bits, so a block holds at most 65'535 bytes. With
    // 300'000 bytes this makes five blocks of 60'000; empty data makes none and leaves just the
    // bad block.
    for (std::size_t at = 0; at < data.size(); at += 60'000) {
        const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(60'000, data.size() - at));
        out += '\0';  // not the last block, stored
        putLittleEndian(out, length, 2);
        // Stored blocks repeat their length with the bits inverted. An inflater checks the pair,
        // so these blocks must be right for the damage to show up only at the end.
        putLittleEndian(out, ~length & 0xFFFF, 2);
        out += data.substr(at, length);
    }
    out += '\x07';  // last block, reserved type
    return out;
}

// Repeatable noise from a linear congruential generator: the same seed gives the same bytes, so
// tests can compare against them. The top byte is used because the low bits of such a generator
// repeat quickly.
std::string archiveNoise(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    for (auto& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// The listing is read whole before anything is made: a tar stream that is cut or damaged
// anywhere, a ZIP without its central directory, or an unsafe entry anywhere (even after damaged
// data) leaves no folder. An extraction that then stops on damaged data (a ZIP entry's, which the
// listing does not read) keeps its folder and the entries unpacked before it; of the damaged
// entry only bytes that really came out of the archive stay (never padded to the size it
// declares).
TEST(ArchiveExtract, AFailedExtractionKeepsWhatItUnpacked) {
    const std::string first = archiveNoise(6'000, 7);
    const std::string damaged = archiveNoise(300'000, 11);
    const std::string big = archiveNoise(200'000, 12345);  // incompressible: a cut falls inside it
    struct Case {
        const char* label;
        // The text before the first dot is also the name of the expected folder.
        std::string archive;
        std::function<void(const fs::path&)> make;
        std::optional<std::string> error;                        // how the reported text begins; nullopt: extracted
        std::vector<std::pair<std::string, std::string>> whole;  // in the folder, whole; none: no folder
        std::string partName{};                                  // the entry it stopped in, beside them
        std::string partWhole{};                                 // that entry's whole data
    };
    // Builds a whole archive next to the target, keeps the first half and removes the whole one,
    // so the final listing shows only the cut file. The data is moved into the returned lambda,
    // which outlives this call.
    const auto cutHalf = [](Format format, std::string whole) {
        return [format, whole = std::move(whole)](const fs::path& path) {
            const fs::path full = path.string() + ".whole";
            writeArchive(full, format, {file("first.txt", "1"), file("big.bin", whole)});
            const std::string bytes = readFile(full);
            fs::remove(full);
            writeFile(path, bytes.substr(0, bytes.size() / 2));
        };
    };
    // A tar of three small entries whose second header is damaged.
    const auto badSecondHeader = [](Format format) {
        // The tar is damaged first and compressed afterwards, so in the gzip case the compression
        // layer is sound and only the tar inside is broken.
        return [format](const fs::path& path) {
            const fs::path full = path.string() + ".whole";
            writeArchive(full, Format::tar, {file("first.txt", "1"), file("second.txt", "2"), file("../evil.txt")});
            std::string bytes = readFile(full);
            fs::remove(full);
            // The first header takes 512 bytes and its one-byte body is padded to another 512,
            // which puts the second header at 1024.
            bytes[1024] = 'X';  // the second header's name: its checksum no longer matches
            if (format == Format::tar) {
                writeFile(path, bytes);
                return;
            }
            const fs::path plain = path.string() + ".tar";
            writeFile(plain, bytes);
            std::string quoted = "'";
            quoted += plain.string();
            quoted += "'";
            // -c writes to standard output, which is redirected, and -n leaves the file name and
            // time out of the gzip header.
            ASSERT_EQ(std::system(("gzip -nc " + quoted + " > " + quoted + ".gz").c_str()), 0);
            writeFile(path, readFile(plain.string() + ".gz"));
            fs::remove(plain);
            fs::remove(plain.string() + ".gz");
        };
    };
    const std::vector<Case> cases{
        {"damaged data after a good entry",
         "damaged.zip",
         [&](const fs::path& path) {
             // The directory reads fine, so extraction starts: first.txt comes out whole,
             // second.bin stops at the reserved block, and third.txt must not appear.
             writeFile(path, rawZip({{"first.txt", 0, first, 6'000, rawZipCrc(first)},
                                     {"second.bin", 8, deflatedThenDamaged(damaged), 400'000, 0},
                                     {"third.txt", 0, "never reached", 13, rawZipCrc("never reached")}}));
         },
         "ZIP decompression failed (-3)",
         {{"first.txt", first}},
         "second.bin",
         damaged},
        {"a checksum that does not match after a good entry",
         "checksum.zip",
         [&](const fs::path& path) {
             // The checksum can only be compared after all five bytes are out, so bad.txt is there
             // in full although the extraction fails.
             writeFile(path, rawZip({{"first.txt", 0, first, 6'000, rawZipCrc(first)},
                                     {"bad.txt", 0, "hello", 5, rawZipCrc("hellO")}}));
         },
         "ZIP bad CRC",
         {{"first.txt", first}, {"bad.txt", "hello"}}},  // written as it came, not passed off as sound
        {"damaged data before an unsafe entry",
         "hidden.zip",
         [&](const fs::path& path) {
             // Same damage as in the first case, but the unsafe name is found in the listing
             // before any data is read, so not even first.txt is written.
             writeFile(path, rawZip({{"first.txt", 0, first, 6'000, rawZipCrc(first)},
                                     {"second.bin", 8, deflatedThenDamaged(damaged), 400'000, 0},
                                     {"../evil.txt", 0, "boo", 3, rawZipCrc("boo")}}));
         },
         "Unsafe archive entry blocked: ../evil.txt",
         {}},
        {"gzip cut inside the second entry", "cut.tgz", cutHalf(Format::tarGz, big), "", {}},
        {"tar cut inside the second entry", "cut.tar", cutHalf(Format::tar, big), "", {}},
        {"tar with a bad header before an unsafe entry",
         "header.tar",
         badSecondHeader(Format::tar),
         "Damaged tar archive",
         {}},
        {"gzip with a bad header before an unsafe entry",
         "header.tar.gz",
         badSecondHeader(Format::tarGz),
         "Damaged tar archive",
         {}},
        {"zip cut inside the second entry, so without its central directory",
         "cut.zip",
         cutHalf(Format::zip, big),
         "",
         {}},
        {"not a zip at all",
         "garbage.zip",
         [](const fs::path& path) { writeFile(path, std::string(4096, 'Z')); },
         "",
         {}},
        {"not a gzip at all",
         "garbage.tar.gz",
         [](const fs::path& path) { writeFile(path, std::string(4096, 'Z')); },
         "",
         {}},
        {"an unsafe entry after a good one",
         "unsafe.zip",
         [](const fs::path& path) {
             writeArchive(path, Format::zip, {file("first.txt", "1"), file("../evil.txt")});
         },
         "Unsafe archive entry blocked: ../evil.txt",
         {}},
        {"a sound archive",
         "sound.zip",
         [&](const fs::path& path) {
             // Shows that a rawZip archive is acceptable as such, so the failures above come from
             // the damage and not from the hand-made layout.
             writeFile(path, rawZip({{"first.txt", 0, first, 6'000, rawZipCrc(first)}}));
         },
         std::nullopt,
         {{"first.txt", first}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto root = makeTempDir("failed");
        const fs::path archive = root / "in" / c.archive;
        fs::create_directories(archive.parent_path());
        c.make(archive);
        const std::string archiveBytes = readFile(archive);
        const fs::path expected = root / "in" / (c.archive.substr(0, c.archive.find('.')));
        try {
            EXPECT_EQ(ArchiveAutoExtractor::extractIfArchive(archive), expected);
            // Reached only when nothing was thrown, which is right just for cases without an
            // expected error.
            EXPECT_FALSE(c.error) << "extracted";
        } catch (const DownloadError& error) {
            ASSERT_TRUE(c.error) << error.text();
            EXPECT_EQ(error.kind(), DownloadError::Kind::diskWriteFailed);
            EXPECT_FALSE(error.text().empty());
            // rfind from position 0 can match only at the start, so this is a prefix test. An
            // expected "" accepts whatever text is reported.
            EXPECT_EQ(error.text().rfind(*c.error, 0), 0u) << error.text();
        }
        EXPECT_EQ(readFile(archive), archiveBytes) << "the archive is never changed";
        if (c.whole.empty()) {
            EXPECT_EQ(listing(root), (std::vector<std::string>{"in", "in/" + c.archive})) << "something stayed";
            continue;
        }
        ASSERT_TRUE(fs::is_directory(expected));
        std::vector<std::string> names;
        for (const auto& [name, data] : c.whole) {
            names.push_back(name);
            // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of bytes of
            // noise.
            EXPECT_TRUE(readFile(expected / name) == data) << name << " is not whole";
        }
        if (!c.partName.empty()) names.push_back(c.partName);
        std::sort(names.begin(), names.end());
        // An exact list, so an entry after the point of failure would show up as an extra name.
        EXPECT_EQ(listing(expected), names);
        if (!c.partName.empty()) {
            const std::string part = readFile(expected / c.partName);
            // Strictly shorter than the 300'000 real bytes and, below, a true prefix of them, so
            // padding to the declared 400'000 fails.
            EXPECT_LT(part.size(), c.partWhole.size());
            EXPECT_TRUE(part == c.partWhole.substr(0, part.size())) << "not what the archive holds";
        }
    }
}

// Quitting stops an extraction: nothing half done stays behind.
TEST(ArchiveExtract, AStoppedExtractionLeavesNoFolder) {
    const fs::path folder = makeTempDir("stopped");
    for (Format format : {Format::zip, Format::tarGz}) {
        const fs::path archive = folder / (format == Format::zip ? "bundle.zip" : "bundle.tar.gz");
        writeArchive(archive, format, {dir("docs"), file("docs/a.txt", "a"), file("b.txt", "b")});
        std::stop_source stop;
        // Requested before the call, so the outcome does not depend on timing.
        stop.request_stop();
        try {
            ArchiveAutoExtractor::extractIfArchive(archive, stop.get_token());
            ADD_FAILURE() << archive << " was extracted";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), DownloadError::Kind::cancelled) << archive;
        }
        EXPECT_FALSE(fs::exists(folder / "bundle")) << archive;
        // The stop left the archive usable: without a token it unpacks, and under the plain name,
        // so no trace of "bundle" was in the way.
        EXPECT_EQ(ArchiveAutoExtractor::extractIfArchive(archive), folder / "bundle") << archive;
        // Both formats unpack into "bundle"; left in place, it would fail the next round's check
        // that no such folder exists.
        fs::remove_all(folder / "bundle");
    }
}

// All the archives share a parent folder and the same inner path, d/own.txt, and differ only in
// the number inside. Extractions that leaned on shared state would leave a wrong number or a
// missing file.
TEST(ArchiveExtract, ParallelExtractionsStayInTheirOwnFolders) {
    const auto folder = makeTempDir();
    constexpr int count = 6;
    for (int i = 0; i < count; ++i) {
        writeArchive(folder / numbered(i, ".tar"), Format::tar, {dir("d"), file("d/own.txt", std::to_string(i))});
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        // i is copied because the loop changes it; folder can be a reference because the threads
        // are joined before it goes away.
        threads.emplace_back([&, i] { ArchiveAutoExtractor::extractIfArchive(folder / numbered(i, ".tar")); });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(readFile(folder / numbered(i, "") / "d/own.txt"), std::to_string(i));
    }
}

}  // namespace
}  // namespace fetchwell
