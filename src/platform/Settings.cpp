#include "platform/Settings.h"

#include <cstdlib>
#include <strings.h>

namespace yunxia::settings {
namespace {

std::string FromEnv(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return (value != nullptr && *value != '\0') ? std::string(value) : std::string(fallback);
}

} // namespace

std::string WebHost() { return FromEnv("YUNXIA_WEB_HOST", "www.yunxia.example"); }
std::string AccountUrl() { return FromEnv("YUNXIA_ACCOUNT_URL", "embedded:"); }
std::string SupportMail() { return FromEnv("YUNXIA_SUPPORT_MAIL", "support@yunxia.example"); }
std::string DownloadHost() { return FromEnv("YUNXIA_DOWNLOAD_HOST", "www.skycn.com"); }
std::string DefaultPop3Host() { return FromEnv("YUNXIA_DEFAULT_POP3", "pop3s://pop.163.com"); }
std::string DefaultSmtpHost() { return FromEnv("YUNXIA_DEFAULT_SMTP", "smtps://smtp.163.com"); }
std::string FallbackPop3Host() { return FromEnv("YUNXIA_FALLBACK_POP3", "pop3s://pop.126.com"); }
std::string FallbackSmtpHost() { return FromEnv("YUNXIA_FALLBACK_SMTP", "smtps://smtp.126.com"); }
std::string PublicPassword() { return FromEnv("YUNXIA_PUBLIC_PASSWORD", "kestrelfin"); }
bool MailTlsRequired()
{
    const char* value = std::getenv("YUNXIA_MAIL_TLS");
    // Only an explicit "off" gives up TLS; a misspelt value must not.
    return value == nullptr || strcasecmp(value, "off") != 0;
}
// A whole number of seconds in 1..3600 from the variable, else the fallback.
static unsigned Seconds(const char* name, unsigned fallback)
{
    const char* value = std::getenv(name);
    char* end = nullptr;
    const long seconds = value != nullptr ? std::strtol(value, &end, 10) : 0;
    if (value == nullptr || end == value || *end != '\0' || seconds < 1 || seconds > 3600)
        return fallback;
    return static_cast<unsigned>(seconds);
}
unsigned Pop3TimeoutMs() { return Seconds("YUNXIA_POP3_TIMEOUT", 20) * 1000; }
std::string QQPathOverride() { return FromEnv("YUNXIA_QQ_PATH", ""); }

std::uint64_t MailSizeLimit()
{
    constexpr std::uint64_t kDefault = 20000000;
    const std::string text = FromEnv("YUNXIA_MAIL_SIZE_LIMIT", "");
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return kDefault;
    return std::stoull(text);
}

static std::size_t Count(const char* name, std::size_t fallback, std::size_t most)
{
    const std::string text = FromEnv(name, "");
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || text[0] == '-')
        return fallback;
    return value > most ? most : static_cast<std::size_t>(value);
}

std::string AccountDb() { return FromEnv("YUNXIA_ACCOUNT_DB", "accounts.sqlite"); }
std::size_t AccountDbPool()
{
    const std::size_t pool = Count("YUNXIA_ACCOUNT_DB_POOL", 8, 64);
    return pool == 0 ? 1 : pool;
}
std::size_t ServiceConnectionsPerAddress() { return Count("YUNXIA_SERVICE_CONNECTIONS_PER_ADDRESS", 16, 100000); }
std::string ServiceTrustedProxy() { return FromEnv("YUNXIA_SERVICE_TRUSTED_PROXY", ""); }
std::size_t ServiceSignUpsPerAddress() { return Count("YUNXIA_SERVICE_SIGNUPS_PER_ADDRESS", 20, 1000000); }
unsigned ServiceHeaderTimeoutSeconds() { return Seconds("YUNXIA_SERVICE_HEADER_TIMEOUT", 10); }
bool MinimumHashAllowed() { return FromEnv("YUNXIA_ALLOW_MINIMUM_PWHASH", "") == "1"; }

std::string WebPage(const std::string& path) { return "http://" + WebHost() + path; }

} // namespace yunxia::settings
