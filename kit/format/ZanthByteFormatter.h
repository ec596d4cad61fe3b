#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zanth {

// Short texts for sizes, rates and durations in decimal units (1 KB = 1,000 bytes), the same
// under every locale.
namespace ZanthByteFormatter {

std::string format(std::int64_t bytes);
std::string formatRate(double bytesPerSecond);
// "MM:SS" under an hour, "H:MM:SS" from an hour on.
std::string formatDuration(double seconds);
double savingsPercent(std::int64_t original, std::int64_t optimized);
// One quoted CSV field that spreadsheet programs will not take for a formula.
std::string csvSafeField(std::string_view text);

}  // namespace ZanthByteFormatter
}  // namespace zanth
