#pragma once
// The credentials of the last accepted login, kept for the process: an update proves with
// them that it may change the account.
#include <optional>
#include <string>

namespace yunxia {

struct SAccountCredentials {
    std::string user;     // the QQ number as the queries write it
    std::string password; // UTF-8
};

void RememberLogin(const SAccountCredentials& credentials);
// nullopt before any accepted login (or after ForgetLogin).
std::optional<SAccountCredentials> LastLogin();
void ForgetLogin();

} // namespace yunxia
