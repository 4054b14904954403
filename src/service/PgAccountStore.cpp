#include "service/PgAccountStore.h"

#include "platform/Decimal.h"
#include "service/ConnectionPool.h"

#include <libpq-fe.h>

#include <array>
#include <string_view>
#include <vector>

namespace yunxia {
namespace {

constexpr auto kLeaseWait = std::chrono::seconds(10);

// Held while the schema is created or migrated, so that processes starting together take turns.
constexpr const char* kSchemaLock = "SELECT pg_advisory_lock(7319220411)";
constexpr const char* kSchemaUnlock = "SELECT pg_advisory_unlock(7319220411)";

// Numbers are 32-bit unsigned on the wire: BIGINT with a range check holds every one.
constexpr const char* kRange = " BETWEEN 0 AND 4294967295)";

// Each entry brings the schema from version i to i + 1.
const std::array<std::string, 1> kMigrations {
    std::string("CREATE TABLE accounts ("
                " qq BIGINT PRIMARY KEY CHECK (qq")
        + kRange
        + ","
          " password_hash TEXT NOT NULL,"
          " mail TEXT NOT NULL,"
          " back_mail_name TEXT NOT NULL,"
          " back_mail_pwd TEXT NOT NULL,"
          " data_select BIGINT NOT NULL CHECK (data_select"
        + kRange
        + ","
          " pop3_server TEXT NOT NULL,"
          " smtp_server TEXT NOT NULL,"
          " intro_user BIGINT NOT NULL CHECK (intro_user"
        + kRange
        + ","
          " state TEXT NOT NULL);"
          "CREATE TABLE throttle ("
          " key TEXT PRIMARY KEY,"
          " failures INTEGER NOT NULL,"
          " first_at BIGINT NOT NULL,"
          " last_at BIGINT NOT NULL)",
};

struct SStatement {
    const char* name;
    const char* sql;
    bool readOnly; // may be sent again after a reconnect
};

enum EStatement { kFind, kInsert, kUpdate, kAddFailure, kFailures, kClearFailures, kPing };

constexpr std::array<SStatement, 7> kStatements { {
    { "find",
        "SELECT password_hash, mail, back_mail_name, back_mail_pwd, data_select, pop3_server,"
        " smtp_server, intro_user, state FROM accounts WHERE qq = $1::bigint",
        true },
    { "insert",
        "INSERT INTO accounts (qq, password_hash, mail, back_mail_name, back_mail_pwd, data_select,"
        " pop3_server, smtp_server, intro_user, state)"
        " VALUES ($1::bigint, $2, $3, $4, $5, $6::bigint, $7, $8, $9::bigint, $10)"
        " ON CONFLICT (qq) DO NOTHING",
        false },
    { "update",
        "UPDATE accounts SET password_hash = $2, mail = $3, back_mail_name = $4, back_mail_pwd = $5,"
        " data_select = $6::bigint, pop3_server = $7, smtp_server = $8, intro_user = $9::bigint, state = $10"
        " WHERE qq = $1::bigint AND password_hash = $11",
        false },
    { "add_failure",
        "INSERT INTO throttle (key, failures, first_at, last_at) VALUES ($1, 1, $2::bigint, $2::bigint)"
        " ON CONFLICT (key) DO UPDATE SET"
        " failures = CASE WHEN throttle.last_at + $3::bigint <= $2::bigint THEN 1 ELSE throttle.failures + 1 END,"
        " first_at = CASE WHEN throttle.last_at + $3::bigint <= $2::bigint THEN $2::bigint ELSE throttle.first_at END,"
        " last_at = $2::bigint"
        " RETURNING failures, first_at, last_at",
        false },
    { "failures", "SELECT failures, first_at, last_at FROM throttle WHERE key = $1", true },
    { "clear_failures", "DELETE FROM throttle WHERE key = $1", false },
    { "ping", "SELECT 1", true },
} };

struct SResultFree {
    void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, SResultFree>;

bool ReadNumber(const char* text, std::int64_t& out)
{
    const auto value = ParseDecimal<std::int64_t>(text);
    if (value)
        out = *value;
    return value.has_value();
}

bool Read32(const char* text, std::uint32_t& out)
{
    std::int64_t value = 0;
    if (!ReadNumber(text, value) || value < 0 || value > 0xffffffffLL)
        return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

PGconn* ConnectTo(const std::string& conninfo)
{
    // The caller's own settings come last and win over these defaults.
    const char* keywords[] = { "connect_timeout", "application_name", "dbname", nullptr };
    const char* values[] = { "5", "yunxia-account-service", conninfo.c_str(), nullptr };
    return PQconnectdbParams(keywords, values, 1);
}

// One server session with its prepared statements (they belong to the session, so a new
// session prepares them again).
class CPgConnection {
public:
    explicit CPgConnection(std::string conninfo)
        : m_strConnInfo(std::move(conninfo))
    {
    }
    ~CPgConnection() { PQfinish(m_pConn); }

    bool Connect(std::string& error)
    {
        m_pConn = ConnectTo(m_strConnInfo);
        if (!Ready()) {
            error = m_pConn ? PQerrorMessage(m_pConn) : "out of memory";
            return false;
        }
        return true;
    }

    // Runs a prepared statement; reconnects once when the session was lost. A statement
    // that changes data is not sent again: it may have been done before the loss.
    PgResult Run(EStatement which, const std::vector<std::string>& params, EStoreStatus& status)
    {
        std::vector<const char*> values;
        for (const auto& p : params)
            values.push_back(p.c_str());
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (PQstatus(m_pConn) != CONNECTION_OK && !Reconnect()) {
                status = EStoreStatus::Unavailable;
                return nullptr;
            }
            PgResult result(PQexecPrepared(m_pConn, kStatements[which].name, static_cast<int>(values.size()),
                values.data(), nullptr, nullptr, 0));
            const ExecStatusType rs = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
            if (rs == PGRES_COMMAND_OK || rs == PGRES_TUPLES_OK) {
                status = EStoreStatus::Ok;
                return result;
            }
            if (PQstatus(m_pConn) == CONNECTION_OK) {
                status = EStoreStatus::Failed;
                return nullptr;
            }
            if (!kStatements[which].readOnly)
                break;
        }
        status = EStoreStatus::Unavailable;
        return nullptr;
    }

private:
    bool Ready()
    {
        if (PQstatus(m_pConn) != CONNECTION_OK)
            return false;
        // Every acknowledged sign-up must be on disk, whatever the server's default says.
        PgResult set(PQexec(m_pConn,
            "SET synchronous_commit = on; SET client_encoding = 'UTF8'; SET statement_timeout = '10s'"));
        if (!set || PQresultStatus(set.get()) != PGRES_COMMAND_OK)
            return false;
        for (const SStatement& s : kStatements) {
            PgResult prepared(PQprepare(m_pConn, s.name, s.sql, 0, nullptr));
            if (!prepared || PQresultStatus(prepared.get()) != PGRES_COMMAND_OK)
                return false;
        }
        return true;
    }

    bool Reconnect()
    {
        PQreset(m_pConn);
        return Ready();
    }

    std::string m_strConnInfo;
    PGconn* m_pConn = nullptr;
};

std::string Number(std::int64_t value) { return std::to_string(value); }

std::vector<std::string> RecordParams(const SAccountRecord& r)
{
    return { Number(r.qq), r.passwordHash, r.mail, r.backMailName, r.backMailPwd, Number(r.dataSelect), r.pop3Server,
        r.smtpServer, Number(r.introUser), r.state };
}

SFailureCount ReadCount(const PgResult& result, EStoreStatus status)
{
    if (status != EStoreStatus::Ok)
        return { status };
    if (PQntuples(result.get()) == 0)
        return { EStoreStatus::Ok };
    SFailureCount count { EStoreStatus::Ok };
    if (!Read32(PQgetvalue(result.get(), 0, 0), count.failures) || !ReadNumber(PQgetvalue(result.get(), 0, 1), count.first)
        || !ReadNumber(PQgetvalue(result.get(), 0, 2), count.last))
        return { EStoreStatus::Failed };
    return count;
}

bool Exec(PGconn* conn, const std::string& sql, std::string& error)
{
    PgResult result(PQexec(conn, sql.c_str()));
    const ExecStatusType rs = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (rs == PGRES_COMMAND_OK || rs == PGRES_TUPLES_OK)
        return true;
    error = PQerrorMessage(conn);
    return false;
}

// Creates or migrates the schema under the advisory lock; the recorded version says which
// migrations are still to run.
bool SetUpSchema(PGconn* conn, std::string& error)
{
    if (!Exec(conn, kSchemaLock, error))
        return false;
    bool ok = Exec(conn, "CREATE TABLE IF NOT EXISTS yunxia_schema (version INTEGER NOT NULL)", error);
    std::int64_t version = 0;
    if (ok) {
        PgResult result(PQexec(conn, "SELECT max(version) FROM yunxia_schema"));
        ok = result && PQresultStatus(result.get()) == PGRES_TUPLES_OK && PQntuples(result.get()) == 1;
        if (ok && !PQgetisnull(result.get(), 0, 0))
            ok = ReadNumber(PQgetvalue(result.get(), 0, 0), version);
        if (!ok)
            error = PQerrorMessage(conn);
    }
    if (ok && version > static_cast<std::int64_t>(kMigrations.size())) {
        error = "the account database has schema version " + std::to_string(version) + ", newer than this program";
        ok = false;
    }
    for (auto v = static_cast<std::size_t>(ok ? version : kMigrations.size()); ok && v < kMigrations.size(); ++v)
        ok = Exec(conn,
            "BEGIN; " + kMigrations[v] + "; INSERT INTO yunxia_schema (version) VALUES (" + std::to_string(v + 1)
                + "); COMMIT",
            error);
    if (!ok)
        Exec(conn, "ROLLBACK", error);
    std::string ignored;
    Exec(conn, kSchemaUnlock, ignored);
    return ok;
}

class CPgAccountStore final : public IAccountStore {
public:
    CConnectionPool<CPgConnection>& Pool() { return m_pool; }

    SFindResult Find(std::uint32_t qq) override
    {
        auto c = m_pool.Lease(kLeaseWait);
        if (!c)
            return { EStoreStatus::Unavailable, std::nullopt };
        EStoreStatus status;
        PgResult result = c->Run(kFind, { Number(qq) }, status);
        if (status != EStoreStatus::Ok)
            return { status, std::nullopt };
        if (PQntuples(result.get()) == 0)
            return { EStoreStatus::Ok, std::nullopt };
        PGresult* res = result.get();
        SAccountRecord r;
        r.qq = qq;
        r.passwordHash = PQgetvalue(res, 0, 0);
        r.mail = PQgetvalue(res, 0, 1);
        r.backMailName = PQgetvalue(res, 0, 2);
        r.backMailPwd = PQgetvalue(res, 0, 3);
        r.pop3Server = PQgetvalue(res, 0, 5);
        r.smtpServer = PQgetvalue(res, 0, 6);
        r.state = PQgetvalue(res, 0, 8);
        if (!Read32(PQgetvalue(res, 0, 4), r.dataSelect) || !Read32(PQgetvalue(res, 0, 7), r.introUser))
            return { EStoreStatus::Failed, std::nullopt };
        return { EStoreStatus::Ok, std::move(r) };
    }

    EInsertResult Insert(const SAccountRecord& record) override
    {
        auto c = m_pool.Lease(kLeaseWait);
        if (!c)
            return EInsertResult::Unavailable;
        EStoreStatus status;
        PgResult result = c->Run(kInsert, RecordParams(record), status);
        return InsertOutcome(status, status == EStoreStatus::Ok && std::string_view(PQcmdTuples(result.get())) == "1");
    }

    EUpdateResult Update(const SAccountRecord& record, const std::string& expectedHash) override
    {
        auto c = m_pool.Lease(kLeaseWait);
        if (!c)
            return EUpdateResult::Unavailable;
        auto params = RecordParams(record);
        params.push_back(expectedHash);
        EStoreStatus status;
        PgResult result = c->Run(kUpdate, params, status);
        return UpdateOutcome(status, status == EStoreStatus::Ok && std::string_view(PQcmdTuples(result.get())) == "1");
    }

    SFailureCount AddFailure(const std::string& key, std::int64_t now, std::int64_t window) override
    {
        auto c = m_pool.Lease(kLeaseWait);
        if (!c)
            return { EStoreStatus::Unavailable };
        EStoreStatus status;
        PgResult result = c->Run(kAddFailure, { key, Number(now), Number(window) }, status);
        return ReadCount(result, status);
    }

    SFailureCount Failures(const std::string& key) override
    {
        auto c = m_pool.Lease(kLeaseWait);
        if (!c)
            return { EStoreStatus::Unavailable };
        EStoreStatus status;
        PgResult result = c->Run(kFailures, { key }, status);
        return ReadCount(result, status);
    }

    EStoreStatus ClearFailures(const std::string& key) override
    {
        auto c = m_pool.Lease(kLeaseWait);
        if (!c)
            return EStoreStatus::Unavailable;
        EStoreStatus status;
        c->Run(kClearFailures, { key }, status);
        return status;
    }

    EStoreStatus Ping() override
    {
        auto c = m_pool.Lease(kLeaseWait);
        if (!c)
            return EStoreStatus::Unavailable;
        EStoreStatus status;
        c->Run(kPing, {}, status);
        return status;
    }

private:
    CConnectionPool<CPgConnection> m_pool;
};

} // namespace

std::unique_ptr<IAccountStore> OpenPgAccountStore(const std::string& conninfo, std::size_t connections, std::string& error)
{
    {
        // The statements can only be prepared once their tables exist.
        std::unique_ptr<PGconn, decltype(&PQfinish)> setup(ConnectTo(conninfo), &PQfinish);
        if (PQstatus(setup.get()) != CONNECTION_OK) {
            error = setup ? PQerrorMessage(setup.get()) : "out of memory";
            return nullptr;
        }
        if (!SetUpSchema(setup.get(), error))
            return nullptr;
    }
    auto store = std::make_unique<CPgAccountStore>();
    for (std::size_t i = 0; i < connections; ++i) {
        auto connection = std::make_unique<CPgConnection>(conninfo);
        if (!connection->Connect(error))
            return nullptr;
        store->Pool().Add(std::move(connection));
    }
    return store;
}

} // namespace yunxia
