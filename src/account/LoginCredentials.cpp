/*
 * Holds a single user and password pair behind a mutex. Readers receive a copy, so a later login
 * or ForgetLogin does not alter credentials a request already took.
 */
#include "account/LoginCredentials.h"

#include <mutex>

namespace yunxia {
namespace {

std::mutex g_credentialsLock;
std::optional<SAccountCredentials> g_lastLogin;

} // namespace

void RememberLogin(const SAccountCredentials& credentials)
{
    std::lock_guard lock(g_credentialsLock);
    g_lastLogin = credentials;
}

std::optional<SAccountCredentials> LastLogin()
{
    std::lock_guard lock(g_credentialsLock);
    return g_lastLogin;
}

void ForgetLogin()
{
    std::lock_guard lock(g_credentialsLock);
    g_lastLogin.reset();
}

} // namespace yunxia
