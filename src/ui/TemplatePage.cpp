/*
 * Builds the page's controls and copies values between them and the members through
 * DoDataExchange, handing on how to complain about unreadable fields.
 */
#include "ui/TemplatePage.h"

namespace yunxia::ui {

CTemplatePage::CTemplatePage(const SDialogTemplate& page, QWidget* parent)
    : QWizardPage(parent)
    , m_caption(QString::fromUtf8(page.caption))
{
    BuildFromTemplate(*this, page);
}

bool CTemplatePage::UpdateData(EExchange direction, EComplaint complaint)
{
    CDataExchange exchange(*this, direction, complaint);
    DoDataExchange(exchange);
    return !exchange.Failed();
}

} // namespace yunxia::ui
