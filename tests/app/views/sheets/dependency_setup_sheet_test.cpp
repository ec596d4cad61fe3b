/*
 * Drives the dependency setup sheet with mouse clicks and key presses, then checks the view
 * model's state, the sheet's widgets and the text they show. Tests open the sheet through the view
 * model and wait with pumpUntil() for shownSheet() before touching a widget, since the sheet comes
 * up while events are pumped. The installer is a lambda put into the view model's options, so a
 * test decides whether an installation blocks, is cancelled or fails with a given message. The
 * counter and the release flag are shared between the test thread and the installer. Tests that
 * loop over cases tear one frame down before they build the next.
 */
#include <gtest/gtest.h>

#include <QPlainTextEdit>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <atomic>
#include <thread>

#include "app/forms/SettingsIntegrationModel.h"
#include "app/views/sheets/DependencySetupSheetView.h"
#include "app/views/parts/WorkspaceParts.h"
#include "core/model/DownloadError.h"
#include "app/views/workspace/MainFetchWorkspaceView.h"
#include "kit-ui/design/ZanthBusyIndicator.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "kit/platform/ZanthDefaults.h"
#include "tests/app/views/ViewsTestSupport.h"

namespace fetchwell {
namespace {

using namespace std::chrono_literals;
using test::pumpUntil;
using test::ViewModelHarness;
using zanth::ZanthLanguage;

// The installer made by make() captures this fixture, so it must have left its loop before the
// fixture's members go away. The frame and the view model come from the base class through
// makeFrame(), and the tests reach them as h and shownSheet().
class DependencySetupSheetTest : public test::FramedSheetTest<DependencySetupSheetView> {
protected:
    // Closing the sheet remembers the offer for the whole test process: forgotten again here.
    void TearDown() override {
        // Set before the base teardown, so that an installer still in its wait loop can return. In
        // the other order, a teardown that waits for the installer would wait on a loop that
        // nothing ends.
        release = true;
        test::FramedSheetTest<DependencySetupSheetView>::TearDown();
        zanth::ZanthDefaults::standard().remove("fetchwell.didPromptInitialDependencies.v1");
    }

    // The tool status goes in when the frame is built, so a test that wants another status has to
    // build another frame. With the default argument both tools count as missing, which the first
    // test relies on for its two tool badges.
    void make(MediaDependencyStatus tools = {}) {
        ViewModelHarness::Config config;
        config.tools = std::move(tools);
        // An installer that runs until it is cancelled (or the test ends).
        config.customize = [this](FetchwellViewModel::Options& options) {
            options.installMediaEngine = [this](MediaInstallConsent, bool,
                                                const std::function<void(const std::string&)>& onStatus,
                                                std::stop_token stop) -> MediaEngineInstallOutcome {
                // Counted before the status callback and the wait, so a test can see that the run
                // has begun while it is still blocked.
                ++installs;
                onStatus("Downloading yt-dlp…");
                while (!stop.stop_requested() && !release) std::this_thread::sleep_for(5ms);
                // Both ways out of the loop, a stop request and release, end here. No outcome is
                // returned, so the view model sees each run of this installer end in an exception.
                // The loop polls every 5 ms, which bounds how long a cancel goes unnoticed.
                throw std::runtime_error("Installation cancelled.");
            };
        };
        makeFrame(std::move(config));
    }

    // Atomic because the installer blocks away from the test thread, which goes on pumping events
    // and reads the count meanwhile.
    std::atomic<int> installs{0};
    // TearDown() leaves this true. A test that calls TearDown() and goes on must put it back to
    // false, or the next installer falls straight through its wait.
    std::atomic<bool> release{false};
};

// Takes one sheet through idle, installing and cancelled. Escape is pressed in both of the later
// states: it must be ignored while the installer blocks and must close the sheet after the cancel,
// which ties the refusal to the running installation and not to the key.
TEST_F(DependencySetupSheetTest, EscapeIsRefusedWhileInstallingAndOnlyAClickInstalls) {
    make();
    h->vm->openDependencySetupSheet(std::nullopt, false);
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    DependencySetupSheetView* sheet = shownSheet();
    // Runs whatever opening the sheet has queued. Without it, an installation started by the
    // opening could still be pending when the checks below find none.
    ASSERT_TRUE(test::drainMainQueue());
    EXPECT_FALSE(h->vm->isInstallingMediaEngine()) << "opening installs nothing";
    EXPECT_EQ(installs, 0);
    EXPECT_TRUE(sheet->installButton()->isVisible());
    EXPECT_TRUE(sheet->copyCommandButton()->isVisible());
    // Looks the three indicators up by object name on each call. An unknown name gives a null
    // pointer, so the first loop asserts on each one, and the later loops rely on that.
    auto spinners = [sheet] {
        std::vector<zanth::ZanthBusyIndicator*> out;
        for (const char* name : {"toolSpinner_yt-dlp", "toolSpinner_ffmpeg", "statusSpinner"})
            out.push_back(sheet->findChild<zanth::ZanthBusyIndicator*>(name));
        return out;
    };
    for (zanth::ZanthBusyIndicator* spinner : spinners()) {
        ASSERT_NE(spinner, nullptr);
        EXPECT_FALSE(spinner->isVisible());
    }
    QCoreApplication::processEvents();
    test::saveViewPNG(*sheet, "dependency-setup-en");

    QTest::mouseClick(sheet->installButton(), Qt::LeftButton);
    // The view model's flag tells that an installation is under way, the counter that the
    // installer itself has been entered, and entered once for the one click.
    ASSERT_TRUE(pumpUntil([&] { return h->vm->isInstallingMediaEngine() && installs == 1; }));
    EXPECT_TRUE(sheet->cancelButton()->isVisible());
    EXPECT_FALSE(sheet->installButton()->isVisible());
    // Both missing tools' badges and the status line turn while the installation runs.
    for (zanth::ZanthBusyIndicator* spinner : spinners()) {
        EXPECT_TRUE(spinner->isVisible()) << spinner->objectName().toStdString();
        EXPECT_TRUE(spinner->isTurning()) << spinner->objectName().toStdString();
    }
    // A key press and a close request reach a widget by separate routes, so both are tried. The
    // queue is drained before the check, because a closing that was merely put off would otherwise
    // be missed.
    QTest::keyClick(sheet, Qt::Key_Escape);
    sheet->close();
    ASSERT_TRUE(test::drainMainQueue());
    EXPECT_TRUE(sheet->isVisible()) << "no way out while installing";
    EXPECT_TRUE(h->vm->showingDependencySetupSheet());
    QCoreApplication::processEvents();
    test::saveViewPNG(*sheet, "dependency-setup-installing-en");

    // Cancelling asks the installer to stop; it leaves its loop and throws, and after that the
    // view model's flag falls. The wait covers this whole path.
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return !h->vm->isInstallingMediaEngine(); }));
    EXPECT_TRUE(sheet->skipButton()->isVisible());
    for (zanth::ZanthBusyIndicator* spinner : spinners())
        EXPECT_FALSE(spinner->isTurning()) << spinner->objectName().toStdString();
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return !h->vm->showingDependencySetupSheet(); }));
    // The flag and the sheet are awaited apart, as the sheet may go a little after the flag is
    // cleared.
    EXPECT_TRUE(pumpUntil([&] { return shownSheet() == nullptr; }));
}

// A failure is read whole in the status line, headed as a failed installation in the sheet's
// language, over as many lines as it takes, and the log ends with it; a short one shows on one line.
TEST_F(DependencySetupSheetTest, ALongFailureShowsWhole) {
    // The text names its own start and end, so a cut on either side is easy to see in a failed
    // check. It is long enough to need three lines or more, which the height check below counts
    // on.
    const std::string longError =
        "Start of the failure: the download of yt-dlp from the release server stopped after 3 of 12 MB, the "
        "connection was reset by the peer, the checksum of the partial file could not be verified, and the "
        "installer gave up after three attempts. End of the failure.";
    // Two messages in two languages make four passes, each with its own frame.
    for (const std::string& error : {longError, std::string("Short failure.")}) {
        for (ZanthLanguage language : {ZanthLanguage::en, ZanthLanguage::tr}) {
            SCOPED_TRACE(error.substr(0, 12));
            ViewModelHarness::Config config;
            // The message is copied into both lambdas, so the installer owns its text and does not
            // depend on the loop variable while it runs.
            config.customize = [error](FetchwellViewModel::Options& options) {
                options.installMediaEngine = [error](MediaInstallConsent, bool,
                                                     const std::function<void(const std::string&)>& onStatus,
                                                     std::stop_token) -> MediaEngineInstallOutcome {
                    onStatus("Downloading…");
                    // The installer's faults travel as media-tool errors.
                    throw DownloadError::mediaExtractionFailed(error);
                };
            };
            makeFrame(std::move(config));
            h->vm->setLanguage(language);
            h->vm->openDependencySetupSheet(std::nullopt, false);
            ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
            DependencySetupSheetView* sheet = shownSheet();
            QTest::mouseClick(sheet->installButton(), Qt::LeftButton);
            ASSERT_TRUE(pumpUntil([&] { return h->vm->mediaEngineInstallError().has_value(); }));
            // The prefix follows the language and the message itself is not translated: the short
            // one in English gives "Installation failed: Short failure."
            const std::string headed =
                (language == ZanthLanguage::en ? "Installation failed: " : "Kurulum başarısız: ") + error;
            // fullText() holds the whole message, while text() below is what the label shows. They
            // agree only if nothing was shortened, so both are compared with the same string.
            ASSERT_TRUE(pumpUntil([&] { return sheet->statusLine()->fullText() == QString::fromStdString(headed); }));
            QCoreApplication::processEvents();
            const ClampedLabel* status = sheet->statusLine();
            const QString shown = status->text();
            const int lineSpacing = status->fontMetrics().lineSpacing();
            if (error == longError) {
                EXPECT_EQ(shown.toStdString(), headed) << "cut";
                EXPECT_GE(status->height(), status->heightForWidth(status->width())) << "its last lines clipped";
                // With a line spacing of 16 pixels this asks for at least 50, and the short
                // message below for at least 18.
                EXPECT_GE(status->height(), 3 * lineSpacing + 2) << "whole lines";
                EXPECT_TRUE(status->toolTip().isEmpty());
            } else {
                EXPECT_EQ(shown.toStdString(), headed);
                EXPECT_GE(status->height(), lineSpacing + 2);
                EXPECT_TRUE(status->toolTip().isEmpty());
            }
            EXPECT_TRUE(sheet->logView()->toPlainText().endsWith(QString::fromStdString(headed)))
                << "the log ends before the failure: " << sheet->logView()->toPlainText().toStdString();
            if (error == longError) {
                test::saveViewPNG(*sheet, language == ZanthLanguage::en ? "dependency-setup-failed-en"
                                                                        : "dependency-setup-failed-tr");
            }
            QTest::keyClick(sheet, Qt::Key_Escape);
            ASSERT_TRUE(pumpUntil([&] { return shownSheet() == nullptr; }));
            // The base teardown is called by name, so release is left alone; this installer throws
            // at once and does not wait for it. The remembered offer is then removed by hand, as
            // the fixture's own TearDown() would do. GoogleTest calls that one once more after the
            // last pass.
            test::FramedSheetTest<DependencySetupSheetView>::TearDown();
            zanth::ZanthDefaults::standard().remove("fetchwell.didPromptInitialDependencies.v1");
        }
    }
}

TEST_F(DependencySetupSheetTest, CopyCommandAndSkip) {
    make();
    h->vm->setLanguage(ZanthLanguage::tr);
    h->vm->openDependencySetupSheet(std::nullopt, false);
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    DependencySetupSheetView* sheet = shownSheet();
    QTest::mouseClick(sheet->copyCommandButton(), Qt::LeftButton);
    // The expected command is worked out from the current dependency status with a helper, so the
    // check is that the button copies the command fitting this status, whatever its wording.
    EXPECT_EQ(h->clipboard->plainText(),
              mediaToolCommand(h->vm->dependencyStatus(), MediaBinaryInstallerService::ffmpegInstallCommand()).command);
    QCoreApplication::processEvents();
    test::saveViewPNG(*sheet, "dependency-setup-tr");
    QTest::mouseClick(sheet->skipButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return !h->vm->showingDependencySetupSheet() && shownSheet() == nullptr; }));
    // Skipping is remembered: the first-launch check offers nothing more.
    h->vm->evaluateFirstLaunchDependencySetup();
    // An offer made by the check could still be waiting in the queue, so it is drained before the
    // sheet's absence means anything.
    ASSERT_TRUE(test::drainMainQueue());
    EXPECT_FALSE(h->vm->showingDependencySetupSheet());
    EXPECT_EQ(shownSheet(), nullptr);
}

// The note on how the tools will come shows in every state, whole, in both languages: a tool
// missing or not, an installation running or not.
TEST_F(DependencySetupSheetTest, TheInstallerNoteShowsInEveryState) {
    // An empty path means the tool is missing. The picture name is a prefix that gets the language
    // added, as in "dependency-setup-ready-en".
    struct Case {
        const char* name;
        std::optional<std::string> ytDlp, ffmpeg;
        bool installing;
        const char* png;  // "" for none
    };
    const Case cases[] = {
        {"both missing", std::nullopt, std::nullopt, false, ""},
        {"ffmpeg missing", "/usr/bin/yt-dlp", std::nullopt, false, ""},
        {"both found", "/usr/bin/yt-dlp", "/usr/bin/ffmpeg", false, "dependency-setup-ready-"},
        {"both missing, installing", std::nullopt, std::nullopt, true, ""},
        {"both found, installing", "/usr/bin/yt-dlp", "/usr/bin/ffmpeg", true, "dependency-setup-updating-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediaDependencyStatus tools;
        tools.ytDlpPath = c.ytDlp;
        tools.ffmpegPath = c.ffmpeg;
        // Both languages share this frame, so each pass has to leave it with no installation
        // running and no sheet open.
        make(tools);
        for (auto language : {ZanthLanguage::en, ZanthLanguage::tr}) {
            SCOPED_TRACE(language == ZanthLanguage::en ? "en" : "tr");
            h->vm->setLanguage(language);
            h->vm->openDependencySetupSheet(std::nullopt, false);
            ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
            DependencySetupSheetView* sheet = shownSheet();
            if (c.installing) {
                // Started through the view model, so the case does not depend on which buttons the
                // sheet shows for this tool status.
                h->vm->installMediaEngine(MediaInstallConsent(), false);
                ASSERT_TRUE(pumpUntil([&] { return h->vm->isInstallingMediaEngine(); }));
            }
            ASSERT_TRUE(test::drainMainQueue());
            QCoreApplication::processEvents();
            QWidget* note = sheet->findChild<QWidget*>("installerNote");
            ASSERT_NE(note, nullptr);
            EXPECT_TRUE(note->isVisible());
            // Its text, whole: every line of it inside the panel, which lies inside the sheet.
            QLabel* text = nullptr;
            // The note's text is told from its other labels by word wrap. With several wrapping
            // labels the last one found would be checked.
            for (QLabel* label : note->findChildren<QLabel*>()) {
                if (label->wordWrap()) text = label;
            }
            ASSERT_NE(text, nullptr);
            EXPECT_FALSE(text->text().isEmpty());
            EXPECT_GE(text->height(), text->heightForWidth(text->width())) << text->text().toStdString();
            EXPECT_TRUE(sheet->rect().contains(QRect(note->mapTo(sheet, QPoint(0, 0)), note->size())));
            if (*c.png != '\0') {
                test::saveViewPNG(*sheet, std::string(c.png) + (language == ZanthLanguage::en ? "en" : "tr"));
            }
            if (c.installing) {
                // The sheet refuses to close during an installation, so the cancel must have
                // finished before reject() is called.
                h->vm->cancelMediaEngineInstall();
                ASSERT_TRUE(pumpUntil([&] { return !h->vm->isInstallingMediaEngine(); }));
            }
            sheet->reject();
            ASSERT_TRUE(pumpUntil([&] { return shownSheet() == nullptr; }));
        }
        TearDown();
        // TearDown() has just set this. Left true, it would let the next installer throw at once,
        // and the wait for a running installation could miss it.
        release = false;
    }
}

}  // namespace
}  // namespace fetchwell
