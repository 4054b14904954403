#include "net/Pop3Session.h"

#include "net/ProtocolText.h"
#include "platform/HostPort.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <strings.h>

namespace {

constexpr size_t kChunkBytes = 256 * 1024;
constexpr size_t kStatusLineMax = 1 << 20;        // a status line longer than this is garbage
constexpr size_t kListingMax = size_t(1) << 30;
constexpr size_t kMessageMax = size_t(1) << 32;
constexpr size_t kReserveMax = size_t(1) << 31;   // never trust a server's size blindly

bool BeginsWithOk(std::string_view text)
{
    return text.size() >= 3 && strncasecmp(text.data(), "+OK", 3) == 0;
}

// Just behind the first LF, or the end of text.
size_t NextLine(std::string_view text)
{
    size_t lf = text.find('\n');
    return lf == std::string_view::npos ? text.size() : lf + 1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

} // namespace

CPop3Session::CPop3Session(unsigned replyTimeoutMs) : m_uReplyTimeoutMs(replyTimeoutMs)
{
    m_socket.SetSendTimeout(replyTimeoutMs);
}

CPop3Session::~CPop3Session()
{
    if (m_bConnected)
        Disconnect();
}

std::string CPop3Session::GetLastResponse() const { return m_strLastResponse; }

int CPop3Session::GetLastErrorCode() const { return m_nLastErrorCode; }

bool CPop3Session::FailWith(int code, std::string_view response)
{
    m_nLastErrorCode = code;
    m_strLastResponse.assign(response);
    return false;
}

bool CPop3Session::SendCommand(const std::string& line)
{
    if (m_socket.SendAll(line))
        return true;
    m_nLastErrorCode = m_socket.GetLastError();
    return false;
}

bool CPop3Session::ReadReply(std::string& text, size_t initialCapacity, std::string_view terminator, size_t maxBytes)
{
    text.clear();
    try {
        text.reserve(std::min(initialCapacity, kReserveMax));
    } catch (const std::bad_alloc&) {
        // An absurd announced size: grow as the data comes instead.
    }
    text.append(m_strPending); // what arrived past the last reply belongs to this one
    m_strPending.clear();
    if (m_aChunk.size() != kChunkBytes)
        m_aChunk.resize(kChunkBytes);

    size_t searchFrom = 0;
    for (;;) {
        size_t found = text.find(terminator, searchFrom);
        if (found != std::string::npos) {
            m_strPending.assign(text, found + terminator.size());
            text.resize(found);
            if (!BeginsWithOk(text))
                return FailWith(EPROTONOSUPPORT, text);
            return true;
        }
        if (text.size() > maxBytes)
            return FailWith(EMSGSIZE, text);
        // Only the new bytes and the few before them can complete the terminator.
        searchFrom = text.size() >= terminator.size() ? text.size() - (terminator.size() - 1) : 0;
        long got = m_socket.ReceiveWithin(m_aChunk.data(), m_aChunk.size(), m_uReplyTimeoutMs);
        if (got == 0)
            return FailWith(ECONNRESET, text); // the peer closed: nothing more will come
        if (got < 0)
            return FailWith(m_socket.GetLastError(), text);
        try {
            text.append(m_aChunk.data(), static_cast<size_t>(got));
        } catch (const std::bad_alloc&) {
            return FailWith(ENOMEM, std::string_view(text).substr(0, 1000));
        }
    }
}

bool CPop3Session::ReadStatusLine()
{
    std::string text;
    return ReadReply(text, 1000, "\r\n", kStatusLineMax);
}

bool CPop3Session::ReadStatReply(int& count, int& totalSize)
{
    std::string text;
    if (!ReadReply(text, 100, "\r\n", kStatusLineMax))
        return false;
    if (text.compare(0, 3, "+OK") != 0)
        return false; // only STAT insists on the upper case
    int blanks = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!IsBlank(text[i]))
            continue;
        long long value = 0;
        bool read = yunxia::net::ReadDecimal(std::string_view(text).substr(i + 1), value);
        if (++blanks == 1) {
            if (read) {
                count = static_cast<int>(value);
                m_nMessageCount = count;
            }
        } else {
            if (read)
                totalSize = static_cast<int>(value);
            return true;
        }
    }
    return false;
}

bool CPop3Session::ReadSizeListing(int expectedCount)
{
    std::string text;
    size_t capacity = 14 * static_cast<size_t>(std::max(expectedCount, 0)) + 100;
    if (!ReadReply(text, capacity, "\r\n.\r\n", kListingMax))
        return false;
    m_aSizes.clear();
    std::string_view rest = std::string_view(text).substr(NextLine(text));
    rest = rest.substr(0, rest.find('.'));
    for (size_t i = 0; i < rest.size(); ++i) {
        if (!IsBlank(rest[i]))
            continue;
        long long value = 0;
        yunxia::net::ReadDecimal(rest.substr(i + 1), value);
        m_aSizes.push_back(static_cast<uint32_t>(value));
    }
    return true;
}

bool CPop3Session::ReadIdListing(int expectedCount)
{
    std::string text;
    size_t capacity = 14 * static_cast<size_t>(std::max(expectedCount, 0)) + 100;
    if (!ReadReply(text, capacity, "\r\n.\r\n", kListingMax))
        return false;
    m_aIdentifiers.clear();
    std::string_view rest = std::string_view(text).substr(NextLine(text));
    while (!rest.empty() && rest.front() != '.') {
        size_t next = NextLine(rest);
        std::string_view line = rest.substr(0, next);
        rest.remove_prefix(next);
        size_t first = line.find_first_not_of(" \t");
        size_t gap = line.find_first_of(" \t", first);
        size_t second = line.find_first_not_of(" \t", gap);
        if (second == std::string_view::npos)
            continue;
        size_t end = line.find_first_of(" \t\r\n", second);
        std::string_view word = line.substr(second, end - second);
        m_aIdentifiers.emplace_back(word.substr(0, 999));
    }
    return true;
}

bool CPop3Session::ReadMessageText(std::string& text, int messageSize)
{
    std::string reply;
    size_t capacity = static_cast<size_t>(std::max(messageSize, 0)) + 100;
    if (!ReadReply(reply, capacity, "\r\n.\r\n", kMessageMax))
        return false;
    reply.erase(0, NextLine(reply));
    // TOP reserves for the whole message but gets only its header back.
    if (reply.capacity() > 2 * reply.size() + 4096)
        reply.shrink_to_fit();
    text.swap(reply);
    return true;
}

bool CPop3Session::Connect(const std::string& host, const std::string& user, const std::string& password, int port)
{
    if (!yunxia::net::IsSafeLineText(user) || !yunxia::net::IsSafeLineText(password)) {
        m_nLastErrorCode = EINVAL;
        return false;
    }
    yunxia::HostPort server = yunxia::ParseHostPort(host, port);
    m_bConnected = false;
    m_strPending.clear();
    if (!m_socket.Create()) {
        m_nLastErrorCode = m_socket.GetLastError();
        return false;
    }
    if (!server.ok || !m_socket.Connect(server.host, server.port)) {
        m_nLastErrorCode = server.ok ? m_socket.GetLastError() : EINVAL;
        return false;
    }
    m_bConnected = true;
    if (!ReadStatusLine() || !SendCommand("USER " + user + "\r\n") || !ReadStatusLine() ||
        !SendCommand("PASS " + password + "\r\n") || !ReadStatusLine()) {
        Disconnect();
        return false;
    }
    return true;
}

bool CPop3Session::Disconnect()
{
    bool ok = false;
    if (m_bConnected) {
        SendCommand("QUIT\r\n");
        ok = ReadStatusLine();
        m_bConnected = false;
        m_bSizesLoaded = false;
        m_bCountLoaded = false;
    }
    m_socket.Close();
    m_strPending.clear();
    return ok;
}

bool CPop3Session::Stat(int& count, int& totalSize)
{
    if (!SendCommand("STAT\r\n"))
        return false;
    return ReadStatReply(count, totalSize);
}

bool CPop3Session::List()
{
    int expected = m_nMessageCount;
    if (!m_bCountLoaded) {
        int total = 0;
        if (!Stat(expected, total))
            return false;
        m_bCountLoaded = true;
    }
    if (!SendCommand("LIST\r\n"))
        return false;
    m_bSizesLoaded = ReadSizeListing(expected);
    return m_bSizesLoaded;
}

bool CPop3Session::GetMessageSize(int number, int& size)
{
    if (!m_bSizesLoaded && !List())
        return false;
    if (number < 1 || static_cast<size_t>(number) > m_aSizes.size())
        return false;
    size = static_cast<int>(m_aSizes[static_cast<size_t>(number) - 1]);
    return true;
}

bool CPop3Session::Noop()
{
    if (!SendCommand("NOOP\r\n"))
        return false;
    return ReadStatusLine();
}

bool CPop3Session::ReadMessageCommand(const std::string& command, int number, std::string& text)
{
    int size = 0;
    if (!GetMessageSize(number, size))
        return false;
    if (!SendCommand(command))
        return false;
    return ReadMessageText(text, size);
}

bool CPop3Session::Retrieve(int number, std::string& text)
{
    return ReadMessageCommand("RETR " + std::to_string(number) + "\r\n", number, text);
}

bool CPop3Session::Top(int number, std::string& text)
{
    return ReadMessageCommand("TOP " + std::to_string(number) + " 0\r\n", number, text);
}
