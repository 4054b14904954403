/*
 * Scripts a POP3 peer that answers RETR in pieces cut at line ends.
 */
#include "tools/HeldRetrieve.h"

namespace yunxia::test {

std::vector<size_t> QuarterEnds(const std::string& mail)
{
    std::vector<size_t> ends;
    // For 400 bytes the searches start at 100, 200 and 300; a CRLF found at 120 gives the end 122.
    // A CRLF must follow each start, as npos + 2 would wrap to 1.
    for (size_t quarter = 1; quarter < 4; ++quarter)
        ends.push_back(mail.find("\r\n", mail.size() * quarter / 4) + 2);
    ends.push_back(mail.size());
    return ends;
}

void ScriptHeldRetrieve(CScriptedPeer& peer, const std::string& mail, const std::vector<size_t>& ends)
{
    const std::string size = std::to_string(mail.size());
    peer.Expect("STAT").Send("+OK 1 " + size + "\r\n").Expect("LIST").Send("+OK\r\n1 " + size + "\r\n.\r\n");
    peer.Expect("TOP 1 0").Send("+OK\r\n" + mail.substr(0, mail.find("\r\n\r\n") + 4) + ".\r\n");
    peer.Expect("RETR 1").Send("+OK\r\n");
    // from takes the old ends[i] before i moves on.
    for (size_t i = 0, from = 0; i < ends.size(); from = ends[i++]) {
        if (i > 0)
            peer.Hold();
        peer.Send(mail.substr(from, ends[i] - from));
    }
    peer.Send(".\r\n").Expect("QUIT").Send("+OK bye\r\n");
}

} // namespace yunxia::test
