#include "cli/LoopbackHttpClient.h"

#include "cli/LoopbackListenerOwner.h"

#include <curl/curl.h>
#include <unistd.h>

#include <memory>

namespace zanthdl {
namespace {

std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

HttpReply loopbackRequest(std::uint16_t port, const std::string& path, std::chrono::milliseconds timeout,
                          const std::optional<std::string>& jsonBody) {
    // Links carry tokens and proxies passwords: another user's listener on the port must not see them.
    const std::string where = "127.0.0.1:" + std::to_string(port);
    const auto owners = loopbackListenerUids(port);
    if (!owners) {
        throw ForeignListenerError("Could not tell which user listens on " + where + "; nothing was sent.");
    }
    for (const uid_t uid : *owners) {
        if (uid != ::geteuid()) {
            throw ForeignListenerError("The listener on " + where + " belongs to another user (uid " +
                                       std::to_string(uid) + "); nothing was sent.");
        }
    }

    HttpReply reply;
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        reply.errorText = "Could not start an HTTP request.";
        return reply;
    }
    CURL* h = easy.get();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, ListDeleter> headers;

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    // The bridge is on loopback: a proxy from the environment must never see the request.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collectBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
    if (jsonBody) {
        curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json");
        if (list) list = curl_slist_append(list, "Expect:");
        headers.reset(list);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(jsonBody->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, jsonBody->data());
    }

    const CURLcode code = curl_easy_perform(h);
    curl_off_t uploaded = 0;
    if (jsonBody && curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK) {
        reply.bodySent = uploaded == static_cast<curl_off_t>(jsonBody->size());
    }
    if (code != CURLE_OK) {
        reply.errorText = errorBuffer[0] != '\0' ? std::string(errorBuffer) : std::string(curl_easy_strerror(code));
        reply.body.clear();
        return reply;
    }
    reply.transportOk = true;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

}  // namespace zanthdl
