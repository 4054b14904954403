#pragma once
// A profile pointed at the real test mail servers, a temporary QQ folder, an empty mailbox.
#include "ops/BackupCatalog.h"
#include "ops/OperationRunner.h"
#include "ops/SessionProfile.h"
#include "tools/LogDates.h"
#include "tools/MailServerEnv.h"
#include "tools/ScopedSettings.h"
#include "tools/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace yunxia::test {

inline const std::string kUser = "carol";

class COpsServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs one operation through m_runner to its end (bounded) and returns the log.
    std::string RunOperation(bool upload);
    // Starts one operation and waits (bounded) until its log holds text; false when it did not.
    bool StartUntilLogged(bool upload, const std::string& text);
    // What the last run of m_runner reported.
    std::string CopyLog() const { return m_runner.Report().CopyLog(); }
    int Result() const { return m_runner.Result(); }
    std::vector<SFailure> Failures() const { return m_runner.Report().Failures(); }
    std::vector<std::string> DoneFiles() const { return m_runner.Report().DoneFiles(); }
    // Runs a backup and waits until the mailbox holds expectedCount messages.
    void BackUp(size_t expectedCount);
    std::string DataPath(const std::string& name) const;
    void WriteData(const std::string& name, const std::string& bytes) const;
    void RemoveData() const;
    // Names in the per-number folder (a temporary file left behind would show here).
    std::vector<std::string> DataFiles() const;

    CScopedSettings m_settings;
    SMailServers m_servers;
    CTempFolder m_qqFolder;
    CTempFolder m_cacheFolder; // this machine's cache home
    COperationRunner m_runner; // stopped before the folder goes
};

// The log a runner writes around the job's lines.
std::string BackupLog(const std::string& jobLines);
std::string RestoreLog(const std::string& folder, const std::string& jobLines);
// The restore log of both files from one backup run. The run's two mails reach the mailbox in
// either order and the newer comes back first, so the order is the one log shows.
std::string RestoreLogOfBoth(const std::string& folder, const std::string& log);

// Where in stored (StoredMessages) the one message with this subject is; stored.size(), with a
// recorded failure, when none or several have it. Mails sent in one go are stored in any order.
size_t PlaceOfSubject(const std::vector<std::string>& stored, const std::string& subject);

// Job lines of one file, as the jobs write them; a restored one's begin with the line that
// names the backup taken (its date masked, see WithDatesMasked).
std::string SentBlock(const std::string& dataName, bool sealed = false);
std::string TakenLine(const std::string& dataName, const std::string& kind = "单封邮件");
std::string RestoredBlock(const std::string& dataName, const std::string& kind = "单封邮件");

extern const std::string kLoginLines;

// The backups of QQ number 123456 in the mailbox the profile names (POP3 or IMAP), read as
// snapshots reads them; failures are recorded.
SCatalog ReadProfileCatalog();
// What the log line of an incremental backup says it sent: "（N 封邮件，共 B 字节）"; none
// without such a line.
struct SSentSummary {
    size_t mails = 0;
    std::uint64_t bytes = 0;
};
std::optional<SSentSummary> SentSummary(const std::string& log);

// The stored message with its Date field's value replaced by date (a backup made on another day).
std::string WithDate(const std::string& message, const std::string& date);

// The mail a backup of these bytes would send, composed here (for planting raw mails).
std::string ComposeBackupMail(const std::string& subject, const std::string& fileName, const std::string& bytes);


} // namespace yunxia::test
