#pragma once

// A later start's side of the instance channel: it hands its links and files to the running
// instance, reads the answers and says what became of them.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "app/handover/InstanceMessage.h"

namespace fetchwell {

enum class ForwardOutcome {
    delivered,    // the running instance took the message and saved what it added
    noInstance,   // the message was not taken (none runs, or it is starting or quitting): safe to send again
    refused,      // the running instance turned the message down, could not save what it added, or quit
                  // first and kept it for its next start
    unconfirmed,  // the message was taken but not answered saved: it may or may not be saved
    withdrawn,    // the sender was stopped before the instance took the message: nothing was added
};

// Sends `message` (as a confirming sender) to the socket within `timeout`, then waits up to
// `replyLimit` for the instance to take it; one that does not take it by then (frozen, swapped
// out) is left, and never acts on it. Once taken, it waits for the answer, which the running
// instance gives once the links are saved, for as long as the connection stays and the instance
// says how far it came within a quarter more than `replyLimit` each time; `interrupted`,
// asked a few times a second, ends the first wait as withdrawn and the second as unconfirmed.
// Links the instance could not save are listed whole in `error` after how many and why, or,
// when many, written to a file of ours beside the socket that `error` names; so are the message's
// own links when the instance ended without saying what became of them.
// Plain blocking socket calls: no event loop needed.
ForwardOutcome forwardToRunningInstance(const std::filesystem::path& socketPath, const InstanceMessage& message,
                                        std::chrono::milliseconds timeout, std::string* error = nullptr,
                                        std::chrono::milliseconds replyLimit = instanceReplyLimit,
                                        const std::function<bool()>& interrupted = {});

// Said when a start gives up handing its links and files over, unless the last error said it.
std::string nothingAddedNote(const InstanceMessage& message, const std::string& lastError);

}  // namespace fetchwell
