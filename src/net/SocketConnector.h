#pragma once
// The real connector: one TCP socket, and TLS over it (OpenSSL). The socket is registered with
// the calling thread's cancel flag, so an abort unblocks any wait on it, the handshake included.
#include "net/Connector.h"
#include "net/RawSocket.h"
#include "net/SocketTransport.h"
#include "net/TlsTransport.h"

namespace yunxia::net {

class CSocketConnector : public IConnector {
public:
    explicit CSocketConnector(const SConnectionPolicy& policy);
    ~CSocketConnector() override; // Close
    CSocketConnector(const CSocketConnector&) = delete;
    CSocketConnector& operator=(const CSocketConnector&) = delete;

    const SConnectionPolicy& Policy() const override { return m_policy; }
    bool Open(const std::string& host, int port) override;
    bool StartTls() override;
    ITransport* Transport() override;
    bool IsSecure() const override { return m_tls.IsActive(); }
    void Close() override;

    EConnectFailure Failure() const override { return m_eFailure; }
    int FailureCode() const override { return m_nFailureCode; }
    const std::string& FailureReason() const override { return m_strFailureReason; }

private:
    bool Fail(EConnectFailure failure, int code, std::string reason);

    SConnectionPolicy m_policy;
    std::string m_strHost;
    CRawSocket m_socket;
    CSocketTransport m_plain { m_socket };
    CTlsTransport m_tls;
    EConnectFailure m_eFailure = EConnectFailure::None;
    int m_nFailureCode = 0;
    std::string m_strFailureReason;
};

} // namespace yunxia::net
