#pragma once

#include <string>
#include <string_view>

namespace zanth::text {

// A name or message as one safe line: line breaks and tabs become spaces; other controls and the
// invisible bidirectional marks, overrides, embeddings and isolates are dropped (they could reorder
// what a reader sees, so "gpj.exe" behind an override never reads "exe.jpg"). Invalid UTF-8 is
// decoded lossily first.
std::string singleLineDisplayText(std::string_view s);

}  // namespace zanth::text
