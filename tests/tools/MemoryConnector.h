#pragma once
// A connector over a CMemoryTransport, so tests and fuzzers drive the real sessions with
// scripted bytes. Opening succeeds unless told to fail; TLS is a mark only (the bytes go on
// through the same transport), enough for the dialogue around it. Header-only, free of gtest.
#include "net/Connector.h"
#include "tools/MemoryTransport.h"

#include <cerrno>
#include <string>

namespace yunxia::test {

class CMemoryConnector : public net::IConnector {
public:
    explicit CMemoryConnector(const net::SConnectionPolicy& policy = {}) : m_policy(policy) {}

    // The bytes the server sends and what the session sent.
    CMemoryTransport& Wire() { return m_wire; }
    // Open fails as a refused connect, StartTls as a refused handshake.
    bool m_bRefuseOpen = false;
    bool m_bRefuseTls = false;
    // The host and port of the last Open; where the session's bytes stood when TLS started
    // (npos: it never did).
    std::string m_strHost;
    int m_nPort = 0;
    std::size_t m_nTlsAt = std::string::npos;

    const net::SConnectionPolicy& Policy() const override { return m_policy; }
    bool Open(const std::string& host, int port) override
    {
        m_strHost = host;
        m_nPort = port;
        m_bSecure = false;
        m_bOpen = !m_bRefuseOpen;
        if (!m_bOpen)
            return Fail(net::EConnectFailure::Connect, ECONNREFUSED, "无法连接服务器 " + host + ":" + std::to_string(port));
        return true;
    }
    bool StartTls() override
    {
        if (!m_bOpen || m_bRefuseTls) {
            m_bOpen = false;
            return Fail(net::EConnectFailure::Tls, EPROTO, "TLS 握手失败：refused");
        }
        m_bSecure = true;
        m_nTlsAt = m_wire.Sent().size();
        return true;
    }
    net::ITransport* Transport() override { return m_bOpen ? &m_wire : nullptr; }
    bool IsSecure() const override { return m_bOpen && m_bSecure; }
    void Close() override { m_bOpen = false; }

    net::EConnectFailure Failure() const override { return m_eFailure; }
    int FailureCode() const override { return m_nFailureCode; }
    const std::string& FailureReason() const override { return m_strFailureReason; }

private:
    bool Fail(net::EConnectFailure failure, int code, std::string reason)
    {
        m_eFailure = failure;
        m_nFailureCode = code;
        m_strFailureReason = std::move(reason);
        return false;
    }

    net::SConnectionPolicy m_policy;
    CMemoryTransport m_wire;
    bool m_bOpen = false;
    bool m_bSecure = false;
    net::EConnectFailure m_eFailure = net::EConnectFailure::None;
    int m_nFailureCode = 0;
    std::string m_strFailureReason;
};

} // namespace yunxia::test
