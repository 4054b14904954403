#pragma once
// A POP3 mailbox of one mail whose RETR answer goes out in pieces, each only once the test has
// released the peer: the test sees what the client shows of the bytes so far.
#include "tools/ScriptedPeer.h"

#include <string>
#include <vector>

namespace yunxia::test {

// Where the mail is cut into four pieces, each ending on a line break; the last is its size.
std::vector<size_t> QuarterEnds(const std::string& mail);

// Scripts, after the login: STAT and LIST of the one mail, its header by TOP, RETR in the pieces
// that end at ends (a Hold before each piece but the first), the closing dot and QUIT.
void ScriptHeldRetrieve(CScriptedPeer& peer, const std::string& mail, const std::vector<size_t>& ends);

} // namespace yunxia::test
