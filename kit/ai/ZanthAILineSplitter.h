#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zanth {

// Cuts a byte stream into lines ended by LF, CR or CRLF, however the stream is chunked (a CRLF
// split between two chunks ends one line, not two). Lines come without their terminator. A line
// longer than the limit throws TransferError replyTooLarge rather than growing without end.
class ZanthAILineSplitter {
public:
    explicit ZanthAILineSplitter(std::size_t maxLineBytes = 1024 * 1024) : maxLineBytes_(maxLineBytes) {}

    // Calls `onLine` for every line the chunk completes; `onLine` answers false to stop (the rest
    // of the chunk is dropped) and feed() then answers false too.
    bool feed(std::string_view chunk, const std::function<bool(std::string_view)>& onLine);
    // The last line when the stream ended without a terminator; none when nothing is pending.
    bool finish(const std::function<bool(std::string_view)>& onLine);

private:
    std::string pending_;
    bool afterCR_ = false;  // the last byte seen was a CR: a LF right after it ends nothing
    std::size_t maxLineBytes_;
};

}  // namespace zanth
