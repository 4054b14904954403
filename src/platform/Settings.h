#pragma once
// The values an installation may change: one table (SettingsTable.inc) of every setting with
// its default, accepted forms and help line. The programs' main() reads it once from the
// environment and passes the value down; nothing else reads the environment for a setting,
// and a malformed value is an error, never a silent default. No configuration file is read.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace yunxia {

// "embedded:" or an http:// or https:// URL: the account-service addresses the client speaks to.
bool IsAccountUrl(std::string_view text);

} // namespace yunxia

namespace yunxia::settings {

// Which programs read a setting.
inline constexpr unsigned kClient = 1u << 0;  // yunxia, yunxia-cli
inline constexpr unsigned kService = 1u << 1; // yunxia-account-service
inline constexpr unsigned kBoth = kClient | kService;

// The kinds of value: each reads a text (nullopt when malformed) and names its forms.
struct SText {
    using Value = std::string;
    const char* placeholder;
    bool (*check)(std::string_view text); // nullptr: any text
    constexpr explicit SText(const char* shown, bool (*accepts)(std::string_view) = nullptr)
        : placeholder(shown), check(accepts)
    {
    }
    std::optional<Value> Read(std::string_view text) const;
    std::string Forms() const { return placeholder; }
};

struct SCount {
    using Value = std::uint64_t;
    std::uint64_t least;
    std::uint64_t most;
    constexpr SCount(std::uint64_t low, std::uint64_t high) : least(low), most(high) {}
    std::optional<Value> Read(std::string_view text) const;
    std::string Forms() const;
};

struct SSwitch {
    using Value = bool;
    const char* on;
    const char* off;
    constexpr SSwitch(const char* onText, const char* offText) : on(onText), off(offText) {}
    std::optional<Value> Read(std::string_view text) const;
    std::string Forms() const { return std::string(on) + " | " + off; }
};

} // namespace yunxia::settings

namespace yunxia {

struct SSettings {
    // The defaults of the table (nothing read from the environment).
    SSettings();

#define YUNXIA_SETTING(member, kind, variable, fallback, programs, help) decltype(settings::kind)::Value member {};
#include "platform/SettingsTable.inc"
#undef YUNXIA_SETTING

    // Folders named by the system's own variables, read with the settings.
    std::string m_strDataHome;   // $XDG_DATA_HOME, else $HOME/.local/share; empty when no home is known
    std::string m_strCacheHome;  // $XDG_CACHE_HOME, else $HOME/.cache; empty when no home is known
    std::string m_strWinePrefix; // $WINEPREFIX, else $HOME/.wine; empty when no home is known
};

namespace settings {

// One row of the table, as the help texts and the checks see it.
struct SRow {
    const char* variable;
    const char* fallback; // the default as text ("" = none)
    unsigned programs;
    const char* help;
    std::string forms;
    // Sets the member from text; false when text is not one of the forms.
    bool (*read)(std::string_view text, SSettings& into);
};

std::span<const SRow> Rows();

// An environment: the value of a variable, or nullptr when it is unset.
using Lookup = std::function<const char*(const char* variable)>;

// The rows of `programs` from lookup (unset or empty: the default), the rest at their defaults,
// and the system folders. nullopt with error set ("malformed setting YUNXIA_MAIL_TLS=requried
// (accepted: required | off)") at the first malformed value.
std::optional<SSettings> Read(const Lookup& lookup, unsigned programs, std::string& error);
// Read over the process environment: for the programs' main() only.
std::optional<SSettings> ReadFromEnvironment(unsigned programs, std::string& error);

// The help lines of the rows of `programs`: "  VARIABLE  help" and "  FORMS (default: D)".
std::string HelpText(unsigned programs);

// "http://" + web host + path, the form of every web link the program opens.
std::string WebPage(const SSettings& settings, const std::string& path);

} // namespace settings
} // namespace yunxia
