// Server fields as typed into the wizard, given to the CLI or stored with an account: any text,
// for both fields (the receive field takes POP3 and IMAP). Byte 0 picks the field (bit 0) and
// whether the caller gives a port for a field without one (bit 1); the rest is the field. What is accepted must be a usable server
// that reads back the same when written out again; what is refused must say so by name.
#include "net/MailServer.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <strings.h>

namespace {

using yunxia::net::EMailProtocol;
using yunxia::net::ParseMailServer;
using yunxia::net::SMailServer;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

bool HasScheme(std::string_view field, std::string_view scheme)
{
    const std::size_t start = field.find_first_not_of(" \t");
    if (start == std::string_view::npos || field.size() - start < scheme.size())
        return false;
    return strncasecmp(field.data() + start, scheme.data(), scheme.size()) == 0;
}

// The server written out again, with its port (and its scheme when it is an IMAP one).
std::string Written(const SMailServer& server, EMailProtocol protocol)
{
    std::string text;
    if (server.protocol == EMailProtocol::Imap)
        text = server.implicitTls ? "imaps://" : "imap://";
    else if (server.implicitTls)
        text = protocol == EMailProtocol::Smtp ? "smtps://" : "pop3s://";
    if (server.host.find(':') != std::string::npos)
        text += "[" + server.host + "]";
    else
        text += server.host;
    return text + ":" + std::to_string(server.port);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const EMailProtocol protocol = data[0] & 1 ? EMailProtocol::Pop3 : EMailProtocol::Smtp;
    const EMailProtocol other = data[0] & 1 ? EMailProtocol::Smtp : EMailProtocol::Pop3;
    const int plainPort = data[0] & 2 ? 2525 : 0;
    const std::string_view field(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string name = "服务器";

    SMailServer server;
    server.host = "untouched";
    std::string error = "stale";
    if (!ParseMailServer(field, protocol, name, server, error, plainPort)) {
        Check(error.starts_with(name + "“") && error.size() > name.size() + field.size());
        Check(server.host == "untouched" && server.port == 0);
        return 0;
    }
    Check(error.empty());
    Check(server.port >= 1 && server.port <= 65535);
    Check(!server.host.empty() && server.host.size() <= field.size());
    // Nothing that could end a protocol line, join a URL or hide a second server.
    Check(server.host.find_first_of(std::string_view("\r\n\0 \t/@[]", 10)) == std::string::npos);
    // A colon only in an address: "host:25:1" is no host.
    unsigned char address[16];
    Check(server.host.find(':') == std::string::npos || inet_pton(AF_INET6, server.host.c_str(), address) == 1);
    const bool tls = HasScheme(field, protocol == EMailProtocol::Smtp ? "smtps://" : "pop3s://") ||
        (protocol == EMailProtocol::Pop3 && HasScheme(field, "imaps://"));
    Check(server.implicitTls == tls);
    Check(server.protocol == ((HasScheme(field, "imap://") || HasScheme(field, "imaps://")) ? EMailProtocol::Imap : protocol));

    SMailServer again;
    Check(ParseMailServer(Written(server, protocol), protocol, name, again, error));
    Check(again.host == server.host && again.port == server.port && again.implicitTls == server.implicitTls &&
        again.protocol == server.protocol);

    // A field with a scheme belongs to one protocol; a bare one names the same server for both.
    const bool schemed = field.find("://") != std::string_view::npos;
    SMailServer otherServer;
    Check(ParseMailServer(field, other, name, otherServer, error, plainPort) == !schemed);
    Check(schemed || otherServer.host == server.host);
    return 0;
}
