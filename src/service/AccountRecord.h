#pragma once
// One account as the service stores it. Texts are UTF-8; the password is kept only as a hash.
#include "service/AccountProtocol.h"

#include <cstdint>
#include <string>

namespace yunxia {

inline constexpr std::uint32_t kPublicAccountQQ = protocol::kPublicAccountQQ;
inline constexpr const char* kStatePublic = protocol::kStatePublic;
inline constexpr const char* kStateRegistered = protocol::kStateRegistered;

struct SAccountRecord {
    std::uint32_t qq = 0;
    std::string passwordHash;
    std::string mail;
    std::string backMailName;
    std::string backMailPwd; // returned at login, so it cannot be hashed
    std::uint32_t dataSelect = 0;
    std::string pop3Server;
    std::string smtpServer;
    std::uint32_t introUser = 0;
    std::string state;
};

} // namespace yunxia
