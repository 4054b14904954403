/*
 * Collects an SMTP reply line by line from the channel until a line does not continue it, then
 * lets the caller take the code from its start. Only the last line's form ends the reply; codes
 * are not compared between lines.
 */
#include "net/SmtpReply.h"

#include "platform/Decimal.h"

#include <cctype>

namespace yunxia::net {
namespace {

// The last line of a reply is any line that is not "ddd-...".
bool IsContinuationLine(std::string_view line)
{
    return line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
        std::isdigit(static_cast<unsigned char>(line[1])) &&
        std::isdigit(static_cast<unsigned char>(line[2])) && line[3] == '-';
}

} // namespace

ESmtpReply ReadSmtpReply(CLineChannel& channel, std::string& reply, std::size_t maxBytes)
{
    reply.clear();
    std::string line;
    std::size_t counted = 0; // of the lines so far, their LFs not counted
    for (;;) {
        // The limit shrinks with each line: "250-a" with its CR uses up 6.
        EChannelStatus status = channel.ReadUntil("\n", line, maxBytes - counted);
        if (status != EChannelStatus::Ok)
            return status == EChannelStatus::Closed && reply.empty() && line.empty() ? ESmtpReply::ClosedEmpty
                                                                                   : ESmtpReply::Failed;
        counted += line.size();
        reply += line;
        reply += '\n';
        std::string_view text(line);
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        // "250-SIZE" asks for another line; "250 OK", a bare "250" or an empty line ends the
        // reply.
        if (!IsContinuationLine(text))
            return ESmtpReply::Whole;
    }
}

int SmtpReplyCode(std::string_view reply)
{
    return ParseDecimal<int>(reply.substr(0, 3), EDecimalForm::Leading).value_or(0);
}

} // namespace yunxia::net
