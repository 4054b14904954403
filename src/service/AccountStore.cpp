/*
 * Keeps account records in one table of a SQLite file, over a single connection. Open creates the
 * file if needed, opens it, hands the handle to a store object and then sets up journalling and
 * the table. Find, Insert and Update each hold m_lock, prepare a CStatement, bind the account
 * number as parameter 1 and step once; the two writers share BindFields for the rest. SQLite's
 * error text and change count belong to the connection, so they are read before the lock is
 * released.
 */
#include "service/AccountStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace yunxia {
namespace {

// Runs at each open. IF NOT EXISTS makes it harmless on an existing table, but also means that a
// column added here does not reach a database created earlier.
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
    " state TEXT NOT NULL)";

// Finalises a statement when it goes out of scope.
class CStatement {
public:
    // A failed prepare leaves m_pStmt null, which sqlite3_finalize accepts. Callers learn of it
    // through Ok().
    CStatement(sqlite3* db, const char* sql) { m_ok = sqlite3_prepare_v2(db, sql, -1, &m_pStmt, nullptr) == SQLITE_OK; }
    ~CStatement() { sqlite3_finalize(m_pStmt); }
    CStatement(const CStatement&) = delete;
    CStatement& operator=(const CStatement&) = delete;

    bool Ok() const { return m_ok; }
    sqlite3_stmt* Get() const { return m_pStmt; }
    // Success is sticky: after one failed prepare or bind the later binds are skipped, so a single
    // Ok() before stepping covers them all. SQLITE_TRANSIENT makes SQLite copy the text, so the
    // string need not outlive the call. Parameters count from 1, result columns from 0.
    void BindText(int index, const std::string& text)
    {
        m_ok = m_ok && sqlite3_bind_text(m_pStmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    // Going through 64 bits keeps the upper half of the unsigned range positive: 4294967295 is
    // stored as that number, not as -1.
    void BindNumber(int index, std::uint32_t value)
    {
        m_ok = m_ok && sqlite3_bind_int64(m_pStmt, index, static_cast<sqlite3_int64>(value)) == SQLITE_OK;
    }
    std::string Text(int column) const
    {
        // The text is fetched before its length, because sqlite3_column_bytes then reports the
        // size of that same UTF-8 form. NULL comes back as an empty string.
        const auto* bytes = sqlite3_column_text(m_pStmt, column);
        return bytes ? std::string(reinterpret_cast<const char*>(bytes), sqlite3_column_bytes(m_pStmt, column)) : std::string();
    }
    std::uint32_t Number(int column) const { return static_cast<std::uint32_t>(sqlite3_column_int64(m_pStmt, column)); }

private:
    sqlite3_stmt* m_pStmt = nullptr;
    bool m_ok = false;
};

// Binds the nine stored fields in the column order of the schema, starting at parameter 2.
void BindFields(CStatement& stmt, const SAccountRecord& r)
{
    stmt.BindText(2, r.passwordHash);
    stmt.BindText(3, r.mail);
    stmt.BindText(4, r.backMailName);
    stmt.BindText(5, r.backMailPwd);
    stmt.BindNumber(6, r.dataSelect);
    stmt.BindText(7, r.pop3Server);
    stmt.BindText(8, r.smtpServer);
    stmt.BindNumber(9, r.introUser);
    stmt.BindText(10, r.state);
}

} // namespace

std::unique_ptr<CAccountStore> CAccountStore::Open(const std::string& path, std::string& error)
{
    // Create the file ourselves so that it (and SQLite's -wal/-shm files, which copy its
    // mode) is readable by the owner only: it holds mailbox passwords.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot open database " + path;
        return nullptr;
    }
    ::close(fd);

    sqlite3* db = nullptr;
    // No SQLITE_OPEN_CREATE: the file exists by now, and an empty file is a valid new database.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails; it carries the message and
        // still has to be closed.
        error = db ? sqlite3_errmsg(db) : "cannot open database";
        sqlite3_close(db);
        return nullptr;
    }
    // From here the store owns the handle, so an early return closes it through the destructor.
    // The error text is therefore copied before returning.
    auto store = std::make_unique<CAccountStore>(SOpenKey {}, db, path);
    // A statement that meets another connection's lock retries for up to 5 seconds before it
    // reports busy.
    sqlite3_busy_timeout(db, 5000);
    // WAL keeps readers and the writer apart; synchronous=FULL makes every answered
    // sign-up survive a crash of the process or the machine.
    if (!store->Execute("PRAGMA journal_mode=WAL") || !store->Execute("PRAGMA synchronous=FULL")
        || !store->Execute(kSchema)) {
        error = sqlite3_errmsg(db);
        return nullptr;
    }
    return store;
}

CAccountStore::CAccountStore(SOpenKey, sqlite3* db, std::string path)
    : m_pDb(db)
    , m_strPath(std::move(path))
{
}

CAccountStore::~CAccountStore() { sqlite3_close(m_pDb); }

bool CAccountStore::Execute(const char* sql) { return sqlite3_exec(m_pDb, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

std::optional<SAccountRecord> CAccountStore::Find(std::uint32_t qq, std::string* error)
{
    // Declared before the statement, so it is destroyed after it: the statement is finalised while
    // the lock is still held.
    std::lock_guard lock(m_lock);
    CStatement stmt(m_pDb,
        "SELECT password_hash, mail, back_mail_name, back_mail_pwd, data_select, pop3_server,"
        " smtp_server, intro_user, state FROM accounts WHERE qq = ?1");
    stmt.BindNumber(1, qq);
    int rc = stmt.Ok() ? sqlite3_step(stmt.Get()) : SQLITE_ERROR;
    if (rc != SQLITE_ROW) {
        // SQLITE_DONE means no such account and leaves error untouched; only a real failure writes
        // to it. Both return nullopt.
        if (rc != SQLITE_DONE && error != nullptr)
            *error = sqlite3_errmsg(m_pDb);
        return std::nullopt;
    }
    SAccountRecord r;
    r.qq = qq;
    r.passwordHash = stmt.Text(0);
    r.mail = stmt.Text(1);
    r.backMailName = stmt.Text(2);
    r.backMailPwd = stmt.Text(3);
    r.dataSelect = stmt.Number(4);
    r.pop3Server = stmt.Text(5);
    r.smtpServer = stmt.Text(6);
    r.introUser = stmt.Number(7);
    r.state = stmt.Text(8);
    return r;
}

EInsertResult CAccountStore::Insert(const SAccountRecord& record)
{
    std::lock_guard lock(m_lock);
    CStatement stmt(m_pDb,
        "INSERT INTO accounts (qq, password_hash, mail, back_mail_name, back_mail_pwd, data_select,"
        " pop3_server, smtp_server, intro_user, state) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    stmt.BindNumber(1, record.qq);
    BindFields(stmt, record);
    if (!stmt.Ok())
        return EInsertResult::Failed;
    int rc = sqlite3_step(stmt.Get());
    if (rc == SQLITE_DONE)
        return EInsertResult::Inserted;
    // Only a clash on qq counts as Exists. The plain result code would not tell it from another
    // broken constraint, such as NOT NULL.
    if (sqlite3_extended_errcode(m_pDb) == SQLITE_CONSTRAINT_PRIMARYKEY)
        return EInsertResult::Exists;
    return EInsertResult::Failed;
}

bool CAccountStore::Update(const SAccountRecord& record)
{
    std::lock_guard lock(m_lock);
    CStatement stmt(m_pDb,
        "UPDATE accounts SET password_hash = ?2, mail = ?3, back_mail_name = ?4, back_mail_pwd = ?5,"
        " data_select = ?6, pop3_server = ?7, smtp_server = ?8, intro_user = ?9, state = ?10 WHERE qq = ?1");
    stmt.BindNumber(1, record.qq);
    BindFields(stmt, record);
    // An UPDATE that matches no row also ends in SQLITE_DONE, so the change count is what reveals
    // a missing account.
    return stmt.Ok() && sqlite3_step(stmt.Get()) == SQLITE_DONE && sqlite3_changes(m_pDb) == 1;
}

} // namespace yunxia
