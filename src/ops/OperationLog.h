#pragma once
// The conventions of an operation's log, and the front the jobs write it through.
#include <string>
#include <string_view>

namespace yunxia {

inline constexpr std::string_view kLogHeader = "-------欢迎您使用云匣，操作需要一段时间，请勿中断-------\r\n\r\n\r\n";
inline constexpr std::string_view kLogEndLine = "======================本次操作结束========================";
inline constexpr std::string_view kLogEndMarker = "操作结束";
// A space, 17 horizontal ellipses, a space.
inline constexpr std::string_view kProgressLeader = " …………………………………………… ";
// Both jobs open their server step with this line: three spaces instead of the leader's one.
inline constexpr std::string_view kConnectingLine = "正在连接服务器   …………………………………………… ";

// A backup that is sealed says so before its sending line.
inline constexpr std::string_view kSealedLine = "使用备份口令加密\r\n";

// The reason of a run with no data selected: nothing done is not a success.
inline constexpr std::string_view kNothingSelected = "没有选择要备份或恢复的数据";

// Appends to the log of the run on the calling thread (see OperationReport.h); outside a run
// it does nothing. Cannot fail.
void AppendLog(std::string_view text);
// True when the text holds "操作结束": the run that wrote it has ended.
bool HasEndMarker(std::string_view log);

} // namespace yunxia
