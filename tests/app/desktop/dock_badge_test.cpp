/*
 * Checks the dock icon's progress display from single figures up to signals on a session bus. A
 * task's file name and source choose a colour category, its byte counts give a fill level and
 * badge text, and the renderer turns these into a 256 by 256 picture. The service sits above that:
 * update and flashCompletion decide when a picture, the plain icon or a launcher signal goes out.
 * Most service tests replace both outputs with recorders and time with a hand-driven clock, so
 * throttling and timers run without waiting. The last tests use the real launcher channel, with
 * and without a bus.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

#include <systemd/sd-bus.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop/DockBadgeLayout.h"
#include "app/desktop/DockFileColorCategory.h"
#include "app/desktop/DockIconRenderer.h"
#include "app/desktop/DrawnDockProgressBadgeService.h"
#include "app/desktop/LauncherEntrySignal.h"
#include "tests/app/desktop/GuiTestApplication.h"
#include "tests/kit/suite/SuiteCommandTestSupport.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

using namespace std::chrono_literals;
using Category = DockFileColorCategory;

// Takes the bytes done before the total. A total of 0 stands for an unknown size in these tests,
// and the name ends up in both the URL and the file name.
DownloadTaskRecord task(const std::string& name, std::int64_t done, std::int64_t total,
                        DownloadStatus status = DownloadStatus::downloading) {
    return DownloadTaskRecord::make({.urlString = "https://example.com/" + name,
                                     .fileName = name,
                                     .baseDestinationDirectory = "/dl",
                                     .status = status,
                                     .totalBytes = total,
                                     .downloadedBytes = done});
}

using test::guiApplication;

TEST(DockBadge, ClassificationByLiveExtensionAndSource) {
    auto media = [](const std::string& name, DownloadSourceKind kind, std::optional<MediaQualityPreset> q) {
        auto t = task(name, 0, 0);
        t.sourceKind = kind;
        // Without a quality the task keeps no media options at all, which is a case of its own
        // below.
        if (q) {
            MediaDownloadOptions options;
            options.quality = *q;
            t.mediaOptions = options;
        }
        return t;
    };
    // The live mark must win over the extension, since .mp3 alone would give audio.
    auto live = task("show.mp3", 0, 0);
    live.isLiveRecording = true;
    struct Case {
        DownloadTaskRecord record;
        Category expected;
    };
    // Extensions match in any case, as Film.MKV and photo.HEIC show. The name "watch" has no
    // extension, so there the source decides: a stream is video, and an adapter is video too
    // unless its quality is an audio one.
    const std::vector<Case> cases{
        {live, Category::live},
        {task("Film.MKV", 0, 0), Category::video},
        {task("song.flac", 0, 0), Category::audio},
        {task("src.tar.gz", 0, 0), Category::archive},
        {task("a.zst", 0, 0), Category::archive},
        {task("Tool.AppImage", 0, 0), Category::installer},
        {task("paper.pdf", 0, 0), Category::document},
        {task("photo.HEIC", 0, 0), Category::image},
        {task("noextension", 0, 0), Category::other},
        {media("watch", DownloadSourceKind::hlsStream, std::nullopt), Category::video},
        {media("watch", DownloadSourceKind::mediaAdapter, MediaQualityPreset::audioOPUS), Category::audio},
        {media("watch", DownloadSourceKind::mediaAdapter, MediaQualityPreset::p1080), Category::video},
        {media("watch", DownloadSourceKind::mediaAdapter, std::nullopt), Category::video},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classifyDockFileColor(c.record), c.expected) << c.record.fileName;
    }
    EXPECT_EQ(toString(Category::installer), "installer");
    EXPECT_EQ(gradientColors(Category::video).start, (DockColor{0.0, 0.78, 1.0}));
    EXPECT_EQ(gradientColors(Category::other).end, (DockColor{0.32, 0.92, 0.84}));
}

TEST(DockBadge, GeometryBadgeTextsAndFillLevels) {
    using namespace dock_badge;
    // Rectangles are x, y, width, height with y growing upwards. One row takes 11 + 26 + 11 = 48;
    // three rows take 11 + 3 * 15 + 2 * 7 + 11 = 81, so rows lie 22 apart.
    EXPECT_EQ(panelRect(1), (Rect{14, 14, 228, 48}));
    EXPECT_EQ(panelRect(3).height, 81);
    EXPECT_EQ(rowMetrics(2).knobDiameter, 22);
    // The first task is the top row.
    EXPECT_EQ(trackRect(0, 3), (Rect{28, 14 + 11 + 22 * 2, 200, 15}));
    EXPECT_EQ(trackRect(2, 3).y, 25);

    const auto t425 = task("a.zip", 425, 1000);
    const auto t1 = task("a.zip", 1, 100);
    const auto unknown = task("a.zip", 0, 0);
    EXPECT_DOUBLE_EQ(fillLevel(t425, 0), 0.425);
    // 0.425 of the 200 wide track.
    EXPECT_DOUBLE_EQ(fillRect(trackRect(0, 1), fillLevel(t425, 0)).width, 85);
    // One percent is lifted to a floor of 0.06, so a download that has barely begun still shows a
    // bar.
    EXPECT_DOUBLE_EQ(fillLevel(t1, 0), 0.06);
    EXPECT_DOUBLE_EQ(fillRect(trackRect(0, 1), 0.06).width, 26);  // never narrower than its height
    // With no total, the level follows the phase given as second argument instead of the bytes:
    // 0.25 at phase 0 and 0.8 at 0.5.
    EXPECT_DOUBLE_EQ(fillLevel(unknown, 0), 0.25);
    EXPECT_NEAR(fillLevel(unknown, 0.5), 0.8, 1e-12);
    // The fill is 26 wide and ends at 28 + 26 = 54, so the knob's centre lies at 47.5.
    EXPECT_DOUBLE_EQ(knobCenterX(trackRect(0, 1), fillRect(trackRect(0, 1), 0.06), 31), 54 - 6.5);
    // On a full track the same 6.5 would put the centre at 221.5. The expected 215.6 holds it
    // further in, 0.4 of the diameter before the track's end at 228.
    EXPECT_DOUBLE_EQ(knobCenterX(trackRect(0, 1), fillRect(trackRect(0, 1), 1.0), 31), 228 - 0.4 * 31);

    struct Case {
        std::vector<DownloadTaskRecord> tasks;
        int total;
        std::string text;
    };
    auto live = task("radio", 0, 0);
    live.isLiveRecording = true;
    // Percentages round half up, so 42.5 gives 43, 0.4 gives 0 and 0.5 gives 1. More bytes than
    // the total stop at 100%, yet 99.8 shows 99%: an unfinished download must not round up to
    // 100%. With several tasks the total count replaces the percentage, even when fewer are shown.
    const std::vector<Case> cases{
        {{t425}, 1, "43%"},
        {{task("a", 4, 1000)}, 1, "0%"},
        {{task("a", 5, 1000)}, 1, "1%"},
        {{task("a", 2000, 1000)}, 1, "100%"},
        {{task("a", 998, 1000)}, 1, "99%"},
        {{t425, t1, unknown}, 5, "5"},
        {{live}, 1, "LIVE"},
    };
    for (const auto& c : cases) {
        // The pointers refer to the tasks inside the case, which outlives this iteration.
        std::vector<const DownloadTaskRecord*> shown;
        for (const auto& t : c.tasks) shown.push_back(&t);
        auto badge = progressBadge(shown, c.total);
        ASSERT_TRUE(badge);
        EXPECT_EQ(badge->text, c.text);
    }
    EXPECT_FALSE(progressBadge({}, 1));
    // The total of 5 selects the count colour although a single task is passed in.
    EXPECT_EQ(progressBadge({&t425}, 5)->fill, countBadgeFill);
    EXPECT_EQ(progressBadge({&t425}, 1)->fill, (DockColor{0.98, 0.62, 0.08, 0.96}));
    EXPECT_EQ(completionBadge().text, "\u2713");
    EXPECT_EQ(DrawnDockProgressBadgeService::toolTip("43%"), "Fetchwell \u2014 43%");
    EXPECT_EQ(DrawnDockProgressBadgeService::toolTip(std::nullopt), "Fetchwell");
}

// Compares red, green and blue within a tolerance that absorbs rounding and smoothed edges. Alpha
// is ignored.
bool near(QRgb pixel, const DockColor& c, int tolerance = 6) {
    auto close = [&](int channel, double value) {
        return std::abs(channel - int(std::lround(value * 255))) <= tolerance;
    };
    return close(qRed(pixel), c.red) && close(qGreen(pixel), c.green) && close(qBlue(pixel), c.blue);
}

TEST(DockBadge, PictureProbes) {
    guiApplication();
    const auto t = task("film.mp4", 425, 1000);
    // Probed without premultiplied alpha.
    auto plain = [](const QImage& i) { return i.convertToFormat(QImage::Format_ARGB32); };
    const QImage image = plain(dock_badge::renderDockIcon({}, {&t}, 1, 0));
    ASSERT_EQ(image.size(), QSize(256, 256));
    // One bar of height 26 from x 28 at canvas y 25..51 (image rows 205..231), middle row 218.
    const int row = 256 - 38;
    const auto video = gradientColors(Category::video);
    // Three pixels into the bar the gradient has already moved a little from its start colour,
    // hence the wider tolerance.
    EXPECT_TRUE(near(image.pixel(31, row), video.start, 12));
    // The bar ends at 28 + 85: the knob (diameter 31) is centred 6.5 before the end.
    EXPECT_EQ(image.pixel(106, row), qRgb(255, 255, 255));
    // Past the knob only the dim track over the dark panel remains.
    const QRgb track = image.pixel(140, row);
    EXPECT_LT(qRed(track), 80);
    EXPECT_LT(qBlue(track), 90);
    // Above the panel nothing is drawn (no base icon).
    EXPECT_EQ(qAlpha(image.pixel(128, 128)), 0);
    // The badge at the top right is filled with the category's start colour.
    EXPECT_TRUE(near(image.pixel(256 - 10 - 6, 33), video.start));

    // Three tasks are drawn but five are counted, so the same badge pixel now has the count colour
    // instead of the category's.
    const QImage five = plain(dock_badge::renderDockIcon({}, {&t, &t, &t}, 5, 0));
    EXPECT_TRUE(near(five.pixel(256 - 10 - 6, 33), dock_badge::countBadgeFill));

    const QImage done = plain(dock_badge::renderCompletionFlash({}, Category::archive));
    EXPECT_TRUE(near(done.pixel(256 - 10 - 6, 33), dock_badge::completionBadgeFill));
    // During the flash the bar keeps its category's gradient while the badge takes the completion
    // colour.
    EXPECT_TRUE(near(done.pixel(30, 256 - 37), gradientColors(Category::archive).start, 12));
}

// --- The service ------------------------------------------------------------------------------

struct RecordingPresenter : DockIconPresenter {
    // Tooltips from pictures and from the plain icon share one list, so its last entry is what the
    // user would currently see. Pictures and restores are counted apart.
    void showPicture(const QImage& picture, const std::string& toolTip) override {
        pictures.push_back(picture);
        toolTips.push_back(toolTip);
    }
    void showApplicationIcon(const std::string& toolTip) override {
        ++restores;
        toolTips.push_back(toolTip);
    }
    std::vector<QImage> pictures;
    std::vector<std::string> toolTips;
    int restores = 0;
};

struct RecordingLauncher : LauncherEntryChannel {
    void update(const LauncherEntryProperties& p) override { sent.push_back(p); }
    std::vector<LauncherEntryProperties> sent;
};

// Time moves in advance and nowhere else, and due timers run inside that call on the caller's
// thread.
struct ManualClock {
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> timers;
    void advance(std::chrono::milliseconds d) {
        now += d;
        // The list is taken out first because work may schedule a new timer, which would otherwise
        // grow the vector during the loop. Such a timer waits for a later advance, even if it is
        // already due.
        auto due = std::move(timers);
        timers.clear();
        for (auto& [when, work] : due) {
            if (when <= now) {
                work();
            } else {
                timers.emplace_back(when, std::move(work));
            }
        }
    }
};

class DockService : public ::testing::Test {
protected:
    std::shared_ptr<RecordingPresenter> presenter = std::make_shared<RecordingPresenter>();
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    ManualClock clock;
    // Declared last, so the presenter, launcher and clock exist before it and are destroyed after
    // it. Its lambdas reach the clock through the fixture.
    DrawnDockProgressBadgeService service{presenter, launcher, [this] { return clock.now; },
                                          [this](std::chrono::milliseconds d, std::function<void()> w) {
                                              clock.timers.emplace_back(clock.now + d, std::move(w));
                                          }};
};

TEST_F(DockService, ThrottlePulseAndLauncherFigures) {
    guiApplication();
    std::vector<DownloadTaskRecord> list{task("a.mp4", 300, 1000), task("b.zip", 100, 1000), task("c", 0, 0),
                                         task("d.pdf", 0, 0, DownloadStatus::queued)};
    service.update(list, true);
    EXPECT_EQ(presenter->pictures.size(), 1u);
    // The queued task is not active, so three of the four count.
    EXPECT_EQ(presenter->toolTips.back(), "Fetchwell \u2014 3");
    EXPECT_NEAR(service.pulsePhase(), 0.14, 1e-12);
    ASSERT_EQ(launcher->sent.size(), 1u);
    EXPECT_EQ(launcher->sent[0].count, 3);
    EXPECT_TRUE(launcher->sent[0].countVisible);
    // The task of unknown size is left out of the sum but still counted above.
    EXPECT_DOUBLE_EQ(launcher->sent[0].progress, 0.2);  // 400 of the 2000 bytes known
    EXPECT_TRUE(launcher->sent[0].progressVisible);

    clock.advance(100ms);
    // At 100ms after the first picture the update is dropped, and at 200ms the next one is drawn.
    service.update(list, true);  // dropped
    EXPECT_EQ(presenter->pictures.size(), 1u);
    clock.advance(100ms);
    service.update({list[0]}, true);
    EXPECT_EQ(presenter->pictures.size(), 2u);
    EXPECT_EQ(presenter->toolTips.back(), "Fetchwell \u2014 30%");
    // A single download shows its percentage and hides the count in the launcher.
    EXPECT_FALSE(launcher->sent.back().countVisible);

    // A burst over a second: at most 6 pictures and launcher signals.
    for (int i = 0; i < 100; ++i) {
        // A hundred steps of 10ms make the one second.
        clock.advance(10ms);
        service.update(list, true);
    }
    EXPECT_LE(presenter->pictures.size(), 2u + 6u);
    EXPECT_LE(launcher->sent.size(), 2u + 6u);

    // Switched off: the own icon and the clearing signal.
    service.update(list, false);
    // The clock has not moved since the last update, so switching off must get past the throttle.
    // Doing it again finds nothing to restore and leaves the count at 1.
    EXPECT_EQ(presenter->restores, 1);
    EXPECT_EQ(launcher->sent.back(), LauncherEntryProperties::cleared());
    EXPECT_FALSE(service.isShowingCustomIcon());
    service.update(list, false);
    EXPECT_EQ(presenter->restores, 1);
}

TEST_F(DockService, CompletionFlashStaysItsTimeUnlessProgressReplacesIt) {
    guiApplication();
    const auto finished = task("a.mp4", 1000, 1000, DownloadStatus::completed);
    // The check mark outlasts the first 1000ms and is gone after 1500ms, when its timer restores
    // the icon.
    service.flashCompletion(finished, true);
    EXPECT_EQ(presenter->toolTips.back(), "Fetchwell \u2014 \u2713");
    clock.advance(1000ms);
    service.update({finished}, true);  // nothing active: the check mark stays
    EXPECT_EQ(presenter->restores, 0);
    clock.advance(500ms);
    EXPECT_EQ(presenter->restores, 1);
    EXPECT_FALSE(service.isShowingCustomIcon());

    // Progress replaces a pending check mark; its timer then does nothing.
    service.flashCompletion(finished, true);
    clock.advance(200ms);
    service.update({task("b.mp4", 1, 10)}, true);
    EXPECT_FALSE(service.isFlashPending());
    clock.advance(2000ms);
    // The old timer has come due by now. Had it still acted, it would have wiped the progress
    // picture and raised restores to 2.
    EXPECT_EQ(presenter->restores, 1);
    EXPECT_TRUE(service.isShowingCustomIcon());

    // With the display switched off, no flash begins.
    service.flashCompletion(finished, false);
    EXPECT_FALSE(service.isFlashPending());
}

// --- Over a private session bus ------------------------------------------------------------------

TEST(LauncherEntry, UpdateSignalsReachTheSessionBus) {
    const std::string& address = test::suite::PrivateSessionBus::address();
    if (address.empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    test::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", address);

    // The -1 defaults tell a key that was not sent from one sent as 0. The flag is an int because
    // sd-bus reads a D-Bus boolean into an int.
    struct Seen {
        std::string uri;
        std::int64_t count = -1;
        int countVisible = -1;
        double progress = -1;
    };
    std::vector<Seen> seen;
    sd_bus* listener = nullptr;
    // Opened after the address is replaced, so the listener joins the private bus and not the
    // user's own.
    ASSERT_GE(sd_bus_open_user(&listener), 0);
    // sd-bus takes a plain function pointer, so the lambda captures nothing and gets the vector
    // through userdata.
    auto handler = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
        auto* out = static_cast<std::vector<Seen>*>(userdata);
        Seen s;
        const char* uri = nullptr;
        sd_bus_message_read(m, "s", &uri);
        // Copied, because the text belongs to the message and goes away with it.
        s.uri = uri ? uri : "";
        sd_bus_message_enter_container(m, 'a', "{sv}");
        // Entering gives a positive value for each further entry and 0 at the end of the
        // dictionary.
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(m, "s", &key);
            const std::string k = key ? key : "";
            if (k == "count") {
                sd_bus_message_read(m, "v", "x", &s.count);
            } else if (k == "count-visible") {
                sd_bus_message_read(m, "v", "b", &s.countVisible);
            } else if (k == "progress") {
                sd_bus_message_read(m, "v", "d", &s.progress);
            } else {
                // An unknown value must still be passed over, or the entry could not be left and
                // the loop would stall on it.
                sd_bus_message_skip(m, "v");
            }
            sd_bus_message_exit_container(m);
        }
        out->push_back(s);
        return 0;
    };
    // The match has to stand before the service sends anything, since a bus does not keep signals
    // for later listeners.
    ASSERT_GE(
        sd_bus_add_match(listener, nullptr,
                         "type='signal',interface='com.canonical.Unity.LauncherEntry',member='Update'", handler, &seen),
        0);

    {
        auto presenter = std::make_shared<RecordingPresenter>();
        DrawnDockProgressBadgeService service(presenter, std::make_shared<SessionBusLauncherEntry>());
        std::vector<DownloadTaskRecord> five;
        for (int i = 0; i < 5; ++i) five.push_back(task("f" + std::to_string(i) + ".bin", 50, 100));
        // Five tasks at 50 of 100 bytes give count 5 and progress 0.5. The restore right behind it
        // sends the clearing signal that seen[1] checks.
        service.update(five, true);
        service.restoreDefaultIcon();
    }
    const bool got = test::waitUntil([&] {
        // Handles what has already arrived, then waits up to 10,000 microseconds for more. The
        // handler runs inside sd_bus_process, so seen needs no lock.
        while (sd_bus_process(listener, nullptr) > 0) {}
        sd_bus_wait(listener, 10'000);
        return seen.size() >= 2;
    });
    sd_bus_flush_close_unref(listener);
    // Asserted after the listener is closed, so a failure does not leave the connection open.
    ASSERT_TRUE(got);
    EXPECT_EQ(seen[0].uri, "application://fetchwell.desktop");
    EXPECT_EQ(seen[0].count, 5);
    EXPECT_EQ(seen[0].countVisible, 1);
    EXPECT_DOUBLE_EQ(seen[0].progress, 0.5);
    EXPECT_EQ(seen[1].countVisible, 0);
    EXPECT_DOUBLE_EQ(seen[1].progress, 0);
}

// A launcher without a bus is an ordinary situation: the test passes if update returns without an
// exception.
TEST(LauncherEntry, WithoutASessionBusNothingIsSentAndNothingFails) {
    test::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    SessionBusLauncherEntry entry;
    entry.update(LauncherEntryProperties::cleared());
    SUCCEED();
}

}  // namespace
}  // namespace fetchwell
