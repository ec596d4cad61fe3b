#pragma once

#include <QCache>
#include <QImage>
#include <QString>

namespace fetchwell {

// The decoded thumbnails of the process, at most 120, keyed by task id, final file and
// thumbnail address (so a task whose file arrives gets a new entry). Main thread only; entries
// leave only when the cache makes room.
class ThumbnailMemoryCache {
public:
    static constexpr int capacity = 120;

    static ThumbnailMemoryCache& shared();

    // Null when absent; valid until the next insert.
    const QImage* image(const QString& key) const { return cache_.object(key); }
    void insert(const QString& key, QImage image) { cache_.insert(key, new QImage(std::move(image)), 1); }
    int count() const { return static_cast<int>(cache_.count()); }
    bool contains(const QString& key) const { return cache_.contains(key); }
    // For tests.
    void clear() { cache_.clear(); }

private:
    ThumbnailMemoryCache() : cache_(capacity) {}
    QCache<QString, QImage> cache_;
};

}  // namespace fetchwell
