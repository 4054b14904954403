#pragma once
// The three-page wizard: login, backup settings, completion.
#include <QWizard>

namespace yunxia::ui {
class CWizardPage1;
class CWizardPage2;
class CWizardPage3;
}

namespace yunxia::app {

enum EWizardPage { kLoginPage = 0, kSettingsPage = 1, kCompletionPage = 2 };

class CWizardSheet final : public QWizard {
    Q_OBJECT
public:
    explicit CWizardSheet(QWidget* parent = nullptr);

    ui::CWizardPage1& Page1() const { return *m_page1; }
    ui::CWizardPage2& Page2() const { return *m_page2; }
    ui::CWizardPage3& Page3() const { return *m_page3; }

    // The product's web page (the Help command and F1).
    static void OpenHelp();

protected:
    // Like a property sheet, the wizard has the fixed size that its largest page needs.
    void showEvent(QShowEvent* event) override;

private:
    void OnPageChanged(int id);

    ui::CWizardPage1* m_page1;
    ui::CWizardPage2* m_page2;
    ui::CWizardPage3* m_page3;
};

} // namespace yunxia::app
