#pragma once
// Slowing down password guessing: failures are counted in the store (so every process of the
// service sees them) per account and per client address; past the allowance an attempt is
// refused, before any hashing, for a time that doubles with every further failure.
#include "service/AccountStore.h"

#include <cstdint>
#include <functional>
#include <string>

namespace yunxia {

struct SThrottlePolicy {
    std::uint32_t failuresAllowed = 5;   // failures within the window before attempts wait
    std::int64_t window = 15 * 60;       // a count lapses this long after its latest failure
    std::int64_t firstWait = 60;         // the wait after the last allowed failure, doubling
    std::int64_t longestWait = 15 * 60;
    std::uint32_t signUpsAllowed = 20;   // sign-ups per client address within signUpWindow; 0 = no limit
    std::int64_t signUpWindow = 60 * 60;
};

struct SThrottleVerdict {
    EStoreStatus status = EStoreStatus::Ok;
    std::int64_t retryAfter = 0; // seconds; 0 = go ahead
    bool accountCounted = false; // the account has failures that a success must clear
};

class CThrottle {
public:
    // clock gives Unix seconds; tests pass their own.
    CThrottle(IAccountStore& store, SThrottlePolicy policy, std::function<std::int64_t()> clock);

    // May a password of account qq be tried from address (empty: in-process, no address rule)?
    SThrottleVerdict CheckPassword(std::uint32_t qq, const std::string& address);
    void PasswordFailed(std::uint32_t qq, const std::string& address);
    void PasswordAccepted(std::uint32_t qq, const SThrottleVerdict& verdict);

    SThrottleVerdict CheckSignUp(const std::string& address);
    void SignedUp(const std::string& address);

    const SThrottlePolicy& Policy() const { return m_policy; }

private:
    std::int64_t Wait(const SFailureCount& count, std::int64_t now) const;

    IAccountStore& m_store;
    SThrottlePolicy m_policy;
    std::function<std::int64_t()> m_clock;
};

} // namespace yunxia
