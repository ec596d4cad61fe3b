#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/http/DownloadErrorAdvice.h"
#include "core/model/DownloadTaskRecord.h"
#include "kit/localization/ZanthLanguage.h"

namespace fetchwell {

// Turns a failed task's error text and recent log lines into recovery advice. Stateless.
struct DownloadErrorAdvisor {
    // Only this many of the newest log lines are looked at, and none logged before the run that
    // failed last.
    static constexpr std::size_t kEvidenceLogLines = 12;

    // `logs` oldest first. Never throws; without any evidence the advice is "Transfer Interrupted".
    static DownloadErrorAdvice diagnose(const DownloadTaskRecord& task, const std::vector<std::string>& logs,
                                        bool ytDlpAvailable, zanth::ZanthLanguage language);

    // The page where a fresh link can be had: the stored source page, else the "Referer" header,
    // else the media page itself (media-tool tasks) or the link's scheme and host.
    static std::optional<std::string> resolvedSourcePageURL(const DownloadTaskRecord& task);

    // Whether the evidence says the proxy the task went through did not answer, and whether it
    // names `proxyURLString`'s host and port as the one that did not (the transfer library says
    // "host port N").
    static bool reportsUnreachableProxy(const DownloadTaskRecord& task, const std::vector<std::string>& logs);
    static bool namesUnreachableProxy(const DownloadTaskRecord& task, const std::vector<std::string>& logs,
                                      const std::string& proxyURLString);

    // What a failed read of a page by the media tool (a media probe, a playlist scan) tells the
    // user: where its message shows that the site was never reached, that advice's title and
    // explanation, the words a failed download gets for it; else the error's own description.
    static std::string pageReadFailureText(const std::exception_ptr& error, zanth::ZanthLanguage language);
};

}  // namespace fetchwell
