#include "core/coordinator/FeedSubscriptionService.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <expat.h>
#include <unicode/ucnv.h>

#include "core/http/CappedHTTPGet.h"
#include "core/model/DownloadError.h"
#include "core/model/SmartFolderRouter.h"
#include "kit/net/CurlURL.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"

// Reads feeds and channel listings and plans each check by the one rule written out at
// FeedCheck.

namespace fetchwell {

namespace {

using zanth::text::trimWhitespaceAndNewlines;

// The last component of the URL's path, decoded; "/" for the root.
std::string lastPathComponent(const std::string& url) {
    zanth::CurlURL parsed;
    if (!parsed.parse(url)) return "/";
    std::string path = parsed.part(CURLUPART_PATH, CURLU_URLDECODE).value_or("/");
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    auto slash = path.rfind('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    return last.empty() ? "/" : last;
}

// Seconds since 1970 of "YYYY-MM-DD", optionally followed by "T" or a space and
// "HH:MM[:SS[.fraction]]", and by "Z", "±HH:MM", "±HHMM", "UTC" or "GMT" (no zone: UTC).
std::optional<std::int64_t> isoFeedDateSeconds(std::string_view t) {
    using namespace std::chrono;
    auto number = [t](std::size_t at, std::size_t length) -> std::optional<int> {
        if (at + length > t.size()) return std::nullopt;
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) {
            if (t[i] < '0' || t[i] > '9') return std::nullopt;
            value = value * 10 + (t[i] - '0');
        }
        return value;
    };
    const auto year = number(0, 4);
    const auto month = number(5, 2);
    const auto day = number(8, 2);
    if (!year || !month || !day || t[4] != '-' || t[7] != '-') return std::nullopt;
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::size_t at = 10;
    if (at + 1 < t.size() && (t[at] == 'T' || t[at] == 't' || t[at] == ' ') && t[at + 1] >= '0' && t[at + 1] <= '9') {
        const auto h = number(at + 1, 2);
        const auto m = number(at + 4, 2);
        if (!h || !m || t[at + 3] != ':') return std::nullopt;
        hour = *h;
        minute = *m;
        at += 6;
        if (at < t.size() && t[at] == ':') {
            const auto sec = number(at + 1, 2);
            if (!sec) return std::nullopt;
            second = *sec;
            at += 3;
            if (at < t.size() && (t[at] == '.' || t[at] == ',')) {
                while (++at < t.size() && t[at] >= '0' && t[at] <= '9') {}
            }
        }
    }
    while (at < t.size() && t[at] == ' ') ++at;
    std::int64_t offsetMinutes = 0;
    if (at < t.size()) {
        const std::string_view zone = t.substr(at);
        if (zone == "Z" || zone == "z" || zone == "UTC" || zone == "GMT") {
            at = t.size();
        } else if (zone[0] == '+' || zone[0] == '-') {
            const auto zoneHours = number(at + 1, 2);
            std::size_t minutesAt = at + 3;
            if (minutesAt < t.size() && t[minutesAt] == ':') ++minutesAt;
            const auto zoneMinutes = number(minutesAt, 2);
            if (!zoneHours || !zoneMinutes) return std::nullopt;
            offsetMinutes = *zoneHours * 60 + *zoneMinutes;
            if (zone[0] == '-') offsetMinutes = -offsetMinutes;
            at = minutesAt + 2;
        }
        if (at != t.size()) return std::nullopt;
    }
    const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                              std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    const auto local = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
    return duration_cast<seconds>(local.time_since_epoch()).count() - offsetMinutes * 60;
}

// Seconds since 1970 of a feed's date: RFC 822 as RSS writes it ("Sat, 05 Dec 2026 10:00:00
// GMT", with a numeric or named zone; the time may be left out) or RFC 3339 as Atom writes it,
// with the looser forms above. Nothing for anything else.
std::optional<std::int64_t> feedDateSeconds(std::string_view text) {
    using namespace std::chrono;
    const std::string trimmed = trimWhitespaceAndNewlines(std::string(text));
    if (trimmed.size() >= 10 && trimmed[4] == '-') return isoFeedDateSeconds(trimmed);
    // RFC 822: [Day,] D Mon YYYY HH:MM[:SS] Zone
    std::string rest = trimmed;
    if (const auto comma = rest.find(','); comma != std::string::npos) rest = rest.substr(comma + 1);
    std::vector<std::string> words;
    for (std::size_t i = 0; i < rest.size();) {
        while (i < rest.size() && rest[i] == ' ') ++i;
        std::size_t end = i;
        while (end < rest.size() && rest[end] != ' ') ++end;
        if (end > i) words.push_back(rest.substr(i, end - i));
        i = end;
    }
    if (words.size() < 3) return std::nullopt;
    static constexpr std::string_view months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                  "jul", "aug", "sep", "oct", "nov", "dec"};
    const std::string monthWord = zanth::text::lowercased(words[1].substr(0, 3));
    const auto month = std::find(std::begin(months), std::end(months), monthWord);
    if (month == std::end(months)) return std::nullopt;
    int day = 0;
    int year = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    try {
        std::size_t used = 0;
        day = std::stoi(words[0], &used);
        if (used != words[0].size()) return std::nullopt;
        year = std::stoi(words[2], &used);
        if (used != words[2].size()) return std::nullopt;
        if (words[2].size() == 2) year += year < 50 ? 2000 : 1900;
        if (words.size() > 3 && words[3].find(':') != std::string::npos) {
            const std::string& clock = words[3];
            if (clock.size() < 5 || clock[2] != ':') return std::nullopt;
            hour = std::stoi(clock.substr(0, 2));
            minute = std::stoi(clock.substr(3, 2));
            if (clock.size() >= 8 && clock[5] == ':') second = std::stoi(clock.substr(6, 2));
            words.erase(words.begin() + 3);
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month - months + 1)),
                              std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    std::int64_t offsetMinutes = 0;
    if (words.size() > 3) {
        const std::string zone = zanth::text::lowercased(words[3]);
        if ((zone[0] == '+' || zone[0] == '-') && zone.size() == 5 &&
            std::all_of(zone.begin() + 1, zone.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            offsetMinutes = std::stoi(zone.substr(1, 2)) * 60 + std::stoi(zone.substr(3, 2));
            if (zone[0] == '-') offsetMinutes = -offsetMinutes;
        } else {
            static constexpr std::pair<std::string_view, int> named[] = {
                {"est", -5}, {"edt", -4}, {"cst", -6}, {"cdt", -5}, {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7}};
            for (const auto& [name, hours] : named) {
                if (zone == name) offsetMinutes = hours * 60;
            }
        }
    }
    const auto local = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
    return duration_cast<seconds>(local.time_since_epoch()).count() - offsetMinutes * 60;
}

// Which vocabulary an element belongs to, as its namespace says. Elements without a namespace,
// in one this parser does not know, or with a prefix the document never declared, are `plain`:
// read by the name as written, as feeds without namespaces are.
enum class FeedVocabulary { plain, rss, atom, extension };

struct FeedElementName {
    FeedVocabulary vocabulary = FeedVocabulary::plain;
    std::string name;  // lower case: "item", "link", "media:content", "dc:date", "rdf:rdf"
};

// The namespaces whose elements are read, and the name each vocabulary's elements go by.
FeedElementName namedByNamespace(std::string_view uri, std::string_view local) {
    struct Known {
        std::string_view uri;
        FeedVocabulary vocabulary;
        std::string_view prefix;
    };
    static constexpr Known known[] = {
        {"http://purl.org/rss/1.0/", FeedVocabulary::rss, ""},
        {"http://my.netscape.com/rdf/simple/0.9/", FeedVocabulary::rss, ""},
        {"http://backend.userland.com/rss2", FeedVocabulary::rss, ""},
        {"http://www.w3.org/2005/Atom", FeedVocabulary::atom, ""},
        {"http://purl.org/atom/ns#", FeedVocabulary::atom, ""},
        {"http://www.w3.org/1999/02/22-rdf-syntax-ns#", FeedVocabulary::extension, "rdf:"},
        {"http://search.yahoo.com/mrss/", FeedVocabulary::extension, "media:"},
        {"http://search.yahoo.com/mrss", FeedVocabulary::extension, "media:"},
        {"http://purl.org/dc/elements/1.1/", FeedVocabulary::extension, "dc:"},
        {"http://www.itunes.com/dtds/podcast-1.0.dtd", FeedVocabulary::extension, "itunes:"},
    };
    for (const auto& k : known) {
        if (k.uri == uri) return {k.vocabulary, zanth::text::lowercased(std::string(k.prefix) + std::string(local))};
    }
    return {};
}

// The pieces joined by line breaks as a fixed-size hash (FNV-1a cut to the stored width); zero
// is kept for "none".
std::string fixedHash(std::initializer_list<std::string_view> pieces) {
    std::uint64_t hash = 14695981039346656037ULL;
    bool firstPiece = true;
    for (const std::string_view piece : pieces) {
        for (const unsigned char c : firstPiece ? std::string_view() : std::string_view("\n")) {
            hash ^= c;
            hash *= 1099511628211ULL;
        }
        firstPiece = false;
        for (const unsigned char c : piece) {
            hash ^= c;
            hash *= 1099511628211ULL;
        }
    }
    hash &= (std::uint64_t{1} << (4 * FeedSubscription::identityLength)) - 1;
    if (hash == 0) hash = 1;
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(FeedSubscription::identityLength, '0');
    for (std::size_t i = text.size(); i-- > 0; hash >>= 4) text[i] = digits[hash & 0xF];
    return text;
}

// The feed parser's state for one parse.
struct RSSAtomXMLDelegate {
    std::vector<FeedSubscriptionEntry> entries;
    // Each entry's date, where it gives one: when it came out, else when it was last changed.
    std::vector<std::optional<std::int64_t>> dates;
    std::string currentPublished;
    std::string currentUpdated;
    bool insideItem = false;
    FeedVocabulary itemVocabulary = FeedVocabulary::rss;
    std::string currentTag;
    std::string currentTitle;
    std::string currentGUID;
    std::string currentLink;
    std::string currentEnclosureURL;
    // What a relative link or enclosure address is resolved against.
    std::string currentLinkBase;
    std::string currentEnclosureBase;
    bool sawRoot = false;
    bool isFeed = false;
    std::string declaredEncoding;  // as the XML declaration names it
    // The feed's own title and link (of the channel or feed element, not of an entry).
    std::string channelTitle;
    std::string channelLink;
    std::string* channelText = nullptr;  // the one of them being read

    // One open element: the prefixes it declares, the base address inside it (xml:base over
    // the feed's own address) and its name.
    struct Scope {
        std::vector<std::pair<std::string, std::string>> prefixes;  // prefix ("" for the default), URI
        std::string base;
        FeedElementName name;
    };
    std::string documentBase;
    std::vector<Scope> scopes;

    static const char* attribute(const XML_Char** attributes, std::string_view name) {
        for (int i = 0; attributes[i] != nullptr && attributes[i + 1] != nullptr; i += 2) {
            if (name == attributes[i]) return attributes[i + 1];
        }
        return nullptr;
    }

    const std::string& base() const { return scopes.empty() ? documentBase : scopes.back().base; }

    const std::string* namespaceOf(std::string_view prefix) const {
        for (auto scope = scopes.rbegin(); scope != scopes.rend(); ++scope) {
            for (const auto& [declared, uri] : scope->prefixes) {
                if (declared == prefix) return &uri;
            }
        }
        return nullptr;
    }

    FeedElementName elementName(std::string_view raw) const {
        const std::size_t colon = raw.find(':');
        const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : raw.substr(0, colon);
        const std::string_view local = colon == std::string_view::npos ? raw : raw.substr(colon + 1);
        if (const std::string* uri = namespaceOf(prefix); uri != nullptr) {
            FeedElementName known = namedByNamespace(*uri, local);
            if (!known.name.empty()) return known;
        }
        return {FeedVocabulary::plain, zanth::text::lowercased(raw)};
    }

    // Whether an element inside the open item belongs to it: an Atom element in an RSS item
    // (or the other way round) is another vocabulary's, not the item's own.
    bool belongsToItem(const FeedElementName& element) const {
        return element.vocabulary == FeedVocabulary::plain || element.vocabulary == FeedVocabulary::extension ||
               element.vocabulary == itemVocabulary;
    }

    void start(const char* rawName, const XML_Char** attributes) {
        Scope scope;
        for (int i = 0; attributes[i] != nullptr && attributes[i + 1] != nullptr; i += 2) {
            const std::string_view key = attributes[i];
            if (key == "xmlns") scope.prefixes.emplace_back("", attributes[i + 1]);
            if (key.starts_with("xmlns:")) scope.prefixes.emplace_back(key.substr(6), attributes[i + 1]);
        }
        scope.base = base();
        if (const char* declaredBase = attribute(attributes, "xml:base")) {
            const std::string trimmed = trimWhitespaceAndNewlines(declaredBase);
            if (auto resolved = zanth::resolveURLReference(scope.base, trimmed)) scope.base = std::move(*resolved);
        }
        scopes.push_back(std::move(scope));
        scopes.back().name = elementName(rawName);
        const FeedElementName& element = scopes.back().name;

        currentTag = element.name;
        if (!sawRoot) {
            sawRoot = true;
            isFeed = currentTag == "rss" || currentTag == "feed" || currentTag == "rdf:rdf";
        }
        if (currentTag == "item" || currentTag == "entry") {
            insideItem = true;
            itemVocabulary = element.vocabulary != FeedVocabulary::plain ? element.vocabulary
                             : currentTag == "entry"                     ? FeedVocabulary::atom
                                                                         : FeedVocabulary::rss;
            currentTitle.clear();
            currentGUID.clear();
            currentLink.clear();
            currentEnclosureURL.clear();
            currentPublished.clear();
            currentUpdated.clear();
            return;
        }
        if (!insideItem) {
            readChannelField(attributes);
            return;
        }
        if (!belongsToItem(element)) {
            currentTag.clear();
            return;
        }
        if (currentTag == "enclosure") {
            const char* url = attribute(attributes, "url");
            if (url != nullptr && *url != '\0') takeEnclosure(url);
        } else if (currentTag == "media:content") {
            const char* url = attribute(attributes, "url");
            if (url != nullptr && *url != '\0' && currentEnclosureURL.empty()) takeEnclosure(url);
        } else if (currentTag == "link") {
            if (currentLink.empty()) currentLinkBase = base();
            const char* href = attribute(attributes, "href");
            if (href == nullptr || *href == '\0') return;
            const char* rel = attribute(attributes, "rel");
            std::string relation = rel != nullptr ? zanth::text::lowercased(rel) : std::string("alternate");
            if (relation == "enclosure") {
                takeEnclosure(href);
            } else if (currentLink.empty()) {
                currentLink = trimWhitespaceAndNewlines(href);
            }
        }
    }

    // The first title and link directly inside the channel or feed element.
    void readChannelField(const XML_Char** attributes) {
        if (scopes.size() < 2) return;
        const std::string& parent = scopes[scopes.size() - 2].name.name;
        if (parent != "channel" && parent != "feed") return;
        if (currentTag == "title" && channelTitle.empty()) channelText = &channelTitle;
        if (currentTag != "link" || !channelLink.empty()) return;
        const char* href = attribute(attributes, "href");
        const char* rel = attribute(attributes, "rel");
        if (href == nullptr) {
            channelText = &channelLink;
        } else if (rel == nullptr || zanth::text::lowercased(rel) == "alternate") {
            channelLink = trimWhitespaceAndNewlines(href);
        }
    }

    void takeEnclosure(const char* url) {
        currentEnclosureURL = trimWhitespaceAndNewlines(url);
        currentEnclosureBase = base();
    }

    // Text of CDATA sections arrives here too, so a title written as CDATA is read.
    void characters(std::string_view text) {
        if (channelText != nullptr) *channelText += text;
        if (!insideItem) return;
        if (currentTag == "title") {
            currentTitle += text;
        } else if (currentTag == "guid" || currentTag == "id") {
            currentGUID += text;
        } else if (currentTag == "link") {
            currentLink += text;
        } else if (currentTag == "pubdate" || currentTag == "published" || currentTag == "dc:date") {
            currentPublished += text;
        } else if (currentTag == "updated") {
            currentUpdated += text;
        }
    }

    void end() {
        const std::string name = std::move(scopes.back().name.name);
        scopes.pop_back();
        channelText = nullptr;
        if (name != "item" && name != "entry") {
            currentTag.clear();
            return;
        }
        insideItem = false;
        const bool usesEnclosure = !currentEnclosureURL.empty();
        std::string candidate = trimWhitespaceAndNewlines(usesEnclosure ? currentEnclosureURL : currentLink);
        if (candidate.empty()) return;
        // A relative address ("ep1.mp3", "/media/ep1.mp3") is one on the feed's own server; an
        // absolute one stands as written.
        if (!hasScheme(candidate)) {
            auto resolved =
                zanth::resolveURLReference(usesEnclosure ? currentEnclosureBase : currentLinkBase, candidate);
            if (!resolved) return;
            candidate = std::move(*resolved);
        }
        std::string url;
        try {
            url = SmartFolderRouter::validateHTTPURL(candidate);
        } catch (const std::exception&) {
            return;  // no fallback to the link when the enclosure is unusable
        }
        FeedSubscriptionEntry entry;
        entry.id = trimWhitespaceAndNewlines(currentGUID);
        if (entry.id.empty()) entry.id = url;
        entry.title = trimWhitespaceAndNewlines(currentTitle);
        if (entry.title.empty()) entry.title = lastPathComponent(url);
        entry.urlString = url;
        entry.isDirectDownload = usesEnclosure;
        entries.push_back(std::move(entry));
        std::optional<std::int64_t> date = feedDateSeconds(currentPublished);
        if (!date) date = feedDateSeconds(currentUpdated);
        dates.push_back(date);
        currentTag.clear();
    }

    // "scheme:" as RFC 3986 writes it: a letter, then letters, digits, "+", "-" or ".".
    static bool hasScheme(std::string_view url) {
        const std::size_t colon = url.find(':');
        if (colon == std::string_view::npos || colon == 0) return false;
        const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
        if (!isLetter(url[0])) return false;
        return std::all_of(url.begin() + 1, url.begin() + static_cast<std::ptrdiff_t>(colon), [&](char c) {
            return isLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        });
    }
};

void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char** attributes) {
    static_cast<RSSAtomXMLDelegate*>(user)->start(name, attributes);
}
void XMLCALL onEnd(void* user, const XML_Char*) { static_cast<RSSAtomXMLDelegate*>(user)->end(); }
void XMLCALL onCharacters(void* user, const XML_Char* text, int length) {
    if (length > 0)
        static_cast<RSSAtomXMLDelegate*>(user)->characters(std::string_view(text, static_cast<std::size_t>(length)));
}

void XMLCALL onDeclaration(void* user, const XML_Char*, const XML_Char* encoding, int) {
    if (encoding != nullptr) static_cast<RSSAtomXMLDelegate*>(user)->declaredEncoding = encoding;
}

// Feeds declared in a single-byte encoding the parser does not know itself (windows-1252 and
// the other common code pages): each byte's character, taken from the converter's table.
struct UnknownEncoding {
    std::string refused;  // the name of an encoding that cannot be read
};

int XMLCALL onUnknownEncoding(void* data, const XML_Char* name, XML_Encoding* info) {
    auto* encoding = static_cast<UnknownEncoding*>(data);
    encoding->refused = name;
    // Any name or alias the converters know, as long as each character is one byte.
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name, &status);
    if (U_FAILURE(status) || converter == nullptr) return XML_STATUS_ERROR;
    bool ok = ucnv_getMaxCharSize(converter) == 1;
    for (int byte = 0; ok && byte < 256; ++byte) {
        const char in = static_cast<char>(byte);
        const char* source = &in;
        UChar out[2] = {0, 0};
        UChar* target = out;
        status = U_ZERO_ERROR;
        ucnv_reset(converter);
        ucnv_toUnicode(converter, &target, out + 2, &source, &in + 1, nullptr, true, &status);
        // A byte the code page leaves unassigned cannot appear in a well-formed feed.
        info->map[byte] = U_SUCCESS(status) && target == out + 1 && out[0] != 0xFFFD ? out[0] : -1;
        // XML needs its own characters where ASCII has them; control bytes may differ.
        const bool markup = byte == '\t' || byte == '\n' || byte == '\r' || (byte >= 0x20 && byte < 0x7f);
        if (markup && info->map[byte] != byte) ok = false;
    }
    ucnv_close(converter);
    if (!ok) return XML_STATUS_ERROR;
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    encoding->refused.clear();
    return XML_STATUS_OK;
}

// The document from its first "<": white space and byte order marks before it are a server's
// slip, not a reason to refuse the feed.
std::string_view documentStart(std::string_view bytes) {
    std::string_view rest = bytes;
    for (;;) {
        if (rest.starts_with("\xEF\xBB\xBF")) {
            rest.remove_prefix(3);
        } else if (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\r' || rest[0] == '\n')) {
            rest.remove_prefix(1);
        } else {
            break;
        }
    }
    return rest.starts_with('<') ? rest : bytes;
}

// The parser's own name for the encoding the declaration names by an alias it does not know
// ("utf8", "ascii", "latin1"); nothing for any other.
std::optional<std::string> builtInEncoding(std::string_view bytes) {
    if (!bytes.starts_with("<?xml")) return std::nullopt;
    const std::string_view declaration = bytes.substr(0, bytes.find("?>"));
    const std::size_t key = declaration.find("encoding");
    if (key == std::string_view::npos) return std::nullopt;
    const std::size_t quote = declaration.find_first_of("\"'", key);
    if (quote == std::string_view::npos) return std::nullopt;
    const std::size_t end = declaration.find(declaration[quote], quote + 1);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string name(declaration.substr(quote + 1, end - quote - 1));
    // The converter's own name for whatever alias the declaration uses.
    auto resolved = [](const char* alias) -> std::string {
        UErrorCode status = U_ZERO_ERROR;
        UConverter* converter = ucnv_open(alias, &status);
        if (U_FAILURE(status) || converter == nullptr) return {};
        status = U_ZERO_ERROR;
        const char* converterName = ucnv_getName(converter, &status);
        std::string result = U_SUCCESS(status) && converterName != nullptr ? converterName : "";
        ucnv_close(converter);
        return result;
    };
    const std::string declared = resolved(name.c_str());
    if (declared.empty()) return std::nullopt;
    for (const char* own : {"UTF-8", "US-ASCII", "ISO-8859-1"}) {
        if (resolved(own) == declared) return std::string(own);
    }
    return std::nullopt;
}

// The encoding Expat reads a document in that declares none: UTF-16 where a byte order mark or
// the first character's zero byte says so, else UTF-8.
std::string undeclaredEncoding(std::string_view bytes) {
    if (bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE") ||
        bytes.starts_with(std::string_view("\0<", 2)) || bytes.starts_with(std::string_view("<\0", 2))) {
        return "UTF-16";
    }
    return "UTF-8";
}

// Whether the character at `at` is no character at all in the document's encoding (a stray byte
// in UTF-8, a byte ASCII does not have), rather than markup out of place.
bool breaksEncoding(std::string_view document, std::size_t at, const std::string& encoding) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(encoding.c_str(), &status);
    if (U_FAILURE(status) || converter == nullptr) return false;
    // Away from the start, UTF-16 is read in the byte order the document began with.
    status = U_ZERO_ERROR;
    if (std::string_view(ucnv_getName(converter, &status)) == "UTF-16" && at > 0) {
        ucnv_close(converter);
        const bool little = document.starts_with("\xFF\xFE") || document.starts_with(std::string_view("<\0", 2));
        status = U_ZERO_ERROR;
        converter = ucnv_open(little ? "UTF-16LE" : "UTF-16BE", &status);
        if (U_FAILURE(status) || converter == nullptr) return false;
    }
    status = U_ZERO_ERROR;
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    // One character is at most four bytes in every encoding read here.
    const std::string_view first = document.substr(std::min(at, document.size()), 4);
    const char* source = first.data();
    UChar out[4] = {};
    UChar* target = out;
    status = U_ZERO_ERROR;
    ucnv_toUnicode(converter, &target, out + 4, &source, first.data() + first.size(), nullptr, false, &status);
    ucnv_close(converter);
    const bool nothingRead = target == out;
    return nothingRead && (status == U_ILLEGAL_CHAR_FOUND || status == U_INVALID_CHAR_FOUND);
}

// The probe names entries "<position>-<id>"; a channel's new upload shifts every position, so
// the seen list keeps the id alone, or an old video would come back as new after each upload.
// An entry without an id of its own is named "item-<position>" by the probe, which moves the
// same way: it is known by its address then, unless that was made from the positional name,
// else by its title.
std::string stableEntryID(const PlaylistEntryInfo& item) {
    const std::string index = zanth::number::formatInteger(item.index);
    const std::string prefix = index + "-";
    std::string id =
        item.id.size() > prefix.size() && item.id.starts_with(prefix) ? item.id.substr(prefix.size()) : item.id;
    const std::string positional = "item-" + index;
    if (id != positional) return id;
    if (item.urlString.find(positional) == std::string::npos) return item.urlString;
    return "title:" + item.title;
}

}  // namespace

SubscriptionSourceKind FeedSubscriptionService::detectKind(std::string_view urlString) {
    const std::string text = zanth::text::lowercased(urlString);
    for (std::string_view suffix : {".xml", ".rss", ".atom"}) {
        if (text.ends_with(suffix)) return SubscriptionSourceKind::rssPodcastFeed;
    }
    for (std::string_view part : {"/feed", "rss", "podcast"}) {
        if (text.find(part) != std::string::npos) return SubscriptionSourceKind::rssPodcastFeed;
    }
    return SubscriptionSourceKind::youtubeChannelOrPlaylist;
}

FeedSubscriptionService::FeedListing FeedSubscriptionService::parseFeedListing(std::string_view bytes,
                                                                               std::string_view feedURL) {
    bytes = documentStart(bytes);
    RSSAtomXMLDelegate delegate;
    delegate.documentBase = std::string(feedURL);
    // Namespaces are followed by the delegate, not the parser: the parser's own processing
    // refuses a prefix the feed never declared, and many feeds write "itunes:" or "media:"
    // without declaring it.
    const std::optional<std::string> builtIn = builtInEncoding(bytes);
    XML_Parser parser = XML_ParserCreate(builtIn ? builtIn->c_str() : nullptr);
    if (parser == nullptr) return {};
    UnknownEncoding encoding;
    XML_SetUserData(parser, &delegate);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onCharacters);
    XML_SetUnknownEncodingHandler(parser, onUnknownEncoding, &encoding);
    XML_SetXmlDeclHandler(parser, onDeclaration);
    constexpr std::size_t kPiece = 1 << 20;
    std::size_t offset = 0;
    bool ok = true;
    do {
        const std::size_t length = std::min(kPiece, bytes.size() - offset);
        const bool last = offset + length == bytes.size();
        ok = XML_Parse(parser, bytes.data() + offset, static_cast<int>(length), last ? 1 : 0) == XML_STATUS_OK;
        offset += length;
    } while (ok && offset < bytes.size());
    const XML_Error error = ok ? XML_ERROR_NONE : XML_GetErrorCode(parser);
    const XML_Index errorAt = ok ? -1 : XML_GetCurrentByteIndex(parser);
    XML_ParserFree(parser);
    FeedListing listing;
    if (error == XML_ERROR_UNKNOWN_ENCODING) {
        listing.unreadableEncoding = encoding.refused;
        return listing;
    }
    // A fault in the text itself, in the feed or before its first element, is named as such.
    if (error == XML_ERROR_INVALID_TOKEN && errorAt >= 0 && (delegate.isFeed || !delegate.sawRoot)) {
        const std::string name =
            delegate.declaredEncoding.empty() ? undeclaredEncoding(bytes) : delegate.declaredEncoding;
        if (breaksEncoding(bytes, static_cast<std::size_t>(errorAt), name)) listing.invalidText = name;
    }
    // Most feeds list their newest entry first; the dates say otherwise only where most entries
    // carry one and most of them agree.
    std::optional<std::int64_t> previous;
    int climbing = 0;
    int falling = 0;
    std::size_t dated = 0;
    for (const auto& date : delegate.dates) {
        if (!date) continue;
        ++dated;
        if (previous && *date > *previous) ++climbing;
        if (previous && *date < *previous) ++falling;
        previous = date;
    }
    listing.isFeed = delegate.isFeed;
    // Junk after the document's end leaves every entry read.
    listing.cutShort = !ok && error != XML_ERROR_JUNK_AFTER_DOC_ELEMENT;
    listing.entries = std::move(delegate.entries);
    listing.dates = std::move(delegate.dates);
    const std::string channelTitle = trimWhitespaceAndNewlines(delegate.channelTitle);
    const std::string channelLink = trimWhitespaceAndNewlines(delegate.channelLink);
    // The link as the same site however it is written: no scheme, case or trailing slash.
    std::string site = zanth::text::lowercased(channelLink);
    if (const std::size_t scheme = site.find("://"); scheme != std::string::npos) site.erase(0, scheme + 3);
    while (!site.empty() && site.back() == '/') site.pop_back();
    if (!channelTitle.empty() || !site.empty()) listing.channelIdentity = fixedHash({channelTitle, site});
    if (dated * 2 > listing.entries.size()) {
        if (climbing > falling) listing.order = FeedOrder::oldestFirst;
        if (falling > climbing) listing.order = FeedOrder::newestFirst;
    }
    return listing;
}

std::vector<FeedSubscriptionEntry> FeedSubscriptionService::parseRSSOrAtomFeed(std::string_view bytes,
                                                                               std::string_view feedURL) {
    FeedListing listing = parseFeedListing(bytes, feedURL);
    if (listing.order == FeedOrder::oldestFirst) std::reverse(listing.entries.begin(), listing.entries.end());
    return std::move(listing.entries);
}

namespace {

using FeedSubscriptionService::FeedCheck;

const std::string noIdentity(FeedSubscription::identityLength, '0');

// An entry's title and address path (no scheme, host, query or fragment) as a fixed-size hash:
// it stays when the feed rewrites the entry's id, moves host or adds a token to the address.
std::string entryIdentity(const FeedSubscriptionEntry& entry) {
    zanth::CurlURL parsed;
    std::string path = parsed.parse(entry.urlString) ? parsed.part(CURLUPART_PATH).value_or("/")
                                                     : entry.urlString.substr(0, entry.urlString.find_first_of("?#"));
    return fixedHash({entry.title, path});
}

// Each stored key's identity, read from the ends of both lists (older records have fewer).
std::unordered_map<std::string, std::string> storedIdentities(const FeedSubscription& subscription) {
    const std::size_t width = FeedSubscription::identityLength;
    const std::string& all = subscription.seenEntryIdentities;
    const std::size_t count = std::min(subscription.seenEntryIDs.size(), all.size() / width);
    std::unordered_map<std::string, std::string> identities;
    for (std::size_t k = 0; k < count; ++k) {
        std::string identity = all.substr(all.size() - (k + 1) * width, width);
        if (identity != noIdentity)
            identities.emplace(subscription.seenEntryIDs[subscription.seenEntryIDs.size() - 1 - k],
                               std::move(identity));
    }
    return identities;
}

// The hashes a record keeps one after another in one text.
std::vector<std::string> hashesIn(const std::string& all) {
    const std::size_t width = FeedSubscription::identityLength;
    std::vector<std::string> hashes;
    for (std::size_t at = 0; at + width <= all.size(); at += width) hashes.push_back(all.substr(at, width));
    return hashes;
}

// The entries a subscription remembers reading without taking them, as their identities.
std::vector<std::string> readIdentities(const FeedSubscription& subscription) {
    return hashesIn(subscription.readEntryIdentities);
}

// Whether the subscription has stored anything a check goes by.
bool hasSeenAnything(const FeedSubscription& subscription) {
    return !subscription.seenEntryIDs.empty() || subscription.readThroughEntryID || subscription.readThroughDate ||
           subscription.firstListedEntryID || subscription.lastListedEntryID;
}

// The rule written out at FeedCheck, for a listing in document order with each entry's date.
// `order` is the order the dates or the source give; none for a feed whose dates tell nothing.
// A channel's entries keep the ids the platform gives them and are not known by their titles.
FeedCheck planChecked(std::vector<FeedSubscriptionEntry> listed, std::vector<std::optional<std::int64_t>> dates,
                      std::optional<FeedListOrder> order, bool cutShort, bool knownByTitle,
                      const std::string& channelIdentity, const FeedSubscription& subscription) {
    using FeedSubscriptionService::maxEntriesPerCheck;
    dates.resize(listed.size());
    // Known by: an entry listed twice at one address counts once; an id given to several
    // addresses takes the address into the key.
    {
        std::set<std::pair<std::string, std::string>> listedOnce;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            if (!listedOnce.insert({listed[i].id, listed[i].urlString}).second) continue;
            if (kept != i) {
                listed[kept] = std::move(listed[i]);
                dates[kept] = dates[i];
            }
            ++kept;
        }
        listed.resize(kept);
        dates.resize(kept);
    }
    const std::size_t n = listed.size();
    std::unordered_map<std::string, std::size_t> timesListed;
    std::vector<std::string> identities(n);
    std::unordered_map<std::string, std::size_t> identityTimes;
    for (std::size_t i = 0; i < n; ++i) {
        ++timesListed[listed[i].id];
        identities[i] = knownByTitle ? entryIdentity(listed[i]) : noIdentity;
        ++identityTimes[identities[i]];
    }

    const std::unordered_set<std::string> stored(subscription.seenEntryIDs.begin(), subscription.seenEntryIDs.end());
    const auto& addresses = subscription.seenEntryAddresses;
    const auto identityOf = storedIdentities(subscription);
    std::unordered_map<std::string, std::string> keyOfIdentity;
    for (const auto& [key, identity] : identityOf) keyOfIdentity.emplace(identity, key);
    // A record from before addresses were stored: an id it stores stands for every entry with it.
    const bool storedWithoutAddresses = !stored.empty() && addresses.empty();
    FeedCheck check;
    check.ordered = order.has_value();
    std::vector<std::string> matched(n);  // the stored key each entry is known by, if any
    // Entries read before without being taken, known by their title and path.
    const std::vector<std::string> readList = readIdentities(subscription);
    const std::unordered_set<std::string> readBefore(readList.begin(), readList.end());
    std::vector<bool> knownRead(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        FeedSubscriptionEntry& entry = listed[i];
        const std::string id = entry.id;
        std::string composite = id + "#" + entry.urlString;
        const bool shared = timesListed[id] > 1;
        const auto address = addresses.find(id);
        const auto ownIdentity = identityOf.find(id);
        // A stored id on an entry at another address, with another title and path: reused.
        const bool reused = !shared && stored.contains(id) && address != addresses.end() &&
                            address->second != entry.urlString && ownIdentity != identityOf.end() &&
                            ownIdentity->second != identities[i];
        const bool idStoredHere =
            stored.contains(id) && !reused &&
            (!shared || (address == addresses.end() ? storedWithoutAddresses : address->second == entry.urlString));
        if (identityTimes[identities[i]] > 1 || !knownByTitle) identities[i] = noIdentity;
        knownRead[i] = identities[i] != noIdentity && readBefore.contains(identities[i]);
        if (idStoredHere) {
            matched[i] = id;
        } else if (stored.contains(composite)) {
            matched[i] = composite;
        } else if (const auto byIdentity = keyOfIdentity.find(identities[i]);
                   byIdentity != keyOfIdentity.end() && !timesListed.contains(byIdentity->second)) {
            matched[i] = byIdentity->second;
        }
        if (shared || reused) {
            if (idStoredHere) check.retired.push_back(id);
            entry.id = std::move(composite);
        } else if (stored.contains(composite)) {
            check.retired.push_back(composite);
        }
    }
    // Entries an earlier check left new for the next ones.
    std::vector<bool> waiting(n, false);
    if (!subscription.waitingEntryHashes.empty()) {
        const std::vector<std::string> hashes = hashesIn(subscription.waitingEntryHashes);
        const std::unordered_set<std::string> waitingBefore(hashes.begin(), hashes.end());
        for (std::size_t i = 0; i < n; ++i)
            waiting[i] = matched[i].empty() && waitingBefore.contains(fixedHash({listed[i].id}));
    }
    // Whether the entry at `i` was listed to this subscription before.
    const auto knownBefore = [&](std::size_t i) { return !matched[i].empty() || knownRead[i] || waiting[i]; };
    // Where a stored mark stands in this listing: its key, or the stored key it is known by; where
    // its entry is no longer listed, the nearest of its neighbours that is.
    auto findMark = [&](const std::optional<std::string>& mark,
                        const std::vector<std::string>& neighbours) -> std::optional<std::size_t> {
        if (!mark || mark->empty()) return std::nullopt;
        const auto at = [&](const std::string& key) -> std::optional<std::size_t> {
            for (std::size_t i = 0; i < n; ++i) {
                if (listed[i].id == key || matched[i] == key) return i;
            }
            return std::nullopt;
        };
        if (const auto i = at(*mark)) return i;
        for (const std::string& key : neighbours) {
            if (const auto i = at(key)) return i;
        }
        return std::nullopt;
    };
    // Where `mark`'s own entry is missing from this listing and a neighbour found at `at` takes
    // its place: that neighbour's key (none when the mark's entry itself is listed there).
    const auto standIn = [&](const std::optional<std::string>& mark,
                             const std::optional<std::size_t>& at) -> std::optional<std::string> {
        if (!at || listed[*at].id == *mark || matched[*at] == *mark) return std::nullopt;
        return listed[*at].id;
    };
    const std::optional<std::size_t> storedMark =
        findMark(subscription.readThroughEntryID, subscription.readThroughNeighbourIDs);
    bool related = storedMark.has_value();
    for (std::size_t i = 0; i < n && !related; ++i) related = knownBefore(i);
    // An answer that shares no entry but shows the feed's own title and link: the feed replaced
    // every entry it lists (one that lists only its latest, or moved everything). Its newest are
    // new as in a first check; it moves no mark, as a later page of the feed looks the same.
    const bool replaced = !related && !cutShort && hasSeenAnything(subscription) && !channelIdentity.empty() &&
                          subscription.channelIdentity == channelIdentity;
    const bool sharesNothing = !related && !replaced && hasSeenAnything(subscription);
    const std::optional<std::size_t> first =
        findMark(subscription.firstListedEntryID, subscription.firstListedNeighbourIDs);
    const std::optional<std::size_t> last =
        findMark(subscription.lastListedEntryID, subscription.lastListedNeighbourIDs);

    // The order of a feed whose dates tell nothing, as its listings show it.
    std::optional<std::string> markNow;
    // The ends of what was handled, where this listing shows them only by the entries seen before.
    bool firstFoundBySeen = false;
    bool lastFoundBySeen = false;
    // Unseen entries beyond the old end of what was handled that are taken all the same.
    std::vector<bool> takenAtOldEnd(n, false);
    if (!order) {
        const std::optional<FeedListOrder> known = subscription.listOrder;
        std::optional<FeedListOrder> shown;
        const auto unseen = [&](std::size_t from, std::size_t to) {
            std::size_t count = 0;
            for (std::size_t i = from; i < to; ++i) count += knownBefore(i) ? 0 : 1;
            return count;
        };
        // Unseen entries at one end, more than a check takes and no fewer than all the others:
        // the archive showing there, not new episodes.
        const auto isArchive = [&](std::size_t count) { return count > maxEntriesPerCheck && count >= n - count; };
        const auto few = [&](std::size_t count) { return count <= maxEntriesPerCheck; };
        if (!cutShort && !sharesNothing) {
            // The ends of what was handled: the entries listed first and last before (for a record
            // from before the first was kept: the read mark, the top of a listing read newest
            // first). One that lists the entry listed last before above the first has turned round.
            std::optional<std::size_t> top = subscription.firstListedEntryID ? first : storedMark;
            std::optional<std::size_t> bottom = last;
            // An end whose entry and neighbours are all gone: the outermost entry seen before on
            // its side, so what comes beyond it still shows (a record without marks has none).
            if (!top || !bottom) {
                std::optional<std::size_t> lowest;
                std::optional<std::size_t> highest;
                for (std::size_t i = 0; i < n; ++i) {
                    if (!knownBefore(i) && top != i && bottom != i) continue;
                    if (!lowest) lowest = i;
                    highest = i;
                }
                // Where the other end is found, the outermost seen entry away from it (a listing
                // that turned round lists it at the other end).
                if (!top && (subscription.firstListedEntryID || subscription.readThroughEntryID)) {
                    top = bottom && bottom == lowest && lowest != highest ? highest : lowest;
                    firstFoundBySeen = lowest.has_value();
                }
                if (!bottom && subscription.lastListedEntryID) {
                    bottom = top && top == highest && lowest != highest ? lowest : highest;
                    lastFoundBySeen = highest.has_value();
                }
            }
            const bool turned = top && bottom && *top > *bottom;
            if (turned) std::swap(top, bottom);
            // The order what was handled was read in, as this listing lists it.
            const FeedListOrder reading = turned == (known == FeedListOrder::oldestFirst) ? FeedListOrder::newestFirst
                                                                                          : FeedListOrder::oldestFirst;
            const bool readingKnown = known || turned;
            const std::size_t above = top ? unseen(0, *top) : 0;
            const std::size_t below = bottom ? unseen(*bottom + 1, n) : 0;
            const bool startsSeen = n > 0 && (!matched[0].empty() || top == 0u || bottom == 0u || storedMark == 0u);
            if (above > 0 && below > 0) {
                // Both ends: those at the end the order read so far calls new are new, unless they
                // are the archive and a few show at the other end (the new ones there: the order
                // turns); a few at the old end may be new ones of a misread order and are taken,
                // more are the archive there.
                const bool newAtStart = reading == FeedListOrder::newestFirst;
                const std::size_t atNewEnd = newAtStart ? above : below;
                const std::size_t atOldEnd = newAtStart ? below : above;
                if (isArchive(atNewEnd) && few(atOldEnd)) {
                    shown = newAtStart ? FeedListOrder::oldestFirst : FeedListOrder::newestFirst;
                } else if (few(atOldEnd)) {
                    if (readingKnown) shown = reading;
                    for (std::size_t i = 0; i < n; ++i) takenAtOldEnd[i] = newAtStart ? i > *bottom : i < *top;
                } else {
                    shown = reading;
                }
            } else if (above > 0) {
                // A few unseen entries at one end alone: new ones at that end (more of the archive
                // at the old end looks the same, so either order turns back on the next such sign,
                // and no misreading holds new entries back for good).
                if (readingKnown) {
                    shown = reading == FeedListOrder::oldestFirst && few(above) ? FeedListOrder::newestFirst : reading;
                } else {
                    shown = isArchive(above) && bottom ? FeedListOrder::oldestFirst : FeedListOrder::newestFirst;
                }
            } else if (below > 0) {
                if (readingKnown) {
                    shown = reading == FeedListOrder::newestFirst && few(below) ? FeedListOrder::oldestFirst : reading;
                } else if (startsSeen && !isArchive(below)) {
                    shown = FeedListOrder::oldestFirst;
                }
            } else if (readingKnown) {
                shown = reading;
            }
            // A turn: the end of what was handled that is newest in the order shown is the read mark.
            if (shown && shown != reading) {
                const std::optional<std::size_t>& newestEnd = shown == FeedListOrder::newestFirst ? top : bottom;
                if (newestEnd) markNow = listed[*newestEnd].id;
            }
        }
        if (shown && shown != known) check.listOrder = shown;
        order = shown ? shown : known.value_or(FeedListOrder::newestFirst);
    }
    // The keys of the few entries listed from `from` on, in steps of `step`: a mark's neighbours.
    const auto neighboursFrom = [&](std::ptrdiff_t from, std::ptrdiff_t step) {
        std::vector<std::string> keys;
        for (; keys.size() < FeedSubscription::markNeighbourCount && from >= 0 && from < std::ssize(listed);
             from += step)
            keys.push_back(listed[static_cast<std::size_t>(from)].id);
        return keys;
    };
    if (!listed.empty()) {
        check.listedFirst = listed.front().id;
        check.listedLast = listed.back().id;
        check.listedFirstNeighbours = neighboursFrom(1, 1);
        check.listedLastNeighbours = neighboursFrom(std::ssize(listed) - 2, -1);
        check.firstListedStandIn = standIn(subscription.firstListedEntryID, first);
        check.lastListedStandIn = standIn(subscription.lastListedEntryID, last);
    }
    // From here on newest first.
    if (order == FeedListOrder::oldestFirst) {
        std::reverse(listed.begin(), listed.end());
        std::reverse(dates.begin(), dates.end());
        std::reverse(matched.begin(), matched.end());
        std::reverse(identities.begin(), identities.end());
        std::reverse(takenAtOldEnd.begin(), takenAtOldEnd.end());
        std::reverse(knownRead.begin(), knownRead.end());
        std::reverse(waiting.begin(), waiting.end());
    }
    const std::optional<std::string>& markKey = markNow ? markNow : subscription.readThroughEntryID;
    const std::optional<std::size_t> mark =
        findMark(markKey, markNow ? std::vector<std::string>{} : subscription.readThroughNeighbourIDs);
    if (markNow) {
        check.readMark = markNow;
        check.readMarkNeighbours = neighboursFrom(static_cast<std::ptrdiff_t>(*mark) + 1, 1);
    } else {
        check.readMarkStandIn = standIn(markKey, mark);
    }
    // Below the mark; where it is gone, below the oldest entry left new that is listed (those
    // left new lie between the mark and the entries taken), else below the newest entry listed
    // that was taken or read (a feed adds above what it has handled). A record from before the
    // mark was kept read up to the oldest stored entry listed; an empty mark reads nothing.
    std::optional<std::size_t> readBelow = mark;
    const bool markReadsNothing = markKey && markKey->empty();
    for (std::size_t i = n; !readBelow && !markReadsNothing && i-- > 0;) {
        if (markKey ? waiting[i] : !matched[i].empty()) readBelow = i;
    }
    for (std::size_t i = 0; !readBelow && markKey && !markReadsNothing && i < n; ++i) {
        if (!matched[i].empty() || knownRead[i]) readBelow = i;
    }
    const std::optional<std::int64_t> readThroughDate =
        subscription.readThroughDate ? std::optional<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                                       subscription.readThroughDate->time_since_epoch())
                                                                       .count())
                                     : std::nullopt;
    // Without dates nothing tells what a page or another feed holds; a feed read oldest first
    // and cut short shows only its old end.
    const bool noneNew = (sharesNothing && !check.ordered) ||
                         (cutShort && !check.ordered && order == FeedListOrder::oldestFirst && !mark);
    // Unseen entries listed between the read mark's own entry and the farthest of the entries
    // listed below it when it was set (where they are all gone, the nearest entry below it that
    // was taken or read) came after it: a feed that keeps a trailer or two at its top adds below.
    std::size_t addedBelowMarkUntil = 0;
    if (mark && !markNow && !check.readMarkStandIn) {
        const auto& neighbours = subscription.readThroughNeighbourIDs;
        for (std::size_t j = *mark + 1; j < n; ++j) {
            if (std::find(neighbours.begin(), neighbours.end(), listed[j].id) != neighbours.end() ||
                std::find(neighbours.begin(), neighbours.end(), matched[j]) != neighbours.end())
                addedBelowMarkUntil = j;
        }
        for (std::size_t j = *mark + 1; j < n && addedBelowMarkUntil == 0; ++j) {
            if (!matched[j].empty() || knownRead[j]) addedBelowMarkUntil = j;
        }
    }
    std::vector<bool> seen(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        // The mark entry itself was handled too.
        const bool addedBelowMark = mark && i > *mark && i < addedBelowMarkUntil;
        const bool olderByPlace = readBelow && i >= *readBelow && !takenAtOldEnd[i] && !addedBelowMark;
        // The same date is not older: a new entry out at that moment is still new.
        const bool olderByDate = readThroughDate && dates[i] && *dates[i] < *readThroughDate;
        // One an earlier check left new stays new wherever the marks stand now.
        seen[i] = !waiting[i] && (noneNew || !matched[i].empty() || knownRead[i] || olderByPlace || olderByDate);
    }

    // A mark moves only from where this listing shows it: a listing that does not show it (cut
    // short, or another feed's) says nothing of what came after it.
    const bool movesMarks = !sharesNothing && !cutShort;
    check.remembersRead = !sharesNothing;
    if (!sharesNothing) check.channelIdentity = channelIdentity;
    check.movesReadMarks = movesMarks && (mark || !markKey || markReadsNothing);
    check.movesFirstListed = movesMarks && (first || firstFoundBySeen || !subscription.firstListedEntryID);
    check.movesLastListed = movesMarks && (last || lastFoundBySeen || !subscription.lastListedEntryID);
    std::vector<FeedSubscriptionEntry> taken;
    for (std::size_t i = 0; i < n; ++i) {
        if (seen[i]) continue;
        if (taken.size() < maxEntriesPerCheck) {
            taken.push_back(listed[i]);
        } else if (!related) {
            seen[i] = true;  // only the newest 15 of a listing that shares nothing are new
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        check.listed.push_back(
            {listed[i].id, listed[i].urlString, dates[i], !seen[i], identities[i], !matched[i].empty()});
    }
    // Queued oldest first, so a show's episodes wait in the order they came out.
    std::reverse(taken.begin(), taken.end());
    check.entries = std::move(taken);
    return check;
}

}  // namespace

FeedSubscriptionService::FeedCheck FeedSubscriptionService::planFeedCheck(
    std::vector<FeedSubscriptionEntry> listedNewestFirst, const FeedSubscription& subscription) {
    return planChecked(std::move(listedNewestFirst), {}, FeedListOrder::newestFirst, false, false, {}, subscription);
}

FeedSubscriptionService::FeedCheck FeedSubscriptionService::planFeedCheck(FeedListing listing,
                                                                          const FeedSubscription& subscription) {
    // The start of a document says nothing of how far it goes: a first check waits for the whole.
    if (listing.cutShort && !hasSeenAnything(subscription)) {
        if (listing.invalidText) throw FeedReadError(FeedReadError::Reason::invalidText, *listing.invalidText);
        throw FeedReadError(FeedReadError::Reason::cutShort);
    }
    std::optional<FeedListOrder> order;
    if (listing.order == FeedOrder::newestFirst) order = FeedListOrder::newestFirst;
    if (listing.order == FeedOrder::oldestFirst) order = FeedListOrder::oldestFirst;
    if (!order) listing.dates.clear();
    return planChecked(std::move(listing.entries), std::move(listing.dates), order, listing.cutShort, true,
                       listing.channelIdentity, subscription);
}

void FeedSubscriptionService::recordCheck(FeedSubscription& subscription, const FeedCheck& check,
                                          const std::vector<std::string>& added,
                                          std::chrono::system_clock::time_point checkedAt) {
    const std::unordered_set<std::string> addedNow(added.begin(), added.end());
    const std::unordered_set<std::string> retired(check.retired.begin(), check.retired.end());
    const std::unordered_set<std::string> storedNow(subscription.seenEntryIDs.begin(), subscription.seenEntryIDs.end());
    const auto identityBefore = storedIdentities(subscription);

    std::vector<std::string> kept;
    std::unordered_set<std::string> keptOnce;
    for (const std::string& key : subscription.seenEntryIDs) {
        if (!retired.contains(key) && keptOnce.insert(key).second) kept.push_back(key);
    }
    std::map<std::string, const FeedCheck::Listed*> listedByKey;
    for (const auto& entry : check.listed) listedByKey.emplace(entry.key, &entry);
    // Taken now, and stored ones known by another key now, oldest first.
    for (auto it = check.listed.rbegin(); it != check.listed.rend(); ++it) {
        if ((addedNow.contains(it->key) || it->stored) && keptOnce.insert(it->key).second) kept.push_back(it->key);
    }
    for (const std::string& key : added) {
        if (keptOnce.insert(key).second) kept.push_back(key);
    }
    if (kept.size() > FeedSubscription::maxStoredSeenIDs)
        kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(FeedSubscription::maxStoredSeenIDs));
    std::map<std::string, std::string> keptAddresses;
    std::string keptIdentities;
    for (const std::string& key : kept) {
        const auto listed = listedByKey.find(key);
        const auto identity = identityBefore.find(key);
        if (listed != listedByKey.end()) {
            keptAddresses.emplace(key, listed->second->address);
            keptIdentities += listed->second->identity.empty() ? noIdentity : listed->second->identity;
        } else {
            if (const auto old = subscription.seenEntryAddresses.find(key);
                old != subscription.seenEntryAddresses.end())
                keptAddresses.insert(*old);
            keptIdentities += identity != identityBefore.end() ? identity->second : noIdentity;
        }
    }
    subscription.seenEntryIDs = std::move(kept);
    subscription.seenEntryAddresses = std::move(keptAddresses);
    subscription.seenEntryIdentities = std::move(keptIdentities);
    // Entries read without being taken: half of them nearest what was handled last (where new ones
    // show), half spread evenly over the rest down to the old end (where a capped listing drops
    // them; so a listing whose newest hundreds are taken down still shows one near its top),
    // before those remembered from earlier checks.
    if (check.remembersRead) {
        std::string read;
        std::unordered_set<std::string> readOnce;
        const auto remember = [&](const std::string& identity) {
            if (identity.size() != FeedSubscription::identityLength || identity == noIdentity) return;
            if (read.size() < FeedSubscription::maxStoredReadIdentities * FeedSubscription::identityLength &&
                readOnce.insert(identity).second)
                read += identity;
        };
        std::vector<const std::string*> readNow;
        for (const auto& entry : check.listed) {
            if (!entry.isNew && !entry.stored && !addedNow.contains(entry.key)) readNow.push_back(&entry.identity);
        }
        const std::size_t half = FeedSubscription::maxStoredReadIdentities / 2;
        for (std::size_t i = 0; i < readNow.size() && i < half; ++i) remember(*readNow[i]);
        const std::size_t rest = readNow.size() > half ? readNow.size() - half : 0;
        for (std::size_t k = 0; k < std::min(rest, half); ++k)
            remember(*readNow[half + (rest <= half ? k : k * (rest - 1) / (half - 1))]);
        for (const std::string& identity : readIdentities(subscription)) remember(identity);
        subscription.readEntryIdentities = std::move(read);
        if (!check.channelIdentity.empty()) subscription.channelIdentity = check.channelIdentity;
        // Entries left new, oldest first, and those left before that this listing does not show
        // (cut short or taken down for now), until the read mark moves past them.
        std::string waiting;
        std::unordered_set<std::string> waitingOnce;
        const auto wait = [&](const std::string& hash) {
            if (waiting.size() < FeedSubscription::maxStoredWaitingEntries * FeedSubscription::identityLength &&
                waitingOnce.insert(hash).second)
                waiting += hash;
        };
        std::unordered_set<std::string> listedHashes;
        for (auto entry = check.listed.rbegin(); entry != check.listed.rend(); ++entry) {
            const std::string hash = fixedHash({entry->key});
            listedHashes.insert(hash);
            if (entry->isNew && !addedNow.contains(entry->key) && !storedNow.contains(entry->key)) wait(hash);
        }
        for (const std::string& hash : hashesIn(subscription.waitingEntryHashes)) {
            if (!listedHashes.contains(hash)) wait(hash);
        }
        subscription.waitingEntryHashes = std::move(waiting);
    }
    // The order a listing showed holds from now on, with the read mark it makes of what was handled.
    if (check.listOrder) subscription.listOrder = check.listOrder;
    if (check.readMark) {
        subscription.readThroughEntryID = check.readMark;
        subscription.readThroughNeighbourIDs = check.readMarkNeighbours;
    }

    // The marks move once nothing new is left.
    if (check.listed.empty()) return;
    const bool somethingLeft = std::any_of(check.listed.begin(), check.listed.end(), [&](const auto& entry) {
        return entry.isNew && !addedNow.contains(entry.key) && !storedNow.contains(entry.key);
    });
    if (somethingLeft) return;
    // A mark moves to the end the listing shows; where that end is the neighbour standing in for
    // the mark's entry, the mark stays (that entry may come back) and its neighbours follow.
    const auto moveMark = [](std::optional<std::string>& mark, std::vector<std::string>& neighbours,
                             const std::string& to, const std::vector<std::string>& toNeighbours,
                             const std::optional<std::string>& standIn) {
        if (standIn != to) {
            mark = to;
            neighbours = toNeighbours;
            return;
        }
        neighbours.assign(1, to);
        for (const std::string& key : toNeighbours) {
            if (neighbours.size() == FeedSubscription::markNeighbourCount) break;
            neighbours.push_back(key);
        }
    };
    if (check.movesFirstListed)
        moveMark(subscription.firstListedEntryID, subscription.firstListedNeighbourIDs, check.listedFirst,
                 check.listedFirstNeighbours, check.firstListedStandIn);
    if (check.movesLastListed)
        moveMark(subscription.lastListedEntryID, subscription.lastListedNeighbourIDs, check.listedLast,
                 check.listedLastNeighbours, check.lastListedStandIn);
    if (!check.movesReadMarks) return;
    // A date later than the check itself (a typo, a trailer announced ahead) tells nothing of
    // what was handled: it moves neither mark, or every entry after it would count as read.
    const std::int64_t checkedAtSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(checkedAt.time_since_epoch()).count();
    const auto notAhead = [&](const FeedCheck::Listed& entry) {
        return !entry.date || *entry.date <= checkedAtSeconds;
    };
    auto newestHandled = std::find_if(check.listed.begin(), check.listed.end(), notAhead);
    if (newestHandled == check.listed.end()) newestHandled = check.listed.begin();
    std::vector<std::string> below;
    for (auto entry = std::next(newestHandled);
         entry != check.listed.end() && below.size() < FeedSubscription::markNeighbourCount; ++entry)
        below.push_back(entry->key);
    moveMark(subscription.readThroughEntryID, subscription.readThroughNeighbourIDs, newestHandled->key, below,
             check.readMarkStandIn);
    subscription.waitingEntryHashes.clear();
    std::optional<std::int64_t> newest;
    for (const auto& entry : check.listed) {
        if (entry.date && notAhead(entry) && (!newest || *entry.date > *newest)) newest = entry.date;
    }
    if (subscription.readThroughDate && *subscription.readThroughDate > checkedAt) subscription.readThroughDate.reset();
    if (newest) {
        const auto date = std::chrono::system_clock::time_point(std::chrono::seconds(*newest));
        if (!subscription.readThroughDate || *subscription.readThroughDate < date) subscription.readThroughDate = date;
    }
}

FeedSubscriptionService::FeedCheck FeedSubscriptionService::fetchNewEntries(
    const FeedSubscription& subscription, const MediaAdapterService& mediaAdapter,
    const std::optional<std::string>& proxyURLString, CookieBrowserSource cookieBrowser, std::stop_token stop) {
    const std::string url = SmartFolderRouter::validateHTTPURL(subscription.urlString);

    if (subscription.kind == SubscriptionSourceKind::youtubeChannelOrPlaylist) {
        // The listing goes through the configured proxy like every other request of a check.
        PlaylistMetadataInfo playlist = mediaAdapter.probePlaylist(
            url, false, cookieBrowser, proxyURLString, static_cast<std::int64_t>(maxListedChannelEntries), stop);
        std::vector<FeedSubscriptionEntry> entries;
        for (const auto& item : playlist.entries) {
            if (item.isUnavailable) continue;
            entries.push_back({stableEntryID(item), item.title, item.urlString, false});
        }
        return planFeedCheck(std::move(entries), subscription);
    }

    HTTPRequest request;
    request.url = url;
    request.headers.set("User-Agent", std::string(userAgent));
    request.requestTimeout = std::chrono::seconds(20);
    request.resourceTimeout = std::chrono::seconds(35);
    request.proxyURLString = proxyURLString;
    // Servers compress feeds whether asked or not; the cap counts the decoded bytes.
    request.decodeContent = true;

    const CappedHTTPGetResult fetched = cappedHTTPGet(request, maxFeedBytes, stop);
    const int status = fetched.head.statusCode;
    if (status < 200 || status > 299) throw DownloadError::httpError(status, url);
    // Relative addresses are the answering server's: the address after redirects.
    FeedListing listing = parseFeedListing(fetched.body, fetched.head.url.empty() ? url : fetched.head.url);
    if (listing.unreadableEncoding)
        throw FeedReadError(FeedReadError::Reason::unreadableEncoding, *listing.unreadableEncoding);
    if (listing.invalidText && listing.entries.empty())
        throw FeedReadError(FeedReadError::Reason::invalidText, *listing.invalidText);
    if (!listing.isFeed) throw FeedReadError(FeedReadError::Reason::notAFeed);
    if (listing.entries.empty()) throw FeedReadError(FeedReadError::Reason::noEntries);
    // A body cut at the cap ends at a fault by design: its complete entries are what is read.
    const bool capped = fetched.body.size() >= maxFeedBytes;
    if (capped) listing.cutShort = false;
    const std::optional<std::string> invalidText = listing.invalidText;
    const bool cutShort = listing.cutShort;
    FeedCheck check = planFeedCheck(std::move(listing), subscription);
    // Entries after the fault are never read, and no mark moved: say so.
    if (cutShort) {
        check.problem = FeedReadError::describe(FeedReadError::Reason::cutShort, {}, zanth::ZanthLanguage::current());
    }
    // Entries past the cap are never listed, so new ones there could never come: say so.
    if (capped) {
        const std::string megabytes = zanth::number::formatInteger(maxFeedBytes / (1024 * 1024));
        check.problem = zanth::zanthText(
            "The feed is larger than " + megabytes + " MB: only the entries in its first " + megabytes +
                " MB are read.",
            "Besleme " + megabytes + " MB'tan büyük: yalnızca ilk " + megabytes + " MB içindeki ögeler okunuyor.",
            zanth::ZanthLanguage::current());
    }
    // Entries after a byte that breaks the encoding are never read: say so, as the parse ended there.
    if (invalidText) {
        check.problem =
            FeedReadError::describe(FeedReadError::Reason::invalidText, *invalidText, zanth::ZanthLanguage::current());
    }
    return check;
}

FeedSubscriptionService::FeedReadError::FeedReadError(Reason reason, const std::string& encoding)
    : std::runtime_error(describe(reason, encoding, zanth::ZanthLanguage::current())), reason_(reason) {}

std::string FeedSubscriptionService::FeedReadError::describe(Reason reason, const std::string& encoding,
                                                             zanth::ZanthLanguage language) {
    switch (reason) {
        case Reason::notAFeed:
            return zanth::zanthText("The answer was not a feed.", "Yanıt bir besleme değildi.", language);
        case Reason::noEntries:
            return zanth::zanthText("The feed listed no entry that can be read.",
                                    "Besleme okunabilecek hiçbir öge listelemedi.", language);
        case Reason::cutShort:
            return zanth::zanthText("The feed could not be read to its end.", "Besleme sonuna kadar okunamadı.",
                                    language);
        case Reason::unreadableEncoding:
            return zanth::zanthText("The feed is written in an encoding that cannot be read (" + encoding + ").",
                                    "Besleme okunamayan bir kodlamayla yazılmış (" + encoding + ").", language);
        case Reason::invalidText:
            return zanth::zanthText("The feed's text is not valid in its encoding (" + encoding + ").",
                                    "Beslemenin metni kendi kodlamasında (" + encoding + ") geçerli değil.", language);
    }
    return {};
}

SubscriptionCheckRegistry::Claim::Claim(Claim&& other) noexcept : owner_(other.owner_), id_(other.id_) {
    other.owner_ = nullptr;
}

SubscriptionCheckRegistry::Claim::~Claim() {
    if (owner_ != nullptr) owner_->release(id_);
}

std::optional<SubscriptionCheckRegistry::Claim> SubscriptionCheckRegistry::tryClaim(
    const zanth::ZanthUUID& subscriptionID) {
    std::lock_guard lock(lock_);
    if (!running_.insert(subscriptionID).second) return std::nullopt;
    return Claim(this, subscriptionID);
}

bool SubscriptionCheckRegistry::isChecking(const zanth::ZanthUUID& subscriptionID) const {
    std::lock_guard lock(lock_);
    return running_.contains(subscriptionID);
}

void SubscriptionCheckRegistry::release(const zanth::ZanthUUID& subscriptionID) {
    std::lock_guard lock(lock_);
    running_.erase(subscriptionID);
}

}  // namespace fetchwell
