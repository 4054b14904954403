#pragma once
// A private PostgreSQL cluster for one test process (tests/tools/postgres/cluster), in a
// directory of its own directly under /tmp; stopped and removed when the object goes.
#include <string>

namespace yunxia::test {

class CPgCluster {
public:
    CPgCluster() = default;
    ~CPgCluster();
    CPgCluster(const CPgCluster&) = delete;
    CPgCluster& operator=(const CPgCluster&) = delete;

    // initdb and start on a free loopback port; false, with Failure() saying why, when not.
    bool Start();
    // Fast shutdown, and start again on the same port: a database restart under the service.
    bool Stop();
    bool StartAgain();
    // A synchronous hot standby of primary (running): every commit there waits for this one.
    bool StartStandbyOf(const CPgCluster& primary);
    // The standby becomes a primary; true once it takes writes.
    bool Promote();
    // SIGKILL to every server process, as if the machine was lost.
    bool Kill();
    // pgbouncer in transaction mode, two server sessions, in front of this cluster.
    bool StartPooler();

    // "postgresql://yunxia@127.0.0.1:PORT/postgres"
    const std::string& Uri() const { return m_strUri; }
    // "127.0.0.1:PORT" of the server
    const std::string& HostPort() const { return m_strHostPort; }
    const std::string& PoolerUri() const { return m_strPoolerUri; }
    // "127.0.0.1:PORT" of the pooler
    std::string PoolerHostPort() const;
    const std::string& Failure() const { return m_strFailure; }

private:
    bool Run(const std::string& command, const std::string& otherDir = {});
    bool MakeDir();
    bool ReadUri();

    std::string m_strDir;
    std::string m_strUri;
    std::string m_strHostPort;
    std::string m_strPoolerUri;
    std::string m_strFailure;
};

} // namespace yunxia::test
