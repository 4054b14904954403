#pragma once
// What a server field names: HOST, HOST:PORT, [v6addr]:PORT, or smtp://, smtps://, pop3://,
// pop3s://, imap://, imaps:// followed by one of those. The "s" schemes speak TLS from the
// first byte. The receive-server field takes the POP3 and the IMAP forms.
#include <string>
#include <string_view>

namespace yunxia::net {

enum class EMailProtocol { Smtp, Pop3, Imap };

struct SMailServer {
    std::string host;
    int port = 0;
    bool implicitTls = false; // smtps://, pop3s:// or imaps://
    EMailProtocol protocol = EMailProtocol::Smtp; // the scheme's, else the one asked for
};

// What the user calls the field of a protocol's server, as the errors name it: "发信服务器"
// (SMTP), "收信服务器" (POP3 and IMAP).
const char* MailServerFieldName(EMailProtocol protocol);

// Parses a server field. Without a port the scheme's port is used (25, 465, 110, 995, 143,
// 993), or plainPort for a field without a scheme (0: the protocol's own). Asked for POP3, the
// IMAP schemes are taken too (server.protocol says which came). False with error (Chinese,
// naming fieldName) for a scheme of another field or an unknown one, a bad port, an empty
// host, or anything else after the host and port.
bool ParseMailServer(std::string_view field, EMailProtocol protocol, std::string_view fieldName, SMailServer& server,
    std::string& error, int plainPort = 0);

// True when a receive-server field names an IMAP server (imap:// or imaps://).
bool IsImapField(std::string_view field);

// True when host is an IPv4 or IPv6 address literal (no SNI, certificate checked by address).
bool IsAddressLiteral(const std::string& host);

} // namespace yunxia::net
