/*
 * Cuts a file into byte ranges and does the arithmetic on their progress. Ranges have inclusive
 * ends, so one whose end lies before its start is empty. The functions work only on the list
 * passed to them and leave it unchanged. Those that read a list do not rely on its order, because
 * splits during a run can leave it out of file order.
 */
#include "core/http/SegmentPlan.h"

#include <algorithm>

namespace fetchwell::SegmentPlan {

int recommendedSegmentCount(std::int64_t totalBytes, std::int64_t requestedSegments, std::int64_t minimumSplit) {
    if (totalBytes < 1 || requestedSegments < 2) return 1;
    // A smaller minimumSplit is raised to 64 KiB, so a tiny or negative setting cannot split small
    // files.
    const std::int64_t threshold = std::max<std::int64_t>(minimumSplit, 65'536);
    if (totalBytes < threshold) return 1;
    std::int64_t most = 32;
    if (totalBytes < 4'194'304) {
        most = 8;
    } else if (totalBytes < 16'777'216) {
        most = 16;
    }
    return static_cast<int>(std::min(requestedSegments, most));
}

std::vector<SegmentState> planSegments(std::int64_t totalBytes, std::int64_t requestedSegments) {
    std::vector<SegmentState> plan;
    if (totalBytes < 1) return plan;
    // Capping the count at totalBytes keeps base at 1 or more, so no planned range is empty.
    const std::int64_t n = requestedSegments < 1 ? 1 : std::min({requestedSegments, totalBytes, std::int64_t{32}});
    const std::int64_t base = totalBytes / n;
    const std::int64_t longer = totalBytes - base * n;
    plan.reserve(static_cast<std::size_t>(n));
    std::int64_t start = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        // The remainder is spread one byte each over the first ranges: 10 bytes in 3 ranges gives
        // 0-3, 4-6 and 7-9.
        const std::int64_t length = base + (i < longer ? 1 : 0);
        SegmentState s;
        s.index = i;
        s.startByte = start;
        s.endByte = start + length - 1;
        s.downloadedBytes = 0;
        s.status = SegmentStatus::pending;
        plan.push_back(s);
        start += length;
    }
    return plan;
}

bool coversFileExactlyOnce(const std::vector<SegmentState>& segments, std::int64_t totalBytes) {
    if (segments.empty() || totalBytes < 1) return false;
    // A split appends its tail, so the list is in file order only after sorting by start.
    std::vector<const SegmentState*> ordered;
    ordered.reserve(segments.size());
    for (const SegmentState& s : segments) {
        if (s.downloadedBytes < 0) return false;
        if (s.endByte < s.startByte) continue;  // an empty range holds no byte
        if (s.startByte < 0 || s.endByte >= totalBytes) return false;
        if (s.downloadedBytes < 0 || s.downloadedBytes > s.endByte - s.startByte + 1) return false;
        ordered.push_back(&s);
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const SegmentState* a, const SegmentState* b) { return a->startByte < b->startByte; });
    std::int64_t next = 0;
    for (const SegmentState* s : ordered) {
        // One test catches both faults: a start above next leaves a gap, a start below it
        // overlaps. After 0-4 the next range must start at 5.
        if (s->startByte != next) return false;
        next = s->endByte + 1;
    }
    // Fails when the tail is missing, and also when every range was empty and next is still 0.
    return next == totalBytes;
}

std::int64_t missingBytes(const std::vector<SegmentState>& segments) {
    std::int64_t missing = 0;
    // Flooring each range at 0 keeps an overcounted one from hiding what another lacks: -5 and 8
    // give 8, not 3.
    for (const SegmentState& s : segments) missing += std::max<std::int64_t>(s.totalBytes() - s.downloadedBytes, 0);
    return missing;
}

std::int64_t savedExtent(const std::vector<SegmentState>& segments) {
    std::int64_t extent = 0;
    for (const SegmentState& s : segments) {
        const std::int64_t written = std::clamp<std::int64_t>(s.downloadedBytes, 0, s.totalBytes());
        // Gaps before the range do not matter here: 20 bytes written from offset 100 give 120 even
        // if nothing earlier was written.
        if (written > 0) extent = std::max(extent, s.startByte + written);
    }
    return extent;
}

std::int64_t writtenPrefix(const std::vector<SegmentState>& segments) {
    std::int64_t prefix = 0;
    for (;;) {
        const auto next = std::find_if(segments.begin(), segments.end(), [prefix](const SegmentState& s) {
            // Empty ranges are skipped because one starting at the same byte could be found first
            // and end the walk too early.
            return s.startByte == prefix && s.endByte >= s.startByte;
        });
        // Going on only when bytes were written means prefix grows on each pass, so the loop ends.
        if (next == segments.end() || next->downloadedBytes <= 0) return prefix;
        prefix = next->startByte + next->downloadedBytes;
        if (!next->isComplete()) return prefix;
    }
}

}  // namespace fetchwell::SegmentPlan
