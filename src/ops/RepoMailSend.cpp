#include "ops/RepoMailSend.h"

#include "ops/VolumeSend.h"

#include <algorithm>

namespace yunxia {

namespace {

class CBytesSource final : public IByteSource {
public:
    explicit CBytesSource(const Bytes& bytes) : m_bytes(bytes) {}
    bool Read(unsigned char* buffer, std::size_t capacity, std::size_t& got) override
    {
        got = std::min(capacity, m_bytes.size() - m_uAt);
        std::copy_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_uAt), got, buffer);
        m_uAt += got;
        return true;
    }
    std::uint64_t Size() const override { return m_bytes.size(); }
    const std::string& Error() const override { return m_strNone; }

private:
    const Bytes& m_bytes;
    std::size_t m_uAt = 0;
    std::string m_strNone;
};

} // namespace

SBackupMailFields RepoMailFields(const std::string& mailbox, const SRepoHeader& header)
{
    return ExtraHeaderMailFields(mailbox, RepoSubject(header), RepoAttachmentName(header),
                                 RepoHeaderLines(header).value_or(""));
}

bool SendRepoMail(IMailDrop& drop, const std::string& mailbox, const SRepoHeader& header, const Bytes& payload,
                  const std::string& name, std::uint64_t& composed, std::string& reason)
{
    SRepoHeader h = header;
    h.m_uPayloadSize = payload.size();
    h.m_payloadSha = Sha256Of(payload);
    CBytesSource bytes(payload);
    CBackupMailSource source(RepoMailFields(mailbox, h), bytes);
    if (!source.IsComposable()) {
        reason = source.Error();
        return false;
    }
    if (!SendBackupMail(drop, source, name, 0, 0, reason))
        return false;
    composed = source.Size();
    return true;
}

} // namespace yunxia
