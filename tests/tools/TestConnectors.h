#pragma once
// Socket connectors as the tests ask for them: the written plain dialogue (what scripted peers
// of plain-mode tests and the legacy listeners speak) or TLS required, with a chosen silence
// time-out per reply. Connects may take that long too, at most 30 s.
#include "net/SocketConnector.h"

#include <algorithm>
#include <memory>

namespace yunxia::test {

inline net::SConnectionPolicy TestPolicy(bool tlsRequired, unsigned replyTimeoutMs)
{
    net::SConnectionPolicy policy;
    policy.m_bTlsRequired = tlsRequired;
    policy.m_uReplyTimeoutMs = replyTimeoutMs;
    policy.m_uConnectTimeoutMs = std::min(replyTimeoutMs, 30000u);
    return policy;
}

inline std::unique_ptr<net::IConnector> SocketConnector(bool tlsRequired, unsigned replyTimeoutMs)
{
    return std::make_unique<net::CSocketConnector>(TestPolicy(tlsRequired, replyTimeoutMs));
}

inline std::unique_ptr<net::IConnector> PlainConnector(unsigned replyTimeoutMs) { return SocketConnector(false, replyTimeoutMs); }
inline std::unique_ptr<net::IConnector> TlsConnector(unsigned replyTimeoutMs) { return SocketConnector(true, replyTimeoutMs); }

} // namespace yunxia::test
