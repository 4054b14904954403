/*
 * Builds the text that ties sealed data to its place in a set; any changed byte makes it differ
 * between sealing and unsealing. The QQ number is written signed, so 3000000000 becomes
 * -1294967296.
 */
#include "volumes/SealBinding.h"

namespace yunxia {

std::string SealBinding(const SVolumeHeader& set, std::uint32_t index, std::uint64_t plainSize)
{
    return "yunxia-seal 1\nqq=" + std::to_string(static_cast<std::int32_t>(set.m_uQQ)) + "\nfile=" + set.m_strFile
        + "\nset=" + set.m_strSetId + "\nvolume=" + std::to_string(index) + "/" + std::to_string(set.m_uCount)
        + "\nsize=" + std::to_string(plainSize) + "\n";
}

} // namespace yunxia
