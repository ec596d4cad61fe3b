/*
 * Turns each store notification into changed(), dropping which property it named; the shared
 * pointer keeps the store alive until the destructor has unsubscribed.
 */
#include "kit-ui/ai/ZanthCatalogStoreObserver.h"

namespace zanth {

ZanthCatalogStoreObserver::ZanthCatalogStoreObserver(std::shared_ptr<ZanthAIModelCatalogStore> store, QObject* parent)
    : QObject(parent), store_(std::move(store)) {
    token_ = store_->subscribe([this](const ZanthAIModelCatalogStore::Property&) { emit changed(); });
}

ZanthCatalogStoreObserver::~ZanthCatalogStoreObserver() { store_->unsubscribe(token_); }

}  // namespace zanth
