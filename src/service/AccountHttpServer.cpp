#include "service/AccountHttpServer.h"

#include "platform/UsableCores.h"

#include <microhttpd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <string_view>
#include <strings.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace yunxia {

struct CAccountHttpServer::SConnection {
    int fd = -1;
    std::string peer;     // counted against the per-address limit when counted
    bool counted = false;
    std::chrono::steady_clock::time_point headStarted; // when the current head may start arriving
    bool inRequest = false;                             // its head is complete
    bool closing = false;
    unsigned requests = 0;
};

struct CAccountHttpServer::SRequest {
    std::string target; // the raw request target, query undecoded: the handler decodes GBK itself
    bool handled = false;  // its head was seen (counted in flight)
    bool answered = false; // an answer is queued
    bool last = false;     // the last one this connection serves
};

namespace {

using Clock = std::chrono::steady_clock;

// The path with anything unprintable replaced, so a request cannot forge log lines.
std::string Printable(const std::string& text)
{
    std::string out = text.substr(0, 200);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return out;
}

void LogRequest(const std::string& address, const char* method, const std::string& path, int status,
    const std::string& outcome)
{
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm tm {};
    gmtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    std::fprintf(stderr, "%s %s %s %s %d %s\n", stamp, address.c_str(), Printable(method).c_str(),
        Printable(path).c_str(), status, outcome.empty() ? "-" : outcome.c_str());
}

std::string PeerAddress(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr)
        return "-";
    char host[NI_MAXHOST] = {};
    const sockaddr* address = info->client_addr;
    const socklen_t length = address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
        return "-";
    // An IPv4 client on a dual-stack socket is still an IPv4 client.
    std::string text = host;
    return text.starts_with("::ffff:") && text.find('.') != std::string::npos ? text.substr(7) : text;
}

bool IsAddress(const char* text)
{
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, text, buffer) == 1 || inet_pton(AF_INET6, text, buffer) == 1;
}

// What the header lines of a head come to.
struct SHeadLines {
    std::size_t count = 0;
    std::size_t contentLengths = 0;
    bool blankInName = false;
};

MHD_Result CountHeader(void* lines, MHD_ValueKind, const char* name, const char*)
{
    auto* head = static_cast<SHeadLines*>(lines);
    ++head->count;
    const std::string_view key(name != nullptr ? name : "");
    head->contentLengths += key.size() == 14 && strncasecmp(key.data(), "Content-Length", 14) == 0;
    head->blankInName = head->blankInName || key.find_first_of(" \t") != std::string_view::npos;
    return MHD_YES;
}

MHD_Result Send(MHD_Connection* connection, int status, const std::string& body, bool close, std::int64_t retryAfter)
{
    MHD_Response* response
        = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr)
        return MHD_NO;
    MHD_add_response_header(response, "Content-Type", "text/html; charset=GBK");
    if (retryAfter > 0)
        MHD_add_response_header(response, "Retry-After", std::to_string(retryAfter).c_str());
    if (close)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(status), response);
    MHD_destroy_response(response);
    return queued;
}

void Log(void*, const char* format, va_list args)
{
    std::fputs("yunxia-account-service: http: ", stderr);
    std::vfprintf(stderr, format, args);
}

} // namespace

// The C callbacks of the server library, with the server as their closure.
struct SCallbacks {
    static void* RequestStarted(void* cls, const char* uri, MHD_Connection*)
    {
        (void)cls;
        auto* request = new CAccountHttpServer::SRequest; // owned by the library until RequestDone
        request->target = uri != nullptr ? uri : "";
        return request;
    }

    static void RequestDone(void* cls, MHD_Connection* connection, void** context, MHD_RequestTerminationCode)
    {
        auto* server = static_cast<CAccountHttpServer*>(cls);
        auto* request = static_cast<CAccountHttpServer::SRequest*>(*context);
        if (request != nullptr && request->handled)
            --server->m_nInFlight;
        delete request;
        *context = nullptr;
        // The next request's head is due within the deadline from now.
        std::lock_guard lock(server->m_connectionsLock);
        auto it = server->m_connections.find(connection);
        if (it != server->m_connections.end()) {
            it->second->inRequest = false;
            it->second->headStarted = Clock::now();
        }
    }

    static void ConnectionChanged(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code)
    {
        auto* server = static_cast<CAccountHttpServer*>(cls);
        std::lock_guard lock(server->m_connectionsLock);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto state = std::make_unique<CAccountHttpServer::SConnection>();
            const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            state->fd = info != nullptr ? info->connect_fd : -1;
            state->headStarted = Clock::now();
            state->peer = PeerAddress(connection);
            state->counted = server->m_perAddress.Open(state->peer);
            if (!state->counted && state->fd >= 0) {
                // One client too many: the library sees the end of the stream and closes it.
                ::shutdown(state->fd, SHUT_RDWR);
                state->closing = true;
            }
            server->m_connections[connection] = std::move(state);
        } else {
            // Called before the library closes the socket, so the reaper never touches a
            // descriptor that was closed and handed out again.
            auto it = server->m_connections.find(connection);
            if (it != server->m_connections.end()) {
                if (it->second->counted)
                    server->m_perAddress.Close(it->second->peer);
                server->m_connections.erase(it);
            }
        }
    }

    static MHD_Result Access(void* cls, MHD_Connection* connection, const char*, const char* method, const char*,
        const char*, size_t* uploadSize, void** context)
    {
        auto* server = static_cast<CAccountHttpServer*>(cls);
        auto* request = static_cast<CAccountHttpServer::SRequest*>(*context);
        if (request == nullptr)
            return MHD_NO;
        if (request->answered) {
            // A body arriving anyway is dropped unread; the answer is already queued.
            *uploadSize = 0;
            return MHD_YES;
        }
        if (!request->handled) {
            // The head is complete: refuse at once what breaks a limit (the connection then
            // closes); otherwise answer at the next call, once the library holds the whole
            // request, so that the connection may be kept.
            request->handled = true;
            ++server->m_nInFlight;
            bool lastOnConnection = false;
            bool cut = false;
            {
                std::lock_guard lock(server->m_connectionsLock);
                auto it = server->m_connections.find(connection);
                if (it != server->m_connections.end()) {
                    it->second->inRequest = true;
                    lastOnConnection = ++it->second->requests >= server->m_limits.requestsPerConnection;
                    cut = it->second->closing;
                }
            }
            // A head read from a connection already cut (over its client's limit, or late)
            // has nobody to answer: it must not act.
            if (cut)
                return MHD_NO;
            request->last = lastOnConnection;
            const int refused = server->Refuse(connection, method, *request);
            if (refused >= 0) {
                request->answered = true;
                return static_cast<MHD_Result>(refused);
            }
            return MHD_YES;
        }
        *uploadSize = 0;
        request->answered = true;
        return static_cast<MHD_Result>(server->Answer(connection, method, *request));
    }
};

std::string CAccountHttpServer::ClientAddress(MHD_Connection* connection) const
{
    const std::string peer = PeerAddress(connection);
    if (!m_strTrustedProxy.empty() && peer == m_strTrustedProxy) {
        const char* real = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "X-Real-IP");
        if (real != nullptr && IsAddress(real))
            return real;
    }
    return peer;
}

int CAccountHttpServer::Refuse(MHD_Connection* connection, const char* method, const SRequest& request)
{
    auto refuse = [&](int status, const char* body, const char* outcome) {
        LogRequest(ClientAddress(connection), method, request.target.substr(0, request.target.find('?')), status, outcome);
        return static_cast<int>(Send(connection, status, body, true, 0));
    };
    const std::string verb = method;
    if (verb != "GET" && verb != "HEAD")
        return refuse(405, "method not allowed", "method");
    // A head whose framing two parsers could read differently (a proxy in front and this
    // server) is refused: the bytes after it could be taken for another request.
    SHeadLines lines;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, CountHeader, &lines);
    if (lines.contentLengths > 1 || lines.blankInName)
        return refuse(400, "bad request", "framing");
    // The protocol has no request bodies: one announced is refused before it is read.
    const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
    if (MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Transfer-Encoding") != nullptr
        || (length != nullptr && std::string(length) != "0"))
        return refuse(413, "request body refused", "body");
    if (lines.count > m_limits.headerLines)
        return refuse(431, "too many header lines", "headers");
    return -1;
}

int CAccountHttpServer::Answer(MHD_Connection* connection, const char* method, const SRequest& request)
{
    const std::size_t question = request.target.find('?');
    SServiceRequest serviceRequest;
    serviceRequest.path = request.target.substr(0, question);
    if (question != std::string::npos)
        serviceRequest.query = request.target.substr(question + 1);
    if (const char* authorization = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Authorization"))
        serviceRequest.credentials = ParseBasicAuthorization(authorization);
    serviceRequest.clientAddress = ClientAddress(connection);
    const SServiceReply reply = m_service.Handle(serviceRequest);
    LogRequest(serviceRequest.clientAddress, method, serviceRequest.path, reply.status, reply.outcome);
    return Send(connection, reply.status, reply.body, request.last, reply.retryAfter);
}

CAccountHttpServer::CAccountHttpServer(CAccountService& service, SHttpLimits limits, std::string trustedProxy)
    : m_service(service)
    , m_limits(limits)
    , m_strTrustedProxy(std::move(trustedProxy))
    , m_perAddress(limits.connectionsPerAddress)
{
}

CAccountHttpServer::~CAccountHttpServer()
{
    if (m_pDaemon != nullptr)
        MHD_stop_daemon(m_pDaemon);
    if (m_listenFd >= 0)
        ::close(m_listenFd);
}

int CAccountHttpServer::Bind(const std::string& host, int port)
{
    addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // A burst of clients (a load test, a room of users after a lesson) waits in the
        // kernel's queue instead of having its handshakes dropped.
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0)
        return -1;
    sockaddr_storage bound {};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        ::close(fd);
        return -1;
    }
    m_listenFd = fd;
    return ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

void CAccountHttpServer::CloseLateConnections()
{
    const auto now = Clock::now();
    std::lock_guard lock(m_connectionsLock);
    for (auto& [connection, state] : m_connections)
        if (!state->inRequest && !state->closing && state->fd >= 0 && now - state->headStarted > m_limits.headDeadline) {
            // The library sees the end of the stream and closes the connection itself.
            ::shutdown(state->fd, SHUT_RDWR);
            state->closing = true;
        }
}

bool CAccountHttpServer::Run()
{
    if (m_listenFd < 0)
        return false;
    // Hashing is bound by memory bandwidth and the store by its pool, so a few threads per core
    // serve everything; a thread busy with a hash still leaves the others to accept and read.
    const unsigned threads
        = m_limits.threads != 0 ? m_limits.threads : std::clamp(2 * UsableCores(), 4u, 64u);
    m_pDaemon = MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_ERROR_LOG, 0, nullptr, nullptr,
        &SCallbacks::Access, this,
        MHD_OPTION_EXTERNAL_LOGGER, &Log, nullptr,
        MHD_OPTION_LISTEN_SOCKET, m_listenFd,
        MHD_OPTION_THREAD_POOL_SIZE, threads,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, m_limits.connectionMemory,
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(m_limits.connections),
        MHD_OPTION_CONNECTION_TIMEOUT, m_limits.idleSeconds,
        MHD_OPTION_URI_LOG_CALLBACK, &SCallbacks::RequestStarted, this,
        MHD_OPTION_NOTIFY_COMPLETED, &SCallbacks::RequestDone, this,
        MHD_OPTION_NOTIFY_CONNECTION, &SCallbacks::ConnectionChanged, this,
        MHD_OPTION_END);
    if (m_pDaemon == nullptr)
        return false;

    std::unique_lock lock(m_stopLock);
    while (!m_stopped.wait_for(lock, std::chrono::milliseconds(250), [this] { return m_bStop; })) {
        lock.unlock();
        CloseLateConnections();
        lock.lock();
    }
    lock.unlock();

    // Graceful: accept nothing more, let the requests in flight be answered, then stop.
    const int listening = MHD_quiesce_daemon(m_pDaemon);
    if (listening >= 0) {
        ::close(listening);
        m_listenFd = -1;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (m_nInFlight.load() > 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    MHD_stop_daemon(m_pDaemon);
    m_pDaemon = nullptr;
    return true;
}

void CAccountHttpServer::Stop()
{
    {
        std::lock_guard lock(m_stopLock);
        m_bStop = true;
    }
    m_stopped.notify_all();
}

} // namespace yunxia
