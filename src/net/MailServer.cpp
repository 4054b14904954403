/*
 * Turns the text a user typed for a mail server into host, port, protocol and TLS mode, or into a
 * Chinese error that quotes the field. ParseMailServer trims the text, takes off a scheme if there
 * is one, checks the characters, has ParseHostPort split the rest, then checks brackets and
 * colons. A scheme found in the table replaces the protocol and port the caller asked for.
 * IsImapField runs the same parse and looks only at the resulting protocol. Nothing is kept
 * between calls.
 */
#include "net/MailServer.h"

#include "platform/HostPort.h"

#include <arpa/inet.h>
#include <cctype>
#include <strings.h>

namespace yunxia::net {
namespace {

struct SScheme {
    const char* name;
    EMailProtocol protocol;
    bool implicitTls;
    int port;
};

constexpr SScheme kSchemes[] = {
    { "smtp", EMailProtocol::Smtp, false, 25 },
    { "smtps", EMailProtocol::Smtp, true, 465 },
    { "pop3", EMailProtocol::Pop3, false, 110 },
    { "pop3s", EMailProtocol::Pop3, true, 995 },
    { "imap", EMailProtocol::Imap, false, 143 },
    { "imaps", EMailProtocol::Imap, true, 993 },
};

// The receive-server field takes both of its protocols.
bool FieldTakes(EMailProtocol field, EMailProtocol scheme)
{
    return field == scheme || (field != EMailProtocol::Smtp && scheme != EMailProtocol::Smtp);
}

bool IsHostChar(char c)
{
    // isalnum is undefined for negative values, which a plain char holds for UTF-8 bytes where
    // char is signed.
    unsigned char u = static_cast<unsigned char>(c);
    // Names (also IDN in UTF-8), IPv4 and bracketed IPv6; nothing that ends or joins a URL.
    return u >= 0x80 || std::isalnum(u) || c == '.' || c == '-' || c == '_' || c == ':';
}

} // namespace

const char* MailServerFieldName(EMailProtocol protocol)
{
    return protocol == EMailProtocol::Smtp ? "发信服务器" : "收信服务器";
}

bool IsAddressLiteral(const std::string& host)
{
    // 16 bytes hold an IPv6 address, the larger of the two results.
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

bool IsImapField(std::string_view field)
{
    SMailServer server;
    std::string error;
    return ParseMailServer(field, EMailProtocol::Pop3, "", server, error) && server.protocol == EMailProtocol::Imap;
}

bool ParseMailServer(std::string_view field, EMailProtocol protocol, std::string_view fieldName, SMailServer& server,
    std::string& error, int plainPort)
{
    const std::string name(fieldName);
    auto fail = [&](const std::string& why) {
        error = name + "“" + std::string(field) + "”无效：" + why;
        return false;
    };
    std::string_view rest = field;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
        rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t'))
        rest.remove_suffix(1);

    bool implicitTls = false;
    int defaultPort = plainPort > 0                   ? plainPort
        : protocol == EMailProtocol::Smtp             ? 25
        : protocol == EMailProtocol::Imap             ? 143
                                                      : 110;
    EMailProtocol named = protocol;
    size_t separator = rest.find("://");
    if (separator != std::string_view::npos) {
        std::string_view scheme = rest.substr(0, separator);
        const SScheme* known = nullptr;
        for (const SScheme& candidate : kSchemes) {
            // The lengths must match first, as strncasecmp over "smtp" alone would also accept
            // "smtps". An empty scheme, as in "://host", matches nothing.
            if (scheme.size() == std::char_traits<char>::length(candidate.name) &&
                strncasecmp(scheme.data(), candidate.name, scheme.size()) == 0)
                known = &candidate;
        }
        if (known == nullptr)
            return fail("不认识的协议“" + std::string(scheme) + "”，可用 smtp://、smtps://、pop3://、pop3s://、imap://、imaps://");
        if (!FieldTakes(protocol, known->protocol))
            return fail(protocol == EMailProtocol::Smtp ? "发信服务器须用 smtp:// 或 smtps://"
                                                        : "收信服务器须用 pop3://、pop3s://、imap:// 或 imaps://");
        implicitTls = known->implicitTls;
        named = known->protocol;
        defaultPort = known->port;
        rest.remove_prefix(separator + 3);
        // Just one slash goes, and only after a scheme; "host/" fails the character check below.
        if (!rest.empty() && rest.back() == '/')
            rest.remove_suffix(1); // "smtps://host/" as a browser would write it
    }
    if (rest.empty())
        return fail("没有服务器名称");
    for (char c : rest) {
        if (!IsHostChar(c) && c != '[' && c != ']')
            return fail("含有不允许的字符“" + std::string(1, c) + "”");
    }
    HostPort parsed = ParseHostPort(rest, defaultPort);
    if (parsed.host.empty())
        return fail("没有服务器名称");
    if (!parsed.ok)
        return fail("端口须是 1 到 65535 之间的数");
    if (parsed.host.find_first_of("[]") != std::string::npos)
        return fail("方括号不成对");
    // A name never holds a colon: "host:25:1" is a typing error, not an IPv6 address.
    unsigned char address[16];
    const bool v6 = inet_pton(AF_INET6, parsed.host.c_str(), address) == 1;
    // rest is not empty here, so front() is valid.
    if (rest.front() == '[' && !v6)
        return fail("方括号里须是 IPv6 地址");
    if (!v6 && parsed.host.find(':') != std::string::npos)
        return fail("冒号太多：主机名后只能有一个端口，IPv6 地址须写在方括号里");
    // server is written only after every check, so a failed parse leaves it as it was.
    server.host = parsed.host;
    server.port = parsed.port;
    server.implicitTls = implicitTls;
    server.protocol = named;
    error.clear();
    return true;
}

} // namespace yunxia::net
