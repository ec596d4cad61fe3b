#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <set>

#include "app/views/sheets/DownloadSheetParts.h"
#include "app/views/workspace/MainFetchWorkspaceView.h"
#include "app/views/sheets/BulkImportSheetView.h"
#include "app/views/sheets/NewDownloadSheetView.h"
#include "app/views/sheets/PlaylistBatchSheetView.h"
#include <QFileDialog>
#include <QTimer>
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

    // Every button of the sheet reports a press and then goes silent until `rearm`, so that a
    // press by Return is seen without the action it would start.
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
    static void rearm(QWidget& sheet, std::vector<QString>& pressed) {
        for (QAbstractButton* button : sheet.findChildren<QAbstractButton*>()) button->blockSignals(false);
        pressed.clear();
    }

    DownloadTaskRecord failedTask;
};

TEST_F(SheetReturnKeyTest, ReturnPressesThePrimaryActionAndNothingElse) {
    struct Case {
        const char* sheet;
        std::function<void(FetchwellViewModel&, const DownloadTaskRecord&)> open;
        QString primary;  // empty: the sheet has none
    };
    const std::vector<Case> cases = {
        {"new download, direct",
         [](FetchwellViewModel& vm, const DownloadTaskRecord&) {
             vm.openNewDownloadSheet(std::string("https://example.com/files/a.zip"));
         },
         "Start Download"},
        {"new download, media",
         [](FetchwellViewModel& vm, const DownloadTaskRecord&) {
             vm.openNewDownloadSheet(std::string("https://www.youtube.com/watch?v=abc"));
         },
         "Start Download"},
        // Scanned by itself on opening: Return queues the list on screen (a link without one is
        // tested below).
        {"playlist",
         [](FetchwellViewModel& vm, const DownloadTaskRecord&) { vm.openPlaylistSheet(std::string(kReturnKeyList)); },
         "Queue 3 Video(s)"},
        {"bulk import",
         [](FetchwellViewModel& vm, const DownloadTaskRecord&) {
             vm.openBulkImportSheet("https://a.example/1.zip\nhttps://a.example/2.zip");
         },
         "Queue 2 Link(s)"},
        {"refresh link",
         [](FetchwellViewModel& vm, const DownloadTaskRecord& failed) { vm.openRefreshURLSheet(failed); },
         "Update && Resume"},
        {"media tools setup",
         [](FetchwellViewModel& vm, const DownloadTaskRecord&) { vm.openDependencySetupSheet(std::nullopt, false); },
         ""},
    };
    make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet);
        QApplication::clipboard()->setText("https://clipboard.example/not-typed.iso");
        c.open(*h->vm, failedTask);
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
        DownloadSheetDialog* sheet = shownSheet();
        if (auto* playlist = qobject_cast<PlaylistBatchSheetView*>(sheet)) {
            ASSERT_TRUE(pumpUntil([&] { return playlist->form().playlistInfo && !playlist->form().isProbing; }));
        }
        QCoreApplication::processEvents();
        for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
            EXPECT_FALSE(button->isDefault()) << button->text().toStdString();
            EXPECT_FALSE(button->autoDefault()) << button->text().toStdString();
        }
        const auto pressed = watchPresses(*sheet);
        const std::vector<QString> primary =
            c.primary.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.primary};
        // Every single-line field: Return or Enter presses the primary action, once, unless the
        // field's Return has its own work (the playlist's filter and range, tested below).
        for (QLineEdit* field : sheet->findChildren<QLineEdit*>()) {
            if (!field->isVisible() || !field->isEnabled() || qobject_cast<QComboBox*>(field->parentWidget())) continue;
            SCOPED_TRACE(field->placeholderText().toStdString());
            const bool own = field->property("fetchwellOwnsReturn").toBool();
            for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
                rearm(*sheet, *pressed);
                const QString before = field->text();
                field->setFocus();
                QTest::keyClick(field, key);
                EXPECT_EQ(field->text(), before);
                EXPECT_EQ(*pressed, own ? std::vector<QString>{} : primary);
            }
        }
        // Multi-line fields keep their newline; Ctrl+Return presses the primary action.
        for (QPlainTextEdit* edit : sheet->findChildren<QPlainTextEdit*>()) {
            if (!edit->isVisible()) continue;
            rearm(*sheet, *pressed);
            edit->setFocus();
            const int lines = edit->blockCount();
            QTest::keyClick(edit, Qt::Key_Return);
            EXPECT_EQ(edit->blockCount(), lines + 1) << "Return keeps its newline";
            EXPECT_EQ(*pressed, std::vector<QString>{});
            QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);
            EXPECT_EQ(edit->blockCount(), lines + 1);
            EXPECT_EQ(*pressed, primary);
        }
        // A focused secondary button is pressed by nothing, and presses nothing else.
        for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
            if (!button->isVisible() || !button->isEnabled() || button->text() == c.primary) continue;
            rearm(*sheet, *pressed);
            button->setFocus();
            QTest::keyClick(button, Qt::Key_Return);
            EXPECT_EQ(*pressed, std::vector<QString>{}) << button->text().toStdString();
        }
        ASSERT_EQ(shownSheet(), sheet) << "Return closed the sheet";
        rearm(*sheet, *pressed);
        sheet->reject();
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() == nullptr; }));
        QCoreApplication::processEvents();
    }
}

// A disabled primary action is not pressed: Start waits for a link.
TEST_F(SheetReturnKeyTest, ReturnPressesNothingWhileThePrimaryActionIsOff) {
    make();
    h->vm->openNewDownloadSheet(std::string());
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    auto* sheet = qobject_cast<NewDownloadSheetView*>(shownSheet());
    ASSERT_NE(sheet, nullptr);
    ASSERT_FALSE(sheet->startButton()->isEnabled());
    const auto pressed = watchPresses(*sheet);
    QTest::keyClick(sheet->urlField(), Qt::Key_Return);
    EXPECT_EQ(*pressed, std::vector<QString>{});
    // Typed right after opening, the link lands in the link field; Return then starts it.
    EXPECT_EQ(sheet->focusWidget(), sheet->urlField());
    QTest::keyClicks(sheet->focusWidget(), "https://example.com/b.iso");
    QTest::keyClick(sheet->focusWidget(), Qt::Key_Return);
    EXPECT_EQ(*pressed, std::vector<QString>{"Start Download"});
    rearm(*sheet, *pressed);
    sheet->reject();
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

// Return scans a link whose list is not on screen. Once it shows, Return anywhere queues the
// ticked entries: a scan again would tick them all anew.
TEST_F(SheetReturnKeyTest, ReturnInThePlaylistSheetScansANewLinkAndKeepsTheTicksOfAListedOne) {
    make();
    h->vm->openPlaylistSheet(std::string());
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    auto* sheet = qobject_cast<PlaylistBatchSheetView*>(shownSheet());
    ASSERT_NE(sheet, nullptr);
    sheet->urlField()->setFocus();
    QTest::keyClicks(sheet->urlField(), kReturnKeyList);
    QTest::keyClick(sheet->urlField(), Qt::Key_Return);
    EXPECT_TRUE(sheet->form().isProbing) << "Return in the link field scans it";
    ASSERT_TRUE(pumpUntil([&] { return sheet->form().playlistInfo && !sheet->form().isProbing; }));

    QListView* list = sheet->checklist();
    const QModelIndex first = list->model()->index(0, 0);
    ASSERT_TRUE(pumpUntil([&] { return list->visualRect(first).isValid(); }));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(first).center());
    const std::set<std::string> ticked{"2-b", "3-c"};
    ASSERT_EQ(sheet->form().selectedEntryIDs, ticked);
    if (!sheet->subtitleLanguagesField()->isEnabled()) {
        for (QCheckBox* box : sheet->findChildren<QCheckBox*>()) {
            if (box->text() == "Subtitles (.srt)") box->setChecked(true);
        }
    }
    ASSERT_TRUE(sheet->subtitleLanguagesField()->isEnabled());

    struct Case {
        const char* where;
        std::function<QWidget*()> focus;
        QString press;
    };
    const std::vector<Case> cases = {
        {"subtitle languages", [&]() -> QWidget* { return sheet->subtitleLanguagesField(); }, "Queue 2 Video(s)"},
        {"quality picker", [&]() -> QWidget* { return sheet->qualityPicker(); }, "Queue 2 Video(s)"},
        {"checklist", [&]() -> QWidget* { return list; }, "Queue 2 Video(s)"},
        {"link field, the listed link", [&]() -> QWidget* { return sheet->urlField(); }, "Queue 2 Video(s)"},
        {"link field, another link",
         [&]() -> QWidget* {
             QTest::keyClicks(sheet->urlField(), "2");
             return sheet->urlField();
         },
         "Scan Playlist"},
    };
    const auto pressed = watchPresses(*sheet);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        rearm(*sheet, *pressed);
        QWidget* focus = c.focus();
        focus->setFocus();
        ASSERT_EQ(sheet->focusWidget(), focus);
        QTest::keyClick(focus, Qt::Key_Return);
        EXPECT_EQ(*pressed, std::vector<QString>{c.press});
        EXPECT_EQ(sheet->form().selectedEntryIDs, ticked);
        EXPECT_FALSE(sheet->form().isProbing);
    }
    rearm(*sheet, *pressed);
    sheet->reject();
}

// What is typed right after the shortcut lands in the sheet's main field.
TEST_F(SheetReturnKeyTest, MainFieldTakesTheKeyboardOnOpen) {
    struct Case {
        const char* sheet;
        std::function<void(FetchwellViewModel&)> open;
        std::function<QWidget*(DownloadSheetDialog*)> mainField;
    };
    const std::vector<Case> cases = {
        {"new download", [](FetchwellViewModel& vm) { vm.openNewDownloadSheet(std::string()); },
         [](DownloadSheetDialog* s) -> QWidget* { return qobject_cast<NewDownloadSheetView*>(s)->urlField(); }},
        {"playlist", [](FetchwellViewModel& vm) { vm.openPlaylistSheet(std::string()); },
         [](DownloadSheetDialog* s) -> QWidget* { return qobject_cast<PlaylistBatchSheetView*>(s)->urlField(); }},
        {"bulk import", [](FetchwellViewModel& vm) { vm.openBulkImportSheet(""); },
         [](DownloadSheetDialog* s) -> QWidget* { return qobject_cast<BulkImportSheetView*>(s)->editor(); }},
    };
    make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet);
        c.open(*h->vm);
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
        DownloadSheetDialog* sheet = shownSheet();
        QCoreApplication::processEvents();
        EXPECT_EQ(sheet->focusWidget(), c.mainField(sheet))
            << (sheet->focusWidget() ? sheet->focusWidget()->metaObject()->className() : "none") << " "
            << (qobject_cast<QLineEdit*>(sheet->focusWidget())
                    ? qobject_cast<QLineEdit*>(sheet->focusWidget())->placeholderText().toStdString()
                    : "");
        sheet->reject();
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() == nullptr; }));
    }
}

// Tab in the custom headers moves on instead of typing a tab into a header line.
TEST_F(SheetReturnKeyTest, TabLeavesTheCustomHeaders) {
    make();
    h->vm->openNewDownloadSheet(std::string("https://example.com/files/a.zip"));
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    auto* sheet = qobject_cast<NewDownloadSheetView*>(shownSheet());
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->authToggle(), Qt::LeftButton);
    const auto edits = sheet->findChildren<QPlainTextEdit*>();
    ASSERT_EQ(edits.size(), 1);
    QPlainTextEdit* headers = edits.front();
    ASSERT_TRUE(headers->isVisible());
    headers->setFocus();
    QTest::keyClicks(headers, "X-Token: a");
    QTest::keyClick(headers, Qt::Key_Tab);
    EXPECT_EQ(headers->toPlainText().toStdString(), "X-Token: a");
    EXPECT_NE(sheet->focusWidget(), headers);
    sheet->reject();
}

// Each sheet's folder chooser is titled with what it does, in the sheet's language.
TEST_F(SheetReturnKeyTest, FolderChoosersSayWhatTheyAreFor) {
    struct Case {
        const char* sheet;
        std::function<void(FetchwellViewModel&)> open;
        std::function<void(DownloadSheetDialog*)> choose;
    };
    const std::vector<Case> cases = {
        {"new download",
         [](FetchwellViewModel& vm) { vm.openNewDownloadSheet(std::string("https://example.com/files/a.zip")); },
         [](DownloadSheetDialog* s) { qobject_cast<NewDownloadSheetView*>(s)->chooseFolder(); }},
        {"playlist", [](FetchwellViewModel& vm) { vm.openPlaylistSheet(std::string(kReturnKeyList)); },
         [](DownloadSheetDialog* s) { qobject_cast<PlaylistBatchSheetView*>(s)->chooseFolder(); }},
        {"bulk import", [](FetchwellViewModel& vm) { vm.openBulkImportSheet("https://a.example/1.zip"); },
         [](DownloadSheetDialog* s) { qobject_cast<BulkImportSheetView*>(s)->chooseFolder(); }},
    };
    make();
    for (zanth::ZanthLanguage language : {zanth::ZanthLanguage::en, zanth::ZanthLanguage::tr}) {
        h->vm->setLanguage(language);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.sheet);
            c.open(*h->vm);
            ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
            DownloadSheetDialog* sheet = shownSheet();
            QString title;
            // The chooser runs its own loop: read its title from within and cancel it.
            auto* poll = new QTimer(sheet);
            QObject::connect(poll, &QTimer::timeout, poll, [&title, poll] {
                for (QWidget* window : QApplication::topLevelWidgets()) {
                    auto* dialog = qobject_cast<QFileDialog*>(window);
                    if (!dialog || !dialog->isVisible()) continue;
                    title = dialog->windowTitle();
                    poll->stop();
                    dialog->reject();
                }
            });
            poll->start(10);
            c.choose(sheet);
            EXPECT_EQ(title.toStdString(),
                      language == zanth::ZanthLanguage::en ? "Choose Save Folder" : "Kayıt Klasörünü Seç");
            sheet->reject();
            ASSERT_TRUE(pumpUntil([&] { return shownSheet() == nullptr; }));
        }
    }
}

}  // namespace
}  // namespace fetchwell
