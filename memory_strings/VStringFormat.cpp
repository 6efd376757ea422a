// Formatted strings: the printf family and the formatting of values.
#include "memory_strings/VString.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>

#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "memory_strings/VCppMemMgr.h"
#include "memory_strings/VStringShared.h"
#include "memory_strings/VTextConverters.h"
#include "values/VValueBag.h"

namespace qorv {

using namespace string_internals;

// ====================================================== formatting

namespace {

// The printf engine's output, gathered as UTF-16 on the stack, and on the
// heap once it outgrows it, so that the target grows once. The 8-bit text of
// the literal parts and the standard conversions reads as one UTF-8 text, as
// if formatted whole: a sequence may run from one conversion into the next
// ("%c%c"). Its bytes are decoded as they come; the few bytes of a sequence
// that the next piece may end wait, and are read alone (as a broken sequence
// is) once units of another kind follow or the output ends.
class StFormatOutput {
 public:
  StFormatOutput() = default;
  StFormatOutput(const StFormatOutput&) = delete;
  StFormatOutput& operator=(const StFormatOutput&) = delete;
  ~StFormatOutput() {
    if (fData != fLocal) std::free(fData);
  }

  // The whole output; false when the waiting bytes find no room.
  bool Finish() { return _Flush(); }
  const UniChar* Data() const { return fData; }
  size_t Size() const { return fSize; }

  // Units, written after the 8-bit text so far, which they end even when
  // there are none (an object's empty text).
  bool Units(const UniChar* inUnits, size_t inCount) {
    UniChar* out = _Flush() ? _Reserve(inCount) : nullptr;
    if (out == nullptr) return false;
    if (inCount > 0) std::memcpy(out, inUnits, inCount * sizeof(UniChar));
    fSize += inCount;
    return true;
  }
  bool Repeat(UniChar inUnit, size_t inCount) {
    if (inCount == 0) return true;
    UniChar* out = _Flush() ? _Reserve(inCount) : nullptr;
    if (out == nullptr) return false;
    std::fill(out, out + inCount, inUnit);
    fSize += inCount;
    return true;
  }
  bool CodePoint(uint32_t inCode) {
    if (inCode < 0x10000) {
      UniChar unit = static_cast<UniChar>(inCode);
      return Units(&unit, 1);
    }
    inCode -= 0x10000;
    UniChar pair[2] = {static_cast<UniChar>(0xD800 + (inCode >> 10)), static_cast<UniChar>(0xDC00 + (inCode & 0x3FF))};
    return Units(pair, 2);
  }
  // ASCII text of the engine's own (object texts).
  bool Text(const char* inASCII) {
    size_t count = std::strlen(inASCII);
    UniChar* out = _Flush() ? _Reserve(count) : nullptr;
    if (out == nullptr) return false;
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(inASCII[i]);
    fSize += count;
    return true;
  }

  // 8-bit text, read as UTF-8.
  bool Bytes(const char* inBytes, size_t inCount) {
    while (fWaiting > 0 && inCount > 0) {
      // The waiting bytes again, followed by the first new ones.
      char joined[2 * kMaxWaiting];
      size_t take = std::min(inCount, kMaxWaiting);
      std::memcpy(joined, fWait, fWaiting);
      std::memcpy(joined + fWaiting, inBytes, take);
      size_t length = fWaiting + take;
      fWaiting = 0;
      if (!_Decode(joined, length)) return false;
      inBytes += take;
      inCount -= take;
    }
    return inCount == 0 || _Decode(inBytes, inCount);
  }

 private:
  static constexpr size_t kMaxUnits = 0x7FFFFFFF;
  // Bytes of the longest sequence the decoder reads, less its last.
  static constexpr size_t kMaxWaiting = 5;

  // Room for inCount more units; null when it cannot be had.
  UniChar* _Reserve(size_t inCount) {
    if (inCount <= fCapacity - fSize) return fData + fSize;
    if (inCount > kMaxUnits - fSize) return nullptr;
    size_t capacity = std::min(std::max(fCapacity * 2, fSize + inCount), kMaxUnits);
    void* data = fData == fLocal ? std::malloc(capacity * sizeof(UniChar))
                                 : std::realloc(fData, capacity * sizeof(UniChar));
    if (data == nullptr) return nullptr;
    if (fData == fLocal) std::memcpy(data, fLocal, fSize * sizeof(UniChar));
    fData = static_cast<UniChar*>(data);
    fCapacity = capacity;
    return fData + fSize;
  }

  // Decodes the bytes; a sequence cut by their end waits for the next ones.
  // No sequence gives more units than it has bytes.
  bool _Decode(const char* inBytes, size_t inCount) {
    UniChar* out = _Reserve(inCount);
    if (out == nullptr) return false;
    size_t i = 0;
    while (i < inCount && static_cast<uint8_t>(inBytes[i]) < 0x80) {
      out[i] = static_cast<uint8_t>(inBytes[i]);
      ++i;
    }
    fSize += i;
    if (i == inCount) return true;
    size_t consumed = 0;
    int produced = 0;
    VTextConverters::Get()->GetStdLibToUnicodeConverter()->Convert(inBytes + i, inCount - i, &consumed, out + i,
                                                                   static_cast<int>(inCount - i), &produced);
    fSize += static_cast<size_t>(produced);
    size_t rest = inCount - i - consumed;
    const char* tail = inBytes + i + consumed;
    // Only a sequence cut by the end is left, of kMaxWaiting bytes at most.
    for (; rest > kMaxWaiting; --rest) fData[fSize++] = static_cast<uint8_t>(*tail++);
    std::memcpy(fWait, tail, rest);
    fWaiting = rest;
    return true;
  }

  // The waiting bytes, read alone as the decoder reads a sequence that is
  // broken off: each gives the unit of its value.
  bool _Flush() {
    if (fWaiting == 0) return true;
    UniChar* out = _Reserve(fWaiting);
    if (out == nullptr) return false;
    for (size_t i = 0; i < fWaiting; ++i) out[i] = static_cast<uint8_t>(fWait[i]);
    fSize += fWaiting;
    fWaiting = 0;
    return true;
  }

  UniChar fLocal[512];
  UniChar* fData = fLocal;
  size_t fSize = 0;
  size_t fCapacity = 512;
  char fWait[kMaxWaiting];
  size_t fWaiting = 0;
};

enum class ArgLength { kNone, kChar, kShort, kLong, kLongLong, kIntMax, kSize, kPtrDiff, kLongDouble };

// One conversion of a format, from its '%' to its conversion character.
struct Conversion {
  const char* fEnd = nullptr;          // just after the conversion
  const char* fLengthStart = nullptr;  // where the length letters begin
  char fConversion = 0;
  ArgLength fLength = ArgLength::kNone;
  bool fLeftAlign = false;
  bool fOtherFlags = false;
  bool fWidthStar = false;
  bool fPrecisionStar = false;
  bool fHasWidth = false;
  bool fHasPrecision = false;
  int64_t fWidth = 0;
  int64_t fPrecision = 0;

  bool IsPlain() const { return !fLeftAlign && !fOtherFlags && !fHasWidth && !fHasPrecision; }
};

constexpr int64_t kFieldLimit = INT32_MAX;

bool IsDigit(char inChar) { return inChar >= '0' && inChar <= '9'; }

// Reads decimal digits, saturating just above the platform's limit.
int64_t ReadCount(const char*& ioText) {
  int64_t value = 0;
  while (IsDigit(*ioText)) {
    value = std::min<int64_t>(value * 10 + (*ioText - '0'), kFieldLimit + 1);
    ++ioText;
  }
  return value;
}

// True when the conversion at inPercent is one the engine formats. False for
// an unknown conversion, an argument position ("%1$d", which cannot be taken
// in order) and an unfinished one: the text up to out.fEnd is then copied
// as it is and no argument is taken.
bool ParseConversion(const char* inPercent, Conversion& out) {
  const char* p = inPercent + 1;
  auto positional = [](const char* inText) {
    const char* q = inText;
    while (IsDigit(*q)) ++q;
    return q > inText && *q == '$' ? q + 1 : nullptr;
  };
  if (const char* after = positional(p)) {
    out.fEnd = after;
    return false;
  }
  for (; *p != 0 && std::strchr("-+ #0'I", *p) != nullptr; ++p) {
    if (*p == '-')
      out.fLeftAlign = true;
    else
      out.fOtherFlags = true;
  }
  if (*p == '*') {
    if (const char* after = positional(p + 1)) {
      out.fEnd = after;
      return false;
    }
    out.fWidthStar = out.fHasWidth = true;
    ++p;
  } else if (IsDigit(*p)) {
    out.fHasWidth = true;
    out.fWidth = ReadCount(p);
  }
  if (*p == '.') {
    out.fHasPrecision = true;
    ++p;
    if (*p == '*') {
      if (const char* after = positional(p + 1)) {
        out.fEnd = after;
        return false;
      }
      out.fPrecisionStar = true;
      ++p;
    } else {
      out.fPrecision = ReadCount(p);
    }
  }
  out.fLengthStart = p;
  switch (*p) {
    case 'h':
      out.fLength = p[1] == 'h' ? ArgLength::kChar : ArgLength::kShort;
      p += p[1] == 'h' ? 2 : 1;
      break;
    case 'l':
      out.fLength = p[1] == 'l' ? ArgLength::kLongLong : ArgLength::kLong;
      p += p[1] == 'l' ? 2 : 1;
      break;
    case 'q': out.fLength = ArgLength::kLongLong; ++p; break;
    case 'j': out.fLength = ArgLength::kIntMax; ++p; break;
    case 'z': case 'Z': out.fLength = ArgLength::kSize; ++p; break;
    case 't': out.fLength = ArgLength::kPtrDiff; ++p; break;
    case 'L': out.fLength = ArgLength::kLongDouble; ++p; break;
    default: break;
  }
  out.fConversion = *p;
  if (*p == 0) {
    out.fEnd = p;
    return false;
  }
  out.fEnd = p + 1;
  return std::strchr("diouxXeEfFgGaAcsSCpnm%", *p) != nullptr;
}

intmax_t TakeSigned(va_list& ioArgs, ArgLength inLength) {
  switch (inLength) {
    case ArgLength::kChar: return static_cast<signed char>(va_arg(ioArgs, int));
    case ArgLength::kShort: return static_cast<short>(va_arg(ioArgs, int));
    case ArgLength::kLong: return va_arg(ioArgs, long);
    case ArgLength::kLongLong:
    case ArgLength::kLongDouble: return va_arg(ioArgs, long long);
    case ArgLength::kIntMax: return va_arg(ioArgs, intmax_t);
    case ArgLength::kSize: return va_arg(ioArgs, std::make_signed_t<size_t>);
    case ArgLength::kPtrDiff: return va_arg(ioArgs, ptrdiff_t);
    default: return va_arg(ioArgs, int);
  }
}

uintmax_t TakeUnsigned(va_list& ioArgs, ArgLength inLength) {
  switch (inLength) {
    case ArgLength::kChar: return static_cast<unsigned char>(va_arg(ioArgs, unsigned int));
    case ArgLength::kShort: return static_cast<unsigned short>(va_arg(ioArgs, unsigned int));
    case ArgLength::kLong: return va_arg(ioArgs, unsigned long);
    case ArgLength::kLongLong:
    case ArgLength::kLongDouble: return va_arg(ioArgs, unsigned long long);
    case ArgLength::kIntMax: return va_arg(ioArgs, uintmax_t);
    case ArgLength::kSize: return va_arg(ioArgs, size_t);
    case ArgLength::kPtrDiff: return va_arg(ioArgs, std::make_unsigned_t<ptrdiff_t>);
    default: return va_arg(ioArgs, unsigned int);
  }
}

// The text of one conversion for the platform's formatter, with the length
// letters replaced by inLength ("j" for integers, taken as intmax_t).
class StPieceFormat {
 public:
  StPieceFormat(const char* inPercent, const Conversion& inConversion, const char* inLength) {
    size_t head = static_cast<size_t>(inConversion.fLengthStart - inPercent);
    size_t length = head + std::strlen(inLength) + 1;
    if (length < sizeof(fLocal)) {
      fText = fLocal;
    } else {
      fBlock.reset(new (std::nothrow) char[length + 1]);
      fText = fBlock.get();
    }
    if (fText == nullptr) return;
    std::memcpy(fText, inPercent, head);
    std::strcpy(fText + head, inLength);
    size_t end = std::strlen(fText);
    fText[end] = inConversion.fConversion;
    fText[end + 1] = 0;
  }
  const char* Text() const { return fText; }

 private:
  char fLocal[64];
  std::unique_ptr<char[]> fBlock;
  char* fText = nullptr;
};

template <class T>
int FormatPiece(char* outText, size_t inRoom, const char* inFormat, const int* inStars, int inStarCount, T inValue) {
  switch (inStarCount) {
    case 0: return std::snprintf(outText, inRoom, inFormat, inValue);
    case 1: return std::snprintf(outText, inRoom, inFormat, inStars[0], inValue);
    default: return std::snprintf(outText, inRoom, inFormat, inStars[0], inStars[1], inValue);
  }
}

// One standard conversion through the platform's formatter: measured, then
// written into a block of that size when the stack area is too small. A
// conversion the platform refuses writes nothing.
template <class T>
bool AppendPiece(StFormatOutput& ioOut, const StPieceFormat& inFormat, const int* inStars, int inStarCount,
                 T inValue) {
  if (inFormat.Text() == nullptr) return false;
  char local[256];
  int length = FormatPiece(local, sizeof(local), inFormat.Text(), inStars, inStarCount, inValue);
  if (length < 0) return true;
  if (static_cast<size_t>(length) < sizeof(local)) return ioOut.Bytes(local, static_cast<size_t>(length));
  std::unique_ptr<char[]> block(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
  if (!block) return false;
  int again = FormatPiece(block.get(), static_cast<size_t>(length) + 1, inFormat.Text(), inStars, inStarCount, inValue);
  if (again < 0) return true;
  return ioOut.Bytes(block.get(), static_cast<size_t>(std::min(again, length)));
}

// Width and precision of a conversion with its '*' arguments applied; false
// when either is beyond what the platform takes.
bool ResolveField(const Conversion& inConversion, const int* inStars, bool& outLeft, int64_t& outWidth,
                  bool& outHasPrecision, int64_t& outPrecision) {
  int star = 0;
  outLeft = inConversion.fLeftAlign;
  outWidth = inConversion.fWidth;
  if (inConversion.fWidthStar) {
    outWidth = inStars[star++];
    if (outWidth < 0) {
      outLeft = true;
      outWidth = -outWidth;
    }
  }
  outHasPrecision = inConversion.fHasPrecision;
  outPrecision = inConversion.fPrecision;
  if (inConversion.fPrecisionStar) {
    outPrecision = inStars[star];
    if (outPrecision < 0) outHasPrecision = false;
  }
  return outWidth <= kFieldLimit && (!outHasPrecision || outPrecision <= kFieldLimit);
}

size_t UTF8Length(uint32_t inCode) { return inCode < 0x80 ? 1 : inCode < 0x800 ? 2 : inCode < 0x10000 ? 3 : 4; }

// The bytes of a narrow string that a precision lets through, never ending
// inside a UTF-8 sequence. Bytes past the precision are not read: the
// string need not be terminated there.
size_t NarrowStringLength(const char* inText, bool inHasPrecision, int64_t inPrecision) {
  if (!inHasPrecision) return std::strlen(inText);
  size_t length = strnlen(inText, static_cast<size_t>(inPrecision));
  if (length < static_cast<size_t>(inPrecision)) return length;
  for (size_t k = length; k > 0 && length - k < 4;) {
    uint8_t byte = static_cast<uint8_t>(inText[--k]);
    if ((byte & 0xC0) == 0x80) continue;
    size_t sequence = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (k + sequence > length) length = k;
    break;
  }
  return length;
}

uint32_t WideCodePoint(wchar_t inChar) {
  auto code = static_cast<uint32_t>(inChar);
  return (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) ? 0xFFFD : code;
}

template <class Write>
bool AppendPadded(StFormatOutput& ioOut, bool inLeft, int64_t inWidth, size_t inBytes, Write inWrite) {
  size_t pad = inWidth > static_cast<int64_t>(inBytes) ? static_cast<size_t>(inWidth) - inBytes : 0;
  if (!inLeft && !ioOut.Repeat(' ', pad)) return false;
  if (!inWrite()) return false;
  return !inLeft || ioOut.Repeat(' ', pad);
}

// "%s", "%ls", "%c" and "%lc": width and precision count UTF-8 bytes, as
// the platform counts them, and a precision never cuts a character.
bool AppendNarrowString(StFormatOutput& ioOut, const Conversion& inConversion, const int* inStars,
                        const char* inText) {
  bool left = false, hasPrecision = false;
  int64_t width = 0, precision = 0;
  if (!ResolveField(inConversion, inStars, left, width, hasPrecision, precision)) return true;
  if (inText == nullptr) inText = (hasPrecision && precision < 6) ? "" : "(null)";
  size_t length = NarrowStringLength(inText, hasPrecision, precision);
  return AppendPadded(ioOut, left, width, length, [&] { return ioOut.Bytes(inText, length); });
}

bool AppendWideString(StFormatOutput& ioOut, const Conversion& inConversion, const int* inStars,
                      const wchar_t* inText) {
  if (inText == nullptr) return AppendNarrowString(ioOut, inConversion, inStars, nullptr);
  bool left = false, hasPrecision = false;
  int64_t width = 0, precision = 0;
  if (!ResolveField(inConversion, inStars, left, width, hasPrecision, precision)) return true;
  size_t bytes = 0, count = 0;
  while (!(hasPrecision && bytes >= static_cast<size_t>(precision)) && inText[count] != 0) {
    size_t length = UTF8Length(WideCodePoint(inText[count]));
    if (hasPrecision && bytes + length > static_cast<size_t>(precision)) break;
    bytes += length;
    ++count;
  }
  return AppendPadded(ioOut, left, width, bytes, [&] {
    for (size_t i = 0; i < count; ++i)
      if (!ioOut.CodePoint(WideCodePoint(inText[i]))) return false;
    return true;
  });
}

bool AppendCharacter(StFormatOutput& ioOut, const Conversion& inConversion, const int* inStars, uint32_t inCode,
                     bool inWide) {
  bool left = false, hasPrecision = false;
  int64_t width = 0, precision = 0;
  if (!ResolveField(inConversion, inStars, left, width, hasPrecision, precision)) return true;
  if (!inWide) {
    char byte = static_cast<char>(inCode);
    return AppendPadded(ioOut, left, width, 1, [&] { return ioOut.Bytes(&byte, 1); });
  }
  uint32_t code = WideCodePoint(static_cast<wchar_t>(inCode));
  return AppendPadded(ioOut, left, width, UTF8Length(code), [&] { return ioOut.CodePoint(code); });
}

bool AppendDecimal(StFormatOutput& ioOut, uint64_t inMagnitude, bool inNegative) {
  UniChar text[24];
  UniChar* end = text + 24;
  const UniChar* p = WriteSignedDecimalBackwards(end, inMagnitude, inNegative);
  return ioOut.Units(p, static_cast<size_t>(end - p));
}

// "%S", "%A" and "%V": the object's text, whole, whatever its length.
bool AppendObjectText(StFormatOutput& ioOut, char inConversion, const void* inObject) {
  const VObject* object = static_cast<const VObject*>(inObject);
  if (object != nullptr && VObject::sCppMemMgr != nullptr)
    object = static_cast<const VObject*>(VObject::sCppMemMgr->CheckVObject(object));
  if (object == nullptr) return ioOut.Text("@@invalid VObject@@");
  if (inConversion == 'S') {
    const VString* string = dynamic_cast<const VString*>(object);
    if (string == nullptr) return ioOut.Text("@@invalid VString@@");
    return ioOut.Units(string->GetCPointer(), static_cast<size_t>(string->GetLength()));
  }
  VString text;
  if (inConversion == 'A') {
    const VValueSingle* value = dynamic_cast<const VValueSingle*>(object);
    if (value == nullptr) return ioOut.Text("@@invalid VValueSingle@@");
    value->GetString(text);
  } else {
    object->DebugDump(text);
  }
  return ioOut.Units(text.GetCPointer(), static_cast<size_t>(text.GetLength()));
}

}  // namespace

void VString::Printf(const char* inFormat, ...) {
  _EmptyBeforeRewriting();
  va_list args;
  va_start(args, inFormat);
  _Printf(inFormat, args);
  va_end(args);
}

void VString::VPrintf(const char* inFormat, va_list inArgs) {
  _EmptyBeforeRewriting();
  _Printf(inFormat, inArgs);
}

VString& VString::AppendPrintf(const char* inFormat, ...) {
  va_list args;
  va_start(args, inFormat);
  _Printf(inFormat, args);
  va_end(args);
  return *this;
}

bool VString::_Printf(const char* inFormat, va_list inArgs) {
  if (inFormat == nullptr) return true;
  // "%m" reports the caller's errno, not one left by the engine.
  const int savedErrno = errno;
  va_list args;
  va_copy(args, inArgs);
  StFormatOutput out;
  bool ok = true;
  const char* p = inFormat;
  while (ok && *p != 0) {
    const char* percent = std::strchr(p, '%');
    size_t literal = percent != nullptr ? static_cast<size_t>(percent - p) : std::strlen(p);
    if (literal > 0) ok = out.Bytes(p, literal);
    if (percent == nullptr || !ok) break;

    // Object conversions only directly after the '%'.
    char next = percent[1];
    if (next == 'S' || next == 'A' || next == 'V') {
      const void* object = va_arg(args, const void*);
      ok = AppendObjectText(out, next, object);
      p = percent + 2;
      continue;
    }

    Conversion conversion;
    if (!ParseConversion(percent, conversion)) {
      ok = out.Bytes(percent, static_cast<size_t>(conversion.fEnd - percent));
      p = conversion.fEnd;
      continue;
    }
    p = conversion.fEnd;
    // Each argument is taken with its own type, in order: '*' values first.
    int stars[2] = {0, 0};
    int starCount = 0;
    if (conversion.fWidthStar) stars[starCount++] = va_arg(args, int);
    if (conversion.fPrecisionStar) stars[starCount++] = va_arg(args, int);
    const Conversion& c = conversion;

    switch (c.fConversion) {
      case '%':
        ok = out.Text("%");
        break;
      case 'd':
      case 'i': {
        intmax_t value = TakeSigned(args, c.fLength);
        if (c.IsPlain())
          ok = AppendDecimal(out, Magnitude(value), value < 0);
        else
          ok = AppendPiece(out, StPieceFormat(percent, c, "j"), stars, starCount, value);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        uintmax_t value = TakeUnsigned(args, c.fLength);
        if (c.fConversion == 'u' && c.IsPlain())
          ok = AppendDecimal(out, value, false);
        else
          ok = AppendPiece(out, StPieceFormat(percent, c, "j"), stars, starCount, value);
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (c.fLength == ArgLength::kLongDouble)
          ok = AppendPiece(out, StPieceFormat(percent, c, "L"), stars, starCount, va_arg(args, long double));
        else
          ok = AppendPiece(out, StPieceFormat(percent, c, ""), stars, starCount, va_arg(args, double));
        break;
      case 'c':
        if (c.fLength == ArgLength::kLong)
          ok = AppendCharacter(out, c, stars, static_cast<uint32_t>(va_arg(args, wint_t)), true);
        else
          ok = AppendCharacter(out, c, stars, static_cast<uint32_t>(va_arg(args, int)), false);
        break;
      case 'C':
        ok = AppendCharacter(out, c, stars, static_cast<uint32_t>(va_arg(args, wint_t)), true);
        break;
      case 's':
        if (c.fLength == ArgLength::kLong)
          ok = AppendWideString(out, c, stars, va_arg(args, const wchar_t*));
        else
          ok = AppendNarrowString(out, c, stars, va_arg(args, const char*));
        break;
      case 'S':
        // After flags, width or precision "%S" is the platform's wide string.
        ok = AppendWideString(out, c, stars, va_arg(args, const wchar_t*));
        break;
      case 'p':
        ok = AppendPiece(out, StPieceFormat(percent, c, ""), stars, starCount, va_arg(args, void*));
        break;
      case 'n':
        // Writing through a pointer from the argument list is refused; the
        // pointer is taken so that the conversions after it stay in step.
        (void)va_arg(args, void*);
        break;
      case 'm':
        errno = savedErrno;
        ok = AppendPiece(out, StPieceFormat(percent, c, ""), stars, starCount, 0);
        break;
      default:
        break;
    }
  }
  va_end(args);
  errno = savedErrno;
  if (!ok || !out.Finish()) {
    _ThrowError(VE_STRING_ALLOC_FAILED);
    return false;
  }
  return out.Size() == 0 || AppendUniChars(out.Data(), static_cast<int>(out.Size()));
}

VString& VString::Format(const VValueBag* inBag, bool inRemoveMissing) {
  if (inBag == nullptr || inBag->IsEmpty() || fLength < 2) return *this;
  int pos = 0;  // 0-based scan position
  // A single last unit cannot hold a placeholder.
  while (pos < fLength - 1) {
    int open = pos;
    while (open < fLength && fString[open] != '{') ++open;
    if (open >= fLength) break;
    if (open + 1 < fLength - 1 && fString[open + 1] == '{') {
      pos = open + 2;
      continue;
    }
    int close = open;
    while (close < fLength && fString[close] != '}') ++close;
    if (close >= fLength) break;
    if (close + 1 < fLength - 1 && fString[close + 1] == '}') {
      pos = close + 2;
      continue;
    }
    if (close == open + 1 || std::find(fString + open + 1, fString + close, UniChar(' ')) != fString + close) {
      pos = open + 1;
      continue;
    }
    VString name;
    name._SetUnits(fString + open + 1, close - open - 1);
    if (const VValueSingle* value = inBag->GetAttribute(StPackedDictionaryKey(name))) {
      VString text;
      value->GetString(text);
      if (!_Replace(open, close - open + 1, text.fString, text.fLength)) break;
      // Inserted text is never scanned again.
      pos = open + text.fLength;
    } else if (inRemoveMissing) {
      if (!_Replace(open, close - open + 1, nullptr, 0)) break;
      pos = open;
    } else {
      pos = open + 1;
    }
  }
  return *this;
}

void VString::FormatWithTemplate(const VJSONObject* inObject, VString& outString) const {
  // Writing into the template itself would empty it before it is read.
  if (&outString == this) {
    VString templateText(*this);
    templateText.FormatWithTemplate(inObject, outString);
    return;
  }
  outString.Clear();
  static const UniChar kOpen[] = {'{', '{'};
  static const UniChar kClose[] = {'}', '}'};
  // The units of [inFrom, inTo) with every "}}" left out.
  auto appendWithoutCloses = [&](int inFrom, int inTo) {
    while (inFrom < inTo) {
      int found = FindRawString(fString + inFrom, inTo - inFrom, kClose, 2);
      int end = found == 0 ? inTo : inFrom + found - 1;
      outString.AppendUniChars(fString + inFrom, end - inFrom);
      inFrom = found == 0 ? inTo : end + 2;
    }
  };
  int start = 0;
  while (start < fLength) {
    // A piece runs to the next "{{".
    int found = FindRawString(fString + start, fLength - start, kOpen, 2);
    int end = found == 0 ? fLength : start + found - 1;
    int close = FindRawString(fString + start, end - start, kClose, 2);
    if (close == 0) {
      outString.AppendUniChars(fString + start, end - start);
    } else {
      VString path;
      path._SetUnits(fString + start, close - 1);
      VJSONValue value;
      if (inObject != nullptr) value = inObject->GetPropertyWithPath(path);
      if (!value.IsNull() && !value.IsUndefined()) {
        VString text;
        value.GetString(text);
        outString.AppendString(text);
      }
      appendWithoutCloses(start + close + 1, end);
    }
    if (found == 0) break;
    start = end + 2;
  }
}

}  // namespace qorv
