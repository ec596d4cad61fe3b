/*
 * Turns a file of JSON lines into release records and picks their texts by language. The reader
 * splits the file, parses each line, passes it to fromJson and filters by application before
 * reversing the list. A failure on one line drops that line only, while a file that fails the
 * checks made before splitting yields nothing. The localized getters share one lookup chain and
 * end at the record's plain texts.
 */
#include "kit/version/ZanthReleaseLog.h"

#include <algorithm>
#include <string_view>

#include "kit/platform/FileIO.h"
#include "kit/platform/JsonSupport.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"

namespace zanth {

namespace {

using json::JsonReadError;

std::string_view languageCode(ZanthLanguage language) { return language.rawValue(); }

// The lookup chain of the localized texts: the language, its parent (two languages only), English.
std::vector<std::string_view> lookupChain(ZanthLanguage language) {
    // The order is the priority: for ptPT the chain is its own code, then that of ptBR, then "en".
    std::vector<std::string_view> chain{languageCode(language)};
    if (language == ZanthLanguage::ptPT) chain.push_back(languageCode(ZanthLanguage::ptBR));
    if (language == ZanthLanguage::zhHant) chain.push_back(languageCode(ZanthLanguage::zhHans));
    chain.push_back("en");
    return chain;
}

// Serves both the summary texts and the detail lists, as each value type has empty(). The result
// points into the map passed in, so it is valid only while that map stays unchanged; null means
// that no code in the chain had a non-empty entry.
template <typename Value>
const Value* firstNonEmpty(const std::map<std::string, Value>& map, ZanthLanguage language) {
    for (auto code : lookupChain(language)) {
        auto it = map.find(std::string(code));
        if (it != map.end() && !it->second.empty()) return &it->second;
    }
    return nullptr;
}

}  // namespace

// Nothing enforces uniqueness: two records that agree in these four fields share an id, even if
// their summaries or commits differ.
std::string ZanthReleaseLogRecord::id() const {
    return timestamp + "-" + app + "-" + toVersion + "-" + number::formatInteger(toBuild);
}

std::string ZanthReleaseLogRecord::shortDate() const { return std::string(text::graphemePrefix(timestamp, 10)); }

std::string ZanthReleaseLogRecord::localizedSummary(ZanthLanguage language) const {
    // The plain summary is returned even when it is empty, so callers can still get an empty text.
    if (const auto* text = firstNonEmpty(summaryI18n, language)) return *text;
    return summary;
}

std::vector<std::string> ZanthReleaseLogRecord::localizedDetails(ZanthLanguage language) const {
    if (const auto* lines = firstNonEmpty(detailsI18n, language)) return *lines;
    return details;
}

nlohmann::ordered_json ZanthReleaseLogRecord::toJson() const {
    // ordered_json keeps insertion order, so the order of these assignments is the order of keys
    // in the output; the default nlohmann::json would sort them by name.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["timestamp"] = timestamp;
    j["app"] = app;
    j["fromVersion"] = fromVersion;
    j["toVersion"] = toVersion;
    j["fromBuild"] = fromBuild;
    j["toBuild"] = toBuild;
    j["bumpKind"] = bumpKind;
    j["section"] = section;
    j["summary"] = summary;
    j["details"] = details;
    j["summary_i18n"] = json::encode(summaryI18n);
    j["details_i18n"] = json::encode(detailsI18n);
    j["gitCommit"] = gitCommit;
    return j;
}

ZanthReleaseLogRecord ZanthReleaseLogRecord::fromJson(const nlohmann::json& object) {
    json::requireObject(object, "release-log record");
    // Starts from the member defaults, which stand for keys that are absent: an empty object gives
    // a record from 0.0.0 to 1.0.0 with build 100. Keys not read here are ignored.
    ZanthReleaseLogRecord r;
    json::readLenient(object, "timestamp", r.timestamp);
    json::readLenient(object, "app", r.app);
    json::readLenient(object, "fromVersion", r.fromVersion);
    json::readLenient(object, "toVersion", r.toVersion);
    json::readLenient(object, "fromBuild", r.fromBuild);
    json::readLenient(object, "toBuild", r.toBuild);
    json::readLenient(object, "bumpKind", r.bumpKind);
    json::readLenient(object, "section", r.section);
    json::readLenient(object, "summary", r.summary);
    json::readLenient(object, "details", r.details);
    json::readLenient(object, "summary_i18n", r.summaryI18n);
    json::readLenient(object, "details_i18n", r.detailsI18n);
    json::readLenient(object, "gitCommit", r.gitCommit);
    return r;
}

std::vector<ZanthReleaseLogRecord> ZanthReleaseLogReader::load(const std::filesystem::path& file,
                                                               const std::optional<std::string>& forApp) {
    auto contents = readFileIfPresent(file);
    // Encoding is checked on the whole file before splitting, so a single invalid byte empties the
    // list rather than costing one line.
    if (!contents || contents->empty() || !text::isValidUtf8(*contents)) return {};

    std::optional<std::string> wantedApp;
    if (forApp) wantedApp = text::lowercased(*forApp);

    std::vector<ZanthReleaseLogRecord> kept;
    // The views below point into contents, which must stay alive and unchanged until the loop
    // ends.
    std::string_view rest = *contents;
    while (!rest.empty()) {
        std::size_t newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        // A last line without a newline is still read: for "a\nb" the second pass finds none,
        // takes "b" whole and empties rest, which ends the loop.
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        if (line.empty()) continue;

        // A line ending in CR LF parses too: CR is JSON white space.
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        // With exceptions turned off, a syntax error comes back as a discarded value. Valid JSON
        // that is not an object, such as 42, gets past this test and is refused in fromJson.
        if (parsed.is_discarded()) continue;
        try {
            auto record = ZanthReleaseLogRecord::fromJson(parsed);
            if (wantedApp && text::lowercased(record.app) != *wantedApp) continue;
            kept.push_back(std::move(record));
        } catch (const JsonReadError&) {
            continue;
        }
    }
    // Newest first rests on the order of lines in the file; timestamps are not compared.
    std::reverse(kept.begin(), kept.end());
    return kept;
}

std::vector<ZanthReleaseLogRecord> ZanthReleaseLogReader::loadBundled(const std::optional<std::string>& forApp,
                                                                      const ZanthBundle& bundle) {
    auto url = bundle.urlForResource("release-log", "jsonl");
    if (!url) return {};
    return load(*url, forApp);
}

}  // namespace zanth
