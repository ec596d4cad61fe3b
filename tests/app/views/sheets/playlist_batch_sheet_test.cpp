/*
 * Drives the playlist batch sheet through its widgets, with a small shell script playing the part
 * of yt-dlp: it prints a fixed JSON list, or fails with a fixed error. The fixture writes the
 * script and builds the frame; a test then opens the sheet through the view model, waits for the
 * scan to leave a result or an error in the form, and checks texts, button states and geometry.
 * Tests that run in both languages close the sheet and call TearDown before they build the next
 * frame, since the fixture is shared between passes.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QTest>

#include "app/views/workspace/MainFetchWorkspaceView.h"
#include "app/views/sheets/PlaylistBatchSheetView.h"
#include "app/views/parts/WorkspaceParts.h"
#include "core/model/SmartFolderRouter.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "tests/app/views/ViewsTestSupport.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

using test::pumpUntil;
using test::ViewModelHarness;
using zanth::ZanthLanguage;

// The scripts below ignore their arguments, so this link does not decide which entries a scan
// returns; the JSON written by the fixture does.
constexpr const char* kList = "https://www.youtube.com/playlist?list=PL1";

class PlaylistBatchSheetTest : public test::FramedSheetTest<PlaylistBatchSheetView> {
protected:
    // With the tool, a scan yields two entries of 600 and 65 seconds, and the first test's
    // expected texts are worked out from them. Without it, both tool paths in the config keep
    // their defaults. Change the JSON and those expectations have to change too.
    void make(bool withTool) {
        ViewModelHarness::Config config;
        if (withTool) {
            const auto dir = test::makeTempDir("fake-ytdlp");
            test::writeFile(dir / "list.json",
                            R"({"title":"Course: Part 1/2","uploader":"Teacher","entries":[{"id":"a",)"
                            R"("url":"https://www.youtube.com/watch?v=a","title":"First","duration":600},)"
                            R"({"id":"b","url":"https://www.youtube.com/watch?v=b","title":"Second","duration":65}]})");
            // The script prints the same file whatever options it is called with. Single quotes
            // keep a path with spaces in one piece for the shell.
            const auto tool = test::writeScript(dir / "yt-dlp", "cat '" + (dir / "list.json").string() + "'\n");
            config.ytDlp = tool;
            config.tools.ytDlpPath = tool.string();
        }
        makeFrame(std::move(config));
    }

    // A list long enough to scroll, each entry ten and a half minutes long.
    void makeLong(ZanthLanguage language) {
        ViewModelHarness::Config config;
        const auto dir = test::makeTempDir("fake-ytdlp-long");
        std::string entries;
        // Builds the ids v1 to v30. The comma goes before each entry except the first, because
        // JSON allows none after the last one. 630 seconds gives a row duration of 10:30.
        for (int i = 1; i <= 30; ++i) {
            if (i > 1) entries += ",";
            const std::string id = "v" + std::to_string(i);
            entries += R"({"id":")" + id + R"(","url":"https://www.youtube.com/watch?v=)" + id +
                       R"(","title":"Lesson )" + std::to_string(i) +
                       R"(: a rather long title about harbours","duration":630})";
        }
        test::writeFile(dir / "list.json", R"({"title":"Harbours","entries":[)" + entries + "]}");
        const auto tool = test::writeScript(dir / "yt-dlp", "cat '" + (dir / "list.json").string() + "'\n");
        config.ytDlp = tool;
        config.tools.ytDlpPath = tool.string();
        makeFrame(std::move(config), language);
    }
};

TEST_F(PlaylistBatchSheetTest, ScansByItselfAndQueuesTheBatch) {
    make(true);
    // The sheet is opened only once the view model reports the tool as available, so the scan can
    // start without a click on the scan button.
    ASSERT_TRUE(pumpUntil([&] { return h->vm->ytDlpAvailable(); }));
    h->vm->openPlaylistSheet(std::string(kList));
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    PlaylistBatchSheetView* sheet = shownSheet();
    // The scan ends some time after the sheet appears. Until playlistInfo is filled there are no
    // rows or summary texts to compare.
    ASSERT_TRUE(pumpUntil([&] { return sheet->form().playlistInfo.has_value(); }));
    EXPECT_EQ(sheet->checklist()->model()->rowCount(), 2);
    EXPECT_TRUE(sheet->queueButton()->isEnabled());
    EXPECT_EQ(sheet->queueButton()->text().toStdString(), "Queue 2 Video(s)");
    // The title is read from the tooltip, not from the label's text, so the check does not depend
    // on how much of it the label displays.
    EXPECT_EQ(sheet->summaryTitle()->toolTip().toStdString(), "Course: Part 1/2");
    EXPECT_EQ(sheet->summaryUploader()->text().toStdString(), "Teacher");
    EXPECT_EQ(sheet->summaryCount()->text().toStdString(), "2 videos");
    // 600 + 65 = 665 seconds, which is 11 minutes and 5 seconds.
    EXPECT_EQ(sheet->summaryDuration()->text().toStdString(), "11:05");
    EXPECT_EQ(sheet->selectionBadge()->text().toStdString(), "2 selected");
    for (QLabel* detail : {sheet->summaryUploader(), sheet->summaryCount(), sheet->summaryDuration()}) {
        EXPECT_TRUE(detail->isVisible());
        // Each detail follows its symbol.
        ASSERT_NE(detail->parentWidget()->findChild<QLabel*>("sheetSymbol"), nullptr);
        EXPECT_FALSE(detail->parentWidget()->findChild<QLabel*>("sheetSymbol")->pixmap().isNull());
    }
    // The colon and the slash of "Course: Part 1/2" each become an underscore. A slash left in
    // place would split the name into two folder levels.
    const std::string folder = "Videos/Course_ Part 1_2";
    // fullText gives the whole path even where the label shortens it on screen, so the result does
    // not hang on the sheet's width.
    EXPECT_EQ(static_cast<ElidedLabel*>(sheet->batchFolderLabel())->fullText().toStdString(), folder);
    // Another link in the field: the ticks of the list on screen still queue. (The link given
    // comes selected: typing at its end changes it.)
    sheet->urlField()->end(false);
    QTest::keyClicks(sheet->urlField(), "x");
    EXPECT_TRUE(sheet->queueButton()->isEnabled());
    // Removes the "x" again, so the field holds the original link when the batch is queued.
    QTest::keyClick(sheet->urlField(), Qt::Key_Backspace);
    EXPECT_TRUE(sheet->queueButton()->isEnabled());
    QCoreApplication::processEvents();
    test::saveViewPNG(*sheet, "playlist-batch-en");
    QTest::mouseClick(sheet->queueButton(), Qt::LeftButton);
    // Queueing is checked in two steps: the sheet closes first, then the coordinator holds one
    // task for each of the two ticked entries.
    ASSERT_TRUE(pumpUntil([&] { return !h->vm->showingPlaylistSheet(); }));
    ASSERT_TRUE(pumpUntil([&] { return h->coordinator->currentTasks().size() == 2; }));
}

// The options card names each control, holds the save folder, and the durations at the rows'
// end are whole on the first fill, with no sideways scrolling.
TEST_F(PlaylistBatchSheetTest, OptionsCardHeadingsAndWholeDurations) {
    struct Case {
        ZanthLanguage language;
        std::vector<std::string> headings;
    };
    // Each language runs the whole sequence on a frame of its own. The headings are compared as
    // exact text, so rewording one in the interface means changing it here.
    for (const Case& c : {Case{ZanthLanguage::en, {"Quality / Format", "Subtitle Languages", "Save Folder"}},
                          Case{ZanthLanguage::tr, {"Kalite / Format", "Altyazı Dilleri", "Kayıt Klasörü"}}}) {
        SCOPED_TRACE(c.headings.front());
        makeLong(c.language);
        ASSERT_TRUE(pumpUntil([&] { return h->vm->ytDlpAvailable(); }));
        h->vm->openPlaylistSheet(std::string(kList));
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
        PlaylistBatchSheetView* sheet = shownSheet();
        // Waits for the probe to end as well as for the list, so the layout measured below is that
        // of the finished scan.
        ASSERT_TRUE(pumpUntil([&] { return sheet->form().playlistInfo.has_value() && !sheet->form().isProbing; }));
        QCoreApplication::processEvents();
        QListView* list = sheet->checklist();
        ASSERT_EQ(list->model()->rowCount(), 30);
        EXPECT_TRUE(list->verticalScrollBar()->isVisible());
        EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
        // The rectangle is in viewport coordinates, so a right edge within the viewport's width
        // means the end of the row, where the duration stands, is not cut off.
        EXPECT_LE(list->visualRect(list->model()->index(0, 0)).right(), list->viewport()->width());
        // The heading sits right above its control, inside the same card as the folder button.
        QWidget* folderCard = sheet->folderButton()->parentWidget();
        // A label counts only if its text matches exactly and it is visible. Having the same
        // parent as the folder button is what proves that it sits in the options card.
        for (const std::string& heading : c.headings) {
            QLabel* found = nullptr;
            for (QLabel* label : sheet->findChildren<QLabel*>()) {
                if (label->text().toStdString() == heading && label->isVisible()) found = label;
            }
            ASSERT_NE(found, nullptr) << heading;
            EXPECT_EQ(found->parentWidget(), folderCard) << heading;
        }
        // Both rectangles are mapped to the sheet's coordinates first. The two buttons may have
        // different parents, and their own positions could not be compared.
        const QRect folderPlace(sheet->folderButton()->mapTo(sheet, QPoint()), sheet->folderButton()->size());
        const QRect queuePlace(sheet->queueButton()->mapTo(sheet, QPoint()), sheet->queueButton()->size());
        EXPECT_LT(folderPlace.bottom(), queuePlace.top()) << "the folder button sits in the card, not the footer";
        test::saveViewPNG(*sheet,
                          std::string("playlist-batch-long-") + (c.language == ZanthLanguage::en ? "en" : "tr"));
        sheet->reject();
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() == nullptr; }));
        // Clears this pass's frame before the next one is made. GoogleTest calls TearDown once
        // more after the test body, so it has to bear being run twice.
        TearDown();
    }
}

// With browser cookies on, the options card holds every toggle, every picker and the SponsorBlock
// heading whole, inside the card, in both languages.
TEST_F(PlaylistBatchSheetTest, EveryOptionReadsWholeWithBrowserCookiesOn) {
    for (ZanthLanguage language : {ZanthLanguage::en, ZanthLanguage::tr}) {
        SCOPED_TRACE(language == ZanthLanguage::en ? "en" : "tr");
        make(true);
        h->vm->setLanguage(language);
        ASSERT_TRUE(pumpUntil([&] { return h->vm->ytDlpAvailable(); }));
        h->vm->openPlaylistSheet(std::string(kList));
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
        PlaylistBatchSheetView* sheet = shownSheet();
        ASSERT_TRUE(pumpUntil([&] { return sheet->form().playlistInfo.has_value() && !sheet->form().isProbing; }));
        QWidget* card = sheet->folderButton()->parentWidget();
        // Whether a toggle is enabled is asked when its turn comes, so one that an earlier click
        // has enabled is ticked too. Toggles that stay disabled are left alone.
        for (QCheckBox* toggle : card->findChildren<QCheckBox*>()) {
            if (!toggle->isChecked() && toggle->isEnabled()) QTest::mouseClick(toggle, Qt::LeftButton);
        }
        // The rest of the test is about the layout with cookies on, so it stops here if the clicks
        // did not reach that option.
        ASSERT_TRUE(sheet->form().options.useBrowserCookies);
        test::settleLayout();
        QLabel* heading = nullptr;
        for (QLabel* label : card->findChildren<QLabel*>()) {
            if (label->text() == "SponsorBlock") heading = label;
        }
        ASSERT_NE(heading, nullptr);
        EXPECT_TRUE(heading->isVisible());
        // The heading is added by hand because the loop below collects only visible buttons and
        // combo boxes. Check boxes come in as buttons.
        std::vector<QWidget*> parts{heading};
        for (QWidget* w : card->findChildren<QWidget*>()) {
            if (w->isVisible() && (qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w)))
                parts.push_back(w);
        }
        for (QWidget* part : parts) {
            // The last branch casts to QLabel unchecked, which holds because the heading is the
            // only part that is neither a button nor a combo box. Another kind of widget in the
            // list would need its own branch.
            const QString text = qobject_cast<QAbstractButton*>(part) ? static_cast<QAbstractButton*>(part)->text()
                                 : qobject_cast<QComboBox*>(part)     ? static_cast<QComboBox*>(part)->currentText()
                                                                      : static_cast<QLabel*>(part)->text();
            SCOPED_TRACE(text.toStdString());
            const QRect place(part->mapTo(card, QPoint()), part->size());
            // Takes 6 pixels off the left and right only. In a card 400 pixels wide, a part has to
            // lie between x = 6 and x = 393.
            EXPECT_TRUE(card->rect().adjusted(6, 0, -6, 0).contains(place)) << "inside the card's padding";
            if (auto* combo = qobject_cast<QComboBox*>(part)) {
                // The chosen option and the drop-down arrow both fit.
                EXPECT_GE(combo->width(), combo->fontMetrics().horizontalAdvance(combo->currentText()) + 30);
            } else {
                EXPECT_GE(part->width(), part->sizeHint().width()) << "not squeezed";
            }
        }
        test::saveViewPNG(*sheet,
                          std::string("playlist-batch-cookies-") + (language == ZanthLanguage::en ? "en" : "tr"));
        sheet->reject();
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() == nullptr; }));
        TearDown();
    }
}

// A scan the site refuses shows the error row: the danger triangle, the message and Retry with
// Cookies, in both languages. One that never reached the site says so in words, not the tool's.
TEST_F(PlaylistBatchSheetTest, ARefusedScanShowsTheErrorRowWithItsTriangle) {
    // The name goes into the picture's file name as well as the trace, so it has to be unique and
    // fit for a file name.
    const struct Case {
        const char* name;
        // The shell echoes this text inside double quotes. Single quotes pass through unchanged,
        // but a double quote, dollar sign or backtick would alter the message.
        const char* toolError;
        bool offersCookies;
        const char* en;  // the message shown; empty: the tool's own, after the heading
        const char* tr;
    } cases[] = {
        {"refused", "ERROR: Sign in to confirm you're not a bot. Use --cookies-from-browser", true, "", ""},
        {"unreachable",
         "ERROR: [generic] Unable to download webpage: <urlopen error [Errno -2] Name or service not known> "
         "(caused by URLError(gaierror(-2, 'Name or service not known')))",
         false,
         "Site Could Not Be Reached. The site's name could not be found, or this computer is not connected to a "
         "network. Check that you are online and that the address is right, then retry.",
         "Siteye Ulaşılamadı. Sitenin adı bulunamadı ya da bu bilgisayar bir ağa bağlı değil. Çevrimiçi olduğunuzu "
         "ve adresin doğru olduğunu kontrol edip tekrar deneyin."},
    };
    for (const Case& c : cases)
        for (ZanthLanguage language : {ZanthLanguage::en, ZanthLanguage::tr}) {
            SCOPED_TRACE(std::string(c.name) + (language == ZanthLanguage::en ? " en" : " tr"));
            ViewModelHarness::Config config;
            const auto dir = test::makeTempDir("fake-ytdlp-refused");
            const auto tool =
                test::writeScript(dir / "yt-dlp", "echo \"" + std::string(c.toolError) + "\" >&2\nexit 1\n");
            config.ytDlp = tool;
            config.tools.ytDlpPath = tool.string();
            makeFrame(std::move(config), language);
            ASSERT_TRUE(pumpUntil([&] { return h->vm->ytDlpAvailable(); }));
            h->vm->openPlaylistSheet(std::string(kList));
            ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
            PlaylistBatchSheetView* sheet = shownSheet();
            ASSERT_TRUE(pumpUntil([&] { return sheet->form().probeError.has_value() && !sheet->form().isProbing; }));
            test::settleLayout();
            EXPECT_TRUE(sheet->errorLabel()->isVisible());
            EXPECT_EQ(sheet->retryWithCookiesButton()->isVisible(), c.offersCookies);
            const std::string told = language == ZanthLanguage::en ? c.en : c.tr;
            const std::string heading =
                language == ZanthLanguage::en ? "Media download failed: " : "Medya indirme başarısız: ";
            // An empty expected text means heading plus tool error, as in "Media download failed:
            // ERROR: Sign in...". The newline that echo adds is not part of the expected message.
            EXPECT_EQ(*sheet->form().probeError, told.empty() ? heading + c.toolError : told);
            QWidget* row = sheet->errorLabel()->parentWidget();
            bool triangle = false;
            // Any label in the row that carries a picture counts as the triangle; the message
            // label itself has text only.
            for (QLabel* label : row->findChildren<QLabel*>()) triangle = triangle || !label->pixmap().isNull();
            EXPECT_TRUE(triangle) << "the triangle before the message";
            // With a line spacing of 16 pixels, the label may be at most 32 pixels high.
            EXPECT_LE(sheet->errorLabel()->height(), 2 * sheet->errorLabel()->fontMetrics().lineSpacing())
                << "at most two lines";
            test::saveViewPNG(
                *sheet, std::string("playlist-batch-") + c.name + "-" + (language == ZanthLanguage::en ? "en" : "tr"));
            sheet->reject();
            ASSERT_TRUE(pumpUntil([&] { return shownSheet() == nullptr; }));
            TearDown();
        }
}

// Here the language is switched after the frame is built, and nothing waits for the tool, since
// none is configured.
TEST_F(PlaylistBatchSheetTest, WithoutTheToolNothingScansAndCancelClears) {
    make(false);
    h->vm->setLanguage(ZanthLanguage::tr);
    h->vm->openPlaylistSheet(std::string(kList));
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    PlaylistBatchSheetView* sheet = shownSheet();
    EXPECT_FALSE(sheet->form().isProbing);
    EXPECT_FALSE(sheet->scanButton()->isEnabled());
    EXPECT_TRUE(sheet->missingEngineBanner()->isVisible());
    EXPECT_FALSE(sheet->queueButton()->isEnabled());
    QCoreApplication::processEvents();
    // With no batch folder to name, the footer's buttons keep their own width at the end.
    for (QAbstractButton* button : {sheet->cancelButton(), sheet->queueButton()}) {
        // Allows 4 pixels over the size hint; a button stretched to fill the empty footer would be
        // far wider.
        EXPECT_LE(button->width(), button->sizeHint().width() + 4) << button->text().toStdString();
    }
    // The left edge of Cancel has to lie past the middle: in a sheet 600 pixels wide, beyond x =
    // 300.
    EXPECT_GT(sheet->cancelButton()->mapTo(sheet, QPoint()).x(), sheet->width() / 2);
    test::saveViewPNG(*sheet, "playlist-batch-empty-tr");
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    // Cancel has to reset the view model's flag too, not just hide the widget.
    ASSERT_TRUE(pumpUntil([&] { return !h->vm->showingPlaylistSheet(); }));
}

}  // namespace
}  // namespace fetchwell
