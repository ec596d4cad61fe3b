#include "core/bridge/BridgeWriteRoutes.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "core/coordinator/DownloadCoordinator.h"
#include "core/http/DestinationFolder.h"
#include "core/media/HLSDownloadEngine.h"
#include "core/model/DistinctLinks.h"
#include "core/model/DownloadError.h"
#include "core/model/DownloadQueueProfile.h"
#include "core/model/MediaQualityPreset.h"
#include "core/model/NetworkProxyConfig.h"
#include "core/model/SmartFolderRouter.h"
#include "kit/platform/EnumText.h"
#include "kit/platform/FolderWalk.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/XdgDirectories.h"

namespace fetchwell {

namespace json = zanth::json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view badRequest = "400 Bad Request";
constexpr std::string_view ok = "200 OK";

// An enqueue is answered once the state file holds what it added (requests waiting together share
// one write). When the state folder takes no writes the download still runs, from memory: the
// answer says so with "saved" false and a warning, as long as that lasts.
// Links that wait in a sheet run nothing yet: their warning says where they are instead.
void markSaved(json::Json& reply, bool saved, bool inSheet = false) {
    reply["saved"] = saved;
    if (saved) return;
    reply["warning"] = inSheet ? "Fetchwell cannot write its state folder, so these links are not saved to disk: they "
                                 "wait in the Bulk URL Link Grabber sheet and are kept in memory only until the state "
                                 "folder takes writes again"
                               : "Fetchwell cannot write its state folder, so this download is not saved to disk: it "
                                 "runs, but is lost if Fetchwell ends before the folder takes writes again";
}

std::string outOfRangeError(std::string_view key) { return std::string(key) + " is out of range"; }

std::string errorText(const std::exception& error) {
    if (const auto* own = dynamic_cast<const DownloadError*>(&error)) return own->errorDescription();
    return error.what();
}

std::optional<std::string> httpAddress(const std::optional<std::string>& trimmed) {
    if (!trimmed) return std::nullopt;
    if (trimmed->starts_with("http://") || trimmed->starts_with("https://")) return trimmed;
    return std::nullopt;
}

// --- POST /api/v1/enqueue, /api/v1/enqueue-receipt -----------------------------------------

// What the enqueues that carried a request token came to, for a sender whose answer was lost: it
// asks by its own token, so two senders of one link each learn their own task. The newest only.
class EnqueueReceipts {
public:
    void begin(const std::string& token) {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [&](const Entry& entry) { return entry.token == token; });
        if (entries_.size() >= kKept) entries_.pop_front();
        entries_.push_back(Entry{token, false, std::nullopt});
    }

    // `reply` none: the enqueue was refused and added nothing.
    void settle(const std::string& token, std::optional<json::Json> reply) {
        {
            std::lock_guard lock(mutex_);
            for (Entry& entry : entries_) {
                if (entry.token != token || entry.settled) continue;
                entry.settled = true;
                entry.reply = std::move(reply);
                break;
            }
        }
        changed_.notify_all();
    }

    // The answer of the enqueue that carried `token`, waiting for one under way; none for a token
    // not known, a refused enqueue, or one still under way after `patience`.
    std::optional<json::Json> await(const std::string& token, std::chrono::milliseconds patience) {
        std::unique_lock lock(mutex_);
        const auto find = [&] {
            return std::find_if(entries_.begin(), entries_.end(),
                                [&](const Entry& entry) { return entry.token == token; });
        };
        changed_.wait_for(lock, patience, [&] {
            const auto entry = find();
            return entry == entries_.end() || entry->settled;
        });
        const auto entry = find();
        if (entry == entries_.end() || !entry->settled) return std::nullopt;
        return entry->reply;
    }

private:
    static constexpr std::size_t kKept = 256;
    struct Entry {
        std::string token;
        bool settled = false;
        std::optional<json::Json> reply;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Entry> entries_;
};

// How long a receipt waits for an enqueue still under way.
constexpr auto receiptPatience = std::chrono::seconds(4);

// Settles a request's receipt on every way out of the route: a refusal as none.
class ReceiptOnExit {
public:
    ReceiptOnExit(EnqueueReceipts& receipts, const std::optional<std::string>& token)
        : receipts_(receipts), token_(token) {
        if (token_) receipts_.begin(*token_);
    }
    ~ReceiptOnExit() {
        if (token_) receipts_.settle(*token_, std::move(reply_));
    }
    ReceiptOnExit(const ReceiptOnExit&) = delete;
    ReceiptOnExit& operator=(const ReceiptOnExit&) = delete;
    void answered(const json::Json& reply) { reply_ = reply; }

private:
    EnqueueReceipts& receipts_;
    std::optional<std::string> token_;
    std::optional<json::Json> reply_;
};

DownloadSourceKind chooseKind(const std::optional<std::string>& hint, const std::string& url,
                              std::optional<MediaQualityPreset> quality) {
    const bool audio = quality && isAudioOnly(*quality);
    const bool hls = HLSDownloadEngine::isHLSURL(url);
    if (hint == "media" || hint == "mediaadapter") return DownloadSourceKind::mediaAdapter;
    if (hint == "hls" || hint == "hlsstream") {
        return audio ? DownloadSourceKind::mediaAdapter : DownloadSourceKind::hlsStream;
    }
    if (hint == "direct" || hint == "directhttp") {
        if (audio) return DownloadSourceKind::mediaAdapter;
        if (hls) return DownloadSourceKind::hlsStream;
        if (SmartFolderRouter::isDASHURL(url)) return DownloadSourceKind::mediaAdapter;
        return DownloadSourceKind::directHTTP;
    }
    if (hls) return audio ? DownloadSourceKind::mediaAdapter : DownloadSourceKind::hlsStream;
    if (SmartFolderRouter::looksLikeMediaPageURL(url)) return DownloadSourceKind::mediaAdapter;
    return DownloadSourceKind::directHTTP;
}

void handleEnqueue(const BridgeRequest& request, const BridgeResponder& responder, DownloadCoordinator& coordinator,
                   const BridgeWriteRouteHooks& hooks, EnqueueReceipts& receipts) {
    const BridgeEnqueueBody body = BridgeEnqueueBody::read(request.body);
    ReceiptOnExit receipt(receipts, body.requestToken);
    if (!body.url) return sendBridgeError(responder, badRequest, "Missing url");

    // Every refusal comes before the coordinator is asked, so a refused request adds nothing.
    const auto headers = body.page.forwarded();
    if (!headers) return sendBridgeError(responder, badRequest, bridgeHeaderValueError);

    FetchwellSettings settings = coordinator.currentSettings();

    std::optional<std::string> destination;
    if (body.baseDestinationDirectory) {
        BridgeDestinationCheck check = checkBridgeDestination(
            *body.baseDestinationDirectory, zanth::xdg::homeDirectory(), settings.defaultDownloadDirectory);
        if (!check.folder) return sendBridgeError(responder, badRequest, check.error);
        destination = std::move(check.folder);
    }

    std::optional<std::string> customName = body.fileName ? body.fileName : body.mediaTitle;
    if (customName) customName = SmartFolderRouter::sanitizeFileName(*customName);

    std::optional<std::string> hint;
    if (body.sourceKind) hint = zanth::text::lowercased(*body.sourceKind);
    const std::optional<MediaQualityPreset> quality = body.mediaQuality;

    const DownloadSourceKind kind = chooseKind(hint, *body.url, quality);
    const bool live = body.isLiveRecording;

    EnqueueDownloadRequest enqueue;
    enqueue.urlString = *body.url;
    enqueue.customFileName = customName;
    enqueue.baseDestinationDirectory = destination;
    enqueue.segmentCount = body.segmentCount;
    enqueue.expectedSHA256 = body.expectedSHA256;
    enqueue.sourceKind = live ? DownloadSourceKind::mediaAdapter : kind;
    enqueue.customHeaders = *headers;
    enqueue.origin = EnqueueOrigin::browserExtension;

    if (kind != DownloadSourceKind::directHTTP || live) {
        const bool mediaTool = kind == DownloadSourceKind::mediaAdapter;
        MediaDownloadOptions options;
        options.quality = quality.value_or(MediaQualityPreset::best);
        options.downloadSubtitles = body.downloadSubtitles.value_or(mediaTool && !live);
        options.subtitleLanguages = body.subtitleLanguages;
        options.embedThumbnail = mediaTool;
        options.useBrowserCookies = body.useBrowserCookies;
        options.cookieBrowser = settings.defaultCookieBrowser;
        options.customOutputTitle = body.customOutputTitle;
        options.sponsorBlockMode = settings.defaultSponsorBlockMode;
        options.embedMetadataAndChapters = true;
        if (live) {
            std::optional<std::int64_t> limit;
            if (body.liveMaxDurationSeconds && *body.liveMaxDurationSeconds >= 1) limit = body.liveMaxDurationSeconds;
            options.liveOptions = LiveStreamOptions(true, body.liveFromStart, limit);
        }
        options.embedSubtitlesInVideo = body.embedSubtitlesInVideo;
        options.generateBilingualSubtitles = body.generateBilingualSubtitles;
        enqueue.mediaOptions = std::move(options);
    }

    enqueue.thumbnailURLString = httpAddress(body.thumbnailUrl);
    const std::optional<std::string>& page = body.pageUrl ? body.pageUrl : body.page.referer;
    if (page) enqueue.sourcePageURLString = httpAddress(zanth::text::trimWhitespaceAndNewlines(*page));
    enqueue.proxyURLString = NetworkProxyConfig::validatedProxyURLString(body.proxyURLString);
    enqueue.speedLimitBytesPerSec = body.speedLimitBytesPerSec;

    enqueue.queueID = body.queueID;
    if (!enqueue.queueID && body.queueName) {
        settings = coordinator.currentSettings();
        for (const DownloadQueueProfile& queue : settings.queues) {
            if (zanth::text::namesMatch(queue.name, *body.queueName)) {
                enqueue.queueID = queue.id;
                break;
            }
        }
    }

    DownloadCoordinator::EnqueueResult added;
    try {
        added = coordinator.enqueue(enqueue);
    } catch (const std::exception& error) {
        return sendBridgeError(responder, badRequest, errorText(error));
    }
    const DownloadTaskRecord& record = added.record();
    if (hooks.onExternalEnqueue) hooks.onExternalEnqueue(record, added.saved, isChromeExtensionOrigin(request.origin));

    json::Json reply = json::Json::object();
    reply["ok"] = true;
    reply["id"] = record.id.uuidString();
    reply["fileName"] = record.fileName;
    reply["sourceKind"] = std::string(zanth::enumName(record.sourceKind));
    markSaved(reply, added.saved);
    receipt.answered(reply);
    responder.sendJSON(ok, reply);
}

void handleEnqueueReceipt(const BridgeRequest& request, const BridgeResponder& responder, EnqueueReceipts& receipts) {
    const std::optional<std::string> token = BridgeReceiptBody::read(request.body).requestToken;
    if (!token) return sendBridgeError(responder, badRequest, "Missing requestToken");
    std::optional<json::Json> reply = receipts.await(*token, receiptPatience);
    if (!reply) return sendBridgeError(responder, "404 Not Found", "No download was added for this requestToken");
    responder.sendJSON(ok, *reply);
}

// --- POST /api/v1/enqueue-batch -------------------------------------------------------------

void handleEnqueueBatch(const BridgeRequest& request, const BridgeResponder& responder,
                        DownloadCoordinator& coordinator, const BridgeWriteRouteHooks& hooks) {
    constexpr std::string_view missing = "Missing playlist items";
    const BridgePlaylistBatchBody body = BridgePlaylistBatchBody::read(request.body);
    if (!body.items || body.items->empty()) return sendBridgeError(responder, badRequest, missing);

    const auto headers = body.page.forwarded(false);
    if (!headers) return sendBridgeError(responder, badRequest, bridgeHeaderValueError);

    PlaylistBatchRequest batch;
    batch.playlistTitle = body.playlistTitle;

    std::int64_t position = 0;
    for (const BridgePlaylistItemBody& item : *body.items) {
        ++position;  // 1-based here: the item's default number
        if (!item.url) continue;
        if (item.index.outOfRange) return sendBridgeError(responder, badRequest, outOfRangeError("index"));
        PlaylistBatchEnqueueItem entry;
        entry.urlString = *item.url;
        entry.title = item.title.value_or("Video " + std::to_string(position));
        entry.playlistIndex = item.index.value.value_or(position);
        batch.items.push_back(std::move(entry));
    }

    const FetchwellSettings settings = coordinator.currentSettings();
    PlaylistBatchOptions& options = batch.options;
    options.quality = body.mediaQuality.value_or(MediaQualityPreset::p1080);
    options.downloadSubtitles = body.downloadSubtitles;
    options.subtitleLanguages = body.subtitleLanguages;
    options.embedThumbnail = true;
    options.useBrowserCookies = body.useBrowserCookies;
    options.cookieBrowser = settings.defaultCookieBrowser;
    options.sponsorBlockMode = settings.defaultSponsorBlockMode;
    options.numberedFilenamePrefix = body.numberedFilenamePrefix;
    options.createPlaylistSubfolder = body.createPlaylistSubfolder;
    options.baseDestinationDirectory = std::nullopt;
    batch.customHeaders = *headers;

    DownloadCoordinator::EnqueueResult added;
    try {
        added = coordinator.enqueue(batch);
    } catch (const std::exception& error) {
        return sendBridgeError(responder, badRequest, errorText(error));
    }
    const std::vector<DownloadTaskRecord> records = added.records();
    if (!records.empty() && hooks.onExternalEnqueue) {
        hooks.onExternalEnqueue(records.front(), added.saved, isChromeExtensionOrigin(request.origin));
    }

    json::Json reply = json::Json::object();
    reply["ok"] = true;
    reply["count"] = records.size();
    reply["playlistTitle"] = batch.playlistTitle;
    reply["subfolder"] = records.empty() ? std::string() : records.front().resolvedSubfolder.value_or("");
    markSaved(reply, added.saved);
    responder.sendJSON(ok, reply);
}

// --- POST /api/v1/bulk-grab -----------------------------------------------------------------

void handleBulkGrab(const BridgeRequest& request, const BridgeResponder& responder,
                    const BridgeWriteRouteHooks& hooks) {
    constexpr std::string_view missing = "Missing urls array";
    const BridgeBulkGrabBody body = BridgeBulkGrabBody::read(request.body);
    if (!body.urls) return sendBridgeError(responder, badRequest, missing);

    DistinctLinks kept;
    std::size_t looked = 0;
    for (const std::string& entry : *body.urls) {
        if (looked++ == bridgeBulkGrabLimit) break;
        std::string link;
        try {
            link = SmartFolderRouter::validateHTTPURL(entry);
        } catch (const std::exception&) {
            continue;
        }
        kept.add(std::move(link));
    }
    if (kept.empty()) return sendBridgeError(responder, badRequest, "No valid HTTP/HTTPS URLs");

    // Answered once the links are queued and saved or held on disk, as an enqueue is.
    auto told = [responder, count = kept.size()](std::vector<std::string> unsaved, bool inSheet) {
        json::Json reply = json::Json::object();
        reply["ok"] = true;
        reply["count"] = count;
        markSaved(reply, unsaved.empty(), inSheet);
        responder.sendJSON(ok, reply);
    };
    // Quitting cut their queuing short: accepted, and on disk, but not all queued yet. Not a
    // failure, which a sender would take as "send them again": they would be queued twice.
    auto keptForNextStart = [responder, count = kept.size()] {
        json::Json reply = json::Json::object();
        reply["ok"] = true;
        reply["count"] = count;
        reply["saved"] = true;
        reply["warning"] =
            "Fetchwell is quitting: these links are kept and queued when it starts again, so do not "
            "send them again";
        responder.sendJSON("202 Accepted", reply);
    };
    BridgeBulkGrabSettled settled(std::move(told), std::move(keptForNextStart));
    // Nobody to take them: none is kept.
    if (!hooks.onBulkGrab) return settled(kept.links(), false);
    hooks.onBulkGrab(kept.links(), std::move(settled));
}

// --- POST /api/v1/pause, /api/v1/resume -----------------------------------------------------

std::optional<zanth::ZanthUUID> taskIDOf(const BridgeRequest& request) { return BridgeTaskBody::read(request.body).id; }

void replyOK(const BridgeResponder& responder) {
    json::Json reply = json::Json::object();
    reply["ok"] = true;
    responder.sendJSON(ok, reply);
}

// --- where a destination folder lies --------------------------------------------------------

// "/a/b/" and "/a/b" are the same folder.
fs::path withoutTrailingSeparator(fs::path folder) {
    if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    return folder;
}

enum class PlaceAmongRoots { inside, belowHidden, outside };

// Inside a root with no hidden name below it wins; else below a hidden name of some root; else
// outside them all.
PlaceAmongRoots placeAmongRoots(const fs::path& folder, const std::vector<fs::path>& roots) {
    PlaceAmongRoots place = PlaceAmongRoots::outside;
    for (const fs::path& root : roots) {
        const fs::path relative = folder.lexically_relative(withoutTrailingSeparator(root.lexically_normal()));
        if (relative.empty() || *relative.begin() == "..") continue;
        const bool hidden = std::any_of(relative.begin(), relative.end(), [](const fs::path& part) {
            const std::string name = part.string();
            return name != "." && name.starts_with('.');
        });
        if (!hidden) return PlaceAmongRoots::inside;
        place = PlaceAmongRoots::belowHidden;
    }
    return place;
}

// Where a folder really is: the user's own links (and root's, as the run's folder walk follows
// them) resolved from their text, so a link whose target does not exist yet is judged where the
// folder will be made once it does. A name that is no folder yet, or another user's link (which
// the run does not follow, so it refuses the folder), is kept as spelled, and so is all below it
// until a ".." climbs back out. Links that lead round in a loop lead nowhere: nullopt.
std::optional<fs::path> whereFolderIs(const fs::path& spelled) {
    zanth::FolderWalk walk({.followsLink = DestinationFolder::isOwnLink, .keepsStuckNamesAsSpelled = true});
    if (walk.walk(spelled) != zanth::FolderWalk::Stop::none) return std::nullopt;
    return walk.path();
}

}  // namespace

BridgeDestinationCheck checkBridgeDestination(std::string_view requested, const fs::path& homeFolder,
                                              const fs::path& downloadFolder) {
    const std::string outside =
        "baseDestinationDirectory must be a folder inside your home folder or the download folder";
    const std::string hidden = "baseDestinationDirectory must not be or lie inside a hidden folder";
    // A NUL would make the checked path differ from the one used later.
    if (requested.find('\0') != std::string_view::npos) return {std::nullopt, outside};
    const fs::path path{std::string(requested)};
    if (!path.is_absolute()) return {std::nullopt, outside};

    // Kept as spelled: the run's folder walk follows the user's own links again and refuses anyone
    // else's, so nothing is stored resolved here.
    const fs::path given = withoutTrailingSeparator(path.lexically_normal());

    // The home folder is also matched as resolved: a working folder read back from the system
    // (zanthdl's relative folders) spells a linked home by where it leads. The download folder is
    // not, since its path may hold links that are not the user's.
    std::vector<fs::path> roots;
    for (const fs::path& root : {homeFolder, downloadFolder}) {
        if (!root.empty() && root.is_absolute()) roots.push_back(root);
    }
    if (!homeFolder.empty() && homeFolder.is_absolute()) {
        std::error_code ec;
        fs::path resolved = fs::weakly_canonical(homeFolder, ec);
        if (!ec && resolved != homeFolder) roots.push_back(std::move(resolved));
    }
    const PlaceAmongRoots spelled = placeAmongRoots(given, roots);
    if (spelled == PlaceAmongRoots::outside) return {std::nullopt, outside};
    if (spelled == PlaceAmongRoots::belowHidden) return {std::nullopt, hidden};

    // A hidden folder is judged again where the folder really is: the user's own link can lead a
    // visible name into ~/.config. Where a link leads out of both roots (another disk) it stays
    // followed, as the run follows it.
    const std::optional<fs::path> real = whereFolderIs(given);
    if (!real) return {std::nullopt, outside};
    std::vector<fs::path> realRoots;
    for (const fs::path& root : roots) realRoots.push_back(whereFolderIs(root).value_or(root));
    if (placeAmongRoots(*real, realRoots) == PlaceAmongRoots::belowHidden) return {std::nullopt, hidden};
    return {given.string(), {}};
}

void registerWriteRoutes(BridgeRouter& router, DownloadCoordinator& coordinator, BridgeWriteRouteHooks hooks) {
    auto shared = std::make_shared<const BridgeWriteRouteHooks>(std::move(hooks));
    DownloadCoordinator* target = &coordinator;
    auto receipts = std::make_shared<EnqueueReceipts>();
    router.add("POST", "/api/v1/enqueue",
               [target, shared, receipts](const BridgeRequest& request, BridgeResponder responder) {
                   handleEnqueue(request, responder, *target, *shared, *receipts);
               });
    router.add("POST", "/api/v1/enqueue-receipt", [receipts](const BridgeRequest& request, BridgeResponder responder) {
        handleEnqueueReceipt(request, responder, *receipts);
    });
    router.add("POST", "/api/v1/enqueue-batch",
               [target, shared](const BridgeRequest& request, BridgeResponder responder) {
                   handleEnqueueBatch(request, responder, *target, *shared);
               });
    router.add("POST", "/api/v1/bulk-grab", [shared](const BridgeRequest& request, BridgeResponder responder) {
        handleBulkGrab(request, responder, *shared);
    });
    router.add("POST", "/api/v1/pause", [target](const BridgeRequest& request, BridgeResponder responder) {
        auto id = taskIDOf(request);
        if (!id) return sendBridgeError(responder, badRequest, "Invalid task id");
        target->pause(*id);
        replyOK(responder);
    });
    router.add("POST", "/api/v1/resume", [target](const BridgeRequest& request, BridgeResponder responder) {
        auto id = taskIDOf(request);
        if (!id) return sendBridgeError(responder, badRequest, "Invalid task id");
        target->resume(*id);
        replyOK(responder);
    });
}

}  // namespace fetchwell
