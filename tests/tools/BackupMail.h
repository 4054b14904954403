#pragma once
// Backup mails for test fixtures, composed by the mail layer exactly as a backup sends them.
#include <string>

class CMimeMail;

namespace yunxia::test {

// Fills mail, from and to mailbox, with the text and the attachment a backup gives the file at path.
void FillBackupMail(CMimeMail& mail, const std::string& mailbox, const std::string& subject, const std::string& path);

// Header and body of the backup mail, from and to mailbox, of a file fileName holding bytes.
std::string ComposeBackupMail(const std::string& mailbox, const std::string& subject,
                              const std::string& fileName, const std::string& bytes);

// The attachment fileName of a mail text read back the way a restore does: after
// "filename=NAME" and the empty line, one base64 line at a time up to the next empty line.
// A missing mark or blank line, or a line over 72 characters, gives a "<...>" text instead.
std::string DecodeAttachment(const std::string& text, const std::string& fileName);

} // namespace yunxia::test
