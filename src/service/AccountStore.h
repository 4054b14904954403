#pragma once
// Where the accounts live: one interface, two stores (SQLite, the default and the embedded
// one; PostgreSQL for several service processes). Every call is safe from any thread and
// answers a status instead of throwing; Unavailable means the database cannot be reached
// just now (the service answers 503 and goes on).
#include "service/AccountRecord.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace yunxia {

enum class EStoreStatus { Ok, Unavailable, Failed };

struct SFindResult {
    EStoreStatus status = EStoreStatus::Failed;
    std::optional<SAccountRecord> record; // empty when the number has no account
};

enum class EInsertResult { Inserted, Exists, Unavailable, Failed };
enum class EUpdateResult { Updated, Conflict, Unavailable, Failed };

// What an insert or update came to, from how its statement ended and whether it changed the row.
inline EInsertResult InsertOutcome(EStoreStatus status, bool changedRow)
{
    if (status != EStoreStatus::Ok)
        return status == EStoreStatus::Unavailable ? EInsertResult::Unavailable : EInsertResult::Failed;
    return changedRow ? EInsertResult::Inserted : EInsertResult::Exists;
}

inline EUpdateResult UpdateOutcome(EStoreStatus status, bool changedRow)
{
    if (status != EStoreStatus::Ok)
        return status == EStoreStatus::Unavailable ? EUpdateResult::Unavailable : EUpdateResult::Failed;
    return changedRow ? EUpdateResult::Updated : EUpdateResult::Conflict;
}

// Attempts counted under one key (an account or a client address).
struct SFailureCount {
    EStoreStatus status = EStoreStatus::Failed;
    std::uint32_t failures = 0;  // 0 when nothing is counted
    std::int64_t first = 0;      // Unix seconds of the first counted attempt
    std::int64_t last = 0;       // Unix seconds of the latest one
    bool taken = false;          // TakeAttempt: the attempt was counted (false: refused)
};

// How many attempts a key may take before it has to wait, and how long.
struct SAttemptRule {
    std::uint32_t allowed = 5;      // attempts within the window before the waits begin
    std::int64_t window = 15 * 60;  // a count lapses this long after its latest attempt
    std::int64_t firstWait = 60;    // the wait after the last allowed attempt, doubling with each further one
    std::int64_t longestWait = 15 * 60;
};

// Seconds from now until rule lets key take its next attempt (0: at once).
std::int64_t WaitBeforeNextAttempt(const SAttemptRule& rule, const SFailureCount& count, std::int64_t now);

class IAccountStore {
public:
    virtual ~IAccountStore() = default;

    virtual SFindResult Find(std::uint32_t qq) = 0;
    // Adds a new account; Exists when the number is taken (also when another process took
    // it a moment ago).
    virtual EInsertResult Insert(const SAccountRecord& record) = 0;
    // Replaces every field of an account whose stored hash is still expectedHash; Conflict
    // when the account is gone or its hash changed since it was read.
    virtual EUpdateResult Update(const SAccountRecord& record, const std::string& expectedHash) = 0;

    // Counts one attempt under key at time now, in one step, when rule allows one now (a count
    // whose latest attempt is older than the window starts again at 1): the count after it,
    // taken. When the rule refuses, nothing is counted and the stored count comes back, not
    // taken. Parallel callers never take more than the rule allows between them.
    virtual SFailureCount TakeAttempt(const std::string& key, std::int64_t now, const SAttemptRule& rule) = 0;
    // Takes back one attempt counted under key (its password proved right).
    virtual EStoreStatus GiveBackAttempt(const std::string& key) = 0;
    virtual SFailureCount Failures(const std::string& key) = 0;
    virtual EStoreStatus ClearFailures(const std::string& key) = 0;

    // Ok when the database answers.
    virtual EStoreStatus Ping() = 0;
};

// Opens the store that location names: "postgresql://…", "postgres://…" or a libpq key=value
// string ("host=… dbname=…") for PostgreSQL; "sqlite:PATH" or a plain path for SQLite.
// PostgreSQL keeps `pool` sessions open. nullptr and error set when it cannot be opened or its
// schema set up.
std::unique_ptr<IAccountStore> OpenAccountStore(const std::string& location, std::size_t pool, std::string& error);

} // namespace yunxia
