// The quick preview against a stand-in for the desktop's previewer on a bus of the test's own.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/QuickLookPreviewController.h"
#include "kit/platform/FileManager.h"
#include "tests/app/desktop/RecordingPreviewWindow.h"
#include "tests/support/PrivateDBus.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Owns the previewer's name and records each ShowFile ("show <uri>") and Close ("close"). One
// that does not answer owns the name and never reads a message.
class FakeDesktopPreviewer {
public:
    // Each step runs only if the one before it succeeded. The object is added before the name is
    // requested, so a caller that sees the name also finds the handler. On failure everything is
    // released and bus_ goes back to null, which is what running() reports.
    FakeDesktopPreviewer(const std::string& address, bool answers) {
        if (sd_bus_new(&bus_) < 0) return;
        if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
            sd_bus_start(bus_) < 0 ||
            (answers && sd_bus_add_object(bus_, &slot_, DesktopPreviewerSurface::objectPath,
                                          &FakeDesktopPreviewer::onMessage, this) < 0) ||
            sd_bus_request_name(bus_, DesktopPreviewerSurface::busName, 0) < 0) {
            sd_bus_slot_unref(slot_);
            sd_bus_flush_close_unref(bus_);
            bus_ = nullptr;
            return;
        }
        // Without the thread nobody processes the connection, so callers reach a name that exists
        // and wait for a reply that does not come.
        if (!answers) return;
        // Lets the destructor end a poll at once instead of waiting out its timeout.
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        thread_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                int fd = -1;
                short events = 0;
                {
                    // The lock covers the bus and, through onMessage, the recorded state. It is
                    // released before the poll, so calls() and setWindowShown() are not kept
                    // waiting while the bus is idle.
                    std::lock_guard guard(mutex_);
                    while (sd_bus_process(bus_, nullptr) > 0) {}
                    // Asked for after processing, because the events worth waiting for depend on
                    // what is still queued.
                    fd = sd_bus_get_fd(bus_);
                    events = static_cast<short>(sd_bus_get_events(bus_));
                }
                pollfd fds[2] = {{fd, events, 0}, {wakeFd_, POLLIN, 0}};
                ::poll(fds, 2, 200);
            }
        });
    }
    // The stop is requested before the wake-up, so the woken loop sees it and ends. The join has
    // to come before the bus and the descriptor are released, since the thread uses both. An
    // eventfd takes writes of eight bytes, hence the 64-bit value.
    ~FakeDesktopPreviewer() {
        if (thread_.joinable()) {
            thread_.request_stop();
            const std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
            thread_.join();
        }
        sd_bus_slot_unref(slot_);
        if (bus_) sd_bus_flush_close_unref(bus_);
        if (wakeFd_ >= 0) ::close(wakeFd_);
    }
    FakeDesktopPreviewer(const FakeDesktopPreviewer&) = delete;
    FakeDesktopPreviewer& operator=(const FakeDesktopPreviewer&) = delete;

    bool running() const { return bus_ != nullptr; }
    // What the previewer says of its window; unset: it has no such property.
    void setWindowShown(std::optional<bool> shown) {
        std::lock_guard guard(mutex_);
        windowShown_ = shown;
    }
    std::vector<std::string> calls() {
        std::lock_guard guard(mutex_);
        return calls_;
    }

private:
    // Runs on the thread, under mutex_.
    static int onMessage(sd_bus_message* m, void* userdata, sd_bus_error*) {
        // The object that the constructor registered along with the handler.
        auto* self = static_cast<FakeDesktopPreviewer*>(userdata);
        const char* interface = DesktopPreviewerSurface::interfaceName;
        if (sd_bus_message_is_method_call(m, interface, "ShowFile")) {
            const char* uri = nullptr;
            std::int32_t parent = 0;
            int closeIfShown = 0;
            // The signature is string, int32 and boolean. sd-bus stores a boolean in an int, so
            // closeIfShown must not be a bool.
            if (sd_bus_message_read(m, "sib", &uri, &parent, &closeIfShown) < 0) return 0;
            self->calls_.push_back(std::string("show ") + uri + (closeIfShown ? " (toggles)" : ""));
            // Tests whether the property exists, not whether the window is shown: an unset value
            // stays unset, and a stored false becomes true.
            if (self->windowShown_) self->windowShown_ = true;
            return sd_bus_reply_method_return(m, "");
        }
        if (sd_bus_message_is_method_call(m, interface, "Close")) {
            self->calls_.push_back("close");
            if (self->windowShown_) self->windowShown_ = false;
            return sd_bus_reply_method_return(m, "");
        }
        if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Get")) {
            const char* asked = nullptr;
            const char* property = nullptr;
            if (sd_bus_message_read(m, "ss", &asked, &property) < 0) return 0;
            if (!self->windowShown_ || std::string(property) != "Visible") {
                return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_UNKNOWN_PROPERTY, "no %s", property);
            }
            return sd_bus_reply_method_return(m, "v", "b", static_cast<int>(*self->windowShown_));
        }
        // Zero tells sd-bus that the message was not handled here.
        return 0;
    }

    std::mutex mutex_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    int wakeFd_ = -1;
    std::vector<std::string> calls_;
    std::optional<bool> windowShown_;
    // Declared last, so it is destroyed before the members its loop works with.
    std::jthread thread_;
};

class QuickLookPreviewerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test::makeTempDir("quicklook");
        daemon_.emplace(test::PrivateDBusDaemon::writeBareSessionConfig(dir_));
        if (daemon_->address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
        env_.emplace("DBUS_SESSION_BUS_ADDRESS", daemon_->address());
        a_ = dir_ / "a picture.png";
        b_ = dir_ / "b.txt";
        test::writeFile(a_, "a");
        test::writeFile(b_, "b");
    }
    void TearDown() override { QuickLookPreviewController::installWindowFactory({}); }

    std::shared_ptr<test::RecordingPreviewWindow::Log> window_ = std::make_shared<test::RecordingPreviewWindow::Log>();
    // The defaults: the real D-Bus previewer and the installed window factory.
    std::unique_ptr<QuickLookPreviewController> makeController() {
        // A local copy lets the factory own a share of the log instead of capturing the fixture.
        auto log = window_;
        QuickLookPreviewController::installWindowFactory(
            [log] { return std::make_unique<test::RecordingPreviewWindow>(log); });
        return std::make_unique<QuickLookPreviewController>();
    }

    // Destruction runs from the bottom up, so env_ goes before the daemon whose address it holds.
    fs::path dir_, a_, b_;
    std::optional<test::PrivateDBusDaemon> daemon_;
    std::optional<test::ScopedEnv> env_;
};

TEST_F(QuickLookPreviewerTest, TheDesktopPreviewerShowsSwitchesAndCloses) {
    FakeDesktopPreviewer previewer(daemon_->address(), /*answers=*/true);
    ASSERT_TRUE(previewer.running());
    ASSERT_TRUE(DesktopPreviewerSurface::isAvailable());
    auto controller = makeController();
    const std::string uriA = zanth::desktop::fileURIForPath(a_);
    const std::string uriB = zanth::desktop::fileURIForPath(b_);

    controller->togglePreview(a_);
    EXPECT_TRUE(controller->isVisible());
    controller->togglePreview(a_);  // the second toggle closes
    EXPECT_FALSE(controller->isVisible());
    // The second toggle adds "close" and not another "show", so the controller closes the window
    // itself rather than leaving it to the previewer's own toggle flag, which would be recorded as
    // "(toggles)".
    EXPECT_EQ(previewer.calls(), (std::vector<std::string>{"show " + uriA, "close"}));

    // Open again, follow the selection to B, then to a queued task (no file): closed.
    controller->togglePreview(a_);
    controller->updateSelectionIfVisible(b_);
    EXPECT_EQ(controller->previewItem(0), b_);
    controller->updateSelectionIfVisible(std::nullopt);
    EXPECT_FALSE(controller->isVisible());
    controller->updateSelectionIfVisible(a_);  // closed: nothing
    EXPECT_EQ(previewer.calls(),
              (std::vector<std::string>{"show " + uriA, "close", "show " + uriA, "show " + uriB, "close"}));
    // An empty log shows that the fallback window stayed out of it the whole time.
    EXPECT_TRUE(window_->events.empty());
}

TEST_F(QuickLookPreviewerTest, AWindowTheUserClosedIsNoticed) {
    FakeDesktopPreviewer previewer(daemon_->address(), /*answers=*/true);
    ASSERT_TRUE(previewer.running());
    previewer.setWindowShown(true);
    auto controller = makeController();
    const std::string uriA = zanth::desktop::fileURIForPath(a_);

    controller->togglePreview(a_);
    previewer.setWindowShown(false);  // closed with its own button
    EXPECT_FALSE(controller->isVisible());
    controller->updateSelectionIfVisible(b_);  // must not pop back up
    controller->togglePreview(a_);             // one press opens it again
    EXPECT_TRUE(controller->isVisible());
    // Two shows of A and nothing between them: the selection change to B sent no call, and the
    // press after the user's close opened the file instead of sending "close".
    EXPECT_EQ(previewer.calls(), (std::vector<std::string>{"show " + uriA, "show " + uriA}));

    // A previewer without the property: our own record stands, until it leaves the bus.
    previewer.setWindowShown(std::nullopt);
    EXPECT_TRUE(controller->isVisible());
}

TEST_F(QuickLookPreviewerTest, APreviewerThatLeftTheBusShowsNothing) {
    auto previewer = std::make_unique<FakeDesktopPreviewer>(daemon_->address(), /*answers=*/true);
    ASSERT_TRUE(previewer->running());
    auto controller = makeController();
    controller->togglePreview(a_);
    EXPECT_TRUE(controller->isVisible());
    previewer.reset();
    // The daemon notices the closed connection in its own time, so the test waits for the name to
    // vanish before it asks the controller.
    EXPECT_TRUE(test::waitUntil([&] { return !DesktopPreviewerSurface::isAvailable(); }));
    EXPECT_FALSE(controller->isVisible());
}

// The first toggle has to try the previewer, run into the call timeout and then show the fallback
// window within the same call. The second toggle must close that window.
TEST_F(QuickLookPreviewerTest, APreviewerThatNeverAnswersGivesWayToOurWindow) {
    FakeDesktopPreviewer previewer(daemon_->address(), /*answers=*/false);
    ASSERT_TRUE(previewer.running());
    auto controller = makeController();

    const auto started = std::chrono::steady_clock::now();
    controller->togglePreview(a_);
    const auto waited = std::chrono::steady_clock::now() - started;
    // The lower bound proves that the previewer was really tried, with 50 ms of slack for timers.
    // The upper one is loose and only catches a hang.
    EXPECT_GE(waited, DesktopPreviewerSurface::callTimeout - 50ms);
    EXPECT_LT(waited, 30s);
    EXPECT_TRUE(controller->isVisible());
    controller->togglePreview(a_);
    EXPECT_FALSE(controller->isVisible());
    EXPECT_EQ(window_->events, (std::vector<std::string>{"show a picture.png", "close"}));
}

TEST_F(QuickLookPreviewerTest, WithoutThePreviewerOnTheBusOurWindowIsUsedAtOnce) {
    ASSERT_FALSE(DesktopPreviewerSurface::isAvailable());
    auto controller = makeController();
    controller->togglePreview(a_);
    controller->updateSelectionIfVisible(b_);
    // The second file arrives as "switch", so the window that is already open is reused.
    EXPECT_EQ(window_->events, (std::vector<std::string>{"show a picture.png", "switch b.txt"}));
}

TEST(QuickLookPreviewController, TellsWhenNothingHereCouldShowTheFile) {
    const fs::path dir = test::makeTempDir("quicklook-none");
    const fs::path file = dir / "a.png";
    test::writeFile(file, "a");
    QuickLookPreviewController::installWindowFactory({});

    // With an empty window factory and a callback that answers false, there is nothing left to
    // show the file, and the toggle has to say so by returning false.
    QuickLookPreviewController nowhere(nullptr, [] { return false; });
    EXPECT_FALSE(nowhere.togglePreview(file));
    EXPECT_FALSE(nowhere.isVisible());
    EXPECT_TRUE(nowhere.togglePreview(dir / "missing.png")) << "a missing file is ignored, not a failure";

    auto log = std::make_shared<test::RecordingPreviewWindow::Log>();
    QuickLookPreviewController own(
        nullptr, [] { return false; }, [log] { return std::make_unique<test::RecordingPreviewWindow>(log); });
    EXPECT_TRUE(own.togglePreview(file));
    EXPECT_TRUE(own.togglePreview(file)) << "closing is no failure";
    EXPECT_EQ(log->events, (std::vector<std::string>{"show a.png", "close"}));
}

}  // namespace
}  // namespace fetchwell
