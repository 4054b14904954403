#pragma once
// The caption-only main window: the program's one task-bar entry with its icon; the
// wizard runs modally over it and the program ends with the wizard.
#include "ui/TemplateDialog.h"

namespace yunxia::app {

class CMainDlg final : public ui::CTemplateDialog {
    Q_OBJECT
public:
    CMainDlg();

    // Shows the window in the screen's centre, reads the QQ folder, runs the wizard until
    // Finish or Cancel. Returns the wizard's result.
    int Run();
};

} // namespace yunxia::app
