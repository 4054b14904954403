#pragma once
// Dialogs and wizard pages are built from tables of controls placed in dialog units, the
// way the resource editor laid them out; the units become pixels through the dialog font.
#include <QFont>
#include <QGroupBox>
#include <QRect>
#include <QString>
#include <QWidget>

#include <span>

namespace yunxia::ui {

enum class EControlKind { PushButton, DefPushButton, Edit, Label, GroupBox, CheckBox, RadioButton, Picture, Progress };

// Style flags of a control (combine with |).
enum EControlStyle : unsigned {
    kStyleNone = 0,
    kPassword = 1u << 0,    // edit shows bullets
    kDisabled = 1u << 1,    // disabled in the template
    kMultiLine = 1u << 2,   // edit of several lines; Enter still goes to the dialog
    kVScroll = 1u << 3,     // multi-line edit with a vertical scroll bar
    kAutoHScroll = 1u << 4, // long lines scroll instead of wrapping
    kSunken = 1u << 5,      // picture in a sunken frame
    kWordWrap = 1u << 6,    // label of several lines, broken at its width
};

inline constexpr int kNoId = -1;

struct STemplateControl {
    int id; // kNoId for static controls
    EControlKind kind;
    const char* text; // UTF-8
    int x, y, w, h;   // dialog units
    unsigned style = kStyleNone;
};

struct SDialogTemplate {
    const char* caption; // UTF-8
    int width, height;   // dialog units
    std::span<const STemplateControl> controls;
};

// 9 pt 宋体 when installed, else an installed CJK font (WenQuanYi Micro Hei), else the
// application font at 9 pt.
QFont DialogFont();

// Converts dialog units with the font's average character width and height: a horizontal
// unit is a quarter of the width, a vertical unit an eighth of the height.
class CDialogUnits {
public:
    explicit CDialogUnits(const QFont& font);
    int X(int units) const;
    int Y(int units) const;
    QRect ToPixels(int x, int y, int w, int h) const;
    int BaseWidth() const { return m_baseWidth; }
    int BaseHeight() const { return m_baseHeight; }

private:
    int m_baseWidth;
    int m_baseHeight;
};

// The object name a control with this id gets ("id1016").
QString ControlName(int id);

// A group box drawn as the original platform drew it: the frame's top line runs through the
// middle of the title, so a control placed just below the title stays clear of the frame.
class CFrameGroup final : public QGroupBox {
    Q_OBJECT
public:
    CFrameGroup(const QString& title, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Gives target the template's font, caption and fixed size and creates every control as a
// child at its pixel rectangle. Controls with an id are named ControlName(id); static ones
// "label_N", "group_N" or "picture_N" (N = row of the table). The picture shows the
// wizard's side picture.
void BuildFromTemplate(QWidget& target, const SDialogTemplate& dialog);

// The control with this id below root, or nullptr.
template <class T> T* FindControl(const QWidget& root, int id)
{
    return root.findChild<T*>(ControlName(id));
}

} // namespace yunxia::ui
