#pragma once
// The backup passphrase: typed twice, kept in memory for this session only.
#include "ui/TemplateDialog.h"

#include <string>

namespace yunxia::ui {

inline constexpr const char* kPassphraseMismatch = "两次输入的口令不一致！";

class CPassphraseDlg final : public CTemplateDialog {
    Q_OBJECT
public:
    explicit CPassphraseDlg(QWidget* parent);

    std::string m_strPassphrase;
    std::string m_strConfirm;

protected:
    void DoDataExchange(CDataExchange& exchange) override;
    // Ends with OK only when both entries agree; both empty means no passphrase.
    void OnOK() override;
};

// Runs the dialog on g_strBackupPassphrase and stores the new one on OK; true on OK.
bool EditBackupPassphrase(QWidget* parent);

} // namespace yunxia::ui
