#pragma once

#include <optional>
#include <string>

#include "core/http/DownloadRecoveryActionKind.h"

namespace fetchwell {

// A short diagnosis of a failed download with one or two recovery buttons; texts are already
// in the language asked for. secondaryActionLabel is present exactly when secondaryAction is.
struct DownloadErrorAdvice {
    std::string title{};
    std::string explanation{};
    DownloadRecoveryActionKind primaryAction{};
    std::string primaryActionLabel{};
    std::optional<DownloadRecoveryActionKind> secondaryAction{};
    std::optional<std::string> secondaryActionLabel{};

    friend bool operator==(const DownloadErrorAdvice&, const DownloadErrorAdvice&) = default;
};

}  // namespace fetchwell
