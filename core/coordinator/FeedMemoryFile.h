#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/model/FeedSubscription.h"
#include "kit/platform/ZanthUUID.h"

namespace fetchwell {

// The keys a subscription remembers as seen live in a file of their own in the state folder
// ("subscription-<id>.seen", 0600), so the state file's many writes do not carry them. The
// record in the state file holds only the keys the checks remembered since that file was
// written (seenEntries), and whether such a file holds the rest (seenEntriesInFile). A check's
// keys thus reach disk in the same state write as its episodes; once that write is on disk they
// are folded into the file, and the next state write leaves them out, but for the newest entries'.
namespace FeedMemoryFile {

std::filesystem::path pathFor(const std::filesystem::path& stateFolder, const zanth::ZanthUUID& subscriptionID);
// The keys, oldest first (the file holds them newest first, so a file cut short keeps the newest);
// none when the memory is lost: the file is missing, is not whole (cut or altered: it cannot mend
// by itself) or was written for another subscription. Throws std::system_error when the file is
// there but cannot be read now (a fault that may pass).
std::optional<std::vector<std::uint64_t>> read(const std::filesystem::path& file,
                                               const zanth::ZanthUUID& subscriptionID);
// The keys a file that is not whole still holds (what of it can be read, after a header line of
// the memory file's form), for a lost memory to keep them; none when it is missing or unreadable.
std::vector<std::uint64_t> salvaged(const std::filesystem::path& file);
// Writes the subscription's keys, oldest first, atomically (a temporary file, fsync, rename) with
// mode 0600. Throws std::system_error.
void write(const std::filesystem::path& file, const zanth::ZanthUUID& subscriptionID,
           const std::vector<std::uint64_t>& keys);
// The temporary file of a write a crash interrupted, left in the state folder.
bool isInterruptedWrite(std::string_view fileName);

// A removed subscription's memory is kept this long under its feed's address, so that following
// the address again takes only what the feed added since, not its newest entries once more.
inline constexpr std::chrono::hours keptAfterRemoval{24 * 30};
// Keeps the memory of a subscription removed at `removedAt`: its file, with `unfiled` (the keys
// its record remembered since) folded in, in place of any kept before for the same address; and
// beside it what its record tells of the feed (keptRecordFor). Nothing is kept of a subscription
// that remembers nothing. Throws std::system_error.
void keepRemoved(const std::filesystem::path& stateFolder, const FeedSubscription& removed,
                 const std::vector<std::uint64_t>& unfiled, std::chrono::system_clock::time_point removedAt);
// What the record of the subscription whose memory keptFor gives told of its feed: its channel
// identity, dates handled, list order and whether its memory holds titles; the rest as a new
// record's. None where it was not kept.
std::optional<FeedSubscription> keptRecordFor(const std::filesystem::path& stateFolder, std::string_view urlString,
                                              std::chrono::system_clock::time_point now);
// The keys kept for the address (written however: scheme, host case, default port, trailing
// slash or empty query aside), oldest first, when a subscription of it was removed no longer than
// keptAfterRemoval before `now`; none otherwise.
std::optional<std::vector<std::uint64_t>> keptFor(const std::filesystem::path& stateFolder, std::string_view urlString,
                                                  std::chrono::system_clock::time_point now);
// The subscription's own kept memory, oldest first: where a crash lost its removal, it is
// listed again while its file is kept. None when there is none that reads whole.
std::optional<std::vector<std::uint64_t>> keptOf(const std::filesystem::path& stateFolder,
                                                 const zanth::ZanthUUID& subscriptionID);
// Removes the memories kept longer than keptAfterRemoval before `now`.
void sweepKept(const std::filesystem::path& stateFolder, std::chrono::system_clock::time_point now);
// `keys` less those in `added`, then `added`, all kept: a check's start, which cannot yet tell
// which keys its answer lists.
std::vector<std::uint64_t> joined(const std::vector<std::uint64_t>& keys, const std::vector<std::uint64_t>& added);
// joined(), then beyond FeedSubscription::maxRememberedKeys the oldest of `keys` go, never one
// of `added`.
std::vector<std::uint64_t> folded(const std::vector<std::uint64_t>& keys, const std::vector<std::uint64_t>& added);

}  // namespace FeedMemoryFile

}  // namespace fetchwell
