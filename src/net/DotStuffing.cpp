/*
 * Builds a whole body's dot-stuffed copy in memory, reserving its unstuffed size up front.
 */
#include "net/DotStuffing.h"

namespace yunxia::net {

std::string StuffDots(std::string_view body)
{
    std::string out;
    out.reserve(body.size());
    ForEachStuffedSegment(body, [&](std::string_view piece) { out.append(piece); });
    return out;
}

} // namespace yunxia::net
