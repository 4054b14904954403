#pragma once
// The POP3 client of the restore: USER/PASS, STAT, LIST, TOP n 0, RETR, NOOP, QUIT.
#include "net/RawSocket.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CPop3Session {
public:
    explicit CPop3Session(unsigned replyTimeoutMs = 20000);
    virtual ~CPop3Session(); // Disconnect when connected
    CPop3Session(const CPop3Session&) = delete;
    CPop3Session& operator=(const CPop3Session&) = delete;

    // host may be HOST or HOST:PORT (then port is ignored). False when the connection or the
    // login fails (QUIT is sent after a refused greeting, USER or PASS), and at once, with
    // nothing sent, when user or password holds CR, LF or NUL.
    bool Connect(const std::string& host, const std::string& user, const std::string& password, int port);
    // QUIT and close; false when not connected or QUIT was not answered with "+OK".
    bool Disconnect();
    // False when the reply is not "+OK" (upper case) followed by two numbers.
    bool Stat(int& count, int& totalSize);
    // Loads the size table (STAT first, once per connection); false on a refused reply.
    bool List();
    // False when the table cannot be loaded or number is outside it (size untouched).
    bool GetMessageSize(int number, int& size);
    bool Noop();
    // On success text holds the message (status line and end mark dropped); untouched on failure.
    bool Retrieve(int number, std::string& text);
    bool Top(int number, std::string& text);
    std::string GetLastResponse() const;
    // errno-style cause of the last failure: ETIMEDOUT (silence), EPROTONOSUPPORT (reply not
    // "+OK"), EINVAL (unresolvable host or unsafe text), ECONNRESET (peer closed), or the
    // socket's own code. Never cleared by a success.
    int GetLastErrorCode() const;

protected:
    virtual bool ReadStatReply(int& count, int& totalSize);
    virtual bool ReadStatusLine();
    virtual bool ReadSizeListing(int expectedCount);
    // A listing of "number identifier" lines into the identifier table; no command uses it.
    virtual bool ReadIdListing(int expectedCount);
    virtual bool ReadMessageText(std::string& text, int messageSize);
    // Gathers one reply up to terminator into text (terminator dropped); false after
    // m_uReplyTimeoutMs of silence, on a closed or failed connection, or when the reply
    // does not begin with "+OK" in any case.
    virtual bool ReadReply(std::string& text, size_t initialCapacity, std::string_view terminator, size_t maxBytes);

    const std::vector<std::string>& Identifiers() const { return m_aIdentifiers; }

private:
    bool SendCommand(const std::string& line);
    bool ReadMessageCommand(const std::string& command, int number, std::string& text);
    bool FailWith(int code, std::string_view response);

    CRawSocket m_socket;
    int m_nMessageCount = 0;
    bool m_bSizesLoaded = false;
    bool m_bCountLoaded = false;
    std::vector<uint32_t> m_aSizes;
    std::vector<std::string> m_aIdentifiers;
    bool m_bConnected = false;
    std::string m_strLastResponse;
    unsigned m_uReplyTimeoutMs;
    int m_nLastErrorCode = 0;
    std::string m_strPending; // bytes received past the end of the last reply
    std::vector<char> m_aChunk; // receive buffer, allocated once
};
