#include "service/Throttle.h"

#include "service/AccountProtocol.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>

namespace yunxia {
namespace {

std::string AccountKey(std::uint32_t qq) { return "account:" + std::to_string(qq); }
std::string AddressKey(const std::string& address) { return "address:" + AddressGroup(address); }
std::string SignUpKey(const std::string& address) { return "signup:" + AddressGroup(address); }

constexpr std::size_t kMostPending = 10000;

bool HasAccountRule(std::uint32_t qq)
{
    // Everybody may try the public account's password; its address rule still holds.
    return qq != protocol::kPublicAccountQQ;
}

} // namespace

std::int64_t WaitBeforeNextAttempt(const SAttemptRule& rule, const SFailureCount& count, std::int64_t now)
{
    if (count.failures < rule.allowed || now - count.last >= rule.window)
        return 0;
    const std::uint32_t beyond = std::min<std::uint32_t>(count.failures - rule.allowed, 30);
    const std::int64_t wait = std::min(rule.longestWait, rule.firstWait << beyond);
    return std::max<std::int64_t>(count.last + wait - now, 0);
}

std::string AddressGroup(const std::string& address)
{
    in6_addr v6 {};
    if (address.find(':') == std::string::npos || inet_pton(AF_INET6, address.c_str(), &v6) != 1)
        return address;
    std::fill(v6.s6_addr + 8, v6.s6_addr + 16, 0);
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &v6, text, sizeof text);
    return std::string(text) + "/64";
}

CThrottle::CThrottle(IAccountStore& store, SThrottlePolicy policy, std::function<std::int64_t()> clock)
    : m_store(store)
    , m_policy(policy)
    , m_passwordRule { policy.failuresAllowed, policy.window, policy.firstWait, policy.longestWait }
    // A sign-up count waits out its whole window once it is full.
    , m_signUpRule { policy.signUpsAllowed, policy.signUpWindow, policy.signUpWindow, policy.signUpWindow }
    , m_clock(std::move(clock))
{
}

bool CThrottle::Store(const SGiveBack& giveBack)
{
    return (giveBack.whole ? m_store.ClearFailures(giveBack.key) : m_store.GiveBackAttempt(giveBack.key))
        == EStoreStatus::Ok;
}

void CThrottle::GiveBack(const std::string& key, bool whole)
{
    SGiveBack giveBack { key, whole };
    if (Store(giveBack))
        return;
    std::lock_guard lock(m_pendingLock);
    // Bounded: an outage of hours must not grow the process without end.
    if (m_pending.size() < kMostPending)
        m_pending.push_back(std::move(giveBack));
}

void CThrottle::GiveBackPending()
{
    std::vector<SGiveBack> pending;
    {
        std::lock_guard lock(m_pendingLock);
        if (m_pending.empty())
            return;
        pending.swap(m_pending);
    }
    // The first that fails says the store is still down: the rest wait with it.
    std::size_t done = 0;
    while (done < pending.size() && Store(pending[done]))
        ++done;
    if (done == pending.size())
        return;
    std::lock_guard lock(m_pendingLock);
    m_pending.insert(m_pending.end(), std::make_move_iterator(pending.begin() + static_cast<std::ptrdiff_t>(done)),
        std::make_move_iterator(pending.end()));
}

SThrottleVerdict CThrottle::Take(const std::string& key, const SAttemptRule& rule, std::int64_t now)
{
    {
        // Attempts counted while the kept give-backs of an outage are still being stored would
        // see those as failures: parallel requests right after a database restart were refused.
        std::lock_guard flushing(m_flushLock);
        GiveBackPending();
    }
    const SFailureCount count = m_store.TakeAttempt(key, now, rule);
    if (count.status != EStoreStatus::Ok)
        return { count.status };
    if (count.taken)
        return {};
    return { EStoreStatus::Ok, std::max<std::int64_t>(WaitBeforeNextAttempt(rule, count, now), 1) };
}

SThrottleVerdict CThrottle::TakePasswordAttempt(std::uint32_t qq, const std::string& address)
{
    const std::int64_t now = m_clock();
    if (HasAccountRule(qq)) {
        const SThrottleVerdict account = Take(AccountKey(qq), m_passwordRule, now);
        if (account.status != EStoreStatus::Ok || account.retryAfter > 0)
            return account;
    }
    if (!address.empty()) {
        const SThrottleVerdict byAddress = Take(AddressKey(address), m_passwordRule, now);
        if (byAddress.status != EStoreStatus::Ok || byAddress.retryAfter > 0) {
            // Refused after all: the account's count must not keep this attempt.
            if (HasAccountRule(qq))
                GiveBack(AccountKey(qq), false);
            return byAddress;
        }
    }
    return {};
}

void CThrottle::PasswordAccepted(std::uint32_t qq, const std::string& address)
{
    // The account's whole count: its owner starts afresh. Only this attempt of the address:
    // a guesser must not clear its address by logging in elsewhere.
    if (HasAccountRule(qq))
        GiveBack(AccountKey(qq), true);
    if (!address.empty())
        GiveBack(AddressKey(address), false);
}

void CThrottle::PasswordNotChecked(std::uint32_t qq, const std::string& address)
{
    if (HasAccountRule(qq))
        GiveBack(AccountKey(qq), false);
    if (!address.empty())
        GiveBack(AddressKey(address), false);
}

SThrottleVerdict CThrottle::TakeSignUp(const std::string& address)
{
    if (address.empty() || m_policy.signUpsAllowed == 0)
        return {};
    return Take(SignUpKey(address), m_signUpRule, m_clock());
}

void CThrottle::SignUpNotTried(const std::string& address)
{
    if (!address.empty() && m_policy.signUpsAllowed != 0)
        GiveBack(SignUpKey(address), false);
}

} // namespace yunxia
