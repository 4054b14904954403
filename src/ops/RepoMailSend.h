#pragma once
// Sending one repository mail (key, pack or snapshot) in the layout of the written backup mail.
#include "mail/BackupMailSource.h"
#include "ops/DeliveryPipe.h"
#include "ops/MailDrop.h"
#include "repo/ByteCodec.h"
#include "repo/RepoHeader.h"

#include <cstdint>
#include <string>

namespace yunxia {

// The mail fields of a repository mail to mailbox (subject, attachment name, X-Yunxia- lines).
SBackupMailFields RepoMailFields(const std::string& mailbox, const SRepoHeader& header);

// Sends header's mail carrying payload (its size and SHA-256 put into the header) to mailbox;
// name is the data file the progress counts it to ("" for none). composed: the mail's bytes.
// False with the reason.
bool SendRepoMail(IMailDrop& drop, const std::string& mailbox, const SRepoHeader& header, const Bytes& payload,
                  const std::string& name, std::uint64_t& composed, std::string& reason);

// Where one mail of a file's backup stands in it, for the progress line: while the mail goes
// out, the file's progress runs from m_uFrom to m_uTo of m_uTotal.
struct SRepoMailProgress {
    std::string m_strFile;
    std::uint64_t m_uFrom = 0;
    std::uint64_t m_uTo = 0;
    std::uint64_t m_uTotal = 0;
};

// The same for a header that names payload's size and SHA-256 already (a pack's digest is taken
// where it is made), into the drop, or streamed into pipe (its verdict comes later) when given.
bool SendRepoMail(IMailDrop& drop, CDeliveryPipe* pipe, const std::string& mailbox, const SRepoHeader& header,
                  const Bytes& payload, const SRepoMailProgress& progress, std::uint64_t& composed, std::string& reason);

} // namespace yunxia
