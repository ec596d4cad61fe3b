#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "core/bridge/BridgeRouter.h"
#include "core/media/MediaAdapterService.h"
#include "core/media/StreamManifestInfo.h"
#include "core/media/StreamManifestInspector.h"
#include "core/model/MediaMetadataInfo.h"
#include "core/model/PlaylistMetadataInfo.h"
#include "core/model/FetchwellSettings.h"

// POST probe, probe-playlist and inspect-stream, with a time-limited cache of successful answers
// per route. Extractor and inspector runs happen outside the cache lock.
namespace fetchwell {

class BridgeProbeRoutes {
public:
    using Clock = std::chrono::system_clock;

    static constexpr std::chrono::seconds probeTTL{600};
    static constexpr std::chrono::seconds playlistTTL{600};
    static constexpr std::chrono::seconds manifestTTL{300};

    struct Options {
        MediaAdapterService mediaAdapter;
        StreamManifestInspector inspector{};
        // The probes go through the user's proxy from these settings; empty: direct.
        std::function<FetchwellSettings()> settings{};
        // Empty: the system clock.
        std::function<Clock::time_point()> now{};
    };

    explicit BridgeProbeRoutes(Options options);
    BridgeProbeRoutes(const BridgeProbeRoutes&) = delete;
    BridgeProbeRoutes& operator=(const BridgeProbeRoutes&) = delete;

    // The handlers refer to this object, which must outlive the router's use.
    void registerOn(BridgeRouter& router);

    void probe(const BridgeRequest& request, const BridgeResponder& responder);
    void probePlaylist(const BridgeRequest& request, const BridgeResponder& responder);
    void inspectStream(const BridgeRequest& request, const BridgeResponder& responder);

    // Entries held now, fresh or not yet swept.
    struct CacheSizes {
        std::size_t probe = 0;
        std::size_t playlist = 0;
        std::size_t manifest = 0;
    };
    CacheSizes cacheSizes() const;

private:
    template <typename Value>
    struct Entry {
        Value value;
        Clock::time_point cachedAt;
    };
    template <typename Value>
    using Cache = std::map<std::string, Entry<Value>>;

    Clock::time_point now() const;
    std::optional<std::string> proxyURLString() const;

    template <typename Value>
    std::optional<Value> lookup(Cache<Value>& cache, const std::string& key, std::chrono::seconds ttl);
    template <typename Value>
    void store(Cache<Value>& cache, const std::string& key, Value value, std::chrono::seconds ttl);

    Options options_;
    mutable std::mutex lock_;
    Cache<MediaMetadataInfo> probeCache_;
    Cache<PlaylistMetadataInfo> playlistProbeCache_;
    Cache<StreamManifestInfo> manifestCache_;
};

}  // namespace fetchwell
