/*
 * Makes a uniquely named folder that lives as long as its object, and offers helpers that write,
 * read and generate test bytes. The path is set only when mkdtemp succeeds, and the destructor
 * removes nothing when it is empty.
 */
#include "tools/TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace yunxia::test {

CTempFolder::CTempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "yunxia-test-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer that ends in
    // a null character.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) != nullptr)
        m_path = name.data();
}

CTempFolder::~CTempFolder()
{
    // The error_code overloads report failures here instead of throwing out of the destructor.
    std::error_code ec;
    if (!m_path.empty()) {
        // A test may have made parts read-only; make them writable again before removing.
        for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_path, ec);
    }
}

std::string CTempFolder::WriteFile(const std::string& name, const std::string& bytes) const
{
    std::string path = m_path + "/" + name;
    // The stream creates a missing file but no missing folder, so a name with a subfolder needs
    // that subfolder to exist.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string RandomBytes(size_t size, unsigned seed)
{
    // The standard fixes the output of mt19937, so a seed gives the same bytes on each platform;
    // the low 8 bits of each draw are used.
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(gen() & 0xFF);
    return bytes;
}

} // namespace yunxia::test
