// A task's own speed cap and live stop, and the queues.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "app/viewmodel/FetchwellQueueCommands.h"
#include "app/viewmodel/FetchwellSettingsEditor.h"
#include "app/viewmodel/FetchwellViewModelWork.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/SingleLineText.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace {

// Up to two decimals, trailing zeros dropped; a cap too small to show that way keeps every digit
// down to the byte so it never reads as zero.
std::string formatMegabytesPerSecond(std::int64_t bytesPerSec) {
    // A megabyte is 1,000,000 bytes here, as in setTaskSpeedLimit, so a cap reads back in the unit
    // it was entered in.
    const double megabytes = static_cast<double>(bytesPerSec) / 1'000'000.0;
    auto trimmed = [](std::string text) {
        // Zeros are dropped only after a decimal point; without this check "100" would shrink to
        // "1".
        if (text.find('.') != std::string::npos) {
            while (!text.empty() && text.back() == '0') text.pop_back();
            // "3.00" loses its zeros and becomes "3.", so the bare point goes too.
            if (!text.empty() && text.back() == '.') text.pop_back();
        }
        return text;
    };
    std::string text = trimmed(zanth::number::formatFixed(megabytes, 2));
    // 1,200 bytes is 0.0012 MB: two decimals give "0.00" and then "0", six give "0.001200" and
    // then "0.0012". Six decimals suffice, since one byte is 0.000001 MB.
    if (text == "0") text = trimmed(zanth::number::formatFixed(megabytes, 6));
    return text;
}

}  // namespace

FetchwellQueueCommands::FetchwellQueueCommands(FetchwellViewModel& viewModel)
    : FetchwellViewModelPart(viewModel), coordinator_(viewModel.coordinator()), settings_(viewModel.settings()) {}

// --- Per-task cap and live stop -----------------------------------------------------------------

void FetchwellQueueCommands::setTaskSpeedLimit(const TaskID& taskID, std::optional<double> megabytesPerSecond) {
    // Not a number, endless or beyond a 64-bit byte rate: refused, the cap stays as it is.
    if (megabytesPerSecond && !std::isfinite(*megabytesPerSecond)) return;
    // Stays empty for a missing, zero or negative value, which removes the cap.
    std::optional<std::int64_t> bytesPerSec;
    if (megabytesPerSecond && *megabytesPerSecond > 0) {
        // Fractions of a byte are cut off: 1.5 becomes 1,500,000, while 0.0000005 becomes 0 and so
        // no cap.
        const double bytes = std::trunc(*megabytesPerSecond * 1'000'000.0);
        // A finite input can still overflow to infinity when multiplied. The bound is 2^63, one
        // above the largest 64-bit value and exact as a double; casting anything that large would
        // be undefined behaviour.
        if (!std::isfinite(bytes) || bytes >= 9'223'372'036'854'775'808.0) return;
        // A cap that truncates to zero bytes is no cap: the coordinator clears it, and so says the toast.
        if (bytes >= 1) bytesPerSec = static_cast<std::int64_t>(bytes);
    }

    // The values are captured by copy because the work outlives this call, and the toast comes
    // only after the coordinator has been told.
    runOffMain([this, taskID, bytesPerSec] { coordinator_.setTaskSpeedLimit(taskID, bytesPerSec); },
               [this, bytesPerSec] {
                   if (bytesPerSec) {
                       // The number comes from the bytes actually set, not from the input:
                       // 1.23456789 is set as 1,234,567 bytes and shown as 1.23.
                       const std::string number = formatMegabytesPerSecond(*bytesPerSec);
                       showToast(t("Task speed limit set to " + number + " MB/s",
                                   "Görev hız sınırı " + number + " MB/s olarak ayarlandı"),
                                 false);
                   } else {
                       showToast(t("Task speed limit removed", "Görev hız sınırı kaldırıldı"), false);
                   }
               });
}

void FetchwellQueueCommands::stopAndFinalizeLiveRecording(const TaskID& taskID) {
    runOffMain(
        [this, taskID] {
            // When the coordinator reports that it signalled nothing, the task is paused instead,
            // so the request still has an effect.
            const bool signalled = coordinator_.stopAndFinalizeLiveRecording(taskID);
            if (!signalled) coordinator_.pause(taskID);
            return signalled;
        },
        [this](bool signalled) {
            // After the fallback pause nothing is being finalized, so the toast would be untrue.
            if (!signalled) return;
            showToast(t("Finalizing live recording into a playable video…",
                        "Canlı yayın kaydı oynatılabilir video olarak sonlandırılıyor…"),
                      false);
        });
}

// --- Queues ------------------------------------------------------------------------------------

void FetchwellQueueCommands::toggleQueuePause(const TaskID& queueID) {
    // Pending settings are read here, before the work is handed over, and travel with it as a
    // copy. They are applied ahead of the toggle so that the coordinator acts on the latest queue
    // list.
    runOffMain(
        [this, queueID, pending = settingsEditor().pendingSettings()] {
            if (pending) applyPendingSettings(coordinator_, *pending);
            coordinator_.toggleQueuePause(queueID);
        },
        [] {});
}

void FetchwellQueueCommands::moveTask(const TaskID& taskID, const TaskID& queueID) {
    runOffMain(
        [this, taskID, queueID, pending = settingsEditor().pendingSettings()] {
            // The target queue may exist only in the pending settings, so they have to reach the
            // coordinator before the move looks for its id.
            if (pending) applyPendingSettings(coordinator_, *pending);
            const bool moved = coordinator_.moveTask(taskID, queueID);
            // The profile is copied out along with the result, so the completion handler can name
            // the queue without asking the coordinator again.
            std::optional<DownloadQueueProfile> queue;
            for (const auto& profile : coordinator_.currentSettings().queues) {
                if (profile.id == queueID) queue = profile;
            }
            return std::make_pair(moved, queue);
        },
        [this](std::pair<bool, std::optional<DownloadQueueProfile>> outcome) {
            const auto& [moved, queue] = outcome;
            // A missing queue is checked first because it is an error to report, whatever the move
            // returned.
            if (!queue) {
                showToast(t("Queue not found.", "Kuyruk bulunamadı."), true);
                return;
            }
            // The queue exists, so only an unknown task leaves nothing moved: nothing to report.
            if (!moved) return;
            const std::string name = queue->displayName(viewModel_.language());
            showToast(t("Moved to queue: " + name, "Kuyruğa taşındı: " + name), false);
        });
}

void FetchwellQueueCommands::addQueueProfile(const std::string& name, int maxConcurrent, std::int64_t speedLimitMBps,
                                             QueueColorToken color) {
    // The name is reduced to a single line before trimming; one that is then empty creates no
    // queue and shows no toast.
    const std::string trimmed = zanth::text::trimWhitespaceAndNewlines(zanth::text::singleLineDisplayText(name));
    if (trimmed.empty()) return;
    std::optional<std::int64_t> cap;
    if (speedLimitMBps >= 1) {
        // The limit is clamped to 9,223,372,036,854 MB so that the multiplication below cannot
        // overflow. A limit of 5 gives 5,000,000 bytes, and anything below 1 leaves the queue
        // uncapped.
        constexpr std::int64_t maxMegabytes = std::numeric_limits<std::int64_t>::max() / 1'000'000;
        cap = std::min(speedLimitMBps, maxMegabytes) * 1'000'000;
    }
    FetchwellSettings copy = settings_;
    // Names are not compared with existing ones; the random id is what tells two queues of the
    // same name apart.
    copy.queues.push_back(DownloadQueueProfile::make(zanth::ZanthUUID::random(), trimmed, maxConcurrent, cap, false,
                                                     std::nullopt, color));
    saveSettings(std::move(copy));
    showToast(t("Queue created: " + trimmed, "Kuyruk oluşturuldu: " + trimmed), false);
}

void FetchwellQueueCommands::deleteQueueProfile(const TaskID& id) {
    // The main queue cannot be deleted, so a request for it ends before any setting is touched.
    if (id == DownloadQueueProfile::mainQueueID()) return;
    FetchwellSettings copy = settings_;
    // An id that matches no queue erases nothing, and the unchanged copy is still saved.
    std::erase_if(copy.queues, [&](const DownloadQueueProfile& profile) { return profile.id == id; });
    // If the sidebar is showing the queue being deleted, it switches to all downloads before the
    // save, so the selection does not point at a queue that is gone.
    if (viewModel_.selectedFilter() == FetchSidebarFilter::queue(id)) {
        setSelectedFilter(FetchSidebarFilter::all());
    }
    saveSettings(std::move(copy));
}

}  // namespace fetchwell
