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
    // The pipe handed out: the plain or TLS one, refusing every call once the run is cancelled,
    // so that bytes already buffered (by the socket or by TLS) are not read on.
    class CCancellable : public ITransport {
    public:
        ITransport* m_pInner = nullptr;
        long Send(const char* data, std::size_t size, unsigned timeoutMs) override;
        long Receive(char* buffer, std::size_t size, unsigned timeoutMs) override;
        int Error() const override;

    private:
        bool m_bCancelled = false;
    };

    bool Fail(EConnectFailure failure, int code, std::string reason);

    SConnectionPolicy m_policy;
    std::string m_strHost;
    CRawSocket m_socket;
    CSocketTransport m_plain { m_socket };
    CTlsTransport m_tls;
    CCancellable m_guard;
    EConnectFailure m_eFailure = EConnectFailure::None;
    int m_nFailureCode = 0;
    std::string m_strFailureReason;
};

} // namespace yunxia::net
