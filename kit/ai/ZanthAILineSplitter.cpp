/*
 * Buffers the unfinished tail of a byte stream in pending_ and hands each complete line to a
 * callback. feed() is called per chunk and finish() once at the end, which delivers what is left.
 * afterCR_ carries a trailing CR over to the next chunk.
 */
#include "kit/ai/ZanthAILineSplitter.h"

#include <cstring>

#include "kit/net/TransferError.h"

namespace zanth {

bool ZanthAILineSplitter::feed(std::string_view chunk, const std::function<bool(std::string_view)>& onLine) {
    std::size_t at = 0;
    if (afterCR_ && !chunk.empty()) {
        afterCR_ = false;
        if (chunk.front() == '\n') at = 1;
    }
    while (at < chunk.size()) {
        const char* begin = chunk.data() + at;
        const std::size_t left = chunk.size() - at;
        // The nearer of the two terminators.
        const void* lf = std::memchr(begin, '\n', left);
        // The search for CR stops at the LF, so a CR that is found is the nearer end: "a\rb\n"
        // yields "a" first.
        const void* cr = std::memchr(begin, '\r', lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - begin) : left);
        const char* end = static_cast<const char*>(cr ? cr : lf);
        if (end == nullptr) {
            // The limit counts the kept part and the new piece together, so small chunks cannot
            // slip past it.
            if (pending_.size() + left > maxLineBytes_) throw TransferError::replyTooLarge(maxLineBytes_);
            pending_.append(begin, left);
            return true;
        }
        const std::size_t length = static_cast<std::size_t>(end - begin);
        if (pending_.size() + length > maxLineBytes_) throw TransferError::replyTooLarge(maxLineBytes_);
        bool goOn;
        if (pending_.empty()) {
            goOn = onLine(std::string_view(begin, length));
        } else {
            pending_.append(begin, length);
            // The view points into pending_, which is cleared next; onLine must copy what it
            // keeps.
            goOn = onLine(pending_);
            pending_.clear();
        }
        at += length + 1;
        if (*end == '\r') {
            if (at < chunk.size()) {
                if (chunk[at] == '\n') ++at;
            } else {
                afterCR_ = true;
            }
        }
        if (!goOn) return false;
    }
    return true;
}

bool ZanthAILineSplitter::finish(const std::function<bool(std::string_view)>& onLine) {
    afterCR_ = false;
    if (pending_.empty()) return true;
    std::string last;
    // Emptied before the callback, so a second finish() delivers nothing.
    last.swap(pending_);
    return onLine(last);
}

}  // namespace zanth
