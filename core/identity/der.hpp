#pragma once
#include <cstdint>

#include "base/bytes.hpp"
#include "base/date.hpp"

namespace orvia {

// One DER element: the tag byte, the definite length (short form below 128,
// then 0x81 n or 0x82 nn), then the content. Content longer than 65,535
// bytes is outside this encoder's range and throws std::length_error.
Bytes derElement(std::uint8_t tag, const Bytes& content);

// A certificate time: UTCTime "yyMMddHHmmssZ" for years before 2050,
// GeneralizedTime "yyyyMMddHHmmssZ" from 2050 on, in UTC.
Bytes derTime(Date date);

}  // namespace orvia
