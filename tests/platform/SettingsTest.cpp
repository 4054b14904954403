/*
 * Checks how settings are read from environment variables, and that the help text and the README
 * agree with the table of settings. ReadFrom puts a map in place of the process environment, so
 * each test states its own variables. The program bits choose which rows are read and checked. A
 * good read gives an SSettings, while a malformed value gives none and fills the error text. The
 * last two tests walk settings::Rows(), so a row added there must also appear in the help of its
 * programs and in the README.
 */
#include "platform/Settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace yunxia {
namespace {

using Environment = std::map<std::string, std::string>;

// The lookup returns null for a missing name, and otherwise a pointer into the map's own string.
// Many callers pass a temporary map that is gone when their statement ends, so the settings read
// must not depend on those pointers afterwards.
std::optional<SSettings> ReadFrom(const Environment& environment, unsigned programs, std::string& error)
{
    return settings::Read(
        [&environment](const char* name) {
            const auto found = environment.find(name);
            return found == environment.end() ? nullptr : found->second.c_str();
        },
        programs, error);
}

TEST(Settings, UnsetAndEmptyGiveTheDefaults)
{
    // The second environment sets two variables to empty strings, which must count as unset and
    // not as malformed.
    for (const Environment& environment : { Environment {}, Environment { { "YUNXIA_MAIL_TLS", "" }, { "YUNXIA_POP3_TIMEOUT", "" } } }) {
        std::string error;
        const auto read = ReadFrom(environment, settings::kBoth, error);
        ASSERT_TRUE(read) << error;
        EXPECT_TRUE(read->m_bMailTlsRequired);
        EXPECT_EQ(read->m_uPop3TimeoutSeconds, 20u);
        EXPECT_EQ(read->m_uMailSizeLimit, 20000000u);
        EXPECT_EQ(read->m_strAccountUrl, "embedded:");
        EXPECT_EQ(read->m_strDefaultPop3, "pop3s://pop.163.com");
        EXPECT_EQ(read->m_uAccountDbPool, 8u);
        EXPECT_FALSE(read->m_bMinimumHashAllowed);
    }
    // A value made without any environment holds the same defaults.
    EXPECT_EQ(SSettings().m_strPublicPassword, "kestrelfin");
    EXPECT_EQ(SSettings().m_uConnectionsPerAddress, 16u);
}

// Several values sit on the edge of their range: 3600 and 64 are the highest accepted, and 0 is
// the lowest mail size limit.
TEST(Settings, WellFormedValuesAreTaken)
{
    std::string error;
    const auto read = ReadFrom({ { "YUNXIA_MAIL_TLS", "off" }, { "YUNXIA_POP3_TIMEOUT", "3600" },
                                   { "YUNXIA_MAIL_SIZE_LIMIT", "0" }, { "YUNXIA_QQ_PATH", "/opt/qq" },
                                   { "YUNXIA_ACCOUNT_DB_POOL", "64" }, { "YUNXIA_ACCOUNT_URL", "http://127.0.0.1:8080/cn/tarn/tarn_userdb/" }, { "YUNXIA_ALLOW_MINIMUM_PWHASH", "1" } },
        settings::kBoth, error);
    ASSERT_TRUE(read) << error;
    EXPECT_FALSE(read->m_bMailTlsRequired);
    EXPECT_EQ(read->m_uPop3TimeoutSeconds, 3600u);
    EXPECT_EQ(read->m_uMailSizeLimit, 0u);
    EXPECT_EQ(read->m_strQQPath, "/opt/qq");
    EXPECT_EQ(read->m_uAccountDbPool, 64u);
    EXPECT_EQ(read->m_strAccountUrl, "http://127.0.0.1:8080/cn/tarn/tarn_userdb/");
    EXPECT_TRUE(read->m_bMinimumHashAllowed);
}

// The message repeats the value exactly as given, even the leading space of " 20". Words are
// matched by case, so "OFF" is refused where "off" is taken, and 0 and 3601 fall just outside
// 1..3600.
TEST(Settings, AMalformedValueIsAnErrorNamingTheVariableAndItsForms)
{
    const struct {
        const char* variable;
        const char* value;
        const char* error;
    } cases[] = {
        { "YUNXIA_MAIL_SIZE_LIMIT", "20MB", "malformed setting YUNXIA_MAIL_SIZE_LIMIT=20MB (accepted: 0 or more)" },
        { "YUNXIA_MAIL_SIZE_LIMIT", "99999999999999999999", "malformed setting YUNXIA_MAIL_SIZE_LIMIT=99999999999999999999 (accepted: 0 or more)" },
        { "YUNXIA_MAIL_TLS", "requried", "malformed setting YUNXIA_MAIL_TLS=requried (accepted: required | off)" },
        { "YUNXIA_MAIL_TLS", "OFF", "malformed setting YUNXIA_MAIL_TLS=OFF (accepted: required | off)" },
        { "YUNXIA_POP3_TIMEOUT", "-3", "malformed setting YUNXIA_POP3_TIMEOUT=-3 (accepted: 1..3600)" },
        { "YUNXIA_POP3_TIMEOUT", "0", "malformed setting YUNXIA_POP3_TIMEOUT=0 (accepted: 1..3600)" },
        { "YUNXIA_POP3_TIMEOUT", "3601", "malformed setting YUNXIA_POP3_TIMEOUT=3601 (accepted: 1..3600)" },
        { "YUNXIA_POP3_TIMEOUT", " 20", "malformed setting YUNXIA_POP3_TIMEOUT= 20 (accepted: 1..3600)" },
        { "YUNXIA_ACCOUNT_DB_POOL", "0", "malformed setting YUNXIA_ACCOUNT_DB_POOL=0 (accepted: 1..64)" },
        { "YUNXIA_ACCOUNT_URL", "embeded:", "malformed setting YUNXIA_ACCOUNT_URL=embeded: (accepted: embedded: | https://HOST/cn/tarn/tarn_userdb/)" },
        { "YUNXIA_ALLOW_MINIMUM_PWHASH", "yes", "malformed setting YUNXIA_ALLOW_MINIMUM_PWHASH=yes (accepted: 1 | 0)" },
    };
    for (const auto& c : cases) {
        // Fresh for each case, so a message left by the case before cannot satisfy the comparison.
        std::string error;
        EXPECT_FALSE(ReadFrom({ { c.variable, c.value } }, settings::kBoth, error)) << c.value;
        EXPECT_EQ(error, c.error);
    }
}

TEST(Settings, EachProgramChecksOnlyTheSettingsItReads)
{
    std::string error;
    const auto client = ReadFrom({ { "YUNXIA_ACCOUNT_DB_POOL", "many" } }, settings::kClient, error);
    ASSERT_TRUE(client) << error;
    // The client does not read this variable, so "many" is passed over and the default stays.
    EXPECT_EQ(client->m_uAccountDbPool, 8u);
    EXPECT_TRUE(ReadFrom({ { "YUNXIA_MAIL_TLS", "maybe" } }, settings::kService, error)) << error;
    // The "maybe" that the service passed over above fails the client, which does read this
    // variable.
    EXPECT_FALSE(ReadFrom({ { "YUNXIA_PUBLIC_PASSWORD", "" }, { "YUNXIA_MAIL_TLS", "maybe" } }, settings::kClient, error));
}

// Without variables of their own, the three folders are derived from HOME; a variable of their own
// replaces the whole path, with nothing appended.
TEST(Settings, SystemFoldersFollowTheirOwnVariables)
{
    std::string error;
    auto read = ReadFrom({ { "HOME", "/home/u" } }, settings::kClient, error);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->m_strDataHome, "/home/u/.local/share");
    EXPECT_EQ(read->m_strCacheHome, "/home/u/.cache");
    EXPECT_EQ(read->m_strWinePrefix, "/home/u/.wine");
    read = ReadFrom({ { "HOME", "/home/u" }, { "XDG_DATA_HOME", "/data" }, { "XDG_CACHE_HOME", "/cache" }, { "WINEPREFIX", "/wine" } },
                    settings::kClient, error);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->m_strDataHome, "/data");
    EXPECT_EQ(read->m_strCacheHome, "/cache");
    EXPECT_EQ(read->m_strWinePrefix, "/wine");
    // A relative XDG_DATA_HOME or XDG_CACHE_HOME is ignored, as the XDG rule says.
    read = ReadFrom({ { "HOME", "/home/u" }, { "XDG_DATA_HOME", "data" }, { "XDG_CACHE_HOME", "cache" } }, settings::kClient, error);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->m_strDataHome, "/home/u/.local/share");
    EXPECT_EQ(read->m_strCacheHome, "/home/u/.cache");
}

TEST(Settings, TheHelpOfAProgramListsEveryRowItReadsAndNoOther)
{
    for (const unsigned program : { settings::kClient, settings::kService }) {
        const std::string help = settings::HelpText(program);
        for (const settings::SRow& row : settings::Rows()) {
            // The two spaces before the name and the space or line break after it keep a name from
            // matching inside a longer one that starts the same way.
            const bool listed = help.find(std::string("  ") + row.variable + " ") != std::string::npos
                || help.find(std::string("  ") + row.variable + "\n") != std::string::npos;
            // Compares both ways: a row the program reads must be listed, and a row it does not
            // read must be absent.
            EXPECT_EQ(listed, (row.programs & program) != 0) << row.variable << " in the help of " << program;
            if (listed) {
                EXPECT_NE(help.find(row.help), std::string::npos) << row.variable;
                EXPECT_NE(help.find(row.forms), std::string::npos) << row.variable;
            }
        }
    }
}

// The README's settings table: one line per setting (or group of settings) with its
// variables, accepted forms and defaults in backticks.
TEST(Settings, TheReadmeTableHasEveryRowAndNothingElse)
{
    // The macro is a string literal that the compiler joins with the file name, so the test needs
    // the source tree at that path when it runs.
    std::ifstream file(YUNXIA_SOURCE_DIR "/README.md");
    ASSERT_TRUE(file);
    std::stringstream text;
    text << file.rdbuf();
    const std::string readme = text.str();
    const std::size_t section = readme.find("\n## Settings\n");
    ASSERT_NE(section, std::string::npos);
    // Starting one past the section's own position skips its heading. If no other heading follows,
    // end is npos and substr simply runs to the end of the file.
    const std::size_t end = readme.find("\n## ", section + 1);
    std::istringstream lines(readme.substr(section, end - section));

    // Maps each variable to its whole table line; variables that share a line all point to the
    // same text.
    std::map<std::string, std::string> lineOf;
    std::string line;
    while (std::getline(lines, line)) {
        // Passes over the table's heading and separator lines, since only lines whose first cell
        // opens with a backtick describe settings.
        if (!line.starts_with("| `"))
            continue;
        // Every `YUNXIA_...` in backticks names a variable of the line.
        for (std::size_t at = line.find("`YUNXIA_"); at != std::string::npos; at = line.find("`YUNXIA_", at + 1)) {
            // at is the opening backtick, so the name is what lies between it and the next one.
            const std::size_t close = line.find('`', at + 1);
            if (close != std::string::npos)
                lineOf[line.substr(at + 1, close - at - 1)] = line;
        }
    }
    std::set<std::string> rows;
    for (const settings::SRow& row : settings::Rows()) {
        rows.insert(row.variable);
        const auto found = lineOf.find(row.variable);
        // Has to stop the test here, because found is dereferenced below.
        ASSERT_NE(found, lineOf.end()) << row.variable << " has no line in the README's settings table";
        std::string forms = row.forms;
        // "required | off" becomes "required \| off". The insertion moves the bar to bar + 1, so
        // the search goes on from bar + 2; starting any earlier would find the same bar again
        // without end.
        for (std::size_t bar = forms.find('|'); bar != std::string::npos; bar = forms.find('|', bar + 2))
            forms.insert(bar, "\\"); // a table cell escapes its bars
        EXPECT_NE(found->second.find(forms), std::string::npos) << row.variable << ": " << row.forms;
        // A row with an empty fallback has no default to look for; any other must stand alone
        // between backticks on the line.
        if (row.fallback[0] != '\0') {
            EXPECT_NE(found->second.find(std::string("`") + row.fallback + "`"), std::string::npos) << row.variable;
        }
    }
    // The other direction: a variable that was renamed or dropped from the rows but still stands
    // in the README fails here.
    for (const auto& [name, text] : lineOf)
        EXPECT_TRUE(rows.count(name)) << name << " is in the README's table but not a setting";
}

} // namespace
} // namespace yunxia
