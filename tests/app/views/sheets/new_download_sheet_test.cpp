/*
 * Exercises the new-download sheet from its opening to the task it creates, covering typed, pasted
 * and handed-over links, the mode pills, the media options, the probe card and the banner for a
 * missing media tool. Tests open the sheet through the view model, act on its widgets, and read
 * the result from the sheet's form, the coordinator's task list or the text passed on to Bulk
 * Import. For the probe card, makeWithProbe() has to come first, as it supplies the tool whose
 * answer probed() waits for. Layout stability is checked by comparing maps of widget rectangles
 * taken before and after typing. Tests that need several frames call TearDown() between them.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStandardItemModel>
#include <QTest>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "app/views/downloads/VideoThumbnailLoader.h"
#include "app/views/workspace/MainFetchWorkspaceView.h"
#include "app/views/sheets/NewDownloadSheetView.h"
#include "app/views/parts/SettingsControls.h"
#include "app/forms/SettingsIntegrationModel.h"
#include "core/coordinator/BulkURLParser.h"
#include "core/media/MediaBinaryInstallerService.h"
#include "core/model/DownloadQueueProfile.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "kit-ui/design/ZanthToastBanner.h"
#include "tests/app/views/ViewsTestSupport.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

using test::pumpUntil;
using test::ViewModelHarness;
using zanth::ZanthLanguage;

// The link decides how the sheet opens: kFile gives direct mode, kMedia and kLive give media mode,
// and kLive also has live recording switched on from the start.
constexpr const char* kLive = "https://www.twitch.tv/somechannel";
constexpr const char* kMedia = "https://www.youtube.com/watch?v=abc";
constexpr const char* kFile = "https://example.com/files/a.zip";

class NewDownloadSheetTest : public test::FramedSheetTest<NewDownloadSheetView> {
protected:
    // The default configuration has no media tool, so in media mode the Probe button is disabled.
    // Tests that need a probe use makeWithProbe() instead.
    void make(ZanthLanguage language = ZanthLanguage::en) { makeFrame({}, language); }

    // A media tool whose probe names `still` as the page's picture, and the settings' proxy.
    void makeWithProbe(const std::string& still, std::optional<std::string> proxy = std::nullopt) {
        ViewModelHarness::Config config;
        const auto dir = test::makeTempDir("fake-ytdlp");
        // The values are picked up by the card test: 95 seconds reads as "01:35", the first four
        // of the five heights are listed, and the markup in the uploader must show as plain
        // characters. The picture's address is inserted into the JSON without escaping, so it must
        // not hold quotes or backslashes.
        test::writeFile(
            dir / "info.json",
            R"({"title":"Harbour at dusk","uploader":"Port <b>TV</b>","duration":95,"formats":[)"
            R"({"height":1080,"vcodec":"avc1"},{"height":720,"vcodec":"avc1"},{"height":480,"vcodec":"avc1"},)"
            R"({"height":360,"vcodec":"avc1"},{"height":240,"vcodec":"avc1"}],"thumbnail":")" +
                still + "\"}");
        // The script prints the file whatever arguments it is given, so a probe gets the same
        // answer for any link and asks no real site. The path stands in single quotes, so it must
        // not contain one itself.
        const auto tool = test::writeScript(dir / "yt-dlp", "cat '" + (dir / "info.json").string() + "'\n");
        config.ytDlp = tool;
        config.tools.ytDlpPath = tool.string();
        config.settings = test::idleSettings();
        // The mode and the address are set together, since the address is meant for the custom
        // mode. Without an argument the proxy stays as idleSettings() has it.
        if (proxy) {
            config.settings->proxy.mode = NetworkProxyMode::custom;
            config.settings->proxy.customURLString = *proxy;
        }
        makeFrame(std::move(config));
        // The tool is found some time after the frame is built, and a probe before that would have
        // nothing to run. A failed assertion leaves only this helper, not the test, so callers
        // wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(pumpUntil([&] { return h->vm->ytDlpAvailable(); }));
    }

    // Returns once the probe's metadata is in the form; the picture is fetched apart from it and
    // may still be on its way. ASSERT macros cannot be used in a function that returns a value, so
    // failures are recorded with EXPECT and callers check for null. Null means that no sheet
    // opened, while a probe without an answer still returns the sheet.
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

// Covers three ways to close the sheet: the Cancel button, Escape, and the view model's flag
// cleared from outside. The first two must also clear the flag, and the third works in the other
// direction, from the flag to the sheet.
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
    // Fetched again because the earlier pointer belongs to the sheet that was cancelled. The mode
    // check then shows that nothing of the direct form was carried over.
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
        // The pill is drawn without its window background onto black, so a translucent edge blends
        // with a known colour and not with whatever lies behind it. The result adds up the
        // differences of the three channels, from 0 for the exact accent up to 765.
        QImage image(pill->size(), QImage::Format_ARGB32);
        image.fill(Qt::black);
        pill->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const QColor edge = image.pixelColor(image.width() / 2, 0);
        return std::abs(edge.red() - accent.red()) + std::abs(edge.green() - accent.green()) +
               std::abs(edge.blue() - accent.blue());
    };
    for (bool media : {true, false}) {
        SCOPED_TRACE(media ? "media chosen" : "direct chosen");
        // On the first pass the link has already chosen the media pill, so this click must leave
        // it chosen. The second pass makes a real change.
        QTest::mouseClick(media ? sheet->mediaPill() : sheet->directPill(), Qt::LeftButton);
        QAbstractButton* chosen = media ? sheet->mediaPill() : sheet->directPill();
        QAbstractButton* other = media ? sheet->directPill() : sheet->mediaPill();
        // The chosen edge must be nearer to the accent by more than 150: if it is 40 away, the
        // other has to be over 190 away. Comparing the two avoids fixing an exact colour for
        // either.
        EXPECT_LT(edgeDistance(chosen) + 150, edgeDistance(other));
    }
    test::saveViewPNG(*sheet, "new-download-mode-pills");
}

// Start depends on the link, the proxy and the header lines. Each fault is put right before the
// next is made, so a disabled Start can be put down to the one fault present.
TEST_F(NewDownloadSheetTest, StartAddsTheTaskToTheCoordinator) {
    make();
    h->vm->openNewDownloadSheet(std::string());
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    NewDownloadSheetView* sheet = shownSheet();
    EXPECT_FALSE(sheet->startButton()->isEnabled());
    // The address is on the local machine, so the task that Start creates later contacts no
    // outside host.
    QTest::keyClicks(sheet->urlField(), "http://127.0.0.1:9/files/report.pdf");
    EXPECT_TRUE(sheet->startButton()->isEnabled());
    // An unacceptable proxy holds Start back with a warning instead of going without one.
    QTest::keyClicks(sheet->proxyField(), "ftp://x");
    EXPECT_FALSE(sheet->startButton()->isEnabled());
    // isHidden() asks about the warning's own state, so the answer does not depend on whether its
    // parents are on screen.
    EXPECT_FALSE(sheet->proxyWarning()->isHidden());
    // keyClicks() types at the cursor and replaces nothing, so without this the new address would
    // be added to the refused one.
    sheet->proxyField()->clear();
    QTest::keyClicks(sheet->proxyField(), "socks5://127.0.0.1:1080");
    EXPECT_TRUE(sheet->startButton()->isEnabled());
    EXPECT_TRUE(sheet->proxyWarning()->isHidden());
    // So does a header line that would not be sent.
    auto* headers = sheet->findChild<QPlainTextEdit*>("customHeaders");
    ASSERT_NE(headers, nullptr);
    headers->setPlainText("X-Token abc");
    EXPECT_FALSE(sheet->startButton()->isEnabled());
    EXPECT_FALSE(sheet->headersWarning()->isHidden());
    EXPECT_EQ(sheet->headersWarning()->text().toStdString(), "Not a header line (Header: Value): fix it or clear it.");
    // The credentials section is opened for the picture and closed again further down, so it is
    // back as it was when Start is pressed.
    sheet->authToggle()->click();
    QCoreApplication::processEvents();
    test::saveViewPNG(*sheet, "new-download-header-warning-en");
    // The colon is what was lacking. The task later holds the name "X-Token" with the value "abc",
    // without the space after the colon.
    headers->setPlainText("X-Token: abc");
    EXPECT_TRUE(sheet->startButton()->isEnabled());
    EXPECT_TRUE(sheet->headersWarning()->isHidden());
    sheet->authToggle()->click();
    QCoreApplication::processEvents();
    test::saveViewPNG(*sheet, "fetchwell-new-download");
    QTest::mouseClick(sheet->startButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return !h->vm->showingNewDownloadSheet(); }));
    ASSERT_TRUE(pumpUntil([&] { return h->coordinator->currentTasks().size() == 1; }));
    // Taking the front is sound because the wait above ended with exactly one task. The checks
    // below show that the link, proxy and header typed into the sheet arrive in the record.
    const DownloadTaskRecord task = h->coordinator->currentTasks().front();
    EXPECT_EQ(task.urlString, "http://127.0.0.1:9/files/report.pdf");
    EXPECT_EQ(task.proxyURLString, "socks5://127.0.0.1:1080");
    EXPECT_EQ(task.customHeaders.at("X-Token"), "abc");
}

// The sheet's bilingual switch reaches the task with the subtitles and the languages typed, so
// the media run merges the two tracks; a media link without the switch asks for no merge.
TEST_F(NewDownloadSheetTest, TheBilingualSwitchReachesTheTask) {
    make();
    for (bool bilingual : {true, false}) {
        SCOPED_TRACE(bilingual ? "switched on" : "left off");
        // Both passes share one coordinator and the first task stays in its list, so each link
        // gets its own ending, "1" or "2", by which its task is found again.
        const std::string link = std::string(kMedia) + (bilingual ? "1" : "2");
        h->vm->openNewDownloadSheet(link);
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
        NewDownloadSheetView* sheet = shownSheet();
        ASSERT_EQ(sheet->form().sourceKind, DownloadSourceKind::mediaAdapter);
        // The language field and the merge switch belong to the subtitle options, so the test
        // needs subtitles on from the start and does not turn them on itself.
        ASSERT_TRUE(sheet->form().mediaOptions.downloadSubtitles);
        QLineEdit* languages = nullptr;
        // The field has no name to look it up by here, so its placeholder identifies it. The merge
        // switch below is found by its English text, which holds because the frame was made in
        // English.
        for (QLineEdit* field : sheet->findChildren<QLineEdit*>()) {
            if (field->placeholderText() == "tr,en") languages = field;
        }
        ASSERT_NE(languages, nullptr);
        // Selecting first makes the typed text replace any languages already filled in, so the
        // task must carry exactly "en,tr".
        languages->selectAll();
        QTest::keyClicks(languages, "en,tr");
        QCheckBox* merge = nullptr;
        for (QCheckBox* box : sheet->findChildren<QCheckBox*>()) {
            if (box->text() == "Bilingual dual-language .srt") merge = box;
        }
        ASSERT_NE(merge, nullptr);
        // A click toggles, so it turns the merge on only if the switch starts off. The second pass
        // also needs it off, since it does not click at all.
        ASSERT_FALSE(merge->isChecked());
        if (bilingual) merge->click();
        ASSERT_TRUE(sheet->startButton()->isEnabled());
        QTest::mouseClick(sheet->startButton(), Qt::LeftButton);
        ASSERT_TRUE(pumpUntil([&] { return !h->vm->showingNewDownloadSheet(); }));
        std::optional<DownloadTaskRecord> task;
        // The matching record is copied out, because the task list is asked for again at each try
        // and the checks below need the record afterwards.
        ASSERT_TRUE(pumpUntil([&] {
            for (const DownloadTaskRecord& t : h->coordinator->currentTasks()) {
                if (t.urlString == link) task = t;
            }
            return task.has_value();
        }));
        EXPECT_EQ(task->sourceKind, DownloadSourceKind::mediaAdapter);
        ASSERT_TRUE(task->mediaOptions);
        EXPECT_TRUE(task->mediaOptions->downloadSubtitles);
        EXPECT_EQ(task->mediaOptions->subtitleLanguages, "en,tr");
        EXPECT_EQ(task->mediaOptions->generateBilingualSubtitles, bilingual);
        // Without this wait the next pass could take the closing sheet for its own, since it waits
        // only for some sheet to be shown.
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() == nullptr; }));
    }
}

// The direct fields offer the segment counts side by side; a click picks one and the label
// follows, and a stored count that is not offered shows no choice and is kept as it is.
TEST_F(NewDownloadSheetTest, SegmentCountsArePickedFromTheSegments) {
    // 16 is among the offered counts and 12 is not. With 12 stored no segment is selected, yet the
    // form keeps 12 and the label reads "Parallel Segments: 12×". The click on 24 then replaces
    // the count in the form and in the label alike.
    for (int stored : {16, 12}) {
        SCOPED_TRACE(stored);
        ViewModelHarness::Config config;
        config.settings = test::idleSettings();
        config.settings->defaultSegmentCount = stored;
        makeFrame(std::move(config));
        h->vm->openNewDownloadSheet(std::string(kFile));
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
        NewDownloadSheetView* sheet = shownSheet();
        for (int offered : {1, 4, 8, 16, 24, 32}) {
            ASSERT_NE(sheet->segmentPicker()->segment(offered), nullptr) << offered;
        }
        EXPECT_EQ(sheet->segmentPicker()->segment(12), nullptr);
        EXPECT_EQ(sheet->segmentPicker()->selected(), stored == 16 ? std::optional<int>(16) : std::nullopt);
        EXPECT_EQ(sheet->form().segmentCount, stored) << "shown as no choice, kept as it is";
        EXPECT_EQ(sheet->segmentLabel()->text().toStdString(), "Parallel Segments: " + std::to_string(stored) + "×");
        QTest::mouseClick(sheet->segmentPicker()->segment(24), Qt::LeftButton);
        EXPECT_EQ(sheet->form().segmentCount, 24);
        EXPECT_EQ(sheet->segmentLabel()->text().toStdString(), "Parallel Segments: 24×");
        EXPECT_TRUE(sheet->segmentLabel()->isVisible());
        // A label can count as visible while the layout has squeezed it flat, so its height is
        // compared with that of its font.
        EXPECT_GE(sheet->segmentLabel()->height(), sheet->segmentLabel()->fontMetrics().height()) << "in view";
        if (stored == 16) {
            QCoreApplication::processEvents();
            test::saveViewPNG(*sheet, "new-download-segments-en");
        }
        sheet->reject();
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() == nullptr; }));
        // The stored count is part of the settings a frame is built with, so the second value
        // needs a new frame.
        TearDown();
    }
}

TEST_F(NewDownloadSheetTest, MediaModeAndTurkish) {
    make(ZanthLanguage::tr);
    h->vm->openNewDownloadSheet(std::string(kMedia));
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    NewDownloadSheetView* sheet = shownSheet();
    EXPECT_FALSE(sheet->probeButton()->isEnabled()) << "no media tool in the harness";
    EXPECT_EQ(sheet->startButton()->text().toStdString(), "İndirmeyi Başlat");
    EXPECT_EQ(sheet->smartFolderLabel()->text().toStdString(), "Akıllı Klasör → Videos");
    // Only browsers that keep a cookie store on Linux are listed.
    QStringList browsers;
    // Read in index order, so the comparison covers the order of the browsers as well as their
    // names.
    for (int i = 0; i < sheet->cookieBrowserPicker()->count(); ++i)
        browsers << sheet->cookieBrowserPicker()->itemText(i);
    EXPECT_EQ(browsers, (QStringList{"Google Chrome", "Brave", "Firefox", "Microsoft Edge", "Opera", "Vivaldi"}));
    QCoreApplication::processEvents();
    test::saveViewPNG(*sheet, "new-download-media-tr");
    // The language changes with the sheet open, and the button is read straight afterwards with no
    // events pumped in between, so the new text has to be set within the call itself.
    h->vm->setLanguage(ZanthLanguage::en);
    EXPECT_EQ(sheet->startButton()->text().toStdString(), "Start Download");
    // No credentials go to the media tool: the fields say so by being off.
    QTest::mouseClick(sheet->authToggle(), Qt::LeftButton);
    EXPECT_TRUE(sheet->usernameField()->isVisible());
    EXPECT_FALSE(sheet->usernameField()->isEnabled());
    // The same field is looked at again with no new click on the toggle: whether it can be used
    // depends on the mode, not on the section being opened anew.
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

    // The link goes through the view model's entry for outside links, not through the field, and
    // must end up in both the field and the form. The sheet pointer is compared as well, to show
    // that the open sheet took the link and was not replaced.
    h->vm->handleIncomingExternalURL(kMedia);
    ASSERT_TRUE(pumpUntil([&] { return sheet->urlField()->text().toStdString() == kMedia; }));
    EXPECT_EQ(shownSheet(), sheet);
    EXPECT_EQ(sheet->form().urlInput, kMedia);
    EXPECT_EQ(sheet->form().sourceKind, DownloadSourceKind::mediaAdapter);
    EXPECT_TRUE(sheet->probeButton()->isVisible());

    // The link it already holds changes nothing.
    h->vm->handleIncomingExternalURL(kMedia);
    // Nothing is expected to happen, so there is no condition to wait for. Pending events are run
    // once, and the state is checked after that.
    QCoreApplication::processEvents();
    EXPECT_EQ(shownSheet(), sheet);
    EXPECT_FALSE(h->vm->showingBulkImportSheet());

    // The typed ending makes the held link differ from the one handed over earlier. Bulk Import
    // must therefore receive the edited link, ending in "&t=1", on its first line and the newly
    // arrived one on the second.
    QTest::keyClicks(sheet->urlField(), "&t=1");
    h->vm->handleIncomingExternalURL(kFile);
    ASSERT_TRUE(pumpUntil([&] { return h->vm->showingBulkImportSheet() && shownSheet() == nullptr; }));
    EXPECT_FALSE(h->vm->showingNewDownloadSheet());
    EXPECT_EQ(h->vm->bulkImportInitialText(), std::string(kMedia) + "&t=1\n" + kFile);
    // Moving to Bulk Import passes on text alone; no task is made for either link at this point.
    EXPECT_TRUE(h->coordinator->currentTasks().empty());
}

// Links pasted into the link field are never joined into one: several go to Bulk Import, one
// stays. A link Start cannot take keeps the sheet open with the text and the reason, in the
// interface's language, until the link is edited.
TEST_F(NewDownloadSheetTest, PastedLinksAreKeptAndALinkStartCannotTakeStaysWithItsReason) {
    const std::string two = std::string(kFile) + "\nhttps://example.com/files/b.iso\n";
    // Three outcomes are told apart: bulk set means the paste itself leads to Bulk Import, an
    // empty reason means Start adds the link, and any other reason must appear in the message
    // while the sheet stays open.
    struct Case {
        std::string pasted;
        ZanthLanguage language;
        std::string reasonPart;  // empty: the link is taken
        bool bulk;
    };
    // The first text ends in a line break, which must not count as a further link. "example dot
    // com" contains spaces but no link, so it has to stay in the field as one text and is refused
    // only when Start is pressed.
    const std::vector<Case> cases{
        {two, ZanthLanguage::en, "", true},
        {std::string(kFile) + " " + kMedia, ZanthLanguage::en, "", true},
        {kFile, ZanthLanguage::en, "", false},
        {"ftp://example.com/a.zip", ZanthLanguage::en, "ftp", false},
        {"example dot com", ZanthLanguage::en, "Invalid URL", false},
        {"example dot com", ZanthLanguage::tr, "Geçersiz", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pasted);
        make(c.language);
        h->vm->openNewDownloadSheet(std::string());
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
        NewDownloadSheetView* sheet = shownSheet();
        // The text goes through the clipboard and a real Ctrl+V, so the field's own paste handling
        // runs. Setting the field's text directly would pass it by.
        QGuiApplication::clipboard()->setText(QString::fromStdString(c.pasted));
        sheet->urlField()->setFocus();
        QTest::keyClick(sheet->urlField(), Qt::Key_V, Qt::ControlModifier);
        if (c.bulk) {
            ASSERT_TRUE(pumpUntil([&] { return h->vm->showingBulkImportSheet() && shownSheet() == nullptr; }));
            EXPECT_FALSE(h->vm->showingNewDownloadSheet());
            // The links are counted with the bulk parser and not compared as text, so the check
            // does not depend on how the two are separated.
            EXPECT_EQ(BulkURLParser::extract(h->vm->bulkImportInitialText()).size(), 2u);
        } else {
            EXPECT_EQ(sheet->urlField()->text().toStdString(), c.pasted);
            QTest::mouseClick(sheet->startButton(), Qt::LeftButton);
            if (c.reasonPart.empty()) {
                ASSERT_TRUE(pumpUntil([&] { return h->coordinator->currentTasks().size() == 1; }));
            } else {
                // A refused link leaves nothing to wait for, so pending events are run once before
                // the sheet is checked for being the same one, still open and with its text
                // unchanged.
                QCoreApplication::processEvents();
                ASSERT_EQ(shownSheet(), sheet) << "the sheet stays with what was typed";
                EXPECT_TRUE(h->vm->showingNewDownloadSheet());
                EXPECT_EQ(sheet->urlField()->text().toStdString(), c.pasted);
                EXPECT_FALSE(sheet->linkProblem()->isHidden());
                EXPECT_NE(sheet->linkProblem()->text().toStdString().find(c.reasonPart), std::string::npos)
                    << sheet->linkProblem()->text().toStdString();
                if (c.language == ZanthLanguage::tr) {
                    test::saveViewPNG(*sheet, "new-download-link-problem-tr");
                    frame->showMaximized();
                    test::settleLayout();
                    test::saveViewPNG(*sheet, "new-download-link-problem-tr-maximised");
                } else if (c.pasted.starts_with("example")) {
                    test::saveViewPNG(*sheet, "new-download-link-problem-en");
                }
                // Any edit is enough to clear the reason: "example dot co" is no better a link
                // than before, yet the message must go until Start is pressed again.
                QTest::keyClick(sheet->urlField(), Qt::Key_Backspace);
                EXPECT_TRUE(sheet->linkProblem()->isHidden()) << "an edit takes the reason away";
                EXPECT_TRUE(h->coordinator->currentTasks().empty());
            }
        }
        // Each case starts with a new frame, so the empty or single-entry task lists checked above
        // do not hold anything from an earlier case.
        TearDown();
    }
}

// Nothing typed into the sheet is lost to a second link. Links typed one key at a time never
// leave the sheet; links pasted or handed over go straight to Bulk Import only when the sheet
// holds nothing else typed. Otherwise the sheet stays with everything and says what Start does:
// the first link with the sheet's options, the others in Bulk Import.
TEST_F(NewDownloadSheetTest, ASecondLinkNeverCostsWhatWasTyped) {
    const std::string second = "https://example.com/files/b.iso";
    enum class Arrives { typed, pasted, handedOver };
    // Pairs each way a second link can arrive with a typed file name and without one. The direct
    // move to Bulk Import is expected in two of the six cases: pasted or handed over, with no name
    // typed.
    const struct Case {
        const char* name;
        Arrives arrives;
        bool nameTyped;
        ZanthLanguage language;
        bool straightToBulk;
    } cases[] = {
        {"typed, nothing else typed", Arrives::typed, false, ZanthLanguage::en, false},
        {"typed beside a name", Arrives::typed, true, ZanthLanguage::tr, false},
        {"pasted, nothing else typed", Arrives::pasted, false, ZanthLanguage::en, true},
        {"pasted beside a name", Arrives::pasted, true, ZanthLanguage::en, false},
        {"handed over, nothing else typed", Arrives::handedOver, false, ZanthLanguage::en, true},
        {"handed over beside a name", Arrives::handedOver, true, ZanthLanguage::tr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.language);
        // For a handed-over link the sheet must already hold the first one, so it opens with
        // kFile. In the other cases it opens empty, and both links are typed or pasted together.
        h->vm->openNewDownloadSheet(std::string(c.arrives == Arrives::handedOver ? kFile : ""));
        ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
        NewDownloadSheetView* sheet = shownSheet();
        if (c.nameTyped) {
            auto* name = sheet->findChild<QLineEdit*>("customFileName");
            ASSERT_NE(name, nullptr);
            QTest::keyClicks(name, "first.zip");
        }
        sheet->urlField()->setFocus();
        switch (c.arrives) {
            case Arrives::typed:
                // Typed key by key, the field comes to hold a second link while that link is still
                // incomplete. A sheet that reacted to this by moving on would cut the typing
                // short.
                QTest::keyClicks(sheet->urlField(), QString::fromStdString(std::string(kFile) + " " + second));
                break;
            case Arrives::pasted:
                QGuiApplication::clipboard()->setText(QString::fromStdString(std::string(kFile) + "\n" + second));
                QTest::keyClick(sheet->urlField(), Qt::Key_V, Qt::ControlModifier);
                break;
            case Arrives::handedOver: h->vm->handleIncomingExternalURL(second); break;
        }
        if (c.straightToBulk) {
            ASSERT_TRUE(pumpUntil([&] { return h->vm->showingBulkImportSheet() && shownSheet() == nullptr; }));
            EXPECT_EQ(BulkURLParser::extract(h->vm->bulkImportInitialText()).size(), 2u);
            EXPECT_TRUE(h->coordinator->currentTasks().empty());
            // The continue below skips the teardown at the end of the loop, so this branch has to
            // do its own.
            TearDown();
            continue;
        }
        QCoreApplication::processEvents();
        ASSERT_EQ(shownSheet(), sheet) << "the sheet stays with what was typed";
        EXPECT_FALSE(h->vm->showingBulkImportSheet());
        // The form counts the links in the field, and the note's text must give the same number,
        // 2, in the interface's language.
        EXPECT_EQ(sheet->form().fieldLinks().size(), 2u) << sheet->form().urlInput;
        ASSERT_FALSE(sheet->severalLinksNote()->isHidden());
        EXPECT_EQ(sheet->severalLinksNote()->text().toStdString(),
                  c.language == ZanthLanguage::tr
                      ? "2 bağlantı: Başlat ilkini bu seçeneklerle ekler, diğerlerini Toplu İçe Aktarma'da açar."
                      : "2 links: Start adds the first with these options and opens the others in Bulk Import.");
        if (c.nameTyped && c.arrives != Arrives::typed) {
            test::saveViewPNG(
                *sheet, std::string("new-download-several-links-") + (c.language == ZanthLanguage::tr ? "tr" : "en"));
            frame->showMaximized();
            test::settleLayout();
            test::saveViewPNG(*sheet, std::string("new-download-several-links-maximised-") +
                                          (c.language == ZanthLanguage::tr ? "tr" : "en"));
        }

        QTest::mouseClick(sheet->startButton(), Qt::LeftButton);
        ASSERT_TRUE(pumpUntil([&] { return h->coordinator->currentTasks().size() == 1; }));
        // Start takes the first link together with the sheet's options: with a typed name the file
        // is "first.zip", without one the name comes from the link and is "a.zip".
        const DownloadTaskRecord added = h->coordinator->currentTasks().front();
        EXPECT_EQ(added.urlString, kFile);
        EXPECT_EQ(added.fileName, c.nameTyped ? "first.zip" : "a.zip");
        ASSERT_TRUE(pumpUntil([&] { return h->vm->showingBulkImportSheet() && shownSheet() == nullptr; }));
        // Just the second link is passed on. If the first were here too, it would be added a
        // second time from Bulk Import.
        EXPECT_EQ(h->vm->bulkImportInitialText(), second + "\n");
        TearDown();
    }
}

// A name typed in the sheet reaches the file with all its words; only what a file name cannot
// hold is replaced.
TEST_F(NewDownloadSheetTest, ATypedNameKeepsItsWords) {
    make();
    h->vm->openNewDownloadSheet(std::string(kFile));
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    NewDownloadSheetView* sheet = shownSheet();
    auto* name = sheet->findChild<QLineEdit*>("customFileName");
    ASSERT_NE(name, nullptr);
    // Each slash and angle bracket becomes one underscore, while spaces and letters stay.
    // "12/2026" gives "12_2026", "<b>" gives "_b_", and "</b>" gives "__b_" because two replaced
    // characters stand side by side.
    QTest::keyClicks(name, "Invoice 12/2026 <b>x</b>.zip");
    QTest::mouseClick(sheet->startButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return h->coordinator->currentTasks().size() == 1; }));
    EXPECT_EQ(h->coordinator->currentTasks().front().fileName, "Invoice 12_2026 _b_x__b_.zip");
}

// Without the media tool the media block offers the install and the command, and typing stays.
TEST_F(NewDownloadSheetTest, WithoutTheMediaToolTheBannerInstallsOrCopies) {
    // The installer counts its calls and throws at once. It holds this local by reference, so the
    // run must be over before the test returns, which the wait after the install click sees to.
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
    // Built with a helper from the current tool status, then compared with the text on the banner
    // and, after the click, with the clipboard. All three must agree, so the user copies just what
    // is shown.
    const CopyCommand command =
        mediaToolCommand(h->vm->dependencyStatus(), MediaBinaryInstallerService::ffmpegInstallCommand());
    EXPECT_EQ(sheet->missingToolCommand()->text().toStdString(), command.command);
    EXPECT_NE(command.command.find("yt-dlp"), std::string::npos) << "the line installs what is missing";
    EXPECT_TRUE(sheet->liveBadge()->isVisible()) << "a live channel records: the badge says so";
    QCoreApplication::processEvents();
    test::saveViewPNG(*sheet, "new-download-no-ytdlp-en");

    QTest::mouseClick(sheet->copyToolCommandButton(), Qt::LeftButton);
    EXPECT_EQ(h->clipboard->plainText(), command.command);
    EXPECT_EQ(h->vm->toastMessage(), "Copied " + command.label);
    // The sheet covers the main window's toast: it shows one of its own, inside the sheet.
    ASSERT_NE(sheet->shownToast(), nullptr);
    EXPECT_EQ(sheet->shownToast()->message().toStdString(), "Copied " + command.label);
    // The toast's position is translated into the sheet's coordinates, because its own geometry is
    // relative to its direct parent and could not be compared with the sheet's rectangle.
    const QRect toastPlace(sheet->shownToast()->mapTo(sheet, QPoint(0, 0)), sheet->shownToast()->size());
    EXPECT_TRUE(sheet->rect().contains(toastPlace)) << "not cut by the sheet's edges";
    EXPECT_EQ(frame->shownToast(), nullptr) << "shown once, over the sheet only";
    QCoreApplication::processEvents();
    test::saveViewPNG(*sheet, "new-download-copied-toast-en");
    QTest::mouseClick(sheet->installToolButton(), Qt::LeftButton);
    // Both conditions are needed: the view model is also not installing before the click has taken
    // effect, and the counter shows that the installer has really been entered.
    ASSERT_TRUE(pumpUntil([&] { return installs == 1 && !h->vm->isInstallingMediaEngine(); }));
    EXPECT_EQ(shownSheet(), sheet) << "the sheet stays, with what was typed";
    EXPECT_EQ(sheet->urlField()->text().toStdString(), kLive);

    // Goes to direct mode and back, so live recording has to survive a change of mode, not just a
    // click on the pill already chosen.
    QTest::mouseClick(sheet->directPill(), Qt::LeftButton);
    QTest::mouseClick(sheet->mediaPill(), Qt::LeftButton);
    EXPECT_TRUE(sheet->liveBadge()->isVisible()) << "the mode pills leave live recording as it was";
}

TEST_F(NewDownloadSheetTest, AValidClipRangeSaysWhatWillBeCut) {
    make();
    h->vm->openNewDownloadSheet(std::string(kMedia));
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    NewDownloadSheetView* sheet = shownSheet();
    QLineEdit* start = nullptr;
    QLineEdit* end = nullptr;
    // The two fields are told apart by their placeholders, and the assertion after the loop stops
    // the test if either was not found.
    for (QLineEdit* field : sheet->findChildren<QLineEdit*>()) {
        if (field->placeholderText() == "00:00") start = field;
        if (field->placeholderText() == "02:30") end = field;
    }
    ASSERT_TRUE(start && end);
    auto* dash = sheet->findChild<QLabel*>("clipDash");
    ASSERT_NE(dash, nullptr);
    EXPECT_EQ(dash->text().toStdString(), "–");
    // All three positions are translated into the sheet's coordinates, so they can be compared
    // even if the widgets have different parents. The dash must lie between the start and the end.
    EXPECT_LT(start->mapTo(sheet, QPoint()).x(), dash->mapTo(sheet, QPoint()).x());
    EXPECT_LT(dash->mapTo(sheet, QPoint()).x(), end->mapTo(sheet, QPoint()).x());
    // Where every visible control of the media block sits, down and across: typing a range
    // moves none of them.
    QWidget* block = sheet->liveBox()->parentWidget();
    // Maps each visible field and button to its rectangle within the block. A control that moves,
    // changes size, appears or disappears makes two such maps differ, so comparing them covers all
    // four.
    auto places = [&] {
        std::map<QObject*, QRect> at;
        for (QWidget* w : block->findChildren<QWidget*>()) {
            if (w->isVisible() && (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractButton*>(w))) {
                at[w] = QRect(w->mapTo(block, QPoint()), w->size());
            }
        }
        return at;
    };
    QCoreApplication::processEvents();
    const auto before = places();
    const QColor accent = zanth::accentColor(zanth::ZanthProductPalette::deepCyan);
    // A plain number counts as seconds and missing places are filled in: "10" is shown as 00:10
    // and "1:05" as 01:05.
    QTest::keyClicks(start, "10");
    QTest::keyClicks(end, "1:05");
    QCoreApplication::processEvents();
    EXPECT_EQ(places(), before);
    EXPECT_EQ(sheet->clipMessage()->text().toStdString(), "Will cut exact clip: 00:10 – 01:05");
    EXPECT_EQ(sheet->clipMessage()->palette().color(QPalette::WindowText), accent);
    EXPECT_TRUE(sheet->clipSymbol()->isVisible());
    EXPECT_FALSE(sheet->clipSymbol()->pixmap().isNull()) << "the scissors symbol, not a text glyph";
    // A label can be visible and still be cut off, so each part must lie inside its parent and be
    // at least as tall as its font.
    for (QLabel* part : {sheet->clipMessage(), sheet->clipSymbol()}) {
        EXPECT_TRUE(part->parentWidget()->rect().contains(part->geometry())) << "the clip line is not cut";
        EXPECT_GE(part->height(), part->fontMetrics().height());
    }
    test::saveViewPNG(*sheet, "new-download-clip-en");
    h->vm->setLanguage(ZanthLanguage::tr);
    EXPECT_EQ(sheet->clipMessage()->text().toStdString(), "Tam klip kesilecek: 00:10 – 01:05");
    test::settleLayout();
    // Texts in another language have other widths and may rightly move controls, so a new baseline
    // is taken after the change. Comparing with the English one would mix the two effects.
    const auto turkish = places();
    // The end field now reads "1:05x", which is no time. The message changes its text and colour
    // and the symbol goes, while the controls must keep their places.
    QTest::keyClicks(end, "x");
    QCoreApplication::processEvents();
    EXPECT_EQ(places(), turkish);
    EXPECT_EQ(sheet->clipMessage()->text().toStdString(), "Geçersiz bitiş zamanı (DD:SS veya SS:DD:SS kullanın).");
    EXPECT_EQ(sheet->clipMessage()->palette().color(QPalette::WindowText), zanth::ZanthGlassTokens::danger());
    EXPECT_FALSE(sheet->clipSymbol()->isVisible()) << "an invalid range shows its message alone";
    test::saveViewPNG(*sheet, "new-download-clip-invalid-tr");
}

// The media block's titles and switches as the product writes them in both languages; what is
// off for now is hidden, and the live box turns red while recording.
TEST_F(NewDownloadSheetTest, MediaOptionsReadAsWrittenAndHideWhatIsOff) {
    struct Texts {
        ZanthLanguage language;
        std::vector<std::string> labels;
        std::vector<std::string> switches;
    };
    // The doubled ampersand is how Qt writes a literal one in a button's text, since a single one
    // marks a shortcut key. text() returns it doubled, so the expected strings have it that way
    // too.
    const std::vector<Texts> cases{
        {ZanthLanguage::en,
         {"Quality / Format", "Subtitle Languages", "Clip Range (Optional — MM:SS)", "SponsorBlock", "Max Duration:"},
         {"Subtitles (.srt)", "Embed Thumbnail", "Chapters && Tags", "Embed subtitles inside video",
          "Bilingual dual-language .srt", "Use browser cookies (private / 18+ videos)",
          "Live Stream DVR Recording (YouTube Live / Twitch / Kick / M3U8)", "Record from start (DVR)"}},
        {ZanthLanguage::tr,
         {"Kalite / Format", "Altyazı Dilleri", "Klip Aralığı (Opsiyonel — DD:SS)", "SponsorBlock", "Maks. Süre:"},
         {"Altyazı (.srt)", "Kapak Göm", "Bölüm && Etiket", "Altyazıyı videoya göm", "Çift dilli (Bilingual) .srt üret",
          "Tarayıcı çerezlerini kullan (giriş / 18+ videolar)",
          "Canlı Yayın Kaydı (YouTube Live / Twitch / Kick / M3U8)", "Başından al (DVR)"}},
    };
    make();
    h->vm->openNewDownloadSheet(std::string(kLive));
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    NewDownloadSheetView* sheet = shownSheet();
    for (const Texts& c : cases) {
        h->vm->setLanguage(c.language);
        // The texts are gathered from all labels and buttons under the sheet, hidden ones
        // included. This checks that each expected text exists somewhere, not that it is in view
        // or that there are no others.
        std::set<std::string> labels;
        for (QLabel* label : sheet->findChildren<QLabel*>()) labels.insert(label->text().toStdString());
        std::set<std::string> switches;
        for (QAbstractButton* box : sheet->findChildren<QAbstractButton*>()) switches.insert(box->text().toStdString());
        for (const std::string& text : c.labels) EXPECT_TRUE(labels.contains(text)) << text;
        for (const std::string& text : c.switches) EXPECT_TRUE(switches.contains(text)) << text;
        QCoreApplication::processEvents();
        test::saveViewPNG(*sheet,
                          std::string("new-download-media-options-") + (c.language == ZanthLanguage::en ? "en" : "tr"));
    }
    // The switches below are looked up by the start of their English text, so the language must be
    // English again by then.
    h->vm->setLanguage(ZanthLanguage::en);

    // Recording a live channel: the box is red-tinted and its second line shows.
    auto fillOf = [](QWidget* box) {
        // Child widgets are left out of the drawing, so a label or switch cannot cover the sampled
        // pixel, which lies 4 pixels in from the right edge at half height. The black ground gives
        // a translucent fill the same base in both states.
        QImage image(box->size(), QImage::Format_ARGB32);
        image.fill(Qt::black);
        // The box's own fill, as it lies over the sheet (it fills no window background).
        box->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        return image.pixelColor(box->width() - 4, box->height() / 2);
    };
    ASSERT_TRUE(sheet->form().isLiveRecording);
    EXPECT_TRUE(sheet->liveSecondLine()->isVisible());
    const QColor recording = fillOf(sheet->liveBox());
    // Red must exceed blue by more than 8 while recording and by no more than 8 when idle. With a
    // blue of 20, a red of 29 counts as tinted and 28 does not.
    EXPECT_GT(recording.red(), recording.blue() + 8) << "red-tinted while recording";
    QCheckBox* live = nullptr;
    for (QCheckBox* box : sheet->findChildren<QCheckBox*>()) {
        if (box->text().startsWith("Live Stream")) live = box;
    }
    ASSERT_NE(live, nullptr);
    // Switching recording off must hide the second line and the badge and take the tint away, all
    // from this one click.
    live->click();
    EXPECT_FALSE(sheet->liveSecondLine()->isVisible());
    EXPECT_FALSE(sheet->liveBadge()->isVisible());
    const QColor idle = fillOf(sheet->liveBox());
    EXPECT_LE(idle.red(), idle.blue() + 8) << "no red while not recording";

    // Cookies off and subtitles off: the picker and the extras are hidden, not just disabled.
    EXPECT_FALSE(sheet->form().mediaOptions.useBrowserCookies);
    EXPECT_TRUE(sheet->cookieBrowserPicker()->isHidden());
    EXPECT_EQ(sheet->cookieBrowserPicker()->width(), 150);
    // Clicks every check box whose text begins with the given words. Since a click toggles, the
    // caller has to know the state beforehand.
    auto click = [&](const QString& start) {
        for (QCheckBox* box : sheet->findChildren<QCheckBox*>()) {
            if (box->text().startsWith(start)) box->click();
        }
    };
    // Turns subtitles off if the form starts with them on, so the state is known: the extras must
    // be hidden now, and the click further down is sure to turn subtitles on.
    if (sheet->form().mediaOptions.downloadSubtitles) click("Subtitles (.srt)");
    EXPECT_TRUE(sheet->subtitleExtras()->isHidden());
    click("Use browser cookies");
    click("Subtitles (.srt)");
    EXPECT_TRUE(sheet->cookieBrowserPicker()->isVisible());
    EXPECT_TRUE(sheet->subtitleExtras()->isVisible());
    QCoreApplication::processEvents();
    test::saveViewPNG(*sheet, "new-download-media-options-open-en");
}

// Where every control of the sheet sits across, and its size, in the sheet's coordinates.
std::map<QObject*, QRect> controlPlaces(QWidget& sheet) {
    std::map<QObject*, QRect> places;
    for (QWidget* widget : sheet.findChildren<QWidget*>()) {
        // Hidden controls are left out, so one that appears or disappears also changes the map and
        // shows up in a comparison.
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
        // Opens the credentials section before the baseline is taken, so that its fields are among
        // those tested.
        QTest::mouseClick(sheet->authToggle(), Qt::LeftButton);
        QCoreApplication::processEvents();
        const auto before = controlPlaces(*sheet);
        // One key, then a name far longer than the field, with markup, bidi marks and controls.
        const QString odd = "<b>x</b>\u202Eevil\u200F\t" + QString(2000, QChar('n'));
        for (QLineEdit* field : sheet->findChildren<QLineEdit*>()) {
            // Disabled fields take no typing, and a line edit whose parent is a combo box is that
            // box's own editor, so both are passed over.
            if (!field->isVisible() || !field->isEnabled() || qobject_cast<QComboBox*>(field->parentWidget())) {
                continue;
            }
            SCOPED_TRACE(field->placeholderText().toStdString());
            const QString text = field->text();
            field->setFocus();
            // Puts the cursor at the end without selecting, so the key press adds to the text and
            // does not replace it.
            field->end(false);
            QTest::keyClicks(field, "x");
            QCoreApplication::processEvents();
            EXPECT_EQ(controlPlaces(*sheet), before);
            // Inserted in one piece, because the text holds a tab, and a typed tab would normally
            // move the focus on to another widget.
            field->insert(odd);
            QCoreApplication::processEvents();
            EXPECT_EQ(controlPlaces(*sheet), before);
            // The text is now far wider than the field, so its end can be seen only if the field
            // has scrolled along with the cursor.
            EXPECT_TRUE(field->inputMethodQuery(Qt::ImCursorRectangle).toRect().intersects(field->rect()))
                << "the end of what was typed is in view";
            field->setText(text);
            // setText() does not emit textEdited, so the signal is sent by hand. Code that listens
            // for edits then sees the old text again, and the next field is tested from a clean
            // form.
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
    // The picture is served at 1280 by 720, well above the 320 bound checked below, so a picture
    // that was not scaled down while decoding would fail.
    server.addFile("/still.png", test::ServedFile{test::encodedPicture(1280, 720, "PNG"), "image/png"});
    ASSERT_NO_FATAL_FAILURE(makeWithProbe(server.url("/still.png")));
    NewDownloadSheetView* sheet = probed();
    ASSERT_NE(sheet, nullptr);
    // probed() has waited for the metadata alone. The picture comes from a request of its own, so
    // it needs its own wait.
    ASSERT_TRUE(pumpUntil([&] { return !sheet->probeThumbnailImage().isNull(); }));
    EXPECT_LE(sheet->probeThumbnailImage().width(), 320) << "decoded within the thumbnail bound";
    EXPECT_TRUE(sheet->probeThumbnail()->isVisible());
    EXPECT_EQ(sheet->probeThumbnail()->size(), QSize(78, 44));
    EXPECT_EQ(sheet->probeTitle()->text().toStdString(), "Harbour at dusk");
    EXPECT_EQ(sheet->probeHeights()->text().toStdString(), "1080p, 720p, 480p, 360p") << "the first four heights";
    EXPECT_EQ(sheet->probeUploader()->text().toStdString(), "Port <b>TV</b>");
    EXPECT_EQ(sheet->probeDuration()->text().toStdString(), "01:35") << "minutes with two digits";
    // Title and uploader come from outside. Plain text format makes a tag such as the one in the
    // uploader's name show as characters and not take effect.
    for (QLabel* text : {sheet->probeTitle(), sheet->probeUploader(), sheet->probeDuration(), sheet->probeHeights()}) {
        EXPECT_EQ(text->textFormat(), Qt::PlainText);
        EXPECT_TRUE(text->isVisible());
    }
    EXPECT_FALSE(sheet->probeErrorLabel()->isVisible());
    EXPECT_EQ(server.requestsFor("/still.png").size(), 1u);
    QCoreApplication::processEvents();
    test::saveViewPNG(*sheet, "new-download-probed-en");

    // A still that arrives after the sheet closed goes nowhere (the sanitizers watch).
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() == nullptr; }));
    // Holds the headers back for 400 ms, which leaves time to close the sheet while the picture is
    // still on its way.
    server.addFault("/still.png", test::HttpFault{.shape = {.headerDelay = std::chrono::milliseconds(400)}});
    sheet = probed();
    ASSERT_NE(sheet, nullptr);
    // Becomes null when the sheet is destroyed, so the wait below covers its destruction and not
    // just its disappearance. The plain pointer must not be used after that.
    const QPointer<NewDownloadSheetView> closing(sheet);
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return closing.isNull(); }));
    // The still's answer has come and been handled with the sheet gone.
    ASSERT_TRUE(waitForThumbnailWorkers(test::kStatePatience));
    // Finished workers are not enough: what they pass back to the main thread may still be queued,
    // and it has to run here for the late answer to be tested at all.
    ASSERT_TRUE(test::drainMainQueue());
    EXPECT_EQ(shownSheet(), nullptr);
}

TEST_F(NewDownloadSheetTest, TheProbedStillGoesThroughTheProxyInForce) {
    auto socks = test::MicrosocksPeer::start(test::makeTempDir("socks"));
    // The test needs a real SOCKS server as a separate process. Where none can be started it is
    // skipped and does not fail.
    if (!socks) GTEST_SKIP() << "microsocks is needed";
    test::TestHttpServer server;
    server.addFile("/still.png", test::ServedFile{test::encodedPicture(320, 180, "PNG"), "image/png"});
    // The settings' proxy refuses this user: the still must not be fetched around it.
    const std::string refused = "socks5h://fetch:wrong@" + socks->proxyURL.substr(socks->proxyURL.find('@') + 1);
    // The refused address keeps the part of the peer's after the "@", so host and port are right
    // and only the credentials are wrong. The fetch therefore reaches the proxy and fails there.
    ASSERT_NO_FATAL_FAILURE(makeWithProbe(server.url("/still.png"), refused));
    NewDownloadSheetView* sheet = probed();
    ASSERT_NE(sheet, nullptr);
    // The still's fetch was started with the probe's answer: it has failed and been handled here.
    ASSERT_TRUE(waitForThumbnailWorkers(test::kStatePatience));
    ASSERT_TRUE(test::drainMainQueue());
    EXPECT_TRUE(sheet->probeThumbnailImage().isNull());
    // The proxy's refusal alone would also leave the picture empty. A count of zero shows that no
    // direct request was made in its place.
    EXPECT_EQ(server.requestCount(), 0u);

    // The sheet's own proxy wins over the settings'.
    QTest::keyClicks(sheet->proxyField(), QString::fromStdString(socks->proxyURL));
    QTest::mouseClick(sheet->probeButton(), Qt::LeftButton);
    // The form still holds the metadata of the first probe, so waiting for that would end at once.
    // The picture is what changes, and the single request shows that the proxy typed into the
    // sheet let it through.
    ASSERT_TRUE(pumpUntil([&] { return !sheet->probeThumbnailImage().isNull(); }));
    EXPECT_EQ(server.requestCount(), 1u);
}

// When the still cannot be had, the card shows the play placeholder in its place.
TEST_F(NewDownloadSheetTest, TheProbeCardHoldsAPlaceholderUntilTheStillComes) {
    test::TestHttpServer server;
    ASSERT_NO_FATAL_FAILURE(makeWithProbe(server.url("/missing.png")));
    NewDownloadSheetView* sheet = probed();
    ASSERT_NE(sheet, nullptr);
    // The server has no such file. Waiting for the request shows that a fetch was really tried, so
    // the placeholder checked below is what the card shows for a failed picture and not for one
    // never asked for.
    ASSERT_TRUE(pumpUntil([&] { return server.requestsFor("/missing.png").size() == 1; }));
    test::settleLayout();
    EXPECT_TRUE(sheet->probeCard()->isVisible());
    EXPECT_TRUE(sheet->probeThumbnail()->isVisible()) << "the placeholder stands while the still fails";
    EXPECT_EQ(sheet->probeThumbnail()->size(), QSize(78, 44));
    QImage still(sheet->probeThumbnail()->size(), QImage::Format_ARGB32);
    still.fill(Qt::black);
    sheet->probeThumbnail()->render(&still);
    const QColor accent = zanth::accentColor(zanth::ZanthProductPalette::deepCyan);
    // In the 78 by 44 picture this is the point 36, 22, three pixels left of the middle and so
    // within the play symbol. The summed difference from the accent must stay below 60, which
    // leaves room for blended edges.
    const QColor middle = still.pixelColor(still.width() / 2 - 3, still.height() / 2);
    EXPECT_LT(std::abs(middle.red() - accent.red()) + std::abs(middle.green() - accent.green()) +
                  std::abs(middle.blue() - accent.blue()),
              60)
        << "the play symbol in the accent";
    EXPECT_FALSE(sheet->probeErrorLabel()->isVisible());
    QCoreApplication::processEvents();
    test::saveViewPNG(*sheet, "new-download-probed-placeholder-en");
}

// While the media tool installs, the banner's button shows a spinner in place of its label and
// takes no second press.
TEST_F(NewDownloadSheetTest, TheInstallButtonSpinsWhileTheToolInstalls) {
    // Keeps the installer in its loop until the test has looked at the busy button. It is captured
    // by reference, so the installation must be over before this variable goes, which the last
    // wait sees to.
    std::atomic<bool> release{false};
    ViewModelHarness::Config config;
    config.customize = [&release](FetchwellViewModel::Options& options) {
        options.installMediaEngine = [&release](MediaInstallConsent, bool,
                                                const std::function<void(const std::string&)>&,
                                                std::stop_token stop) -> MediaEngineInstallOutcome {
            while (!stop.stop_requested() && !release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The run ends in a failure, so the tool is still missing afterwards and the banner
            // with its button stays on the sheet.
            throw std::runtime_error("no installer in tests");
        };
    };
    makeFrame(std::move(config));
    h->vm->openNewDownloadSheet(std::string(kMedia));
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    NewDownloadSheetView* sheet = shownSheet();
    EXPECT_EQ(sheet->installToolButton()->text().toStdString(), "1-Click Install");
    QTest::mouseClick(sheet->installToolButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return h->vm->isInstallingMediaEngine(); }));
    // The spinner is the button's icon: the text goes and an icon takes its place, while being
    // disabled is what keeps a second press from starting another installation.
    EXPECT_TRUE(sheet->installToolButton()->text().isEmpty());
    EXPECT_FALSE(sheet->installToolButton()->icon().isNull());
    EXPECT_FALSE(sheet->installToolButton()->isEnabled());
    QCoreApplication::processEvents();
    test::saveViewPNG(*sheet, "new-download-installing-en");
    // Lets the installer leave its loop and throw, after which the view model's flag falls. The
    // button must then have its label back and be enabled, so a failed installation can be tried
    // again.
    release = true;
    ASSERT_TRUE(pumpUntil([&] { return !h->vm->isInstallingMediaEngine(); }));
    EXPECT_EQ(sheet->installToolButton()->text().toStdString(), "1-Click Install");
    EXPECT_TRUE(sheet->installToolButton()->isEnabled());
}

}  // namespace
}  // namespace fetchwell
