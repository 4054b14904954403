/*
 * Deletes the local files of the current number after a confirmation, and works out the client's
 * paths for finding and opening it.
 */
#include "ops/QQTools.h"

#include "ops/SessionProfile.h"
#include "platform/FileSystem.h"
#include "platform/Prompter.h"
#include "platform/ShellOpen.h"

namespace yunxia {

bool ClearQQRecords()
{
    const std::string question = "您真的要删除" + SignedQQText(g_uUserQQ) + "在本机的所有QQ信息吗？";
    if (CurrentPrompter().Ask(question, PromptButtons::YesNo, PromptIcon::Question) != PromptAnswer::Yes)
        return false;

    // This tool names the folder with the unsigned number, unlike the operations.
    const std::string folder = PerNumberFolderUnsigned();
    bool ok = true;
    // RemoveFile stands before && so that every file is tried even after one has failed. An empty
    // list leaves ok true and counts as success.
    for (const std::string& name : ListFiles(folder))
        ok = RemoveFile(JoinPath(folder, name)) && ok;

    Tell(ok ? "已经成功删除。" : "还有文件不能删除！", PromptIcon::None);
    return ok;
}

std::string QQFolderFromExecutable(const std::string& chosenFile) { return ParentFolder(chosenFile); }

std::string QQExecutablePath() { return g_strQQPath + "/qq2000b.exe"; }

void StartQQ() { ShellOpen(QQExecutablePath()); }

} // namespace yunxia
