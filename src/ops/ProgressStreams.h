#pragma once
// Mail streams that report the current file's transfer as its bytes pass.
#include "mail/MailStream.h"

#include <string>

namespace yunxia {

class CProgressMailSource final : public IMailSource {
public:
    // base, total: where this mail stands in a longer transfer (a volume set); total 0 means
    // the mail alone.
    CProgressMailSource(IMailSource& inner, std::string fileName, std::uint64_t base = 0, std::uint64_t total = 0)
        : m_inner(inner), m_strFile(std::move(fileName)), m_uDone(base), m_uTotal(total == 0 ? inner.Size() : total)
    {
    }

    bool Next(std::string_view& chunk) override;
    std::uint64_t Size() const override { return m_inner.Size(); }
    const std::string& Error() const override { return m_inner.Error(); }

private:
    IMailSource& m_inner;
    std::string m_strFile;
    std::uint64_t m_uDone;
    std::uint64_t m_uTotal;
};

class CProgressMailSink final : public IMailSink {
public:
    // total: the message's size as the server listed it (0 when unknown).
    CProgressMailSink(IMailSink& inner, std::string fileName, std::uint64_t total, std::uint64_t base = 0)
        : m_inner(inner), m_strFile(std::move(fileName)), m_uTotal(total), m_uDone(base)
    {
    }

    bool Write(std::string_view bytes) override;

private:
    IMailSink& m_inner;
    std::string m_strFile;
    std::uint64_t m_uTotal;
    std::uint64_t m_uDone;
};

} // namespace yunxia
