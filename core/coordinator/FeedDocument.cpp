#include "core/coordinator/FeedDocument.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <expat.h>
#include <unicode/ucnv.h>

#include "core/model/SmartFolderRouter.h"
#include "kit/net/CurlURL.h"
#include "kit/platform/UnicodeText.h"

// Reads RSS, RDF and Atom documents: their entries, dates, encodings and the feed's own title
// and link. Knows nothing of subscriptions.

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
    std::string currentDCTitle;  // the title where the item has no title of its own
    std::string currentGUID;
    std::string currentLink;
    bool currentLinkReplaceable = false;  // an alternate link not said to be HTML: an HTML one replaces it
    std::string currentEnclosureURL;
    // How many elements are open where the item's text field being read opened (0: none): markup
    // inside it ("Ep <b>two</b> live") is part of its text.
    std::size_t fieldDepth = 0;
    // What a relative link or enclosure address is resolved against.
    std::string currentLinkBase;
    std::string currentEnclosureBase;
    bool sawRoot = false;
    bool isFeed = false;
    std::size_t itemsListed = 0;  // items and entries closed, readable or not
    // Elements open inside an Atom entry's source element (the feed it came from): nothing in
    // them belongs to the entry.
    int skippedDepth = 0;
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
        if (fieldDepth != 0) return;  // markup inside the field's text

        currentTag = element.name;
        if (skippedDepth > 0 || (insideItem && itemVocabulary == FeedVocabulary::atom && currentTag == "source" &&
                                 belongsToItem(element))) {
            ++skippedDepth;
            currentTag.clear();
            return;
        }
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
            currentDCTitle.clear();
            currentGUID.clear();
            currentLink.clear();
            currentLinkReplaceable = false;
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
            const char* href = attribute(attributes, "href");
            if (href != nullptr && *href != '\0') {
                // An Atom link: the entry's page is its alternate link, its media an enclosure;
                // replies, edits and the like are not the entry.
                const char* rel = attribute(attributes, "rel");
                const std::string relation =
                    rel != nullptr ? zanth::text::lowercased(trimWhitespaceAndNewlines(rel)) : "alternate";
                // Of two alternates (another format, another language) the HTML page is the entry.
                const char* type = attribute(attributes, "type");
                const std::string mediaType =
                    type != nullptr ? zanth::text::lowercased(trimWhitespaceAndNewlines(
                                          std::string_view(type).substr(0, std::string_view(type).find(';'))))
                                    : "";
                const bool html = mediaType == "text/html";
                if (relation == "enclosure") {
                    takeEnclosure(href);
                } else if (relation == "alternate" && (currentLink.empty() || (html && currentLinkReplaceable))) {
                    currentLinkBase = base();
                    currentLink = trimWhitespaceAndNewlines(href);
                    currentLinkReplaceable = !html;
                }
                currentTag.clear();
            } else if (!currentLink.empty()) {
                currentTag.clear();  // a second link element: the first one is the address
            } else {
                currentLinkBase = base();
            }
        }
        if (isTextField(currentTag)) fieldDepth = scopes.size();
    }

    static bool isTextField(std::string_view tag) {
        for (const std::string_view field :
             {"title", "dc:title", "guid", "id", "link", "pubdate", "published", "dc:date", "updated"}) {
            if (tag == field) return true;
        }
        return false;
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
        } else if (currentTag == "dc:title") {
            currentDCTitle += text;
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
        if (fieldDepth != 0 && scopes.size() > fieldDepth) {
            scopes.pop_back();  // markup inside the field's text
            return;
        }
        fieldDepth = 0;
        const std::string name = std::move(scopes.back().name.name);
        scopes.pop_back();
        channelText = nullptr;
        if (skippedDepth > 0) {
            --skippedDepth;
            currentTag.clear();
            return;
        }
        if (name != "item" && name != "entry") {
            currentTag.clear();
            return;
        }
        insideItem = false;
        ++itemsListed;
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
        if (entry.title.empty()) entry.title = trimWhitespaceAndNewlines(currentDCTitle);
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

// HTML's named entities as UTF-8: Latin-1's in code point order from U+00A0, then the
// punctuation feeds copy most.
std::string htmlEntityText(std::string_view name) {
    static constexpr std::string_view latin1[] = {
        "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
        "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
        "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
        "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
        "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
        "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
        "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
        "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
        "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};
    static constexpr std::pair<std::string_view, char32_t> others[] = {
        {"OElig", 0x152},   {"oelig", 0x153},   {"Scaron", 0x160},  {"scaron", 0x161},  {"Yuml", 0x178},
        {"fnof", 0x192},    {"circ", 0x2C6},    {"tilde", 0x2DC},   {"ensp", 0x2002},   {"emsp", 0x2003},
        {"thinsp", 0x2009}, {"zwnj", 0x200C},   {"zwj", 0x200D},    {"lrm", 0x200E},    {"rlm", 0x200F},
        {"ndash", 0x2013},  {"mdash", 0x2014},  {"lsquo", 0x2018},  {"rsquo", 0x2019},  {"sbquo", 0x201A},
        {"ldquo", 0x201C},  {"rdquo", 0x201D},  {"bdquo", 0x201E},  {"dagger", 0x2020}, {"Dagger", 0x2021},
        {"bull", 0x2022},   {"hellip", 0x2026}, {"permil", 0x2030}, {"prime", 0x2032},  {"lsaquo", 0x2039},
        {"rsaquo", 0x203A}, {"euro", 0x20AC},   {"trade", 0x2122},  {"larr", 0x2190},   {"rarr", 0x2192}};
    char32_t point = 0;
    for (std::size_t i = 0; i < std::size(latin1); ++i) {
        if (latin1[i] == name) point = static_cast<char32_t>(0xA0 + i);
    }
    for (const auto& [other, code] : others) {
        if (other == name) point = code;
    }
    std::string text;
    if (point == 0) return text;
    if (point < 0x800) {
        text += static_cast<char>(0xC0 | (point >> 6));
    } else {
        text += static_cast<char>(0xE0 | (point >> 12));
        text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    }
    text += static_cast<char>(0x80 | (point & 0x3F));
    return text;
}

// An entity the document uses without defining it: an HTML one reads as its character, any
// other as nothing.
void XMLCALL onSkippedEntity(void* user, const XML_Char* name, int isParameterEntity) {
    if (isParameterEntity != 0 || name == nullptr) return;
    const std::string text = htmlEntityText(name);
    if (!text.empty()) static_cast<RSSAtomXMLDelegate*>(user)->characters(text);
}

void XMLCALL onDeclaration(void* user, const XML_Char*, const XML_Char* encoding, int) {
    if (encoding != nullptr) static_cast<RSSAtomXMLDelegate*>(user)->declaredEncoding = encoding;
}

// The converter's own name for an encoding's name or alias; empty for one it does not know.
std::string converterName(const char* alias) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(alias, &status);
    if (U_FAILURE(status) || converter == nullptr) return {};
    status = U_ZERO_ERROR;
    const char* name = ucnv_getName(converter, &status);
    std::string result = U_SUCCESS(status) && name != nullptr ? name : "";
    ucnv_close(converter);
    return result;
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
    status = U_ZERO_ERROR;
    const bool windows1252 = converterName(name) == converterName("windows-1252");
    for (int byte = 0; ok && byte < 256; ++byte) {
        const char in = static_cast<char>(byte);
        const char* source = &in;
        UChar out[2] = {0, 0};
        UChar* target = out;
        status = U_ZERO_ERROR;
        ucnv_reset(converter);
        ucnv_toUnicode(converter, &target, out + 2, &source, &in + 1, nullptr, true, &status);
        // A byte the code page leaves unassigned cannot appear in a well-formed feed, except in
        // windows-1252, which Latin-1 feeds are read in: there it keeps its Latin-1 character,
        // as browsers read it.
        info->map[byte] = U_SUCCESS(status) && target == out + 1 && out[0] != 0xFFFD ? out[0]
                          : windows1252 && byte >= 0x80 && byte < 0xA0               ? byte
                                                                                     : -1;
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
// slip, not a reason to refuse the feed; so is a warning a server printed before the XML
// declaration. `utf8Mark`: a UTF-8 byte order mark was among them.
std::string_view documentStart(std::string_view bytes, bool& utf8Mark) {
    std::string_view rest = bytes;
    for (;;) {
        if (rest.starts_with("\xEF\xBB\xBF")) {
            rest.remove_prefix(3);
            utf8Mark = true;
        } else if (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\r' || rest[0] == '\n')) {
            rest.remove_prefix(1);
        } else {
            break;
        }
    }
    if (!rest.starts_with("<?xml")) {
        // Anywhere else a declaration can only be the text of a CDATA section or a comment.
        const std::size_t declaration = rest.find("<?xml");
        const std::string_view before = rest.substr(0, declaration);
        if (declaration != std::string_view::npos && declaration + 5 < rest.size() &&
            std::string_view(" \t\r\n").find(rest[declaration + 5]) != std::string_view::npos &&
            before.find("<![CDATA[") == std::string_view::npos && before.find("<!--") == std::string_view::npos) {
            return rest.substr(declaration);
        }
    }
    return rest.starts_with('<') ? rest : bytes;
}

// A UTF-32 document (which the parser cannot read) as UTF-8, known by its byte order mark or
// by the zero bytes around its first "<"; nothing for any other.
std::optional<std::string> utf32AsUTF8(std::string_view bytes) {
    const char* encoding = nullptr;
    if (bytes.starts_with(std::string_view("\xFF\xFE\0\0", 4)) || bytes.starts_with(std::string_view("<\0\0\0", 4))) {
        encoding = "UTF-32LE";
    } else if (bytes.starts_with(std::string_view("\0\0\xFE\xFF", 4)) ||
               bytes.starts_with(std::string_view("\0\0\0<", 4))) {
        encoding = "UTF-32BE";
    } else {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX / 2));
    const std::int32_t needed = ucnv_convert("UTF-8", encoding, nullptr, 0, bytes.data(), length, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    std::string text(static_cast<std::size_t>(needed), '\0');
    status = U_ZERO_ERROR;
    ucnv_convert("UTF-8", encoding, text.data(), needed, bytes.data(), length, &status);
    if (U_FAILURE(status)) return std::nullopt;
    return text;
}

// The encoding the XML declaration names, if it names one.
std::optional<std::string> declaredEncodingName(std::string_view bytes) {
    if (!bytes.starts_with("<?xml")) return std::nullopt;
    const std::string_view declaration = bytes.substr(0, bytes.find("?>"));
    const std::size_t key = declaration.find("encoding");
    if (key == std::string_view::npos) return std::nullopt;
    const std::size_t quote = declaration.find_first_of("\"'", key);
    if (quote == std::string_view::npos) return std::nullopt;
    const std::size_t end = declaration.find(declaration[quote], quote + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(declaration.substr(quote + 1, end - quote - 1));
}

// The parser's own name for an encoding named by an alias it does not know ("utf8", "ascii");
// nothing for any other. Latin-1 under any name is read as windows-1252, as browsers read it:
// its servers send that code page's quotes and dashes under the Latin-1 label.
std::optional<std::string> builtInEncoding(const std::string& name) {
    const std::string declared = converterName(name.c_str());
    if (declared.empty()) return std::nullopt;
    for (const char* own : {"UTF-8", "US-ASCII"}) {
        if (converterName(own) == declared) return std::string(own);
    }
    if (converterName("ISO-8859-1") == declared) return std::string("windows-1252");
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

}  // namespace

FeedSubscriptionService::FeedListing FeedSubscriptionService::parseFeedListing(std::string_view bytes,
                                                                               std::string_view feedURL,
                                                                               std::string_view charset) {
    // UTF-32 is read as the same text in UTF-8, whatever its declaration says.
    const std::optional<std::string> utf32Text = utf32AsUTF8(bytes);
    if (utf32Text) bytes = *utf32Text;
    bool utf8Mark = false;
    bytes = documentStart(bytes, utf8Mark);
    RSSAtomXMLDelegate delegate;
    delegate.documentBase = std::string(feedURL);
    // Namespaces are followed by the delegate, not the parser: the parser's own processing
    // refuses a prefix the feed never declared, and many feeds write "itunes:" or "media:"
    // without declaring it.
    // A UTF-8 byte order mark names the encoding; else the declaration does; without one, the
    // answer's Content-Type may, unless UTF-16's byte order mark or zero bytes show it.
    const bool utf8Shown = utf8Mark || utf32Text;
    std::optional<std::string> named = utf8Shown ? std::optional<std::string>("UTF-8") : declaredEncodingName(bytes);
    const std::string headerCharset = trimWhitespaceAndNewlines(std::string(charset));
    if (!named && !headerCharset.empty() && undeclaredEncoding(bytes) == "UTF-8") named = headerCharset;
    const std::optional<std::string> builtIn = named ? builtInEncoding(*named) : std::nullopt;
    const bool fromHeader = named && (utf8Shown || !declaredEncodingName(bytes));
    XML_Parser parser = XML_ParserCreate(builtIn ? builtIn->c_str() : fromHeader ? named->c_str() : nullptr);
    if (parser == nullptr) return {};
    UnknownEncoding encoding;
    XML_SetUserData(parser, &delegate);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onCharacters);
    XML_SetUnknownEncodingHandler(parser, onUnknownEncoding, &encoding);
    XML_SetXmlDeclHandler(parser, onDeclaration);
    // As if the document had an external DTD it does not read: HTML's named entities, which
    // feeds copy from their web pages, are then skipped entities (read by onSkippedEntity)
    // instead of errors.
    XML_UseForeignDTD(parser, XML_TRUE);
    XML_SetSkippedEntityHandler(parser, onSkippedEntity);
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
    const XML_Size errorLine = ok ? 0 : XML_GetCurrentLineNumber(parser);
    XML_ParserFree(parser);
    FeedListing listing;
    if (error == XML_ERROR_UNKNOWN_ENCODING) {
        listing.unreadableEncoding = encoding.refused;
        return listing;
    }
    // A fault in the text itself, in the feed or before its first element, is named as such.
    if (error == XML_ERROR_INVALID_TOKEN && errorAt >= 0 && (delegate.isFeed || !delegate.sawRoot)) {
        const std::string name = utf8Shown                            ? *named
                                 : !delegate.declaredEncoding.empty() ? delegate.declaredEncoding
                                 : fromHeader                         ? *named
                                                                      : undeclaredEncoding(bytes);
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
    listing.listsItems = delegate.itemsListed > 0;
    // Junk after the document's end leaves every entry read.
    listing.cutShort = !ok && error != XML_ERROR_JUNK_AFTER_DOC_ELEMENT;
    if (listing.cutShort) {
        const XML_LChar* text = XML_ErrorString(error);
        listing.fault = "line " + std::to_string(errorLine) + ": " + (text != nullptr ? text : "?");
    }
    listing.entries = std::move(delegate.entries);
    listing.dates = std::move(delegate.dates);
    const std::string channelTitle = trimWhitespaceAndNewlines(delegate.channelTitle);
    const std::string channelLink = trimWhitespaceAndNewlines(delegate.channelLink);
    // The link as the same site however it is written: no scheme, case or trailing slash.
    std::string site = zanth::text::lowercased(channelLink);
    if (const std::size_t scheme = site.find("://"); scheme != std::string::npos) site.erase(0, scheme + 3);
    while (!site.empty() && site.back() == '/') site.pop_back();
    if (!channelTitle.empty() || !site.empty()) listing.channelIdentity = feedKeyHashText({channelTitle, site});
    if (dated * 2 > listing.entries.size()) {
        if (climbing > falling) listing.order = FeedOrder::oldestFirst;
        if (falling > climbing) listing.order = FeedOrder::newestFirst;
    }
    return listing;
}

std::vector<FeedSubscriptionEntry> FeedSubscriptionService::parseRSSOrAtomFeed(std::string_view bytes,
                                                                               std::string_view feedURL) {
    return parseFeedListing(bytes, feedURL).entries;
}

std::uint64_t FeedSubscriptionService::feedKeyHash(std::initializer_list<std::string_view> pieces) {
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
    hash &= (std::uint64_t{1} << 48) - 1;
    return hash == 0 ? 1 : hash;
}

std::string FeedSubscriptionService::feedKeyHashText(std::initializer_list<std::string_view> pieces) {
    std::uint64_t hash = feedKeyHash(pieces);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(12, '0');
    for (std::size_t i = text.size(); i-- > 0; hash >>= 4) text[i] = digits[hash & 0xF];
    return text;
}

}  // namespace fetchwell
