#pragma once
// Content-part encoders: each writes one body part (header lines, blank line, content).
#include <string>

inline constexpr int PART_KIND_TEXT = 0;
inline constexpr int PART_KIND_FILE = 1;

namespace yunxia {
class IByteSource;
}

class CPartEncoder {
public:
    explicit CPartEncoder(int kind) : m_nKind(kind) {}
    virtual ~CPartEncoder() = default;

    bool IsKind(int kind) const { return kind == m_nKind; }

    // Appends one complete part to out; false (nothing appended) on failure.
    virtual bool AppendPart(const std::string& content, const std::string& param, std::string& out) = 0;
    virtual std::string GetContentType() const = 0;
    // The part's header block, ending with the blank line.
    virtual std::string BuildHeader(const std::string& content, const std::string& param) const = 0;

private:
    const int m_nKind;
};

class CTextPartEncoder final : public CPartEncoder {
public:
    CTextPartEncoder(int kind, int lineWidth) : CPartEncoder(kind), m_nLineWidth(lineWidth) {}

    bool AppendPart(const std::string& content, const std::string& param, std::string& out) override;
    std::string GetContentType() const override { return "text/plain"; }
    std::string BuildHeader(const std::string& content, const std::string& param) const override;

    std::string WrapText(const std::string& text) const;

private:
    const int m_nLineWidth;
};

class COctetPartEncoder final : public CPartEncoder {
public:
    explicit COctetPartEncoder(int kind) : CPartEncoder(kind) {}

    // content is the file's path. False also when the file could not be read to its end (the
    // part then ends after the lines read).
    bool AppendPart(const std::string& content, const std::string& param, std::string& out) override;
    std::string GetContentType() const override { return "application/octet-stream"; }
    std::string BuildHeader(const std::string& content, const std::string& param) const override;

    // Appends the base64 lines of the payload (54 bytes a line) and the closing empty line;
    // false when the payload failed part way.
    virtual bool EncodeBody(yunxia::IByteSource& payload, std::string& out) const;
};
