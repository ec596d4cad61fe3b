#pragma once

// What a later start hands to the running instance, as both sides write and read it.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fetchwell {

// What a later start hands to the running instance.
struct InstanceMessage {
    std::vector<std::string> urls{};
    std::vector<std::filesystem::path> files{};
    // A start without "--background"/"--headless": the window comes forward once the links
    // and files are handed over.
    bool activate = false;
    // The sender answers "taken" with "go" while it still waits, and the instance acts on the
    // message only once it hears that: a sender that gave up first has handed over nothing.
    bool confirms = false;
};

// How long a taken message may wait for the running instance to save what it added.
inline constexpr std::chrono::milliseconds instanceReplyLimit{std::chrono::minutes(2)};

// A message larger than this is refused unread.
inline constexpr std::size_t maxInstanceMessageBytes = 1024 * 1024;

// One JSON object on one line: {"activate":true,"confirms":true,"files":[...],"urls":[...]}
// ("activate" and "confirms" only when set).
std::string encodeInstanceMessage(const InstanceMessage& message);
// None for anything but that object with string arrays and a boolean "activate", for relative
// file paths or NUL bytes. A missing member counts as empty (or false).
std::optional<InstanceMessage> decodeInstanceMessage(std::string_view line);

}  // namespace fetchwell
