#pragma once
// A wizard page built from its template, with the same data exchange as the dialogs.
#include "ui/DataExchange.h"
#include "ui/DialogTemplate.h"

#include <QWizardPage>

namespace yunxia::ui {

class CTemplatePage : public QWizardPage {
    Q_OBJECT
public:
    CTemplatePage(const SDialogTemplate& page, QWidget* parent);

    template <class T> T* Control(int id) const { return FindControl<T>(*this, id); }

    // Runs the page's data exchange; false when a field could not be read.
    bool UpdateData(EExchange direction, EComplaint complaint = EComplaint::Show);

    // The caption the wizard shows while this page is current.
    QString Caption() const { return m_caption; }

    // The template's size: the wizard makes room for the largest page.
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSizeHint() const override { return minimumSize(); }

protected:
    virtual void DoDataExchange(CDataExchange&) { }

private:
    QString m_caption;
};

} // namespace yunxia::ui
