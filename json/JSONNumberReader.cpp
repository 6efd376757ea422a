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

constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

inline unsigned DigitOf(UniChar inUnit) { return static_cast<unsigned>(inUnit) - '0'; }

// The first unit at or after inFrom that is no digit; inEnd when none.
inline const UniChar* SkipDigits(const UniChar* inFrom, const UniChar* inEnd) {
  const UniChar* p = inFrom;
#if defined(__SSE2__)
  const __m128i zero = _mm_set1_epi16('0');
  const __m128i nine = _mm_set1_epi16(9);
  while (inEnd - p >= 8) {
    // Units below '0' wrap round to large values: digits are those at most 9.
    const __m128i digits = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero);
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(digits, nine), _mm_setzero_si128()));
    if (mask != 0xFFFF) return p + (__builtin_ctz(static_cast<unsigned>(~mask)) >> 1);
    p += 8;
  }
#endif
  while (p < inEnd && DigitOf(*p) <= 9) ++p;
  return p;
}

// The value of eight digits.
inline uint32_t EightDigits(const UniChar* inUnits) {
#if defined(__SSE2__)
  const __m128i digits = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(inUnits)), _mm_set1_epi16('0'));
  // 10 * first + second for each pair, then 100 * first + second for each
  // pair of pairs.
  const __m128i pairs = _mm_madd_epi16(digits, _mm_set_epi16(1, 10, 1, 10, 1, 10, 1, 10));
  const __m128i quads = _mm_madd_epi16(_mm_packs_epi32(pairs, pairs), _mm_set_epi16(1, 100, 1, 100, 1, 100, 1, 100));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(quads)) * 10000 +
         static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(quads, 4)));
#else
  uint32_t value = 0;
  for (int i = 0; i < 8; ++i) value = value * 10 + DigitOf(inUnits[i]);
  return value;
#endif
}

// The value of four digits, by pairs within one word.
inline uint32_t FourDigits(const UniChar* inUnits) {
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t digits;
    std::memcpy(&digits, inUnits, sizeof(digits));
    digits -= 0x0030003000300030ull;
    // 10 * first + second in the first and third units.
    digits = (digits * 10 + (digits >> 16)) & 0x0000FFFF0000FFFFull;
    return static_cast<uint32_t>((digits & 0xFFFF) * 100 + (digits >> 32));
  }
  return ((DigitOf(inUnits[0]) * 10 + DigitOf(inUnits[1])) * 10 + DigitOf(inUnits[2])) * 10 + DigitOf(inUnits[3]);
}

// inMantissa followed by the inCount digits at inUnits.
inline uint64_t AppendDigits(uint64_t inMantissa, const UniChar* inUnits, size_t inCount) {
  uint64_t mantissa = inMantissa;
  const UniChar* p = inUnits;
  for (; inCount >= 8; inCount -= 8, p += 8) mantissa = mantissa * 100000000 + EightDigits(p);
  if (inCount >= 4) {
    mantissa = mantissa * 10000 + FourDigits(p);
    inCount -= 4;
    p += 4;
  }
  for (; inCount > 0; --inCount, ++p) mantissa = mantissa * 10 + DigitOf(*p);
  return mantissa;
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

// The full reading of a number's text, for what the quick paths leave.
double ReadInFull(const UniChar* inFrom, const UniChar* inTo) {
  const size_t count = static_cast<size_t>(inTo - inFrom);
  std::string text(count, '\0');
  bool exponentMinus = false;
  for (size_t k = 0; k < count; ++k) {
    const UniChar unit = inFrom[k];
    text[k] = unit == 0x2212 ? '-' : static_cast<char>(unit);
    if ((unit == '-' || unit == 0x2212) && k > 0) exponentMinus = true;
  }
  const bool negative = text[0] == '-';
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data() + (negative ? 1 : 0), text.data() + count, value);
  (void)end;
  // Beyond the doubles: infinity, or 0 for a tiny magnitude.
  if (error == std::errc::result_out_of_range) value = exponentMinus ? 0.0 : std::numeric_limits<double>::infinity();
  return negative ? -value : value;
}

}  // namespace

const UniChar* ScanJSONNumber(const UniChar* inFrom, const UniChar* inEnd, double* outNumber, bool* outOK) {
  // First the syntax, which places the digit runs; then their value.
  const UniChar* p = inFrom;
  *outOK = false;
  const bool negative = p < inEnd && *p == '-';
  if (negative) ++p;
  if (p >= inEnd || DigitOf(*p) > 9) return p;
  const UniChar* const integer = p;
  p = *p == '0' ? p + 1 : SkipDigits(p + 1, inEnd);
  const UniChar* const integerEnd = p;
  const UniChar* fraction = p;
  const UniChar* fractionEnd = p;
  if (p < inEnd && *p == '.') {
    fraction = p + 1;
    fractionEnd = SkipDigits(fraction, inEnd);
    if (fractionEnd == fraction) return fractionEnd;
    p = fractionEnd;
  }
  int64_t exponent = 0;
  if (p < inEnd && (*p == 'e' || *p == 'E')) {
    ++p;
    bool minus = false;
    if (p < inEnd && (*p == '+' || *p == '-' || *p == 0x2212)) minus = *p++ != '+';
    if (p >= inEnd || DigitOf(*p) > 9) return p;
    int64_t value = 0;
    for (unsigned digit; p < inEnd && (digit = DigitOf(*p)) <= 9; ++p)
      if (value < 100000) value = value * 10 + digit;
    exponent = minus ? -value : value;
  }
  *outOK = true;
  // The significant digits: those of the integer part but a lone 0, then
  // the fraction's, less its leading zeros when the integer part is 0.
  size_t integerDigits = static_cast<size_t>(integerEnd - integer);
  const UniChar* significant = fraction;
  if (integerDigits == 1 && *integer == '0') {
    integerDigits = 0;
    while (significant < fractionEnd && *significant == '0') ++significant;
  }
  const size_t fractionDigits = static_cast<size_t>(fractionEnd - significant);
  exponent -= fractionEnd - fraction;
  if (integerDigits + fractionDigits == 0) {
    *outNumber = negative ? -0.0 : 0.0;
    return p;
  }
  // Up to 19 digits fit the mantissa exactly; more go to the full reading.
  if (integerDigits + fractionDigits <= 19) {
    const uint64_t mantissa = AppendDigits(AppendDigits(0, integer, integerDigits), significant, fractionDigits);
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
  *outNumber = ReadInFull(inFrom, p);
  return p;
}

bool ReadJSONNumber(const UniChar* inUnits, int32_t inCount, double* outNumber) {
  double number = 0.0;
  bool ok = false;
  const UniChar* stop = ScanJSONNumber(inUnits, inUnits + inCount, &number, &ok);
  if (!ok || stop != inUnits + inCount) return false;
  *outNumber = number;
  return true;
}

}  // namespace qorv
