/*
 * Forwards each block to the next stage while counting and, if a digest is expected, hashing it. A
 * whole file is hashed by a worker, a volume inline. Bytes have therefore already reached the next
 * stage when Finish compares size and digest, so its result decides whether they count. The first
 * failure is final.
 */
#include "volumes/HashingStreams.h"

#include <sodium/utils.h>

namespace yunxia {

CVerifyingSink::CVerifyingSink(IByteSink& next, std::uint64_t size, const std::optional<Sha256Digest>& sha,
                               EScope scope)
    : m_next(next), m_uExpected(size), m_expectedSha(sha), m_eScope(scope)
{
    if (m_expectedSha && m_eScope == EScope::WholeFile)
        m_worker = std::make_unique<CSha256Worker>();
}

bool CVerifyingSink::Fail(std::string reason)
{
    // Later failures are often consequences, so the first reason is kept.
    if (!m_bFailed) {
        m_bFailed = true;
        m_strError = std::move(reason);
    }
    return false;
}

bool CVerifyingSink::Write(const unsigned char* bytes, std::size_t length)
{
    if (m_bFailed)
        return false;
    const char* what = m_eScope == EScope::Volume ? "分卷" : "文件";
    // m_uBytes never exceeds m_uExpected, so the subtraction cannot wrap, as adding length could.
    // With 100 expected and 90 passed, 11 more are refused before any is forwarded.
    if (length > m_uExpected - m_uBytes)
        return Fail(std::string(what) + "比记录的大小长");
    if (m_worker)
        m_worker->Update({ bytes, length });
    else if (m_expectedSha)
        m_hash.Update({ bytes, length });
    m_uBytes += length;
    if (!m_next.Write(bytes, length))
        return Fail(m_next.Error());
    return true;
}

bool CVerifyingSink::Finish()
{
    if (m_bFailed)
        return false;
    const char* what = m_eScope == EScope::Volume ? "分卷" : "文件";
    if (m_uBytes != m_uExpected)
        return Fail(std::string(what) + "比记录的大小短");
    if (m_expectedSha) {
        Sha256Digest digest = m_worker ? m_worker->Final() : m_hash.Final();
        if (sodium_memcmp(digest.data(), m_expectedSha->data(), digest.size()) != 0)
            return Fail(std::string(what) + "的 SHA-256 校验值不符");
    }
    if (m_eScope == EScope::WholeFile && !m_next.Finish())
        return Fail(m_next.Error());
    return true;
}

} // namespace yunxia
