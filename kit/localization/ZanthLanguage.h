#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zanth {

// The 37 interface languages. English and Turkish come with every call site; the others from
// language packs.
class ZanthLanguage {
public:
    enum Value : std::uint8_t {
        ar,
        az,
        bg,
        ca,
        cs,
        da,
        de,
        el,
        en,
        es,
        fa,
        fi,
        fr,
        he,
        hi,
        hr,
        hu,
        id,
        it,
        ja,
        ko,
        ms,
        nb,
        nl,
        pl,
        ptBR,
        ptPT,
        ro,
        ru,
        sk,
        sv,
        th,
        tr,
        uk,
        vi,
        zhHans,
        zhHant
    };

    constexpr ZanthLanguage(Value v) : value_(v) {}  // NOLINT: implicit by design
    constexpr Value value() const { return value_; }
    constexpr operator Value() const { return value_; }  // NOLINT: lets a language be switched on

    static constexpr const char* defaultsKey = "com.morrowvane.preferredLanguage";
    static constexpr const char* systemPreferenceCode = "system";
    static constexpr const char* zanthLanguageDidChange = "com.morrowvane.languageDidChange";

    // Table members.
    std::string_view rawValue() const;
    // The identifiable id (the code). Not `id()`: that name is taken by the Indonesian case.
    std::string_view identifier() const { return rawValue(); }
    std::string_view englishName() const;
    std::string_view nativeName() const;
    std::string_view shortCode() const;
    bool isRTL() const;
    std::optional<ZanthLanguage> fallbackParent() const;
    std::string displayName() const;
    // An ICU/BCP-47 locale identifier made from the code.
    std::string locale() const;

    static const std::array<ZanthLanguage, 37>& allCases();
    static std::vector<ZanthLanguage> sortedCases();

    // Exact, case-sensitive code.
    static std::optional<ZanthLanguage> fromRawValue(std::string_view code);
    static std::optional<ZanthLanguage> match(std::string_view tag);
    static ZanthLanguage resolve(const std::vector<std::string>& tags);
    static ZanthLanguage systemResolved();
    static std::string storedPreferenceCode();
    static bool isFollowingSystem();
    static ZanthLanguage current();

    static void setCurrent(ZanthLanguage language);
    static void setFollowSystem();
    static void applyFollowSystem(const std::function<void()>& body);

    friend constexpr bool operator==(ZanthLanguage a, ZanthLanguage b) { return a.value_ == b.value_; }
    // Lets `language == ZanthLanguage::en` pick one overload instead of being ambiguous.
    friend constexpr bool operator==(ZanthLanguage a, Value b) { return a.value_ == b; }

private:
    Value value_;
};

// Writes the code; reading never fails on the value (see the definition).
void to_json(nlohmann::json& j, const ZanthLanguage& language);
ZanthLanguage languageFromJson(const nlohmann::json& j);

// What a language picker shows as its selection.
struct ZanthLanguageSelection {
    enum class Kind { system, explicit_ };
    Kind kind = Kind::system;
    std::optional<ZanthLanguage> language;  // set for explicit_

    static ZanthLanguageSelection system() { return {}; }
    static ZanthLanguageSelection explicitLanguage(ZanthLanguage l) { return {Kind::explicit_, l}; }
    static ZanthLanguageSelection current();
    ZanthLanguage resolvedLanguage() const;
    friend bool operator==(const ZanthLanguageSelection&, const ZanthLanguageSelection&) = default;
};

// Process-wide: while suppressDepth is above 0, ZanthLanguage::setCurrent does not store its
// language, so code run by applyFollowSystem can route the resolved language through the usual
// setters without replacing the stored "system".
class ZanthLanguagePersistenceGuard {
public:
    static ZanthLanguagePersistenceGuard& shared();

    std::int64_t suppressDepth() const;
    void raise();
    // Never goes below 0.
    void lower();

private:
    mutable std::mutex lock_;
    std::int64_t suppressDepth_ = 0;
};

}  // namespace zanth

template <>
struct std::hash<zanth::ZanthLanguage> {
    std::size_t operator()(zanth::ZanthLanguage l) const noexcept { return static_cast<std::size_t>(l.value()); }
};
