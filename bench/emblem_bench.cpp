// Emblem rasterising: all 76 emblems cold at 56 pixels, a cache hit, and a 1,024-pixel PNG.
// Prints the median of several rounds; run from a Release build (-DFETCHWELL_BENCH=ON).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/BenchSupport.h"
#include "kit-ui/emblems/ZanthEmblemRenderer.h"

namespace {

using fetchwell::bench::median;

using Clock = std::chrono::steady_clock;
using zanth::ZanthAppIdentity;
using zanth::ZanthEmblemRenderer;

double elapsedMs(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
    constexpr int rounds = 15;
    std::vector<double> cold, hit, png;
    long long sink = 0;
    for (int round = 0; round < rounds; ++round) {
        // Must come at the start of each round: without it, the rounds after the first would find
        // the emblems already cached and the cold figure would measure hits.
        ZanthEmblemRenderer::clearCache();
        auto start = Clock::now();
        for (const ZanthAppIdentity app : ZanthAppIdentity::allCases()) {
            // Size 28 at scale 2 gives the 56 pixels named in the printed line.
            sink += ZanthEmblemRenderer::image(app, 28, 2, false).width();
        }
        cold.push_back(elapsedMs(start));

        // A single hit is too short to time on its own, so 100,000 are timed together. A total of
        // 5 ms, for example, becomes 5 * 1000 / 100,000 = 0.05 microseconds each.
        constexpr int hits = 100000;
        start = Clock::now();
        for (int i = 0; i < hits; ++i)
            sink += ZanthEmblemRenderer::image(ZanthAppIdentity::fetchwell, 28, 2, false).width();
        hit.push_back(elapsedMs(start) * 1000.0 / hits);

        start = Clock::now();
        sink += ZanthEmblemRenderer::pngData(ZanthAppIdentity::fetchwell, 1024).size();
        png.push_back(elapsedMs(start));
    }
    std::printf("76 emblems cold at 56 px: %.2f ms (median of %d)\n", median(cold), rounds);
    std::printf("cache hit: %.3f us\n", median(hit));
    std::printf("1,024 px PNG of fetchwell: %.2f ms\n", median(png));
    // Using sink here and adding to it above keeps the calls from being optimised away. A sum of 0
    // means no image had a width and no PNG had bytes, which counts as failure.
    return sink == 0 ? 1 : 0;
}
