#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/media/MediaProgressUpdate.h"

namespace fetchwell {

enum class MediaToolStream { standardOutput, standardError };

// Cuts one output stream into lines. A chunk may end inside a line or inside a character: those
// bytes wait for the next chunk of the same stream, so no marker is lost or split at a read edge.
// Lines end at LF, VT, FF, CR, CR LF, NEL, LS and PS; empty lines are dropped.
class MediaToolLineBuffer {
public:
    // An unfinished line longer than this is handed on as it is, so a stream without newlines
    // cannot grow without bound.
    static constexpr std::size_t maxPendingBytes = 1 << 20;

    // The lines this chunk completes, decoded as UTF-8 (invalid bytes replaced by U+FFFD).
    std::vector<std::string> append(std::string_view bytes);
    // The end of the stream: the unfinished last line, when there is one.
    std::optional<std::string> finish();

private:
    std::string pending_;
    std::size_t scanned_ = 0;  // bytes of pending_ known to hold no line end
};

// The text rules for what the media tool prints and writes to standard error.
struct MediaToolOutput {
    static constexpr std::string_view progressMarker = "FETCHWELL_PROGRESS:";
    static constexpr std::string_view titleMarker = "FETCHWELL_TITLE:";
    static constexpr std::string_view thumbnailMarker = "FETCHWELL_THUMB:";
    static constexpr std::string_view fileMarker = "FETCHWELL_FILE:";
    static constexpr std::string_view sourceMarker = "FETCHWELL_SOURCE:";

    // A whole text split at line ends (as MediaToolLineBuffer does), empty pieces dropped.
    static std::vector<std::string> splitLines(std::string_view text);

    // The six fields of a progress marker anywhere in the line; nothing when there is no marker
    // or fewer than six fields.
    static std::optional<MediaProgressUpdate> parseProgressLine(std::string_view line);
    // The title after a title marker; nothing when empty or "NA".
    static std::optional<std::string> parseTitleLine(std::string_view line);
    // The http(s) link after a thumbnail marker; nothing otherwise.
    static std::optional<std::string> parseThumbnailLine(std::string_view line);
    // The http(s) links of a line starting with the source marker (a JSON string or list of
    // them); nothing for another line. Links of other schemes are left out.
    static std::optional<std::vector<std::string>> parseSourceLine(std::string_view line);
    // The path of a line starting with the final-file marker; nothing when blank.
    static std::optional<std::string> parseFinalFileLine(std::string_view line);
    // The path of the tool's own merger, audio-extraction or download destination line.
    static std::optional<std::string> parseDestinationPath(std::string_view line);

    // A short message from the tool's standard error: its last one or two "ERROR:" lines, else its
    // last three lines, else "Exit code N". An "ERROR:" with nothing after it counts as no line.
    static std::string extractMeaningfulError(std::string_view standardError, std::int32_t exitCode);

    // The site wants a browser's TLS fingerprint (and no human check stands in the way).
    static bool isImpersonationRequiredError(std::string_view text);
    static bool isSubtitleDownloadFailure(std::string_view text);
    static bool isThumbnailEmbedFailure(std::string_view text);
};

// Reads one download run's output: each stream is cut into lines on its own, markers become
// updates, destination lines are remembered, and everything else goes to the log callback.
// consume() may be called from several threads; the callbacks run outside the handler's lock.
class MediaToolOutputHandler {
public:
    using ProgressCallback = std::function<void(const MediaProgressUpdate&)>;
    using LogCallback = std::function<void(const std::string&)>;

    explicit MediaToolOutputHandler(ProgressCallback onProgress, LogCallback onLogLine = nullptr);

    // Raw bytes of one stream, as they arrive.
    void consume(MediaToolStream stream, std::string_view bytes);
    // The stream has ended: its unfinished last line is read too.
    void finish(MediaToolStream stream);
    // One whole line (the first rule that applies wins).
    void handleLine(std::string_view line);

    // The last path of a destination line, and the path the final-file marker printed.
    std::optional<std::string> lastDestinationPath() const;
    std::optional<std::string> printedFinalPath() const;
    // Called with the links of each source marker, on the thread that reads the output.
    void setSourceLinksCallback(std::function<void(const std::vector<std::string>&)> onSourceLinks);

private:
    ProgressCallback onProgress_;
    LogCallback onLogLine_;
    std::function<void(const std::vector<std::string>&)> onSourceLinks_;
    mutable std::mutex lock_;
    MediaToolLineBuffer standardOutput_;
    MediaToolLineBuffer standardError_;
    std::optional<std::string> lastDestinationPath_;
    std::optional<std::string> printedFinalPath_;
};

}  // namespace fetchwell
