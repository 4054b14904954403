#pragma once
// The list of the mailbox's backups to pick the one a restore takes, newest first and chosen.
#include "ops/BackupCatalog.h"

#include <QDialog>

class QTreeWidget;

namespace yunxia::ui {

class CBackupListDlg final : public QDialog {
    Q_OBJECT
public:
    CBackupListDlg(const SCatalog& catalog, QWidget* parent = nullptr);
    // The row picked: an index into the catalog's backups.
    int Chosen() const;
    QTreeWidget& List() const { return *m_list; }

private:
    QTreeWidget* m_list;
};

// "聊天记录 2026-12-03 10:00（分卷）": a backup as the page shows the choice.
std::string BackupText(const SBackupEntry& backup);

} // namespace yunxia::ui
