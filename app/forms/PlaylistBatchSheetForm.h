#pragma once

// What the playlist batch sheet decides, without widgets: the entries shown and chosen, range
// selection, when Scan and Queue are enabled, and the request Queue sends.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/FetchwellSettings.h"
#include "core/model/PlaylistBatchRequest.h"
#include "core/model/PlaylistMetadataInfo.h"
#include "kit/localization/ZanthLanguage.h"

namespace fetchwell {

struct PlaylistBatchFormState {
    std::string urlInput;
    bool isProbing = false;
    std::optional<std::string> probeError;
    std::optional<PlaylistMetadataInfo> playlistInfo;
    // The trimmed link the list on screen was scanned from.
    std::string listedURL;
    std::set<std::string> selectedEntryIDs;
    std::string titleFilter;
    std::string rangeExpression;
    PlaylistBatchOptions options;
    std::string destinationDirectory;

    static PlaylistBatchFormState make(const std::string& initialURL, const FetchwellSettings& settings);

    std::vector<PlaylistEntryInfo> filteredEntries() const;
    std::vector<PlaylistBatchEnqueueItem> selectedItems() const;
    void selectAllAvailable();
    void toggle(const std::string& id);
    void applyRangeSelection();

    void probeStarted();
    void probeSucceeded(const std::string& url, PlaylistMetadataInfo info);
    void probeFailed(std::string message);

    bool scanEnabled(bool ytDlpAvailable) const;
    bool applyEnabled() const;
    // While entries of the list on screen are ticked, whatever the field says or a scan does: the
    // list on screen is what Queue sends.
    bool queueEnabled() const;
    bool retryWithCookiesShown() const;
    PlaylistBatchRequest request() const;

    // The folder the batch gets inside the save folder, named as the download side names it
    // ("Videos/<title>" with smart folders); none without a list or a folder of its own.
    std::optional<std::string> batchFolder(bool smartFolders) const;
    // The line under the summary's title: uploader, available videos, total length.
    std::string summaryDetails(zanth::ZanthLanguage language) const;
};

// The index ranges of a selection text, each as [low, high] with 1 <= low <= high, read as
// SmartFolderRouter::selectionRanges reads them ("10-5", "+4", "5--7" for 1 to 5).
std::vector<std::pair<std::int64_t, std::int64_t>> playlistSelectionRanges(std::string_view text);

}  // namespace fetchwell
