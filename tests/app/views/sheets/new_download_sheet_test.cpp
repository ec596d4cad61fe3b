#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTest>

#include <atomic>
#include <map>

#include "app/views/workspace/MainFetchWorkspaceView.h"
#include "app/views/sheets/NewDownloadSheetView.h"
#include "app/forms/SettingsIntegrationModel.h"
#include "core/media/MediaBinaryInstallerService.h"
#include "core/model/DownloadQueueProfile.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "tests/app/views/ViewsTestSupport.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

using test::pumpUntil;
using test::ViewModelHarness;
using zanth::ZanthLanguage;

constexpr const char* kLive = "https://www.twitch.tv/somechannel";
constexpr const char* kMedia = "https://www.youtube.com/watch?v=abc";
constexpr const char* kFile = "https://example.com/files/a.zip";

class NewDownloadSheetTest : public test::FramedSheetTest<NewDownloadSheetView> {
protected:
    void make(ZanthLanguage language = ZanthLanguage::en) { makeFrame({}, language); }

    // A media tool whose probe names `still` as the page's picture, and the settings' proxy.
    void makeWithProbe(const std::string& still, std::optional<std::string> proxy = std::nullopt) {
        ViewModelHarness::Config config;
        const auto dir = test::makeTempDir("fake-ytdlp");
        test::writeFile(
            dir / "info.json",
            R"({"title":"Harbour at dusk","uploader":"Port <b>TV</b>","duration":95,"formats":[)"
            R"({"height":1080,"vcodec":"avc1"},{"height":720,"vcodec":"avc1"},{"height":480,"vcodec":"avc1"},)"
            R"({"height":360,"vcodec":"avc1"},{"height":240,"vcodec":"avc1"}],"thumbnail":")" +
                still + "\"}");
        const auto tool = test::writeScript(dir / "yt-dlp", "cat '" + (dir / "info.json").string() + "'\n");
        config.ytDlp = tool;
        config.tools.ytDlpPath = tool.string();
        config.settings = test::idleSettings();
        if (proxy) {
            config.settings->proxy.mode = NetworkProxyMode::custom;
            config.settings->proxy.customURLString = *proxy;
        }
        makeFrame(std::move(config));
        ASSERT_TRUE(pumpUntil([&] { return h->vm->ytDlpAvailable(); }));
    }

    NewDownloadSheetView* probed() {
        h->vm->openNewDownloadSheet(std::string(kMedia));
        EXPECT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
        NewDownloadSheetView* sheet = shownSheet();
        if (!sheet) return nullptr;
        QTest::mouseClick(sheet->probeButton(), Qt::LeftButton);
        EXPECT_TRUE(pumpUntil([&] { return sheet->form().probedMetadata.has_value(); }));
        return sheet;
    }
};

TEST_F(NewDownloadSheetTest, OpensFromTheFlagAndCancelClearsIt) {
    make();
    h->vm->openNewDownloadSheet(std::string(kFile));
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    NewDownloadSheetView* sheet = shownSheet();
    EXPECT_TRUE(sheet->isModal());
    EXPECT_EQ(sheet->urlField()->text().toStdString(), kFile);
    EXPECT_FALSE(sheet->probeButton()->isVisible()) << "no Probe in direct mode";
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return !h->vm->showingNewDownloadSheet(); }));
    EXPECT_EQ(shownSheet(), nullptr);

    // Opened again at once, the sheet comes back with a fresh form; Escape closes it too.
    h->vm->openNewDownloadSheet(std::string(kMedia));
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    sheet = shownSheet();
    EXPECT_EQ(sheet->form().sourceKind, DownloadSourceKind::mediaAdapter);
    EXPECT_TRUE(sheet->probeButton()->isVisible());
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return !h->vm->showingNewDownloadSheet(); }));

    // A flag cleared elsewhere closes the sheet.
    h->vm->openNewDownloadSheet(std::string(kFile));
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    h->vm->setShowingNewDownloadSheet(false);
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() == nullptr; }));
}

// The chosen mode reads at once: an accent edge and symbol on the chosen pill, neither on the other.
TEST_F(NewDownloadSheetTest, TheChosenModePillStandsOutInTheAccent) {
    make();
    h->vm->openNewDownloadSheet(std::string(kMedia));
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    NewDownloadSheetView* sheet = shownSheet();
    const QColor accent = zanth::accentColor(zanth::ZanthProductPalette::deepCyan);
    // How far the top edge's middle pixel is from the accent, over a black ground.
    auto edgeDistance = [&](QAbstractButton* pill) {
        QImage image(pill->size(), QImage::Format_ARGB32);
        image.fill(Qt::black);
        pill->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const QColor edge = image.pixelColor(image.width() / 2, 0);
        return std::abs(edge.red() - accent.red()) + std::abs(edge.green() - accent.green()) +
               std::abs(edge.blue() - accent.blue());
    };
    for (bool media : {true, false}) {
        SCOPED_TRACE(media ? "media chosen" : "direct chosen");
        QTest::mouseClick(media ? sheet->mediaPill() : sheet->directPill(), Qt::LeftButton);
        QAbstractButton* chosen = media ? sheet->mediaPill() : sheet->directPill();
        QAbstractButton* other = media ? sheet->directPill() : sheet->mediaPill();
        EXPECT_LT(edgeDistance(chosen) + 150, edgeDistance(other));
    }
    test::saveViewPNG(*sheet, "new-download-mode-pills");
}

TEST_F(NewDownloadSheetTest, StartAddsTheTaskToTheCoordinator) {
    make();
    h->vm->openNewDownloadSheet(std::string());
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    NewDownloadSheetView* sheet = shownSheet();
    EXPECT_FALSE(sheet->startButton()->isEnabled());
    QTest::keyClicks(sheet->urlField(), "http://127.0.0.1:9/files/report.pdf");
    EXPECT_TRUE(sheet->startButton()->isEnabled());
    // An unacceptable proxy holds Start back with a warning instead of going without one.
    QTest::keyClicks(sheet->proxyField(), "ftp://x");
    EXPECT_FALSE(sheet->startButton()->isEnabled());
    EXPECT_FALSE(sheet->proxyWarning()->isHidden());
    sheet->proxyField()->clear();
    QTest::keyClicks(sheet->proxyField(), "socks5://127.0.0.1:1080");
    EXPECT_TRUE(sheet->startButton()->isEnabled());
    EXPECT_TRUE(sheet->proxyWarning()->isHidden());
    QCoreApplication::processEvents();
    test::saveViewPNG(*sheet, "fetchwell-new-download");
    QTest::mouseClick(sheet->startButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return !h->vm->showingNewDownloadSheet(); }));
    ASSERT_TRUE(pumpUntil([&] { return h->coordinator->currentTasks().size() == 1; }));
    const DownloadTaskRecord task = h->coordinator->currentTasks().front();
    EXPECT_EQ(task.urlString, "http://127.0.0.1:9/files/report.pdf");
    EXPECT_EQ(task.proxyURLString, "socks5://127.0.0.1:1080");
}

TEST_F(NewDownloadSheetTest, MediaModeAndTurkish) {
    make(ZanthLanguage::tr);
    h->vm->openNewDownloadSheet(std::string(kMedia));
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    NewDownloadSheetView* sheet = shownSheet();
    EXPECT_FALSE(sheet->probeButton()->isEnabled()) << "no media tool in the harness";
    EXPECT_EQ(sheet->startButton()->text().toStdString(), "İndirmeyi Başlat");
    EXPECT_EQ(sheet->smartFolderLabel()->text().toStdString(), "Akıllı Klasör → Videos");
    // Browsers without a cookie store here are shown but not offered.
    auto* browsers = qobject_cast<QStandardItemModel*>(sheet->cookieBrowserPicker()->model());
    ASSERT_NE(browsers, nullptr);
    const int safari = sheet->cookieBrowserPicker()->findText("Safari");
    ASSERT_GE(safari, 0);
    EXPECT_FALSE(browsers->item(safari)->isEnabled());
    EXPECT_TRUE(browsers->item(sheet->cookieBrowserPicker()->findText("Firefox"))->isEnabled());
    QCoreApplication::processEvents();
    test::saveViewPNG(*sheet, "new-download-media-tr");
    h->vm->setLanguage(ZanthLanguage::en);
    EXPECT_EQ(sheet->startButton()->text().toStdString(), "Start Download");
    // No credentials go to the media tool: the fields say so by being off.
    QTest::mouseClick(sheet->authToggle(), Qt::LeftButton);
    EXPECT_TRUE(sheet->usernameField()->isVisible());
    EXPECT_FALSE(sheet->usernameField()->isEnabled());
    QTest::mouseClick(sheet->directPill(), Qt::LeftButton);
    EXPECT_TRUE(sheet->usernameField()->isEnabled());
    QTest::mouseClick(sheet->mediaPill(), Qt::LeftButton);
    QCoreApplication::processEvents();
    test::saveViewPNG(*sheet, "new-download-media-en");
}

// A link opened again from outside while the sheet is open replaces the link on the sheet,
// which takes the mode that link calls for.
// An open sheet without a link takes one that arrives, in that link's mode; a sheet that holds a
// link never loses it: a different one makes both go on in Bulk Import, the held one as edited.
TEST_F(NewDownloadSheetTest, ALinkThatArrivesWhileOpenIsTakenOrJoinsTheHeldOneInBulkImport) {
    make();
    h->vm->openNewDownloadSheet(std::string());
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    NewDownloadSheetView* sheet = shownSheet();
    ASSERT_TRUE(sheet->urlField()->text().isEmpty());

    h->vm->handleIncomingExternalURL(kMedia);
    ASSERT_TRUE(pumpUntil([&] { return sheet->urlField()->text().toStdString() == kMedia; }));
    EXPECT_EQ(shownSheet(), sheet);
    EXPECT_EQ(sheet->form().urlInput, kMedia);
    EXPECT_EQ(sheet->form().sourceKind, DownloadSourceKind::mediaAdapter);
    EXPECT_TRUE(sheet->probeButton()->isVisible());

    // The link it already holds changes nothing.
    h->vm->handleIncomingExternalURL(kMedia);
    test::pumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(shownSheet(), sheet);
    EXPECT_FALSE(h->vm->showingBulkImportSheet());

    QTest::keyClicks(sheet->urlField(), "&t=1");
    h->vm->handleIncomingExternalURL(kFile);
    ASSERT_TRUE(pumpUntil([&] { return h->vm->showingBulkImportSheet() && shownSheet() == nullptr; }));
    EXPECT_FALSE(h->vm->showingNewDownloadSheet());
    EXPECT_EQ(h->vm->bulkImportInitialText(), std::string(kMedia) + "&t=1\n" + kFile);
    EXPECT_TRUE(h->coordinator->currentTasks().empty());
}

// Without the media tool the media block offers the install and the command, and typing stays.
TEST_F(NewDownloadSheetTest, WithoutTheMediaToolTheBannerInstallsOrCopies) {
    std::atomic<int> installs{0};
    ViewModelHarness::Config config;
    config.customize = [&installs](FetchwellViewModel::Options& options) {
        options.installMediaEngine = [&installs](MediaInstallConsent, bool,
                                                 const std::function<void(const std::string&)>&,
                                                 std::stop_token) -> MediaEngineInstallOutcome {
            ++installs;
            throw std::runtime_error("no installer in tests");
        };
    };
    makeFrame(std::move(config));
    h->vm->openNewDownloadSheet(std::string(kLive));
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    NewDownloadSheetView* sheet = shownSheet();
    ASSERT_FALSE(h->vm->ytDlpAvailable());
    EXPECT_TRUE(sheet->missingToolBanner()->isVisible());
    const CopyCommand command =
        mediaToolCommand(h->vm->dependencyStatus(), MediaBinaryInstallerService::ffmpegInstallCommand());
    EXPECT_EQ(sheet->missingToolCommand()->text().toStdString(), command.command);
    EXPECT_TRUE(sheet->liveBadge()->isVisible()) << "a live channel records: the badge says so";
    QCoreApplication::processEvents();
    test::saveViewPNG(*sheet, "new-download-no-ytdlp-en");

    QTest::mouseClick(sheet->copyToolCommandButton(), Qt::LeftButton);
    EXPECT_EQ(h->clipboard->plainText(), command.command);
    EXPECT_EQ(h->vm->toastMessage(), "Copied " + command.label);
    QTest::mouseClick(sheet->installToolButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return installs == 1 && !h->vm->isInstallingMediaEngine(); }));
    EXPECT_EQ(shownSheet(), sheet) << "the sheet stays, with what was typed";
    EXPECT_EQ(sheet->urlField()->text().toStdString(), kLive);

    QTest::mouseClick(sheet->directPill(), Qt::LeftButton);
    QTest::mouseClick(sheet->mediaPill(), Qt::LeftButton);
    EXPECT_FALSE(sheet->liveBadge()->isVisible()) << "Direct turned live recording off";
}

TEST_F(NewDownloadSheetTest, AValidClipRangeSaysWhatWillBeCut) {
    make();
    h->vm->openNewDownloadSheet(std::string(kMedia));
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    NewDownloadSheetView* sheet = shownSheet();
    QLineEdit* start = nullptr;
    QLineEdit* end = nullptr;
    for (QLineEdit* field : sheet->findChildren<QLineEdit*>()) {
        if (field->placeholderText() == "0:00") start = field;
        if (field->placeholderText() == "1:30") end = field;
    }
    ASSERT_TRUE(start && end);
    QTest::keyClicks(start, "10");
    QTest::keyClicks(end, "1:05");
    EXPECT_EQ(sheet->clipMessage()->text().toStdString(), "Will cut exact clip: 00:10 – 01:05");
    h->vm->setLanguage(ZanthLanguage::tr);
    EXPECT_EQ(sheet->clipMessage()->text().toStdString(), "Tam klip kesilecek: 00:10 – 01:05");
    QTest::keyClicks(end, "x");
    EXPECT_EQ(sheet->clipMessage()->text().toStdString().rfind("Tam klip", 0), std::string::npos)
        << "an invalid range shows its message alone";
}

// Where every control of the sheet sits across, and its size, in the sheet's coordinates.
std::map<QObject*, QRect> controlPlaces(QWidget& sheet) {
    std::map<QObject*, QRect> places;
    for (QWidget* widget : sheet.findChildren<QWidget*>()) {
        if (!widget->isVisible()) continue;
        if (!qobject_cast<QLineEdit*>(widget) && !qobject_cast<QComboBox*>(widget) &&
            !qobject_cast<QAbstractButton*>(widget)) {
            continue;
        }
        // Across only: a message may appear under a row and move the rows below it down.
        places[widget] = QRect(widget->mapTo(&sheet, QPoint(0, 0)).x(), 0, widget->width(), widget->height());
    }
    return places;
}

TEST_F(NewDownloadSheetTest, TypingInAnyFieldMovesNothing) {
    make();
    for (const char* link : {kFile, kMedia}) {
        SCOPED_TRACE(link);
        h->vm->openNewDownloadSheet(std::string(link));
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
        NewDownloadSheetView* sheet = shownSheet();
        QTest::mouseClick(sheet->authToggle(), Qt::LeftButton);
        QCoreApplication::processEvents();
        const auto before = controlPlaces(*sheet);
        // One key, then a name far longer than the field, with markup, bidi marks and controls.
        const QString odd = "<b>x</b>\u202Eevil\u200F\t" + QString(2000, QChar('n'));
        for (QLineEdit* field : sheet->findChildren<QLineEdit*>()) {
            if (!field->isVisible() || !field->isEnabled() || qobject_cast<QComboBox*>(field->parentWidget())) {
                continue;
            }
            SCOPED_TRACE(field->placeholderText().toStdString());
            const QString text = field->text();
            field->setFocus();
            field->end(false);
            QTest::keyClicks(field, "x");
            QCoreApplication::processEvents();
            EXPECT_EQ(controlPlaces(*sheet), before);
            field->insert(odd);
            QCoreApplication::processEvents();
            EXPECT_EQ(controlPlaces(*sheet), before);
            EXPECT_TRUE(field->inputMethodQuery(Qt::ImCursorRectangle).toRect().intersects(field->rect()))
                << "the end of what was typed is in view";
            field->setText(text);
            field->textEdited(text);
            QCoreApplication::processEvents();
        }
        if (std::string(link) == kFile) test::saveViewPNG(*sheet, "new-download-typed-en");
        QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() == nullptr; }));
    }
}

TEST_F(NewDownloadSheetTest, TheProbedStillShowsOnTheCardAndALateOneChangesNothing) {
    test::TestHttpServer server;
    server.addFile("/still.png", test::ServedFile{test::encodedPicture(1280, 720, "PNG"), "image/png"});
    ASSERT_NO_FATAL_FAILURE(makeWithProbe(server.url("/still.png")));
    NewDownloadSheetView* sheet = probed();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !sheet->probeThumbnailImage().isNull(); }));
    EXPECT_LE(sheet->probeThumbnailImage().width(), 320) << "decoded within the thumbnail bound";
    EXPECT_TRUE(sheet->probeThumbnail()->isVisible());
    EXPECT_TRUE(sheet->probeCard()->text().endsWith("1080p, 720p, 480p, 360p")) << "the first four heights";
    EXPECT_TRUE(sheet->probeCard()->text().contains("Port <b>TV</b>"));
    EXPECT_EQ(sheet->probeCard()->textFormat(), Qt::PlainText);
    EXPECT_EQ(server.requestsFor("/still.png").size(), 1u);
    QCoreApplication::processEvents();
    test::saveViewPNG(*sheet, "new-download-probed-en");

    // A still that arrives after the sheet closed goes nowhere (the sanitizers watch).
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() == nullptr; }));
    server.addFault("/still.png", test::HttpFault{.shape = {.headerDelay = std::chrono::milliseconds(400)}});
    sheet = probed();
    ASSERT_NE(sheet, nullptr);
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() == nullptr; }));
    test::pumpFor(std::chrono::milliseconds(800));
}

TEST_F(NewDownloadSheetTest, TheProbedStillGoesThroughTheProxyInForce) {
    auto socks = test::MicrosocksPeer::start(test::makeTempDir("socks"));
    if (!socks) GTEST_SKIP() << "microsocks is needed";
    test::TestHttpServer server;
    server.addFile("/still.png", test::ServedFile{test::encodedPicture(320, 180, "PNG"), "image/png"});
    // The settings' proxy refuses this user: the still must not be fetched around it.
    const std::string refused = "socks5h://fetch:wrong@" + socks->proxyURL.substr(socks->proxyURL.find('@') + 1);
    ASSERT_NO_FATAL_FAILURE(makeWithProbe(server.url("/still.png"), refused));
    NewDownloadSheetView* sheet = probed();
    ASSERT_NE(sheet, nullptr);
    test::pumpFor(std::chrono::milliseconds(700));
    EXPECT_TRUE(sheet->probeThumbnailImage().isNull());
    EXPECT_EQ(server.requestCount(), 0u);

    // The sheet's own proxy wins over the settings'.
    QTest::keyClicks(sheet->proxyField(), QString::fromStdString(socks->proxyURL));
    QTest::mouseClick(sheet->probeButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return !sheet->probeThumbnailImage().isNull(); }, std::chrono::seconds(15)));
    EXPECT_EQ(server.requestCount(), 1u);
}

}  // namespace
}  // namespace fetchwell
