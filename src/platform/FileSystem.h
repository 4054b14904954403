#pragma once
// File operations the jobs need, on native paths with the native separator.
#include <cstdio>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace yunxia {

inline constexpr char kPathSeparator = '/';

// Folder + separator + name; an empty folder gives separator + name (root of the tree).
std::string JoinPath(const std::string& folder, const std::string& name);

// The part of a path before its last separator; empty when it has none.
std::string ParentFolder(const std::string& path);

// The final component of a path (after the last '/', '\\' or drive colon).
std::string FinalComponent(const std::string& path);

// Creates exactly one folder level; false when it exists already or cannot be made.
bool MakeFolder(const std::string& path);

bool IsFolder(const std::string& path);
bool IsFile(const std::string& path);

// Names of the entries of a folder that are not folders; empty when it cannot be read.
std::vector<std::string> ListFiles(const std::string& folder);

bool RemoveFile(const std::string& path);
// Removes a folder only when it is empty; false otherwise.
bool RemoveEmptyFolder(const std::string& path);

// Opens a file for reading raw bytes; closes itself.
class CInputFile {
public:
    explicit CInputFile(const std::string& path);
    ~CInputFile();
    CInputFile(const CInputFile&) = delete;
    CInputFile& operator=(const CInputFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    long long Size() const; // -1 when unknown
    // What changes when anyone writes the file: device, inode, size, modification and change
    // times (none when unknown).
    std::optional<std::array<long long, 7>> Stamp() const;
    // Reads up to buffer.size() bytes; returns the count, 0 at the end, -1 on error.
    long long Read(std::span<unsigned char> buffer);
    // errno of the failed open or read (0 when none failed).
    int LastError() const { return m_error; }

private:
    int m_fd = -1;
    int m_error = 0;
};

// Writes a new file beside its target and puts it in place only on Commit, so that the
// old file stays untouched by a failed or abandoned write.
class CReplacementFile {
public:
    explicit CReplacementFile(std::string target);
    ~CReplacementFile(); // removes the temporary file unless committed
    CReplacementFile(const CReplacementFile&) = delete;
    CReplacementFile& operator=(const CReplacementFile&) = delete;

    // Creates the temporary file exclusively, then gives it the mode of the file it will
    // replace (or, for a new file, what the umask leaves of 0666); false when it cannot.
    bool Open();
    // Appends bytes; false (and the file is spoiled) on a write error.
    bool Write(std::span<const unsigned char> bytes);
    // Writes bytes at offset (a file put together out of order); false (spoiled) on an error.
    bool WriteAt(unsigned long long offset, std::span<const unsigned char> bytes);
    // Reads back exactly out.size() bytes at offset; false when it cannot.
    bool ReadAt(unsigned long long offset, std::span<unsigned char> out);
    // Flushes, closes and renames over the target; false when any step failed.
    bool Commit();
    // Drops the temporary file.
    void Discard();
    // errno of the first failed step (0 when none failed).
    int LastError() const { return m_error; }

private:
    std::string m_target;
    std::string m_tempPath;
    int m_fd = -1;
    bool m_failed = false;
    int m_error = 0;
    static constexpr unsigned long long kWriteBehindBytes = 8ull << 20;
    unsigned long long m_uWritten = 0;
    unsigned long long m_uFlushed = 0; // handed to write-back so far
};

} // namespace yunxia
