/*
 * Runs the keychain store against a real gnome-keyring-daemon on a private D-Bus, so the user's
 * own session and secrets stay out of it. One keyring serves the whole fixture suite: it is
 * started first, unlocked through a pipe, and reached by each test through
 * DBUS_SESSION_BUS_ADDRESS. The tests save, load and remove through the store, then ask the
 * service directly over sd-bus how many items it holds. Locking the collection, or denying item
 * creation on the bus, makes a save fail so that the old secret can be checked. The last test uses
 * a bus with no keyring at all. Since items outlive a test, each test keeps to service names of
 * its own.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

#include "kit/cloud/ZanthKeychainStore.h"
#include "tests/support/PrivateDBus.h"
#include "tests/support/TestSupport.h"

namespace zanth {
namespace {

namespace test = fetchwell::test;
using test::ScopedEnv;

// The constructor waits until the "default" alias names this path, and setLocked() locks and
// unlocks it.
constexpr const char* kCollection = "/org/freedesktop/secrets/collection/login";

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;

// Each caller gets a connection of its own, or null when any step fails.
Bus openBus(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    // Owned from here on, so the early return below releases the half-built connection too.
    Bus owned(bus);
    // The address and the client role must be set before the start; as a bus client the connection
    // says Hello to the daemon, without which it could not call other services.
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        return nullptr;
    }
    return owned;
}

// The object path the service's alias "default" points at; "/" when none.
std::string defaultCollection(sd_bus* bus) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error{};  // SD_BUS_ERROR_NULL; the macro is C, not C++
    std::string path;
    if (sd_bus_call_method(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                           "ReadAlias", &error, &reply, "s", "default") >= 0) {
        const char* p = nullptr;
        // p points into the reply, so the text is copied out before the reply is released below.
        if (sd_bus_message_read(reply, "o", &p) >= 0 && p) path = p;
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return path;
}

// A login keyring on a bus of its own: gnome-keyring-daemon with a HOME of its own, unlocked with
// a password given on its standard input. Ended with the object.
class TestKeyring {
public:
    // Each early return leaves ready_ false, which the fixture turns into skipped tests.
    TestKeyring()
        : home_(test::makeTempDir("keyring-home")), bus_(test::PrivateDBusDaemon::writeBareSessionConfig(home_)) {
        if (bus_.address().empty()) return;
        // The runtime directory is made private to the user, as XDG_RUNTIME_DIR is required to be.
        const auto runtime = home_ / "run";
        std::filesystem::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        int input[2];
        if (::pipe(input) != 0) return;
        // Built before the fork, so the child merely hands over their characters.
        const std::string home = home_.string();
        const std::string data = (home_ / ".local/share").string();
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(input[0], STDIN_FILENO);
            ::close(input[0]);
            ::close(input[1]);
            // The daemon's output is dropped; it would otherwise mix with the test's own.
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("XDG_DATA_HOME", data.c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            ::execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(input[0]);
        if (pid < 0) {
            ::close(input[1]);
            return;
        }
        // Set before the wait below, so the destructor ends the daemon even when it never becomes
        // ready.
        pid_ = pid;
        // The terminating zero is left out: 22 bytes of array, 21 written. Closing the pipe
        // afterwards gives the daemon the end of input that completes the password.
        [[maybe_unused]] auto written = ::write(input[1], password, sizeof password - 1);
        ::close(input[1]);
        // The daemon takes a moment to claim its name and open the login collection, so each try
        // connects anew and asks for the alias.
        ready_ = test::waitUntil([&] {
            auto bus = openBus(bus_.address());
            return bus && defaultCollection(bus.get()) == kCollection;
        });
    }
    ~TestKeyring() {
        // Without a child pid_ is -1, and kill() with -1 would signal every process the user may
        // signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        // A signal can interrupt the wait, so it is repeated until the child is reaped.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    }
    // A copy would end and reap the same process a second time.
    TestKeyring(const TestKeyring&) = delete;
    TestKeyring& operator=(const TestKeyring&) = delete;

    bool ready() const { return ready_; }
    const std::string& address() const { return bus_.address(); }

    // How many items of the pair the service finds, locked or not.
    std::size_t itemCount(const std::string& service, const std::string& account) const {
        auto bus = openBus(address());
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error{};  // SD_BUS_ERROR_NULL; the macro is C, not C++
        // Stays 0 when a step of the call fails.
        std::size_t count = 0;
        if (sd_bus_message_new_method_call(bus.get(), &call, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                           "org.freedesktop.Secret.Service", "SearchItems") >= 0 &&
            sd_bus_message_append(call, "a{ss}", 2, "service", service.c_str(), "account", account.c_str()) >= 0 &&
            sd_bus_call(bus.get(), call, 0, &error, &reply) >= 0) {
            // SearchItems answers with two arrays of paths, the unlocked items and then the locked
            // ones; one pass reads each.
            for (int list = 0; list < 2; ++list) {
                sd_bus_message_enter_container(reply, 'a', "o");
                const char* path = nullptr;
                while (sd_bus_message_read(reply, "o", &path) > 0) ++count;
                sd_bus_message_exit_container(reply);
            }
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(call);
        return count;
    }

    // Locks or unlocks the login collection; unlocking takes the keyring's password, as a login
    // session hands it over.
    bool setLocked(bool locked) const {
        // r keeps the first error, since each later step runs only while r is not negative. True
        // means the calls were answered without an error.
        auto bus = openBus(address());
        sd_bus_error error{};  // SD_BUS_ERROR_NULL; the macro is C, not C++
        sd_bus_message* reply = nullptr;
        int r = 0;
        if (locked) {
            r = sd_bus_call_method(bus.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                   "org.freedesktop.Secret.Service", "Lock", &error, &reply, "ao", 1, kCollection);
        } else {
            sd_bus_message* session = nullptr;
            const char* sessionPath = nullptr;
            // The "plain" algorithm sends secrets unencrypted over the bus, so the password can be
            // passed below as it is.
            r = sd_bus_call_method(bus.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                   "org.freedesktop.Secret.Service", "OpenSession", &error, &session, "sv", "plain",
                                   "s", "");
            // The answer is a variant followed by the session's path; the variant has to be
            // skipped to reach the path.
            if (r >= 0) r = sd_bus_message_skip(session, "v");
            // sessionPath points into this message, which therefore stays referenced until the
            // call has been built.
            if (r >= 0) r = sd_bus_message_read(session, "o", &sessionPath);
            sd_bus_message* call = nullptr;
            if (r >= 0) {
                r = sd_bus_message_new_method_call(
                    bus.get(), &call, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                    "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword");
            }
            if (r >= 0) r = sd_bus_message_append(call, "o", kCollection);
            // A secret on the wire is a struct of session path, parameters, value and content
            // type, appended in that order.
            if (r >= 0) r = sd_bus_message_open_container(call, 'r', "oayays");
            if (r >= 0) r = sd_bus_message_append(call, "o", sessionPath);
            // A plain session has no parameters, so the array is empty.
            if (r >= 0) r = sd_bus_message_append_array(call, 'y', "", 0);
            if (r >= 0) r = sd_bus_message_append_array(call, 'y', password, sizeof password - 1);
            if (r >= 0) r = sd_bus_message_append(call, "s", "text/plain");
            if (r >= 0) r = sd_bus_message_close_container(call);
            if (r >= 0) r = sd_bus_call(bus.get(), call, 0, &error, &reply);
            sd_bus_message_unref(call);
            sd_bus_message_unref(session);
        }
        if (r < 0)
            ADD_FAILURE() << (error.name ? error.name : "") << ": " << (error.message ? error.message : "") << " " << r;
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        return r >= 0;
    }

    // Refuses (or allows again) the creation of items on the bus, while everything else,
    // deleting included, goes on.
    bool refuseItemCreation(bool refuse) const {
        // The denial matches one method of the collection interface; an empty rule writes the
        // configuration without it. The running bus takes up either on the reload.
        test::PrivateDBusDaemon::writeBareSessionConfig(
            home_,
            refuse ? R"(<deny send_interface="org.freedesktop.Secret.Collection" send_member="CreateItem"/>)" : "");
        return bus_.reloadConfig();
    }

private:
    // Both the daemon's start and setLocked(false) use it, so the two must agree.
    static constexpr char password[] = "keyring-test-password";
    // Declared before bus_, whose initializer writes its configuration into this directory.
    std::filesystem::path home_;
    test::PrivateDBusDaemon bus_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// The keyring is shared by the suite, so a test that locks it or refuses creation has to undo that
// for the tests after it.
class KeychainStore : public ::testing::Test {
protected:
    static void SetUpTestSuite() { keyring_ = new TestKeyring(); }
    static void TearDownTestSuite() {
        delete keyring_;
        keyring_ = nullptr;
    }
    void SetUp() override {
        if (!keyring_->ready()) GTEST_SKIP() << "no dbus-daemon or gnome-keyring-daemon to run a keyring with";
        // The store finds its bus through this variable, so it is set before the test body runs.
        bus_.emplace("DBUS_SESSION_BUS_ADDRESS", keyring_->address());
    }
    // Also runs after a skip, when bus_ is empty and the reset does nothing.
    void TearDown() override { bus_.reset(); }

    static TestKeyring* keyring_;
    std::optional<ScopedEnv> bus_;
};

TestKeyring* KeychainStore::keyring_ = nullptr;

TEST_F(KeychainStore, SavingAgainReplacesTheOneItem) {
    ZanthKeychainStore::save("first", "com.example.sync", "ada");
    // Letters outside ASCII and an emoji check that the bytes come back unchanged.
    ZanthKeychainStore::save("şifre 🔑 second", "com.example.sync", "ada");
    EXPECT_EQ(ZanthKeychainStore::load("com.example.sync", "ada"), "şifre 🔑 second");
    EXPECT_EQ(keyring_->itemCount("com.example.sync", "ada"), 1u);
}

TEST_F(KeychainStore, MissingAndDeletedPairsLoadNothing) {
    EXPECT_EQ(ZanthKeychainStore::load("com.example.none", "nobody"), std::nullopt);
    ZanthKeychainStore::remove("com.example.none", "nobody");  // silent
    ZanthKeychainStore::save("token", "com.example.gone", "ada");
    ZanthKeychainStore::remove("com.example.gone", "ada");
    EXPECT_EQ(ZanthKeychainStore::load("com.example.gone", "ada"), std::nullopt);
    // Asks the service itself, since load() alone could not tell a removed item from an unreadable
    // one.
    EXPECT_EQ(keyring_->itemCount("com.example.gone", "ada"), 0u);
}

TEST_F(KeychainStore, AccountsAreSeparateItems) {
    ZanthKeychainStore::save("for ada", "com.example.accounts", "ada");
    ZanthKeychainStore::save("for bob", "com.example.accounts", "bob");
    ZanthKeychainStore::remove("com.example.accounts", "ada");
    EXPECT_EQ(ZanthKeychainStore::load("com.example.accounts", "ada"), std::nullopt);
    EXPECT_EQ(ZanthKeychainStore::load("com.example.accounts", "bob"), "for bob");
}

TEST_F(KeychainStore, AFailedSaveKeepsTheOldSecret) {
    ZanthKeychainStore::save("old", "com.example.locked", "ada");
    // A locked collection takes no new secret, so the save below has to throw.
    ASSERT_TRUE(keyring_->setLocked(true));
    EXPECT_THROW(ZanthKeychainStore::save("new", "com.example.locked", "ada"), ZanthKeychainError);
    EXPECT_EQ(ZanthKeychainStore::load("com.example.locked", "ada"), std::nullopt);  // locked: nothing to read
    ASSERT_TRUE(keyring_->setLocked(false));
    EXPECT_EQ(ZanthKeychainStore::load("com.example.locked", "ada"), "old");
    // The failed save has left no second item beside the old one.
    EXPECT_EQ(keyring_->itemCount("com.example.locked", "ada"), 1u);
}

// Deleting the old item first would lose it here: the delete would go through, the creation not.
TEST_F(KeychainStore, ASaveThatCannotCreateKeepsTheOldSecret) {
    ZanthKeychainStore::save("old", "com.example.refused", "ada");
    ASSERT_TRUE(keyring_->refuseItemCreation(true));
    EXPECT_THROW(ZanthKeychainStore::save("new", "com.example.refused", "ada"), ZanthKeychainError);
    // Allowed again for the tests that follow on the same bus.
    ASSERT_TRUE(keyring_->refuseItemCreation(false));
    EXPECT_EQ(ZanthKeychainStore::load("com.example.refused", "ada"), "old");
}

// A suite of its own, since googletest does not let TEST and TEST_F share a suite name.
TEST(KeychainStoreWithoutService, SavingSaysNoServiceIsRunning) {
    const auto folder = test::makeTempDir("bare-bus");
    test::PrivateDBusDaemon bus(test::PrivateDBusDaemon::writeBareSessionConfig(folder));
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus.address());
    // Caught by hand rather than with EXPECT_THROW, so that the kind and text of the error can be
    // checked.
    try {
        ZanthKeychainStore::save("secret", "com.example.none", "ada");
        FAIL() << "saved without a Secret Service";
    } catch (const ZanthKeychainError& error) {
        EXPECT_EQ(error.kind(), ZanthKeychainError::Kind::noSecretService) << error.what();
        EXPECT_NE(std::string(error.what()).find("No Secret Service"), std::string::npos) << error.what();
    }
    // Without a service, loading finds nothing and removing stays silent; an exception from either
    // would fail the test.
    EXPECT_EQ(ZanthKeychainStore::load("com.example.none", "ada"), std::nullopt);
    ZanthKeychainStore::remove("com.example.none", "ada");
}

}  // namespace
}  // namespace zanth
