#include "cli/CommonOptions.h"

#include "cli/Commands.h"
#include "net/MailServer.h"
#include "ops/SessionProfile.h"
#include "platform/Decimal.h"
#include "platform/FileSystem.h"

namespace yunxia::cli {

std::optional<std::uint32_t> RequiredQQ(const CCommandLine& line, int& code)
{
    auto text = line.Value("qq");
    if (!text) {
        code = UsageError("--qq N is required");
        return std::nullopt;
    }
    auto qq = ParseDecimal<std::uint32_t>(*text);
    if (!qq)
        code = UsageError("--qq needs a QQ number (digits only): " + *text);
    return qq;
}

bool CheckQQPathOption(const CCommandLine& line, int& code)
{
    if (auto path = line.Value("qq-path"); path && !IsFolder(*path)) {
        code = UsageError("--qq-path is not a folder: " + *path);
        return false;
    }
    return true;
}

bool CheckServerOption(const CCommandLine& line, const std::string& option, bool allowEmpty, int& code)
{
    auto value = line.Value(option);
    if (!value || (allowEmpty && value->empty()))
        return true;
    const auto protocol = option == "smtp" ? net::EMailProtocol::Smtp : net::EMailProtocol::Pop3;
    net::SMailServer server;
    std::string error;
    if (net::ParseMailServer(*value, protocol, net::MailServerFieldName(protocol), server, error))
        return true;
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
        code = UsageError("no QQ folder found: pass --qq-path DIR or set YUNXIA_QQ_PATH");
        return false;
    }
    return true;
}

} // namespace yunxia::cli
