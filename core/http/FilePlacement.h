#pragma once

#include <filesystem>

namespace fetchwell::FilePlacement {

// Moves a finished file to `destination` without ever replacing what is there: a taken name
// fails with std::filesystem::filesystem_error (file_exists) and both files stay as they were.
// Across volumes the file is copied next to the destination (with the source's times), flushed,
// then renamed into place; only after that is the source removed. Where the file system refuses
// both RENAME_NOREPLACE and hard links, the name is taken by an empty file of our own first and
// the file renamed over it, and given back its time where that rename dated it anew (FAT through
// FUSE does). Copy errors throw DownloadError::diskWriteFailed.
void moveWithoutReplacing(const std::filesystem::path& source, const std::filesystem::path& destination);

// Moves a finished file over an existing regular file in one atomic step, so the old file stays
// intact until the new one is complete. Across volumes: copy, flush, rename over. Never removes
// a folder: a folder at `destination` fails with filesystem_error (is_a_directory).
void moveReplacing(const std::filesystem::path& source, const std::filesystem::path& destination);

// Removes the hidden copies ("." + name + ".copy-XXXXXX") that a move across volumes left beside
// `destination` when the process died while copying: the user's own plain files of exactly that
// name that no live move holds, whatever their date. Anything else there stays. Returns how many
// went.
int removeAbandonedCopies(const std::filesystem::path& destination);

// The calls a move without replacing takes names with (each 0, or -1 with errno set); empty
// ones call the system. Tests replace them to play file systems that refuse some of them.
struct NameCalls {
    int (*renameNoReplace)(const char* from, const char* to) = nullptr;  // renameat2(RENAME_NOREPLACE)
    int (*link)(const char* from, const char* to) = nullptr;
    int (*rename)(const char* from, const char* to) = nullptr;  // over the name reserved for it
};
void setNameCallsForTesting(NameCalls calls);

}  // namespace fetchwell::FilePlacement
