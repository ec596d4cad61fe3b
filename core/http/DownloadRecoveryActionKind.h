/*
 * Describes a recovery step as a kind plus, for one kind, the address of a page. The factories set
 * both together, so a value built through them has an address only where it counts. The members
 * are public, however, so equality does not rely on that and compares addresses for that one kind
 * alone. The table at the end pairs the kinds with their texts for the generic enum code.
 */
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kit/platform/EnumText.h"

namespace fetchwell {

// A way out of a failed download that the advice offers. Only goToSourcePageAndRefresh carries
// a payload: the page to open, which may be unknown.
struct DownloadRecoveryActionKind {
    // A new kind also needs a row in the `EnumCases` table below, and the table's size raised with
    // it.
    enum class Kind {
        goToSourcePageAndRefresh,
        pasteFreshURL,
        retryWithBrowserCookies,
        installMediaEngine,
        updateMediaEngine,
        retryWithProxy,
        chooseDifferentFolder,
        simpleRetry,
    };

    // A default-constructed value is therefore a complete action that needs no address.
    Kind kind = Kind::simpleRetry;
    // Used by goToSourcePageAndRefresh only.
    std::optional<std::string> sourcePageURL{};

    static DownloadRecoveryActionKind goToSourcePageAndRefresh(std::optional<std::string> sourcePageURL) {
        return {Kind::goToSourcePageAndRefresh, std::move(sourcePageURL)};
    }
    static DownloadRecoveryActionKind pasteFreshURL() { return {Kind::pasteFreshURL, std::nullopt}; }
    static DownloadRecoveryActionKind retryWithBrowserCookies() {
        return {Kind::retryWithBrowserCookies, std::nullopt};
    }
    static DownloadRecoveryActionKind installMediaEngine() { return {Kind::installMediaEngine, std::nullopt}; }
    static DownloadRecoveryActionKind updateMediaEngine() { return {Kind::updateMediaEngine, std::nullopt}; }
    static DownloadRecoveryActionKind retryWithProxy() { return {Kind::retryWithProxy, std::nullopt}; }
    static DownloadRecoveryActionKind chooseDifferentFolder() { return {Kind::chooseDifferentFolder, std::nullopt}; }
    static DownloadRecoveryActionKind simpleRetry() { return {Kind::simpleRetry, std::nullopt}; }

    // The payload only counts for the case that has one.
    friend bool operator==(const DownloadRecoveryActionKind& a, const DownloadRecoveryActionKind& b) {
        // Two `simpleRetry` values with different addresses are equal; two
        // `goToSourcePageAndRefresh` values, one with an address and one without, are not.
        if (a.kind != b.kind) return false;
        return a.kind != Kind::goToSourcePageAndRefresh || a.sourcePageURL == b.sourcePageURL;
    }
};

}  // namespace fetchwell

template <>
struct zanth::EnumCases<fetchwell::DownloadRecoveryActionKind::Kind> {
    using E = fetchwell::DownloadRecoveryActionKind::Kind;
    // The size must match the rows: too many fail to compile, but one too few leaves a last entry
    // of the first kind with an empty text, without any error.
    static constexpr std::array<std::pair<E, std::string_view>, 8> values{{
        {E::goToSourcePageAndRefresh, "goToSourcePageAndRefresh"},
        {E::pasteFreshURL, "pasteFreshURL"},
        {E::retryWithBrowserCookies, "retryWithBrowserCookies"},
        {E::installMediaEngine, "installMediaEngine"},
        {E::updateMediaEngine, "updateMediaEngine"},
        {E::retryWithProxy, "retryWithProxy"},
        {E::chooseDifferentFolder, "chooseDifferentFolder"},
        {E::simpleRetry, "simpleRetry"},
    }};
};
