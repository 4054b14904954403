#pragma once
// The accounts in one SQLite file (WAL mode, one row per account). Safe to share between
// threads; every statement is parameterised.
#include "service/AccountRecord.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct sqlite3;

namespace yunxia {

enum class EInsertResult { Inserted, Exists, Failed };

class CAccountStore {
public:
    // Opens or creates the database (a new file gets mode 0600); nullptr and error set on failure.
    static std::unique_ptr<CAccountStore> Open(const std::string& path, std::string& error);
    ~CAccountStore();
    CAccountStore(const CAccountStore&) = delete;
    CAccountStore& operator=(const CAccountStore&) = delete;

    // The account of a number; nullopt when there is none or the read failed (error set).
    std::optional<SAccountRecord> Find(std::uint32_t qq, std::string* error = nullptr);
    // Adds a new account; Exists when the number is taken, Failed on a database error.
    EInsertResult Insert(const SAccountRecord& record);
    // Replaces every field of an existing account; false when it is missing or on an error.
    bool Update(const SAccountRecord& record);

    const std::string& Path() const { return m_strPath; }

private:
    struct SOpenKey {
        explicit SOpenKey() = default;
    };

public:
    CAccountStore(SOpenKey, sqlite3* db, std::string path); // through Open only

private:
    bool Execute(const char* sql);

    sqlite3* m_pDb;
    std::string m_strPath;
    std::mutex m_lock;
};

} // namespace yunxia
