#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/DownloadSourceKind.h"
#include "kit/localization/ZanthLanguage.h"

namespace fetchwell {

// One row of the bulk-import sheet.
struct BulkParsedLink {
    std::string id;  // equal to urlString
    std::string urlString;
    std::string suggestedFileName;
    DownloadSourceKind sourceKind = DownloadSourceKind::directHTTP;
    bool isPlaylist = false;
    std::optional<std::string> expectedSHA256{};  // 64 lower-case hex digits

    BulkParsedLink() = default;
    BulkParsedLink(std::string urlString, std::string suggestedFileName, DownloadSourceKind sourceKind, bool isPlaylist,
                   std::optional<std::string> expectedSHA256);

    friend bool operator==(const BulkParsedLink&, const BulkParsedLink&) = default;
};

// Finds the distinct http(s) links of pasted or dropped text, in input order, with the digest a
// line gives for its only link. Pure and cheap enough to run on every keystroke; the patterns
// are compiled once per process.
struct BulkURLParser {
    static std::vector<BulkParsedLink> extract(std::string_view text);
    // Whether an edit that turned a one-link field's `before` into `after` brought several links
    // at once (a paste, a drop): those go to Bulk Import, while links typed one key at a time
    // stay in the field until the user acts on them.
    static bool severalLinksArrivedAtOnce(std::string_view before, std::string_view after);
};

// The largest link-list file read (dropped, opened or loaded into Bulk Import): far above any
// real list (40,000 links take 1.7 MB). A larger file is refused whole, never cut.
inline constexpr std::size_t maxLinkListFileBytes = std::size_t{16} << 20;
// What the user is told when a file is past that size.
std::string linkListFileTooLargeText(zanth::ZanthLanguage language);

}  // namespace fetchwell
