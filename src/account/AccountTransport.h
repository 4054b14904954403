#pragma once
// How an account request reaches the service: one GET of a URL, its body read up to a limit.
#include "account/LoginCredentials.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace yunxia {

class IAccountTransport {
public:
    virtual ~IAccountTransport() = default;
    // GETs url (with HTTP Basic credentials when given) and puts at most limit bytes of the
    // body into body, whatever the status. False, with a short Chinese reason in error
    // ("连接被拒绝", "名称解析失败", ...), when the request could not be completed.
    virtual bool Get(const std::string& url, std::size_t limit, const std::optional<SAccountCredentials>& credentials,
        std::string& body, std::string& error)
        = 0;
};

// The transport for a URL: libcurl for "http://" and "https://", the in-process service for
// "embedded:"; nullptr for any other form.
std::unique_ptr<IAccountTransport> TransportFor(const std::string& url);

// The base of every request: g_strUserDbUrl, unless a test pointed the client elsewhere.
std::string AccountBaseUrl();
// Test hook: makes requests go to url; an empty url restores g_strUserDbUrl.
void SetAccountBaseUrl(const std::string& url);

} // namespace yunxia
