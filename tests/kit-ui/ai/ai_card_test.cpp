#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <map>
#include <memory>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QAbstractScrollArea>
#include <QVBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "kit-ui/ai/ZanthAIUnifiedSettingsCard.h"
#include "kit-ui/ai/ZanthLazyRowList.h"
#include "kit-ui/design/ZanthBusyIndicator.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthSymbols.h"
#include "kit-ui/credits/ZanthCreditsViewParts.h"
#include "tests/kit-ui/ai/AICardTestSupport.h"
#include "tests/kit-ui/design/DesignTestSupport.h"

namespace zanth {
namespace {

using test::child;
using test::click;
using test::flushEvents;

using AICard = test::DesignTest;

struct Host {
    ZanthAIConfig config{ZanthAIProvider::openAI, "https://api.example/v1/chat/completions", "gpt-4o-mini"};
    int writes = 0;
    std::vector<std::string> savedKeys;
    int clears = 0;

    ZanthAIUnifiedSettingsCard::Inputs inputs(test::CardHarness& h, std::optional<ZanthLanguage> language) {
        ZanthAIUnifiedSettingsCard::Inputs in;
        in.config = [this] { return config; };
        in.setConfig = [this](const ZanthAIConfig& next) {
            config = next;
            ++writes;
        };
        in.onSaveAPIKey = [this](const std::string& key) { savedKeys.push_back(key); };
        in.onClearAPIKey = [this] { ++clears; };
        in.accentColor = QColor(56, 232, 255);
        in.language = language;
        in.creditsStore = h.store;
        in.catalogStore = h.catalog;
        return in;
    }
};

bool showsText(const QWidget& parent, const std::string& text) {
    for (QLabel* label : parent.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&parent) && label->text().toStdString() == text) return true;
    }
    return false;
}

bool showsBadge(const QWidget& parent, const std::string& text) {
    for (QWidget* widget : parent.findChildren<QWidget*>()) {
        auto* tint = dynamic_cast<ZanthTintLabel*>(widget);
        if (tint && tint->isVisibleTo(&parent) && tint->text().toStdString() == text) return true;
    }
    return false;
}

// The row shown for `id`; rows made earlier and hidden by a search do not count.
QAbstractButton* modelRow(const QWidget& card, const std::string& id) {
    for (QAbstractButton* row : card.findChildren<QAbstractButton*>("modelRow")) {
        if (row->isVisibleTo(&card) && row->property("rowId").toString().toStdString() == id) return row;
    }
    return nullptr;
}

TEST_F(AICard, AppearingAsksTheAccountOnceAndTheCatalogOnce) {
    test::CardHarness h;
    h.manager->saveToken("tok");
    Host host;
    ZanthAIUnifiedSettingsCard card(host.inputs(h, ZanthLanguage::en));
    card.show();
    ASSERT_TRUE(h.pumpUntil([&] { return !h.catalog->discoveredLocalModels().empty() && !h.catalog->isSyncing(); }));
    h.settle();
    EXPECT_EQ(h.gateway.requestsFor("/v1/me").size(), 1u);
    EXPECT_EQ(h.catalogServer.requestsFor("/models.json").size(), 1u);
    flushEvents();
    EXPECT_EQ(child<QLabel>(card, "cardCredits")->text().toStdString(), "1,234 cr");
    // The installed Ollama model backs the Free tile; the catalog's rows are in the list.
    EXPECT_TRUE(child<QAbstractButton>(card, "quickPick3"));
    EXPECT_EQ(host.writes, 0);
    // Chevrons, refresh and sync marks are drawn symbols: no label or button carries a text mark.
    const QString marks = QStringLiteral("\u25BE\u25B8\u21BB\u27F3\u25CC\u26A1\u2715");
    for (QLabel* label : card.findChildren<QLabel*>()) {
        for (QChar mark : marks) EXPECT_FALSE(label->text().contains(mark)) << label->text().toStdString();
    }
    for (QAbstractButton* button : card.findChildren<QAbstractButton*>()) {
        for (QChar mark : marks) EXPECT_FALSE(button->text().contains(mark)) << button->text().toStdString();
    }
    EXPECT_FALSE(child<QPushButton>(card, "updateModels")->icon().isNull());
}

// While the account refreshes, the Refresh button shows the progress indicator turning; once the
// answer is in, the round arrow again and nothing turns.
TEST_F(AICard, TheRefreshButtonTurnsWhileTheAccountRefreshes) {
    test::CardHarness h;
    h.manager->saveToken("tok");
    Host host;
    ZanthAIUnifiedSettingsCard card(host.inputs(h, ZanthLanguage::en));
    card.show();
    ASSERT_TRUE(h.pumpUntil([&] { return !h.catalog->isSyncing() && !h.store->state().isRefreshing; }));
    h.settle();
    flushEvents();
    std::atomic<bool> release{false};
    std::atomic<bool> asked{false};
    h.gateway.setHandler("/v1/me", [&](const fetchwell::test::HttpRequest&) {
        asked = true;
        fetchwell::test::waitUntil([&] { return release.load(); }, fetchwell::test::kStatePatience,
                                   std::chrono::milliseconds(5));
        return fetchwell::test::HttpResponse::text(200, h.profileJson, "application/json");
    });
    ASSERT_NE(child<QPushButton>(card, "accountRefresh"), nullptr);
    click(child<QPushButton>(card, "accountRefresh"));
    ASSERT_TRUE(h.pumpUntil([&] { return asked.load() && h.store->state().isRefreshing; }));
    flushEvents();
    QPushButton* busy = child<QPushButton>(card, "accountRefresh");
    ASSERT_NE(busy, nullptr);
    const ZanthBusyIndicator* indicator = ZanthBusyIndicator::onButton(busy);
    ASSERT_NE(indicator, nullptr) << "a progress indicator, not a still glyph";
    EXPECT_TRUE(indicator->isTurning());
    const qint64 firstFrame = busy->icon().cacheKey();
    EXPECT_TRUE(h.pumpUntil([&] {
        QCoreApplication::processEvents();
        return busy->icon().cacheKey() != firstFrame;
    })) << "it moves";

    release = true;
    ASSERT_TRUE(h.pumpUntil([&] { return !h.store->state().isRefreshing; }));
    flushEvents();
    QPushButton* idle = child<QPushButton>(card, "accountRefresh");
    ASSERT_NE(idle, nullptr);
    const ZanthBusyIndicator* after = ZanthBusyIndicator::onButton(idle);
    EXPECT_TRUE(after == nullptr || !after->isTurning());
    EXPECT_FALSE(idle->icon().isNull());
    // Its title is 11.5 medium; the section's other glass buttons keep the style's 12.5.
    EXPECT_EQ(idle->font().pixelSize(), 12);  // 11.5 rounded to whole pixels
    EXPECT_EQ(idle->font().weight(), QFont::Medium);
    EXPECT_EQ(child<QPushButton>(card, "cardSignOut")->font().pixelSize(), 13);
}

TEST_F(AICard, TilesAndRowsWriteTheHostsConfiguration) {
    test::CardHarness h;
    Host host;
    ZanthAIUnifiedSettingsCard card(host.inputs(h, ZanthLanguage::en));
    card.show();
    ASSERT_TRUE(h.pumpUntil([&] { return h.catalog->document().catalogVersion == "7.2" && !h.catalog->isSyncing(); }));
    h.settle();
    flushEvents();

    click(child<QAbstractButton>(card, "quickPick0"));  // Auto: the managed router
    EXPECT_EQ(host.config.provider, ZanthAIProvider::morrowvaneCredits);
    EXPECT_EQ(host.config.model, "morrowvane-auto");
    EXPECT_EQ(host.config.endpointURL, defaultEndpoint(ZanthAIProvider::morrowvaneCredits));
    flushEvents();
    EXPECT_TRUE(showsBadge(card, "\u2713 Selected"));

    // Browser: a cloud row while on the gateway keeps the gateway and stores the catalog id.
    click(child<QAbstractButton>(card, "browserHeader"));
    EXPECT_EQ(child<QLineEdit>(card, "modelSearch")->placeholderText().toStdString(),
              "Search models (ChatGPT, Claude, Gemini, free…)");
    // The chosen chip is filled with the accent and lettered black at 90 %; the others lie on
    // surface2 with a thin border.
    const auto chipLook = [&](const char* name) {
        auto* style = qobject_cast<ZanthButtonStyle*>(child<QPushButton>(card, name)->style());
        EXPECT_TRUE(style) << name;
        return style ? style->recipe() : ZanthButtonStyle::Recipe{};
    };
    EXPECT_EQ(chipLook("category_all").fill, QColor(56, 232, 255));
    EXPECT_EQ(chipLook("category_all").foreground, QColor(0, 0, 0, 230));
    EXPECT_FALSE(chipLook("category_all").border.isValid());
    EXPECT_EQ(chipLook("category_cloud").fill, ZanthGlassTokens::surface2());
    EXPECT_EQ(chipLook("category_cloud").foreground, ZanthGlassTokens::textPrimary());
    EXPECT_EQ(chipLook("category_cloud").border, ZanthGlassTokens::borderSubtle());
    // A row's summary takes at most two lines, also at a width where its text would need more.
    bool clamped = false;
    const auto summaries = card.findChildren<QWidget*>("modelSummary");
    EXPECT_FALSE(summaries.isEmpty());
    for (QWidget* summary : summaries) {
        const int line = summary->fontMetrics().lineSpacing();
        EXPECT_LE(summary->height(), 2 * line) << summary->accessibleName().toStdString();
        for (int width : {120, 240, summary->width()}) {
            EXPECT_LE(summary->heightForWidth(width), 2 * line) << width;
            const QRect whole = summary->fontMetrics().boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap,
                                                                    summary->accessibleName());
            clamped = clamped || whole.height() > 2 * line;
        }
    }
    EXPECT_TRUE(clamped) << "some summary needs more than two lines at one of these widths";
    // The search row's one box holds the magnifying glass, the field and the clear button.
    auto* searchBox = child<QWidget>(card, "modelSearchBox");
    ASSERT_TRUE(searchBox);
    QTest::keyClicks(child<QLineEdit>(card, "modelSearch"), " ");
    for (const char* part : {"searchGlass", "modelSearch", "clearSearch"}) {
        EXPECT_TRUE(child<QWidget>(card, part)->isVisibleTo(&card)) << part;
        EXPECT_TRUE(searchBox->isAncestorOf(child<QWidget>(card, part))) << part;
    }
    QTest::keyClick(child<QLineEdit>(card, "modelSearch"), Qt::Key_Backspace);
    // A row's chips: 10 px medium in the tint, on the tint at 14 %, 6 px either side of the text.
    int chips = 0;
    for (QAbstractButton* row : card.findChildren<QAbstractButton*>("modelRow")) {
        for (QWidget* widget : row->findChildren<QWidget*>()) {
            auto* chip = dynamic_cast<ZanthTintLabel*>(widget);
            if (!chip) continue;
            ++chips;
            EXPECT_EQ(chip->textFont().pixelSize(), 10);
            EXPECT_EQ(chip->textFont().weight(), QFont::Medium);
            EXPECT_EQ(chip->fill(), zanthWithOpacity(chip->foreground(), 0.14)) << chip->text().toStdString();
            EXPECT_EQ(
                chip->sizeHint().width(),
                static_cast<int>(std::ceil(QFontMetricsF(chip->textFont()).horizontalAdvance(chip->text()) + 12)));
        }
    }
    EXPECT_GT(chips, 0);
    // No row matches: the list gives way to its text; the search box and chips stay.
    QTest::keyClicks(child<QLineEdit>(card, "modelSearch"), "zzzz");
    flushEvents();
    EXPECT_TRUE(child<QLabel>(card, "noModels")->isVisibleTo(&card));
    EXPECT_EQ(child<QLabel>(card, "noModels")->text().toStdString(), "No models match this filter.");
    EXPECT_FALSE(child<QWidget>(card, "modelList")->isVisibleTo(&card));
    EXPECT_TRUE(searchBox->isVisibleTo(&card));
    EXPECT_TRUE(child<QWidget>(card, "category_all")->isVisibleTo(&card));
    click(child<QPushButton>(card, "clearSearch"));
    EXPECT_FALSE(child<QLabel>(card, "noModels")->isVisibleTo(&card));
    EXPECT_TRUE(child<QWidget>(card, "modelList")->isVisibleTo(&card));
    QTest::keyClicks(child<QLineEdit>(card, "modelSearch"), "mini");
    flushEvents();
    EXPECT_TRUE(modelRow(card, "openai/gpt-5-mini"));
    EXPECT_FALSE(modelRow(card, "anthropic/claude-sonnet-4-5"));

    // Own key: the provider tile writes its defaults and picks the cloud category.
    click(child<QAbstractButton>(card, "ownKeyHeader"));
    click(child<QAbstractButton>(card, "provider_openAI"));
    EXPECT_EQ(host.config,
              (ZanthAIConfig{ZanthAIProvider::openAI, defaultEndpoint(ZanthAIProvider::openAI), "gpt-4o-mini"}));
    EXPECT_EQ(card.uiState().selectedCategory, ZanthAIModelFilterCategory::cloud);
    auto* key = child<QLineEdit>(card, "apiKeyField");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    QTest::keyClicks(key, "  sk-test-123  ");
    click(child<QPushButton>(card, "saveKey"));
    EXPECT_EQ(host.savedKeys, std::vector<std::string>{"sk-test-123"});
    EXPECT_EQ(card.uiState().apiKeyInput, "");
    EXPECT_EQ(child<QLabel>(card, "keyFeedback")->text().toStdString(), "API key saved.");
    EXPECT_FALSE(child<QPushButton>(card, "clearKey")->isVisibleTo(&card));  // the host has not said it keeps one
    card.setHasSavedAPIKey(true);
    flushEvents();
    click(child<QPushButton>(card, "clearKey"));
    EXPECT_EQ(host.clears, 1);

    // Advanced: typed text goes into the configuration exactly as typed.
    click(child<QAbstractButton>(card, "advancedHeader"));
    auto* endpoint = child<QLineEdit>(card, "endpointField");
    // Both manual fields are 12 px in the system's monospaced font.
    for (const char* name : {"endpointField", "modelField"}) {
        const QFont font = child<QLineEdit>(card, name)->font();
        EXPECT_EQ(font.pixelSize(), 12) << name;
        EXPECT_EQ(font.family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family()) << name;
        EXPECT_TRUE(QFontInfo(font).fixedPitch()) << name;
    }
    endpoint->clear();
    QTest::keyClicks(endpoint, " http://10.0.0.2/x ");
    EXPECT_EQ(host.config.endpointURL, " http://10.0.0.2/x ");
    EXPECT_EQ(host.config.provider, ZanthAIProvider::openAI);
}

// A host whose setter announces configChanged() at once, balances and a catalog load arriving:
// each key typed in the card's fields lands, and the focus, selection and cursor stay.
TEST_F(AICard, TypingSurvivesChangesArriving) {
    test::CardHarness h;
    h.signInWith("tok");
    Host host;
    ZanthAIUnifiedSettingsCard* shown = nullptr;
    ZanthAIUnifiedSettingsCard::Inputs in = host.inputs(h, ZanthLanguage::en);
    in.setConfig = [&](const ZanthAIConfig& next) {
        host.config = next;
        ++host.writes;
        if (shown) shown->configChanged();
    };
    ZanthAIUnifiedSettingsCard card(in);
    shown = &card;
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&card, 60'000));
    ASSERT_TRUE(h.pumpUntil([&] { return h.catalog->document().catalogVersion == "7.2" && !h.catalog->isSyncing(); }));
    h.settle();
    flushEvents();
    for (const char* header : {"browserHeader", "ownKeyHeader", "advancedHeader"})
        click(child<QAbstractButton>(card, header));

    double credits = 100;
    const auto balance = [&] { h.store->applyLiveBillingBalance(std::nullopt, ++credits); };
    const auto catalogLoad = [&] {
        h.catalog->refresh(true, false);
        ASSERT_TRUE(h.pumpUntil([&] { return !h.catalog->isSyncing(); }));
    };
    int turn = 0;
    const auto either = [&] {
        if (++turn % 3 == 0) {
            catalogLoad();
        } else {
            balance();
        }
    };

    auto* endpoint = child<QLineEdit>(card, "endpointField");
    ASSERT_TRUE(endpoint);
    endpoint->clear();
    test::typeWhileChanging(endpoint, "https://x", either);
    EXPECT_EQ(endpoint->text().toStdString(), "https://x");
    EXPECT_EQ(host.config.endpointURL, "https://x");
    test::expectCursorAndSelectionSurvive(endpoint, either);

    auto* model = child<QLineEdit>(card, "modelField");
    model->clear();
    test::typeWhileChanging(model, "gpt-x", balance);
    EXPECT_EQ(host.config.model, "gpt-x");

    test::typeWhileChanging(child<QLineEdit>(card, "modelSearch"), "mini", either);
    EXPECT_EQ(card.uiState().searchQuery, "mini");
    EXPECT_TRUE(modelRow(card, "openai/gpt-5-mini"));
    EXPECT_FALSE(modelRow(card, "anthropic/claude-sonnet-4-5"));

    test::typeWhileChanging(child<QLineEdit>(card, "apiKeyField"), "sk-1", either);
    EXPECT_EQ(card.uiState().apiKeyInput, "sk-1");
    EXPECT_TRUE(child<QPushButton>(card, "saveKey")->isEnabled());
    // The changes did arrive.
    EXPECT_EQ(child<QLabel>(card, "cardCredits")->text().toStdString(),
              std::to_string(static_cast<int>(credits)) + " cr");

    // The caps and sign-in blocks inside the card keep their typing too.
    click(child<QAbstractButton>(card, "capsToggle"));
    click(child<QAbstractButton>(card, "capsHeader"));
    auto* daily = child<QLineEdit>(card, "dailyCap");
    ASSERT_TRUE(daily);
    daily->clear();
    test::typeWhileChanging(daily, "12.5", either);
    EXPECT_EQ(daily->text().toStdString(), "12.5");
    click(child<QPushButton>(card, "cardSignOut"));
    ASSERT_TRUE(h.pumpUntil([&] { return !h.store->state().isSignedIn; }));
    flushEvents();
    click(child<QAbstractButton>(card, "otherOptions"));
    click(child<QAbstractButton>(card, "connectionCode"));
    test::typeWhileChanging(child<QLineEdit>(card, "connectionCodeField"), "code-9", [&] {
        card.configChanged();
        catalogLoad();
    });
    EXPECT_EQ(child<QLineEdit>(card, "connectionCodeField")->text().toStdString(), "code-9");
    EXPECT_TRUE(child<QPushButton>(card, "saveConnectionCode")->isEnabled());
}

// The masked fields offer Qt's own right-click menu like the others: Paste works, and nothing of
// a masked text can be copied or cut out of them.
TEST_F(AICard, FieldsKeepTheirRightClickMenu) {
    test::CardHarness h;
    Host host;
    ZanthAIUnifiedSettingsCard card(host.inputs(h, ZanthLanguage::en));
    card.show();
    h.settle();
    for (const char* header : {"ownKeyHeader", "advancedHeader"}) click(child<QAbstractButton>(card, header));
    click(child<QAbstractButton>(card, "otherOptions"));
    click(child<QAbstractButton>(card, "connectionCode"));
    flushEvents();
    struct Case {
        const char* field;
        bool masked;
    };
    for (const Case& c : {Case{"apiKeyField", true}, Case{"connectionCodeField", true}, Case{"endpointField", false}}) {
        SCOPED_TRACE(c.field);
        auto* field = child<QLineEdit>(card, c.field);
        ASSERT_TRUE(field);
        ASSERT_TRUE(field->isVisible());
        field->setText(QStringLiteral("secret-1"));
        field->selectAll();
        QGuiApplication::clipboard()->setText(QStringLiteral("pasted-2"));
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(4, 4), field->mapToGlobal(QPoint(4, 4)));
        QCoreApplication::sendEvent(field, &event);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu) << "no menu opened";
        std::map<QString, bool> enabled;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator())
                enabled[action->text().section(QLatin1Char('\t'), 0, 0).remove('&')] = action->isEnabled();
        }
        EXPECT_TRUE(enabled[QStringLiteral("Paste")]);
        EXPECT_EQ(enabled[QStringLiteral("Copy")], !c.masked);
        EXPECT_EQ(enabled[QStringLiteral("Cut")], !c.masked);
        for (QAction* action : menu->actions()) {
            if (action->text().remove('&').startsWith(QStringLiteral("Paste"))) action->trigger();
        }
        menu->close();
        flushEvents();
        EXPECT_EQ(field->text().toStdString(), "pasted-2");
    }
}

// Signed out with the credits provider chosen, the hint draws the kit's information symbol in the
// accent colour; signed in, the seal in the success colour.
TEST_F(AICard, TheCreditsHintDrawsItsSymbol) {
    test::CardHarness h;
    Host host;
    host.config = {ZanthAIProvider::morrowvaneCredits, "", "morrowvane-auto"};
    ZanthAIUnifiedSettingsCard card(host.inputs(h, ZanthLanguage::en));
    card.show();
    h.settle();
    click(child<QAbstractButton>(card, "ownKeyHeader"));
    flushEvents();
    const auto expectSymbol = [&](const char* symbol, const QColor& tint) {
        auto* shown = child<QLabel>(card, "creditsHintSymbol");
        ASSERT_TRUE(shown);
        EXPECT_TRUE(shown->isVisibleTo(&card));
        EXPECT_TRUE(shown->text().isEmpty());
        const QImage drawn = shown->pixmap().toImage();
        const QImage wanted = ZanthSymbols::image(symbol, 12, tint, shown->devicePixelRatioF());
        EXPECT_FALSE(wanted.isNull());
        EXPECT_EQ(drawn.convertToFormat(QImage::Format_ARGB32), wanted.convertToFormat(QImage::Format_ARGB32));
    };
    expectSymbol("info.circle", QColor(56, 232, 255));
    EXPECT_EQ(child<QLabel>(card, "creditsHint")->text().toStdString(),
              "Sign in to Morrowvane above — no separate API key needed.");
    h.signInWith("tok");
    flushEvents();
    expectSymbol("checkmark.seal.fill", ZanthGlassTokens::success());
}

// Rows are made as they come into view: a catalog of hundreds or thousands opens with only the
// rows on screen (and half a view ahead) made, scrolling makes the ones it reaches, and a search
// hides and shows the rows it already made without making them anew.
TEST_F(AICard, TheModelListMakesRowsAsTheyComeIntoViewAndASearchKeepsThem) {
    for (int count : {500, 2000}) {
        SCOPED_TRACE(count);
        test::CardHarness h;
        h.serveModels(count);
        Host host;
        ZanthAIUnifiedSettingsCard card(host.inputs(h, ZanthLanguage::en));
        card.setFixedWidth(620);
        card.show();
        ASSERT_TRUE(h.pumpUntil(
            [&] { return card.rows().size() >= static_cast<std::size_t>(count) && !h.catalog->isSyncing(); }));
        h.settle();
        flushEvents();
        click(child<QAbstractButton>(card, "browserHeader"));
        card.resize(card.width(), card.heightForWidth(card.width()));
        flushEvents();
        auto* list = child<ZanthLazyRowList>(card, "modelList");
        ASSERT_TRUE(list);
        const int viewHeight = list->viewport()->height();
        EXPECT_GE(viewHeight, 150);
        const auto made = [&] { return card.findChildren<QAbstractButton*>("modelRow"); };
        const auto shown = [&] {
            std::vector<QAbstractButton*> rows;
            for (QAbstractButton* row : made()) {
                if (row->isVisibleTo(&card)) rows.push_back(row);
            }
            return rows;
        };
        // Every row shown lies in the view or half a view from it.
        const auto expectShownInView = [&] {
            const auto rows = shown();
            EXPECT_FALSE(rows.empty());
            for (QAbstractButton* row : rows) {
                const int top = row->mapTo(list->viewport(), QPoint(0, 0)).y();
                EXPECT_LT(top, viewHeight + viewHeight / 2 + 1);
                EXPECT_GT(top + row->height(), -viewHeight / 2 - 1);
            }
        };
        const auto idOf = [](const QWidget* row) { return row->property("rowId").toString().toStdString(); };

        expectShownInView();
        EXPECT_LE(made().size(), 16);
        EXPECT_EQ(list->entries().size(), card.rows().size());
        std::map<std::string, QPointer<QWidget>> firstRows;
        for (QAbstractButton* row : shown()) firstRows[idOf(row)] = row;

        // Scrolled to the end: the last rows are made, the ones above them are not.
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        flushEvents();
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        flushEvents();
        expectShownInView();
        EXPECT_LE(made().size(), 32);
        const auto atEnd = shown();
        EXPECT_TRUE(std::any_of(atEnd.begin(), atEnd.end(),
                                [&](QWidget* row) { return idOf(row) == list->entries().back().id; }));

        // A search narrows the list: the rows it keeps are the same widgets, made once.
        list->verticalScrollBar()->setValue(0);
        flushEvents();
        QLineEdit* search = child<QLineEdit>(card, "modelSearch");
        QTest::keyClicks(search, "m00");
        flushEvents();
        EXPECT_EQ(list->entries().size(), 100u);
        expectShownInView();
        for (QAbstractButton* row : shown()) {
            EXPECT_NE(idOf(row).find("m00"), std::string::npos);
            const auto before = firstRows.find(idOf(row));
            if (before != firstRows.end()) {
                EXPECT_EQ(before->second.data(), row) << idOf(row);
            }
        }
        EXPECT_LE(made().size(), 48);
        // Backspace back to no search: the first rows again, not made anew.
        for (int i = 0; i < 3; ++i) QTest::keyClick(search, Qt::Key_Backspace);
        flushEvents();
        EXPECT_EQ(list->entries().size(), card.rows().size());
        for (const auto& [id, row] : firstRows) {
            ASSERT_TRUE(row) << id << " was made anew";
            EXPECT_TRUE(row->isVisibleTo(&card)) << id;
        }
        EXPECT_LE(made().size(), 48);
    }
}

TEST_F(AICard, ALanguageChangeRedrawsInTurkishUnlessOverridden) {
    test::CardHarness h;
    Host host;
    ZanthLanguage::setCurrent(ZanthLanguage::en);
    ZanthAIUnifiedSettingsCard following(host.inputs(h, std::nullopt));
    ZanthAIUnifiedSettingsCard fixed(host.inputs(h, ZanthLanguage::en));
    following.show();
    fixed.show();
    h.settle();
    flushEvents();
    EXPECT_TRUE(showsText(following, "2. Quick Model Selection"));
    ZanthLanguage::setCurrent(ZanthLanguage::tr);
    ASSERT_TRUE(h.pumpUntil([&] { return showsText(following, "2. Hızlı Model Seçimi"); }));
    EXPECT_TRUE(showsText(fixed, "2. Quick Model Selection"));
    ZanthLanguage::setCurrent(ZanthLanguage::en);
    h.settle();
}

// At the least width the card allows, and in Turkish where captions run longer, the two columns
// of quick picks stay equal and the two manual fields start at one edge.
TEST_F(AICard, ColumnsLineUpAtTheLeastWidth) {
    for (ZanthLanguage language : {ZanthLanguage::en, ZanthLanguage::tr}) {
        SCOPED_TRACE(std::string(language.rawValue()));
        test::CardHarness h;
        Host host;
        ZanthAIUnifiedSettingsCard card(host.inputs(h, language));
        card.show();
        ASSERT_TRUE(
            h.pumpUntil([&] { return !h.catalog->isSyncing() && !h.catalog->discoveredLocalModels().empty(); }));
        h.settle();
        click(child<QAbstractButton>(card, "advancedHeader"));
        card.setFixedWidth(card.minimumSizeHint().width());
        card.resize(card.width(), card.heightForWidth(card.width()));
        flushEvents();
        std::vector<int> widths;
        for (int kind = 0; kind < 4; ++kind) {
            const std::string name = "quickPick" + std::to_string(kind);
            widths.push_back(child<QAbstractButton>(card, name.c_str())->width());
        }
        EXPECT_EQ(widths[0], widths[1]);
        EXPECT_EQ(widths[2], widths[3]);
        auto* endpoint = child<QLineEdit>(card, "endpointField");
        auto* model = child<QLineEdit>(card, "modelField");
        EXPECT_EQ(endpoint->mapTo(&card, QPoint()).x(), model->mapTo(&card, QPoint()).x());
    }
}

QRect rectIn(const QWidget& card, const QWidget* widget) { return {widget->mapTo(&card, QPoint()), widget->size()}; }

// The space between one part's bottom edge and the next part's top edge.
int gapBetween(const QRect& above, const QRect& below) { return below.top() - above.bottom() - 1; }

// The error banner's symbol sits 1 px below the top of the first line of text, 9 in from the edge,
// with the text 6 beside it.
TEST_F(AICard, TheErrorBannersSymbolSitsOnePixelDown) {
    for (ZanthLanguage language : {ZanthLanguage::en, ZanthLanguage::tr}) {
        SCOPED_TRACE(std::string(language.rawValue()));
        test::CardHarness h;
        Host host;
        ZanthAIUnifiedSettingsCard card(host.inputs(h, language));
        card.show();
        h.settle();
        bool done = false;
        h.store->saveManualToken(" \n", [&](bool) { done = true; });
        ASSERT_TRUE(h.pumpUntil([&] { return done; }));
        flushEvents();
        QWidget* banner = child<QWidget>(card, "errorBanner");
        ASSERT_NE(banner, nullptr);
        const QRect symbol = rectIn(*banner, child<QWidget>(*banner, "errorSymbol"));
        const QRect text = rectIn(*banner, child<QWidget>(*banner, "errorText"));
        const QRect drawn = child<QLabel>(*banner, "errorSymbol")->contentsRect().translated(symbol.topLeft());
        EXPECT_EQ(drawn, QRect(9, 10, 11, 11));
        EXPECT_EQ(text.top(), 9);
        EXPECT_EQ(text.left(), 9 + 11 + 6);
    }
}

// The key block's rows sit 6 apart and 11 from the tiles' divider; the manual heading and its two
// field rows 8 apart and 10 from the catalog's divider; the connect button's title is 11.5 semibold.
TEST_F(AICard, KeyConnectAndManualRowsKeepTheirMeasures) {
    for (ZanthLanguage language : {ZanthLanguage::en, ZanthLanguage::tr}) {
        SCOPED_TRACE(std::string(language.rawValue()));
        test::CardHarness h;
        Host host;
        auto inputs = host.inputs(h, language);
        inputs.onConnectZanthMind = [] {};
        inputs.hasSavedAPIKey = true;
        ZanthAIUnifiedSettingsCard card(inputs);
        card.setFixedWidth(620);
        card.show();
        h.settle();
        click(child<QAbstractButton>(card, "ownKeyHeader"));
        click(child<QAbstractButton>(card, "advancedHeader"));
        auto* key = child<QLineEdit>(card, "apiKeyField");
        key->setFocus();
        QTest::keyClicks(key, "sk-test-123");
        click(child<QAbstractButton>(card, "saveKey"));
        card.resize(card.width(), card.heightForWidth(card.width()));
        flushEvents();

        const QFont connect = child<QPushButton>(card, "connectZanthMind")->font();
        EXPECT_EQ(connect.pixelSize(), 12);  // 11.5 rounded to whole pixels
        EXPECT_EQ(connect.weight(), QFont::DemiBold);

        const QRect divider = rectIn(card, child<QWidget>(card, "keyDivider"));
        const QRect label = rectIn(card, child<QWidget>(card, "keyLabelRow"));
        const QRect field = rectIn(card, child<QWidget>(card, "keyFieldRow"));
        const QRect feedback = rectIn(card, child<QWidget>(card, "keyFeedbackRow"));
        const QRect tiles = rectIn(card, child<QWidget>(card, "provider_openAI"));
        EXPECT_EQ(gapBetween(tiles, divider), 11);
        EXPECT_EQ(gapBetween(divider, label), 11);
        EXPECT_EQ(gapBetween(label, field), 6);
        EXPECT_EQ(gapBetween(field, feedback), 6);

        auto row = [&](const char* caption, const char* fieldName) {
            QLabel* captionLabel = nullptr;
            for (QLabel* candidate : card.findChildren<QLabel*>()) {
                if (candidate->text().toStdString() == caption) captionLabel = candidate;
            }
            EXPECT_NE(captionLabel, nullptr) << caption;
            const QRect fieldRect = rectIn(card, child<QWidget>(card, fieldName));
            return captionLabel ? fieldRect.united(rectIn(card, captionLabel)) : fieldRect;
        };
        const bool en = language == ZanthLanguage::en;
        const QRect heading = rectIn(card, child<QWidget>(card, "manualHeading"));
        const QRect endpoint = row(en ? "Endpoint" : "Uç Nokta", "endpointField");
        const QRect model = row(en ? "Model ID" : "Model Kimliği", "modelField");
        EXPECT_EQ(gapBetween(heading, endpoint), 8);
        EXPECT_EQ(gapBetween(endpoint, model), 8);
        QWidget* catalogDivider = nullptr;
        for (QWidget* candidate : child<QWidget>(card, "advancedSection")->findChildren<QWidget*>()) {
            if (candidate->isVisibleTo(&card) && candidate->height() == 1) catalogDivider = candidate;
        }
        ASSERT_NE(catalogDivider, nullptr);
        EXPECT_EQ(gapBetween(rectIn(card, catalogDivider), heading), 10);
    }
}

// What a widget shown inside `root` needs to draw all of itself, and whether it got it: a leaf
// its height at its width, a layout's items no overlap. Rows of a scrolling list are the list's own.
std::vector<std::string> squeezedParts(QWidget& root) {
    std::vector<std::string> faults;
    auto name = [](const QWidget* w) {
        QString text = w->objectName();
        if (auto* label = qobject_cast<const QLabel*>(w)) text += " \"" + label->text().left(40) + "\"";
        if (auto* button = qobject_cast<const QAbstractButton*>(w)) text += " \"" + button->text() + "\"";
        return std::string(w->metaObject()->className()) + " " + text.toStdString();
    };
    for (QWidget* w : root.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&root)) continue;
        bool scrolled = false;
        for (QWidget* up = w->parentWidget(); up && up != &root; up = up->parentWidget())
            scrolled = scrolled || qobject_cast<QAbstractScrollArea*>(up) != nullptr;
        if (scrolled) continue;
        if (!w->layout() && !qobject_cast<QAbstractScrollArea*>(w)) {
            const int need = w->hasHeightForWidth() ? w->heightForWidth(w->width()) : w->sizeHint().height();
            if (w->height() < need)
                faults.push_back(name(w) + ": " + std::to_string(w->height()) + " of " + std::to_string(need));
        }
        for (QWidget* sibling : root.findChildren<QWidget*>()) {
            if (sibling <= w || sibling->parentWidget() != w->parentWidget() || !sibling->isVisibleTo(&root)) continue;
            if (w->geometry().intersects(sibling->geometry())) faults.push_back(name(w) + " overlaps " + name(sibling));
        }
    }
    return faults;
}

// Wherever the card is shown without a scroll area, in a host's plain column or as a window of its
// own, it can be made no shorter than all of its content: in both languages, at the default and the
// least width, with every part that wraps or draws bars shown (two caps, two warnings, every section
// and the caps editor open).
TEST_F(AICard, TheLeastHeightHoldsEveryPart) {
    for (ZanthLanguage language : {ZanthLanguage::en, ZanthLanguage::tr}) {
        for (const bool alone : {false, true}) {
            SCOPED_TRACE(std::string(language.rawValue()) + (alone ? ", a window of its own" : ", in a column"));
            test::CardHarness h;
            h.setProfile(
                R"({"email":"ada@example.com","available_micros":1234400,"credit_unit_micros":1000,)"
                R"("current_app_budget":{"app":"Notes","daily_limit_credits":100,"monthly_limit_credits":900,)"
                R"("spent_today_credits":85.5,"spent_month_credits":40,"near_limit":true},"budget_warnings":[)"
                R"({"kind":"k","severity":"critical","message":"Monthly cap reached — requests are paused until the month ends."},)"
                R"({"kind":"k","severity":"warning","message":"Daily spend is close to its cap."}]})");
            h.signInWith("tok");
            Host host;
            auto inputs = host.inputs(h, language);
            inputs.onConnectZanthMind = [] {};
            std::unique_ptr<QWidget> window;
            ZanthAIUnifiedSettingsCard* card = nullptr;
            if (alone) {
                window = std::make_unique<ZanthAIUnifiedSettingsCard>(inputs);
                card = static_cast<ZanthAIUnifiedSettingsCard*>(window.get());
            } else {
                window = std::make_unique<QWidget>();
                auto* column = new QVBoxLayout(window.get());
                column->setContentsMargins(0, 0, 0, 0);
                card = new ZanthAIUnifiedSettingsCard(inputs);
                column->addWidget(card);
            }
            window->show();
            ASSERT_TRUE(
                h.pumpUntil([&] { return !h.catalog->isSyncing() && !h.catalog->discoveredLocalModels().empty(); }));
            h.settle();
            for (const char* header : {"browserHeader", "ownKeyHeader", "advancedHeader", "capsToggle"})
                click(child<QAbstractButton>(*card, header));
            click(child<QAbstractButton>(*card, "capsHeader"));
            ASSERT_EQ(card->findChildren<QWidget*>("warningText").size(), 2u);
            for (int width : {620, 0}) {
                SCOPED_TRACE(width);
                window->setFixedWidth(width ? width : window->minimumSizeHint().width());
                flushEvents();
                window->resize(window->width(), 0);  // the least height it can be given
                flushEvents();
                ASSERT_EQ(card->height(), window->height());
                EXPECT_GE(card->height(), card->heightForWidth(card->width()));
                const auto faults = squeezedParts(*card);
                EXPECT_TRUE(faults.empty()) << [&] {
                    std::string all;
                    for (const auto& fault : faults) all += fault + "\n";
                    return all;
                }();
            }
        }
    }
}

}  // namespace
}  // namespace zanth
