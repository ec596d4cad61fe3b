/*
 * Checks how the download sheets handle the keyboard: what Return, Tab and typing do in them,
 * where the focus starts, and along the way their toasts, text heights and folder choosers. The
 * fixture builds one window with a failed task and a fake yt-dlp script, and most tests loop over
 * a table of ways to open a sheet. A turn opens the sheet through the view model, waits for it,
 * acts on it, then rejects it and waits until it is gone, because the next turn reuses the same
 * window. Button presses are logged and their follow-up signals blocked, so a stray Return is
 * noticed without starting a download.
 */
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

#include <algorithm>
#include <functional>
#include <set>

#include "app/views/sheets/DownloadSheetParts.h"
#include "app/views/workspace/MainFetchWorkspaceView.h"
#include "app/views/sheets/BulkImportSheetView.h"
#include "app/views/sheets/NewDownloadSheetView.h"
#include "app/views/sheets/PlaylistBatchSheetView.h"
#include "app/views/sheets/RefreshURLSheetView.h"
#include <QFileDialog>
#include <QTimer>
#include "kit-ui/design/ZanthToastBanner.h"
#include "kit/platform/ZanthDefaults.h"
#include "tests/app/views/ViewsTestSupport.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

using test::pumpUntil;
using test::ViewModelHarness;

// Serves as an opening argument, as clipboard content and as typed text. The fake tool prints the
// same three entries whatever link it is given.
constexpr const char* kReturnKeyList = "https://www.youtube.com/playlist?list=PL1";

// Built on the sheets' common base class, so shownSheet() can return any of them; tests that need
// one sheet's own fields cast with qobject_cast. Call make before opening anything.
class SheetReturnKeyTest : public test::FramedSheetTest<DownloadSheetDialog> {
protected:
    // The controls Tab reaches from the one that has the keyboard, in the order it reaches them.
    static std::vector<QWidget*> tabStops() {
        // The starting control must exist, since the first Tab is sent to it; callers activate the
        // sheet before they ask.
        QWidget* start = QApplication::focusWidget();
        std::vector<QWidget*> stops{start};
        // Ends as soon as Tab lands on a control already in the list: with A, B and C the third
        // Tab returns to A and the result is A, B, C. A Tab that does not move ends it too, and
        // 100 presses is the upper limit.
        for (int i = 0; i < 100; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* now = QApplication::focusWidget();
            if (now == start || std::find(stops.begin(), stops.end(), now) != stops.end()) break;
            stops.push_back(now);
        }
        return stops;
    }

    // Closing the setup sheet remembers the offer for the whole test process: forgotten again.
    void TearDown() override {
        // The base goes first, so that a sheet closed during its teardown cannot store the key
        // again after it was removed.
        test::FramedSheetTest<DownloadSheetDialog>::TearDown();
        zanth::ZanthDefaults::standard().remove("fetchwell.didPromptInitialDependencies.v1");
    }

    // Builds the window, the failed task and the playlist tool. The language matters to tests that
    // compare or measure text; the rest use English.
    void make(zanth::ZanthLanguage language = zanth::ZanthLanguage::en) {
        ViewModelHarness::Config config;
        // The directory holds the script and the JSON it prints. The three entries a, b and c
        // later appear in the form as 1-a, 2-b and 3-c, their position followed by the tool's id.
        const auto dir = test::makeTempDir("fake-ytdlp");
        test::writeFile(dir / "list.json",
                        R"({"title":"Course","entries":[{"id":"a","url":"https://www.youtube.com/watch?v=a",)"
                        R"("title":"First"},{"id":"b","url":"https://www.youtube.com/watch?v=b","title":"Second"},)"
                        R"({"id":"c","url":"https://www.youtube.com/watch?v=c","title":"Third"}]})");
        // The script ignores its arguments and prints the file, so a scan gives the same answer
        // without a network. The path is quoted for the shell in case it contains spaces.
        const auto tool = test::writeScript(dir / "yt-dlp", "cat '" + (dir / "list.json").string() + "'\n");
        config.ytDlp = tool;
        config.tools.ytDlpPath = tool.string();
        DownloadTaskRecord failed =
            ViewModelHarness::task(DownloadStatus::failed, "broken.iso", test::makeTempDir("return-key"));
        failed.urlString = "https://old.example/broken.iso";
        config.tasks = {failed};
        // Keeps a copy with the same id as the harness's task, so the refresh sheet can be opened
        // for a task the harness knows.
        failedTask = failed;
        makeFrame(std::move(config), language);
        // Playlist scans need the tool, so the tests start once the view model has found it.
        ASSERT_TRUE(pumpUntil([&] { return h->vm->ytDlpAvailable(); }));
    }

    // Every button of the sheet reports a press and then goes silent until `rearm`, so that a
    // press by Return is seen without the action it would start.
    std::shared_ptr<std::vector<QString>> watchPresses(QWidget& sheet) {
        // Shared between the caller and the connections on the buttons, so the log stays valid for
        // as long as either side can still use it.
        auto pressed = std::make_shared<std::vector<QString>>();
        for (QAbstractButton* button : sheet.findChildren<QAbstractButton*>()) {
            QObject::connect(button, &QAbstractButton::pressed, button, [button, pressed] {
                // Icon buttons have no text, so their object name goes into the log and still
                // tells which one was pressed.
                pressed->push_back(button->text().isEmpty() ? button->objectName() : button->text());
                // A button emits pressed before released and clicked. Blocking its signals here
                // holds back the later two, which is where an action normally hangs. It also hides
                // further presses of the same button until rearm.
                button->blockSignals(true);
            });
        }
        return pressed;
    }
    // Call it before each new key check, or a button already pressed stays mute and old entries
    // stay in the log. It is also called before a sheet is rejected, so its buttons do not close
    // while blocked.
    static void rearm(QWidget& sheet, std::vector<QString>& pressed) {
        for (QAbstractButton* button : sheet.findChildren<QAbstractButton*>()) button->blockSignals(false);
        pressed.clear();
    }

    // Every sheet, each opened its own way.
    struct SheetCase {
        const char* sheet;
        // The task is passed to every case although only the refresh link uses it, so that one
        // signature fits the whole table.
        std::function<void(FetchwellViewModel&, const DownloadTaskRecord&)> open;
    };
    // The cases capture nothing and act on the view model they are given, so the table does not
    // depend on a fixture. New Download appears twice, with a direct file link and with a video
    // page.
    static std::vector<SheetCase> everySheet() {
        return {
            {"new download, direct",
             [](FetchwellViewModel& vm, const DownloadTaskRecord&) {
                 vm.openNewDownloadSheet(std::string("https://example.com/files/a.zip"));
             }},
            {"new download, media",
             [](FetchwellViewModel& vm, const DownloadTaskRecord&) {
                 vm.openNewDownloadSheet(std::string("https://www.youtube.com/watch?v=abc"));
             }},
            {"playlist", [](FetchwellViewModel& vm,
                            const DownloadTaskRecord&) { vm.openPlaylistSheet(std::string(kReturnKeyList)); }},
            {"bulk import",
             [](FetchwellViewModel& vm, const DownloadTaskRecord&) {
                 vm.openBulkImportSheet("https://a.example/1.zip\nhttps://a.example/2.zip");
             }},
            {"refresh link",
             [](FetchwellViewModel& vm, const DownloadTaskRecord& failed) { vm.openRefreshURLSheet(failed); }},
            {"media tools setup", [](FetchwellViewModel& vm,
                                     const DownloadTaskRecord&) { vm.openDependencySetupSheet(std::nullopt, false); }},
        };
    }

    // Opens the case's sheet and waits until it shows, the playlist sheet until its scan ended.
    DownloadSheetDialog* openReady(const SheetCase& c) {
        // Gives back null on a timeout instead of asserting, because GoogleTest's ASSERT macros
        // work only in functions that return void. Callers assert on the result.
        c.open(*h->vm, failedTask);
        if (!pumpUntil([&] { return shownSheet() != nullptr; })) return nullptr;
        DownloadSheetDialog* sheet = shownSheet();
        if (auto* playlist = qobject_cast<PlaylistBatchSheetView*>(sheet)) {
            // Both conditions count: isProbing can also be false before a scan has begun, and an
            // earlier result could stand while a new scan is running.
            if (!pumpUntil([&] { return playlist->form().playlistInfo && !playlist->form().isProbing; }))
                return nullptr;
        }
        return sheet;
    }

    // Filled in by make; before that it is a default record that matches no task in the harness.
    DownloadTaskRecord failedTask;
};

// Return presses no button of any sheet: in a field it ends the edit (the playlist's link and
// range fields do their own work, tested below), on a focused button it does nothing.
TEST_F(SheetReturnKeyTest, ReturnPressesNoButton) {
    make();
    for (const SheetCase& c : everySheet()) {
        SCOPED_TRACE(c.sheet);
        // A link that is in none of the fields: if Return triggered a paste, the field's text
        // would change and the comparison with the earlier text would fail.
        QApplication::clipboard()->setText("https://clipboard.example/not-typed.iso");
        DownloadSheetDialog* sheet = openReady(c);
        ASSERT_NE(sheet, nullptr);
        auto* playlist = qobject_cast<PlaylistBatchSheetView*>(sheet);
        QCoreApplication::processEvents();
        // Qt turns autoDefault on for push buttons inside a dialog, and the dialog then presses
        // one on Return. Both flags have to be off, on hidden buttons as well, since those may be
        // shown later.
        for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
            EXPECT_FALSE(button->isDefault()) << button->text().toStdString();
            EXPECT_FALSE(button->autoDefault()) << button->text().toStdString();
        }
        const auto pressed = watchPresses(*sheet);
        for (QLineEdit* field : sheet->findChildren<QLineEdit*>()) {
            // Hidden and disabled fields cannot take the keyboard. A line edit whose parent is a
            // combo box is that box's inner editor and not a field of the sheet.
            if (!field->isVisible() || !field->isEnabled() || qobject_cast<QComboBox*>(field->parentWidget())) continue;
            // Return in this field starts a scan, which has a test of its own.
            if (playlist && field == playlist->urlField()) continue;
            SCOPED_TRACE(field->placeholderText().toStdString());
            for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
                rearm(*sheet, *pressed);
                const QString before = field->text();
                field->setFocus();
                QTest::keyClick(field, key);
                EXPECT_EQ(field->text(), before);
                EXPECT_EQ(*pressed, std::vector<QString>{});
                if (playlist) {
                    // The key is handled before keyClick returns, so a scan started by it would
                    // already show here.
                    EXPECT_FALSE(playlist->form().isProbing);
                }
            }
        }
        // Multi-line fields keep their newline, with or without Ctrl.
        for (QPlainTextEdit* edit : sheet->findChildren<QPlainTextEdit*>()) {
            if (!edit->isVisible()) continue;
            rearm(*sheet, *pressed);
            edit->setFocus();
            // blockCount counts paragraphs, not wrapped lines, so a long line that wraps cannot
            // pass for a newline.
            const int lines = edit->blockCount();
            QTest::keyClick(edit, Qt::Key_Return);
            QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);
            EXPECT_EQ(*pressed, std::vector<QString>{});
            EXPECT_GT(edit->blockCount(), lines) << "Return keeps its newline";
        }
        // A focused button is pressed by nothing, and presses nothing else.
        for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
            if (!button->isVisible() || !button->isEnabled()) continue;
            rearm(*sheet, *pressed);
            button->setFocus();
            QTest::keyClick(button, Qt::Key_Return);
            QTest::keyClick(button, Qt::Key_Enter);
            EXPECT_EQ(*pressed, std::vector<QString>{}) << button->text().toStdString();
        }
        // Compares the pointer, so a sheet that closed and was replaced by another one fails as
        // well.
        ASSERT_EQ(shownSheet(), sheet) << "Return closed the sheet";
        rearm(*sheet, *pressed);
        sheet->reject();
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() == nullptr; }));
        // Lets work left over from closing run before the next case opens its sheet in the same
        // window.
        QCoreApplication::processEvents();
    }
}

// A toast raised by the click that closes a sheet goes on with the window: the sheet that showed
// it is gone. A toast while a sheet stays open shows on the sheet only.
TEST_F(SheetReturnKeyTest, AToastRaisedAsASheetClosesStaysOnTheWindow) {
    make();
    for (const SheetCase& c : everySheet()) {
        SCOPED_TRACE(c.sheet);
        DownloadSheetDialog* sheet = openReady(c);
        ASSERT_NE(sheet, nullptr);
        // The case's name is part of the text, so a toast left over from an earlier case cannot
        // pass for this one.
        const std::string words = std::string("Said as ") + c.sheet + " closed";
        h->vm->showToast(words, true);
        // Read without pumping events, so the toast has to be on the sheet as soon as showToast
        // returns.
        ASSERT_NE(sheet->shownToast(), nullptr);
        // From the second case on this also requires that the window's toast from the case before
        // has gone.
        EXPECT_EQ(frame->shownToast(), nullptr) << "shown twice";
        sheet->reject();
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() == nullptr; }));
        zanth::ZanthToastBanner* toast = frame->shownToast();
        ASSERT_NE(toast, nullptr);
        EXPECT_EQ(toast->message().toStdString(), words);
    }
}

// New Download has no keys of its own: a link typed and ended with Return is not started.
TEST_F(SheetReturnKeyTest, ReturnDoesNotStartANewDownload) {
    make();
    h->vm->openNewDownloadSheet(std::string());
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    auto* sheet = qobject_cast<NewDownloadSheetView*>(shownSheet());
    ASSERT_NE(sheet, nullptr);
    const auto pressed = watchPresses(*sheet);
    // Asks the sheet and not the application: QWidget::focusWidget gives the sheet's focused child
    // even while its window is not the active one.
    EXPECT_EQ(sheet->focusWidget(), sheet->urlField());
    QTest::keyClicks(sheet->focusWidget(), "https://example.com/b.iso");
    // Without this the test would prove nothing, since a disabled Start button could not be
    // pressed anyway.
    ASSERT_TRUE(sheet->startButton()->isEnabled());
    QTest::keyClick(sheet->focusWidget(), Qt::Key_Return);
    EXPECT_EQ(*pressed, std::vector<QString>{});
    EXPECT_EQ(shownSheet(), sheet);
    rearm(*sheet, *pressed);
    sheet->reject();
}

// A pre-filled link is selected on opening, so a typed link replaces it instead of being appended.
TEST_F(SheetReturnKeyTest, TypingReplacesAPrefilledLink) {
    struct Case {
        const char* sheet;
        std::function<void(FetchwellViewModel&)> open;
        std::string typed;
    };
    const std::vector<Case> cases = {
        {"new download from the clipboard", [](FetchwellViewModel& vm) { vm.openNewDownloadSheet(std::string()); },
         "https://typed.example/b4.dat"},
        {"new download with a link",
         [](FetchwellViewModel& vm) { vm.openNewDownloadSheet(std::string("https://given.example/a.iso")); },
         "https://typed.example/b4.dat"},
        {"playlist from the clipboard", [](FetchwellViewModel& vm) { vm.openPlaylistSheet(std::string()); },
         "https://www.youtube.com/playlist?list=PL2"},
    };
    make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet);
        // Set again for each case. The cases that open with an empty link fill the field from
        // here, and the spaces around the link make the clipboard text less tidy than a bare link.
        h->clipboard->setPlainText(std::string(" ") + kReturnKeyList + " ");
        c.open(*h->vm);
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
        DownloadSheetDialog* sheet = shownSheet();
        QCoreApplication::processEvents();
        auto* field = qobject_cast<QLineEdit*>(sheet->focusWidget());
        ASSERT_NE(field, nullptr);
        // Typing into an empty field would give the expected text even with nothing selected, so
        // there must be something to replace.
        ASSERT_FALSE(field->text().isEmpty()) << "pre-filled";
        // The characters arrive one at a time: the first replaces the selection and the others
        // follow it. Without a selection the old link would remain next to the typed one.
        QTest::keyClicks(field, QString::fromStdString(c.typed));
        EXPECT_EQ(field->text().toStdString(), c.typed);
        sheet->reject();
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() == nullptr; }));
    }
}

// The range field changes the ticks on Return, while the filter field only narrows what is listed.
// Neither may start another scan.
TEST_F(SheetReturnKeyTest, ReturnInThePlaylistRangeAppliesItAndTheFilterKeepsTheTicks) {
    make();
    h->vm->openPlaylistSheet(std::string(kReturnKeyList));
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    auto* sheet = qobject_cast<PlaylistBatchSheetView*>(shownSheet());
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return sheet->form().playlistInfo.has_value() && !sheet->form().isProbing; }));
    // A finished scan ticks all three entries, so the range below has something to take away.
    ASSERT_EQ(sheet->form().selectedEntryIDs.size(), 3u);

    sheet->rangeField()->setFocus();
    // The range counts from 1, so "2" means the second entry, and the id 2-b carries the same
    // position.
    QTest::keyClicks(sheet->rangeField(), "2");
    QTest::keyClick(sheet->rangeField(), Qt::Key_Return);
    EXPECT_EQ(sheet->form().selectedEntryIDs, (std::set<std::string>{"2-b"}));
    EXPECT_FALSE(sheet->form().isProbing) << "no scan again";

    sheet->filterField()->setFocus();
    // "Thi" matches only "Third", which is not ticked at this point. If Return ticked what the
    // filter shows, the set would turn into 3-c or gain it.
    QTest::keyClicks(sheet->filterField(), "Thi");
    QTest::keyClick(sheet->filterField(), Qt::Key_Return);
    EXPECT_EQ(sheet->form().selectedEntryIDs, (std::set<std::string>{"2-b"})) << "unticked entries stay unticked";
    EXPECT_FALSE(sheet->form().isProbing);
    sheet->reject();
}

// Return in the link field scans whatever it holds, also the link whose list is on screen; it
// presses no button.
TEST_F(SheetReturnKeyTest, ReturnInThePlaylistLinkFieldScansAgain) {
    make();
    h->vm->openPlaylistSheet(std::string());
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    auto* sheet = qobject_cast<PlaylistBatchSheetView*>(shownSheet());
    ASSERT_NE(sheet, nullptr);
    const auto pressed = watchPresses(*sheet);
    sheet->urlField()->setFocus();
    QTest::keyClicks(sheet->urlField(), kReturnKeyList);
    QTest::keyClick(sheet->urlField(), Qt::Key_Return);
    // Checked straight after the key without pumping, so the scan must be marked as running while
    // the key is still being handled.
    EXPECT_TRUE(sheet->form().isProbing) << "Return in the link field scans it";
    ASSERT_TRUE(pumpUntil([&] { return sheet->form().playlistInfo && !sheet->form().isProbing; }));

    QListView* list = sheet->checklist();
    const QModelIndex first = list->model()->index(0, 0);
    // The row has no valid rectangle until the list is laid out, and the click needs its centre.
    ASSERT_TRUE(pumpUntil([&] { return list->visualRect(first).isValid(); }));
    // visualRect is in viewport coordinates, so the click goes to the viewport. It unticks the
    // first entry: 1-a, 2-b and 3-c become 2-b and 3-c.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(first).center());
    ASSERT_EQ(sheet->form().selectedEntryIDs, (std::set<std::string>{"2-b", "3-c"}));
    // Empties the log so that it covers the keys from here on; it is compared once, after the
    // second scan.
    rearm(*sheet, *pressed);

    // Elsewhere Return keeps the ticks and scans nothing.
    for (QWidget* focus : std::vector<QWidget*>{sheet->qualityPicker(), list}) {
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_Return);
        EXPECT_FALSE(sheet->form().isProbing);
        EXPECT_EQ(sheet->form().selectedEntryIDs, (std::set<std::string>{"2-b", "3-c"}));
    }
    sheet->urlField()->setFocus();
    QTest::keyClick(sheet->urlField(), Qt::Key_Return);
    EXPECT_TRUE(sheet->form().isProbing) << "the listed link is scanned again";
    ASSERT_TRUE(pumpUntil([&] { return !sheet->form().isProbing; }));
    // The first entry was unticked before, so three ticks show that a new result replaced the old
    // one instead of the old list being kept.
    EXPECT_EQ(sheet->form().selectedEntryIDs.size(), 3u);
    EXPECT_EQ(*pressed, std::vector<QString>{});
    rearm(*sheet, *pressed);
    sheet->reject();
}

// What is typed right after the shortcut lands in the sheet's main field.
TEST_F(SheetReturnKeyTest, MainFieldTakesTheKeyboardOnOpen) {
    struct Case {
        const char* sheet;
        std::function<void(FetchwellViewModel&)> open;
        // Finds the field that should have the keyboard. The last case gives null as long as
        // another kind of sheet is showing, and the wait below relies on that.
        std::function<QWidget*(DownloadSheetDialog*)> mainField;
    };
    const std::vector<Case> cases = {
        {"new download", [](FetchwellViewModel& vm) { vm.openNewDownloadSheet(std::string()); },
         [](DownloadSheetDialog* s) -> QWidget* { return qobject_cast<NewDownloadSheetView*>(s)->urlField(); }},
        {"playlist", [](FetchwellViewModel& vm) { vm.openPlaylistSheet(std::string()); },
         [](DownloadSheetDialog* s) -> QWidget* { return qobject_cast<PlaylistBatchSheetView*>(s)->urlField(); }},
        {"bulk import", [](FetchwellViewModel& vm) { vm.openBulkImportSheet(""); },
         [](DownloadSheetDialog* s) -> QWidget* { return qobject_cast<BulkImportSheetView*>(s)->editor(); }},
        {"refresh link", [this](FetchwellViewModel& vm) { vm.openRefreshURLSheet(failedTask); },
         [](DownloadSheetDialog* s) -> QWidget* { return qobject_cast<RefreshURLSheetView*>(s)->urlField(); }},
        // A second link turns the open New Download sheet into Bulk Import.
        {"bulk import from a second link",
         [](FetchwellViewModel& vm) {
             vm.openNewDownloadSheet(std::string("https://a.example/1.zip"));
             QCoreApplication::processEvents();  // the sheet shows
             vm.openNewDownloadSheet(std::string("https://a.example/2.zip"));
         },
         [](DownloadSheetDialog* s) -> QWidget* {
             auto* bulk = qobject_cast<BulkImportSheetView*>(s);
             return bulk ? bulk->editor() : nullptr;
         }},
    };
    // The table may be built before this call: the refresh case captures the fixture and reads
    // failedTask when it is opened, not when the table is made.
    make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet);
        c.open(*h->vm);
        // In the last case the New Download sheet may still be up, so a shown sheet is not enough;
        // the wait goes on until the one with the expected field has replaced it.
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr && c.mainField(shownSheet()) != nullptr; }));
        DownloadSheetDialog* sheet = shownSheet();
        QCoreApplication::processEvents();
        // Three separate checks: the sheet's window is active, the application's keyboard focus is
        // in the field, and the sheet itself names that field. The messages give class names, so a
        // failure shows which widget got the focus instead.
        EXPECT_EQ(QApplication::activeWindow(), sheet)
            << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none");
        EXPECT_EQ(QApplication::focusWidget(), c.mainField(sheet))
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none") << " in "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->window()->metaObject()->className() : "");
        EXPECT_EQ(sheet->focusWidget(), c.mainField(sheet))
            << (sheet->focusWidget() ? sheet->focusWidget()->metaObject()->className() : "none") << " "
            << (qobject_cast<QLineEdit*>(sheet->focusWidget())
                    ? qobject_cast<QLineEdit*>(sheet->focusWidget())->placeholderText().toStdString()
                    : "");
        sheet->reject();
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() == nullptr; }));
    }
}

// Every control Tab reaches in a sheet shows that it has the keyboard.
TEST_F(SheetReturnKeyTest, EveryTabStopOfASheetShowsFocus) {
    make();
    for (const SheetCase& c : everySheet()) {
        SCOPED_TRACE(c.sheet);
        DownloadSheetDialog* sheet = openReady(c);
        ASSERT_NE(sheet, nullptr);
        sheet->activateWindow();
        // The application has no focus widget while none of its windows is active, and tabStops
        // starts from that widget.
        ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == sheet; }));
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        test::expectEachStopShowsFocus(tabStops());
        sheet->reject();
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() == nullptr; }));
    }
}

// Tab reads a sheet as its lines are laid out, top to bottom and leading to trailing, and comes
// back to the top once, after the footer.
TEST_F(SheetReturnKeyTest, TabWalksASheetInTheOrderItIsLaidOut) {
    make();
    for (const SheetCase& c : everySheet()) {
        SCOPED_TRACE(c.sheet);
        DownloadSheetDialog* sheet = openReady(c);
        ASSERT_NE(sheet, nullptr);
        sheet->activateWindow();
        ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == sheet; }));
        // Positions are compared below, so the layout must have come to rest before they are read.
        test::settleLayout();
        const std::vector<QWidget*> stops = tabStops();
        ASSERT_GE(stops.size(), 2u);
        std::string backwards;
        for (std::size_t i = 0; i < stops.size(); ++i) {
            QWidget* from = stops[i];
            // The modulo pairs the last stop with the first, so the return to the top is measured
            // like any other step.
            QWidget* to = stops[(i + 1) % stops.size()];
            // Controls sit in different parent widgets, so their corners are mapped to the sheet
            // to make the positions comparable.
            const QRect a(from->mapTo(sheet, QPoint(0, 0)), from->size());
            const QRect b(to->mapTo(sheet, QPoint(0, 0)), to->size());
            // One line: the two overlap in height; then the next one starts further along it.
            const bool sameLine = b.top() < a.bottom() && a.top() < b.bottom();
            // A field at y 10 with height 30 and a button at y 12 with height 26 overlap, so the
            // button must start further right. A control at y 50 does not overlap the field and
            // only has to start lower.
            const bool forward = sameLine ? b.left() > a.left() : b.top() > a.top();
            if (!forward) {
                backwards += std::string(from->metaObject()->className()) + " '" +
                             from->accessibleName().toStdString() + "' at " + std::to_string(a.x()) + "," +
                             std::to_string(a.y()) + " -> " + to->metaObject()->className() + " '" +
                             to->accessibleName().toStdString() + "' at " + std::to_string(b.x()) + "," +
                             std::to_string(b.y()) + "\n";
            }
        }
        // Each backward step adds one line to the text, so the newlines count them. The single one
        // allowed is the return from the last stop to the first; a second means that the order
        // jumps back somewhere inside the sheet.
        EXPECT_EQ(std::count(backwards.begin(), backwards.end(), '\n'), 1) << backwards;
        sheet->reject();
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() == nullptr; }));
    }
}

// Turkish capitals keep their dots and breves: no one-line text of a sheet is cut at its top or
// bottom.
TEST_F(SheetReturnKeyTest, EveryLineOfASheetKeepsItsAccents) {
    make(zanth::ZanthLanguage::tr);
    for (const SheetCase& c : everySheet()) {
        SCOPED_TRACE(c.sheet);
        // Opened directly and not through openReady, so the playlist sheet is measured without
        // waiting for its scan to end.
        c.open(*h->vm, failedTask);
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
        DownloadSheetDialog* sheet = shownSheet();
        test::settleLayout();
        test::expectEveryLineKeepsItsAccents(*sheet);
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
    // The header editor is part of the section this toggle opens, so it is checked for visibility
    // before it gets the focus.
    QTest::mouseClick(sheet->authToggle(), Qt::LeftButton);
    const auto edits = sheet->findChildren<QPlainTextEdit*>();
    // The editor is found by its type, which is only sound while the sheet has a single multi-line
    // field.
    ASSERT_EQ(edits.size(), 1);
    QPlainTextEdit* headers = edits.front();
    ASSERT_TRUE(headers->isVisible());
    headers->setFocus();
    QTest::keyClicks(headers, "X-Token: a");
    QTest::keyClick(headers, Qt::Key_Tab);
    EXPECT_EQ(headers->toPlainText().toStdString(), "X-Token: a");
    // Unchanged text is not enough, since a Tab that was swallowed would leave it the same; the
    // focus must have left the editor as well.
    EXPECT_NE(sheet->focusWidget(), headers);
    sheet->reject();
}

// Each sheet's folder chooser is titled with what it does, in the sheet's language.
TEST_F(SheetReturnKeyTest, FolderChoosersSayWhatTheyAreFor) {
    struct Case {
        const char* sheet;
        std::function<void(FetchwellViewModel&)> open;
        // chooseFolder blocks until the dialog closes, so whatever is to happen in the dialog must
        // be set up before this is called.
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
        // The window lives through both rounds. The language is changed while no sheet is open, so
        // each sheet is opened in the language it is checked in.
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
                    // The list of top-level widgets also holds the window, the sheet and hidden
                    // dialogs, so anything but a visible file dialog is passed over.
                    if (!dialog || !dialog->isVisible()) continue;
                    title = dialog->windowTitle();
                    // Stopped before the dialog is rejected, so that no later tick handles it a
                    // second time.
                    poll->stop();
                    dialog->reject();
                }
            });
            // Started before the chooser opens, because the call below does not return until this
            // timer has rejected the dialog.
            poll->start(10);
            c.choose(sheet);
            // If no chooser appeared, the title is still empty and the comparison fails. The
            // sheets share one title per language.
            EXPECT_EQ(title.toStdString(),
                      language == zanth::ZanthLanguage::en ? "Choose Save Folder" : "Kayıt Klasörünü Seç");
            sheet->reject();
            ASSERT_TRUE(pumpUntil([&] { return shownSheet() == nullptr; }));
        }
    }
}

}  // namespace
}  // namespace fetchwell
