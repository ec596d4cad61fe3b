#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTest>

#include "app/views/MainFetchWorkspaceView.h"
#include "app/views/PlaylistBatchSheetView.h"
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
            test::writeFile(
                dir / "list.json",
                R"({"title":"Course","entries":[{"id":"a","url":"https://www.youtube.com/watch?v=a",)"
                R"("title":"First"},{"id":"b","url":"https://www.youtube.com/watch?v=b","title":"Second"}]})");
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
