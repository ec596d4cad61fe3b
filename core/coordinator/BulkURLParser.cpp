#include "core/coordinator/BulkURLParser.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "core/media/HLSDownloadEngine.h"
#include "core/model/DistinctLinks.h"
#include "core/model/DownloadError.h"
#include "core/model/MediaPlatformCatalog.h"
#include "core/model/SmartFolderRouter.h"
#include "kit/platform/NumberFormat.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

BulkParsedLink::BulkParsedLink(std::string url, std::string fileName, DownloadSourceKind kind, bool playlist,
                               std::optional<std::string> sha256)
    : id(url),
      urlString(std::move(url)),
      suggestedFileName(std::move(fileName)),
      sourceKind(kind),
      isPlaylist(playlist),
      expectedSHA256(std::move(sha256)) {}

namespace {

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using Code = std::unique_ptr<pcre2_code, CodeDeleter>;
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

constexpr std::string_view linkPattern = R"(https?://[^\s"'<>\]\)]+)";
constexpr std::string_view digestPattern = R"((?:sha-?256:)?\b([a-fA-F0-9]{64})\b)";
constexpr std::string_view trailingCharacters = ".,;:!?)]}\"'>";

// Unicode-aware \s and \b, as for any pasted text; text that is not valid UTF-8 is still searched.
Code compile(std::string_view pattern) {
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    return Code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                              PCRE2_CASELESS | PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &errorCode,
                              &errorOffset, nullptr));
}

const pcre2_code* linkRegex() {
    static const Code code = compile(linkPattern);
    return code.get();
}

const pcre2_code* digestRegex() {
    static const Code code = compile(digestPattern);
    return code.get();
}

struct Range {
    std::size_t start = 0;
    std::size_t end = 0;
};

// Every match of the pattern (group `group`) from left to right.
std::vector<std::pair<Range, Range>> allMatches(const pcre2_code* code, std::string_view subject, bool firstOnly) {
    std::vector<std::pair<Range, Range>> found;
    if (!code) return found;
    MatchData data(pcre2_match_data_create_from_pattern(code, nullptr));
    if (!data) return found;
    std::size_t offset = 0;
    while (offset <= subject.size()) {
        const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset, 0,
                                   data.get(), nullptr);
        if (rc < 0) break;
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        const Range whole{ovector[0], ovector[1]};
        Range group1{};
        if (rc > 1 && ovector[2] != PCRE2_UNSET) group1 = Range{ovector[2], ovector[3]};
        found.emplace_back(whole, group1);
        if (firstOnly) break;
        // Neither pattern can match empty text; guard anyway against looping in place.
        offset = whole.end > whole.start ? whole.end : whole.end + 1;
    }
    return found;
}

bool isBulkLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t lineStart = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        // Most text is ASCII: decode only what may be a longer line break.
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            if (isBulkLineBreak(static_cast<unsigned char>(text[at]))) {
                lines.push_back(text.substr(lineStart, at - lineStart));
                lineStart = i;
            }
            continue;
        }
        const auto c = zanth::text::nextCodePoint(text, i);
        if (c && isBulkLineBreak(*c)) {
            lines.push_back(text.substr(lineStart, at - lineStart));
            lineStart = i;
        }
    }
    lines.push_back(text.substr(lineStart));
    return lines;
}

std::string asciiLowercased(std::string_view hex) {
    std::string out(hex);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

DownloadSourceKind sourceKindOf(const std::string& url) {
    if (HLSDownloadEngine::isHLSURL(url)) return DownloadSourceKind::hlsStream;
    if (SmartFolderRouter::looksLikeMediaPageURL(url)) return DownloadSourceKind::mediaAdapter;
    return DownloadSourceKind::directHTTP;
}

}  // namespace

std::vector<BulkParsedLink> BulkURLParser::extract(std::string_view text) {
    std::vector<BulkParsedLink> rows;
    DistinctLinks taken;
    for (auto rawLine : splitLines(text)) {
        if (rawLine.find("://") == std::string_view::npos) continue;  // no link can be in it
        const std::string line = zanth::text::trimWhitespaceAndNewlines(rawLine);
        if (line.empty() || line.front() == '#') continue;
        const auto links = allMatches(linkRegex(), line, false);
        if (links.empty()) continue;

        std::optional<std::string> digest;
        if (const auto digests = allMatches(digestRegex(), line, true); !digests.empty()) {
            const auto& [whole, group] = digests.front();
            bool insideLink = false;
            for (const auto& link : links) {
                insideLink = insideLink || (whole.start < link.first.end && link.first.start < whole.end);
            }
            if (!insideLink && group.end > group.start) {
                digest = asciiLowercased(std::string_view(line).substr(group.start, group.end - group.start));
            }
        }

        for (const auto& link : links) {
            std::string_view candidate =
                std::string_view(line).substr(link.first.start, link.first.end - link.first.start);
            while (!candidate.empty() && trailingCharacters.find(candidate.back()) != std::string_view::npos) {
                candidate.remove_suffix(1);
            }
            std::string url;
            try {
                url = SmartFolderRouter::validateHTTPURL(candidate);
            } catch (const DownloadError&) {
                continue;
            }
            if (!taken.add(url)) continue;
            rows.emplace_back(url, SmartFolderRouter::suggestedFileName(url), sourceKindOf(url),
                              MediaPlatformCatalog::looksLikePlaylistURL(url),
                              links.size() == 1 ? digest : std::nullopt);
        }
    }
    return rows;
}

bool BulkURLParser::severalLinksArrivedAtOnce(std::string_view before, std::string_view after) {
    // Characters, not bytes: one key may type a character of several bytes.
    const auto characters = [](std::string_view text) {
        return std::count_if(text.begin(), text.end(),
                             [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    };
    if (characters(after) <= characters(before) + 1) return false;
    return extract(after).size() > 1;
}

std::string linkListFileTooLargeText(zanth::ZanthLanguage language) {
    const std::string mebibytes = zanth::number::formatInteger(static_cast<std::int64_t>(maxLinkListFileBytes >> 20));
    return zanth::zanthText("The file is larger than " + mebibytes + " MiB and was not loaded.",
                            "Dosya " + mebibytes + " MiB'tan büyük olduğu için yüklenmedi.", language);
}

}  // namespace fetchwell
