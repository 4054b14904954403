/*
 * Watches a control through an event filter and reports each real loss of focus, together with
 * whether the focus stayed on the page.
 */
#include "ui/FocusLoss.h"

#include <QApplication>
#include <QFocusEvent>

namespace yunxia::ui {
namespace {

class CFocusLossFilter final : public QObject {
public:
    CFocusLossFilter(QObject* owner, const QWidget& page, std::function<void(EFocusTarget)> handler)
        : QObject(owner)
        , m_page(page)
        , m_handler(std::move(handler))
    {
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::FocusOut)
            return false;
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
            return false;
        // Qt has already moved its focus pointer when FocusOut arrives, so this is the receiver;
        // null counts as elsewhere.
        QWidget* next = QApplication::focusWidget();
        const bool samePage = next != nullptr && m_page.isAncestorOf(next);
        m_handler(samePage ? EFocusTarget::SamePage : EFocusTarget::Elsewhere);
        // The control must still see the event to finish its own focus handling.
        return false;
    }

private:
    const QWidget& m_page;
    std::function<void(EFocusTarget)> m_handler;
};

} // namespace

void OnFocusLost(QWidget& control, const QWidget& page, std::function<void(EFocusTarget)> handler)
{
    // The control owns the filter; the page is held by reference and must outlive it.
    control.installEventFilter(new CFocusLossFilter(&control, page, std::move(handler)));
}

} // namespace yunxia::ui
