#pragma once
// Account requests over HTTP(S) with libcurl; the usual proxy variables apply.
#include "account/AccountTransport.h"

namespace yunxia {

class CCurlTransport final : public IAccountTransport {
public:
    bool Get(const std::string& url, std::size_t limit, const std::optional<SAccountCredentials>& credentials,
        std::string& body, std::string& error) override;
};

} // namespace yunxia
