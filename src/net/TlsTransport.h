#pragma once
// TLS over one connected socket (OpenSSL): TLS 1.2 or later, the library's default ciphers,
// the chain verified against the default trust store (SSL_CERT_FILE / SSL_CERT_DIR honoured),
// the host name or address checked against the certificate's subjectAltName (no CN, no partial
// wildcards). There is no way to skip a check.
#include "net/Transport.h"

#include <string>

struct ssl_ctx_st;
struct ssl_st;

namespace yunxia::net {

class CTlsTransport : public ITransport {
public:
    CTlsTransport() = default;
    ~CTlsTransport() override; // Stop
    CTlsTransport(const CTlsTransport&) = delete;
    CTlsTransport& operator=(const CTlsTransport&) = delete;

    // The handshake on fd for host (SNI for names only). False with Reason() saying why:
    // untrusted, expired or mismatched certificate, a refused or broken handshake, silence.
    bool Start(int fd, const std::string& host, unsigned timeoutMs);
    // Drops the TLS state (the socket stays the caller's).
    void Stop();
    bool IsActive() const { return m_pSsl != nullptr; }
    const std::string& Reason() const { return m_strReason; }

    long Send(const char* data, std::size_t size, unsigned timeoutMs) override;
    long Receive(char* buffer, std::size_t size, unsigned timeoutMs) override;
    int Error() const override { return m_nError; }

private:
    // Waits for what OpenSSL asked for; false (m_nError set) on time-out or poll failure.
    bool WaitFor(int sslError, unsigned timeoutMs);
    long Failed(int code);

    ssl_ctx_st* m_pContext = nullptr;
    ssl_st* m_pSsl = nullptr;
    int m_hSocket = -1;
    int m_nError = 0;
    std::string m_strReason;
};

} // namespace yunxia::net
