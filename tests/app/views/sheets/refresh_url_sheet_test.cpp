#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include "app/views/workspace/MainFetchWorkspaceView.h"
#include "app/views/sheets/RefreshURLSheetView.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "tests/app/views/ViewsTestSupport.h"

namespace fetchwell {
namespace {

using test::pumpUntil;
using test::ViewModelHarness;

class RefreshURLSheetTest : public test::FramedSheetTest<RefreshURLSheetView> {
protected:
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
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() && shownSheet()->task().id == other.id; }));
    EXPECT_EQ(h->vm->refreshURLSheetTask()->id, other.id);
    QTest::mouseClick(shownSheet()->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return !h->vm->refreshURLSheetTask(); }));

    h->vm->openRefreshURLSheet(failed);
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    RefreshURLSheetView* sheet = shownSheet();
    EXPECT_EQ(sheet->urlField()->text().toStdString(), "https://old.example/broken.iso");
    sheet->urlField()->selectAll();
    QTest::keyClick(sheet->urlField(), Qt::Key_Delete);
    EXPECT_FALSE(sheet->applyButton()->isEnabled());
    QApplication::clipboard()->setText("  https://fresh.example/broken.iso \n");
    sheet->paste();
    EXPECT_TRUE(sheet->applyButton()->isEnabled());
    sheet->resumeSwitch()->setChecked(false);
    QCoreApplication::processEvents();
    test::saveViewPNG(*sheet, "refresh-url-en");
    h->vm->setLanguage(zanth::ZanthLanguage::tr);
    QCoreApplication::processEvents();
    test::saveViewPNG(*sheet, "refresh-url-tr");
    h->vm->setLanguage(zanth::ZanthLanguage::en);
    QTest::mouseClick(sheet->applyButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] {
        const auto task = h->coordinator->task(failed.id);
        return task && task->urlString == "https://fresh.example/broken.iso";
    }));
    EXPECT_TRUE(pumpUntil([&] { return !h->vm->refreshURLSheetTask() && shownSheet() == nullptr; }));
}

}  // namespace
}  // namespace fetchwell
