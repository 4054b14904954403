#pragma once
// The request handler of the account service: the three scripts in their ten copies. The
// HTTP server and the client's embedded transport both call it, so both speak alike.
#include "service/AccountStore.h"
#include "service/BasicAuth.h"
#include "service/PasswordHash.h"

#include <optional>
#include <string>

namespace yunxia {

inline constexpr const char* kScriptFolder = "/cn/tarn/tarn_userdb/";

struct SServiceRequest {
    std::string path;  // e.g. "/cn/tarn/tarn_userdb/tarn_userlogin7.asp"
    std::string query; // the raw text after "?"
    std::optional<SBasicCredentials> credentials;
};

struct SServiceReply {
    int status = 200;
    std::string body;        // GBK text
    std::string outcome;     // one word for the request log; never a value of the request
};

class CAccountService {
public:
    CAccountService(CAccountStore& store, EHashCost cost);

    // Creates the public account (1000, "pubuser") or gives it the current password;
    // false when the database or the hash failed.
    bool SeedPublicAccount(const std::string& password);

    // Answers one request; errors are replies too (4xx/5xx with a text none of the
    // client's keywords).
    SServiceReply Handle(const SServiceRequest& request);

private:
    SServiceReply Login(char digit, const std::string& query);
    SServiceReply AddUser(char digit, const std::string& query);
    SServiceReply UpdateUser(char digit, const std::string& query, const std::optional<SBasicCredentials>& credentials);

    CAccountStore& m_store;
    EHashCost m_eCost;
};

} // namespace yunxia
