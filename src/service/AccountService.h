#pragma once
// The request handler of the account service: the three scripts in their ten copies. The
// HTTP server and the client's embedded transport both call it, so both speak alike.
#include "service/AccountProtocol.h"
#include "service/AccountStore.h"
#include "service/BasicAuth.h"
#include "service/PasswordHash.h"
#include "service/Throttle.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace yunxia {

inline constexpr const char* kScriptFolder = protocol::kScriptFolder;

struct SServiceRequest {
    std::string path;  // e.g. "/cn/tarn/tarn_userdb/tarn_userlogin7.asp"
    std::string query; // the raw text after "?"
    std::optional<SBasicCredentials> credentials;
    std::string clientAddress; // empty in-process: no per-address limits
};

struct SServiceReply {
    int status = 200;
    std::string body;        // GBK text
    std::string outcome;     // one word for the request log; never a value of the request
    std::int64_t retryAfter = 0; // seconds, for a 429
};

// Unix seconds now: the throttle's clock unless a test gives its own.
std::int64_t SystemClock();

class CAccountService {
public:
    CAccountService(IAccountStore& store, EHashCost cost, SThrottlePolicy policy = {},
        std::function<std::int64_t()> clock = SystemClock);

    // Creates the public account (1000, "pubuser") or gives it the current password;
    // false when the database or the hash failed.
    bool SeedPublicAccount(const std::string& password);

    // Answers one request; errors are replies too (4xx/5xx with a text none of the
    // client's keywords, or the keyword failure answer where the client shows a message).
    SServiceReply Handle(const SServiceRequest& request);

    // GET /healthz: 200 when the store answers, 503 otherwise.
    SServiceReply Health();

private:
    SServiceReply Login(char digit, const SServiceRequest& request);
    SServiceReply AddUser(char digit, const SServiceRequest& request);
    SServiceReply UpdateUser(char digit, const SServiceRequest& request);
    // Verifies password against the stored hash, or against a hash of the same cost when the
    // number has no account, so that both take the same time.
    bool Verify(const std::optional<SAccountRecord>& record, const std::string& password) const;

    IAccountStore& m_store;
    EHashCost m_eCost;
    CThrottle m_throttle;
    std::string m_strDummyHash;
};

} // namespace yunxia
