// The feedback button and composer sheet rendered to PNG files under the build tree
// (gallery/feedback/), in English and Turkish, for a person to look at. A picture that renders
// empty fails its test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "kit-ui/design/ZanthGroundBackground.h"
#include "kit-ui/feedback/ZanthFeedbackButton.h"
#include "kit-ui/feedback/ZanthFeedbackSheet.h"
#include "kit/localization/ZanthLanguage.h"
#include "tests/kit-ui/feedback/FeedbackTestSupport.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"

namespace zanth {
namespace {

namespace fs = std::filesystem;
using fetchwell::test::HttpRequest;
using fetchwell::test::HttpResponse;
using fetchwell::test::TestHttpServer;
using GalleryTest = test::FeedbackUITest;

// Renders a widget twice, at normal and at double density, and saves the second under the name
// with "@2x" added. The widget should already have its final size, since the image is sized from
// it.
void saveWidget(QWidget& widget, const std::string& name) {
    widget.ensurePolished();
    // Runs the event loop for a moment so that pending layout and style work is done before the
    // picture is taken. Replies from a server can arrive in this time too.
    QTest::qWait(50);
    for (int ratio : {1, 2}) {
        // At ratio 2 a 600 by 980 widget gets 1200 by 1960 pixels. The device pixel ratio set next
        // makes painting go on in widget units, so the result is sharper rather than a small
        // widget in one corner.
        QImage image(widget.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        // The new image holds undefined pixels, which would show wherever the widget paints
        // nothing.
        image.fill(Qt::transparent);
        widget.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
        const std::string file = ratio == 1 ? name : name + "@2x";
        test::saveGalleryPNG(image, fs::path(FETCHWELL_GALLERY_DIR) / "feedback", file);
    }
}

// Makes a PNG with a gradient between the two colours and a white outline, so that thumbnails made
// from different colours can be told apart.
std::string pngBytes(QColor a, QColor b) {
    QImage image(320, 200, QImage::Format_ARGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 320, 200);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    p.fillRect(image.rect(), g);
    p.setPen(Qt::white);
    p.drawRect(40, 40, 120, 80);
    // Painting ends before the image is encoded.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

struct Lang {
    ZanthLanguage language;
    const char* code;
};
// The tests loop over this table, and the code becomes the ending of the picture's name, as in
// "sheet-empty-tr".
const Lang kLanguages[] = {{ZanthLanguage::en, "en"}, {ZanthLanguage::tr, "tr"}};

// Builds and shows a sheet of fixed size, so that pictures in the two languages can be compared.
// Without a base the sheet gets no address of its own. The close callback does nothing, but
// passing one is what makes the sheet offer its close and done buttons.
std::unique_ptr<ZanthFeedbackSheet> sheetFor(ZanthLanguage language, std::optional<std::string> base = {}) {
    auto sheet = std::make_unique<ZanthFeedbackSheet>("Fetchwell", ZanthAppVersion{"3.1.0", "310"},
                                                      ZanthProductPalette::deepCyan, language, base, [] {});
    sheet->resize(600, 980);
    sheet->show();
    return sheet;
}

TEST_F(GalleryTest, Buttons) {
    for (const auto& l : kLanguages) {
        // The ground owns the layout and, once they are added, the buttons too, so the plain new
        // calls below need no delete.
        ZanthGroundBackground ground(ZanthProductPalette::deepCyan);
        auto* row = new QHBoxLayout(&ground);
        row->setContentsMargins(16, 12, 16, 12);
        row->setSpacing(14);
        row->addWidget(new ZanthFeedbackButton("Fetchwell", {"3.1.0", "310"}, ZanthFeedbackKind::feature, l.language,
                                               ZanthFeedbackButtonStyle::compactIcon));
        row->addWidget(new ZanthFeedbackButton("Fetchwell", {"3.1.0", "310"}, ZanthFeedbackKind::feature, l.language,
                                               ZanthFeedbackButtonStyle::labeledPill));
        row->addStretch(1);
        // Takes the natural size but at least 360 wide; the height of 0 sets no lower bound.
        ground.resize(ground.sizeHint().expandedTo(QSize(360, 0)));
        ground.show();
        saveWidget(ground, std::string("buttons-") + l.code);
    }
}

TEST_F(GalleryTest, EmptyComposer) {
    for (const auto& l : kLanguages) {
        auto sheet = sheetFor(l.language);
        saveWidget(*sheet, std::string("sheet-empty-") + l.code);
    }
}

TEST_F(GalleryTest, ComposerWithScreenshotsHintAndError) {
    const fs::path folder = fetchwell::test::makeTempDir("gallery-shots");
    fetchwell::test::writeFile(folder / "window.png", pngBytes(QColor(30, 90, 160), QColor(200, 60, 120)));
    // These are PNG bytes under a .jpg name.
    fetchwell::test::writeFile(folder / "menu.jpg", pngBytes(QColor(240, 180, 40), QColor(20, 140, 90)));
    // Carries an image's name without an image's content, so no thumbnail can be made from it.
    fetchwell::test::writeFile(folder / "notes.png", "not an image");
    // At 6 * 1024 * 1024 = 6291456 bytes this one is there to bring up the error line.
    fetchwell::test::writeFile(folder / "huge.png", std::string(6 * 1024 * 1024, 'x'));
    for (const auto& l : kLanguages) {
        auto sheet = sheetFor(l.language);
        sheet->kindTile(ZanthFeedbackKind::bug)->click();
        sheet->emailField()->setText("ada@example.com");
        sheet->subjectField()->setText(l.language == ZanthLanguage::tr ? "Devam ettirme başa dönüyor"
                                                                       : "Resume starts over");
        sheet->messageEditor()->setPlainText(l.language == ZanthLanguage::tr
                                                 ? "Duraklatılan bir indirme devam ettirilince baştan başlıyor."
                                                 : "Resuming a paused download starts from the beginning again.");
        // Pasting while the clipboard holds only text brings up the hint that no image was found.
        QGuiApplication::clipboard()->setText("text only");
        sheet->pasteButton()->click();
        // Replaces the file dialog, which would otherwise wait for a person. The function refers
        // to folder, which outlives the sheet.
        sheet->setFileChooser([&](QWidget*) {
            return std::optional(std::vector<fs::path>{folder / "window.png", folder / "menu.jpg", folder / "notes.png",
                                                       folder / "huge.png"});
        });
        sheet->chooseButton()->click();
        saveWidget(*sheet, std::string("sheet-filled-") + l.code);
    }
}

TEST_F(GalleryTest, SendingAndReceipt) {
    TestHttpServer server;
    // Answers in the language of the request, found by looking in the form body for the field
    // "locale", a blank line and then "tr". The markup in the messages lets a person see in the
    // picture that it appears as typed.
    server.setHandler("/api/v1/feedback", [](const HttpRequest& request) {
        auto answer = HttpResponse::text(
            201,
            request.body.find("name=\"locale\"\r\n\r\ntr") != std::string::npos
                ? R"({"reference_code":"FB-2026-0042","attachments_count":2,"message":"Notunuz ekibimize ulaştı. <b>Teşekkürler!</b>"})"
                : R"({"reference_code":"FB-2026-0042","attachments_count":2,"message":"Your note reached the team. <b>Thanks!</b>"})",
            "application/json");
        // Holds the reply back for 600 milliseconds, so that the picture of the sending state,
        // taken after a wait of 50, can be made before the answer comes.
        answer.shape.headerDelay = std::chrono::milliseconds(600);
        return answer;
    });
    for (const auto& l : kLanguages) {
        auto sheet = sheetFor(l.language, server.url("/"));
        sheet->emailField()->setText("ada@example.com");
        sheet->nameField()->setText("Ada");
        sheet->subjectField()->setText("Resume");
        sheet->messageEditor()->setPlainText("Resuming a paused download starts over.");
        auto* data = new QMimeData;
        data->setData("image/png", QByteArray::fromStdString(pngBytes(QColor(60, 60, 200), QColor(10, 200, 200))));
        // The clipboard takes ownership of the data, so it is not deleted here.
        QGuiApplication::clipboard()->setMimeData(data);
        // Two pastes of the same image attach two screenshots, which agrees with the count of 2 in
        // the server's answer.
        sheet->pasteButton()->click();
        sheet->pasteButton()->click();
        sheet->sendButton()->click();
        saveWidget(*sheet, std::string("sheet-sending-") + l.code);
        // Keeps the event loop running while it waits, for at most 30 seconds; a blocking sleep
        // would hold up the sheet's own updates.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->state().isSubmitting; }, 30'000));
        // A send that failed also stops submitting, so the receipt is checked before its picture
        // is taken.
        ASSERT_TRUE(sheet->state().receipt);
        saveWidget(*sheet, std::string("sheet-receipt-") + l.code);
    }
}

}  // namespace
}  // namespace zanth
