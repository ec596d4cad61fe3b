#pragma once

// Edits of a settings list whose entries carry an `id` and an `isEnabled` switch (site profiles,
// smart rules): the copy to save, built the same way for each list.

#include <optional>
#include <vector>

#include "core/model/FetchwellSettings.h"
#include "kit/platform/ZanthUUID.h"

namespace fetchwell {

// The first entry with `id` switched; nothing to save when no entry has it.
template <typename Entry>
std::optional<FetchwellSettings> withEntrySwitched(FetchwellSettings current,
                                                   std::vector<Entry> FetchwellSettings::*list,
                                                   const zanth::ZanthUUID& id, bool isEnabled) {
    for (Entry& entry : current.*list) {
        if (entry.id == id) {
            entry.isEnabled = isEnabled;
            return current;
        }
    }
    return std::nullopt;
}

// Every entry with `id` removed; always saved, so a repeated id cannot linger.
template <typename Entry>
FetchwellSettings withEntriesRemoved(FetchwellSettings current, std::vector<Entry> FetchwellSettings::*list,
                                     const zanth::ZanthUUID& id) {
    std::erase_if(current.*list, [&](const Entry& entry) { return entry.id == id; });
    return current;
}

}  // namespace fetchwell
