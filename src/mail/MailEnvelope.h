#pragma once
// One mail in memory: sender, recipients, subject, body, and the header text Compose builds.
#include <ctime>
#include <functional>
#include <string>
#include <vector>

struct SRecipient {
    std::string m_strAddress;
    std::string m_strName;
};

class CMailEnvelope {
public:
    CMailEnvelope() = default;
    virtual ~CMailEnvelope() = default;

    bool AddRecipient(const std::string& address, const std::string& name);
    // Parses "name <addr>;addr2"; false at a piece with "<" but no ">" after it.
    bool AddRecipients(const char* list);
    bool GetRecipient(std::string& address, std::string& name, int index) const;
    int GetRecipientCount() const { return static_cast<int>(m_aRecipients.size()); }
    void SetLineWidth(int width) { m_nLineWidth = width; }
    int GetLineWidth() const { return m_nLineWidth; }

    // ClearHeaders, BuildHeaders, EndHeaders, PrepareBody.
    void Compose();

    virtual void BuildHeaders();
    virtual void PrepareBody();
    virtual void EndHeaders();
    virtual void ClearHeaders();
    virtual void AddHeaderLine(const std::string& line);

    std::string m_strFrom;
    std::string m_strSubject;
    std::string m_strMailer = "Qinghe";
    std::string m_strHeader;
    std::time_t m_timeDate = 0;
    std::string m_strBody;
    int m_nLineWidth = 76;
    std::vector<SRecipient> m_aRecipients;

    // The clock of the Date line; tests fix it.
    static void SetClockForTest(std::function<std::time_t()> clock);
};
