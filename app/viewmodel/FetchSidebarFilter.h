#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "kit/platform/ZanthUUID.h"

namespace fetchwell {

// The main window's sidebar selection: a subset of the task list, or a section that replaces it.
struct FetchSidebarFilter {
    enum class Kind {
        all,
        active,
        completed,
        media,
        playlists,
        pausedOrFailed,
        queue,
        subscriptions,
        smartRules,
        settings
    };

    Kind kind = Kind::all;
    // Only for `queue`.
    std::optional<zanth::ZanthUUID> queueID{};

    static FetchSidebarFilter all() { return {}; }
    static FetchSidebarFilter of(Kind kind) { return FetchSidebarFilter{kind, std::nullopt}; }
    static FetchSidebarFilter queue(const zanth::ZanthUUID& id) { return FetchSidebarFilter{Kind::queue, id}; }

    // Subscriptions, smart rules and settings replace the list instead of filtering it.
    bool isSection() const { return kind == Kind::subscriptions || kind == Kind::smartRules || kind == Kind::settings; }

    friend bool operator==(const FetchSidebarFilter& a, const FetchSidebarFilter& b) {
        if (a.kind != b.kind) return false;
        return a.kind != Kind::queue || a.queueID == b.queueID;
    }
};

}  // namespace fetchwell

template <>
struct std::hash<fetchwell::FetchSidebarFilter> {
    std::size_t operator()(const fetchwell::FetchSidebarFilter& filter) const noexcept {
        const std::size_t position = static_cast<std::size_t>(filter.kind);
        if (filter.kind != fetchwell::FetchSidebarFilter::Kind::queue || !filter.queueID) return position;
        return position * 1'000'003u ^ std::hash<zanth::ZanthUUID>{}(*filter.queueID);
    }
};
