/*
 * Holds the state of a playlist batch from the first link to the request that gets queued. A scan
 * runs through probeStarted and then probeSucceeded or probeFailed; success stores the list and
 * ticks its available entries. Ticks are entry ids kept apart from the list, so the title filter
 * changes what is shown but not what is queued. selectedItems joins ids and list again, and both
 * queueEnabled and request rest on it, so they agree.
 */
#include "app/forms/PlaylistBatchSheetForm.h"

#include <algorithm>

#include "core/media/MediaAdapterService.h"
#include "core/model/MediaQualityPreset.h"
#include "core/model/SmartFolderRouter.h"
#include "kit/format/ZanthByteFormatter.h"
#include "kit/localization/ZanthText.h"

namespace fetchwell {

namespace {

bool isBlankByte(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The result points into the caller's text, so it must be used or copied before that text changes
// or goes away.
std::string_view trimmedView(std::string_view text) {
    while (!text.empty() && isBlankByte(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && isBlankByte(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// Folds only A to Z. Bytes of letters outside ASCII pass through unchanged, so those match only in
// the same case.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::vector<std::pair<std::int64_t, std::int64_t>> playlistSelectionRanges(std::string_view text) {
    return SmartFolderRouter::selectionRanges(text);
}

PlaylistBatchFormState PlaylistBatchFormState::make(const std::string& initialURL, const FetchwellSettings& settings) {
    PlaylistBatchFormState form;
    form.urlInput = initialURL;
    form.destinationDirectory = settings.defaultDownloadDirectory;
    form.options.cookieBrowser = settings.defaultCookieBrowser;
    form.options.sponsorBlockMode = settings.defaultSponsorBlockMode;
    form.options.baseDestinationDirectory = settings.defaultDownloadDirectory;
    return form;
}

std::vector<PlaylistEntryInfo> PlaylistBatchFormState::filteredEntries() const {
    if (!playlistInfo) return {};
    const std::string query = lowered(trimmedView(titleFilter));
    if (query.empty()) return playlistInfo->entries;
    std::vector<PlaylistEntryInfo> entries;
    for (const PlaylistEntryInfo& entry : playlistInfo->entries) {
        // The query may sit anywhere in the title or in the digits of the index: "1" finds entries
        // 1, 10 and 21.
        if (lowered(entry.title).find(query) != std::string::npos ||
            std::to_string(entry.index).find(query) != std::string::npos) {
            entries.push_back(entry);
        }
    }
    return entries;
}

std::vector<PlaylistBatchEnqueueItem> PlaylistBatchFormState::selectedItems() const {
    std::vector<PlaylistBatchEnqueueItem> items;
    if (!playlistInfo) return items;
    // Walking the list and not the id set keeps list order and passes over ids the list does not
    // hold.
    for (const PlaylistEntryInfo& entry : playlistInfo->entries) {
        if (entry.isUnavailable || !selectedEntryIDs.contains(entry.id)) continue;
        PlaylistBatchEnqueueItem item;
        item.urlString = entry.urlString;
        item.title = entry.title;
        item.playlistIndex = entry.index;
        items.push_back(std::move(item));
    }
    return items;
}

void PlaylistBatchFormState::selectAllAvailable() {
    if (!playlistInfo) return;
    // Ids ticked in an earlier list would otherwise stay in the set.
    selectedEntryIDs.clear();
    for (const PlaylistEntryInfo& entry : playlistInfo->entries) {
        if (!entry.isUnavailable) selectedEntryIDs.insert(entry.id);
    }
}

void PlaylistBatchFormState::toggle(const std::string& id) {
    if (!playlistInfo) return;
    const auto& entries = playlistInfo->entries;
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == id; });
    if (found == entries.end() || found->isUnavailable) return;
    // erase returns how many ids it removed, so 0 means the id was not ticked and it is added.
    if (!selectedEntryIDs.erase(id)) selectedEntryIDs.insert(id);
}

// Replaces the ticks, also those on entries the filter hides. With indexes 1 to 10, "8-12" ticks
// 8, 9 and 10, while "20-30" starts past the highest index and is dropped.
void PlaylistBatchFormState::applyRangeSelection() {
    if (!playlistInfo || playlistInfo->entries.empty()) return;
    std::int64_t maxIndex = 0;
    for (const PlaylistEntryInfo& entry : playlistInfo->entries) maxIndex = std::max(maxIndex, entry.index);
    auto ranges = playlistSelectionRanges(rangeExpression);
    // Only numbers up to the highest index count; the entries are walked, never the numbers.
    std::erase_if(ranges, [&](const auto& range) { return range.first > maxIndex; });
    // With no range left the old ticks stay, but a range that covers only unavailable entries gets
    // past here and clears them.
    if (ranges.empty()) return;
    std::set<std::string> chosen;
    for (const PlaylistEntryInfo& entry : playlistInfo->entries) {
        if (entry.isUnavailable) continue;
        for (const auto& [low, high] : ranges) {
            if (entry.index >= low && entry.index <= high) {
                chosen.insert(entry.id);
                break;
            }
        }
    }
    selectedEntryIDs = std::move(chosen);
}

void PlaylistBatchFormState::probeStarted() {
    isProbing = true;
    probeError.reset();
}

void PlaylistBatchFormState::probeSucceeded(const std::string& url, PlaylistMetadataInfo info) {
    // The list must be stored before selectAllAvailable runs, which reads it and does nothing
    // without one.
    playlistInfo = std::move(info);
    listedURL = std::string(trimmedView(url));
    selectAllAvailable();
    isProbing = false;
}

// The earlier list, its link and its ticks are left alone, so they can still be queued after a
// failed scan.
void PlaylistBatchFormState::probeFailed(std::string message) {
    probeError = std::move(message);
    isProbing = false;
}

bool PlaylistBatchFormState::scanEnabled(bool ytDlpAvailable) const {
    return !trimmedView(urlInput).empty() && !isProbing && ytDlpAvailable;
}

bool PlaylistBatchFormState::applyEnabled() const {
    return rangeExpression.find_first_not_of(" \t") != std::string::npos;
}

bool PlaylistBatchFormState::queueEnabled() const { return !selectedItems().empty(); }

bool PlaylistBatchFormState::retryWithCookiesShown() const {
    return probeError && !options.useBrowserCookies && MediaAdapterService::isAuthenticationRequiredError(*probeError);
}

PlaylistBatchRequest PlaylistBatchFormState::request() const {
    PlaylistBatchRequest request;
    if (playlistInfo) request.playlistTitle = playlistInfo->title;
    request.items = selectedItems();
    request.options = options;
    // The options carry a folder of their own, set once in make; the form's destinationDirectory
    // is the one that counts and overwrites it.
    request.options.baseDestinationDirectory = destinationDirectory;
    return request;
}

std::optional<std::string> PlaylistBatchFormState::batchFolder(bool smartFolders) const {
    if (!playlistInfo || !options.createPlaylistSubfolder) return std::nullopt;
    const std::string title = SmartFolderRouter::sanitizeTitle(playlistInfo->title);
    if (!smartFolders) return title;
    return std::string(isAudioOnly(options.quality) ? "Audio" : "Videos") + "/" + title;
}

std::string PlaylistBatchFormState::summaryDetails(zanth::ZanthLanguage language) const {
    if (!playlistInfo) return {};
    std::vector<std::string> parts;
    if (playlistInfo->uploader && !playlistInfo->uploader->empty()) parts.push_back(*playlistInfo->uploader);
    const std::string available = std::to_string(playlistInfo->availableEntries().size());
    // The second text is the Turkish one and not an English singular: Turkish keeps the noun
    // singular after a number.
    parts.push_back(zanth::zanthText(available + " videos", available + " video", language));
    const double total = playlistInfo->totalDurationSeconds();
    if (total > 0) parts.push_back(zanth::ZanthByteFormatter::formatDuration(total));
    std::string line;
    // The separator goes in only once the line has text, so a missing uploader or length leaves no
    // stray dot.
    for (const std::string& part : parts) line += (line.empty() ? "" : "  ·  ") + part;
    return line;
}

}  // namespace fetchwell
