#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTest>

#include "app/views/workspace/MainFetchWorkspaceView.h"
#include "app/views/sheets/PlaylistBatchSheetView.h"
#include "app/views/workspace/WorkspaceParts.h"
#include "core/model/SmartFolderRouter.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "tests/app/views/ViewsTestSupport.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

using test::pumpUntil;
using test::ViewModelHarness;
using zanth::ZanthLanguage;

constexpr const char* kList = "https://www.youtube.com/playlist?list=PL1";

class PlaylistBatchSheetTest : public test::FramedSheetTest<PlaylistBatchSheetView> {
protected:
    void make(bool withTool) {
        ViewModelHarness::Config config;
        if (withTool) {
            const auto dir = test::makeTempDir("fake-ytdlp");
            test::writeFile(dir / "list.json",
                            R"({"title":"Course: Part 1/2","uploader":"Teacher","entries":[{"id":"a",)"
                            R"("url":"https://www.youtube.com/watch?v=a","title":"First","duration":600},)"
                            R"({"id":"b","url":"https://www.youtube.com/watch?v=b","title":"Second","duration":65}]})");
            const auto tool = test::writeScript(dir / "yt-dlp", "cat '" + (dir / "list.json").string() + "'\n");
            config.ytDlp = tool;
            config.tools.ytDlpPath = tool.string();
        }
        makeFrame(std::move(config));
    }
};

TEST_F(PlaylistBatchSheetTest, ScansByItselfAndQueuesTheBatch) {
    make(true);
    ASSERT_TRUE(pumpUntil([&] { return h->vm->ytDlpAvailable(); }));
    h->vm->openPlaylistSheet(std::string(kList));
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    PlaylistBatchSheetView* sheet = shownSheet();
    ASSERT_TRUE(pumpUntil([&] { return sheet->form().playlistInfo.has_value(); }));
    EXPECT_EQ(sheet->checklist()->model()->rowCount(), 2);
    EXPECT_TRUE(sheet->queueButton()->isEnabled());
    EXPECT_EQ(sheet->queueButton()->text().toStdString(), "Queue 2 Video(s)");
    EXPECT_EQ(sheet->summaryTitle()->toolTip().toStdString(), "Course: Part 1/2");
    EXPECT_EQ(sheet->summaryDetails()->text().toStdString(), "Teacher  ·  2 videos  ·  11:05");
    const std::string folder = "Videos/Course_ Part 1_2";
    EXPECT_EQ(static_cast<ElidedLabel*>(sheet->batchFolderLabel())->fullText().toStdString(), folder);
    // Another link in the field: the list on screen is not its list.
    QTest::keyClicks(sheet->urlField(), "x");
    EXPECT_FALSE(sheet->queueButton()->isEnabled());
    QTest::keyClick(sheet->urlField(), Qt::Key_Backspace);
    EXPECT_TRUE(sheet->queueButton()->isEnabled());
    QCoreApplication::processEvents();
    test::saveViewPNG(*sheet, "playlist-batch-en");
    QTest::mouseClick(sheet->queueButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return !h->vm->showingPlaylistSheet(); }));
    ASSERT_TRUE(pumpUntil([&] { return h->coordinator->currentTasks().size() == 2; }));
}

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
    test::saveViewPNG(*sheet, "playlist-batch-empty-tr");
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return !h->vm->showingPlaylistSheet(); }));
}

}  // namespace
}  // namespace fetchwell
