/*
 * Moves values between a dialog's members and its controls: OnInitDialog fills the controls at the
 * first show, and OnOK reads them back and closes only when the read succeeds. Button clicks,
 * accept() and reject() end in the virtual OnOK and OnCancel, so a subclass changes a command by
 * overriding one method.
 */
#include "ui/TemplateDialog.h"

#include <QKeyEvent>
#include <QPushButton>

namespace yunxia::ui {

CTemplateDialog::CTemplateDialog(const SDialogTemplate& dialog, QWidget* parent)
    : QDialog(parent)
{
    BuildFromTemplate(*this, dialog);
    if (auto* ok = Control<QPushButton>(kIdOk))
        connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    if (auto* cancel = Control<QPushButton>(kIdCancel))
        connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
}

bool CTemplateDialog::UpdateData(EExchange direction)
{
    CDataExchange exchange(*this, direction);
    DoDataExchange(exchange);
    return !exchange.Failed();
}

void CTemplateDialog::OnInitDialog() { UpdateData(EExchange::ToControls); }

void CTemplateDialog::OnOK()
{
    if (UpdateData(EExchange::FromControls))
        done(kIdOk);
}

void CTemplateDialog::OnCancel() { done(kIdCancel); }

void CTemplateDialog::showEvent(QShowEvent* event)
{
    // Filling waits for the first show, so a caller can still set members after construction; a
    // second show does not refill the controls.
    if (!m_initialised) {
        m_initialised = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void CTemplateDialog::keyPressEvent(QKeyEvent* event)
{
    // Keypad Enter carries KeypadModifier and still counts as plain; Shift+Enter, for example, is
    // left to QDialog.
    if (event->modifiers() & ~(Qt::KeypadModifier)) {
        QDialog::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Escape: OnCancel(); return;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // A hidden or disabled button never receives Enter.
        for (QPushButton* button : findChildren<QPushButton*>()) {
            if (button->isDefault() && button->isVisible() && button->isEnabled()) {
                button->click();
                return;
            }
        }
        if (auto* ok = Control<QPushButton>(kIdOk); ok != nullptr && ok->isVisible() && ok->isEnabled())
            ok->click();
        return;
    }
    default: QDialog::keyPressEvent(event);
    }
}

} // namespace yunxia::ui
