#pragma once
// Account passwords are kept as Argon2id hash strings (the form of libsodium's crypto_pwhash_str).
#include <cstdint>
#include <optional>
#include <string>

namespace yunxia {

// Standard is the cost of every real database (Argon2id, 19 MiB, 2 passes; see
// PasswordHash.cpp); Minimum is for tests and throwaway databases only.
enum class EHashCost { Standard, Minimum };

// The hash string of a password; nullopt when hashing failed (out of memory).
std::optional<std::string> HashPassword(const std::string& password, EHashCost cost);

// True when the password matches the hash string; false for any malformed hash.
bool VerifyPassword(const std::string& hash, const std::string& password);

// How many hashes and verifications this process has run: the work a request cost.
std::uint64_t PasswordHashWork();

} // namespace yunxia
