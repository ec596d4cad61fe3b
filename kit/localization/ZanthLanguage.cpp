/*
 * Maps language tags onto a fixed list of 37 languages and manages the user's choice among them.
 * The choice is kept in ZanthDefaults as a language code or as the code for following the system;
 * current reads it back through match and falls back to the system's preferred tags, then to
 * English. A change is first stored, then announced, which asks the localization store to preload
 * and posts a notification. While applyFollowSystem runs its callback, a shared depth counter
 * keeps setCurrent from overwriting the stored choice.
 */
#include "kit/localization/ZanthLanguage.h"

#include <algorithm>
#include <any>
#include <exception>
#include <utility>

#include "kit/localization/ZanthLocalizationStore.h"
#include "kit/platform/NotificationCenter.h"
#include "kit/platform/SystemLocale.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/ZanthDefaults.h"

namespace zanth {
namespace {

// setCurrent saves code and to_json writes it, so changing one affects how settings saved earlier
// are read.
struct LanguageRow {
    std::string_view code;
    std::string_view englishName;
    std::string_view nativeName;
    std::string_view shortCode;
    bool rtl;
};

// Indexed by ZanthLanguage::Value.
constexpr std::array<LanguageRow, 37> kRows{{
    {"ar", "Arabic", "العربية", "AR", true},
    {"az", "Azerbaijani", "Azərbaycanca", "AZ", false},
    {"bg", "Bulgarian", "Български", "BG", false},
    {"ca", "Catalan", "Català", "CA", false},
    {"cs", "Czech", "Čeština", "CS", false},
    {"da", "Danish", "Dansk", "DA", false},
    {"de", "German", "Deutsch", "DE", false},
    {"el", "Greek", "Ελληνικά", "EL", false},
    {"en", "English", "English", "EN", false},
    {"es", "Spanish", "Español", "ES", false},
    {"fa", "Persian", "فارسی", "FA", true},
    {"fi", "Finnish", "Suomi", "FI", false},
    {"fr", "French", "Français", "FR", false},
    {"he", "Hebrew", "עברית", "HE", true},
    {"hi", "Hindi", "हिन्दी", "HI", false},
    {"hr", "Croatian", "Hrvatski", "HR", false},
    {"hu", "Hungarian", "Magyar", "HU", false},
    {"id", "Indonesian", "Bahasa Indonesia", "ID", false},
    {"it", "Italian", "Italiano", "IT", false},
    {"ja", "Japanese", "日本語", "JA", false},
    {"ko", "Korean", "한국어", "KO", false},
    {"ms", "Malay", "Bahasa Melayu", "MS", false},
    {"nb", "Norwegian Bokmål", "Norsk Bokmål", "NB", false},
    {"nl", "Dutch", "Nederlands", "NL", false},
    {"pl", "Polish", "Polski", "PL", false},
    {"pt-BR", "Portuguese (Brazil)", "Português (Brasil)", "PT", false},
    {"pt-PT", "Portuguese (Portugal)", "Português (Portugal)", "PT-PT", false},
    {"ro", "Romanian", "Română", "RO", false},
    {"ru", "Russian", "Русский", "RU", false},
    {"sk", "Slovak", "Slovenčina", "SK", false},
    {"sv", "Swedish", "Svenska", "SV", false},
    {"th", "Thai", "ไทย", "TH", false},
    {"tr", "Turkish", "Türkçe", "TR", false},
    {"uk", "Ukrainian", "Українська", "UK", false},
    {"vi", "Vietnamese", "Tiếng Việt", "VI", false},
    {"zh-Hans", "Chinese (Simplified)", "简体中文", "ZH", false},
    {"zh-Hant", "Chinese (Traditional)", "繁體中文", "ZH-TW", false},
}};

// There is no bounds check: the rows must stand in the same order as the enumerators. A new
// language needs its row at the matching position and a new count wherever 37 appears.
const LanguageRow& row(ZanthLanguage l) { return kRows[static_cast<std::size_t>(l.value())]; }

template <std::size_t... I>
constexpr std::array<ZanthLanguage, 37> makeAllCases(std::index_sequence<I...>) {
    // Casts 0 to 36 straight to enumerators, which therefore have to be consecutive and start at
    // zero.
    return {ZanthLanguage(static_cast<ZanthLanguage::Value>(I))...};
}

// substr cuts to what is there, so an s shorter than p compares unequal instead of failing.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

bool isSystemCode(std::string_view code) { return text::equalsIgnoringCase(code, ZanthLanguage::systemPreferenceCode); }

void announce(ZanthLanguage language) {
    // The preload request goes first, so that it has been made by the time observers react to the
    // change.
    ZanthLocalizationStore::shared().preloadIfNeeded(language);
    ZanthNotificationCenter::shared().post(ZanthLanguage::zanthLanguageDidChange, std::any(language));
}

// A defaults file that cannot be written must not take the language menu down with it; the
// change still applies to this session.
void storePreference(std::string_view value) {
    try {
        ZanthDefaults::standard().set(ZanthLanguage::defaultsKey, std::string(value));
    } catch (const std::exception&) {}
}

}  // namespace

std::string_view ZanthLanguage::rawValue() const { return row(*this).code; }
std::string_view ZanthLanguage::englishName() const { return row(*this).englishName; }
std::string_view ZanthLanguage::nativeName() const { return row(*this).nativeName; }
std::string_view ZanthLanguage::shortCode() const { return row(*this).shortCode; }
bool ZanthLanguage::isRTL() const { return row(*this).rtl; }

std::optional<ZanthLanguage> ZanthLanguage::fallbackParent() const {
    // Neither parent has a parent of its own, so following the chain ends after one step.
    switch (value_) {
        case ptPT: return ZanthLanguage(ptBR);
        case zhHant: return ZanthLanguage(zhHans);
        default: return std::nullopt;
    }
}

std::string ZanthLanguage::displayName() const {
    std::string native(nativeName());
    // German shows as "Deutsch (German)", while English, whose two names agree, shows just once.
    if (text::equalsIgnoringCase(native, englishName())) return native;
    return native + " (" + std::string(englishName()) + ")";
}

std::string ZanthLanguage::locale() const { return std::string(rawValue()); }

const std::array<ZanthLanguage, 37>& ZanthLanguage::allCases() {
    // Static storage keeps the returned reference valid for the whole run of the program.
    static constexpr std::array<ZanthLanguage, 37> cases = makeAllCases(std::make_index_sequence<37>{});
    return cases;
}

std::vector<ZanthLanguage> ZanthLanguage::sortedCases() {
    std::vector<ZanthLanguage> out(allCases().begin(), allCases().end());
    // The order follows the English names, whatever names the caller displays; a stable sort keeps
    // table order for names that compare equal.
    std::stable_sort(out.begin(), out.end(), [](ZanthLanguage a, ZanthLanguage b) {
        return text::localizedCaseInsensitiveCompare(a.englishName(), b.englishName()) < 0;
    });
    return out;
}

std::optional<ZanthLanguage> ZanthLanguage::fromRawValue(std::string_view code) {
    for (ZanthLanguage l : allCases()) {
        // Exact comparison, letter case included: "pt-br" finds nothing here, though match accepts
        // it.
        if (l.rawValue() == code) return l;
    }
    return std::nullopt;
}

std::optional<ZanthLanguage> ZanthLanguage::match(std::string_view input) {
    // Brings " en_US\n" to "en-US" first. The tests then go from strict to loose: a full code, the
    // Chinese, Portuguese and Norwegian families, and at last the language part alone.
    std::string tag = text::trimWhitespaceAndNewlines(input);
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (tag.empty()) return std::nullopt;

    for (ZanthLanguage l : allCases()) {
        if (text::equalsIgnoringCase(l.rawValue(), tag)) return l;
    }

    const std::string lower = text::lowercased(tag);
    if (lower == "zh" || startsWith(lower, "zh-")) {
        // "zh-TW" and "zh-Hant-CN" give Traditional Chinese; plain "zh" and "zh-CN" match no
        // marker and give Simplified.
        for (std::string_view marker : {"hant", "-tw", "-hk", "-mo"}) {
            if (contains(lower, marker)) return ZanthLanguage(zhHant);
        }
        return ZanthLanguage(zhHans);
    }
    if (lower == "pt" || startsWith(lower, "pt-")) {
        // Only tags starting with "pt-pt" reach European Portuguese; "pt" and "pt-AO" become the
        // Brazilian form.
        return startsWith(lower, "pt-pt") ? ZanthLanguage(ptPT) : ZanthLanguage(ptBR);
    }
    for (std::string_view nordic : {"no", "nb", "nn"}) {
        // The added hyphen makes the prefix a whole subtag, so "no-NO" matches but "nov" does not.
        if (lower == nordic || startsWith(lower, std::string(nordic) + "-")) return ZanthLanguage(nb);
    }

    // Takes the first part that is not empty, so "de-at" and "-de" both give "de". Input made only
    // of hyphens leaves primary as the whole text, which matches no language.
    std::string_view primary = lower;
    {
        std::string_view rest = lower;
        while (!rest.empty()) {
            auto dash = rest.find('-');
            std::string_view part = rest.substr(0, dash);
            if (!part.empty()) {
                primary = part;
                break;
            }
            if (dash == std::string_view::npos) break;
            rest.remove_prefix(dash + 1);
        }
    }
    // Older codes for Hebrew and Indonesian, which the table lists as "he" and "id".
    if (primary == "iw") return ZanthLanguage(he);
    if (primary == "in") return ZanthLanguage(id);
    for (ZanthLanguage l : allCases()) {
        if (text::lowercased(l.rawValue()) == primary) return l;
    }
    return std::nullopt;
}

ZanthLanguage ZanthLanguage::resolve(const std::vector<std::string>& tags) {
    // The order of the tags is the order of preference: {"eo", "fr-CA"} gives French, as nothing
    // matches "eo". An empty list gives English.
    for (const auto& tag : tags) {
        if (auto l = match(tag)) return *l;
    }
    return ZanthLanguage(en);
}

ZanthLanguage ZanthLanguage::systemResolved() { return resolve(system_locale::preferredLanguageTags()); }

std::string ZanthLanguage::storedPreferenceCode() {
    auto stored = ZanthDefaults::standard().string(defaultsKey);
    // A missing or blank setting counts as following the system. Other text is returned unchecked,
    // so callers must be ready for a code that match does not know.
    if (!stored) return systemPreferenceCode;
    std::string trimmed = text::trimWhitespaceAndNewlines(*stored);
    if (trimmed.empty()) return systemPreferenceCode;
    return trimmed;
}

bool ZanthLanguage::isFollowingSystem() { return isSystemCode(storedPreferenceCode()); }

ZanthLanguage ZanthLanguage::current() {
    std::string stored = storedPreferenceCode();
    if (!isSystemCode(stored)) {
        // A stored code that matches no language falls through to the system's choice.
        if (auto l = match(stored)) return *l;
    }
    return systemResolved();
}

void ZanthLanguage::setCurrent(ZanthLanguage language) {
    // Storing comes before announcing, so an observer that calls current sees the new choice.
    // While the guard is raised, the language is announced but the stored preference stays as it
    // was.
    if (ZanthLanguagePersistenceGuard::shared().suppressDepth() < 1) storePreference(language.rawValue());
    announce(language);
}

void ZanthLanguage::setFollowSystem() {
    // Writes whatever the guard's depth. The setting holds the system code, but observers receive
    // the actual language it resolves to.
    storePreference(systemPreferenceCode);
    announce(systemResolved());
}

void ZanthLanguage::applyFollowSystem(const std::function<void()>& body) {
    // The system preference must be stored before the guard goes up; calls to setCurrent from body
    // then switch the language without replacing that preference.
    setFollowSystem();
    auto& guard = ZanthLanguagePersistenceGuard::shared();
    guard.raise();
    // The depth must come down even when body throws, or no later choice would ever be stored.
    struct Lower {
        ZanthLanguagePersistenceGuard& g;
        ~Lower() { g.lower(); }
    } lowerOnExit{guard};
    if (body) body();
}

void to_json(nlohmann::json& j, const ZanthLanguage& language) { j = std::string(language.rawValue()); }

ZanthLanguage languageFromJson(const nlohmann::json& j) {
    // get_ref throws on a value that is not a string, so the type is tested first; other JSON
    // types become empty text and resolve to the system language.
    std::string value =
        j.is_string() ? text::trimWhitespaceAndNewlines(j.get_ref<const std::string&>()) : std::string();
    if (value.empty() || isSystemCode(value)) return ZanthLanguage::systemResolved();
    // The exact code written by to_json is tried first, then the looser matching for other
    // spellings.
    if (auto l = ZanthLanguage::fromRawValue(value)) return *l;
    if (auto l = ZanthLanguage::match(value)) return *l;
    return ZanthLanguage::systemResolved();
}

ZanthLanguageSelection ZanthLanguageSelection::current() {
    if (isSystemCode(ZanthLanguage::storedPreferenceCode())) return system();
    return explicitLanguage(ZanthLanguage::current());
}

ZanthLanguage ZanthLanguageSelection::resolvedLanguage() const {
    // An explicit selection that holds no language is treated like the system one.
    if (kind == Kind::explicit_ && language) return *language;
    return ZanthLanguage::systemResolved();
}

ZanthLanguagePersistenceGuard& ZanthLanguagePersistenceGuard::shared() {
    // One counter serves the whole process, so a raise on one thread also holds back storing on
    // the others.
    static ZanthLanguagePersistenceGuard guard;
    return guard;
}

std::int64_t ZanthLanguagePersistenceGuard::suppressDepth() const {
    std::lock_guard lock(lock_);
    return suppressDepth_;
}

void ZanthLanguagePersistenceGuard::raise() {
    std::lock_guard lock(lock_);
    // A count and not a flag, so that nested applyFollowSystem calls work: when the inner one
    // ends, the depth goes from 2 to 1 and storing stays off.
    ++suppressDepth_;
}

void ZanthLanguagePersistenceGuard::lower() {
    std::lock_guard lock(lock_);
    // Stopping at zero means a surplus lower has no effect, and the next raise still brings the
    // depth to 1.
    if (suppressDepth_ > 0) --suppressDepth_;
}

}  // namespace zanth
