/*
 * Runs ParallelRandomAccessFile against the real file system: what it refuses to open, how it
 * sizes a file, how writes from several threads land, and what closing leaves behind. Refusals are
 * checked through expectDownloadError, which turns the thrown DownloadError into a value whose
 * kind and text can be compared. The tests need Linux, since they read /proc/self/fd and open
 * /dev/full.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/http/ParallelRandomAccessFile.h"
#include "core/model/DownloadError.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;

// The iterator's own descriptor is counted too, so only the difference between two calls means
// anything.
int openDescriptorCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Returns the error by value so that it outlives the handler. Exceptions of other types pass
// through to the test framework.
template <typename Body>
DownloadError expectDownloadError(Body body) {
    try {
        body();
    } catch (const DownloadError& error) {
        return error;
    }
    // FAIL() would not compile here, because it returns void; this records the failure and carries
    // on to the placeholder error below.
    ADD_FAILURE() << "no DownloadError thrown";
    return DownloadError::cancelled();
}

TEST(PartFileTest, NeverWritesThroughALinkASecondNameOrAFifo) {
    const fs::path folder = test::makeTempDir();
    const fs::path victim = folder / "victim.txt";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
    } cases[] = {
        {"symlink", [&](const fs::path& part) { fs::create_symlink(victim, part); }},
        {"secondName", [&](const fs::path& part) { fs::create_hard_link(victim, part); }},
        {"fifo", [](const fs::path& part) { ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(victim, "precious");
        // Earlier links stay in the folder, so each case needs its own path, such as
        // ".symlink.fetchwell.part"; creating a link over an existing name would throw.
        const fs::path part = folder / (std::string(".") + c.name + ".fetchwell.part");
        c.plant(part);
        EXPECT_FALSE(ParallelRandomAccessFile::isPlainFileOfOursOrNothing(part));
        // The constructor has to refuse by itself, without the check above. Had it sized the file
        // through either link, the victim would have grown to 50'000 bytes and no longer read
        // "precious".
        const DownloadError error = expectDownloadError([&] { ParallelRandomAccessFile file(part, 50'000); });
        EXPECT_EQ(error.kind(), DownloadError::Kind::diskWriteFailed);
        EXPECT_EQ(test::readFile(victim), "precious");
    }
    EXPECT_TRUE(ParallelRandomAccessFile::isPlainFileOfOursOrNothing(folder / "nothing"));
}

TEST(PartFileTest, KnowsWhetherItsPathStillNamesTheFileItOpened) {
    const fs::path folder = test::makeTempDir();
    const fs::path part = folder / ".x.fetchwell.part";
    ParallelRandomAccessFile file(part, 10);
    // With the descriptor closed, the answers below must rest on what the object remembers of the
    // file's identity.
    file.close();
    EXPECT_TRUE(file.isStillAt(part));
    // Renaming rather than deleting keeps the first file alive, so the new one cannot be given its
    // inode number.
    fs::rename(part, folder / "aside");
    test::writeFile(part, "another file");
    EXPECT_FALSE(file.isStillAt(part));
    fs::remove(part);
    fs::create_symlink(folder / "aside", part);
    EXPECT_FALSE(file.isStillAt(part));  // the same file, but reached through a link
}

TEST(PartFileTest, ReopeningKeepsContentAndOnlyEverGrows) {
    const fs::path path = test::makeTempDir() / "nested" / "folders" / ".id.fetchwell.part";
    {
        ParallelRandomAccessFile file(path, 1'000);  // missing folders are created
        file.write("head", 0);
        // These are the last four of 1'000 bytes, so a reopening that shrank the file, say to 500,
        // would lose them.
        file.write("tail", 996);
    }
    ASSERT_EQ(fs::file_size(path), 1'000u);

    struct Case {
        std::optional<std::int64_t> requested;
        std::uintmax_t expectedSize;
    } cases[] = {{std::nullopt, 1'000}, {0, 1'000}, {500, 1'000}, {1'000, 1'000}, {2'000, 2'000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedSize);
        ParallelRandomAccessFile file(path, c.requested);
        file.close();
        EXPECT_EQ(fs::file_size(path), c.expectedSize);
        const std::string content = test::readFile(path);
        EXPECT_EQ(content.substr(0, 4), "head");
        EXPECT_EQ(content.substr(996, 4), "tail");
    }
}

TEST(PartFileTest, ConcurrentWritersOfNeighbouringRangesStayIntact) {
    const fs::path path = test::makeTempDir() / "p.part";
    constexpr int writers = 8;
    constexpr std::int64_t span = 64 * 1024;
    ParallelRandomAccessFile file(path, writers * span);
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&file, w] {
            const std::string chunk(1'000, static_cast<char>('a' + w));
            for (std::int64_t at = 0; at < span; at += static_cast<std::int64_t>(chunk.size())) {
                // The span is no multiple of the chunk: 65 chunks cover 65'000 of 65'536 bytes,
                // leaving 536. A full last chunk would run 464 bytes into the next writer's range.
                const auto size = std::min<std::int64_t>(static_cast<std::int64_t>(chunk.size()), span - at);
                file.write(chunk.data(), static_cast<std::size_t>(size), w * span + at);
            }
        });
    }
    // The threads hold a reference to the file, so they must end before it is synced and closed.
    for (auto& t : threads) t.join();
    EXPECT_TRUE(file.syncData());
    file.close();
    const std::string content = test::readFile(path);
    ASSERT_EQ(content.size(), static_cast<std::size_t>(writers * span));
    for (int w = 0; w < writers; ++w) {
        EXPECT_EQ(content.substr(static_cast<std::size_t>(w * span), span),
                  std::string(static_cast<std::size_t>(span), static_cast<char>('a' + w)));
    }
}

TEST(PartFileTest, ADeviceIsADiskWriteErrorBeforeAnyByteGoesToIt) {
    // /dev/full would answer every write with ENOSPC; a device is never taken for a part file.
    const DownloadError error = expectDownloadError([&] { ParallelRandomAccessFile file("/dev/full", std::nullopt); });
    // No size was asked for and nothing was written, so the error comes from opening alone.
    EXPECT_EQ(error.kind(), DownloadError::Kind::diskWriteFailed);
}

TEST(PartFileTest, FailedSizingLeaksNoDescriptor) {
    const fs::path path = test::makeTempDir() / "big.part";
    const int before = openDescriptorCount();
    // A file-size limit makes ftruncate fail with EFBIG (the signal it would raise is ignored).
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, which lets an unprivileged process raise it again
    // afterwards.
    small.rlim_cur = 4'096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const DownloadError error =
        expectDownloadError([&] { ParallelRandomAccessFile file(path, std::int64_t{1} << 20); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The signal is restored after the limit, so the low limit is never in force with the default
    // action, which ends the process.
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(error.kind(), DownloadError::Kind::diskWriteFailed);
    EXPECT_EQ(error.text(), path.string() + ": File too large");
    // A constructor that throws gets no destructor call for its object, so the descriptor has to
    // be released on the way out.
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(PartFileTest, SecondCloseLeavesReusedDescriptorAlone) {
    const fs::path dir = test::makeTempDir();
    // Held by pointer so that the destructor can be run at a chosen moment, while the other
    // descriptor is open.
    auto file = std::make_unique<ParallelRandomAccessFile>(dir / "a.part", std::nullopt);
    file->write("x", 0);
    file->close();
    EXPECT_TRUE(file->syncData());  // the closing fsync succeeded

    // The freed number is handed to the next open; neither a second close nor release may touch it.
    const int other = ::open((dir / "b").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    file->close();
    file.reset();
    // F_GETFD yields -1 for a closed descriptor, which shows whether the number was closed under
    // its new owner.
    EXPECT_NE(::fcntl(other, F_GETFD), -1);
    ::close(other);
    EXPECT_EQ(test::readFile(dir / "a.part"), "x");
}

TEST(PartFileTest, UnopenablePathIsADiskWriteError) {
    const fs::path dir = test::makeTempDir();
    fs::create_directories(dir / "folder.part");
    const DownloadError error = expectDownloadError([&] { ParallelRandomAccessFile file(dir / "folder.part", 10); });
    EXPECT_EQ(error.kind(), DownloadError::Kind::diskWriteFailed);
    EXPECT_EQ(error.text(), (dir / "folder.part").string() + ": Is a directory");
}

}  // namespace
}  // namespace fetchwell
