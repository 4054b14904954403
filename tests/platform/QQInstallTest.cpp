/*
 * Builds small Wine prefixes in temporary folders to check how the QQ folder is found from the
 * registry text and the drive links, then checks the global variables that hold the session's
 * path, number and servers. The tests that change those globals end with ResetSessionProfile.
 */
#include "ops/SessionProfile.h"
#include "platform/QQInstall.h"
#include "tools/ScopedSettings.h"
#include "tools/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using yunxia::test::CTempFolder;

TEST(QQInstall, WineRegistryValueMapsThroughDosdevices)
{
    CTempFolder prefix;
    std::filesystem::create_directories(prefix.Path() + "/drive_c/Program Files/Tencent/QQ");
    std::filesystem::create_directories(prefix.Path() + "/dosdevices");
    // The target is relative to dosdevices, so the link works wherever the temporary folder lies.
    std::filesystem::create_directory_symlink("../drive_c", prefix.Path() + "/dosdevices/c:");
    // The first key has an Install value that must not be picked up. The QQ key is spelled with \x
    // escapes here and in plain characters further down, and a #time line stands between it and
    // its value.
    prefix.WriteFile("system.reg",
                     "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n"
                     "[Software\\\\Other] 1\n\"Install\"=\"C:\\\\Wrong\"\n\n"
                     "[Software\\\\\\x817e\\x8bafQQ] 1700000000\n#time=1d\n"
                     "\"Install\"=\"C:\\\\Program Files\\\\Tencent\\\\QQ\\\\\"\n");
    auto folder = yunxia::FindQQInstallFolderInWinePrefix(prefix.Path());
    ASSERT_TRUE(folder.has_value());
    // The result goes through the c: link without resolving it, with slashes turned and the
    // trailing backslash gone.
    EXPECT_EQ(*folder, prefix.Path() + "/dosdevices/c:/Program Files/Tencent/QQ");

    prefix.WriteFile("system.reg", "[Software\\\\腾讯QQ] 1\n\"Install\"=\"D:\\\\QQ\"\n");
    EXPECT_FALSE(yunxia::FindQQInstallFolderInWinePrefix(prefix.Path())) << "no D: drive";
    // Install is a number here, not a string, so it gives no folder.
    prefix.WriteFile("system.reg", "[Software\\\\腾讯QQ] 1\n\"Install\"=dword:00000001\n");
    EXPECT_FALSE(yunxia::FindQQInstallFolderInWinePrefix(prefix.Path()));
    CTempFolder empty;
    EXPECT_FALSE(yunxia::FindQQInstallFolderInWinePrefix(empty.Path()));
}

TEST(QQInstall, SettingFirstAndAbsentKeepsThePath)
{
    yunxia::test::CScopedSettings restore;
    CTempFolder prefix;
    g_settings.m_strWinePrefix = prefix.Path();
    g_settings.m_strQQPath.clear();
    // The setting is empty and the prefix has no system.reg, so nothing replaces this value.
    g_strQQPath = "kept";
    yunxia::ReadQQPathFromRegistry();
    EXPECT_EQ(g_strQQPath, "kept");
    g_settings.m_strQQPath = "/opt/qq";
    yunxia::ReadQQPathFromRegistry();
    EXPECT_EQ(g_strQQPath, "/opt/qq");
    yunxia::ResetSessionProfile();
}

TEST(SessionProfile, FileListAndNames)
{
    // Bit 0 selects user.db and bit 1 msg.db, in that order; other bits are ignored, so 7 gives
    // the same list as 3.
    struct Case { std::uint32_t bits; std::list<std::string> files; };
    const Case cases[] = {
        { 0, {} }, { 1, { "user.db" } }, { 2, { "msg.db" } }, { 3, { "user.db", "msg.db" } },
        { 0xFFFFFFFC, {} }, { 7, { "user.db", "msg.db" } },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(yunxia::FileList(c.bits), c.files) << c.bits;
    }
    EXPECT_EQ(yunxia::DataLogName("user.db"), "个人信息");
    EXPECT_EQ(yunxia::DataLogName("msg.db"), "聊天记录");
    EXPECT_EQ(yunxia::DataLogName("x.db"), "x.db");

    g_strQQPath = "";
    // Above the signed 32-bit range: read as signed it is 3000000000 - 4294967296 = -1294967296,
    // which is why the two folder names differ.
    g_uUserQQ = 3000000000u;
    EXPECT_EQ(yunxia::PerNumberFolder(), "/-1294967296");
    EXPECT_EQ(yunxia::PerNumberFolderUnsigned(), "/3000000000");
    yunxia::ResetSessionProfile();
    EXPECT_EQ(g_strPOP3Server, "pop3s://pop.163.com");
    EXPECT_EQ(g_bUpload, 1);
}

} // namespace
