/*
 * Reads JSON text into VJSONValue trees or straight into a VValueBag, moving one cursor forward.
 * The readers are templates over the unit: UTF-8 bytes are read directly, and when a sequence
 * could mean something else once decoded, fRestart makes _Parse return false and _ParseUTF8 reads
 * the decoded UTF-16 text from the start. _ParseValue chooses by the first unit and recurses
 * through _ParseObject and _ParseArray, which gather children on the shared stacks fMembers and
 * fElements and build each container when it ends. Strings and words come back as pointers into
 * the text or into fScratch, so they must be used before the next read. The bag methods take their
 * tokens from GetNextJSONToken, which works on the UTF-16 cursor and so needs a reader made from a
 * VString.
 */
#include "json/VJSONImporter.h"

#include <algorithm>
#include <cmath>

#include "json/JSONNumberReader.h"
#include "json/VJSONArray.h"
#include "json/VJSONBinaryImporter.h"
#include "json/VJSONBinaryWriter.h"
#include "json/VJSONClass.h"
#include "json/VJSONClassStore.h"
#include "json/VJSONFileAccess.h"
#include "json/VJSONObject.h"
#include "memory_strings/VMemoryBuffer.h"
#include "memory_strings/VTextConverters.h"
#include "runtime/VErrorBase.h"
#include "values/VBoolean.h"
#include "values/VLong.h"
#include "values/VReal.h"
#include "values/VTime.h"
#include "values/VValueBag.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qorv {

const VString VJSONImporter::sNameOfThePropertyWithPathsAndLines("__symbols");
// One set of grown buffers per thread, lent to one reader at a time. fInUse marks it as lent, so a
// second reader living on the same thread works with buffers of its own.
thread_local VJSONImporter::ReaderStacks VJSONImporter::tReaderStacks;

namespace {

// Without this bit a failed reading still hands over the outermost container with the children
// completed before the error.
constexpr uint32_t kUndefinedOnFailure = 0x1;
// Refuses strings without closing quote, names without quotes, and bare words other than null,
// true, false and numbers.
constexpr uint32_t kStrict = 0x2;
// Silences unexpected tokens and unexpected ends, which then give just the error code; trailing
// commas and unterminated strings are still pushed as errors.
constexpr uint32_t kQuietTokenErrors = 0x4;
// Fills fPathsLines with the line and offset of members and elements; it also sends UTF-8 input
// through the decoded text.
constexpr uint32_t kRecordPlaces = 0x8;
// Quoted texts between double exclamation marks become times. With kNonAmbiguousDates the marks
// are not looked for and IsNonAmbigousDate decides instead.
constexpr uint32_t kMarkedDates = 0x40;
constexpr uint32_t kISODates = 0x80;
constexpr uint32_t kShareContainers = 0x100;
constexpr uint32_t kNonAmbiguousDates = 0x200;

// These lists go into the errors as the expected tokens. The second one adds the closing bracket,
// for places where an array may still end.
constexpr char kValueExpected[] = "\" 0-9 null true false { [";
constexpr char kElementExpected[] = "\" 0-9 null true false { [ ]";
constexpr char kNumberExpected[] = "+- 0-9 eE";

constexpr StPackedDictionaryKey kParamSource = StaticKey("source");
constexpr StPackedDictionaryKey kParamLine = StaticKey("line");
constexpr StPackedDictionaryKey kParamPosition = StaticKey("position");
constexpr StPackedDictionaryKey kParamFound = StaticKey("found");
constexpr StPackedDictionaryKey kParamExpected = StaticKey("expected");
constexpr StPackedDictionaryKey kParamToken = StaticKey("token");

// In UTF-16 units: a value of 16 units is looked up in fNames, one of 17 gets a buffer of its own.
constexpr int32_t kMaxSharedValueLength = 16;

// A unit that ends a bare word and is left for the next token.
inline bool IsDelimiter(UniChar inUnit) {
  // Blanks are missing here on purpose: callers test for units below 33 themselves, so a word ends
  // at either kind.
  switch (inUnit) {
    case '"':
    case ',':
    case ':':
    case '[':
    case ']':
    case '{':
    case '}': return true;
    default: return false;
  }
}

// Gives 0 to 15, or -1 for a unit that is no hexadecimal digit; callers must test for -1 before
// they add the result to a value.
inline int HexValue(UniChar inUnit) {
  if (inUnit >= '0' && inUnit <= '9') return inUnit - '0';
  if (inUnit >= 'a' && inUnit <= 'f') return inUnit - 'a' + 10;
  if (inUnit >= 'A' && inUnit <= 'F') return inUnit - 'A' + 10;
  return -1;
}

// ASCII digits only: digits of other scripts begin a word, not a number.
inline bool IsDigit(UniChar inUnit) { return inUnit >= '0' && inUnit <= '9'; }

// The lengths are compared first, so the loop stays within inUnits. Case counts: "True" is not
// "true".
bool IsWord(const UniChar* inUnits, int32_t inCount, const char* inWord) {
  const int32_t length = static_cast<int32_t>(std::strlen(inWord));
  if (inCount != length) return false;
  for (int32_t i = 0; i < length; ++i)
    if (inUnits[i] != static_cast<UniChar>(inWord[i])) return false;
  return true;
}

// The first unit at or after inFrom that ends a string's plain run: a
// quote, a backslash or a zero unit; inEnd when none.
const UniChar* FindStringStop(const UniChar* inFrom, const UniChar* inEnd) {
  const UniChar* p = inFrom;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi16('"');
  const __m128i backslash = _mm_set1_epi16('\\');
  const __m128i zero = _mm_setzero_si128();
  // Whole blocks only, so that the load stays before inEnd; the plain loop below finishes the last
  // seven units at most.
  while (inEnd - p >= 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, quote), _mm_cmpeq_epi16(units, backslash)),
                                      _mm_cmpeq_epi16(units, zero));
    const int mask = _mm_movemask_epi8(hits);
    // The mask has two bits per unit, so the bit index is halved: a quote in unit 3 sets bits 6
    // and 7, and 6 >> 1 gives 3.
    if (mask != 0) return p + (__builtin_ctz(static_cast<unsigned>(mask)) >> 1);
    p += 8;
  }
#endif
  while (p < inEnd && *p != '"' && *p != '\\' && *p != 0) ++p;
  return p;
}

// The same in UTF-8 bytes; *ioNonASCII becomes true when a byte of the run
// is no ASCII.
const uint8_t* FindStringStop(const uint8_t* inFrom, const uint8_t* inEnd, bool* ioNonASCII) {
  const uint8_t* p = inFrom;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i zero = _mm_setzero_si128();
  while (inEnd - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                      _mm_cmpeq_epi8(bytes, zero));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    // The top bit of each byte, which is set exactly for bytes of 0x80 and more.
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    if (mask != 0) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(mask));
      // Just the bytes before the stop belong to the run. With the stop at 5 the low five bits are
      // looked at; a non-ASCII byte behind the quote must not send this run to the slower
      // decoding.
      if ((high & ((1u << at) - 1)) != 0) *ioNonASCII = true;
      return p + at;
    }
    // The block has no stop, so all sixteen bytes are part of the run.
    if (high != 0) *ioNonASCII = true;
    p += 16;
  }
#endif
  for (; p < inEnd && *p != '"' && *p != '\\' && *p != 0; ++p)
    if (*p >= 0x80) *ioNonASCII = true;
  return p;
}

// The first unit at or after inFrom that is no blank (33 or more); inEnd
// when none.
const UniChar* FindNonBlank(const UniChar* inFrom, const UniChar* inEnd) {
  const UniChar* p = inFrom;
#if defined(__SSE2__)
  // Units up to 32 saturate to 0 when 32 is taken away.
  const __m128i blank = _mm_set1_epi16(32);
  const __m128i zero = _mm_setzero_si128();
  while (inEnd - p >= 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(units, blank), zero));
    // The inverted mask also has its upper sixteen bits set, but a lower one is found first since
    // mask is not 0xFFFF. Two blanks and then a letter set bits 0 to 3, so the first clear bit is
    // 4, which is unit 2.
    if (mask != 0xFFFF) return p + (__builtin_ctz(static_cast<unsigned>(~mask)) >> 1);
    p += 8;
  }
#endif
  while (p < inEnd && *p < 33) ++p;
  return p;
}

// The same in bytes. The subtraction is unsigned, so bytes from 0x80 on count as no blank and a
// multi-byte character ends the search at its lead byte.
const uint8_t* FindNonBlank(const uint8_t* inFrom, const uint8_t* inEnd) {
  const uint8_t* p = inFrom;
#if defined(__SSE2__)
  const __m128i blank = _mm_set1_epi8(32);
  const __m128i zero = _mm_setzero_si128();
  while (inEnd - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(bytes, blank), zero));
    // One bit per byte here, so the index is not halved as it is for units.
    if (mask != 0xFFFF) return p + __builtin_ctz(static_cast<unsigned>(~mask));
    p += 16;
  }
#endif
  while (p < inEnd && *p < 33) ++p;
  return p;
}

// Widens ASCII bytes into units.
void WidenASCII(const uint8_t* inFrom, size_t inCount, UniChar* outUnits) {
  // Right for bytes below 0x80 alone: a higher byte would be widened as it stands instead of being
  // decoded with its sequence.
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= inCount; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inFrom + i));
    // Interleaving with zero bytes makes each byte the low half of a unit: the low eight bytes
    // give the first eight units, the high eight the next.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(outUnits + i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(outUnits + i + 8), _mm_unpackhi_epi8(bytes, zero));
  }
#endif
  for (; i < inCount; ++i) outUnits[i] = inFrom[i];
}

// The lead byte at inAt (of inLeft bytes) may begin a sequence that decodes
// to ASCII: an overlong form, or a value past U+10FFFF (which decodes to
// "?").
inline bool MayLeadToASCII(const uint8_t* inAt, size_t inLeft) {
  const uint8_t lead = inAt[0];
  // A missing second byte counts as 0, which makes a lone E0 at the end suspect. A wrong suspicion
  // costs just the closer count in _AppendUTF8.
  const uint8_t next = inLeft > 1 ? inAt[1] : 0;
  switch (lead) {
    case 0xC0:
    // Two bytes that hold a value below 0x80: C1 81 stands for 0x41, the letter A.
    case 0xC1: return true;
    // E0 81 81 is 0x41 again in three bytes, while E0 82 80 is 0x80, the first value that is no
    // ASCII.
    case 0xE0: return next < 0x82;
    case 0xF0: return next == 0x80;
    // F4 8F BF BF is U+10FFFF, so a second byte of 0x90 or more lies past the last character.
    case 0xF4: return next >= 0x90;
    default: return lead >= 0xF5;
  }
}

// False when no sequence of the UTF-8 bytes can decode to ASCII.
bool MayDecodeToASCII(const uint8_t* inBytes, size_t inCount) {
  size_t i = 0;
#if defined(__SSE2__)
  // The lead bytes that the close look above must see: C0, C1, E0, F0 and
  // those from F4 on.
  const __m128i c0 = _mm_set1_epi8(static_cast<char>(0xC0));
  const __m128i c1 = _mm_set1_epi8(static_cast<char>(0xC1));
  const __m128i e0 = _mm_set1_epi8(static_cast<char>(0xE0));
  const __m128i f0 = _mm_set1_epi8(static_cast<char>(0xF0));
  const __m128i f4 = _mm_set1_epi8(static_cast<char>(0xF4));
  for (; i + 16 <= inCount; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inBytes + i));
    // SSE2 has no unsigned byte comparison: the maximum of a byte and F4 equals the byte exactly
    // when it is F4 or more.
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, c0), _mm_cmpeq_epi8(bytes, c1)),
                                  _mm_or_si128(_mm_cmpeq_epi8(bytes, e0), _mm_cmpeq_epi8(bytes, f0))),
                     _mm_cmpeq_epi8(_mm_max_epu8(bytes, f4), bytes));
    // Each turn clears the lowest set bit, so the candidates are looked at from first to last.
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0; mask &= mask - 1) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      // The count left is that of the whole run, not of the block, so a lead byte in the last
      // place of a block still sees its second byte.
      if (MayLeadToASCII(inBytes + at, inCount - at)) return true;
    }
  }
#endif
  // The test against 0xC0 passes over ASCII and continuation bytes without the closer look.
  for (; i < inCount; ++i)
    if (inBytes[i] >= 0xC0 && MayLeadToASCII(inBytes + i, inCount - i)) return true;
  return false;
}

}  // namespace

// ====================================================================== lifetime

VJSONImporter::VJSONImporter(const VString& inText, uint32_t inOptions)
    : fText(inText),
      fOptions(inOptions),
      fNonAmbiguousDates((inOptions & kNonAmbiguousDates) != 0),
      fTrackLines((inOptions & kRecordPlaces) != 0) {
  const size_t length = static_cast<size_t>(fText.GetLength());
  // The cursor points into fText, the reader's own member, so fText must stay unchanged as long as
  // anything is read.
  fUnits.fStart = fText.GetCPointer();
  fUnits.fEnd = fUnits.fStart + length;
  fUnits.fPosition = fUnits.fTokenAt = fUnits.fLineStart = fUnits.fStart;
  if ((inOptions & kRecordPlaces) != 0) fPathsLines = new VJSONObject();
  _Start(length);
}

// The bytes are not copied: the caller's block has to outlive the reader. fFromBytes tells
// _PushGeneralError which of the two cursors holds the place of an error.
VJSONImporter::VJSONImporter(const uint8_t* inBytes, size_t inByteCount, uint32_t inOptions)
    : fOptions(inOptions),
      fFromBytes(true),
      fNonAmbiguousDates((inOptions & kNonAmbiguousDates) != 0),
      // The places of members are counted in UTF-16 units: such a reading
      // goes through the decoded text.
      fTrackLines(false) {
  fBytes.fStart = inBytes;
  fBytes.fEnd = inBytes + inByteCount;
  fBytes.fPosition = fBytes.fTokenAt = fBytes.fLineStart = inBytes;
  _Start(inByteCount);
}

void VJSONImporter::_Start(size_t inLength) {
  // The stacks of the last reader of this thread, already grown.
  ReaderStacks& kept = tReaderStacks;
  // The buffers are swapped, not copied, and the thread's set holds this reader's empty ones
  // meanwhile. fKeptStacks remembers the loan for the destructor.
  if (!kept.fInUse) {
    kept.fInUse = true;
    fKeptStacks = true;
    fElements.swap(kept.fElements);
    fMembers.swap(kept.fMembers);
    fScratch.swap(kept.fScratch);
    fNames.Swap(kept.fNames);
  }
  // Room for the usual nesting of a long text, so that the stacks seldom
  // grow while it is read.
  fElements.reserve(std::min<size_t>(256, inLength / 32));
  // Both limits are reached at a length of 8192; a text of 3200 reserves 100 elements and 50
  // members.
  fMembers.reserve(std::min<size_t>(128, inLength / 64));
}

// A reader that borrowed the thread's buffers must be destroyed on the thread that made it, as
// tReaderStacks names another set elsewhere.
VJSONImporter::~VJSONImporter() {
  ReleaseRefCountable(&fPathsLines);
  ReleaseRefCountable(&fLocker);
  // Emptied in place: the next reader finds the table made.
  fNames.Clear();
  if (fKeptStacks) {
    // Handed back empty. Stacks up to a few megabytes are kept too: a
    // reader of large objects would otherwise grow them anew each time, on
    // pages that the system took back and faults in again. Larger ones go.
    constexpr size_t kMostKept = size_t{4} << 20;
    // Clearing destroys the contents but keeps the capacity, which the tests below measure.
    fElements.clear();
    fMembers.clear();
    fScratch.clear();
    ReaderStacks& kept = tReaderStacks;
    // A buffer above the limit is not swapped: it stays in this reader and is freed with it, and
    // the next reader starts with a small one.
    if (fElements.capacity() * sizeof(VJSONValue) <= kMostKept) fElements.swap(kept.fElements);
    if (fMembers.capacity() * sizeof(VJSONObject::Property) <= kMostKept) fMembers.swap(kept.fMembers);
    if (fScratch.capacity() * sizeof(UniChar) <= kMostKept) fScratch.swap(kept.fScratch);
    fNames.Swap(kept.fNames);
    // Last, when the set is complete again: from here on the next reader of this thread may take
    // it.
    kept.fInUse = false;
  }
}

VError VJSONImporter::ParseString(const VString& inText, VJSONValue& outValue, uint32_t inOptions) {
  VJSONImporter importer(inText, inOptions);
  return importer.Parse(outValue);
}

// A null pointer reads as an empty text whatever the count says, which ends in an unexpected-end
// error.
VError VJSONImporter::ParseUTF8(const void* inBytes, size_t inByteCount, VJSONValue& outValue, uint32_t inOptions) {
  return _ParseUTF8(static_cast<const uint8_t*>(inBytes), inBytes != nullptr ? inByteCount : 0, outValue, inOptions,
                    VString());
}

VError VJSONImporter::_ParseUTF8(const uint8_t* inBytes, size_t inByteCount, VJSONValue& outValue, uint32_t inOptions,
                                 const VString& inSourceName) {
  // String lengths and counts are passed on as int32_t, so a longer input does not take the direct
  // way.
  constexpr size_t kMostBytes = 0x7FFFFFFF;
  if ((inOptions & kRecordPlaces) == 0 && inByteCount <= kMostBytes) {
    VJSONImporter importer(inBytes, inByteCount, inOptions);
    importer.SetSourceName(inSourceName);
    VError error = VE_OK;
    // False means that the bytes alone could not settle the reading. outValue is still untouched
    // then, and the decoded text is read from its beginning.
    if (importer._Parse<uint8_t>(outValue, error)) return error;
  }
  VString text;
  text.FromBlock(inBytes, inByteCount, VTC_UTF_8);
  VJSONImporter importer(text, inOptions);
  importer.SetSourceName(inSourceName);
  return importer.Parse(outValue);
}

VError VJSONImporter::ParseFile(IFile* inFile, VJSONValue& outValue, uint32_t inOptions) {
  if (inFile == nullptr) {
    // No file is no error here: the value is undefined and the result VE_OK.
    outValue.SetUndefined();
    return VE_OK;
  }
  VMemoryBuffer<1024, 2, 1048576> bytes;
  VString path;
  const VError error = ReadJSONFileBytes(inFile, bytes, path);
  // outValue keeps what it held when the file cannot be read.
  if (error != VE_OK) return error;
  const auto* data = static_cast<const uint8_t*>(bytes.GetDataPtr());
  const size_t size = data != nullptr ? bytes.GetDataSize() : 0;
  // The mark is no part of the text: both ways below start behind its bytes.
  size_t markLength = 0;
  CharSet charSet = VTC_UNKNOWN;
  // Text is UTF-8 unless a byte-order mark names another encoding.
  if (!VTextConverters::Get()->ParseBOM(data, size, &markLength, &charSet) || charSet == VTC_UTF_8)
    return _ParseUTF8(data + markLength, size - markLength, outValue, inOptions, path);
  VString text;
  text.FromBlock(data + markLength, size - markLength, charSet);
  VJSONImporter importer(text, inOptions);
  // The path serves as the source name in the errors of this reading.
  importer.SetSourceName(path);
  return importer.Parse(outValue);
}

VError VJSONImporter::Parse(VJSONValue& outValue) {
  VError error = VE_OK;
  // The result is not needed: what sets fRestart lies in the byte readings, so one over UTF-16
  // units is final. The reader must have been made from a VString, because this moves fUnits.
  _Parse<UniChar>(outValue, error);
  return error;
}

template <class Unit>
bool VJSONImporter::_Parse(VJSONValue& outValue, VError& outError) {
  VJSONValue value;
  outError = _ParseValue<Unit>(value, 0, kValueExpected);
  // Before the values go out: the cache's counts are then settled.
  fNames.Clear();
  // Tested before outValue is written, so that a second reading starts from the caller's value as
  // it was.
  if (fRestart) return false;
  if (outError != VE_OK && (fOptions & kUndefinedOnFailure) != 0)
    outValue.SetUndefined();
  else
    outValue = std::move(value);
  // Has an effect when places are recorded, and adds the entry for the end of the outermost
  // object.
  if (outValue.IsObject()) SetPathLineForEncompasingObject();
  return true;
}

// Line ends between inFrom and inTo (a CR LF once, a lone CR as one), and
// where the last line starts.
template <class Unit, class Line>
static void CountLineEnds(const Unit* inFrom, const Unit* inTo, const Unit* inEnd, Line& ioLine,
                          const Unit*& ioLineStart) {
  for (const Unit* p = inFrom; p < inTo; ++p) {
    // In CR LF the LF is what counts. The look at p[1] goes up to inEnd, past inTo: a CR that ends
    // one range is left to the next range, which begins with its LF. In "a", CR LF, "b", CR, "c"
    // this counts two ends, and the last line starts at "c".
    if (*p == '\n' || (*p == '\r' && (p + 1 >= inEnd || p[1] != '\n'))) {
      ++ioLine;
      ioLineStart = p + 1;
    }
  }
}

// ====================================================================== errors

VError VJSONImporter::_PushGeneralError() {
  // Line and column count from 1. They are worked out from the start of the text here, so a
  // reading without errors pays nothing for them, whether or not places are recorded.
  int32_t line = 1;
  int32_t position = 1;
  if (fFromBytes) {
    const uint8_t* lineStart = fBytes.fStart;
    CountLineEnds(fBytes.fStart, fBytes.fTokenAt, fBytes.fEnd, line, lineStart);
    // The column in UTF-16 units: the line's bytes up to the token decoded,
    // where a sequence that the token cuts short gives a unit a byte.
    const size_t bytes = static_cast<size_t>(fBytes.fTokenAt - lineStart);
    // Two bytes that decode to one letter move the column by one, as they would in the decoded
    // text.
    VString before;
    const size_t consumed = before.FromBlock(lineStart, bytes, VTC_UTF_8);
    position += before.GetLength() + (fBytes.fTokenAt < fBytes.fEnd ? static_cast<int32_t>(bytes - consumed) : 0);
  } else {
    const UniChar* lineStart = fUnits.fStart;
    CountLineEnds(fUnits.fStart, fUnits.fTokenAt, fUnits.fEnd, line, lineStart);
    position += static_cast<int32_t>(fUnits.fTokenAt - lineStart);
  }
  VErrorBase* general = new VErrorBase(VE_JSON_IMPORT_FAILED);
  VString source;
  // The separator belongs to the attribute, which is empty when no source name was set.
  if (!fSourceName.IsEmpty()) source = fSourceName + VString(", ");
  general->GetBag()->SetAttribute(kParamSource, source);
  general->GetBag()->SetAttribute(kParamLine, VLong(line));
  general->GetBag()->SetAttribute(kParamPosition, VLong(position));
  _PushRetainedError(general);
  return VE_JSON_IMPORT_FAILED;
}

// Pushes the particular error and then the general one with its place, and returns
// VE_JSON_IMPORT_FAILED in either case, so callers can return the result as it is. inExpected may
// be null for errors other than unexpected token or end, since it is not read for those.
VError VJSONImporter::_TokenError(VError inError, const VString& inFound, const char* inExpected) {
  const bool tokenError = inError == VE_JSON_UNEXPECTED_TOKEN || inError == VE_JSON_UNEXPECTED_END;
  if (tokenError && (fOptions & kQuietTokenErrors) != 0) return VE_JSON_IMPORT_FAILED;
  VErrorBase* error = new VErrorBase(inError);
  if (tokenError) {
    error->GetBag()->SetAttribute(kParamFound, inFound);
    error->GetBag()->SetAttribute(kParamExpected, VString(inExpected));
  } else {
    // Errors outside the two token kinds name the offending text under another key and carry no
    // list of expected tokens.
    error->GetBag()->SetAttribute(kParamToken, inFound);
  }
  _PushRetainedError(error);
  return _PushGeneralError();
}

VError VJSONImporter::_Unexpected(UniChar inFound, bool inAtEnd, const char* inExpected) {
  // The unit found could not be told in the bytes: nothing is said yet.
  if (fRestart) return VE_JSON_IMPORT_FAILED;
  // At the end of the text inFound has no meaning and an empty string is reported.
  if (inAtEnd) return _TokenError(VE_JSON_UNEXPECTED_END, VString(), inExpected);
  return _TokenError(VE_JSON_UNEXPECTED_TOKEN, VString(inFound), inExpected);
}

// ====================================================================== scanning

template <class Unit>
void VJSONImporter::_CountLines(const Unit* inFrom, const Unit* inTo) {
  // Each consumed stretch must be passed once and in order, or fLine drifts. The real end of the
  // text goes along, so that a CR at the end of a stretch can see its LF.
  Cursor<Unit>& c = _Cursor<Unit>();
  CountLineEnds(inFrom, inTo, c.fEnd, fLine, c.fLineStart);
}

template <class Unit>
Unit VJSONImporter::_SkipSomeBlanks(bool* outAtEnd) {
  Cursor<Unit>& c = _Cursor<Unit>();
  const Unit* p = c.fPosition;
  // The first unit is tested by itself, so a position without blanks costs no call; the search
  // then starts behind that known blank.
  if (p < c.fEnd && *p < 33) p = FindNonBlank(p + 1, c.fEnd);
  if (fTrackLines) _CountLines(c.fPosition, p);
  c.fPosition = p;
  // Errors report this place: it stays at the start of the token while the cursor moves into it.
  c.fTokenAt = p;
  *outAtEnd = p >= c.fEnd;
  return *outAtEnd ? 0 : *p;
}

UniChar VJSONImporter::_UnitAt(const uint8_t* inAt) {
  if (*inAt < 0x80) return *inAt;
  // The character's bytes up to the next ASCII byte, decoded alone.
  const uint8_t* end = inAt + 1;
  while (end < fBytes.fEnd && end - inAt < 8 && *end >= 0x80) ++end;
  // fScratch may hold a string half read, as it does when _ReadString calls this after a
  // backslash. The character is decoded above that content and cut off again below.
  const size_t kept = fScratch.size();
  UniChar unit = 0;
  if (_AppendUTF8(inAt, end, true) && fScratch.size() > kept)
    unit = fScratch[kept];
  else
    // A sequence cut by the end of the text, which decoding drops: there
    // the decoded text has ended already.
    fRestart = true;
  fScratch.Truncate(kept);
  // Just the first unit of the character, so one beyond U+FFFF is told by its high surrogate.
  return unit;
}

// Appends the decoded run to fScratch. False comes with fRestart set: the run decodes to ASCII
// that the search over the bytes did not see. C0 A2, for one, decodes to a quote, which would have
// ended the string.
bool VJSONImporter::_AppendUTF8(const uint8_t* inFrom, const uint8_t* inTo, bool inNonASCII) {
  const size_t count = static_cast<size_t>(inTo - inFrom);
  const size_t kept = fScratch.size();
  if (!inNonASCII) {
    UniChar* out = fScratch.Extend(count);
#if defined(__SSE2__)
    // Sixteen at a time, the last ones read and written past the run when
    // the text and the buffer have room for it.
    if (fBytes.fEnd - inFrom >= static_cast<ptrdiff_t>(count + 15) && fScratch.HasSpare(16)) {
      const __m128i zero = _mm_setzero_si128();
      // A run of 5 bytes takes one turn that reads 16 and writes 16 units. The 11 extra ones lie
      // behind the size set by Extend, and later appends overwrite them.
      for (size_t i = 0; i < count; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inFrom + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
      }
      return true;
    }
#endif
    WidenASCII(inFrom, count, out);
    return true;
  }
  // No sequence gives more units than it has bytes.
  UniChar* out = fScratch.Extend(count);
  // Extend reserved one unit per byte; consumed and produced tell how much of both was really
  // used.
  size_t consumed = 0;
  int produced = 0;
  VTextConverters::Get()->GetStdLibToUnicodeConverter()->Convert(inFrom, count, &consumed, out,
                                                                  static_cast<int>(count), &produced);
  size_t units = static_cast<size_t>(produced);
  // A sequence cut short: the whole text decodes its lead byte and the
  // continuation bytes after it one by one, unless the text ends there.
  if (inTo < fBytes.fEnd)
    for (; consumed < count; ++consumed) out[units++] = inFrom[consumed];
  fScratch.Truncate(kept + units);
  // The quick way out for ordinary text, where no sequence comes near ASCII.
  if (!MayDecodeToASCII(inFrom, count)) return true;
  // Each ASCII byte gives one ASCII unit; any other ASCII unit came from an
  // overlong form (or stands for a value past U+10FFFF), which this reading
  // cannot place.
  size_t asciiBytes = 0;
  size_t asciiUnits = 0;
  // Take "a" followed by C1 81: one ASCII byte but two ASCII units, "aA", so the counts differ and
  // the reading starts over.
  for (size_t i = 0; i < count; ++i) asciiBytes += inFrom[i] < 0x80;
  for (size_t i = 0; i < units; ++i) asciiUnits += out[i] < 0x80;
  if (asciiBytes == asciiUnits) return true;
  fRestart = true;
  return false;
}

void VJSONImporter::UnitBuffer::_Grow(size_t inCount) {
  // Grows at least to double, from 256 units on, so that appending unit by unit seldom
  // reallocates: a full buffer of 256 that needs one more goes to 512.
  const size_t capacity = std::max(fSize + inCount, std::max<size_t>(fCapacity * 2, 256));
  auto* data = static_cast<UniChar*>(std::realloc(fData, capacity * sizeof(UniChar)));
  // fData is replaced after this test, so on failure the old block still belongs to the buffer. On
  // success earlier pointers into the buffer may be void.
  if (data == nullptr) throw std::bad_alloc();
  fData = data;
  fCapacity = capacity;
}

template <class Unit>
bool VJSONImporter::_ReadString(const UniChar** outUnits, int32_t* outCount) {
  // Starts behind the opening quote and ends behind the closing one. The result lies in the text
  // or in fScratch and lasts until the next read. False means that an error was pushed or that
  // fRestart is set.
  Cursor<Unit>& c = _Cursor<Unit>();
  const Unit* const begin = c.fPosition;
  const Unit* const end = c.fEnd;
  const Unit* p;
  fScratch.clear();
  // Bytes have to be decoded into fScratch in any case, so the reading in place exists for units
  // alone.
  if constexpr (sizeof(Unit) == 1) {
    bool nonASCII = false;
    p = FindStringStop(begin, end, &nonASCII);
    if (!_AppendUTF8(begin, p, nonASCII)) return false;
  } else {
    p = FindStringStop(begin, end);
    if (p < end && *p == '"') {
      // No escape: the units are read in place.
      if (fTrackLines) _CountLines(begin, p);
      *outUnits = begin;
      *outCount = static_cast<int32_t>(p - begin);
      c.fPosition = p + 1;
      return true;
    }
    fScratch.clear();
    // Something other than a quote ended the run, so from here on the string is put together in
    // fScratch.
    fScratch.Append(begin, p);
  }
  bool closed = false;
  for (;;) {
    if (p >= end) break;
    // On each turn p stands at a quote, a backslash or a zero unit. The zero unit matches neither
    // test below and so leaves no trace in the result.
    const Unit unit = *p++;
    if (unit == '"') {
      closed = true;
      break;
    }
    if (unit == '\\') {
      if (p >= end) {
        // A backslash as the last unit.
        fScratch.push_back(0);
        break;
      }
      const Unit escaped = *p++;
      switch (escaped) {
        case 'b': fScratch.push_back(0x08); break;
        case 'f': fScratch.push_back(0x0C); break;
        case 'n': fScratch.push_back(0x0A); break;
        case 'r': fScratch.push_back(0x0D); break;
        case 't': fScratch.push_back(0x09); break;
        case 'u': {
          if (end - p < 4) {
            // With fewer than four units left, the rest of the text is dropped and the string
            // counts as not closed.
            p = end;
            break;
          }
          // The four units that follow: in UTF-8, four ASCII bytes, or the
          // decoded text must say which units they are.
          uint32_t value = 0;
          for (int i = 0; i < 4; ++i) {
            if (sizeof(Unit) == 1 && p[i] >= 0x80) {
              fRestart = true;
              return false;
            }
            // A unit that is no hexadecimal digit is skipped.
            const int digit = HexValue(p[i]);
            // 0041 gives 0x41, and 00g1 gives 0x01 because the g adds nothing.
            if (digit >= 0) value = value * 16 + static_cast<uint32_t>(digit);
          }
          p += 4;
          // One unit for each escape: a character beyond U+FFFF is written as two escapes, whose
          // surrogates end up side by side.
          fScratch.push_back(static_cast<UniChar>(value));
          break;
        }
        default:
          // A character of several UTF-8 bytes stands for itself with the
          // run that follows (one cut by the end of the text is none: the
          // decoded text would end with the backslash).
          if (sizeof(Unit) == 1 && escaped >= 0x80) {
            // Back to the lead byte, so that the run read below decodes the character whole.
            // _UnitAt is called just for its check, which sets fRestart when the sequence is cut
            // by the end of the text.
            --p;
            if constexpr (sizeof(Unit) == 1) _UnitAt(p);
            if (fRestart) return false;
          } else {
            // Covers the quote, the backslash and the slash as well as letters without a meaning:
            // a backslash before q gives q.
            fScratch.push_back(escaped);
          }
          break;
      }
    }
    // A zero unit is dropped. Then the plain run up to the next quote,
    // backslash or zero unit at once.
    if constexpr (sizeof(Unit) == 1) {
      bool nonASCII = false;
      const uint8_t* stop = FindStringStop(p, end, &nonASCII);
      if (!_AppendUTF8(p, stop, nonASCII)) return false;
      p = stop;
    } else {
      const UniChar* stop = FindStringStop(p, end);
      fScratch.Append(p, stop);
      p = stop;
    }
  }
  // Line ends may stand unescaped inside a string, so the whole stretch is counted at once.
  if (fTrackLines) _CountLines(begin, p);
  c.fPosition = p;
  *outUnits = fScratch.data();
  *outCount = static_cast<int32_t>(fScratch.size());
  // A lenient reading accepts the string as far as it went.
  if (!closed && (fOptions & kStrict) != 0) {
    _TokenError(VE_JSON_UNTERMINATED_STRING, VString("\""), nullptr);
    return false;
  }
  return true;
}

template <class Unit>
bool VJSONImporter::_ReadNumber(double* outNumber) {
  Cursor<Unit>& c = _Cursor<Unit>();
  // The cursor must not be at the end. On false it has not moved, so the caller can read the same
  // place as a word.
  const Unit first = *c.fPosition;
  if (first != '-' && (first < '0' || first > '9')) return false;
  bool ok;
  const Unit* p = ScanJSONNumber(c.fPosition, c.fEnd, outNumber, &ok);
  // A number is a whole word: anything else the word's reading refuses.
  if (!ok || (p < c.fEnd && *p >= 33 && !IsDelimiter(*p))) return false;
  c.fPosition = p;
  _SkipWordEnd<Unit>();
  return true;
}

template <class Unit>
void VJSONImporter::_SkipWordEnd() {
  Cursor<Unit>& c = _Cursor<Unit>();
  const Unit* p = c.fPosition;
  // A blank that ends the word is consumed with it.
  if (p < c.fEnd && *p < 33) {
    if (fTrackLines) _CountLines(p, p + 1);
    ++p;
    // CR LF goes as one blank. The count above added nothing for that CR, so the LF is counted by
    // itself.
    if (p[-1] == '\r' && p < c.fEnd && *p == '\n') {
      if (fTrackLines) _CountLines(p, p + 1);
      ++p;
    }
  }
  c.fPosition = p;
}

template <class Unit>
bool VJSONImporter::_ReadWord(const UniChar** outUnits, int32_t* outCount) {
  Cursor<Unit>& c = _Cursor<Unit>();
  const Unit* const begin = c.fPosition;
  // The first unit belongs to the word untested: callers come here with the cursor on a unit that
  // is neither blank nor delimiter.
  const Unit* p = begin + 1;
  bool nonASCII = *begin >= 0x80;
  for (; p < c.fEnd && *p >= 33 && !IsDelimiter(*p); ++p) nonASCII = nonASCII || *p >= 0x80;
  if constexpr (sizeof(Unit) == 1) {
    fScratch.clear();
    if (!_AppendUTF8(begin, p, nonASCII)) return false;
    if (fScratch.empty()) {
      // Only a sequence cut by the end of the text: no word in the decoded
      // text, which has ended already.
      fRestart = true;
      return false;
    }
    *outUnits = fScratch.data();
    *outCount = static_cast<int32_t>(fScratch.size());
  } else {
    *outUnits = begin;
    *outCount = static_cast<int32_t>(p - begin);
  }
  // Moved past the word before _SkipWordEnd, which looks for the blank at the cursor.
  c.fPosition = p;
  _SkipWordEnd<Unit>();
  return true;
}

// ====================================================================== values

template <class Unit>
VError VJSONImporter::_ParseValue(VJSONValue& value, int32_t inDepth, const char* inWordExpected) {
  // inWordExpected is the list to report when a strict reading refuses a word; every other error
  // here lists kValueExpected.
  Cursor<Unit>& c = _Cursor<Unit>();
  VError error = VE_OK;
  bool atEnd = false;
  const Unit unit = _SkipBlanks<Unit>(&atEnd);
  if (atEnd) {
    error = _Unexpected(0, true, kValueExpected);
  } else if (unit == '{' || unit == '[') {
    // The outermost value has depth 0, so kJSONMaxNestingDepth containers may be open at once.
    // This bounds the recursion and with it the use of the stack.
    if (inDepth >= kJSONMaxNestingDepth) {
      error = _Unexpected(unit, false, kValueExpected);
    } else {
      ++c.fPosition;
      error = unit == '{' ? _ParseObject<Unit>(value, inDepth + 1) : _ParseArray<Unit>(value, inDepth + 1);
    }
  } else if (unit == '"') {
    ++c.fPosition;
    const UniChar* units;
    int32_t count;
    if (!_ReadString<Unit>(&units, &count))
      error = VE_JSON_IMPORT_FAILED;
    else
      error = _QuotedToValue(units, count, value);
  } else if (unit == '}' || unit == ']' || unit == ',' || unit == ':') {
    // A closing bracket or separator where a value must stand. They are sorted out before the word
    // reading, which would take its first unit unseen.
    error = _Unexpected(unit, false, kValueExpected);
  } else if (double number; _ReadNumber<Unit>(&number)) {
    // Numbers are tried before words; what looks like one but does not end cleanly falls through
    // to _WordToValue, which reports it.
    value.SetNumber(number);
  } else {
    const UniChar* units;
    int32_t count;
    if (!_ReadWord<Unit>(&units, &count))
      error = VE_JSON_IMPORT_FAILED;
    else
      error = _WordToValue(units, count, value, inWordExpected);
  }
  return error;
}

VError VJSONImporter::_QuotedToValue(const UniChar* inUnits, int32_t inCount, VJSONValue& outValue) {
  if ((fOptions & (kMarkedDates | kISODates)) != 0) {
    const VString text(const_cast<UniChar*>(inUnits), inCount, static_cast<size_t>(-1));
    VTime time;
    // Null stands for "no date recognised" through all the attempts below.
    time.SetNull(true);
    if ((fOptions & kMarkedDates) != 0) {
      if (fNonAmbiguousDates) {
        if (text.IsNonAmbigousDate()) time.FromXMLString(text);
      } else if (inCount >= 4 && inUnits[0] == '!' && inUnits[1] == '!' && inUnits[inCount - 2] == '!' &&
                 inUnits[inCount - 1] == '!') {
        // At least four units, so that the marks at both ends do not overlap. A text of 14 units
        // leaves the 10 between the marks.
        time.FromXMLString(VString(const_cast<UniChar*>(inUnits + 2), inCount - 4, static_cast<size_t>(-1)));
      }
    }
    // Tried when the marked form gave no time, so a text that fits both is converted by the first
    // rule.
    if (time.IsNull() && (fOptions & kISODates) != 0 && text.IsISODate()) time.FromXMLString(text);
    if (!time.IsNull()) {
      outValue.SetTime(time);
      return VE_OK;
    }
  }
  // Short texts come back often (codes, names, flags): they share buffers.
  const VInlineString text = inCount <= kMaxSharedValueLength ? fNames.Text(inUnits, inCount, VJSONObject::HashName(inUnits, inCount))
                                                              : VInlineString{inCount, VJSONValue::NewSharedText(inUnits, inCount), inCount};
  // An empty text may come without a buffer, so a null pointer means lack of memory just when
  // there are units to hold.
  if (text.fString == nullptr && inCount > 0) return vThrowError(VE_NOT_ENOUGH_MEMORY);
  outValue.AdoptString(text);
  return VE_OK;
}

VError VJSONImporter::_WordToValue(const UniChar* inUnits, int32_t inCount, VJSONValue& outValue,
                                   const char* inExpected) {
  // _ReadWord gives at least one unit, so the first can be read without a test.
  const UniChar first = inUnits[0];
  if (IsDigit(first) || first == '-') {
    double number = 0.0;
    // A word that starts like a number has to be one in lenient readings too: 12abc is an error
    // and does not become a string.
    if (!ReadJSONNumber(inUnits, inCount, &number))
      return _TokenError(VE_JSON_UNEXPECTED_TOKEN, VString(const_cast<UniChar*>(inUnits), inCount, static_cast<size_t>(-1)),
                         kNumberExpected);
    outValue.SetNumber(number);
    return VE_OK;
  }
  if (IsWord(inUnits, inCount, "null")) {
    outValue.SetNull();
  } else if (IsWord(inUnits, inCount, "true")) {
    outValue.SetBool(true);
  } else if (IsWord(inUnits, inCount, "false")) {
    outValue.SetBool(false);
  } else if ((fOptions & kStrict) != 0) {
    return _TokenError(VE_JSON_UNEXPECTED_TOKEN, VString(const_cast<UniChar*>(inUnits), inCount, static_cast<size_t>(-1)),
                       inExpected);
  } else {
    // Lenient reading: the word becomes a string as if it had been quoted. It gets its own buffer
    // and does not pass through fNames.
    UniChar* buffer = VJSONValue::NewSharedText(inUnits, inCount);
    if (buffer == nullptr) return vThrowError(VE_NOT_ENOUGH_MEMORY);
    outValue.AdoptString(VInlineString{inCount, buffer, inCount});
  }
  return VE_OK;
}

// Stores an object with "line" and "offset" under the path. fPathsLines must exist: the same
// option bit that creates it turns fTrackLines on.
void VJSONImporter::_RecordPlace(const VString& inPath, int32_t inOffset) {
  VJSONValue place(JSON_object);
  place.GetObject()->SetProperty(VString("line"), VJSONValue(static_cast<double>(fLine)));
  place.GetObject()->SetProperty(VString("offset"), VJSONValue(static_cast<double>(inOffset)));
  fPathsLines->SetProperty(inPath, place);
}

void VJSONImporter::SetPathLineForEncompasingObject() {
  if (fPathsLines == nullptr) return;
  // The cursor stands behind the closing brace, hence the -1: in {"a":1} it is at 7 and the offset
  // stored is 6, counted from 0.
  _RecordPlace(VString("}"), static_cast<int32_t>(fUnits.fPosition - fUnits.fLineStart) - 1);
}

void VJSONImporter::_AttachLocker(VJSONContainer* inContainer) {
  if ((fOptions & kShareContainers) == 0) return;
  // Made with the first container and then given to all others of this reading, so one use of it
  // covers the whole tree. The reader's own reference goes in its destructor.
  if (fLocker == nullptr) fLocker = new VStorageLocker;
  inContainer->SetStorageLocker(fLocker);
}

// An object that has the carrier name as a member, with Base64 text in it, stands for the value
// encoded there and is replaced by it. When the member is no string or does not decode, the object
// stays an ordinary one.
VError VJSONImporter::_BinaryCarrier(VJSONValue& ioValue) {
  const VJSONObject* object = ioValue.GetObject();
  if (object == nullptr) return VE_OK;
  const VJSONValue carried = object->GetOwnProperty(VString(kJSONBinaryCarrierName));
  if (!carried.IsString()) return VE_OK;
  VMemoryBuffer<1024, 2, 1048576> bytes;
  if (!carried.GetStringRef().DecodeBase64(bytes, false)) return VE_OK;
  VJSONBinaryImporter reader(bytes.GetDataPtr(), bytes.GetDataSize());
  VJSONValue value;
  const VError error = reader.GetValue(value);
  // After a failed binary reading the object is left in place and the error goes up.
  if (error == VE_OK) ioValue = std::move(value);
  return error;
}

// ====================================================================== containers

template <class Unit>
VError VJSONImporter::_ParseObject(VJSONValue& outValue, int32_t inDepth) {
  // Starts behind the opening brace. An object is built on errors too, from the members completed
  // so far, so every way out of the loop leads through the code below it.
  Cursor<Unit>& c = _Cursor<Unit>();
  // The members wait above the enclosing objects' ones, then go in at once.
  const size_t base = fMembers.size();
  // The path only grows below this container: its length brings it back.
  const int32_t savedPath = fCurrentPath.GetLength();
  VError error = VE_OK;
  bool empty = true;
  bool carrier = false;
  for (;;) {
    bool atEnd = false;
    Unit unit = _SkipBlanks<Unit>(&atEnd);
    const UniChar* nameUnits = nullptr;
    int32_t nameCount = 0;
    if (!atEnd && unit == '}') {
      ++c.fPosition;
      // A brace at the start of a turn is fine in an empty object; later it means that a comma
      // came right before it.
      if (!empty) error = _TokenError(VE_JSON_TRAILING_COMMA, VString("}"), nullptr);
      break;
    }
    if (!atEnd && unit == '"') {
      ++c.fPosition;
      if (!_ReadString<Unit>(&nameUnits, &nameCount)) {
        error = VE_JSON_IMPORT_FAILED;
        break;
      }
    } else if (!atEnd && unit != ',' && unit != ':' && unit != '[' && unit != ']' && unit != '{') {
      if (!_ReadWord<Unit>(&nameUnits, &nameCount)) {
        error = VE_JSON_IMPORT_FAILED;
        break;
      }
      // The word is read before it is refused, so that the error can show it whole.
      if ((fOptions & kStrict) != 0) {
        error = _TokenError(VE_JSON_UNEXPECTED_TOKEN, VString(const_cast<UniChar*>(nameUnits), nameCount, static_cast<size_t>(-1)), "\"");
        break;
      }
    } else {
      error = _Unexpected(unit, atEnd, empty ? "\" }" : "\"");
      break;
    }
    const uint32_t hash = VJSONObject::HashName(nameUnits, nameCount);
    // The length test comes first and takes off the closing zero of the constant, so most names
    // are settled without comparing units.
    carrier = carrier || (nameCount == sizeof(kJSONBinaryCarrierName) - 1 && IsWord(nameUnits, nameCount, kJSONBinaryCarrierName));
    // The name holds a reference from here on: each way out before it goes into fMembers has to
    // release it.
    const VInlineString name = fNames.Text(nameUnits, nameCount, hash);
    if (fTrackLines) {
      // Gives paths like a.b and a[0].b; a name that begins with a bracket gets no dot.
      if (!fCurrentPath.IsEmpty() && (nameCount == 0 || nameUnits[0] != '[')) fCurrentPath.AppendUniChar('.');
      fCurrentPath.AppendUniChars(nameUnits, nameCount);
      // Leads back to the opening quote of a quoted name without escapes: in {"a":1} the cursor is
      // at 4 after the name, and 4 - 1 - 2 gives 1.
      _RecordPlace(fCurrentPath, static_cast<int32_t>(c.fPosition - c.fLineStart) - nameCount - 2);
    }
    unit = _SkipBlanks<Unit>(&atEnd);
    if (atEnd || unit != ':') {
      VJSONValue::ReleaseSharedText(name);
      error = _Unexpected(atEnd ? 0 : _UnitAt(c.fPosition), atEnd, ":");
      break;
    }
    ++c.fPosition;
    // A scalar is read in its place; a container aside, as its own members
    // go on the same stack.
    unit = _SkipBlanks<Unit>(&atEnd);
    if (!atEnd && (unit == '{' || unit == '[')) {
      VJSONValue value;
      // The call may grow and move fMembers, which would leave a reference into it dangling; hence
      // the local value and the emplace afterwards.
      error = _ParseValue<Unit>(value, inDepth, kValueExpected);
      if (error != VE_OK) {
        VJSONValue::ReleaseSharedText(name);
        break;
      }
      fMembers.emplace_back(name, hash, std::move(value));
    } else {
      fMembers.emplace_back(name, hash);
      error = _ParseValue<Unit>(fMembers.back().fValue, inDepth, kValueExpected);
      if (error != VE_OK) {
        // The half-read member must not stay, since the object is built from the stack even after
        // an error.
        fMembers.pop_back();
        break;
      }
    }
    empty = false;
    // Back to the path of this object before the next name is appended.
    if (fTrackLines) fCurrentPath.Truncate(savedPath);
    unit = _SkipBlanks<Unit>(&atEnd);
    if (!atEnd && unit == '}') {
      ++c.fPosition;
      break;
    }
    if (atEnd || unit != ',') {
      // A string or a word shows as a quote; in UTF-8 bytes, any other
      // character first has to be told apart from those.
      const UniChar found = atEnd ? 0 : _UnitAt(c.fPosition);
      error = _Unexpected(found == '"' || (found >= 33 && !IsDelimiter(found)) ? UniChar('"') : found, atEnd, "} ,");
      break;
    }
    ++c.fPosition;
  }
  // Again for the ways out in the middle of a member, where the path still ends with its name.
  if (fTrackLines) fCurrentPath.Truncate(savedPath);
  // From base on the stack holds this object's members alone. When an enclosing object has two
  // waiting and this one adds three, the range is 2 to 5.
  VJSONObject* object = VJSONObject::_NewWithProperties(fMembers.data() + base, fMembers.data() + fMembers.size(),
                                                        fClassUses.Take(), &fArena);
  // Takes off this object's part and keeps the capacity; the enclosing objects' members stay as
  // they were.
  fMembers.erase(fMembers.begin() + static_cast<ptrdiff_t>(base), fMembers.end());
  outValue.AdoptObject(object);
  if (error == VE_OK && carrier) error = _BinaryCarrier(outValue);
  // The carrier may have put another kind of value in the object's place, so the type is looked at
  // again.
  if (VJSONObject* result = outValue.GetObject()) _AttachLocker(result);
  return error;
}

template <class Unit>
VError VJSONImporter::_ParseArray(VJSONValue& outValue, int32_t inDepth) {
  Cursor<Unit>& c = _Cursor<Unit>();
  // Nested arrays share the stack. For [1,[2,3]] the inner array starts at base 1, takes 2 and 3
  // and shrinks the stack back to 1; then the inner array itself is pushed as the second element.
  const size_t base = fElements.size();
  const int32_t savedPath = fCurrentPath.GetLength();
  VError error = VE_OK;
  for (size_t index = 0;; ++index) {
    if (fTrackLines) {
      // Takes off the index of the element before, so that a[0] is followed by a[1].
      fCurrentPath.Truncate(savedPath);
      fCurrentPath.AppendUniChar('[');
      fCurrentPath.AppendLong(static_cast<int32_t>(index));
      fCurrentPath.AppendUniChar(']');
    }
    bool atEnd = false;
    const Unit unit = _SkipBlanks<Unit>(&atEnd);
    if (!atEnd && unit == ']') {
      ++c.fPosition;
      // Each later turn begins behind a comma, so a bracket here follows one directly.
      if (index > 0) error = _TokenError(VE_JSON_TRAILING_COMMA, VString("]"), nullptr);
      break;
    }
    if (atEnd || unit == '}' || unit == ',' || unit == ':') {
      error = _Unexpected(unit, atEnd, index == 0 ? kElementExpected : kValueExpected);
      break;
    }
    // Brackets, braces, strings and words are recorded where they begin.
    if (fTrackLines) _RecordPlace(fCurrentPath, static_cast<int32_t>(c.fPosition - c.fLineStart));
    if (unit == '{' || unit == '[') {
      VJSONValue value;
      error = _ParseValue<Unit>(value, inDepth, kValueExpected);
      if (error != VE_OK) break;
      // Pushed after the call, for the inner array has used the same stack in between.
      fElements.push_back(std::move(value));
    } else if (double number; _ReadNumber<Unit>(&number)) {
      // Numbers, the most frequent elements, made in place.
      fElements.emplace_back(number);
    } else {
      VJSONValue& element = fElements.emplace_back();
      // A string or a word, which pushes no elements, so the reference into the stack holds during
      // the call.
      error = _ParseValue<Unit>(element, inDepth, kElementExpected);
      if (error != VE_OK) {
        // Takes off the element that was begun, as the array is built from the stack after errors
        // too.
        fElements.pop_back();
        break;
      }
    }
    bool end = false;
    const Unit next = _SkipBlanks<Unit>(&end);
    if (!end && next == ']') {
      ++c.fPosition;
      break;
    }
    if (end || next != ',') {
      error = _Unexpected(end ? 0 : _UnitAt(c.fPosition), end, "] ,");
      break;
    }
    ++c.fPosition;
  }
  if (fTrackLines) fCurrentPath.Truncate(savedPath);
  // Runs on failure as well, so that the stack is always cut back to base and the elements read
  // before the error stay available.
  VJSONArray* array = VJSONArray::_NewWithValues(fElements.data() + base, fElements.data() + fElements.size(), &fArena);
  fElements.resize(base);
  outValue.AdoptArray(array);
  _AttachLocker(array);
  return error;
}

// ====================================================================== tokens

VJSONImporter::JsonToken VJSONImporter::GetNextJSONToken(VString& outText, bool* outQuoted, VError* outError) {
  // jsonNone stands for the end of the text as well as for a failure, and outError is written on
  // failure alone: callers must set it to VE_OK first and test it afterwards. Words and quoted
  // strings both come as jsonString, told apart by outQuoted.
  outText.Clear();
  if (outQuoted != nullptr) *outQuoted = false;
  bool atEnd = false;
  const UniChar unit = _SkipBlanks<UniChar>(&atEnd);
  if (atEnd) return jsonNone;
  switch (unit) {
    case '{': ++fUnits.fPosition; return jsonBeginObject;
    case '}': ++fUnits.fPosition; return jsonEndObject;
    case '[': ++fUnits.fPosition; return jsonBeginArray;
    case ']': ++fUnits.fPosition; return jsonEndArray;
    case ',': ++fUnits.fPosition; return jsonSeparator;
    case ':': ++fUnits.fPosition; return jsonAssigne;
    default: break;
  }
  const UniChar* units;
  int32_t count;
  if (unit == '"') {
    if (outQuoted != nullptr) *outQuoted = true;
    ++fUnits.fPosition;
    if (!_ReadString<UniChar>(&units, &count)) {
      if (outError != nullptr) *outError = VE_JSON_IMPORT_FAILED;
      return jsonNone;
    }
  } else {
    // Over UTF-16 units the reading of a word cannot fail, so its result is not tested.
    _ReadWord<UniChar>(&units, &count);
  }
  // Taken over at once, as units may point into fScratch, which the next token overwrites.
  outText.FromUniString(units, count);
  return jsonString;
}

// For callers that need just the kind of the token; the text is read and dropped.
VJSONImporter::JsonToken VJSONImporter::GetNextJSONToken(VError* outError) {
  VString text;
  return GetNextJSONToken(text, nullptr, outError);
}

// ====================================================================== bags

namespace {

// The scalar a word or string stands for in a bag; quoted texts of dates
// become times unless inKeepStrings.
VValueSingle* NewBagScalar(const VString& inText, bool inQuoted, bool inNonAmbiguousDates, bool inKeepStrings) {
  // The caller owns the new value and deletes it. A quoted text is settled in this branch, so
  // "true" in quotes stays a string.
  if (inQuoted) {
    if (!inKeepStrings && (inNonAmbiguousDates ? inText.IsNonAmbigousDate() : inText.IsISODate())) {
      VTime* time = new VTime;
      time->FromXMLString(inText);
      return time;
    }
    return inText.Clone();
  }
  if (inText.EqualToUSASCIICString("null")) return new VString(true);
  if (inText.EqualToUSASCIICString("true")) return new VBoolean(1);
  if (inText.EqualToUSASCIICString("false")) return new VBoolean(0);
  // An exponent makes a real too: "1E+20" is not the integer 1.
  if (inText.FindUniChar('.') > 0 || inText.FindUniChar('e') > 0 || inText.FindUniChar('E') > 0)
    return new VReal(inText.GetReal());
  return new VLong8(inText.GetLong8());
}

}  // namespace

VError VJSONImporter::JSONObjectToBag(VValueBag& ioBag) {
  VString text;
  bool quoted = false;
  VError error = VE_OK;
  // Any text before the opening brace is an error. The brace is consumed here, as _ObjectToBag
  // expects.
  const JsonToken token = GetNextJSONToken(text, &quoted, &error);
  if (error != VE_OK) return error;
  if (token != jsonBeginObject)
    return _Unexpected(token == jsonString ? UniChar('"') : fUnits.fTokenAt < fUnits.fEnd ? *fUnits.fTokenAt : 0,
                       token == jsonNone, "{");
  return _ObjectToBag(ioBag);
}

VError VJSONImporter::_ObjectToBag(VValueBag& ioBag) {
  const bool nonAmbiguousDates = fNonAmbiguousDates;
  VString name, text;
  bool quoted = false;
  bool first = true;
  for (;;) {
    VError error = VE_OK;
    JsonToken token = GetNextJSONToken(name, &quoted, &error);
    // The comma between members is passed over here, in front of the next name.
    if (token == jsonSeparator) token = GetNextJSONToken(name, &quoted, &error);
    if (error != VE_OK) return error;
    if (token == jsonEndObject || token == jsonNone) return VE_OK;
    if (token != jsonString) return _Unexpected(*fUnits.fTokenAt, false, first ? "\" }" : "\"");
    first = false;
    // Made from the name before the value is read and used for attributes, elements and arrays
    // alike.
    const StPackedDictionaryKey key(name);
    // The bag cannot hold the name: the member would be lost.
    if (!key.IsStorable()) {
      _ThrowError(VE_INVALID_PARAMETER);
      return _PushGeneralError();
    }
    token = GetNextJSONToken(text, &quoted, &error);
    if (error != VE_OK) return error;
    if (token != jsonAssigne) return _Unexpected(token == jsonNone ? 0 : *fUnits.fTokenAt, token == jsonNone, ":");
    token = GetNextJSONToken(text, &quoted, &error);
    if (error != VE_OK) return error;
    if (token == jsonBeginObject) {
      // fBagDepth counts the object bags open through this method and _ArrayToBag together, and so
      // bounds their mutual recursion.
      if (fBagDepth >= static_cast<uint32_t>(VValueBag::kMaxReadDepth)) return _Unexpected('{', false, kValueExpected);
      VValueBag* child = new VValueBag;
      // Marks an object that stands by itself. _ArrayToBag does not set this, so an array with one
      // object can be told from a plain object.
      child->SetAttribute(VValueBag::kObjectUnic, VBoolean(1));
      ++fBagDepth;
      error = _ObjectToBag(*child);
      --fBagDepth;
      // Added before the error is looked at, so a failed reading leaves in the bag what the child
      // had received.
      ioBag.AddElement(key, child);
      child->Release();
      if (error != VE_OK) return error;
    } else if (token == jsonBeginArray) {
      // An array has no bag of its own: each element goes into ioBag under this key, and an empty
      // array leaves nothing.
      error = _ArrayToBag(ioBag, key);
      if (error != VE_OK) return error;
    } else if (token == jsonString) {
      if (name.EqualToUSASCIICString(kJSONBinaryCarrierName)) {
        VMemoryBuffer<1024, 2, 1048576> bytes;
        if (text.DecodeBase64(bytes, false)) {
          VJSONBinaryImporter reader(bytes.GetDataPtr(), bytes.GetDataSize());
          VJSONValue value;
          error = reader.GetValue(value);
          // The decoded value goes into the enclosing bag itself, not under the carrier's name. A
          // text that is no Base64 is stored below like any other.
          if (error == VE_OK) error = ioBag.FromJSONValue(value);
          if (error != VE_OK) return error;
          continue;
        }
      }
      VValueSingle* value = NewBagScalar(text, quoted, nonAmbiguousDates, false);
      if (name.EqualToUSASCIICString("__CDATA"))
        ioBag.SetAttribute(VValueBag::CDataAttributeName(), *value);
      else
        ioBag.SetAttribute(key, *value);
      // SetAttribute was given the value by reference, so the object from NewBagScalar still
      // belongs to this method.
      delete value;
    } else {
      return _Unexpected(token == jsonNone ? 0 : *fUnits.fTokenAt, token == jsonNone, kValueExpected);
    }
  }
}

VError VJSONImporter::_ArrayToBag(VValueBag& ioBag, const StPackedDictionaryKey& inKey) {
  VString text;
  bool quoted = false;
  for (;;) {
    VError error = VE_OK;
    JsonToken token = GetNextJSONToken(text, &quoted, &error);
    if (token == jsonSeparator) token = GetNextJSONToken(text, &quoted, &error);
    if (error != VE_OK) return error;
    if (token == jsonEndArray) return VE_OK;
    if (token == jsonBeginObject) {
      // The same limit and counter as in _ObjectToBag, for objects reached through arrays.
      if (fBagDepth >= static_cast<uint32_t>(VValueBag::kMaxReadDepth)) return _Unexpected('{', false, kValueExpected);
      VValueBag* child = new VValueBag;
      ++fBagDepth;
      error = _ObjectToBag(*child);
      --fBagDepth;
      ioBag.AddElement(inKey, child);
      child->Release();
      if (error != VE_OK) return error;
    } else if (token == jsonString) {
      // Strings stay strings inside arrays even when they look like dates, so the flag for
      // non-ambiguous dates has no effect here.
      VValueSingle* value = NewBagScalar(text, quoted, false, true);
      VValueBag* child = new VValueBag;
      // An element must be a bag, so a scalar is wrapped in one under this attribute: "a":[1,2]
      // gives two elements "a", holding 1 and 2.
      child->SetAttribute(VValueBag::kFakeArrayElement, *value);
      delete value;
      ioBag.AddElement(inKey, child);
      child->Release();
    } else {
      // Arrays directly inside arrays have no bag form.
      return _Unexpected(token == jsonNone ? 0 : *fUnits.fTokenAt, token == jsonNone, kValueExpected);
    }
  }
}

}  // namespace qorv
