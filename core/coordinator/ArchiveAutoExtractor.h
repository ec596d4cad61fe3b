#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/model/DownloadError.h"

namespace fetchwell {

// How an extraction refuses an archive: DownloadError::diskWriteFailed with the text
// extractIfArchive names, and the refused entry with the reason, for a message in the user's
// language.
class ArchiveEntryRefused : public DownloadError {
public:
    enum class Reason {
        absolutePath,  // begins with "/", "\" or "~"
        climbsOut,     // a ".." step
        linkLeadsOut,  // a symbolic or hard link to something outside what the archive wrote
        throughLink,   // a path through a link the archive made
        specialFile,   // a device, FIFO or socket
    };

    ArchiveEntryRefused(bool zip, std::string entry, Reason reason);

    const std::string& entry() const { return entry_; }
    Reason reason() const { return reason_; }

private:
    std::string entry_;
    Reason reason_;
};

// Unpacks a finished ZIP or tar download into a new folder beside it. Stateless; several
// archives may be extracted at once from different threads.
//
// The archive is read twice. First its listing, before anything is made: every header (for a
// ZIP, its central directory; a tar stream, compressed or not, is read through to its end) and
// every entry checked. A listing that cannot be read refuses the archive, and so does any entry
// that would leave the folder (absolute paths, "..", links pointing outside, writing through a
// link) or is a device file, FIFO or socket; either way no folder is made. Then the extraction,
// which checks each entry again as it writes it. Data that turns out damaged there (a ZIP entry's
// data, which its listing does not read) or a write that fails stops the extraction and leaves
// the folder with what was unpacked: the whole entries, and of the entry it stopped in only the
// bytes that came out of the archive. The archive itself is never changed.
struct ArchiveAutoExtractor {
    // "zip", "tar", "tgz", "gz". The extractor itself goes by the endings isSupportedArchive
    // accepts, so a plain ".gz" file is not an archive here.
    static const std::set<std::string>& supportedExtensions();

    // The lower-cased file name ends with ".tar.gz", ".tgz", ".tar" or ".zip".
    static bool isSupportedArchive(const std::filesystem::path& file);

    // One entry path as stored in the archive: blank is safe; a leading "/", "\" or "~" is not;
    // nor is any "/"- or "\"-separated piece that is exactly "..".
    static bool isSafeArchiveEntryPath(std::string_view entryPath);

    // The new folder ("photos" for photos.zip, "photos (1)" when that name is taken), or nullopt
    // when the file is not a supported archive or does not exist. Blocks while extracting.
    // Throws ArchiveEntryRefused, a DownloadError::diskWriteFailed with "Unsafe archive entry
    // blocked: <entry>" (ZIP) or "Unsafe tar archive entry blocked: <entry>" (tar), for a refused
    // entry; DownloadError::diskWriteFailed with the reader's or writer's error text (such as "ZIP
    // decompression failed (-3)"); folder
    // creation errors are thrown as std::filesystem_error. A stop requested through `stop` removes
    // the new folder and throws DownloadError::cancelled().
    static std::optional<std::filesystem::path> extractIfArchive(const std::filesystem::path& archive,
                                                                 std::stop_token stop = {});
};

}  // namespace fetchwell
