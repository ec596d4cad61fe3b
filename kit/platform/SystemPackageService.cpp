/*
 * Installs a distribution package by talking to PackageKit over sd-bus. An install is two
 * transactions on one connection: the first resolves the name to a package ID, the second installs
 * that ID. Both go through runTransaction, which creates the transaction, subscribes to its
 * signals, makes the one call that starts it and then pumps the bus on the calling thread. The
 * signal handlers write into a TransactionWatch on its stack, and the loop ends once an exit value
 * appears there or the connection fails.
 */
#include "kit/platform/SystemPackageService.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace zanth {

namespace {

constexpr const char* kServiceName = "org.freedesktop.PackageKit";
constexpr const char* kServicePath = "/org/freedesktop/PackageKit";
constexpr const char* kServiceInterface = "org.freedesktop.PackageKit";
constexpr const char* kTransactionInterface = "org.freedesktop.PackageKit.Transaction";
// Filter bits (1 << the filter's number): packages not installed yet, the newest version, of
// this machine's architecture.
constexpr std::uint64_t kResolveFilter = (1ULL << 3) | (1ULL << 16) | (1ULL << 18);
// Transaction flag bit: only packages the distribution signed.
constexpr std::uint64_t kOnlyTrusted = 1ULL << 1;
constexpr std::uint32_t kExitSuccess = 1;
constexpr std::uint32_t kExitCancelled = 3;
// Comes from the service, or from onOwnerChanged when the service leaves the bus before finishing.
constexpr std::uint32_t kExitFailed = 2;

// Owns one connection to the system bus; bus is null when it could not be opened, so callers check
// it first. Copying is ruled out because two owners would close the same connection.
struct SystemBus {
    sd_bus* bus = nullptr;
    SystemBus() {
        if (sd_bus_open_system(&bus) < 0) bus = nullptr;
    }
    ~SystemBus() {
        if (bus) sd_bus_flush_close_unref(bus);
    }
    SystemBus(const SystemBus&) = delete;
    SystemBus& operator=(const SystemBus&) = delete;
};

// Owns the error that a bus call fills in and frees it at scope end. text() gives the service's
// message, or the fallback when there is none.
struct BusError {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL; the macro is C, not C++
    ~BusError() { sd_bus_error_free(&error); }
    std::string text(std::string_view fallback) const {
        if (error.message && *error.message) return error.message;
        return std::string(fallback);
    }
};

// What one transaction said, gathered from its signals until it finished.
struct TransactionWatch {
    std::vector<std::string> packageIDs;
    // The signal handlers keep the first error; only a lost connection overwrites it.
    std::optional<std::string> error;
    // Empty while the transaction runs; setting it ends the loop in runTransaction.
    std::optional<std::uint32_t> exit;
    // Starts below the valid range so that a first report of 0 still counts as a change.
    int lastPercentage = -1;
    // Null when the caller wants no progress, as for the resolve step.
    const std::function<void(int)>* onPercentage = nullptr;

    void percentage(std::uint32_t value) {
        // 101 stands for "not known".
        if (value > 100 || static_cast<int>(value) == lastPercentage) return;
        lastPercentage = static_cast<int>(value);
        if (onPercentage && *onPercentage) (*onPercentage)(lastPercentage);
    }
};

// Walks the changed properties, a dictionary of name and variant, and hands on Percentage if it is
// among them. A read that fails ends the walk, and the transaction goes on without that update.
void readChangedPercentage(sd_bus_message* m, TransactionWatch& watch) {
    const char* interface = nullptr;
    if (sd_bus_message_read(m, "s", &interface) < 0) return;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        const char* contents = nullptr;
        char type = 0;
        if (sd_bus_message_read(m, "s", &key) < 0 || sd_bus_message_peek_type(m, &type, &contents) < 0) return;
        std::uint32_t value = 0;
        // The variant's type is checked before reading it as an unsigned number. Whatever the
        // branch, the value has to be consumed, by reading or by skipping, since sd-bus will not
        // leave a container that still holds unread data.
        if (key && std::string_view(key) == "Percentage" && contents && std::string_view(contents) == "u" &&
            sd_bus_message_read(m, "v", "u", &value) >= 0) {
            watch.percentage(value);
        } else if (sd_bus_message_skip(m, "v") < 0) {
            return;
        }
        sd_bus_message_exit_container(m);
    }
}

// Receives whatever signal arrives on the transaction's path, so it sorts them by member name and
// ignores the others. Returning 0 lets sd-bus go on with further handlers for the same message.
int onTransactionSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& watch = *static_cast<TransactionWatch*>(userdata);
    const char* member = sd_bus_message_get_member(m);
    if (member == nullptr) return 0;
    const std::string_view name(member);
    if (name == "Package") {
        std::uint32_t info = 0;
        const char* id = nullptr;
        const char* summary = nullptr;
        // The strings belong to the message and end with it, hence the copy into packageIDs.
        if (sd_bus_message_read(m, "uss", &info, &id, &summary) >= 0 && id && *id) watch.packageIDs.emplace_back(id);
    } else if (name == "ErrorCode") {
        std::uint32_t code = 0;
        const char* details = nullptr;
        if (sd_bus_message_read(m, "us", &code, &details) >= 0 && !watch.error) {
            // With no details the code stands in, for example "error 7".
            watch.error = details && *details ? std::string(details) : "error " + std::to_string(code);
        }
    } else if (name == "Finished") {
        std::uint32_t exit = 0;
        std::uint32_t runtime = 0;
        if (sd_bus_message_read(m, "uu", &exit, &runtime) >= 0) watch.exit = exit;
    } else if (name == "PropertiesChanged") {
        readChangedPercentage(m, watch);
    }
    return 0;
}

// The service leaving the bus ends a transaction that would otherwise never finish.
int onOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& watch = *static_cast<TransactionWatch*>(userdata);
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || !name) return 0;
    // An empty new owner means that the name has left the bus. An exit value already received is
    // kept, so a service that quits right after finishing does not turn a success into a failure.
    if (std::string_view(name) == kServiceName && (!after || !*after) && !watch.exit) {
        if (!watch.error) watch.error = "The package service stopped.";
        watch.exit = kExitFailed;
    }
    return 0;
}

// failure is set whenever the transaction did not end in success. Without it the run succeeded,
// though packageIDs may still be empty.
struct TransactionOutcome {
    std::vector<std::string> packageIDs;
    std::optional<std::string> failure;
};

// Creates a transaction, lets the service ask for authorization on the desktop, starts the
// transaction's one call with `start` and follows its signals until it finishes.
TransactionOutcome runTransaction(sd_bus* bus, const std::function<int(const char*, sd_bus_error*)>& start,
                                  const std::function<void(int)>* onPercentage, std::stop_token stop) {
    std::string path;
    {
        BusError error;
        sd_bus_message* reply = nullptr;
        const char* created = nullptr;
        if (sd_bus_call_method(bus, kServiceName, kServicePath, kServiceInterface, "CreateTransaction", &error.error,
                               &reply, "") < 0 ||
            sd_bus_message_read(reply, "o", &created) < 0 || created == nullptr) {
            sd_bus_message_unref(reply);
            return {{}, error.text("The package service did not answer.")};
        }
        // The path points into the reply, so it is copied before the reply is released.
        path = created;
        sd_bus_message_unref(reply);
    }
    TransactionWatch watch;
    watch.onPercentage = onPercentage;
    sd_bus_slot* signals = nullptr;
    sd_bus_slot* owner = nullptr;
    // Both matches are in place before the transaction starts, so signals sent straight away are
    // not missed. They hold a pointer to watch and must be released before it goes out of scope.
    if (sd_bus_match_signal(bus, &signals, nullptr, path.c_str(), nullptr, nullptr, onTransactionSignal, &watch) < 0 ||
        sd_bus_match_signal(bus, &owner, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "NameOwnerChanged", onOwnerChanged, &watch) < 0) {
        sd_bus_slot_unref(signals);
        return {{}, std::string("The package service's progress could not be followed.")};
    }
    TransactionOutcome outcome;
    {
        BusError hints;
        // The result is not checked: if the hint is refused, the transaction still starts.
        sd_bus_call_method(bus, kServiceName, path.c_str(), kTransactionInterface, "SetHints", &hints.error, nullptr,
                           "as", 1, "interactive=true");
    }
    BusError error;
    // This call returns once the request is accepted or refused, not when the work is done.
    // Signals that arrive meanwhile are queued and reach the handlers through sd_bus_process
    // below.
    if (start(path.c_str(), &error.error) < 0) {
        outcome.failure = error.text("The package service refused the request.");
    } else {
        bool cancelSent = false;
        while (!watch.exit) {
            // Cancel is sent at most once, and the loop keeps running afterwards, because the
            // transaction is over only when its exit value arrives.
            if (stop.stop_requested() && !cancelSent) {
                cancelSent = true;
                BusError cancel;
                sd_bus_call_method(bus, kServiceName, path.c_str(), kTransactionInterface, "Cancel", &cancel.error,
                                   nullptr, "");
            }
            int r = sd_bus_process(bus, nullptr);
            // Something was handled and more may be queued, so process again before waiting.
            if (r > 0) continue;
            // Waits at most 200,000 microseconds, so a stop request is noticed within about 0.2
            // seconds even when the bus is silent.
            if (r >= 0) r = sd_bus_wait(bus, 200'000);
            // An interrupted wait is no failure; the loop simply goes round again.
            if (r < 0 && r != -EINTR) {
                watch.error = "The connection to the package service was lost.";
                break;
            }
        }
        // After a lost connection exit is still empty, equals neither constant and falls through
        // to the last branch, which reports the stored error.
        if (watch.exit == kExitSuccess) {
            outcome.packageIDs = std::move(watch.packageIDs);
        } else if (watch.exit == kExitCancelled && !watch.error) {
            outcome.failure = "The installation was cancelled.";
        } else {
            outcome.failure = watch.error.value_or("The package service could not finish.");
        }
    }
    sd_bus_slot_unref(signals);
    sd_bus_slot_unref(owner);
    return outcome;
}

}  // namespace

// Asks the bus itself rather than the service: first whether the name has an owner now, then
// whether it is among the names the bus can start. Neither question starts the service.
bool SystemPackageService::available() {
    SystemBus system;
    if (!system.bus) return false;
    BusError error;
    sd_bus_message* reply = nullptr;
    // An int, not a bool, because sd-bus writes a D-Bus boolean as an int.
    int owned = 0;
    if (sd_bus_call_method(system.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", &error.error, &reply, "s", kServiceName) >= 0 &&
        sd_bus_message_read(reply, "b", &owned) >= 0 && owned) {
        sd_bus_message_unref(reply);
        return true;
    }
    // unref returns null, which clears the pointer for the next call.
    reply = sd_bus_message_unref(reply);
    bool activatable = false;
    if (sd_bus_call_method(system.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListActivatableNames", &error.error, &reply, "") >= 0 &&
        sd_bus_message_enter_container(reply, 'a', "s") > 0) {
        const char* name = nullptr;
        while (sd_bus_message_read(reply, "s", &name) > 0) {
            if (name && std::string_view(name) == kServiceName) activatable = true;
        }
    }
    sd_bus_message_unref(reply);
    return activatable;
}

SystemPackageService::InstallResult SystemPackageService::install(const std::string& packageName,
                                                                  const std::function<void(int)>& onPercentage,
                                                                  std::stop_token stop) {
    SystemBus system;
    if (!system.bus) return {false, "The system bus is not reachable."};
    const TransactionOutcome resolved = runTransaction(
        system.bus,
        [&](const char* path, sd_bus_error* error) {
            // The "tas" arguments are a 64-bit filter, then an array given as its length, 1, and
            // its single string.
            return sd_bus_call_method(system.bus, kServiceName, path, kTransactionInterface, "Resolve", error, nullptr,
                                      "tas", kResolveFilter, 1, packageName.c_str());
        },
        nullptr, stop);
    if (resolved.failure) return {false, *resolved.failure};
    // Resolving can succeed with no match. This check also has to come before front(), which needs
    // at least one element.
    if (resolved.packageIDs.empty()) {
        return {false, "The distribution offers no package named " + packageName + " that is not installed yet."};
    }
    // If several packages match, the first one reported is installed.
    const std::string& packageID = resolved.packageIDs.front();
    // If a stop was requested in between, this transaction is still created and started, then
    // cancelled on the loop's first pass.
    const TransactionOutcome installed = runTransaction(
        system.bus,
        [&](const char* path, sd_bus_error* error) {
            return sd_bus_call_method(system.bus, kServiceName, path, kTransactionInterface, "InstallPackages", error,
                                      nullptr, "tas", kOnlyTrusted, 1, packageID.c_str());
        },
        &onPercentage, stop);
    if (installed.failure) return {false, *installed.failure};
    return {true, {}};
}

}  // namespace zanth
