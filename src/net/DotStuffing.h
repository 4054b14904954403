#pragma once
// Transparency of the SMTP data phase: every line that starts with "." gets one more ".",
// so no line of the body can end the data early or lose a dot at the server.
#include <string>
#include <string_view>

namespace yunxia::net {

// Calls emit(segment) for consecutive pieces of the stuffed body, in one pass and without
// copying: the pieces of body itself, with a "." piece before every line-leading dot.
// A line starts at the beginning of the body and after every LF.
template <typename Emit>
void ForEachStuffedSegment(std::string_view body, Emit&& emit)
{
    size_t start = 0;
    size_t lineStart = 0;
    while (lineStart < body.size()) {
        if (body[lineStart] == '.') {
            if (lineStart > start)
                emit(body.substr(start, lineStart - start));
            emit(std::string_view("."));
            start = lineStart; // the dot itself goes out with the next piece
        }
        size_t lf = body.find('\n', lineStart);
        if (lf == std::string_view::npos)
            break;
        lineStart = lf + 1;
    }
    if (start < body.size())
        emit(body.substr(start));
}

// The stuffed body as one text.
std::string StuffDots(std::string_view body);

} // namespace yunxia::net
