#include "app/views/downloads/ThumbnailMemoryCache.h"

namespace fetchwell {

ThumbnailMemoryCache& ThumbnailMemoryCache::shared() {
    static ThumbnailMemoryCache* cache = new ThumbnailMemoryCache();  // kept for the whole process
    return *cache;
}

}  // namespace fetchwell
