#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace zanthdl {

// What one request to the bridge came back with.
struct HttpReply {
    bool transportOk = false;  // false: refused, timed out, broken; see errorText
    bool bodySent = false;     // the whole request body went out (also when transportOk is false)
    bool connected = false;    // a listener of our own user took the connection (also when no answer came)
    std::string errorText{};   // the transport failure's description
    long status = 0;           // the HTTP status when transportOk
    std::string body{};
};

// Thrown before anything is sent when the socket that took the connection belongs to another user,
// or when whose it is cannot be told; what() is the error line's text.
struct ForeignListenerError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One blocking request to 127.0.0.1 over plain HTTP: a GET, or a POST of a JSON body when
// jsonBody is given. Never goes through a proxy, never follows a redirect, sends no header of
// its own beyond what HTTP needs. Only a peer of our own user is sent anything: see
// ForeignListenerError.
HttpReply loopbackRequest(std::uint16_t port, const std::string& path, std::chrono::milliseconds timeout,
                          const std::optional<std::string>& jsonBody = std::nullopt);

}  // namespace zanthdl
