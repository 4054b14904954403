#pragma once
// Wizard page 1: log in with QQ number and account password; sign-up; the public account.
#include "ui/TemplatePage.h"

#include <cstdint>
#include <string>

namespace yunxia::ui {

class CWizardPage1 final : public CTemplatePage {
    Q_OBJECT
public:
    explicit CWizardPage1(QWidget* parent = nullptr);

    void initializePage() override;
    // Next: logs in; false (the wizard stays) when the login was not accepted or the
    // number field could not be read.
    bool validatePage() override;

    std::string m_strUserPwd;
    std::uint32_t m_uUserQQ = 0;

protected:
    void DoDataExchange(CDataExchange& exchange) override;

private:
    void OnSignUp();
};

} // namespace yunxia::ui
