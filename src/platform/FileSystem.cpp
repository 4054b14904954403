/*
 * Wraps the POSIX calls for reading a source file and for replacing a target in one step. The path
 * helpers work on the text alone, while the folder and file tests ask stat and so follow symbolic
 * links. A replacement goes through Open, then writes and read-backs, then Commit; destroying it
 * before Commit drops the temporary file. Failures are kept as errno values, and one failed write
 * blocks the later ones and makes Commit give up.
 */
#include "platform/FileSystem.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace yunxia {

namespace {

// The process's umask without changing it (umask() itself would, racing other threads).
mode_t CurrentUmask()
{
    // The kernel prints the mask in octal on its own line here. When the file or the line can't be
    // had, 022 is assumed, which makes a new file 0644.
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            unsigned mask = 0;
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                std::fclose(status);
                return static_cast<mode_t>(mask);
            }
        }
        std::fclose(status);
    }
    return 022;
}

} // namespace

std::string JoinPath(const std::string& folder, const std::string& name)
{
    std::string path = folder;
    path += kPathSeparator;
    path += name;
    return path;
}

std::string ParentFolder(const std::string& path)
{
    // "/a.db" gives an empty folder, which JoinPath turns back into "/a.db".
    size_t pos = path.find_last_of(kPathSeparator);
    return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

std::string FinalComponent(const std::string& path)
{
    // Backslash and colon count as separators too, so "C:\data\a.db" gives "a.db"; ParentFolder
    // cuts at '/' alone.
    size_t pos = path.find_last_of("/\\:");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

bool MakeFolder(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0; }

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path)
{
    struct stat st {};
    // True for whatever exists and is not a folder, devices and sockets included.
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::vector<std::string> ListFiles(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // A link whose target is gone fails the folder test, so its name is listed.
        if (!IsFolder(JoinPath(folder, name)))
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool RemoveEmptyFolder(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

CInputFile::CInputFile(const std::string& path)
{
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        m_error = errno;
        return;
    }
    struct stat st {};
    // Opening a folder read-only succeeds, so it has to be turned away here.
    if (::fstat(m_fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        m_error = EISDIR;
        ::close(m_fd);
        m_fd = -1;
    }
}

CInputFile::~CInputFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

long long CInputFile::Size() const
{
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return -1;
    return static_cast<long long>(st.st_size);
}

std::optional<std::array<long long, 7>> CInputFile::Stamp() const
{
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return std::nullopt;
    // The change time is there because a writer can set the modification time back, but doing so
    // moves the change time.
    return std::array<long long, 7> { static_cast<long long>(st.st_dev), static_cast<long long>(st.st_ino),
        static_cast<long long>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
        st.st_ctim.tv_nsec };
}

long long CInputFile::Read(std::span<unsigned char> buffer)
{
    if (m_fd < 0)
        return -1;
    size_t done = 0;
    // read may return less than asked, so the loop goes on until the buffer is full; a short count
    // then means the end or an error.
    while (done < buffer.size()) {
        ssize_t n = ::read(m_fd, buffer.data() + done, buffer.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_error = errno;
            // Bytes read before the error are still handed over; m_error tells this short count
            // from the end of the file.
            return done > 0 ? static_cast<long long>(done) : -1;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<long long>(done);
}

CReplacementFile::CReplacementFile(std::string target) : m_target(std::move(target)) {}

CReplacementFile::~CReplacementFile() { Discard(); }

bool CReplacementFile::Open()
{
    // The temporary file shares the target's folder, and so its filesystem, because rename can't
    // move a file across filesystems.
    std::string pattern = m_target + ".yunxia-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC); // O_EXCL, mode 0600
    if (fd < 0) {
        m_error = errno;
        return false;
    }
    m_fd = fd;
    m_tempPath = name.data();
    m_failed = false;
    // A restore must not change who may read the file: keep the mode the user had.
    struct stat st {};
    // mkostemp gives 0600, and fchmod ignores the umask, so for a new file the umask is applied by
    // hand: 0666 under 022 becomes 0644.
    const mode_t mode = ::stat(m_target.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
    if (::fchmod(m_fd, mode) != 0) {
        m_error = errno;
        Discard();
        return false;
    }
    return true;
}

bool CReplacementFile::Write(std::span<const unsigned char> bytes)
{
    if (!WriteAt(m_uWritten, bytes))
        return false;
    // Start writing back what has piled up, so that the fsync of Commit finds little left
    // to wait for while the network was the bottleneck anyway.
    m_uWritten += bytes.size();
    // With writes of 3 MiB, the third brings the gap to 9 MiB and hands over all of it. The result
    // is ignored because this only starts the work early; the fsync in Commit is what counts.
    if (m_uWritten - m_uFlushed >= kWriteBehindBytes) {
        ::sync_file_range(m_fd, static_cast<off_t>(m_uFlushed), static_cast<off_t>(m_uWritten - m_uFlushed), SYNC_FILE_RANGE_WRITE);
        m_uFlushed = m_uWritten;
    }
    return true;
}

bool CReplacementFile::WriteAt(unsigned long long offset, std::span<const unsigned char> bytes)
{
    // A failure is final: a later write that succeeded could otherwise hide the gap left by the
    // failed one. The offset is the caller's, and m_uWritten, where Write appends, does not move.
    if (m_fd < 0 || m_failed)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_error = errno;
            m_failed = true;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool CReplacementFile::ReadAt(unsigned long long offset, std::span<unsigned char> out)
{
    if (m_fd < 0 || m_failed)
        return false;
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::pread(m_fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // pread returns 0 past the end without setting errno, so EIO stands in. A failed read
            // does not spoil the file for Commit.
            m_error = n < 0 ? errno : EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool CReplacementFile::Commit()
{
    if (m_fd < 0)
        return false;
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // a file with missing contents.
    bool ok = !m_failed && ::fsync(m_fd) == 0;
    // An errno kept from an earlier failed write is the real cause and is not overwritten.
    if (!ok && m_error == 0)
        m_error = errno;
    // close can still report a write error. The descriptor is forgotten either way, since closing
    // it twice could hit a file another thread has just opened.
    if (::close(m_fd) != 0 && ok) {
        m_error = errno;
        ok = false;
    }
    m_fd = -1;
    // rename swaps the name in one step, so a reader opening the target gets the whole old file or
    // the whole new one.
    if (ok && ::rename(m_tempPath.c_str(), m_target.c_str()) != 0) {
        m_error = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(m_tempPath.c_str());
    }
    // Leaves Discard, which the destructor calls, nothing to remove.
    m_tempPath.clear();
    return ok;
}

// Clears whatever it releases, so calling it again, or after Commit, does nothing.
void CReplacementFile::Discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.empty()) {
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
    }
}

} // namespace yunxia
