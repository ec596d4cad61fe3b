#include "core/coordinator/BulkURLParser.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <future>
#include <memory>
#include <thread>
#include <unordered_set>
#include <utility>

#include "core/media/HLSDownloadEngine.h"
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
// Compiled to machine code where the library can, as a list may hold hundreds of thousands of
// links; matching falls back to the interpreter by itself where it cannot.
Code compile(std::string_view pattern) {
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                            PCRE2_CASELESS | PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &errorCode, &errorOffset,
                            nullptr));
    if (code) pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
    return code;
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

// One pattern with the match data it reuses from line to line (one per thread).
class Matcher {
public:
    explicit Matcher(const pcre2_code* code)
        : code_(code), data_(code ? pcre2_match_data_create_from_pattern(code, nullptr) : nullptr) {}

    // Every match of the pattern (and its group 1) from left to right, into `found`.
    void matches(std::string_view subject, bool firstOnly, std::vector<std::pair<Range, Range>>& found) {
        found.clear();
        if (!code_ || !data_) return;
        std::size_t offset = 0;
        while (offset <= subject.size()) {
            const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset, 0,
                                       data_.get(), nullptr);
            if (rc < 0) break;
            const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_.get());
            const Range whole{ovector[0], ovector[1]};
            Range group1{};
            if (rc > 1 && ovector[2] != PCRE2_UNSET) group1 = Range{ovector[2], ovector[3]};
            found.emplace_back(whole, group1);
            if (firstOnly) break;
            // Neither pattern can match empty text; guard anyway against looping in place.
            offset = whole.end > whole.start ? whole.end : whole.end + 1;
        }
    }

private:
    const pcre2_code* code_;
    MatchData data_;
};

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

// The rows of some lines, before duplicates are dropped: lines are read independently, so a long
// text is read in parts at once.
std::vector<BulkParsedLink> rowsOfLines(const std::string_view* first, const std::string_view* last) {
    std::vector<BulkParsedLink> rows;
    rows.reserve(static_cast<std::size_t>(last - first));  // mostly a link a line
    Matcher linkMatcher(linkRegex());
    Matcher digestMatcher(digestRegex());
    std::vector<std::pair<Range, Range>> links;
    std::vector<std::pair<Range, Range>> digests;
    for (; first != last; ++first) {
        const std::string_view rawLine = *first;
        if (rawLine.find("://") == std::string_view::npos) continue;  // no link can be in it
        const std::string line = zanth::text::trimWhitespaceAndNewlines(rawLine);
        if (line.empty() || line.front() == '#') continue;
        linkMatcher.matches(line, false, links);
        if (links.empty()) continue;

        std::optional<std::string> digest;
        digestMatcher.matches(line, true, digests);
        if (!digests.empty()) {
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
            std::string fileName = SmartFolderRouter::suggestedFileName(url);
            const DownloadSourceKind kind = sourceKindOf(url);
            const bool playlist = MediaPlatformCatalog::looksLikePlaylistURL(url);
            rows.emplace_back(std::move(url), std::move(fileName), kind, playlist,
                              links.size() == 1 ? digest : std::nullopt);
        }
    }
    return rows;
}

// A text this long is read in parts on several threads; a pasted handful of links on one.
constexpr std::size_t linesPerPart = 16'384;
constexpr unsigned maxParts = 8;

}  // namespace

std::vector<BulkParsedLink> BulkURLParser::extract(std::string_view text) {
    const std::vector<std::string_view> lines = splitLines(text);
    const std::size_t threads = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    const std::size_t parts = std::min({lines.size() / linesPerPart + 1, threads, std::size_t{maxParts}});
    std::vector<std::vector<BulkParsedLink>> partRows(parts);
    if (parts == 1) {
        partRows.front() = rowsOfLines(lines.data(), lines.data() + lines.size());
    } else {
        std::vector<std::future<std::vector<BulkParsedLink>>> pending;
        const std::size_t each = (lines.size() + parts - 1) / parts;
        for (std::size_t from = each; from < lines.size(); from += each) {
            const std::string_view* first = lines.data() + from;
            const std::string_view* last = lines.data() + std::min(lines.size(), from + each);
            pending.push_back(std::async(std::launch::async, [first, last] { return rowsOfLines(first, last); }));
        }
        partRows.front() = rowsOfLines(lines.data(), lines.data() + std::min(lines.size(), each));
        for (std::size_t i = 0; i < pending.size(); ++i) partRows[i + 1] = pending[i].get();
    }

    // Each link once, where it first appears, kept in the first part's rows: fresh memory for a
    // list this long costs more than the work on it. The rows are not moved once kept (the
    // vector holds room for all first), so the set can look at their links in place; a long list
    // is given room for links it gathers later too.
    std::size_t found = 0;
    for (const auto& part : partRows) found += part.size();
    std::vector<BulkParsedLink> rows = std::move(partRows.front());
    if (parts > 1) rows.reserve(found + found / 2);
    std::unordered_set<std::string_view> taken;
    taken.reserve(found);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (taken.contains(rows[i].urlString)) continue;
        if (kept != i) rows[kept] = std::move(rows[i]);
        taken.insert(rows[kept++].urlString);
    }
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
    for (std::size_t p = 1; p < parts; ++p) {
        for (BulkParsedLink& row : partRows[p]) {
            if (taken.contains(row.urlString)) continue;
            rows.push_back(std::move(row));
            taken.insert(rows.back().urlString);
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
