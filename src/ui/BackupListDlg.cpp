/*
 * Shows a catalog's backups as rows of a table and reports the picked one by its position. Rows
 * are added in the catalog's order and sorting is not switched on, so row n stands for
 * m_backups[n]; sorting the view would break that link. The dialog copies the texts it shows and
 * keeps no reference to the catalog, so the caller must apply the index to the same, unchanged
 * list.
 */
#include "ui/BackupListDlg.h"

#include "ops/MailDate.h"
#include "ops/SessionProfile.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace yunxia::ui {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// A time of 0 marks a backup whose date is not known; it must not be formatted as the start of
// 1970.
std::string When(const SBackupEntry& backup) { return backup.m_tTime == 0 ? "日期不明" : LocalDateTimeText(backup.m_tTime); }

} // namespace

std::string BackupText(const SBackupEntry& backup)
{
    return DataLogName(backup.m_strFile) + " " + When(backup) + "（" + std::string(KindText(backup.m_eKind)) + "）";
}

CBackupListDlg::CBackupListDlg(const SCatalog& catalog, QWidget* parent)
    : QDialog(parent)
    , m_list(new QTreeWidget(this))
{
    setWindowTitle(QStringLiteral("选择备份"));
    m_list->setObjectName(QStringLiteral("backups"));
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({ QStringLiteral("时间"), QStringLiteral("文件"), QStringLiteral("大小"), QStringLiteral("类型"),
                              QStringLiteral("状态") });
    for (const SBackupEntry& backup : catalog.m_backups) {
        // A written mail's header does not tell the file's size: what it takes in the mailbox.
        const std::uint64_t size = backup.m_uFileSize != 0 ? backup.m_uFileSize : backup.m_uBytes;
        // Passing the list as parent both appends the row and makes the list its owner.
        auto* row = new QTreeWidgetItem(m_list, { Q(When(backup)), Q(DataLogName(backup.m_strFile)), QString::number(size),
                                                  Q(std::string(KindText(backup.m_eKind))),
                                                  Q(std::string(StatusText(backup.m_eStatus))) });
        row->setData(0, Qt::UserRole, Q(backup.m_strId));
    }
    if (m_list->topLevelItemCount() > 0)
        m_list->setCurrentItem(m_list->topLevelItem(0)); // the newest
    m_list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The click has already made the row current, so Chosen gives the double-clicked row once the
    // dialog is accepted.
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addWidget(buttons);
    resize(520, 300);
}

int CBackupListDlg::Chosen() const
{
    // With an empty catalog nothing is current and the answer is -1, so check it before indexing.
    // Cancelling does not reset the current row: the dialog's result tells whether the choice
    // counts.
    QTreeWidgetItem* current = m_list->currentItem();
    return current == nullptr ? -1 : m_list->indexOfTopLevelItem(current);
}

} // namespace yunxia::ui
