// The two text forms of the account record: the login answer the client reads and the
// query it sends with a sign-up or update.
#include "account/AccountClient.h"

#include "account/AccountText.h"
#include "ops/SessionProfile.h"
#include "platform/Decimal.h"
#include "service/AccountProtocol.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace {

// The number at the start of a value as a formatted integer read takes it: blanks, a
// sign, digits; "x" gives 0 and "12ab" gives 12. Wraps like the 32-bit field it fills.
std::uint32_t LeadingNumber(std::string_view text)
{
    return yunxia::ParseDecimal<std::uint32_t>(text, yunxia::EDecimalForm::Leading).value_or(0);
}

// Bytes of the UTF-8 character starting at text[at]: the separator is one character.
std::size_t CharacterLength(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return std::min(length, text.size() - at);
}

struct SUserRecord {
    std::uint32_t qq = 0;
    std::string pwd;
    std::string mail;
    std::string backMailName;
    std::string backMailPwd;
    std::uint32_t dataSelect = 0;
    std::string pop3;
    std::string smtp;
    std::uint32_t introUser = 0;
    std::string state;
};

std::string Decimal(std::uint32_t value) { return yunxia::SignedQQText(value); }

namespace protocol = yunxia::protocol;

} // namespace

bool CAccountClient::ParseUserRecord(const std::string& text)
{
    SUserRecord record;
    struct SField {
        const char* key;
        std::string* text;
        std::uint32_t* number;
    };
    const std::array<SField, 10> fields { {
        { protocol::kKeyQQ, nullptr, &record.qq },
        { protocol::kKeyPassword, &record.pwd, nullptr },
        { protocol::kKeyMail, &record.mail, nullptr },
        { protocol::kKeyBackMailName, &record.backMailName, nullptr },
        { protocol::kKeyBackMailPwd, &record.backMailPwd, nullptr },
        { protocol::kKeyDataSelect, nullptr, &record.dataSelect },
        { protocol::kKeyPop3Server, &record.pop3, nullptr },
        { protocol::kKeySmtpServer, &record.smtp, nullptr },
        { protocol::kKeyIntroUser, nullptr, &record.introUser },
        { protocol::kKeyState, &record.state, nullptr },
    } };

    // Parsed into a record of its own first: a malformed answer leaves the profile as it was.
    std::string_view rest = text;
    for (const SField& field : fields) {
        const std::string_view key = field.key;
        const std::size_t k = rest.find(key);
        const std::size_t b = rest.find(protocol::kFieldEnd);
        if (k == std::string_view::npos || b == std::string_view::npos || k + key.size() >= b)
            return false;
        const std::size_t start = k + key.size() + CharacterLength(rest, k + key.size());
        if (start > b)
            return false;
        const std::string_view value = rest.substr(start, b - start);
        if (field.number != nullptr)
            *field.number = LeadingNumber(value);
        else
            *field.text = std::string(value);
        rest.remove_prefix(b + std::string_view(protocol::kFieldEnd).size());
    }

    g_uUserQQ = record.qq;
    g_strUserPwd = record.pwd;
    g_strUserMail = record.mail;
    g_strBackMailName = record.backMailName;
    g_strBackMailPwd = record.backMailPwd;
    g_dwDataSelect = record.dataSelect;
    // An account that stores no servers (the public one) uses the default mailbox provider's.
    g_strPOP3Server = record.pop3.empty() ? g_settings.m_strDefaultPop3 : record.pop3;
    g_strSMTPServer = record.smtp.empty() ? g_settings.m_strDefaultSmtp : record.smtp;
    g_uIntroUser = record.introUser;
    g_strUserState = record.state;
    return true;
}

std::string CAccountClient::BuildUserQuery()
{
    // The substitutes stay in the profile whatever becomes of the request.
    if (g_strPOP3Server.empty())
        g_strPOP3Server = g_settings.m_strFallbackPop3;
    if (g_strSMTPServer.empty())
        g_strSMTPServer = g_settings.m_strFallbackSmtp;
    if (g_strBackMailPwd.empty())
        g_strBackMailPwd = "ompq";

    std::string query = std::string(protocol::kKeyQQ) + "=" + Decimal(g_uUserQQ);
    auto add = [&query](const char* key, const std::string& value) {
        auto encoded = yunxia::EncodeQueryValue(value);
        if (!encoded)
            return false;
        query += '&';
        query += key;
        query += '=';
        query += *encoded;
        return true;
    };
    const bool ok = add(protocol::kKeyPassword, g_strUserPwd) && add(protocol::kKeyMail, g_strUserMail)
        && add(protocol::kKeyBackMailName, g_strBackMailName);
    if (!ok)
        return std::string();
    query += std::string("&") + protocol::kKeyDataSelect + "=" + Decimal(g_dwDataSelect);
    query += std::string("&") + protocol::kKeyIntroUser + "=" + Decimal(g_uIntroUser);
    if (!add(protocol::kKeyPop3Server, g_strPOP3Server) || !add(protocol::kKeySmtpServer, g_strSMTPServer)
        || !add(protocol::kKeyBackMailPwd, g_strBackMailPwd))
        return std::string();
    return query;
}
