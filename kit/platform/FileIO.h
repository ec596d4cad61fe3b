#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace zanth {

// Writes a whole file so that readers see either the old or the new contents, never a mix,
// and the new contents survive a crash once this returns: a temporary file in the same folder
// (O_EXCL, the given mode), write, fsync, rename over the target, fsync of the folder.
// Missing parent folders are created 0700. Throws std::system_error.
void writeFileAtomically(const std::filesystem::path& path, std::string_view contents, mode_t mode = 0600);
// The same with the contents given as pieces written one after another, so a long text made
// of kept parts is never copied into one string first.
void writeFileAtomically(const std::filesystem::path& path, std::span<const std::string_view> pieces,
                         mode_t mode = 0600);

// Told the bytes of a write that are on disk so far.
using WriteProgress = std::function<void(std::uint64_t bytesOnDisk)>;
// The same, telling `written` how far the write has gone: the text goes out 8 MiB at a time,
// each step flushed to disk before the next, so a long write on a slow disk is seen moving and
// one on a disk that stopped answering is seen standing still. Told again, with all its bytes,
// once the file is flushed and once it is renamed into place.
void writeFileAtomically(const std::filesystem::path& path, std::span<const std::string_view> pieces, mode_t mode,
                         const WriteProgress& written);

// Flushes a folder's entries (a rename or a new name in it) to disk; "" is the working folder.
// Best effort: the change it flushes has already happened, so a folder that cannot be opened or
// flushed is no reason to fail.
void fsyncDirectory(const std::filesystem::path& dir);

// Creates the folder and its missing parents with mode 0700 (existing ones are left as they are).
// Throws std::system_error.
void createPrivateDirectories(const std::filesystem::path& path);

// Reads a whole file. Throws std::system_error (ENOENT for a missing file).
std::string readFileContents(const std::filesystem::path& path);

// The same, or nullopt when the file cannot be read for any reason.
std::optional<std::string> readFileIfPresent(const std::filesystem::path& path);

// Appends to a file, creating it with the given mode when missing. Throws std::system_error.
void appendToFile(const std::filesystem::path& path, std::string_view contents, mode_t mode = 0600);

}  // namespace zanth
