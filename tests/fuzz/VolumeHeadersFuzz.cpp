// libFuzzer target for the volume header parser and the backup selection behind it. The input
// is a mailbox: header blocks separated by empty lines, newest first. A block the parser takes
// must come out of the writer again unchanged. Built by hand (or through scripts/fuzz):
//   clang++ -std=c++20 -fsanitize=fuzzer,address,undefined -Isrc src/volumes/*.cpp
//     tests/fuzz/VolumeHeadersFuzz.cpp -lsodium -o volume_headers_fuzz
//   ./volume_headers_fuzz tests/fuzz/corpus/volume_headers
// The ordinary test suite replays the kept inputs (tests/volumes/FuzzCorpusTest.cpp).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "volumes/BackupSelector.h"
#include "volumes/VolumeHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace yunxia;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<CBackupSelector> selector;
    int message = 1 << 20;
    while (!text.empty()) {
        std::size_t end = text.find("\n\n");
        std::string_view block = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 2);
        SVolumeParse parsed = ParseVolumeHeaders(block);
        if (parsed.m_eStatus == EVolumeParse::Invalid && parsed.m_strError.empty())
            std::abort();
        if (parsed.m_eStatus != EVolumeParse::Ok) {
            if (selector && block.find("tar") != std::string_view::npos)
                selector->AddSingle(--message);
            continue;
        }
        const SVolumeHeader& h = parsed.m_header;
        auto lines = VolumeHeaderLines(h);
        if (!lines)
            std::abort();
        SVolumeParse again = ParseVolumeHeaders(*lines);
        if (again.m_eStatus != EVolumeParse::Ok || !again.m_header.SameSetFields(h) || again.m_header.m_uIndex != h.m_uIndex
            || again.m_header.m_uPayloadSize != h.m_uPayloadSize || again.m_header.m_payloadSha != h.m_payloadSha)
            std::abort();
        if (!selector)
            selector.emplace(h.m_uQQ, h.m_strFile, h.IsSealed(), (size & 1) != 0 ? EUnsealed::HoldBack : EUnsealed::Take);
        selector->AddVolume(--message, h);
        // A candidate found now is failed, so the selection keeps going.
        while (auto candidate = selector->Next())
            selector->Fail("fuzz");
    }
    if (selector) {
        selector->EndOfScan();
        while (auto candidate = selector->Next())
            selector->Fail("fuzz");
        if (selector->AwaitsUnsealedDecision()) {
            selector->DecideUnsealed((size & 2) != 0);
            while (auto candidate = selector->Next())
                selector->Fail("fuzz");
        }
        selector->TakeSkipped();
    }
    return 0;
}
