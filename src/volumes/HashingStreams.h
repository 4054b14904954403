#pragma once
// Byte-stream stages that hash what passes through them, and one that checks the result
// against what a volume header promised.
#include <cstdint>
#include <string>

#include "mail/MailStream.h"
#include "volumes/Sha256.h"

namespace yunxia {

// Hands on the bytes of another source and hashes them on the way.
class CHashingSource : public IByteSource {
public:
    explicit CHashingSource(IByteSource& inner) : m_inner(inner) {}
    bool Read(unsigned char* buffer, std::size_t capacity, std::size_t& got) override;
    std::uint64_t Size() const override { return m_inner.Size(); }
    const std::string& Error() const override { return m_inner.Error(); }

    // The digest of everything read so far (call once, at the end).
    Sha256Digest Digest() { return m_hash.Final(); }
    std::uint64_t BytesRead() const { return m_uBytes; }

private:
    IByteSource& m_inner;
    CSha256 m_hash;
    std::uint64_t m_uBytes = 0;
};

// Hashes and counts what is written, and hands it on to the next stage when there is one.
class CHashingSink : public IByteSink {
public:
    explicit CHashingSink(IByteSink* next = nullptr) : m_next(next) {}
    bool Write(const unsigned char* bytes, std::size_t length) override;
    // Finishes the next stage, if any; the hash itself never fails.
    bool Finish() override;
    const std::string& Error() const override;

    Sha256Digest Digest() { return m_hash.Final(); }
    std::uint64_t BytesWritten() const { return m_uBytes; }

private:
    IByteSink* m_next;
    CSha256 m_hash;
    std::uint64_t m_uBytes = 0;
    std::string m_strNoError;
};

// Passes bytes on and, at Finish, checks their count and SHA-256 against the expected ones.
// A volume is one piece of a longer stream: its Finish does not finish the next stage. The
// whole file is the end of the stream: its Finish finishes the next stage once the check held.
class CVerifyingSink : public IByteSink {
public:
    enum class EScope { Volume, WholeFile };

    CVerifyingSink(IByteSink& next, std::uint64_t size, const Sha256Digest& sha, EScope scope);
    // False as soon as more bytes arrive than expected, or when the next stage refuses.
    bool Write(const unsigned char* bytes, std::size_t length) override;
    // False when the size or the digest differs (reason in Error()), or the next stage fails.
    bool Finish() override;
    const std::string& Error() const override { return m_strError; }

private:
    bool Fail(std::string reason);

    IByteSink& m_next;
    std::uint64_t m_uExpected;
    Sha256Digest m_expectedSha;
    EScope m_eScope;
    CSha256 m_hash;
    std::uint64_t m_uBytes = 0;
    bool m_bFailed = false;
    std::string m_strError;
};

} // namespace yunxia
