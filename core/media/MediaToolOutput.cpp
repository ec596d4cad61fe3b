/*
 * Turns the media tool's raw output into progress updates, remembered file paths, source links,
 * log lines and short error messages. Bytes pass through a line buffer per stream, and the
 * finished lines go to a handler that tries the parsers in a fixed order and acts on the first
 * match. The parsers and error checks keep no state, so they can also be used on their own. The
 * handler's mutex guards the two buffers and the two remembered paths; it is released before a
 * line is handled or a callback is called.
 */
#include "core/media/MediaToolOutput.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kit/platform/JsonSupport.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace {

using zanth::text::trimWhitespaceAndNewlines;

// The length of the line end starting at `i`: 0 when there is none, -1 when the bytes so far
// could still become one (a character cut by the chunk edge).
int lineEndLength(std::string_view bytes, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    unsigned char c = byte(i);
    // CR LF counts as two line ends here; the empty piece between them is dropped by the caller,
    // so it still yields one line.
    if (c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D) return 1;
    if (c == 0xC2) {  // NEL is C2 85
        if (i + 1 >= bytes.size()) return -1;
        return byte(i + 1) == 0x85 ? 2 : 0;
    }
    if (c == 0xE2) {  // LS and PS are E2 80 A8 and E2 80 A9
        if (i + 1 >= bytes.size()) return -1;
        if (byte(i + 1) != 0x80) return 0;
        if (i + 2 >= bytes.size()) return -1;
        return byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9 ? 3 : 0;
    }
    return 0;
}

// `found` tells a missing marker from a marker with nothing after it, since both give an empty
// view. The result points into `line` and must not outlive it.
std::string_view afterFirst(std::string_view line, std::string_view marker, bool& found) {
    auto at = line.find(marker);
    found = at != std::string_view::npos;
    return found ? line.substr(at + marker.size()) : std::string_view{};
}

bool outputStartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The search is case-sensitive: callers pass lowercased text, so the phrases must be written in
// lower case.
bool outputContainsAny(const std::string& text, std::initializer_list<std::string_view> phrases) {
    for (auto phrase : phrases) {
        if (text.find(phrase) != std::string::npos) return true;
    }
    return false;
}

// A finite decimal number, or nothing ("NA", empty, "inf", "nan").
std::optional<double> readNumber(std::string_view field) {
    auto value = zanth::number::parseDouble(field);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

// Fraction cut off; below 0 gives 0, beyond the 64-bit range gives its largest value.
std::int64_t byteCount(std::optional<double> value) {
    if (!value || *value <= 0) return 0;
    // As a double this constant is 2^63, one more than the largest 64-bit value. Without the
    // check, casting a number that large would be undefined behaviour.
    if (*value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(*value);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lines

std::vector<std::string> MediaToolLineBuffer::append(std::string_view bytes) {
    std::vector<std::string> lines;
    pending_.append(bytes);
    std::size_t lineStart = 0;
    // Continues where the last chunk's scan stopped, so a long unfinished line arriving in many
    // small chunks is not searched from its start again.
    std::size_t i = scanned_;
    while (i < pending_.size()) {
        int length = lineEndLength(pending_, i);
        if (length < 0) break;  // wait for the rest of the character
        if (length == 0) {
            ++i;
            continue;
        }
        // Nothing lies between two adjacent line ends, so no empty line is handed on.
        if (i > lineStart)
            lines.push_back(zanth::text::decodeUtf8Lossy(std::string_view(pending_).substr(lineStart, i - lineStart)));
        i += static_cast<std::size_t>(length);
        lineStart = i;
    }
    pending_.erase(0, lineStart);
    // Bytes that could still become a line end are not counted as scanned. After "ab\ncd" and a
    // lone E2 byte, `lineStart` is 3 and `i` is 5: "cd" and E2 stay pending with `scanned_` at 2,
    // and the next chunk decides what E2 begins.
    scanned_ = i - lineStart;

    if (pending_.size() > maxPendingBytes) {
        // Leaves a character cut off at the end in the buffer, so its bytes are decoded together
        // with those that follow. The remainder is then scanned from its start.
        std::size_t cut = pending_.size() - zanth::text::incompleteUtf8Tail(pending_);
        lines.push_back(zanth::text::decodeUtf8Lossy(std::string_view(pending_).substr(0, cut)));
        pending_.erase(0, cut);
        scanned_ = 0;
    }
    return lines;
}

// No more bytes can complete a cut character, so the rest is decoded as it is. Clearing both
// members leaves the buffer ready for a new stream.
std::optional<std::string> MediaToolLineBuffer::finish() {
    std::optional<std::string> last;
    if (!pending_.empty()) last = zanth::text::decodeUtf8Lossy(pending_);
    pending_.clear();
    scanned_ = 0;
    return last;
}

std::vector<std::string> MediaToolOutput::splitLines(std::string_view text) {
    MediaToolLineBuffer buffer;
    auto lines = buffer.append(text);
    if (auto last = buffer.finish()) lines.push_back(std::move(*last));
    return lines;
}

// ---------------------------------------------------------------------------------------------
// Markers and destination lines

std::optional<MediaProgressUpdate> MediaToolOutput::parseProgressLine(std::string_view line) {
    bool found = false;
    std::string_view rest = afterFirst(line, progressMarker, found);
    if (!found) return std::nullopt;

    std::vector<std::string> fields;
    // Stops after six fields, so text after a sixth bar is ignored. Without another bar, the rest
    // of the line becomes the last field.
    while (fields.size() < 6) {
        auto bar = rest.find('|');
        fields.push_back(trimWhitespaceAndNewlines(rest.substr(0, bar)));
        if (bar == std::string_view::npos) break;
        rest.remove_prefix(bar + 1);
    }
    if (fields.size() < 6) return std::nullopt;

    MediaProgressUpdate update;
    std::string percent = fields[0];
    std::erase(percent, '%');
    // An unreadable percentage counts as 0. For "12.5%|1024|NA|4096|NA|7" the fraction is 0.125.
    double fraction = readNumber(trimWhitespaceAndNewlines(percent)).value_or(0) / 100.0;
    update.fraction = std::clamp(fraction, 0.0, 1.0);
    update.downloadedBytes = byteCount(readNumber(fields[1]));
    update.totalBytes = byteCount(readNumber(fields[2]));
    // Falls back to the estimate when the exact total is unknown: in the example above "NA" gives
    // 0, so the total becomes 4096.
    if (update.totalBytes < 1) update.totalBytes = byteCount(readNumber(fields[3]));
    update.speedBytesPerSec = std::max(0.0, readNumber(fields[4]).value_or(0));
    // Left empty when unknown, unlike the speed, which becomes 0; a reader can tell "no estimate"
    // from "0 seconds left".
    update.etaSeconds = readNumber(fields[5]);
    return update;
}

std::optional<std::string> MediaToolOutput::parseTitleLine(std::string_view line) {
    bool found = false;
    auto title = trimWhitespaceAndNewlines(afterFirst(line, titleMarker, found));
    if (!found || title.empty() || title == "NA") return std::nullopt;
    return title;
}

std::optional<std::string> MediaToolOutput::parseThumbnailLine(std::string_view line) {
    bool found = false;
    auto url = trimWhitespaceAndNewlines(afterFirst(line, thumbnailMarker, found));
    if (!found || !(outputStartsWith(url, "http://") || outputStartsWith(url, "https://"))) return std::nullopt;
    return url;
}

std::optional<std::string> MediaToolOutput::parseFinalFileLine(std::string_view line) {
    auto trimmed = trimWhitespaceAndNewlines(line);
    // The marker must begin the trimmed line, unlike the title and thumbnail markers, which may
    // stand anywhere in it.
    if (!outputStartsWith(trimmed, fileMarker)) return std::nullopt;
    auto path = trimWhitespaceAndNewlines(std::string_view(trimmed).substr(fileMarker.size()));
    if (path.empty()) return std::nullopt;
    return path;
}

std::optional<std::vector<std::string>> MediaToolOutput::parseSourceLine(std::string_view line) {
    auto trimmed = trimWhitespaceAndNewlines(line);
    if (!outputStartsWith(trimmed, sourceMarker)) return std::nullopt;
    std::vector<std::string> links;
    const auto take = [&](const nlohmann::json& value) {
        if (!value.is_string()) return;
        const std::string link = value.get<std::string>();
        if (outputStartsWith(link, "http://") || outputStartsWith(link, "https://")) links.push_back(link);
    };
    // Exceptions are turned off, so malformed JSON gives a discarded value that is neither array
    // nor string. The result is then an empty list, not nothing: the line still counts as a source
    // line.
    const nlohmann::json value =
        nlohmann::json::parse(std::string_view(trimmed).substr(sourceMarker.size()), nullptr, false);
    if (value.is_array()) {
        for (const auto& element : value) take(element);
    } else {
        take(value);
    }
    return links;
}

std::optional<std::string> MediaToolOutput::parseDestinationPath(std::string_view line) {
    bool found = false;
    auto merged = afterFirst(line, "[Merger] Merging formats into \"", found);
    if (found) {
        // The path ends at the next quote. Without one, the line falls through to the destination
        // markers below.
        auto quote = merged.find('"');
        if (quote != std::string_view::npos) return std::string(merged.substr(0, quote));
    }
    for (std::string_view marker :
         {std::string_view("[ExtractAudio] Destination: "), std::string_view("[download] Destination: ")}) {
        auto path = trimWhitespaceAndNewlines(afterFirst(line, marker, found));
        if (found && !path.empty()) return path;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Error texts

std::string MediaToolOutput::extractMeaningfulError(std::string_view standardError, std::int32_t exitCode) {
    std::vector<std::string> lines;
    std::vector<std::string> errorLines;
    for (auto& piece : splitLines(standardError)) {
        auto line = trimWhitespaceAndNewlines(piece);
        if (line.empty()) continue;
        if (outputStartsWith(line, "ERROR:")) {
            // A marker with nothing after it names no cause: the lines before it tell what happened.
            if (trimWhitespaceAndNewlines(std::string_view(line).substr(6)).empty()) continue;
            // Copied, not moved, because the line also goes into `lines` below.
            errorLines.push_back(line);
        }
        lines.push_back(std::move(line));
    }
    const auto& chosen = errorLines.empty() ? lines : errorLines;
    std::size_t keep = errorLines.empty() ? 3 : 2;
    std::string message;
    // Compares before subtracting because the sizes are unsigned: two lines with `keep` at 3 start
    // at 0 instead of wrapping round. Five lines start at 2 and give the last three.
    for (std::size_t i = chosen.size() > keep ? chosen.size() - keep : 0; i < chosen.size(); ++i) {
        if (!message.empty()) message += ' ';
        message += chosen[i];
    }
    if (message.empty()) message = "Exit code " + zanth::number::formatInteger(exitCode);
    return message;
}

bool MediaToolOutput::isImpersonationRequiredError(std::string_view text) {
    auto lower = zanth::text::lowercased(text);
    // A human check is not solved by a browser fingerprint; retrying would only repeat it.
    if (outputContainsAny(lower, {"captcha", "turnstile", "recaptcha", "hcaptcha", "verify you are human", "anti-bot"}))
        return false;
    return outputContainsAny(lower, {"--impersonate", "impersonation"});
}

// Either the tool's full phrase is enough, or the word "subtitle" together with a status number or
// "convert" anywhere in the text; the two need not share a line.
bool MediaToolOutput::isSubtitleDownloadFailure(std::string_view text) {
    auto lower = zanth::text::lowercased(text);
    if (lower.find("unable to download video subtitles") != std::string::npos) return true;
    return lower.find("subtitle") != std::string::npos && outputContainsAny(lower, {"429", "403", "404", "convert"});
}

bool MediaToolOutput::isThumbnailEmbedFailure(std::string_view text) {
    auto lower = zanth::text::lowercased(text);
    // This name alone is enough; the plain word "thumbnail" also needs one of the failure phrases
    // below.
    if (lower.find("embedthumbnail") != std::string::npos) return true;
    return lower.find("thumbnail") != std::string::npos &&
           outputContainsAny(lower, {"unable to download", "conversion failed", "postprocessing", "atomicparsley",
                                     "mutagen", "not supported"});
}

// ---------------------------------------------------------------------------------------------
// Output handler

MediaToolOutputHandler::MediaToolOutputHandler(ProgressCallback onProgress, LogCallback onLogLine)
    : onProgress_(std::move(onProgress)), onLogLine_(std::move(onLogLine)) {}

void MediaToolOutputHandler::consume(MediaToolStream stream, std::string_view bytes) {
    std::vector<std::string> lines;
    {
        // Held only while the bytes are buffered. handleLine() locks the same non-recursive mutex,
        // so calling it inside this block would deadlock.
        std::lock_guard guard(lock_);
        lines = (stream == MediaToolStream::standardOutput ? standardOutput_ : standardError_).append(bytes);
    }
    for (const auto& line : lines) handleLine(line);
}

// Call it after the stream's last consume(); called earlier, it would hand on a half-read line and
// split it from its remainder.
void MediaToolOutputHandler::finish(MediaToolStream stream) {
    std::optional<std::string> last;
    {
        std::lock_guard guard(lock_);
        last = (stream == MediaToolStream::standardOutput ? standardOutput_ : standardError_).finish();
    }
    if (last) handleLine(*last);
}

void MediaToolOutputHandler::handleLine(std::string_view rawLine) {
    const std::string line = trimWhitespaceAndNewlines(rawLine);
    if (line.empty()) return;

    // Tested first, so a path that happens to contain another marker's text is still read as a
    // path. A marker with a blank path is swallowed here and does not reach the log.
    if (outputStartsWith(line, MediaToolOutput::fileMarker)) {
        if (auto path = MediaToolOutput::parseFinalFileLine(line)) {
            std::lock_guard guard(lock_);
            printedFinalPath_ = std::move(*path);
        }
        return;
    }
    if (auto links = MediaToolOutput::parseSourceLine(line)) {
        // The list may be empty, when the line held no http(s) link or no valid JSON.
        if (onSourceLinks_) onSourceLinks_(*links);
        return;
    }
    // Tested before the destination rule, so a title that quotes a destination line is not
    // remembered as a path. An empty or "NA" title is no match and goes on to the later rules.
    if (auto title = MediaToolOutput::parseTitleLine(line)) {
        if (onProgress_) onProgress_(MediaProgressUpdate::title(std::move(*title)));
        return;
    }
    if (auto thumbnail = MediaToolOutput::parseThumbnailLine(line)) {
        if (onProgress_) onProgress_(MediaProgressUpdate::thumbnail(std::move(*thumbnail)));
        return;
    }
    if (auto destination = MediaToolOutput::parseDestinationPath(line)) {
        {
            // The inner block frees the lock before the log callback runs, so that callback may
            // call lastDestinationPath().
            std::lock_guard guard(lock_);
            lastDestinationPath_ = std::move(*destination);
        }
        if (onLogLine_) onLogLine_(line);
        return;
    }
    if (auto progress = MediaToolOutput::parseProgressLine(line)) {
        if (onProgress_) onProgress_(*progress);
        return;
    }
    // Also reached by a progress marker with fewer than six fields.
    if (onLogLine_) onLogLine_(line);
}

void MediaToolOutputHandler::setSourceLinksCallback(
    std::function<void(const std::vector<std::string>&)> onSourceLinks) {
    // Stored without the lock, and handleLine() reads it without one too, so set it before output
    // starts to arrive.
    onSourceLinks_ = std::move(onSourceLinks);
}

std::optional<std::string> MediaToolOutputHandler::lastDestinationPath() const {
    // Returns a copy made under the lock, as another thread may replace the string while the
    // caller uses it.
    std::lock_guard guard(lock_);
    return lastDestinationPath_;
}

std::optional<std::string> MediaToolOutputHandler::printedFinalPath() const {
    std::lock_guard guard(lock_);
    return printedFinalPath_;
}

}  // namespace fetchwell
