#pragma once

#include <filesystem>
#include <string_view>

namespace zanth {

// Whether `name` is a temporary copy of `file` that writeFileAtomically left behind when a crash
// cut its write short.
bool isInterruptedWriteOf(std::string_view name, const std::filesystem::path& file);

// Removes those copies of `file` from its folder. Only for a folder nothing else writes `file` in
// meanwhile; best effort.
void removeInterruptedWrites(const std::filesystem::path& file);

}  // namespace zanth
