/*
 * Turns the settings table into code and reads values through it. Rows expands each table entry
 * into an SRow whose read function parses a text and stores it in the matching SSettings member.
 * The SSettings constructor runs every row on its default text; Read then builds such an object,
 * overrides it from the lookup for the chosen programs, and adds the system folders. HelpText
 * prints the same rows, so the help and the checks share one source.
 */
#include "platform/Settings.h"

#include "platform/Decimal.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace yunxia {

bool IsAccountUrl(std::string_view text)
{
    return text == "embedded:" || text.starts_with("http://") || text.starts_with("https://");
}

namespace settings {

std::optional<std::string> SText::Read(std::string_view text) const
{
    if (check != nullptr && !check(text))
        return std::nullopt;
    return std::string(text);
}

std::optional<std::uint64_t> SCount::Read(std::string_view text) const
{
    const auto value = ParseDecimal<std::uint64_t>(text);
    if (!value || *value < least || *value > most)
        return std::nullopt;
    return value;
}

// A range of 1 to 8 reads "1..8"; with the largest 64-bit value as upper limit it reads "1 or
// more", since that limit excludes nothing.
std::string SCount::Forms() const
{
    if (most == UINT64_MAX)
        return std::to_string(least) + " or more";
    return std::to_string(least) + ".." + std::to_string(most);
}

std::optional<bool> SSwitch::Read(std::string_view text) const
{
    if (text == on)
        return true;
    if (text == off)
        return false;
    return std::nullopt;
}

std::span<const SRow> Rows()
{
// The lambda captures nothing, so it converts to the plain function pointer in SRow. It assigns
// the member only after a successful parse, so a malformed text leaves the earlier value alone.
#define YUNXIA_SETTING(member, kind, variable, fallback, programs, help)                                  \
    SRow { variable, fallback, programs, help, kind.Forms(), [](std::string_view text, SSettings& into) { \
              auto value = kind.Read(text);                                                                \
              if (value)                                                                                   \
                  into.member = std::move(*value);                                                         \
              return value.has_value();                                                                    \
          } },
    // Built on the first call and kept for the life of the process, so the returned span stays
    // valid. The initialization of a local static is thread-safe.
    static const std::vector<SRow> rows {
#include "platform/SettingsTable.inc"
    };
#undef YUNXIA_SETTING
    return rows;
}

namespace {

// The system folders: the data and cache homes by the XDG rule, the Wine prefix by Wine's.
void ReadFolders(const Lookup& lookup, SSettings& settings)
{
    std::string home;
    // A HOME that is unset or not absolute is passed over in favour of the password database. If
    // that has no absolute folder either, home stays empty and the data and cache folders are set
    // only by their own variables.
    if (const char* value = lookup("HOME"); value != nullptr && value[0] == '/') {
        home = value;
    } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/') {
        home = pw->pw_dir;
    }
    // The XDG rule says relative paths must be ignored, hence the test for a leading slash.
    if (const char* xdg = lookup("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
        settings.m_strDataHome = xdg;
    else if (!home.empty())
        settings.m_strDataHome = home + "/.local/share";
    if (const char* xdg = lookup("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/')
        settings.m_strCacheHome = xdg;
    else if (!home.empty())
        settings.m_strCacheHome = home + "/.cache";
    // Unlike the two folders above, the prefix may be relative, and its fallback uses HOME as
    // given without asking the password database.
    if (const char* wine = lookup("WINEPREFIX"); wine != nullptr && wine[0] != '\0')
        settings.m_strWinePrefix = wine;
    else if (const char* value = lookup("HOME"); value != nullptr && value[0] != '\0')
        settings.m_strWinePrefix = std::string(value) + "/.wine";
}

const char* FromEnvironment(const char* variable) { return std::getenv(variable); }

} // namespace

std::optional<SSettings> Read(const Lookup& lookup, unsigned programs, std::string& error)
{
    SSettings settings;
    for (const SRow& row : Rows()) {
        // programs is a bit mask: a row marked for both programs passes for either one, and a
        // skipped row is not even checked for malformed text.
        if ((row.programs & programs) == 0)
            continue;
        const char* value = lookup(row.variable);
        if (value == nullptr || value[0] == '\0')
            continue;
        if (!row.read(value, settings)) {
            // The message repeats the rejected value and the accepted forms, so the user can
            // correct it without opening the help.
            error = std::string("malformed setting ") + row.variable + "=" + value + " (accepted: " + row.forms + ")";
            return std::nullopt;
        }
    }
    ReadFolders(lookup, settings);
    return settings;
}

std::optional<SSettings> ReadFromEnvironment(unsigned programs, std::string& error)
{
    return Read(FromEnvironment, programs, error);
}

std::string HelpText(unsigned programs)
{
    constexpr std::size_t kColumn = 28;
    std::string text;
    for (const SRow& row : Rows()) {
        if ((row.programs & programs) == 0)
            continue;
        const std::string name = std::string("  ") + row.variable;
        text += name;
        // The help starts at column 28 with at least two spaces before it. A 20-character variable
        // makes a name of 22 and gets 6 spaces; one longer than 24 characters pushes its help to
        // the next line.
        if (name.size() + 2 > kColumn)
            text += "\n" + std::string(kColumn, ' ');
        else
            text += std::string(kColumn - name.size(), ' ');
        text += std::string(row.help) + "\n" + std::string(kColumn, ' ') + row.forms;
        text += row.fallback[0] != '\0' ? std::string(" (default: ") + row.fallback + ")\n" : std::string("\n");
    }
    return text;
}

std::string WebPage(const SSettings& settings, const std::string& path) { return "http://" + settings.m_strWebHost + path; }

} // namespace settings

SSettings::SSettings()
{
    // The result of read is ignored here: a default that its own kind rejects leaves the member
    // value-initialized.
    for (const settings::SRow& row : settings::Rows())
        row.read(row.fallback, *this);
}

} // namespace yunxia
