#pragma once
// The reasons a mail session gives the user for a failed step: Chinese, with the server's
// own words quoted as they came.
#include "net/LineChannel.h"

#include <string>
#include <string_view>

namespace yunxia::net {

// A system error code of a connect, send or receive ("连接被拒绝", ...).
std::string SystemErrorText(int code);
// A read or write on the channel that did not complete.
std::string ChannelFailureText(EChannelStatus status, int code, unsigned silenceMs);
// "服务器回答：" and the reply, its lines joined by a space, line ends dropped.
std::string ServerReplyText(std::string_view reply);

} // namespace yunxia::net
