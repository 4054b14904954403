#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it.
#include <cstddef>
#include <string>

namespace yunxia::test {

class CTempFolder {
public:
    CTempFolder();
    ~CTempFolder();
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    // Writes bytes to Path()/name and returns the full path.
    std::string WriteFile(const std::string& name, const std::string& bytes) const;

private:
    std::string m_path;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// size pseudo-random bytes, the same for the same seed.
std::string RandomBytes(size_t size, unsigned seed = 7);

} // namespace yunxia::test
