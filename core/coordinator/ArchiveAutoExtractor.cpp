#include "core/coordinator/ArchiveAutoExtractor.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/model/DownloadError.h"
#include "core/model/SmartFolderRouter.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(separator, start);
        pieces.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return pieces;
        start = at + 1;
    }
}

// The path's components as the kernel walks them ("a//./b" is "a/b").
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    for (auto piece : split(path, '/')) {
        if (!piece.empty() && piece != ".") parts.emplace_back(piece);
    }
    return parts;
}

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
        if (i > 0) out += '/';
        out += parts[i];
    }
    return out;
}

// A link stored at `entryPath` whose target stays inside the folder. Only leading ".." steps are
// allowed: after a named step, ".." would climb out of wherever that name (perhaps itself a
// link) leads, which the text alone cannot tell.
bool linkTargetStaysInside(std::string_view entryPath, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    auto depth = static_cast<std::ptrdiff_t>(components(entryPath).size()) - 1;
    bool named = false;
    for (auto piece : split(target, '/')) {
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            if (named || depth <= 0) return false;
            --depth;
        } else {
            named = true;
        }
    }
    return true;
}

enum class Stored { file, directory, link };

struct ArchiveDeleter {
    void operator()(archive* a) const { archive_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

std::string errorText(archive* a, std::string_view fallback) {
    const char* text = archive_error_string(a);
    return text && *text ? std::string(text) : std::string(fallback);
}

// Why one extraction stopped.
struct Refused {
    std::string entry;
    ArchiveEntryRefused::Reason reason;
};

using Reason = ArchiveEntryRefused::Reason;

// Why the entry rule refuses a path: it is absolute, else it climbs.
Reason unsafePathReason(std::string_view entryPath) {
    const std::string line = zanth::text::trimWhitespaceAndNewlines(entryPath);
    return !line.empty() && (line.front() == '/' || line.front() == '\\' || line.front() == '~') ? Reason::absolutePath
                                                                                                 : Reason::climbsOut;
}

struct Unreadable {
    std::string text;
};
struct WriteFailed {
    std::string text;
};
struct Stopped {};

// Names as UTF-8 bytes whatever the process locale, so what is checked is what is written.
void useUtf8Names(archive_entry* entry) {
    if (const char* name = archive_entry_pathname_utf8(entry)) archive_entry_copy_pathname(entry, name);
    if (archive_entry_symlink(entry) || archive_entry_symlink_utf8(entry)) {
        if (const char* target = archive_entry_symlink_utf8(entry)) archive_entry_copy_symlink(entry, target);
    }
    if (archive_entry_hardlink(entry) || archive_entry_hardlink_utf8(entry)) {
        if (const char* target = archive_entry_hardlink_utf8(entry)) archive_entry_copy_hardlink(entry, target);
    }
}

// A header read that did not give a usable entry: a failure, or a damaged header the reader
// would skip over to look for the next one.
bool headerUnreadable(int status) { return status == ARCHIVE_RETRY || status < ARCHIVE_WARN; }

// What one entry makes on disk, once the checks that refuse the whole archive have passed, or
// nothing for a blank name; `made` holds what the entries before it made. `parts` are the name's
// components. Throws Refused.
std::optional<Stored> archiveEntryKind(archive_entry* entry, const std::string& name,
                                       const std::vector<std::string>& parts,
                                       const std::map<std::string, Stored>& made) {
    if (!ArchiveAutoExtractor::isSafeArchiveEntryPath(name)) throw Refused{name, unsafePathReason(name)};
    if (parts.empty()) return std::nullopt;
    for (std::size_t depth = 1; depth < parts.size(); ++depth) {
        const auto it = made.find(joined(parts, depth));
        if (it != made.end() && it->second == Stored::link) throw Refused{name, Reason::throughLink};
    }
    if (const char* hardlink = archive_entry_hardlink(entry)) {
        // Only to a file this archive already wrote: a link to a link would move that link's
        // target to a new place, where it may point outside.
        if (!ArchiveAutoExtractor::isSafeArchiveEntryPath(hardlink)) throw Refused{name, Reason::linkLeadsOut};
        const auto target = made.find(joined(components(hardlink), std::string::npos));
        if (target == made.end() || target->second != Stored::file) throw Refused{name, Reason::linkLeadsOut};
        return Stored::file;
    }
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG: return Stored::file;
        case AE_IFDIR: return Stored::directory;
        case AE_IFLNK: {
            const char* target = archive_entry_symlink(entry);
            if (!target || !linkTargetStaysInside(name, target)) throw Refused{name, Reason::linkLeadsOut};
            return Stored::link;
        }
        default:  // devices, FIFOs, sockets
            throw Refused{name, Reason::specialFile};
    }
}

class Extraction {
public:
    Extraction(fs::path archivePath, fs::path destination, bool zip, std::stop_token stop)
        : archivePath_(std::move(archivePath)),
          destination_(std::move(destination)),
          zip_(zip),
          stop_(std::move(stop)) {}

    // Runs on a thread of its own: the thread gets a private working folder (unshare of the
    // file-system context) so the writer can resolve every entry relative to the destination
    // without moving the whole process's working folder.
    void run() {
        if (::unshare(CLONE_FS) != 0) {
            throw DownloadError::diskWriteFailed(std::string("Cannot isolate the extraction: ") + std::strerror(errno));
        }
        checkListing();
        const ArchivePtr reader = openArchive();
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        // An archive that cannot even be started leaves no folder behind.
        if (headerUnreadable(status)) {
            throw DownloadError::diskWriteFailed(errorText(reader.get(), "Unreadable archive"));
        }

        if (!destination_.parent_path().empty()) fs::create_directories(destination_.parent_path());
        if (::mkdir(destination_.c_str(), 0777) != 0) {
            throw fs::filesystem_error("Cannot create the folder", destination_,
                                       std::error_code(errno, std::generic_category()));
        }
        const fs::path absoluteDestination = fs::absolute(destination_);
        try {
            if (::chdir(destination_.c_str()) != 0) {
                throw WriteFailed{std::string("Cannot enter the folder: ") + std::strerror(errno)};
            }
            extractEntries(reader.get(), entry, status);
        } catch (const Refused& refused) {
            discard(absoluteDestination);
            throw ArchiveEntryRefused(zip_, refused.entry, refused.reason);
        } catch (const Unreadable& unreadable) {
            // Damaged data ends the extraction but takes nothing back: the entries unpacked so far
            // are whole and stay with their folder.
            keepOnlyWrittenData();
            throw DownloadError::diskWriteFailed(unreadable.text);
        } catch (const WriteFailed& failed) {
            // What was written stays, as it would after any interrupted extraction.
            keepOnlyWrittenData();
            throw DownloadError::diskWriteFailed(failed.text);
        } catch (const Stopped&) {
            // A stopped extraction leaves nothing half done behind.
            discard(absoluteDestination);
            throw DownloadError::cancelled();
        }
    }

private:
    ArchivePtr openArchive() const {
        ArchivePtr reader(archive_read_new());
        if (!reader) throw std::bad_alloc();
        if (zip_) {
            // Entries come from the central directory, and passing over one seeks past its data
            // without inflating it. A file without a central directory is not read as a ZIP.
            archive_read_support_format_zip_seekable(reader.get());
        } else {
            archive_read_support_format_tar(reader.get());
            archive_read_support_format_gnutar(reader.get());
            archive_read_support_filter_gzip(reader.get());
        }
        if (archive_read_open_filename(reader.get(), archivePath_.c_str(), 64 * 1024) != ARCHIVE_OK) {
            throw DownloadError::diskWriteFailed(errorText(reader.get(), "Cannot open the archive"));
        }
        return reader;
    }

    // Reads every header before anything is made. A listing that cannot be read to its end (a
    // damaged header, a tar stream cut short or damaged anywhere, since passing over a tar entry
    // reads its data through) refuses the archive with the reader's text; otherwise the first
    // entry that fails the checks refuses it. Either way no folder is made. A ZIP's listing is
    // its central directory, so damaged entry data passes here and stops the extraction later.
    void checkListing() const {
        const ArchivePtr reader = openArchive();
        std::map<std::string, Stored> made;
        std::optional<Refused> refused;
        archive_entry* entry = nullptr;
        while (true) {
            if (stop_.stop_requested()) throw DownloadError::cancelled();
            const int status = archive_read_next_header(reader.get(), &entry);
            if (status == ARCHIVE_EOF) break;
            if (headerUnreadable(status)) {
                throw DownloadError::diskWriteFailed(errorText(reader.get(), "Unreadable archive"));
            }
            if (!refused) {
                useUtf8Names(entry);
                const char* rawName = archive_entry_pathname(entry);
                const std::string name = rawName ? rawName : "";
                const auto parts = components(name);
                try {
                    if (!rawName) throw Refused{"", Reason::climbsOut};
                    if (const auto kind = archiveEntryKind(entry, name, parts, made)) {
                        made[joined(parts, parts.size())] = *kind;
                    }
                } catch (const Refused& entryRefused) {
                    refused = entryRefused;
                }
            }
            if (archive_read_data_skip(reader.get()) < ARCHIVE_WARN) {
                throw DownloadError::diskWriteFailed(errorText(reader.get(), "Unreadable archive"));
            }
        }
        if (refused) throw ArchiveEntryRefused(zip_, refused->entry, refused->reason);
    }

    void extractEntries(archive* reader, archive_entry* entry, int status) {
        ArchivePtr writer(archive_write_disk_new());
        if (!writer) throw std::bad_alloc();
        // Owners and permission bits from the archive are not restored (the umask applies).
        archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                         ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                         ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
        while (status != ARCHIVE_EOF) {
            if (stop_.stop_requested()) throw Stopped{};
            if (headerUnreadable(status)) throw Unreadable{errorText(reader, "Unreadable archive")};
            extractOne(reader, writer.get(), entry);
            status = archive_read_next_header(reader, &entry);
        }
        if (archive_write_close(writer.get()) < ARCHIVE_WARN) {
            throw WriteFailed{errorText(writer.get(), "Cannot finish the extraction")};
        }
    }

    void extractOne(archive* reader, archive* writer, archive_entry* entry) {
        useUtf8Names(entry);
        const char* rawName = archive_entry_pathname(entry);
        if (!rawName) throw Refused{"", Reason::climbsOut};
        const std::string name = rawName;
        const auto parts = components(name);
        // Checked again as written: the listing was read from the file before.
        const auto checked = archiveEntryKind(entry, name, parts, stored_);
        if (!checked) {
            // A blank name has nowhere to go; its data is skipped.
            if (archive_read_data_skip(reader) < ARCHIVE_WARN)
                throw Unreadable{errorText(reader, "Unreadable archive")};
            return;
        }
        const Stored kind = *checked;
        const bool hardlink = archive_entry_hardlink(entry) != nullptr;

        if (archive_write_header(writer, entry) < ARCHIVE_WARN) {
            throw WriteFailed{errorText(writer, "Cannot write " + name)};
        }
        stored_[joined(parts, parts.size())] = kind;
        if (kind == Stored::file && !hardlink) unfinished_ = UnfinishedFile{joined(parts, parts.size()), 0};
        copyData(reader, writer);
        unfinished_.reset();
        if (archive_write_finish_entry(writer) < ARCHIVE_WARN) {
            throw WriteFailed{errorText(writer, "Cannot write " + name)};
        }
    }

    void copyData(archive* reader, archive* writer) {
        while (true) {
            if (stop_.stop_requested()) throw Stopped{};
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int status = archive_read_data_block(reader, &block, &size, &offset);
            if (status == ARCHIVE_EOF) return;
            if (status < ARCHIVE_WARN) throw Unreadable{errorText(reader, "Unreadable archive")};
            if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
                throw WriteFailed{errorText(writer, "Cannot write the extracted data")};
            }
            if (unfinished_) {
                unfinished_->written = std::max(unfinished_->written, offset + static_cast<la_int64_t>(size));
            }
            // A warning here says the data came out wrong (a ZIP entry's checksum or size does
            // not match): the entry is written as it came, and the extraction stops as damaged.
            if (status == ARCHIVE_WARN) throw Unreadable{errorText(reader, "Damaged archive data")};
        }
    }

    // The writer gives an unfinished file the size its entry declares, filling what never
    // arrived with zeros; cut back to the bytes that really came out of the archive, so a damaged
    // entry never passes for a whole one. Runs after the writer is gone, in the destination.
    void keepOnlyWrittenData() const {
        if (!unfinished_) return;
        const int fd = ::open(unfinished_->path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > unfinished_->written) {
            (void)!::ftruncate(fd, unfinished_->written);
        }
        ::close(fd);
    }

    static void discard(const fs::path& folder) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path archivePath_;
    fs::path destination_;
    bool zip_;
    std::stop_token stop_;
    std::map<std::string, Stored> stored_;
    // The regular file whose data is being copied, and how far it was written.
    struct UnfinishedFile {
        std::string path;
        la_int64_t written = 0;
    };
    std::optional<UnfinishedFile> unfinished_;
};

}  // namespace

ArchiveEntryRefused::ArchiveEntryRefused(bool zip, std::string entry, Reason reason)
    : DownloadError(DownloadError::diskWriteFailed(
          std::string(zip ? "Unsafe archive entry blocked: " : "Unsafe tar archive entry blocked: ") + entry)),
      entry_(std::move(entry)),
      reason_(reason) {}

const std::set<std::string>& ArchiveAutoExtractor::supportedExtensions() {
    static const std::set<std::string> extensions{"zip", "tar", "tgz", "gz"};
    return extensions;
}

bool ArchiveAutoExtractor::isSupportedArchive(const fs::path& file) {
    const std::string name = zanth::text::lowercased(file.filename().string());
    return endsWith(name, ".tar.gz") || endsWith(name, ".tgz") || endsWith(name, ".tar") || endsWith(name, ".zip");
}

bool ArchiveAutoExtractor::isSafeArchiveEntryPath(std::string_view entryPath) {
    std::string line = zanth::text::trimWhitespaceAndNewlines(entryPath);
    if (line.empty()) return true;
    if (line.front() == '/' || line.front() == '\\' || line.front() == '~') return false;
    for (char& c : line) {
        if (c == '\\') c = '/';
    }
    for (auto piece : split(line, '/')) {
        if (piece == "..") return false;
    }
    return true;
}

std::optional<fs::path> ArchiveAutoExtractor::extractIfArchive(const fs::path& archivePath, std::stop_token stop) {
    if (!isSupportedArchive(archivePath)) return std::nullopt;
    std::error_code error;
    if (!fs::exists(archivePath, error)) return std::nullopt;

    const std::string fileName = archivePath.filename().string();
    const std::string lowered = zanth::text::lowercased(fileName);
    std::string folderName = endsWith(lowered, ".tar.gz") && fileName.size() >= 7
                                 ? fileName.substr(0, fileName.size() - 7)
                                 : archivePath.stem().string();
    if (folderName.empty() || folderName == "." || folderName == "..") folderName = "Extracted";
    const fs::path destination = SmartFolderRouter::uniqueDestinationURL(archivePath.parent_path(), folderName);

    Extraction extraction(archivePath, destination, endsWith(lowered, ".zip"), std::move(stop));
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            extraction.run();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    if (failure) std::rethrow_exception(failure);
    return destination;
}

}  // namespace fetchwell
