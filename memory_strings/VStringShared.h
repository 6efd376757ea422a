#pragma once
// What the files that define VString share: installed with the headers, as
// the other shared details are, but not for programs to use.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VIntlMgr.h"
#include "memory_strings/VString.h"
#include "runtime/VTask.h"

QORV_API_BEGIN
namespace qorv::string_internals {

constexpr int64_t kMaxStringLength = 0x7FFFFFFF;

inline size_t UnitBytes(int64_t inCount) { return static_cast<size_t>(inCount) * sizeof(UniChar); }

inline VIntlMgr* CurrentIntlMgr() { return VTask::GetCurrentIntlManager(); }

// Unit-by-unit order of two texts, as unsigned 16-bit numbers.
inline CompareResult CompareUnits(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2) {
  int common = std::min(inSize1, inSize2);
  for (int i = 0; i < common; ++i) {
    if (inText1[i] != inText2[i]) return inText1[i] < inText2[i] ? CR_SMALLER : CR_BIGGER;
  }
  return inSize1 == inSize2 ? CR_EQUAL : (inSize1 < inSize2 ? CR_SMALLER : CR_BIGGER);
}

// Language-aware comparison through a manager; without one (before start-up)
// texts compare unit by unit.
inline CompareResult CompareThrough(VIntlMgr* inMgr, bool inLike, const UniChar* inText1, int inSize1,
                                    const UniChar* inText2, int inSize2, bool inDiacritical) {
  if (inMgr == nullptr) return CompareUnits(inText1, inSize1, inText2, inSize2);
  return inLike ? inMgr->CompareString_Like(inText1, inSize1, inText2, inSize2, inDiacritical)
                : inMgr->CompareString(inText1, inSize1, inText2, inSize2, inDiacritical);
}

inline bool EqualThrough(VIntlMgr* inMgr, bool inLike, const UniChar* inText1, int inSize1, const UniChar* inText2,
                         int inSize2, bool inDiacritical) {
  if (inMgr == nullptr) return CompareUnits(inText1, inSize1, inText2, inSize2) == CR_EQUAL;
  return inLike ? inMgr->EqualString_Like(inText1, inSize1, inText2, inSize2, inDiacritical)
                : inMgr->EqualString(inText1, inSize1, inText2, inSize2, inDiacritical);
}

// The two digits of 0 to 99 side by side, in the units of the text written,
// so that a pair is one copy.
template <class Char>
struct DigitPairs {
  constexpr DigitPairs() : fText() {
    for (int i = 0; i < 100; ++i) {
      fText[2 * i] = static_cast<Char>('0' + i / 10);
      fText[2 * i + 1] = static_cast<Char>('0' + i % 10);
    }
  }
  Char fText[200];
};

template <class Char>
inline constexpr DigitPairs<Char> kDigitPairs;

template <class Char>
inline void PutDigitPair(Char* outText, uint32_t inPair) {
  std::memcpy(outText, kDigitPairs<Char>.fText + 2 * inPair, 2 * sizeof(Char));
}

// Exactly eight digits, zeros in front: four pairs from 32-bit quotients that
// do not wait for one another.
template <class Char>
inline void PutEightDigits(Char* outText, uint32_t inValue) {
  const uint32_t high = inValue / 10000, low = inValue % 10000;
  PutDigitPair(outText, high / 100);
  PutDigitPair(outText + 2, high % 100);
  PutDigitPair(outText + 4, low / 100);
  PutDigitPair(outText + 6, low % 100);
}

inline int DecimalLength(uint64_t inMagnitude) {
  static constexpr uint64_t kPowers[20] = {1,
                                           10,
                                           100,
                                           1000,
                                           10000,
                                           100000,
                                           1000000,
                                           10000000,
                                           100000000,
                                           1000000000,
                                           10000000000,
                                           100000000000,
                                           1000000000000,
                                           10000000000000,
                                           100000000000000,
                                           1000000000000000,
                                           10000000000000000,
                                           100000000000000000,
                                           1000000000000000000,
                                           10000000000000000000u};
  // 1233 / 4096 is just above log10(2): the guess is the length or one less.
  // Zero has the length of one.
  const uint64_t magnitude = inMagnitude | 1;
  const int guess = (std::bit_width(magnitude) * 1233) >> 12;
  return guess + (magnitude >= kPowers[guess] ? 1 : 0);
}

// Writes the decimal digits of a magnitude backwards, ending just before
// inEnd; returns the first unit written. Eight digits at a time in 32 bits
// below the first 10^8, then two at a time.
template <class Char>
Char* WriteDecimalBackwards(Char* inEnd, uint64_t inMagnitude) {
  Char* p = inEnd;
  while (inMagnitude >= 100000000) {
    const uint64_t high = inMagnitude / 100000000;
    p -= 8;
    PutEightDigits(p, static_cast<uint32_t>(inMagnitude - high * 100000000));
    inMagnitude = high;
  }
  auto rest = static_cast<uint32_t>(inMagnitude);
  while (rest >= 100) {
    const uint32_t high = rest / 100;
    p -= 2;
    PutDigitPair(p, rest - high * 100);
    rest = high;
  }
  if (rest >= 10) {
    p -= 2;
    PutDigitPair(p, rest);
  } else {
    *--p = static_cast<Char>('0' + rest);
  }
  return p;
}

// The same, a minus sign in front for a negative number.
template <class Char>
Char* WriteSignedDecimalBackwards(Char* inEnd, uint64_t inMagnitude, bool inNegative) {
  Char* p = WriteDecimalBackwards(inEnd, inMagnitude);
  if (inNegative) *--p = '-';
  return p;
}

// printf's "%.14G" text of a normal double, from the shortest digits that
// read back as it: rounded to fourteen digits they are the exact value's
// fourteen, unless they lie within a few units of their seventeenth digit
// of half a unit of the fourteenth, where the two roundings could part
// (half an ulp is below 11.2 such units). 0 there and for zeros, subnormal
// numbers, infinities and NaN; else the length written (at most 24 bytes).
inline size_t WriteFourteenDigitReal(double inValue, char* outText) {
  const double magnitude = inValue < 0 ? -inValue : inValue;
  if (!(magnitude >= 2.2250738585072014e-308 && magnitude <= 1.7976931348623157e308)) return 0;
  // "d.ddde+XX" or "de+XX", at most seventeen digits and three of the
  // exponent, on zeros: with the exponent made zeros too, bytes 2 to 17
  // are the sixteen digits after the first, whatever their number.
  char shortest[32];
  std::memset(shortest, '0', sizeof(shortest));
  const char* const end =
      std::to_chars(shortest, shortest + sizeof(shortest), magnitude, std::chars_format::scientific).ptr;
  char* const e = shortest + (end[-4] == 'e' ? end - shortest - 4 : end - shortest - 5);
  const bool negativeExponent = e[1] == '-';
  int exponent = e[2] - '0';
  for (const char* p = e + 3; p < end; ++p) exponent = exponent * 10 + (*p - '0');
  if (negativeExponent) exponent = -exponent;
  std::memcpy(e, "00000", 5);
  auto eightDigits = [](const char* inText) {
    uint64_t chunk;
    std::memcpy(&chunk, inText, 8);
    chunk -= 0x3030303030303030;
    chunk = (chunk * 10 + (chunk >> 8)) & 0x00FF00FF00FF00FF;
    chunk = (chunk * 100 + (chunk >> 16)) & 0x0000FFFF0000FFFF;
    return (chunk * 10000 + (chunk >> 32)) & 0xFFFFFFFF;
  };
  const uint64_t digits = static_cast<uint64_t>(shortest[0] - '0') * 10000000000000000 +
                          eightDigits(shortest + 2) * 100000000 + eightDigits(shortest + 10);
  uint64_t fourteen = digits / 1000;
  const auto rest = static_cast<int>(digits - fourteen * 1000);
  if (rest >= 480 && rest <= 520) return 0;
  if (rest > 500 && ++fourteen == 100000000000000) {
    fourteen = 10000000000000;
    ++exponent;
  }
  int significant = 14;
  for (uint64_t value = fourteen; value % 10 == 0; value /= 10) --significant;
  // The fourteen digits are written where they go, then moved by a place
  // for the point when it comes among them.
  auto putFourteen = [fourteen](char* outDigits) {
    const auto high = static_cast<uint32_t>(fourteen / 100000000);
    PutDigitPair(outDigits, high / 10000);
    PutDigitPair(outDigits + 2, high / 100 % 100);
    PutDigitPair(outDigits + 4, high % 100);
    PutEightDigits(outDigits + 6, static_cast<uint32_t>(fourteen % 100000000));
  };
  char* out = outText;
  if (inValue < 0) *out++ = '-';
  if (exponent < -4 || exponent >= 14) {
    putFourteen(out + 1);
    out[0] = out[1];
    out[1] = '.';
    out += significant > 1 ? significant + 1 : 1;
    *out++ = 'E';
    *out++ = exponent < 0 ? '-' : '+';
    const int power = exponent < 0 ? -exponent : exponent;
    if (power >= 100) *out++ = static_cast<char>('0' + power / 100);
    PutDigitPair(out, static_cast<uint32_t>(power % 100));
    out += 2;
  } else if (exponent < 0) {
    std::memcpy(out, "0.0000", 6);
    out += 1 - exponent;
    putFourteen(out);
    out += significant;
  } else if (const int whole = exponent + 1; significant > whole) {
    putFourteen(out + 1);
    for (int i = 0; i < whole; ++i) out[i] = out[i + 1];
    out[whole] = '.';
    out += significant + 1;
  } else {
    putFourteen(out);
    out += whole;
  }
  return static_cast<size_t>(out - outText);
}

// Copies units below 0x80 as bytes, each ',' as '.'; false, with the bytes
// undefined, when a unit is not ASCII.
inline bool NarrowASCIIWithPoint(const UniChar* inUnits, int inCount, char* outBytes) {
  int i = 0;
  uint32_t seen = 0;
#if defined(__SSE2__)
  if (inCount >= 8) {
    __m128i any = _mm_setzero_si128();
    // Eight units at a time, the last eight (which may overlap) too.
    auto narrow = [&](int inAt) {
      __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inUnits + inAt));
      any = _mm_or_si128(any, units);
      const __m128i comma = _mm_cmpeq_epi16(units, _mm_set1_epi16(','));
      units = _mm_add_epi16(units, _mm_and_si128(comma, _mm_set1_epi16('.' - ',')));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(outBytes + inAt), _mm_packus_epi16(units, units));
    };
    for (; i + 8 <= inCount; i += 8) narrow(i);
    narrow(inCount - 8);
    return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(any, _mm_set1_epi16(-0x80)), _mm_setzero_si128())) ==
           0xFFFF;
  }
#endif
  for (; i < inCount; ++i) {
    seen |= inUnits[i];
    outBytes[i] = inUnits[i] == ',' ? '.' : static_cast<char>(inUnits[i]);
  }
  return seen < 0x80;
}

inline uint64_t Magnitude(int64_t inValue) {
  return inValue < 0 ? 0 - static_cast<uint64_t>(inValue) : static_cast<uint64_t>(inValue);
}

}  // namespace qorv::string_internals
QORV_API_END
