/*
 * Keeps an app's view of its credits account (sign-in, profile, providers, last error) and runs
 * the slow work that changes it. A public method updates `state_` and calls `changed()`, then
 * hands blocking manager calls to a worker thread, which sends its result back to the main queue
 * through `post()`. `state_` has no lock, so the methods that use it must be called on that
 * queue's thread. Refreshes carry a generation and sign-ins an id; a late answer with an old
 * number leaves the newer state alone. After a token change, `tokenChanged()` must come before
 * `requestFreshRefresh()`, or the new refresh would count as stale.
 */
#include "kit/credits/ZanthCreditsAccountStore.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>

#include "kit/cloud/ZanthFeedbackService.h"
#include "kit/localization/ZanthText.h"
#include "kit/net/TransferError.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/ZanthBundle.h"
#include "kit/process/DesktopOpen.h"

namespace zanth {

namespace {

// Nobody notifies the condition variable and the predicate stays false, so the wait ends only when
// the interval has passed or a stop is requested. `wait_for` then returns false in both cases; the
// stop flag alone decides the result, true meaning the whole interval was slept.
bool sleepUnlessStopped(std::chrono::seconds interval, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, stop, interval, [] { return false; }) && !stop.stop_requested();
}

// A century: longer than any device code lives.
constexpr std::int64_t kLongestPollSeconds = std::int64_t{100} * 365 * 24 * 60 * 60;

// Rounds to the nearest integer, halves away from zero, and clamps, because casting a double
// outside the int64 range is undefined. The upper test uses 2^63 with >= since the largest int64
// has no exact double. An infinity is clamped too, but NaN passes both tests, so callers must
// filter it out first, as `applyLiveBillingBalance` does with `finite()`.
std::int64_t roundedMicros(double value) {
    const double r = std::round(value);
    if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (r < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

// Turns NaN and the infinities into "no value", so callers need to test only for presence.
std::optional<double> finite(std::optional<double> v) { return v && std::isfinite(*v) ? v : std::nullopt; }

// An `exception_ptr` can be examined only by rethrowing it. The pointer must not be null. Both the
// manager's own cancellation and one from the transfer layer count.
bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ZanthCreditsError& e) {
        return e.kind() == ZanthCreditsError::Kind::signInCancelled;
    } catch (const TransferError& e) {
        return e.kind() == TransferError::Kind::cancelled;
    } catch (...) {
        return false;
    }
}

// A plain function, so its address can be handed to `failWith` in the device sign-in, which calls
// it on the main queue.
std::string expiredText() { return zanthText("Device approval code expired.", "Onay kodunun süresi doldu."); }

}  // namespace

// What a refresh worker hands to `finishRefresh`. No token and no error means signed out; no token
// with an error means the token could not be read. `providers` stays empty when only the model
// list failed.
struct ZanthCreditsAccountStore::RefreshOutcome {
    bool hadToken = false;
    std::optional<ZanthCreditAccountProfile> profile;
    std::optional<std::vector<ZanthGatewayAIProvider>> providers;
    std::exception_ptr error;
};

// The queue is picked from the member `options_`, as the parameter has already been moved from;
// `options_` must therefore be declared before `queue_`.
ZanthCreditsAccountStore::ZanthCreditsAccountStore(std::shared_ptr<ZanthCreditsAccountManager> manager, Options options)
    : manager_(std::move(manager)),
      options_(std::move(options)),
      queue_(options_.mainQueue ? *options_.mainQueue : MainQueue::shared()) {}

// The store has to be owned by a `shared_ptr`: `post()` relies on `weak_from_this()`, which is
// empty for an object owned any other way, and its queued work would be dropped.
std::shared_ptr<ZanthCreditsAccountStore> ZanthCreditsAccountStore::create(
    std::shared_ptr<ZanthCreditsAccountManager> manager, Options options) {
    return std::shared_ptr<ZanthCreditsAccountStore>(
        new ZanthCreditsAccountStore(std::move(manager), std::move(options)));
}

std::shared_ptr<ZanthCreditsAccountStore> ZanthCreditsAccountStore::shared() {
    static const auto instance = create(ZanthCreditsAccountManager::shared());
    return instance;
}

// Workers use a bare `this`, so they must all have ended before the members go. The list is
// swapped out so that the joins happen without the mutex held. Every worker is asked to stop
// before the first join, so they wind down side by side; the destructor still blocks until the
// slowest has returned.
ZanthCreditsAccountStore::~ZanthCreditsAccountStore() {
    std::vector<Worker> workers;
    {
        std::lock_guard lock(workersMutex_);
        workers.swap(workers_);
    }
    for (auto& w : workers) w.thread.request_stop();
    workers.clear();  // joins
}

// Starts a worker and returns its stop source, which shares the thread's stop state and stays
// usable after the worker is removed. An exception that leaves `work` ends the process, as with
// any `std::jthread`.
std::stop_source ZanthCreditsAccountStore::spawn(std::function<void(std::stop_token)> work) {
    // Shared between the thread and its list entry, so the flag keeps its address when the vector
    // moves its elements.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(workersMutex_);
    // Finished workers are removed here, at the next spawn. Erasing one joins its thread, which is
    // short because the flag is set after the work is done.
    std::erase_if(workers_, [](const Worker& w) { return w.finished->load(); });
    workers_.push_back({std::jthread([work = std::move(work), finished](std::stop_token stop) {
                            work(stop);
                            finished->store(true);
                        }),
                        finished});
    return workers_.back().thread.get_stop_source();
}

// Counts flags instead of taking the list's size, since finished workers stay listed until the
// next spawn.
std::size_t ZanthCreditsAccountStore::runningWorkers() const {
    std::lock_guard lock(workersMutex_);
    return static_cast<std::size_t>(
        std::count_if(workers_.begin(), workers_.end(), [](const Worker& w) { return !w.finished->load(); }));
}

// The queued task holds only a weak reference, so it does not keep the store alive while it waits.
// If the store is gone by then, the work is dropped, and a `done` callback inside it is never
// called. While the work runs, `self` holds the store.
void ZanthCreditsAccountStore::post(std::function<void(ZanthCreditsAccountStore&)> work) const {
    queue_.post([weak = std::weak_ptr<const ZanthCreditsAccountStore>(weak_from_this()), work = std::move(work)] {
        if (auto self = std::const_pointer_cast<ZanthCreditsAccountStore>(weak.lock())) work(*self);
    });
}

ZanthCreditsAccountStore::Clock::time_point ZanthCreditsAccountStore::now() const {
    return options_.now ? options_.now() : Clock::now();
}

std::string ZanthCreditsAccountStore::describe(const std::exception_ptr& error) const {
    try {
        std::rethrow_exception(error);
    } catch (const ZanthCreditsError& e) {
        return e.errorDescription();
    } catch (const std::exception& e) {
        return shownGatewayText(e.what());
    } catch (...) {
        return "Unknown error.";
    }
}

void ZanthCreditsAccountStore::openOutside(const std::string& url) const {
    // No file:, custom-scheme or plain-http address leaves for the browser.
    if (!ZanthCreditsAccountManager::isAllowedWebURL(url)) return;
    if (options_.urlOpener) {
        options_.urlOpener(url);
    } else {
        desktop::openURL(url);
    }
}

// --- Derived ---------------------------------------------------------------------------------------

std::string ZanthCreditsAccountStore::currentAppName() const {
    // The gateway's own name for this app wins, so that a cap is changed under the name it is
    // already listed by. Without one, the name is worked out locally.
    if (state_.profile && state_.profile->currentAppBudget && !state_.profile->currentAppBudget->app.empty()) {
        return state_.profile->currentAppBudget->app;
    }
    return ZanthFeedbackService::resolvedCurrentAppName(ZanthBundle::main(), "Morrowvane");
}

// Prefers the entry the gateway marked as the current app's; otherwise the first entry in the list
// whose name matches the local app name, ignoring case.
std::optional<ZanthAppBudgetStatus> ZanthCreditsAccountStore::currentAppBudget() const {
    if (!state_.profile) return std::nullopt;
    if (state_.profile->currentAppBudget) return state_.profile->currentAppBudget;
    if (!state_.profile->appBudgets) return std::nullopt;
    const std::string name = ZanthFeedbackService::resolvedCurrentAppName(ZanthBundle::main(), "Morrowvane");
    for (const auto& budget : *state_.profile->appBudgets) {
        if (text::equalsIgnoringCase(budget.app, name)) return budget;
    }
    return std::nullopt;
}

std::vector<ZanthBudgetWarning> ZanthCreditsAccountStore::budgetWarnings() const {
    if (state_.profile && state_.profile->budgetWarnings) return *state_.profile->budgetWarnings;
    return {};
}

// The checks run from worst to mildest and the first match decides. A balance of exactly 0 is
// critical even when the caps are untouched. With a daily ratio of 0.8 and nothing critical the
// result is warning; at 0.79 it depends on the monthly ratio, `nearLimit`, `lowBalance` and then
// on whether there are warnings at all.
ZanthCreditsHealthStatus ZanthCreditsAccountStore::healthStatus() const {
    using H = ZanthCreditsHealthStatus;
    if (!state_.isSignedIn || !state_.profile) return H::disconnected;
    const auto& profile = *state_.profile;
    if (profile.availableMicros <= 0) return H::critical;
    const auto budget = currentAppBudget();
    if (budget && budget->exceeded) return H::critical;
    const auto warnings = budgetWarnings();
    if (std::any_of(warnings.begin(), warnings.end(), [](const auto& w) { return w.isCritical(); })) return H::critical;
    if (budget) {
        const auto daily = budget->effectiveDailyRatio();
        const auto monthly = budget->effectiveMonthlyRatio();
        if ((daily && *daily >= 0.8) || (monthly && *monthly >= 0.8) || budget->nearLimit || profile.lowBalance) {
            return H::warning;
        }
    } else if (profile.lowBalance) {
        return H::warning;
    }
    if (!warnings.empty()) return H::warning;
    return H::healthy;
}

// Being disconnected is not an alert.
bool ZanthCreditsAccountStore::hasWarningOrAlert() const {
    const auto h = healthStatus();
    return h == ZanthCreditsHealthStatus::warning || h == ZanthCreditsHealthStatus::critical;
}

// --- Live balance ----------------------------------------------------------------------------------

void ZanthCreditsAccountStore::applyLiveBillingBalance(std::optional<double> usd, std::optional<double> credits) {
    usd = finite(usd);
    credits = finite(credits);
    if (!usd && !credits) return;
    // An answer of a request sent before the sign-out must not sign the store back in.
    if (liveBalanceBlocked_) return;
    // With a profile loaded only its balance is updated; the rest of it stays.
    if (state_.profile) {
        state_.profile = state_.profile->updatingBalance(usd, credits);
    } else {
        // Without a profile a minimal one is built, and dollars win over credits when both are
        // given. 1.5 dollars become 1,500,000 micros, 2,500 credits become 2,500,000, and a
        // negative amount becomes 0. Below 2,000,000 the balance counts as low, so the first
        // example is low and the second is not.
        const std::int64_t amount =
            std::max<std::int64_t>(usd ? roundedMicros(*usd * 1'000'000.0) : roundedMicros(*credits * 1000.0), 0);
        ZanthCreditAccountProfile minimal;
        minimal.availableMicros = amount;
        minimal.balanceMicros = amount;
        minimal.creditUnitMicros = 1000;
        minimal.lowBalance = amount < 2'000'000;
        minimal.portalUrl = ZanthCreditsAccountManager::defaultPortalURL();
        state_.profile = minimal;
    }
    state_.isSignedIn = true;
    // This also counts as a sync for `refreshIfStale`, which can put off the next full refresh.
    state_.lastSyncedAt = now();
    changed();
}

// --- Refresh ---------------------------------------------------------------------------------------

void ZanthCreditsAccountStore::refresh(std::function<void()> done) {
    // The caller does not join the running refresh: `done` is called at once, before that refresh
    // has an answer. Use `requestFreshRefresh` when the result must include a change just made.
    if (state_.isRefreshing) {
        if (done) done();
        return;
    }
    std::vector<std::function<void()>> waiters;
    if (done) waiters.push_back(std::move(done));
    startRefresh(std::move(waiters));
}

// Runs `done` only after a refresh that began after this call. However many callers arrive during
// a running refresh, they share one follow-up.
void ZanthCreditsAccountStore::requestFreshRefresh(std::function<void()> done) {
    if (state_.isRefreshing) {
        // The running one may have read the account before the caller's change.
        followUpRefresh_ = true;
        if (done) followUpWaiters_.push_back(std::move(done));
        return;
    }
    std::vector<std::function<void()>> waiters;
    if (done) waiters.push_back(std::move(done));
    startRefresh(std::move(waiters));
}

// Callers check `isRefreshing` first; nothing here stops a second refresh from running alongside.
void ZanthCreditsAccountStore::startRefresh(std::vector<std::function<void()>> waiters) {
    state_.isRefreshing = true;
    changed();
    // Copied now, so `finishRefresh` can tell whether the token changed while the worker was busy.
    const std::uint64_t generation = generation_;
    auto shared = std::make_shared<std::vector<std::function<void()>>>(std::move(waiters));
    spawn([this, manager = manager_, generation, shared](std::stop_token stop) {
        RefreshOutcome outcome;
        try {
            outcome.hadToken = manager->savedToken().has_value();
            // Without a token no request is made, and `finishRefresh` treats the empty outcome as
            // signed out.
            if (outcome.hadToken) {
                outcome.profile = manager->fetchProfile(std::nullopt, stop);
                // A failure of the model list is caught separately so that it does not throw away
                // the profile just fetched.
                try {
                    outcome.providers = manager->fetchAvailableAIProviders(std::nullopt, stop).providers;
                } catch (const std::exception&) {
                    // The previous list stays.
                }
            }
        } catch (...) {
            outcome.error = std::current_exception();
        }
        post([outcome = std::move(outcome), generation, shared](ZanthCreditsAccountStore& self) mutable {
            self.finishRefresh(std::move(outcome), generation, std::move(*shared));
        });
    });
}

void ZanthCreditsAccountStore::finishRefresh(RefreshOutcome outcome, std::uint64_t generation,
                                             std::vector<std::function<void()>> waiters) {
    // A sign-out or a token change since the start makes this answer stale.
    if (generation == generation_) {
        // An unreadable token file has `hadToken` false as well but carries an error; it must not
        // be taken for a sign-out, hence the second test.
        if (!outcome.hadToken && !outcome.error) {
            state_.isSignedIn = false;
            state_.profile.reset();
            state_.activeAIProviders.clear();
            state_.lastSyncedAt = now();
            state_.lastError.reset();
        } else if (outcome.profile) {
            state_.profile = std::move(outcome.profile);
            state_.isSignedIn = true;
            state_.lastSyncedAt = now();
            state_.lastError.reset();
            liveBalanceBlocked_ = false;
            if (outcome.providers) state_.activeAIProviders = std::move(*outcome.providers);
        } else if (outcome.error) {
            // Only a refused token signs the store out. Other failures, such as a lost connection,
            // keep the last known profile and just set the error. `lastSyncedAt` is not moved
            // forward in either case.
            try {
                std::rethrow_exception(outcome.error);
            } catch (const ZanthCreditsError& e) {
                if (e.kind() == ZanthCreditsError::Kind::unauthorized) {
                    state_.isSignedIn = false;
                    state_.profile.reset();
                }
            } catch (...) {}
            state_.lastError = describe(outcome.error);
        }
    }
    // Cleared even for a stale answer, or no further refresh could start. It comes before the
    // waiters because one of them may start a refresh itself.
    state_.isRefreshing = false;
    changed();
    for (auto& waiter : waiters) waiter();
    // A waiter may just have started a refresh; the follow-up then waits for that one to finish.
    // Otherwise the flag and the list are emptied before the start, so later requests queue for
    // the round after.
    if (followUpRefresh_ && !state_.isRefreshing) {
        followUpRefresh_ = false;
        startRefresh(std::exchange(followUpWaiters_, {}));
    }
}

void ZanthCreditsAccountStore::refreshIfStale(double maxAgeSeconds, std::function<void()> done) {
    if (state_.isRefreshing) {
        if (done) done();
        return;
    }
    if (!state_.lastSyncedAt) return refresh(std::move(done));
    const double age = std::chrono::duration<double>(now() - *state_.lastSyncedAt).count();
    // Written as a negated "less than" so that an age equal to the limit counts as stale and a NaN
    // limit leads to a refresh instead of none.
    if (!(age < maxAgeSeconds)) return refresh(std::move(done));
    // Even recent data is checked against the token file, because another app sharing it may have
    // signed in or out. The read happens on a worker, and a full refresh follows only when the
    // file and `isSignedIn` disagree.
    spawn([this, manager = manager_, done = std::move(done)](std::stop_token) mutable {
        const bool hasToken = manager->savedToken().has_value();
        post([hasToken, done = std::move(done)](ZanthCreditsAccountStore& self) mutable {
            if (hasToken != self.state_.isSignedIn) return self.refresh(std::move(done));
            if (done) done();
        });
    });
}

// Makes the answer of a running refresh stale, since it may belong to the old token, and lets live
// balances in again after a sign-out.
void ZanthCreditsAccountStore::tokenChanged() {
    ++generation_;
    liveBalanceBlocked_ = false;
}

// --- Caps ------------------------------------------------------------------------------------------

void ZanthCreditsAccountStore::saveAppBudget(const std::optional<std::string>& app,
                                             std::optional<double> dailyLimitCredits,
                                             std::optional<double> monthlyLimitCredits,
                                             std::optional<double> lowBalanceThresholdCredits,
                                             std::function<void(bool)> done) {
    changeAppBudget(
        app,
        [dailyLimitCredits, monthlyLimitCredits, lowBalanceThresholdCredits](
            ZanthCreditsAccountManager& manager, const std::string& name, std::stop_token stop) {
            // The returned budget is not used; the refresh that `changeAppBudget` asks for brings
            // in the new figures.
            manager.saveAppBudget(name, dailyLimitCredits, monthlyLimitCredits, lowBalanceThresholdCredits,
                                  std::nullopt, stop);
        },
        std::move(done));
}

void ZanthCreditsAccountStore::deleteAppBudget(const std::optional<std::string>& app, std::function<void(bool)> done) {
    changeAppBudget(
        app,
        [](ZanthCreditsAccountManager& manager, const std::string& name, std::stop_token stop) {
            manager.deleteAppBudget(name, std::nullopt, stop);
        },
        std::move(done));
}

// Shared path for saving and deleting a cap, one at a time: a call made during another gets
// `done(false)` and leaves `lastError` as it was.
void ZanthCreditsAccountStore::changeAppBudget(const std::optional<std::string>& app, BudgetChange change,
                                               std::function<void(bool)> done) {
    if (state_.isSavingBudget) {
        if (done) done(false);
        return;
    }
    state_.isSavingBudget = true;
    changed();
    // A missing or blank name means the current app. It is settled here, before the worker starts,
    // because `currentAppName()` reads `state_`.
    std::string name = app ? text::trimWhitespaceAndNewlines(*app) : std::string();
    if (name.empty()) name = currentAppName();
    spawn([this, manager = manager_, name, change = std::move(change),
           done = std::move(done)](std::stop_token stop) mutable {
        std::exception_ptr error;
        try {
            change(*manager, name, stop);
        } catch (...) {
            error = std::current_exception();
        }
        post([error, done = std::move(done)](ZanthCreditsAccountStore& self) mutable {
            if (error) {
                self.state_.lastError = self.describe(error);
                self.state_.isSavingBudget = false;
                self.changed();
                if (done) done(false);
                return;
            }
            self.state_.lastError.reset();
            self.changed();
            // `isSavingBudget` stays set until the refresh has ended, so the flag does not drop
            // while the old caps are still shown. `done(true)` tells that the change went through,
            // even if that refresh fails. The plain reference to the store holds because
            // `finishRefresh` runs its waiters on a live store.
            self.requestFreshRefresh([&self, done = std::move(done)] {
                self.state_.isSavingBudget = false;
                self.changed();
                if (done) done(true);
            });
        });
    });
}

// --- Pages -----------------------------------------------------------------------------------------

void ZanthCreditsAccountStore::openTopUpPage(ZanthLanguage language) {
    const std::string base =
        state_.profile ? state_.profile->portalUrl : ZanthCreditsAccountManager::defaultPortalURL();
    if (auto url = ZanthCreditsAccountManager::topUpURL(base, language)) openOutside(*url);
}

void ZanthCreditsAccountStore::openBudgetsPage(ZanthLanguage language) {
    const std::string base =
        state_.profile ? state_.profile->portalUrl : ZanthCreditsAccountManager::defaultPortalURL();
    if (auto url = ZanthCreditsAccountManager::budgetsURL(base, language)) openOutside(*url);
}

// --- Sign-out and sign-in --------------------------------------------------------------------------

void ZanthCreditsAccountStore::cancelPendingSignIn() {
    // This only asks the worker to stop and does not wait for it. The worker's later posts carry
    // an id that no longer matches, as 0 stands for no sign-in.
    if (activeSignInStop_) activeSignInStop_->request_stop();
    activeSignInStop_.reset();
    activeSignInId_ = 0;
    state_.isSigningIn = false;
    state_.pendingConnectURL.reset();
    state_.pendingDeviceSignIn.reset();
    changed();
}

void ZanthCreditsAccountStore::signOut(std::function<void()> done) {
    cancelPendingSignIn();
    // A refresh already running would otherwise bring the old profile back after the sign-out.
    ++generation_;
    liveBalanceBlocked_ = true;
    spawn([this, manager = manager_, done = std::move(done)](std::stop_token stop) mutable {
        std::exception_ptr error;
        try {
            manager->signOut(stop);
        } catch (...) {
            error = std::current_exception();
        }
        post([error, done = std::move(done)](ZanthCreditsAccountStore& self) mutable {
            // A refresh that began while the token was still there is stale as well.
            ++self.generation_;
            // The account is cleared from view even when the sign-out failed; the error then stays
            // visible in `lastError`.
            self.state_.isSignedIn = false;
            self.state_.profile.reset();
            self.state_.activeAIProviders.clear();
            self.state_.lastSyncedAt = self.now();
            if (error) {
                self.state_.lastError = self.describe(error);
            } else {
                self.state_.lastError.reset();
            }
            self.changed();
            if (done) done();
        });
    });
}

void ZanthCreditsAccountStore::closeSignIn(std::uint64_t id, bool device) {
    // A sign-in replaced by a newer one leaves the newer one's flags and handle alone.
    if (id != activeSignInId_) return;
    state_.isSigningIn = false;
    if (device) {
        state_.pendingDeviceSignIn.reset();
    } else {
        state_.pendingConnectURL.reset();
    }
    activeSignInId_ = 0;
    activeSignInStop_.reset();
    changed();
}

// `cancelled` is the stop flag as the worker saw it when it failed; the error's own kind is
// checked as well. The id test keeps an old sign-in from writing its error over a newer one.
void ZanthCreditsAccountStore::signInFailed(std::uint64_t id, bool device, const std::exception_ptr& error,
                                            bool cancelled) {
    // A cancelled sign-in never reports: its failure is only the cancellation's echo.
    if (!cancelled && !isCancellation(error) && id == activeSignInId_) {
        state_.lastError = describe(error);
        changed();
    }
    closeSignIn(id, device);
}

void ZanthCreditsAccountStore::startOneClickSignIn() {
    cancelPendingSignIn();
    state_.isSigningIn = true;
    state_.lastError.reset();
    // The profile's portal is taken as it is, even empty: the manager refuses one it cannot safely
    // open (empty, not https, not this machine) with an invalid-address error the user sees.
    const std::string portalBase =
        state_.profile ? state_.profile->portalUrl : ZanthCreditsAccountManager::defaultPortalURL();
    // A new id for each attempt, so posts from an earlier attempt can be told apart.
    const std::uint64_t id = ++lastSignInId_;
    activeSignInId_ = id;
    changed();
    const double timeout = options_.browserSignInTimeoutSeconds;
    activeSignInStop_ = spawn([this, manager = manager_, portalBase, timeout, id](std::stop_token stop) {
        try {
            // The two false arguments keep the manager from opening the browser and from
            // refreshing the shared store: both are done below on the main queue, where the id can
            // be checked before the page opens.
            manager->startOneClickSignIn(
                portalBase, timeout, false, false,
                [this, id](const std::string& url) {
                    post([url, id](ZanthCreditsAccountStore& self) {
                        if (id != self.activeSignInId_) return;
                        self.state_.pendingConnectURL = url;
                        self.changed();
                        self.openOutside(url);
                    });
                },
                stop);
            // The token is already saved at this point, so the refresh runs even if this sign-in
            // has been cancelled or replaced; only `closeSignIn` looks at the id. It waits for the
            // refresh, so `isSigningIn` stays set until the account has been read.
            post([id](ZanthCreditsAccountStore& self) {
                self.tokenChanged();
                self.requestFreshRefresh([&self, id] { self.closeSignIn(id, false); });
            });
        } catch (...) {
            post([id, error = std::current_exception(), cancelled = stop.stop_requested()](
                     ZanthCreditsAccountStore& self) { self.signInFailed(id, false, error, cancelled); });
        }
    });
}

void ZanthCreditsAccountStore::startDeviceSignIn() {
    cancelPendingSignIn();
    state_.isSigningIn = true;
    state_.lastError.reset();
    const std::uint64_t id = ++lastSignInId_;
    activeSignInId_ = id;
    changed();
    auto sleep = options_.sleep ? options_.sleep : sleepUnlessStopped;
    auto clock = options_.now ? options_.now : [] { return Clock::now(); };
    activeSignInStop_ = spawn([this, manager = manager_, id, sleep, clock](std::stop_token stop) {
        const auto fail = [&](std::exception_ptr error) {
            post([id, error, cancelled = stop.stop_requested()](ZanthCreditsAccountStore& self) {
                self.signInFailed(id, true, error, cancelled);
            });
        };
        // Takes a function instead of a string, so the text is made on the main queue at the
        // moment it is shown.
        const auto failWith = [&](std::string (*text)()) {
            post([id, text](ZanthCreditsAccountStore& self) {
                if (id == self.activeSignInId_) {
                    self.state_.lastError = text();
                    self.changed();
                }
                self.closeSignIn(id, true);
            });
        };
        try {
            const std::string clientName =
                ZanthFeedbackService::resolvedCurrentAppName(ZanthBundle::main(), "Morrowvane");
            const ZanthDeviceSignInStart start = manager->startDeviceSignIn(clientName, stop);
            post([id, start](ZanthCreditsAccountStore& self) {
                if (id != self.activeSignInId_) return;
                self.state_.pendingDeviceSignIn = start;
                self.changed();
                // The complete address is preferred; if it may not be opened, the plain one is
                // tried, and `openOutside` applies the same check to it.
                if (ZanthCreditsAccountManager::isAllowedWebURL(start.verificationURIComplete)) {
                    self.openOutside(start.verificationURIComplete);
                } else {
                    self.openOutside(start.verificationURI);
                }
            });
            // The code lives as long as the gateway says, a minute at least; a lifetime past the
            // clock's range never runs out. The gateway's interval is kept, 3 s at least; only one
            // past a century is cut, so the sleep's end (now plus the interval, in nanoseconds)
            // cannot overflow.
            const Clock::time_point began = clock();
            const std::int64_t lifetime = std::max<std::int64_t>(start.expiresIn, 60);
            // The lifetime is compared with the seconds left on the clock before it is added,
            // because the sum itself could overflow. A lifetime of 600 gives a deadline ten
            // minutes on, and 0 is raised to 60 seconds.
            const auto deadline =
                lifetime >= std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - began).count()
                    ? Clock::time_point::max()
                    : began + std::chrono::seconds(lifetime);
            std::int64_t interval = std::clamp<std::int64_t>(start.interval, 3, kLongestPollSeconds);
            // Each round checks the deadline, sleeps and then polls, so the first poll comes one
            // interval after the start, and the last may fall after the deadline. With a lifetime
            // of 60 and an interval of 50, polls go out at about 50 and 100 seconds, and the next
            // check ends the sign-in.
            for (;;) {
                if (clock() >= deadline) return failWith(expiredText);
                // The stop flag is read again after the sleep because a sleep function from the
                // options may report a full sleep despite a stop.
                if (stop.stop_requested() || !sleep(std::chrono::seconds(interval), stop) || stop.stop_requested()) {
                    return fail(
                        std::make_exception_ptr(ZanthCreditsError::of(ZanthCreditsError::Kind::signInCancelled)));
                }
                const auto result = manager->pollDeviceSignIn(start.deviceCode, stop);
                using Kind = ZanthDevicePollResult::Kind;
                // Only `pending` and `slowDown` go round again. An exception from the poll reaches
                // the catch below and ends the sign-in.
                switch (result.kind) {
                    case Kind::pending: continue;
                    case Kind::slowDown: interval = std::min<std::int64_t>(interval, 17) + 3; continue;
                    case Kind::denied:
                        return failWith(
                            +[] { return zanthText("Device connection was denied.", "Cihaz bağlantısı reddedildi."); });
                    case Kind::expired: return failWith(expiredText);
                    case Kind::approved:
                        post([id](ZanthCreditsAccountStore& self) {
                            // The code is taken off the screen at once, while `isSigningIn` stays
                            // set until the refresh has ended.
                            if (id == self.activeSignInId_) {
                                self.state_.pendingDeviceSignIn.reset();
                                self.changed();
                            }
                            self.tokenChanged();
                            self.requestFreshRefresh([&self, id] { self.closeSignIn(id, true); });
                        });
                        return;
                }
            }
        } catch (...) {
            fail(std::current_exception());
        }
    });
}

void ZanthCreditsAccountStore::saveManualToken(const std::string& text, std::function<void(bool)> done) {
    // The parameter is also called `text`, but a name before `::` is never looked up among
    // variables, so this still reaches the namespace.
    const std::string token = text::trimWhitespaceAndNewlines(text);
    if (token.empty()) {
        state_.lastError =
            zanthText("Please paste a valid Morrowvane token.", "Lütfen geçerli bir Morrowvane jetonu yapıştırın.");
        changed();
        if (done) done(false);
        return;
    }
    cancelPendingSignIn();
    // The stop source is not kept, so `cancelPendingSignIn()` does not end this check; only the
    // store's destructor asks it to stop.
    spawn([this, manager = manager_, token, done = std::move(done)](std::stop_token stop) mutable {
        // The shared file holds the sign-in of every suite app: a code replaces it only once the
        // gateway has taken it, so a mistyped one leaves the working token where it is.
        std::exception_ptr error;
        bool refused = false;
        try {
            // The pasted token is passed as the override, so the request tests it and not the
            // saved one. The profile is dropped, as the refresh below fetches it again; what
            // matters is that a refusal throws before `saveToken` is reached.
            manager->fetchProfile(token, stop);
            manager->saveToken(token);
        } catch (const ZanthCreditsError& e) {
            refused = e.kind() == ZanthCreditsError::Kind::unauthorized;
            error = std::current_exception();
        } catch (...) {
            error = std::current_exception();
        }
        post([error, refused, done = std::move(done)](ZanthCreditsAccountStore& self) mutable {
            if (error) {
                self.state_.lastError =
                    refused ? zanthText("The connection code was not accepted.", "Bağlantı kodu kabul edilmedi.")
                            : self.describe(error);
                self.changed();
                if (done) done(false);
                return;
            }
            self.tokenChanged();
            self.requestFreshRefresh([&self, done = std::move(done)] {
                // Reports the state after the refresh, so `done` can get false even though the
                // token was accepted and saved.
                if (done) done(self.state_.isSignedIn);
            });
        });
    });
}

}  // namespace zanth
