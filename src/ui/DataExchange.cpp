/*
 * Copies values between a dialog's widgets and the caller's variables, one call for each field, in
 * the direction fixed at construction. The same sequence of calls can therefore fill a dialog and
 * read it back. The calls share one failure flag, which Number sets and every field method tests
 * first, so the order of calls decides which variables have already been overwritten when a number
 * cannot be read.
 */
#include "ui/DataExchange.h"

#include "ui/DialogTemplate.h"

#include "platform/Decimal.h"
#include "platform/Prompter.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPlainTextEdit>


namespace yunxia::ui {
namespace {

// A null control, or one that is no edit, reads as empty text: Text then stores an empty string,
// while Number counts it as unreadable.
QString ReadEdit(QWidget* control)
{
    if (auto* line = qobject_cast<QLineEdit*>(control))
        return line->text();
    if (auto* block = qobject_cast<QPlainTextEdit*>(control))
        return block->toPlainText();
    return {};
}

void WriteEdit(QWidget* control, const QString& text)
{
    if (auto* line = qobject_cast<QLineEdit*>(control))
        line->setText(text);
    else if (auto* block = qobject_cast<QPlainTextEdit*>(control))
        block->setPlainText(text);
}

} // namespace

bool ParseUnsigned(const std::string& text, std::uint32_t& value)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return false;
    const auto last = text.find_last_not_of(" \t");
    // For " 42" followed by a tab, first is 1 and last is 2, so the two characters "42" are
    // parsed. On failure value is left untouched.
    const auto parsed = ParseDecimal<std::uint32_t>(std::string_view(text).substr(first, last + 1 - first));
    if (!parsed)
        return false;
    value = *parsed;
    return true;
}

CDataExchange::CDataExchange(QWidget& root, EExchange direction, EComplaint complaint)
    : m_root(root)
    , m_direction(direction)
    , m_complaint(complaint)
{
}

void CDataExchange::Text(int id, std::string& value)
{
    if (m_failed)
        return;
    QWidget* control = FindControl<QWidget>(m_root, id);
    if (Saving())
        value = ReadEdit(control).toStdString();
    else
        WriteEdit(control, QString::fromStdString(value));
}

void CDataExchange::Number(int id, std::uint32_t& value)
{
    if (m_failed)
        return;
    QWidget* control = FindControl<QWidget>(m_root, id);
    if (!Saving()) {
        WriteEdit(control, QString::number(value));
        return;
    }
    if (ParseUnsigned(ReadEdit(control).toStdString(), value))
        return;
    // Set before the quiet check, so a quiet pass stops at this field too and the caller can see
    // it through Failed.
    m_failed = true;
    if (m_complaint == EComplaint::Quiet)
        return;
    Tell(kInvalidNumberText, PromptIcon::Warning);
    if (control != nullptr) {
        control->setFocus(Qt::OtherFocusReason);
        if (auto* line = qobject_cast<QLineEdit*>(control))
            line->selectAll();
    }
}

void CDataExchange::Check(int id, bool& value)
{
    if (m_failed)
        return;
    auto* box = FindControl<QAbstractButton>(m_root, id);
    if (box == nullptr)
        return;
    if (Saving())
        value = box->isChecked();
    else
        box->setChecked(value);
}

void CDataExchange::Radio(std::initializer_list<int> ids, int& value)
{
    if (m_failed)
        return;
    int index = 0;
    // Stays -1 unless a checked button is found. With the second of three ids checked, the loop
    // stores 1.
    if (Saving())
        value = -1;
    for (int id : ids) {
        if (auto* button = FindControl<QAbstractButton>(m_root, id)) {
            if (Saving() && button->isChecked())
                value = index;
            else if (!Saving())
                button->setChecked(index == value);
        }
        // Counted even for an id without a button, so that the later ids keep their positions in
        // the list.
        ++index;
    }
}

} // namespace yunxia::ui
