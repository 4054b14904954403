/*
 * Turns a subcommand's arguments into a map from option name to value, accepting only names the
 * command knows. Parse fills the map that Value reads; ParseSelection stands apart and turns one
 * such value into bits.
 */
#include "cli/CommandLine.h"

namespace yunxia::cli {

// On false the options before the bad one are still in the map, so callers return without using
// it.
bool CCommandLine::Parse(const std::vector<std::string>& args, const SOptionSet& known, std::string& error)
{
    m_values.clear();
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!arg.starts_with("--") || arg.size() == 2) {
            error = "多余的参数：" + arg;
            return false;
        }
        std::string name = arg.substr(2);
        std::optional<std::string> inlineValue;
        // Only the first "=" splits: "--a=b=c" gives a the value "b=c", and "--a=" gives an empty
        // value that still counts as given.
        if (size_t eq = name.find('='); eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        if (known.flags.count(name) != 0) {
            if (inlineValue) {
                error = "--" + name + " 不带值";
                return false;
            }
            m_values[name] = "";
        } else if (known.valued.count(name) != 0) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    error = "--" + name + " 需要一个值";
                    return false;
                }
                // The next argument is taken whatever it looks like, and ++i keeps it from being
                // parsed again.
                inlineValue = args[++i];
            }
            // A repeated option overwrites the earlier value, so the last one wins.
            m_values[name] = *inlineValue;
        } else {
            error = "未知的选项：--" + name;
            return false;
        }
    }
    return true;
}

std::optional<std::string> CCommandLine::Value(const std::string& name) const
{
    auto it = m_values.find(name);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::uint32_t> ParseSelection(const std::string& text)
{
    if (text == "user,msg")
        return 3u;
    if (text == "user")
        return 1u;
    if (text == "msg")
        return 2u;
    if (text == "none")
        return 0u;
    return std::nullopt;
}

} // namespace yunxia::cli
