/*
 * Opens a TCP connection, upgrades it to TLS on request and hands out a pipe that looks at the
 * thread's cancel flag before it passes a call on. Open must succeed before StartTls, which reuses
 * the socket and the host name Open stored. Transport picks the plain or the TLS pipe at the
 * moment it is called. Failing steps record kind, code and text through Fail for the caller to
 * read.
 */
#include "net/SocketConnector.h"

#include "net/FailureText.h"
#include "platform/Cancellation.h"
#include "platform/SocketStartup.h"

#include <cerrno>

namespace yunxia::net {

CSocketConnector::CSocketConnector(const SConnectionPolicy& policy) : m_policy(policy)
{
    StartSocketLayer(); // result ignored: the connect reports what matters
    // A server that stops reading must not hold a send for ever either.
    m_socket.SetSendTimeout(policy.m_uReplyTimeoutMs);
    m_socket.SetConnectTimeout(policy.m_uConnectTimeoutMs);
}

CSocketConnector::~CSocketConnector() { Close(); }

bool CSocketConnector::Fail(EConnectFailure failure, int code, std::string reason)
{
    m_eFailure = failure;
    m_nFailureCode = code;
    m_strFailureReason = std::move(reason);
    return false;
}

bool CSocketConnector::Open(const std::string& host, int port)
{
    Close();
    m_strHost = host;
    if (!m_socket.Create())
        return Fail(EConnectFailure::Socket, m_socket.GetLastError(), SystemErrorText(m_socket.GetLastError()));
    if (!m_socket.Connect(host, port)) {
        // Both are copied before Close, so that closing cannot disturb what gets reported.
        const int code = m_socket.GetLastError();
        const bool unresolved = m_socket.ResolveFailed();
        Close();
        if (unresolved)
            return Fail(EConnectFailure::Resolve, code, "名称解析失败：" + host);
        return Fail(EConnectFailure::Connect, code,
            "无法连接服务器 " + host + ":" + std::to_string(port) + "：" + SystemErrorText(code));
    }
    return true;
}

bool CSocketConnector::StartTls()
{
    if (!m_socket.IsOpen())
        return Fail(EConnectFailure::Tls, ENOTCONN, "未连接到服务器");
    if (!m_tls.Start(m_socket.Handle(), m_strHost, m_policy.m_uReplyTimeoutMs)) {
        // Nothing may go out in the clear after a refused upgrade.
        Close();
        return Fail(EConnectFailure::Tls, EPROTO, m_tls.Reason());
    }
    return true;
}

ITransport* CSocketConnector::Transport()
{
    if (!m_socket.IsOpen())
        return nullptr;
    // The same guard object is returned each time; a pointer fetched before StartTls keeps sending
    // in plain until Transport is called again.
    m_guard.m_pInner = m_tls.IsActive() ? static_cast<ITransport*>(&m_tls) : &m_plain;
    return &m_guard;
}

long CSocketConnector::CCancellable::Send(const char* data, std::size_t size, unsigned timeoutMs)
{
    // Remembered so that Error() answers ECANCELED for the refused call instead of an older error
    // of the inner pipe.
    m_bCancelled = IsThreadCancelled();
    return m_bCancelled ? -1 : m_pInner->Send(data, size, timeoutMs);
}

long CSocketConnector::CCancellable::Receive(char* buffer, std::size_t size, unsigned timeoutMs)
{
    m_bCancelled = IsThreadCancelled();
    return m_bCancelled ? -1 : m_pInner->Receive(buffer, size, timeoutMs);
}

int CSocketConnector::CCancellable::Error() const { return m_bCancelled ? ECANCELED : m_pInner->Error(); }

void CSocketConnector::Close()
{
    // TLS goes first, so no TLS state is left holding the number of a closed descriptor.
    m_tls.Stop();
    m_socket.Close();
}

} // namespace yunxia::net
