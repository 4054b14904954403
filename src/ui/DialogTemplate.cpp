#include "ui/DialogTemplate.h"

#include "ui/Artwork.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include <cmath>

namespace yunxia::ui {
namespace {

// A multi-line edit without "want return" leaves Enter to its dialog, so that Enter in the
// log still means the dialog's default command.
class CReturnToDialog final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr)
            return false;
        QKeyEvent copy(QEvent::KeyPress, key->key(), key->modifiers());
        QCoreApplication::sendEvent(widget->window(), &copy);
        return true;
    }
};

int MulDiv(int value, int numerator, int denominator)
{
    return static_cast<int>(std::lround(static_cast<double>(value) * numerator / denominator));
}

QWidget* CreateEdit(QWidget& parent, const STemplateControl& item)
{
    if (item.style & kMultiLine) {
        auto* edit = new QPlainTextEdit(&parent);
        edit->setVerticalScrollBarPolicy((item.style & kVScroll) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        edit->setLineWrapMode((item.style & kAutoHScroll) ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
        edit->installEventFilter(new CReturnToDialog(edit));
        return edit;
    }
    auto* edit = new QLineEdit(&parent);
    if (item.style & kPassword)
        edit->setEchoMode(QLineEdit::Password);
    return edit;
}

QWidget* CreateControl(QWidget& parent, const STemplateControl& item)
{
    const QString text = QString::fromUtf8(item.text);
    switch (item.kind) {
    case EControlKind::PushButton:
    case EControlKind::DefPushButton: {
        auto* button = new QPushButton(text, &parent);
        // Enter goes to the dialog's default button only, as on the original platform.
        button->setAutoDefault(false);
        button->setDefault(item.kind == EControlKind::DefPushButton);
        return button;
    }
    case EControlKind::Edit: return CreateEdit(parent, item);
    case EControlKind::Label: {
        auto* label = new QLabel(text, &parent);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap((item.style & kWordWrap) != 0);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return label;
    }
    case EControlKind::GroupBox: return new CFrameGroup(text, &parent);
    case EControlKind::Progress: {
        auto* bar = new QProgressBar(&parent);
        bar->setRange(0, 1000);
        bar->setValue(0);
        bar->setTextVisible(false);
        return bar;
    }
    case EControlKind::CheckBox: return new QCheckBox(text, &parent);
    case EControlKind::RadioButton: return new QRadioButton(text, &parent);
    case EControlKind::Picture: {
        auto* picture = new QLabel(&parent);
        picture->setPixmap(SidePicture());
        picture->setScaledContents(true);
        if (item.style & kSunken)
            picture->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        return picture;
    }
    }
    return nullptr;
}

QString StaticName(EControlKind kind, int row)
{
    switch (kind) {
    case EControlKind::GroupBox: return QStringLiteral("group_%1").arg(row);
    case EControlKind::Picture: return QStringLiteral("picture_%1").arg(row);
    default: return QStringLiteral("label_%1").arg(row);
    }
}

} // namespace

CFrameGroup::CFrameGroup(const QString& title, QWidget* parent)
    : QGroupBox(title, parent)
{
}

void CFrameGroup::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QFontMetrics metrics(font());
    const int top = metrics.height() / 2;
    const QRect frame = rect().adjusted(0, top, -1, -1);
    // An etched line: dark, with a light one a pixel below and to the right.
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(frame.adjusted(1, 1, 0, 0));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
    if (title().isEmpty())
        return;
    const int indent = metrics.averageCharWidth();
    const QRect label(indent, 0, metrics.horizontalAdvance(title()) + metrics.averageCharWidth(), metrics.height());
    painter.fillRect(label, palette().color(backgroundRole()));
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(label.adjusted(metrics.averageCharWidth() / 2, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop, title());
}

QFont DialogFont()
{
    const QStringList families = QFontDatabase::families();
    for (const char* name : { "宋体", "SimSun", "WenQuanYi Micro Hei", "Noto Sans CJK SC", "AR PL UMing CN" }) {
        const QString family = QString::fromUtf8(name);
        if (families.contains(family)) {
            QFont font(family);
            font.setPointSize(9);
            return font;
        }
    }
    QFont font = QFont();
    font.setPointSize(9);
    return font;
}

CDialogUnits::CDialogUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    // The platform's average width: the 52 Latin letters, halved with rounding.
    const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_baseWidth = (letters / 26 + 1) / 2;
    // The platform's font (宋体) is exactly as tall as its em; the CJK fonts found here add
    // generous line spacing, which would make every dialog a fifth taller than designed (the
    // sign-up dialog would not fit a 768-line screen at 144 dpi). The em keeps the design.
    m_baseHeight = std::max(1, QFontInfo(font).pixelSize());
}

int CDialogUnits::X(int units) const { return MulDiv(units, m_baseWidth, 4); }
int CDialogUnits::Y(int units) const { return MulDiv(units, m_baseHeight, 8); }

QRect CDialogUnits::ToPixels(int x, int y, int w, int h) const { return QRect(X(x), Y(y), X(w), Y(h)); }

QString ControlName(int id) { return QStringLiteral("id%1").arg(id); }

void BuildFromTemplate(QWidget& target, const SDialogTemplate& dialog)
{
    const QFont font = DialogFont();
    const CDialogUnits units(font);
    target.setFont(font);
    target.setWindowTitle(QString::fromUtf8(dialog.caption));
    target.setFixedSize(units.X(dialog.width), std::max(1, units.Y(dialog.height)));

    std::vector<QGroupBox*> groups;
    int row = 0;
    for (const STemplateControl& item : dialog.controls) {
        QWidget* control = CreateControl(target, item);
        control->setObjectName(item.id == kNoId ? StaticName(item.kind, row) : ControlName(item.id));
        QRect box = units.ToPixels(item.x, item.y, item.w, item.h);
        // A one-line label may be a little shorter than the font's line: let it have the line,
        // so descenders are not cut off (the space below a label is always free).
        if (item.kind == EControlKind::Label && (item.style & kWordWrap) == 0)
            box.setHeight(std::max(box.height(), QFontMetrics(font).height()));
        control->setGeometry(box);
        if (item.style & kDisabled)
            control->setEnabled(false);
        if (auto* group = qobject_cast<QGroupBox*>(control))
            groups.push_back(group);
        ++row;
    }
    // Group boxes only frame their neighbours; keep them underneath so they never take a click.
    for (QGroupBox* group : groups)
        group->lower();
}

} // namespace yunxia::ui
