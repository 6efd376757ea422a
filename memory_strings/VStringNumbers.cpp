// Strings from and to numbers, times, durations and other values.
#include "memory_strings/VString.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <locale.h>
#include <stdlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/JSONNumberReader.h"
#include "memory_strings/VIntlMgr.h"
#include "memory_strings/VMemoryBuffer.h"
#include "memory_strings/VStringShared.h"
#include "memory_strings/VTextConverters.h"
#include "values/VDuration.h"
#include "values/VTime.h"
#include "values/VUUID.h"

namespace qorv {

using namespace string_internals;

// ====================================================== numbers and values
namespace {

constexpr UniChar kCR = 13;

constexpr UniChar kLF = 10;

// A number's text goes into a small stack area and is appended at once.
bool AppendDecimalUnits(VString& ioString, uint64_t inMagnitude, bool inNegative) {
  UniChar text[24];
  UniChar* end = text + 24;
  const UniChar* p = WriteSignedDecimalBackwards(end, inMagnitude, inNegative);
  return ioString.AppendUniChars(p, static_cast<int>(end - p));
}

UniChar DecimalSeparatorUnit() {
  VIntlMgr* mgr = CurrentIntlMgr();
  return mgr != nullptr ? mgr->GetDecimalSeparator().GetUniChar(1) : UniChar('.');
}

// Units of a real's text that the quick reader looks at.
constexpr int kQuickRealUnits = 64;

// The C locale's numeric rules, made once and kept for the process.
locale_t PosixNumericLocale() {
  static const locale_t sLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  return sLocale;
}

int HexDigitValue(UniChar inUnit) {
  if (inUnit >= '0' && inUnit <= '9') return inUnit - '0';
  if (inUnit >= 'A' && inUnit <= 'F') return inUnit - 'A' + 10;
  if (inUnit >= 'a' && inUnit <= 'f') return inUnit - 'a' + 10;
  return -1;
}

bool IsHighSurrogate(UniChar inUnit) { return inUnit >= 0xD800 && inUnit <= 0xDBFF; }

// Line ends that a CR LF conversion turns into a pair: a CR not followed by
// LF, and an LF not preceded by CR.
template <class T>
size_t CountLoneLineEnds(const T* inUnits, size_t inCount, T inCR, T inLF) {
  size_t lone = 0;
  for (size_t i = 0; i < inCount; ++i) {
    if (inUnits[i] == inCR)
      lone += (i + 1 == inCount || inUnits[i + 1] != inLF) ? 1 : 0;
    else if (inUnits[i] == inLF)
      lone += (i == 0 || inUnits[i - 1] != inCR) ? 1 : 0;
  }
  return lone;
}

template <class T>
size_t ConvertLineEnds(T* ioUnits, size_t inCount, size_t inCapacity, ECarriageReturnMode inMode,
                       size_t* outNeeded, T inCR, T inLF) {
  size_t result = inCount;
  size_t needed = inCount;
  if (inMode == eCRM_LF) {
    size_t w = 0;
    for (size_t r = 0; r < inCount; ++r) {
      T unit = ioUnits[r];
      if (unit == inCR) {
        if (r + 1 < inCount && ioUnits[r + 1] == inLF) continue;
        unit = inLF;
      }
      ioUnits[w++] = unit;
    }
    result = w;
  } else if (inMode == eCRM_CR) {
    size_t w = 0;
    bool afterCR = false;
    for (size_t r = 0; r < inCount; ++r) {
      T unit = ioUnits[r];
      bool isCR = unit == inCR;
      if (unit == inLF) {
        if (afterCR) {
          afterCR = false;
          continue;
        }
        unit = inCR;
      }
      afterCR = isCR;
      ioUnits[w++] = unit;
    }
    result = w;
  } else if (inMode == eCRM_CRLF) {
    size_t lone = CountLoneLineEnds(ioUnits, inCount, inCR, inLF);
    needed = inCount + lone;
    // The first line ends in text order that fit are expanded; working from
    // the end moves every unit once.
    size_t expand = std::min(lone, inCapacity > inCount ? inCapacity - inCount : 0);
    size_t occurrence = lone;
    size_t shift = expand;
    bool hasNext = false;
    T next = 0;
    for (size_t i = inCount; i-- > 0 && shift > 0;) {
      T unit = ioUnits[i];
      bool isLone = unit == inCR ? (!hasNext || next != inLF)
                                 : (unit == inLF && (i == 0 || ioUnits[i - 1] != inCR));
      hasNext = true;
      next = unit;
      if (isLone && --occurrence < expand) {
        ioUnits[i + shift] = inLF;
        ioUnits[i + shift - 1] = inCR;
        --shift;
      } else {
        ioUnits[i + shift] = unit;
      }
    }
    result = inCount + expand;
  }
  if (outNeeded != nullptr) *outNeeded = needed;
  return result;
}

template <class T>
void ConvertBufferLineEnds(VMemoryBuffer<1024, 2, 1048576>& ioBuffer, ECarriageReturnMode inMode, T inCR, T inLF) {
  const size_t size = ioBuffer.GetDataSize();
  const size_t count = size / sizeof(T);
  // A last partial unit is not text; it moves with the end of the data.
  const size_t tail = size % sizeof(T);
  if (count == 0) return;
  uint8_t tailBytes[sizeof(T)] = {};
  std::memcpy(tailBytes, static_cast<uint8_t*>(ioBuffer.GetDataPtr()) + count * sizeof(T), tail);
  size_t capacity = (ioBuffer.GetAllocatedSize() - tail) / sizeof(T);
  size_t needed = 0;
  size_t result = ConvertLineEnds(static_cast<T*>(ioBuffer.GetDataPtr()), count, capacity, inMode, &needed, inCR,
                                  inLF);
  if (needed > capacity && needed <= (SIZE_MAX - tail) / sizeof(T) &&
      ioBuffer.SetAllocatedSize(needed * sizeof(T) + tail)) {
    // The rest converts now; pairs already made stay.
    result = ConvertLineEnds(static_cast<T*>(ioBuffer.GetDataPtr()), result, needed, inMode, nullptr, inCR, inLF);
  }
  std::memcpy(static_cast<uint8_t*>(ioBuffer.GetDataPtr()) + result * sizeof(T), tailBytes, tail);
  ioBuffer.SetDataSize(result * sizeof(T) + tail);
}

}  // namespace

// Number texts are written as units at once, with no C string between.
bool VString::AppendLong8(int64_t inValue) { return AppendDecimalUnits(*this, Magnitude(inValue), inValue < 0); }

bool VString::AppendULong8(uint64_t inValue) { return AppendDecimalUnits(*this, inValue, false); }

bool VString::GetBoolean() const {
  static const UniChar kTrue[] = {'t', 'r', 'u', 'e'};
  VIntlMgr* mgr = CurrentIntlMgr();
  if (mgr == nullptr) return fLength == 4 && std::memcmp(fString, kTrue, sizeof(kTrue)) == 0;
  return mgr->EqualString(fString, fLength, kTrue, 4, false);
}

int16_t VString::GetWord() const {
  int64_t value = GetLong8();
  return value >= INT16_MIN && value <= INT16_MAX ? static_cast<int16_t>(value) : 0;
}

int32_t VString::GetLong() const {
  int64_t value = GetLong8();
  return value >= INT32_MIN && value <= INT32_MAX ? static_cast<int32_t>(value) : 0;
}

#if defined(__SSE2__)
namespace {

// The number of eight units that are all decimal digits; false for any
// other unit among them.
bool ReadEightDigits(const UniChar* inUnits, uint32_t& outValue) {
  const __m128i digits =
      _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(inUnits)), _mm_set1_epi16('0'));
  // Units below '0' wrap to large values: every unit but a digit is above 9.
  const __m128i above = _mm_subs_epu16(digits, _mm_set1_epi16(9));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(above, _mm_setzero_si128())) != 0xFFFF) return false;
  const __m128i pairs = _mm_madd_epi16(digits, _mm_set_epi16(1, 10, 1, 10, 1, 10, 1, 10));
  const __m128i quads = _mm_madd_epi16(_mm_packs_epi32(pairs, pairs), _mm_set_epi16(1, 100, 1, 100, 1, 100, 1, 100));
  outValue = static_cast<uint32_t>(_mm_cvtsi128_si32(quads)) * 10000 +
             static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(quads, 4)));
  return true;
}

}  // namespace
#endif

int64_t VString::GetLong8() const {
  // Unsigned arithmetic: too many digits wrap instead of overflowing (eight
  // digits at once wrap as they would one by one).
  uint64_t value = 0;
  bool negative = false;
  bool haveSeparator = false;
  UniChar separator = 0;
  for (int i = 0; i < fLength; ++i) {
#if defined(__SSE2__)
    uint32_t eight = 0;
    while (i + 8 <= fLength && ReadEightDigits(fString + i, eight)) {
      value = value * 100000000 + eight;
      i += 8;
    }
    if (i == fLength) break;
#endif
    UniChar unit = fString[i];
    if (unit >= '0' && unit <= '9') {
      value = value * 10 + static_cast<unsigned>(unit - '0');
    } else if (unit == '-') {
      if (value == 0) negative = true;
    } else {
      if (!haveSeparator) {
        separator = DecimalSeparatorUnit();
        haveSeparator = true;
      }
      if (unit == separator) break;
    }
  }
  return static_cast<int64_t>(negative ? 0 - value : value);
}

namespace {

// Plain decimal text (the usual case); false for any other text. The JSON
// number reader takes the text whole in place; other decimal forms (".5",
// "5.", "05"), zeros and magnitudes out of range go to the standard reader,
// which reads a copy of the first units. In that copy a unit past U+00FF
// becomes 0xFF, which no number contains and which is no white space.
bool ReadPlainReal(const UniChar* inUnits, int inLength, double& outValue) {
  {
    const UniChar* p = inUnits;
    const UniChar* const end = inUnits + inLength;
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    bool ok = false;
    const UniChar* stop = ScanJSONNumber(p, end, &outValue, &ok, false);
    auto continuesNumber = [](UniChar inUnit) {
      return (inUnit >= '0' && inUnit <= '9') || inUnit == '.' || inUnit == 'e' || inUnit == 'E' || inUnit == '+' ||
             inUnit == '-' || inUnit == 'x' || inUnit == 'X';
    };
    if (ok && (stop == end || !continuesNumber(*stop)) && outValue != 0.0 && std::isfinite(outValue)) return true;
  }
  const int count = std::min(inLength, kQuickRealUnits);
  char text[kQuickRealUnits];
#if defined(__SSE2__)
  if (count >= 8) {
    // Eight units at a time, the last eight (which may overlap) too.
    auto narrow = [&](int inAt) {
      const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inUnits + inAt));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(text + inAt), _mm_packus_epi16(units, units));
    };
    for (int i = 0; i + 8 <= count; i += 8) narrow(i);
    narrow(count - 8);
  } else
#endif
  {
    for (int i = 0; i < count; ++i) text[i] = static_cast<char>(inUnits[i] < 0x100 ? inUnits[i] : 0xFF);
  }
  const char* p = text;
  const char* const end = text + count;
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  const char* digits = p + (p < end && *p == '-' ? 1 : 0);
  if (digits >= end || !((*digits >= '0' && *digits <= '9') ||
                         (*digits == '.' && digits + 1 < end && digits[1] >= '0' && digits[1] <= '9')))
    return false;
  auto [stop, error] = std::from_chars(p, end, outValue, std::chars_format::general);
  if (error != std::errc() || stop == end) return error == std::errc() && count == inLength;
  // The number must not end in "0x" (hexadecimal); and in a copy of the
  // first units only, no exponent may begin within its last two units
  // ("e", "e-"): the digits that would end it lie beyond.
  return *stop != 'x' && *stop != 'X' && (count == inLength || end - stop >= 3);
}

// Any other text, as the system's reader in the POSIX locale reads it.
[[gnu::noinline]] double ReadRealWithSystemReader(const UniChar* inUnits, int inLength, bool* outOverflow) {
  // The reader sees ASCII; any other unit becomes a byte that no number
  // contains and that is not white space, which stops it where its UTF-8
  // bytes would.
  char local[128];
  std::unique_ptr<char[]> block;
  char* bytes = local;
  if (static_cast<size_t>(inLength) >= sizeof(local)) {
    block.reset(new (std::nothrow) char[static_cast<size_t>(inLength) + 1]);
    if (!block) return 0.0;
    bytes = block.get();
  }
  // A zero unit stays a zero byte, where the reader stops.
  for (int i = 0; i < inLength; ++i) bytes[i] = inUnits[i] < 0x80 ? static_cast<char>(inUnits[i]) : '\x7F';
  bytes[inLength] = 0;
  const int savedErrno = errno;
  errno = 0;
  locale_t posix = PosixNumericLocale();
  double value = posix != static_cast<locale_t>(0) ? strtod_l(bytes, nullptr, posix) : std::strtod(bytes, nullptr);
  if (outOverflow != nullptr && errno == ERANGE && (std::isinf(value) || value == 0.0)) *outOverflow = true;
  errno = savedErrno;
  return value;
}

}  // namespace

double VString::GetRealCheckOverflow(bool* outOverflow) const {
  if (outOverflow != nullptr) *outOverflow = false;
  double value = 0.0;
  if (ReadPlainReal(fString, fLength, value)) return value;
  // Signs, hexadecimal, infinity, texts out of range and numbers of many
  // digits.
  return ReadRealWithSystemReader(fString, fLength, outOverflow);
}

OsType VString::GetOsType() const {
  uint8_t bytes[4] = {' ', ' ', ' ', ' '};
  int consumed = 0;
  size_t produced = 0;
  VTextConverters::Get()->ConvertFromVString(*this, &consumed, bytes, 4, &produced, VTC_UTF_8);
  return MakeOsType(static_cast<char>(bytes[0]), static_cast<char>(bytes[1]), static_cast<char>(bytes[2]),
                    static_cast<char>(bytes[3]));
}

void VString::FromBoolean(uint8_t inValue) {
  static const UniChar kTrue[] = {'t', 'r', 'u', 'e'};
  static const UniChar kFalse[] = {'f', 'a', 'l', 's', 'e'};
  if (inValue != 0)
    _SetUnits(kTrue, 4);
  else
    _SetUnits(kFalse, 5);
}

void VString::FromLong8(int64_t inValue) { _FromDecimal(Magnitude(inValue), inValue < 0); }

void VString::FromULong8(uint64_t inValue) { _FromDecimal(inValue, false); }

void VString::_FromDecimal(uint64_t inMagnitude, bool inNegative) {
  int length = DecimalLength(inMagnitude) + (inNegative ? 1 : 0);
  // A buffer that emptying before rewriting would keep, that the string may
  // write and that holds the text: the digits go straight into it.
  if (length <= fMaxLength && (_OnInline() || fMaxLength < 33) && _CanWriteQuickly()) {
    UniChar* end = fString + length;
    WriteSignedDecimalBackwards(end, inMagnitude, inNegative);
    *end = 0;
    fLength = length;
    return;
  }
  _EmptyBeforeRewriting();
  AppendDecimalUnits(*this, inMagnitude, inNegative);
}

void VString::_FromNumberText(const char* inText, size_t inLength) {
  if (inLength <= static_cast<size_t>(fMaxLength) && (_OnInline() || fMaxLength < 33) && _CanWriteQuickly()) {
    // Number texts hold no other character from 'a' on than lower-case
    // letters ("e", "inf", "nan"), which are written in upper case.
#if defined(__SSE2__)
    if (inLength >= 8) {
      // Eight bytes at a time, the last eight (which may overlap) too.
      auto widen = [&](size_t inAt) {
        __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(inText + inAt));
        const __m128i lower = _mm_cmpgt_epi8(bytes, _mm_set1_epi8('a' - 1));
        bytes = _mm_sub_epi8(bytes, _mm_and_si128(lower, _mm_set1_epi8('a' - 'A')));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(fString + inAt), _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
      };
      for (size_t i = 0; i + 8 <= inLength; i += 8) widen(i);
      widen(inLength - 8);
      fString[inLength] = 0;
      fLength = static_cast<int32_t>(inLength);
      return;
    }
#endif
    for (size_t i = 0; i < inLength; ++i) {
      auto unit = static_cast<UniChar>(static_cast<uint8_t>(inText[i]));
      fString[i] = unit >= 'a' ? static_cast<UniChar>(unit - ('a' - 'A')) : unit;
    }
    fString[inLength] = 0;
    fLength = static_cast<int32_t>(inLength);
    return;
  }
  char upper[64];
  inLength = std::min(inLength, sizeof(upper));
  for (size_t i = 0; i < inLength; ++i)
    upper[i] = inText[i] >= 'a' && inText[i] <= 'z' ? static_cast<char>(inText[i] - ('a' - 'A')) : inText[i];
  _EmptyBeforeRewriting();
  _AppendASCII(upper, inLength);
}

void VString::FromReal(double inValue) {
  char text[64];
  if (size_t length = WriteFourteenDigitReal(inValue, text)) {
    _FromNumberText(text, length);
    return;
  }
  // The precision form of to_chars writes what printf's "%.14g" writes.
  auto [end, error] = std::to_chars(text, text + sizeof(text), inValue, std::chars_format::general, 14);
  size_t length = static_cast<size_t>(end - text);
  if (error != std::errc()) {
    int written = std::snprintf(text, sizeof(text), "%.14G", inValue);
    length = written > 0 ? std::min(static_cast<size_t>(written), sizeof(text) - 1) : 0;
  }
  _FromNumberText(text, length);
}

void VString::GetDuration(VDuration& outValue) const { outValue.FromString(*this); }
void VString::GetTime(VTime& outValue) const { outValue.FromString(*this); }
void VString::GetVUUID(VUUID& outValue) const { outValue.FromString(*this); }
void VString::FromDuration(const VDuration& inValue) { inValue.GetString(*this); }
void VString::FromTime(const VTime& inValue) { inValue.GetString(*this); }
void VString::FromVUUID(const VUUID& inValue) { inValue.GetString(*this); }

int64_t VString::GetHexLong() const {
  uint64_t value = 0;
  for (int i = 0; i < fLength; ++i) {
    int digit = HexDigitValue(fString[i]);
    if (digit >= 0) value = (value << 4) + static_cast<unsigned>(digit);
  }
  return static_cast<int64_t>(value);
}

template <class T>
void VString::StringFromHexLong(VString& outString, T inValue, bool inPrefix) {
  static_assert(std::is_unsigned_v<T>, "hexadecimal forms take the value's bits");
  constexpr int kMaxDigits = static_cast<int>(sizeof(T)) * 2;
  if (!outString._EnsureWritable(kMaxDigits + 2, false)) {
    outString.Clear();
    return;
  }
  static const char kHex[] = "0123456789ABCDEF";
  char digits[kMaxDigits];
  int count = 0;
  do {
    digits[kMaxDigits - ++count] = kHex[inValue & 0xF];
    inValue = static_cast<T>(inValue >> 4);
  } while (inValue != 0);
  int width = count;
  if (inPrefix) {
    if constexpr (sizeof(T) == 1)
      width = 2;
    else if constexpr (sizeof(T) == 4)
      width = count <= 4 ? 4 : 8;
    else
      width = count <= 4 ? 4 : (count <= 8 ? 8 : 16);
  }
  UniChar text[kMaxDigits + 2];
  int length = 0;
  if (inPrefix) {
    text[length++] = '0';
    text[length++] = 'x';
  }
  for (int i = count; i < width; ++i) text[length++] = '0';
  for (int i = kMaxDigits - count; i < kMaxDigits; ++i) text[length++] = static_cast<UniChar>(digits[i]);
  outString._SetUnits(text, length);
}

template void VString::StringFromHexLong<uint8_t>(VString&, uint8_t, bool);
template void VString::StringFromHexLong<uint32_t>(VString&, uint32_t, bool);
template void VString::StringFromHexLong<uint64_t>(VString&, uint64_t, bool);

ECarriageReturnMode VString::GetCarriageReturnMode(ECarriageReturnMode inDefault) const {
  for (int i = 0; i < fLength; ++i) {
    if (fString[i] == kLF) return eCRM_LF;
    if (fString[i] == kCR) return (i + 1 < fLength && fString[i + 1] == kLF) ? eCRM_CRLF : eCRM_CR;
  }
  return inDefault;
}

void VString::ConvertCarriageReturns(ECarriageReturnMode inMode) {
  if (inMode != eCRM_CRLF && inMode != eCRM_CR && inMode != eCRM_LF) return;
  // A text without line ends stays as it is, and keeps a shared buffer.
  int first = 0;
  while (first < fLength && fString[first] != kCR && fString[first] != kLF) ++first;
  if (first == fLength) return;
  // Room for every pair first, so that a failure leaves the text unchanged.
  int64_t needed = fLength;
  if (inMode == eCRM_CRLF)
    needed += static_cast<int64_t>(CountLoneLineEnds(fString, static_cast<size_t>(fLength), kCR, kLF));
  if (!_EnsureWritable(needed, true)) return;
  size_t length = ConvertLineEnds<UniChar>(fString, static_cast<size_t>(fLength), static_cast<size_t>(fMaxLength),
                                           inMode, nullptr, kCR, kLF);
  fLength = static_cast<int32_t>(length);
  fString[fLength] = 0;
  _DidWrite();
}

template <class T>
size_t VString::_ConvertCarriageReturns(T* ioUnits, size_t inCount, size_t inCapacity, ECarriageReturnMode inMode,
                                        size_t* outNeeded) {
  return ConvertLineEnds<T>(ioUnits, inCount, inCapacity, inMode, outNeeded, T(kCR), T(kLF));
}

template size_t VString::_ConvertCarriageReturns<uint8_t>(uint8_t*, size_t, size_t, ECarriageReturnMode, size_t*);
template size_t VString::_ConvertCarriageReturns<uint16_t>(uint16_t*, size_t, size_t, ECarriageReturnMode, size_t*);
template size_t VString::_ConvertCarriageReturns<uint32_t>(uint32_t*, size_t, size_t, ECarriageReturnMode, size_t*);

template <class T>
void VString::_ConvertCarriageReturns(VMemoryBuffer<1024, 2, 1048576>& ioBuffer, ECarriageReturnMode inMode) {
  ConvertBufferLineEnds<T>(ioBuffer, inMode, T(kCR), T(kLF));
}

template void VString::_ConvertCarriageReturns<uint8_t>(VMemoryBuffer<1024, 2, 1048576>&, ECarriageReturnMode);
template void VString::_ConvertCarriageReturns<uint16_t>(VMemoryBuffer<1024, 2, 1048576>&, ECarriageReturnMode);
template void VString::_ConvertCarriageReturns<uint32_t>(VMemoryBuffer<1024, 2, 1048576>&, ECarriageReturnMode);

void VString::ConvertCarriageReturns(VMemoryBuffer<1024, 2, 1048576>& ioBuffer, CharSet inCharSet,
                                     ECarriageReturnMode inMode) {
  constexpr bool kLittle = std::endian::native == std::endian::little;
  switch (inCharSet) {
    case VTC_UNKNOWN:
      break;
    case VTC_UTF_16:
      _ConvertCarriageReturns<uint16_t>(ioBuffer, inMode);
      break;
    case VTC_UTF_32:
    case VTC_UTF_32_RAW:
      _ConvertCarriageReturns<uint32_t>(ioBuffer, inMode);
      break;
    // Units in the other byte order: byte by byte, a CR or LF would be cut
    // out of its unit or inserted alone, breaking every unit after it.
    case VTC_UTF_16_BIGENDIAN:
      ConvertBufferLineEnds<uint16_t>(ioBuffer, inMode, kLittle ? 0x0D00 : kCR, kLittle ? 0x0A00 : kLF);
      break;
    case VTC_UTF_32_BIGENDIAN:
      ConvertBufferLineEnds<uint32_t>(ioBuffer, inMode, kLittle ? 0x0D000000u : kCR, kLittle ? 0x0A000000u : kLF);
      break;
    case VTC_UTF_32_RAW_SWAPPED:
      ConvertBufferLineEnds<uint32_t>(ioBuffer, inMode, 0x0D000000u, 0x0A000000u);
      break;
    default:
      _ConvertCarriageReturns<uint8_t>(ioBuffer, inMode);
      break;
  }
}

void VString::ToUpperCase(bool inFlag) {
  if (VIntlMgr* mgr = CurrentIntlMgr()) mgr->ToUpperLowerCase(*this, inFlag, true);
}

void VString::ToLowerCase(bool inFlag) {
  if (VIntlMgr* mgr = CurrentIntlMgr()) mgr->ToUpperLowerCase(*this, inFlag, false);
}

void VString::Decompose() {
  if (VIntlMgr* mgr = CurrentIntlMgr()) mgr->NormalizeString(*this, eNormalizeDecomposed);
}

void VString::Compose() {
  if (VIntlMgr* mgr = CurrentIntlMgr()) mgr->NormalizeString(*this, eNormalizeComposed);
}

void VString::RemoveWhiteSpaces(bool inLeading, bool inTrailing, int* outLeadingCount, int* outTrailingCount,
                                VIntlMgr* inIntlMgr, bool inFlag) {
  auto isWhite = [inIntlMgr, inFlag](UniChar inUnit) {
    return inIntlMgr != nullptr ? inIntlMgr->IsSpace(inUnit, inFlag) : (inUnit == ' ' || inUnit == '\t');
  };
  int leading = 0, trailing = 0;
  if (inLeading) {
    while (leading < fLength && isWhite(fString[leading])) ++leading;
    if (leading > 0) Remove(1, leading);
  }
  if (inTrailing) {
    while (trailing < fLength && isWhite(fString[fLength - 1 - trailing])) ++trailing;
    if (trailing > 0) {
      int length = fLength - trailing;
      // A high surrogate has lost its partner.
      if (length > 0 && IsHighSurrogate(fString[length - 1])) --length;
      _CutTo(length);
    }
  }
  if (outLeadingCount != nullptr) *outLeadingCount = leading;
  if (outTrailingCount != nullptr) *outTrailingCount = trailing;
}

size_t VString::ToBlock(void* outBlock, size_t inBlockSize, CharSet inCharSet, bool inWithTerminator,
                        bool inWithLengthPrefix) const {
  uint8_t* block = static_cast<uint8_t*>(outBlock);
  const bool wide = inCharSet == VTC_UTF_16;
  const size_t unitBytes = wide ? 2 : 1;
  const size_t prefix = inWithLengthPrefix ? unitBytes : 0;
  const size_t terminator = inWithTerminator ? unitBytes : 0;
  // Too small even for the reserved bytes: nothing is written.
  if (block == nullptr || inBlockSize < prefix + terminator) return 0;
  uint8_t* room = block + prefix;
  const size_t roomBytes = inBlockSize - prefix - terminator;
  size_t produced = 0;
  int consumed = 0;
  VTextConverters::Get()->ConvertFromVString(*this, &consumed, room, roomBytes, &produced, inCharSet);
  produced = std::min(produced, roomBytes);
  if (inWithTerminator) std::memset(room + produced, 0, unitBytes);
  size_t result = produced;
  if (wide && inWithLengthPrefix) {
    if (produced >= 0x20000) result = 0;
    uint16_t count = static_cast<uint16_t>(result / 2);
    std::memcpy(block, &count, 2);
  } else if (inWithLengthPrefix) {
    if (produced >= 256) result = 0;
    block[0] = static_cast<uint8_t>(result);
  }
  return result;
}

bool VString::ToBuffer(VMemoryBuffer<1024, 2, 1048576>& outBuffer, CharSet inCharSet) const {
  outBuffer.SetDataSize(0);
  VFromUnicodeConverter* converter = VTextConverters::Get()->RetainFromUnicodeConverter(inCharSet);
  bool ok = converter->IsValid() && converter->ConvertToBuffer(fString, fLength, outBuffer, 0);
  converter->Release();
  return ok;
}

CharSet VString::FromBlockWithOptionalBOM(const void* inBlock, size_t inByteCount, CharSet inDefault) {
  const uint8_t* bytes = static_cast<const uint8_t*>(inBlock);
  size_t markLength = 0;
  CharSet charSet = inDefault;
  CharSet marked = VTC_UNKNOWN;
  if (VTextConverters::Get()->ParseBOM(bytes, inByteCount, &markLength, &marked)) charSet = marked;
  FromBlock(bytes != nullptr ? bytes + markLength : bytes, inByteCount - markLength, charSet);
  return charSet;
}

VString ToString(int inValue) {
  VString text;
  text.AppendLong(inValue);
  return text;
}

VString ToString(long inValue) {
  VString text;
  text.AppendLong8(inValue);
  return text;
}

VString ToString(long long inValue) {
  VString text;
  text.AppendLong8(inValue);
  return text;
}

VString ToString(unsigned long inValue) {
  VString text;
  text.AppendULong8(inValue);
  return text;
}

VString ToString(unsigned long long inValue) {
  VString text;
  text.AppendULong8(inValue);
  return text;
}

std::string to_string(const VString& inString) {
  std::string result;
  const UniChar* units = inString.GetCPointer();
  const int count = inString.GetLength();
  if (count == 0) return result;
  VFromUnicodeConverter* converter = VTextConverters::Get()->GetStdLibFromUnicodeConverter();
  int consumed = 0;
  size_t produced = 0;
  // A short text fits a stack area whole; a longer one is measured first
  // (a null destination only counts).
  if (count < 256) {
    char local[512];
    converter->Convert(units, count, &consumed, local, sizeof(local), &produced);
    if (consumed == count && produced > 0) return std::string(local, std::min(produced, sizeof(local)));
  }
  size_t bytes = 0;
  converter->Convert(units, count, &consumed, nullptr, 0, &bytes);
  result.resize(bytes);
  converter->Convert(units, count, &consumed, result.data(), bytes, &produced);
  result.resize(std::min(produced, bytes));
  return result;
}

}  // namespace qorv
