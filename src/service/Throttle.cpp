#include "service/Throttle.h"

#include "service/AccountProtocol.h"

#include <algorithm>

namespace yunxia {
namespace {

std::string AccountKey(std::uint32_t qq) { return "account:" + std::to_string(qq); }
std::string AddressKey(const std::string& address) { return "address:" + address; }
std::string SignUpKey(const std::string& address) { return "signup:" + address; }

} // namespace

CThrottle::CThrottle(IAccountStore& store, SThrottlePolicy policy, std::function<std::int64_t()> clock)
    : m_store(store)
    , m_policy(policy)
    , m_clock(std::move(clock))
{
}

std::int64_t CThrottle::Wait(const SFailureCount& count, std::int64_t now) const
{
    if (count.failures < m_policy.failuresAllowed || now - count.last >= m_policy.window)
        return 0;
    const std::uint32_t beyond = std::min<std::uint32_t>(count.failures - m_policy.failuresAllowed, 30);
    const std::int64_t wait = std::min(m_policy.longestWait, m_policy.firstWait << beyond);
    return std::max<std::int64_t>(count.last + wait - now, 0);
}

SThrottleVerdict CThrottle::CheckPassword(std::uint32_t qq, const std::string& address)
{
    const std::int64_t now = m_clock();
    SThrottleVerdict verdict;
    // Everybody may try the public account's password; its address rule still holds.
    if (qq != protocol::kPublicAccountQQ) {
        const SFailureCount account = m_store.Failures(AccountKey(qq));
        if (account.status != EStoreStatus::Ok)
            return { account.status };
        verdict.accountCounted = account.failures > 0;
        verdict.retryAfter = Wait(account, now);
    }
    if (!address.empty()) {
        const SFailureCount byAddress = m_store.Failures(AddressKey(address));
        if (byAddress.status != EStoreStatus::Ok)
            return { byAddress.status };
        verdict.retryAfter = std::max(verdict.retryAfter, Wait(byAddress, now));
    }
    return verdict;
}

void CThrottle::PasswordFailed(std::uint32_t qq, const std::string& address)
{
    const std::int64_t now = m_clock();
    if (qq != protocol::kPublicAccountQQ)
        m_store.AddFailure(AccountKey(qq), now, m_policy.window);
    if (!address.empty())
        m_store.AddFailure(AddressKey(address), now, m_policy.window);
}

void CThrottle::PasswordAccepted(std::uint32_t qq, const SThrottleVerdict& verdict)
{
    // Only the account's count: a guesser must not clear its address by logging in elsewhere.
    if (verdict.accountCounted)
        m_store.ClearFailures(AccountKey(qq));
}

SThrottleVerdict CThrottle::CheckSignUp(const std::string& address)
{
    if (address.empty() || m_policy.signUpsAllowed == 0)
        return {};
    const SFailureCount count = m_store.Failures(SignUpKey(address));
    if (count.status != EStoreStatus::Ok)
        return { count.status };
    const std::int64_t now = m_clock();
    if (count.failures < m_policy.signUpsAllowed || now - count.last >= m_policy.signUpWindow)
        return {};
    return { EStoreStatus::Ok, count.last + m_policy.signUpWindow - now };
}

void CThrottle::SignedUp(const std::string& address)
{
    if (!address.empty() && m_policy.signUpsAllowed != 0)
        m_store.AddFailure(SignUpKey(address), m_clock(), m_policy.signUpWindow);
}

} // namespace yunxia
