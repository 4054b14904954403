/*
 * Turns channel states, errno values and server replies into the sentences shown to the user.
 * ChannelFailureText words the protocol-level states itself and leaves a plain Failed to
 * SystemErrorText.
 */
#include "net/FailureText.h"

#include <cerrno>
#include <cstring>

namespace yunxia::net {

std::string SystemErrorText(int code)
{
    switch (code) {
    case ECONNREFUSED:
        return "连接被拒绝";
    case ETIMEDOUT:
        return "连接超时";
    case ENETUNREACH:
        return "网络不可达";
    case EHOSTUNREACH:
        return "主机不可达";
    case ECONNRESET:
        return "连接被服务器重置";
    case EPIPE:
        return "连接已断开";
    case ECANCELED:
        return "操作已取消";
    case ENOMEM:
        return "内存不足";
    default:
        return std::string("网络错误：") + std::strerror(code);
    }
}

std::string ChannelFailureText(EChannelStatus status, int code, unsigned silenceMs)
{
    switch (status) {
    case EChannelStatus::Ok:
    case EChannelStatus::Stopped:
        return {};
    case EChannelStatus::Closed:
        return "服务器关闭了连接";
    case EChannelStatus::Silent:
        // Rounds up to whole seconds: 20000 ms gives 20, 1500 ms gives 2, and 1 ms still gives 1
        // rather than 0.
        return "服务器 " + std::to_string((silenceMs + 999) / 1000) + " 秒内没有应答";
    case EChannelStatus::DeadlineExpired:
        return "服务器传送太慢，超过了时限";
    case EChannelStatus::TooLong:
        return "服务器的应答超出了长度上限";
    case EChannelStatus::Failed:
        break;
    }
    return SystemErrorText(code);
}

std::string ServerReplyText(std::string_view reply)
{
    std::string text = "服务器回答：";
    bool any = false;
    bool gap = false;
    for (char c : reply) {
        if (c == '\r' || c == '\n') {
            // A space is owed only once some text is out, so leading and trailing line ends add
            // nothing and a CR LF pair adds one space.
            gap = any;
            continue;
        }
        if (gap)
            text += ' ';
        gap = false;
        any = true;
        text += c;
    }
    return text;
}

} // namespace yunxia::net
