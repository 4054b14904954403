/*
 * Performs one blocking GET per call on a fresh libcurl handle, so no connection or option carries
 * over between requests. Received data goes through a sink that stops the transfer once the
 * caller's limit is reached, and that deliberate stop counts as success. Any other curl failure
 * becomes a short Chinese sentence.
 */
#include "account/CurlTransport.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <mutex>

namespace yunxia {
namespace {

// Both limits are long because curl_easy_setopt is variadic and reads numeric options as long.
constexpr long kConnectTimeoutSeconds = 10;
constexpr long kTotalTimeoutSeconds = 30;

struct SBodySink {
    std::string* body;
    std::size_t limit;
    bool full = false;
};

// Appends a chunk while it fits below the limit. With a limit of 100 and 90 bytes held, a chunk of
// 16 adds 10 and ends the transfer; a chunk of exactly 10 ends it too.
std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* sink = static_cast<SBodySink*>(user);
    const std::size_t bytes = size * count;
    // Cannot wrap below zero: Get starts with an empty body and no append goes past the limit.
    const std::size_t room = sink->limit - sink->body->size();
    if (bytes < room) {
        sink->body->append(data, bytes);
        return bytes;
    }
    // The rest of the body does not count: stop reading here.
    sink->body->append(data, room);
    // Returning a count other than the one offered makes curl fail with CURLE_WRITE_ERROR; this
    // flag lets Get tell the intended stop from a real write failure.
    sink->full = true;
    return 0;
}

// What went wrong, in the user's words; curl's own English text never reaches the user.
std::string ReasonText(CURLcode rc)
{
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return "名称解析失败";
    case CURLE_COULDNT_CONNECT: return "连接被拒绝";
    case CURLE_OPERATION_TIMEDOUT:
        return "服务器 " + std::to_string(kTotalTimeoutSeconds) + " 秒内没有应答";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR: return "安全连接失败（服务器证书无法验证）";
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: return "连接中断";
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return "服务地址无法使用";
    default: return "网络错误（代码 " + std::to_string(static_cast<int>(rc)) + "）";
    }
}

// Lets the unique_ptr free the handle on every return path.
struct SCurlCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

} // namespace

bool CCurlTransport::Get(const std::string& url, std::size_t limit,
    const std::optional<SAccountCredentials>& credentials, std::string& body, std::string& error)
{
    // Global initialisation must precede the first handle and run once, even when several threads
    // make their first request together.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    body.clear();
    std::unique_ptr<CURL, SCurlCleanup> handle(curl_easy_init());
    if (!handle) {
        error = "无法启动网络连接";
        return false;
    }
    SBodySink sink { &body, limit };
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, since signal handlers belong to the whole
    // process and would disturb other threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, kTotalTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    // A private deployment's CA: OpenSSL's own variables, which the mail side honours through
    // OpenSSL and libcurl (which names its own bundle) would not.
    if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0')
        curl_easy_setopt(h, CURLOPT_CAINFO, file);
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0')
        curl_easy_setopt(h, CURLOPT_CAPATH, dir);
    if (credentials) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(h, CURLOPT_USERNAME, credentials->user.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, credentials->password.c_str());
    }
    // An HTTP error status still gives CURLE_OK here, because CURLOPT_FAILONERROR is not set; its
    // page arrives as an ordinary body.
    CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && sink.full))
        return true;
    error = ReasonText(rc);
    return false;
}

} // namespace yunxia
