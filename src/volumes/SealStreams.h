#pragma once
// Sealing a file into the payload of a volume set, and opening it again.
//
// The stream is crypto_secretstream_xchacha20poly1305: a 24-byte header, then the file in
// chunks, the last with the FINAL tag. Each chunk's additional data binds QQ number, file
// name, set id, the index of the volume the chunk lives in, the count and the file size
// (chunks never straddle volumes), so a volume moved from another set or file, reordered or
// cut off fails.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <sodium/crypto_secretstream_xchacha20poly1305.h>

#include "mail/MailStream.h"
#include "volumes/SealBinding.h"
#include "volumes/SealKey.h"
#include "volumes/VolumeHeader.h"
#include "volumes/VolumePlan.h"

namespace yunxia {

// One set's sealing, started once: every CSealingSource made from it yields the same bytes,
// so a backup can hash the volumes in one pass and send them in the next.
class CSealSession {
public:
    // setFields: the set's fields with m_seal and m_uSealedSize filled; plan: its volumes.
    CSealSession(const CSealKey& key, const SVolumeHeader& setFields, const SVolumePlan& plan);
    ~CSealSession();
    CSealSession(const CSealSession&) = delete;
    CSealSession& operator=(const CSealSession&) = delete;

    // False when the plan does not cut the stream between chunks or sodium could not start.
    bool IsValid() const { return m_bValid; }

private:
    friend class CSealingSource;
    SVolumeHeader m_set;
    std::vector<std::uint64_t> m_sizes;
    std::uint64_t m_uPlainSize = 0;
    crypto_secretstream_xchacha20poly1305_state m_start;
    std::array<unsigned char, crypto_secretstream_xchacha20poly1305_HEADERBYTES> m_header{};
    bool m_bValid = false;
};

// The sealed stream of a file; Size() is exact before the first Read.
class CSealingSource : public IByteSource {
public:
    // file must hand out exactly the file size the session was planned for.
    CSealingSource(const CSealSession& session, IByteSource& file);
    ~CSealingSource() override;
    bool Read(unsigned char* buffer, std::size_t capacity, std::size_t& got) override;
    std::uint64_t Size() const override { return m_session.m_set.m_uSealedSize; }
    const std::string& Error() const override { return m_strError; }

private:
    bool Produce();
    bool Fail(std::string reason);

    const CSealSession& m_session;
    IByteSource& m_file;
    CVolumeWalk m_walk;
    crypto_secretstream_xchacha20poly1305_state m_state;
    std::vector<unsigned char> m_plain;
    std::vector<unsigned char> m_out;
    std::size_t m_uOutPos = 0;
    std::uint64_t m_uChunk = 0;   // chunks produced
    std::uint64_t m_uChunks = 0;  // chunks in all
    std::uint64_t m_uOffset = 0;  // stream bytes produced so far
    bool m_bHeaderOut = false;
    bool m_bFailed = false;
    std::string m_strError;
};

// Opens a sealed set's stream written into it (the volumes' payloads in index order) and
// passes each chunk on once it verified. Finish is true only when the FINAL chunk verified at
// the very end of the stream; only then does it finish the next stage. Nothing it passed on is
// to be used unless Finish was true.
class CUnsealingSink : public IByteSink {
public:
    // set: the set's fields (any volume's header); sizes: the volumes' payload sizes by index.
    CUnsealingSink(IByteSink& out, const CSealKey& key, const SVolumeHeader& set, std::vector<std::uint64_t> sizes);
    ~CUnsealingSink() override;
    bool Write(const unsigned char* bytes, std::size_t length) override;
    bool Finish() override;
    const std::string& Error() const override { return m_strError; }

private:
    bool OpenChunk();
    bool Fail(std::string reason);
    std::size_t Needed() const;

    IByteSink& m_out;
    SVolumeHeader m_set;
    CVolumeWalk m_walk;
    crypto_secretstream_xchacha20poly1305_state m_state;
    std::array<unsigned char, 32> m_key{};
    std::uint64_t m_uPlainSize = 0;
    std::uint64_t m_uChunks = 0;
    std::uint64_t m_uChunk = 0;  // chunks opened
    std::uint64_t m_uOffset = 0; // stream bytes taken in whole units so far
    std::vector<unsigned char> m_in;
    std::vector<unsigned char> m_plain;
    bool m_bHeaderIn = false;
    bool m_bFinal = false;
    bool m_bFailed = false;
    std::string m_strError;
};

} // namespace yunxia
