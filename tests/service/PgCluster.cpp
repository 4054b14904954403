#include "service/PgCluster.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace yunxia::test {

CPgCluster::~CPgCluster()
{
    if (m_strDir.empty())
        return;
    Run("stop");
    std::error_code ignored;
    std::filesystem::remove_all(m_strDir, ignored);
}

bool CPgCluster::Run(const char* command)
{
    // Our own script and our own mkdtemp path: nothing here comes from outside the test.
    const std::string line = std::string("'") + YUNXIA_PG_CLUSTER_SCRIPT + "' " + command + " '" + m_strDir + "' >> '"
        + m_strDir + "/cluster.out' 2>&1";
    const int status = std::system(line.c_str());
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream out(m_strDir + "/cluster.out");
        m_strFailure = std::string("cluster ") + command + " failed: "
            + std::string(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
        return false;
    }
    return true;
}

bool CPgCluster::Start()
{
    char pattern[] = "/tmp/yunxia-pg.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        m_strFailure = "mkdtemp failed";
        return false;
    }
    m_strDir = pattern;
    if (!Run("start"))
        return false;
    std::ifstream uri(m_strDir + "/uri");
    std::getline(uri, m_strUri);
    if (m_strUri.empty()) {
        m_strFailure = "the cluster wrote no uri";
        return false;
    }
    return true;
}

bool CPgCluster::Stop() { return Run("stop"); }

bool CPgCluster::StartAgain() { return Run("up"); }

} // namespace yunxia::test
