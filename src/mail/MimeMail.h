#pragma once
// The multipart/mixed mail of a backup: a text part and file parts, fixed boundary.
#include "mail/MailEnvelope.h"
#include "mail/PartEncoder.h"

#include <list>
#include <vector>

struct SMailPart {
    int m_nKind;
    std::string m_strParam;
    std::string m_strContent;
};

class CMimeMail : public CMailEnvelope {
public:
    CMimeMail(); // the first one registers a text and an attachment encoder with g_partEncoderRegistry
    ~CMimeMail() override = default;

    // Text parts go to the front, others to the back; content is trimmed of white space.
    bool AddPart(const std::string& content, int kind, const std::string& param);

    void BuildHeaders() override;
    void PrepareBody() override;
    virtual void AppendParts();

    void AppendBoundary(std::string& text) const;
    void AppendClosingBoundary(std::string& text) const;

    std::string m_strPreamble = "This is a multi-part message in MIME format.";
    std::string m_strBoundary = "TK_MAIL_PaRt_BoUnDaRy_05151998";
    std::string m_strContentType = "multipart/mixed";
    std::list<SMailPart> m_listParts;
    // Header lines after the envelope's, before the MIME lines; none in a written backup mail.
    std::vector<std::string> m_aExtraHeaderLines;
};
