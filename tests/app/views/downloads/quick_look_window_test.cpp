// The application's own quick preview window: what it shows for each kind of file, the keys that
// close it, and the controller that uses it where the desktop has no previewer.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>

#include "app/views/shell/FetchwellApp.h"
#include "app/views/shell/FetchwellQuitPath.h"
#include "app/views/downloads/QuickLookPreviewWindow.h"
#include "tests/app/views/ViewsTestSupport.h"

namespace fetchwell::test {
namespace {

namespace fs = std::filesystem;
using preview::PreviewKind;

// SetUp writes four small files into a temporary folder for each test, and the loader supplies
// previews without a real thumbnail service. The tests give a file to the window or controller,
// wait for the load count to rise, and then read the content kind and the widgets.
class QuickLookWindowTest : public ViewsTest {
protected:
    void SetUp() override {
        zanth::ZanthLanguage::setCurrent(zanth::ZanthLanguage::en);
        dir_ = makeTempDir("quick-look-window");
        picture_ = dir_ / "photo.png";
        writeFile(picture_, encodedPicture(640, 360, "PNG"));
        // The text opens with heading tags and a right-to-left override character, then grows in
        // 19-byte pieces until it holds at least 2000 bytes. A viewer that interpreted markup
        // would lose the tags that the first test looks for.
        std::string hostile = "<h1>Not a heading</h1>\n\u202Eevil.exe\n";
        while (hostile.size() < 2000) hostile += "line of plain text ";
        // The file name carries markup too, so a label that shows the name is tested as well as
        // the text body.
        text_ = dir_ / "notes <b>bold</b>.txt";
        writeFile(text_, hostile);
        binary_ = dir_ / "archive.bin";
        // The explicit length 6 matters: the first byte is zero, so building the string from the
        // literal alone would give an empty one.
        writeFile(binary_, std::string("\x00\x01\x02\x03\xff\xfe", 6) + std::string(3000, '\x00'));
        song_ = dir_ / "song.mp3";
        writeFile(song_, "ID3");
    }

    // A loader with a still for the song, as the thumbnail service would give.
    static QuickLookPreviewWindow::Loader loader() {
        return [](const fs::path& file) {
            return preview::makePreviewContent(file, {}, [](const fs::path&) -> std::optional<std::string> {
                return encodedPicture(320, 320, "JPEG");
            });
        };
    }

    // The count is a running total for the window, so callers pass the total they expect rather
    // than 1 for each file. A failed ASSERT here leaves only this helper, not the calling test.
    static void waitForLoads(const QuickLookPreviewWindow& window, std::uint64_t loads) {
        ASSERT_TRUE(pumpUntil([&] { return window.finishedLoads() >= loads; }));
    }

    fs::path dir_, picture_, text_, binary_, song_;
};

TEST_F(QuickLookWindowTest, ShowsEachKindOfFileAndClosesOnSpaceOrEscape) {
    struct Case {
        const char* name;
        fs::path file;
        PreviewKind kind;
    };
    const std::vector<Case> cases{
        {"image", picture_, PreviewKind::image},
        {"text", text_, PreviewKind::text},
        {"media", song_, PreviewKind::mediaStill},
        {"info", binary_, PreviewKind::fileInfo},
        {"missing", dir_ / "gone.zip", PreviewKind::notFound},
    };
    // One window serves all the cases, so each file must replace what the one before it left on
    // show.
    QuickLookPreviewWindow window(loader());
    std::uint64_t loads = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.present(c.file, true);
        waitForLoads(window, ++loads);
        ASSERT_TRUE(window.shownContent());
        EXPECT_EQ(window.shownContent()->kind, c.kind);
        EXPECT_TRUE(window.isVisible());
        settleLayout();
        saveViewPNG(window, std::string("quick-look-") + c.name);
        if (c.kind == PreviewKind::fileInfo) {
            // One visible label with a pixmap is enough, whichever label it is.
            bool pictured = false;
            for (auto* label : window.findChildren<QLabel*>()) {
                pictured = pictured || (label->isVisible() && !label->pixmap().isNull());
            }
            EXPECT_TRUE(pictured) << "the file's kind is pictured, with an icon theme or without";
        }
    }
    // The text is shown as text: markup stays as typed.
    window.present(text_, true);
    waitForLoads(window, ++loads);
    auto* text = window.findChild<QPlainTextEdit*>();
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->toPlainText().startsWith(QStringLiteral("<h1>Not a heading</h1>")));
    for (auto* label : window.findChildren<QLabel*>()) {
        // Picture labels and empty ones have no text to judge. The rest must be set to plain text,
        // because a QLabel's default format detects rich text and would draw the tags in the file
        // name as bold type.
        if (label->text().isEmpty() || !label->pixmap().isNull()) continue;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }

    // The title follows the language of the moment, as the notes do.
    for (const auto& [language, title] :
         {std::pair{zanth::ZanthLanguage::tr, "Hızlı Önizleme"}, std::pair{zanth::ZanthLanguage::en, "Quick Look"}}) {
        // The language is switched before present(), which is what brings the title up to date.
        // The same picture is shown both times, and each showing still counts as a load. English
        // comes last, so the process is left in it.
        zanth::ZanthLanguage::setCurrent(language);
        window.present(picture_, true);
        waitForLoads(window, ++loads);
        EXPECT_EQ(window.windowTitle().toStdString(), title);
    }

    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Escape}) {
        // There is no wait for a load here: the window must be visible as soon as present()
        // returns, and the key must close it even so.
        window.present(picture_, true);
        ASSERT_TRUE(window.isVisible());
        QTest::keyClick(&window, key);
        EXPECT_FALSE(window.isVisible()) << key;
    }
}

TEST_F(QuickLookWindowTest, TheControllerUsesItFollowsTheSelectionAndOneSpaceReopensIt) {
    QuickLookPreviewController controller(
        nullptr, [] { return false; }, [] { return std::make_unique<QuickLookWindowSurface>(loader()); });
    ASSERT_TRUE(controller.togglePreview(picture_));
    QuickLookPreviewWindow* window = nullptr;
    // The controller keeps its surface to itself, so the window is looked up among the
    // application's top-level widgets. The visibility test passes over preview windows that are
    // not on show.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* preview = qobject_cast<QuickLookPreviewWindow*>(w); preview && preview->isVisible()) window = preview;
    }
    ASSERT_NE(window, nullptr);
    waitForLoads(*window, 1);
    EXPECT_EQ(window->shownContent()->kind, PreviewKind::image);

    controller.updateSelectionIfVisible(text_);
    waitForLoads(*window, 2);
    EXPECT_EQ(window->shownContent()->kind, PreviewKind::text);

    // Closed with a key: the controller sees it, and one toggle opens it again.
    QTest::keyClick(window, Qt::Key_Escape);
    // The key went straight to the window, not through the controller, so this holds only if the
    // controller asks for the window's real state.
    EXPECT_FALSE(controller.isVisible());
    controller.updateSelectionIfVisible(picture_);
    EXPECT_FALSE(window->isVisible()) << "a closed preview stays closed when the selection moves";
    ASSERT_TRUE(controller.togglePreview(text_));
    EXPECT_TRUE(window->isVisible());
}

TEST_F(QuickLookWindowTest, TheWindowedApplicationInstallsItWhileItRuns) {
    ViewModelHarness::Config config;
    config.settings = idleSettings();
    ViewModelHarness h(config);
    {
        FetchwellQuitPath quit(*h.vm, {});
        FetchwellApp app(*h.vm, quit, FetchwellApp::Options{false});
        // No surface factory is passed here, unlike in the test above, so the preview depends on
        // what the running application has installed.
        QuickLookPreviewController controller(nullptr, [] { return false; });
        EXPECT_TRUE(controller.togglePreview(picture_));
        EXPECT_TRUE(controller.isVisible());
        controller.togglePreview(picture_);
    }
    // The inner scope has ended and the application object is destroyed. A controller made the
    // same way now finds nothing to show, and togglePreview returns false.
    QuickLookPreviewController after(nullptr, [] { return false; });
    EXPECT_FALSE(after.togglePreview(picture_)) << "gone with the application";
}

}  // namespace
}  // namespace fetchwell::test
