#pragma once
// Chinese texts for the system errors a user can act on (a reason, not a code).
#include <string>

namespace yunxia {

// "没有找到", "没有权限", "磁盘已满", …; an error without a text of its own gives the
// system's own message with its number.
std::string FileErrorText(int error);

} // namespace yunxia
