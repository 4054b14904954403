/*
 * Describes the dialogs and wizard pages as constant data: a table holds one row per control in
 * dialog units, and a template at the end adds the caption and size. A template keeps only a span
 * over its table, which works because both have static storage. Dialog code finds its controls by
 * the id in a row, so an id changed here must change there too. Ids are unique within one table,
 * not across them: 1017 is the password edit on the login page but a button on the settings page.
 */
#include "ui/DialogTemplates.h"

namespace yunxia::ui {
namespace {

using K = EControlKind;

// The template that uses this table is 22 units wide and 0 high, so the button, 6 units high from
// y = 0, falls outside the client area and only the caption is seen.
constexpr STemplateControl kMainDlg[] = {
    { 1, K::DefPushButton, "", 0, 0, 21, 6 },
};

// Positions count from the page's corner, not from the group box around a control: the user name
// edit at 166, 46 lies inside the frame that spans 105 to 284 across and 13 to 91 down. The label
// with the public account is completed at run time and has no kWordWrap, so the finished text must
// fit on one line of 141 units.
constexpr STemplateControl kLoginPage[] = {
    { kNoId, K::Picture, "", 7, 16, 85, 148, kSunken },
    { kNoId, K::GroupBox, "用户登陆", 105, 13, 179, 78 },
    { kNoId, K::Label, "使用QQ记录网络备份器", 126, 31, 96, 8 },
    { kNoId, K::Label, "用户名：", 128, 49, 33, 8 },
    { 1016, K::Edit, "", 166, 46, 78, 14, kAutoHScroll },
    { kNoId, K::Label, "密码  ：", 128, 67, 33, 8 },
    { 1017, K::Edit, "", 166, 64, 78, 14, kPassword },
    { 1038, K::PushButton, "新用户注册", 105, 97, 51, 14 },
    { 1040, K::PushButton, "云匣网站", 231, 97, 52, 14 },
    { kNoId, K::Label, "--  本软件可以帮助你方便的在网上备份个人QQ记录", 105, 130, 185, 8 },
    { kNoId, K::Label, "--  如果你的注册帐号不能使用，可以使用公共帐号", 105, 142, 185, 8 },
    { kNoId, K::Label, kPublicAccountLabel, 105, 153, 141, 8 },
    { kNoId, K::Label, "--  首次使用请注册，不要直接使用你的QQ帐号密码", 105, 164, 185, 8 },
};

// The two radio buttons need no group of their own: Qt makes radio buttons with the same parent
// exclusive, and every control here is a child of the page. A third one added to this table would
// join the same choice. The right-hand frame is nearly full: it ends at 106 + 42 = 148, its second
// button at 131 + 13 = 144.
constexpr STemplateControl kSettingsPage[] = {
    { kNoId, K::Picture, "", 7, 16, 85, 148, kSunken },
    { kNoId, K::GroupBox, "设置", 105, 10, 179, 45 },
    { kNoId, K::Label, "用户QQ号：", 112, 23, 40, 8 },
    { 1018, K::Edit, "", 154, 19, 52, 14 },
    { 1014, K::PushButton, "更改个人资料", 223, 19, 58, 13 },
    { kNoId, K::Label, "QQ文件夹：", 112, 37, 40, 8 },
    { 1003, K::Edit, "", 154, 35, 97, 14 },
    { 1013, K::PushButton, "浏览", 256, 35, 25, 14 },
    { kNoId, K::GroupBox, "备份邮箱设置", 105, 58, 179, 43 },
    { kNoId, K::Label, "备份邮箱：", 112, 71, 40, 8 },
    { 1005, K::Edit, "", 154, 67, 77, 14 },
    { 1012, K::PushButton, "邮件服务器", 236, 67, 45, 13 },
    { kNoId, K::Label, "邮箱密码：", 112, 86, 40, 8 },
    { 1006, K::Edit, "", 154, 83, 77, 14, kPassword },
    { 1015, K::PushButton, "申请新邮箱", 236, 84, 45, 13 },
    { kNoId, K::GroupBox, "选择上传/下载数据", 105, 106, 105, 42 },
    { 1021, K::CheckBox, "个人设置、好友分组等", 112, 117, 96, 10 },
    { 1023, K::CheckBox, "聊天记录", 112, 131, 48, 10 },
    { kNoId, K::GroupBox, "附加功能", 219, 106, 65, 42 },
    { kIdPassphraseButton, K::PushButton, "备份口令…", 225, 116, 55, 13 },
    { 1017, K::PushButton, "清除QQ记录", 225, 131, 55, 13 },
    { 1019, K::RadioButton, "上传QQ记录", 132, 154, 56, 10 },
    { 1020, K::RadioButton, "下载QQ记录", 198, 154, 56, 10 },
    { kNoId, K::Label, "--  QQ记录备份在邮箱中，首次使用请申请新邮箱", 105, 169, 177, 8 },
    // A place of its own, under the side picture on the line of the note, clear of every frame.
    { kIdPassphraseState, K::Label, "已设置备份口令", 7, 169, 85, 8 },
};

// A label beside a button starts 3 or 4 units below the button's top, which centres its 8 units of
// text in the button's 14: (14 - 8) / 2 = 3. Keep that offset when moving a row.
constexpr STemplateControl kCompletionPage[] = {
    { kNoId, K::Picture, "", 7, 16, 85, 148, kSunken },
    { kNoId, K::GroupBox, "操作成功", 105, 13, 179, 127 },
    { kNoId, K::Label, "恭喜，您的操作成功！", 119, 27, 81, 8 },
    { kNoId, K::Label, "访问青禾网站获取最新版本", 124, 42, 97, 8 },
    { 1040, K::PushButton, "青禾网站", 227, 38, 50, 14 },
    { kNoId, K::Label, "任何疑问可以给我们发邮件", 124, 57, 97, 8 },
    { 1041, K::PushButton, "发送邮件", 227, 54, 50, 14 },
    { kNoId, K::Label, "可以浏览您本次操作的记录", 124, 89, 97, 8 },
    { 1043, K::PushButton, "操作纪录", 227, 86, 50, 14 },
    { kNoId, K::Label, "欢迎访问专业的软件下载站", 124, 105, 97, 8 },
    { 1044, K::PushButton, "天空软件", 227, 102, 50, 14 },
    { kNoId, K::Label, "保护您的QQ清除您的QQ记录", 124, 121, 97, 8 },
    { 1045, K::PushButton, "清除QQ记录", 227, 118, 50, 14 },
    { kNoId, K::Label, "--  非常感谢您使用 青禾工作组 的作品", 105, 146, 145, 8 },
    { kNoId, K::Label, kWebAddressLabel, 105, 157, 141, 8 },
};

// Edits 1007 and 1011 start disabled, so the user can type in them only after code enables them.
// One text line takes 8 vertical units, the height of the font; the wrapped account-store label is
// 20 high, which holds two lines (16) but not a third (24). It ends at 221 + 20 = 241, well above
// the frame's bottom at 270.
constexpr STemplateControl kUserInfo[] = {
    { kNoId, K::GroupBox, "帐号信息", 7, 4, 223, 92 },
    { kNoId, K::Label, "* 您的帐号：", 12, 17, 48, 8 },
    { 1007, K::Edit, "", 63, 13, 77, 14, kDisabled },
    { kNoId, K::Label, "您的QQ号就是帐号", 146, 16, 65, 8 },
    { kNoId, K::Label, "* 您的密码：", 12, 32, 48, 8 },
    { 1008, K::Edit, "", 63, 29, 77, 14, kPassword },
    { kNoId, K::Label, "不要使用您的QQ密码", 146, 31, 73, 8 },
    { kNoId, K::Label, "* 确认密码：", 12, 48, 48, 8 },
    { 1010, K::Edit, "", 63, 45, 77, 14, kPassword },
    { kNoId, K::Label, "* 您的邮箱：", 12, 64, 48, 8 },
    { 1009, K::Edit, "", 63, 61, 77, 14 },
    { kNoId, K::Label, "我们和您联系的邮箱", 146, 61, 73, 8 },
    { kNoId, K::Label, "推 荐 人：", 20, 80, 40, 8 },
    { 1011, K::Edit, "", 64, 77, 77, 14, kDisabled },
    { kNoId, K::Label, "推荐人QQ号", 146, 80, 41, 8 },
    { kNoId, K::GroupBox, "备份邮箱设置", 7, 98, 223, 47 },
    { kNoId, K::Label, "* 备份邮箱：", 12, 112, 48, 8 },
    { 1026, K::Edit, "", 63, 109, 77, 14 },
    { 1028, K::PushButton, "邮箱服务器设置", 153, 109, 64, 13 },
    { kNoId, K::Label, "邮箱密码：", 21, 128, 40, 8 },
    { 1027, K::Edit, "", 63, 125, 77, 14, kPassword },
    { 1035, K::PushButton, "申 请 新 邮 箱", 153, 126, 64, 13 },
    { kNoId, K::GroupBox, "设置上传/下载数据", 7, 149, 223, 33 },
    { 1029, K::CheckBox, "个人信息、个人设置、好友分组等", 13, 164, 136, 10 },
    { 1030, K::CheckBox, "聊天记录", 159, 164, 48, 10 },
    { kNoId, K::GroupBox, "说明", 7, 186, 223, 84 },
    { kNoId, K::Label, "-- QQ备份器是将QQ信息备份到您的邮箱中，请先申请一个", 16, 197, 206, 8 },
    { kNoId, K::Label, "   空邮箱作为“备份邮箱”备份您的QQ信息", 16, 209, 206, 8 },
    // Two lines: a hosted service's address may need the second.
    { kNoId, K::Label, kAccountStoreLabel, 16, 221, 206, 20, kWordWrap },
    { 3, K::DefPushButton, "申请帐号", 61, 276, 50, 14 },
    { 1, K::DefPushButton, "保存设置", 118, 276, 50, 14 },
    { 2, K::PushButton, "退出", 173, 276, 50, 14 },
};

// CMailServerDlg exchanges 1025 as the POP3 server and 1014 as the SMTP server, and connects
// button 3 to the free-mail page. On the settings page 1014 is a button instead, so a lookup must
// start from the right dialog.
constexpr STemplateControl kMailServer[] = {
    { kNoId, K::Label, "备份邮箱Pop3收信服务器", 7, 9, 89, 8 },
    { 1025, K::Edit, "", 7, 20, 137, 14 },
    { kNoId, K::Label, "备份邮箱SMTP发信服务器", 7, 41, 89, 8 },
    { 1014, K::Edit, "", 8, 52, 137, 14 },
    { 1, K::DefPushButton, "确 定", 164, 20, 50, 14 },
    { 2, K::PushButton, "取 消", 164, 37, 50, 14 },
    { kNoId, K::GroupBox, "说明", 7, 71, 207, 50 },
    { kNoId, K::Label, "--如果不会进行邮箱设置，请看", 18, 88, 113, 8 },
    { 3, K::PushButton, "邮箱申请在线帮助", 135, 84, 70, 14 },
    // The frame grew by a line for where the login name comes from.
    { kNoId, K::Label, kLoginNameNote, 18, 104, 190, 8 },
};

// Button 1 carries the dialog's real action, opening the recommended mailboxes, and reaches
// CNewMailboxDlg::OnOK.
constexpr STemplateControl kNewMailbox[] = {
    { kNoId, K::GroupBox, "说明", 7, 3, 207, 42 },
    { kNoId, K::Label, "-- QQ备份器是将QQ信息备份到您的一个邮箱中", 12, 18, 197, 8 },
    { kNoId, K::Label, "-- 请申请一个空邮箱作为“备份邮箱”备份您的QQ信息", 12, 29, 197, 8 },
    { kNoId, K::GroupBox, "推荐邮箱", 7, 52, 207, 36 },
    { kNoId, K::Label, "-- 点击查看我们推荐的免费邮箱", 12, 69, 117, 8 },
    { 1, K::PushButton, "查看推荐邮箱", 151, 66, 57, 14 },
    { kNoId, K::Label, "-- 使用别的邮箱，需要手动设置邮件服务器", 12, 100, 157, 8 },
    { 2, K::PushButton, "退出", 173, 95, 33, 17 },
};

// Under the log, the progress of the current file and one status line; the rest moves down.
constexpr STemplateControl kOperation[] = {
    { 1, K::PushButton, "退出", 113, 195, 33, 17 },
    { 1039, K::Edit, "", 7, 7, 251, 121, kMultiLine | kAutoHScroll },
    { kIdProgressBar, K::Progress, "", 7, 132, 251, 9 },
    { kIdStatusLine, K::Label, "", 7, 145, 251, 8 },
    { kNoId, K::Label, "请勿在操作进行时强行退出，否则可能会导致云匣的非法关闭！", 17, 175, 237, 8 },
    { kNoId, K::GroupBox, "说明", 7, 159, 251, 32 },
};

// Both edits hide what is typed, which is why the passphrase is asked for twice. The note is 26
// units high, enough for three lines of 8; a longer text needs a taller label, frame and template.
constexpr STemplateControl kPassphrase[] = {
    { kNoId, K::Label, "备份口令：", 7, 10, 40, 8 },
    { 1060, K::Edit, "", 48, 7, 104, 14, kPassword },
    { kNoId, K::Label, "再次输入：", 7, 28, 40, 8 },
    { 1061, K::Edit, "", 48, 25, 104, 14, kPassword },
    { 1, K::DefPushButton, "确 定", 164, 7, 50, 14 },
    { 2, K::PushButton, "取 消", 164, 24, 50, 14 },
    { kNoId, K::GroupBox, "说明", 7, 45, 207, 44 },
    { kNoId, K::Label, kPassphraseNote, 12, 58, 197, 26, kWordWrap },
};

// The log edit has the same id and rectangle as in the operation dialog, but asks for a vertical
// scroll bar as well.
constexpr STemplateControl kRecordView[] = {
    { 1039, K::Edit, "", 7, 7, 251, 121, kMultiLine | kVScroll | kAutoHScroll },
    { 1, K::PushButton, "退出", 114, 135, 33, 17 },
};

} // namespace

// A const object at namespace scope is normally private to its source file; the extern
// declarations in the included header make these visible to the dialogs. Width and height must be
// kept in step with the tables by hand, since nothing here derives them from the rows.
const SDialogTemplate kMainDlgTemplate { "云匣－QQ记录网络备份器", 22, 0, kMainDlg };
// The three wizard pages share one size, 300 by 181, so a row added to any of them must fit inside
// it.
const SDialogTemplate kLoginPageTemplate { "云匣－QQ记录网络备份器1.40版 用户登陆", 300, 181, kLoginPage };
const SDialogTemplate kSettingsPageTemplate { "云匣－QQ记录网络备份器 用户资料", 300, 181, kSettingsPage };
const SDialogTemplate kCompletionPageTemplate { "云匣－QQ记录网络备份器", 300, 181, kCompletionPage };
const SDialogTemplate kUserInfoTemplate { "注册用户个人设置", 237, 297, kUserInfo };
const SDialogTemplate kMailServerTemplate { "邮箱设置", 221, 127, kMailServer };
const SDialogTemplate kNewMailboxTemplate { "申请新邮箱", 221, 117, kNewMailbox };
const SDialogTemplate kOperationTemplate { "操作信息", 265, 221, kOperation };
const SDialogTemplate kRecordViewTemplate { "操作信息", 265, 159, kRecordView };
// The frame ends at 214 across and 89 down, which leaves a margin of 7 units on both sides.
const SDialogTemplate kPassphraseTemplate { "备份口令", 221, 96, kPassphrase };

} // namespace yunxia::ui
