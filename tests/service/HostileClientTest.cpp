// Clients that try to take the service down: bodies, endless heads, slow drips, many
// connections from one address. The service stays small and keeps serving everybody else.
#include "account/CurlTransport.h"
#include "service/RawHttpClient.h"
#include "service/ServiceProcess.h"
#include "tools/TempFolder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace yunxia::test {
namespace {

using Clock = std::chrono::steady_clock;

// Resident memory of a process in KiB.
long ResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

constexpr long kMemoryBoundKiB = 64 * 1024;
const std::string kHead = "GET /cn/tarn/tarn_userdb/tarn_userlogin0.asp?userqq=1000&userpwd=x HTTP/1.1\r\nHost: a\r\n";

class HostileClientTest : public ::testing::Test {
protected:
    void SetUp() override { StartService({}); }
    void StartService(std::vector<std::string> env)
    {
        env.push_back("YUNXIA_PUBLIC_PASSWORD=public-pw");
        ASSERT_TRUE(m_service.Start(m_folder.Path() + "/accounts.sqlite", m_folder.Path() + "/service.log", env))
            << m_service.Failure();
        m_baseline = ResidentKiB(m_service.Pid());
        ASSERT_GT(m_baseline, 0);
    }

    // The public account's login through the real client transport.
    bool LegitimateLogin()
    {
        CCurlTransport transport;
        std::string body;
        std::string error;
        return transport.Get(m_service.BaseUrl() + "tarn_userlogin0.asp?userqq=1000&userpwd=public-pw", 4096, std::nullopt,
                   body, error)
            && body.find("g_strUserState=pubuser<BR>") != std::string::npos;
    }

    CTempFolder m_folder;
    CServiceProcess m_service;
    long m_baseline = 0;
};

TEST_F(HostileClientTest, ARequestBodyIsRefusedBeforeItIsRead)
{
    for (const char* announce : { "Content-Length: 1000000000\r\n", "Transfer-Encoding: chunked\r\n" }) {
        CClient client(m_service.Port(), "127.0.0.1");
        ASSERT_TRUE(client.Ok());
        ASSERT_TRUE(client.Send(kHead + announce + "\r\n"));
        EXPECT_EQ(client.ReadAnswer(std::chrono::seconds(5)).substr(0, 12), "HTTP/1.1 413") << announce;
        // Pushing the body anyway ends in a closed connection, not in the service's memory.
        const std::string chunk(64 * 1024, 'x');
        std::size_t sent = 0;
        while (sent < 256u * 1024 * 1024 && client.Send(chunk))
            sent += chunk.size();
        EXPECT_LT(sent, 256u * 1024 * 1024) << announce;
    }
    EXPECT_LT(ResidentKiB(m_service.Pid()) - m_baseline, kMemoryBoundKiB);
    EXPECT_TRUE(LegitimateLogin());
}

TEST_F(HostileClientTest, AHeadWhoseFramingIsAmbiguousIsRefused)
{
    // Each could be read one way by a proxy in front and another way here; the bytes after
    // the head ("smuggled") would then be taken for a request of somebody else's connection.
    const std::string smuggled = "GET /healthz HTTP/1.1\r\nHost: a\r\n\r\n";
    for (const char* lines : { "Content-Length: 0\r\nContent-Length: 0\r\n", "Content-Length: 0\r\nContent-Length: 37\r\n",
             "Content-Length : 37\r\n", "Content-Length\t: 0\r\n", "X-Other : 1\r\n" }) {
        CClient client(m_service.Port(), "127.0.0.1");
        ASSERT_TRUE(client.Ok());
        ASSERT_TRUE(client.Send(kHead + lines + "\r\n" + smuggled));
        const std::string answer = client.ReadAnswer(std::chrono::seconds(5));
        EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 400") << lines;
        EXPECT_TRUE(client.ClosedWithin(std::chrono::seconds(5))) << lines;
    }
    EXPECT_TRUE(LegitimateLogin());
}

TEST_F(HostileClientTest, AHeadIsBoundedInSizeAndLines)
{
    {
        // Endless header lines: cut off at the per-connection memory.
        CClient client(m_service.Port(), "127.0.0.1");
        ASSERT_TRUE(client.Ok());
        ASSERT_TRUE(client.Send(kHead));
        std::string lines;
        for (int i = 0; i < 1000; ++i)
            lines += "X-Filler-" + std::to_string(i) + ": " + std::string(40, 'v') + "\r\n";
        std::size_t sent = 0;
        while (sent < 1024u * 1024 * 1024 && client.Send(lines))
            sent += lines.size();
        EXPECT_LT(sent, 1024u * 1024 * 1024);
        const std::string answer = client.ReadAnswer(std::chrono::seconds(5));
        EXPECT_TRUE(answer.empty() || answer.rfind("HTTP/1.1 4", 0) == 0) << answer.substr(0, 40);
    }
    {
        // Many short lines within the memory are still too many.
        CClient client(m_service.Port(), "127.0.0.1");
        ASSERT_TRUE(client.Ok());
        std::string head = kHead;
        for (int i = 0; i < 100; ++i)
            head.append("X").append(std::to_string(i)).append(": v\r\n");
        ASSERT_TRUE(client.Send(head + "\r\n"));
        EXPECT_EQ(client.ReadAnswer(std::chrono::seconds(5)).substr(0, 12), "HTTP/1.1 431");
    }
    EXPECT_LT(ResidentKiB(m_service.Pid()) - m_baseline, kMemoryBoundKiB);
    EXPECT_TRUE(LegitimateLogin());
}

// The same service with a head deadline of 2 s instead of 10.
class HostileSlowClientTest : public HostileClientTest {
protected:
    static constexpr auto kHeadDeadline = std::chrono::seconds(2);
    void SetUp() override { StartService({ "YUNXIA_SERVICE_HEADER_TIMEOUT=2" }); }
};

TEST_F(HostileSlowClientTest, SlowClientsAreCutAtTheHeadDeadlineAndLockNobodyOut)
{
    // 130 connections from ten addresses, each sending a header line every half second: more
    // than a thread per connection could ever hold.
    const auto firstConnect = Clock::now();
    std::vector<std::unique_ptr<CClient>> slow;
    for (int i = 0; i < 130; ++i) {
        const std::string source = "127.0.0." + std::to_string(2 + i % 10);
        slow.push_back(std::make_unique<CClient>(m_service.Port(), source.c_str()));
        ASSERT_TRUE(slow.back()->Ok()) << i;
        ASSERT_TRUE(slow.back()->Send("GET / HTTP/1.1\r\n")) << i;
    }
    EXPECT_TRUE(LegitimateLogin()) << "a login during the attack failed";
    EXPECT_LT(ResidentKiB(m_service.Pid()) - m_baseline, kMemoryBoundKiB);
    std::size_t closed = 0;
    std::size_t early = 0; // seen closed before any head was due
    Clock::time_point allClosed = Clock::time_point::max();
    std::vector<bool> isClosed(slow.size(), false);
    for (int drip = 0; drip < 60 && closed < slow.size(); ++drip) {
        for (std::size_t i = 0; i < slow.size(); ++i)
            if (!isClosed[i] && !slow[i]->Send("X-Drip: " + std::to_string(drip) + "\r\n")) {
                isClosed[i] = true;
                ++closed;
            }
        for (std::size_t i = 0; i < slow.size(); ++i)
            if (!isClosed[i] && slow[i]->ClosedWithin(std::chrono::milliseconds(1))) {
                isClosed[i] = true;
                ++closed;
            }
        if (Clock::now() < firstConnect + kHeadDeadline)
            early = closed;
        if (closed == slow.size())
            allClosed = Clock::now();
        std::this_thread::sleep_until(firstConnect + std::chrono::milliseconds(500) * (drip + 1)); // the drip's pace
    }
    // Every drip was cut off by the deadline, none before it, and all well before the default
    // deadline of 10 s: the setting took.
    EXPECT_EQ(closed, slow.size());
    EXPECT_EQ(early, 0u);
    EXPECT_LT(allClosed, firstConnect + std::chrono::seconds(10));
    EXPECT_TRUE(LegitimateLogin());
}

TEST_F(HostileClientTest, OneAddressHoldsAFewConnectionsAndEachServesABoundedNumberOfRequests)
{
    std::vector<std::unique_ptr<CClient>> many;
    for (int i = 0; i < 24; ++i) {
        many.push_back(std::make_unique<CClient>(m_service.Port(), "127.0.0.20"));
        ASSERT_TRUE(many.back()->Ok());
    }
    // The service closes those beyond 16 as it takes them, and keeps the others.
    std::size_t cut = 0;
    std::vector<bool> isCut(many.size(), false);
    auto sweep = [&](std::chrono::milliseconds wait) {
        for (std::size_t i = 0; i < many.size(); ++i)
            if (!isCut[i] && many[i]->ClosedWithin(wait)) {
                isCut[i] = true;
                ++cut;
            }
    };
    for (const auto limit = Clock::now() + std::chrono::seconds(5); cut < 24u - 16u && Clock::now() < limit;)
        sweep(std::chrono::milliseconds(1));
    sweep(std::chrono::milliseconds(20)); // no more
    EXPECT_EQ(cut, 24u - 16u);
    EXPECT_TRUE(LegitimateLogin());

    CClient keepAlive(m_service.Port(), "127.0.0.21");
    ASSERT_TRUE(keepAlive.Ok());
    std::string last;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(keepAlive.Send("GET /none HTTP/1.1\r\nHost: a\r\n\r\n")) << i;
        last = keepAlive.ReadAnswer(std::chrono::seconds(5));
        ASSERT_EQ(last.substr(0, 12), "HTTP/1.1 404") << i;
        if (i < 99) {
            ASSERT_EQ(last.find("Connection: close"), std::string::npos) << i;
        }
    }
    EXPECT_NE(last.find("Connection: close"), std::string::npos);
    EXPECT_TRUE(keepAlive.ClosedWithin(std::chrono::seconds(2)));
}

TEST_F(HostileClientTest, AGuesserIsAnsweredTooManyRequestsWithRetryAfterAndTheWrittenRefusal)
{
    auto ask = [this](const std::string& password) {
        CClient client(m_service.Port(), "127.0.0.30");
        EXPECT_TRUE(client.Ok());
        client.Send("GET /cn/tarn/tarn_userdb/tarn_userlogin0.asp?userqq=1000&userpwd=" + password
            + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
        return client.ReadAnswer(std::chrono::seconds(5));
    };
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(ask("guess" + std::to_string(i)).substr(0, 12), "HTTP/1.1 200") << i;
    const std::string refused = ask("public-pw");
    EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 429") << refused;
    const std::size_t retry = refused.find("\r\nRetry-After: ");
    ASSERT_NE(retry, std::string::npos) << refused;
    const int seconds = std::atoi(refused.c_str() + retry + 15);
    EXPECT_TRUE(seconds >= 59 && seconds <= 60) << refused;
    EXPECT_EQ(refused.substr(refused.find("\r\n\r\n") + 4), "Not Register");
    EXPECT_TRUE(LegitimateLogin()); // another address
}

TEST(TrustedProxyTest, OnlyTheTrustedProxyNamesTheClientAddress)
{
    CTempFolder folder;
    CServiceProcess service;
    ASSERT_TRUE(service.Start(folder.Path() + "/accounts.sqlite", folder.Path() + "/service.log",
        { "YUNXIA_SERVICE_TRUSTED_PROXY=127.0.0.40" }))
        << service.Failure();
    auto ask = [&service](const char* peer, const char* realIp) {
        CClient client(service.Port(), peer);
        EXPECT_TRUE(client.Ok());
        client.Send(std::string("GET /cn/tarn/tarn_userdb/tarn_userlogin0.asp?userqq=1000&userpwd=guess HTTP/1.1\r\n")
            + "Host: a\r\nX-Real-IP: " + realIp + "\r\nConnection: close\r\n\r\n");
        return client.ReadAnswer(std::chrono::seconds(5)).substr(0, 12);
    };
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(ask("127.0.0.40", "10.9.9.9"), "HTTP/1.1 200") << i;
    // Through the proxy, the guesser's own address is limited, nobody else's.
    EXPECT_EQ(ask("127.0.0.40", "10.9.9.9"), "HTTP/1.1 429");
    EXPECT_EQ(ask("127.0.0.40", "10.9.9.8"), "HTTP/1.1 200");
    // Any other peer is its own client, whatever it claims.
    EXPECT_EQ(ask("127.0.0.41", "10.9.9.8"), "HTTP/1.1 200");
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(ask("127.0.0.42", i % 2 ? "10.9.9.7" : "10.9.9.6"), "HTTP/1.1 200") << i;
    EXPECT_EQ(ask("127.0.0.42", "10.9.9.5"), "HTTP/1.1 429");
    service.Stop(SIGTERM);
    const std::string log = ReadWholeFile(folder.Path() + "/service.log");
    EXPECT_NE(log.find(" 10.9.9.9 GET /cn/tarn/tarn_userdb/tarn_userlogin0.asp 429 throttled"), std::string::npos) << log;
    EXPECT_NE(log.find(" 127.0.0.42 GET "), std::string::npos) << log;
}

} // namespace
} // namespace yunxia::test
