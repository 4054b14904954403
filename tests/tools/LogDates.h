#pragma once
// A restore names each backup it takes by its mail's Date; tests compare logs without it.
#include <string>

namespace yunxia::test {

// The log with the date of every "采用…的备份：DATE，KIND" line replaced by "DATE".
std::string WithDatesMasked(std::string log);

} // namespace yunxia::test
