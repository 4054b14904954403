#include "service/SqliteAccountStore.h"

#include "service/ConnectionPool.h"
#include "platform/UsableCores.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace yunxia {
namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS accounts ("
    " qq INTEGER PRIMARY KEY,"
    " password_hash TEXT NOT NULL,"
    " mail TEXT NOT NULL,"
    " back_mail_name TEXT NOT NULL,"
    " back_mail_pwd TEXT NOT NULL,"
    " data_select INTEGER NOT NULL,"
    " pop3_server TEXT NOT NULL,"
    " smtp_server TEXT NOT NULL,"
    " intro_user INTEGER NOT NULL,"
    " state TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS throttle ("
    " key TEXT PRIMARY KEY,"
    " failures INTEGER NOT NULL,"
    " first_at INTEGER NOT NULL,"
    " last_at INTEGER NOT NULL)";

constexpr auto kLeaseWait = std::chrono::seconds(10);

enum EStatement {
    kFind, kInsert, kUpdate, kTakeAttempt, kGiveBackAttempt, kDropEmpty, kFailures, kClearFailures, kPing, kStatementCount
};

constexpr std::array<const char*, kStatementCount> kStatements {
    "SELECT password_hash, mail, back_mail_name, back_mail_pwd, data_select, pop3_server,"
    " smtp_server, intro_user, state FROM accounts WHERE qq = ?1",
    "INSERT INTO accounts (qq, password_hash, mail, back_mail_name, back_mail_pwd, data_select,"
    " pop3_server, smtp_server, intro_user, state) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"
    // The same insert again (its salted hash is unique to it) counts as done.
    " ON CONFLICT (qq) DO UPDATE SET password_hash = excluded.password_hash"
    " WHERE accounts.password_hash = excluded.password_hash",
    "UPDATE accounts SET password_hash = ?2, mail = ?3, back_mail_name = ?4, back_mail_pwd = ?5,"
    " data_select = ?6, pop3_server = ?7, smtp_server = ?8, intro_user = ?9, state = ?10"
    // Over the hash that was read, or once more over what the same update wrote.
    " WHERE qq = ?1 AND (password_hash = ?11 OR (password_hash, mail, back_mail_name, back_mail_pwd, data_select,"
    " pop3_server, smtp_server, intro_user, state) = (?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10))",
    // ?1 key, ?2 now, ?3 window, ?4 allowed, ?5 first wait, ?6 longest wait; no row: refused.
    "INSERT INTO throttle (key, failures, first_at, last_at) VALUES (?1, 1, ?2, ?2)"
    " ON CONFLICT (key) DO UPDATE SET"
    " failures = CASE WHEN throttle.last_at + ?3 <= ?2 THEN 1 ELSE throttle.failures + 1 END,"
    " first_at = CASE WHEN throttle.last_at + ?3 <= ?2 THEN ?2 ELSE throttle.first_at END,"
    " last_at = ?2"
    " WHERE throttle.failures < ?4 OR throttle.last_at + ?3 <= ?2"
    " OR throttle.last_at + min(?6, ?5 << min(max(throttle.failures - ?4, 0), 30)) <= ?2"
    " RETURNING failures, first_at, last_at",
    "UPDATE throttle SET failures = failures - 1 WHERE key = ?1 AND failures > 0",
    // The last attempt given back takes its row along: every address that ever logged in
    // would stay in the table otherwise.
    "DELETE FROM throttle WHERE key = ?1 AND failures <= 0",
    "SELECT failures, first_at, last_at FROM throttle WHERE key = ?1",
    "DELETE FROM throttle WHERE key = ?1",
    "SELECT 1",
};

// One connection with its statements, prepared once and reset after every use.
class CSqliteConnection {
public:
    ~CSqliteConnection()
    {
        for (sqlite3_stmt* stmt : m_statements)
            sqlite3_finalize(stmt);
        sqlite3_close(m_pDb);
    }

    bool Open(const std::string& path, std::string& error)
    {
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
        if (sqlite3_open_v2(path.c_str(), &m_pDb, flags, nullptr) != SQLITE_OK) {
            error = m_pDb ? sqlite3_errmsg(m_pDb) : "cannot open database";
            return false;
        }
        sqlite3_busy_timeout(m_pDb, 5000);
        // WAL keeps readers and the writer apart; synchronous=FULL makes every answered
        // sign-up survive a crash of the process or the machine.
        if (!Execute("PRAGMA journal_mode=WAL") || !Execute("PRAGMA synchronous=FULL") || !Execute(kSchema)) {
            error = sqlite3_errmsg(m_pDb);
            return false;
        }
        for (std::size_t i = 0; i < kStatements.size(); ++i)
            if (sqlite3_prepare_v3(m_pDb, kStatements[i], -1, SQLITE_PREPARE_PERSISTENT, &m_statements[i], nullptr)
                != SQLITE_OK) {
                error = sqlite3_errmsg(m_pDb);
                return false;
            }
        return true;
    }

    sqlite3* Db() const { return m_pDb; }
    sqlite3_stmt* Statement(EStatement which) const { return m_statements[which]; }

private:
    bool Execute(const char* sql) { return sqlite3_exec(m_pDb, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    sqlite3* m_pDb = nullptr;
    std::array<sqlite3_stmt*, kStatementCount> m_statements {};
};

// One use of a prepared statement: binds, steps, and resets it when it goes out of scope.
class CStep {
public:
    CStep(CSqliteConnection& connection, EStatement which)
        : m_pDb(connection.Db())
        , m_pStmt(connection.Statement(which))
    {
    }
    ~CStep()
    {
        sqlite3_reset(m_pStmt);
        sqlite3_clear_bindings(m_pStmt);
    }
    CStep(const CStep&) = delete;
    CStep& operator=(const CStep&) = delete;

    void Text(int index, const std::string& text)
    {
        m_ok = m_ok
            && sqlite3_bind_text(m_pStmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    void Number(int index, std::int64_t value) { m_ok = m_ok && sqlite3_bind_int64(m_pStmt, index, value) == SQLITE_OK; }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Run() { return m_ok ? sqlite3_step(m_pStmt) : SQLITE_MISUSE; }

    std::string ColumnText(int column) const
    {
        const auto* bytes = sqlite3_column_text(m_pStmt, column);
        return bytes ? std::string(reinterpret_cast<const char*>(bytes), sqlite3_column_bytes(m_pStmt, column))
                     : std::string();
    }
    std::int64_t ColumnNumber(int column) const { return sqlite3_column_int64(m_pStmt, column); }
    int Changes() const { return sqlite3_changes(m_pDb); }

private:
    sqlite3* m_pDb;
    sqlite3_stmt* m_pStmt;
    bool m_ok = true;
};

EStoreStatus ErrorStatus(int rc)
{
    const int primary = rc & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? EStoreStatus::Unavailable : EStoreStatus::Failed;
}

// Only numbers of 32 bits are ever written; anything else in the file is damage.
bool Fits32(std::int64_t value) { return value >= 0 && value <= 0xffffffffLL; }

void BindFields(CStep& step, const SAccountRecord& r)
{
    step.Number(1, r.qq);
    step.Text(2, r.passwordHash);
    step.Text(3, r.mail);
    step.Text(4, r.backMailName);
    step.Text(5, r.backMailPwd);
    step.Number(6, r.dataSelect);
    step.Text(7, r.pop3Server);
    step.Text(8, r.smtpServer);
    step.Number(9, r.introUser);
    step.Text(10, r.state);
}

// Makes an existing file owner-only without following a link; creates it when create is set.
// False (error set) when it is a link, not a regular file, or cannot be opened.
bool SecureFile(const std::string& path, bool create, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
        if (!create && errno == ENOENT)
            return true;
        error = "cannot open database " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (!ok)
        error = "cannot open database " + path + ": not a regular file";
    else if ((info.st_mode & 0777) != 0600 && ::fchmod(fd, 0600) != 0) {
        error = "cannot open database " + path + ": cannot make it owner-only";
        ok = false;
    }
    ::close(fd);
    return ok;
}

// The database holds mailbox passwords: the file and SQLite's companions are the owner's alone.
bool SecureFiles(const std::string& path, bool createMain, std::string& error)
{
    return SecureFile(path, createMain, error) && SecureFile(path + "-wal", false, error)
        && SecureFile(path + "-shm", false, error);
}

class CSqliteAccountStore final : public IAccountStore {
public:
    CConnectionPool<CSqliteConnection>& Pool() { return m_pool; }

    SFindResult Find(std::uint32_t qq) override
    {
        auto c = m_pool.Lease(kLeaseWait);
        if (!c)
            return { EStoreStatus::Unavailable, std::nullopt };
        CStep step(*c, kFind);
        step.Number(1, qq);
        const int rc = step.Run();
        if (rc == SQLITE_DONE)
            return { EStoreStatus::Ok, std::nullopt };
        if (rc != SQLITE_ROW)
            return { ErrorStatus(rc), std::nullopt };
        SAccountRecord r;
        r.qq = qq;
        r.passwordHash = step.ColumnText(0);
        r.mail = step.ColumnText(1);
        r.backMailName = step.ColumnText(2);
        r.backMailPwd = step.ColumnText(3);
        const std::int64_t dataSelect = step.ColumnNumber(4);
        r.pop3Server = step.ColumnText(5);
        r.smtpServer = step.ColumnText(6);
        const std::int64_t introUser = step.ColumnNumber(7);
        r.state = step.ColumnText(8);
        if (!Fits32(dataSelect) || !Fits32(introUser))
            return { EStoreStatus::Failed, std::nullopt };
        r.dataSelect = static_cast<std::uint32_t>(dataSelect);
        r.introUser = static_cast<std::uint32_t>(introUser);
        return { EStoreStatus::Ok, std::move(r) };
    }

    EInsertResult Insert(const SAccountRecord& record) override
    {
        bool changedRow = false;
        const EStoreStatus status = Write(kInsert, record, nullptr, changedRow);
        return InsertOutcome(status, changedRow);
    }

    EUpdateResult Update(const SAccountRecord& record, const std::string& expectedHash) override
    {
        bool changedRow = false;
        const EStoreStatus status = Write(kUpdate, record, &expectedHash, changedRow);
        return UpdateOutcome(status, changedRow);
    }

    SFailureCount TakeAttempt(const std::string& key, std::int64_t now, const SAttemptRule& rule) override
    {
        std::lock_guard writing(m_writeLock);
        auto c = m_pool.Lease(kLeaseWait);
        if (!c)
            return { EStoreStatus::Unavailable };
        {
            CStep step(*c, kTakeAttempt);
            step.Text(1, key);
            step.Number(2, now);
            step.Number(3, rule.window);
            step.Number(4, rule.allowed);
            step.Number(5, rule.firstWait);
            step.Number(6, rule.longestWait);
            SFailureCount taken = ReadCount(step);
            if (taken.status != EStoreStatus::Ok || taken.failures > 0) {
                taken.taken = taken.status == EStoreStatus::Ok;
                return taken;
            }
        }
        // Refused: the count that refused it, read under the same write lock.
        CStep step(*c, kFailures);
        step.Text(1, key);
        return ReadCount(step);
    }

    EStoreStatus GiveBackAttempt(const std::string& key) override
    {
        const EStoreStatus status = WriteKey(kGiveBackAttempt, key);
        return status == EStoreStatus::Ok ? WriteKey(kDropEmpty, key) : status;
    }

    SFailureCount Failures(const std::string& key) override
    {
        auto c = m_pool.Lease(kLeaseWait);
        if (!c)
            return { EStoreStatus::Unavailable };
        CStep step(*c, kFailures);
        step.Text(1, key);
        return ReadCount(step);
    }

    EStoreStatus ClearFailures(const std::string& key) override { return WriteKey(kClearFailures, key); }

    EStoreStatus Ping() override
    {
        auto c = m_pool.Lease(kLeaseWait);
        if (!c)
            return EStoreStatus::Unavailable;
        CStep step(*c, kPing);
        const int rc = step.Run();
        return rc == SQLITE_ROW ? EStoreStatus::Ok : ErrorStatus(rc);
    }

private:
    // Runs a statement that changes the throttle row of key.
    EStoreStatus WriteKey(EStatement statement, const std::string& key)
    {
        std::lock_guard writing(m_writeLock);
        auto c = m_pool.Lease(kLeaseWait);
        if (!c)
            return EStoreStatus::Unavailable;
        CStep step(*c, statement);
        step.Text(1, key);
        const int rc = step.Run();
        return rc == SQLITE_DONE ? EStoreStatus::Ok : ErrorStatus(rc);
    }

    // Runs the insert or update of the record (an update only where the hash is still
    // expectedHash) under the write lock; changedRow tells whether it changed the one row.
    EStoreStatus Write(EStatement statement, const SAccountRecord& record, const std::string* expectedHash,
        bool& changedRow)
    {
        std::lock_guard writing(m_writeLock);
        auto c = m_pool.Lease(kLeaseWait);
        if (!c)
            return EStoreStatus::Unavailable;
        CStep step(*c, statement);
        BindFields(step, record);
        if (expectedHash != nullptr)
            step.Text(11, *expectedHash);
        const int rc = step.Run();
        if (rc != SQLITE_DONE)
            return ErrorStatus(rc);
        changedRow = step.Changes() == 1;
        return EStoreStatus::Ok;
    }

    static SFailureCount ReadCount(CStep& step)
    {
        const int rc = step.Run();
        if (rc == SQLITE_DONE)
            return { EStoreStatus::Ok };
        if (rc != SQLITE_ROW)
            return { ErrorStatus(rc) };
        const std::int64_t failures = step.ColumnNumber(0);
        if (!Fits32(failures))
            return { EStoreStatus::Failed };
        return { EStoreStatus::Ok, static_cast<std::uint32_t>(failures), step.ColumnNumber(1), step.ColumnNumber(2) };
    }

    CConnectionPool<CSqliteConnection> m_pool;
    // The file takes one writer at a time; writers of this process wait here in turn rather
    // than in SQLite's busy handler, which sleeps and retries (measured: 35 against 300 and
    // more sign-ups a second, with seconds of p99).
    std::mutex m_writeLock;
};

} // namespace

std::unique_ptr<IAccountStore> OpenSqliteAccountStore(const std::string& path, std::string& error)
{
    if (!SecureFiles(path, true, error))
        return nullptr;
    // Readers run in parallel, one connection each; writes still take turns in the file.
    const std::size_t connections = std::clamp(UsableCores(), 4u, 16u);
    auto store = std::make_unique<CSqliteAccountStore>();
    for (std::size_t i = 0; i < connections; ++i) {
        auto connection = std::make_unique<CSqliteConnection>();
        if (!connection->Open(path, error))
            return nullptr;
        store->Pool().Add(std::move(connection));
    }
    // WAL mode has created the companions now; they must be owner-only too.
    if (!SecureFiles(path, false, error))
        return nullptr;
    return store;
}

} // namespace yunxia
