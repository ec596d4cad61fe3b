#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/EnumText.h"

namespace fetchwell {

// What happens when downloads or the queue finish. Pickers list
// zanth::allEnumCases<QueueCompletionAction>() in declaration order.
enum class QueueCompletionAction { none, autoExtractArchives, openInZanthPlay, sleepMac, quitApp };

// "Do Nothing", "Auto-Extract Archives (.zip/.tar)", ... with the Turkish texts.
std::string label(QueueCompletionAction action, zanth::ZanthLanguage language);

}  // namespace fetchwell

template <>
struct zanth::EnumCases<fetchwell::QueueCompletionAction> {
    using E = fetchwell::QueueCompletionAction;
    static constexpr std::array<std::pair<E, std::string_view>, 5> values{{
        {E::none, "none"},
        {E::autoExtractArchives, "autoExtractArchives"},
        {E::openInZanthPlay, "openInZanthPlay"},
        {E::sleepMac, "sleepMac"},
        {E::quitApp, "quitApp"},
    }};
};
