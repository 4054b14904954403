#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace yunxia::test {
namespace {

// Every input the header fuzzer keeps (seeds and found crashes) still runs through cleanly.
TEST(CVolumeHeadersCorpusTest, ReplaysEveryKeptInput)
{
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(YUNXIA_VOLUME_HEADERS_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
        ++replayed;
    }
    EXPECT_GT(replayed, 0);
}

} // namespace
} // namespace yunxia::test
