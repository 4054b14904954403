#include "service/PgAccountStore.h"

#include "platform/Decimal.h"
#include "service/ConnectionPool.h"

#include <libpq-fe.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <string_view>
#include <vector>

namespace yunxia {
namespace {

constexpr auto kLeaseWait = std::chrono::seconds(10);

// Held while the schema is created or migrated, so that processes starting together take
// turns; a transaction's lock, which a pooler in transaction mode keeps on one server session.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7319220411)";

// How long one statement may take before its session is given up (the server's
// statement_timeout would be a session setting, which a pooler cannot keep).
constexpr auto kStatementWait = std::chrono::seconds(10);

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
    const char* sql;
    int params;
};

enum EStatement { kFind, kInsert, kUpdate, kTakeAttempt, kGiveBackAttempt, kFailures, kClearFailures, kPing };

// Every statement is sent unnamed with its parameters, so that nothing outlives its
// transaction on the server session: a pooler in transaction mode may hand each one to
// another session. Every write is conditional or idempotent, so it may be sent again after
// its session broke (see CPgConnection::Run).
constexpr std::array<SStatement, 8> kStatements { {
    { "SELECT password_hash, mail, back_mail_name, back_mail_pwd, data_select, pop3_server,"
      " smtp_server, intro_user, state FROM accounts WHERE qq = $1::bigint",
        1 },
    // Every acknowledged sign-up and update must be durable, whatever the server's default
    // says: synchronous_commit for this transaction alone. The same insert again (its salted
    // hash is unique to it) counts as done.
    { "WITH durable AS (SELECT set_config('synchronous_commit', 'on', true))"
      " INSERT INTO accounts (qq, password_hash, mail, back_mail_name, back_mail_pwd, data_select,"
      " pop3_server, smtp_server, intro_user, state)"
      " SELECT $1::bigint, $2, $3, $4, $5, $6::bigint, $7, $8, $9::bigint, $10 FROM durable"
      " ON CONFLICT (qq) DO UPDATE SET password_hash = excluded.password_hash"
      " WHERE accounts.password_hash = excluded.password_hash",
        10 },
    // Over the hash that was read, or once more over what the same update wrote.
    { "WITH durable AS (SELECT set_config('synchronous_commit', 'on', true))"
      " UPDATE accounts SET password_hash = $2, mail = $3, back_mail_name = $4, back_mail_pwd = $5,"
      " data_select = $6::bigint, pop3_server = $7, smtp_server = $8, intro_user = $9::bigint, state = $10"
      " FROM durable WHERE qq = $1::bigint AND (password_hash = $11 OR (password_hash, mail, back_mail_name,"
      " back_mail_pwd, data_select, pop3_server, smtp_server, intro_user, state)"
      " = ($2, $3, $4, $5, $6::bigint, $7, $8, $9::bigint, $10))",
        11 },
    // $1 key, $2 now, $3 window, $4 allowed, $5 first wait, $6 longest wait. The count is
    // taken only where the rule allows it; otherwise the stored count comes back, not taken.
    // Counts are visible to every session at their commit; they need not wait for the disk or
    // a standby (a crash may forget the last moment's counts, which costs a guesser nothing
    // and spares every login a flush on the one row of a busy address).
    { "WITH fast AS (SELECT set_config('synchronous_commit', 'off', true)),"
      " taken AS (INSERT INTO throttle AS t (key, failures, first_at, last_at)"
      " SELECT $1, 1, $2::bigint, $2::bigint FROM fast"
      " ON CONFLICT (key) DO UPDATE SET"
      " failures = CASE WHEN t.last_at + $3::bigint <= $2::bigint THEN 1 ELSE t.failures + 1 END,"
      " first_at = CASE WHEN t.last_at + $3::bigint <= $2::bigint THEN $2::bigint ELSE t.first_at END,"
      " last_at = $2::bigint"
      " WHERE t.failures < $4::integer OR t.last_at + $3::bigint <= $2::bigint"
      " OR t.last_at + LEAST($6::bigint, $5::bigint << LEAST(GREATEST(t.failures - $4::integer, 0), 30)) <= $2::bigint"
      " RETURNING failures, first_at, last_at)"
      " SELECT failures, first_at, last_at, true FROM taken"
      " UNION ALL SELECT failures, first_at, last_at, false FROM throttle"
      " WHERE key = $1 AND NOT EXISTS (SELECT 1 FROM taken)",
        6 },
    // The last attempt given back takes its row along: every address that ever logged in
    // would stay in the table otherwise. (Both parts see the row's latest version.)
    { "WITH fast AS (SELECT set_config('synchronous_commit', 'off', true)),"
      " gone AS (DELETE FROM throttle USING fast WHERE key = $1 AND failures <= 1 RETURNING 1)"
      " UPDATE throttle SET failures = failures - 1 FROM fast"
      " WHERE key = $1 AND failures > 1 AND NOT EXISTS (SELECT 1 FROM gone)",
        1 },
    { "SELECT failures, first_at, last_at FROM throttle WHERE key = $1", 1 },
    { "WITH fast AS (SELECT set_config('synchronous_commit', 'off', true))"
      " DELETE FROM throttle USING fast WHERE key = $1",
        1 },
    { "SELECT NOT pg_is_in_recovery()", 0 },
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
    // The caller's own settings come last and win over these defaults. client_encoding is a
    // connection parameter, which poolers pass on, not a session SET.
    const char* keywords[] = { "connect_timeout", "application_name", "client_encoding", "dbname", nullptr };
    const char* values[] = { "5", "yunxia-account-service", "UTF8", conninfo.c_str(), nullptr };
    return PQconnectdbParams(keywords, values, 1);
}

// SQLSTATEs after which the session is of no more use: the connection failed, the server is
// shutting down or starting up, or it is no longer the primary (after a failover the next
// session may find the new one).
bool SessionLost(const PGresult* result)
{
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    if (state == nullptr)
        return false;
    const std::string_view code(state);
    return code.starts_with("08") || code == "57P01" || code == "57P02" || code == "57P03" || code == "25006";
}

// One server session (nothing is kept on it between statements, so a pooler may stand between).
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
        if (PQstatus(m_pConn) != CONNECTION_OK) {
            error = m_pConn ? PQerrorMessage(m_pConn) : "out of memory";
            return false;
        }
        return true;
    }

    // Runs a statement. A session found broken (a restart or failover of the server since its
    // last use) is replaced and the statement sent once more on the new one: every statement
    // is safe to send twice. Unavailable when no server answers.
    PgResult Run(EStatement which, const std::vector<std::string>& params, EStoreStatus& status)
    {
        std::vector<const char*> values;
        for (const auto& p : params)
            values.push_back(p.c_str());
        for (int attempt = 0; attempt < 2; ++attempt) {
            if ((m_bLost || PQstatus(m_pConn) != CONNECTION_OK) && !Reconnect()) {
                status = EStoreStatus::Unavailable;
                return nullptr;
            }
            bool timedOut = false;
            PgResult result = Exec(kStatements[which], values, timedOut);
            const ExecStatusType rs = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
            if (rs == PGRES_COMMAND_OK || rs == PGRES_TUPLES_OK) {
                status = EStoreStatus::Ok;
                return result;
            }
            m_bLost = timedOut || PQstatus(m_pConn) != CONNECTION_OK || SessionLost(result.get());
            if (!m_bLost) {
                status = EStoreStatus::Failed;
                return nullptr;
            }
            // A server too slow to answer is not asked again at once.
            if (timedOut)
                break;
        }
        status = EStoreStatus::Unavailable;
        return nullptr;
    }

private:
    // Sends the statement and waits for its last result, at most kStatementWait.
    PgResult Exec(const SStatement& statement, const std::vector<const char*>& values, bool& timedOut)
    {
        if (PQsendQueryParams(m_pConn, statement.sql, statement.params, nullptr, values.data(), nullptr, nullptr, 0) != 1)
            return nullptr;
        const auto deadline = std::chrono::steady_clock::now() + kStatementWait;
        PgResult last;
        while (true) {
            while (PQisBusy(m_pConn)) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                pollfd p { PQsocket(m_pConn), POLLIN, 0 };
                const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
                if (ready == 0 || (ready < 0 && errno != EINTR)) {
                    timedOut = ready == 0;
                    return nullptr;
                }
                if (PQconsumeInput(m_pConn) != 1)
                    return nullptr;
            }
            PGresult* next = PQgetResult(m_pConn);
            if (next == nullptr)
                return last;
            // The first error wins over anything after it.
            if (!last || PQresultStatus(last.get()) == PGRES_COMMAND_OK || PQresultStatus(last.get()) == PGRES_TUPLES_OK)
                last.reset(next);
            else
                PQclear(next);
        }
    }

    bool Reconnect()
    {
        PQreset(m_pConn);
        m_bLost = PQstatus(m_pConn) != CONNECTION_OK;
        return !m_bLost;
    }

    std::string m_strConnInfo;
    PGconn* m_pConn = nullptr;
    bool m_bLost = false;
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
    count.taken = PQnfields(result.get()) > 3 && std::string_view(PQgetvalue(result.get(), 0, 3)) == "t";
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

// The recorded schema version: 0 when there is none yet, -1 (error set) when it cannot be read.
std::int64_t SchemaVersion(PGconn* conn, std::string& error)
{
    PgResult exists(PQexec(conn, "SELECT to_regclass('yunxia_schema') IS NOT NULL"));
    if (!exists || PQresultStatus(exists.get()) != PGRES_TUPLES_OK || PQntuples(exists.get()) != 1) {
        error = PQerrorMessage(conn);
        return -1;
    }
    if (std::string_view(PQgetvalue(exists.get(), 0, 0)) != "t")
        return 0;
    PgResult result(PQexec(conn, "SELECT max(version) FROM yunxia_schema"));
    std::int64_t version = 0;
    if (!result || PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) != 1
        || (!PQgetisnull(result.get(), 0, 0) && !ReadNumber(PQgetvalue(result.get(), 0, 0), version))) {
        error = PQerrorMessage(conn);
        return -1;
    }
    return version;
}

bool TooNew(std::int64_t version, std::string& error)
{
    if (version <= static_cast<std::int64_t>(kMigrations.size()))
        return false;
    error = "the account database has schema version " + std::to_string(version) + ", newer than this program";
    return true;
}

// Creates or migrates the schema in one transaction under the advisory lock; the recorded
// version says which migrations are still to run. A current schema is only read, so that a
// read-only server (a standby) does not stop the start.
bool SetUpSchema(PGconn* conn, std::string& error)
{
    std::int64_t version = SchemaVersion(conn, error);
    if (version < 0 || TooNew(version, error))
        return false;
    if (version == static_cast<std::int64_t>(kMigrations.size()))
        return true;
    bool ok = Exec(conn, "BEGIN", error) && Exec(conn, "SET LOCAL client_min_messages = warning", error)
        && Exec(conn, kSchemaLock, error)
        && Exec(conn, "CREATE TABLE IF NOT EXISTS yunxia_schema (version INTEGER NOT NULL)", error);
    // Read again under the lock: another process may have done it meanwhile.
    if (ok) {
        version = SchemaVersion(conn, error);
        ok = version >= 0 && !TooNew(version, error);
    }
    for (auto v = static_cast<std::size_t>(ok ? version : kMigrations.size()); ok && v < kMigrations.size(); ++v)
        ok = Exec(conn, kMigrations[v], error)
            && Exec(conn, "INSERT INTO yunxia_schema (version) VALUES (" + std::to_string(v + 1) + ")", error);
    if (ok)
        return Exec(conn, "COMMIT", error);
    std::string ignored;
    Exec(conn, "ROLLBACK", ignored);
    error = "cannot set up the account database's schema: " + error;
    return false;
}

class CPgAccountStore final : public IAccountStore {
public:
    CConnectionPool<CPgConnection>& Pool() { return m_pool; }

    SFindResult Find(std::uint32_t qq) override
    {
        EStoreStatus status;
        PgResult result = Run(kFind, { Number(qq) }, status);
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
        EStoreStatus status;
        PgResult result = Run(kInsert, RecordParams(record), status);
        return InsertOutcome(status, status == EStoreStatus::Ok && std::string_view(PQcmdTuples(result.get())) == "1");
    }

    EUpdateResult Update(const SAccountRecord& record, const std::string& expectedHash) override
    {
        auto params = RecordParams(record);
        params.push_back(expectedHash);
        EStoreStatus status;
        PgResult result = Run(kUpdate, params, status);
        return UpdateOutcome(status, status == EStoreStatus::Ok && std::string_view(PQcmdTuples(result.get())) == "1");
    }

    SFailureCount TakeAttempt(const std::string& key, std::int64_t now, const SAttemptRule& rule) override
    {
        EStoreStatus status;
        PgResult result = Run(kTakeAttempt,
            { key, Number(now), Number(rule.window), Number(rule.allowed), Number(rule.firstWait), Number(rule.longestWait) },
            status);
        return ReadCount(result, status);
    }

    EStoreStatus GiveBackAttempt(const std::string& key) override { return Status(kGiveBackAttempt, { key }); }

    SFailureCount Failures(const std::string& key) override
    {
        EStoreStatus status;
        PgResult result = Run(kFailures, { key }, status);
        return ReadCount(result, status);
    }

    EStoreStatus ClearFailures(const std::string& key) override { return Status(kClearFailures, { key }); }

    EStoreStatus Ping() override
    {
        EStoreStatus status;
        PgResult result = Run(kPing, {}, status);
        // A standby answers, but every login writes: not available until it is promoted.
        if (status == EStoreStatus::Ok && std::string_view(PQgetvalue(result.get(), 0, 0)) != "t")
            return EStoreStatus::Unavailable;
        return status;
    }

private:
    PgResult Run(EStatement which, const std::vector<std::string>& params, EStoreStatus& status)
    {
        auto c = m_pool.Lease(kLeaseWait);
        if (!c) {
            status = EStoreStatus::Unavailable;
            return nullptr;
        }
        return c->Run(which, params, status);
    }

    EStoreStatus Status(EStatement which, const std::vector<std::string>& params)
    {
        EStoreStatus status;
        Run(which, params, status);
        return status;
    }

    CConnectionPool<CPgConnection> m_pool;
};

} // namespace

std::unique_ptr<IAccountStore> OpenPgAccountStore(const std::string& conninfo, std::size_t connections, std::string& error)
{
    {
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
