/*
 * Collects the recipients of one mail and composes its header text and body. Compose runs four
 * virtual steps whose order matters: old header text is cleared, the lines are added, an empty
 * line divides them from the body, and the body is finished last. The Date line takes its time
 * from a clock shared by the whole process, which a test can replace.
 */
#include "mail/MailEnvelope.h"

#include "platform/LocalTime.h"

#include <cstring>
#include <mutex>

namespace {

std::mutex g_clockLock;
std::function<std::time_t()> g_clock;

std::time_t Now()
{
    // The clock is called with the lock held, so a test clock must not call SetClockForTest.
    std::lock_guard lock(g_clockLock);
    return g_clock ? g_clock() : std::time(nullptr);
}

} // namespace

void CMailEnvelope::SetClockForTest(std::function<std::time_t()> clock)
{
    std::lock_guard lock(g_clockLock);
    g_clock = std::move(clock);
}

bool CMailEnvelope::AddRecipient(const std::string& address, const std::string& name)
{
    m_aRecipients.push_back({ address, name });
    return true;
}

bool CMailEnvelope::AddRecipients(const char* list)
{
    if (list == nullptr)
        return true;
    const std::string copy = list;
    size_t start = 0;
    // Running i up to copy.size() closes the last piece without a ";". "Ann<a@b>;c@d" gives a@b
    // with the name Ann, then c@d with no name; spaces are kept as they stand.
    for (size_t i = 0; i <= copy.size(); ++i) {
        if (i < copy.size() && copy[i] != ';')
            continue;
        const std::string piece = copy.substr(start, i - start);
        start = i + 1;
        // An empty piece (two ";" in a row, a trailing ";") names nobody.
        if (piece.empty())
            continue;
        const size_t a = piece.find('<');
        if (a == std::string::npos) {
            AddRecipient(piece, "");
            continue;
        }
        const size_t b = piece.find('>');
        // Recipients from the pieces before this one stay added.
        if (b == std::string::npos || b < a)
            return false;
        AddRecipient(piece.substr(a + 1, b - a - 1), piece.substr(0, a));
    }
    return true;
}

bool CMailEnvelope::GetRecipient(std::string& address, std::string& name, int index) const
{
    if (index < 0 || index >= GetRecipientCount())
        return false;
    address = m_aRecipients[static_cast<size_t>(index)].m_strAddress;
    name = m_aRecipients[static_cast<size_t>(index)].m_strName;
    return true;
}

void CMailEnvelope::Compose()
{
    ClearHeaders();
    BuildHeaders();
    EndHeaders();
    PrepareBody();
}

void CMailEnvelope::BuildHeaders()
{
    AddHeaderLine("From: " + m_strFrom);
    std::string to = "To: ";
    for (size_t i = 0; i < m_aRecipients.size(); ++i) {
        if (i > 0)
            to += ",";
        to += m_aRecipients[i].m_strName + "<" + m_aRecipients[i].m_strAddress + ">";
    }
    AddHeaderLine(to);
    // Stored so that m_timeDate holds the very moment the Date line shows.
    m_timeDate = Now();
    AddHeaderLine("Date: " + yunxia::FormatLocalTime(m_timeDate, "%a, %d %b %y %H:%M:%S %Z"));
    AddHeaderLine("Subject: " + m_strSubject);
    AddHeaderLine("X-Mailer: " + m_strMailer);
}

void CMailEnvelope::PrepareBody()
{
    // An empty body becomes a single CR LF.
    if (m_strBody.size() < 2 || m_strBody.compare(m_strBody.size() - 2, 2, "\r\n") != 0)
        m_strBody += "\r\n";
}

void CMailEnvelope::EndHeaders() { m_strHeader += "\r\n"; }

void CMailEnvelope::ClearHeaders() { m_strHeader.clear(); }

void CMailEnvelope::AddHeaderLine(const std::string& line)
{
    m_strHeader += line;
    m_strHeader += "\r\n";
}
