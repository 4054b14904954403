/*
 * Checks the options that several subcommands share and settles the QQ folder. A failed check
 * prints its reason through UsageError, stores the exit code in code and returns nullopt or false,
 * so the caller only has to return code; on success code is left alone.
 */
#include "cli/CommonOptions.h"

#include "cli/Commands.h"
#include "net/MailServer.h"
#include "ops/SessionProfile.h"
#include "platform/Decimal.h"
#include "platform/FileSystem.h"
#include "platform/QQInstall.h"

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
    // An option that was not given passes; whether it is required is for the caller to decide.
    if (!value || (allowEmpty && value->empty()))
        return true;
    const auto protocol = option == "smtp" ? net::EMailProtocol::Smtp
        : option == "imap"                 ? net::EMailProtocol::Imap
                                           : net::EMailProtocol::Pop3;
    net::SMailServer server;
    std::string error;
    if (net::ParseMailServer(*value, protocol, net::MailServerFieldName(protocol), server, error)) {
        // Parsing can succeed with a protocol other than the one asked for, so an --imap value
        // must also come out as Imap.
        if (protocol != net::EMailProtocol::Imap || server.protocol == net::EMailProtocol::Imap)
            return true;
        error = "须用 imap://、imaps:// 或不带协议的服务器：" + *value;
    }
    code = UsageError("--" + option + ": " + error);
    return false;
}

bool SettleQQFolder(const CCommandLine& line, int& code)
{
    // The option wins over the registry. Its path is not tested here, so CheckQQPathOption has to
    // run first.
    if (auto path = line.Value("qq-path"))
        g_strQQPath = *path;
    else
        ReadQQPathFromRegistry();
    // An empty path is how a failed lookup shows; the message names the registry file only when
    // there is one.
    if (g_strQQPath.empty()) {
        const std::string registry = WineRegistryFile(g_settings);
        code = UsageError("没有找到QQ文件夹" + (registry.empty() ? std::string() : "（查找的是 " + registry + "）") +
            "：请用 --qq-path DIR 或设置 YUNXIA_QQ_PATH");
        return false;
    }
    return true;
}

} // namespace yunxia::cli
