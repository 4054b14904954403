/*
 * Each function fills a new policy from the snapshot and hands it to a socket connector that the
 * caller then owns; the two differ only in their time-outs.
 */
#include "ops/MailConnectors.h"

#include "net/SocketConnector.h"

namespace yunxia {

std::unique_ptr<net::IConnector> SmtpConnector(const SOperationSnapshot& snapshot)
{
    net::SConnectionPolicy policy;
    policy.m_bTlsRequired = snapshot.m_bMailTlsRequired;
    policy.m_uReplyTimeoutMs = 300000;
    // Connecting gets 30 seconds, a tenth of the reply wait.
    policy.m_uConnectTimeoutMs = 30000;
    return std::make_unique<net::CSocketConnector>(policy);
}

std::unique_ptr<net::IConnector> Pop3Connector(const SOperationSnapshot& snapshot)
{
    net::SConnectionPolicy policy;
    policy.m_bTlsRequired = snapshot.m_bMailTlsRequired;
    policy.m_uReplyTimeoutMs = snapshot.m_uPop3TimeoutMs;
    policy.m_uConnectTimeoutMs = snapshot.m_uPop3TimeoutMs;
    return std::make_unique<net::CSocketConnector>(policy);
}

} // namespace yunxia
