#include "ui/WizardPage2.h"

#include "ui/BackupListDlg.h"
#include "ui/BusyRequest.h"
#include "ui/DialogTemplates.h"
#include "ui/FocusLoss.h"
#include "ui/MailServerDlg.h"
#include "ui/NewMailboxDlg.h"
#include "ui/OperationDlg.h"
#include "ui/PassphraseDlg.h"
#include "ui/UserInfoDlg.h"

#include "ops/BackupMailbox.h"
#include "ops/OperationProgress.h"
#include "ops/OperationRunner.h"
#include "ops/ProgressText.h"
#include "ops/QQTools.h"
#include "ops/SessionProfile.h"
#include "ops/SnapshotCatalog.h"
#include "platform/FileSystem.h"
#include "platform/Prompter.h"
#include "platform/SocketStartup.h"

#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace yunxia::ui {
namespace {

std::uint32_t Selection(bool info, bool msg) { return (info ? kSelectUserDb : 0u) | (msg ? kSelectMsgDb : 0u); }

} // namespace

CWizardPage2::CWizardPage2(QWidget* parent)
    : CTemplatePage(kSettingsPageTemplate, parent)
    , m_runner(std::make_unique<COperationRunner>())
{
    connect(Control<QPushButton>(1013), &QPushButton::clicked, this, [this] { LocateQQFolder(); });
    connect(Control<QPushButton>(1012), &QPushButton::clicked, this, [this] { EditMailServers(this); });
    connect(Control<QPushButton>(1014), &QPushButton::clicked, this, [this] { EditProfile(); });
    connect(Control<QPushButton>(1015), &QPushButton::clicked, this, [this] { ShowNewMailboxDlg(this); });
    connect(Control<QPushButton>(1017), &QPushButton::clicked, this, [] { ClearQQRecords(); });
    connect(Control<QPushButton>(kIdChooseBackupButton), &QPushButton::clicked, this, [this] { ChooseBackup(); });
    connect(Control<QRadioButton>(1020), &QRadioButton::toggled, this, [this] { ShowBackupChoice(); });
    connect(Control<QPushButton>(kIdPassphraseButton), &QPushButton::clicked, this, [this] {
        EditBackupPassphrase(this);
        ShowPassphraseState();
    });

    auto takeOver = [this](EFocusTarget target) {
        UpdateData(EExchange::FromControls, target == EFocusTarget::SamePage ? EComplaint::Show : EComplaint::Quiet);
    };
    OnFocusLost(*Control<QLineEdit>(1005), *this, [this, takeOver](EFocusTarget target) {
        takeOver(target);
        g_strBackMailName = m_strBackMailName;
    });
    OnFocusLost(*Control<QLineEdit>(1006), *this, [this, takeOver](EFocusTarget target) {
        takeOver(target);
        g_strBackMailPwd = m_strBackMailPwd;
    });
    OnFocusLost(*Control<QLineEdit>(1018), *this, [this, takeOver](EFocusTarget target) {
        takeOver(target);
        g_uUserQQ = m_uUserQQ;
    });
}

CWizardPage2::~CWizardPage2() = default;

void CWizardPage2::DoDataExchange(CDataExchange& exchange)
{
    exchange.Text(1003, m_strQQPath);
    exchange.Number(1018, m_uUserQQ);
    exchange.Text(1006, m_strBackMailPwd);
    exchange.Text(1005, m_strBackMailName);
    exchange.Radio({ 1019, 1020 }, m_nDirection);
    exchange.Check(1021, m_bSelectInfo);
    exchange.Check(1023, m_bSelectMsg);
}

void CWizardPage2::LoadFromProfile()
{
    m_strQQPath = g_strQQPath;
    m_uUserQQ = g_uUserQQ;
    m_strBackMailName = g_strBackMailName;
    m_strBackMailPwd = g_strBackMailPwd;
    m_bSelectInfo = (g_dwDataSelect & kSelectUserDb) != 0;
    m_bSelectMsg = (g_dwDataSelect & kSelectMsgDb) != 0;
}

void CWizardPage2::initializePage()
{
    LoadFromProfile(); // the direction stays as chosen in this run
    UpdateData(EExchange::ToControls);
    // The shared public account may back up any number, but its stored settings are not
    // the user's to change; a personal account is the other way round.
    const bool publicAccount = g_strUserState == "pubuser";
    Control<QLineEdit>(1018)->setEnabled(publicAccount);
    Control<QPushButton>(1014)->setEnabled(!publicAccount);
    ShowPassphraseState();
    ShowBackupChoice();
}

void CWizardPage2::ShowBackupChoice()
{
    const bool restore = Control<QRadioButton>(1020)->isChecked();
    Control<QPushButton>(kIdChooseBackupButton)->setEnabled(restore);
    const std::string note = restore && !m_strChosen.empty() ? "--  恢复所选的备份：" + m_strChosen : kSettingsPageNote;
    Control<QLabel>(kIdPageNote)->setText(QString::fromStdString(note));
}

void CWizardPage2::ChooseBackup()
{
    if (!UpdateData(EExchange::FromControls))
        return;
    g_uUserQQ = m_uUserQQ;
    g_strBackMailName = m_strBackMailName;
    g_strBackMailPwd = m_strBackMailPwd;
    const SOperationSnapshot snapshot = TakeSnapshot();
    SCatalog catalog;
    std::string reason;
    const bool read = RunBusy(*this, [&] {
        if (!StartSocketLayer())
            return false;
        std::unique_ptr<IBackupMailbox> mailbox = MakeBackupMailbox(snapshot);
        if (!mailbox->Open()) {
            reason = mailbox->FailureReason();
            return false;
        }
        SRepoView repo;
        const bool whole = ReadCatalog(*mailbox, snapshot.m_uUserQQ, catalog, reason) &&
            ResolveSnapshots(*mailbox, snapshot.m_strBackupPassphrase, catalog, repo, reason);
        mailbox->Close();
        return whole;
    });
    if (!read) {
        Tell("无法读取邮箱中的备份！", PromptIcon::Warning, reason);
        return;
    }
    if (catalog.m_backups.empty()) {
        Tell("邮箱中没有备份。", PromptIcon::Information);
        return;
    }
    CBackupListDlg dialog(catalog, this);
    if (dialog.exec() != QDialog::Accepted || dialog.Chosen() < 0)
        return;
    const SBackupEntry& chosen = catalog.m_backups[static_cast<std::size_t>(dialog.Chosen())];
    g_backupChoice = {};
    g_backupChoice.m_ids = { chosen.m_strId };
    m_strChosen = BackupText(chosen);
    ShowBackupChoice();
}

void CWizardPage2::ShowPassphraseState()
{
    Control<QLabel>(kIdPassphraseState)->setVisible(!g_strBackupPassphrase.empty());
}

bool CWizardPage2::validatePage()
{
    // An unreadable QQ number has had its complaint; running on the number of the last
    // run instead could overwrite another number's records.
    if (!UpdateData(EExchange::FromControls))
        return false;
    g_uUserQQ = m_uUserQQ;
    g_strBackMailName = m_strBackMailName;
    g_strBackMailPwd = m_strBackMailPwd;
    g_dwDataSelect = Selection(m_bSelectInfo, m_bSelectMsg);
    // The folder field is only a view: g_strQQPath changes through "浏览" alone.
    g_bUpload = m_nDirection == 0 ? 1 : 0;

    if (g_bUpload == 0 && IsFolder(PerNumberFolder())) {
        if (CurrentPrompter().Ask("文件夹已经存在，是否覆盖已有的信息？", PromptButtons::OkCancel, PromptIcon::Question)
            != PromptAnswer::Ok)
            return false;
    }

    // Unsealed backups of a file that also has sealed ones: the user decides, with their dates.
    g_eUnsealedBackups = EUnsealedBackups::Ask;
    COperationDlg dialog(*m_runner, this);
    if (dialog.exec() != kOperationFinished) {
        // Stop the worker before the message: left running while the user reads it, it
        // would go on sending or overwriting files after the user asked it to stop. It is
        // joined here, before the page can touch the profile it reads again.
        m_runner->Abort();
        // Its sockets are shut down and its questions answered Cancel, so it ends soon; the
        // window stays alive (and unusable) meanwhile.
        RunBusy(*this, [this] {
            m_runner->Wait();
            return true;
        });
        Tell("这次操作被您强行中止！", PromptIcon::Warning);
        return false;
    }
    m_runner->Wait(); // past its end line the worker only returns
    if (m_runner->Result() == 1)
        return true;
    Tell("操作失败！", PromptIcon::Warning, FailureText(m_runner->Report().Failures()));
    return false;
}

void CWizardPage2::EditProfile()
{
    CUserInfoDlg dialog(this);
    dialog.m_uUserQQ = g_uUserQQ;
    dialog.m_strUserPwd = g_strUserPwd;
    dialog.m_strPwdConfirm = g_strUserPwd;
    dialog.m_strUserMail = g_strUserMail;
    dialog.m_strBackMailName = g_strBackMailName;
    dialog.m_strBackMailPwd = g_strBackMailPwd;
    dialog.m_bSelectInfo = (g_dwDataSelect & kSelectUserDb) != 0;
    dialog.m_bSelectMsg = (g_dwDataSelect & kSelectMsgDb) != 0;
    dialog.m_strMode = kModeOldUser;
    if (dialog.exec() != kIdOk)
        return;
    UpdateData(EExchange::FromControls);
    g_uUserQQ = dialog.m_uUserQQ;
    g_strUserPwd = dialog.m_strUserPwd;
    g_strUserMail = dialog.m_strUserMail;
    g_strBackMailName = dialog.m_strBackMailName;
    g_strBackMailPwd = dialog.m_strBackMailPwd;
    g_dwDataSelect = Selection(dialog.m_bSelectInfo, dialog.m_bSelectMsg);
    LoadFromProfile();
    UpdateData(EExchange::ToControls);
}

void CWizardPage2::LocateQQFolder()
{
    QFileDialog dialog(this, QString::fromUtf8(kLocateQQTitle));
    dialog.setObjectName(QStringLiteral("locateQQFolder"));
    dialog.setNameFilter(QString::fromUtf8(kLocateQQFilter));
    // Any name is taken, even one of a file that does not exist: only its folder counts.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Start where QQ is when that is known.
    dialog.setDirectory(IsFolder(g_strQQPath) ? QString::fromStdString(g_strQQPath) : QDir::homePath());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const std::string chosen = dialog.selectedFiles().front().toStdString();
    g_strQQPath = QQFolderFromExecutable(chosen);
    m_strQQPath = g_strQQPath;
    UpdateData(EExchange::ToControls);
}

} // namespace yunxia::ui
