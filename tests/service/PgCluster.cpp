/*
 * Controls a PostgreSQL cluster by calling a script with a subcommand and a directory, then
 * reading the files found there. Start and StartStandbyOf make the directory first, because the
 * later steps log to it and read from it. The first step that fails ends the chain.
 */
#include "service/PgCluster.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace yunxia::test {

CPgCluster::~CPgCluster()
{
    // Empty means no directory was made, so there is nothing to stop or delete.
    if (m_strDir.empty())
        return;
    Run("stop");
    std::error_code ignored;
    std::filesystem::remove_all(m_strDir, ignored);
}

bool CPgCluster::Run(const std::string& command, const std::string& otherDir)
{
    // Our own script and our own mkdtemp paths: nothing here comes from outside the test.
    const std::string line = std::string("'") + YUNXIA_PG_CLUSTER_SCRIPT + "' " + command + " '" + m_strDir + "'"
        + (otherDir.empty() ? "" : " '" + otherDir + "'") + " >> '" + m_strDir + "/cluster.out' 2>&1";
    const int status = std::system(line.c_str());
    // system gives -1 when no child could be created, and WIFEXITED is false when a signal ended
    // the shell. The log is appended to, so the message also holds the output of earlier commands.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream out(m_strDir + "/cluster.out");
        m_strFailure = "cluster " + command + " failed: "
            + std::string(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
        return false;
    }
    return true;
}

bool CPgCluster::MakeDir()
{
    // mkdtemp overwrites the X's in place, so this must be a writable array.
    char pattern[] = "/tmp/yunxia-pg.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        m_strFailure = "mkdtemp failed";
        return false;
    }
    m_strDir = pattern;
    return true;
}

bool CPgCluster::ReadUri()
{
    std::ifstream uri(m_strDir + "/uri");
    std::getline(uri, m_strUri);
    std::ifstream port(m_strDir + "/port");
    std::string number;
    std::getline(port, number);
    // A file that could not be opened leaves its string empty, so missing and empty files both end
    // here.
    if (m_strUri.empty() || number.empty()) {
        m_strFailure = "the cluster wrote no uri";
        return false;
    }
    m_strHostPort = "127.0.0.1:" + number;
    return true;
}

bool CPgCluster::Start() { return MakeDir() && Run("start") && ReadUri(); }

bool CPgCluster::StartStandbyOf(const CPgCluster& primary)
{
    return MakeDir() && Run("standby", primary.m_strDir) && ReadUri();
}

bool CPgCluster::Stop() { return Run("stop"); }

bool CPgCluster::StartAgain() { return Run("up"); }

bool CPgCluster::Promote() { return Run("promote"); }

bool CPgCluster::Kill() { return Run("kill"); }

bool CPgCluster::StartPooler()
{
    if (!Run("pooler"))
        return false;
    std::ifstream uri(m_strDir + "/pooler-uri");
    std::getline(uri, m_strPoolerUri);
    return !m_strPoolerUri.empty();
}

std::string CPgCluster::PoolerHostPort() const
{
    const std::size_t at = m_strPoolerUri.find('@');
    const std::size_t slash = m_strPoolerUri.find('/', at);
    return at == std::string::npos || slash == std::string::npos ? std::string() : m_strPoolerUri.substr(at + 1, slash - at - 1);
}

} // namespace yunxia::test
