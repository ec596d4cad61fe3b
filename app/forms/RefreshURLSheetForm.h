#pragma once

// What the Refresh link sheet decides, without widgets: the new link, whether it may be applied,
// a paste from the clipboard and the note on the progress kept.

#include <cstdint>
#include <string>

#include "core/model/DownloadTaskRecord.h"
#include "core/model/FetchwellSettings.h"
#include "kit/localization/ZanthLanguage.h"

namespace fetchwell {

struct RefreshURLFormState {
    std::string newURL;
    bool resumeImmediately = true;

    static RefreshURLFormState make(const DownloadTaskRecord& task) { return {task.urlString, true}; }
    bool applyEnabled() const;
    // A clipboard text replaces the link when it is more than blanks; false when it did nothing.
    bool paste(const std::string& clipboard);
    // What becomes of `task`'s saved bytes with the link as typed: kept, or started over where
    // a link to another file is routed elsewhere (DownloadTaskRecord::keepsPartWith).
    std::string progressNote(const DownloadTaskRecord& task, const FetchwellSettings& settings,
                             zanth::ZanthLanguage language) const;
};

std::string refreshProgressNote(std::int64_t downloadedBytes, zanth::ZanthLanguage language);

}  // namespace fetchwell
