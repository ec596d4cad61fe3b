#pragma once

#include <mutex>
#include <string>

struct ca_context;

namespace fetchwell {

// A desktop event sound by its freedesktop name ("complete"), played in the background.
class EventSound {
public:
    virtual ~EventSound() = default;
    // Starts the sound and returns at once; false where nothing can play it.
    virtual bool play(const std::string& eventId, const std::string& description) = 0;
};

// Through libcanberra: the user's sound theme, volume and output. Where no sound service or
// device answers it stays silent, and stops asking once the driver itself is missing.
class CanberraEventSound : public EventSound {
public:
    // `driver` names libcanberra's output driver; empty leaves the choice to libcanberra.
    explicit CanberraEventSound(std::string driver = {});
    ~CanberraEventSound() override;
    CanberraEventSound(const CanberraEventSound&) = delete;
    CanberraEventSound& operator=(const CanberraEventSound&) = delete;

    bool play(const std::string& eventId, const std::string& description) override;

private:
    std::mutex mutex_;
    std::string driver_;
    ca_context* context_ = nullptr;
    bool unusable_ = false;
};

}  // namespace fetchwell
