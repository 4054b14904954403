// snapshots, forget and check: the mailbox's backups from their headers (and the snapshot mails
// of incremental backups), over one session; a forget that prunes packs opens a second one.
#include "cli/CliPrompter.h"
#include "cli/CommandLine.h"
#include "cli/CommonOptions.h"
#include "cli/Commands.h"
#include "cli/Secrets.h"
#include "ops/BackupCatalog.h"
#include "ops/BackupLink.h"
#include "ops/BackupMailbox.h"
#include "ops/BackupVerify.h"
#include "ops/ForgetPlan.h"
#include "ops/MailDate.h"
#include "ops/RepoPrune.h"
#include "ops/SnapshotCheck.h"
#include "ops/SessionProfile.h"
#include "platform/Decimal.h"
#include "platform/SocketStartup.h"
#include "volumes/SealKeyCache.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <ctime>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

namespace yunxia::cli {
namespace {

// The options every mailbox command takes, plus its own.
SOptionSet MailboxOptions(std::set<std::string> valued, std::set<std::string> flags)
{
    SOptionSet known { { "qq", "mailbox", "pop3", "imap" }, { "login", "seal" } };
    known.valued.merge(valued);
    known.flags.merge(flags);
    return known;
}

// The mailbox of a command, the snapshot it was made from, and what it holds.
struct SOpened {
    CCliPrompter m_prompter { false };
    CPrompterScope m_scope { &m_prompter };
    SOperationSnapshot m_snapshot;
    std::unique_ptr<IBackupMailbox> m_mailbox;
    SCatalog m_catalog;
    SRepoView m_repo;
};

// The profile from the options (checked before anything is asked or sent), the opened mailbox
// and its catalog; kExitOk or the exit code.
int OpenMailbox(const CCommandLine& line, SOpened& opened)
{
    int code = kExitUsage;
    auto qq = RequiredQQ(line, code);
    if (!qq)
        return code;
    if (!CheckServerOption(line, "pop3", false, code) || !CheckServerOption(line, "imap", false, code))
        return code;
    if (line.Value("imap") && line.Value("pop3"))
        return UsageError("--imap 和 --pop3 不能同时使用");
    if (!line.Has("login") && !line.Value("mailbox"))
        return UsageError("不用 --login 时需要 --mailbox ADDR");
    g_uUserQQ = *qq;
    if (line.Has("seal")) {
        std::string problem;
        auto passphrase = ReadPassphrase(false, problem);
        if (!passphrase)
            return UsageError(problem);
        g_strBackupPassphrase = *passphrase;
    }
    if (int status = SettleMailboxAccount(line, *qq); status != kExitOk)
        return status;
    if (!StartSocketLayer())
        return kExitFailed;
    opened.m_snapshot = TakeSnapshot();
    opened.m_mailbox = MakeBackupMailbox(opened.m_snapshot);
    if (!opened.m_mailbox->Open()) {
        std::fprintf(stderr, "yunxia-cli: %s\n", opened.m_mailbox->FailureReason().c_str());
        return kExitFailed;
    }
    std::string reason;
    if (!ReadCatalog(*opened.m_mailbox, g_uUserQQ, opened.m_catalog, reason) ||
        !ResolveSnapshots(*opened.m_mailbox, g_strBackupPassphrase, opened.m_catalog, opened.m_repo, reason)) {
        std::fprintf(stderr, "yunxia-cli: %s\n", reason.c_str());
        return kExitFailed;
    }
    return kExitOk;
}

std::string TimeText(const SBackupEntry& backup)
{
    return backup.m_tTime == 0 ? std::string("日期不明        ") : LocalDateTimeText(backup.m_tTime);
}

std::string JsonString(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            out += escaped;
            continue;
        }
        out += c;
    }
    return out + "\"";
}

void PrintLine(const char* verb, const SBackupEntry& backup)
{
    std::printf("%s %s  %s  %-8s %-8s %s\n", verb, backup.m_strId.c_str(), TimeText(backup).c_str(), backup.m_strFile.c_str(),
                std::string(KindText(backup.m_eKind)).c_str(), std::string(StatusText(backup.m_eStatus)).c_str());
}

std::optional<int> KeepCount(const CCommandLine& line, const std::string& name, int& code)
{
    auto text = line.Value(name);
    if (!text)
        return 0;
    auto value = ParseDecimal<int>(*text);
    if (!value || *value < 0) {
        code = UsageError("--" + name + " 须是一个数目：" + *text);
        return std::nullopt;
    }
    return *value;
}

// The packs rewritten, then the old ones deleted once the new ones are seen in the mailbox (a
// sent mail may take the server a moment to store: a few looks, a second apart).
bool Repack(SOpened& opened, const std::vector<SRepack>& plan, std::string& reason)
{
    std::unique_ptr<IBackupMailbox> read = MakeBackupMailbox(opened.m_snapshot);
    SOperationSnapshot sending = opened.m_snapshot;
    sending.m_strPOP3Server.clear(); // the link sends over SMTP whatever the receive server is
    CBackupLink link(sending);
    std::vector<SRepacked> sent;
    if (!read->Open() || !link.Connect()) {
        reason = read->IsUsable() ? link.FailureReason() : read->FailureReason();
        return false;
    }
    const bool rewritten = RewritePacks(*read, link.Drop(), opened.m_snapshot.m_strBackMailName, plan, opened.m_repo.m_keys, sent, reason);
    link.Disconnect();
    read->Close();
    if (!rewritten)
        return false;
    std::uint64_t saved = 0;
    for (const SRepacked& pack : sent)
        saved += pack.m_uSaved;
    std::printf("重新打包 %zu 个数据包，省下 %llu 字节\n", sent.size(), static_cast<unsigned long long>(saved));
    std::fflush(stdout);
    for (int look = 0; !sent.empty(); ++look) {
        std::unique_ptr<IBackupMailbox> session = MakeBackupMailbox(opened.m_snapshot);
        std::size_t confirmed = 0;
        if (!DeleteRepacked(*session, g_uUserQQ, sent, confirmed, reason))
            return false;
        if (confirmed == sent.size())
            break;
        if (look == 30) {
            reason = "重新打包的数据包还没有到达邮箱：旧的数据包留到下次";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return true;
}

// The options of a command that needs nothing between reading them and opening the mailbox.
int ParseAndOpen(const std::vector<std::string>& args, const SOptionSet& options, CCommandLine& line, SOpened& opened)
{
    std::string error;
    if (!line.Parse(args, options, error))
        return UsageError(error);
    return OpenMailbox(line, opened);
}

} // namespace

int RunSnapshots(const std::vector<std::string>& args)
{
    CCommandLine line;
    SOpened opened;
    if (int status = ParseAndOpen(args, MailboxOptions({}, { "json" }), line, opened); status != kExitOk)
        return status;
    IBackupMailbox& session = *opened.m_mailbox;
    const SCatalog& catalog = opened.m_catalog;
    session.Close();

    if (line.Has("json")) {
        std::printf("{\"backups\":[");
        for (std::size_t i = 0; i < catalog.m_backups.size(); ++i) {
            const SBackupEntry& b = catalog.m_backups[i];
            std::printf("%s{\"id\":%s,\"time\":%lld,\"date\":%s,\"file\":%s,\"size\":%llu,\"kind\":%s,\"status\":%s,"
                        "\"mails\":%zu,\"bytes\":%llu}",
                        i == 0 ? "" : ",", JsonString(b.m_strId).c_str(), static_cast<long long>(b.m_tTime),
                        b.m_tTime == 0 ? "null" : JsonString(LocalDateTimeText(b.m_tTime)).c_str(), JsonString(b.m_strFile).c_str(),
                        static_cast<unsigned long long>(b.m_uFileSize), JsonString(KindName(b.m_eKind)).c_str(),
                        JsonString(StatusName(b.m_eStatus)).c_str(), b.m_messages.size() + b.m_needs.size(),
                        static_cast<unsigned long long>(b.m_uBytes));
        }
        const auto [neededMails, neededBytes] = catalog.NeededMails();
        std::printf("],\"ours\":{\"mails\":%d,\"bytes\":%llu},\"needed\":{\"mails\":%d,\"bytes\":%llu},"
                    "\"other\":{\"mails\":%d,\"bytes\":%llu}}\n",
                    catalog.OurMails(), static_cast<unsigned long long>(catalog.OurBytes()), neededMails,
                    static_cast<unsigned long long>(neededBytes), catalog.m_nOtherMails,
                    static_cast<unsigned long long>(catalog.m_uOtherBytes));
        return kExitOk;
    }
    std::printf("编号      时间              文件     大小        类型     状态    邮件  字节\n");
    for (const SBackupEntry& b : catalog.m_backups) {
        const std::string size = b.m_uFileSize == 0 ? "-" : std::to_string(b.m_uFileSize);
        std::printf("%s  %s  %-8s %-11s %-8s %-7s %4zu  %llu\n", b.m_strId.c_str(), TimeText(b).c_str(), b.m_strFile.c_str(),
                    size.c_str(), std::string(KindText(b.m_eKind)).c_str(), std::string(StatusText(b.m_eStatus)).c_str(),
                    b.m_messages.size() + b.m_needs.size(), static_cast<unsigned long long>(b.m_uBytes));
    }
    std::printf("合计：%zu 个备份，%d 封邮件，%llu 字节；其他邮件 %d 封，%llu 字节（不会动它们）\n", catalog.m_backups.size(),
                catalog.OurMails(), static_cast<unsigned long long>(catalog.OurBytes()), catalog.m_nOtherMails,
                static_cast<unsigned long long>(catalog.m_uOtherBytes));
    return kExitOk;
}

int RunForget(const std::vector<std::string>& args)
{
    CCommandLine line;
    std::string error;
    if (!line.Parse(args, MailboxOptions({ "keep-last", "keep-daily", "keep-weekly", "keep-monthly", "smtp" }, { "dry-run" }), error))
        return UsageError(error);
    if (int code = kExitUsage; !CheckServerOption(line, "smtp", false, code))
        return code;
    int code = kExitUsage;
    SRetentionPolicy policy;
    auto last = KeepCount(line, "keep-last", code);
    auto daily = KeepCount(line, "keep-daily", code);
    auto weekly = KeepCount(line, "keep-weekly", code);
    auto monthly = KeepCount(line, "keep-monthly", code);
    if (!last || !daily || !weekly || !monthly)
        return code;
    policy = { *last, *daily, *weekly, *monthly };
    if (policy.IsEmpty())
        return UsageError("没有保留规则：请给出 --keep-last、--keep-daily、--keep-weekly 或 --keep-monthly");

    SOpened opened;
    if (int status = OpenMailbox(line, opened); status != kExitOk)
        return status;
    IBackupMailbox& session = *opened.m_mailbox;
    const SCatalog& catalog = opened.m_catalog;
    const bool sealed = line.Has("seal");
    const std::time_t now = std::time(nullptr);
    SForgetPlan plan = PlanForget(catalog, policy, sealed, now);

    // A sealed set is ours only when it opens with the key: every one the plan keeps or deletes
    // is read first, and one that does not open is left out and the plan made again, so that a
    // planted set can neither be deleted nor take the place of a real one.
    if (sealed) {
        std::set<const SBackupEntry*> proven;
        std::set<const SBackupEntry*> refused;
        for (bool changed = true; changed;) {
            changed = false;
            for (const auto* list : { &plan.m_keep, &plan.m_remove }) {
                for (const SBackupEntry* backup : *list) {
                    // A snapshot listed complete opened with the key when it was read.
                    if (IsIncrementalKind(backup->m_eKind) || proven.count(backup) != 0 || refused.count(backup) != 0)
                        continue;
                    std::string reason;
                    // Each set has a salt of its own: a cache per set, past the restore's few.
                    CSealKeyCache keys(g_strBackupPassphrase);
                    if (VerifyBackup(session, *backup, &keys, reason)) {
                        proven.insert(backup);
                        continue;
                    }
                    if (!session.IsUsable()) {
                        std::fprintf(stderr, "yunxia-cli: %s\n", session.FailureReason().c_str());
                        return kExitFailed;
                    }
                    std::fprintf(stderr, "yunxia-cli: forget: %s: 不能用备份口令打开，不删除（%s）\n", backup->m_strId.c_str(),
                                 reason.c_str());
                    refused.insert(backup);
                    changed = true;
                }
            }
            if (changed)
                plan = PlanForget(catalog, policy, sealed, now, refused);
        }
    }

    std::vector<const SBackupEntry*> chained;
    KeepChains(plan, opened.m_repo, chained);
    const SPrunePlan prune = PlanPrune(catalog, plan, opened.m_repo, sealed);
    // Rewriting packs sends mails, over SMTP only: into the inbox, where POP3 and IMAP both see
    // them (an IMAP APPEND would put a pack sent to the inbox where POP3 cannot find it). Only
    // to a send server the user named: a default one would be a guess.
    const bool canSend = line.Value("smtp") || line.Has("login");
    std::vector<SRepack> repack;
    if (std::string reason; canSend && !PlanRepack(session, catalog, plan, opened.m_repo, sealed, repack, reason)) {
        std::fprintf(stderr, "yunxia-cli: forget: %s\n", reason.c_str());
        return kExitFailed;
    }

    const char* remove = line.Has("dry-run") ? "将删除" : "删除";
    for (const SBackupEntry* backup : plan.m_keep)
        PrintLine(std::find(chained.begin(), chained.end(), backup) == chained.end() ? "保留" : "保留(链)", *backup);
    for (const SBackupEntry* backup : plan.m_remove)
        PrintLine(remove, *backup);
    for (const SRepoMail& pack : prune.m_packs)
        std::printf("%s数据包 %s  %s\n", remove, RepoIdText(pack.m_header.m_id).substr(0, 8).c_str(), pack.m_header.m_strFile.c_str());
    std::printf("保留 %zu 个备份，删除 %zu 个；%zu 个备份和 %d 封其他邮件不动\n", plan.m_keep.size(), plan.m_remove.size(),
                plan.m_untouched.size(), catalog.m_nOtherMails);
    if (!chained.empty())
        std::printf("其中 %zu 个增量备份因被保留的增量备份所依据而保留\n", chained.size());
    if (!prune.m_packs.empty())
        std::printf("%s %zu 个不再需要的数据包，%llu 字节\n", remove, prune.m_packs.size(),
                    static_cast<unsigned long long>(prune.m_uPackBytes));
    for (const SRepack& pack : repack)
        std::printf("大半不再需要的数据包 %s  %s：读取后决定是否重新打包\n", RepoIdText(pack.m_old.m_header.m_id).substr(0, 8).c_str(),
                    pack.m_old.m_header.m_strFile.c_str());
    std::fflush(stdout);
    if (line.Has("dry-run") || (plan.m_remove.empty() && prune.m_packs.empty() && repack.empty())) {
        session.Close();
        return kExitOk;
    }
    // The snapshots go first, in a session of their own: cut off after it, every kept backup
    // still has every pack it names.
    std::string reason;
    if (plan.m_remove.empty())
        session.Close();
    else if (!DeleteBackups(session, plan.m_remove, reason)) {
        std::fprintf(stderr, "yunxia-cli: forget: %s\n", reason.c_str());
        return kExitFailed;
    }
    if (!prune.m_packs.empty()) {
        std::unique_ptr<IBackupMailbox> again = MakeBackupMailbox(opened.m_snapshot);
        if (!DeletePacks(*again, g_uUserQQ, prune.m_packs, sealed ? &opened.m_repo.m_keys : nullptr, reason)) {
            std::fprintf(stderr, "yunxia-cli: forget: %s\n", reason.c_str());
            return kExitFailed;
        }
    }
    if (!repack.empty() && !Repack(opened, repack, reason)) {
        std::fprintf(stderr, "yunxia-cli: forget: %s\n", reason.c_str());
        return kExitFailed;
    }
    return kExitOk;
}

int RunCheck(const std::vector<std::string>& args)
{
    CCommandLine line;
    SOpened opened;
    if (int status = ParseAndOpen(args, MailboxOptions({}, { "read-data" }), line, opened); status != kExitOk)
        return status;
    IBackupMailbox& session = *opened.m_mailbox;
    const SCatalog& catalog = opened.m_catalog;
    // Without --read-data the headers must tell a whole backup; with it, each one of this
    // mode's kind is read and checked as a restore would (sealed ones need the passphrase).
    const bool sealed = line.Has("seal");
    int problems = 0;
    int read = 0;
    std::map<int, std::string> snapshotProblems;
    if (line.Has("read-data")) {
        std::string reason;
        DamagedPacks damaged;
        if (!CheckSnapshotData(session, catalog, opened.m_repo, sealed, snapshotProblems, damaged, reason)) {
            std::fprintf(stderr, "yunxia-cli: check: %s\n", reason.c_str());
            return kExitFailed;
        }
        // The next backup here sends their chunks again.
        NoteDamagedPacks(g_settings.m_strCacheHome, g_uUserQQ, damaged);
    }
    for (const SBackupEntry& backup : catalog.m_backups) {
        std::string reason;
        bool whole = backup.m_eStatus == EBackupStatus::Complete;
        if (!whole)
            reason = !backup.m_strProblem.empty() ? backup.m_strProblem
                : backup.m_eStatus == EBackupStatus::Incomplete ? "缺少分卷" : "分卷互相矛盾";
        const bool ownKind = IsSealedKind(backup.m_eKind) == sealed;
        if (whole && line.Has("read-data") && ownKind && IsIncrementalKind(backup.m_eKind)) {
            ++read;
            if (auto found = snapshotProblems.find(backup.m_nNewest); found != snapshotProblems.end()) {
                whole = false;
                reason = found->second;
            }
        } else if (whole && line.Has("read-data") && ownKind) {
            CSealKeyCache keys(g_strBackupPassphrase); // each set has a salt of its own
            whole = VerifyBackup(session, backup, sealed ? &keys : nullptr, reason);
            ++read;
            if (!session.IsUsable()) {
                std::fprintf(stderr, "yunxia-cli: check: %s\n", session.FailureReason().c_str());
                return kExitFailed;
            }
        }
        if (!whole) {
            ++problems;
            std::fprintf(stderr, "yunxia-cli: check: %s: %s %s: %s\n", backup.m_strId.c_str(), backup.m_strFile.c_str(),
                         TimeText(backup).c_str(), reason.c_str());
        }
    }
    session.Close();
    std::printf("检查了 %zu 个备份（读取并校验了 %d 个）：%d 个有问题\n", catalog.m_backups.size(), read, problems);
    return problems == 0 ? kExitOk : kExitFailed;
}

} // namespace yunxia::cli
