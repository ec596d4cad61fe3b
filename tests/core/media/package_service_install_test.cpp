/*
 * Drives the ffmpeg install through the system's package service end to end, with a fake service
 * answering on a private bus. The fixture starts the bus daemon and points DBUS_SYSTEM_BUS_ADDRESS
 * at it, so the code under test connects there by itself. The fake records the calls it gets on
 * its own thread and sends back the signals a client waits for; the tests then compare that
 * record, the status lines and the returned failure. The record and the refusal switch are shared
 * between the two threads and guarded by the service's mutex.
 */
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/media/MediaBinaryInstallerService.h"
#include "kit/platform/SystemPackageService.h"
#include "tests/support/PrivateDBus.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFfmpegPackageID = "ffmpeg;7:5.1.6;amd64;debian-main";

// A stand-in for the desktop's package service on a bus of the test's own: it makes
// transactions, resolves "ffmpeg" to one package and installs it with progress, or refuses the
// install as an authorization the user declined would.
class StandInPackageService {
public:
    struct Call {
        std::string method;
        std::uint64_t flags = 0;
        std::vector<std::string> arguments;
    };

    // The handler captures this and may run as soon as service_ is built, so service_ has to be
    // the last member on this side too: the refusal flag, the counter and the list exist by then.
    explicit StandInPackageService(const std::string& address)
        : service_(address, "org.freedesktop.PackageKit", "/", true, [this](sd_bus_message* m) { return handle(m); }) {}

    bool running() const { return service_.running(); }
    // Takes the lock because handle reads the flag on the service's thread; it has to be called
    // before the install to have an effect on it.
    void refuseInstall() {
        std::lock_guard lock(service_.mutex());
        refuse_ = true;
    }
    std::vector<Call> calls() {
        std::lock_guard lock(service_.mutex());
        return calls_;
    }

private:
    // Reads one array of strings from the message's current position; if something else or nothing
    // stands there, the list comes back empty.
    static std::vector<std::string> readStrings(sd_bus_message* m) {
        std::vector<std::string> out;
        if (sd_bus_message_enter_container(m, 'a', "s") <= 0) return out;
        const char* text = nullptr;
        while (sd_bus_message_read(m, "s", &text) > 0) out.emplace_back(text ? text : "");
        sd_bus_message_exit_container(m);
        return out;
    }

    // On the service's thread, with its mutex held.
    int handle(sd_bus_message* m) {
        sd_bus* bus = service_.bus();
        constexpr const char* transaction = "org.freedesktop.PackageKit.Transaction";
        const char* path = sd_bus_message_get_path(m);
        if (sd_bus_message_is_method_call(m, "org.freedesktop.PackageKit", "CreateTransaction")) {
            // Counting before use gives /1_standin for the first transaction and /2_standin for
            // the second, so resolving and installing happen on different object paths.
            const std::string made = "/" + std::to_string(++transactions_) + "_standin";
            calls_.push_back({"CreateTransaction", 0, {}});
            return sd_bus_reply_method_return(m, "o", made.c_str());
        }
        if (sd_bus_message_is_method_call(m, transaction, "SetHints")) {
            calls_.push_back({"SetHints", 0, readStrings(m)});
            return sd_bus_reply_method_return(m, "");
        }
        const bool resolve = sd_bus_message_is_method_call(m, transaction, "Resolve");
        const bool install = sd_bus_message_is_method_call(m, transaction, "InstallPackages");
        if (!resolve && !install) return 0;
        Call call{resolve ? "Resolve" : "InstallPackages", 0, {}};
        // The flags stand before the string array in both messages, and reading moves the position
        // on, so the order of these two reads matters.
        sd_bus_message_read(m, "t", &call.flags);
        call.arguments = readStrings(m);
        calls_.push_back(call);
        sd_bus_reply_method_return(m, "");
        if (resolve) {
            for (const auto& name : call.arguments) {
                if (name == "ffmpeg") {
                    sd_bus_emit_signal(bus, path, transaction, "Package", "uss", 2u, kFfmpegPackageID,
                                       "Tools for transcoding, streaming and playing of multimedia files");
                }
            }
            return sd_bus_emit_signal(bus, path, transaction, "Finished", "uu", 1u, 12u);
        }
        if (refuse_) {
            // The error text goes out ahead of Finished, since a client may stop listening once
            // the transaction has ended.
            sd_bus_emit_signal(bus, path, transaction, "ErrorCode", "us", 4u, "Authentication was not provided");
            return sd_bus_emit_signal(bus, path, transaction, "Finished", "uu", 2u, 3u);
        }
        // Four updates of which two should be shown: 101 is no real percentage and the second 40
        // repeats the first, leaving 40 and 100 for the status lines.
        for (std::uint32_t percentage : {101u, 40u, 40u, 100u}) {
            sd_bus_emit_signal(bus, path, "org.freedesktop.DBus.Properties", "PropertiesChanged", "sa{sv}as",
                               transaction, 1, "Percentage", "u", percentage, 0);
        }
        return sd_bus_emit_signal(bus, path, transaction, "Finished", "uu", 1u, 3000u);
    }

    bool refuse_ = false;
    int transactions_ = 0;
    std::vector<Call> calls_;
    test::StandInBusService service_;  // last: its thread stops before the rest goes
};

class PackageServiceInstall : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path folder = test::makeTempDir("system-bus");
        daemon_ = std::make_unique<test::PrivateDBusDaemon>(test::PrivateDBusDaemon::writeBareSessionConfig(folder));
        // Without a daemon there is no address to redirect to, and going on would leave the tests
        // talking to the machine's own system bus.
        if (daemon_->address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
        systemBus_ = std::make_unique<test::ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", daemon_->address());
    }
    // Called from the tests and not from SetUp, so that a test can first look at a bus on which
    // the service is absent.
    void startService() {
        service_ = std::make_unique<StandInPackageService>(daemon_->address());
        ASSERT_TRUE(service_->running());
    }

    // ffmpeg missing, no brew: the road the package service takes.
    static MediaDependencyStatus withoutFfmpeg(bool serviceThere) {
        MediaDependencyStatus status;
        status.ytDlpPath = "/managed/yt-dlp";
        status.packageServiceAvailable = serviceThere;
        return status;
    }

    // Members go in reverse order: the service leaves the bus first, then the environment override
    // is given up, and the daemon goes last.
    std::unique_ptr<test::PrivateDBusDaemon> daemon_;
    std::unique_ptr<test::ScopedEnv> systemBus_;
    std::unique_ptr<StandInPackageService> service_;
    std::vector<std::string> lines_;
    std::function<void(const std::string&)> onStatus_ = [this](const std::string& line) { lines_.push_back(line); };
};

TEST_F(PackageServiceInstall, TheServiceResolvesAndInstallsTheDistributionsFfmpegWithProgress) {
    startService();
    EXPECT_TRUE(zanth::SystemPackageService::available());
    const auto failure = MediaBinaryInstallerService::installFfmpegFromSystemPackages(withoutFfmpeg(true), onStatus_);
    // An empty optional means no failure to report; it also comes back when the package service
    // was not tried, so the recorded calls below are what prove the install.
    EXPECT_EQ(failure, std::nullopt);
    const auto calls = service_->calls();
    std::vector<std::string> methods;
    for (const auto& call : calls) methods.push_back(call.method);
    EXPECT_EQ(methods, (std::vector<std::string>{"CreateTransaction", "SetHints", "Resolve", "CreateTransaction",
                                                 "SetHints", "InstallPackages"}));
    // The service may ask for authorization; the package is the distribution's, not installed yet,
    // and only a signed one is installed.
    EXPECT_EQ(calls[1].arguments, std::vector<std::string>{"interactive=true"});
    EXPECT_EQ(calls[2].arguments, std::vector<std::string>{"ffmpeg"});
    // Compared as a whole number, 8 + 65536 + 262144 = 327688, so an extra filter bit fails the
    // test as much as a missing one.
    EXPECT_EQ(calls[2].flags, (1ULL << 3) | (1ULL << 16) | (1ULL << 18));
    EXPECT_EQ(calls[5].arguments, std::vector<std::string>{kFfmpegPackageID});
    EXPECT_EQ(calls[5].flags, 1ULL << 1);
    // Each known percentage once, as status lines like the other install roads'.
    EXPECT_EQ(lines_, (std::vector<std::string>{"Installing ffmpeg through the system's package service…",
                                                "Installing ffmpeg… 40%", "Installing ffmpeg… 100%"}));
}

TEST_F(PackageServiceInstall, ARefusalIsShownAndTheCommandStillOffered) {
    startService();
    service_->refuseInstall();
    const auto status = withoutFfmpeg(true);
    const auto failure = MediaBinaryInstallerService::installFfmpegFromSystemPackages(status, onStatus_);
    ASSERT_EQ(failure, "Authentication was not provided");
    ASSERT_FALSE(lines_.empty());
    EXPECT_EQ(lines_.back(), "The package service did not install ffmpeg: Authentication was not provided");
    const auto outcome = MediaBinaryInstallerService::finalReport(status, failure);
    EXPECT_TRUE(outcome.ytDlpInstalled);
    EXPECT_FALSE(outcome.ffmpegInstalled);
    EXPECT_NE(outcome.summary.find("Authentication was not provided"), std::string::npos) << outcome.summary;
    EXPECT_NE(outcome.summary.find(MediaBinaryInstallerService::ffmpegInstallCommand()), std::string::npos)
        << outcome.summary;
}

// Without the service (and without brew) nothing is asked and the command is shown; with brew
// the service is never asked: Homebrew installs ffmpeg as before.
TEST_F(PackageServiceInstall, WithoutTheServiceTheCommandAndWithBrewHomebrew) {
    // The bus is running here but nobody owns the service's name, which must count as not
    // available.
    EXPECT_FALSE(zanth::SystemPackageService::available());
    const auto status = withoutFfmpeg(false);
    EXPECT_EQ(MediaBinaryInstallerService::installFfmpegFromSystemPackages(status, onStatus_), std::nullopt);
    EXPECT_TRUE(lines_.empty());
    EXPECT_EQ(MediaBinaryInstallerService::finalReport(status, std::nullopt).summary,
              "yt-dlp installed ✓! Install ffmpeg with your system's package manager (" +
                  MediaBinaryInstallerService::ffmpegInstallCommand() + ") for 4K MP4 merge & MP3 conversion.");
    // Asked on a bus where the service is not: a clear failure, no wait.
    EXPECT_FALSE(zanth::SystemPackageService::install("ffmpeg", {}).installed);

    startService();
    // The service is marked available and is running, so the brew path alone must be what keeps it
    // from being called.
    auto brew = withoutFfmpeg(true);
    brew.brewPath = "/home/linuxbrew/.linuxbrew/bin/brew";
    EXPECT_EQ(MediaBinaryInstallerService::installFfmpegFromSystemPackages(brew, onStatus_), std::nullopt);
    EXPECT_TRUE(service_->calls().empty());
    EXPECT_TRUE(lines_.empty());
}

}  // namespace
}  // namespace fetchwell
