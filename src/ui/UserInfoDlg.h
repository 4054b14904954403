#pragma once
// Sign-up ("NEWUSER", from the login page) and changing the stored settings ("OLDUSER",
// from the settings page). Both write their entries into the session profile and send them
// to the account service.
#include "ui/TemplateDialog.h"

#include <cstdint>
#include <string>

namespace yunxia::ui {

inline constexpr const char* kModeNewUser = "NEWUSER";
inline constexpr const char* kModeOldUser = "OLDUSER";

class CUserInfoDlg final : public CTemplateDialog {
    Q_OBJECT
public:
    explicit CUserInfoDlg(QWidget* parent);

    // Reads the fields and checks them in their fixed order; false (after showing the
    // message of the first failing check) when one fails or a number is unreadable.
    bool ValidateInput();

    std::string m_strMode; // kModeNewUser or kModeOldUser, set before the dialog runs
    bool m_bSelectInfo = false;
    bool m_bSelectMsg = false;
    std::string m_strBackMailName;
    std::string m_strBackMailPwd;
    std::string m_strUserMail;
    std::string m_strUserPwd;
    std::uint32_t m_uUserQQ = 0;
    std::string m_strPwdConfirm;
    std::uint32_t m_uIntroUser = 0;

protected:
    void DoDataExchange(CDataExchange& exchange) override;
    void OnInitDialog() override;
    // "保存设置": save, closing once the request was completed.
    void OnOK() override;

private:
    void OnSignUp();
    std::uint32_t DataSelection() const;
    // Reads the fields again and stores the six fields both commands share.
    void StoreIntoProfile();
};

} // namespace yunxia::ui
