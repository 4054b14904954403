/*
 * Points the profile globals at real mail servers, a temporary data folder and an emptied mailbox,
 * then drives backups and restores through one runner. SetUp fills those globals, and each run
 * sets the direction, starts the runner and waits with a time limit before its log and result are
 * read. The free functions handle text: some build the log a run is expected to write, others
 * parse a real log or pick out and alter stored mails. Their strings must match the job's log byte
 * for byte.
 */
#include "OpsServerFixture.h"

#include "ops/BackupCatalog.h"
#include "ops/BackupMailbox.h"
#include "ops/OperationLog.h"
#include "ops/RunnerWait.h"
#include "platform/FileSystem.h"
#include "tools/BackupMail.h"
#include "tools/LogDates.h"

#include <algorithm>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

namespace yunxia::test {

void COpsServerTest::SetUp()
{
    m_servers = RequireMailServers();
    // Returning ends only this SetUp: a derived SetUp that called it carries on with its next
    // line, and TearDown still runs.
    if (m_servers.smtp.empty())
        return;
    UsePlainMailDialogue(); // the legacy listeners
    UseWholeBackupMode(); // most tests here are about whole mails; m_settings puts it back
    // Tests wait for absolute message counts, so the mailbox has to start empty.
    ClearMailbox(kUser);
    ResetSessionProfile();
    g_settings.m_strCacheHome = m_cacheFolder.Path();
    g_uUserQQ = 123456;
    g_strQQPath = m_qqFolder.Path();
    g_strBackMailName = MailboxAddress(kUser);
    g_strBackMailPwd = MailboxPassword(kUser);
    g_strSMTPServer = m_servers.smtp;
    g_strPOP3Server = m_servers.pop3;
    g_dwDataSelect = kSelectUserDb | kSelectMsgDb;
    // WriteData opens files here with ofstream, which creates no folders.
    ASSERT_TRUE(MakeFolder(PerNumberFolder()));
}

SCatalog ReadProfileCatalog()
{
    const SOperationSnapshot snapshot = TakeSnapshot();
    std::unique_ptr<IBackupMailbox> mailbox = MakeBackupMailbox(snapshot);
    SCatalog catalog;
    std::string reason;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(mailbox->Open()) << mailbox->FailureReason();
    EXPECT_TRUE(ReadCatalog(*mailbox, 123456, catalog, reason)) << reason;
    mailbox->Close();
    return catalog;
}

void COpsServerTest::TearDown() { ResetSessionProfile(); }

// Polls the growing log instead of joining, so on success the operation may still be running and
// the caller can act in the middle of it.
bool COpsServerTest::StartUntilLogged(bool upload, const std::string& text)
{
    g_bUpload = upload ? 1 : 0;
    m_runner.Start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (CopyLog().find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // Looked up once more because the loop also ends at the deadline; only the text decides the
    // result.
    return CopyLog().find(text) != std::string::npos;
}

std::string COpsServerTest::RunOperation(bool upload)
{
    g_bUpload = upload ? 1 : 0;
    m_runner.Start();
    JoinWithin(m_runner, std::chrono::seconds(120));
    EXPECT_TRUE(m_runner.IsFinished());
    return CopyLog();
}

// expectedCount is the mailbox total, not the number of new mails. The wait is needed because a
// mail the server has accepted may be stored a little later. A failed ASSERT leaves only this
// helper, not the calling test.
void COpsServerTest::BackUp(size_t expectedCount)
{
    RunOperation(true);
    ASSERT_EQ(Result(), 1) << CopyLog();
    ASSERT_TRUE(WaitForMessageCount(kUser, expectedCount, std::chrono::seconds(30)));
}

std::string COpsServerTest::DataPath(const std::string& name) const { return JoinPath(PerNumberFolder(), name); }

void COpsServerTest::WriteData(const std::string& name, const std::string& bytes) const
{
    std::ofstream out(DataPath(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << DataPath(name);
}

void COpsServerTest::RemoveData() const
{
    for (const std::string& name : ListFiles(PerNumberFolder()))
        RemoveFile(JoinPath(PerNumberFolder(), name));
}

std::vector<std::string> COpsServerTest::DataFiles() const
{
    std::vector<std::string> names = ListFiles(PerNumberFolder());
    // Sorted so a test can compare with a fixed list whatever order the folder is listed in.
    std::sort(names.begin(), names.end());
    return names;
}

std::string BackupLog(const std::string& jobLines)
{
    return std::string(kLogHeader) + "QQ资料上传到 ：  " + MailboxAddress(kUser) + "\r\n\r\n" + jobLines +
           std::string(kLogEndLine);
}

std::string RestoreLog(const std::string& folder, const std::string& jobLines)
{
    return std::string(kLogHeader) + "QQ资料下载到 ：  " + folder + "\r\n\r\n" + jobLines + std::string(kLogEndLine);
}

std::string RestoreLogOfBoth(const std::string& folder, const std::string& log)
{
    // A missing line gives npos, the largest value, so that file counts as second; the text built
    // still holds both blocks, and comparing it with such a log fails.
    const bool msgFirst = log.find("正在接收聊天记录") < log.find("正在接收个人信息");
    const std::string first = msgFirst ? "聊天记录" : "个人信息";
    const std::string second = msgFirst ? "个人信息" : "聊天记录";
    return RestoreLog(folder, kLoginLines + RestoredBlock(first) + RestoredBlock(second));
}

size_t PlaceOfSubject(const std::vector<std::string>& stored, const std::string& subject)
{
    size_t place = stored.size();
    for (size_t i = 0; i < stored.size(); ++i) {
        // The + 2 keeps the line end of the last header field, so a Subject in last place still
        // matches the pattern below. Cutting off the body keeps quoted text from matching.
        const std::string header = stored[i].substr(0, stored[i].find("\r\n\r\n") + 2);
        if (header.find("\nSubject: " + subject + "\r\n") == std::string::npos)
            continue;
        // place still equal to stored.size() means nothing found yet, so any other value here
        // marks a duplicate.
        if (place != stored.size()) {
            ADD_FAILURE() << "two stored mails have the subject " << subject;
            return stored.size();
        }
        place = i;
    }
    if (place == stored.size())
        ADD_FAILURE() << "no stored mail has the subject " << subject;
    return place;
}

// Spelled out rather than built from the constants, so that a wrong constant shows.
std::string SentBlock(const std::string& dataName, bool sealed)
{
    return "正在处理" + dataName + " …………………………………………… 成功！\r\n"
           "正在连接服务器   …………………………………………… 成功！\r\n" +
           std::string(sealed ? "使用备份口令加密\r\n" : "") +
           "正在发送" + dataName + " …………………………………………… 成功！\r\n\r\n";
}

std::string TakenLine(const std::string& dataName, const std::string& kind)
{
    return "采用" + dataName + "的备份：DATE，" + kind + "\r\n";
}

std::string RestoredBlock(const std::string& dataName, const std::string& kind)
{
    return TakenLine(dataName, kind) + "正在接收" + dataName + " …………………………………………… 成功！\r\n"
           "正在保存" + dataName + " …………………………………………… 成功！\r\n\r\n";
}

// A const at namespace scope is normally local to its file; the extern declaration in the header
// makes this one visible to the tests.
const std::string kLoginLines = "正在连接服务器   …………………………………………… 成功！\r\n正在查找QQ资料   \r\n\r\n";

// Anchors on the middle text, then takes the nearest bracket before it and the first closing text
// after it. For "（3 封邮件，共 4567 字节）" that gives mails 3 and bytes 4567. With several such lines the
// first one counts.
std::optional<SSentSummary> SentSummary(const std::string& log)
{
    const std::string open = "（", mid = " 封邮件，共 ", close = " 字节）";
    const size_t middle = log.find(mid);
    if (middle == std::string::npos)
        return std::nullopt;
    const size_t start = log.rfind(open, middle);
    const size_t end = log.find(close, middle);
    if (start == std::string::npos || end == std::string::npos)
        return std::nullopt;
    SSentSummary sent;
    // Offsets count bytes, not characters: the full-width bracket takes three in UTF-8, hence
    // open.size().
    sent.mails = std::stoul(log.substr(start + open.size(), middle - start - open.size()));
    sent.bytes = std::stoull(log.substr(middle + mid.size(), end - middle - mid.size()));
    return sent;
}

std::string ComposeBackupMail(const std::string& subject, const std::string& fileName, const std::string& bytes)
{
    // Calls the four-argument overload with the test user's address in front, not itself.
    return ComposeBackupMail(MailboxAddress(kUser), subject, fileName, bytes);
}

std::string WithDate(const std::string& message, const std::string& date)
{
    // message must have a Date field below its first line. The leading newline keeps fields such
    // as Resent-Date from matching, and the + 1 leaves that newline in place.
    const size_t start = message.find("\nDate: ") + 1;
    const size_t end = message.find("\r\n", start);
    return message.substr(0, start) + "Date: " + date + message.substr(end);
}

} // namespace yunxia::test
