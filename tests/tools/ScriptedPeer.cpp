/*
 * Plays a prepared list of steps against one client at a time on a loopback socket. The builder
 * methods only append to m_steps; Start opens the listener and launches Run, which accepts, hands
 * the steps in order to RunStep, drains what the client still sends and stores the verdict that
 * Finish returns. The script is read without a lock, so it must be complete before Start. m_lock
 * guards the results, failure text and flags shared with the test thread, while m_buffer and the
 * TLS state belong to the dialogue thread alone. A byte in the wake pipe and m_bStopping tell that
 * thread to stop waiting.
 */
#include "tools/ScriptedPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace yunxia::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr CScriptedPeer::Ms kAcceptTimeout { 10000 };
constexpr CScriptedPeer::Ms kDrainTimeout { 5000 };

// Clamped at 0 because poll takes a negative time-out as "wait for ever"; a deadline already
// passed thus becomes a plain check without waiting.
int MsLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

CScriptedPeer::CScriptedPeer() = default;

CScriptedPeer::~CScriptedPeer()
{
    // The thread must be joined first: it polls these descriptors until it ends, and a closed
    // number could be reused by another socket.
    Finish();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    for (int fd : m_wakeFds) {
        if (fd >= 0)
            ::close(fd);
    }
}

CScriptedPeer& CScriptedPeer::Expect(std::string line)
{
    m_steps.push_back({ Kind::Expect, std::move(line), {}, Ms(0) });
    return *this;
}

CScriptedPeer& CScriptedPeer::ExpectPrefix(std::string prefix)
{
    m_steps.push_back({ Kind::ExpectPrefix, std::move(prefix), {}, Ms(0) });
    return *this;
}

CScriptedPeer& CScriptedPeer::SkipUntil(std::string line)
{
    m_steps.push_back({ Kind::SkipUntil, std::move(line), {}, Ms(0) });
    return *this;
}

CScriptedPeer& CScriptedPeer::Send(std::string bytes) { return SendSplit(std::move(bytes), {}); }

// Cuts are offsets into bytes, not piece lengths; with none, the text goes out as one piece.
CScriptedPeer& CScriptedPeer::SendSplit(std::string bytes, std::vector<size_t> cuts)
{
    m_steps.push_back({ Kind::Send, std::move(bytes), std::move(cuts), Ms(0) });
    return *this;
}

CScriptedPeer& CScriptedPeer::SendByteByByte(std::string bytes)
{
    // "abc" gives the cuts 1 and 2, so three pieces of one byte; a text of one byte or none gets
    // no cuts.
    std::vector<size_t> cuts;
    for (size_t i = 1; i < bytes.size(); ++i)
        cuts.push_back(i);
    return SendSplit(std::move(bytes), std::move(cuts));
}

CScriptedPeer& CScriptedPeer::Pause(Ms duration)
{
    m_steps.push_back({ Kind::Pause, {}, {}, duration });
    return *this;
}

CScriptedPeer& CScriptedPeer::NextConnection()
{
    m_steps.push_back({ Kind::NextConnection, {}, {}, Ms(0) });
    return *this;
}

CScriptedPeer& CScriptedPeer::Close()
{
    m_steps.push_back({ Kind::Close, {}, {}, Ms(0) });
    return *this;
}

CScriptedPeer& CScriptedPeer::Hold()
{
    m_steps.push_back({ Kind::Hold, {}, {}, Ms(0) });
    return *this;
}

void CScriptedPeer::Release()
{
    {
        std::lock_guard lock(m_lock);
        // A count rather than a flag, so a Release that comes before its Hold is reached is kept,
        // and two Releases let two Holds pass.
        ++m_nReleases;
    }
    m_releasedChanged.notify_all();
}

CScriptedPeer& CScriptedPeer::StartTls(const SServerIdentity& identity)
{
    // The step keeps its own copy of the identity, so the caller's need not outlive this call.
    m_steps.push_back({ Kind::StartTls, {}, {}, Ms(0), identity });
    return *this;
}

CScriptedPeer& CScriptedPeer::DropHandshake()
{
    m_steps.push_back({ Kind::DropHandshake, {}, {}, Ms(0) });
    return *this;
}

bool CScriptedPeer::AcceptTls(int fd, const SServerIdentity& identity)
{
    // Ends any session still in place, so a second handshake starts from a new context instead of
    // leaking the old one.
    EndTls();
    m_pTlsContext = SSL_CTX_new(TLS_server_method());
    BIO* certificate = BIO_new_mem_buf(identity.certificatePem.data(), static_cast<int>(identity.certificatePem.size()));
    BIO* key = BIO_new_mem_buf(identity.keyPem.data(), static_cast<int>(identity.keyPem.size()));
    X509* cert = PEM_read_bio_X509(certificate, nullptr, nullptr, nullptr);
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
    bool loaded = m_pTlsContext != nullptr && cert != nullptr && pkey != nullptr &&
        SSL_CTX_use_certificate(m_pTlsContext, cert) == 1 && SSL_CTX_use_PrivateKey(m_pTlsContext, pkey) == 1;
    // The context holds its own references to certificate and key, so these are released whether
    // loading worked or not; the free functions accept null.
    X509_free(cert);
    EVP_PKEY_free(pkey);
    BIO_free(certificate);
    BIO_free(key);
    if (!loaded) {
        SetFailure("cannot load the peer's certificate");
        return false;
    }
    // A client that never completes the handshake must not hold the peer for ever.
    timeval limit { 5, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    m_pTls = SSL_new(m_pTlsContext);
    SSL_set_fd(m_pTls, fd);
    // m_bTlsFailed makes Run skip the drain after a broken handshake. The failure text is set
    // directly here because SetFailure would take m_lock a second time.
    if (SSL_accept(m_pTls) != 1) {
        EndTls();
        std::lock_guard lock(m_lock);
        m_bTlsFailed = true;
        if (m_strFailure.empty())
            m_strFailure = "TLS handshake failed";
        return false;
    }
    m_buffer.clear(); // nothing sent in the clear counts after the handshake
    return true;
}

void CScriptedPeer::EndTls()
{
    // The null pointers matter as much as the freeing: m_pTls decides whether bytes go through TLS
    // or the plain socket, and a repeated call finds nothing to free.
    if (m_pTls != nullptr)
        SSL_free(m_pTls);
    if (m_pTlsContext != nullptr)
        SSL_CTX_free(m_pTlsContext);
    m_pTls = nullptr;
    m_pTlsContext = nullptr;
}

long CScriptedPeer::ReceiveSome(int fd, char* buffer, size_t size)
{
    if (m_pTls == nullptr)
        return static_cast<long>(::recv(fd, buffer, size, 0));
    // Every TLS read that yields no data is reported as 0, which the callers treat like a closed
    // connection.
    int got = SSL_read(m_pTls, buffer, static_cast<int>(size));
    return got > 0 ? got : 0;
}

// A TLS record is decrypted whole even if the caller takes only part of it. The rest has left the
// socket, so poll would not announce it; callers check here before they wait.
bool CScriptedPeer::Pending() const { return m_pTls != nullptr && SSL_pending(m_pTls) > 0; }

std::string CScriptedPeer::ClearText() const
{
    std::lock_guard lock(m_lock);
    return m_clearText;
}

bool CScriptedPeer::TlsFailed() const
{
    std::lock_guard lock(m_lock);
    return m_bTlsFailed;
}

// Port 0 lets the system choose a free port, which getsockname reads back. The socket listens
// before the thread starts, so a client may connect as soon as this returns. On failure, the
// descriptors opened so far stay for the destructor to close.
bool CScriptedPeer::Start()
{
    if (::pipe(m_wakeFds) != 0)
        return false;
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listenFd, 4) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    m_nPort = ntohs(address.sin_port);
    m_thread = std::thread([this] { Run(); });
    return true;
}

std::string CScriptedPeer::Address() const { return "127.0.0.1:" + std::to_string(m_nPort); }

// A second call finds the thread joined and just repeats the verdict; without a successful Start
// the answer is false.
bool CScriptedPeer::Finish()
{
    if (m_thread.joinable()) {
        // Wake the thread: it stops waiting for a connection that will not come, and ends
        // its drain once the client has closed (bounded by kDrainTimeout).
        {
            std::lock_guard lock(m_lock);
            m_bStopping = true;
        }
        // Two signals are needed: a Hold sleeps on the condition variable, the other stoppable
        // waits poll the pipe. The byte is never read, so the pipe stays readable for every later
        // poll.
        m_releasedChanged.notify_all();
        char wake = 1;
        [[maybe_unused]] auto ignored = ::write(m_wakeFds[1], &wake, 1);
        m_thread.join();
    }
    std::lock_guard lock(m_lock);
    return m_strFailure.empty() && m_bFinished;
}

std::string CScriptedPeer::Failure() const
{
    std::lock_guard lock(m_lock);
    return m_strFailure;
}

void CScriptedPeer::Record(const char* bytes, size_t length)
{
    std::lock_guard lock(m_lock);
    m_received.append(bytes, length);
    // Judged by the current session: after a TLS connection ends, plain bytes of the next one are
    // added here again.
    if (m_pTls == nullptr)
        m_clearText.append(bytes, length);
}

std::string CScriptedPeer::Received() const
{
    std::lock_guard lock(m_lock);
    return m_received;
}

std::vector<std::string> CScriptedPeer::Lines() const
{
    std::lock_guard lock(m_lock);
    return m_lines;
}

bool CScriptedPeer::SawQuit() const
{
    std::lock_guard lock(m_lock);
    for (const auto& line : m_lines) {
        // The whole line must match, in any letter case: "quit" counts, "QUIT now" does not.
        if (strcasecmp(line.c_str(), "QUIT") == 0)
            return true;
    }
    return false;
}

bool CScriptedPeer::WasConnected() const
{
    std::lock_guard lock(m_lock);
    return m_bConnected;
}

bool CScriptedPeer::WaitConnected(Ms limit)
{
    std::unique_lock lock(m_lock);
    return m_connectedChanged.wait_for(lock, limit, [this] { return m_bConnected; });
}

void CScriptedPeer::SetFailure(std::string text)
{
    std::lock_guard lock(m_lock);
    // The first failure is kept, since later ones are often just its consequences.
    if (m_strFailure.empty())
        m_strFailure = std::move(text);
}

bool CScriptedPeer::WaitStop(Ms duration)
{
    pollfd entry { m_wakeFds[0], POLLIN, 0 };
    return ::poll(&entry, 1, static_cast<int>(duration.count())) > 0;
}

void CScriptedPeer::Run()
{
    // OpenSSL writes with write(2): a client that went away must not end the test process.
    // Blocked on this thread only, so the client's own handling of it stays tested.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    // The next client connection, bounded; -1 (with a failure set after the first) otherwise.
    auto acceptNext = [this](bool first) {
        pollfd entries[2] = { { m_listenFd, POLLIN, 0 }, { m_wakeFds[0], POLLIN, 0 } };
        // A wake-up without a waiting client ends the wait as a time-out does; if both are ready,
        // the client is taken. The first connection sets no failure here, as a test may expect
        // that nobody connects.
        if (::poll(entries, 2, static_cast<int>(kAcceptTimeout.count())) <= 0 || !(entries[0].revents & POLLIN)) {
            if (!first)
                SetFailure("the client did not connect again");
            return -1;
        }
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            SetFailure("accept failed");
            return -1;
        }
        // Split sends must leave as separate segments, not wait to be merged.
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return fd;
    };
    int fd = acceptNext(true);
    if (fd < 0) {
        std::lock_guard lock(m_lock);
        // With no client, only an empty script counts as played; otherwise Finish answers false,
        // with an empty Failure if the client simply never came.
        m_bFinished = m_steps.empty() && m_strFailure.empty();
        return;
    }
    {
        std::lock_guard lock(m_lock);
        m_bConnected = true;
    }
    m_connectedChanged.notify_all();
    bool ok = true;
    bool closed = false;
    for (const SStep& step : m_steps) {
        if (step.kind == Kind::NextConnection) {
            // The order matters: the client's last bytes must be read through the session before
            // it is freed, and leftovers must not run into the first line of the next connection.
            Drain(fd);
            EndTls();
            ::close(fd);
            m_buffer.clear();
            // fd is now -1, so the closing part below leaves it alone.
            if ((fd = acceptNext(false)) < 0) {
                ok = false;
                closed = true;
                break;
            }
            continue;
        }
        if (!RunStep(fd, step)) {
            ok = false;
            break;
        }
        if (step.kind == Kind::Close || step.kind == Kind::DropHandshake) {
            closed = true;
            break;
        }
    }
    if (fd >= 0) {
        // A failed step still drains, so the test can see what the client did next. A scripted
        // close skips this, because the client is meant to see the connection end at once.
        if (!closed && !TlsFailed())
            Drain(fd);
        EndTls();
        ::close(fd);
    }
    std::lock_guard lock(m_lock);
    m_bFinished = ok;
}

bool CScriptedPeer::RunStep(int fd, const SStep& step)
{
    std::string line;
    switch (step.kind) {
    case Kind::Expect:
    case Kind::ExpectPrefix:
        if (!ReadLine(fd, line, m_expectTimeout)) {
            SetFailure("expected \"" + step.text + "\", got nothing");
            return false;
        }
        // A line shorter than the prefix fails too, because compare clips to the line's length and
        // then finds the two unequal.
        if (step.kind == Kind::Expect ? line != step.text : line.compare(0, step.text.size(), step.text) != 0) {
            SetFailure("expected \"" + step.text + "\", got \"" + line + "\"");
            return false;
        }
        return true;
    case Kind::SkipUntil:
        // The time-out applies to each line anew, not to the whole search.
        do {
            if (!ReadLine(fd, line, m_expectTimeout)) {
                SetFailure("expected a line \"" + step.text + "\", got nothing");
                return false;
            }
        } while (line != step.text);
        return true;
    case Kind::Send: {
        size_t from = 0;
        for (size_t cut : step.cuts) {
            // Cuts that do not advance or reach the end are ignored, so no empty piece is sent
            // between cuts: 5 bytes with cuts 2, 2, 9 go out as 2 and 3 bytes.
            if (cut <= from || cut >= step.text.size())
                continue;
            if (!SendAll(fd, step.text.substr(from, cut - from)))
                return false;
            from = cut;
        }
        return SendAll(fd, step.text.substr(from));
    }
    case Kind::Pause:
        // A stop only shortens the pause; the script goes on with its next step.
        WaitStop(step.pause);
        return true;
    case Kind::Close:
        return true;
    case Kind::Hold: {
        std::unique_lock lock(m_lock);
        m_releasedChanged.wait_for(lock, m_holdTimeout, [this] { return m_nReleases > m_nHoldsPassed || m_bStopping; });
        // The wait also ends on a stop, so the count is checked again; a Release already given
        // wins over the stop.
        if (m_nReleases > m_nHoldsPassed) {
            ++m_nHoldsPassed;
            return true;
        }
        // SetFailure locks m_lock itself, so it must be free by then.
        lock.unlock();
        SetFailure("a held step was never released");
        return false;
    }
    case Kind::StartTls:
        return AcceptTls(fd, step.identity);
    case Kind::DropHandshake: {
        pollfd entry { fd, POLLIN, 0 };
        char hello[4096];
        // Succeeds even if no byte came in time; Run then closes without an answer, leaving the
        // client's handshake unfinished.
        if (::poll(&entry, 1, static_cast<int>(m_expectTimeout.count())) > 0)
            [[maybe_unused]] auto ignored = ::recv(fd, hello, sizeof hello, 0);
        return true;
    }
    case Kind::NextConnection:
        return true; // handled by Run, which owns the connection
    }
    return false;
}

bool CScriptedPeer::SendAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = m_pTls != nullptr
            ? SSL_write(m_pTls, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
            : ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        // SSL_write may report failure as 0, which would otherwise add nothing to sent and keep
        // the loop running for ever.
        if (n <= 0 && m_pTls != nullptr)
            n = -1;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            SetFailure("send failed: the client closed");
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Looks in m_buffer before the socket, so several lines from one read are returned one per call.
// With a time-out of 0 it takes only what has already arrived. "NOOP\r\n" gives "NOOP": one CR
// before the LF is dropped.
bool CScriptedPeer::ReadLine(int fd, std::string& line, Ms timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        size_t lf = m_buffer.find('\n');
        if (lf != std::string::npos) {
            line.assign(m_buffer, 0, lf);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            m_buffer.erase(0, lf + 1);
            std::lock_guard lock(m_lock);
            m_lines.push_back(line);
            return true;
        }
        pollfd entry { fd, POLLIN, 0 };
        // On a time-out, a partial line stays in m_buffer and is completed by a later call.
        if (!Pending() && ::poll(&entry, 1, MsLeft(deadline)) <= 0)
            return false;
        char chunk[64 * 1024];
        long got = ReceiveSome(fd, chunk, sizeof chunk);
        if (got <= 0) {
            if (!m_buffer.empty()) {
                // An unfinished last line still counts as what the client sent.
                std::lock_guard lock(m_lock);
                m_lines.push_back(m_buffer);
                m_buffer.clear();
            }
            return false;
        }
        m_buffer.append(chunk, static_cast<size_t>(got));
        Record(chunk, static_cast<size_t>(got));
    }
}

void CScriptedPeer::Drain(int fd)
{
    // Record whatever the client still sends until it closes; once Finish has asked, wait
    // at most kDrainTimeout for that.
    bool asked = false;
    // Before Finish asks, the whole drain may last 60 s (6 times 10 s); from then on, 5 s.
    Clock::time_point deadline = Clock::now() + kAcceptTimeout * 6;
    for (;;) {
        std::string line;
        while (ReadLine(fd, line, Ms(0))) {
        }
        pollfd entries[2] = { { fd, POLLIN, 0 }, { m_wakeFds[0], POLLIN, 0 } };
        // Without a poll the stop entry keeps its 0, so a stop is noticed only once the decrypted
        // bytes are used up.
        if (Pending())
            entries[0].revents = POLLIN;
        else if (::poll(entries, asked ? 1 : 2, MsLeft(deadline)) <= 0)
            return;
        if (!asked && (entries[1].revents & POLLIN)) {
            asked = true;
            deadline = Clock::now() + kDrainTimeout;
        }
        if (entries[0].revents != 0) {
            char chunk[64 * 1024];
            long got = ReceiveSome(fd, chunk, sizeof chunk);
            if (got <= 0) {
                std::lock_guard lock(m_lock);
                if (!m_buffer.empty())
                    m_lines.push_back(m_buffer);
                m_buffer.clear();
                return;
            }
            // Only stored here; ReadLine splits it into lines on the next round, and a tail
            // without LF becomes a line when the client closes.
            m_buffer.append(chunk, static_cast<size_t>(got));
        Record(chunk, static_cast<size_t>(got));
        }
    }
}

} // namespace yunxia::test
