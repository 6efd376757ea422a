/*
 * Turns blocks of bytes in a given charset into UTF-16 strings and back, and looks charsets up by
 * name, MIB number or byte order mark. A single registry object picks the converter: built-ins for
 * the Unicode forms, a platform converter for other charsets, and one that converts nothing when
 * there is none. Decoding into a string goes through ConvertString, which reserves room, calls
 * Convert in rounds and grows the string between them; encoding calls Convert directly or through
 * a loop that enlarges a block. Convert reports units and bytes taken and given, and what it
 * leaves unconsumed is the caller's to pass again. A source inside the destination string's own
 * buffer is decoded into a separate string first, since growing could move it.
 */
#include "memory_strings/VTextConverters.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <cwchar>

#include "memory_strings/VString.h"
#include "memory_strings/mac/XMacTextConverters.h"
#include "runtime/VError.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qorv {

// CharSet 2 is "host order" and CharSet 1 (big-endian) is served by the
// swapping converters: the table below holds for little-endian hosts only,
// which are the supported ones.
static_assert(std::endian::native == std::endian::little, "the UTF-16 and UTF-32 charsets assume a little-endian host");
// The charset table's wide names are handed over as 32-bit raw units with a byte count of wcslen
// times this size, and CountUTF8 tells wide input from UTF-16 by a unit size of 4. Both would go
// wrong with 2-byte wide characters.
static_assert(sizeof(wchar_t) == 4, "wide names and texts are 32-bit units");

namespace {

// Longest text a string holds (VString's limit).
constexpr int64_t kMaxStringUnits = 0x7FFFFFFF;

// Whether inBytes bytes from inSource overlap inRangeBytes bytes from
// inRange.
bool Overlaps(const void* inSource, size_t inBytes, const void* inRange, uintptr_t inRangeBytes) {
  // An empty or null source touches nothing, so callers may ask before they have looked at their
  // arguments.
  if (inSource == nullptr || inBytes == 0) return false;
  auto source = reinterpret_cast<uintptr_t>(inSource);
  auto range = reinterpret_cast<uintptr_t>(inRange);
  // Both ranges are half-open, so a source that begins exactly where the range ends does not
  // overlap it. The byte count is cut to the distance to the top of the address space: without
  // that, a huge count would wrap the sum to a small address and an overlap would be missed.
  return source < range + inRangeBytes && range < source + std::min<uintptr_t>(inBytes, UINTPTR_MAX - source);
}

// Units that fit in a destination of inUnits, a negative count or a null
// buffer giving none.
size_t Room(const void* inBuffer, int inUnits) {
  // The sign is tested before the cast, because a negative count cast to size_t would become an
  // enormous room.
  return inBuffer != nullptr && inUnits > 0 ? static_cast<size_t>(inUnits) : 0;
}

// The source is a plain run of bytes with no promise of 4-byte alignment, so the value is copied
// out rather than read through a cast pointer. Store32 does the same for output.
uint32_t Load32(const uint8_t* inBytes) {
  uint32_t value;
  std::memcpy(&value, inBytes, 4);
  return value;
}

void Store32(uint8_t* outBytes, uint32_t inValue) { std::memcpy(outBytes, &inValue, 4); }

// These tests take 32-bit values so that they serve wide units and code points too; anything above
// 0xFFFF is neither half.
bool IsHighSurrogate(uint32_t inUnit) { return inUnit >= 0xD800 && inUnit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t inUnit) { return inUnit >= 0xDC00 && inUnit <= 0xDFFF; }

// The code point of a surrogate pair, and the pair of a code point above
// U+FFFF.
inline uint32_t CodePointOfPair(uint32_t inHigh, uint32_t inLow) { return (inHigh << 10) + inLow - 0x35FDC00; }
// U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200,
// give 0xDE00. The low half needs no subtraction because 0x10000 has nothing in its lower ten
// bits. The constant 0x35FDC00 in CodePointOfPair undoes all three biases at once: (0xD800 << 10)
// + 0xDC00 - 0x10000. The code point must lie between U+10000 and U+10FFFF.
inline void PutPair(UniChar* outUnits, uint32_t inCodePoint) {
  outUnits[0] = static_cast<UniChar>(0xD800 + ((inCodePoint - 0x10000) >> 10));
  outUnits[1] = static_cast<UniChar>(0xDC00 + (inCodePoint & 0x3FF));
}

// Copies bytes below 0x80 as units until the first other byte or inCount;
// returns how many. The destination has room for inCount units; past the
// returned count its content is unspecified.
inline size_t WidenASCII(const uint8_t* inSource, size_t inCount, UniChar* outUnits) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= inCount; i += 16) {
    // Interleaving the 16 bytes with zeros turns each into a little-endian 16-bit unit, the low
    // eight bytes first and then the high eight. All 16 units are stored before the bytes are
    // tested, which is why the destination needs room for inCount units even when the run turns
    // out shorter.
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inSource + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(outUnits + i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(outUnits + i + 8), _mm_unpackhi_epi8(bytes, zero));
    unsigned high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    // The mask has one bit for each byte of 0x80 or more, the first byte lowest, so the trailing
    // zeros count the ASCII bytes in front. With bytes 61 62 C3 and ASCII after them the mask is 4
    // and two units are counted.
    if (high != 0) return i + static_cast<size_t>(std::countr_zero(high));
  }
#else
  for (; i + 8 <= inCount; i += 8) {
    uint64_t word;
    std::memcpy(&word, inSource + i, 8);
    // A word with a high bit anywhere is left to the byte loop below, which finds the exact place.
    // Taking byte k from bits 8k upwards relies on the little-endian host asserted above.
    if ((word & 0x8080808080808080ull) != 0) break;
    for (int k = 0; k < 8; ++k) outUnits[i + k] = static_cast<UniChar>((word >> (8 * k)) & 0xFF);
  }
#endif
  // Takes the last bytes that do not fill a whole block, and stops at the first byte of 0x80 or
  // more.
  while (i < inCount && inSource[i] < 0x80) {
    outUnits[i] = inSource[i];
    ++i;
  }
  return i;
}

// Copies units below 0x80 as bytes until the first other unit or inCount;
// returns how many. The destination has room for inCount bytes.
inline size_t NarrowASCII(const UniChar* inSource, size_t inCount, uint8_t* outBytes) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // A unit is ASCII when it has no bit set outside the lower seven, which this mask picks out.
  // Comparing the unit itself with 0x80 would need care, because the 16-bit comparisons of SSE2
  // are signed and units from 0x8000 up would look negative.
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  for (; i + 16 <= inCount; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inSource + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inSource + i + 8));
    // The pack saturates, so a unit that is not ASCII leaves a wrong byte here. That does no harm,
    // because the count returned below ends before the first such unit.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(outBytes + i), _mm_packus_epi16(a, b));
    __m128i asciiA = _mm_cmpeq_epi16(_mm_and_si128(a, high), zero);
    __m128i asciiB = _mm_cmpeq_epi16(_mm_and_si128(b, high), zero);
    // The comparisons give 0xFFFF for each ASCII unit, and packing them to bytes leaves one mask
    // bit per unit in order. The trailing ones then count the ASCII units in front: if only the
    // third unit is not ASCII the mask is 0xFFFB and the count is 2.
    unsigned ascii = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(asciiA, asciiB)));
    if (ascii != 0xFFFF) return i + static_cast<size_t>(std::countr_one(ascii));
  }
#else
  for (; i + 4 <= inCount; i += 4) {
    uint64_t word;
    std::memcpy(&word, inSource + i, 8);
    // The mask repeats 0xFF80 for each of the four units in the word. On a mixed word the loop
    // below finds the first unit that does not fit.
    if ((word & 0xFF80FF80FF80FF80ull) != 0) break;
    for (int k = 0; k < 4; ++k) outBytes[i + k] = static_cast<uint8_t>(word >> (16 * k));
  }
#endif
  while (i < inCount && inSource[i] < 0x80) {
    outBytes[i] = static_cast<uint8_t>(inSource[i]);
    ++i;
  }
  return i;
}

// Copies 16 units as bytes when all are below 0x80; false (nothing
// written) otherwise.
inline bool NarrowASCII16(const UniChar* inSource, uint8_t* outBytes) {
#if defined(__SSE2__)
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inSource));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inSource + 8));
  // OR-ing the two halves lets one comparison judge all 16 units, since a bit outside the lower
  // seven in either half survives. Unlike NarrowASCII the store waits for the verdict, so on false
  // the caller can encode the same units another way from the same output position.
  __m128i high = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16(static_cast<short>(0xFF80)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(outBytes), _mm_packus_epi16(a, b));
  return true;
#else
  uint64_t words[4];
  std::memcpy(words, inSource, 32);
  if (((words[0] | words[1] | words[2] | words[3]) & 0xFF80FF80FF80FF80ull) != 0) return false;
  for (int i = 0; i < 16; ++i) outBytes[i] = static_cast<uint8_t>(inSource[i]);
  return true;
#endif
}

// UTF-8: continuation bytes announced by a lead byte, and what the
// accumulated value of a sequence of 1 to 6 bytes carries beyond its bits.
constexpr uint32_t kUTF8Offsets[6] = {0, 0x3080, 0xE2080, 0x3C82080, 0xFA082080, 0x82082080};
// The tests climb through the lead byte ranges, so each needs only its upper limit. 0xFE and 0xFF
// fall in the last case and count as leads of 6-byte sequences.
inline int UTF8Trail(uint8_t inLead) {
  if (inLead < 0xC0) return 0;  // ASCII, or a stray continuation byte
  if (inLead < 0xE0) return 1;
  if (inLead < 0xF0) return 2;
  if (inLead < 0xF8) return 3;
  if (inLead < 0xFC) return 4;
  return 5;
}
inline bool IsContinuation(uint8_t inByte) { return (inByte & 0xC0) == 0x80; }

}  // namespace

// ============================================================ to UTF-16: base

UniChar* VToUnicodeConverter::_BeginAppend(VString& ioString, int64_t inRoom, int* outRoom) {
  *outRoom = 0;
  // The requested room is checked against what is left below the string limit, so that length +
  // inRoom cannot pass it. The room handed back is all the spare capacity, which may be more than
  // was asked for. The text itself keeps its length until _EndAppend is called with the number of
  // units really written; the pointer holds only until the string is next resized.
  int64_t length = ioString.fLength;
  if (inRoom < 0 || inRoom > kMaxStringUnits - length || !ioString._EnsureWritable(length + inRoom, true)) {
    _ThrowError(VE_CANNOT_GROW_BUFFER);  // "conversion failed (EnsureSize failed)."
    return nullptr;
  }
  *outRoom = static_cast<int>(std::min<int64_t>(ioString.fMaxLength - length, INT_MAX));
  return ioString.fString + length;
}

// Closes what _BeginAppend opened: only here do the units written behind the text become part of
// it. The terminator goes in after the length is raised, since its place is the slot behind the
// new last unit.
void VToUnicodeConverter::_EndAppend(VString& ioString, int inCount) {
  ioString.fLength += std::max(inCount, 0);
  ioString.fString[ioString.fLength] = 0;
  ioString._DidWrite();
}

bool VToUnicodeConverter::_SourceInString(const VString& inString, const void* inSource, size_t inBytes) {
  // The whole buffer counts, not just the text, because decoding writes into the spare part and
  // growing can move all of it. The extra unit is the terminator's slot.
  uintptr_t bufferBytes = (static_cast<uintptr_t>(std::max(inString.fMaxLength, inString.fLength)) + 1) * sizeof(UniChar);
  return Overlaps(inSource, inBytes, inString.fString, bufferBytes);
}

// Shared start of the ConvertString versions. It clears the consumed count and turns a null source
// into an empty one, so the caller can go on with clean arguments when it returns false. True
// means that the source lay in the destination's buffer and the work is done, with the answer in
// outResult.
bool VToUnicodeConverter::_ConvertApart(const void* inSource, size_t& ioSourceBytes, size_t* outBytesConsumed,
                                        VString& ioString, bool& outResult) {
  if (outBytesConsumed != nullptr) *outBytesConsumed = 0;
  if (inSource == nullptr) ioSourceBytes = 0;
  if (!_SourceInString(ioString, inSource, ioSourceBytes)) return false;
  VString decoded;
  // The new string has a buffer of its own, so this inner call finds no overlap and does not come
  // back here a second time.
  bool ok = ConvertString(inSource, ioSourceBytes, outBytesConsumed, decoded);
  // The append stands first so that whatever was decoded is kept even when the decoding reported a
  // failure.
  outResult = ioString.AppendString(decoded) && ok;
  return true;
}

// Appends to the string in rounds of Convert. The answer tells whether the string could be grown
// as needed, not whether all the input was understood: Convert's own answer is not passed on, so a
// caller that must know compares outBytesConsumed with the size it gave. An empty source succeeds
// and leaves the string alone.
bool VToUnicodeConverter::ConvertString(const void* inSource, size_t inSourceBytes, size_t* outBytesConsumed,
                                        VString& ioString) {
  bool result = false;
  if (_ConvertApart(inSource, inSourceBytes, outBytesConsumed, ioString, result)) return result;
  if (inSourceBytes == 0) return true;
  const uint8_t* const source = static_cast<const uint8_t*>(inSource);
  const int64_t start = ioString.fLength;
  // Sized once for one unit per byte (the most any decoder here needs but
  // for rare expansions).
  int64_t want = std::min<int64_t>(static_cast<int64_t>(std::min<size_t>(inSourceBytes, kMaxStringUnits)) + 1,
                                   kMaxStringUnits - start);
  // Only _BeginAppend's success matters here. The room it reports is not used, because the loop
  // works it out again in each round from the string's current capacity.
  int room = 0;
  if (_BeginAppend(ioString, want, &room) == nullptr) return false;
  size_t remaining = inSourceBytes;
  size_t consumed = 0;
  int64_t produced = 0;
  bool ok = true;
  while (remaining > 0) {
    int64_t end = start + produced;
    // Capacity and write position are derived from the string each time, since the growth at the
    // end of a round can replace the buffer. The count is kept within an int because Convert takes
    // one.
    int capacity = static_cast<int>(std::min<int64_t>(ioString.fMaxLength - end, INT_MAX));
    size_t roundConsumed = 0;
    int roundProduced = 0;
    Convert(source + consumed, remaining, &roundConsumed, ioString.fString + end, capacity, &roundProduced);
    // The counts come from the converter, so they are held to what it was given; otherwise one
    // that is too large would carry the source or the text length out of bounds.
    roundConsumed = std::min(roundConsumed, remaining);
    roundProduced = std::clamp(roundProduced, 0, capacity);
    consumed += roundConsumed;
    remaining -= roundConsumed;
    produced += roundProduced;
    // A round that takes nothing or gives nothing ends the loop, which would otherwise spin. This
    // is how a sequence cut off at the end of the input, or one the converter refuses, is left
    // unconsumed.
    if (roundConsumed == 0 || roundProduced == 0) break;
    end = start + produced;
    int64_t roomLeft = ioString.fMaxLength - end;
    // One unit per remaining byte is taken as enough. When less is free the string grows by that
    // estimate plus 100 spare units: with 500 units in the string, 40 bytes left and 10 units
    // free, the target is 640.
    if (remaining > 0 && static_cast<uint64_t>(roomLeft) < remaining) {
      int64_t target = std::min<int64_t>(end + static_cast<int64_t>(std::min<size_t>(remaining, kMaxStringUnits)) + 100,
                                         kMaxStringUnits);
      // The target can only fail to exceed the capacity when it was cut to the longest text
      // allowed. The rest of the room is then still used, and the error comes once none is left.
      if (target > ioString.fMaxLength) {
        // The units written so far must be part of the text for the move.
        ioString.fLength = static_cast<int32_t>(end);
        if (!ioString._EnsureWritable(target, true)) {
          _ThrowError(VE_CANNOT_GROW_BUFFER);  // "conversion failed (EnsureSize failed)."
          ok = false;
          break;
        }
      } else if (roomLeft == 0) {
        _ThrowError(VE_CANNOT_GROW_BUFFER);  // the longest text a string can hold
        ok = false;
        break;
      }
    }
  }
  // Reached from each way out of the loop, including failed growth, so the string ends up with a
  // matching length and terminator and keeps what was decoded so far.
  ioString.fLength = static_cast<int32_t>(start + produced);
  ioString.fString[ioString.fLength] = 0;
  ioString._DidWrite();
  if (outBytesConsumed != nullptr) *outBytesConsumed = consumed;
  return ok;
}

// ============================================================ to UTF-16: built-ins

bool VToUnicodeConverter_Null::ConvertString(const void* inSource, size_t inSourceBytes, size_t* outBytesConsumed,
                                             VString& ioString) {
  // The consumed count starts at zero and is set only after the append has worked, so a failure
  // reports nothing taken.
  if (outBytesConsumed != nullptr) *outBytesConsumed = 0;
  if (inSource == nullptr) inSourceBytes = 0;
  // Appended as CharSet 2 (the string copies a source in its own buffer
  // first); an odd last byte is counted but not used.
  bool ok = ioString.AppendBlock(inSource, inSourceBytes, VTC_UTF_16);
  if (ok && outBytesConsumed != nullptr) *outBytesConsumed = inSourceBytes;
  return ok;
}

bool VToUnicodeConverter_Null::Convert(const void* inSource, size_t inSourceBytes, size_t* outBytesConsumed,
                                       UniChar* outBuffer, int inBufferUnits, int* outProducedUnits) {
  // Takes the smaller of the input and the room in bytes and drops an odd byte: 7 bytes with room
  // for 10 units copy 6 bytes and give 3 units. The move allows the two ranges to overlap. Running
  // short of room is not an error; the counts show it.
  size_t bytes = inSource != nullptr ? std::min(inSourceBytes, 2 * Room(outBuffer, inBufferUnits)) & ~size_t{1} : 0;
  if (bytes > 0) std::memmove(outBuffer, inSource, bytes);
  _SetCounts(outBytesConsumed, bytes, outProducedUnits, static_cast<int>(bytes / 2));
  return true;
}

namespace {

// The shifted value is wider than a unit, and the cast drops the excess: 0x1234 becomes 0x123412
// and then 0x3412.
void SwapUnits(UniChar* ioUnits, size_t inCount) {
  for (size_t i = 0; i < inCount; ++i) ioUnits[i] = static_cast<UniChar>((ioUnits[i] << 8) | (ioUnits[i] >> 8));
}

}  // namespace

bool VToUnicodeConverter_Swap::ConvertString(const void* inSource, size_t inSourceBytes, size_t* outBytesConsumed,
                                             VString& ioString) {
  bool result = false;
  if (_ConvertApart(inSource, inSourceBytes, outBytesConsumed, ioString, result)) return result;
  size_t units = inSourceBytes / 2;
  int room = 0;
  // The number of units is known exactly beforehand, so one reservation is enough and no rounds
  // are needed. A count too large for a string is reduced to one above the limit, which stays
  // positive as int64_t and is sure to be refused by _BeginAppend.
  UniChar* out = _BeginAppend(ioString, static_cast<int64_t>(std::min<size_t>(units, kMaxStringUnits + 1)), &room);
  if (out == nullptr) return false;
  // A plain copy will do, as _ConvertApart has already dealt with a source in this string's
  // buffer. The swap then works in the string, leaving the source untouched.
  std::memcpy(out, inSource, units * 2);
  SwapUnits(out, units);
  _EndAppend(ioString, static_cast<int>(units));
  // An odd last byte is reported as consumed although it gives no unit, as the unswapped converter
  // does. Convert below differs: it counts whole units only.
  if (outBytesConsumed != nullptr) *outBytesConsumed = inSourceBytes;
  return true;
}

bool VToUnicodeConverter_Swap::Convert(const void* inSource, size_t inSourceBytes, size_t* outBytesConsumed,
                                       UniChar* outBuffer, int inBufferUnits, int* outProducedUnits) {
  size_t bytes = inSource != nullptr ? std::min(inSourceBytes, 2 * Room(outBuffer, inBufferUnits)) & ~size_t{1} : 0;
  if (bytes > 0) {
    std::memmove(outBuffer, inSource, bytes);
    SwapUnits(outBuffer, bytes / 2);
  }
  _SetCounts(outBytesConsumed, bytes, outProducedUnits, static_cast<int>(bytes / 2));
  return true;
}

// Strict decoding of 4-byte values. It stops with false at a surrogate value or when the room runs
// out, and leaves that value unconsumed. A value above U+10FFFF also makes the answer false, but
// is passed over and decoding goes on. One to three bytes at the end are left unconsumed without
// affecting the answer.
bool VToUnicodeConverter_UTF32::Convert(const void* inSource, size_t inSourceBytes, size_t* outBytesConsumed,
                                        UniChar* outBuffer, int inBufferUnits, int* outProducedUnits) {
  const uint8_t* source = static_cast<const uint8_t*>(inSource);
  const size_t bytes = source != nullptr ? inSourceBytes : 0;
  const size_t capacity = Room(outBuffer, inBufferUnits);
  size_t i = 0;
  size_t o = 0;
  bool ok = true;
  while (bytes - i >= 4) {
    uint32_t c = Load32(source + i);
    if (fSwap) c = __builtin_bswap32(c);
    if (c < 0x10000) {
      if ((c >= 0xD800 && c <= 0xDFFF) || o >= capacity) {
        ok = false;
        break;
      }
      outBuffer[o++] = static_cast<UniChar>(c);
    } else if (c <= 0x10FFFF) {
      // A pair is written whole or not at all, so output never ends on half a character. The
      // subtraction cannot go below zero, because each write was checked against the capacity
      // first.
      if (capacity - o < 2) {
        ok = false;
        break;
      }
      PutPair(outBuffer + o, c);
      o += 2;
    } else {
      ok = false;  // not a code point: skipped
    }
    i += 4;
  }
  _SetCounts(outBytesConsumed, i, outProducedUnits, static_cast<int>(o));
  return ok;
}

bool VToUnicodeConverter_UTF32_Raw::ConvertString(const void* inSource, size_t inSourceBytes,
                                                  size_t* outBytesConsumed, VString& ioString) {
  bool result = false;
  if (_ConvertApart(inSource, inSourceBytes, outBytesConsumed, ioString, result)) return result;
  // One unit comes from each 4 bytes, so the reservation is exact. One to three bytes at the end
  // are not passed on and do not appear in the consumed count, yet the answer is still true.
  size_t units = inSourceBytes / 4;
  int room = 0;
  UniChar* out = _BeginAppend(ioString, static_cast<int64_t>(std::min<size_t>(units, kMaxStringUnits + 1)), &room);
  if (out == nullptr) return false;
  size_t consumed = 0;
  int produced = 0;
  Convert(inSource, units * 4, &consumed, out, static_cast<int>(units), &produced);
  _EndAppend(ioString, produced);
  if (outBytesConsumed != nullptr) *outBytesConsumed = consumed;
  return true;
}

// Keeps the lower 16 bits of each value with no check for surrogates or range, so 0x41 gives
// 0x0041 and 0x1F600 gives 0xF600. Surrogate halves stored as separate 32-bit values therefore
// come through as they are.
bool VToUnicodeConverter_UTF32_Raw::Convert(const void* inSource, size_t inSourceBytes, size_t* outBytesConsumed,
                                            UniChar* outBuffer, int inBufferUnits, int* outProducedUnits) {
  const uint8_t* source = static_cast<const uint8_t*>(inSource);
  size_t n = source != nullptr ? std::min(inSourceBytes / 4, Room(outBuffer, inBufferUnits)) : 0;
  auto unit = [&](size_t i) {
    uint32_t c = Load32(source + 4 * i);
    if (fSwap) c = __builtin_bswap32(c);
    outBuffer[i] = static_cast<UniChar>(c);
  };
  // The output may overlay the input: each unit is read before its slot is
  // written, and the direction keeps unread units intact (forward when the
  // output starts at or before the input, as in place; backward otherwise).
  if (reinterpret_cast<uintptr_t>(outBuffer) <= reinterpret_cast<uintptr_t>(source)) {
    for (size_t i = 0; i < n; ++i) unit(i);
  } else {
    for (size_t i = n; i > 0; --i) unit(i - 1);
  }
  _SetCounts(outBytesConsumed, 4 * n, outProducedUnits, static_cast<int>(n));
  return true;
}

namespace {

// One sequence that is neither ASCII nor a well-formed 2- or 3-byte
// sequence: 4 to 6 bytes, a stray continuation byte, a lead byte whose
// continuation bytes are missing, or a sequence cut by the end of the input.
// False when the conversion stops before it.
bool DecodeOtherUTF8(const uint8_t*& ioSource, const uint8_t* inEnd, UniChar*& ioOut, const UniChar* inOutEnd,
                     bool& ioOk) {
  // The caller must have checked for at least one byte of input and one unit of room, because the
  // one-unit cases write without looking. On false neither position has moved, so the sequence
  // stays for the next call.
  const uint8_t* s = ioSource;
  const uint8_t lead = *s;
  const int trail = UTF8Trail(lead);
  const size_t after = static_cast<size_t>(inEnd - s) - 1;  // bytes after the lead
  // Counts the continuation bytes really there, stopping at the end of the input. For E2 82 at the
  // very end k stops at 2, past the one byte that follows, and the sequence is left. For E2 41 it
  // stops at 1 on a byte that is present, so E2 gives U+00E2 and 41 is decoded next as "A".
  int k = 1;
  while (k <= trail && static_cast<size_t>(k) <= after && IsContinuation(s[k])) ++k;
  if (k <= trail) {
    // The sequence runs past the end of the input: left for the next call.
    if (static_cast<size_t>(k) > after) return false;
    // A continuation byte is missing: the lead byte decodes alone (as a
    // one-byte sequence) and the next byte starts afresh.
    *ioOut++ = lead;
    ioSource = s + 1;
    return true;
  }
  if (trail == 0) {  // a stray continuation byte: U+0080-U+00BF
    *ioOut++ = lead;
    ioSource = s + 1;
    return true;
  }
  uint32_t value = 0;
  // The bytes are added with their marker bits still on, and the sum of those markers is then
  // taken off in one step. F0 9F 98 80 adds up to 0x3CA1680, and less 0x3C82080 that is 0x1F600.
  // For 6-byte sequences the sum wraps at 32 bits, and their offset is the wrapped value to match.
  for (int i = 0; i <= trail; ++i) value = (value << 6) + s[i];
  value -= kUTF8Offsets[trail];
  // Long sequences may still carry a value below 0x10000, which takes a single unit.
  if (value < 0x10000) {
    *ioOut++ = static_cast<UniChar>(value);
  } else {
    // A pair, or "?" for a value beyond U+10FFFF: both want two units of room.
    if (inOutEnd - ioOut < 2) {
      // Running out of room in front of a valid pair is no fault, so ioOk stays as it was and the
      // caller can go on with a new buffer. A value beyond U+10FFFF is reported even though its
      // "?" has not been written yet.
      if (value > 0x10FFFF) ioOk = false;
      return false;
    }
    if (value <= 0x10FFFF) {
      PutPair(ioOut, value);
      ioOut += 2;
    } else {
      *ioOut++ = '?';
      ioOk = false;
    }
  }
  ioSource = s + trail + 1;
  return true;
}

// The decoding loop. Unchecked (kCheckRoom false) when the room is at least
// the number of bytes: no sequence gives more units than it has bytes.
template <bool kCheckRoom>
bool DecodeUTF8(const uint8_t*& ioSource, const uint8_t* const inEnd, UniChar*& ioOut, UniChar* const inOutEnd) {
  // Works on copies of the two positions and writes them back once at the end. Each round looks at
  // one lead byte and enters the run that suits it; a run goes on until another kind of byte, the
  // end or lack of room stops it. With kCheckRoom false the room test is constantly true and drops
  // out of the loops.
  const uint8_t* s = ioSource;
  UniChar* d = ioOut;
  bool ok = true;
  auto hasRoom = [&] { return !kCheckRoom || d < inOutEnd; };
  while (s < inEnd && hasRoom()) {
    const uint8_t lead = *s;
    if (lead < 0x80 || (lead & 0xE0) == 0xC0) {
      // ASCII and 2-byte sequences (Latin texts, Greek, Cyrillic): runs of
      // ASCII 16 bytes at a time, short ones (between accented letters)
      // byte by byte.
      while (inEnd - s >= 2 && hasRoom()) {
        const uint8_t b0 = s[0];
        if (b0 < 0x80) {
          // The block copy is tried only when two ASCII bytes follow each other and 16 bytes and
          // units are at hand, because a single letter between accented ones would not repay the
          // call. Those two bytes also ensure that the run returned is at least 2, so the loop
          // moves on.
          if (inEnd - s >= 16 && (!kCheckRoom || inOutEnd - d >= 16) && s[1] < 0x80) {
            size_t count = static_cast<size_t>(inEnd - s);
            // WidenASCII may store up to the count it is given, so the count must respect the
            // room. In the unchecked form the room is already at least the remaining bytes.
            if constexpr (kCheckRoom) count = std::min<size_t>(count, inOutEnd - d);
            size_t run = WidenASCII(s, count, d);
            s += run;
            d += run;
            continue;
          }
          *d++ = b0;
          ++s;
          continue;
        }
        const uint8_t b1 = s[1];
        // C3 A9 gives (3 << 6) | 0x29, which is 0xE9. A lead of another kind or a missing
        // continuation byte ends the run without consuming anything.
        if ((b0 & 0xE0) != 0xC0 || !IsContinuation(b1)) break;
        *d++ = static_cast<UniChar>(((b0 & 0x1F) << 6) | (b1 & 0x3F));
        s += 2;
      }
      // What stopped the run (another kind of byte, the last byte, a broken
      // sequence) is taken here or by the next round.
      if (s < inEnd && hasRoom()) {
        // The run needs two bytes, so a last ASCII byte is taken here. A 2-byte lead that arrives
        // here is either cut off or broken, which DecodeOtherUTF8 tells apart. Leads of longer
        // sequences go back to the outer loop.
        if (*s < 0x80) {
          *d++ = *s++;
        } else if ((*s & 0xE0) == 0xC0 && !DecodeOtherUTF8(s, inEnd, d, inOutEnd, ok)) {
          break;
        }
      }
      continue;
    }
    if ((lead & 0xF0) == 0xE0) {
      // A run of 3-byte sequences (Asian texts).
      while (inEnd - s >= 3 && hasRoom()) {
        const uint8_t b0 = s[0], b1 = s[1], b2 = s[2];
        // E2 82 AC passes and gives 0x20AC. Values in the surrogate range are not singled out: ED
        // A0 80 gives the unit 0xD800, which matches the three bytes the encoder writes for a lone
        // surrogate.
        if ((b0 & 0xF0) != 0xE0 || !IsContinuation(b1) || !IsContinuation(b2)) break;
        *d++ = static_cast<UniChar>(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
        s += 3;
      }
      if (s < inEnd && hasRoom() && (*s & 0xF0) == 0xE0 && !DecodeOtherUTF8(s, inEnd, d, inOutEnd, ok)) break;
      continue;
    }
    // What gets here is a stray continuation byte or the lead of a sequence of 4 bytes or more.
    if (!DecodeOtherUTF8(s, inEnd, d, inOutEnd, ok)) break;
  }
  ioSource = s;
  ioOut = d;
  return ok;
}

}  // namespace

bool VToUnicodeConverter_UTF8::Convert(const void* inSource, size_t inSourceBytes, size_t* outBytesConsumed,
                                       UniChar* outBuffer, int inBufferUnits, int* outProducedUnits) {
  const uint8_t* const begin = static_cast<const uint8_t*>(inSource);
  const uint8_t* s = begin;
  const uint8_t* const end = begin != nullptr ? begin + inSourceBytes : begin;
  const size_t room = Room(outBuffer, inBufferUnits);
  UniChar* d = outBuffer;
  // With a unit of room for each input byte no sequence can run out, so the loop without checks is
  // chosen. The answer is false only for a value beyond U+10FFFF; a cut sequence or a full buffer
  // shows in the counts alone, and the remaining bytes must be passed again.
  bool ok = room >= inSourceBytes ? DecodeUTF8<false>(s, end, d, outBuffer + room)
                                  : DecodeUTF8<true>(s, end, d, outBuffer + room);
  _SetCounts(outBytesConsumed, static_cast<size_t>(s - begin), outProducedUnits, static_cast<int>(d - outBuffer));
  return ok;
}

bool VToUnicodeConverter_Void::Convert(const void*, size_t, size_t* outBytesConsumed, UniChar*, int,
                                       int* outProducedUnits) {
  // Zero counts make the loop in the base ConvertString end after its first round.
  _SetCounts(outBytesConsumed, 0, outProducedUnits, 0);
  return false;
}

// ============================================================ from UTF-16: base

namespace {

// The rounds of ConvertRealloc and ConvertToBuffer, which append after the
// ioEnd bytes a destination holds. inGrow(inSize) makes it hold inSize
// bytes and answers where it starts, null when it cannot (('qorv', 300) is
// raised then).
template <class Grow>
bool ConvertGrowing(VFromUnicodeConverter& inConverter, const UniChar* inSource, int inSourceUnits,
                    size_t inTrailingBytes, size_t& ioEnd, Grow inGrow) {
  // On entry ioEnd is the number of bytes already in the destination, and it moves forward with
  // each round, so after a failure it still says how much is valid. The trailing bytes are only
  // room reserved behind the output; they are neither written nor counted here.
  const UniChar* source = inSource;
  int remaining = inSource != nullptr ? std::max(inSourceUnits, 0) : 0;
  const size_t charSize = static_cast<size_t>(std::max(inConverter.GetCharSize(), 1));
  for (;;) {
    // 1. Room for the worst case of what remains, the trailing bytes after.
    size_t room = charSize * (static_cast<size_t>(remaining) + 2);
    // The room is the converter's character size for each remaining unit and two more: a size of 4
    // with 10 units left asks for 48 bytes. The comparison keeps the sum from wrapping, and the
    // start is fetched anew after each growth because the destination may have moved.
    char* start = ioEnd <= SIZE_MAX - inTrailingBytes - room ? inGrow(ioEnd + inTrailingBytes + room) : nullptr;
    if (start == nullptr) {
      _ThrowError(VE_CANNOT_GROW_BUFFER);  // "mem failure"
      return false;
    }
    // 2. and 3. Convert while units remain and the rounds produce bytes.
    int consumedInAll = 0;
    // A round without bytes ends the inner loop. If units remain but the pass took some, room is
    // made and it tries again; a pass that took none ends with true. So for "A" followed by a lone
    // high surrogate in UTF-8, "A" is written, a second pass takes nothing, and the call succeeds
    // with one unit left out.
    size_t produced = 0;
    do {
      int consumed = 0;
      produced = 0;
      bool ok = inConverter.Convert(source, remaining, &consumed, start + ioEnd, room, &produced);
      consumed = std::clamp(consumed, 0, remaining);
      produced = std::min(produced, room);
      ioEnd += produced;
      room -= produced;
      source += consumed;
      remaining -= consumed;
      consumedInAll += consumed;
      if (!ok) return false;
    } while (remaining > 0 && produced > 0);
    // 4. Grow again when the room ran out in the middle of the text.
    if (remaining == 0 || consumedInAll == 0) return true;
  }
}

}  // namespace

// Appends to a raw block, which is created when ioBlock is null. ioBytesInBlock grows by the
// converted bytes only; the inTrailingBytes behind them are there for the caller, for a terminator
// for instance, but are not filled or counted.
bool VFromUnicodeConverter::ConvertRealloc(const UniChar* inSource, int inSourceUnits, void*& ioBlock,
                                           size_t& ioBytesInBlock, size_t inTrailingBytes) {
  VCppMemMgr* mgr = VObject::GetMainMemMgr();
  return ConvertGrowing(*this, inSource, inSourceUnits, inTrailingBytes, ioBytesInBlock, [&](size_t inSize) {
    if (mgr == nullptr) return static_cast<char*>(nullptr);
    void* block = ioBlock != nullptr ? mgr->ResizeBlock(ioBlock, inSize) : mgr->Realloc(nullptr, inSize);
    // The caller's pointer changes only once the new block is in hand, so after a failed resize it
    // still names the former one.
    if (block != nullptr) ioBlock = block;
    return static_cast<char*>(block);
  });
}

bool VFromUnicodeConverter::ConvertToBuffer(const UniChar* inSource, int inSourceUnits,
                                            VMemoryBuffer<1024, 2, 1048576>& ioBuffer, size_t inTrailingBytes) {
  // Output goes behind the data the buffer already holds. The true size is kept in this local
  // during the conversion and set on the buffer at the end, also after a failure.
  size_t size = ioBuffer.GetDataSize();
  bool ok = ConvertGrowing(*this, inSource, inSourceUnits, inTrailingBytes, size, [&](size_t inSize) {
    return ioBuffer._EnlargeAmortized(inSize) ? static_cast<char*>(ioBuffer.GetDataPtr()) : nullptr;
  });
  // Here the trailing bytes do count in the final size, unlike in ConvertRealloc, and their
  // content is left for the caller to set. The test covers a failed growth, after which the buffer
  // may not reach that far.
  if (size + inTrailingBytes <= ioBuffer.GetAllocatedSize()) size += inTrailingBytes;
  ioBuffer.SetDataSize(size);
  return ok;
}

// ============================================================ from UTF-16: built-ins

bool VFromUnicodeConverter_Null::Convert(const UniChar* inSource, int inSourceUnits, int* outUnitsConsumed,
                                         void* outBuffer, size_t inBufferBytes, size_t* outBytesProduced) {
  size_t units = inSource != nullptr && outBuffer != nullptr ? std::max(inSourceUnits, 0) : 0;
  // Whole units only: 5 units into 7 bytes copy 6 bytes and report 3 units taken.
  size_t bytes = std::min(2 * units, outBuffer != nullptr ? inBufferBytes : 0) & ~size_t{1};
  if (bytes > 0) std::memmove(outBuffer, inSource, bytes);
  _SetCounts(outUnitsConsumed, static_cast<int>(bytes / 2), outBytesProduced, bytes);
  return true;
}

bool VFromUnicodeConverter_Swap::Convert(const UniChar* inSource, int inSourceUnits, int* outUnitsConsumed,
                                         void* outBuffer, size_t inBufferBytes, size_t* outBytesProduced) {
  size_t units = inSource != nullptr && outBuffer != nullptr ? std::max(inSourceUnits, 0) : 0;
  size_t bytes = std::min(2 * units, outBuffer != nullptr ? inBufferBytes : 0) & ~size_t{1};
  if (bytes > 0) {
    std::memmove(outBuffer, inSource, bytes);
    uint8_t* out = static_cast<uint8_t*>(outBuffer);
    // Swapped byte by byte in the output, which as a plain byte buffer need not be aligned for
    // 16-bit access.
    for (size_t i = 0; i < bytes; i += 2) std::swap(out[i], out[i + 1]);
  }
  _SetCounts(outUnitsConsumed, static_cast<int>(bytes / 2), outBytesProduced, bytes);
  return true;
}

// Strict counterpart of the UTF-32 decoder: a surrogate without its partner stops it with false,
// even a high one at the very end. Lack of room answers false as well, whereas the UTF-8 encoder
// answers true in that case. The counts say how far it got, always in whole characters.
bool VFromUnicodeConverter_UTF32::Convert(const UniChar* inSource, int inSourceUnits, int* outUnitsConsumed,
                                          void* outBuffer, size_t inBufferBytes, size_t* outBytesProduced) {
  const size_t units = inSource != nullptr ? std::max(inSourceUnits, 0) : 0;
  const size_t capacity = outBuffer != nullptr ? inBufferBytes : 0;
  uint8_t* out = static_cast<uint8_t*>(outBuffer);
  size_t i = 0;
  size_t o = 0;
  bool ok = true;
  while (i < units) {
    uint32_t c = inSource[i];
    size_t length = 1;
    if (IsHighSurrogate(c)) {
      if (i + 1 == units || !IsLowSurrogate(inSource[i + 1])) {
        ok = false;
        break;
      }
      c = CodePointOfPair(c, inSource[i + 1]);
      length = 2;
    } else if (IsLowSurrogate(c)) {
      ok = false;
      break;
    }
    if (capacity - o < 4) {
      ok = false;
      break;
    }
    Store32(out + o, fSwap ? __builtin_bswap32(c) : c);
    o += 4;
    i += length;
  }
  _SetCounts(outUnitsConsumed, static_cast<int>(i), outBytesProduced, o);
  return ok;
}

// Widens each unit to 4 bytes without joining surrogates, so a pair becomes two values. It returns
// true even when the output holds fewer units than were given.
bool VFromUnicodeConverter_UTF32_Raw::Convert(const UniChar* inSource, int inSourceUnits, int* outUnitsConsumed,
                                              void* outBuffer, size_t inBufferBytes, size_t* outBytesProduced) {
  size_t n = inSource != nullptr && outBuffer != nullptr
                 ? std::min(static_cast<size_t>(std::max(inSourceUnits, 0)), inBufferBytes / 4)
                 : 0;
  uint8_t* out = static_cast<uint8_t*>(outBuffer);
  auto unit = [&](size_t i) {
    UniChar u;
    // The unit is copied out before its 4 bytes are stored. When converting in place unit i lies
    // at byte 2i and its result at 4i, so going from the last unit down writes only over units
    // that were already read.
    std::memcpy(&u, reinterpret_cast<const uint8_t*>(inSource) + 2 * i, 2);
    uint32_t c = u;
    Store32(out + 4 * i, fSwap ? __builtin_bswap32(c) : c);
  };
  // The output may overlay the input: backward when the output starts at or
  // after the input (as in place), forward otherwise.
  if (reinterpret_cast<uintptr_t>(outBuffer) >= reinterpret_cast<uintptr_t>(inSource)) {
    for (size_t i = n; i > 0; --i) unit(i - 1);
  } else {
    for (size_t i = 0; i < n; ++i) unit(i);
  }
  _SetCounts(outUnitsConsumed, static_cast<int>(n), outBytesProduced, 4 * n);
  return true;
}

namespace {

// The UTF-8 bytes of a value of 1 to 6 bytes (RFC 2279).
inline void PutUTF8(uint8_t* outBytes, uint32_t inValue, int inLength) {
  // The markers are indexed by length, entry 0 being unused. Bytes are filled from the last to the
  // first, six bits each, and what is left joins the marker: 0x20AC in 3 bytes gives AC, then 82,
  // then E2. The length must be the one UTF8Length returns, or the remaining bits would run into
  // the marker.
  static constexpr uint8_t kMarkers[7] = {0, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  for (int k = inLength - 1; k > 0; --k) {
    outBytes[k] = static_cast<uint8_t>(0x80 | (inValue & 0x3F));
    inValue >>= 6;
  }
  outBytes[0] = static_cast<uint8_t>(kMarkers[inLength] | inValue);
}

// Bytes of a value of up to 31 bits (RFC 2279).
inline int UTF8Length(uint32_t inValue) {
  // The limits follow from the value bits each length can hold: 7, 11, 16, 21, 26 and 31.
  return inValue < 0x80        ? 1
         : inValue < 0x800     ? 2
         : inValue < 0x10000   ? 3
         : inValue < 0x200000  ? 4
         : inValue < 0x4000000 ? 5
                               : 6;
}

// Bytes needed for the whole input, with the units that they encode (a
// high surrogate at the end is left out); fOk false when a wide unit of
// 0x80000000 or more stops the count.
struct UTF8Count {
  size_t fUnits = 0;
  size_t fBytes = 0;
  bool fOk = true;
};

// Follows the same rules as the writing loops, so a measured size fits the later output: a pair
// counts 4 bytes, a surrogate with no partner 3, and a high surrogate at the very end is not
// counted.
template <class Unit>
UTF8Count CountUTF8(const Unit* inSource, size_t inUnits) {
  UTF8Count count;
  size_t i = 0;
  while (i < inUnits) {
    uint32_t c = static_cast<uint32_t>(inSource[i]);
    // Only 32-bit units can reach this limit, so the test is left out for UTF-16.
    if constexpr (sizeof(Unit) == 4) {
      if (c >= 0x80000000u) {
        count.fOk = false;
        break;
      }
    }
    size_t length = 1;
    if (IsHighSurrogate(c)) {
      if (i + 1 == inUnits) break;
      if (IsLowSurrogate(static_cast<uint32_t>(inSource[i + 1]))) {
        c = CodePointOfPair(c, static_cast<uint32_t>(inSource[i + 1]));
        length = 2;
      }
    }
    count.fBytes += UTF8Length(c);
    i += length;
  }
  count.fUnits = i;
  return count;
}

// The 1 or 2 bytes of a unit below 0x800, first byte lowest.
inline uint32_t LatinBytes(uint32_t inUnit) {
  // For 0xE9 this gives 0xA9C3, which a little-endian store puts in memory as C3 A9.
  return inUnit < 0x80 ? inUnit : (0x80C0u | (inUnit >> 6) | ((inUnit & 0x3F) << 8));
}

// A unit below 0x800 in 1 or 2 bytes, written with one 2-byte store.
inline uint8_t* PutLatinUnit(uint8_t* outBytes, uint32_t inUnit) {
  uint16_t bytes = static_cast<uint16_t>(LatinBytes(inUnit));
  std::memcpy(outBytes, &bytes, 2);
  // For an ASCII unit the second stored byte is a zero that the position does not pass, so the
  // next character overwrites it. The store still needs that byte to lie within the buffer.
  return outBytes + 1 + (inUnit >= 0x80);
}

// The 3 bytes of a unit of 0x800 or more, first byte lowest.
inline uint32_t ThreeBytes(uint32_t inUnit) {
  // 0x20AC gives 0xAC82E2, stored in memory as E2 82 AC with a zero behind it.
  return 0x8080E0u | (inUnit >> 12) | (((inUnit >> 6) & 0x3F) << 8) | ((inUnit & 0x3F) << 16);
}

// The same written byte by byte (no store past them).
inline uint8_t* PutThreeBytes(uint8_t* outBytes, uint32_t inUnit) {
  outBytes[0] = static_cast<uint8_t>(0xE0 | (inUnit >> 12));
  outBytes[1] = static_cast<uint8_t>(0x80 | ((inUnit >> 6) & 0x3F));
  outBytes[2] = static_cast<uint8_t>(0x80 | (inUnit & 0x3F));
  return outBytes + 3;
}

// Encodes [ioSource, inChunkEnd) without room checks: the caller gives 3
// bytes of room per unit and two more (characters are written with 2-, 4-
// and 8-byte stores that reach past their bytes). Stops early at a high surrogate whose partner lies
// beyond the chunk.
inline void EncodeUTF8Unchecked(const UniChar*& ioSource, const UniChar* inChunkEnd, uint8_t*& ioOut) {
  // Takes runs by kind of unit, each written in groups. The room rule holds at each step: with r
  // units left there are at least 3r + 2 bytes, since no unit takes more than 3 bytes and a pair
  // takes 4 for its two units.
  const UniChar* s = ioSource;
  uint8_t* d = ioOut;
  while (s < inChunkEnd) {
    uint32_t u = *s;
    if (u < 0x800) {
      // ASCII and 2-byte units (Latin texts): 16 ASCII units at a time when
      // they come so, otherwise two units at a time without a branch between
      // the two lengths.
      for (;;) {
        if (inChunkEnd - s >= 16 && NarrowASCII16(s, d)) {
          s += 16;
          d += 16;
          continue;
        }
        // Up to 16 units, two at a time with one 4-byte store.
        const UniChar* stop = inChunkEnd - s > 16 ? s + 16 : inChunkEnd;
        while (stop - s >= 2) {
          const uint32_t u0 = s[0], u1 = s[1];
          // One comparison covers both units, because a bit of 0x800 or above in either survives
          // the OR.
          if ((u0 | u1) >= 0x800) break;
          const uint32_t length0 = 1 + (u0 >= 0x80);
          const uint32_t length1 = 1 + (u1 >= 0x80);
          // The second unit's bytes are shifted behind the first's. "a" and 0xE9 give 0x61 |
          // (0xA9C3 << 8), that is 0xA9C361, and the position moves on by 3 of the 4 bytes stored.
          uint32_t bytes = LatinBytes(u0) | (LatinBytes(u1) << (8 * length0));
          std::memcpy(d, &bytes, 4);
          d += length0 + length1;
          s += 2;
        }
        // Reached with all 16 units taken and more to come, so back to the ASCII attempt.
        // Otherwise the loop below takes an odd unit left over, or those in front of the unit that
        // broke the run.
        if (s == stop && s < inChunkEnd) continue;
        while (s < inChunkEnd && (u = *s) < 0x800) {
          d = PutLatinUnit(d, u);
          ++s;
        }
        break;
      }
      continue;
    }
    if ((u & 0xFC00) != 0xD800) {
      // A run of 3-byte characters (lone low surrogates included), two at a
      // time with one 8-byte store.
      while (inChunkEnd - s >= 2) {
        const uint32_t u0 = s[0], u1 = s[1];
        if (u0 < 0x800 || u1 < 0x800 || (u0 & 0xFC00) == 0xD800 || (u1 & 0xFC00) == 0xD800) break;
        uint64_t bytes = ThreeBytes(u0) | (static_cast<uint64_t>(ThreeBytes(u1)) << 24);
        // Here the two extra bytes of room are used up exactly: two units left guarantee 3 * 2 + 2
        // = 8 bytes, and this stores 8 of which 6 count. Reserving less would let the last store
        // pass the end of the buffer.
        std::memcpy(d, &bytes, 8);
        d += 6;
        s += 2;
      }
      // A single unit that has no partner for the 8-byte store, at the end of the chunk or before
      // a unit of another kind.
      if (s < inChunkEnd && (u = *s) >= 0x800 && (u & 0xFC00) != 0xD800) {
        uint32_t bytes = ThreeBytes(u);
        std::memcpy(d, &bytes, 4);
        d += 3;
        ++s;
      }
      continue;
    }
    // A high surrogate.
    if (inChunkEnd - s < 2) break;
    const uint32_t low = s[1];
    // A high surrogate followed by anything but a low one is written as three bytes on its own,
    // and the unit after it is looked at afresh.
    if (IsLowSurrogate(low)) {
      PutUTF8(d, CodePointOfPair(u, low), 4);
      d += 4;
      s += 2;
    } else {
      d = PutThreeBytes(d, u);
      ++s;
    }
  }
  ioSource = s;
  ioOut = d;
}

}  // namespace

// Aligned on a cache line: the speed of its loops then no longer hangs on
// the size of the code before it (up to a quarter on Latin texts).
__attribute__((aligned(64))) bool VFromUnicodeConverter_UTF8::Convert(const UniChar* inSource, int inSourceUnits,
                                                                      int* outUnitsConsumed, void* outBuffer,
                                                                      size_t inBufferBytes, size_t* outBytesProduced) {
  const size_t units = inSource != nullptr ? std::max(inSourceUnits, 0) : 0;
  // A null buffer asks for the size only: the counts are those that a large enough buffer would
  // give, and nothing is written.
  if (outBuffer == nullptr) {
    const UTF8Count count = CountUTF8(inSource, units);
    _SetCounts(outUnitsConsumed, static_cast<int>(count.fUnits), outBytesProduced, count.fBytes);
    return count.fOk;
  }
  const UniChar* s = inSource;
  const UniChar* const end = inSource + units;
  uint8_t* const begin = static_cast<uint8_t*>(outBuffer);
  uint8_t* d = begin;
  uint8_t* const dEnd = begin + inBufferBytes;
  // Without room checks over as many units as surely fit (3 bytes each),
  // again and again while that is worth it; the rest with the checks.
  for (;;) {
    const size_t room = static_cast<size_t>(dEnd - d);
    // The two bytes set aside are for the wide stores of the unchecked encoder: 50 bytes of room
    // allow 16 units, 49 only 15, which goes to the checked loop. Latin text uses fewer than 3
    // bytes a unit, so room is left over after a round and the next one can take more. A round
    // takes at least all but one of its units, so this comes to an end.
    const size_t safe = room < 2 ? 0 : std::min<size_t>(static_cast<size_t>(end - s), (room - 2) / 3);
    if (safe < 16) break;
    EncodeUTF8Unchecked(s, s + safe, d);
  }
  while (s < end) {
    uint32_t u = *s;
    if (u < 0x80) {
      if (d == dEnd) break;
      // The count is the smaller of units left and bytes left, which keeps the block stores of
      // NarrowASCII inside the buffer. The current unit is ASCII, so the run is at least 1.
      size_t run = NarrowASCII(s, std::min<size_t>(end - s, dEnd - d), d);
      s += run;
      d += run;
      continue;
    }
    if (u < 0x800) {
      // Each character is checked for its full length before its first byte is written, so output
      // stops between characters.
      if (dEnd - d < 2) break;
      d[0] = static_cast<uint8_t>(0xC0 | (u >> 6));
      d[1] = static_cast<uint8_t>(0x80 | (u & 0x3F));
      d += 2;
      ++s;
      continue;
    }
    if (IsHighSurrogate(u)) {
      if (end - s < 2) break;  // its low half may come with the next call
      uint32_t low = s[1];
      if (IsLowSurrogate(low)) {
        if (dEnd - d < 4) break;
        PutUTF8(d, CodePointOfPair(u, low), 4);
        d += 4;
        s += 2;
        continue;
      }
    }
    // Three bytes, lone surrogates included.
    if (dEnd - d < 3) break;
    d = PutThreeBytes(d, u);
    ++s;
  }
  // Stopping for lack of room or at a final high surrogate still answers true. The consumed count
  // is the only sign of it, and the caller goes on from there.
  _SetCounts(outUnitsConsumed, static_cast<int>(s - inSource), outBytesProduced, static_cast<size_t>(d - begin));
  return true;
}

// Like Convert but for 32-bit units, one character at a time. Values up to 0x7FFFFFFF are written,
// in as many as 6 bytes; a larger one stops the conversion with false. Two wide units that hold a
// surrogate pair are joined into one 4-byte character.
bool VFromUnicodeConverter_UTF8::ConvertFrom_wchar(const wchar_t* inSource, int inSourceUnits, int* outUnitsConsumed,
                                                   void* outBuffer, size_t inBufferBytes, size_t* outBytesProduced) {
  const size_t units = inSource != nullptr ? std::max(inSourceUnits, 0) : 0;
  if (outBuffer == nullptr) {
    const UTF8Count count = CountUTF8(inSource, units);
    _SetCounts(outUnitsConsumed, static_cast<int>(count.fUnits), outBytesProduced, count.fBytes);
    return count.fOk;
  }
  uint8_t* const out = static_cast<uint8_t*>(outBuffer);
  size_t i = 0;
  size_t o = 0;
  bool ok = true;
  while (i < units) {
    uint32_t c = static_cast<uint32_t>(inSource[i]);
    if (c >= 0x80000000u) {
      ok = false;
      break;
    }
    size_t taken = 1;
    if (IsHighSurrogate(c)) {
      if (i + 1 == units) break;  // its low half may come with the next call
      uint32_t low = static_cast<uint32_t>(inSource[i + 1]);
      if (IsLowSurrogate(low)) {
        c = CodePointOfPair(c, low);
        taken = 2;
      }
    }
    int length = UTF8Length(c);
    // A character that does not fit whole is left with its units unconsumed, a pair included,
    // since the input position moves only after writing.
    if (inBufferBytes - o < static_cast<size_t>(length)) break;
    PutUTF8(out + o, c, length);
    o += length;
    i += taken;
  }
  _SetCounts(outUnitsConsumed, static_cast<int>(i), outBytesProduced, o);
  return ok;
}

bool VFromUnicodeConverter_Void::Convert(const UniChar*, int, int* outUnitsConsumed, void*, size_t,
                                         size_t* outBytesProduced) {
  // Nothing taken and nothing given, with false as the answer; ConvertGrowing returns at once on
  // that.
  _SetCounts(outUnitsConsumed, 0, outBytesProduced, 0);
  return false;
}

// ============================================================ charset table

#define QORV_CHARSET_ROW(charSet, mib, name, web) \
  { charSet, mib, L"" name, name, web }

// Order matters, because lookups by charset, MIB number or name take the first matching row. The
// first row of a charset thus gives its preferred name, and "x-mac-ce", listed for both 102 and
// 114, resolves to 102. Rows of one charset are best kept together, as EnumCharsets compares
// neighbours only. The last row of nulls is an end mark outside kCharSetTableRows.
const VCharSetTableRow VTextConverters::sCharSetTable[kCharSetTableRows + 1] = {
    QORV_CHARSET_ROW(4, 1017, "UCS4", false),
    QORV_CHARSET_ROW(3, 1018, "UCS4BE", false),
    QORV_CHARSET_ROW(4, 1019, "UCS4LE", false),
    QORV_CHARSET_ROW(4, 1017, "UCS_4", false),
    QORV_CHARSET_ROW(3, 1018, "UCS_4BE", false),
    QORV_CHARSET_ROW(4, 1019, "UCS_4LE", false),
    QORV_CHARSET_ROW(4, 1017, "UCS-4", false),
    QORV_CHARSET_ROW(3, 1018, "UCS-4BE", false),
    QORV_CHARSET_ROW(4, 1019, "UCS-4LE", false),
    QORV_CHARSET_ROW(4, 1017, "UTF-32", false),
    QORV_CHARSET_ROW(3, 1018, "UTF-32BE", false),
    QORV_CHARSET_ROW(4, 1019, "UTF-32LE", false),
    QORV_CHARSET_ROW(2, 1015, "UTF-16", false),
    QORV_CHARSET_ROW(1, 1013, "UTF-16BE", false),
    QORV_CHARSET_ROW(2, 1014, "UTF-16LE", false),
    QORV_CHARSET_ROW(7, 106, "UTF-8", true),
    QORV_CHARSET_ROW(8, 1012, "UTF-7", true),
    QORV_CHARSET_ROW(8, 103, "UNICODE-1-1-UTF-7", true),
    QORV_CHARSET_ROW(9, 3, "US-ASCII", false),
    QORV_CHARSET_ROW(9, 3, "ANSI_X3.4-1968", false),
    QORV_CHARSET_ROW(9, 3, "ANSI_X3.4-1986", false),
    QORV_CHARSET_ROW(9, 3, "ASCII", false),
    QORV_CHARSET_ROW(9, 3, "cp367", false),
    QORV_CHARSET_ROW(9, 3, "csASCII", false),
    QORV_CHARSET_ROW(9, 3, "IBM367", false),
    QORV_CHARSET_ROW(9, 3, "iso-ir-6", false),
    QORV_CHARSET_ROW(9, 3, "ISO_646.irv:1991", false),
    QORV_CHARSET_ROW(9, 3, "ISO646-US", false),
    QORV_CHARSET_ROW(9, 3, "us", false),
    QORV_CHARSET_ROW(11, 2011, "IBM437", false),
    QORV_CHARSET_ROW(11, 2011, "cp437", false),
    QORV_CHARSET_ROW(11, 2011, "437", false),
    QORV_CHARSET_ROW(11, 2011, "csPC8CodePage437", false),
    QORV_CHARSET_ROW(10, 2028, "ebcdic-cp-us", false),
    QORV_CHARSET_ROW(10, 2028, "cp037", false),
    QORV_CHARSET_ROW(10, 2028, "csIBM037", false),
    QORV_CHARSET_ROW(10, 2028, "ebcdic-cp-ca", false),
    QORV_CHARSET_ROW(10, 2028, "ebcdic-cp-nl", false),
    QORV_CHARSET_ROW(10, 2028, "ebcdic-cp-wt", false),
    QORV_CHARSET_ROW(10, 2028, "IBM037", false),
    QORV_CHARSET_ROW(100, 2027, "MacRoman", false),
    QORV_CHARSET_ROW(100, 2027, "x-mac-roman", false),
    QORV_CHARSET_ROW(100, 2027, "mac", false),
    QORV_CHARSET_ROW(100, 2027, "macintosh", false),
    QORV_CHARSET_ROW(100, 2027, "csMacintosh", false),
    QORV_CHARSET_ROW(101, 2252, "windows-1252", false),
    QORV_CHARSET_ROW(102, 1250, "MacCE", false),
    QORV_CHARSET_ROW(102, 1250, "x-mac-ce", false),
    QORV_CHARSET_ROW(103, 2250, "windows-1250", false),
    QORV_CHARSET_ROW(104, 1251, "x-mac-cyrillic", false),
    QORV_CHARSET_ROW(105, 2251, "windows-1251", false),
    QORV_CHARSET_ROW(106, 1253, "x-mac-greek", false),
    QORV_CHARSET_ROW(107, 2253, "windows-1253", false),
    QORV_CHARSET_ROW(108, 1254, "x-mac-turkish", false),
    QORV_CHARSET_ROW(109, 2254, "windows-1254", false),
    QORV_CHARSET_ROW(110, 1256, "x-mac-arabic", false),
    QORV_CHARSET_ROW(111, 2256, "windows-1256", false),
    QORV_CHARSET_ROW(112, 1255, "x-mac-hebrew", false),
    QORV_CHARSET_ROW(113, 2255, "windows-1255", false),
    QORV_CHARSET_ROW(114, 1257, "x-mac-ce", false),
    QORV_CHARSET_ROW(115, 2257, "windows-1257", false),
    QORV_CHARSET_ROW(1000, 17, "Shift_JIS", true),
    QORV_CHARSET_ROW(1000, 17, "csShiftJIS", false),
    QORV_CHARSET_ROW(1000, 17, "MS_Kanji", false),
    QORV_CHARSET_ROW(1000, 17, "Shift-JIS", false),
    QORV_CHARSET_ROW(120, 1258, "x-mac-japanese", false),
    QORV_CHARSET_ROW(1019, 2024, "Windows-31J", false),
    QORV_CHARSET_ROW(1019, 2024, "csWindows31J", false),
    QORV_CHARSET_ROW(1001, 39, "ISO-2022-JP", false),
    QORV_CHARSET_ROW(1001, 39, "csISO2022JP", false),
    QORV_CHARSET_ROW(1002, 2026, "Big5", true),
    QORV_CHARSET_ROW(1002, 2026, "csBig5", false),
    QORV_CHARSET_ROW(1003, 38, "EUC-KR", true),
    QORV_CHARSET_ROW(1003, 38, "csEUCKR", false),
    QORV_CHARSET_ROW(1004, 2084, "KOI8-R", true),
    QORV_CHARSET_ROW(1004, 2084, "csKOI8R", false),
    QORV_CHARSET_ROW(1005, 4, "ISO-8859-1", true),
    QORV_CHARSET_ROW(1005, 4, "CP819", false),
    QORV_CHARSET_ROW(1005, 4, "csISOLatin1", false),
    QORV_CHARSET_ROW(1005, 4, "IBM819", false),
    QORV_CHARSET_ROW(1005, 4, "iso-ir-100", false),
    QORV_CHARSET_ROW(1005, 4, "ISO_8859-1", false),
    QORV_CHARSET_ROW(1005, 4, "ISO_8859-1:1987", false),
    QORV_CHARSET_ROW(1005, 4, "l1", false),
    QORV_CHARSET_ROW(1005, 4, "latin1", false),
    QORV_CHARSET_ROW(1006, 5, "ISO-8859-2", true),
    QORV_CHARSET_ROW(1006, 5, "csISOLatin2", false),
    QORV_CHARSET_ROW(1006, 5, "iso-ir-101", false),
    QORV_CHARSET_ROW(1006, 5, "ISO_8859-2", false),
    QORV_CHARSET_ROW(1006, 5, "ISO_8859-2:1987", false),
    QORV_CHARSET_ROW(1006, 5, "l2", false),
    QORV_CHARSET_ROW(1006, 5, "latin2", false),
    QORV_CHARSET_ROW(1007, 6, "ISO-8859-3", true),
    QORV_CHARSET_ROW(1007, 6, "csISOLatin3", false),
    QORV_CHARSET_ROW(1007, 6, "ISO-8859-3:1988", false),
    QORV_CHARSET_ROW(1007, 6, "iso-ir-109", false),
    QORV_CHARSET_ROW(1007, 6, "ISO_8859-3", false),
    QORV_CHARSET_ROW(1007, 6, "l3", false),
    QORV_CHARSET_ROW(1007, 6, "latin3", false),
    QORV_CHARSET_ROW(1008, 7, "ISO-8859-4", true),
    QORV_CHARSET_ROW(1008, 7, "csISOLatin4", false),
    QORV_CHARSET_ROW(1008, 7, "ISO-8859-4:1988", false),
    QORV_CHARSET_ROW(1008, 7, "iso-ir-110", false),
    QORV_CHARSET_ROW(1008, 7, "ISO_8859-4", false),
    QORV_CHARSET_ROW(1008, 7, "l4", false),
    QORV_CHARSET_ROW(1008, 7, "latin4", false),
    QORV_CHARSET_ROW(1009, 8, "ISO-8859-5", true),
    QORV_CHARSET_ROW(1009, 8, "csISOLatinCyrillic", false),
    QORV_CHARSET_ROW(1009, 8, "cyrillic", false),
    QORV_CHARSET_ROW(1009, 8, "ISO-8859-5:1988", false),
    QORV_CHARSET_ROW(1009, 8, "iso-ir-144", false),
    QORV_CHARSET_ROW(1009, 8, "ISO_8859-5", false),
    QORV_CHARSET_ROW(1010, 9, "ISO-8859-6", true),
    QORV_CHARSET_ROW(1010, 9, "arabic", false),
    QORV_CHARSET_ROW(1010, 9, "ASMO-708", false),
    QORV_CHARSET_ROW(1010, 9, "csISOLatinArabic", false),
    QORV_CHARSET_ROW(1010, 9, "ECMA-114", false),
    QORV_CHARSET_ROW(1010, 9, "ISO-8859-6:1987", false),
    QORV_CHARSET_ROW(1010, 9, "iso-ir-127", false),
    QORV_CHARSET_ROW(1010, 9, "ISO_8859-6", false),
    QORV_CHARSET_ROW(1011, 10, "ISO-8859-7", true),
    QORV_CHARSET_ROW(1011, 10, "csISOLatinGreek", false),
    QORV_CHARSET_ROW(1011, 10, "ECMA-118", false),
    QORV_CHARSET_ROW(1011, 10, "ELOT_928", false),
    QORV_CHARSET_ROW(1011, 10, "greek", false),
    QORV_CHARSET_ROW(1011, 10, "greek8", false),
    QORV_CHARSET_ROW(1011, 10, "iso-ir-126", false),
    QORV_CHARSET_ROW(1011, 10, "ISO_8859-7", false),
    QORV_CHARSET_ROW(1011, 10, "ISO_8859-7:1987", false),
    QORV_CHARSET_ROW(1012, 11, "ISO-8859-8", true),
    QORV_CHARSET_ROW(1012, 11, "csISOLatinHebrew", false),
    QORV_CHARSET_ROW(1012, 11, "hebrew", false),
    QORV_CHARSET_ROW(1012, 11, "iso-ir-138", false),
    QORV_CHARSET_ROW(1012, 11, "ISO_8859-8", false),
    QORV_CHARSET_ROW(1012, 11, "ISO_8859-8:1988", false),
    QORV_CHARSET_ROW(1013, 12, "ISO-8859-9", true),
    QORV_CHARSET_ROW(1013, 12, "csISOLatin5", false),
    QORV_CHARSET_ROW(1013, 12, "iso-ir-148", false),
    QORV_CHARSET_ROW(1013, 12, "ISO_8859-9", false),
    QORV_CHARSET_ROW(1013, 12, "ISO_8859-9:1989", false),
    QORV_CHARSET_ROW(1013, 12, "l5", false),
    QORV_CHARSET_ROW(1013, 12, "latin5", false),
    QORV_CHARSET_ROW(1014, 13, "ISO-8859-10", true),
    QORV_CHARSET_ROW(1014, 13, "csISOLatin6", false),
    QORV_CHARSET_ROW(1014, 13, "iso-ir-157", false),
    QORV_CHARSET_ROW(1014, 13, "ISO_8859-10", false),
    QORV_CHARSET_ROW(1014, 13, "ISO_8859-10:1992", false),
    QORV_CHARSET_ROW(1014, 13, "l6", false),
    QORV_CHARSET_ROW(1014, 13, "latin6", false),
    QORV_CHARSET_ROW(1015, 109, "ISO-8859-13", true),
    QORV_CHARSET_ROW(1018, 111, "ISO-8859-15", true),
    QORV_CHARSET_ROW(1018, 111, "Latin-9", false),
    QORV_CHARSET_ROW(1016, 2025, "GB2312", true),
    QORV_CHARSET_ROW(1016, 2025, "csGB2312", false),
    QORV_CHARSET_ROW(1016, 2025, "x-mac-chinesesimp", false),
    QORV_CHARSET_ROW(116, 2025, "x-mac-chinesesimp", false),
    QORV_CHARSET_ROW(1017, 57, "GB_2312-80", false),
    QORV_CHARSET_ROW(1017, 57, "csISO58GB231280", false),
    QORV_CHARSET_ROW(117, 113, "GBK", true),
    QORV_CHARSET_ROW(117, 113, "CP936", false),
    QORV_CHARSET_ROW(117, 113, "MS936", false),
    QORV_CHARSET_ROW(117, 113, "windows-936", false),
    {0, 0, nullptr, nullptr, false},
};

#undef QORV_CHARSET_ROW

namespace {

// The table's names as strings (from the wide names, through CharSet 6),
// made once and kept for the whole process.
const std::vector<VString>& TableNames() {
  // The vector is allocated and never deleted, so the names stay valid for code that still runs
  // while static objects are destroyed. Index i here is row i of the table, which FindName and
  // CopyName depend on.
  static const std::vector<VString>* const sNames = [] {
    auto* names = new std::vector<VString>;
    names->reserve(VTextConverters::kCharSetTableRows);
    for (size_t i = 0; i < VTextConverters::kCharSetTableRows; ++i) {
      const wchar_t* wide = VTextConverters::sCharSetTable[i].fWideName;
      names->emplace_back(wide, std::wcslen(wide) * sizeof(wchar_t), VTC_UTF_32_RAW);
    }
    return names;
  }();
  return *sNames;
}

// A row's name in a string of its own: the table's strings are read by
// every thread and never handed on.
void CopyName(int inRow, VString& outName) {
  const VString& name = TableNames()[static_cast<size_t>(inRow)];
  // Built from the characters rather than by assigning the string, so that the result is made from
  // the text alone.
  outName.FromUniString(name.GetCPointer(), name.GetLength());
}

// Index of the first row whose name matches, or -1.
int FindName(const VString& inName) {
  const std::vector<VString>& names = TableNames();
  // Goes through the rows in order, so a name listed twice yields its earlier row.
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i].EqualToString(inName, false)) return static_cast<int>(i);
  return -1;
}

// Scans the table with a test of the caller's choice, without the end mark row, and gives -1 when
// no row passes.
template <class Match>
int FindRow(Match inMatch) {
  for (size_t i = 0; i < VTextConverters::kCharSetTableRows; ++i)
    if (inMatch(VTextConverters::sCharSetTable[i])) return static_cast<int>(i);
  return -1;
}

constexpr uint8_t kBOM_UTF16BE[] = {0xFE, 0xFF};
constexpr uint8_t kBOM_UTF16LE[] = {0xFF, 0xFE};
constexpr uint8_t kBOM_UTF32BE[] = {0x00, 0x00, 0xFE, 0xFF};
constexpr uint8_t kBOM_UTF32LE[] = {0xFF, 0xFE, 0x00, 0x00};
constexpr uint8_t kBOM_UTF8[] = {0xEF, 0xBB, 0xBF};

// True when the bytes lie in the string's text.
bool SourceInText(const VString& inString, const void* inSource, size_t inBytes) {
  // Measures the text and its terminator through the public accessors, a narrower range than
  // _SourceInString, which covers the spare capacity too.
  return Overlaps(inSource, inBytes, inString.GetCPointer(),
                  (static_cast<uintptr_t>(inString.GetLength()) + 1) * sizeof(UniChar));
}

// Adds a reference and hands back the same pointer, so that a shared converter can be returned to
// a caller who will release it.
template <class Converter>
Converter* Retained(Converter* inConverter) {
  inConverter->Retain();
  return inConverter;
}

}  // namespace

// ============================================================ registry

VTextConverters* VTextConverters::Get() {
  // Made once, thread-safely (a function-local static), and kept for the
  // whole process.
  static VTextConverters* const sInstance = new VTextConverters;
  return sInstance;
}

// Keeps one shared converter for each of the common charsets. The byte-swapped UTF-32 forms are
// not among them and are created when asked for.
VTextConverters::VTextConverters()
    : fSystemToUnicode(XMacToUnicodeConverter::New(VTC_SYSTEM)),
      fSystemFromUnicode(XMacFromUnicodeConverter::New(VTC_SYSTEM)),
      fNullToUnicode(new VToUnicodeConverter_Null),
      fNullFromUnicode(new VFromUnicodeConverter_Null),
      fSwapToUnicode(new VToUnicodeConverter_Swap),
      fSwapFromUnicode(new VFromUnicodeConverter_Swap),
      fUTF32RawToUnicode(new VToUnicodeConverter_UTF32_Raw(false)),
      fUTF32RawFromUnicode(new VFromUnicodeConverter_UTF32_Raw(false)),
      fUTF32ToUnicode(new VToUnicodeConverter_UTF32(false)),
      fUTF32FromUnicode(new VFromUnicodeConverter_UTF32(false)),
      fUTF8ToUnicode(new VToUnicodeConverter_UTF8),
      fUTF8FromUnicode(new VFromUnicodeConverter_UTF8) {
  // Without the platform's Mac Roman the system charset converts nothing.
  if (fSystemToUnicode == nullptr) fSystemToUnicode = new VToUnicodeConverter_Void;
  if (fSystemFromUnicode == nullptr) fSystemFromUnicode = new VFromUnicodeConverter_Void;
}

VTextConverters::~VTextConverters() {
  // Gives up only the registry's own references, so a converter that someone else still retains
  // outlives it.
  for (VToUnicodeConverter** to : {&fSystemToUnicode, &fNullToUnicode, &fSwapToUnicode, &fUTF32RawToUnicode,
                                   &fUTF32ToUnicode, &fUTF8ToUnicode})
    ReleaseRefCountable(to);
  for (VFromUnicodeConverter** from : {&fSystemFromUnicode, &fNullFromUnicode, &fSwapFromUnicode,
                                       &fUTF32RawFromUnicode, &fUTF32FromUnicode, &fUTF8FromUnicode})
    ReleaseRefCountable(from);
}

// The caller gets one reference in each case, shared or newly made, and must release it. The
// result is not null: a charset that the platform has no converter for gets the one that converts
// nothing.
VToUnicodeConverter* VTextConverters::RetainToUnicodeConverter(CharSet inCharSet) {
  switch (inCharSet) {
    case VTC_SYSTEM: return Retained(fSystemToUnicode);
    case VTC_UNKNOWN: return new VToUnicodeConverter_Void;
    case VTC_UTF_16_BIGENDIAN: return Retained(fSwapToUnicode);
    case VTC_UTF_16: return Retained(fNullToUnicode);
    case VTC_UTF_32_BIGENDIAN: return new VToUnicodeConverter_UTF32(true);
    case VTC_UTF_32: return Retained(fUTF32ToUnicode);
    case VTC_UTF_32_RAW_SWAPPED: return new VToUnicodeConverter_UTF32_Raw(true);
    case VTC_UTF_32_RAW: return Retained(fUTF32RawToUnicode);
    case VTC_UTF_8: return Retained(fUTF8ToUnicode);
    default:
      if (VToUnicodeConverter* converter = XMacToUnicodeConverter::New(inCharSet)) return converter;
      return new VToUnicodeConverter_Void;
  }
}

// Mirror of RetainToUnicodeConverter, with the same duty to release and the same fallback.
VFromUnicodeConverter* VTextConverters::RetainFromUnicodeConverter(CharSet inCharSet) {
  switch (inCharSet) {
    case VTC_SYSTEM: return Retained(fSystemFromUnicode);
    case VTC_UNKNOWN: return new VFromUnicodeConverter_Void;
    case VTC_UTF_16_BIGENDIAN: return Retained(fSwapFromUnicode);
    case VTC_UTF_16: return Retained(fNullFromUnicode);
    case VTC_UTF_32_BIGENDIAN: return new VFromUnicodeConverter_UTF32(true);
    case VTC_UTF_32: return Retained(fUTF32FromUnicode);
    case VTC_UTF_32_RAW_SWAPPED: return new VFromUnicodeConverter_UTF32_Raw(true);
    case VTC_UTF_32_RAW: return Retained(fUTF32RawFromUnicode);
    case VTC_UTF_8: return Retained(fUTF8FromUnicode);
    default:
      if (VFromUnicodeConverter* converter = XMacFromUnicodeConverter::New(inCharSet)) return converter;
      return new VFromUnicodeConverter_Void;
  }
}

// Replaces the string's text with the decoded bytes, where the converters' ConvertString appends.
// A null source counts as empty.
bool VTextConverters::ConvertToVString(const void* inSource, size_t inSourceBytes, CharSet inCharSet,
                                       VString& ioString) {
  if (inSource == nullptr) inSourceBytes = 0;
  if (SourceInText(ioString, inSource, inSourceBytes)) {
    // Emptying the string first would lose the bytes.
    VString decoded;
    // The second call decodes into a new string, so it cannot meet the overlap again. The text is
    // replaced even when decoding answered false.
    bool ok = ConvertToVString(inSource, inSourceBytes, inCharSet, decoded);
    ioString.FromString(decoded);
    return ok;
  }
  if (inCharSet == VTC_UTF_16) {
    ioString.FromBlock(inSource, inSourceBytes, VTC_UTF_16);
    // UTF-16 in host order needs no converter. The answer reports only whether the bytes made up
    // whole units, so 5 bytes give false.
    return inSourceBytes % 2 == 0;
  }
  // Must come after the overlap test and before the conversion, since ConvertString adds to what
  // the string holds.
  ioString.Truncate(0);
  VToUnicodeConverter* shared = nullptr;
  switch (inCharSet) {
    case VTC_SYSTEM: shared = fSystemToUnicode; break;
    case VTC_UTF_16_BIGENDIAN: shared = fSwapToUnicode; break;
    case VTC_UTF_32: shared = fUTF32ToUnicode; break;
    case VTC_UTF_32_RAW: shared = fUTF32RawToUnicode; break;
    case VTC_UTF_8: shared = fUTF8ToUnicode; break;
    default: break;
  }
  // Shared converters are used without retaining them, because the registry holds its references
  // for as long as it exists.
  if (shared != nullptr) return shared->ConvertString(inSource, inSourceBytes, nullptr, ioString);
  VToUnicodeConverter* converter = RetainToUnicodeConverter(inCharSet);
  bool ok = converter->ConvertString(inSource, inSourceBytes, nullptr, ioString);
  converter->Release();
  return ok;
}

// Encodes from the start of the string in a single call, without rounds. When the buffer is too
// small, outUnitsConsumed tells how far it got. A null buffer with UTF-8 measures the size needed.
bool VTextConverters::ConvertFromVString(const VString& inString, int* outUnitsConsumed, void* outBuffer,
                                         size_t inBufferBytes, size_t* outBytesProduced, CharSet inCharSet) {
  VFromUnicodeConverter* shared = nullptr;
  switch (inCharSet) {
    case VTC_SYSTEM: shared = fSystemFromUnicode; break;
    case VTC_UTF_16_BIGENDIAN: shared = fSwapFromUnicode; break;
    case VTC_UTF_16: shared = fNullFromUnicode; break;
    case VTC_UTF_32_RAW: shared = fUTF32RawFromUnicode; break;
    case VTC_UTF_8: shared = fUTF8FromUnicode; break;
    default: break;
  }
  if (shared != nullptr)
    return shared->Convert(inString.GetCPointer(), inString.GetLength(), outUnitsConsumed, outBuffer, inBufferBytes,
                           outBytesProduced);
  // Charsets not picked out above come here, VTC_UTF_32 included, for which the shared converter
  // is returned with a reference of its own. The release below balances either kind.
  VFromUnicodeConverter* converter = RetainFromUnicodeConverter(inCharSet);
  bool ok = converter->Convert(inString.GetCPointer(), inString.GetLength(), outUnitsConsumed, outBuffer,
                               inBufferBytes, outBytesProduced);
  converter->Release();
  return ok;
}

bool VTextConverters::ParseBOM(const void* inBytes, size_t inByteCount, size_t* outMarkLength,
                               CharSet* outCharSet) const {
  // Both results are written in every case: without a mark the length is 0 and the charset
  // VTC_UNKNOWN. Each comparison comes after a test of the byte count, so short input is not read
  // past its end.
  const uint8_t* b = static_cast<const uint8_t*>(inBytes);
  size_t length = 0;
  CharSet charSet = VTC_UNKNOWN;
  if (b == nullptr) inByteCount = 0;
  if (inByteCount >= 3 && std::memcmp(b, kBOM_UTF8, 3) == 0) {
    length = 3;
    charSet = VTC_UTF_8;
  } else if (inByteCount >= 4 && std::memcmp(b, kBOM_UTF32LE, 4) == 0) {
    length = 4;
    charSet = VTC_UTF_32;
  } else if (inByteCount >= 4 && b[0] == 0x00) {
    if (std::memcmp(b, kBOM_UTF32BE, 4) == 0) {
      length = 4;
      charSet = VTC_UTF_32_BIGENDIAN;
    }
  } else if (inByteCount >= 2 && std::memcmp(b, kBOM_UTF16BE, 2) == 0) {
    length = 2;
    charSet = VTC_UTF_16_BIGENDIAN;
  } else if (inByteCount >= 2 && std::memcmp(b, kBOM_UTF16LE, 2) == 0) {
    length = 2;
    charSet = VTC_UTF_16;
  }
  if (outMarkLength != nullptr) *outMarkLength = length;
  if (outCharSet != nullptr) *outCharSet = charSet;
  return length != 0;
}

// The pointer leads to a constant array that lasts for the whole process and must not be freed.
// Charsets without a mark, the raw UTF-32 forms among them, give null and a length of 0.
const uint8_t* VTextConverters::GetBOMForCharSet(CharSet inCharSet, size_t* outLength) const {
  const uint8_t* mark = nullptr;
  size_t length = 0;
  switch (inCharSet) {
    case VTC_UTF_16_BIGENDIAN: mark = kBOM_UTF16BE, length = 2; break;
    case VTC_UTF_16: mark = kBOM_UTF16LE, length = 2; break;
    case VTC_UTF_32_BIGENDIAN: mark = kBOM_UTF32BE, length = 4; break;
    case VTC_UTF_32: mark = kBOM_UTF32LE, length = 4; break;
    case VTC_UTF_8: mark = kBOM_UTF8, length = 3; break;
    default: break;
  }
  if (outLength != nullptr) *outLength = length;
  return mark;
}

void VTextConverters::GetNameFromCharSet(CharSet inCharSet, VString& outName) const {
  outName.Clear();
  // The name is that of the charset's first row, so 4 gives "UCS4" and not "UTF-32". An unlisted
  // charset leaves the name empty.
  int row = FindRow([&](const VCharSetTableRow& r) { return r.fCharSet == inCharSet; });
  if (row >= 0) CopyName(row, outName);
}

void VTextConverters::GetNameFromMIBEnum(int inMIBEnum, VString& outName) const {
  outName.Clear();
  // Several charsets can share a number: 2025 belongs to both 1016 and 116, and the earlier row
  // gives "GB2312".
  int row = FindRow([&](const VCharSetTableRow& r) { return r.fMIBEnum == inMIBEnum; });
  if (row >= 0) CopyName(row, outName);
}

CharSet VTextConverters::GetCharSetFromName(const VString& inName) const {
  int row = FindName(inName);
  // A name that is not in the table gives VTC_UNKNOWN, which the Retain functions turn into a
  // converter that does nothing.
  return row >= 0 ? sCharSetTable[row].fCharSet : VTC_UNKNOWN;
}

int VTextConverters::GetMIBEnumFromName(const VString& inName) const {
  int row = FindName(inName);
  return row >= 0 ? sCharSetTable[row].fMIBEnum : 0;
}

int VTextConverters::GetMIBEnumFromCharSet(CharSet inCharSet) const {
  int row = FindRow([&](const VCharSetTableRow& r) { return r.fCharSet == inCharSet; });
  // Going from a MIB number to a charset and back need not return the same number: 1019 gives
  // CharSet 4, whose first row says 1017.
  return row >= 0 ? sCharSetTable[row].fMIBEnum : 0;
}

CharSet VTextConverters::GetCharSetFromMIBEnum(int inMIBEnum) const {
  int row = FindRow([&](const VCharSetTableRow& r) { return r.fMIBEnum == inMIBEnum; });
  return row >= 0 ? sCharSetTable[row].fCharSet : VTC_UNKNOWN;
}

// Fills two vectors in step, so that entry i of one belongs to entry i of the other, sorted by
// name. Earlier contents are dropped.
void VTextConverters::EnumCharsets(std::vector<VString>& outNames, std::vector<CharSet>& outCharSets) const {
  outNames.clear();
  outCharSets.clear();
  const std::vector<VString>& names = TableNames();
  for (size_t i = 0; i < kCharSetTableRows; ++i) {
    // Skips a row whose charset equals that of the row just before, which leaves the first name of
    // each group. The UTF-32 rows alternate between 4 and 3, so those charsets appear several
    // times under different names.
    if (i > 0 && sCharSetTable[i].fCharSet == sCharSetTable[i - 1].fCharSet) continue;
    auto at = std::lower_bound(outNames.begin(), outNames.end(), names[i], [](const VString& a, const VString& b) {
      return a.CompareToString(b, false) < 0;
    });
    // The position is noted as a number before the insertion, which invalidates the iterator and
    // is still to be repeated at the same place in the other vector.
    size_t position = static_cast<size_t>(at - outNames.begin());
    VString name;
    CopyName(static_cast<int>(i), name);
    outNames.insert(at, std::move(name));
    outCharSets.insert(outCharSets.begin() + static_cast<ptrdiff_t>(position), sCharSetTable[i].fCharSet);
  }
}

// Keeps table order instead of sorting, and lists each row marked for the web, so CharSet 8 comes
// twice, as "UTF-7" and as "UNICODE-1-1-UTF-7".
void VTextConverters::EnumWebCharsets(std::vector<VString>& outNames, std::vector<CharSet>& outCharSets) const {
  outNames.clear();
  outCharSets.clear();
  for (size_t i = 0; i < kCharSetTableRows; ++i) {
    if (!sCharSetTable[i].fWeb) continue;
    outNames.emplace_back();
    CopyName(static_cast<int>(i), outNames.back());
    outCharSets.push_back(sCharSetTable[i].fCharSet);
  }
}

}  // namespace qorv
