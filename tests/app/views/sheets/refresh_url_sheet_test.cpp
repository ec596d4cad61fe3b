/*
 * Drives the sheet that swaps a task's link, sending mouse and key events to a window frame and
 * view model built by the test harness. A test seeds the harness with task records, opens the
 * sheet through the view model and clicks or types in it. The outcome is then read from the
 * coordinator, the view model's pending request, the recorded page openings or the window's toast.
 * Opening and closing are waited for with pumpUntil, because they may finish only while events
 * run. The pending request and the sheet on screen are separate states, so several checks look at
 * both.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include "app/views/workspace/MainFetchWorkspaceView.h"
#include "app/views/parts/WorkspaceParts.h"
#include "app/views/sheets/RefreshURLSheetView.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "kit-ui/design/ZanthToastBanner.h"
#include "tests/app/views/ViewsTestSupport.h"

namespace fetchwell {
namespace {

using test::pumpUntil;
using test::ViewModelHarness;

// Fixing the sheet type here lets shownSheet() hand back a RefreshURLSheetView without a cast. A
// test must call make or makeFrame before it touches h or frame.
class RefreshURLSheetTest : public test::FramedSheetTest<RefreshURLSheetView> {
protected:
    // Takes the records by value, so a test keeps its own copies and can still compare ids and
    // links after the harness has been given the tasks.
    void make(std::vector<DownloadTaskRecord> tasks) {
        ViewModelHarness::Config config;
        config.tasks = std::move(tasks);
        makeFrame(std::move(config));
    }
};

TEST_F(RefreshURLSheetTest, AppliesAFreshLinkToTheTask) {
    DownloadTaskRecord failed = ViewModelHarness::task(DownloadStatus::failed, "broken.iso", test::makeTempDir("rf"));
    failed.urlString = "https://old.example/broken.iso";
    DownloadTaskRecord other = ViewModelHarness::task(DownloadStatus::failed, "other.iso", test::makeTempDir("rf"));
    make({failed, other});
    h->vm->openRefreshURLSheet(failed);
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    // A request for another task replaces the sheet; the flag follows the newest request.
    h->vm->openRefreshURLSheet(other);
    // Waits for the id, not just for a sheet: the first task's sheet is already showing and would
    // satisfy a plain null check at once.
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() && shownSheet()->task().id == other.id; }));
    EXPECT_EQ(h->vm->refreshURLSheetTask()->id, other.id);
    QTest::mouseClick(shownSheet()->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return !h->vm->refreshURLSheetTask(); }));

    h->vm->openRefreshURLSheet(failed);
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    RefreshURLSheetView* sheet = shownSheet();
    EXPECT_EQ(sheet->urlField()->text().toStdString(), "https://old.example/broken.iso");
    // Emptying the field by keyboard sends the edit through the field's own signals, and an empty
    // link must disable Apply.
    sheet->urlField()->selectAll();
    QTest::keyClick(sheet->urlField(), Qt::Key_Delete);
    EXPECT_FALSE(sheet->applyButton()->isEnabled());
    // The spaces and the newline are deliberate. The coordinator is later expected to hold the
    // bare link, so they have to be dropped somewhere between the paste and the apply.
    QApplication::clipboard()->setText("  https://fresh.example/broken.iso \n");
    sheet->paste();
    EXPECT_TRUE(sheet->applyButton()->isEnabled());
    sheet->resumeSwitch()->setChecked(false);
    QCoreApplication::processEvents();
    test::saveViewPNG(*sheet, "refresh-url-en");
    // The language changes while the sheet is open and the same pointer is used afterwards, so the
    // sheet has to translate itself in place and keep the pasted link.
    h->vm->setLanguage(zanth::ZanthLanguage::tr);
    QCoreApplication::processEvents();
    test::saveViewPNG(*sheet, "refresh-url-tr");
    h->vm->setLanguage(zanth::ZanthLanguage::en);
    QTest::mouseClick(sheet->applyButton(), Qt::LeftButton);
    // The task is looked up again on each poll and tested before its link is read, since the
    // lookup can come back empty.
    ASSERT_TRUE(pumpUntil([&] {
        const auto task = h->coordinator->task(failed.id);
        return task && task->urlString == "https://fresh.example/broken.iso";
    }));
    EXPECT_TRUE(pumpUntil([&] { return !h->vm->refreshURLSheetTask() && shownSheet() == nullptr; }));
}

// The note follows the link as it is typed: a link to another file that goes elsewhere starts
// over, in the interface's language. The file's name under the title shows whole, underscores
// included.
TEST_F(RefreshURLSheetTest, TheNoteFollowsTheTypedLinkAndTheNameShowsWhole) {
    const std::filesystem::path base = test::makeTempDir("rf");
    DownloadTaskRecord paused = ViewModelHarness::task(DownloadStatus::paused, "2026-12-15_pf.iso", base);
    paused.urlString = "https://old.example/pf.iso";
    // The note counts in decimal units: 1,500,000 bytes divided by 1,000,000 reads as 1.5 MB, half
    // of the total.
    paused.downloadedBytes = 1'500'000;
    paused.totalBytes = 3'000'000;
    paused.stagingPartPath = (base / "Installers" / ".pf.fetchwell.part").string();
    for (const auto language : {zanth::ZanthLanguage::en, zanth::ZanthLanguage::tr}) {
        const bool en = language == zanth::ZanthLanguage::en;
        SCOPED_TRACE(en ? "en" : "tr");
        ViewModelHarness::Config config;
        config.tasks = {paused};
        makeFrame(std::move(config), language);
        h->vm->openRefreshURLSheet(paused);
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
        RefreshURLSheetView* sheet = shownSheet();
        // Reads the first label with text under the note and skips empty ones. It searches afresh
        // on each call, so it holds no label pointer across an edit; with no text at all it
        // returns an empty string, which fails the comparisons.
        const auto note = [&] {
            for (const QLabel* label : sheet->findChild<QWidget*>("progressNote")->findChildren<QLabel*>()) {
                if (!label->text().isEmpty()) return label->text().toStdString();
            }
            return std::string();
        };
        EXPECT_EQ(note(), en ? "Saved progress (1.5 MB) will be preserved and resumed from the exact byte offset."
                             : "İndirilen kısım (1.5 MB) korunacak ve tam kaldığı byte'tan devam edilecek.");
        sheet->urlField()->selectAll();
        QTest::keyClick(sheet->urlField(), Qt::Key_Delete);
        // Both the host and the file name differ from the stored link here: old.example/pf.iso
        // against new.example/pf.zip.
        QTest::keyClicks(sheet->urlField(), "https://new.example/pf.zip");
        EXPECT_EQ(note(), en ? "The download will start over from the beginning." : "İndirme baştan başlayacak.");
        test::saveViewPNG(*sheet, std::string("refresh-url-another-file-") + (en ? "en" : "tr"));
        for (int key = 0; key < 3; ++key) QTest::keyClick(sheet->urlField(), Qt::Key_Backspace);
        QTest::keyClicks(sheet->urlField(), "iso?sig=2");
        // substr counts bytes, not letters. The dotted capital İ takes two bytes in UTF-8, so
        // "İndi" is five bytes long, just like "Saved".
        EXPECT_EQ(note().substr(0, 5), en ? "Saved" : "İndi") << "the same file keeps its part";

        const auto* name = sheet->findChild<ElidedLabel*>();
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text().toStdString(), "2026-12-15_pf.iso");
        // Underscores sit at the bottom of the line, so the label needs a full font height plus
        // its own margins; anything less would cut them off.
        EXPECT_GE(name->height(), QFontMetrics(name->font()).height() + name->contentsMargins().top() +
                                      name->contentsMargins().bottom());
        // Ends this language's frame before the next turn builds another. GoogleTest calls
        // TearDown once more after the body, so it has to cope with a frame that is already gone.
        TearDown();
    }
}

// Every ordinary web link offers its page: the stored one, else the link's own site; a link
// without a host, or not on the web, offers none.
TEST_F(RefreshURLSheetTest, EveryWebLinkOffersItsSourcePage) {
    struct Case {
        const char* name;
        std::string url;
        std::optional<std::string> storedPage;
        DownloadSourceKind kind;
        bool offered;
    };
    const std::vector<Case> cases = {
        {"a pasted direct link", "https://files.example/broken.iso", std::nullopt, DownloadSourceKind::directHTTP,
         true},
        {"a stored page", "https://cdn.example/x.iso", "https://shop.example/item", DownloadSourceKind::directHTTP,
         true},
        {"a media page", "https://www.youtube.com/watch?v=abc", std::nullopt, DownloadSourceKind::mediaAdapter, true},
        {"no host", "file:///tmp/broken.iso", std::nullopt, DownloadSourceKind::directHTTP, false},
        {"not the web", "ftp://files.example/broken.iso", std::nullopt, DownloadSourceKind::directHTTP, false},
    };
    // Filled in the order of cases, so one index pairs a record with its expectation. The file
    // name is the same throughout, which is why the wait below goes by id.
    std::vector<DownloadTaskRecord> tasks;
    for (const Case& c : cases) {
        DownloadTaskRecord task = ViewModelHarness::task(DownloadStatus::failed, "broken.iso", test::makeTempDir("rf"));
        task.urlString = c.url;
        task.sourcePageURLString = c.storedPage;
        task.sourceKind = c.kind;
        tasks.push_back(task);
    }
    make(tasks);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        h->vm->openRefreshURLSheet(tasks[i]);
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() && shownSheet()->task().id == tasks[i].id; }));
        RefreshURLSheetView* sheet = shownSheet();
        // isVisible is true only when the parents are visible too, so this is read after the sheet
        // has come up.
        EXPECT_EQ(sheet->sourcePageButton()->isVisible(), cases[i].offered);
        if (i == 0) test::saveViewPNG(*sheet, "refresh-url-source-page-en");
        QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() == nullptr; }));
    }
}

// "Open Source Page" closes the sheet; a page that does not open brings it back for the link,
// and either way the window says what happened.
TEST_F(RefreshURLSheetTest, APageThatDoesNotOpenBringsTheSheetBackAndSaysWhy) {
    struct Case {
        const char* name;
        bool pageOpens;
        std::string toast;
    };
    const std::vector<Case> cases = {
        {"the page opens", true,
         "Opened source page — start the download there and Fetchwell will resume saved bytes!"},
        {"nothing opens links", false,
         "The source page could not be opened: xdg-open is missing. Paste a fresh link instead."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadTaskRecord failed =
            ViewModelHarness::task(DownloadStatus::failed, "broken.iso", test::makeTempDir("rf"));
        failed.urlString = "https://old.example/broken.iso";
        make({failed});
        // Set before the click, because it decides whether the attempt to open the page succeeds;
        // openedURLs records what was asked for.
        h->workspace->openResult = c.pageOpens;
        h->vm->openRefreshURLSheet(failed);
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
        // The click closes this sheet and may delete it. QPointer turns null in that case, so the
        // wait below accepts either a deleted or a hidden sheet.
        QPointer<RefreshURLSheetView> first = shownSheet();
        QTest::mouseClick(first->sourcePageButton(), Qt::LeftButton);
        ASSERT_TRUE(pumpUntil([&] { return !first || !first->isVisible(); }));
        ASSERT_TRUE(pumpUntil([&] { return frame->shownToast() != nullptr; }));
        EXPECT_EQ(frame->shownToast()->message().toStdString(), c.toast);
        EXPECT_EQ(h->workspace->openedURLs, std::vector<std::string>{"https://old.example"});
        if (c.pageOpens) {
            ASSERT_TRUE(pumpUntil([&] { return h->vm->awaitingSourceRefreshTask().has_value(); }));
            // One more round of events gives a sheet that wrongly comes back the chance to appear
            // before the check.
            QCoreApplication::processEvents();
            EXPECT_EQ(shownSheet(), nullptr);
            EXPECT_FALSE(h->vm->refreshURLSheetTask().has_value());
        } else {
            ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
            EXPECT_EQ(shownSheet()->task().id, failed.id);
            ASSERT_TRUE(h->vm->refreshURLSheetTask().has_value());
            EXPECT_FALSE(h->vm->awaitingSourceRefreshTask().has_value());
            // The sheet that came back closes as any other.
            QTest::mouseClick(shownSheet()->cancelButton(), Qt::LeftButton);
            ASSERT_TRUE(pumpUntil([&] { return shownSheet() == nullptr && !h->vm->refreshURLSheetTask(); }));
        }
        TearDown();
    }
}

// Return in the link field ends the typing: nothing is applied and the sheet stays.
TEST_F(RefreshURLSheetTest, ReturnInTheLinkFieldOnlyEndsTheEdit) {
    DownloadTaskRecord failed = ViewModelHarness::task(DownloadStatus::failed, "broken.iso", test::makeTempDir("rf"));
    failed.urlString = "https://old.example/broken.iso";
    make({failed});
    h->vm->openRefreshURLSheet(failed);
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    RefreshURLSheetView* sheet = shownSheet();
    bool applied = false;
    // A dialog's default button is triggered through click(), which emits clicked, so this catches
    // Return reaching Apply that way as well as a mouse click.
    QObject::connect(sheet->applyButton(), &QAbstractButton::clicked, sheet, [&applied] { applied = true; });
    sheet->urlField()->setFocus();
    QTest::keyClicks(sheet->urlField(), "x");
    // Key_Return is the main key and Key_Enter the one on the keypad; Qt reports them as different
    // keys.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) QTest::keyClick(sheet->urlField(), key);
    QCoreApplication::processEvents();
    EXPECT_FALSE(applied);
    EXPECT_EQ(shownSheet(), sheet);
    // The typed x may live in the field, but the stored link must not have changed.
    EXPECT_EQ(h->coordinator->task(failed.id)->urlString, "https://old.example/broken.iso");
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() == nullptr; }));
}

}  // namespace
}  // namespace fetchwell
