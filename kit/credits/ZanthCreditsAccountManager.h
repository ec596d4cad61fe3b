#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "kit/credits/ZanthCreditsRecords.h"
#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/MainQueue.h"

namespace zanth {

// Opens an outside address in the default browser; false when it could not.
using ZanthURLOpener = std::function<bool(const std::string& url)>;

// The credits gateway's client and the owner of the shared token file. Every operation blocks the
// calling thread (call it off the main thread) and takes a stop token that ends its request.
// One mutex guards the token file and is never held over a request.
class ZanthCreditsAccountManager {
public:
    struct Options {
        std::optional<std::filesystem::path> accountDirectory;
        std::optional<std::filesystem::path> legacySeoDirectory;
        std::optional<std::string> gatewayURLOverride;
        // Opens the connect page of a browser sign-in; desktop::openURL when empty.
        ZanthURLOpener urlOpener;
        // Replaces every route's time-out (tests); none: 8 to 15 s by route.
        std::optional<std::chrono::milliseconds> requestTimeout;
        // The loopback listener's limit for one request head to arrive.
        std::chrono::milliseconds callbackRequestTimeout{5000};
        // A browser sign-in that syncs the shared store runs this on the main queue and waits for
        // its `done`; empty: the process-wide store's refresh.
        std::function<void(std::function<void()> done)> refreshSharedStore;
        // That main queue; MainQueue::shared() when none.
        MainQueue* mainQueue = nullptr;
    };

    ZanthCreditsAccountManager();
    explicit ZanthCreditsAccountManager(Options options);
    ~ZanthCreditsAccountManager();
    ZanthCreditsAccountManager(const ZanthCreditsAccountManager&) = delete;
    ZanthCreditsAccountManager& operator=(const ZanthCreditsAccountManager&) = delete;

    // The process-wide manager (default locations, no override).
    static std::shared_ptr<ZanthCreditsAccountManager> shared();

    // --- Configuration (any thread) ---
    static std::string defaultGatewayURL();
    static std::string defaultPortalURL();
    static constexpr const char* gatewayURLDefaultsKey = "com.morrowvane.creditsGatewayURL";
    static constexpr const char* gatewayURLEnvironmentVariable = "MORROWVANE_API_URL";
    // The override, "MORROWVANE_API_URL", then the defaults key: the first not blank, trimmed and
    // without "/" at either end; else the built-in address.
    static std::string resolvedGatewayURL(const std::optional<std::string>& override);
    // "<app name>/<short version> Linux".
    static std::string currentAppHeader();
    static std::optional<std::string> topUpURL(std::string_view portalBase, ZanthLanguage language);
    static std::optional<std::string> budgetsURL(std::string_view portalBase, ZanthLanguage language);
    // Whether an address may carry a token or be opened: https with a host, or http to a loopback
    // address (127.0.0.0/8, [::1]).
    static bool isAllowedWebURL(std::string_view url);

    const std::filesystem::path& primaryAccountFile() const { return primaryAccountFile_; }
    const std::optional<std::filesystem::path>& legacySeoAccountFile() const { return legacySeoAccountFile_; }
    const std::optional<std::string>& gatewayURLOverride() const { return options_.gatewayURLOverride; }

    // --- Token file ---
    // The token for the current gateway, from the primary file, else the legacy one.
    std::optional<std::string> savedToken() const;
    // Stores the trimmed token (a blank one changes nothing) in the primary file and, when there is
    // one, in the legacy file, making their folders as needed: files 0600 in folders 0700. A failure
    // at one file does not stop the other; throws ZanthCreditsError signInFailed only when no file
    // could be written.
    void saveToken(std::string_view token);
    // Removes the current gateway's entry from both files. Throws ZanthCreditsError signInFailed
    // when a token can still be read afterwards.
    void clearLocalToken();

    // --- Gateway routes --- Throw ZanthCreditsError, TransferError or json::JsonReadError.
    ZanthDeviceSignInStart startDeviceSignIn(const std::string& clientName, std::stop_token stop = {});
    ZanthDevicePollResult pollDeviceSignIn(const std::string& deviceCode, std::stop_token stop = {});
    std::string redeemConnectCode(const std::string& code, const std::string& codeVerifier, std::stop_token stop = {});
    ZanthCreditAccountProfile fetchProfile(const std::optional<std::string>& tokenOverride = std::nullopt,
                                           std::stop_token stop = {});
    std::optional<ZanthAppBudgetStatus> saveAppBudget(const std::string& app, std::optional<double> dailyLimitCredits,
                                                      std::optional<double> monthlyLimitCredits,
                                                      std::optional<double> lowBalanceThresholdCredits,
                                                      const std::optional<std::string>& tokenOverride = std::nullopt,
                                                      std::stop_token stop = {});
    void deleteAppBudget(const std::string& app, const std::optional<std::string>& tokenOverride = std::nullopt,
                         std::stop_token stop = {});
    ZanthGatewayAIModelsResponse fetchAvailableAIProviders(
        const std::optional<std::string>& tokenOverride = std::nullopt, std::stop_token stop = {});
    // Best-effort logout at the gateway, then clearLocalToken(); throws only what that throws.
    void signOut(std::stop_token stop = {});

    // --- Browser sign-in ---
    // Binds the loopback listener, reports the connect page's address, opens it when asked (only
    // an https or loopback address) and waits for the callback; then redeems the code. With
    // `syncSharedStore` the shared store is refreshed on the main queue after the browser has its
    // page and before the call returns. Returns the token (already saved). A stop request ends
    // the wait with signInCancelled.
    std::string startOneClickSignIn(const std::string& portalBase, double timeoutSeconds, bool openBrowser,
                                    bool syncSharedStore,
                                    const std::function<void(const std::string&)>& onConnectURLReady,
                                    std::stop_token stop = {});

private:
    struct Reply;
    std::string tokenKey() const;
    std::string requireToken(const std::optional<std::string>& tokenOverride) const;
    std::string routeURL(std::string_view path) const;
    void refreshSharedStoreAndWait(std::stop_token stop) const;
    Reply send(const std::string& url, int method, std::chrono::milliseconds timeout,
               std::optional<std::string> jsonBody, const std::optional<std::string>& bearer,
               std::stop_token stop) const;
    void writeTokenEntry(const std::filesystem::path& file, const std::string& key,
                         const std::optional<std::string>& token) const;

    Options options_;
    std::filesystem::path primaryAccountFile_;
    std::optional<std::filesystem::path> legacySeoAccountFile_;
    mutable std::mutex tokenFileMutex_;
};

}  // namespace zanth
