// The AI settings card rendered to PNG files under the build tree (gallery/ai/), in English and
// Turkish, with every section open, against the real stores and stand-in servers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "kit-ui/ai/ZanthAIUnifiedSettingsCard.h"
#include "tests/kit-ui/ai/AICardTestSupport.h"
#include "tests/kit-ui/design/DesignTestSupport.h"

namespace zanth {
namespace {

namespace fs = std::filesystem;
using AIGallery = test::DesignTest;

// The card at its width and the height its content needs there: a window's own sizing would hold
// it to a part of the screen.
void fit(QWidget& card) { card.resize(card.width(), card.heightForWidth(card.width())); }

void save(QWidget& card, const std::string& name) {
    fit(card);
    test::flushEvents();
    fit(card);
    QImage image(card.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(QColor(14, 16, 32));
    card.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    test::saveGalleryPNG(image, fs::path(FETCHWELL_GALLERY_DIR) / "ai", name);
}

TEST_F(AIGallery, SettingsCard) {
    for (ZanthLanguage language : {ZanthLanguage::en, ZanthLanguage::tr}) {
        test::CardHarness h;
        ZanthAIConfig config{ZanthAIProvider::openAI, "", "gpt-5-mini-api"};
        ZanthAIUnifiedSettingsCard::Inputs in;
        in.config = [&] { return config; };
        in.setConfig = [&](const ZanthAIConfig& next) { config = next; };
        in.onSaveAPIKey = [](const std::string&) {};
        in.onConnectZanthMind = [] {};
        in.accentColor = QColor(56, 232, 255);
        in.language = language;
        in.creditsStore = h.store;
        in.catalogStore = h.catalog;
        ZanthAIUnifiedSettingsCard card(in);
        card.setFixedWidth(620);
        card.show();
        ASSERT_TRUE(
            h.pumpUntil([&] { return !h.catalog->isSyncing() && !h.catalog->discoveredLocalModels().empty(); }));
        h.settle();
        for (const char* header : {"browserHeader", "ownKeyHeader", "advancedHeader"}) {
            test::click(test::child<QAbstractButton>(card, header));
        }
        save(card, "card-" + std::string(language.rawValue()));
        // The least width the card's layout allows, with every section still open.
        card.setMinimumWidth(0);
        card.setMaximumWidth(QWIDGETSIZE_MAX);
        card.setFixedWidth(card.minimumSizeHint().width());
        save(card, "card-least-" + std::string(language.rawValue()));
        card.setFixedWidth(620);

        // Mid-typing: an endpoint typed while the host echoes each change and the catalog reloads.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&card, 60'000));
        auto* endpoint = test::child<QLineEdit>(card, "endpointField");
        test::typeWhileChanging(endpoint, "https://llm.example", [&] {
            card.configChanged();
            h.catalog->refresh(true, false);
            h.pumpUntil([&] { return !h.catalog->isSyncing(); });
        });
        endpoint->setSelection(8, 3);
        save(card, "card-mid-typing-" + std::string(language.rawValue()));

        // Signed out with the credits provider chosen: the hint asks for a sign-in above.
        endpoint->clearFocus();
        config = {ZanthAIProvider::morrowvaneCredits, "", "morrowvane-auto"};
        card.configChanged();
        save(card, "card-credits-signed-out-" + std::string(language.rawValue()));

        // Signed in, with this application's caps, two warnings and the caps editor open; the
        // credits provider chosen, so the own-key section shows its account line. A warning's message
        // is the gateway's own text and shows as sent, in English in the Turkish pictures too.
        h.setProfile(
            R"({"email":"ada@example.com","available_micros":1234400,"held_micros":1500,"credit_unit_micros":1000,)"
            R"("current_app_budget":{"app":"Notes","daily_limit_credits":100,"spent_today_credits":85.5,)"
            R"("spent_month_credits":40,"near_limit":true},"budget_warnings":[{"kind":"k","severity":"critical",)"
            R"("message":"Monthly cap reached — requests are paused."}]})");
        h.signInWith("tok");
        endpoint->clearFocus();
        config = {ZanthAIProvider::morrowvaneCredits, "", "morrowvane-auto"};
        card.configChanged();
        h.settle();
        test::click(test::child<QAbstractButton>(card, "capsToggle"));
        for (QAbstractButton* header : card.findChildren<QAbstractButton*>("capsHeader")) test::click(header);
        save(card, "card-signed-in-" + std::string(language.rawValue()));
        card.setFixedWidth(card.minimumSizeHint().width());
        save(card, "card-signed-in-least-" + std::string(language.rawValue()));
        card.setFixedWidth(620);

        // The same card in a host's plain column without a scroll area, at the host's least height.
        {
            QWidget host;
            auto* column = new QVBoxLayout(&host);
            column->setContentsMargins(0, 0, 0, 0);
            column->addWidget(&card);
            host.show();
            host.resize(host.width(), 0);
            test::flushEvents();
            QImage image(host.size() * 2, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(2);
            image.fill(QColor(14, 16, 32));
            host.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            test::saveGalleryPNG(image, fs::path(FETCHWELL_GALLERY_DIR) / "ai",
                                 "card-signed-in-host-least-" + std::string(language.rawValue()));
            column->removeWidget(&card);
            card.setParent(nullptr);
            card.show();
        }
        // And as a window of its own, at its least height.
        {
            card.resize(card.width(), 0);
            test::flushEvents();
            QImage image(card.size() * 2, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(2);
            image.fill(QColor(14, 16, 32));
            card.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            test::saveGalleryPNG(image, fs::path(FETCHWELL_GALLERY_DIR) / "ai",
                                 "card-signed-in-alone-least-" + std::string(language.rawValue()));
        }

        // An own key saved by the host, just replaced through the card.
        card.setHasSavedAPIKey(true);
        test::click(test::child<QAbstractButton>(card, "provider_openAI"));
        auto* key = test::child<QLineEdit>(card, "apiKeyField");
        key->setFocus();
        QTest::keyClicks(key, "sk-test-123");
        test::click(test::child<QAbstractButton>(card, "saveKey"));
        save(card, "card-own-key-" + std::string(language.rawValue()));
    }
}

}  // namespace
}  // namespace zanth
