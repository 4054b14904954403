#pragma once
// A modal dialog built from its template, with the original platform's command ids:
// button 1 is OK, button 2 is Cancel; Enter presses the default button (else OK), Escape
// and the close box are Cancel. exec() returns the id the dialog ended with.
#include "ui/DataExchange.h"
#include "ui/DialogTemplate.h"

#include <QDialog>

namespace yunxia::ui {

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

class CTemplateDialog : public QDialog {
    Q_OBJECT
public:
    CTemplateDialog(const SDialogTemplate& dialog, QWidget* parent);

    template <class T> T* Control(int id) const { return FindControl<T>(*this, id); }

    // Runs the dialog's data exchange; false when a field could not be read.
    bool UpdateData(EExchange direction);

    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }

protected:
    virtual void DoDataExchange(CDataExchange&) { }
    // Called once before the dialog is first shown; the default fills the controls.
    virtual void OnInitDialog();
    // Button 1: reads the fields and ends with kIdOk (stays when a field is unreadable).
    virtual void OnOK();
    // Button 2, Escape, close box: ends with kIdCancel.
    virtual void OnCancel();

    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_initialised = false;
};

} // namespace yunxia::ui
