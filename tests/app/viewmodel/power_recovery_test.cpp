// Recovery actions and the wait for a fresh link from the source page.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/model/NetworkProxyConfig.h"
#include "core/model/PartFileNames.h"
#include "core/model/SiteConnectionProfile.h"
#include "tests/app/viewmodel/ViewModelHarness.h"
#include "tests/support/TestHttpServer.h"

namespace fetchwell::test {
namespace {

class RecoveryTest : public EnglishViewModelTest {
protected:
    void SetUp() override {
        EnglishViewModelTest::SetUp();
        folder = makeTempDir("recovery");
        failed = ViewModelHarness::task(DownloadStatus::failed, "archive.zip", folder);
        failed.errorMessage = "HTTP 403";
        h = make({failed}, true);
    }

    void useProxy(NetworkProxyMode mode, const std::string& custom) {
        FetchwellSettings settings = h->vm->settings();
        settings.proxy.mode = mode;
        settings.proxy.customURLString = custom;
        h->vm->saveSettings(settings);
        ASSERT_TRUE(h->settle());
    }

    DownloadTaskRecord stored() { return *h->coordinator->task(failed.id); }

    std::filesystem::path folder;
    DownloadTaskRecord failed;
    std::unique_ptr<ViewModelHarness> h;
};

TEST_F(RecoveryTest, ProxyRetryWithoutAChosenProxyRetriesNothingAndOpensSettings) {
    struct Case {
        NetworkProxyMode mode;
        std::string custom;
    };
    const std::vector<Case> cases = {
        {NetworkProxyMode::none, ""},
        {NetworkProxyMode::none, "socks5://127.0.0.1:1080"},
        {NetworkProxyMode::custom, ""},
        {NetworkProxyMode::custom, "ftp://nope"},
        {NetworkProxyMode::custom, "not a proxy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.custom);
        useProxy(c.mode, c.custom);
        h->vm->setSelectedFilter(FetchSidebarFilter::of(FetchSidebarFilter::Kind::all));
        h->vm->executeRecoveryAction(DownloadRecoveryActionKind::retryWithProxy(), failed);
        EXPECT_EQ(h->toast(), "Choose a proxy in Settings first, then retry.");
        EXPECT_TRUE(h->vm->toastIsError());
        EXPECT_EQ(h->vm->selectedFilter().kind, FetchSidebarFilter::Kind::settings);
        ASSERT_TRUE(h->settle());
        EXPECT_EQ(stored().status, DownloadStatus::failed);
        EXPECT_EQ(stored().proxyURLString, std::nullopt);
    }
}

TEST_F(RecoveryTest, ProxyRetrySendsTheChosenAddressAndShowsItMasked) {
    struct Case {
        NetworkProxyMode mode;
        std::string custom;
        std::string sent;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {NetworkProxyMode::zanthTor, "", "socks5h://127.0.0.1:9050", "socks5h://127.0.0.1:9050"},
        {NetworkProxyMode::zanthProxy, "", "http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {NetworkProxyMode::custom, "socks5://alice:s3cret@127.0.0.1:1080", "socks5://alice:s3cret@127.0.0.1:1080",
         "socks5://alice:••••••••@127.0.0.1:1080"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        useProxy(c.mode, c.custom);
        h->vm->executeRecoveryAction(DownloadRecoveryActionKind::retryWithProxy(), failed);
        ASSERT_TRUE(h->settle());
        EXPECT_EQ(stored().proxyURLString, std::optional<std::string>(c.sent));
        EXPECT_EQ(stored().status, DownloadStatus::queued);
        EXPECT_EQ(h->toast(), "Retrying via proxy (" + c.shown + ")…");
        EXPECT_FALSE(h->vm->toastIsError());
        EXPECT_EQ(h->toast().find("s3cret"), std::string::npos);
    }
}

// A proxy that did not answer: the retry goes on when the settings no longer name it, through
// their proxy or (for a task without one the user chose) direct or through its site profile's
// proxy, which a run takes when it starts; otherwise Settings opens at its proxy choice.
TEST_F(RecoveryTest, RetryAfterADeadProxyGoesOnOnceTheSettingsNoLongerNameIt) {
    struct Case {
        const char* what;
        std::optional<std::string> own;
        NetworkProxyMode mode;
        std::string custom;
        bool retried;
        std::optional<std::string> sent;
        bool fromSite = false;                 // the task's proxy came from its site profile
        std::optional<std::string> site = {};  // the site profile's proxy at the retry
    };
    const std::string dead = "socks5://127.0.0.1:9";
    const std::vector<Case> cases = {
        {"settings now direct", std::nullopt, NetworkProxyMode::none, "", true, std::nullopt},
        {"settings still name it", std::nullopt, NetworkProxyMode::custom, dead, false, std::nullopt},
        {"settings name another", std::nullopt, NetworkProxyMode::custom, "socks5://127.0.0.1:1080", true,
         "socks5://127.0.0.1:1080"},
        {"its own proxy, named in settings", dead, NetworkProxyMode::custom, dead, false, dead},
        {"its own proxy, another in settings", dead, NetworkProxyMode::zanthProxy, "", true, "http://127.0.0.1:8080"},
        // Its site's proxy is the settings' too: the run that starts takes what they give then.
        {"its site's proxy, the profile removed", dead, NetworkProxyMode::none, "", true, dead, true},
        {"its site's proxy, the profile still names it", dead, NetworkProxyMode::none, "", false, dead, true, dead},
        {"its site's proxy, the profile names another", dead, NetworkProxyMode::none, "", true, dead, true,
         "socks5://127.0.0.1:1080"},
        {"its site's proxy, the profile removed, another in settings", dead, NetworkProxyMode::custom,
         "socks5://127.0.0.1:1080", true, "socks5://127.0.0.1:1080", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        failed = ViewModelHarness::task(DownloadStatus::failed, "archive.zip", folder);
        failed.urlString = "https://example.com/archive.zip";
        failed.errorMessage =
            "The proxy could not be reached. (Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to "
            "server)";
        failed.proxyURLString = c.own;
        failed.proxyFromSiteProfile = c.fromSite;
        h.reset();
        h = make({failed}, true);
        useProxy(c.mode, c.custom);
        if (c.site) {
            FetchwellSettings settings = h->vm->settings();
            settings.siteProfiles = {
                SiteConnectionProfile::make(zanth::ZanthUUID::random(), "example.com", 4, std::nullopt, *c.site)};
            h->vm->saveSettings(settings);
            ASSERT_TRUE(h->settle());
        }
        int requested = 0;
        QObject::connect(h->vm.get(), &FetchwellViewModel::proxySettingsRequested, [&requested] { ++requested; });
        h->vm->setSelectedFilter(FetchSidebarFilter::of(FetchSidebarFilter::Kind::all));
        h->vm->executeRecoveryAction(DownloadRecoveryActionKind::retryWithProxy(), failed);
        ASSERT_TRUE(h->settle());
        if (c.retried) {
            EXPECT_EQ(stored().status, DownloadStatus::queued);
            EXPECT_EQ(requested, 0);
            EXPECT_EQ(h->vm->selectedFilter().kind, FetchSidebarFilter::Kind::all);
        } else {
            EXPECT_EQ(stored().status, DownloadStatus::failed);
            EXPECT_EQ(requested, 1);
            EXPECT_EQ(h->vm->selectedFilter().kind, FetchSidebarFilter::Kind::settings);
            EXPECT_EQ(h->toast(), "Choose a proxy in Settings first, then retry.");
        }
        EXPECT_EQ(stored().proxyURLString, c.sent);
    }
}

TEST_F(RecoveryTest, CookieRetryNamesTheBrowser) {
    FetchwellSettings settings = h->vm->settings();
    settings.defaultCookieBrowser = CookieBrowserSource::edge;
    h->vm->saveSettings(settings);

    h->vm->executeRecoveryAction(DownloadRecoveryActionKind::retryWithBrowserCookies(), failed);
    ASSERT_TRUE(h->settle());
    EXPECT_EQ(h->toast(), "Retrying with Microsoft Edge cookies…");
    EXPECT_EQ(stored().status, DownloadStatus::queued);
    ASSERT_TRUE(stored().mediaOptions.has_value());
    EXPECT_TRUE(stored().mediaOptions->useBrowserCookies);
    EXPECT_EQ(stored().mediaOptions->cookieBrowser, CookieBrowserSource::edge);
}

TEST_F(RecoveryTest, RelocationUsesTheChosenFolder) {
    // A dismissed panel does nothing.
    h->folderChooser->answer = std::nullopt;
    h->vm->executeRecoveryAction(DownloadRecoveryActionKind::chooseDifferentFolder(), failed);
    EXPECT_EQ(h->vm->pendingWorkCount(), 0);
    EXPECT_FALSE(h->vm->toastMessage().has_value());
    ASSERT_EQ(h->folderChooser->startFolders.size(), 1u);
    EXPECT_EQ(h->folderChooser->startFolders.front(), folder.string());

    // The toast tells what the run does there: go on from the part found in it, or start over.
    // A part without its map (bytes that failed their digest) is not gone on from.
    const struct Case {
        const char* folder;
        bool holdsPart;
        const char* toast;
        bool holdsMap = true;
    } cases[] = {
        {"Archive", false, "No saved part in Archive: the download starts over there."},
        {"Moved", true, "Relocated to Moved and resumed."},
        {"Checked", true, "No saved part in Checked: the download starts over there.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const auto target = makeTempDir("space") / c.folder;
        std::filesystem::create_directories(target);
        const auto part = target / PartFileNames::hiddenPartName(failed.id.uuidString());
        if (c.holdsPart) writeFile(part, "kept bytes");
        if (c.holdsPart && c.holdsMap) writeFile(PartFileNames::resumeMapPath(part), "{}");
        h->folderChooser->answer = target.string() + "/";
        h->vm->executeRecoveryAction(DownloadRecoveryActionKind::chooseDifferentFolder(), failed);
        ASSERT_TRUE(h->settle());
        EXPECT_EQ(h->toast(), c.toast);
        EXPECT_EQ(std::filesystem::path(stored().baseDestinationDirectory).lexically_normal(),
                  std::filesystem::path(target.string() + "/").lexically_normal());
        EXPECT_EQ(stored().status, DownloadStatus::queued);
    }
}

// A save folder a file took the place of: the card's message names the folder in the interface's
// language, the advice offers another folder, and choosing one finishes the download there.
TEST(RecoveryFolderFault, AnUnusableFolderIsNamedAndAnotherOneFinishesTheDownload) {
    TestHttpServer server;
    server.addFile("/files/film.bin", ServedFile{std::string(40'000, 'f')});
    for (auto language : {zanth::ZanthLanguage::en, zanth::ZanthLanguage::tr}) {
        SCOPED_TRACE(language == zanth::ZanthLanguage::en ? "en" : "tr");
        ViewModelHarness::Config config;
        config.runDownloads = true;
        ViewModelHarness h(config);
        h.vm->setLanguage(language);
        const std::filesystem::path chosen = h.downloads / "Films";
        writeFile(chosen, "a file now");
        auto request = h.request(server.url("/files/film.bin"));
        request.baseDestinationDirectory = chosen.string();
        h.vm->enqueue(request, false);
        ASSERT_TRUE(pumpUntil([&] { return h.vm->tasks().size() == 1; }));
        const zanth::ZanthUUID id = h.vm->tasks().front().id;
        const DownloadTaskRecord failed = h.waitForStatus(id, DownloadStatus::failed);
        const bool en = language == zanth::ZanthLanguage::en;
        EXPECT_EQ(failed.errorMessage,
                  en ? "Cannot save into the folder " + chosen.string() + " (a file has taken its name)."
                     : chosen.string() + " klasörüne kaydedilemiyor (adında bir dosya var).");
        const DownloadErrorAdvice advice = h.vm->errorAdvice(failed);
        EXPECT_EQ(advice.title, en ? "Download Folder Not Available" : "İndirme Klasörü Kullanılamıyor");
        EXPECT_EQ(advice.primaryAction, DownloadRecoveryActionKind::chooseDifferentFolder());
        EXPECT_EQ(advice.primaryActionLabel, en ? "Choose Folder & Resume" : "Klasör Seç & Devam Et");

        const auto other = makeTempDir("other-folder");
        h.folderChooser->answer = other.string();
        h.vm->executeRecoveryAction(advice.primaryAction, failed);
        h.waitForStatus(id, DownloadStatus::completed);
        EXPECT_EQ(readFile(other / "film.bin"), std::string(40'000, 'f'));
    }
    zanth::ZanthLanguage::setCurrent(zanth::ZanthLanguage::en);
}

TEST_F(RecoveryTest, PlainRetryAndPastingAFreshLink) {
    h->vm->executeRecoveryAction(DownloadRecoveryActionKind::pasteFreshURL(), failed);
    ASSERT_TRUE(h->vm->refreshURLSheetTask().has_value());
    EXPECT_EQ(h->vm->refreshURLSheetTask()->id, failed.id);

    h->vm->executeRecoveryAction(DownloadRecoveryActionKind::simpleRetry(), failed);
    ASSERT_TRUE(h->settle());
    EXPECT_EQ(stored().status, DownloadStatus::queued);
    EXPECT_FALSE(h->vm->toastMessage().has_value());
}

TEST_F(RecoveryTest, AdviceReadsTheTaskLogs) {
    EXPECT_TRUE(h->vm->logsForTask(zanth::ZanthUUID::random()).empty());
    const auto advice = h->vm->errorAdvice(failed);
    EXPECT_FALSE(advice.title.empty());
}

TEST_F(RecoveryTest, SourcePageRefreshOpensTheBestPage) {
    struct Case {
        std::string name;
        std::function<void(DownloadTaskRecord&)> shape;
        std::optional<std::string> given;
        std::optional<std::string> opened;  // none: the Refresh URL sheet opens instead
    };
    const std::vector<Case> cases = {
        {"given page", [](DownloadTaskRecord&) {}, "https://videos.example.org/watch/1",
         "https://videos.example.org/watch/1"},
        {"stored page", [](DownloadTaskRecord& t) { t.sourcePageURLString = "https://shop.example.net/item"; },
         std::nullopt, "https://shop.example.net/item"},
        {"referer", [](DownloadTaskRecord& t) { t.customHeaders["Referer"] = "https://forum.example.com/t/9"; },
         std::nullopt, "https://forum.example.com/t/9"},
        {"stored page of another kind", [](DownloadTaskRecord& t) { t.sourcePageURLString = "file:///usr/bin/xterm"; },
         std::nullopt, "https://example.com"},
        {"given page of another kind", [](DownloadTaskRecord&) {}, "javascript:alert(1)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadTaskRecord task = failed;
        c.shape(task);
        h->workspace->openedURLs.clear();
        h->vm->setRefreshURLSheetTask(std::nullopt);
        h->vm->showToast("-", false);

        h->vm->cancelAwaitingSourceRefresh();
        h->vm->beginSourcePageRefresh(task, c.given);
        ASSERT_TRUE(h->settle());
        // The wait for a fresh link (the banner and the coordinator's mark) only follows a page
        // that opened; the sheet asks for the link without one.
        if (c.opened) {
            ASSERT_TRUE(h->vm->awaitingSourceRefreshTask().has_value());
            EXPECT_EQ(h->vm->awaitingSourceRefreshTask()->id, task.id);
            EXPECT_EQ(h->coordinator->currentAwaitingSourceRefreshTaskID(), std::optional<zanth::ZanthUUID>(task.id));
        } else {
            EXPECT_FALSE(h->vm->awaitingSourceRefreshTask().has_value());
            EXPECT_FALSE(h->coordinator->currentAwaitingSourceRefreshTaskID().has_value());
        }
        if (c.opened) {
            EXPECT_EQ(h->workspace->openedURLs, std::vector<std::string>{*c.opened});
            EXPECT_EQ(h->toast(),
                      "Opened source page — start the download there and Fetchwell will resume saved bytes!");
            EXPECT_FALSE(h->vm->refreshURLSheetTask().has_value());
        } else {
            EXPECT_TRUE(h->workspace->openedURLs.empty());
            ASSERT_TRUE(h->vm->refreshURLSheetTask().has_value());
            EXPECT_EQ(h->vm->refreshURLSheetTask()->id, task.id);
            EXPECT_EQ(h->toast(), "-");
        }
    }

    // The plain link's own site when nothing better is known.
    h->workspace->openedURLs.clear();
    h->vm->executeRecoveryAction(DownloadRecoveryActionKind::goToSourcePageAndRefresh(std::nullopt), failed);
    ASSERT_EQ(h->workspace->openedURLs.size(), 1u);
    EXPECT_EQ(h->workspace->openedURLs.front().rfind("https://example.com", 0), 0u);

    h->vm->cancelAwaitingSourceRefresh();
    EXPECT_FALSE(h->vm->awaitingSourceRefreshTask().has_value());
    ASSERT_TRUE(h->settle());
    EXPECT_FALSE(h->coordinator->currentAwaitingSourceRefreshTaskID().has_value());
}

}  // namespace
}  // namespace fetchwell::test
