/*
 * Tests the feedback sheet by working its widgets as a person would and comparing what they show
 * with the sheet's state(). The fixture builds sheets, fills the form, writes files of a given
 * size and replaces the file dialog. Tests that send set up a local HTTP server with a canned
 * answer, then run the event loop through waitForSend before they look at the result. The
 * clipboard is shared by the whole process, so a test puts its own content there before it pastes.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "kit-ui/design/ZanthBusyIndicator.h"
#include "kit-ui/feedback/ZanthFeedbackPasteboard.h"
#include "kit-ui/feedback/ZanthFeedbackSheet.h"
#include "kit/cloud/ZanthFeedbackService.h"
#include "kit/localization/ZanthLanguage.h"
#include "tests/kit-ui/feedback/FeedbackTestSupport.h"
#include "tests/support/InstalledLanguagePack.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"

namespace zanth {
namespace {

namespace fs = std::filesystem;
namespace support = fetchwell::test;
using fetchwell::test::HttpRequest;
using fetchwell::test::HttpResponse;
using fetchwell::test::TestHttpServer;

// Taken from the service, so the size tests follow the limit if it changes.
constexpr std::size_t kLimit = ZanthFeedbackService::maxScreenshotBytes;

// The same size gives the same bytes on each call, which lets a test compare a pasted screenshot
// with a fresh call.
std::string pngBytes(int width = 40, int height = 24) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(40, 160, 220));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Bytes this process has read through read(2) and its kin so far (/proc/self/io's rchar).
std::uint64_t bytesReadSoFar() {
    const std::string io = support::readFile("/proc/self/io");
    const auto at = io.find("rchar: ");
    // Skips the 7 characters of "rchar: "; stoull then reads the digits and stops at the end of
    // the line. The counter covers the whole process and only grows, so callers compare two
    // readings.
    return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

// The expected texts come from the error type itself, so a change of wording does not break the
// tests, while the 5 in them stays fixed here.
std::string tooManyText() { return ZanthFeedbackError::tooManyScreenshots(5).errorDescription(); }
std::string tooLargeText() { return ZanthFeedbackError::screenshotTooLarge(5).errorDescription(); }

class FeedbackSheetTest : public test::FeedbackUITest {
protected:
    // The sheet is sized but not shown. Tests that need focus, keys or visibility call show()
    // themselves.
    std::unique_ptr<ZanthFeedbackSheet> makeSheet(std::optional<std::string> baseURL = std::nullopt,
                                                  std::function<void()> onClose = {},
                                                  ZanthLanguage language = ZanthLanguage::en) {
        auto sheet = std::make_unique<ZanthFeedbackSheet>("Fetchwell", ZanthAppVersion{"3.1.0", "310"},
                                                          ZanthProductPalette::deepCyan, language, baseURL, onClose);
        sheet->resize(620, 760);
        return sheet;
    }
    // Chooses `files` through a replaced open panel.
    static void choose(ZanthFeedbackSheet& sheet, std::vector<fs::path> files) {
        // The files are captured by value because the sheet keeps this function after choose() has
        // returned.
        sheet.setFileChooser([files](QWidget*) { return std::optional(files); });
        sheet.chooseButton()->click();
    }
    // Fills the file with the letter x, so it is never a real image whatever its name says. Tests
    // of count, size and type need no more than that.
    fs::path file(const std::string& name, std::size_t size) {
        const fs::path path = folder_ / name;
        support::writeFile(path, std::string(size, 'x'));
        return path;
    }
    static void waitForSend(ZanthFeedbackSheet& sheet) {
        // Runs the event loop until the sheet stops submitting, whether it succeeded or failed, so
        // callers still check for a receipt or an error.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet.state().isSubmitting; }, 30'000));
    }
    // Fills in the four text fields with values that pass the checks before sending; the kind and
    // the screenshots are left alone.
    static void fill(ZanthFeedbackSheet& sheet) {
        sheet.emailField()->setText("ada@example.com");
        sheet.nameField()->setText("Ada");
        sheet.subjectField()->setText("Resume fails");
        sheet.messageEditor()->setPlainText("Resuming a paused download starts over.");
    }

    // GoogleTest builds a new fixture object for each test, so files from one test are not seen by
    // another.
    fs::path folder_ = support::makeTempDir("shots");
};

TEST_F(FeedbackSheetTest, ANewSheetStartsEmptyWithFeatureChosen) {
    auto sheet = makeSheet();
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->minimumSize(), QSize(560, 540));
    EXPECT_EQ(sheet->state().kind, ZanthFeedbackKind::feature);
    for (ZanthFeedbackKind kind : allFeedbackKinds()) {
        EXPECT_EQ(sheet->kindTile(kind)->isChecked(), kind == ZanthFeedbackKind::feature);
    }
    EXPECT_TRUE(sheet->emailField()->text().isEmpty());
    // isHidden() asks whether the widget itself was hidden. isVisible() would be false for
    // everything here, because the sheet was never shown.
    EXPECT_TRUE(sheet->statusHintLabel()->isHidden());
    // The label sits in a row with its own container, and it is the container that is hidden and
    // shown.
    EXPECT_TRUE(sheet->errorLabel()->parentWidget()->isHidden());
    EXPECT_TRUE(sheet->sendButton()->isEnabled());
    EXPECT_EQ(sheet->sendButton()->text(), "Send Feedback");
    EXPECT_FALSE(sheet->composerForm()->isHidden());
    EXPECT_TRUE(sheet->receiptCard()->isHidden());
    EXPECT_EQ(sheet->layoutDirection(), Qt::LeftToRight);
    // Choosing another kind must move the check mark, leaving one tile checked, as well as change
    // the state.
    sheet->kindTile(ZanthFeedbackKind::bug)->click();
    EXPECT_EQ(sheet->state().kind, ZanthFeedbackKind::bug);
    EXPECT_TRUE(sheet->kindTile(ZanthFeedbackKind::bug)->isChecked());
    EXPECT_FALSE(sheet->kindTile(ZanthFeedbackKind::feature)->isChecked());
}

// Return in a field presses no button: no Paste, no Choose, no Send.
TEST_F(FeedbackSheetTest, ReturnPressesNoButton) {
    auto sheet = makeSheet();
    sheet->show();
    int presses = 0;
    for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
        // Qt emits pressed before clicked, so blocking the signals here keeps a wrongly pressed
        // button from carrying out its action, such as closing the sheet, in the middle of the
        // loop. It also means that a button is counted once at most.
        QObject::connect(button, &QAbstractButton::pressed, button, [&presses, button] {
            ++presses;
            button->blockSignals(true);
        });
    }
    for (QLineEdit* field : {sheet->emailField(), sheet->nameField(), sheet->subjectField()}) {
        field->setFocus();
        // Return is the main key and Enter the one on the number pad; Qt reports them as different
        // keys.
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClick(field, Qt::Key_Enter);
    }
    for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
        // Checked before the skip below, so hidden and disabled buttons are covered too. In a
        // dialog, a button with autoDefault set can be pressed by Return.
        EXPECT_FALSE(button->autoDefault()) << button->text().toStdString();
        if (!button->isVisible() || !button->isEnabled()) continue;
        // Return must do nothing even when the button itself has the focus.
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Return);
    }
    EXPECT_EQ(presses, 0);
    EXPECT_TRUE(sheet->isVisible());
    for (QPushButton* button : sheet->findChildren<QPushButton*>()) button->blockSignals(false);
}

TEST_F(FeedbackSheetTest, ArabicMirrorsTheSheetOnlyWithItsTextsInstalled) {
    // Without the texts the sheet reads English, laid out as English.
    EXPECT_EQ(makeSheet(std::nullopt, {}, ZanthLanguage::ar)->layoutDirection(), Qt::LeftToRight);
    support::InstalledLanguagePack arabic(ZanthLanguage::ar);
    // The same call as before now gives the other direction; the installed texts are the only
    // difference.
    EXPECT_EQ(makeSheet(std::nullopt, {}, ZanthLanguage::ar)->layoutDirection(), Qt::RightToLeft);
}

TEST_F(FeedbackSheetTest, ChoosingStopsAtTheSixthAndReadsNoFurther) {
    auto sheet = makeSheet();
    choose(*sheet, {file("a.png", 10), file("b.png", 10), file("c.png", 10), file("d.png", 10)});
    ASSERT_EQ(sheet->state().screenshots.size(), 4u);
    // Four are attached already, so e.png becomes the fifth, f.png is one too many and g.png is
    // not taken either. What fitted stays, and the error is shown beside it.
    choose(*sheet, {file("e.png", 10), file("f.png", 10), file("g.png", 10)});
    ASSERT_EQ(sheet->state().screenshots.size(), 5u);
    EXPECT_EQ(sheet->state().screenshots.back().filename, "e.png");
    EXPECT_EQ(sheet->state().errorMessage, tooManyText());
    EXPECT_EQ(sheet->errorLabel()->text().toStdString(), tooManyText());
    EXPECT_EQ(sheet->screenshotTiles().size(), 5u);
    EXPECT_TRUE(sheet->statusHintLabel()->isHidden());  // choosing never sets the hint
}

TEST_F(FeedbackSheetTest, TheSizeLimitIsInclusiveAndLaterFilesStillCount) {
    auto sheet = makeSheet();
    // Of the six paths two are taken: the file of exactly the limit and the small one at the end.
    // One byte more is refused, and the missing file, the empty file and the folder add nothing.
    // None of them stops the loop, and the size error is still there after the last file was
    // accepted.
    choose(*sheet, {file("exact.png", kLimit), file("over.png", kLimit + 1), folder_ / "missing.png",
                    file("empty.png", 0), folder_, file("after.png", 10)});
    ASSERT_EQ(sheet->state().screenshots.size(), 2u);
    EXPECT_EQ(sheet->state().screenshots[0].filename, "exact.png");
    EXPECT_EQ(sheet->state().screenshots[0].data.size(), kLimit);
    EXPECT_EQ(sheet->state().screenshots[1].filename, "after.png");
    EXPECT_EQ(sheet->state().errorMessage, tooLargeText());
    // The next choice starts with a clear error line.
    sheet->setFileChooser([](QWidget*) { return std::nullopt; });
    // The chooser returns no value, as when the dialog is cancelled. The old error is cleared all
    // the same.
    sheet->chooseButton()->click();
    EXPECT_FALSE(sheet->state().errorMessage);
}

TEST_F(FeedbackSheetTest, AHugeSparseFileIsRefusedWithoutBeingRead) {
    const fs::path huge = folder_ / "huge.png";
    support::writeFile(huge, "");
    // Extending an empty file with truncate gives it a length of 3 GiB without writing data, so
    // the test needs almost no disk space.
    ASSERT_EQ(::truncate(huge.c_str(), 3LL * 1024 * 1024 * 1024), 0);
    auto sheet = makeSheet();
    // Read after the sheet is built, so that what its construction loads is not counted.
    const auto before = bytesReadSoFar();
    choose(*sheet, {huge});
    // Allows 1 MiB for unrelated reads, including the reading of the counter itself, which is
    // still far below the 3 GiB of the file.
    EXPECT_LT(bytesReadSoFar() - before, 1024u * 1024u);
    EXPECT_TRUE(sheet->state().screenshots.empty());
    EXPECT_EQ(sheet->state().errorMessage, tooLargeText());
}

TEST_F(FeedbackSheetTest, TheTypeComesFromTheExtension) {
    auto sheet = makeSheet();
    // Capital letters make no difference, as A.JPG and c.WebP show, and the unlisted ending .jpe
    // falls back to image/png. Six files are offered but five types come back, because f is past
    // the limit of five.
    choose(*sheet,
           {file("A.JPG", 3), file("b.jpe", 3), file("c.WebP", 3), file("d.gif", 3), file("e.jpeg", 3), file("f", 3)});
    std::vector<std::string> types;
    for (const auto& shot : sheet->state().screenshots) types.push_back(shot.mimeType);
    EXPECT_EQ(types, (std::vector<std::string>{"image/jpeg", "image/png", "image/webp", "image/gif", "image/jpeg"}));
}

TEST_F(FeedbackSheetTest, TilesShowWhatTheyCanAndRemoveTheirOwnScreenshot) {
    auto sheet = makeSheet();
    support::writeFile(folder_ / "real.png", pngBytes());
    // One file decodes as an image and one does not; both are attached, and the difference shows
    // only in their tiles.
    choose(*sheet, {folder_ / "real.png", file("junk.png", 5)});
    auto tiles = sheet->screenshotTiles();
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_NE(tiles[0]->findChild<QLabel*>("thumbnail"), nullptr);
    EXPECT_EQ(tiles[1]->findChild<QLabel*>("thumbnail"), nullptr);  // no image: size and remove only
    auto* remove = tiles[0]->findChild<QToolButton*>("remove");
    ASSERT_NE(remove, nullptr);
    remove->click();
    // The tile may go away later than the click, so the state and the tiles are polled together.
    // processEvents() does not by itself carry out a pending deleteLater(), which is why those
    // events are sent by hand.
    ASSERT_TRUE(fetchwell::test::waitUntil([&] {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return sheet->state().screenshots.size() == 1 && sheet->screenshotTiles().size() == 1;
    })) << sheet->state().screenshots.size()
        << " screenshots";
    ASSERT_EQ(sheet->state().screenshots.size(), 1u);
    // The screenshot left is the second one, so the button removed its own and not simply the
    // last.
    EXPECT_EQ(sheet->state().screenshots[0].filename, "junk.png");
    EXPECT_EQ(sheet->screenshotTiles().size(), 1u);
}

TEST_F(FeedbackSheetTest, PastingTakesTheClipboardsImageOrSaysThereIsNone) {
    auto sheet = makeSheet();
    // Text alone is no error: the sheet shows a hint and leaves the error line empty.
    QGuiApplication::clipboard()->setText("just text");
    sheet->pasteButton()->click();
    EXPECT_TRUE(sheet->state().screenshots.empty());
    EXPECT_FALSE(sheet->state().errorMessage);
    ASSERT_FALSE(sheet->statusHintLabel()->isHidden());
    EXPECT_EQ(sheet->statusHintLabel()->text(),
              "No image found on the clipboard right now. Take a screenshot first, then click Paste.");

    auto* data = new QMimeData;
    data->setData("image/png", QByteArray::fromStdString(pngBytes()));
    // The clipboard now owns the data, so the test must not delete it.
    QGuiApplication::clipboard()->setMimeData(data);
    sheet->pasteButton()->click();
    ASSERT_EQ(sheet->state().screenshots.size(), 1u);
    const auto& shot = sheet->state().screenshots[0];
    // The screenshot holds the same bytes that were put on the clipboard as image/png.
    EXPECT_EQ(shot.data, pngBytes());
    EXPECT_EQ(shot.mimeType, "image/png");
    EXPECT_TRUE(shot.filename.starts_with("clipboard-") && shot.filename.ends_with(".png")) << shot.filename;
    EXPECT_EQ(sheet->statusHintLabel()->text(), "Screenshot pasted from clipboard.");

    // Four more pastes of the same image bring the count from 1 to 5, so repeats are not filtered
    // out. The sixth is refused with the same text as for chosen files.
    for (int i = 0; i < 4; ++i) sheet->pasteButton()->click();
    ASSERT_EQ(sheet->state().screenshots.size(), 5u);
    sheet->pasteButton()->click();
    EXPECT_EQ(sheet->state().screenshots.size(), 5u);
    EXPECT_EQ(sheet->state().errorMessage, tooManyText());
}

TEST_F(FeedbackSheetTest, AnImageOnTheClipboardBecomesPNG) {
    test::designApp();
    QMimeData data;
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::red);
    // This stores an image object rather than ready PNG bytes, so the function has to encode it.
    // Decoding the result checks the format and the size of 8 by 6.
    data.setImageData(image);
    auto shot = screenshotFromMimeData(&data);
    ASSERT_TRUE(shot);
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(QByteArray::fromStdString(shot->data), "PNG"));
    EXPECT_EQ(decoded.size(), QSize(8, 6));
    // Data without an image gives no screenshot rather than an empty one.
    QMimeData empty;
    EXPECT_FALSE(screenshotFromMimeData(&empty));
}

TEST_F(FeedbackSheetTest, SendingWithEmptyFieldsShowsTheServicesCheck) {
    // The form is left empty. The expected error is the one about the email and not a failed
    // connection, so no server is set up for this address.
    auto sheet = makeSheet("http://127.0.0.1:9");
    sheet->sendButton()->click();
    waitForSend(*sheet);
    EXPECT_EQ(sheet->state().errorMessage, ZanthFeedbackError::invalidEmail().errorDescription());
    EXPECT_FALSE(sheet->errorLabel()->parentWidget()->isHidden());
    // A failed check must leave the sheet ready for another try.
    EXPECT_TRUE(sheet->sendButton()->isEnabled());
}

TEST_F(FeedbackSheetTest, ASendKeepsTheFormUsableAndShowsTheReceiptAsPlainText) {
    TestHttpServer server;
    server.setHandler("/api/v1/feedback", [](const HttpRequest&) {
        // Tags and an entity in both texts would look different if a label treated them as rich
        // text, and a count of 0 tests the hidden attachment row.
        auto answer = HttpResponse::text(
            201, R"({"reference_code":"FB-<i>9</i>","attachments_count":0,"message":"<b>Thanks</b> &amp; more"})",
            "application/json");
        // The delay keeps the note on its way while the checks of the sending state run.
        answer.shape.headerDelay = std::chrono::milliseconds(400);
        return answer;
    });
    auto sheet = makeSheet(server.url("/"));
    fill(*sheet);
    sheet->sendButton()->click();
    EXPECT_TRUE(sheet->state().isSubmitting);
    EXPECT_FALSE(sheet->sendButton()->isEnabled());
    EXPECT_EQ(sheet->sendButton()->text(), QString::fromUtf8("Sending…"));
    // A small progress indicator turns before the text while the note is on its way.
    ASSERT_NE(ZanthBusyIndicator::onButton(sheet->sendButton()), nullptr);
    EXPECT_TRUE(ZanthBusyIndicator::onButton(sheet->sendButton())->isTurning());
    EXPECT_FALSE(sheet->sendButton()->icon().isNull());
    // Only the send button is locked during a send; the fields, the file button and the kinds stay
    // usable.
    EXPECT_TRUE(sheet->emailField()->isEnabled());
    EXPECT_TRUE(sheet->chooseButton()->isEnabled());
    EXPECT_TRUE(sheet->kindTile(ZanthFeedbackKind::bug)->isEnabled());
    waitForSend(*sheet);
    ASSERT_TRUE(sheet->state().receipt);
    EXPECT_TRUE(sheet->composerForm()->isHidden());
    EXPECT_FALSE(sheet->receiptCard()->isHidden());
    EXPECT_EQ(sheet->receiptMessageLabel()->textFormat(), Qt::PlainText);
    // The tags and "&amp;" appear exactly as the server sent them.
    EXPECT_EQ(sheet->receiptMessageLabel()->text(), "<b>Thanks</b> &amp; more");
    EXPECT_EQ(sheet->referenceLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(sheet->referenceLabel()->text(), "Reference: FB-<i>9</i>");
    // With no attachments the whole row is hidden, container included, instead of showing a zero.
    EXPECT_TRUE(sheet->attachmentCountLabel()->parentWidget()->isHidden());
    EXPECT_FALSE(ZanthBusyIndicator::onButton(sheet->sendButton())->isTurning());
    EXPECT_TRUE(sheet->sendButton()->icon().isNull());
    // One click must lead to one request. The assertion also guards the index 0 used below.
    ASSERT_EQ(server.requestsFor("/api/v1/feedback").size(), 1u);
    EXPECT_NE(server.requestsFor("/api/v1/feedback")[0].request.body.find("Resume fails"), std::string::npos);
}

TEST_F(FeedbackSheetTest, ARefusalShowsTheServersTextAndKeepsTheInput) {
    TestHttpServer server;
    server.setHandler("/api/v1/feedback", [](const HttpRequest&) {
        // The status 422 is a refusal, and its message again carries a tag to show that error text
        // is not rendered as markup either.
        return HttpResponse::text(422, R"({"message":"<a href='x'>Bad</a> address"})", "application/json");
    });
    auto sheet = makeSheet(server.url("/"));
    fill(*sheet);
    sheet->pasteButton();  // untouched
    choose(*sheet, {file("a.png", 4)});
    sheet->sendButton()->click();
    waitForSend(*sheet);
    EXPECT_EQ(sheet->errorLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(sheet->errorLabel()->text(), "<a href='x'>Bad</a> address");
    // Nothing the person entered is lost after a refusal: the text and the screenshot stay, and
    // the button can be pressed again.
    EXPECT_EQ(sheet->subjectField()->text(), "Resume fails");
    EXPECT_EQ(sheet->state().screenshots.size(), 1u);
    EXPECT_TRUE(sheet->sendButton()->isEnabled());
    EXPECT_FALSE(sheet->state().receipt);
}

TEST_F(FeedbackSheetTest, SendAnotherNoteKeepsWhoAndWhatKind) {
    TestHttpServer server;
    server.setHandler("/api/v1/feedback", [](const HttpRequest&) {
        // This answer has no "message", and the sheet must still show a receipt.
        return HttpResponse::text(201, R"({"reference_code":"FB-2","attachments_count":1})", "application/json");
    });
    auto sheet = makeSheet(server.url("/"));
    fill(*sheet);
    sheet->kindTile(ZanthFeedbackKind::general)->click();
    // Pasting without an image sets the status hint, which is checked again after the form has
    // been reset.
    QGuiApplication::clipboard()->setText("no image");
    sheet->pasteButton()->click();
    choose(*sheet, {file("a.png", 4)});
    sheet->sendButton()->click();
    waitForSend(*sheet);
    ASSERT_TRUE(sheet->state().receipt);
    EXPECT_FALSE(sheet->attachmentCountLabel()->parentWidget()->isHidden());
    EXPECT_EQ(sheet->attachmentCountLabel()->text(), "1");
    // Goes back from the receipt to the form. The kind, the email, the name and the hint stay,
    // while the subject, the message and the screenshots are cleared.
    sheet->sendAnotherButton()->click();
    EXPECT_FALSE(sheet->state().receipt);
    EXPECT_FALSE(sheet->composerForm()->isHidden());
    EXPECT_EQ(sheet->state().kind, ZanthFeedbackKind::general);
    EXPECT_EQ(sheet->emailField()->text(), "ada@example.com");
    EXPECT_EQ(sheet->nameField()->text(), "Ada");
    EXPECT_TRUE(sheet->state().statusHint);
    EXPECT_TRUE(sheet->subjectField()->text().isEmpty());
    EXPECT_TRUE(sheet->messageEditor()->toPlainText().isEmpty());
    // The field and the state behind it are checked separately, since an empty field alone would
    // not show that the old subject is gone from the state.
    EXPECT_TRUE(sheet->state().subject.empty());
    EXPECT_TRUE(sheet->state().screenshots.empty());
}

TEST_F(FeedbackSheetTest, ClosingIsOfferedOnlyWhenTheHostGivesAWay) {
    // No close callback is passed, so the two buttons are not created at all, and Escape leaves
    // the sheet open.
    auto bare = makeSheet();
    bare->show();
    EXPECT_EQ(bare->closeButton(), nullptr);
    EXPECT_EQ(bare->doneButton(), nullptr);
    QTest::keyClick(bare.get(), Qt::Key_Escape);
    EXPECT_TRUE(bare->isVisible());

    int closes = 0;
    // The callback only counts, so the sheet is still there to receive Escape after the button was
    // clicked. The button adds the first call and the key the second.
    auto sheet = makeSheet(std::nullopt, [&] { ++closes; });
    sheet->show();
    ASSERT_NE(sheet->closeButton(), nullptr);
    ASSERT_NE(sheet->doneButton(), nullptr);
    sheet->closeButton()->click();
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_EQ(closes, 2);
}

TEST_F(FeedbackSheetTest, OpenInBrowserOpensTheChosenKindsForm) {
    test::FakeXdgOpen xdg;
    // The language shows up in the path as "pt-BR". FakeXdgOpen is created first, so its PATH is
    // in place when the browser button is clicked.
    auto sheet = makeSheet("https://site.test", {}, ZanthLanguage::ptBR);
    // The address must follow the kind chosen in the sheet, here "new_app", and not the feature
    // kind that a new sheet starts with.
    sheet->kindTile(ZanthFeedbackKind::newApp)->click();
    sheet->openInBrowserButton()->click();
    auto opened = xdg.awaitOpened(1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].rfind("https://site.test/pt-BR/feedback?type=new_app&source=desktop_app", 0), 0u) << opened[0];
    // Opening the web form is not a send, so the sheet shows no receipt.
    EXPECT_FALSE(sheet->state().receipt);
}

}  // namespace
}  // namespace zanth
