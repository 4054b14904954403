#pragma once
// Mail streams that report the current file's transfer as its bytes pass.
#include "mail/MailStream.h"

#include <string>

namespace yunxia {

class CProgressMailSource final : public IMailSource {
public:
    CProgressMailSource(IMailSource& inner, std::string fileName) : m_inner(inner), m_strFile(std::move(fileName)) {}

    bool Next(std::string_view& chunk) override;
    std::uint64_t Size() const override { return m_inner.Size(); }
    const std::string& Error() const override { return m_inner.Error(); }

private:
    IMailSource& m_inner;
    std::string m_strFile;
    std::uint64_t m_uDone = 0;
};

class CProgressMailSink final : public IMailSink {
public:
    // total: the message's size as the server listed it (0 when unknown).
    CProgressMailSink(IMailSink& inner, std::string fileName, std::uint64_t total)
        : m_inner(inner), m_strFile(std::move(fileName)), m_uTotal(total)
    {
    }

    bool Write(std::string_view bytes) override;

private:
    IMailSink& m_inner;
    std::string m_strFile;
    std::uint64_t m_uTotal;
    std::uint64_t m_uDone = 0;
};

} // namespace yunxia
