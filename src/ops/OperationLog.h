#pragma once
// g_strOperationLog is shared by the worker and the UI; every touch goes through here.
#include <chrono>
#include <cstdint>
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

// Each takes the log lock for the one step only; none can fail.
void AppendLog(std::string_view text);
void ReplaceLog(std::string_view text);
std::string CopyLog();
// Stores the result in g_bOperationOK and appends the end line, in one step under the lock:
// whoever sees the end marker reads the final result.
void EndLog(int result);
// True when the text holds "操作结束": the run that wrote it has ended.
bool HasEndMarker(std::string_view log);

// Readers that wait instead of polling: every append or replacement (and the end of a worker)
// moves the log's version on. WaitForLogChange returns the version once it differs from seen,
// or the current one when limit passed first.
std::uint64_t LogVersion();
std::uint64_t WaitForLogChange(std::uint64_t seen, std::chrono::milliseconds limit);
// Wakes the waiters without a change of text (a worker that ended without an end line).
void NotifyLogWaiters();

} // namespace yunxia
