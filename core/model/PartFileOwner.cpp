/*
 * Opens a record by its name in an open folder, checks the file, reads it whole and takes one
 * absolute path from its JSON. A failure to open, read or parse gives the same empty answer as a
 * record without an owner, so callers cannot tell these apart. Nothing is kept between calls.
 */
#include "core/model/PartFileOwner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "kit/platform/JsonSupport.h"
#include "kit/platform/UniqueFd.h"

namespace fetchwell {

namespace {

// A resume map or source-version record is a few kilobytes; more is no record of ours.
constexpr off_t kOwnerRecordMaxBytes = 1 << 20;

}  // namespace

std::optional<std::filesystem::path> PartFileOwner::readAt(int folderFd, const std::string& name) {
    // O_NONBLOCK keeps the open from waiting when the name belongs to a FIFO.
    const zanth::UniqueFd fd(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    // Checked on the descriptor, so the answers are about the very file read below, even if the
    // name changes hands meanwhile. The size limit also bounds the buffer.
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid() ||
        info.st_size > kOwnerRecordMaxBytes) {
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file got shorter after fstat; a partial record counts as none.
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    try {
        const nlohmann::json record = zanth::json::parse(text);
        if (!record.is_object()) return std::nullopt;
        const auto field = record.find(std::string(fieldName));
        if (field == record.end() || !field->is_string()) return std::nullopt;
        const std::string owner = field->get<std::string>();
        if (owner.empty() || owner.front() != '/') return std::nullopt;
        return std::filesystem::path(owner);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace fetchwell
