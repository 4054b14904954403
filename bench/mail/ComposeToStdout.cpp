// Writes the backup mail of a file to stdout, composed as a backup streams it: the process to
// set beside `base64 -w 72 FILE`, and the mail that `curl smtp://` uploads in the end-to-end
// comparison.
//   bench_compose_stdout FILE [NAME]
#include "mail/BackupMailSource.h"
#include "mail/FileByteSource.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_compose_stdout FILE [NAME]\n");
        return 2;
    }
    yunxia::CFileByteSource file(argv[1]);
    if (!file.IsOpen()) {
        std::fprintf(stderr, "%s: %s\n", argv[1], file.Error().c_str());
        return 1;
    }
    yunxia::SBackupMailFields fields;
    fields.m_strMailbox = "dave@yunxia.test";
    fields.m_strAttachmentName = argc > 2 ? argv[2] : "msg.db";
    fields.m_strSubject = "tar123456_" + fields.m_strAttachmentName;
    yunxia::CBackupMailSource source(fields, file);
    std::string_view chunk;
    while (source.Next(chunk) && !chunk.empty()) {
        for (size_t done = 0; done < chunk.size();) {
            ssize_t n = ::write(1, chunk.data() + done, chunk.size() - done);
            if (n <= 0)
                return 1;
            done += static_cast<size_t>(n);
        }
    }
    if (!source.Error().empty()) {
        std::fprintf(stderr, "%s\n", source.Error().c_str());
        return 1;
    }
    return 0;
}
