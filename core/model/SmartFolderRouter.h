#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/model/RoutedDestination.h"
#include "core/model/SmartFolderRule.h"

namespace fetchwell {

// Stateless operations that make names and links safe and comparable. Web links are passed and
// returned as their absolute text; files and folders as paths. Every operation may run on any
// thread; only uniqueDestinationURL and resolveDestination touch the file system (existence
// tests only).
struct SmartFolderRouter {
    // --- Routing and safe names -----------------------------------------------------------------

    // Picks the folder (base folder or base + a matching rule's safe subfolder) and a free file
    // name in it. A rule with a host filter beats one without. Creates nothing.
    static RoutedDestination resolveDestination(std::string_view fileName, std::string_view sourceURL,
                                                const std::filesystem::path& baseDirectory,
                                                const std::vector<SmartFolderRule>& rules, bool smartFoldersEnabled);

    // The folder resolveDestination picks, without looking for a free name: `fileURL` is the
    // safe name in that folder, taken or not. Touches nothing on disk.
    static RoutedDestination resolveFolder(std::string_view fileName, std::string_view sourceURL,
                                           const std::filesystem::path& baseDirectory,
                                           const std::vector<SmartFolderRule>& rules, bool smartFoldersEnabled);

    // The one way a name from the network or the user becomes a file name: one path component,
    // no reserved or control characters, no leading dot, at most 200 characters and 200 bytes
    // (the extension kept), never empty ("download.bin" at worst).
    static std::string sanitizeFileName(std::string_view name);
    // A free-text title (a playlist's, a video's, a feed entry's) as a file name: its slashes are
    // part of the title and are replaced like the other reserved characters, so "AC/DC Live"
    // keeps both halves instead of becoming "DC Live".
    static std::string sanitizeTitle(std::string_view title);
    // A relative folder path without empty, "." or ".." components, each component a safe name;
    // empty when nothing usable remains.
    static std::string sanitizeSubfolder(std::string_view subfolder);
    // The name of what `directory` holds under `fileName`: one that differs only in Unicode
    // composition (accents as one character or as separate marks) is the same name, as a file
    // system comparing names that way would take it. Case differences are other names.
    static std::optional<std::string> existingNameLike(const std::filesystem::path& directory,
                                                       std::string_view fileName);
    // Whether `path` is taken: something is there, or under a name like its own (existingNameLike).
    static bool isNameTaken(const std::filesystem::path& path);
    // `directory / fileName` when the name is not taken (isNameTaken), else the first free "stem (n).ext"
    // (n up to 9999), else a name prefixed with a fresh UUID. Callers pass a sanitised name.
    // `alsoTaken` names paths that count as taken though nothing is there yet.
    static std::filesystem::path uniqueDestinationURL(
        const std::filesystem::path& directory, std::string_view fileName,
        const std::function<bool(const std::filesystem::path&)>& alsoTaken = {});
    // The names a folder holds, composed (NFC), as listed once.
    using ListedNames = std::unordered_set<std::string>;
    static ListedNames listComposedNames(const std::filesystem::path& directory);
    // isNameTaken with the folder's names as `listed` holds them (listComposedNames); the path
    // itself is looked at too, for a file made since.
    static bool isNameTaken(const std::filesystem::path& path, const ListedNames& listed);
    // The same, with the folder's names as `listed` gave them earlier in place of a listing of its
    // own: each name it picks is still looked up on disk, so only a name that differs from one
    // made since in its composition alone can be missed.
    static std::filesystem::path uniqueDestinationURL(
        const std::filesystem::path& directory, std::string_view fileName,
        const std::function<bool(const std::filesystem::path&)>& alsoTaken, const ListedNames* listed);
    // The same from `listed` alone, without a look at the disk: for a name picked under a lock
    // from a listing made before it (the run looks again before it writes). With `nextNumber`
    // the search begins at that number (0: the name itself) and it is set past the number picked,
    // so the tasks of one name in a long list each cost one step, not one per task before them.
    static std::filesystem::path uniqueListedDestination(
        const std::filesystem::path& directory, std::string_view fileName,
        const std::function<bool(const std::filesystem::path&)>& alsoTaken, const ListedNames& listed,
        int* nextNumber = nullptr);

    // --- Links ---------------------------------------------------------------------------------

    // The one check of a download link: trims, parses, requires a scheme and a host and accepts
    // http and https only. Returns the trimmed text. Throws DownloadError::invalidURL (trimmed text)
    // or DownloadError::unsupportedScheme (lower-cased scheme).
    static std::string validateHTTPURL(std::string_view text);

    // The header's file name when it gives one, else the link's last path component, else
    // "<host>-download.bin". Always a safe name.
    static std::string suggestedFileName(std::string_view url,
                                         const std::optional<std::string>& contentDisposition = std::nullopt);
    // The file name of a Content-Disposition value ("filename*=" preferred over "filename="),
    // made safe; nullopt when it names none.
    static std::optional<std::string> extractFileName(const std::optional<std::string>& contentDisposition);

    static bool isDASHURL(std::string_view url);
    // vtt, srt, ass, ssa, ttml, dfxp.
    static bool isSubtitleURL(std::string_view url);
    // A page the media tool should handle rather than a direct file.
    static bool looksLikeMediaPageURL(std::string_view url);
    static bool looksLikePlaylistURL(std::string_view url);
    static std::string normalizedMediaURL(std::string_view url);
    // The media tool composes the request headers itself for this link.
    static bool usesManagedExtractorHeaders(std::string_view url);
    static bool isYouTubeURL(std::string_view url);
    // The first "list" query item's trimmed value, when not blank.
    static std::optional<std::string> extractPlaylistID(std::string_view url);
    // The video site's playlist page for a link carrying a playlist id; any other link unchanged.
    static std::string canonicalPlaylistURL(std::string_view url);

    // --- Request headers -----------------------------------------------------------------------

    // "scheme://host[:port]" of an http(s) Referer; nullopt otherwise.
    static std::optional<std::string> originHeader(const std::optional<std::string>& referer);
    // Adds "Origin" from the Referer when the map has a Referer and no Origin (names compared
    // ignoring case); nothing else changes.
    static std::map<std::string, std::string> enrichedRequestHeaders(std::map<std::string, std::string> headers);

    // --- Playlists -----------------------------------------------------------------------------

    // "1-5, 8, 12-10" to the indices within 1...maxIndex; malformed pieces are skipped.
    static std::set<int> parseSelectionRange(std::string_view text, int maxIndex);
    // The same pieces as [low, high] ranges with 1 <= low <= high and no upper cap, for lists
    // whose indices are walked rather than counted up to.
    static std::vector<std::pair<std::int64_t, std::int64_t>> selectionRanges(std::string_view text);
    // "01 - ", "007 - " (width 3 when totalCount > 99, else 2; index at least 1). 64-bit, as a
    // playlist entry's index is.
    static std::string numberedPlaylistPrefix(std::int64_t index, std::int64_t totalCount);
};

}  // namespace fetchwell
