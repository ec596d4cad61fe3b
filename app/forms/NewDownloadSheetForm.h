#pragma once

// What the New Download sheet decides, without widgets: the form it edits, the mode a link
// implies, when Probe and Start are enabled, the smart-folder preview and the request Start sends.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/coordinator/BulkURLParser.h"
#include "core/coordinator/DownloadCoordinator.h"
#include "core/http/CurlTransfer.h"
#include "core/media/MediaClipRangeParser.h"
#include "core/model/DownloadSourceKind.h"
#include "core/model/FetchwellSettings.h"
#include "core/model/MediaDownloadOptions.h"
#include "core/model/MediaMetadataInfo.h"
#include "core/model/WholeLink.h"
#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/ZanthUUID.h"

namespace fetchwell {

struct NewDownloadFormState {
    std::string urlInput;
    std::string customFileName;
    std::string destinationDirectory;
    DownloadSourceKind sourceKind = DownloadSourceKind::directHTTP;
    int segmentCount = 8;
    std::string expectedSHA256;
    MediaDownloadOptions mediaOptions;
    bool isProbingMedia = false;
    std::optional<MediaMetadataInfo> probedMetadata;
    // The trimmed link the result above belongs to.
    std::string probedURL;
    std::optional<std::string> probeError;
    std::string clipStartInput;
    std::string clipEndInput;
    bool isLiveRecording = false;
    bool liveFromStart = false;
    int liveMaxMinutes = 0;
    bool showAdvancedAuthProxy = false;
    std::string basicAuthUsername;
    std::string basicAuthPassword;
    std::string customHeadersText;
    std::string overrideProxyURL;
    int taskSpeedLimitMBps = 0;
    zanth::ZanthUUID selectedQueueID;
    // The form as it opened, to tell what was typed since.
    std::shared_ptr<const NewDownloadFormState> opening;

    // The form of one opening: starting values from the settings of this moment, then the mode
    // the initial link (as given, untrimmed) implies.
    static NewDownloadFormState make(const std::string& initialURL, const FetchwellSettings& settings);

    // An edit of the link: a live page or media page turns media mode on (and live recording for
    // a live page); nothing ever switches back by itself.
    void editURL(std::string text);
    // A link that arrives while the sheet is open: it replaces the typed one, and the mode is
    // the one this link would have opened the sheet in.
    void takeArrivedURL(std::string url);
    // A mode pill. Direct turns live recording off: a live recording cannot be a direct file.
    void chooseMode(DownloadSourceKind kind);

    void probeStarted();
    // `url` is the link as it was when the probe started.
    void probeSucceeded(const std::string& url, MediaMetadataInfo info);
    void probeFailed(std::string message);

    bool probeEnabled(bool ytDlpAvailable) const;
    ClipRangeValidation clipValidation(zanth::ZanthLanguage language) const;
    // A proxy typed and not acceptable: the task would silently go without one.
    bool proxyOverrideInvalid() const;
    // A custom header line that would not be sent (no colon, no name or no value): the task would
    // silently go without it.
    bool customHeadersInvalid() const;
    bool startEnabled(zanth::ZanthLanguage language) const;
    // The links the link field holds, in order. Start takes the first with the sheet's options
    // and hands the others to Bulk Import.
    std::vector<BulkParsedLink> fieldLinks() const;
    // What Start does with several links, said under the field; none for fewer.
    std::optional<std::string> severalLinksNote(zanth::ZanthLanguage language) const;
    // The links after the first, one a line, each with the digest its line gave.
    std::string otherLinksText() const;
    // Something typed besides the link (a name, a digest, sign-in, headers, a proxy, a cap, a
    // queue, a folder, media options): a sheet giving way to Bulk Import would lose it.
    bool holdsTypedOptions() const;
    // Why the download cannot take the link as it stands; none when it can. Start keeps the
    // sheet open on such a link, so nothing typed is lost to a toast.
    std::optional<std::string> linkProblem(zanth::ZanthLanguage language) const;
    // The subfolder smart folders would route the download into; none without one.
    std::optional<std::string> previewSmartSubfolder(const FetchwellSettings& settings) const;
    // The one request Start hands to the view model.
    EnqueueDownloadRequest request() const;
    // The GET for the probed still of the link on show: an http(s) still only, through the proxy
    // override, else the settings' proxy; none while the override is unusable (it would go
    // around the proxy the user asked for).
    std::optional<HTTPRequest> thumbnailRequest(const FetchwellSettings& settings) const;

private:
    // The link Start downloads, with the checksum given after it: the field as typed, or its first
    // link when it holds several.
    GivenLink startLink() const;
};

// Speed caps offered for one task, in MB/s; 0 is none.
inline constexpr int kNewDownloadSpeedCaps[] = {0, 1, 2, 5, 10, 25};
// Parallel segments offered in direct mode.
inline constexpr int kNewDownloadSegmentOptions[] = {1, 4, 8, 16, 24, 32};

// The probed still's bytes: a 2xx body of at most `limit` bytes, else none (also on any failure).
inline constexpr std::size_t kProbeThumbnailLimit = 4'000'000;
std::optional<std::string> fetchProbeThumbnail(const HTTPRequest& get, std::stop_token stop,
                                               std::size_t limit = kProbeThumbnailLimit);

// Only these headers reach the media tool; the rest, credentials above all, would end up on its
// command line.
bool isMediaToolHeader(std::string_view name);

// The typed header lines and the Basic credentials as sent: the credentials replace any
// Authorization line whatever its letter case.
std::map<std::string, std::string> newDownloadHeaders(std::string_view headerLines, std::string_view username,
                                                      std::string_view password);

// The probed video heights for the probe card: the first four as stored, "1080p, 720p"; empty
// for none.
std::string probedHeightsText(const std::vector<std::int64_t>& heights);

}  // namespace fetchwell
