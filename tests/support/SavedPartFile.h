#pragma once
// What a stopped run of a direct download leaves for the next one: its part file in the task's
// folder and the resume map beside it. Header-only: the support library does not link the core.
#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "core/http/DownloadResumeMap.h"
#include "core/model/DownloadTaskRecord.h"
#include "core/model/PartFileNames.h"
#include "tests/support/TestSupport.h"

namespace fetchwell::test {

// Writes `bytes` as the task's part file in `folder` and a map naming the task's link, size, ETag
// and ranges as saved; the task then names that part. Returns the part's path.
inline std::filesystem::path writeSavedPart(DownloadTaskRecord& task, const std::filesystem::path& folder,
                                            std::string_view bytes) {
    const std::filesystem::path part = folder / PartFileNames::hiddenPartName(task.id.uuidString());
    writeFile(part, bytes);
    task.stagingPartPath = part.string();
    PersistedSegmentMetadata map;
    map.urlString = task.urlString;
    map.totalBytes = task.totalBytes;
    map.eTag = task.eTag;
    map.segments = task.segments;
    EXPECT_TRUE(DownloadResumeMap::write(PartFileNames::resumeMapPath(part), map));
    return part;
}

}  // namespace fetchwell::test
