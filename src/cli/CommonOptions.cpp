#include "cli/CommonOptions.h"

#include "cli/Commands.h"
#include "net/MailServer.h"
#include "ops/MailDate.h"
#include "ops/SessionProfile.h"
#include "platform/Decimal.h"
#include "platform/FileSystem.h"
#include "platform/QQInstall.h"

#include <algorithm>

namespace yunxia::cli {

std::optional<std::uint32_t> RequiredQQ(const CCommandLine& line, int& code)
{
    auto text = line.Value("qq");
    if (!text) {
        code = UsageError("需要 --qq N（QQ号码）");
        return std::nullopt;
    }
    auto qq = ParseDecimal<std::uint32_t>(*text);
    if (!qq)
        code = UsageError("--qq 须是QQ号码（只含数字）：" + *text);
    return qq;
}

bool CheckQQPathOption(const CCommandLine& line, int& code)
{
    if (auto path = line.Value("qq-path"); path && !IsFolder(*path)) {
        code = UsageError("--qq-path 不是文件夹：" + *path);
        return false;
    }
    return true;
}

bool CheckServerOption(const CCommandLine& line, const std::string& option, bool allowEmpty, int& code)
{
    auto value = line.Value(option);
    if (!value || (allowEmpty && value->empty()))
        return true;
    const auto protocol = option == "smtp" ? net::EMailProtocol::Smtp
        : option == "imap"                 ? net::EMailProtocol::Imap
                                           : net::EMailProtocol::Pop3;
    net::SMailServer server;
    std::string error;
    if (net::ParseMailServer(*value, protocol, net::MailServerFieldName(protocol), server, error)) {
        if (protocol != net::EMailProtocol::Imap || server.protocol == net::EMailProtocol::Imap)
            return true;
        error = "须用 imap://、imaps:// 或不带协议的服务器：" + *value;
    }
    code = UsageError("--" + option + ": " + error);
    return false;
}

bool SettleQQFolder(const CCommandLine& line, int& code)
{
    if (auto path = line.Value("qq-path"))
        g_strQQPath = *path;
    else
        ReadQQPathFromRegistry();
    if (g_strQQPath.empty()) {
        const std::string registry = WineRegistryFile(g_settings);
        code = UsageError("没有找到QQ文件夹" + (registry.empty() ? std::string() : "（查找的是 " + registry + "）") +
            "：请用 --qq-path DIR 或设置 YUNXIA_QQ_PATH");
        return false;
    }
    return true;
}

std::optional<SBackupChoice> ReadBackupChoice(const CCommandLine& line, int& code)
{
    code = kExitUsage;
    SBackupChoice choice;
    if (line.Has("snapshot") && line.Has("before")) {
        UsageError("--snapshot 和 --before 不能同时使用");
        return std::nullopt;
    }
    if (auto ids = line.Value("snapshot")) {
        std::size_t start = 0;
        while (start <= ids->size()) {
            const std::size_t comma = std::min(ids->find(',', start), ids->size());
            const std::string id = ids->substr(start, comma - start);
            const bool hex = id.size() == 8 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
            if (!hex) {
                UsageError("--snapshot 须是 snapshots 列出的编号（8 位十六进制）：" + *ids);
                return std::nullopt;
            }
            choice.m_ids.push_back(id);
            start = comma + 1;
        }
    }
    if (auto before = line.Value("before")) {
        choice.m_before = ParseLocalDateTime(*before);
        if (!choice.m_before) {
            UsageError("--before 须是 YYYY-MM-DD 或 'YYYY-MM-DD HH:MM'：" + *before);
            return std::nullopt;
        }
    }
    return choice;
}

} // namespace yunxia::cli
