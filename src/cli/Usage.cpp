/*
 * Holds the text the command line shows about itself: the one-line report of a usage error, the
 * test for a help request, and the help pages. UsageText puts each page together from shared
 * fragments, so an option that several commands take is worded once. The pages are plain text and
 * nothing ties them to the option parser: an option added to a command's SOptionSet, as in
 * RunOperation, has to be added here by hand. The page goes back to the caller, which picks the
 * stream; only UsageError prints by itself.
 */
#include "cli/Commands.h"

#include "platform/Settings.h"

#include <algorithm>
#include <cstdio>

namespace yunxia::cli {

// Gives back kExitUsage, so a caller can report and leave in one statement: return
// UsageError(...). The reason comes without the program name or a line end, as both are added
// here.
int UsageError(const std::string& reason)
{
    // One line whatever the reason quotes: a line end from an argument is shown, not obeyed.
    std::string line;
    // Only CR and LF are rewritten: a reason holding a real line feed between a and b prints as a,
    // a backslash, n, b. UTF-8 text such as the Chinese messages passes through byte by byte
    // unharmed, because neither value occurs inside a multi-byte character.
    for (char c : reason) {
        if (c == '\r')
            line += "\\r";
        else if (c == '\n')
            line += "\\n";
        else
            line += c;
    }
    std::fprintf(stderr, "yunxia-cli: %s\n", line.c_str());
    return kExitUsage;
}

// Runs before options are parsed, so it looks at every argument without knowing which ones are
// values: in "--mailbox -h" the -h counts as a help request too. An empty list gives false.
bool WantsHelp(const std::vector<std::string>& args)
{
    return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
}

// Picks the page by exact command name; the empty string, or a name without a branch, falls
// through to the general page at the end. The fragments below are std::string rather than literals
// because two literals cannot be joined with +, so each sum needs a string among its first two
// operands. Option text starts at column 20, and continuation lines are indented by as many
// spaces. Each fragment ends with a line end, so the next one can follow directly.
std::string UsageText(const std::string& command)
{
    // Left out of the page for clear, which works on local files and asks for no password.
    const std::string secrets = "Passwords come from YUNXIA_ACCOUNT_PASSWORD and YUNXIA_MAILBOX_PASSWORD, or are asked\n"
                                "for without echo when a terminal is attached; never from the command line.\n";
    // Shared by backup and register. The page for forget words --smtp itself, because there the
    // server serves only to rewrite packs.
    const std::string smtp = "  --smtp SERVER     SMTP server of the mailbox: HOST[:PORT] or smtp://HOST[:PORT] (port 25;\n"
                             "                    STARTTLS unless YUNXIA_MAIL_TLS=off), smtps://HOST[:PORT] (TLS from\n"
                             "                    the start, port 465); an IPv6 address as [ADDR]:PORT\n";
    // The last sentence holds because SettleMailboxAccount keeps both kinds of receive server in
    // the one field g_strPOP3Server, where the scheme tells them apart. Backup and register add a
    // further indented line right after this fragment, so it has to stay the last one before that
    // line.
    const std::string pop3 = "  --pop3 SERVER     POP3 server of the mailbox: HOST[:PORT] or pop3://HOST[:PORT] (port 110;\n"
                             "                    STLS unless YUNXIA_MAIL_TLS=off), pop3s://HOST[:PORT] (TLS from\n"
                             "                    the start, port 995); an IPv6 address as [ADDR]:PORT; imap:// and\n"
                             "                    imaps:// mean --imap\n";
    const std::string imap = "  --imap SERVER     keep the backups in an IMAP folder (YUNXIA_IMAP_FOLDER, default 云匣备份):\n"
                             "                    HOST[:PORT] or imap://HOST[:PORT] (port 143; STARTTLS unless\n"
                             "                    YUNXIA_MAIL_TLS=off), imaps://HOST[:PORT] (TLS from the start, port\n"
                             "                    993); a restore also searches INBOX\n";
    // The four forms are the ones RunOperation names when ParseSelection rejects a value; keep the
    // two lists alike. Without --login, the default is set by SettleMailboxAccount, which selects
    // both files.
    const std::string select = "  --select LIST     user,msg | user | msg | none (default user,msg)\n";
    // The tail shared by backup and restore, the two commands that go through RunOperation. The
    // progress default follows the test there: --progress turns the line on, --quiet turns it off,
    // and with neither it depends on whether stderr is a terminal. Giving both is a usage error.
    const std::string operation =
        "  --seal            seal (encrypt and authenticate) with the backup passphrase; a restore takes\n"
        "                    only sealed backups. The passphrase comes from YUNXIA_BACKUP_PASSPHRASE or is\n"
        "                    asked for without echo; it is never stored or sent to the account service\n"
        "  --progress        show the progress line on stderr (default: when stderr is a terminal)\n"
        "  --quiet           no progress line\n"
        "The log goes to stdout; a failure prints one line per failed file on stderr.\n";
    // Says that incremental mode needs a receive server, which RunOperation enforces: without
    // --login, --pop3 or --imap it stops before asking for any password, while "--mode whole" lets
    // the same command go on. With --login, the check for an empty server is repeated once the
    // account's settings have arrived.
    if (command == "backup")
        return "usage: yunxia-cli backup [--login] [--qq N] [--qq-path DIR] [--mailbox ADDR] [--smtp SERVER]\n"
               "                         [--pop3 SERVER | --imap SERVER] [--mode incremental|whole]\n"
               "                         [--select LIST] [--seal] [--progress | --quiet]\n"
               "Backs up each selected QQ data file into the backup mailbox.\n"
               "  --mode MODE       incremental (default: YUNXIA_BACKUP_MODE): read the mailbox first and send\n"
               "                    only the pieces it lacks, then a snapshot; whole: the file as one mail (or a\n"
               "                    volume set above the cap)\n"
               "  --login           take the settings stored with the account first; options override them\n"
               "  --qq N            QQ number (required)\n"
               "  --qq-path DIR     QQ install folder (default: YUNXIA_QQ_PATH or the Wine registry)\n"
               "  --mailbox ADDR    backup mailbox address (required without --login)\n" +
               smtp + pop3 + "                    (an incremental backup reads the mailbox there first; it needs\n"
               "                    --pop3, --imap or --login)\n" + imap + select + operation + secrets +
               "Exit status: 0 success, 1 failure, 2 usage error.\n";
    // Differs from backup in the options RunOperation adds only for a restore: --yes,
    // --allow-unsealed, --snapshot and --before. --yes matters only when the number's folder
    // already exists; otherwise the restore goes ahead without it. With neither --snapshot nor
    // --before, the newest backup is taken.
    if (command == "restore")
        return "usage: yunxia-cli restore [--login] [--qq N] [--qq-path DIR] [--mailbox ADDR] [--pop3 SERVER]\n"
               "                          [--imap SERVER] [--select LIST] [--yes] [--seal] [--allow-unsealed]\n"
               "                          [--progress | --quiet] [--snapshot ID[,ID...] | --before TIME]\n"
               "Brings back the newest backup of each selected QQ data file from the backup mailbox.\n"
               "  --snapshot IDS    restore these backups instead (ids as 'snapshots' lists them; a file no\n"
               "                    id names is left as it is)\n"
               "  --before TIME     restore each file's newest complete backup made before this local time,\n"
               "                    'YYYY-MM-DD' or 'YYYY-MM-DD HH:MM'. A chosen backup that fails is not\n"
               "                    replaced by another one.\n"
               "  --login           take the settings stored with the account first; options override them\n"
               "  --qq N            QQ number (required)\n"
               "  --qq-path DIR     QQ install folder (default: YUNXIA_QQ_PATH or the Wine registry)\n"
               "  --mailbox ADDR    backup mailbox address (required without --login)\n" +
               pop3 + imap + select + "  --yes             restore into an existing per-number folder, overwriting its files\n" +
               "  --allow-unsealed  without --seal, also take unsealed backups of a file that has sealed ones\n"
               "                    (they may be older, or planted by anyone who can mail the mailbox)\n" +
               operation + secrets +
               "Exit status: 0 success, 1 failure, 2 usage error.\n";
    // The options common to snapshots, forget and check. --seal is worded apart from the operation
    // fragment because here it chooses which backups are looked at, and seals nothing.
    const std::string mailbox = "  --login           take the settings stored with the account first; options override them\n"
                                "  --qq N            QQ number (required)\n"
                                "  --mailbox ADDR    backup mailbox address (required without --login)\n" + pop3 + imap +
        "  --seal            the sealed backups (the passphrase as for restore) instead of the unsealed ones\n";
    // Exit status 0 is described as "listed" rather than "success", since this command only
    // reports what the mailbox holds.
    if (command == "snapshots")
        return "usage: yunxia-cli snapshots [--login] [--qq N] [--mailbox ADDR] [--pop3 SERVER | --imap SERVER]\n"
               "                            [--seal] [--json]\n"
               "Lists the backups in the mailbox, newest first, from the mail headers (and the small snapshot\n"
               "mails of incremental backups): id, time, file, size, kind, status, mails and bytes; then the\n"
               "totals, and the mails that are not backups.\n" +
               mailbox + "  --json            the same as one JSON object\n" + secrets +
               "Exit status: 0 listed, 1 failure, 2 usage error.\n";
    // The longest page, because the command deletes: it spells out what is kept whatever the
    // policy says. Change these sentences together with the deletion rules, as users rely on them
    // before running without --dry-run.
    if (command == "forget")
        return "usage: yunxia-cli forget [--login] [--qq N] [--mailbox ADDR] [--pop3 SERVER | --imap SERVER] [--seal]\n"
               "                         [--keep-last N] [--keep-daily N] [--keep-weekly N] [--keep-monthly N]\n"
               "                         [--dry-run] [--smtp SERVER]\n"
               "Deletes the backups the policy does not keep, per file, as restic's forget does: the newest\n"
               "N; the newest of each of the last N days, ISO weeks or months that have one. A file's\n"
               "newest complete backup always stays; incomplete, damaged, undated and future-dated\n"
               "backups and mails that are not backups are never touched; with --seal only sealed backups\n"
               "count, each read through with the passphrase first (one that does not open stays and\n"
               "counts for nothing); without it no sealed one is touched. The server deletes at the end of\n"
               "the session only: an interrupted forget deletes nothing. Over IMAP exactly its own messages\n"
               "are expunged (UID EXPUNGE; without UIDPLUS none while others are flagged \\Deleted).\n"
               "Incremental backups: the snapshots a kept one is written relative to stay with it; after the\n"
               "snapshots, the packs no remaining snapshot names are deleted in a second session.\n" +
               mailbox + "  --dry-run         print what would be deleted and delete nothing\n"
               "  --smtp SERVER     send server (else the account's with --login): mostly dead packs are\n"
               "                    rewritten smaller, the old one deleted once the new one is seen\n" + secrets +
               "Exit status: 0 done, 1 failure, 2 usage error.\n";
    // Status 1 covers two outcomes here, a problem found in a backup and a check that failed to
    // run, so a script cannot tell them apart by the exit status alone.
    if (command == "check")
        return "usage: yunxia-cli check [--login] [--qq N] [--mailbox ADDR] [--pop3 SERVER | --imap SERVER]\n"
               "                        [--seal] [--read-data]\n"
               "Checks that every backup's mails are present and their headers agree; with --read-data,\n"
               "also reads each backup (the sealed ones with --seal, else the unsealed ones) and verifies\n"
               "every digest and seal, writing nothing (incremental: every pack its snapshots name, every\n"
               "chunk). Each problem is one line on stderr with the id.\n" +
               mailbox + "  --read-data       download and verify the backups' data as well\n" + secrets +
               "Exit status: 0 all is well, 1 a problem or failure, 2 usage error.\n";
    // Needs only the number, so none of the mailbox fragments appear.
    if (command == "login")
        return "usage: yunxia-cli login --qq N\n"
               "Logs in to the account service and prints the stored settings (passwords as ***).\n" +
               secrets + "Exit status: 0 accepted, 1 refused, 2 usage error.\n";
    // The indented line after pop3 continues that option's text. It sets apart an option left out
    // from one given as empty, as each draws on a different group of environment variables.
    if (command == "register")
        return "usage: yunxia-cli register --qq N --mail ADDR --mailbox ADDR [--smtp SERVER] [--pop3 SERVER]\n"
               "                           [--select LIST] [--referrer N]\n"
               "Signs up a new account with these settings.\n" +
               smtp + pop3 + "                    (not given: YUNXIA_DEFAULT_*; empty: YUNXIA_FALLBACK_*)\n" + select + secrets + "Exit status: 0 registered, 1 refused, 2 usage error.\n";
    // Here --yes is required on each run, unlike in restore, where it is needed only to overwrite
    // an existing folder.
    if (command == "clear")
        return "usage: yunxia-cli clear --qq N [--qq-path DIR] --yes\n"
               "Deletes every file of the QQ number's folder on this machine (sub-folders stay).\n"
               "  --yes             required: confirms the deletion\n"
               "Exit status: 0 all files deleted, 1 some file stayed, 2 usage error.\n";
    // The general page. The settings list comes from settings::HelpText with the same kClient that
    // main passes to ReadFromEnvironment, so it need not be kept by hand. The secrets below it are
    // written out here and do need that: a new secret variable has to be added to this text.
    return "usage: yunxia-cli COMMAND [OPTIONS]\n"
           "Backs up the QQ data files user.db and msg.db into your own mailbox and restores them.\n"
           "Commands:\n"
           "  backup    send the selected data files to the backup mailbox\n"
           "  restore   bring them back from the backup mailbox\n"
           "  login     show the settings stored with an account\n"
           "  register  sign up a new account\n"
           "  clear     delete the local QQ records of a number\n"
           "  snapshots list the backups in the mailbox\n"
           "  forget    delete old backups by a keep policy\n"
           "  check     verify the backups in the mailbox\n"
           "Run 'yunxia-cli COMMAND --help' for the options of a command, 'yunxia-cli --version' for\n"
           "the version.\n"
           "\n"
           "Settings (environment variables; unset or empty: the default; a malformed value is a\n"
           "usage error):\n" +
        settings::HelpText(settings::kClient) +
        "Secrets and the trust store (environment variables):\n"
        "  YUNXIA_ACCOUNT_PASSWORD   account password (else asked for at a terminal)\n"
        "  YUNXIA_MAILBOX_PASSWORD   backup mailbox password (else the account's, or asked for)\n"
        "  YUNXIA_BACKUP_PASSPHRASE  backup passphrase for --seal (else asked for at a terminal)\n"
        "  SSL_CERT_FILE, SSL_CERT_DIR\n"
        "                            trust store for TLS: mail, account service (else the system's)\n";
}

} // namespace yunxia::cli
