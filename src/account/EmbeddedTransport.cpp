/*
 * Answers account URLs without a network by passing them to a service object over a local SQLite
 * file. The first request opens the database and seeds the public account; later ones reuse the
 * same service until the path changes. Each request is rebuilt from the URL into script path,
 * query and credentials, and the reply is cut to the caller's limit as a network transport would
 * do.
 */
#include "account/EmbeddedTransport.h"

#include "ops/SessionProfile.h"
#include "service/AccountService.h"
#include "service/SqliteAccountStore.h"

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>

namespace yunxia {
namespace {

// The open database and its handler, shared by every request of the process.
struct SEmbeddedService {
    // The path this service was opened on; a different one makes ServiceFor reopen.
    std::string path;
    // Declared before the service, which is built on a reference to it: members are destroyed in
    // reverse order, so the service goes first.
    std::unique_ptr<IAccountStore> store;
    std::unique_ptr<CAccountService> service;
};

std::mutex g_embeddedLock;
// Shared ownership lets a request finish on the old service while another thread switches to a new
// path.
std::shared_ptr<SEmbeddedService> g_embedded;

// The service on the current database path; opens (or reopens, when the path changed) it.
std::shared_ptr<SEmbeddedService> ServiceFor(const std::string& path, std::string& error)
{
    std::lock_guard lock(g_embeddedLock);
    if (g_embedded && g_embedded->path == path)
        return g_embedded;
    // Dropped before the new one is opened, so after a failure nothing is cached and the next
    // request tries again.
    g_embedded.reset();

    const std::filesystem::path file(path);
    std::error_code ec;
    // Makes only the folders above the last one, which mkdir creates separately to set its mode.
    // The error code is not examined because mkdir then fails as well and reports it.
    std::filesystem::create_directories(file.parent_path().parent_path(), ec);
    // The folder holds mailbox passwords: the owner only.
    if (::mkdir(file.parent_path().c_str(), 0700) != 0 && errno != EEXIST) {
        error = "无法创建文件夹 " + file.parent_path().string();
        return nullptr;
    }
    auto embedded = std::make_shared<SEmbeddedService>();
    embedded->path = path;
    std::string storeError;
    embedded->store = OpenSqliteAccountStore(path, storeError);
    if (!embedded->store) {
        error = "无法打开账户数据库 " + path;
        return nullptr;
    }
    embedded->service = std::make_unique<CAccountService>(*embedded->store, EHashCost::Standard);
    if (!embedded->service->SeedPublicAccount(g_settings.m_strPublicPassword)) {
        error = "无法在 " + path + " 中设置公共帐号";
        return nullptr;
    }
    // Published only after opening and seeding have both succeeded, so no request finds a
    // half-prepared service.
    g_embedded = embedded;
    return embedded;
}

} // namespace

std::string EmbeddedDatabasePath()
{
    const std::string& home = g_settings.m_strDataHome;
    return home.empty() ? std::string() : home + "/yunxia/accounts.sqlite";
}

bool CEmbeddedTransport::Get(const std::string& url, std::size_t limit,
    const std::optional<SAccountCredentials>& credentials, std::string& body, std::string& error)
{
    body.clear();
    const std::string path = EmbeddedDatabasePath();
    if (path.empty()) {
        error = "找不到存放账户数据库的主文件夹";
        return false;
    }
    auto embedded = ServiceFor(path, error);
    if (!embedded)
        return false;

    const std::string target = url.substr(std::string_view(kEmbeddedScheme).size());
    const std::size_t question = target.find('?');
    SServiceRequest request;
    // Without a "?" the position is npos, so the whole target becomes the path and the query stays
    // empty. "embedded:a?b=1" gives script "a" and query "b=1".
    request.path = kScriptFolder + target.substr(0, question);
    if (question != std::string::npos)
        request.query = target.substr(question + 1);
    if (credentials)
        request.credentials = SBasicCredentials { credentials->user, credentials->password };
    SServiceReply reply = embedded->service->Handle(request);
    body = reply.body.substr(0, limit);
    return true;
}

} // namespace yunxia
