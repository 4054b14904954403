#include "service/AccountHttpServer.h"

#include "service/WideBacklogServer.h"

#include <cstdio>
#include <ctime>

namespace yunxia {
namespace {

// Enough workers that every keep-alive connection of a busy client has its own thread.
constexpr std::size_t kWorkerThreads = 128;

// What the handler decided, for the log line the logger writes next on the same thread.
thread_local std::string t_outcome;

// The path with anything unprintable replaced, so a request cannot forge log lines.
std::string Printable(const std::string& text)
{
    std::string out = text.substr(0, 200);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return out;
}

void LogRequest(const httplib::Request& req, const httplib::Response& res)
{
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm tm {};
    gmtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    const std::string outcome = t_outcome.empty() ? "-" : t_outcome;
    std::fprintf(stderr, "%s %s %s %s %d %s\n", stamp, req.remote_addr.c_str(), Printable(req.method).c_str(),
        Printable(req.path).c_str(), res.status, outcome.c_str());
    t_outcome.clear();
}

} // namespace

CAccountHttpServer::CAccountHttpServer(CAccountService& service)
    : m_service(service)
    , m_pServer(std::make_unique<CWideBacklogServer>())
{
    // httplib takes ownership of the queue it is given.
    m_pServer->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    m_pServer->set_tcp_nodelay(true);
    // A reconnect costs far more than a request.
    m_pServer->set_keep_alive_max_count(100000);
    m_pServer->set_keep_alive_timeout(5);
    m_pServer->set_read_timeout(10);
    m_pServer->set_write_timeout(10);
    m_pServer->set_logger(LogRequest);
    m_pServer->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        SServiceRequest request;
        // The raw target: the values must be decoded as GBK by the handler, not here.
        const std::size_t question = req.target.find('?');
        request.path = req.target.substr(0, question);
        if (question != std::string::npos)
            request.query = req.target.substr(question + 1);
        if (req.has_header("Authorization"))
            request.credentials = ParseBasicAuthorization(req.get_header_value("Authorization"));
        SServiceReply reply = m_service.Handle(request);
        t_outcome = reply.outcome;
        res.status = reply.status;
        res.set_content(reply.body, "text/html; charset=GBK");
    });
}

CAccountHttpServer::~CAccountHttpServer() = default;

int CAccountHttpServer::Bind(const std::string& host, int port)
{
    int bound = -1;
    if (port == 0)
        bound = m_pServer->bind_to_any_port(host);
    else if (m_pServer->bind_to_port(host, port))
        bound = port;
    if (bound <= 0 || !m_pServer->WidenBacklog())
        return -1;
    return bound;
}

bool CAccountHttpServer::Run() { return m_pServer->listen_after_bind(); }

void CAccountHttpServer::Stop() { m_pServer->stop(); }

} // namespace yunxia
