/*
 * Relays one TCP connection to a target server and keeps a copy of what the client sent. Start
 * opens a loopback listener and launches Run on a thread, which accepts the client, connects to
 * the target and copies bytes both ways. ClientLines joins that thread before it splits the copy
 * into lines, so it returns only once the connection has ended or gone idle. CutBefore belongs
 * before Start, since the thread reads the prefix without holding the lock on it.
 */
#include "RecordingRelay.h"

#include "platform/HostPort.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace yunxia::test {
namespace {

constexpr int kIdleLimitMs = 15000; // nothing relayed for this long: give up

bool SendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would kill the test process. A send may take only part of the data, hence the loop.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

CRecordingRelay::CRecordingRelay(std::string target) : m_target(std::move(target)) {}

CRecordingRelay::~CRecordingRelay()
{
    // Run uses the listening socket, so the join comes before the close; destroying a thread still
    // joinable would also terminate the program.
    if (m_thread.joinable())
        m_thread.join();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
}

bool CRecordingRelay::Start()
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is still 0, so bind lets the kernel pick a free one and getsockname
    // reads it back. On failure the destructor closes the socket.
    if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listenFd, 1) != 0 || ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    m_nPort = ntohs(address.sin_port);
    m_thread = std::thread([this] { Run(); });
    return true;
}

std::string CRecordingRelay::Address() const { return "127.0.0.1:" + std::to_string(m_nPort); }

std::vector<std::string> CRecordingRelay::ClientLines()
{
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard lock(m_lock);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t lf; (lf = m_clientBytes.find('\n', start)) != std::string::npos; start = lf + 1) {
        std::string line = m_clientBytes.substr(start, lf - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    // Bytes after the last line feed count as a line too: "QUIT\r\nNO" gives "QUIT" and "NO".
    if (start < m_clientBytes.size())
        lines.push_back(m_clientBytes.substr(start));
    return lines;
}

void CRecordingRelay::Run()
{
    pollfd waiting { m_listenFd, POLLIN, 0 };
    // Polling first keeps accept from blocking forever, and with it the join, when no client
    // connects.
    if (::poll(&waiting, 1, kIdleLimitMs) <= 0)
        return;
    int client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return;
    HostPort target = ParseHostPort(m_target, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(target.port));
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // inet_pton takes numeric IPv4 addresses only, so a target given as a host name ends here with
    // the client closed.
    if (server < 0 || inet_pton(AF_INET, target.host.c_str(), &address.sin_addr) != 1 ||
        ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        if (server >= 0)
            ::close(server);
        return;
    }
    // Pump both ways until either side closes.
    char chunk[64 * 1024];
    for (;;) {
        pollfd ends[2] = { { client, POLLIN, 0 }, { server, POLLIN, 0 } };
        if (::poll(ends, 2, kIdleLimitMs) <= 0)
            break;
        bool open = true;
        for (int i = 0; i < 2 && open; ++i) {
            if (ends[i].revents == 0)
                continue;
            ssize_t got = ::recv(ends[i].fd, chunk, sizeof chunk, 0);
            // 0 is an orderly close and a negative value an error; either one ends both
            // directions.
            if (got <= 0) {
                open = false;
                break;
            }
            if (i == 0) {
                std::lock_guard lock(m_lock);
                // The search below starts one byte before the new data, so a line feed that ended
                // the previous chunk counts. With 10 bytes stored it starts at index 9 and can
                // match "\nQUIT" there.
                const size_t before = m_clientBytes.size();
                m_clientBytes.append(chunk, static_cast<size_t>(got));
                // A line that begins in this chunk: at its start, or after a line feed in it.
                const bool cut = !m_strCutPrefix.empty() &&
                    ((before == 0 && m_clientBytes.starts_with(m_strCutPrefix)) ||
                     m_clientBytes.find("\n" + m_strCutPrefix, before == 0 ? 0 : before - 1) != std::string::npos);
                // The bytes are already recorded, so ClientLines shows the line the server never
                // got. The whole chunk is dropped, including lines ahead of the matching one.
                if (cut) {
                    open = false;
                    break;
                }
            }
            open = SendAll(ends[1 - i].fd, chunk, static_cast<size_t>(got));
        }
        if (!open)
            break;
    }
    ::close(client);
    ::close(server);
}

} // namespace yunxia::test
