#pragma once

// What the Bulk Import sheet decides, without widgets: the links found in the text, which are
// ticked, their badges and counts, what Queue hands on, and the reading of a chosen text file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <unordered_set>
#include <string>
#include <string_view>
#include <vector>

#include "core/coordinator/BulkURLParser.h"
#include "kit/localization/ZanthLanguage.h"

namespace fetchwell {

struct BulkImportFormState {
    std::string rawText;
    std::vector<BulkParsedLink> parsedLinks;
    std::unordered_set<std::string> parsedIDs;    // the ids of parsedLinks
    std::unordered_set<std::string> selectedIDs;  // hashed: 20,000 links re-ticked in milliseconds
    int segmentCount = 8;
    std::string destinationDirectory;

    // `initialLinks`: the links of `initialText` when found already; parsed here otherwise.
    static BulkImportFormState make(int defaultSegments, std::string defaultDirectory, std::string initialText,
                                    std::optional<std::vector<BulkParsedLink>> initialLinks = std::nullopt);

    // Parses the text again: links new since the last parse arrive ticked, known ones keep their
    // tick, ticks of links gone are forgotten.
    void reparse();
    void replaceText(std::string text);

    // Typing parses later, off the GUI thread: each edit is a new revision, `parse` runs on any
    // thread, and only the parse of the newest revision is applied (with the ticks kept as
    // reparse keeps them); false for one that came too late.
    std::uint64_t noteEdit() { return ++editRevision; }
    static std::vector<BulkParsedLink> parse(const std::string& text);
    bool applyParse(std::uint64_t revision, std::string text, std::vector<BulkParsedLink> links);
    // An edit whose parse has not been applied yet.
    bool parsePending() const { return appliedRevision != editRevision; }
    // Text added after a parsed text (the edit of `revision`), starting a line of its own: only it
    // is parsed, and its links new to the list arrive ticked, so text arriving beside a long list
    // costs what its own links do. False, changing nothing, when an earlier edit is not applied.
    // `addedLinks`: the links of `added` when found already.
    bool applyAppended(std::uint64_t revision, std::string_view added,
                       std::optional<std::vector<BulkParsedLink>> addedLinks = std::nullopt);
    std::uint64_t editRevision = 0;
    std::uint64_t appliedRevision = 0;

    std::vector<BulkParsedLink> selectedLinks() const;
    // As many as selectedLinks() holds, without copying them.
    std::size_t selectedCount() const;
    void toggle(const std::string& id);
    void selectAll();
    void selectNone();
    // "Playlist", "Media", "HLS", or the segment count and "× HTTP" for a direct link.
    std::string badgeLabel(const BulkParsedLink& link) const;

    // What Queue does with the ticked links: the playlists do not become one media task each;
    // each goes on to the playlist sheet in turn once the rest are queued.
    struct Submission {
        std::vector<BulkParsedLink> links;
        std::vector<std::string> playlistURLs;
    };
    Submission submission() const;

private:
    // The new list in place of the old: new links ticked, known ones as they were.
    void keepTicks(std::vector<BulkParsedLink> links);
};

// Text as the editor holds it: a text that does not end with a line break gets one, so what is
// typed or added after it starts a line of its own and never joins its last link. Empty stays empty.
std::string bulkEditorText(std::string text);

std::string bulkCountText(std::size_t selected, std::size_t total, zanth::ZanthLanguage language);
std::string bulkQueueButtonText(std::size_t selected, zanth::ZanthLanguage language);
// The last folder name of the path and " ▾".
std::string bulkFolderButtonTitle(const std::string& directory);

// A chosen text file, read whole when it is a regular file of at most `limit` bytes in UTF-8.
struct BulkTextFileRead {
    enum class Outcome { text, tooLarge, notAFile, unreadable };
    Outcome outcome = Outcome::unreadable;
    std::string text;
};
inline constexpr std::size_t kBulkTextFileLimit = maxLinkListFileBytes;
BulkTextFileRead readBulkTextFile(const std::filesystem::path& path, std::size_t limit = kBulkTextFileLimit);

}  // namespace fetchwell
