/*
 * Exercises the subscriptions settings view with synthetic clicks and keystrokes, checking both
 * what its widgets show and what ends up in the view model's settings. Each test creates a harness
 * first and then a view over that harness's view model, so the harness outlives the view. Edits
 * show in the view model's settings at once, while the coordinator's copy and the row list after a
 * deletion may follow through the event loop; that is why some checks are direct and others sit in
 * pumpUntil. Rows stand in the order of the subscriptions, with a newly followed one at the front.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "app/views/settings/SubscriptionsView.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "tests/app/views/ViewsTestSupport.h"
#include "tests/support/TestHttpServer.h"

namespace fetchwell {
namespace {

using namespace std::chrono_literals;
using test::dressDark;
using test::HttpRequest;
using test::HttpResponse;
using test::pumpUntil;
using test::ServedFile;
using test::TestHttpServer;
using test::ViewModelHarness;
using zanth::ZanthLanguage;

class SubscriptionsViewTest : public test::ViewsTest {
protected:
    // Texts are checked in English, whatever language an earlier test left the process in.
    void SetUp() override { zanth::ZanthLanguage::setCurrent(zanth::ZanthLanguage::en); }
    // Starts from idle settings. The view model gets its language separately from the process-wide
    // one that SetUp sets, because the checks compare English text coming from both the widgets
    // and the toasts.
    static std::unique_ptr<ViewModelHarness> harness() {
        ViewModelHarness::Config config;
        config.settings = test::idleSettings();
        auto h = std::make_unique<ViewModelHarness>(config);
        h->vm->setLanguage(ZanthLanguage::en);
        return h;
    }
    static QColor accent() { return zanth::accentColor(zanth::ZanthProductPalette::deepCyan); }
};

// Builds an RSS document whose titles, guids and enclosure URLs depend only on the index, so two
// calls with the same count describe the same items. A count of 2 gives guids ep-0 and ep-1; a
// count of 0 gives a well-formed channel without items. The length of 4 matches the body "data"
// that the media handler returns.
std::string feedWithItems(const TestHttpServer& server, int count) {
    std::string xml = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Test</title>";
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        xml += "<item><title>Episode " + n + "</title><guid>ep-" + n + "</guid><enclosure url=\"" +
               server.url("/media/ep" + n + ".mp3") + "\" type=\"audio/mpeg\" length=\"4\"/></item>";
    }
    return xml + "</channel></rss>";
}

// A long list opens with the rows in view built, and builds the others as it scrolls to them.
TEST_F(SubscriptionsViewTest, RowsAreBuiltAsTheListScrollsToThem) {
    // Built by hand instead of through harness(), since the 200 subscriptions have to be in the
    // settings before the view model is created.
    ViewModelHarness::Config config;
    config.settings = test::idleSettings();
    for (int i = 0; i < 200; ++i) {
        config.settings->subscriptions.push_back(FeedSubscription::make(
            zanth::ZanthUUID::random(), "Feed " + std::to_string(i),
            "https://example.org/" + std::to_string(i) + ".xml", SubscriptionSourceKind::rssPodcastFeed, 60, false,
            false, MediaQualityPreset{}, std::nullopt, std::nullopt, {}, std::nullopt, 0));
    }
    ViewModelHarness h(config);
    h.vm->setLanguage(ZanthLanguage::en);
    SubscriptionsView view(*h.vm, accent());
    view.resize(900, 600);
    view.show();
    test::settleLayout();
    // 200 rows do not fit into a height of 600, so a count strictly between 0 and 200 shows that
    // building stopped short of the whole list.
    const std::size_t first = view.rows().size();
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, 200u);
    EXPECT_EQ(view.rows().front()->nameText(), "Feed 0");
    auto* scroll = view.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    ASSERT_TRUE(pumpUntil([&] {
        // The maximum is read again on every poll: it can grow as rows are built, and a single
        // jump would stop at the end of the rows known at that time.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        return view.rows().size() == 200;
    }));
    EXPECT_EQ(view.rows().back()->nameText(), "Feed 199");
    // A deletion keeps every row in its subscription's place.
    h.vm->deleteSubscription(h.vm->settings().subscriptions.front().id);
    ASSERT_TRUE(pumpUntil([&] { return view.rows().size() == 199; }));
    EXPECT_EQ(view.rows().front()->nameText(), "Feed 1");
}

TEST_F(SubscriptionsViewTest, FollowAddsAtTheTopAndKeepsTheKindWhenTheFieldsEmpty) {
    auto h = harness();
    SubscriptionsView view(*h->vm, accent());
    view.resize(900, 600);
    view.show();
    EXPECT_TRUE(view.emptyState()->isVisible());
    EXPECT_FALSE(view.followButton()->isEnabled());
    // isHidden() reads the widget's own hidden state, whereas isVisible() also depends on its
    // ancestors being shown.
    EXPECT_TRUE(view.queueMenu()->isHidden()) << "one queue: no picker";

    // One key event is sent per character, so the draft's kind is worked out while the address is
    // still incomplete; only the result for the full address is checked.
    QTest::keyClicks(view.urlField(), "https://example.org/show/feed.xml");
    EXPECT_EQ(view.draft().kind, SubscriptionSourceKind::rssPodcastFeed);
    EXPECT_TRUE(view.qualityMenu()->isHidden());
    // Return only ends the edit.
    QTest::keyClick(view.urlField(), Qt::Key_Return);
    EXPECT_TRUE(h->vm->settings().subscriptions.empty());
    // setCurrentIndex() alone does not emit activated(), which Qt reserves for a choice by the
    // user, so the signal is emitted by hand. Entry 0 is the 15-minute interval, as the added
    // subscription shows below.
    view.intervalMenu()->setCurrentIndex(0);
    emit view.intervalMenu()->activated(0);
    ASSERT_TRUE(view.followButton()->isEnabled());
    view.followButton()->click();

    ASSERT_EQ(h->vm->settings().subscriptions.size(), 1u);
    const FeedSubscription added = h->vm->settings().subscriptions.front();
    EXPECT_EQ(added.name, "example.org");
    EXPECT_EQ(added.kind, SubscriptionSourceKind::rssPodcastFeed);
    EXPECT_EQ(added.checkIntervalMinutes, 15);
    EXPECT_TRUE(view.urlField()->text().isEmpty());
    EXPECT_EQ(view.draft().kind, SubscriptionSourceKind::rssPodcastFeed) << "emptying the field is no user edit";
    EXPECT_EQ(view.kindMenu()->currentData().toInt(), static_cast<int>(SubscriptionSourceKind::rssPodcastFeed));
    // The chosen interval survives the follow, like the kind; only the text is cleared for the
    // next entry.
    EXPECT_EQ(view.draft().intervalMinutes, 15);
    EXPECT_FALSE(view.emptyState()->isVisible());
    ASSERT_EQ(view.rows().size(), 1u);
    EXPECT_EQ(view.rows().front()->nameText(), "example.org");
    // A count of zero is shown as empty text, not as "0 queued".
    EXPECT_EQ(view.rows().front()->countText(), "");
    EXPECT_TRUE(pumpUntil([&] { return h->coordinator->currentSettings().subscriptions.size() == 1; }));

    // A second one goes on top; editing back to a channel link brings the quality picker back.
    QTest::keyClicks(view.urlField(), "https://video.example/c/someone");
    EXPECT_EQ(view.draft().kind, SubscriptionSourceKind::youtubeChannelOrPlaylist);
    EXPECT_FALSE(view.qualityMenu()->isHidden());
    QTest::keyClicks(view.nameField(), "X");
    view.followButton()->click();
    ASSERT_EQ(view.rows().size(), 2u);
    // The settings and the rows are both checked, because the new entry must be at the front of
    // each for a row to act on its own subscription.
    EXPECT_EQ(h->vm->settings().subscriptions.front().name, "X");
    EXPECT_EQ(view.rows().front()->nameText(), "X");

    // Switch and delete go through the view model.
    view.rows().front()->enableToggle()->click();
    EXPECT_FALSE(h->vm->settings().subscriptions.front().isEnabled);
    view.rows().front()->deleteButton()->click();
    EXPECT_EQ(h->vm->settings().subscriptions.size(), 1u);
    // The subscription has already left the settings here, but its row may still be listed until
    // the event loop runs.
    EXPECT_TRUE(pumpUntil([&] { return view.rows().size() == 1; }));
    EXPECT_EQ(view.rows().front()->nameText(), "example.org");
}

TEST_F(SubscriptionsViewTest, CheckNowAgainstAServedFeed) {
    TestHttpServer server;
    server.addFile("/podcast.xml", ServedFile{feedWithItems(server, 2), "application/rss+xml"});
    // Held until the test has seen the row checking.
    std::atomic<bool> release{false};
    // Atomic because the handler runs on another thread: it blocks until the test sets release,
    // which the test does only after seeing this flag.
    std::atomic<bool> slowAsked{false};
    server.setHandler("/slow.xml", [&](const HttpRequest&) {
        slowAsked = true;
        test::waitUntil([&] { return release.load(); }, test::kStatePatience, 5ms);
        // Zero items let the held check end normally with nothing to queue.
        return HttpResponse::text(200, feedWithItems(server, 0), "application/rss+xml");
    });
    server.setPrefixHandler("/media/", [](const HttpRequest&) { return HttpResponse::text(200, "data"); });

    auto h = harness();
    SubscriptionsView view(*h->vm, accent());
    view.resize(900, 600);
    view.show();
    // Each follow puts its row first, so rows().front() right after a call is the feed just
    // followed and earlier feeds move down.
    auto followURL = [&](const std::string& url) {
        QTest::keyClicks(view.urlField(), QString::fromStdString(url));
        view.followButton()->click();
    };
    followURL(server.url("/podcast.xml"));
    ASSERT_EQ(view.rows().size(), 1u);
    SubscriptionRow* row = view.rows().front();
    row->checkNowButton()->click();
    // Checked without pumping events in between, so the click itself has to disable the button; a
    // later update would leave room for a second click.
    EXPECT_FALSE(row->checkNowButton()->isEnabled()) << "no second check while one runs";
    ASSERT_TRUE(pumpUntil([&] { return row->countText() == "2 queued"; }));
    EXPECT_TRUE(pumpUntil([&] { return row->checkNowButton()->isEnabled(); }));
    EXPECT_TRUE(pumpUntil([&] { return h->vm->tasks().size() == 2; }));

    // The server returns the same two items again. Nothing new is queued, and the row keeps its
    // running total of 2 instead of dropping to 0.
    row->checkNowButton()->click();
    EXPECT_TRUE(h->waitForToast("Feed is up to date — no new items."));
    EXPECT_EQ(row->countText(), "2 queued");

    // A feed that is not there fills the row's error line.
    followURL(server.url("/missing.xml"));
    ASSERT_EQ(view.rows().size(), 2u);
    // No file or handler is registered for this path. The podcast row, now last, must stay free of
    // the error, which shows that the failure lands on the right row.
    view.rows().front()->checkNowButton()->click();
    EXPECT_TRUE(pumpUntil([&] { return !view.rows().front()->errorText().isEmpty(); }));
    EXPECT_EQ(view.rows().back()->errorText(), "");

    // The button stays disabled exactly as long as the view model checks.
    followURL(server.url("/slow.xml"));
    SubscriptionRow* slow = view.rows().front();
    slow->checkNowButton()->click();
    // The check is at the server, held there: what the row shows now is what it shows throughout.
    ASSERT_TRUE(pumpUntil([&] { return slowAsked.load(); }));
    // Runs what is already waiting on the main queue, so that an update enabling the button too
    // early would have taken effect before the checks.
    ASSERT_TRUE(test::drainMainQueue());
    EXPECT_FALSE(slow->checkNowButton()->isEnabled());
    EXPECT_TRUE(slow->enableToggle()->isEnabled());
    release = true;
    EXPECT_TRUE(pumpUntil([&] { return slow->checkNowButton()->isEnabled(); }));
}

TEST_F(SubscriptionsViewTest, QueuePickerShowsWithASecondQueueAndTheFollowCarriesIt) {
    auto h = harness();
    FetchwellSettings settings = h->vm->settings();
    DownloadQueueProfile night;
    night.name = "Night";
    settings.queues.push_back(night);
    // Saved before the view is created, so the picker is filled with both queues from the start.
    h->vm->saveSettings(settings);
    SubscriptionsView view(*h->vm, accent());
    view.show();
    ASSERT_FALSE(view.queueMenu()->isHidden());
    // Each entry carries its queue's id as text, so the lookup does not depend on the order or on
    // translated names. findData() returns -1 if there is no match, which the next check catches.
    const int index = view.queueMenu()->findData(QString::fromStdString(night.id.uuidString()));
    ASSERT_GE(index, 0);
    view.queueMenu()->setCurrentIndex(index);
    emit view.queueMenu()->activated(index);
    QTest::keyClicks(view.urlField(), "https://video.example/playlist?list=1");
    view.followButton()->click();
    ASSERT_EQ(h->vm->settings().subscriptions.size(), 1u);
    EXPECT_EQ(h->vm->settings().subscriptions.front().queueID, night.id);
}

// The interval badge and the queued count sit beside the name, whatever the row's width; a long
// name gives way to them.
TEST_F(SubscriptionsViewTest, BadgesSitBesideTheName) {
    auto h = harness();
    FetchwellSettings settings = h->vm->settings();
    FeedSubscription shortName;
    shortName.name = "Tech";
    shortName.urlString = "https://feeds.example.org/tech.xml";
    shortName.totalEnqueuedCount = 3;
    FeedSubscription longName = shortName;
    // The copy above took over the id as well; without a new one both subscriptions would share an
    // identity.
    longName.id = zanth::ZanthUUID::random();
    longName.name = std::string(300, 'L');
    settings.subscriptions = {shortName, longName};
    h->vm->saveSettings(settings);
    for (const auto language : {ZanthLanguage::en, ZanthLanguage::tr}) {
        h->vm->setLanguage(language);
        for (int width : {620, 1400}) {
            SCOPED_TRACE(width);
            // A fresh view for each of the four pairs of language and width, so no layout carries
            // over from the previous size.
            SubscriptionsView view(*h->vm, accent());
            view.resize(width, 600);
            view.show();
            ASSERT_TRUE(pumpUntil([&] { return view.rows().size() == 2u; }));
            // Lets posted layout requests run before any geometry is read.
            QCoreApplication::processEvents();
            for (const SubscriptionRow* row : view.rows()) {
                const QRect name = row->nameLabel()->geometry();
                const QRect badge = row->intervalBadge()->geometry();
                const QRect count = row->countLabel()->geometry();
                // QRect::right() is left + width - 1, so the difference is one more than the empty
                // pixels between the labels. A name at 0 with width 100 has right 99; a badge at
                // 106 gives 7 with six free pixels. The tolerance accepts 6 to 8.
                EXPECT_NEAR(badge.left() - name.right(), 7, 1) << "the badge follows the name";
                EXPECT_EQ(badge.width(), row->intervalBadge()->sizeHint().width()) << "the badge is whole";
                EXPECT_GT(count.left(), badge.right());
                EXPECT_EQ(count.width(), row->countLabel()->sizeHint().width()) << "the count is whole";
            }
            // The short name is whole, and the room after the count stays empty.
            const SubscriptionRow* tech =
                view.rows().front()->nameText() == "Tech" ? view.rows().front() : view.rows().back();
            // Only the short name can be held to its size hint at both widths; the 300-letter one
            // has to shrink to leave room for the badge and the count.
            EXPECT_EQ(tech->nameLabel()->width(), tech->nameLabel()->sizeHint().width());
        }
    }
}

// Writes images for looking at and makes no checks of its own. The two subscriptions cover
// opposite states: one enabled with a count and a very long address, one disabled with an error
// and a very long name.
TEST_F(SubscriptionsViewTest, Gallery) {
    auto h = harness();
    FetchwellSettings settings = h->vm->settings();
    FeedSubscription feed;
    feed.name = "Tech Podcast";
    feed.urlString = "https://feeds.example.org/tech/" + std::string(200, 'p') + ".xml";
    feed.kind = SubscriptionSourceKind::rssPodcastFeed;
    feed.onlyDuringNightWindow = true;
    feed.totalEnqueuedCount = 12;
    FeedSubscription channel;
    // U+202E is the right-to-left override, which can reverse how the text after it is drawn; the
    // image shows what the row makes of it.
    channel.name = std::string(240, 'C') + " \u202Eevil";
    channel.urlString = "https://video.example/c/someone";
    channel.checkIntervalMinutes = 1440;
    channel.isEnabled = false;
    channel.lastError = "HTTP 404 from video.example";
    settings.subscriptions = {feed, channel};
    for (const auto& [language, name] :
         {std::pair{ZanthLanguage::en, "subscriptions-en"}, std::pair{ZanthLanguage::tr, "subscriptions-tr"}}) {
        h->vm->setLanguage(language);
        // A copy is cleared so that settings keeps both subscriptions for the second image.
        FetchwellSettings none = settings;
        none.subscriptions.clear();
        h->vm->saveSettings(none);  // the empty state first
        SubscriptionsView empty(*h->vm, accent());
        dressDark(empty);
        empty.resize(900, 520);
        empty.show();
        test::saveViewPNG(empty, name + std::string("-empty"));
        // The first view is still alive and may react to this save, but its image has already been
        // written.
        h->vm->saveSettings(settings);
        SubscriptionsView view(*h->vm, accent());
        dressDark(view);
        view.resize(900, 520);
        view.show();
        test::saveViewPNG(view, name);
    }
}

}  // namespace
}  // namespace fetchwell
