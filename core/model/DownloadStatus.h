#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "core/model/HashAlgorithm.h"
#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/EnumText.h"

namespace fetchwell {

// Where a task is in its life. zanth::allEnumCases<DownloadStatus>() lists them in order.
enum class DownloadStatus { queued, probing, downloading, paused, verifying, completed, failed, cancelled };

// probing, downloading, verifying.
constexpr bool isActive(DownloadStatus status) {
    return status == DownloadStatus::probing || status == DownloadStatus::downloading ||
           status == DownloadStatus::verifying;
}

// completed, failed, cancelled.
constexpr bool isTerminal(DownloadStatus status) {
    return status == DownloadStatus::completed || status == DownloadStatus::failed ||
           status == DownloadStatus::cancelled;
}

// The bilingual label. `verifying` names the algorithm being checked ("Verifying MD5"); pass the
// algorithm of the task's expected digest (DownloadTaskRecord::statusLabel does).
std::string label(DownloadStatus status, zanth::ZanthLanguage language,
                  HashAlgorithm algorithm = HashAlgorithm::sha256);

}  // namespace fetchwell

template <>
struct zanth::EnumCases<fetchwell::DownloadStatus> {
    using E = fetchwell::DownloadStatus;
    static constexpr std::array<std::pair<E, std::string_view>, 8> values{{
        {E::queued, "queued"},
        {E::probing, "probing"},
        {E::downloading, "downloading"},
        {E::paused, "paused"},
        {E::verifying, "verifying"},
        {E::completed, "completed"},
        {E::failed, "failed"},
        {E::cancelled, "cancelled"},
    }};
};
