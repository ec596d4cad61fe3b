/*
 * Drives the language capsule and the language picker through their signals and compares what they
 * show, what they report and what ends up in the stored preference. A typical test stores a code,
 * builds a control, opens its menu or popup, picks an entry and reads the results back. The stored
 * choice and the language in use are separate things here: following the system stores "system"
 * while the callback receives German, the language the fixture's environment stands for. Further
 * tests cover the picker's width, the marking of languages without installed texts, and the
 * direction and locale helpers.
 */
#include "kit-ui/design/ZanthLanguageControls.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>

#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/ZanthDefaults.h"
#include "tests/kit-ui/design/DesignTestSupport.h"
#include "tests/support/InstalledLanguagePack.h"
#include "tests/support/TestSupport.h"

namespace zanth {
namespace {

using fetchwell::test::InstalledLanguagePack;
using fetchwell::test::makeTempDir;
using fetchwell::test::ScopedEnv;

// Each test stores its preference in a fresh config folder, with German as the system language.
class LanguageControlsTest : public test::DesignTest {
protected:
    ScopedEnv config_{"XDG_CONFIG_HOME", makeTempDir("lang-config").string()};
    // This variable, LC_ALL and LC_MESSAGES take precedence over LANG when a message language is
    // chosen. They get no value here, so settings of the machine running the tests cannot displace
    // German.
    ScopedEnv language_{"LANGUAGE", std::nullopt};
    ScopedEnv lang_{"LANG", "de_DE.UTF-8"};
    ScopedEnv all_{"LC_ALL", std::nullopt};
    ScopedEnv messages_{"LC_MESSAGES", std::nullopt};

    // Writes the string as given, past the controls, so a test can plant spellings such as "
    // sYsTeM " that a control has to cope with.
    static void store(const std::string& code) { ZanthDefaults::standard().set(ZanthLanguage::defaultsKey, code); }
    // An empty result compares unequal to any code, so the checks on it also fail when nothing was
    // stored.
    static std::optional<std::string> stored() { return ZanthDefaults::standard().string(ZanthLanguage::defaultsKey); }

    // Opens the menu as far as its contents go: aboutToShow re-syncs and rebuilds it.
    static QList<QAction*> openMenu(ZanthLanguageMenuButton& button) {
        // The emit returns only after the directly connected slots have run, so the list read next
        // is the rebuilt one. Take the actions anew after each opening and do not keep pointers
        // from an earlier one.
        emit button.menu()->aboutToShow();
        return button.menu()->actions();
    }
    // Codes of the entries carrying the check mark ("system" for the system entry).
    static std::vector<std::string> checked(const QList<QAction*>& actions) {
        std::vector<std::string> out;
        for (QAction* a : actions) {
            // The check mark is recognised by the entry having an icon, so giving entries any
            // other icon would break this helper.
            if (!a->isSeparator() && !a->icon().isNull()) out.push_back(a->data().toString().toStdString());
        }
        return out;
    }
    // Looks entries up by the code in their data, because their texts change with the shown
    // language. Returns null when no entry has the code.
    static QAction* entry(const QList<QAction*>& actions, const std::string& code) {
        for (QAction* a : actions) {
            if (a->data().toString().toStdString() == code) return a;
        }
        return nullptr;
    }
};

TEST_F(LanguageControlsTest, StoredSystemInAnyCaseChecksOnlyTheSystemEntry) {
    for (const char* code : {"system", "System", "SYSTEM", " sYsTeM "}) {
        SCOPED_TRACE(code);
        store(code);
        ZanthLanguageMenuButton button(ZanthLanguage::en, nullptr);
        const auto actions = openMenu(button);
        // The system entry, a separator and 37 languages. Adding a language to the menu means
        // raising the 37.
        ASSERT_EQ(actions.size(), 2 + 37);
        EXPECT_TRUE(actions[1]->isSeparator());
        EXPECT_EQ(checked(actions), std::vector<std::string>{"system"});
        // No German pack here: the system language would show English, and says so.
        EXPECT_EQ(actions[0]->text(), QString("System Language (Deutsch) (English texts)"));

        ZanthLanguagePicker picker(std::nullopt, ZanthLanguage::en, true, nullptr);
        picker.comboBox()->showPopup();
        EXPECT_EQ(picker.comboBox()->currentIndex(), ZanthLanguagePicker::systemIndex());
        picker.comboBox()->hidePopup();
    }
}

TEST_F(LanguageControlsTest, ChoosingTurkishStoresTrAndMovesTheCheckMarkOnceThePassedBack) {
    store("system");
    // Collecting the calls in a list checks the number of calls as well as the value: a second
    // callback would make the comparison below fail.
    std::vector<ZanthLanguage> selected;
    ZanthLanguageMenuButton button(ZanthLanguage::en, [&](ZanthLanguage l) { selected.push_back(l); });
    entry(openMenu(button), "tr")->trigger();
    EXPECT_EQ(stored(), "tr");
    EXPECT_EQ(selected, std::vector<ZanthLanguage>{ZanthLanguage::tr});
    EXPECT_FALSE(button.isFollowingSystem());

    // Built with a plain value, the button is told of a new language by its owner. The form built
    // with a getter, tested further down, needs no such call.
    button.setLanguage(ZanthLanguage::tr);
    const auto actions = openMenu(button);
    EXPECT_EQ(checked(actions), std::vector<std::string>{"tr"});
    EXPECT_TRUE(actions[0]->text().startsWith("Sistem Dili"));
    EXPECT_EQ(button.toolTip(), QString("Dil"));
    EXPECT_EQ(button.shortCodeText(), QString("TR"));

    // A preference changed elsewhere while the control stays is picked up on the next opening.
    store("SYSTEM");
    EXPECT_EQ(checked(openMenu(button)), std::vector<std::string>{"system"});
}

TEST_F(LanguageControlsTest, FollowingTheSystemKeepsSystemStoredWhenOnSelectCallsSetCurrent) {
    store("fr");
    std::vector<ZanthLanguage> selected;
    // As the main window does: adopt the language through the kit's setter.
    auto adopt = [&](ZanthLanguage l) {
        selected.push_back(l);
        // Adopting a language this way must not replace the stored "system" with "de", which is
        // what the check after the trigger guards.
        ZanthLanguage::setCurrent(l);
    };
    ZanthLanguageMenuButton button(ZanthLanguage::fr, adopt);
    entry(openMenu(button), "system")->trigger();
    EXPECT_EQ(stored(), "system");
    // The callback gets the language the system setting resolves to, German from LANG, and not
    // some marker for "system".
    EXPECT_EQ(selected, std::vector<ZanthLanguage>{ZanthLanguage::de});
    EXPECT_TRUE(button.isFollowingSystem());
    EXPECT_EQ(ZanthLanguage::current(), ZanthLanguage::de);

    // The picker's binding form: the setter receives the system-resolved language.
    store("fr");
    // Declared before the picker, whose getter and setter refer to it, so that it outlives the
    // picker.
    ZanthLanguage bound = ZanthLanguage::fr;
    ZanthLanguagePicker picker(
        std::nullopt, [&] { return bound; },
        [&](ZanthLanguage l) {
            bound = l;
            ZanthLanguage::setCurrent(l);
        },
        false);
    picker.comboBox()->showPopup();
    EXPECT_EQ(picker.comboBox()->currentIndex(), picker.indexOf(ZanthLanguage::fr));
    picker.comboBox()->hidePopup();
    // QComboBox sends this signal only when a user picks an item, not when code changes the index.
    // Emitting it does not move the index either, so the check on currentIndex below shows that
    // the picker moved it itself.
    emit picker.comboBox()->activated(ZanthLanguagePicker::systemIndex());
    EXPECT_EQ(stored(), "system");
    EXPECT_EQ(bound, ZanthLanguage::de);
    EXPECT_EQ(picker.comboBox()->currentIndex(), ZanthLanguagePicker::systemIndex());

    emit picker.comboBox()->activated(picker.indexOf(ZanthLanguage::tr));
    EXPECT_EQ(stored(), "tr");
    EXPECT_EQ(bound, ZanthLanguage::tr);
    EXPECT_EQ(picker.comboBox()->currentIndex(), picker.indexOf(ZanthLanguage::tr));
    // Item 0 is the system entry. Its text has turned Turkish because the picker asks the getter
    // for its language.
    EXPECT_TRUE(picker.comboBox()->itemText(0).startsWith("Sistem Dili"));
}

TEST_F(LanguageControlsTest, CapsuleCodesTitlesAndTooltips) {
    // Variants of one language need distinct codes: Brazilian Portuguese takes the bare PT and
    // simplified Chinese the bare ZH, while their counterparts carry a region.
    const std::pair<ZanthLanguage, const char*> codes[] = {
        {ZanthLanguage::ptBR, "PT"},      {ZanthLanguage::ptPT, "PT-PT"}, {ZanthLanguage::zhHans, "ZH"},
        {ZanthLanguage::zhHant, "ZH-TW"}, {ZanthLanguage::en, "EN"},      {ZanthLanguage::nb, "NB"},
    };
    for (const auto& [language, code] : codes) {
        ZanthLanguageMenuButton button(language, nullptr);
        EXPECT_EQ(button.shortCodeText(), QString(code));
    }
    ZanthLanguage bound = ZanthLanguage::en;
    ZanthLanguageMenuButton button([&] { return bound; }, [&](ZanthLanguage l) { bound = l; });
    EXPECT_EQ(button.toolTip(), QString("Language"));
    EXPECT_TRUE(openMenu(button)[0]->text().startsWith("System Language"));
    entry(openMenu(button), "tr")->trigger();
    EXPECT_EQ(bound, ZanthLanguage::tr);
    // No setLanguage call is needed here, since the button reads the changed variable through its
    // getter.
    EXPECT_EQ(button.toolTip(), QString("Dil"));
    EXPECT_EQ(button.shortCodeText(), QString("TR"));

    ZanthLanguagePicker titled(std::nullopt, ZanthLanguage::tr, true, nullptr);
    EXPECT_EQ(titled.titleLabel()->text(), QString("Dil"));
}

TEST_F(LanguageControlsTest, UntitledPickerHidesALongTitleAndKeepsItsWidthInRange) {
    // Far wider than the upper limit of 260, so a hidden title that still counted towards the
    // width would show up at once.
    const QString longTitle(300, QChar('W'));
    ZanthLanguagePicker picker(longTitle, ZanthLanguage::en, false, nullptr);
    picker.adjustSize();
    // Before show() isVisible is false for every child, so the check on the hidden title would
    // prove nothing.
    picker.show();
    EXPECT_FALSE(picker.titleLabel()->isVisible());
    EXPECT_GE(picker.width(), 190);
    EXPECT_LE(picker.width(), 260);
    // Resizing far beyond both ends shows that the limits hold against the caller and are not just
    // the preferred size.
    picker.resize(1000, picker.height());
    EXPECT_LE(picker.width(), 260);
    picker.resize(10, picker.height());
    EXPECT_GE(picker.width(), 190);

    ZanthLanguagePicker titled(longTitle, ZanthLanguage::en, true, nullptr);
    titled.adjustSize();
    titled.show();
    EXPECT_TRUE(titled.titleLabel()->isVisible());
    EXPECT_EQ(titled.titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_GT(titled.width(), 260);
}

TEST_F(LanguageControlsTest, LanguagesWithoutInstalledTextsAreMarkedInTheMenuLanguage) {
    store("de");
    // Builds both controls afresh on each call, so the result reflects the packs installed at that
    // moment. It returns the entry texts by code and checks on the way that menu and picker agree.
    const auto titles = [](ZanthLanguage shown) {
        ZanthLanguageMenuButton button(shown, nullptr);
        ZanthLanguagePicker picker(std::nullopt, shown, true, nullptr);
        std::map<std::string, QString> out;
        for (QAction* a : openMenu(button)) {
            if (a->isSeparator()) continue;
            // "system" is no language code, so it gets its index separately; only real codes reach
            // fromRawValue, whose result is dereferenced.
            const std::string code = a->data().toString().toStdString();
            out[code] = a->text();
            // The picker offers the same entries as the menu.
            const int index = code == "system" ? ZanthLanguagePicker::systemIndex()
                                               : picker.indexOf(*ZanthLanguage::fromRawValue(code));
            EXPECT_EQ(picker.comboBox()->itemText(index), a->text()) << code;
        }
        return out;
    };
    // A title is the language's own name, its English name in brackets unless the two are the
    // same, and a mark if its texts would appear in English. Turkish has no mark although no pack
    // is installed.
    auto en = titles(ZanthLanguage::en);
    EXPECT_EQ(en["en"], QString("English"));
    EXPECT_EQ(en["tr"], QString::fromUtf8("Türkçe (Turkish)"));
    EXPECT_EQ(en["de"], QString("Deutsch (German) (English texts)"));
    EXPECT_EQ(en["ar"], QString::fromUtf8("العربية (Arabic) (English texts)"));
    EXPECT_EQ(titles(ZanthLanguage::tr)["de"], QString::fromUtf8("Deutsch (German) (İngilizce metinler)"));
    {
        // The pack is there only until the end of this block. The check after it expects the mark
        // to return, so the state must not be remembered between controls.
        InstalledLanguagePack german(ZanthLanguage::de);
        en = titles(ZanthLanguage::en);
        EXPECT_EQ(en["de"], QString("Deutsch (German)"));
        // The system entry loses its mark too, because the system language resolves to German.
        EXPECT_EQ(en["system"], QString("System Language (Deutsch)"));
        EXPECT_EQ(en["ar"], QString::fromUtf8("العربية (Arabic) (English texts)"));
    }
    EXPECT_EQ(titles(ZanthLanguage::en)["de"], QString("Deutsch (German) (English texts)"));
}

TEST_F(LanguageControlsTest, ScreensMirrorOnlyForARightToLeftLanguageWhoseTextsAreInstalled) {
    for (ZanthLanguage l : {ZanthLanguage::ar, ZanthLanguage::fa, ZanthLanguage::he, ZanthLanguage::en}) {
        // Without a pack these languages would show English texts, so the screens stay left to
        // right even for the three written from right to left.
        EXPECT_EQ(zanthInterfaceLayoutDirection(l), Qt::LeftToRight) << l.rawValue();
    }
    InstalledLanguagePack arabic(ZanthLanguage::ar);
    EXPECT_EQ(zanthInterfaceLayoutDirection(ZanthLanguage::ar), Qt::RightToLeft);
    // Only the Arabic pack is installed, and it must not turn the layout for Hebrew.
    EXPECT_EQ(zanthInterfaceLayoutDirection(ZanthLanguage::he), Qt::LeftToRight);
}

TEST_F(LanguageControlsTest, DirectionAndLocaleHelpers) {
    QWidget content;
    // Unlike the interface direction in the test above, this one depends on the language alone:
    // Hebrew mirrors without a pack.
    zanthContentLayoutDirection(&content, ZanthLanguage::he);
    EXPECT_EQ(content.layoutDirection(), Qt::RightToLeft);
    zanthContentLayoutDirection(&content, ZanthLanguage::tr);
    EXPECT_EQ(content.layoutDirection(), Qt::LeftToRight);
    std::vector<std::string> rtl;
    // Walking all languages means that a newly added right-to-left one fails here until it is
    // listed, in the order of allCases.
    for (ZanthLanguage l : ZanthLanguage::allCases()) {
        if (zanthLayoutDirection(l) == Qt::RightToLeft) rtl.emplace_back(l.rawValue());
    }
    EXPECT_EQ(rtl, (std::vector<std::string>{"ar", "fa", "he"}));

    zanthLocaleEnvironment(&content, ZanthLanguage::ptBR);
    EXPECT_EQ(content.locale().language(), QLocale::Portuguese);
    EXPECT_EQ(content.locale().territory(), QLocale::Brazil);
    // Both are Chinese, so the script is what tells the two locales apart.
    EXPECT_EQ(zanthLocale(ZanthLanguage::zhHans).script(), QLocale::SimplifiedHanScript);
    EXPECT_EQ(zanthLocale(ZanthLanguage::zhHant).script(), QLocale::TraditionalHanScript);
}

}  // namespace
}  // namespace zanth
