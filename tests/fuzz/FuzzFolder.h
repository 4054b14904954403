#pragma once
// A scratch folder for fuzz targets that need files, made once per process and removed at exit.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace yunxia::fuzz {

class CScratchFolder {
public:
    CScratchFolder()
    {
        m_path = (std::filesystem::temp_directory_path() / "yunxia-fuzz.XXXXXX").string();
        if (::mkdtemp(m_path.data()) == nullptr)
            std::abort();
    }
    ~CScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

inline const std::string& ScratchFolder()
{
    static const CScratchFolder folder;
    return folder.Path();
}

} // namespace yunxia::fuzz
