#pragma once
// Wizard page 2: the settings the coming operation uses, the tools, and Next running the
// backup or restore.
#include "ui/TemplatePage.h"

#include <cstdint>
#include <memory>
#include <string>

namespace yunxia {
class COperationRunner;
}

namespace yunxia::ui {

// The title and filter of the file dialog that locates the QQ client.
inline constexpr const char* kLocateQQTitle = "定位QQ文件夹";
inline constexpr const char* kLocateQQFilter = "选择QQ运行文件 (*.exe)";

class CWizardPage2 final : public CTemplatePage {
    Q_OBJECT
public:
    explicit CWizardPage2(QWidget* parent = nullptr);
    ~CWizardPage2() override; // stops a worker left running by an abort

    // OnSetActive: loads the profile into the page.
    void initializePage() override;
    // OnWizardNext: runs the operation; true only when it finished successfully.
    bool validatePage() override;
    // The runner of this page's operations; its report holds the last run's log.
    COperationRunner& Runner() const { return *m_runner; }

    std::string m_strQQPath;
    std::uint32_t m_uUserQQ = 0;
    std::string m_strBackMailPwd;
    std::string m_strBackMailName;
    int m_nDirection = 0; // 0 backup, 1 restore
    bool m_bSelectInfo = false;
    bool m_bSelectMsg = false;

protected:
    void DoDataExchange(CDataExchange& exchange) override;

private:
    void LoadFromProfile();
    void EditProfile();
    void LocateQQFolder();
    // "已设置备份口令" shows while a passphrase is set.
    void ShowPassphraseState();

    std::unique_ptr<COperationRunner> m_runner;
};

} // namespace yunxia::ui
