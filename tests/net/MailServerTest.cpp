// Server fields: every accepted form, and a clear error naming the field for the rest.
#include "net/MailServer.h"

#include <gtest/gtest.h>

using yunxia::net::EMailProtocol;
using yunxia::net::ParseMailServer;
using yunxia::net::SMailServer;

TEST(MailServer, AcceptedForms)
{
    struct Case {
        const char* field;
        EMailProtocol protocol;
        std::string host;
        int port;
        bool implicitTls;
        // Takes the value of protocol, which must therefore be declared before it; the IMAP rows
        // give their own.
        EMailProtocol named = protocol;
    };
    // Without a port the scheme decides: smtp 25, smtps 465, pop3 110, pop3s 995, imap 143, imaps
    // 993. Implicit TLS follows the scheme and not the number, so port 587 stays false and smtps
    // on 4650 stays true. Scheme case, surrounding blanks and one trailing slash do not matter.
    const Case cases[] = {
        { "smtp.163.com", EMailProtocol::Smtp, "smtp.163.com", 25, false },
        { "smtp.163.com:587", EMailProtocol::Smtp, "smtp.163.com", 587, false },
        { "[2001:db8::1]:2525", EMailProtocol::Smtp, "2001:db8::1", 2525, false },
        { "smtp://127.0.0.1", EMailProtocol::Smtp, "127.0.0.1", 25, false },
        { "smtps://smtp.163.com", EMailProtocol::Smtp, "smtp.163.com", 465, true },
        { "SMTPS://smtp.163.com:4650/", EMailProtocol::Smtp, "smtp.163.com", 4650, true },
        { " pop.163.com ", EMailProtocol::Pop3, "pop.163.com", 110, false },
        { "pop3://[::1]", EMailProtocol::Pop3, "::1", 110, false },
        { "::1", EMailProtocol::Pop3, "::1", 110, false }, // a bare address takes the default port
        { "pop3s://pop.163.com", EMailProtocol::Pop3, "pop.163.com", 995, true },
        { "Pop3S://127.0.0.1:9950", EMailProtocol::Pop3, "127.0.0.1", 9950, true },
        // The receive-server field also names IMAP servers.
        { "imap://imap.163.com", EMailProtocol::Pop3, "imap.163.com", 143, false, EMailProtocol::Imap },
        { "IMAPS://imap.163.com", EMailProtocol::Pop3, "imap.163.com", 993, true, EMailProtocol::Imap },
        { "imaps://[::1]:9930/", EMailProtocol::Pop3, "::1", 9930, true, EMailProtocol::Imap },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        SMailServer server;
        // A successful parse has to clear the old error, which the last check of the loop relies
        // on.
        std::string error = "stale";
        ASSERT_TRUE(ParseMailServer(c.field, c.protocol, "服务器", server, error)) << error;
        EXPECT_EQ(server.host, c.host);
        EXPECT_EQ(server.port, c.port);
        EXPECT_EQ(server.implicitTls, c.implicitTls);
        // A field parsed as POP3 may come back as IMAP, so the caller must go on with
        // server.protocol and not with the protocol it passed in.
        EXPECT_EQ(server.protocol, c.named);
        EXPECT_EQ(error, "");
    }
    SMailServer server;
    std::string error;
    ASSERT_TRUE(ParseMailServer("127.0.0.1", EMailProtocol::Pop3, "服务器", server, error, 2110));
    EXPECT_EQ(server.port, 2110); // the caller's port for a field without one
}

TEST(MailServer, RefusedFormsNameTheField)
{
    struct Case {
        const char* field;
        EMailProtocol protocol;
        // The reason alone; the label and the quoted field are put in front of it when the message
        // is compared.
        std::string why;
    };
    // Colons are accepted bare in "::1" but not in "smtp.163.com:25:1", where a port and an
    // address could not be told apart. Brackets demand an IPv6 address, even around a valid host
    // name. A scheme with nothing behind it gives the same reason as an empty field.
    const Case cases[] = {
        { "", EMailProtocol::Smtp, "没有服务器名称" },
        { "smtps://", EMailProtocol::Smtp, "没有服务器名称" },
        { "pop3s://pop.163.com", EMailProtocol::Smtp, "发信服务器须用 smtp:// 或 smtps://" },
        { "smtp://smtp.163.com", EMailProtocol::Pop3, "收信服务器须用 pop3://、pop3s://、imap:// 或 imaps://" },
        { "imaps://imap.163.com", EMailProtocol::Smtp, "发信服务器须用 smtp:// 或 smtps://" },
        { "ftp://imap.163.com", EMailProtocol::Pop3, "不认识的协议“ftp”，可用 smtp://、smtps://、pop3://、pop3s://、imap://、imaps://" },
        { "smtp.163.com:0", EMailProtocol::Smtp, "端口须是 1 到 65535 之间的数" },
        { "smtp.163.com:65536", EMailProtocol::Smtp, "端口须是 1 到 65535 之间的数" },
        { "smtps://smtp.163.com:x", EMailProtocol::Smtp, "端口须是 1 到 65535 之间的数" },
        { "user@smtp.163.com", EMailProtocol::Smtp, "含有不允许的字符“@”" },
        { "smtps://smtp.163.com/path", EMailProtocol::Smtp, "含有不允许的字符“/”" },
        { "smtp.163.com\r\nRCPT", EMailProtocol::Smtp, "含有不允许的字符“\r”" },
        { "[::1", EMailProtocol::Smtp, "方括号不成对" },
        { "[host]:25", EMailProtocol::Smtp, "方括号里须是 IPv6 地址" },
        { "[smtp.163.com:25]", EMailProtocol::Smtp, "方括号里须是 IPv6 地址" },
        { "smtp.163.com:25:1", EMailProtocol::Smtp, "冒号太多：主机名后只能有一个端口，IPv6 地址须写在方括号里" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        SMailServer server;
        // A marker to show that a refused field leaves the caller's server as it was.
        server.host = "kept";
        std::string error;
        EXPECT_FALSE(ParseMailServer(c.field, c.protocol, "发信服务器", server, error));
        // The label is the caller's own text, so it reads the same in the POP3 rows, and the field
        // is quoted exactly as typed, line breaks included.
        EXPECT_EQ(error, "发信服务器“" + std::string(c.field) + "”无效：" + c.why);
        EXPECT_EQ(server.host, "kept");
    }
}
