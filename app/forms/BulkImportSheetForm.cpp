/*
 * Turns pasted, typed or loaded text into a list of links with ticks, and the ticks into what gets
 * queued. A parse of the whole text goes through keepTicks, which replaces parsedLinks, parsedIDs
 * and selectedIDs together; appended text extends the same three in place. selectedIDs stays a
 * subset of parsedIDs, and the count and the submission rely on that. For a parse made on another
 * thread, the caller takes a number from noteEdit, runs parse and hands the result to applyParse
 * or applyAppended, which check the number before they change anything.
 */
#include "app/forms/BulkImportSheetForm.h"

#include <fstream>
#include <system_error>

#include "kit/localization/ZanthText.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

BulkImportFormState BulkImportFormState::make(int defaultSegments, std::string defaultDirectory,
                                              std::string initialText,
                                              std::optional<std::vector<BulkParsedLink>> initialLinks) {
    BulkImportFormState form;
    form.segmentCount = defaultSegments;
    form.destinationDirectory = std::move(defaultDirectory);
    // Links handed in meet an empty form, so each arrives ticked, and the text is not parsed a
    // second time. An empty list counts as handed in too.
    if (initialLinks) {
        form.rawText = std::move(initialText);
        form.keepTicks(std::move(*initialLinks));
    } else if (!initialText.empty()) {
        form.replaceText(std::move(initialText));
    }
    return form;
}

std::string bulkEditorText(std::string text) {
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
    return text;
}

std::vector<BulkParsedLink> BulkImportFormState::parse(const std::string& text) { return BulkURLParser::extract(text); }

bool BulkImportFormState::applyParse(std::uint64_t revision, std::string text, std::vector<BulkParsedLink> links) {
    // A parse of revision 4 that arrives once editRevision is 5 is dropped whole, so older text
    // never overwrites newer.
    if (revision != editRevision) return false;
    rawText = std::move(text);
    keepTicks(std::move(links));
    appliedRevision = revision;
    return true;
}

// Leaves both revision numbers alone, so a parse still running for the newest edit can be applied
// afterwards.
void BulkImportFormState::reparse() { keepTicks(parse(rawText)); }

bool BulkImportFormState::applyAppended(std::uint64_t revision, std::string_view added,
                                        std::optional<std::vector<BulkParsedLink>> addedLinks) {
    // Only the edit right after an applied one: anything between would not be parsed.
    if (revision != appliedRevision + 1 || revision != editRevision) return false;
    // Joined with nothing between: rawText must already end in a line break (see bulkEditorText),
    // or its last link and the first new one would run together.
    rawText += added;
    if (!addedLinks) addedLinks = parse(std::string(added));
    for (BulkParsedLink& link : *addedLinks) {
        // The insert is both the duplicate test and the record. A link already listed keeps its
        // tick, on or off, and its place in the list.
        if (!parsedIDs.insert(link.id).second) continue;
        selectedIDs.insert(link.id);
        parsedLinks.push_back(std::move(link));
    }
    appliedRevision = revision;
    return true;
}

void BulkImportFormState::keepTicks(std::vector<BulkParsedLink> links) {
    std::unordered_set<std::string> ids;
    ids.reserve(links.size());
    std::unordered_set<std::string> kept;
    kept.reserve(links.size());
    for (const BulkParsedLink& link : links) {
        ids.insert(link.id);
        // With a ticked and b unticked before, a new list of a, b and c ends with a and c ticked:
        // b was known and off, c was unknown.
        if (!parsedIDs.contains(link.id) || selectedIDs.contains(link.id)) kept.insert(link.id);
    }
    // Replaced only after the loop, which compares with the old ids and ticks. An id that has left
    // the text is forgotten, so it comes back ticked if it is typed again.
    parsedLinks = std::move(links);
    parsedIDs = std::move(ids);
    selectedIDs = std::move(kept);
}

void BulkImportFormState::replaceText(std::string text) {
    rawText = std::move(text);
    reparse();
}

std::vector<BulkParsedLink> BulkImportFormState::selectedLinks() const {
    std::vector<BulkParsedLink> links;
    for (const BulkParsedLink& link : parsedLinks) {
        if (selectedIDs.contains(link.id)) links.push_back(link);
    }
    return links;
}

// Only listed links are ever ticked, so the count needs no pass over a long list.
std::size_t BulkImportFormState::selectedCount() const { return selectedIDs.size(); }

void BulkImportFormState::toggle(const std::string& id) {
    // erase gives 0 when there was no tick; only then is one added, and only for a listed id,
    // which keeps selectedIDs within parsedIDs.
    if (!selectedIDs.erase(id) && parsedIDs.contains(id)) selectedIDs.insert(id);
}

void BulkImportFormState::selectAll() {
    for (const BulkParsedLink& link : parsedLinks) selectedIDs.insert(link.id);
}

void BulkImportFormState::selectNone() { selectedIDs.clear(); }

std::string BulkImportFormState::badgeLabel(const BulkParsedLink& link) const {
    // Tested before the source kind, so a playlist gets this badge whatever its kind.
    if (link.isPlaylist) return "Playlist";
    switch (link.sourceKind) {
        case DownloadSourceKind::mediaAdapter: return "Media";
        case DownloadSourceKind::hlsStream: return "HLS";
        case DownloadSourceKind::directHTTP: break;
    }
    return std::to_string(segmentCount) + "× HTTP";
}

BulkImportFormState::Submission BulkImportFormState::submission() const {
    Submission submission;
    submission.links.reserve(selectedIDs.size());
    // Every link ticked (the usual case): a long list is copied once, with no look-up a link.
    // Only listed links are ever ticked, so equal counts mean all of them.
    const bool all = selectedIDs.size() == parsedLinks.size();
    for (const BulkParsedLink& link : parsedLinks) {
        if (!all && !selectedIDs.contains(link.id)) continue;
        if (link.isPlaylist) {
            // Only the address goes on for a playlist. Both lists keep the order of parsedLinks.
            submission.playlistURLs.push_back(link.urlString);
        } else {
            submission.links.push_back(link);
        }
    }
    return submission;
}

std::string bulkCountText(std::size_t selected, std::size_t total, zanth::ZanthLanguage language) {
    const std::string s = std::to_string(selected);
    const std::string t = std::to_string(total);
    return zanth::zanthText("Detected Links (" + s + " / " + t + " selected)",
                            "Algılanan Bağlantılar (" + s + " / " + t + " seçili)", language);
}

std::string bulkQueueButtonText(std::size_t selected, zanth::ZanthLanguage language) {
    const std::string n = std::to_string(selected);
    return zanth::zanthText("Queue " + n + " Link(s)", n + " Bağlantıyı Kuyruğa Ekle", language);
}

std::string bulkFolderButtonTitle(const std::string& directory) {
    // A trailing slash leaves an empty last name, so "/data/Videos/" steps up to "/data/Videos"
    // and gives "Videos ▾". The root has no relative part, which ends the loop.
    std::filesystem::path path(directory);
    while (path.has_relative_path() && path.filename().empty()) path = path.parent_path();
    std::string name = path.filename().string();
    if (name.empty()) name = directory;
    return name + " ▾";
}

BulkTextFileRead readBulkTextFile(const std::filesystem::path& path, std::size_t limit) {
    BulkTextFileRead read;
    std::error_code error;
    // A FIFO or a device would block the read or never end.
    if (!std::filesystem::is_regular_file(path, error)) {
        // A missing path ends here as well, since the error-code overload answers false instead of
        // throwing.
        read.outcome = BulkTextFileRead::Outcome::notAFile;
        return read;
    }
    const auto size = std::filesystem::file_size(path, error);
    // The outcome starts as unreadable, so a bare return reports that.
    if (error) return read;
    if (size > limit) {
        read.outcome = BulkTextFileRead::Outcome::tooLarge;
        return read;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return read;
    // The file may grow after its size was taken. Room for one byte more shows it: with a limit of
    // 10, an 11th byte means too large.
    std::string bytes(limit + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets the end and fail flags, which is normal here; only bad
    // means a read error.
    if (in.bad()) return read;
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > limit) {
        read.outcome = BulkTextFileRead::Outcome::tooLarge;
        return read;
    }
    if (!zanth::text::isValidUtf8(bytes)) return read;
    read.outcome = BulkTextFileRead::Outcome::text;
    read.text = std::move(bytes);
    return read;
}

}  // namespace fetchwell
