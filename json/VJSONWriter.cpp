/*
 * Turns JSON values, objects and arrays into UTF-16 JSON text. Each entry point resets the
 * per-call state, writes into a fresh Output through the recursive _Write, _WriteObject and
 * _WriteArray, and lets _Publish move the finished text into the caller's string. Errors such as
 * cycles travel back as return values, while a buffer that cannot grow is remembered inside Output
 * and reported by _Publish, so the scalar writers return nothing. The stack of open containers,
 * the set of objects met, the indent level and the cut counter belong to the writer and are shared
 * by nested calls on it.
 */
#include "json/VJSONWriter.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>

#include "json/VJSONArray.h"
#include "json/VJSONClass.h"
#include "json/VJSONFileAccess.h"
#include "json/VJSONObject.h"
#include "json/VJSONPropertyIterator.h"
#include "memory_strings/JSONEscapeTable.h"
#include "memory_strings/VCppMemMgr.h"
#include "memory_strings/VStringShared.h"
#include "values/VTime.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qorv {

namespace {

// Bits tested against fOptions in this file; kCutAfter below is no bit but a count of units.
constexpr uint32_t kQuotes = 0x1;
constexpr uint32_t kIndented = 0x8;
constexpr uint32_t kRaw = 0x10;
constexpr uint32_t kLocalDates = 0x80;
constexpr uint32_t kRefuseBinaryObjects = 0x100;
constexpr uint32_t kEscapeAmpersandAndApostrophe = 0x400;
constexpr uint32_t kCircularText = 0x2000;
constexpr uint32_t kCut = 0x4000;
constexpr uint32_t kRefuseNonGeneric = 0x8000;
constexpr uint32_t kRefuseMetTwice = 0x10000;
// Compared with the units counted so far, after a member is written, so text longer than this can
// come out before the cut.
constexpr uint32_t kCutAfter = 512;

constexpr char kHexDigits[] = "0123456789ABCDEF";
inline bool IsSurrogate(UniChar inUnit) { return (inUnit & 0xF800) == 0xD800; }
inline bool IsLowSurrogate(UniChar inUnit) { return (inUnit & 0xFC00) == 0xDC00; }

// A unit that is written escaped (or, for a surrogate, looked at closely)
// when "&" and "'" are not escaped.
inline bool NeedsEscape(UniChar inUnit) {
  // Kind 3 of the table is left out here: it is escaped only under kEscapeAmpersandAndApostrophe,
  // which the slow path of _WriteText handles.
  if (inUnit >= 0x80) return IsSurrogate(inUnit);
  return kJSONEscapes.fKind[inUnit] == 1 || kJSONEscapes.fKind[inUnit] == 2;
}

#if defined(__SSE2__)
// The units of the eight that may need an escape (a control, a quote, a
// backslash, U+007F, a surrogate), as a byte mask.
inline int EscapeMask(__m128i inUnits) {
  // SSE2 has no unsigned 16-bit "less than", so controls are found by saturating subtraction: a
  // unit of 31 or less minus 31 gives 0, while 32 gives 1.
  const __m128i hits = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi16(_mm_subs_epu16(inUnits, _mm_set1_epi16(31)), _mm_setzero_si128()),
                   _mm_cmpeq_epi16(inUnits, _mm_set1_epi16('"'))),
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(inUnits, _mm_set1_epi16('\\')), _mm_cmpeq_epi16(inUnits, _mm_set1_epi16(0x7F))),
                   _mm_cmpeq_epi16(_mm_and_si128(inUnits, _mm_set1_epi16(static_cast<short>(0xF800))),
                                   _mm_set1_epi16(static_cast<short>(0xD800)))));
  // Two mask bits stand for each unit, so a bit position must be halved to give a unit index.
  return _mm_movemask_epi8(hits);
}
inline bool MayNeedEscape(__m128i inUnits) { return EscapeMask(inUnits) != 0; }
#endif

// The first unit from inFrom on that may need an escape, or inCount; a
// close look decides.
size_t FindEscape(const UniChar* inUnits, size_t inFrom, size_t inCount) {
  // With fewer than eight units left the search stops where it is, not at inCount: 20 plain units
  // give 16, and without SSE2 the result is inFrom itself. Callers must go on unit by unit from
  // the result. inFrom may not exceed inCount, or the unsigned difference wraps.
  size_t i = inFrom;
#if defined(__SSE2__)
  while (inCount - i >= 8) {
    const int mask = EscapeMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(inUnits + i)));
    // A hit on the third unit sets mask bits 4 and 5; the lowest is 4, and 4 >> 1 gives index 2.
    if (mask != 0) return i + (static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask))) >> 1);
    i += 8;
  }
#endif
  return i;
}

// Carries its own quotes, whatever kQuotes says, and has no terminator, so its length is taken
// from sizeof.
constexpr UniChar kCircular[] = {'"', '[', 'c', 'i', 'r', 'c', 'u', 'l', 'a', 'r', ']', '"'};

}  // namespace

// The text being written: a growable block of units. A block that cannot
// grow stops the writing with ('qorv', 107). Taken from the memory manager
// in the layout of a string's shared buffer, it becomes the string's own
// buffer at the end instead of being copied.
class VJSONWriter::Output {
 public:
  Output() = default;
  ~Output() { _Free(); }
  // The block has one owner; a copy would free it a second time.
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  size_t Size() const { return fSize; }
  bool Failed() const { return fFailed; }
  // Only the size goes back; the block stays for further writing. inSize must be a size seen
  // earlier, never a larger one.
  void Truncate(size_t inSize) { fSize = inSize; }

  // Room for inCount more units; null when the block cannot grow.
  UniChar* Reserve(size_t inCount) {
    // fSize never passes fCapacity, so the difference cannot wrap. The pointer holds until the
    // next Reserve, which may move the block. Asking for 0 units of an output without a block
    // gives null with no failure, and there is nothing to write then.
    if (fCapacity - fSize < inCount && !_Grow(inCount)) return nullptr;
    return fData + fSize;
  }
  // Counts units already written into reserved room; fewer than were reserved is fine.
  void Commit(size_t inCount) { fSize += inCount; }
  void Append(UniChar inUnit) {
    if (UniChar* room = Reserve(1)) {
      *room = inUnit;
      ++fSize;
    }
  }
  void Append(const UniChar* inUnits, size_t inCount) {
    // An empty text may have no units at all (a null pointer).
    if (inCount == 0) return;
    if (UniChar* room = Reserve(inCount)) {
      std::memcpy(room, inUnits, inCount * sizeof(UniChar));
      fSize += inCount;
    }
  }
  void AppendASCII(const char* inText, size_t inCount) {
    if (UniChar* room = Reserve(inCount)) {
      // Going through uint8_t keeps a char from being sign-extended into the 16-bit unit.
      for (size_t i = 0; i < inCount; ++i) room[i] = static_cast<uint8_t>(inText[i]);
      fSize += inCount;
    }
  }
  void Append(const VString& inText) { Append(inText.GetCPointer(), static_cast<size_t>(inText.GetLength())); }

  // Replaces outString with the text, handing it the block when it can.
  void Publish(VString& outString) {
    // A block from the system heap cannot become a string's buffer, so its text is copied and the
    // destructor frees the block; the same way serves an empty text.
    if (fManager == nullptr || fSize == 0) {
      outString.FromUniString(fData, static_cast<int>(fSize));
      return;
    }
    // The capacity passed must be the one the block was sized for in _Grow, because a shared
    // buffer's count is located from its maximum length.
    const VInlineString text =
        VJSONValue::AdoptSharedText(fData, static_cast<int32_t>(fSize), static_cast<int32_t>(fCapacity));
    // The block now belongs to its count, so the destructor must not free it too.
    fData = nullptr;
    fSize = fCapacity = 0;
    // The string takes a count of its own (or copies the text into a
    // buffer of its caller's); the block goes with the last count.
    outString.FromString(text);
    VJSONValue::ReleaseSharedText(text);
  }

 private:
  bool _Grow(size_t inCount) {
    // Keeps sizes and capacities within int32_t, to which they are cast for the string record.
    constexpr size_t kMaxUnits = 0x7FFFFFF0;
    // Written as a subtraction so that a huge inCount cannot overflow the sum. The failure is
    // sticky: a later small append may still fit into the old block, but Failed() stays true and
    // the text is not published.
    if (fFailed || inCount > kMaxUnits - fSize) {
      fFailed = true;
      return false;
    }
    // Grows by half, from at least 256 units: 256, 384, 576. A single larger request wins, so 1000
    // units on an empty output give a capacity of 1000.
    size_t capacity = std::max<size_t>(fCapacity + fCapacity / 2, 256);
    capacity = std::min(std::max(capacity, fSize + inCount), kMaxUnits);
    // Chosen once, with the first block, since resizing and freeing must go to the allocator that
    // made it.
    if (fData == nullptr) fManager = VObject::sCppMemMgr;
    void* data = nullptr;
    if (fManager != nullptr) {
      const size_t bytes = VJSONValue::SharedTextBytes(static_cast<int32_t>(capacity));
      data = fData == nullptr ? fManager->Malloc(bytes, false, Tag("strX"), -1) : fManager->ResizeBlock(fData, bytes);
    } else {
      data = std::realloc(fData, capacity * sizeof(UniChar));
    }
    // fData and fCapacity keep their old values here, so the destructor still has the earlier
    // block to free.
    if (data == nullptr) {
      fFailed = true;
      return false;
    }
    fData = static_cast<UniChar*>(data);
    fCapacity = capacity;
    return true;
  }
  void _Free() {
    if (fData == nullptr) return;
    if (fManager != nullptr)
      fManager->Free(fData);
    else
      std::free(fData);
  }

  UniChar* fData = nullptr;
  size_t fSize = 0;
  size_t fCapacity = 0;
  // The manager the block comes from; null for the system's heap.
  VCppMemMgr* fManager = nullptr;
  bool fFailed = false;
};

VJSONWriter::VJSONWriter(VDBLanguageContext* inContext, uint32_t inOptions) : fContext(inContext), fOptions(inOptions) {}

VJSONWriter::~VJSONWriter() = default;

// ====================================================================== entry points

void VJSONWriter::_Begin() {
  // A call from inside a call (an implementation writing its own text) goes
  // on with the containers of the call that runs.
  if (!fStack.empty()) return;
  // fLevel needs no reset, as each container takes back its own increment before it returns, also
  // on errors.
  fWritten.clear();
  fItemCounter = 0;
  fEllipsisWritten = false;
}

VError VJSONWriter::_Publish(VError inError, Output& ioOutput, VString& outString) {
  // An error from the writing takes precedence over a failed buffer. In both cases outString is
  // left untouched.
  if (inError == VE_OK && ioOutput.Failed()) inError = vThrowError(VE_STRING_ALLOC_FAILED);
  if (inError != VE_OK) return inError;
  // Taken before Publish, which sets the output's size to 0 when it hands over the block.
  const size_t size = ioOutput.Size();
  ioOutput.Publish(outString);
  // A string that could not take the text is no success.
  if (static_cast<size_t>(outString.GetLength()) != size) return vThrowError(VE_STRING_ALLOC_FAILED);
  return VE_OK;
}

VError VJSONWriter::StringifyValue(const VJSONValue& inValue, VString& outString) {
  _Begin();
  Output output;
  // The arguments are evaluated before _Publish runs, so the output it is given by reference is
  // already complete.
  return _Publish(_Write(inValue, output), output, outString);
}

VError VJSONWriter::StringifyObject(const VJSONObject* inObject, VString& outString) {
  _Begin();
  Output output;
  return _Publish(_WriteObject(inObject, output), output, outString);
}

VError VJSONWriter::StringifyArray(const VJSONArray* inArray, VString& outString) {
  _Begin();
  Output output;
  return _Publish(_WriteArray(inArray, output), output, outString);
}

void VJSONWriter::InsertIndentString(VString& ioText) const {
  // Without kIndented the text stays as it is; otherwise a newline and one tab per open level go
  // in, "\n\t\t" at level 2.
  if ((fOptions & kIndented) == 0) return;
  VString indent("\n");
  for (int32_t i = 0; i < fLevel; ++i) indent.AppendUniChar('\t');
  ioText.Insert(indent, 1);
}

void VJSONWriter::AppendIndentString(VString& ioText) const {
  if ((fOptions & kIndented) == 0) return;
  ioText.AppendUniChar('\n');
  for (int32_t i = 0; i < fLevel; ++i) ioText.AppendUniChar('\t');
}

VError VJSONWriter::StringifyValueToFile(IFile* inFile, const VJSONValue& inValue, uint32_t inOptions) {
  // No file counts as nothing to do, not as an error.
  if (inFile == nullptr) return VE_OK;
  VString text;
  VJSONWriter writer(inOptions);
  // The whole text is made before the file is written, so a value that cannot be written as text
  // leaves the file alone.
  const VError error = writer.StringifyValue(inValue, text);
  if (error != VE_OK) return error;
  return WriteJSONFileText(inFile, text);
}

// ====================================================================== numbers

int VJSONWriter::FormatNumber(double inNumber, char* outText) {
  // Writes no terminator; the length is the result. The longest texts take 24 characters, such as
  // a sign, 17 digits with their point and "E-308", so the caller's buffer must hold a little more
  // than that.
  constexpr double kMaxExact = 9007199254740991.0;  // 2^53 - 1
  // JSON has no form for NaN and the infinities.
  if (!std::isfinite(inNumber)) {
    std::memcpy(outText, "null", 4);
    return 4;
  }
  // Whole numbers in the range print as plain digits whatever their size, so 1e15 gives
  // "1000000000000000" and not an exponent form; negative zero gives "0". The range is checked in
  // the same condition, before the cast, which would be undefined for a double outside int64_t.
  if (inNumber >= -kMaxExact && inNumber <= kMaxExact && std::trunc(inNumber) == inNumber) {
    const auto [end, error] = std::to_chars(outText, outText + 24, static_cast<int64_t>(inNumber));
    return static_cast<int>(end - outText);
  }
  // The shortest digits that read back as the same double, laid out as
  // "%G" lays out 14 significant digits: exponent form below 1E-4 and from
  // 1E+14 on, with an upper-case "E", a sign and at least two digits.
  char scientific[40];
  const auto [end, error] = std::to_chars(scientific, scientific + sizeof(scientific), inNumber, std::chars_format::scientific);
  const char* p = scientific;
  char* out = outText;
  if (*p == '-') *out++ = *p++;
  char digits[24] = {};
  int count = 0;
  // Splits the text into bare digits and an exponent: 0.00123 arrives as "1.23e-03" and gives the
  // digits "123" and the exponent -3.
  for (; p < end && *p != 'e'; ++p)
    if (*p != '.') digits[count++] = *p;
  int exponent = 0;
  // from_chars takes a minus sign but no plus sign, so a plus is stepped over.
  if (p < end) std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exponent);
  // 1.5e-7 has the digits "15" and the exponent -7, and comes out as "1.5E-07".
  if (exponent < -4 || exponent >= 14) {
    *out++ = digits[0];
    if (count > 1) {
      *out++ = '.';
      for (int i = 1; i < count; ++i) *out++ = digits[i];
    }
    *out++ = 'E';
    *out++ = exponent < 0 ? '-' : '+';
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) *out++ = '0';
    out = std::to_chars(out, out + 4, magnitude).ptr;
  } else if (exponent < 0) {
    *out++ = '0';
    *out++ = '.';
    // One zero fewer than the exponent's magnitude: exponent -3 with the digits "123" gives
    // "0.00123".
    for (int i = -1; i > exponent; --i) *out++ = '0';
    for (int i = 0; i < count; ++i) *out++ = digits[i];
  } else {
    // The first exponent + 1 digits stand before the point: "125" with exponent 1 gives "12", then
    // ".5".
    for (int i = 0; i <= exponent; ++i) *out++ = i < count ? digits[i] : '0';
    if (count > exponent + 1) {
      *out++ = '.';
      for (int i = exponent + 1; i < count; ++i) *out++ = digits[i];
    }
  }
  return static_cast<int>(out - outText);
}

// ====================================================================== values

VError VJSONWriter::_Write(const VJSONValue& inValue, Output& ioOutput) {
  // Only the containers can return an error from here; trouble with the buffer while writing a
  // scalar stays in ioOutput.
  switch (inValue.GetType()) {
    case JSON_false: ioOutput.AppendASCII("false", 5); break;
    case JSON_true: ioOutput.AppendASCII("true", 4); break;
    case JSON_string: {
      // Reads the value's own record, so no string is made; its units may be null when the length
      // is 0.
      const VInlineString& text = inValue.GetInlineString();
      _WriteText(text.fString, text.fLength, ioOutput);
      break;
    }
    case JSON_number: _WriteNumber(inValue.GetNumber(), ioOutput); break;
    case JSON_object: return _WriteObject(inValue.GetObject(), ioOutput);
    case JSON_array: return _WriteArray(inValue.GetArray(), ioOutput);
    case JSON_date: _WriteDate(inValue, ioOutput); break;
    // Undefined is written as null too.
    default: ioOutput.AppendASCII("null", 4); break;
  }
  return VE_OK;
}

void VJSONWriter::_WriteNumber(double inNumber, Output& ioOutput) const {
  // Integers, the usual numbers, go straight in as units.
  constexpr double kMaxExact = 9007199254740991.0;  // 2^53 - 1
  // NaN fails both comparisons and so reaches FormatNumber, which writes null. The integers
  // handled here must read the same as FormatNumber would write them.
  if (inNumber >= -kMaxExact && inNumber <= kMaxExact) {
    const auto integer = static_cast<int64_t>(inNumber);
    if (static_cast<double>(integer) == inNumber) {
      // Room for a sign and the 16 digits of 9007199254740991.
      UniChar* out = ioOutput.Reserve(17);
      if (out == nullptr) return;
      // For -42 the magnitude is 42 and the length 3; the digits are then filled in from out + 3
      // backwards.
      const uint64_t magnitude = string_internals::Magnitude(integer);
      const size_t length = (integer < 0 ? 1 : 0) + static_cast<size_t>(string_internals::DecimalLength(magnitude));
      // The digits go straight to their places, counted first.
      string_internals::WriteSignedDecimalBackwards(out + length, magnitude, integer < 0);
      ioOutput.Commit(length);
      return;
    }
  }
  char text[40];
  ioOutput.AppendASCII(text, static_cast<size_t>(FormatNumber(inNumber, text)));
}

void VJSONWriter::_WriteText(const UniChar* inUnits, int32_t inCount, Output& ioOutput) const {
  // Tries an optimistic copy first and falls back to copying run by run. Raw text and the wider
  // escaping under kEscapeAmpersandAndApostrophe skip the attempt, as its test knows neither.
  const bool quotes = (fOptions & kQuotes) != 0;
  const size_t count = inCount > 0 ? static_cast<size_t>(inCount) : 0;
  if ((fOptions & (kRaw | kEscapeAmpersandAndApostrophe)) == 0) {
    // A text without anything to escape (the usual one) goes in at once; a
    // short one (names, codes) is looked at and copied in one loop.
    const size_t marks = quotes ? 1 : 0;
    // Nothing is committed until the whole text proves plain, so after a failed attempt the slow
    // path simply writes over the same room.
    UniChar* out = ioOutput.Reserve(count + 2 * marks);
    if (out == nullptr) return;
    size_t run = 0;
    if (count < 8) {
      for (; run < count && !NeedsEscape(inUnits[run]); ++run) out[marks + run] = inUnits[run];
#if defined(__SSE2__)
    } else if (count <= 256) {
      // Eight units at a time, the last eight (which may overlap) too: each
      // looked at and copied.
      auto copyEight = [&](size_t inAt) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inUnits + inAt));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + marks + inAt), units);
        return !MayNeedEscape(units);
      };
      // run stays 0 when a block has a doubtful unit, which sends the text to the slow path for an
      // exact answer.
      bool plain = true;
      for (size_t i = 0; plain && i + 8 <= count; i += 8) plain = copyEight(i);
      // The tail is taken as the last eight units: 20 units are copied at 0, 8 and 12. count is at
      // least 8 here, so the subtraction cannot wrap.
      if (plain && copyEight(count - 8)) run = count;
#endif
    } else {
      // Longer texts are examined before they are copied, so one that needs escaping is not copied
      // for nothing.
      run = FindEscape(inUnits, 0, count);
      while (run < count && !NeedsEscape(inUnits[run])) ++run;
      if (run == count) std::memcpy(out + marks, inUnits, count * sizeof(UniChar));
    }
    if (run == count) {
      if (quotes) out[0] = out[count + 1] = '"';
      ioOutput.Commit(count + 2 * marks);
      return;
    }
  }
  // Raw text goes in unexamined; only the surrounding quotes depend on the options.
  if ((fOptions & kRaw) != 0) {
    if (quotes) ioOutput.Append('"');
    ioOutput.Append(inUnits, count);
    if (quotes) ioOutput.Append('"');
    return;
  }
  // Runs that need no escape are copied whole.
  const uint8_t escaped = (fOptions & kEscapeAmpersandAndApostrophe) != 0 ? 3 : 2;
  // Kinds up to escaped are escaped; the limit 3 adds those left alone by default.
  auto needsEscape = [escaped](UniChar inUnit) {
    if (inUnit >= 0x80) return IsSurrogate(inUnit);
    return kJSONEscapes.fKind[inUnit] != 0 && kJSONEscapes.fKind[inUnit] <= escaped;
  };
  if (quotes) ioOutput.Append('"');
  size_t i = 0;
  while (i < count) {
    // The vector search does not look for "&" and "'", so with the wider escaping each unit is
    // tested one by one from i.
    size_t run = escaped == 2 ? FindEscape(inUnits, i, count) : i;
    while (run < count && !needsEscape(inUnits[run])) ++run;
    if (run > i) ioOutput.Append(inUnits + i, run - i);
    if (run == count) break;
    const UniChar c = inUnits[run];
    i = run + 1;
    // Kind 1 has a two-character escape, whose second character the table supplies.
    if (c < 0x80 && kJSONEscapes.fKind[c] == 1) {
      const UniChar escape[] = {'\\', static_cast<uint8_t>(kJSONEscapes.fShort[c])};
      ioOutput.Append(escape, 2);
    } else if (c >= 0x80 && c < 0xDC00 && i < count && IsLowSurrogate(inUnits[i])) {
      // A whole pair stays as it is.
      ioOutput.Append(inUnits + run, 2);
      // Steps over the low half, which would otherwise be met next as a lone surrogate and
      // escaped.
      ++i;
    } else {
      // Controls, and lone surrogates, which UTF-8 cannot carry.
      const UniChar escape[] = {'\\',
                                'u',
                                static_cast<uint8_t>(kHexDigits[c >> 12]),
                                static_cast<uint8_t>(kHexDigits[(c >> 8) & 15]),
                                static_cast<uint8_t>(kHexDigits[(c >> 4) & 15]),
                                static_cast<uint8_t>(kHexDigits[c & 15])};
      ioOutput.Append(escape, 6);
    }
  }
  if (quotes) ioOutput.Append('"');
}

void VJSONWriter::_WriteDate(const VJSONValue& inValue, Output& ioOutput) const {
  VTime time;
  // The stored date has no time zone: with this bit its midnight is taken in local time, otherwise
  // in UTC, so the moment handed to GetJSONString differs.
  if ((fOptions & kLocalDates) != 0) {
    short year, month, day;
    inValue.GetDate(&year, &month, &day);
    time.FromLocalTime(year, month, day, 0, 0, 0, 0);
  } else {
    inValue.GetTime(time);
  }
  VString text;
  // The text goes in as the time gives it; no quotes or escapes are added here.
  time.GetJSONString(text, fOptions);
  ioOutput.Append(text);
}

void VJSONWriter::_WriteIndent(Output& ioOutput) const {
  // Tested here as well because _Close calls this without looking at the option.
  if ((fOptions & kIndented) == 0) return;
  UniChar* out = ioOutput.Reserve(static_cast<size_t>(fLevel) + 1);
  if (out == nullptr) return;
  out[0] = '\n';
  for (int32_t i = 1; i <= fLevel; ++i) out[i] = '\t';
  ioOutput.Commit(static_cast<size_t>(fLevel) + 1);
}

// Returns false once the units counted before this item exceed kCutAfter. With items of 200 units
// the counter goes 200, 400, 600, and the fourth item, already written, brings the cut. Members of
// an inner container count again as part of the container's own text.
bool VJSONWriter::_CountItem(size_t inStart, const Output& ioOutput) {
  if ((fOptions & kCut) == 0) return true;
  if (fItemCounter > kCutAfter) return false;
  fItemCounter += static_cast<uint32_t>(ioOutput.Size() - inStart);
  return true;
}

// Finds only containers still open, so the same object met twice side by side is no cycle;
// fWritten serves that case. The nesting limit keeps this linear search short.
bool VJSONWriter::_IsOnStack(const void* inContainer) const {
  for (const void* container : fStack)
    if (container == inContainer) return true;
  return false;
}

// ====================================================================== containers

namespace {

// Pops the writer's container stack on every way out.
class StStackEntry {
 public:
  // Made only after the cycle test, which would otherwise find the container itself.
  StStackEntry(std::vector<const void*>& ioStack, const void* inContainer) : fStack(ioStack) {
    fStack.push_back(inContainer);
  }
  ~StStackEntry() { fStack.pop_back(); }
  StStackEntry(const StStackEntry&) = delete;
  StStackEntry& operator=(const StStackEntry&) = delete;

 private:
  std::vector<const void*>& fStack;
};

}  // namespace

VError VJSONWriter::_WriteObject(const VJSONObject* inObject, Output& ioOutput) {
  // A null pointer gives the bare word undefined, unlike an undefined value, which _Write turns
  // into null.
  if (inObject == nullptr) {
    ioOutput.AppendASCII("undefined", 9);
    return VE_OK;
  }
  // Comes before the met-twice test, so an object inside itself is treated as a cycle and not as a
  // second meeting.
  if (_IsOnStack(inObject)) {
    if ((fOptions & kCircularText) == 0) return vThrowError(VE_JSON_CYCLE);
    ioOutput.Append(kCircular, sizeof(kCircular) / sizeof(kCircular[0]));
    return VE_OK;
  }
  // The insertion both asks and records: it fails for an object seen earlier in the same outermost
  // call.
  if ((fOptions & kRefuseMetTwice) != 0 && !fWritten.insert(inObject).second) return vThrowError(VE_JSON_OBJECT_MET_TWICE);
  // Bounds the recursion, as each open container holds stack frames here.
  if (fStack.size() >= static_cast<size_t>(kJSONMaxNestingDepth)) return vThrowError(VE_JSON_TOO_DEEP);
  StStackEntry entry(fStack, inObject);
  if ((fOptions & kRefuseNonGeneric) != 0 && !inObject->IsGenericObject())
    return vThrowError(VE_JSON_NON_GENERIC_OBJECT_REFUSED);
  // An implementation may write the object itself. It gets this writer while the object is on the
  // stack, so a call back into the writer still notices cycles. When it does not handle the
  // request, the members are written as for an ordinary object.
  if (IJSONObject* implementation = inObject->GetImplementation()) {
    if ((fOptions & kRefuseBinaryObjects) != 0 && implementation->IJSON_GetBinarySignature() != 0)
      return vThrowError(VE_JSON_BINARY_OBJECT_REFUSED);
    VString text;
    VError error = VE_OK;
    if (implementation->IJSON_Stringify(inObject, *this, text, &error) != eJSON_NotHandled) {
      if (error == VE_OK) ioOutput.Append(text);
      return error;
    }
  }
  return _WriteMembers(inObject, ioOutput);
}

VError VJSONWriter::_WriteMembers(const VJSONObject* inObject, Output& ioOutput) {
  // Where _Close cuts the text back to if a member fails.
  const size_t start = ioOutput.Size();
  ioOutput.Append('{');
  ++fLevel;
  bool empty = true;
  bool cut = false;
  VError error = VE_OK;
  // Writes one member with the comma before it, and leaves the outcome in error and cut, which
  // both loops below test before going on.
  auto writeMember = [&](const UniChar* inName, int32_t inNameLength, const VJSONValue& inValue) {
    if (!empty) ioOutput.Append(',');
    empty = false;
    // A member's text counts without its comma.
    const size_t memberStart = ioOutput.Size();
    if ((fOptions & kIndented) != 0) _WriteIndent(ioOutput);
    _WriteText(inName, inNameLength, ioOutput);
    if ((fOptions & kIndented) != 0)
      ioOutput.AppendASCII(": ", 2);
    else
      ioOutput.Append(':');
    error = _Write(inValue, ioOutput);
    if (error == VE_OK && (fOptions & kCut) != 0 && !_CountItem(memberStart, ioOutput)) cut = true;
  };
  const VJSONClass* theClass = inObject->GetClass();
  // The stored properties may be walked directly only when no implementation, no storage locker
  // and no class getter is involved; otherwise the iterator decides what is visited.
  const bool plain = inObject->GetImplementation() == nullptr && !inObject->HasStorageLocker() &&
                     (theClass == nullptr || !theClass->HasGetters());
  if (plain) {
    for (const VJSONObject::Property& property : inObject->_GetOwnProperties()) {
      writeMember(property.fName.fString, property.fName.fLength, property.fValue);
      if (error != VE_OK || cut) break;
    }
  } else {
    for (VJSONPropertyConstOrderedIterator it(inObject); it.IsValid() && error == VE_OK && !cut; it.Next()) {
      if (const VJSONObject::Property* property = it.GetOwnProperty()) {
        writeMember(property->fName.fString, property->fName.fLength, property->fValue);
      } else {
        // Not an own stored property, so its value is asked for by name in the writer's context.
        // name and value are locals because writeMember takes only a pointer to the units and a
        // reference.
        const VString name = it.GetName();
        const VJSONValue value = inObject->GetProperty(name, fContext);
        writeMember(name.GetCPointer(), name.GetLength(), value);
      }
    }
  }
  // Lowered before closing, so that the bracket lines up with the line that opened the container.
  --fLevel;
  // An empty object stays "{}" when indented, without a line break inside.
  if (empty && error == VE_OK) {
    ioOutput.Append('}');
    return VE_OK;
  }
  return _Close(error, cut, start, '}', ioOutput);
}

VError VJSONWriter::_Close(VError inError, bool inCut, size_t inStart, UniChar inClose, Output& ioOutput) {
  // A failed container leaves nothing; a cut one stays open, "..." once.
  if (inError != VE_OK) {
    // Takes back the opening bracket and all members so far. The name and comma before it go when
    // the enclosing container is cut back in turn.
    ioOutput.Truncate(inStart);
    return inError;
  }
  // The counter stays above the limit, so each enclosing container is cut after this member as
  // well. The innermost one writes the dots and the others add nothing.
  if (inCut) {
    if (!fEllipsisWritten) {
      ioOutput.AppendASCII("...", 3);
      fEllipsisWritten = true;
    }
    return VE_OK;
  }
  _WriteIndent(ioOutput);
  ioOutput.Append(inClose);
  return VE_OK;
}

VError VJSONWriter::_WriteArray(const VJSONArray* inArray, Output& ioOutput) {
  if (inArray == nullptr) {
    ioOutput.AppendASCII("undefined", 9);
    return VE_OK;
  }
  if (_IsOnStack(inArray)) return vThrowError(VE_JSON_CYCLE);
  if (fStack.size() >= static_cast<size_t>(kJSONMaxNestingDepth)) return vThrowError(VE_JSON_TOO_DEEP);
  StStackEntry entry(fStack, inArray);
  const size_t start = ioOutput.Size();
  // Must live as long as the span below, which points into it when the array is shared.
  std::vector<VJSONValue> copies;
  const bool shared = inArray->HasStorageLocker();
  // A shared array may change under another task: its elements are copied
  // under its lock first.
  if (shared) inArray->GetValues(copies);
  const std::span<const VJSONValue> values = shared ? std::span<const VJSONValue>(copies) : inArray->_GetValues();
  // Answered before the level is raised, so an empty array is "[]" in indented text too.
  if (values.empty()) {
    ioOutput.AppendASCII("[]", 2);
    return VE_OK;
  }
  ioOutput.Append('[');
  ++fLevel;
  bool cut = false;
  VError error = VE_OK;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) ioOutput.Append(',');
    // Taken after the comma, so that only the element and its indent count towards the cut.
    const size_t memberStart = ioOutput.Size();
    if ((fOptions & kIndented) != 0) _WriteIndent(ioOutput);
    error = _Write(values[i], ioOutput);
    if (error != VE_OK) break;
    if ((fOptions & kCut) != 0 && !_CountItem(memberStart, ioOutput)) {
      cut = true;
      break;
    }
  }
  // Reached on success, error and cut alike, as the loop leaves only by break; this keeps fLevel
  // balanced for the containers around it.
  --fLevel;
  return _Close(error, cut, start, ']', ioOutput);
}

}  // namespace qorv
