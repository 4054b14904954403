#pragma once
// The options of one subcommand: "--name value", "--name=value" or a bare "--flag".
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace yunxia::cli {

struct SOptionSet {
    std::set<std::string> valued; // names that take a value, without "--"
    std::set<std::string> flags;  // names that take none
};

class CCommandLine {
public:
    // Parses args against known; false with a one-line reason in error on an unknown option,
    // a missing value or a stray argument.
    bool Parse(const std::vector<std::string>& args, const SOptionSet& known, std::string& error);

    bool Has(const std::string& name) const { return m_values.count(name) != 0; }
    // The value of a valued option, or nullopt when not given.
    std::optional<std::string> Value(const std::string& name) const;

private:
    std::map<std::string, std::string> m_values;
};

// "user,msg", "user", "msg" or "none" as data-selection bits; nullopt otherwise.
std::optional<std::uint32_t> ParseSelection(const std::string& text);

} // namespace yunxia::cli
