#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fetchwell {

// The records the HLS playlist parser produces (HLSDownloadEngine::parse...). URLs are absolute
// text.

// One entry of a master playlist.
struct HLSVariant {
    std::string url;                       // the variant's media playlist
    std::int64_t bandwidth = 0;            // bits per second; 0 when absent or unreadable
    std::optional<std::int64_t> height{};  // the smaller side of the declared resolution

    friend bool operator==(const HLSVariant&, const HLSVariant&) = default;
};

// One sub-range of a resource.
struct HLSByteRange {
    std::int64_t offset = 0;  // never negative from the parser
    std::int64_t length = 0;  // at least 1 from the parser

    // "bytes=<offset>-<last>", a length below 1 counted as 1.
    std::string httpRangeHeaderValue() const;

    friend bool operator==(const HLSByteRange&, const HLSByteRange&) = default;
};

struct HLSMediaSegment {
    std::string url;
    std::optional<HLSByteRange> byteRange{};

    friend bool operator==(const HLSMediaSegment&, const HLSMediaSegment&) = default;
};

struct HLSMediaPlaylist {
    std::optional<std::string> initSegmentURL{};  // the "#EXT-X-MAP:" URI
    std::optional<HLSByteRange> initSegmentByteRange{};
    std::vector<HLSMediaSegment> segments{};
    bool isEncrypted = false;  // a key tag with a method other than NONE was seen
    bool isLive = false;       // still growing: no end marker, not VOD, and segments were found

    // Segments without byte ranges from plain URLs.
    static HLSMediaPlaylist make(std::optional<std::string> initSegmentURL, const std::vector<std::string>& segmentURLs,
                                 bool isEncrypted, bool isLive);

    std::vector<std::string> segmentURLs() const;

    friend bool operator==(const HLSMediaPlaylist&, const HLSMediaPlaylist&) = default;
};

}  // namespace fetchwell
