#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kit/platform/EnumText.h"

namespace fetchwell {

struct DownloadProbeResult;

// Thrown by a direct run when its link turns out to belong to another engine (a stream manifest
// or a media page). It is a hand-over, not a failure: it deliberately does not derive from
// std::exception, so no `catch (const std::exception&)` that records errors can take it for one,
// and it has no message. Catch it by type, before the error handlers.
class DirectHTTPMediaUpgradeSignal {
public:
    enum class Kind { hlsManifest, dashManifest, htmlMediaPage };

    static DirectHTTPMediaUpgradeSignal hlsManifest(std::string finalURL) {
        return {Kind::hlsManifest, std::move(finalURL)};
    }
    static DirectHTTPMediaUpgradeSignal dashManifest(std::string finalURL) {
        return {Kind::dashManifest, std::move(finalURL)};
    }
    static DirectHTTPMediaUpgradeSignal htmlMediaPage(std::string finalURL) {
        return {Kind::htmlMediaPage, std::move(finalURL)};
    }

    Kind kind() const { return kind_; }
    // Where the probe ended after redirects, not the link the user entered.
    const std::string& finalURL() const { return finalURL_; }

    friend bool operator==(const DirectHTTPMediaUpgradeSignal&, const DirectHTTPMediaUpgradeSignal&) = default;

private:
    DirectHTTPMediaUpgradeSignal(Kind kind, std::string finalURL) : kind_(kind), finalURL_(std::move(finalURL)) {}

    Kind kind_;
    std::string finalURL_;
};

// HTML answers larger than this are documents, not media pages.
inline constexpr long long kMaximumMediaPageBytes = 10'000'000;

// Whether the probed answer is a stream manifest or (when allowed) a media page. Decided from
// the probe's media type, final host and size alone; makes no request and never throws.
// SegmentedDownloadEngine::detectMediaUpgradeSignal forwards here.
std::optional<DirectHTTPMediaUpgradeSignal> detectMediaUpgradeSignal(const DownloadProbeResult& probe,
                                                                     bool allowHTMLUpgrade);

}  // namespace fetchwell

template <>
struct zanth::EnumCases<fetchwell::DirectHTTPMediaUpgradeSignal::Kind> {
    using E = fetchwell::DirectHTTPMediaUpgradeSignal::Kind;
    static constexpr std::array<std::pair<E, std::string_view>, 3> values{{
        {E::hlsManifest, "hlsManifest"},
        {E::dashManifest, "dashManifest"},
        {E::htmlMediaPage, "htmlMediaPage"},
    }};
};
