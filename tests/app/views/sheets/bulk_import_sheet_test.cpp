#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <sys/stat.h>

#include "app/views/downloads/DownloadTaskListModel.h"
#include "app/views/downloads/DownloadTaskListView.h"
#include "app/views/sheets/BulkImportSheetView.h"
#include "app/views/workspace/CentreColumnView.h"
#include "app/views/workspace/MainFetchWorkspaceView.h"
#include "app/views/workspace/TopToolbarView.h"
#include "app/views/sheets/PlaylistBatchSheetView.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "tests/app/views/ViewsTestSupport.h"

namespace fetchwell {
namespace {

using test::pumpUntil;
using test::ViewModelHarness;
using zanth::ZanthLanguage;

const std::string kHex(64, 'a');

class BulkImportSheetTest : public test::FramedSheetTest<BulkImportSheetView> {
protected:
    void make(ZanthLanguage language = ZanthLanguage::en) { makeFrame({}, language); }
};

TEST_F(BulkImportSheetTest, QueuesTheTickedLinksAndHandsThePlaylistOn) {
    make();
    h->vm->openBulkImportSheet("http://127.0.0.1:9/a.zip\nhttp://127.0.0.1:9/b.zip " + kHex +
                               "\nhttps://www.youtube.com/playlist?list=PL1\n");
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    BulkImportSheetView* sheet = shownSheet();
    EXPECT_EQ(sheet->countLabel()->text().toStdString(), "Detected Links (3 / 3 selected)");
    // A click on the first row unticks it.
    QListView* list = sheet->linkList();
    QCoreApplication::processEvents();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
    EXPECT_EQ(sheet->countLabel()->text().toStdString(), "Detected Links (2 / 3 selected)");
    EXPECT_EQ(sheet->queueButton()->text().toStdString(), "Queue 2 Link(s)");
    QTest::mouseClick(sheet->segmentButton(16), Qt::LeftButton);
    EXPECT_EQ(sheet->form().segmentCount, 16);
    test::saveViewPNG(*sheet, "bulk-import-en");
    QTest::mouseClick(sheet->queueButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return h->coordinator->currentTasks().size() == 1; }));
    const DownloadTaskRecord task = h->coordinator->currentTasks().front();
    EXPECT_EQ(task.urlString, "http://127.0.0.1:9/b.zip");
    ASSERT_TRUE(pumpUntil([&] { return !h->vm->showingBulkImportSheet(); }));
    EXPECT_TRUE(pumpUntil([&] { return h->vm->playlistInitialURL() == "https://www.youtube.com/playlist?list=PL1"; }));
    // Every job of the queueing has reported back and the coordinator's list is the view model's.
    ASSERT_TRUE(h->settle());
    ASSERT_TRUE(test::drainMainQueue());
    EXPECT_EQ(h->coordinator->currentTasks().size(), 1u) << "the playlist was not queued as one media task";
}

// A long list queued with the Queue button goes into the window's list batch by batch, each batch
// put in at the top as the list shows it: the rows touched are the list's own links, not the tasks
// already listed again at every batch, however many batches the list took.
TEST_F(BulkImportSheetTest, AListsBatchesTouchOnlyTheirOwnRowsInTheWindowsList) {
    ViewModelHarness::Config config;
    config.customizeCoordinator = [](DownloadCoordinator::Options& options) {
        options.enqueueFirstBatchLinks = 3;
        options.enqueueBatchLinks = 25;
        options.enqueueBatchMostLinks = 25;
        options.enqueueBatchYield = std::chrono::milliseconds(0);
    };
    makeFrame(std::move(config));
    std::vector<DownloadTaskRecord> before;
    for (int i = 0; i < 400; ++i) before.push_back(h->task(DownloadStatus::paused, "before-" + std::to_string(i)));
    h->showTasks(before);
    const DownloadTaskListModel& rows = frame->centreColumn()->taskList()->taskModel();
    ASSERT_TRUE(pumpUntil([&] { return rows.rowCount() == 400; }));
    const std::size_t touchedBefore = rows.rowsTouched();

    std::string text;
    for (int i = 0; i < 103; ++i) text += "http://127.0.0.1:9/list/" + std::to_string(i) + ".bin\n";
    h->vm->openBulkImportSheet(text);
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr && shownSheet()->form().parsedLinks.size() == 103; }));
    QTest::mouseClick(shownSheet()->queueButton(), Qt::LeftButton);
    ASSERT_TRUE(h->waitForToast("Queued 103 link(s) from Bulk Import"));
    ASSERT_TRUE(pumpUntil([&] { return rows.rowCount() == 503; }));
    EXPECT_EQ(rows.rowsTouched() - touchedBefore, 103u);
    // Newest first, as the view model lists them.
    const std::vector<SharedTaskRecord>& shown = h->vm->shownTaskRecords();
    ASSERT_EQ(shown.size(), 503u);
    for (int row : {0, 102, 103, 502}) EXPECT_EQ(rows.idAt(row), shown[static_cast<std::size_t>(row)]->id);
    EXPECT_EQ(shown.front()->urlString, "http://127.0.0.1:9/list/102.bin");
    EXPECT_EQ(shown[102]->urlString, "http://127.0.0.1:9/list/0.bin");
    EXPECT_EQ(h->vm->taskTotals().taskCount, 503);
    EXPECT_EQ(h->vm->taskTotals().withStatus(DownloadStatus::queued), 103);
}

// Over the smallest window, with a long link, sixteen segments and a digest on every row, each
// row fits the list's width (the link elided in its middle): no sideways scrolling, nothing cut.
TEST_F(BulkImportSheetTest, RowsFitTheListWidthInBothLanguages) {
    for (ZanthLanguage language : {ZanthLanguage::en, ZanthLanguage::tr}) {
        SCOPED_TRACE(std::string(language.rawValue()));
        make(language);
        frame->resize(1020, 650);
        std::string text;
        for (int i = 1; i <= 3; ++i) {
            text += "https://downloads.example.com/releases/2024/stable/amd64/a-long-installer-name-" +
                    std::to_string(i) + "-x86_64.AppImage " + kHex + "\n";
        }
        h->vm->openBulkImportSheet(text);
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
        BulkImportSheetView* sheet = shownSheet();
        QTest::mouseClick(sheet->segmentButton(16), Qt::LeftButton);
        QListView* list = sheet->linkList();
        ASSERT_TRUE(pumpUntil([&] { return list->model()->rowCount() == 3; }));
        test::settleLayout();
        test::saveViewPNG(*sheet, "bulk-import-long-links-" + std::string(language.rawValue()));
        EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
        EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0) << "the rows are wider than the list";
        for (int row = 0; row < 3; ++row) {
            const QRect shown = list->visualRect(list->model()->index(row, 0));
            EXPECT_TRUE(list->viewport()->rect().contains(shown)) << "row " << row << " is cut";
        }
        frame.reset();
        h.reset();
    }
}

TEST_F(BulkImportSheetTest, EmptyTextCancelAndATooLargeFile) {
    make(ZanthLanguage::tr);
    h->vm->openBulkImportSheet("");
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    BulkImportSheetView* sheet = shownSheet();
    EXPECT_FALSE(sheet->queueButton()->isEnabled());
    EXPECT_FALSE(sheet->linkList()->isVisible()) << "the hint stands in for the list";
    test::saveViewPNG(*sheet, "bulk-import-empty-tr");
    QTest::keyClicks(sheet->editor(), "x https://e.example/a.zip y");
    ASSERT_TRUE(pumpUntil([&] { return sheet->queueButton()->isEnabled(); }));
    EXPECT_EQ(sheet->queueButton()->text().toStdString(), "1 Bağlantıyı Kuyruğa Ekle");

    const auto big = test::makeTempDir("bulk-big") / "big.txt";
    std::ofstream(big) << "https://e.example/in-a-big-file.zip\n";
    std::filesystem::resize_file(big, kBulkTextFileLimit + 1);  // sparse: fills no disk
    sheet->loadTextFile(big);
    ASSERT_TRUE(pumpUntil([&] { return h->vm->toastMessage().has_value(); }));
    EXPECT_TRUE(h->vm->toastIsError());
    EXPECT_EQ(h->vm->toastMessage(), "Dosya 16 MiB'tan büyük olduğu için yüklenmedi.");
    EXPECT_EQ(sheet->form().parsedLinks.size(), 1u) << "the text stays";

    // The file dialog's file types read Turkish too.
    QStringList fileTypes;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            fileTypes = dialog->nameFilters();
            dialog->reject();
        }
    });
    poll.start(10);
    sheet->loadTextFile();
    poll.stop();
    EXPECT_EQ(fileTypes,
              (QStringList{"Metin (*.txt *.m3u *.m3u8 *.csv *.list)", QString::fromUtf8("Tüm dosyalar (*)")}));

    const auto list = test::makeTempDir("bulk-list") / "list.m3u";
    std::ofstream(list) << "#EXTM3U\nhttps://e.example/1.mp3\nhttps://e.example/2.mp3\n";
    sheet->loadTextFile(list);
    ASSERT_TRUE(pumpUntil([&] { return sheet->form().parsedLinks.size() == 2; }));

    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return !h->vm->showingBulkImportSheet(); }));
    EXPECT_TRUE(h->coordinator->currentTasks().empty());
}

// Every ticked link is handled: the file is queued and each ticked playlist gets the playlist
// sheet in turn, so the count on the button is what happens.
TEST_F(BulkImportSheetTest, EveryTickedPlaylistIsOfferedInTurn) {
    make();
    h->vm->openBulkImportSheet(
        "http://127.0.0.1:9/a.zip\nhttps://www.youtube.com/playlist?list=PL1\n"
        "https://www.youtube.com/playlist?list=PL2\nhttps://www.youtube.com/playlist?list=PLskip\n"
        "https://www.youtube.com/playlist?list=PL3\n");
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    BulkImportSheetView* sheet = shownSheet();
    QListView* list = sheet->linkList();
    QCoreApplication::processEvents();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(3, 0)).center());
    EXPECT_EQ(sheet->queueButton()->text().toStdString(), "Queue 4 Link(s)");
    test::saveViewPNG(*sheet, "bulk-import-playlists-en");
    QTest::mouseClick(sheet->queueButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return h->coordinator->currentTasks().size() == 1; }));

    auto playlistSheet = [&]() -> PlaylistBatchSheetView* {
        for (auto* shown : frame->findChildren<PlaylistBatchSheetView*>()) {
            if (shown->isVisible()) return shown;
        }
        return nullptr;
    };
    for (const char* offered : {"PL1", "PL2", "PL3"}) {
        SCOPED_TRACE(offered);
        ASSERT_TRUE(pumpUntil([&] {
            return playlistSheet() && playlistSheet()->urlField()->text().endsWith(QString("list=") + offered);
        }));
        QTest::mouseClick(playlistSheet()->cancelButton(), Qt::LeftButton);
        ASSERT_TRUE(pumpUntil([&] { return playlistSheet() == nullptr; }));
    }
    // A next link would be opened from the event loop once the sheet closed, and its sheet
    // presented from the event loop after that: both turns have run here.
    ASSERT_TRUE(test::drainMainQueue());
    ASSERT_TRUE(test::drainMainQueue());
    EXPECT_EQ(playlistSheet(), nullptr) << "the unticked playlist is not offered";
    EXPECT_FALSE(h->vm->showingPlaylistSheet());
    EXPECT_EQ(h->vm->pendingPlaylistCount(), 0u);
    EXPECT_EQ(h->coordinator->currentTasks().size(), 1u);
}

// Links that arrive while the sheet is open join its text, and the toast says so truly.
TEST_F(BulkImportSheetTest, LinksThatArriveWhileOpenJoinTheText) {
    make();
    h->vm->openBulkImportSheet("http://127.0.0.1:9/a.zip");
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    BulkImportSheetView* sheet = shownSheet();
    h->vm->handleDroppedContent({"http://127.0.0.1:9/b.zip", "http://127.0.0.1:9/c.zip"}, {});
    ASSERT_TRUE(pumpUntil([&] { return sheet->form().parsedLinks.size() == 3; }));
    EXPECT_EQ(shownSheet(), sheet) << "the same sheet, with what was typed kept";
    EXPECT_EQ(sheet->editor()->toPlainText().toStdString(),
              "http://127.0.0.1:9/a.zip\nhttp://127.0.0.1:9/b.zip\nhttp://127.0.0.1:9/c.zip\n");
    h->vm->handleDroppedContent({"http://127.0.0.1:9/d.zip"}, {});
    ASSERT_TRUE(pumpUntil([&] { return sheet->form().parsedLinks.size() == 4; }));
    EXPECT_EQ(h->vm->toastMessage(), "Detected 1 dropped link(s) — ready for Bulk Import!");
    EXPECT_EQ(sheet->countLabel()->text().toStdString(), "Detected Links (4 / 4 selected)");
    ASSERT_TRUE(h->settle());
    ASSERT_TRUE(test::drainMainQueue());
    EXPECT_TRUE(h->coordinator->currentTasks().empty()) << "the dropped link waits in the sheet";
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return !h->vm->showingBulkImportSheet(); }));
}

// A list long enough to be laid out off the window's thread: the editor is read-only until it
// holds the text whole, every link is listed ticked, and a link arriving meanwhile joins after it.
TEST_F(BulkImportSheetTest, ALongListIsShownWholeAndALinkArrivingMeanwhileJoinsAfterIt) {
    make();
    std::string text;
    for (int i = 0; i < 10'000; ++i) text += "http://127.0.0.1:9/" + std::to_string(i) + ".bin\n";
    ASSERT_GT(text.size(), std::size_t{256} << 10);
    h->vm->openBulkImportSheet(text);
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    BulkImportSheetView* sheet = shownSheet();
    EXPECT_TRUE(sheet->editor()->isReadOnly()) << "typing into a text about to be replaced";
    h->vm->handleDroppedContent({"http://127.0.0.1:9/late.bin"}, {});
    ASSERT_TRUE(pumpUntil([&] { return sheet->form().parsedLinks.size() == 10'001; }));
    ASSERT_TRUE(pumpUntil([&] { return !sheet->editor()->isReadOnly(); }));
    EXPECT_EQ(sheet->editor()->toPlainText().toStdString(), text + "http://127.0.0.1:9/late.bin\n");
    EXPECT_EQ(sheet->form().parsedLinks.front().urlString, "http://127.0.0.1:9/0.bin");
    EXPECT_EQ(sheet->form().parsedLinks.back().urlString, "http://127.0.0.1:9/late.bin");
    EXPECT_EQ(sheet->countLabel()->text().toStdString(), "Detected Links (10001 / 10001 selected)");
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return !h->vm->showingBulkImportSheet(); }));
}

// The list follows the typing a moment later; Queue pressed before it did queues what the text
// says now.
TEST_F(BulkImportSheetTest, QueueRightAfterTypingQueuesTheTextAsTyped) {
    make();
    h->vm->openBulkImportSheet("http://127.0.0.1:9/a.zip\n");
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    BulkImportSheetView* sheet = shownSheet();
    sheet->editor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(sheet->editor(), "http://127.0.0.1:9/b.zip");
    QTest::mouseClick(sheet->queueButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return h->coordinator->currentTasks().size() == 2; }));
    ASSERT_TRUE(pumpUntil([&] { return !h->vm->showingBulkImportSheet(); }));
}

// A link typed into the sheet right after it opens, or after Paste Clipboard, starts a line of its
// own: it never joins a line of the clipboard's into a made-up link. Ctrl+N (the New Download
// command) with several links on the clipboard opens this sheet with them.
TEST_F(BulkImportSheetTest, ATypedLinkNeverJoinsTheClipboardsText) {
    enum class Opened { newDownloadCommand, pasteButton };
    struct Case {
        const char* name;
        Opened opened;
        std::string clipboard;
        std::vector<std::string> links;
        ZanthLanguage language = ZanthLanguage::en;
    };
    const std::string typed = "https://e.example/big60.bin";
    const std::vector<Case> cases{
        {"several links",
         Opened::newDownloadCommand,
         "see https://x.example/a.zip\nhttps://x.example/b.zip",
         {"https://x.example/a.zip", "https://x.example/b.zip", typed}},
        {"several links ending with a line break",
         Opened::newDownloadCommand,
         "https://x.example/a.zip\nhttps://x.example/b.zip\n",
         {"https://x.example/a.zip", "https://x.example/b.zip", typed},
         ZanthLanguage::tr},
        {"one link",
         Opened::pasteButton,
         "https://x.example/a.zip",
         {"https://x.example/a.zip", typed},
         ZanthLanguage::tr},
        {"empty clipboard", Opened::pasteButton, "", {typed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.language);
        frame->show();
        if (c.opened == Opened::newDownloadCommand) {
            h->clipboard->simulateCopy(c.clipboard);
            auto* toolbar = frame->findChild<TopToolbarView*>();
            ASSERT_NE(toolbar, nullptr);
            QTest::mouseClick(toolbar->newDownloadButton(), Qt::LeftButton);
        } else {
            QApplication::clipboard()->setText(QString::fromStdString(c.clipboard));
            h->vm->openBulkImportSheet("");
        }
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
        BulkImportSheetView* sheet = shownSheet();
        if (c.opened == Opened::pasteButton) QTest::mouseClick(sheet->pasteButton(), Qt::LeftButton);
        sheet->editor()->setFocus();
        QTest::keyClicks(sheet->editor(), QString::fromStdString(typed));
        ASSERT_TRUE(pumpUntil([&] { return !sheet->form().parsePending(); }));
        std::vector<std::string> links;
        for (const BulkParsedLink& link : sheet->form().parsedLinks) links.push_back(link.urlString);
        EXPECT_EQ(links, c.links);
        EXPECT_EQ(sheet->form().selectedCount(), c.links.size());
        // The clipboard's text stands as it was, the typed link on the line after it.
        std::string expected = c.clipboard;
        if (!expected.empty() && expected.back() != '\n') expected += '\n';
        EXPECT_EQ(sheet->editor()->toPlainText().toStdString(), expected + typed);
        if (c.opened == Opened::newDownloadCommand) {
            test::saveViewPNG(*sheet, std::string("bulk-import-typed-after-clipboard-") +
                                          (c.language == ZanthLanguage::tr ? "tr" : "en"));
        }
        QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        ASSERT_TRUE(pumpUntil([&] { return !h->vm->showingBulkImportSheet(); }));
        frame.reset();
        h.reset();
    }
}

}  // namespace
}  // namespace fetchwell
