#include "account/CurlTransport.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace yunxia {
namespace {

constexpr long kConnectTimeoutSeconds = 10;
constexpr long kTotalTimeoutSeconds = 30;

struct SBodySink {
    std::string* body;
    std::size_t limit;
    bool full = false;
};

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* sink = static_cast<SBodySink*>(user);
    const std::size_t bytes = size * count;
    const std::size_t room = sink->limit - sink->body->size();
    if (bytes < room) {
        sink->body->append(data, bytes);
        return bytes;
    }
    // The rest of the body does not count: stop reading here.
    sink->body->append(data, room);
    sink->full = true;
    return 0;
}

struct SCurlCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

} // namespace

bool CCurlTransport::Get(const std::string& url, std::size_t limit,
    const std::optional<SAccountCredentials>& credentials, std::string& body, std::string& error)
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    body.clear();
    std::unique_ptr<CURL, SCurlCleanup> handle(curl_easy_init());
    if (!handle) {
        error = "cannot start an HTTP session";
        return false;
    }
    char message[CURL_ERROR_SIZE] = {};
    SBodySink sink { &body, limit };
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, kTotalTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    if (credentials) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(h, CURLOPT_USERNAME, credentials->user.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, credentials->password.c_str());
    }
    CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && sink.full))
        return true;
    error = message[0] != '\0' ? message : curl_easy_strerror(rc);
    return false;
}

} // namespace yunxia
