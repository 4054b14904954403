#pragma once
// Moves a dialog's members to and from its controls, field by field in the order the
// dialog names them. Reading stops at the first unreadable number: its complaint is shown
// (unless quiet), the focus goes back to the field and the fields after it keep their values.
#include <QWidget>

#include <cstdint>
#include <initializer_list>
#include <string>

namespace yunxia::ui {

// The complaint about a number field that does not hold an unsigned decimal number.
inline constexpr const char* kInvalidNumberText = "请输入一个无符号整数。";

enum class EExchange { ToControls, FromControls };
enum class EComplaint { Show, Quiet };

class CDataExchange {
public:
    CDataExchange(QWidget& root, EExchange direction, EComplaint complaint = EComplaint::Show);

    // Edit (single- or multi-line) <-> UTF-8 text.
    void Text(int id, std::string& value);
    // Edit <-> unsigned 32-bit number in decimal.
    void Number(int id, std::uint32_t& value);
    // Check box <-> bool.
    void Check(int id, bool& value);
    // Radio group <-> index of the checked button in ids (-1 when none is checked).
    void Radio(std::initializer_list<int> ids, int& value);

    bool Saving() const { return m_direction == EExchange::FromControls; }
    // True once a field could not be read; later calls then do nothing.
    bool Failed() const { return m_failed; }

private:
    QWidget& m_root;
    EExchange m_direction;
    EComplaint m_complaint;
    bool m_failed = false;
};

// The number in text when it is an unsigned decimal that fits 32 bits (spaces around it
// allowed); false otherwise.
bool ParseUnsigned(const std::string& text, std::uint32_t& value);

} // namespace yunxia::ui
