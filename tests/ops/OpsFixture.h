#pragma once
// A fresh profile whose QQ folder is a temporary folder, with the per-number folder made.
#include "ops/SessionProfile.h"
#include "platform/FileSystem.h"
#include "tools/ScopedSettings.h"
#include "tools/TempFolder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace yunxia::test {

class COpsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetSessionProfile();
        g_settings.m_bBackupIncremental = false; // the dialogues here are whole mails
        g_strQQPath = m_qqFolder.Path();
        g_uUserQQ = 123456;
        ASSERT_TRUE(MakeFolderForTest(PerNumberFolder()));
    }
    void TearDown() override { ResetSessionProfile(); }

    static bool MakeFolderForTest(const std::string& path) { return MakeFolder(path) || IsFolder(path); }
    std::string DataPath(const std::string& name) const { return PerNumberFolder() + "/" + name; }

    CScopedSettings m_settings;
    CTempFolder m_qqFolder;
};

} // namespace yunxia::test
