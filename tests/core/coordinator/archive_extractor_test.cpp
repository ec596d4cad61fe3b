#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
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
    std::string name = "p";
    name += std::to_string(i);
    name += suffix;
    return name;
}

namespace fs = std::filesystem;
using test::makeTempDir;
using test::readFile;
using test::writeFile;

enum class Format { zip, tar, tarGz };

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
Entry hardlink(std::string path, std::string target) {
    return Entry{std::move(path), AE_IFREG, "", "", std::move(target)};
}

// Archives are written with the library's own writer so hostile entries can be stored exactly.
void writeArchive(const fs::path& path, Format format, const std::vector<Entry>& entries) {
    archive* a = archive_write_new();
    if (format == Format::zip) {
        archive_write_set_format_zip(a);
    } else {
        archive_write_set_format_pax_restricted(a);
        if (format == Format::tarGz) archive_write_add_filter_gzip(a);
    }
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.type == AE_IFDIR ? 0755 : 0644);
        archive_entry_set_mtime(entry, 1'600'000'000, 0);
        if (!e.symlink.empty()) archive_entry_set_symlink(entry, e.symlink.c_str());
        if (!e.hardlink.empty()) archive_entry_set_hardlink(entry, e.hardlink.c_str());
        if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        ASSERT_GE(archive_write_header(a, entry), ARCHIVE_WARN) << e.path << ": " << archive_error_string(a);
        if (!e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        names.push_back(fs::relative(item.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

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

TEST(ArchiveSupport, Endings) {
    const std::pair<const char*, bool> cases[] = {
        {"Backup.TAR.GZ", true}, {"x.tgz", true},      {"y.ZIP", true}, {"z.tar", true},
        {"notes.gz", false},     {"photo.jpg", false}, {"zip", false},  {".tar.gz", true},
    };
    for (const auto& [name, supported] : cases) {
        EXPECT_EQ(ArchiveAutoExtractor::isSupportedArchive(fs::path("/d") / name), supported) << name;
    }
    EXPECT_EQ(ArchiveAutoExtractor::supportedExtensions(), (std::set<std::string>{"zip", "tar", "tgz", "gz"}));
}

TEST(ArchiveExtract, NotAnArchiveOrMissingRunsNothing) {
    const auto folder = makeTempDir();
    writeFile(folder / "notes.gz", "not really");
    EXPECT_EQ(ArchiveAutoExtractor::extractIfArchive(folder / "notes.gz"), std::nullopt);
    EXPECT_EQ(ArchiveAutoExtractor::extractIfArchive(folder / "missing.zip"), std::nullopt);
    EXPECT_EQ(listing(folder), std::vector<std::string>{"notes.gz"});
}

TEST(ArchiveExtract, EachFormatUnpacksIntoItsNamedFolder) {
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
    const Case cases[] = {
        {"Backup.TAR.GZ", Format::tarGz, "Backup"}, {"x.tgz", Format::tarGz, "x"},
        {"plain.tar", Format::tar, "plain"},        {"photos.zip", Format::zip, "photos"},
        {".tar.gz", Format::tarGz, "Extracted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archiveName);
        const auto folder = makeTempDir();
        writeArchive(folder / c.archiveName, c.format, entries);
        const auto result = ArchiveAutoExtractor::extractIfArchive(folder / c.archiveName);
        ASSERT_EQ(result, folder / c.folderName);
        EXPECT_EQ(readFile(*result / "docs/readme.txt"), "hello");
        EXPECT_EQ(readFile(*result / "docs/latest"), "hello");
        EXPECT_EQ(readFile(*result / "up"), "hello");
        EXPECT_EQ(readFile(*result / "docs/back"), "123");
        EXPECT_TRUE(fs::is_symlink(*result / "up"));
        // The archive itself is left as it was.
        EXPECT_TRUE(fs::exists(folder / c.archiveName));
    }
}

TEST(ArchiveExtract, SecondRunGetsNumberedFolderAndCwdIsUntouched) {
    const auto folder = makeTempDir();
    writeArchive(folder / "set.zip", Format::zip, {file("a.txt", "A")});
    const auto cwd = fs::current_path();
    EXPECT_EQ(ArchiveAutoExtractor::extractIfArchive(folder / "set.zip"), folder / "set");
    EXPECT_EQ(ArchiveAutoExtractor::extractIfArchive(folder / "set.zip"), folder / "set (1)");
    EXPECT_EQ(readFile(folder / "set (1)" / "a.txt"), "A");
    EXPECT_EQ(fs::current_path(), cwd);
}

TEST(ArchiveExtract, ArchivesMadeByTheZipAndTarPrograms) {
    const auto folder = makeTempDir();
    const auto source = folder / "src";
    fs::create_directories(source / "sub");
    writeFile(source / "sub" / "f.txt", "content");
    // Appended piece by piece: GCC 12 sees a false overlap in "literal" + std::string&& (-Wrestrict).
    std::string quoted = "'";
    quoted += folder.string();
    quoted += "'";
    ASSERT_EQ(std::system(("cd " + quoted + "/src && zip -qr ../made.zip sub && tar -czf ../made.tar.gz sub").c_str()),
              0);
    for (const char* name : {"made.zip", "made.tar.gz"}) {
        const auto result = ArchiveAutoExtractor::extractIfArchive(folder / name);
        ASSERT_TRUE(result) << name;
        EXPECT_EQ(readFile(*result / "sub" / "f.txt"), "content") << name;
    }
}

// A refusal is a disk-write failure naming the entry, and says why, so it can be told to the user.
TEST(ArchiveExtract, HostileEntriesRefuseTheWholeArchive) {
    using R = ArchiveEntryRefused::Reason;
    struct Case {
        const char* label;
        Format format;
        std::vector<Entry> entries;
        std::string blocked;
        R reason;
    };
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
        const auto folder = root / "in";
        fs::create_directories(folder);
        const std::string name = c.format == Format::zip ? "h.zip" : c.format == Format::tar ? "h.tar" : "h.tgz";
        writeArchive(folder / name, c.format, c.entries);
        try {
            ArchiveAutoExtractor::extractIfArchive(folder / name);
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
    EXPECT_FALSE(fs::exists("/tmp/fetchwell-abs-evil"));
}

TEST(ArchiveExtract, CorruptArchivesFailWithoutAFolder) {
    const auto folder = makeTempDir();
    // Incompressible, so that half of the archive ends inside this entry's data.
    std::string big(200'000, '\0');
    std::uint32_t state = 12345;
    for (auto& byte : big) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    writeArchive(folder / "whole.tgz", Format::tarGz, {file("first.txt", "1"), file("big.bin", big)});
    writeArchive(folder / "whole.zip", Format::zip, {file("first.txt", "1"), file("big.bin", big)});
    const auto tgz = readFile(folder / "whole.tgz");
    const auto zip = readFile(folder / "whole.zip");
    writeFile(folder / "cut.tgz", tgz.substr(0, tgz.size() / 2));
    writeFile(folder / "cut.zip", zip.substr(0, zip.size() / 2));
    writeFile(folder / "garbage.zip", std::string(4096, 'Z'));
    writeFile(folder / "garbage.tar.gz", std::string(4096, 'Z'));
    for (const char* name : {"cut.tgz", "cut.zip", "garbage.zip", "garbage.tar.gz"}) {
        SCOPED_TRACE(name);
        try {
            ArchiveAutoExtractor::extractIfArchive(folder / name);
            ADD_FAILURE() << "extracted";
        } catch (const DownloadError& error) {
            EXPECT_EQ(error.kind(), DownloadError::Kind::diskWriteFailed);
            EXPECT_FALSE(error.text().empty());
        }
        EXPECT_FALSE(fs::exists(folder / fs::path(name).stem())) << "folder left behind";
        EXPECT_FALSE(fs::exists(folder / "cut")) << "folder left behind";
        EXPECT_FALSE(fs::exists(folder / "garbage")) << "folder left behind";
    }
}

// Quitting stops an extraction: nothing half done stays behind.
TEST(ArchiveExtract, AStoppedExtractionLeavesNoFolder) {
    const fs::path folder = makeTempDir("stopped");
    for (Format format : {Format::zip, Format::tarGz}) {
        const fs::path archive = folder / (format == Format::zip ? "bundle.zip" : "bundle.tar.gz");
        writeArchive(archive, format, {dir("docs"), file("docs/a.txt", "a"), file("b.txt", "b")});
        std::stop_source stop;
        stop.request_stop();
        try {
            ArchiveAutoExtractor::extractIfArchive(archive, stop.get_token());
            ADD_FAILURE() << archive << " was extracted";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), DownloadError::Kind::cancelled) << archive;
        }
        EXPECT_FALSE(fs::exists(folder / "bundle")) << archive;
        EXPECT_EQ(ArchiveAutoExtractor::extractIfArchive(archive), folder / "bundle") << archive;
        fs::remove_all(folder / "bundle");
    }
}

TEST(ArchiveExtract, ParallelExtractionsStayInTheirOwnFolders) {
    const auto folder = makeTempDir();
    constexpr int count = 6;
    for (int i = 0; i < count; ++i) {
        writeArchive(folder / numbered(i, ".tar"), Format::tar, {dir("d"), file("d/own.txt", std::to_string(i))});
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] { ArchiveAutoExtractor::extractIfArchive(folder / numbered(i, ".tar")); });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(readFile(folder / numbered(i, "") / "d/own.txt"), std::to_string(i));
    }
}

}  // namespace
}  // namespace fetchwell
