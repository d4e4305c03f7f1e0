#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace orvia::ffmpeg {

// The NAL units of an Annex B byte stream, in order, without their start codes
// (00 00 01 or 00 00 00 01) and without trailing zero bytes. Bytes before the
// first start code are skipped; empty units are left out.
std::vector<std::span<const std::uint8_t>> splitAnnexB(std::span<const std::uint8_t> stream);

}  // namespace orvia::ffmpeg
