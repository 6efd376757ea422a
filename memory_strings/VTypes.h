#pragma once
// Basic types shared by the whole toolbox.

#include <cstddef>
#include <cstdint>

#include "memory_strings/QorvAPI.h"

QORV_API_BEGIN
namespace qorv {

// One UTF-16 code unit. Lengths, positions and sizes of strings count these.
using UniChar = uint16_t;

// Four-character code; the first character is the most significant byte.
using OsType = uint32_t;

// Result of every ordering comparison: -1 smaller, 0 equal, 1 bigger,
// -1000 when the two cannot be ordered.
using CompareResult = int32_t;
constexpr CompareResult CR_SMALLER = -1;
constexpr CompareResult CR_EQUAL = 0;
constexpr CompareResult CR_BIGGER = 1;
constexpr CompareResult CR_UNRELEVANT = -1000;

// Character set identifier. The whole table lives with the text converters.
using CharSet = int32_t;
constexpr CharSet VTC_SYSTEM = -2;      // the system charset
constexpr CharSet VTC_UNKNOWN = 0;      // none
constexpr CharSet VTC_UTF_16_BIGENDIAN = 1;
constexpr CharSet VTC_UTF_16 = 2;       // UTF-16 in host order
constexpr CharSet VTC_UTF_32_BIGENDIAN = 3;
constexpr CharSet VTC_UTF_32 = 4;       // UTF-32 in host order
constexpr CharSet VTC_UTF_32_RAW_SWAPPED = 5;
constexpr CharSet VTC_UTF_32_RAW = 6;
constexpr CharSet VTC_UTF_8 = 7;
constexpr CharSet VTC_UTF_7 = 8;
constexpr CharSet VTC_US_ASCII = 9;

// Line-end mode of text conversions; 0 and 1 leave line ends as they are.
enum ECarriageReturnMode : int32_t {
  eCRM_NONE = 0,
  eCRM_NATIVE = 1,
  eCRM_CRLF = 2,
  eCRM_CR = 3,
  eCRM_LF = 4
};

// Four-character code as an integer constant: MakeOsType('s', 't', 'r', ' ').
constexpr OsType MakeOsType(char a, char b, char c, char d) {
  return (static_cast<OsType>(static_cast<uint8_t>(a)) << 24) |
         (static_cast<OsType>(static_cast<uint8_t>(b)) << 16) |
         (static_cast<OsType>(static_cast<uint8_t>(c)) << 8) |
         static_cast<OsType>(static_cast<uint8_t>(d));
}

// Four-character code from a four-character literal: Tag("str ").
constexpr OsType Tag(const char (&s)[5]) { return MakeOsType(s[0], s[1], s[2], s[3]); }

}  // namespace qorv
QORV_API_END
