#pragma once
// Where a mail session gets its connection from: a plain connection to the server, then TLS
// over it when the dialogue asks for it (at once for an "s" scheme, after STARTTLS/STLS
// otherwise). It also carries the run's TLS policy and time-outs, so a session reads no
// settings of its own. The real one speaks over a socket; tests and fuzzers hand in bytes.
#include "net/Transport.h"

#include <string>

namespace yunxia::net {

struct SConnectionPolicy {
    // True: TLS before any login, the plain dialogue never. False (YUNXIA_MAIL_TLS=off): the
    // written plain dialogue for a server without an "s" scheme.
    bool m_bTlsRequired = true;
    // Silence allowed per reply and per send; also the time the TLS handshake may take.
    unsigned m_uReplyTimeoutMs = 20000;
    // Time a connect may take (0: no limit of ours).
    unsigned m_uConnectTimeoutMs = 20000;
    // The longest any one command may take, whatever size the server claims for its reply.
    unsigned m_uCommandCeilingMs = 3600000;
};

// Which step of opening a connection failed.
enum class EConnectFailure { None, Socket, Resolve, Connect, Tls };

class IConnector {
public:
    virtual ~IConnector() = default;

    virtual const SConnectionPolicy& Policy() const = 0;
    // A plain connection to host:port (one still open is closed first). False with Failure(),
    // FailureCode() and FailureReason() set.
    virtual bool Open(const std::string& host, int port) = 0;
    // TLS over the open connection, the certificate checked against Open's host. False with
    // the failure set; nothing more may go over the connection then.
    virtual bool StartTls() = 0;
    // The open connection's byte pipe (the TLS one once started); nullptr when none is open.
    virtual ITransport* Transport() = 0;
    virtual bool IsSecure() const = 0;
    virtual void Close() = 0;

    virtual EConnectFailure Failure() const = 0;
    // errno-style cause of the last failure (EPROTO for a failed TLS handshake).
    virtual int FailureCode() const = 0;
    // For the user, Chinese: "名称解析失败：HOST", "无法连接服务器 HOST:PORT：…", the TLS reason.
    virtual const std::string& FailureReason() const = 0;
};

} // namespace yunxia::net
