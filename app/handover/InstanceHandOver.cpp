#include "app/handover/InstanceHandOver.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "app/handover/InstanceFolder.h"
#include "app/handover/InstanceWire.h"
#include "app/handover/UnsavedLinksFile.h"
#include "kit/platform/UniqueFd.h"

namespace fs = std::filesystem;

namespace fetchwell {

using namespace instancewire;

namespace {

using Clock = std::chrono::steady_clock;

int remainingMilliseconds(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, 1'000'000'000)) : 0;
}

// How often a sender waiting for the running instance's answer asks whether it should stop.
constexpr std::chrono::milliseconds replyWaitSlice{200};

// "<n> <total>" of a progress or pending line.
std::optional<std::pair<std::size_t, std::size_t>> parseCounts(std::string_view text) {
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const auto number = [](std::string_view digits) -> std::optional<std::size_t> {
        if (digits.empty() || digits.size() > 18) return std::nullopt;
        std::size_t value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<std::size_t>(c - '0');
        }
        return value;
    };
    const auto added = number(text.substr(0, blank));
    const auto total = number(text.substr(blank + 1));
    if (!added || !total) return std::nullopt;
    return std::pair{*added, *total};
}

std::string progressNote(const std::optional<std::pair<std::size_t, std::size_t>>& progress) {
    if (!progress) return {};
    return " (" + std::to_string(progress->first) + " of " + std::to_string(progress->second) + " links added so far)";
}

// How many links the running instance could not save and why, first; then the links, whole:
// on the following lines when they are few, else in a file this names.
std::string describeUnsavedLinks(const std::string& reason, const std::vector<std::string>& links, bool cut,
                                 const fs::path& folder) {
    if (links.empty() && !cut) return reason;
    std::string text = "the running Fetchwell could not save " + std::to_string(links.size()) +
                       (cut ? " or more" : "") + " link(s): " + reason;
    std::size_t bytes = 0;
    for (const std::string& link : links) bytes += link.size() + 3;
    std::string why;
    if (bytes > unsavedLinksSaidBytes) {
        if (auto file = writeUnsavedLinksFile(folder, links, why)) {
            return text + "; " + (cut ? "those read are" : "they are") + " listed in " + file->string();
        }
    }
    text += cut ? "; those read:" : "; the links:";
    if (!why.empty()) text = text.substr(0, text.size() - 1) + " (no list file: " + why + "):";
    for (const std::string& link : links) text += "\n  " + link;
    return text;
}

// Where a sender that cannot tell what became of its message keeps its links: a file of ours
// beside the socket, else the links said whole; files are named, they stay where they are.
std::string ownCopyNote(const InstanceMessage& message, const fs::path& socketPath) {
    std::string note;
    if (!message.urls.empty()) {
        std::size_t bytes = 0;
        for (const std::string& link : message.urls) bytes += link.size() + 3;
        std::string why;
        std::optional<fs::path> file;
        if (bytes > unsavedLinksSaidBytes) file = writeUnsavedLinksFile(socketPath.parent_path(), message.urls, why);
        if (file) {
            note = "; its " + std::to_string(message.urls.size()) + " link(s) are listed in " + file->string();
        } else {
            note = "; the links:";
            for (const std::string& link : message.urls) note += "\n  " + link;
        }
    }
    if (!message.files.empty()) {
        note += message.urls.empty() ? "; the files:" : "\nthe files:";
        for (const fs::path& file : message.files) note += "\n  " + file.string();
    }
    return note;
}

}  // namespace

std::string nothingAddedNote(const InstanceMessage& message, const std::string& lastError) {
    const bool said = lastError.find("nothing was added") != std::string::npos;
    return said || (message.urls.empty() && message.files.empty()) ? std::string() : "; nothing was added";
}

ForwardOutcome forwardToRunningInstance(const fs::path& socketPath, const InstanceMessage& message,
                                        std::chrono::milliseconds timeout, std::string* error,
                                        std::chrono::milliseconds replyLimit,
                                        const std::function<bool()>& interrupted) {
    const auto deadline = Clock::now() + timeout;
    InstanceMessage confirming = message;
    confirming.confirms = true;
    const std::string text = encodeInstanceMessage(confirming);
    if (text.size() > maxInstanceMessageBytes) {
        if (error) *error = "too many or too long arguments to hand to the running Fetchwell";
        return ForwardOutcome::refused;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    if (path.size() >= sizeof address.sun_path) {
        if (error) *error = "socket path too long: " + path;
        return ForwardOutcome::refused;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    zanth::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
        if (error) *error = describeErrno("socket", errno);
        return ForwardOutcome::noInstance;
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN) {
            if (error) *error = describeErrno("connect " + path, errno);
            return ForwardOutcome::noInstance;
        }
        pollfd waiting{fd.get(), POLLOUT, 0};
        if (::poll(&waiting, 1, remainingMilliseconds(deadline)) <= 0) {
            if (error) *error = "no answer from " + path;
            return ForwardOutcome::noInstance;
        }
        int status = 0;
        socklen_t size = sizeof status;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &status, &size) != 0 || status != 0) {
            if (error) *error = describeErrno("connect " + path, status);
            return ForwardOutcome::noInstance;
        }
    }
    // The listener must be this user's too: a socket anyone else made is never fed our paths.
    if (!peerIsThisUser(fd.get())) {
        if (error) *error = path + " belongs to another user";
        return ForwardOutcome::refused;
    }

    // Until the newline is out the instance cannot act on the message, and trying again is safe.
    std::size_t sent = 0;
    while (sent < text.size()) {
        pollfd waiting{fd.get(), POLLOUT, 0};
        const int ready = ::poll(&waiting, 1, remainingMilliseconds(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            if (error) *error = "the running Fetchwell did not read the arguments in time";
            return ForwardOutcome::noInstance;
        }
        const ssize_t n = ::send(fd.get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            if (error) *error = describeErrno("send", errno);
            return ForwardOutcome::noInstance;
        }
        sent += static_cast<std::size_t>(n);
    }

    // A busy instance reads late, and a quitting one closes the connection: either ends the wait
    // for "taken". One that has not taken the message by `replyLimit` (stopped, swapped out) is
    // left: it drops a message whose sender has gone. Once taken and told "go", the message is
    // the instance's, and the answer is waited for as long as the connection stays; a long list
    // says how far it has come meanwhile. The waits are cut into slices so that a stop asked for
    // ends them.
    const auto takeDeadline = Clock::now() + replyLimit;
    std::string pending;  // read, not yet taken apart into lines
    std::optional<std::string> answer;
    std::vector<std::string> unsavedLinks;
    std::size_t unsavedBytes = 0;
    bool unsavedCut = false;
    std::optional<std::pair<std::size_t, std::size_t>> progress;
    bool taken = false;
    bool goUnheard = false;  // it left before "go" could be sent: it never acted on the message
    bool waitRanOut = false;
    bool stopped = false;
    // Once our message is taken, the running Fetchwell writes a line on this socket at least once
    // a reply limit (progress, or "pending" for a list that stood still that long). Nothing read
    // for a quarter longer means its process is stopped or hung: we stop waiting and list our
    // own links.
    const auto silenceLimit = replyLimit + replyLimit / 4;
    auto lastHeard = Clock::now();
    bool silent = false;
    for (;;) {
        for (std::size_t newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            if (answer) {
                unsavedBytes += line.size() + 1;
                if (!line.empty()) unsavedLinks.push_back(std::move(line));
            } else if (!taken && line + "\n" == takenReply) {
                taken = true;
                goUnheard =
                    ::send(fd.get(), goWord.data(), goWord.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(goWord.size());
            } else if (taken && line.starts_with(progressReplyPrefix)) {
                if (auto counts = parseCounts(std::string_view(line).substr(progressReplyPrefix.size()))) {
                    progress = counts;
                }
            } else {
                answer = std::move(line);
            }
        }
        // Only an unsaved answer goes on: with the links, until the instance closes.
        if (answer && !answer->starts_with(unsavedReplyPrefix)) break;
        if (!answer && pending.size() >= maxInstanceReplyBytes) break;
        if (answer && unsavedBytes + pending.size() > maxUnsavedLinksBytes) {
            unsavedCut = true;
            break;
        }
        if (interrupted && interrupted()) {
            stopped = true;
            break;
        }
        if (taken && !answer && Clock::now() - lastHeard >= silenceLimit) {
            silent = true;
            break;
        }
        const int left = taken ? static_cast<int>(replyWaitSlice.count()) : remainingMilliseconds(takeDeadline);
        pollfd waiting{fd.get(), POLLIN, 0};
        const int ready = ::poll(&waiting, 1, std::min(left, static_cast<int>(replyWaitSlice.count())));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0 && left > 0) continue;
        waitRanOut = ready == 0;
        if (ready <= 0) break;
        char chunk[65536];
        const ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        pending.append(chunk, static_cast<std::size_t>(n));
        lastHeard = Clock::now();
    }
    if (stopped && !answer) {
        if (!taken) {
            if (error) *error = "stopped before the running Fetchwell took the arguments; nothing was added";
            return ForwardOutcome::withdrawn;
        }
        if (error) {
            *error = "stopped while the running Fetchwell saves the arguments" + progressNote(progress) +
                     "; they are added unless it cannot save them";
        }
        return ForwardOutcome::unconfirmed;
    }
    if (silent) {
        // It may still add them when it goes on: the sender's own copy says what they were.
        if (error) {
            *error = "the running Fetchwell took the arguments" + progressNote(progress) +
                     " but has said nothing for " +
                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(silenceLimit).count()) +
                     " s (stopped or not answering); it may still add them if it goes on, so look for them there "
                     "before sending them again" +
                     ownCopyNote(message, socketPath);
        }
        return ForwardOutcome::unconfirmed;
    }
    if (goUnheard && !answer && !progress) {
        if (error) *error = "the running Fetchwell closed the connection before taking the arguments";
        return ForwardOutcome::noInstance;
    }
    if (!taken && !answer) {
        // Leaving now tells the instance that nobody waits: should it read the message later,
        // it drops it.
        if (error) {
            *error = waitRanOut
                         ? "the running Fetchwell did not take the arguments within " +
                               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(replyLimit).count()) +
                               " s; nothing was added"
                         : "the running Fetchwell closed the connection before reading the arguments";
        }
        return ForwardOutcome::noInstance;
    }
    if (answer && *answer + "\n" == okReply) return ForwardOutcome::delivered;
    if (answer && *answer + "\n" == badReply) {
        if (error) *error = "the running Fetchwell refused the arguments";
        return ForwardOutcome::refused;
    }
    if (answer && answer->starts_with(unsavedReplyPrefix)) {
        // What the connection held when it ended; a link cut short is left out and counted.
        if (!pending.empty() && !unsavedCut && !stopped) {
            unsavedBytes += pending.size();
            unsavedLinks.push_back(std::move(pending));
        }
        if (error) {
            *error = describeUnsavedLinks(answer->substr(unsavedReplyPrefix.size()), unsavedLinks,
                                          unsavedCut || stopped, socketPath.parent_path());
        }
        return ForwardOutcome::refused;
    }
    if (answer && answer->starts_with(heldReplyPrefix)) {
        // Not added, yet kept where its next start takes them up: sending them again would add
        // them twice then.
        if (error) {
            *error =
                "the running Fetchwell quit before it added the arguments; the links it had not saved are "
                "kept in " +
                answer->substr(heldReplyPrefix.size()) + " and come back when it starts again";
        }
        return ForwardOutcome::refused;
    }
    if (answer && answer->starts_with(pendingReplyPrefix)) {
        progress = parseCounts(std::string_view(*answer).substr(pendingReplyPrefix.size()));
        if (error) {
            *error = "the running Fetchwell is still adding the arguments" + progressNote(progress) +
                     " but has not come further for a while; it goes on with them unless it cannot save them, "
                     "so look for them there before sending them again";
        }
        return ForwardOutcome::unconfirmed;
    }
    if (error) {
        // Killed, or ended past its quit's deadline: what it kept is not known here. The sender's
        // own links are listed where this start can write them, never a place that may lack them.
        *error = (progress ? "the running Fetchwell ended while adding the arguments" + progressNote(progress)
                           : std::string("the running Fetchwell took the arguments but ended before saying it "
                                         "saved them")) +
                 "; those its list lacks when it runs again are not added" + ownCopyNote(message, socketPath);
    }
    return ForwardOutcome::unconfirmed;
}

}  // namespace fetchwell
