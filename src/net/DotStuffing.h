#pragma once
// Transparency of the SMTP data phase: every line that starts with "." gets one more ".",
// so no line of the body can end the data early or lose a dot at the server.
#include <string_view>

namespace yunxia::net {

// Stuffs a text that arrives in chunks cut anywhere (between CR and LF, before a "."): a line
// starts at the beginning of the text and after every LF, whichever chunk holds it.
class CDotStuffer {
public:
    // Calls emit(segment) for consecutive pieces of the stuffed chunk, without copying: the
    // pieces of chunk itself, with a "." piece before every line-leading dot.
    template <typename Emit>
    void Feed(std::string_view chunk, Emit&& emit)
    {
        if (chunk.empty())
            return;
        size_t start = 0;
        size_t lineStart = 0;
        if (!m_bAtLineStart) {
            size_t lf = chunk.find('\n');
            lineStart = lf == std::string_view::npos ? chunk.size() : lf + 1;
        }
        while (lineStart < chunk.size()) {
            if (chunk[lineStart] == '.') {
                if (lineStart > start)
                    emit(chunk.substr(start, lineStart - start));
                emit(std::string_view("."));
                start = lineStart; // the dot itself goes out with the next piece
            }
            size_t lf = chunk.find('\n', lineStart);
            if (lf == std::string_view::npos)
                break;
            lineStart = lf + 1;
        }
        if (start < chunk.size())
            emit(chunk.substr(start));
        m_bAtLineStart = chunk.back() == '\n';
    }

private:
    bool m_bAtLineStart = true;
};

} // namespace yunxia::net
