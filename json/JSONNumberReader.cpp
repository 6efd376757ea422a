#include "json/JSONNumberReader.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qorv {

namespace {

// 128 leading bits of 5^q, q = kSmallestPower ... kLargestPower.
constexpr int kSmallestPower = -342;
constexpr int kLargestPower = 308;
constexpr uint64_t kPowersOfFive[][2] = {
#include "json/JSONPowersOfFive.inc"
};
static_assert(sizeof(kPowersOfFive) / sizeof(kPowersOfFive[0]) == kLargestPower - kSmallestPower + 1);

// U+2212, which the exponent may take for its minus.
constexpr uint32_t kMinusSign = 0x2212;

constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

template <class Unit>
inline unsigned DigitOf(Unit inUnit) {
  return static_cast<unsigned>(inUnit) - '0';
}

// When the eight units at inUnits are all digits, their value.
inline bool EightDigits(const UniChar* inUnits, uint32_t* outValue) {
#if defined(__SSE2__)
  // Units below '0' wrap round to large values: digits are those at most 9.
  const __m128i digits = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(inUnits)), _mm_set1_epi16('0'));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(digits, _mm_set1_epi16(9)), _mm_setzero_si128())) != 0xFFFF)
    return false;
  // 10 * first + second for each pair, then 100 * first + second for each
  // pair of pairs.
  const __m128i pairs = _mm_madd_epi16(digits, _mm_set_epi16(1, 10, 1, 10, 1, 10, 1, 10));
  const __m128i quads = _mm_madd_epi16(_mm_packs_epi32(pairs, pairs), _mm_set_epi16(1, 100, 1, 100, 1, 100, 1, 100));
  *outValue = static_cast<uint32_t>(_mm_cvtsi128_si32(quads)) * 10000 +
              static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(quads, 4)));
  return true;
#else
  uint32_t value = 0;
  for (int i = 0; i < 8; ++i) {
    if (DigitOf(inUnits[i]) > 9) return false;
    value = value * 10 + DigitOf(inUnits[i]);
  }
  *outValue = value;
  return true;
#endif
}

// The value of eight digit bytes read as one little-endian word: pairs,
// then pairs of pairs, then the two halves, within the word.
inline uint32_t EightDigitsValue(uint64_t inDigits) {
  uint64_t digits = inDigits - 0x3030303030303030ull;
  digits = (digits * 10) + (digits >> 8);
  digits = (((digits & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
            (((digits >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >> 32;
  return static_cast<uint32_t>(digits);
}

constexpr uint64_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// UTF-8 digits eight bytes at a time: in each word, the digits up to the
// first other byte (all eight, or fewer moved to the end of the word with
// zeros in front of them) make one step.
inline const uint8_t* AccumulateDigits(const uint8_t* inFrom, const uint8_t* inEnd, uint64_t& ioMantissa) {
  const uint8_t* p = inFrom;
  uint64_t mantissa = ioMantissa;
  if constexpr (std::endian::native == std::endian::little) {
    while (inEnd - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, sizeof(word));
      // Zero bytes where the word holds digits (0x30 to 0x39: high halves 3,
      // and adding 6 carries into none).
      const uint64_t others =
          ((word & 0xF0F0F0F0F0F0F0F0ull) | (((word + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)) ^
          0x3333333333333333ull;
      if (others == 0) {
        mantissa = mantissa * 100000000 + EightDigitsValue(word);
        p += 8;
        continue;
      }
      const unsigned count = static_cast<unsigned>(__builtin_ctzll(others)) / 8;
      if (count > 0) {
        const unsigned shift = (8 - count) * 8;
        word = (word << shift) | (0x3030303030303030ull & ((uint64_t{1} << shift) - 1));
        mantissa = mantissa * kPowersOfTen[count] + EightDigitsValue(word);
      }
      ioMantissa = mantissa;
      return p + count;
    }
  }
  for (unsigned digit; p < inEnd && (digit = DigitOf(*p)) <= 9; ++p) mantissa = mantissa * 10 + digit;
  ioMantissa = mantissa;
  return p;
}

// Appends the digits from inFrom on to ioMantissa (which wraps round past
// 19 digits; the caller counts them); the first unit that is no digit.
template <class Unit>
inline const Unit* AccumulateDigits(const Unit* inFrom, const Unit* inEnd, uint64_t& ioMantissa) {
  const Unit* p = inFrom;
  uint64_t mantissa = ioMantissa;
  for (uint32_t eight; inEnd - p >= 8 && EightDigits(p, &eight); p += 8) mantissa = mantissa * 100000000 + eight;
  for (unsigned digit; p < inEnd && (digit = DigitOf(*p)) <= 9; ++p) mantissa = mantissa * 10 + digit;
  ioMantissa = mantissa;
  return p;
}

double FromBits(uint64_t inBits) {
  double value;
  std::memcpy(&value, &inBits, sizeof(value));
  return value;
}

// The double nearest to inMantissa * 10^inExponent (inMantissa not 0, all
// its digits exact), by one 128-bit product with the leading bits of 5^q.
// False in the rare cases that one product cannot settle (subnormal
// results, a product too close to a rounding boundary): the caller then
// reads the text in full.
bool NearestDouble(uint64_t inMantissa, int64_t inExponent, bool inNegative, double* outValue) {
  const uint64_t sign = inNegative ? uint64_t{1} << 63 : 0;
  if (inExponent < kSmallestPower) {
    *outValue = FromBits(sign);
    return true;
  }
  if (inExponent > kLargestPower) {
    *outValue = FromBits(sign | (uint64_t{0x7FF} << 52));
    return true;
  }
  const int q = static_cast<int>(inExponent);
  const int leadingZeros = __builtin_clzll(inMantissa);
  const uint64_t w = inMantissa << leadingZeros;
  const uint64_t* power = kPowersOfFive[q - kSmallestPower];
  unsigned __int128 product = static_cast<unsigned __int128>(w) * power[0];
  uint64_t high = static_cast<uint64_t>(product >> 64);
  uint64_t low = static_cast<uint64_t>(product);
  // The 9 bits below the 55 kept are all ones: the next 64 bits of the
  // power decide.
  if ((high & 0x1FF) == 0x1FF) {
    const uint64_t second = static_cast<uint64_t>((static_cast<unsigned __int128>(w) * power[1]) >> 64);
    low += second;
    if (second > low) ++high;
    if (low == ~uint64_t{0} && (q < -27 || q > 55)) return false;
  }
  const int upperBit = static_cast<int>(high >> 63);
  uint64_t mantissa = high >> (upperBit + 9);
  // floor(log2(10^q)) + 63, then the double's bias.
  int32_t power2 = static_cast<int32_t>(((152170 + 65536) * q) >> 16) + 63 + upperBit - leadingZeros + 1023;
  if (power2 <= 0) return false;
  // Exactly half-way between two doubles: round to even.
  if (low <= 1 && q >= -4 && q <= 23 && (mantissa & 3) == 1 && (mantissa << (upperBit + 9)) == high)
    mantissa &= ~uint64_t{1};
  mantissa += mantissa & 1;
  mantissa >>= 1;
  if (mantissa >= (uint64_t{2} << 52)) {
    mantissa = uint64_t{1} << 52;
    ++power2;
  }
  mantissa &= ~(uint64_t{1} << 52);
  if (power2 >= 0x7FF) {
    *outValue = FromBits(sign | (uint64_t{0x7FF} << 52));
    return true;
  }
  *outValue = FromBits(sign | (static_cast<uint64_t>(power2) << 52) | mantissa);
  return true;
}

// The full reading of a number's text, for what the quick paths leave;
// inLarge tells whether its magnitude is 1 or more, which a reading beyond
// the doubles cannot tell.
template <class Unit>
[[gnu::noinline]] double ReadInFull(const Unit* inFrom, const Unit* inTo, bool inLarge) {
  const size_t count = static_cast<size_t>(inTo - inFrom);
  std::string text(count, '\0');
  for (size_t k = 0; k < count; ++k) {
    const Unit unit = inFrom[k];
    const bool minus = unit == '-' || (sizeof(Unit) > 1 && unit == static_cast<Unit>(kMinusSign));
    text[k] = minus ? '-' : static_cast<char>(unit);
  }
  const bool negative = text[0] == '-';
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data() + (negative ? 1 : 0), text.data() + count, value);
  (void)end;
  // Beyond the doubles: infinity, or 0 for a tiny magnitude.
  if (error == std::errc::result_out_of_range) value = inLarge ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -value : value;
}

}  // namespace

template <class Unit>
const Unit* ScanJSONNumber(const Unit* inFrom, const Unit* inEnd, double* outNumber, bool* outOK,
                           bool inMinusSign) {
  // One pass reads the syntax and gathers the digits; then their value.
  const Unit* p = inFrom;
  *outOK = false;
  const bool negative = p < inEnd && *p == '-';
  if (negative) ++p;
  if (p >= inEnd || DigitOf(*p) > 9) return p;
  const Unit* const integer = p;
  uint64_t mantissa = 0;
  p = *p == '0' ? p + 1 : AccumulateDigits(p, inEnd, mantissa);
  const Unit* const integerEnd = p;
  const Unit* fraction = p;
  const Unit* fractionEnd = p;
  if (p < inEnd && *p == '.') {
    fraction = p + 1;
    fractionEnd = AccumulateDigits(fraction, inEnd, mantissa);
    if (fractionEnd == fraction) return fractionEnd;
    p = fractionEnd;
  }
  int64_t exponent = 0;
  if (p < inEnd && (*p == 'e' || *p == 'E')) {
    ++p;
    bool minus = false;
    if (p < inEnd &&
        (*p == '+' || *p == '-' || (sizeof(Unit) > 1 && inMinusSign && *p == static_cast<Unit>(kMinusSign))))
      minus = *p++ != '+';
    if (p >= inEnd || DigitOf(*p) > 9) return p;
    // Held far beyond any text's count of digits after the point, which
    // the exponent takes back below.
    constexpr int64_t kExponentHeld = int64_t{1} << 50;
    int64_t value = 0;
    for (unsigned digit; p < inEnd && (digit = DigitOf(*p)) <= 9; ++p)
      if (value < kExponentHeld) value = value * 10 + digit;
    exponent = minus ? -value : value;
  }
  *outOK = true;
  exponent -= fractionEnd - fraction;
  if (mantissa == 0) {
    // Only zeros, or more digits than the mantissa holds (counted below).
    bool zeros = true;
    for (const Unit* q = integer; q < fractionEnd && zeros; ++q) zeros = *q == '0' || *q == '.';
    if (zeros) {
      *outNumber = negative ? -0.0 : 0.0;
      return p;
    }
  }
  // Up to 19 significant digits fit the mantissa exactly (zeros in front of
  // the first other digit are none); more go to the full reading.
  size_t digits = static_cast<size_t>(integerEnd - integer) + static_cast<size_t>(fractionEnd - fraction);
  if (digits > 19) {
    for (const Unit* q = integer; q < fractionEnd && (*q == '0' || *q == '.'); ++q)
      if (*q == '0') --digits;
  }
  if (digits <= 19) {
    // A mantissa and a power of ten that a double holds exactly: one
    // rounding.
    if (mantissa <= (uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
      double value = static_cast<double>(mantissa);
      value = exponent < 0 ? value / kExactPowers[-exponent] : value * kExactPowers[exponent];
      *outNumber = negative ? -value : value;
      return p;
    }
    if (NearestDouble(mantissa, exponent, negative, outNumber)) return p;
  }
  // The digits (zeros in front of the first other one counted or not) and
  // the exponent place the magnitude below 1 or from 1 on, far from either
  // end of the doubles.
  *outNumber = ReadInFull(inFrom, p, exponent + static_cast<int64_t>(digits) > 0);
  return p;
}

template const UniChar* ScanJSONNumber(const UniChar*, const UniChar*, double*, bool*, bool);
template const uint8_t* ScanJSONNumber(const uint8_t*, const uint8_t*, double*, bool*, bool);

bool ReadJSONNumber(const UniChar* inUnits, int32_t inCount, double* outNumber) {
  double number = 0.0;
  bool ok = false;
  const UniChar* stop = ScanJSONNumber(inUnits, inUnits + inCount, &number, &ok);
  if (!ok || stop != inUnits + inCount) return false;
  *outNumber = number;
  return true;
}

}  // namespace qorv
