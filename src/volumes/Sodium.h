#pragma once
// libsodium must be started once before its randomness and its ciphers are used.
namespace yunxia {

// True once libsodium is ready; safe to call from any thread, any number of times.
bool EnsureSodium();

} // namespace yunxia
