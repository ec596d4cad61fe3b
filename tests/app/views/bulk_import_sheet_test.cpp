/*
 * Checks the bulk import from pasted text to queued downloads, at two levels. The form tests need
 * no widget: they feed text to BulkImportFormState, read back its links, ticks, badges and
 * submission, and call the text and file helpers directly. The sheet tests go through the whole
 * frame: the view model opens the sheet, mouse and key events act on it, and the result is read
 * from the coordinator's tasks and the view model's state. Those effects may arrive later, so
 * these tests pump the event loop until a condition holds before they go on.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QTest>

#include <fstream>
#include <sys/stat.h>

#include "app/views/BulkImportSheetForm.h"
#include "app/views/BulkImportSheetView.h"
#include "app/views/MainFetchWorkspaceView.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "tests/app/views/ViewsTestSupport.h"

namespace fetchwell {
namespace {

using test::pumpUntil;
using test::ViewModelHarness;
using zanth::ZanthLanguage;

// 64 hex digits, the length of a written SHA-256, so a line's checksum can be told from other
// words.
const std::string kHex(64, 'a');

// Keeps the order of the links, so comparing the result with a list checks order as well as
// content.
std::vector<std::string> ids(const std::vector<BulkParsedLink>& links) {
    std::vector<std::string> out;
    for (const BulkParsedLink& link : links) out.push_back(link.id);
    return out;
}

TEST(BulkImportFormTest, ReparseKeepsTheUsersTicks) {
    BulkImportFormState form =
        BulkImportFormState::make(2, "/tmp/dl", "https://a.example/1.zip\nhttps://a.example/2.zip\n");
    ASSERT_EQ(form.parsedLinks.size(), 2u);
    EXPECT_EQ(form.selectedLinks().size(), 2u) << "every link arrives ticked";
    // Ticks are addressed by the link's URL, not by its row, which lets them survive a reparse
    // that moves rows.
    form.toggle("https://a.example/1.zip");
    form.replaceText(form.rawText + "https://a.example/3.zip https://a.example/3.zip\n");
    EXPECT_EQ(ids(form.selectedLinks()),
              (std::vector<std::string>{"https://a.example/2.zip", "https://a.example/3.zip"}))
        << "the unticked link stays unticked, the new one arrives ticked, a repeat is one row";
    // The unticked state of 1.zip lasts only while the link is in the text. This step drops the
    // link, so the next one, which brings it back, finds three ticked links instead of two.
    form.replaceText("https://a.example/2.zip\nhttps://a.example/3.zip\n");
    form.replaceText("https://a.example/1.zip\nhttps://a.example/2.zip\nhttps://a.example/3.zip\n");
    EXPECT_EQ(form.selectedLinks().size(), 3u) << "a link typed back after removal is new again";
    form.selectNone();
    EXPECT_TRUE(form.selectedLinks().empty());
    form.selectAll();
    EXPECT_EQ(form.selectedLinks().size(), 3u);

    EXPECT_TRUE(BulkImportFormState::make(8, "/tmp", "").parsedLinks.empty());
    // Bad input: NUL bytes, a line separator and trailing punctuation leave clean links.
    const std::string messy = std::string("see https://b.example/x.zip, and\0https://b.example/y.zip.", 58) +
                              "\xE2\x80\xA8https://b.example/z.zip\xFF";
    // The explicit length 58 keeps the bytes after the embedded NUL, where a plain C string would
    // end at "and". It also takes in the literal's own terminator, so a second NUL follows the
    // full stop after y.zip.
    for (const BulkParsedLink& link : BulkImportFormState::make(8, "/tmp", messy).parsedLinks) {
        EXPECT_EQ(link.urlString.find('\0'), std::string::npos);
        EXPECT_NE(link.urlString.back(), '.');
        EXPECT_NE(link.urlString.back(), ',');
    }
}

TEST(BulkImportFormTest, BadgesCountsAndSubmission) {
    BulkImportFormState form = BulkImportFormState::make(
        2, "/home/u/Downloads/",
        "https://c.example/a.iso " + kHex + "\nhttps://c.example/b.iso https://c.example/c.iso " + kHex +
            "\nhttps://www.youtube.com/watch?v=abc\nhttps://www.youtube.com/playlist?list=PL1\n"
            "https://www.youtube.com/playlist?list=PL2\n");
    ASSERT_EQ(form.parsedLinks.size(), 6u);
    // A checksum belongs to a link only when the line holds exactly one. The second line has b.iso
    // and c.iso before its checksum, and nothing says which is meant.
    EXPECT_EQ(form.parsedLinks[0].expectedSHA256, kHex) << "one link on the line: its checksum";
    EXPECT_FALSE(form.parsedLinks[1].expectedSHA256) << "two links on the line: neither";
    EXPECT_FALSE(form.parsedLinks[2].expectedSHA256);
    EXPECT_EQ(form.badgeLabel(form.parsedLinks[0]), "2× HTTP") << "a count outside the presets stays";
    form.segmentCount = 8;
    EXPECT_EQ(form.badgeLabel(form.parsedLinks[0]), "8× HTTP");
    EXPECT_EQ(form.badgeLabel(form.parsedLinks[3]), "Media");
    EXPECT_EQ(form.badgeLabel(form.parsedLinks[4]), "Playlist");

    // Playlists do not become one media task: the first goes on to the playlist sheet.
    const auto submission = form.submission();
    // Six links less the two playlists leave four: three files and the single video. Only the
    // first playlist, at index 4, is handed on.
    EXPECT_EQ(submission.links.size(), 4u);
    for (const BulkParsedLink& link : submission.links) EXPECT_FALSE(link.isPlaylist);
    EXPECT_EQ(submission.playlistURL, form.parsedLinks[4].urlString);

    EXPECT_EQ(bulkCountText(3, 6, ZanthLanguage::en), "Detected Links (3 / 6 selected)");
    EXPECT_EQ(bulkCountText(3, 6, ZanthLanguage::tr), "Algılanan Bağlantılar (3 / 6 seçili)");
    EXPECT_EQ(bulkQueueButtonText(0, ZanthLanguage::en), "Queue 0 Link(s)");
    EXPECT_EQ(bulkQueueButtonText(12, ZanthLanguage::tr), "12 Bağlantıyı Kuyruğa Ekle");
    // The trailing slash must not yield an empty name. The root has no last component, so it is
    // shown whole.
    EXPECT_EQ(bulkFolderButtonTitle("/home/u/Downloads/"), "Downloads ▾");
    EXPECT_EQ(bulkFolderButtonTitle("/"), "/ ▾");
}

TEST(BulkImportFormTest, TextFilesAreReadWithinTheLimit) {
    const auto dir = test::makeTempDir("bulk-files");
    // The temporary stream closes at the end of its statement, so the bytes are on file before the
    // path is returned to the reader.
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    };
    const BulkTextFileRead ok = readBulkTextFile(write("list.txt", "https://d.example/a.zip\n"));
    EXPECT_EQ(ok.outcome, BulkTextFileRead::Outcome::text);
    EXPECT_EQ(ok.text, "https://d.example/a.zip\n");
    // 65 bytes is one over the limit passed here. The next file has only 20, so its outcome comes
    // from the invalid UTF-8 and not from its size.
    EXPECT_EQ(readBulkTextFile(write("big.txt", std::string(65, 'x')), 64).outcome,
              BulkTextFileRead::Outcome::tooLarge);
    EXPECT_EQ(readBulkTextFile(write("bad.txt", "https://d.example/\xFF\xFE"), 64).outcome,
              BulkTextFileRead::Outcome::unreadable);
    EXPECT_EQ(readBulkTextFile(dir).outcome, BulkTextFileRead::Outcome::notAFile);
    // An ordinary open of a pipe for reading waits for a writer, and none ever comes here. A
    // reader that opened first and checked the file type later would hang the test.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(readBulkTextFile(dir / "fifo").outcome, BulkTextFileRead::Outcome::notAFile) << "never blocks";
}

class BulkImportSheetTest : public test::FramedSheetTest<BulkImportSheetView> {
protected:
    // Call this first in each test: the frame and harness do not exist before it, and shownSheet()
    // reads the frame.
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
    // Lets the list lay out its rows first, as the click position is taken from the first row's
    // rectangle.
    QCoreApplication::processEvents();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
    EXPECT_EQ(sheet->countLabel()->text().toStdString(), "Detected Links (2 / 3 selected)");
    // The button counts ticked rows, so b.zip and the playlist make 2, though only b.zip becomes a
    // task.
    EXPECT_EQ(sheet->queueButton()->text().toStdString(), "Queue 2 Link(s)");
    QTest::mouseClick(sheet->segmentButton(16), Qt::LeftButton);
    EXPECT_EQ(sheet->form().segmentCount, 16);
    // Saved before the queue click, which closes the sheet.
    test::saveViewPNG(*sheet, "bulk-import-en");
    QTest::mouseClick(sheet->queueButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return h->coordinator->currentTasks().size() == 1; }));
    const DownloadTaskRecord task = h->coordinator->currentTasks().front();
    EXPECT_EQ(task.urlString, "http://127.0.0.1:9/b.zip");
    ASSERT_TRUE(pumpUntil([&] { return !h->vm->showingBulkImportSheet(); }));
    EXPECT_TRUE(pumpUntil([&] { return h->vm->playlistInitialURL() == "https://www.youtube.com/playlist?list=PL1"; }));
    // The wait above ends as soon as one task exists. Running on for a while gives a wrongly
    // queued second task time to show up before the count is read again.
    test::pumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(h->coordinator->currentTasks().size(), 1u) << "the playlist was not queued as one media task";
}

TEST_F(BulkImportSheetTest, EmptyTextCancelAndATooLargeFile) {
    make(ZanthLanguage::tr);
    h->vm->openBulkImportSheet("");
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    BulkImportSheetView* sheet = shownSheet();
    EXPECT_FALSE(sheet->queueButton()->isEnabled());
    EXPECT_FALSE(sheet->linkList()->isVisible()) << "the hint stands in for the list";
    test::saveViewPNG(*sheet, "bulk-import-empty-tr");
    // The words around the address yield no rows, so one link is found and the button is enabled.
    QTest::keyClicks(sheet->editor(), "x https://e.example/a.zip y");
    EXPECT_TRUE(sheet->queueButton()->isEnabled());
    EXPECT_EQ(sheet->queueButton()->text().toStdString(), "1 Bağlantıyı Kuyruğa Ekle");

    const auto big = test::makeTempDir("bulk-big") / "big.txt";
    // One byte over the limit, the smallest size that must be refused.
    std::ofstream(big) << std::string(kBulkTextFileLimit + 1, 'x');
    sheet->loadTextFile(big);
    ASSERT_TRUE(pumpUntil([&] { return h->vm->toastMessage().has_value(); }));
    EXPECT_TRUE(h->vm->toastIsError());
    EXPECT_EQ(sheet->form().parsedLinks.size(), 1u) << "the text stays";

    const auto list = test::makeTempDir("bulk-list") / "list.m3u";
    std::ofstream(list) << "#EXTM3U\nhttps://e.example/1.mp3\nhttps://e.example/2.mp3\n";
    sheet->loadTextFile(list);
    // Two links, not three: a loaded file replaces the typed text, and the #EXTM3U line gives no
    // link.
    ASSERT_TRUE(pumpUntil([&] { return sheet->form().parsedLinks.size() == 2; }));

    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return !h->vm->showingBulkImportSheet(); }));
    // Both links were still ticked when the sheet was cancelled, so an empty task list shows that
    // cancelling queues nothing.
    EXPECT_TRUE(h->coordinator->currentTasks().empty());
}

}  // namespace
}  // namespace fetchwell
