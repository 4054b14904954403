#pragma once
// Shows the record (progress log) of the operation just run.
#include "ui/TemplateDialog.h"

#include <string>

namespace yunxia::ui {

class CRecordViewDlg final : public CTemplateDialog {
    Q_OBJECT
public:
    explicit CRecordViewDlg(QWidget* parent);

    std::string m_strRecord; // set before the dialog runs; one log line per edit line

protected:
    void DoDataExchange(CDataExchange& exchange) override;
    // What the user typed into the record goes nowhere.
    void OnOK() override { done(kIdOk); }
};

} // namespace yunxia::ui
