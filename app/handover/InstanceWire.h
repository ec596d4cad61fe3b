#pragma once

// The words the running instance and a later start say to each other on the socket, after the
// message: one line each.

#include <cstddef>
#include <string_view>

namespace fetchwell::instancewire {

inline constexpr std::string_view okReply = "ok\n";
inline constexpr std::string_view badReply = "bad\n";
// Followed by the reason on the same line.
inline constexpr std::string_view unsavedReplyPrefix = "unsaved ";
// The instance quit before it added the message's links and kept those its state file lacks in
// the held-links file, whose path follows on the same line: its next start takes them up again.
inline constexpr std::string_view heldReplyPrefix = "held ";
// Sent as soon as a message is read, before its answer: a sender that hears it knows the message
// was taken and must not send it again; one that hears nothing may.
inline constexpr std::string_view takenReply = "taken\n";
// A confirming sender's answer to "taken": it still waits, so the message may be acted on.
inline constexpr std::string_view goWord = "go\n";
// Told while a long list is added: "added <n> <total>".
inline constexpr std::string_view progressReplyPrefix = "added ";
// Said when a list made no progress within the reply limit: "pending <n> <total>".
inline constexpr std::string_view pendingReplyPrefix = "pending ";
// The longest line a client reads before the answer: the reason is one short line.
inline constexpr std::size_t maxInstanceReplyBytes = 4096;
// The most of the unsaved links a client reads: every link a message and its files can carry.
inline constexpr std::size_t maxUnsavedLinksBytes = std::size_t{64} << 20;
// At most this much of unsaved links is said on standard error; more go to a file.
inline constexpr std::size_t unsavedLinksSaidBytes = 1024;

// The peer's user, from the kernel: only this user's processes are spoken to.
bool peerIsThisUser(int fd);

}  // namespace fetchwell::instancewire
