#pragma once

#include <cstdint>
#include <vector>

#include "core/model/SegmentState.h"

namespace fetchwell {

// How many lanes a file deserves and the ranges a fresh download starts with.
// SegmentedDownloadEngine::recommendedSegmentCount and ::planSegments are these.
namespace SegmentPlan {

// 1 to 32: 1 below the split threshold (at least 64 KiB) or when fewer than 2 are asked for;
// at most 8 below 4 MiB, 16 below 16 MiB, 32 above.
int recommendedSegmentCount(std::int64_t totalBytes, std::int64_t requestedSegments, std::int64_t minimumSplit);

// The even cut: min(requested, totalBytes, 32) contiguous pending ranges covering
// 0 ... totalBytes - 1 once, the longer ones first; empty when totalBytes < 1.
std::vector<SegmentState> planSegments(std::int64_t totalBytes, std::int64_t requestedSegments);

// True when the non-empty ranges, taken in order of their starts, cover 0 ... totalBytes - 1
// exactly once and none counts more bytes than it holds (or fewer than none).
bool coversFileExactlyOnce(const std::vector<SegmentState>& segments, std::int64_t totalBytes);

// The bytes the ranges still lack (never negative per range).
std::int64_t missingBytes(const std::vector<SegmentState>& segments);

// The least length of a part file that holds every byte the ranges count as written: the end
// of the furthest written byte; 0 when nothing was written.
std::int64_t savedExtent(const std::vector<SegmentState>& segments);

// The bytes written without a gap from the file's first byte on: from the range starting at 0,
// through each finished range to the one that starts where it ends. A single stream of unknown
// size counts past its range's end, and so does its prefix.
std::int64_t writtenPrefix(const std::vector<SegmentState>& segments);

}  // namespace SegmentPlan

}  // namespace fetchwell
