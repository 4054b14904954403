// The raw socket's edges: closing, readability, name resolution and cancellation.
#include "net/Pop3Session.h"
#include "net/RawSocket.h"
#include "platform/Cancellation.h"
#include "tools/ScriptedPeer.h"
#include "tools/TestConnectors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using yunxia::test::CScriptedPeer;

TEST(RawSocket, CloseIsIdempotent)
{
    CRawSocket socket;
    socket.Close();
    ASSERT_TRUE(socket.Create());
    EXPECT_TRUE(socket.IsOpen());
    socket.Close();
    socket.Close();
    EXPECT_FALSE(socket.IsOpen());
    bool readable = true;
    EXPECT_FALSE(socket.IsReadable(readable));
    EXPECT_TRUE(readable); // untouched on failure
}

TEST(RawSocket, ReadabilityAndPeerClose)
{
    CScriptedPeer peer;
    peer.Send("hello").Close();
    ASSERT_TRUE(peer.Start());
    CRawSocket socket;
    ASSERT_TRUE(socket.Create());
    ASSERT_TRUE(socket.Connect("127.0.0.1", peer.Port()));
    char buffer[16];
    ASSERT_EQ(socket.ReceiveWithin(buffer, sizeof buffer, 5000), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    ASSERT_TRUE(peer.Finish());
    bool readable = false;
    ASSERT_TRUE(socket.IsReadable(readable));
    EXPECT_TRUE(readable); // closed by the peer
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer), 0);
}

TEST(RawSocket, NothingWaitingIsNotReadable)
{
    CScriptedPeer peer;
    peer.Expect("bye");
    ASSERT_TRUE(peer.Start());
    CRawSocket socket;
    ASSERT_TRUE(socket.Create());
    ASSERT_TRUE(socket.Connect("localhost", peer.Port())); // a name, resolved to IPv4
    bool readable = true;
    ASSERT_TRUE(socket.IsReadable(readable));
    EXPECT_FALSE(readable);
    char buffer[4];
    EXPECT_EQ(socket.ReceiveWithin(buffer, sizeof buffer, 50), -1);
    EXPECT_EQ(socket.GetLastError(), ETIMEDOUT);
    EXPECT_TRUE(socket.SendAll("bye\r\n"));
    socket.Close();
    EXPECT_TRUE(peer.Finish()) << peer.Failure();
}

TEST(RawSocket, UnresolvableNameTriesNoConnect)
{
    CRawSocket socket;
    ASSERT_TRUE(socket.Create());
    EXPECT_FALSE(socket.Connect("name.that.does.not.resolve.invalid", 110));
    EXPECT_EQ(socket.GetLastError(), EINVAL);
    EXPECT_TRUE(socket.IsOpen()); // still held, unconnected
}

TEST(RawSocket, CancelUnblocksAWaitingSession)
{
    // A silent server and a long time-out: only the cancel can end the greeting wait early,
    // and it shows as a closed connection, not as a time-out.
    CScriptedPeer peer;
    peer.Pause(CScriptedPeer::Ms(30000));
    ASSERT_TRUE(peer.Start());
    yunxia::CCancelFlag flag;
    auto result = std::async(std::launch::async, [&] {
        yunxia::CThreadCancelScope scope(&flag);
        CPop3Session session(yunxia::test::PlainConnector(60000));
        bool connected = session.Connect(peer.Address(), "alice", "alice-secret", 110);
        return std::make_pair(connected, session.GetLastErrorCode());
    });
    ASSERT_TRUE(peer.WaitConnected(CScriptedPeer::Ms(5000)));
    flag.Cancel();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto [connected, code] = result.get();
    EXPECT_FALSE(connected);
    EXPECT_NE(code, ETIMEDOUT);
    peer.Finish();
}

namespace {

// A listener whose accept queue is full drops further SYNs: a server that never answers. The
// listener and the connections that fill its queue live as long as the object.
class CUnansweredPort {
public:
    CUnansweredPort()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 0) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        // Connections the listener never takes, one at a time until the kernel counts its queue
        // full. Each is waited for in the queue itself: under load the loopback handshake may
        // take longer than any connect time-out would allow.
        for (int i = 0; i < 4 && !QueueFull(); ++i) {
            const unsigned before = Queued();
            m_fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            ::connect(m_fillers.back(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (Queued() == before && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the poll's pace
        }
        if (QueueFull())
            m_nPort = ntohs(address.sin_port);
    }
    ~CUnansweredPort()
    {
        for (int fd : m_fillers)
            ::close(fd);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    int Port() const { return m_nPort; } // 0 when the queue could not be filled

private:
    // A listener's TCP_INFO holds its queue: the connections waiting and the most it takes.
    bool Info(tcp_info& info) const
    {
        socklen_t length = sizeof info;
        return ::getsockopt(m_listener, IPPROTO_TCP, TCP_INFO, &info, &length) == 0;
    }
    unsigned Queued() const
    {
        tcp_info info {};
        return Info(info) ? info.tcpi_unacked : 0;
    }
    bool QueueFull() const
    {
        tcp_info info {};
        return Info(info) && info.tcpi_unacked > info.tcpi_sacked; // as the kernel counts it
    }

    int m_listener = -1;
    int m_nPort = 0;
    std::vector<int> m_fillers;
};

} // namespace

TEST(RawSocket, ConnectGivesUpAfterItsTimeOut)
{
    CUnansweredPort port;
    ASSERT_NE(port.Port(), 0);
    CRawSocket socket;
    socket.SetConnectTimeout(300);
    ASSERT_TRUE(socket.Create());
    EXPECT_FALSE(socket.Connect("127.0.0.1", port.Port()));
    EXPECT_EQ(socket.GetLastError(), ETIMEDOUT);
}

TEST(RawSocket, CancelEndsAConnectThatGetsNoAnswer)
{
    CUnansweredPort port;
    ASSERT_NE(port.Port(), 0);
    yunxia::CCancelFlag flag;
    std::promise<void> created;
    auto result = std::async(std::launch::async, [&] {
        yunxia::CThreadCancelScope scope(&flag);
        CRawSocket socket;
        socket.SetConnectTimeout(120000);
        const bool made = socket.Create();
        created.set_value();
        return made && !socket.Connect("127.0.0.1", port.Port()) ? socket.GetLastError() : 0;
    });
    created.get_future().wait();
    flag.Cancel();
    // Long before its own time-out: refused as cancelled, or reset by the shutdown.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const int code = result.get();
    EXPECT_NE(code, 0);
    EXPECT_NE(code, ETIMEDOUT);
}
