/*
 * Builds a one-attachment backup mail through CMimeMail and reads an attachment back out of mail
 * text without the mail layer's parser.
 */
#include "tools/BackupMail.h"

#include "mail/Base64Coder.h"
#include "mail/MimeMail.h"
#include "tools/TempFolder.h"

#include <string_view>
#include <vector>

namespace yunxia::test {

void FillBackupMail(CMimeMail& mail, const std::string& mailbox, const std::string& subject, const std::string& path)
{
    mail.m_strFrom = mailbox;
    mail.AddRecipient(mailbox, "");
    mail.m_strSubject = subject;
    mail.m_strBody = "This is Yur QQ msg";
    mail.AddPart(path, PART_KIND_FILE, "");
}

std::string ComposeBackupMail(const std::string& mailbox, const std::string& subject,
                              const std::string& fileName, const std::string& bytes)
{
    // Declared before mail, so it is destroyed after it and stays in scope through Compose.
    CTempFolder source;
    CMimeMail mail;
    FillBackupMail(mail, mailbox, subject, source.WriteFile(fileName, bytes));
    mail.Compose();
    return mail.m_strHeader + mail.m_strBody;
}

std::string DecodeAttachment(const std::string& text, const std::string& fileName)
{
    size_t pos = text.find("filename=" + fileName);
    if (pos == std::string::npos)
        return "<no mark>";
    pos = text.find("\r\n\r\n", pos);
    if (pos == std::string::npos)
        return "<no blank line>";
    pos += 4;
    std::string bytes;
    // A line of 72 base64 characters, the longest let through below, decodes to 54 bytes, so 80 is
    // enough.
    std::vector<unsigned char> out(80);
    for (;;) {
        // The closing empty line gives end == pos. A last line without CRLF also ends the loop and
        // is not decoded.
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos || end == pos)
            break;
        std::string_view line(text.data() + pos, end - pos);
        if (line.size() > 72)
            return "<long line>";
        int n = CBase64Coder::DecodeLine(line, out.data());
        bytes.append(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
        pos = end + 2;
    }
    return bytes;
}

} // namespace yunxia::test
