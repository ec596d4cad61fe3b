/*
 * Keeps the catalog values that the main thread reads, and refreshes them through the registry on
 * a worker thread. A refresh runs in fixed steps: the current document, the synchronised one, then
 * local models if asked for. The worker touches no value itself; it posts each result to the main
 * queue, where it is assigned and observers are told. isSyncing_ admits one refresh at a time and
 * falls back to false in the last posted step.
 */
#include "kit/ai/ZanthAIModelCatalogStore.h"

#include "kit/net/HTTPClient.h"

namespace zanth {

std::shared_ptr<ZanthAIModelCatalogStore> ZanthAIModelCatalogStore::create(std::shared_ptr<ZanthAIModelRegistry> registry,
                                                                           Options options) {
    return std::shared_ptr<ZanthAIModelCatalogStore>(new ZanthAIModelCatalogStore(std::move(registry), std::move(options)));
}

std::shared_ptr<ZanthAIModelCatalogStore> ZanthAIModelCatalogStore::shared() {
    static const std::shared_ptr<ZanthAIModelCatalogStore> store = create(ZanthAIModelRegistry::shared());
    return store;
}

// The queue is picked from options_, not from the parameter, which has been moved from by then.
// Until the first refresh the document is the bundled fallback, and meta_ says so.
ZanthAIModelCatalogStore::ZanthAIModelCatalogStore(std::shared_ptr<ZanthAIModelRegistry> registry, Options options)
    : registry_(std::move(registry)), options_(std::move(options)),
      queue_(options_.mainQueue != nullptr ? *options_.mainQueue : MainQueue::shared()),
      document_(ZanthAIModelRegistry::loadBundledFallback()) {
    meta_.sourceUrl = ZanthAIModelRegistry::defaultCatalogURL();
    meta_.origin = ZanthAICatalogOrigin::bundled;
}

ZanthAIModelCatalogStore::~ZanthAIModelCatalogStore() {
    if (worker_.joinable()) {
        // The stop token reaches the sync and the discovery, so a running transfer can end early
        // instead of holding up the join.
        worker_.request_stop();
        if (worker_.get_id() != std::this_thread::get_id()) {
            worker_.join();
        } else {
            worker_.detach();  // the worker let go of the last reference itself
        }
    }
}

void ZanthAIModelCatalogStore::post(std::function<void(ZanthAIModelCatalogStore&)> work) const {
    // Queued work holds a weak reference: it neither keeps the store alive nor runs once the store
    // is gone.
    std::weak_ptr<const ZanthAIModelCatalogStore> weak = weak_from_this();
    queue_.post([weak, work = std::move(work)] {
        if (auto self = std::const_pointer_cast<ZanthAIModelCatalogStore>(weak.lock())) work(*self);
    });
}

void ZanthAIModelCatalogStore::setDocumentAndMeta(ZanthAIModelCatalogDocument document, ZanthAIModelSyncMeta meta) {
    document_ = std::move(document);
    // Observers hear of the document before the metadata is assigned; the two belong together from
    // the second notice on.
    changed_.notify(Property::document);
    meta_ = std::move(meta);
    changed_.notify(Property::meta);
}

bool ZanthAIModelCatalogStore::refresh(bool force, bool discoverLocal, std::function<void()> done) {
    if (isSyncing_) return false;
    isSyncing_ = true;
    changed_.notify(Property::isSyncing);
    // The previous worker has posted its last result already; only its thread is left to join.
    if (worker_.joinable()) worker_.join();
    std::weak_ptr<ZanthAIModelCatalogStore> weak = weak_from_this();
    // The worker owns copies of the options and a share of the registry, so it can finish its
    // calls even after the store has been released.
    worker_ = std::jthread([weak, registry = registry_, options = options_, force, discoverLocal,
                            done = std::move(done)](std::stop_token stop) mutable {
        auto post = [&weak](std::function<void(ZanthAIModelCatalogStore&)> work) {
            if (auto self = weak.lock()) self->post(std::move(work));
        };
        auto current = registry->loadCurrent();
        post([current = std::move(current)](ZanthAIModelCatalogStore& store) mutable {
            store.setDocumentAndMeta(std::move(current.document), std::move(current.meta));
        });
        auto synced = registry->syncIfNeeded(force, stop);
        post([synced = std::move(synced)](ZanthAIModelCatalogStore& store) mutable {
            store.setDocumentAndMeta(std::move(synced.document), std::move(synced.meta));
        });
        if (discoverLocal) {
            auto found = registry->discoverLocalModels(options.ollamaBaseURL, options.lmStudioBaseURL, stop);
            post([found = std::move(found)](ZanthAIModelCatalogStore& store) mutable {
                store.discovered_ = std::move(found);
                store.changed_.notify(Property::discoveredLocalModels);
            });
        }
        // The flag falls before done runs, so done may start the next refresh. If the store has
        // gone by then, done is not called.
        post([done = std::move(done)](ZanthAIModelCatalogStore& store) {
            store.isSyncing_ = false;
            store.changed_.notify(Property::isSyncing);
            if (done) done();
        });
        releaseTransferThreadState();
    });
    return true;
}

}  // namespace zanth
