/*
 * Speaks HTTP to a loopback port over a bare socket, so that a test chooses the source address and
 * the exact bytes. The constructor connects, and a failure leaves the descriptor at -1, which
 * callers check with Ok() before they send. Both waiting methods poll against a steady deadline
 * and then read; GetStatus runs the whole sequence once.
 */
#include "service/RawHttpClient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace yunxia::test {

using Clock = std::chrono::steady_clock;

CClient::CClient(int port, const char* source)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // bind has to come before connect: it fixes the source address the server sees, and its port
    // of 0 lets the kernel pick a free one.
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
        || ::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

CClient::~CClient()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CClient::Send(const std::string& bytes) const
{
    return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool CClient::ClosedWithin(std::chrono::milliseconds wait) const
{
    const auto deadline = Clock::now() + wait;
    char buffer[4096];
    while (Clock::now() < deadline) {
        pollfd p { m_fd, POLLIN, 0 };
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // At least 1 ms, because a negative time-out would make poll wait without end.
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 1))) <= 0)
            continue;
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        // 0 is an orderly close and -1 an error such as a reset; bytes that arrive before either
        // are dropped and the wait goes on.
        if (n <= 0)
            return true;
    }
    return false;
}

std::string CClient::ReadAnswer(std::chrono::milliseconds wait) const
{
    const auto deadline = Clock::now() + wait;
    std::string text;
    char buffer[4096];
    while (Clock::now() < deadline) {
        const std::size_t head = text.find("\r\n\r\n");
        if (head != std::string::npos) {
            const std::size_t at = text.find("Content-Length: ");
            // The header counts only inside the head, and 16 is the length of its name, colon and
            // space. With the blank line at 80 and a length of 5, the answer is whole at 80 + 4 +
            // 5 = 89 bytes.
            const std::size_t length = at != std::string::npos && at < head ? std::stoul(text.substr(at + 16)) : 0;
            if (text.size() >= head + 4 + length)
                return text;
        }
        pollfd p { m_fd, POLLIN, 0 };
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

int GetStatus(int port, const char* source, const std::string& target, const std::string& headerLines)
{
    CClient client(port, source);
    // Extra header lines must bring their own CRLF, or they would run into the Connection header.
    if (!client.Ok() || !client.Send("GET " + target + " HTTP/1.1\r\nHost: a\r\n" + headerLines + "Connection: close\r\n\r\n"))
        return 0;
    const std::string answer = client.ReadAnswer(std::chrono::seconds(30));
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

} // namespace yunxia::test
