/*
 * Finds the QQ folder, either straight from the settings or by scanning the text of a Wine
 * prefix's system.reg. The scan walks the file line by line, remembers whether it is inside the
 * wanted key, and takes the first install value there. That value is unescaped to UTF-8 and then
 * mapped from a Windows path to one below the prefix. Nothing is cached, so each Wine lookup reads
 * the file again.
 */
#include "platform/QQInstall.h"

#include "platform/FileSystem.h"
#include "platform/Settings.h"

#include <cctype>
#include <fstream>

namespace yunxia {
namespace {

// Three bytes are the longest form needed, because Unescape passes at most four hex digits. For
// example 0x817E becomes E8 85 BE.
void AppendUtf8(std::string& out, unsigned long cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Wine writes "\\" and "\"" escapes and non-ASCII characters either as UTF-8 or as \xHHHH.
std::string Unescape(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        char next = text[++i];
        if (next == 'x') {
            unsigned long cp = 0;
            size_t digits = 0;
            // Stops after four digits, so in \x817e1 the final 1 stays ordinary text.
            while (digits < 4 && i + 1 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
                cp = cp * 16 + std::stoul(std::string(1, text[++i]), nullptr, 16);
                ++digits;
            }
            AppendUtf8(out, cp);
        } else {
            out += next;
        }
    }
    return out;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::optional<std::string> MapWindowsPath(const std::string& prefix, const std::string& windowsPath)
{
    if (windowsPath.size() < 2 || windowsPath[1] != ':')
        return std::nullopt;
    std::string drive = Lower(windowsPath.substr(0, 2));
    std::string root = JoinPath(prefix, "dosdevices/" + drive);
    if (!IsFolder(root)) {
        if (drive != "c:")
            return std::nullopt;
        root = JoinPath(prefix, "drive_c");
    }
    std::string rest = windowsPath.substr(2);
    for (char& c : rest)
        if (c == '\\')
            c = '/';
    while (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    return root + rest;
}

} // namespace

std::optional<std::string> FindQQInstallFolderInWinePrefix(const std::string& prefix)
{
    std::ifstream reg(JoinPath(prefix, "system.reg"), std::ios::binary);
    if (!reg)
        return std::nullopt;
    const std::string wantedKey = Lower("Software\\腾讯QQ");
    bool inKey = false;
    std::string line;
    while (std::getline(reg, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[') {
            size_t close = line.find(']');
            // Only the text between the brackets counts, so whatever follows the closing one is
            // ignored. Both sides are lowercased because registry key names are case-insensitive.
            inKey = close != std::string::npos && Lower(Unescape(line.substr(1, close - 1))) == wantedKey;
            continue;
        }
        if (!inKey)
            continue;
        const std::string name = "\"install\"=";
        if (Lower(line.substr(0, name.size())) != name)
            continue;
        std::string value = line.substr(name.size());
        if (value.size() < 2 || value.front() != '"' || value.back() != '"')
            return std::nullopt; // not a string value
        // The outer quotes are cut off before unescaping, while escaped quotes inside can still be
        // told apart from them.
        return MapWindowsPath(prefix, Unescape(value.substr(1, value.size() - 2)));
    }
    return std::nullopt;
}

std::string WineRegistryFile(const SSettings& settings)
{
    return settings.m_strWinePrefix.empty() ? std::string() : JoinPath(settings.m_strWinePrefix, "system.reg");
}

std::optional<std::string> FindQQInstallFolder(const SSettings& settings)
{
    // A folder from the settings wins and is returned unchecked, without touching the registry.
    if (!settings.m_strQQPath.empty())
        return settings.m_strQQPath;
    if (settings.m_strWinePrefix.empty())
        return std::nullopt;
    return FindQQInstallFolderInWinePrefix(settings.m_strWinePrefix);
}

} // namespace yunxia
