#include "kit/localization/ZanthLanguage.h"

#include <gtest/gtest.h>

#include <any>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/platform/NotificationCenter.h"
#include "kit/platform/ZanthDefaults.h"
#include "tests/support/TestSupport.h"

namespace zanth {
namespace {

using fetchwell::test::ScopedEnv;

// The system's preferred languages as the environment gives them.
struct SystemLanguages {
    SystemLanguages(std::optional<std::string> language, std::string lang)
        : language_("LANGUAGE", std::move(language)), lang_("LANG", std::move(lang)) {}
    ScopedEnv language_;
    ScopedEnv lang_;
    ScopedEnv all_{"LC_ALL", std::nullopt};
    ScopedEnv messages_{"LC_MESSAGES", std::nullopt};
};

class ZanthLanguageTest : public ::testing::Test {
protected:
    void SetUp() override { ZanthDefaults::standard().remove(ZanthLanguage::defaultsKey); }
    void TearDown() override { ZanthDefaults::standard().remove(ZanthLanguage::defaultsKey); }
    static void store(const std::string& value) { ZanthDefaults::standard().set(ZanthLanguage::defaultsKey, value); }
};

TEST(ZanthLanguageTable, RowsThatDifferFromThePattern) {
    const auto& all = ZanthLanguage::allCases();
    ASSERT_EQ(all.size(), 37u);
    std::vector<std::string> rtl;
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(all[i].value()), i);
        EXPECT_EQ(ZanthLanguage::fromRawValue(all[i].rawValue()), all[i]);
        if (all[i].isRTL()) rtl.emplace_back(all[i].rawValue());
    }
    EXPECT_EQ(rtl, (std::vector<std::string>{"ar", "fa", "he"}));
    EXPECT_EQ(ZanthLanguage(ZanthLanguage::ptBR).rawValue(), "pt-BR");
    EXPECT_EQ(ZanthLanguage(ZanthLanguage::ptBR).shortCode(), "PT");
    EXPECT_EQ(ZanthLanguage(ZanthLanguage::ptPT).shortCode(), "PT-PT");
    EXPECT_EQ(ZanthLanguage(ZanthLanguage::zhHans).shortCode(), "ZH");
    EXPECT_EQ(ZanthLanguage(ZanthLanguage::zhHant).shortCode(), "ZH-TW");
    EXPECT_EQ(ZanthLanguage(ZanthLanguage::nb).shortCode(), "NB");
    EXPECT_EQ(ZanthLanguage(ZanthLanguage::ptPT).fallbackParent(), ZanthLanguage(ZanthLanguage::ptBR));
    EXPECT_EQ(ZanthLanguage(ZanthLanguage::zhHant).fallbackParent(), ZanthLanguage(ZanthLanguage::zhHans));
    EXPECT_FALSE(ZanthLanguage(ZanthLanguage::ptBR).fallbackParent());
    EXPECT_FALSE(ZanthLanguage::fromRawValue("PT-BR"));
    EXPECT_FALSE(ZanthLanguage::fromRawValue("system"));

    EXPECT_EQ(ZanthLanguage(ZanthLanguage::en).displayName(), "English");
    EXPECT_EQ(ZanthLanguage(ZanthLanguage::tr).displayName(), "Türkçe (Turkish)");
    EXPECT_EQ(ZanthLanguage(ZanthLanguage::ptBR).displayName(), "Português (Brasil) (Portuguese (Brazil))");
}

TEST(ZanthLanguageTable, SortedCasesInEnglishOrder) {
    std::vector<std::string> names;
    for (auto l : ZanthLanguage::sortedCases()) names.emplace_back(l.englishName());
    const std::vector<std::string> expected{"Arabic",
                                            "Azerbaijani",
                                            "Bulgarian",
                                            "Catalan",
                                            "Chinese (Simplified)",
                                            "Chinese (Traditional)",
                                            "Croatian",
                                            "Czech",
                                            "Danish",
                                            "Dutch",
                                            "English",
                                            "Finnish",
                                            "French",
                                            "German",
                                            "Greek",
                                            "Hebrew",
                                            "Hindi",
                                            "Hungarian",
                                            "Indonesian",
                                            "Italian",
                                            "Japanese",
                                            "Korean",
                                            "Malay",
                                            "Norwegian Bokmål",
                                            "Persian",
                                            "Polish",
                                            "Portuguese (Brazil)",
                                            "Portuguese (Portugal)",
                                            "Romanian",
                                            "Russian",
                                            "Slovak",
                                            "Spanish",
                                            "Swedish",
                                            "Thai",
                                            "Turkish",
                                            "Ukrainian",
                                            "Vietnamese"};
    EXPECT_EQ(names, expected);
}

TEST(ZanthLanguageMatch, TagTable) {
    using L = ZanthLanguage;
    const std::vector<std::pair<std::string, std::optional<ZanthLanguage>>> cases{
        {"zh-Hant-TW", L::zhHant},
        {"zh_TW", L::zhHant},
        {"zh-HK", L::zhHant},
        {"zh-MO", L::zhHant},
        {"zh", L::zhHans},
        {"zh-CN", L::zhHans},
        {"zh-SG", L::zhHans},
        {"ZH-HANS", L::zhHans},
        {"pt", L::ptBR},
        {"pt-AO", L::ptBR},
        {"pt-PT", L::ptPT},
        {"pt_pt", L::ptPT},
        {"no", L::nb},
        {"nn-NO", L::nb},
        {"nb", L::nb},
        {"iw-IL", L::he},
        {"in", L::id},
        {"en-GB", L::en},
        {" tr \n", L::tr},
        {"de_AT", L::de},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"xx-YY", std::nullopt},
        {"  ", std::nullopt},
        {"fil-PH", std::nullopt},
        {"--fr", L::fr},
    };
    for (const auto& [tag, expected] : cases) {
        EXPECT_EQ(ZanthLanguage::match(tag), expected) << "tag \"" << tag << "\"";
    }
    EXPECT_EQ(ZanthLanguage::resolve({"fil-PH", "de-AT"}), ZanthLanguage::de);
    EXPECT_EQ(ZanthLanguage::resolve({"fil"}), ZanthLanguage::en);
    EXPECT_EQ(ZanthLanguage::resolve({}), ZanthLanguage::en);
}

TEST_F(ZanthLanguageTest, SystemLanguageComesFromTheEnvironment) {
    {
        SystemLanguages env("fil_PH:de_AT", "fil_PH.UTF-8");
        EXPECT_EQ(ZanthLanguage::systemResolved(), ZanthLanguage::de);
    }
    {
        SystemLanguages env(std::nullopt, "fil_PH.UTF-8");
        EXPECT_EQ(ZanthLanguage::systemResolved(), ZanthLanguage::en);
    }
    {
        SystemLanguages env(std::nullopt, "C.UTF-8");
        EXPECT_EQ(ZanthLanguage::systemResolved(), ZanthLanguage::en);
    }
}

TEST_F(ZanthLanguageTest, StoredPreferenceAndCurrent) {
    SystemLanguages env("ja_JP", "ja_JP.UTF-8");

    // Nothing stored: follows the system.
    EXPECT_EQ(ZanthLanguage::storedPreferenceCode(), "system");
    EXPECT_TRUE(ZanthLanguage::isFollowingSystem());
    EXPECT_EQ(ZanthLanguageSelection::current(), ZanthLanguageSelection::system());
    EXPECT_EQ(ZanthLanguage::current(), ZanthLanguage::ja);

    struct Case {
        std::string stored;
        std::string expectedCode;
        bool following;
        ZanthLanguage current;
        ZanthLanguageSelection selection;
    };
    const std::vector<Case> cases{
        {" \n SYSTEM \n", "SYSTEM", true, ZanthLanguage::ja, ZanthLanguageSelection::system()},
        {"   ", "system", true, ZanthLanguage::ja, ZanthLanguageSelection::system()},
        {"tr", "tr", false, ZanthLanguage::tr, ZanthLanguageSelection::explicitLanguage(ZanthLanguage::tr)},
        {" pt_PT\n", "pt_PT", false, ZanthLanguage::ptPT,
         ZanthLanguageSelection::explicitLanguage(ZanthLanguage::ptPT)},
        // An unknown code counts as the system language, shown as an explicit choice of it.
        {"klingon", "klingon", false, ZanthLanguage::ja, ZanthLanguageSelection::explicitLanguage(ZanthLanguage::ja)},
    };
    for (const auto& c : cases) {
        store(c.stored);
        EXPECT_EQ(ZanthLanguage::storedPreferenceCode(), c.expectedCode) << c.stored;
        EXPECT_EQ(ZanthLanguage::isFollowingSystem(), c.following) << c.stored;
        EXPECT_EQ(ZanthLanguage::current(), c.current) << c.stored;
        EXPECT_EQ(ZanthLanguageSelection::current(), c.selection) << c.stored;
    }
    EXPECT_EQ(ZanthLanguageSelection::system().resolvedLanguage(), ZanthLanguage::ja);
    EXPECT_EQ(ZanthLanguageSelection::explicitLanguage(ZanthLanguage::fr).resolvedLanguage(), ZanthLanguage::fr);
}

TEST_F(ZanthLanguageTest, JsonDecodingNeverFailsOnTheValue) {
    SystemLanguages env("ja_JP", "ja_JP.UTF-8");
    const std::vector<std::pair<nlohmann::json, ZanthLanguage>> cases{
        {"de", ZanthLanguage::de},        {"DE", ZanthLanguage::de},      {"de-CH", ZanthLanguage::de},
        {" pt-BR ", ZanthLanguage::ptBR}, {"system", ZanthLanguage::ja},  {"", ZanthLanguage::ja},
        {5, ZanthLanguage::ja},           {"klingon", ZanthLanguage::ja}, {nullptr, ZanthLanguage::ja},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(languageFromJson(value), expected) << value.dump();
    }
    nlohmann::json written = ZanthLanguage(ZanthLanguage::zhHant);
    EXPECT_EQ(written, "zh-Hant");
}

class LanguageChangeRecorder {
public:
    LanguageChangeRecorder() {
        token_ = ZanthNotificationCenter::shared().addObserver(
            ZanthLanguage::zanthLanguageDidChange,
            [this](const ZanthNotification& n) { posted.push_back(std::any_cast<ZanthLanguage>(n.object)); });
    }
    ~LanguageChangeRecorder() { ZanthNotificationCenter::shared().removeObserver(token_); }
    std::vector<ZanthLanguage> posted;

private:
    ZanthNotificationCenter::Token token_;
};

TEST_F(ZanthLanguageTest, SetCurrentInsideApplyFollowSystemKeepsSystemStored) {
    SystemLanguages env("ja_JP", "ja_JP.UTF-8");
    LanguageChangeRecorder recorder;

    ZanthLanguage::applyFollowSystem([] { ZanthLanguage::setCurrent(ZanthLanguage::fr); });
    EXPECT_EQ(ZanthDefaults::standard().string(ZanthLanguage::defaultsKey), "system");
    EXPECT_EQ(recorder.posted, (std::vector<ZanthLanguage>{ZanthLanguage::ja, ZanthLanguage::fr}));
    EXPECT_EQ(ZanthLanguage::current(), ZanthLanguage::ja);

    ZanthLanguage::setCurrent(ZanthLanguage::fr);
    EXPECT_EQ(ZanthDefaults::standard().string(ZanthLanguage::defaultsKey), "fr");
    EXPECT_EQ(ZanthLanguage::current(), ZanthLanguage::fr);

    ZanthLanguage::setFollowSystem();
    EXPECT_EQ(ZanthDefaults::standard().string(ZanthLanguage::defaultsKey), "system");
    EXPECT_EQ(recorder.posted.back(), ZanthLanguage::ja);
}

TEST_F(ZanthLanguageTest, ThrowingBodyDoesNotLeaveStoringSuppressed) {
    EXPECT_THROW(ZanthLanguage::applyFollowSystem([] { throw std::runtime_error("menu action failed"); }),
                 std::runtime_error);
    EXPECT_EQ(ZanthLanguagePersistenceGuard::shared().suppressDepth(), 0);
    ZanthLanguage::setCurrent(ZanthLanguage::de);
    EXPECT_EQ(ZanthDefaults::standard().string(ZanthLanguage::defaultsKey), "de");
}

}  // namespace
}  // namespace zanth
