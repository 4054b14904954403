#pragma once
// How a file is cut into volumes so that every volume's mail stays within the cap.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mail/MailStream.h"
#include "volumes/VolumeHeader.h"

namespace yunxia {

// Volume 1 carries m_uFirst payload bytes, volumes 2 .. count-1 m_uEach, the last the rest.
// (They differ only in a sealed set, whose first volume also holds the stream's header.)
struct SVolumePlan {
    std::uint64_t m_uTotal = 0;
    std::uint64_t m_uFirst = 0;
    std::uint64_t m_uEach = 0;
    std::uint32_t m_uCount = 1;

    std::uint64_t PayloadSize(std::uint32_t index) const;
    std::vector<std::uint64_t> PayloadSizes() const;
};

// The exact size on the wire of the mail that carries a volume with this header (its
// digests are placeholders of the right length). It may answer an upper bound where a part
// of the mail (the Date line) is not fixed yet; it must not shrink when the payload grows.
using VolumeMailSize = std::function<std::uint64_t(const SVolumeHeader&)>;

// Cuts the set named by setFields (set id, QQ number, file, and the file's size, or the seal
// parameters and the sealed size) into the fewest volumes this search finds whose mails all
// fit the cap (0 = no cap: one volume). A sealed set is cut between chunks only. None, with
// the reason, when not even the smallest volume fits or more than kMaxVolumeCount are needed.
std::optional<SVolumePlan> PlanVolumes(const SVolumeHeader& setFields, std::uint64_t cap,
                                       const VolumeMailSize& mailSize, std::string& error);

// The headers of volume index of a planned set: setFields with index, count and payload size.
SVolumeHeader PlannedVolume(const SVolumeHeader& setFields, const SVolumePlan& plan, std::uint32_t index);

// Reads the whole stream once (exactly plan.m_uTotal bytes) and gives the SHA-256 of every
// volume's share and, when whole is given, of the whole stream (a plain set's file digest; a
// sealed set needs none, and hashing twice is most of the pass's time). False, with the
// reason, when the stream fails or its length differs from the plan.
bool HashVolumes(IByteSource& stream, const SVolumePlan& plan, std::vector<Sha256Digest>& volumes,
                 Sha256Digest* whole, std::string& error);

} // namespace yunxia
