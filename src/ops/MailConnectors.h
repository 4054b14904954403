#pragma once
// The connections of one run, built from its snapshot: the TLS policy and time-outs the run
// started with, whatever the settings say later.
#include "net/Connector.h"
#include "ops/OperationSnapshot.h"

#include <memory>

namespace yunxia {

// Sending: a server may take its time over a large mail, so five minutes of silence per reply.
std::unique_ptr<net::IConnector> SmtpConnector(const SOperationSnapshot& snapshot);
// Receiving: the POP3 time-out of the snapshot, for replies and for the connect. IMAP uses it
// for backups too: its deadline per command already grows with the mail's size.
std::unique_ptr<net::IConnector> Pop3Connector(const SOperationSnapshot& snapshot);

} // namespace yunxia
