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

    // "postgresql://yunxia@127.0.0.1:PORT/postgres"
    const std::string& Uri() const { return m_strUri; }
    const std::string& Failure() const { return m_strFailure; }

private:
    bool Run(const char* command);

    std::string m_strDir;
    std::string m_strUri;
    std::string m_strFailure;
};

} // namespace yunxia::test
