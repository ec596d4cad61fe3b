#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

namespace fetchwell {

// How long a request that went unanswered waits before it is asked again, shared by every
// request that retries: the engine's lanes and the questions a media run asks of the server.
namespace RetryPacing {

// The server's "Retry-After" in seconds, clamped to 1...15; none when missing or not a number
// (an HTTP date included).
std::optional<double> parseRetryAfter(const std::optional<std::string>& value);

// After a failed attempt (`attempt` counts from 1): 250, 500, 1000, 2000, 4000, 4000 ... ms.
std::chrono::milliseconds errorBackoff(int attempt);

// After a 429 or 503: the server's Retry-After, else 2, 4, 6, 8, 8 ... s.
std::chrono::milliseconds rateLimitWait(std::optional<double> retryAfterSeconds, int attempt);

}  // namespace RetryPacing

// The default pause: sleeps on the monotonic clock, throws DownloadError::cancelled() on a stop.
void stoppableSleep(std::chrono::milliseconds duration, std::stop_token stop);

}  // namespace fetchwell
