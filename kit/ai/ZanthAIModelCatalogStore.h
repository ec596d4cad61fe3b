#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kit/ai/ZanthAIModelCatalogDocument.h"
#include "kit/ai/ZanthAIModelRegistry.h"
#include "kit/platform/MainQueue.h"
#include "kit/platform/ObserverList.h"

namespace zanth {

// The main-thread face of the AI catalog. Its values are read and assigned on the main queue
// only; observers hear of each assignment (after it, on the main queue) with the property's name.
class ZanthAIModelCatalogStore : public std::enable_shared_from_this<ZanthAIModelCatalogStore> {
public:
    enum class Property { document, meta, discoveredLocalModels, isSyncing };

    struct Options {
        MainQueue* mainQueue = nullptr;  // MainQueue::shared() when none
        std::string ollamaBaseURL = "http://127.0.0.1:11434";
        std::string lmStudioBaseURL = "http://127.0.0.1:1234/v1";
    };

    // Reads the fallback document now; touches neither the cache nor the network.
    static std::shared_ptr<ZanthAIModelCatalogStore> create(std::shared_ptr<ZanthAIModelRegistry> registry,
                                                            Options options);
    static std::shared_ptr<ZanthAIModelCatalogStore> create(std::shared_ptr<ZanthAIModelRegistry> registry) {
        return create(std::move(registry), Options{});
    }
    // Over ZanthAIModelRegistry::shared(); create it on the main thread.
    static std::shared_ptr<ZanthAIModelCatalogStore> shared();
    // Stops and joins a running refresh.
    ~ZanthAIModelCatalogStore();
    ZanthAIModelCatalogStore(const ZanthAIModelCatalogStore&) = delete;
    ZanthAIModelCatalogStore& operator=(const ZanthAIModelCatalogStore&) = delete;

    const ZanthAIModelCatalogDocument& document() const { return document_; }
    const ZanthAIModelSyncMeta& meta() const { return meta_; }
    const std::vector<ZanthAIDiscoveredLocalModel>& discoveredLocalModels() const { return discovered_; }
    bool isSyncing() const { return isSyncing_; }

    ObserverList<Property>::Token subscribe(std::function<void(const Property&)> onChange) {
        return changed_.subscribe(std::move(onChange));
    }
    void unsubscribe(ObserverList<Property>::Token token) { changed_.unsubscribe(token); }

    // Main queue. Returns at once: false (and nothing happens) while a refresh runs. The registry
    // works on a worker thread; its results are assigned here as they come, `done` runs after the
    // last one.
    bool refresh(bool force, bool discoverLocal, std::function<void()> done = {});

private:
    ZanthAIModelCatalogStore(std::shared_ptr<ZanthAIModelRegistry> registry, Options options);
    void post(std::function<void(ZanthAIModelCatalogStore&)> work) const;
    void setDocumentAndMeta(ZanthAIModelCatalogDocument document, ZanthAIModelSyncMeta meta);

    std::shared_ptr<ZanthAIModelRegistry> registry_;
    Options options_;
    MainQueue& queue_;
    ZanthAIModelCatalogDocument document_;
    ZanthAIModelSyncMeta meta_;
    std::vector<ZanthAIDiscoveredLocalModel> discovered_;
    bool isSyncing_ = false;
    ObserverList<Property> changed_;
    std::jthread worker_;
};

}  // namespace zanth
