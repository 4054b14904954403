#pragma once
// The byte-stream stage that checks what passes through it against what a volume header
// promised.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mail/MailStream.h"
#include "volumes/Sha256.h"
#include "volumes/Sha256Worker.h"

namespace yunxia {

// Passes bytes on and, at Finish, checks their count and SHA-256 (when one is expected)
// against the expected ones.
// A volume is one piece of a longer stream: its Finish does not finish the next stage. The
// whole file is the end of the stream: its Finish finishes the next stage once the check held.
class CVerifyingSink : public IByteSink {
public:
    enum class EScope { Volume, WholeFile };

    CVerifyingSink(IByteSink& next, std::uint64_t size, const std::optional<Sha256Digest>& sha, EScope scope);
    // False as soon as more bytes arrive than expected, or when the next stage refuses.
    bool Write(const unsigned char* bytes, std::size_t length) override;
    // False when the size or the digest differs (reason in Error()), or the next stage fails.
    bool Finish() override;
    const std::string& Error() const override { return m_strError; }

private:
    bool Fail(std::string reason);

    IByteSink& m_next;
    std::uint64_t m_uExpected;
    std::optional<Sha256Digest> m_expectedSha;
    EScope m_eScope;
    CSha256 m_hash;                         // a volume's, as it passes
    std::unique_ptr<CSha256Worker> m_worker; // the whole file's, beside the writing
    std::uint64_t m_uBytes = 0;
    bool m_bFailed = false;
    std::string m_strError;
};

} // namespace yunxia
