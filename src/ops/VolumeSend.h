#pragma once
// A data file sent as a volume set: when its mail would exceed the cap, or always when a backup
// passphrase seals it (docs/volume-format.md).
#include "mail/BackupMailSource.h"
#include "ops/DeliveryPipe.h"
#include "ops/MailDrop.h"
#include "ops/OperationSnapshot.h"
#include "volumes/VolumeHeader.h"

#include <cstdint>
#include <string>

namespace yunxia {

// More volumes than this for one file would flood the mailbox: the backup of that file fails.
inline constexpr std::uint32_t kMostVolumesPerFile = 500;

// The backup mail of one volume: the written layout with the volume's subject, header lines
// and attachment name.
SBackupMailFields VolumeMailFields(const std::string& mailbox, const SVolumeHeader& header);
// The backup mail with subject, attachment name and the extra header lines (CR LF ended).
SBackupMailFields ExtraHeaderMailFields(const std::string& mailbox, std::string subject, std::string attachmentName,
                                        const std::string& lines);

// Streams one composed backup mail into the drop (a connected session), reporting its bytes as
// fileName's transfer (base, total: its place in a longer one; total 0 = the mail alone).
// False with the server's reason.
bool SendBackupMail(IMailDrop& drop, CBackupMailSource& source, const std::string& fileName, std::uint64_t base,
                    std::uint64_t total, std::string& reason);
// The same into a pipe: the mail is streamed, its verdict comes with a later Send or Flush.
bool PipeBackupMail(CDeliveryPipe& pipe, CBackupMailSource& source, const std::string& fileName, std::uint64_t base,
                    std::uint64_t total, std::string& reason);

// Cuts the file at path into volumes within cap (0 = no cap), sealed when the snapshot has a
// passphrase, and sends them in order into the drop, over a second connection from
// openSecond too when there are several; true once every one was confirmed. False
// with the reason (the server's refusal, a read error, a file changed during the backup) of
// the first volume that failed; the volumes sent before it stay, and a restore ignores the
// incomplete set.
bool SendVolumeSet(IMailDrop& drop, const CDeliveryPipe::Opener& openSecond, const SOperationSnapshot& snapshot,
                   const std::string& fileName, const std::string& path, std::uint64_t cap, std::string& reason);

} // namespace yunxia
