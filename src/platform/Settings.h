#pragma once
// The few values an installation may change. Each default lives here once and may be
// overridden by its environment variable; no configuration file is read.
#include <cstddef>
#include <cstdint>
#include <string>

namespace yunxia::settings {

std::string WebHost();          // YUNXIA_WEB_HOST
std::string AccountUrl();       // YUNXIA_ACCOUNT_URL ("embedded:" or http(s)://HOST/cn/tarn/tarn_userdb/)
std::string SupportMail();      // YUNXIA_SUPPORT_MAIL
std::string DownloadHost();     // YUNXIA_DOWNLOAD_HOST
std::string DefaultPop3Host();  // YUNXIA_DEFAULT_POP3
std::string DefaultSmtpHost();  // YUNXIA_DEFAULT_SMTP
std::string FallbackPop3Host(); // YUNXIA_FALLBACK_POP3
std::string FallbackSmtpHost(); // YUNXIA_FALLBACK_SMTP
std::string PublicPassword();   // YUNXIA_PUBLIC_PASSWORD
// YUNXIA_MAIL_TLS: "required" (the default; any value but "off") or "off" (the plain dialogue).
bool MailTlsRequired();
// YUNXIA_POP3_TIMEOUT: seconds of silence a POP3 reply may have (1..3600; default 20).
unsigned Pop3TimeoutMs();
std::string QQPathOverride();   // YUNXIA_QQ_PATH; empty when unset
// YUNXIA_MAIL_SIZE_LIMIT: the largest mail on the wire in bytes (default 20,000,000; 0 = no
// cap); a value that is not a number gives the default.
std::uint64_t MailSizeLimit();

// The account service program (yunxia-account-service).
std::string AccountDb();                  // YUNXIA_ACCOUNT_DB: SQLite path, sqlite:PATH or a libpq URI/string
std::size_t AccountDbPool();              // YUNXIA_ACCOUNT_DB_POOL: PostgreSQL sessions per process
std::size_t ServiceConnectionsPerAddress(); // YUNXIA_SERVICE_CONNECTIONS_PER_ADDRESS; 0 = no limit
std::string ServiceTrustedProxy();        // YUNXIA_SERVICE_TRUSTED_PROXY: peer whose X-Real-IP is believed
std::size_t ServiceSignUpsPerAddress();   // YUNXIA_SERVICE_SIGNUPS_PER_ADDRESS per hour; 0 = no limit
// YUNXIA_SERVICE_HEADER_TIMEOUT: seconds a request's whole head may take (1..3600; default 10).
unsigned ServiceHeaderTimeoutSeconds();
bool MinimumHashAllowed();                // YUNXIA_ALLOW_MINIMUM_PWHASH=1 (tests only)

// "http://" + web host + path, the form of every web link the program opens.
std::string WebPage(const std::string& path);

} // namespace yunxia::settings
