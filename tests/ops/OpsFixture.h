#pragma once
// A fresh profile whose QQ folder is a temporary folder, with the per-number folder made, and
// a runner whose report tells what the test's last run did.
#include "ops/OperationRunner.h"
#include "ops/SessionProfile.h"
#include "platform/FileSystem.h"
#include "tools/ScopedSettings.h"
#include "tools/TempFolder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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

    // What the last run of m_runner reported.
    std::string CopyLog() const { return m_runner.Report().CopyLog(); }
    int Result() const { return m_runner.Result(); }
    std::vector<SFailure> Failures() const { return m_runner.Report().Failures(); }
    std::vector<std::string> DoneFiles() const { return m_runner.Report().DoneFiles(); }

    CScopedSettings m_settings;
    CTempFolder m_qqFolder;
    COperationRunner m_runner; // stopped before the folder goes
};

} // namespace yunxia::test
