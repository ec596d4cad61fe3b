// The AI settings card's model rows: buildRows over a 2,000-model catalog with 50 local
// discoveries, in English and Turkish. Prints the median of several rounds; run from a Release
// build (-DFETCHWELL_BENCH=ON). The card rebuilds its rows on every redraw: one frame is 16 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "kit-ui/ai/ZanthUnifiedModelRows.h"

namespace {

using fetchwell::bench::median;

using Clock = std::chrono::steady_clock;
using namespace zanth;

// Builds the same catalog on each run, since all variety comes from remainders of i instead of
// random numbers. Every fifth model is local, which makes 400 local and 1,600 cloud models.
ZanthAIModelCatalogDocument catalog() {
    const char* vendors[] = {"OpenAI", "Anthropic", "Google", "Meta", "Mistral", "Qwen", "DeepSeek", "xAI"};
    ZanthAIModelCatalogDocument doc;
    doc.catalogVersion = "bench";
    std::vector<ZanthAIModelSpec> models;
    for (int i = 0; i < 2000; ++i) {
        ZanthAIModelSpec m;
        const bool local = i % 5 == 0;
        m.providerId = local ? "ollama" : std::string("provider") + std::to_string(i % 12);
        m.apiModelId = "model-" + std::to_string(i);
        m.id = m.providerId + "/" + m.apiModelId;
        // 7919 shares no factor with 2000, so each number from 0 to 1999 appears once but out of
        // order: i = 1 gives 1919, i = 2 gives 1838. The names therefore do not arrive already
        // sorted.
        m.displayName = std::string(vendors[i % 8]) + " Model " + std::to_string((i * 7919) % 2000);
        m.vendor = vendors[i % 8];
        m.family = "family" + std::to_string(i % 40);
        m.deployment = local ? "local" : "cloud";
        m.contextWindow = 128000;
        m.sortOrder = i % 30;
        m.tags = {"chat", "tools", "fast"};
        m.summary = {"Türkçe özet " + std::to_string(i), "English summary " + std::to_string(i)};
        if (local) {
            m.localSpecs = ZanthAILocalModelSpecs{};
            m.localSpecs->minRamGb = 8 + i % 24;
            // discoveries() builds its tags from multiples of five, the same numbers that get a
            // tag here.
            m.localSpecs->ollamaTag = "tag-" + std::to_string(i);
        } else {
            m.pricing = ZanthAIModelPricing{"USD", 0.1 * (i % 50), 0.4 * (i % 50), {}, {}, {}, {}, false};
        }
        models.push_back(std::move(m));
    }
    doc.setModels(std::move(models));
    return doc;
}

// Mixes the cases a row builder can meet. Two of three discoveries carry a tag from the catalog,
// such as "tag-20" for i = 4; the others, such as "unlisted-3", have a name that no model there
// uses.
std::vector<ZanthAIDiscoveredLocalModel> discoveries(const ZanthAIModelCatalogDocument& doc) {
    std::vector<ZanthAIDiscoveredLocalModel> found;
    for (int i = 0; i < 50; ++i) {
        ZanthAIDiscoveredLocalModel d;
        d.providerId = i % 2 ? "ollama" : "lmstudio";
        d.apiModelId = i % 3 ? "tag-" + std::to_string(i * 5) : "unlisted-" + std::to_string(i);
        d.id = d.providerId + "/" + d.apiModelId;
        d.displayName = d.apiModelId;
        d.sizeBytes = 4'000'000'000LL + i;
        // Every fourth discovery comes with its match already filled in. The highest index used is
        // 240, well within the 2,000 models.
        if (i % 4 == 0) d.catalogMatch = doc.models()[static_cast<std::size_t>(i * 5)];
        found.push_back(std::move(d));
    }
    return found;
}

}  // namespace

int main() {
    const ZanthAIModelCatalogDocument doc = catalog();
    const std::vector<ZanthAIDiscoveredLocalModel> found = discoveries(doc);
    // Read once outside the timed part, so both languages get the same value.
    const double ram = ZanthUnifiedCatalogBuilder::hostMemoryGB();
    for (ZanthLanguage language : {ZanthLanguage(ZanthLanguage::en), ZanthLanguage(ZanthLanguage::tr)}) {
        std::vector<double> times;
        std::size_t rows = 0;
        for (int round = 0; round < 31; ++round) {
            const auto start = Clock::now();
            // Only the row count is kept, so the time covers building the rows and freeing them
            // again.
            rows = ZanthUnifiedCatalogBuilder::buildRows(doc, found, language, ram).size();
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::printf("buildRows %s: %zu rows, median %.2f ms, worst %.2f ms (budget 16 ms)\n",
                    std::string(language.rawValue()).c_str(), rows, median(times),
                    *std::max_element(times.begin(), times.end()));
    }
    return 0;
}
