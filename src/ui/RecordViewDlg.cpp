/*
 * Shows a converted copy of m_strRecord in field 1039; the copy is local, so the member itself
 * never changes here.
 */
#include "ui/RecordViewDlg.h"

#include "ui/DialogTemplates.h"
#include "ui/OperationDlg.h"

namespace yunxia::ui {

CRecordViewDlg::CRecordViewDlg(QWidget* parent)
    : CTemplateDialog(kRecordViewTemplate, parent)
{
}

void CRecordViewDlg::DoDataExchange(CDataExchange& exchange)
{
    std::string shown = LogForDisplay(m_strRecord);
    exchange.Text(1039, shown);
}

} // namespace yunxia::ui
