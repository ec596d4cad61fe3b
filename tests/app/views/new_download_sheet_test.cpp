/*
 * Tests adding a download on two levels. The first half works on the form state without widgets:
 * it is made from a link and the settings, edited, and then asked what is enabled and which
 * request it would send. The second half opens the real sheet by setting the view model's flag,
 * types and clicks in it, and watches the flag, the widgets and the coordinator's task list.
 * Opening, closing and adding a task take effect through the event loop, so those tests wait with
 * pumpUntil before they look at the result.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTest>

#include "app/views/MainFetchWorkspaceView.h"
#include "app/views/NewDownloadSheetForm.h"
#include "app/views/NewDownloadSheetView.h"
#include "core/model/DownloadQueueProfile.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "tests/app/views/ViewsTestSupport.h"

namespace fetchwell {
namespace {

using test::pumpUntil;
using test::ViewModelHarness;
using zanth::ZanthLanguage;

// One link for each way the form can open: live recording, ordinary media and direct download.
constexpr const char* kLive = "https://www.twitch.tv/somechannel";
constexpr const char* kMedia = "https://www.youtube.com/watch?v=abc";
constexpr const char* kFile = "https://example.com/files/a.zip";

// Sets the directory and the segment count explicitly so that the request test can expect exactly
// these values.
NewDownloadFormState formFor(const std::string& url) {
    FetchwellSettings settings;
    settings.defaultDownloadDirectory = "/tmp/dl";
    settings.defaultSegmentCount = 12;
    return NewDownloadFormState::make(url, settings);
}

// The link sets the mode twice, under different rules: at opening it is taken as it stands, while
// an edit trims it first. An edit can turn media mode on but not off; only chooseMode goes back to
// direct.
TEST(NewDownloadFormTest, ModeFollowsTheLinkAtOpeningAndOnEdit) {
    struct Case {
        std::string initial;
        DownloadSourceKind kind;
        bool live;
    };
    const std::vector<Case> atOpening{
        {kLive, DownloadSourceKind::mediaAdapter, true},
        {kMedia, DownloadSourceKind::mediaAdapter, false},
        {kFile, DownloadSourceKind::directHTTP, false},
        {"", DownloadSourceKind::directHTTP, false},
        {"not a link", DownloadSourceKind::directHTTP, false},
        // Not trimmed at opening.
        {std::string("  ") + kMedia, DownloadSourceKind::directHTTP, false},
    };
    for (const Case& c : atOpening) {
        SCOPED_TRACE(c.initial);
        const NewDownloadFormState form = formFor(c.initial);
        EXPECT_EQ(form.sourceKind, c.kind);
        EXPECT_EQ(form.isLiveRecording, c.live);
        EXPECT_EQ(form.segmentCount, 12) << "a count outside the options stays";
    }

    // Starts in direct mode because of the leading blanks, so the edit below has something to
    // switch.
    NewDownloadFormState form = formFor(std::string("  ") + kMedia);
    form.editURL(std::string("  ") + kMedia + "\n");
    EXPECT_EQ(form.sourceKind, DownloadSourceKind::mediaAdapter) << "an edit trims";
    form.editURL(kFile);
    EXPECT_EQ(form.sourceKind, DownloadSourceKind::mediaAdapter) << "never switches back by itself";
    form.editURL(kLive);
    EXPECT_TRUE(form.isLiveRecording);
    form.chooseMode(DownloadSourceKind::directHTTP);
    EXPECT_FALSE(form.isLiveRecording) << "Direct turns live recording off";
    // The request has to agree with the chosen mode even though the link is still a live one: a
    // direct download carries no media options.
    const EnqueueDownloadRequest request = form.request();
    EXPECT_EQ(request.sourceKind, DownloadSourceKind::directHTTP);
    EXPECT_FALSE(request.mediaOptions);
}

TEST(NewDownloadFormTest, ProbeAndStartEnablement) {
    // Probe and Start judge the same three blanks differently: Probe accepts any text as long as
    // the media tool is there, while Start needs a link.
    NewDownloadFormState blanks = formFor("   ");
    EXPECT_TRUE(blanks.probeEnabled(true)) << "Probe does not trim";
    EXPECT_FALSE(blanks.probeEnabled(false)) << "nor runs without the media tool";
    EXPECT_FALSE(blanks.startEnabled(ZanthLanguage::en));
    blanks.probeStarted();
    EXPECT_FALSE(formFor(kMedia).probeEnabled(false));

    struct Case {
        std::string start, end;
        bool enabled;
    };
    // Either end may be left open, and a bare number such as 3600 is accepted. Refused are 75
    // seconds after a minute, an end before its start, a negative time and a time in four parts.
    for (const Case& c : std::vector<Case>{{"1:15", "", true},
                                           {"", "2:30", true},
                                           {"3600", "", true},
                                           {"", "", true},
                                           {"1:75", "", false},
                                           {"2:00", "1:00", false},
                                           {"-1", "", false},
                                           {"1:2:3:4", "", false}}) {
        SCOPED_TRACE(c.start + " / " + c.end);
        NewDownloadFormState media = formFor(kMedia);
        media.clipStartInput = c.start;
        media.clipEndInput = c.end;
        EXPECT_EQ(media.startEnabled(ZanthLanguage::en), c.enabled);
        // The clip fields keep their text, so a bad clip is still there; it just stops counting
        // once the mode is direct.
        media.chooseMode(DownloadSourceKind::directHTTP);
        EXPECT_TRUE(media.startEnabled(ZanthLanguage::en)) << "no clip in direct mode";
    }

    struct Proxy {
        std::string text;
        bool enabled;
    };
    for (const Proxy& p : std::vector<Proxy>{{"", true},
                                             {"   ", true},
                                             {"socks5h://u:p@[::1]:1080", true},
                                             {"http://proxy.lan:3128", true},
                                             {"ftp://x", false},
                                             {"http://", false},
                                             {"proxy.lan", false}}) {
        SCOPED_TRACE(p.text);
        NewDownloadFormState form = formFor(kFile);
        form.overrideProxyURL = p.text;
        EXPECT_EQ(form.startEnabled(ZanthLanguage::en), p.enabled);
        // With a good link, the proxy alone decides here, so the warning and the Start button must
        // be exact opposites.
        EXPECT_EQ(form.proxyOverrideInvalid(), !p.enabled);
    }
}

// Fills in the form and checks how each field reaches the request: units are converted, blanks
// trimmed, and fields left empty become unset values instead of empty strings or zeros.
TEST(NewDownloadFormTest, RequestFieldByField) {
    NewDownloadFormState form = formFor(kLive);
    form.liveMaxMinutes = 30;
    form.liveFromStart = true;
    form.taskSpeedLimitMBps = 5;
    form.clipStartInput = " 1:00 ";
    const zanth::ZanthUUID queue = zanth::ZanthUUID::random();
    form.selectedQueueID = queue;
    MediaMetadataInfo info;
    info.title = "Stream";
    info.thumbnailURLString = "https://img.example/a.jpg";
    form.probeStarted();
    // The link is passed along with the result so that the form knows which link the picture
    // belongs to.
    form.probeSucceeded(kLive, info);
    EnqueueDownloadRequest request = form.request();
    EXPECT_EQ(request.urlString, kLive);
    EXPECT_EQ(request.sourceKind, DownloadSourceKind::mediaAdapter);
    // Both levels are optional, so the test stops here if one is missing instead of dereferencing
    // it below.
    ASSERT_TRUE(request.mediaOptions && request.mediaOptions->liveOptions);
    // 30 minutes times 60 gives 1800 seconds. The speed limit further down counts in decimal
    // megabytes: 5 becomes 5,000,000 bytes per second.
    EXPECT_EQ(request.mediaOptions->liveOptions->maxDurationSeconds, 1800);
    EXPECT_TRUE(request.mediaOptions->liveOptions->liveFromStart);
    EXPECT_EQ(request.mediaOptions->clipStartTime, "1:00");
    EXPECT_FALSE(request.mediaOptions->clipEndTime);
    EXPECT_EQ(request.speedLimitBytesPerSec, 5'000'000);
    EXPECT_EQ(request.queueID, queue);
    EXPECT_EQ(request.segmentCount, 12);
    EXPECT_EQ(request.baseDestinationDirectory, "/tmp/dl");
    EXPECT_FALSE(request.customFileName);
    EXPECT_FALSE(request.expectedSHA256);
    EXPECT_FALSE(request.proxyURLString);
    EXPECT_EQ(request.thumbnailURLString, "https://img.example/a.jpg");

    // The probed picture belongs to the probed link only.
    form.editURL(std::string(kLive) + "  ");
    EXPECT_EQ(form.request().thumbnailURLString, "https://img.example/a.jpg") << "blanks are no new link";
    form.editURL("https://www.twitch.tv/other");
    EXPECT_FALSE(form.request().thumbnailURLString);

    // Zero stands for no limit in the form. It has to leave the request's fields unset, since a
    // limit of 0 would mean something else.
    form.liveMaxMinutes = 0;
    form.taskSpeedLimitMBps = 0;
    request = form.request();
    EXPECT_FALSE(request.mediaOptions->liveOptions->maxDurationSeconds);
    EXPECT_FALSE(request.speedLimitBytesPerSec);

    // An audio file asks for no subtitles; the form keeps the switches for a video quality.
    NewDownloadFormState audio = formFor(kMedia);
    audio.mediaOptions.quality = MediaQualityPreset::audioMP3;
    audio.mediaOptions.embedSubtitlesInVideo = true;
    audio.mediaOptions.generateBilingualSubtitles = true;
    request = audio.request();
    EXPECT_FALSE(request.mediaOptions->downloadSubtitles);
    EXPECT_FALSE(request.mediaOptions->embedSubtitlesInVideo);
    EXPECT_FALSE(request.mediaOptions->generateBilingualSubtitles);
    // Downloading subtitles is on by default and was not touched above, so the request dropped it
    // from its own copy and the form still has it.
    EXPECT_TRUE(audio.mediaOptions.downloadSubtitles);
    EXPECT_FALSE(request.mediaOptions->liveOptions);
}

TEST(NewDownloadFormTest, HeadersAndCredentials) {
    const std::string lines =
        "# comment\nX-Token: a:b:c\nno colon here\nX-Empty:\nauthorization: Bearer old\nReferer: https://r.example/\n";
    // A line is split at its first colon only, so the value of X-Token keeps the other two. The
    // comment, the line without a colon and the header without a value are all left out.
    const auto headers = newDownloadHeaders(lines, " user ", "pw");
    EXPECT_EQ(headers.at("X-Token"), "a:b:c");
    EXPECT_FALSE(headers.contains("X-Empty"));
    EXPECT_FALSE(headers.contains("authorization")) << "Basic replaces an Authorization line of any case";
    // The user name was given with blanks around it, yet the value equals the one expected below
    // for plain "user": it is trimmed before being encoded.
    EXPECT_EQ(headers.at("Authorization"), "Basic dXNlcjpwdw==");
    // Without a user the typed line survives, and under the spelling it was typed in.
    EXPECT_EQ(newDownloadHeaders(lines, "  ", "pw").at("authorization"), "Bearer old") << "no user, no Basic";

    NewDownloadFormState direct = formFor(kFile);
    direct.customHeadersText = lines;
    direct.basicAuthUsername = "user";
    direct.basicAuthPassword = "pw";
    EXPECT_EQ(direct.request().customHeaders.at("Authorization"), "Basic dXNlcjpwdw==");

    // The media tool takes headers on its command line: only the harmless three get there.
    NewDownloadFormState media = direct;
    media.chooseMode(DownloadSourceKind::mediaAdapter);
    const auto sent = media.request().customHeaders;
    // Of the headers the direct request carried, only Referer is left: the token is dropped, and
    // so are the credentials.
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.at("Referer"), "https://r.example/");
}

TEST(NewDownloadFormTest, SmartFolderPreview) {
    FetchwellSettings settings;
    NewDownloadFormState media = formFor(kMedia);
    EXPECT_EQ(media.previewSmartSubfolder(settings), "Videos");
    // The folder follows the chosen quality and not just the link: the same media link moves from
    // Videos to Audio.
    media.mediaOptions.quality = MediaQualityPreset::audioFLAC;
    EXPECT_EQ(media.previewSmartSubfolder(settings), "Audio");
    settings.enableSmartFolders = false;
    EXPECT_FALSE(media.previewSmartSubfolder(settings));
    settings.enableSmartFolders = true;
    // With smart folders on again, the missing preview can only come from the text, which is no
    // link a folder could be chosen for.
    NewDownloadFormState direct = formFor("not a link");
    EXPECT_FALSE(direct.previewSmartSubfolder(settings));
}

// --- The sheet on screen ----------------------------------------------------------------------

class NewDownloadSheetTest : public test::FramedSheetTest<NewDownloadSheetView> {
protected:
    void make(ZanthLanguage language = ZanthLanguage::en) { makeFrame({}, language); }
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
    // Fetched again because the earlier pointer belongs to the sheet that was closed; the new one
    // has its own form, shown by the media mode.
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

TEST_F(NewDownloadSheetTest, StartAddsTheTaskToTheCoordinator) {
    make();
    // Opened without a link, so Start has to be off until one is typed.
    h->vm->openNewDownloadSheet(std::string());
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    NewDownloadSheetView* sheet = shownSheet();
    EXPECT_FALSE(sheet->startButton()->isEnabled());
    // Typed as key presses, so the text reaches the form through the field's own signals, as it
    // would for a user.
    QTest::keyClicks(sheet->urlField(), "http://127.0.0.1:9/files/report.pdf");
    EXPECT_TRUE(sheet->startButton()->isEnabled());
    // An unacceptable proxy holds Start back with a warning instead of going without one.
    QTest::keyClicks(sheet->proxyField(), "ftp://x");
    EXPECT_FALSE(sheet->startButton()->isEnabled());
    EXPECT_FALSE(sheet->proxyWarning()->isHidden());
    // keyClicks adds to the text already there, so the refused proxy has to be removed first.
    sheet->proxyField()->clear();
    QTest::keyClicks(sheet->proxyField(), "socks5://127.0.0.1:1080");
    EXPECT_TRUE(sheet->startButton()->isEnabled());
    EXPECT_TRUE(sheet->proxyWarning()->isHidden());
    QCoreApplication::processEvents();
    test::saveViewPNG(*sheet, "fetchwell-new-download");
    QTest::mouseClick(sheet->startButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return !h->vm->showingNewDownloadSheet(); }));
    // A second wait, because the task may reach the coordinator later than the flag is cleared.
    // The count of exactly 1 also shows that a single click adds a single task.
    ASSERT_TRUE(pumpUntil([&] { return h->coordinator->currentTasks().size() == 1; }));
    const DownloadTaskRecord task = h->coordinator->currentTasks().front();
    EXPECT_EQ(task.urlString, "http://127.0.0.1:9/files/report.pdf");
    EXPECT_EQ(task.proxyURLString, "socks5://127.0.0.1:1080");
}

// Opens a media link in Turkish, then changes the language and the mode while the sheet stays
// open, checking that its texts and fields follow without being opened again.
TEST_F(NewDownloadSheetTest, MediaModeAndTurkish) {
    make(ZanthLanguage::tr);
    h->vm->openNewDownloadSheet(std::string(kMedia));
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    NewDownloadSheetView* sheet = shownSheet();
    EXPECT_FALSE(sheet->probeButton()->isEnabled()) << "no media tool in the harness";
    EXPECT_EQ(sheet->startButton()->text().toStdString(), "İndirmeyi Başlat");
    // Only the label is translated; the folder's own name stays "Videos", the same as in the
    // preview test above.
    EXPECT_EQ(sheet->smartFolderLabel()->text().toStdString(), "Akıllı Klasör → Videos");
    // Browsers without a cookie store here are shown but not offered.
    auto* browsers = qobject_cast<QStandardItemModel*>(sheet->cookieBrowserPicker()->model());
    ASSERT_NE(browsers, nullptr);
    const int safari = sheet->cookieBrowserPicker()->findText("Safari");
    // findText gives -1 for a missing entry, which must not be used as a row below.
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
    // The same field comes on in direct mode, where the request does carry Basic credentials. The
    // switch itself stays on throughout, so only the mode makes the difference.
    QTest::mouseClick(sheet->directPill(), Qt::LeftButton);
    EXPECT_TRUE(sheet->usernameField()->isEnabled());
    QTest::mouseClick(sheet->mediaPill(), Qt::LeftButton);
    QCoreApplication::processEvents();
    test::saveViewPNG(*sheet, "new-download-media-en");
}

}  // namespace
}  // namespace fetchwell
