#include "account/AccountTransport.h"

#include "account/CurlTransport.h"
#include "account/EmbeddedTransport.h"
#include "ops/SessionProfile.h"

#include <mutex>

namespace yunxia {
namespace {

std::mutex g_baseLock;
std::string g_baseOverride;

} // namespace

std::unique_ptr<IAccountTransport> TransportFor(const std::string& url)
{
    if (url.starts_with("http://") || url.starts_with("https://"))
        return std::make_unique<CCurlTransport>();
    if (url.starts_with(kEmbeddedScheme))
        return std::make_unique<CEmbeddedTransport>();
    return nullptr;
}

std::string AccountBaseUrl()
{
    std::lock_guard lock(g_baseLock);
    // The returned string is built before the lock is released.
    return g_baseOverride.empty() ? g_strUserDbUrl : g_baseOverride;
}

void SetAccountBaseUrl(const std::string& url)
{
    std::lock_guard lock(g_baseLock);
    g_baseOverride = url;
}

} // namespace yunxia
