#pragma once
// Slowing down password guessing: attempts are counted in the store (so every process of the
// service sees them) per account and per client address; past the allowance an attempt is
// refused, before any hashing, for a time that doubles with every further attempt. Each
// attempt is counted before its hash, in one step of the store, so that a burst of parallel
// requests cannot all pass one check before any of them is counted; a password that proves
// right gives its attempt back.
#include "service/AccountStore.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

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
    std::int64_t retryAfter = 0; // seconds; 0 = go ahead (the attempt is counted)
};

// The key under which a client address is counted: an IPv4 address as it is, an IPv6 one by
// its /64 (one subscriber's network holds a whole /64).
std::string AddressGroup(const std::string& address);

class CThrottle {
public:
    // clock gives Unix seconds; tests pass their own.
    CThrottle(IAccountStore& store, SThrottlePolicy policy, std::function<std::int64_t()> clock);

    // Counts one password attempt on account qq from address (empty: in-process, no address
    // rule) when both rules allow it; refused, nothing stays counted.
    SThrottleVerdict TakePasswordAttempt(std::uint32_t qq, const std::string& address);
    // The password was right: the account's count is cleared and the address's attempt given back.
    void PasswordAccepted(std::uint32_t qq, const std::string& address);
    // The password could not be checked (the store failed): the attempt is given back.
    void PasswordNotChecked(std::uint32_t qq, const std::string& address);

    // Counts one sign-up from address when the rule allows it. A sign-up of a number that is
    // taken keeps its count too: answers must not tell a prober unlimited numbers.
    SThrottleVerdict TakeSignUp(const std::string& address);
    // The sign-up could not be tried (the store or the hash failed).
    void SignUpNotTried(const std::string& address);

    const SThrottlePolicy& Policy() const { return m_policy; }

private:
    // Counts under key, or the verdict that refuses.
    SThrottleVerdict Take(const std::string& key, const SAttemptRule& rule, std::int64_t now);
    // Gives back one attempt of key (or its whole count); one the store cannot take now (it is
    // down) is kept and given back before the next attempt is counted, so that an outage does
    // not leave its clients' counts raised.
    void GiveBack(const std::string& key, bool whole);
    void GiveBackPending();
    struct SGiveBack {
        std::string key;
        bool whole;
    };
    bool Store(const SGiveBack& giveBack);

    IAccountStore& m_store;
    SThrottlePolicy m_policy;
    SAttemptRule m_passwordRule;
    SAttemptRule m_signUpRule;
    std::function<std::int64_t()> m_clock;
    std::mutex m_pendingLock;
    std::vector<SGiveBack> m_pending;
    // Held by every count while kept give-backs are stored, so none is counted before them.
    std::mutex m_flushLock;
};

} // namespace yunxia
