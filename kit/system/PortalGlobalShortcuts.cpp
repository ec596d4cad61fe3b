/*
 * Binds global hot keys through the desktop portal over D-Bus and reports presses to a callback.
 * The factory opens a bus connection, checks that the portal offers the interface, and hands the
 * bus to a backend with one thread of its own. Each hot key gets its own portal session: bind asks
 * for the session, its answer triggers the shortcut request, and the answer to that arms the
 * binding for Activated signals. One mutex covers the bus and the binding tables, and an eventfd
 * wakes the thread when other threads leave work for it. Whatever a callback finishes with is
 * freed only after dispatching.
 */
#include "kit/system/PortalGlobalShortcuts.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zanth {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";
// Five seconds, in microseconds. It limits the blocking calls as well as the asynchronous
// BindShortcuts call.
constexpr std::uint64_t kCallTimeoutUsec = 5'000'000;

// Releasing a slot removes its match or cancels its pending call, so a callback can fire only as
// long as its Slot lives.
struct SlotRelease {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using Slot = std::unique_ptr<sd_bus_slot, SlotRelease>;

struct ErrorScope {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL; the macro is C, not C++
    ~ErrorScope() { sd_bus_error_free(&error); }
};

struct MessageRelease {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageRelease>;

// The same text goes into the request, is looked for in the response and is compared on
// activation, so all three must use this function. Id 7 gives "zanth_hotkey_7".
std::string shortcutIDText(std::uint32_t id) { return "zanth_hotkey_" + std::to_string(id); }

// Reads a string or object-path variant; the message stands after it either way.
std::optional<std::string> readTextVariant(sd_bus_message* m) {
    char type = 0;
    const char* contents = nullptr;
    // For a variant, contents receives the signature of the value inside, which decides whether it
    // can be read as text.
    if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != SD_BUS_TYPE_VARIANT || !contents) {
        return std::nullopt;
    }
    const std::string inner = contents;
    if (inner != "s" && inner != "o") {
        sd_bus_message_skip(m, "v");
        return std::nullopt;
    }
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, inner.c_str()) < 0) return std::nullopt;
    const char* text = nullptr;
    const int r = sd_bus_message_read_basic(m, inner[0], &text);
    sd_bus_message_exit_container(m);
    if (r <= 0 || !text) return std::nullopt;
    // The pointer belongs to the message, so the text is copied to outlive it.
    return std::string(text);
}

// The shortcut ids a BindShortcuts response lists under "shortcuts".
std::vector<std::string> readShortcutIDs(sd_bus_message* m) {
    std::vector<std::string> ids;
    // A variant of another shape is skipped whole, so the caller can go on with the next
    // dictionary entry.
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "a(sa{sv})") <= 0) {
        sd_bus_message_skip(m, "v");
        return ids;
    }
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(sa{sv})") > 0) {
        // Entering returns 0 at the end of the array and a negative value on an error; both end
        // the loop.
        while (sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, "sa{sv}") > 0) {
            const char* id = nullptr;
            if (sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &id) > 0 && id) ids.emplace_back(id);
            // The properties are not needed, but a container can only be left from its end.
            sd_bus_message_skip(m, "a{sv}");
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    return ids;
}

// A Response signal: its code and the two results this backend needs.
struct PortalResponse {
    // Any code but 0 is treated as a refusal, so the default stands for failure until a code has
    // been read.
    std::uint32_t code = 2;
    std::optional<std::string> sessionHandle;
    std::vector<std::string> shortcutIDs;
};

// Returns nothing when the code or a key is unreadable, and the code alone when no result
// dictionary follows it.
std::optional<PortalResponse> readResponse(sd_bus_message* m) {
    PortalResponse out;
    if (sd_bus_message_read_basic(m, SD_BUS_TYPE_UINT32, &out.code) <= 0) return std::nullopt;
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") <= 0) return out;
    while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &key) <= 0 || !key) return std::nullopt;
        const std::string_view name = key;
        if (name == "session_handle") {
            out.sessionHandle = readTextVariant(m);
        } else if (name == "shortcuts") {
            out.shortcutIDs = readShortcutIDs(m);
        } else {
            // Values under other keys must be stepped over, or the entry could not be left and the
            // next one not reached.
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    return out;
}

class PortalBackend final : public ZanthHotkeyBackend {
public:
    PortalBackend(sd_bus* bus, std::string portalOwner, std::string senderPart, PressHandler onPress)
        : bus_(bus),
          portalOwner_(std::move(portalOwner)),
          senderPart_(std::move(senderPart)),
          onPress_(std::move(onPress)) {}

    // The thread is joined first, so no callback can run while the bindings are taken down. The
    // slots go before the bus they belong to.
    ~PortalBackend() override {
        if (thread_.joinable()) {
            thread_.request_stop();
            // The stop request alone does not interrupt poll; the wake does.
            wake();
            thread_.join();
        }
        {
            std::lock_guard lock(mutex_);
            for (auto& [id, binding] : bindings_) closeSession(*binding);
            bindings_.clear();
            retired_.clear();
            activated_.reset();
            // closeSession only queues its Close calls, so they are sent here.
            sd_bus_flush(bus_);
        }
        sd_bus_flush_close_unref(bus_);
        if (wakeFd_ >= 0) ::close(wakeFd_);
    }

    // On failure the caller drops the object, and the destructor releases whatever was set up by
    // then.
    bool start() {
        // Non-blocking, because run also reads it after waking for the bus, when the counter is 0
        // and a blocking read would hang.
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0) return false;
        sd_bus_slot* slot = nullptr;
        if (sd_bus_match_signal(bus_, &slot, portalOwner_.c_str(), kPortalPath, kShortcuts, "Activated",
                                &PortalBackend::onActivated, this) < 0) {
            return false;
        }
        activated_.reset(slot);
        // Started last, since the thread uses the descriptor and the bus at once. Up to this point
        // no lock is needed.
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
        return true;
    }

    // True means only that the portal took the CreateSession call. Whether the shortcut is granted
    // is settled later on the bus thread, in createAnswered and then bindAnswered. The mutex is
    // held throughout, so no callback sees the binding before it is in the map.
    bool bind(std::uint32_t id, const ZanthHotkeyDescriptor& descriptor) override {
        std::lock_guard lock(mutex_);
        auto binding = std::make_unique<Binding>();
        binding->owner = this;
        binding->id = id;
        binding->descriptor = descriptor;
        // The request token fixes the object path on which the response will arrive, which is why
        // the path can be watched before the call.
        const std::string requestToken = nextToken();
        const std::string sessionToken = nextToken();
        sd_bus_slot* slot = nullptr;
        // Listen before asking, so an answer that comes at once is not missed.
        if (sd_bus_match_signal(bus_, &slot, portalOwner_.c_str(), requestPath(requestToken).c_str(), kRequest,
                                "Response", &PortalBackend::onCreateResponse, binding.get()) < 0) {
            return false;
        }
        // The binding owns the match from here on, so the failure return below also removes it.
        binding->createResponse.reset(slot);
        ErrorScope error;
        sd_bus_message* reply = nullptr;
        const int r = sd_bus_call_method(bus_, portalOwner_.c_str(), kPortalPath, kShortcuts, "CreateSession",
                                         &error.error, &reply, "a{sv}", 2, "handle_token", "s", requestToken.c_str(),
                                         "session_handle_token", "s", sessionToken.c_str());
        Message replyScope(reply);
        // A blocking call can read other messages, even the awaited response, into the bus's own
        // queue, where poll does not see them. The wake makes the thread process that queue.
        wake();
        if (r < 0) return false;
        bindings_[id] = std::move(binding);
        return true;
    }

    void unbind(std::uint32_t id) override {
        std::lock_guard lock(mutex_);
        auto it = bindings_.find(id);
        if (it == bindings_.end()) return;
        Binding& binding = *it->second;
        // Set before anything else, so that a session answer still on its way closes the session
        // instead of binding the shortcut.
        binding.removed = true;
        // An empty handle with the slot still held means the answer is pending. An empty handle
        // without the slot means the shortcut was declined, and the binding can simply be erased
        // below.
        if (binding.sessionHandle.empty() && binding.createResponse) {
            // The session is still being made: it is closed when its handle arrives.
            wake();
            return;
        }
        closeSession(binding);
        bindings_.erase(it);
        wake();
    }

private:
    // A binding moves from session requested (no handle, createResponse held) to session open
    // (handle set) to bound, the one state in which it can fire. Its address is the userdata of
    // its slots, so it must stay put while they live.
    struct Binding {
        PortalBackend* owner = nullptr;
        std::uint32_t id = 0;
        ZanthHotkeyDescriptor descriptor;
        std::string sessionHandle;
        bool bound = false;
        bool removed = false;
        Slot createResponse;
        Slot bindResponse;
        Slot bindReply;
    };

    // All callbacks run inside sd_bus_process, which only the bus thread calls, with mutex_ held.
    static int onCreateResponse(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* binding = static_cast<Binding*>(userdata);
        binding->owner->createAnswered(*binding, readResponse(m));
        return 0;
    }

    static int onBindResponse(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* binding = static_cast<Binding*>(userdata);
        binding->owner->bindAnswered(*binding, readResponse(m));
        return 0;
    }

    static int onBindReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* binding = static_cast<Binding*>(userdata);
        // A successful reply decides nothing, since the verdict comes with the Response signal. An
        // error, a timeout included, settles the binding as refused.
        if (sd_bus_message_is_method_error(m, nullptr)) binding->owner->bindAnswered(*binding, std::nullopt);
        return 0;
    }

    static int onActivated(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<PortalBackend*>(userdata);
        const char* session = nullptr;
        const char* shortcut = nullptr;
        if (sd_bus_message_read(m, "os", &session, &shortcut) < 0 || !session || !shortcut) return 0;
        for (const auto& [id, binding] : self->bindings_) {
            // The session must match as well as the shortcut text, so an activation from a session
            // already replaced or refused is ignored.
            if (binding->bound && !binding->removed && binding->sessionHandle == session &&
                shortcutIDText(id) == shortcut) {
                // Runs on the bus thread with mutex_ held. The handler must not call bind or
                // unbind directly, as that would lock the same mutex again.
                self->onPress_(id);
                break;
            }
        }
        return 0;
    }

    void createAnswered(Binding& binding, const std::optional<PortalResponse>& response) {
        // This runs inside the callback of that very slot, so the slot is only set aside.
        retire(std::move(binding.createResponse));
        if (response && response->code == 0 && response->sessionHandle)
            binding.sessionHandle = *response->sessionHandle;
        // Covers both an unbind during the wait and a refusal. closeSession sends Close only if a
        // handle did arrive.
        if (binding.removed || binding.sessionHandle.empty()) {
            closeSession(binding);
            drop(binding.id);
            return;
        }
        sendBind(binding);
    }

    void bindAnswered(Binding& binding, const std::optional<PortalResponse>& response) {
        retire(std::move(binding.bindResponse));
        retire(std::move(binding.bindReply));
        bool accepted = false;
        // Code 0 is not enough: the portal must also list this shortcut. A success with an empty
        // list counts as declined.
        if (response && response->code == 0) {
            for (const auto& shortcut : response->shortcutIDs)
                accepted = accepted || shortcut == shortcutIDText(binding.id);
        }
        if (accepted && !binding.removed) {
            binding.bound = true;
            return;
        }
        // Declined: the binding stays known to the manager but can never fire.
        closeSession(binding);
        // With the handle gone, a later unbind sends no second Close and just erases the binding.
        binding.sessionHandle.clear();
    }

    // Runs inside sd_bus_process, so it uses only asynchronous calls; waiting here for an answer
    // would hold up the dispatching that delivers it.
    void sendBind(Binding& binding) {
        const std::string token = nextToken();
        sd_bus_slot* slot = nullptr;
        // Queued ahead of the call on the same connection, so the match is in place before the
        // portal can answer.
        if (sd_bus_match_signal_async(bus_, &slot, portalOwner_.c_str(), requestPath(token).c_str(), kRequest,
                                      "Response", &PortalBackend::onBindResponse, nullptr, &binding) < 0) {
            closeSession(binding);
            return;
        }
        binding.bindResponse.reset(slot);
        sd_bus_message* raw = nullptr;
        if (sd_bus_message_new_method_call(bus_, &raw, portalOwner_.c_str(), kPortalPath, kShortcuts, "BindShortcuts") <
            0) {
            closeSession(binding);
            return;
        }
        Message call(raw);
        const std::string shortcut = shortcutIDText(binding.id);
        const std::string description = "Hot key " + std::to_string(binding.id);
        const auto trigger = portalTriggerText(binding.descriptor);
        // From here each step runs only if the ones before succeeded, and r is checked once after
        // the call. The order follows the method's signature: session, array of shortcuts, string,
        // options.
        int r = sd_bus_message_append(call.get(), "o", binding.sessionHandle.c_str());
        if (r >= 0) r = sd_bus_message_open_container(call.get(), SD_BUS_TYPE_ARRAY, "(sa{sv})");
        if (r >= 0) r = sd_bus_message_open_container(call.get(), SD_BUS_TYPE_STRUCT, "sa{sv}");
        if (r >= 0) r = sd_bus_message_append(call.get(), "s", shortcut.c_str());
        if (r >= 0) r = sd_bus_message_open_container(call.get(), SD_BUS_TYPE_ARRAY, "{sv}");
        if (r >= 0) r = sd_bus_message_append(call.get(), "{sv}", "description", "s", description.c_str());
        // Without a trigger text the key is left out of the request, and the portal gets no
        // suggestion.
        if (r >= 0 && trigger)
            r = sd_bus_message_append(call.get(), "{sv}", "preferred_trigger", "s", trigger->c_str());
        // The three closes end the property dictionary, the structure and the array, innermost
        // first.
        if (r >= 0) r = sd_bus_message_close_container(call.get());
        if (r >= 0) r = sd_bus_message_close_container(call.get());
        if (r >= 0) r = sd_bus_message_close_container(call.get());
        // This token must be the one in the path matched above, or the response would arrive
        // unheard.
        if (r >= 0) r = sd_bus_message_append(call.get(), "sa{sv}", "", 1, "handle_token", "s", token.c_str());
        sd_bus_slot* replySlot = nullptr;
        if (r >= 0)
            r = sd_bus_call_async(bus_, &replySlot, call.get(), &PortalBackend::onBindReply, &binding,
                                  kCallTimeoutUsec);
        // The binding stays in the map without a handle, so it never fires and unbind can still
        // remove it.
        if (r < 0) {
            closeSession(binding);
            binding.sessionHandle.clear();
            return;
        }
        binding.bindReply.reset(replySlot);
    }

    // Clearing bound first makes onActivated ignore presses that are still queued. The Close call
    // is sent without waiting for its result, and without a handle there is nothing to close.
    void closeSession(Binding& binding) {
        binding.bound = false;
        if (binding.sessionHandle.empty()) return;
        sd_bus_call_method_async(bus_, nullptr, portalOwner_.c_str(), binding.sessionHandle.c_str(), kSession, "Close",
                                 nullptr, nullptr, "");
    }

    // Slots and bindings are not freed inside their own callbacks; the bus thread frees them once
    // dispatching is over.
    void retire(Slot slot) {
        if (slot) retiredSlots_.push_back(std::move(slot));
    }
    void drop(std::uint32_t id) {
        auto it = bindings_.find(id);
        if (it == bindings_.end()) return;
        // Moved out before the erase, which would otherwise destroy the binding while its own
        // callback is running.
        retired_.push_back(std::move(it->second));
        bindings_.erase(it);
    }

    // The portal prescribes this form. Sender "1_42" and token "zanth_900_3" give
    // "/org/freedesktop/portal/desktop/request/1_42/zanth_900_3".
    std::string requestPath(const std::string& token) const {
        return std::string(kPortalPath) + "/request/" + senderPart_ + "/" + token;
    }

    // The counter makes each token differ from the others of this backend. Call it with mutex_
    // held, as bind and the callbacks do.
    std::string nextToken() { return "zanth_" + std::to_string(::getpid()) + "_" + std::to_string(++tokens_); }

    // Wakes add up in the eventfd's counter, so several before the next read cause one extra pass.
    // The write result can be ignored: it fails for a full counter only, and then the descriptor
    // is readable anyway.
    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
    }

    // Each pass dispatches under the lock, notes what the bus waits for, and polls without the
    // lock so that bind and unbind can get in.
    void run(const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            int fd = -1;
            short events = 0;
            std::uint64_t timeoutUsec = UINT64_MAX;
            {
                std::lock_guard lock(mutex_);
                int r = 0;
                // Repeated until nothing is left, because messages already read into the queue
                // would not make poll return.
                while ((r = sd_bus_process(bus_, nullptr)) > 0) {}
                // Dispatching is over, so no callback is still using what was set aside.
                retiredSlots_.clear();
                retired_.clear();
                if (r < 0) return;  // the bus went away: nothing more will arrive
                fd = sd_bus_get_fd(bus_);
                // Includes the wish to write while output is still queued, so calls that did not
                // go out at once are sent later.
                events = static_cast<short>(sd_bus_get_events(bus_));
                sd_bus_get_timeout(bus_, &timeoutUsec);
            }
            // A negative wait lasts until the bus or the eventfd has something.
            int waitMs = -1;
            if (timeoutUsec != UINT64_MAX) {
                timespec now{};
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                // The bus gives its deadline as absolute monotonic time, so the same clock has to
                // be read to get the remaining time.
                const std::uint64_t nowUsec =
                    static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
                // Rounded up so poll does not return just before the deadline and spin: 2,500
                // microseconds left give 3 ms. The cap of one minute keeps the value within an
                // int; a longer wait just takes another pass.
                waitMs = timeoutUsec <= nowUsec
                             ? 0
                             : static_cast<int>(std::min<std::uint64_t>((timeoutUsec - nowUsec) / 1000 + 1, 60'000));
            }
            pollfd fds[2] = {{fd, events, 0}, {wakeFd_, POLLIN, 0}};
            ::poll(fds, 2, waitMs);
            std::uint64_t drained = 0;
            // Resets the counter to 0; otherwise poll would return at once on each pass.
            [[maybe_unused]] auto n = ::read(wakeFd_, &drained, sizeof drained);
        }
    }

    // Guards the bus, the bindings, both retired lists and the token counter once the thread runs.
    std::mutex mutex_;
    sd_bus* bus_;
    std::string portalOwner_;
    std::string senderPart_;
    PressHandler onPress_;
    Slot activated_;
    int wakeFd_ = -1;
    // Held by pointer so a binding keeps its address while the map changes and when it moves to
    // retired_.
    std::map<std::uint32_t, std::unique_ptr<Binding>> bindings_;
    std::vector<std::unique_ptr<Binding>> retired_;
    std::vector<Slot> retiredSlots_;
    std::uint64_t tokens_ = 0;
    std::jthread thread_;
};

}  // namespace

// Returns null when there is no user bus, when the portal does not offer global shortcuts, or when
// the backend cannot start.
std::unique_ptr<ZanthHotkeyBackend> makePortalHotkeyBackend(ZanthHotkeyBackend::PressHandler onPress) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return nullptr;
    sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec);
    // Only for the time before the backend exists; afterwards its destructor closes the bus, and
    // this would release it twice.
    auto fail = [&] {
        sd_bus_flush_close_unref(bus);
        return nullptr;
    };
    std::uint32_t version = 0;
    {
        ErrorScope error;
        // Serves as a probe: reading the property fails if the interface is absent. It can also
        // start the portal service, which GetNameOwner below does not do.
        if (sd_bus_get_property_trivial(bus, kPortal, kPortalPath, kShortcuts, "version", &error.error, 'u', &version) <
            0) {
            return fail();
        }
    }
    std::string owner;
    {
        ErrorScope error;
        sd_bus_message* reply = nullptr;
        // The unique name ties the later calls and signal matches to the portal connection running
        // now.
        if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetNameOwner", &error.error, &reply, "s", kPortal) < 0) {
            return fail();
        }
        Message replyScope(reply);
        const char* name = nullptr;
        if (sd_bus_message_read(reply, "s", &name) < 0 || !name) return fail();
        // Copied, because name points into the reply released at the end of this block.
        owner = name;
    }
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus, &unique) < 0 || !unique) return fail();
    // The portal names request objects after the caller: ":1.42" becomes "1_42".
    std::string senderPart = unique[0] == ':' ? unique + 1 : unique;
    for (char& c : senderPart) {
        if (c == '.') c = '_';
    }
    auto backend = std::make_unique<PortalBackend>(bus, std::move(owner), std::move(senderPart), std::move(onPress));
    if (!backend->start()) return nullptr;  // the backend owns the bus now
    return backend;
}

// Builds text such as "CTRL+SHIFT+k" from the key's symbol in the first layout at the unshifted
// level. Gives nothing when the key has no symbol or no keymap could be made.
std::optional<std::string> portalTriggerText(const ZanthHotkeyDescriptor& descriptor) {
    struct Keymap {
        xkb_context* context = nullptr;
        xkb_keymap* keymap = nullptr;
        Keymap() {
            context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
            if (context) keymap = xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
        }
        ~Keymap() {
            xkb_keymap_unref(keymap);
            xkb_context_unref(context);
        }
    };
    // Built once, on the first call, and kept for the life of the process. A failed attempt is
    // kept too, and then each call returns nothing.
    static const Keymap map;
    if (!map.keymap) return std::nullopt;
    const xkb_keysym_t* symbols = nullptr;
    // X11 keycodes are xkb keycodes.
    const int count = xkb_keymap_key_get_syms_by_level(map.keymap, descriptor.keyCode, 0, 0, &symbols);
    if (count <= 0 || !symbols || symbols[0] == XKB_KEY_NoSymbol) return std::nullopt;
    char name[64] = {};
    if (xkb_keysym_get_name(symbols[0], name, sizeof name) <= 0) return std::nullopt;
    std::string text;
    // The command flag is expressed as CTRL, and the modifiers come in this fixed order whatever
    // was pressed first.
    if (descriptor.carbonModifiers & ZanthHotkeyDescriptor::commandFlag) text += "CTRL+";
    if (descriptor.carbonModifiers & ZanthHotkeyDescriptor::optionFlag) text += "ALT+";
    if (descriptor.carbonModifiers & ZanthHotkeyDescriptor::shiftFlag) text += "SHIFT+";
    return text + name;
}

}  // namespace zanth
