#pragma once
// Sending one repository mail (key, pack or snapshot) in the layout of the written backup mail.
#include "mail/BackupMailSource.h"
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

} // namespace yunxia
