/*
 * Plays event sounds through one libcanberra context, which the first play call creates and later
 * calls reuse. The mutex is held for the whole call, so threads take turns. A failed open destroys
 * the context and lets the next call try again, unless unusable_ has been set.
 */
#include "app/desktop/EventSound.h"

#include <canberra.h>

#include <utility>

namespace fetchwell {

CanberraEventSound::CanberraEventSound(std::string driver) : driver_(std::move(driver)) {}

CanberraEventSound::~CanberraEventSound() {
    if (context_ != nullptr) ca_context_destroy(context_);
}

bool CanberraEventSound::play(const std::string& eventId, const std::string& description) {
    std::lock_guard lock(mutex_);
    if (unusable_) return false;
    if (context_ == nullptr) {
        if (ca_context_create(&context_) != CA_SUCCESS) {
            context_ = nullptr;
            unusable_ = true;
            return false;
        }
        ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, "Fetchwell", CA_PROP_APPLICATION_ID, "fetchwell",
                                nullptr);
        // The driver has to be chosen before the context is opened, so this stays ahead of
        // ca_context_open.
        if (!driver_.empty()) ca_context_set_driver(context_, driver_.c_str());
        // A missing driver does not come back while we run; a busy or absent device may.
        const int opened = ca_context_open(context_);
        if (opened != CA_SUCCESS) {
            ca_context_destroy(context_);
            context_ = nullptr;
            unusable_ = opened == CA_ERROR_NODRIVER;
            return false;
        }
    }
    return ca_context_play(context_, 0, CA_PROP_EVENT_ID, eventId.c_str(), CA_PROP_EVENT_DESCRIPTION,
                           description.c_str(), nullptr) == CA_SUCCESS;
}

}  // namespace fetchwell
