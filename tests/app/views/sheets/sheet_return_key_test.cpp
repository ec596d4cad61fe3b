#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <set>

#include "app/views/sheets/DownloadSheetParts.h"
#include "app/views/workspace/MainFetchWorkspaceView.h"
#include "app/views/sheets/PlaylistBatchSheetView.h"
#include "kit/platform/ZanthDefaults.h"
#include "tests/app/views/ViewsTestSupport.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

using test::pumpUntil;
using test::ViewModelHarness;

constexpr const char* kReturnKeyList = "https://www.youtube.com/playlist?list=PL1";

class SheetReturnKeyTest : public test::FramedSheetTest<DownloadSheetDialog> {
protected:
    // Closing the setup sheet remembers the offer for the whole test process: forgotten again.
    void TearDown() override {
        test::FramedSheetTest<DownloadSheetDialog>::TearDown();
        zanth::ZanthDefaults::standard().remove("fetchwell.didPromptInitialDependencies.v1");
    }

    void make() {
        ViewModelHarness::Config config;
        const auto dir = test::makeTempDir("fake-ytdlp");
        test::writeFile(dir / "list.json",
                        R"({"title":"Course","entries":[{"id":"a","url":"https://www.youtube.com/watch?v=a",)"
                        R"("title":"First"},{"id":"b","url":"https://www.youtube.com/watch?v=b","title":"Second"},)"
                        R"({"id":"c","url":"https://www.youtube.com/watch?v=c","title":"Third"}]})");
        const auto tool = test::writeScript(dir / "yt-dlp", "cat '" + (dir / "list.json").string() + "'\n");
        config.ytDlp = tool;
        config.tools.ytDlpPath = tool.string();
        DownloadTaskRecord failed =
            ViewModelHarness::task(DownloadStatus::failed, "broken.iso", test::makeTempDir("return-key"));
        failed.urlString = "https://old.example/broken.iso";
        config.tasks = {failed};
        failedTask = failed;
        makeFrame(std::move(config));
        ASSERT_TRUE(pumpUntil([&] { return h->vm->ytDlpAvailable(); }));
    }

    // Every push button of the sheet reports a press and then goes silent, so that a press by
    // Return is seen without opening the folder chooser it would open.
    std::shared_ptr<std::vector<QString>> watchPresses(QWidget& sheet) {
        auto pressed = std::make_shared<std::vector<QString>>();
        for (QAbstractButton* button : sheet.findChildren<QAbstractButton*>()) {
            QObject::connect(button, &QAbstractButton::pressed, button, [button, pressed] {
                pressed->push_back(button->text().isEmpty() ? button->objectName() : button->text());
                button->blockSignals(true);
            });
        }
        return pressed;
    }

    DownloadTaskRecord failedTask;
};

TEST_F(SheetReturnKeyTest, ReturnInAnyFieldPressesNoButton) {
    struct Case {
        const char* sheet;
        std::function<void(FetchwellViewModel&, const DownloadTaskRecord&)> open;
    };
    const std::vector<Case> cases = {
        {"new download, direct",
         [](FetchwellViewModel& vm, const DownloadTaskRecord&) {
             vm.openNewDownloadSheet(std::string("https://example.com/files/a.zip"));
         }},
        {"new download, media",
         [](FetchwellViewModel& vm, const DownloadTaskRecord&) {
             vm.openNewDownloadSheet(std::string("https://www.youtube.com/watch?v=abc"));
         }},
        {"playlist",
         [](FetchwellViewModel& vm, const DownloadTaskRecord&) { vm.openPlaylistSheet(std::string(kReturnKeyList)); }},
        {"bulk import",
         [](FetchwellViewModel& vm, const DownloadTaskRecord&) {
             vm.openBulkImportSheet("https://a.example/1.zip\nhttps://a.example/2.zip");
         }},
        {"refresh link",
         [](FetchwellViewModel& vm, const DownloadTaskRecord& failed) { vm.openRefreshURLSheet(failed); }},
        {"media tools setup",
         [](FetchwellViewModel& vm, const DownloadTaskRecord&) { vm.openDependencySetupSheet(std::nullopt, false); }},
    };
    make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet);
        QApplication::clipboard()->setText("https://clipboard.example/not-typed.iso");
        c.open(*h->vm, failedTask);
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
        DownloadSheetDialog* sheet = shownSheet();
        QCoreApplication::processEvents();
        for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
            EXPECT_FALSE(button->isDefault()) << button->text().toStdString();
            EXPECT_FALSE(button->autoDefault()) << button->text().toStdString();
        }
        const auto pressed = watchPresses(*sheet);
        // Hidden fields too (the closed sections, the other mode's): their Return reaches the sheet
        // all the same once they are shown.
        for (QLineEdit* field : sheet->findChildren<QLineEdit*>()) {
            const QString before = field->text();
            if (field->isVisible()) field->setFocus();
            QTest::keyClick(field, Qt::Key_Return);
            QTest::keyClick(field, Qt::Key_Enter);
            EXPECT_EQ(field->text(), before) << field->placeholderText().toStdString();
        }
        EXPECT_EQ(*pressed, std::vector<QString>{});
        ASSERT_EQ(shownSheet(), sheet) << "Return closed the sheet";
        sheet->reject();
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() == nullptr; }));
        QCoreApplication::processEvents();
    }
}

TEST_F(SheetReturnKeyTest, ReturnInThePlaylistRangeAppliesItAndTheFilterKeepsTheTicks) {
    make();
    h->vm->openPlaylistSheet(std::string(kReturnKeyList));
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    auto* sheet = qobject_cast<PlaylistBatchSheetView*>(shownSheet());
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return sheet->form().playlistInfo.has_value() && !sheet->form().isProbing; }));
    ASSERT_EQ(sheet->form().selectedEntryIDs.size(), 3u);

    sheet->rangeField()->setFocus();
    QTest::keyClicks(sheet->rangeField(), "2");
    QTest::keyClick(sheet->rangeField(), Qt::Key_Return);
    EXPECT_EQ(sheet->form().selectedEntryIDs, (std::set<std::string>{"2-b"}));
    EXPECT_FALSE(sheet->form().isProbing) << "no scan again";

    sheet->filterField()->setFocus();
    QTest::keyClicks(sheet->filterField(), "Thi");
    QTest::keyClick(sheet->filterField(), Qt::Key_Return);
    EXPECT_EQ(sheet->form().selectedEntryIDs, (std::set<std::string>{"2-b"})) << "unticked entries stay unticked";
    EXPECT_FALSE(sheet->form().isProbing);
    sheet->reject();
}

}  // namespace
}  // namespace fetchwell
