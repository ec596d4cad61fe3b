#pragma once

#include <memory>

#include <QObject>

#include "kit/ai/ZanthAIModelCatalogStore.h"

namespace zanth {

// The catalog store's observer list as a Qt signal (the store notifies on its main queue).
class ZanthCatalogStoreObserver : public QObject {
    Q_OBJECT
public:
    explicit ZanthCatalogStoreObserver(std::shared_ptr<ZanthAIModelCatalogStore> store, QObject* parent = nullptr);
    ~ZanthCatalogStoreObserver() override;

    ZanthAIModelCatalogStore& store() const { return *store_; }

signals:
    void changed();

private:
    std::shared_ptr<ZanthAIModelCatalogStore> store_;
    ObserverList<ZanthAIModelCatalogStore::Property>::Token token_;
};

}  // namespace zanth
