#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "kit/credits/ZanthCreditsAccountManager.h"
#include "kit/credits/ZanthCreditsRecords.h"
#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/MainQueue.h"
#include "kit/platform/ObserverList.h"

namespace zanth {

// The main-thread face of the credits account. Its state is read and changed on the main queue
// only; every operation returns at once, runs the manager's blocking calls on a worker thread and
// posts the outcome back. Observers hear of every change (on the main queue).
class ZanthCreditsAccountStore : public std::enable_shared_from_this<ZanthCreditsAccountStore> {
public:
    using Clock = std::chrono::system_clock;

    struct State {
        bool isSignedIn = false;
        std::optional<ZanthCreditAccountProfile> profile;
        std::vector<ZanthGatewayAIProvider> activeAIProviders;
        bool isRefreshing = false;
        bool isSigningIn = false;
        bool isSavingBudget = false;
        std::optional<std::string> pendingConnectURL;
        std::optional<ZanthDeviceSignInStart> pendingDeviceSignIn;
        std::optional<Clock::time_point> lastSyncedAt;
        std::optional<std::string> lastError;
    };

    struct Options {
        // Opens outside pages; desktop::openURL when empty. Only https or loopback addresses reach it.
        ZanthURLOpener urlOpener;
        // The device sign-in's clock and its sleep between polls (which answers false when stopped).
        std::function<Clock::time_point()> now;
        std::function<bool(std::chrono::seconds, std::stop_token)> sleep;
        double browserSignInTimeoutSeconds = 180;
        // MainQueue::shared() when none.
        MainQueue* mainQueue = nullptr;
    };

    static std::shared_ptr<ZanthCreditsAccountStore> create(std::shared_ptr<ZanthCreditsAccountManager> manager,
                                                            Options options);
    static std::shared_ptr<ZanthCreditsAccountStore> create(std::shared_ptr<ZanthCreditsAccountManager> manager) {
        return create(std::move(manager), Options{});
    }
    // The process-wide store over ZanthCreditsAccountManager::shared().
    static std::shared_ptr<ZanthCreditsAccountStore> shared();
    // Stops and joins every worker.
    ~ZanthCreditsAccountStore();
    ZanthCreditsAccountStore(const ZanthCreditsAccountStore&) = delete;
    ZanthCreditsAccountStore& operator=(const ZanthCreditsAccountStore&) = delete;

    const State& state() const { return state_; }
    ObserverList<>::Token subscribe(std::function<void()> onChange) { return changed_.subscribe(std::move(onChange)); }
    void unsubscribe(ObserverList<>::Token token) { changed_.unsubscribe(token); }

    // Derived, computed on every read.
    std::string currentAppName() const;
    std::optional<ZanthAppBudgetStatus> currentAppBudget() const;
    std::vector<ZanthBudgetWarning> budgetWarnings() const;
    ZanthCreditsHealthStatus healthStatus() const;
    bool hasWarningOrAlert() const;

    // A balance an AI answer reported. Ignored after a sign-out until the next sign-in.
    void applyLiveBillingBalance(std::optional<double> availableUSD, std::optional<double> creditsAvailable);
    // Re-reads the account; does nothing (and `done` runs at once) while one runs.
    void refresh(std::function<void()> done = {});
    void refreshIfStale(double maxAgeSeconds, std::function<void()> done = {});
    void saveAppBudget(const std::optional<std::string>& app, std::optional<double> dailyLimitCredits,
                       std::optional<double> monthlyLimitCredits, std::optional<double> lowBalanceThresholdCredits,
                       std::function<void(bool)> done = {});
    void deleteAppBudget(const std::optional<std::string>& app, std::function<void(bool)> done = {});
    void openTopUpPage(ZanthLanguage language);
    void openBudgetsPage(ZanthLanguage language);
    void signOut(std::function<void()> done = {});
    void cancelPendingSignIn();

    void startOneClickSignIn();
    void startDeviceSignIn();
    // The gateway checks the code before it is saved; a refused one changes no sign-in. `done` gets
    // whether the code was taken and the store is signed in after the refresh.
    void saveManualToken(const std::string& text, std::function<void(bool)> done = {});

    // How many workers are still running (tests wait for them).
    std::size_t runningWorkers() const;

private:
    struct Worker {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    struct RefreshOutcome;

    ZanthCreditsAccountStore(std::shared_ptr<ZanthCreditsAccountManager> manager, Options options);

    // Runs `work` on a new thread; returns its stop source.
    std::stop_source spawn(std::function<void(std::stop_token)> work);
    // A cap saved or deleted for `app` (else this application) on a worker, then a fresh refresh.
    using BudgetChange = std::function<void(ZanthCreditsAccountManager&, const std::string&, std::stop_token)>;
    void changeAppBudget(const std::optional<std::string>& app, BudgetChange change, std::function<void(bool)> done);
    // Runs `work` on the main queue while the store lives.
    void post(std::function<void(ZanthCreditsAccountStore&)> work) const;
    void changed() { changed_.notify(); }
    // A refresh that starts after the caller's change: joined to a running one as its follow-up.
    void requestFreshRefresh(std::function<void()> done);
    void startRefresh(std::vector<std::function<void()>> waiters);
    void finishRefresh(RefreshOutcome outcome, std::uint64_t generation, std::vector<std::function<void()>> waiters);
    void tokenChanged();
    void closeSignIn(std::uint64_t id, bool device);
    void signInFailed(std::uint64_t id, bool device, const std::exception_ptr& error, bool cancelled);
    void openOutside(const std::string& url) const;
    Clock::time_point now() const;
    std::string describe(const std::exception_ptr& error) const;

    std::shared_ptr<ZanthCreditsAccountManager> manager_;
    Options options_;
    MainQueue& queue_;
    State state_;
    ObserverList<> changed_;

    std::uint64_t generation_ = 0;
    bool liveBalanceBlocked_ = false;
    bool followUpRefresh_ = false;
    std::vector<std::function<void()>> followUpWaiters_;
    std::uint64_t activeSignInId_ = 0;
    std::uint64_t lastSignInId_ = 0;
    std::optional<std::stop_source> activeSignInStop_;

    mutable std::mutex workersMutex_;
    std::vector<Worker> workers_;
};

}  // namespace zanth
