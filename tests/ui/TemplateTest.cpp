// The template builder, the dialog font and the data exchange.
#include "UiTestSupport.h"

#include "ui/DataExchange.h"
#include "ui/DialogTemplates.h"
#include "ui/UserInfoDlg.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QtTest>

using namespace yunxia;
using namespace yunxia::ui;

// Checks the path from template table to dialog members: font and units, the controls built from
// each table, and the exchange between controls and members. The base class supplies m_prompter,
// which records the messages so that a test can compare them without a box on the screen.
class CTemplateTest final : public test::CUiTest {
    Q_OBJECT
private slots:
    void init() { YUNXIA_UI_INIT(); }
    void cleanup() { YUNXIA_UI_CLEANUP(); }

    void dialogFontIsNinePointCjk()
    {
        const QFont font = DialogFont();
        QCOMPARE(font.pointSize(), 9);
        // Chinese text must render: the family has to cover the CJK script.
        QVERIFY2(QFontDatabase::writingSystems(font.family()).contains(QFontDatabase::SimplifiedChinese),
            qPrintable(font.family()));
        // The units follow from the font's average size, and fonts differ between systems, so the
        // checks accept ranges. The height of 148 units may come out anywhere from 162 to 282
        // pixels.
        const CDialogUnits units(font);
        QVERIFY(units.BaseWidth() >= 5 && units.BaseWidth() <= 9);
        QVERIFY(units.BaseHeight() >= 11 && units.BaseHeight() <= 18);
        // The side picture frame (85 x 148 units) comes out near the picture's 128 x 222.
        QVERIFY(std::abs(units.Y(148) - 222) <= 60);
    }

    void everyTemplateBuildsInsideItsDialog_data()
    {
        // The rows hold pointers, so the test walks the program's own tables and not copies. A new
        // template is covered only once it has a row here.
        QTest::addColumn<const SDialogTemplate*>("dialog");
        QTest::newRow("102") << &kMainDlgTemplate;
        QTest::newRow("103") << &kLoginPageTemplate;
        QTest::newRow("106") << &kSettingsPageTemplate;
        QTest::newRow("107") << &kCompletionPageTemplate;
        QTest::newRow("132") << &kUserInfoTemplate;
        QTest::newRow("133") << &kMailServerTemplate;
        QTest::newRow("134") << &kNewMailboxTemplate;
        QTest::newRow("135") << &kOperationTemplate;
        QTest::newRow("136") << &kRecordViewTemplate;
        QTest::newRow("passphrase") << &kPassphraseTemplate;
    }
    void everyTemplateBuildsInsideItsDialog()
    {
        QFETCH(const SDialogTemplate*, dialog);
        // A plain widget is enough, since BuildFromTemplate needs no dialog class; this keeps the
        // dialogs' own start-up code out of the check.
        QWidget widget;
        BuildFromTemplate(widget, *dialog);
        QCOMPARE(widget.windowTitle(), QString::fromUtf8(dialog->caption));
        QSet<QString> names;
        // Controls may pass the edge by one unit. The height counts as at least 6, so in a dialog
        // of height 0 a control may still end at 7, while one ending at 8 fails.
        for (const STemplateControl& item : dialog->controls) {
            // A typo in a table shows as a control outside its dialog or a name used twice.
            QVERIFY2(item.x + item.w <= dialog->width + 1 && item.y + item.h <= std::max(dialog->height, 6) + 1,
                item.text);
            // Controls without an id have no name of their own to look up, and several of them may
            // share kNoId, so only the bounds check applies to them.
            if (item.id == kNoId)
                continue;
            const QString name = ControlName(item.id);
            QVERIFY2(!names.contains(name), qPrintable(name));
            names.insert(name);
            QWidget* control = FindControl<QWidget>(widget, item.id);
            QVERIFY2(control != nullptr, qPrintable(name));
            // Must hold both ways: a control with the kDisabled bit is disabled, and one without
            // it stays enabled.
            QCOMPARE(control->isEnabled(), (item.style & kDisabled) == 0);
        }
    }

    void controlsCarryTheirTemplateProperties()
    {
        CUserInfoDlg dialog(nullptr);
        // These three fields must hide what is typed into them; 1009 below is the counterexample
        // that shows its text.
        for (int id : { 1008, 1010, 1027 })
            QCOMPARE(dialog.Control<QLineEdit>(id)->echoMode(), QLineEdit::Password);
        QCOMPARE(dialog.Control<QLineEdit>(1009)->echoMode(), QLineEdit::Normal);
        QVERIFY(!dialog.Control<QLineEdit>(1007)->isEnabled());
        QVERIFY(!dialog.Control<QLineEdit>(1011)->isEnabled());
        QCOMPARE(dialog.Control<QPushButton>(1035)->text(), QStringLiteral("申 请 新 邮 箱"));
        QCOMPARE(dialog.Control<QCheckBox>(1029)->text(), QStringLiteral("个人信息、个人设置、好友分组等"));
        // Static texts keep their leading spaces and typographic quotes.
        bool found = false;
        // The label is searched by its full text, leading spaces included, so trimmed or replaced
        // characters leave found false.
        for (QLabel* label : dialog.findChildren<QLabel*>())
            found = found || label->text() == QStringLiteral("   空邮箱作为“备份邮箱”备份您的QQ信息");
        QVERIFY(found);

        QWidget page;
        BuildFromTemplate(page, kLoginPageTemplate);
        QCOMPARE(FindControl<QLineEdit>(page, 1017)->echoMode(), QLineEdit::Password);
        QCOMPARE(FindControl<QLineEdit>(page, 1016)->echoMode(), QLineEdit::Normal);
        // Compares position and size with the template's units, converted with the same font, so
        // the test holds whatever size the font has on this system.
        const QRect edit = FindControl<QLineEdit>(page, 1016)->geometry();
        const CDialogUnits units(DialogFont());
        QCOMPARE(edit, units.ToPixels(166, 46, 78, 14));
    }

    void groupBoxesNeverCoverTheirControls()
    {
        // In the progress dialog the group box comes after the note it frames.
        QWidget widget;
        BuildFromTemplate(widget, kOperationTemplate);
        auto* group = widget.findChild<QGroupBox*>();
        QVERIFY(group != nullptr);
        // Qt stacks sibling widgets in child order, with later ones on top. Index 0 puts the group
        // box beneath all the others, so it can neither hide them nor take their clicks, although
        // the table lists it later.
        QCOMPARE(widget.children().indexOf(group), 0);
    }

    void parseUnsigned_data()
    {
        // The accepted range is that of 32 bits: 4294967295 passes and 4294967296 does not. Spaces
        // around the digits are allowed, but a sign, a letter or a space between digits makes the
        // whole text invalid.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<uint>("value");
        QTest::newRow("plain") << "123457" << true << 123457u;
        QTest::newRow("spaces") << " 42 " << true << 42u;
        QTest::newRow("largest") << "4294967295" << true << 4294967295u;
        QTest::newRow("too large") << "4294967296" << false << 0u;
        QTest::newRow("negative") << "-1" << false << 0u;
        QTest::newRow("plus sign") << "+5" << false << 0u;
        QTest::newRow("trailing letters") << "12a" << false << 0u;
        QTest::newRow("empty") << "" << false << 0u;
        QTest::newRow("inner space") << "1 2" << false << 0u;
    }
    void parseUnsigned()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(uint, value);
        // Starts at 0, and the rejected rows expect 0, so a failed parse must not leave a partial
        // number such as the 12 of "12a".
        std::uint32_t parsed = 0;
        QCOMPARE(ParseUnsigned(text.toStdString(), parsed), ok);
        QCOMPARE(parsed, std::uint32_t(value));
    }

    void unreadableNumberComplainsOnceAndStopsTheExchange()
    {
        CUserInfoDlg dialog(nullptr);
        // The members start with values that differ from the texts typed below, so each one shows
        // whether the exchange reached it.
        dialog.m_strPwdConfirm = "before";
        dialog.m_uIntroUser = 5;
        dialog.m_uUserQQ = 77;
        dialog.Control<QLineEdit>(1008)->setText(QStringLiteral("secret"));
        // The number that stops the exchange. Fields handled before it are already stored, while
        // 1010 and 1011 come after it and must not reach their members. Setting the text by code
        // works although 1007 is disabled for the user.
        dialog.Control<QLineEdit>(1007)->setText(QStringLiteral("12x"));
        dialog.Control<QLineEdit>(1010)->setText(QStringLiteral("typed"));
        dialog.Control<QLineEdit>(1011)->setText(QStringLiteral("9"));
        QVERIFY(!dialog.UpdateData(EExchange::FromControls));
        // The comparison covers the full list of messages, so a second complaint would fail as
        // well.
        QCOMPARE(m_prompter->Texts(), std::vector<std::string> { kInvalidNumberText });
        QCOMPARE(dialog.m_strUserPwd, std::string("secret")); // read before the number
        QCOMPARE(dialog.m_uUserQQ, 77u);                      // keeps its last valid value
        QCOMPARE(dialog.m_strPwdConfirm, std::string("before"));
        QCOMPARE(dialog.m_uIntroUser, 5u);

        // With only the number corrected, the same exchange runs to its end, and the texts held
        // back before now arrive.
        dialog.Control<QLineEdit>(1007)->setText(QStringLiteral("123457"));
        QVERIFY(dialog.UpdateData(EExchange::FromControls));
        QCOMPARE(dialog.m_uUserQQ, 123457u);
        QCOMPARE(dialog.m_strPwdConfirm, std::string("typed"));
        QCOMPARE(dialog.m_uIntroUser, 9u);
    }
};

QTEST_MAIN(CTemplateTest)
#include "TemplateTest.moc"
