// Appending to strings, editing them in place, exchanging units and
// cases, finding, comparing, splitting and joining.
#include "memory_strings/VString.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "memory_strings/VCollator.h"
#include "memory_strings/VCppMemMgr.h"
#include "memory_strings/VIntlMgr.h"
#include "memory_strings/VStringShared.h"
#include "memory_strings/VTextConverters.h"
#include "values/VArrayValue.h"

namespace qorv {

using namespace string_internals;

namespace {

// Patterns shorter than this keep their search table on the stack.
constexpr int kStackTableUnits = 256;

// Null when there is no international manager, and also when the manager has no collator. Find,
// BeginsWith, EndsWith and the splitting by a string then fall back to comparing raw units, while
// the collated Exchange leaves the text as it is.
VCollator* CurrentCollator() {
  VIntlMgr* mgr = CurrentIntlMgr();
  return mgr != nullptr ? mgr->GetCollator() : nullptr;
}

// Failure table of the exact search: entry 0 is -1, entry i + 1 the length
// of the longest proper border of the pattern's first i + 1 units.
void BuildBorderTable(const UniChar* inFind, int inFindLength, int* outTable) {
  // The table needs room for inFindLength + 1 entries, since the last pass writes entry
  // inFindLength. For "abab" it comes out as -1, 0, 0, 1, 2: after all four units the longest
  // border is "ab". The -1 ends the fallback chain, so that k + 1 gives 0 when no border can be
  // extended.
  outTable[0] = -1;
  for (int i = 0; i < inFindLength; ++i) {
    int k = outTable[i];
    while (k >= 0 && inFind[k] != inFind[i]) k = outTable[k];
    outTable[i + 1] = k + 1;
  }
}

// Returns the 1-based position of the first match, or 0. The text index never moves back; on a
// mismatch only the matched count falls back through the table, so the time stays linear even for
// repetitive texts. inFindLength must be at least 1, because the first unit is read at once.
int SearchWithTable(const UniChar* inText, int inTextLength, const UniChar* inFind, int inFindLength,
                    const int* inTable) {
  const UniChar first = inFind[0];
  int matched = 0;
  for (int i = 0; i < inTextLength; ++i) {
    if (matched == 0) {
      // Nothing matched yet: skip quickly to the next unit that can start a
      // match.
      while (i < inTextLength && inText[i] != first) ++i;
      if (i == inTextLength) return 0;
    }
    // The fallback ends at the longest border that c extends, or at -1 when c fits nowhere. The
    // increment below turns -1 into 0, which also brings back the quick skip on the next pass.
    UniChar c = inText[i];
    while (matched >= 0 && inFind[matched] != c) matched = inTable[matched];
    // i is the 0-based index of the last matched unit, so the start is i - inFindLength + 1, and
    // one more makes it 1-based. "ab" in "xab" completes at i = 2 and gives 2 - 2 + 2 = 2.
    if (++matched == inFindLength) return i - inFindLength + 2;
  }
  return 0;
}

}  // namespace

// ============================================================== appending

bool VString::_AppendASCII(const char* inCString, size_t inLength) {
  // Widens each byte to one unit without decoding it, so callers must have checked that the bytes
  // are below 0x80. The new length is summed in 64 bits so that an oversized request reaches
  // _EnsureWritable as it is and not wrapped to a small or negative number.
  if (inLength == 0) return true;
  int64_t newLength = static_cast<int64_t>(fLength) + static_cast<int64_t>(inLength);
  if (!_EnsureWritable(newLength, true)) return false;
  UniChar* p = fString + fLength;
  for (size_t i = 0; i < inLength; ++i) p[i] = static_cast<uint8_t>(inCString[i]);
  fLength = static_cast<int32_t>(newLength);
  fString[fLength] = 0;
  _DidWrite();
  return true;
}

// The UTF-8 converter is borrowed and must not be released here; one for another character set is
// retained by the lookup and released after use. With no converter for the set, nothing is
// appended, the result is false and outConsumed receives 0.
bool VString::_AppendConverted(const void* inBlock, size_t inByteCount, CharSet inCharSet, size_t* outConsumed) {
  VTextConverters* converters = VTextConverters::Get();
  bool ok = false;
  size_t consumed = 0;
  if (inCharSet == VTC_UTF_8) {
    ok = converters->GetStdLibToUnicodeConverter()->ConvertString(inBlock, inByteCount, &consumed, *this);
  } else if (VToUnicodeConverter* converter = converters->RetainToUnicodeConverter(inCharSet)) {
    ok = converter->ConvertString(inBlock, inByteCount, &consumed, *this);
    converter->Release();
  }
  if (outConsumed != nullptr) *outConsumed = consumed;
  return ok;
}

bool VString::_AppendUniCharSlow(UniChar inChar) { return _Replace(fLength, 0, &inChar, 1); }

bool VString::AppendUniCString(const UniChar* inUniCString) {
  return inUniCString == nullptr || AppendUniChars(inUniCString, UniCStringLength(inUniCString));
}

bool VString::AppendCString(const char* inCString) {
  if (inCString == nullptr) return true;
  size_t length = std::strlen(inCString);
  // Pure ASCII takes the direct path without a converter. A single byte of 0x80 or more sends the
  // whole string, from its start, through the UTF-8 converter, so the scanned prefix is not
  // appended twice.
  size_t i = 0;
  while (i < length && static_cast<uint8_t>(inCString[i]) < 0x80) ++i;
  if (i == length) return _AppendASCII(inCString, length);
  return _AppendConverted(inCString, length, VTC_UTF_8, nullptr);
}

bool VString::AppendBlock(const void* inBlock, size_t inByteCount, CharSet inCharSet) {
  if (inCharSet == VTC_UTF_16) {
    // The count is checked before it is narrowed to int, where a huge block could turn into a
    // small or negative length. An odd last byte is dropped: 5 bytes give 2 units.
    if (inByteCount / 2 > static_cast<size_t>(kMaxStringLength)) {
      _ThrowError(VE_STRING_ALLOC_FAILED);
      return false;
    }
    return AppendUniChars(static_cast<const UniChar*>(inBlock), static_cast<int>(inByteCount / 2));
  }
  return _AppendConverted(inBlock, inByteCount, inCharSet, nullptr);
}

bool VString::AppendOsType(OsType inType) {
  // The most significant byte comes first whatever the machine's byte order: 0x54455854 appends
  // "TEXT". The explicit length of 4 below keeps zero bytes, which would end a C string early.
  char bytes[5] = {static_cast<char>(inType >> 24), static_cast<char>(inType >> 16), static_cast<char>(inType >> 8),
                   static_cast<char>(inType), 0};
  bool ascii = std::all_of(bytes, bytes + 4, [](char c) { return static_cast<uint8_t>(c) < 0x80; });
  if (ascii) return _AppendASCII(bytes, 4);
  return _AppendConverted(bytes, 4, VTC_UTF_8, nullptr);
}

bool VString::AppendLong(int32_t inValue) { return AppendLong8(inValue); }

bool VString::AppendReal(double inValue) {
  char text[255];
  // At most 14 significant digits are written, without trailing zeros, and large or small
  // magnitudes switch to an exponent: 0.1 gives "0.1" and 1e20 gives "1E+20". The decimal
  // separator follows the C locale, and a double may not read back exactly.
  std::snprintf(text, sizeof(text), "%.14G", inValue);
  return AppendCString(text);
}

bool VString::AppendValue(const VValueSingle& inValue) {
  VStr<255> text;
  inValue.GetString(text);
  return AppendString(text);
}

VString operator+(const VString& inLeft, const VString& inRight) {
  VString result(inLeft);
  result.AppendString(inRight);
  return result;
}

// ================================================================ editing

void VString::Insert(UniChar inChar, int inPos) {
  // A zero unit is ignored rather than inserted. Positions are 1-based, and one past the end
  // appends: inserting at 10 into "abc" uses offset min(9, 3) = 3.
  if (inChar == 0 || inPos < 1) return;
  _Replace(std::min(inPos - 1, fLength), 0, &inChar, 1);
}

void VString::Insert(const VString& inString, int inPos) {
  if (inPos < 1 || inString.fLength == 0) return;
  _Replace(std::min(inPos - 1, fLength), 0, inString.fString, inString.fLength);
}

void VString::Remove(int inPos, int inCount) {
  if (inPos < 1 || inPos > fLength || inCount <= 0) return;
  // The sum is made in 64 bits because callers may pass a huge count to mean "to the end". In
  // "abcde", position 4 with count 10 gives 14 > 6, so the cut becomes 5 - 4 + 1 = 2 units.
  int cut = static_cast<int64_t>(inPos) + inCount <= static_cast<int64_t>(fLength) + 1 ? inCount
                                                                                      : fLength - inPos + 1;
  _Replace(inPos - 1, cut, nullptr, 0);
}

void VString::Truncate(int inLength, bool inKeepSurrogatePairs) {
  if (inLength < 0) inLength = 0;
  // If the last unit to be kept is a high surrogate, it goes too, as its other half would be cut
  // off. The test includes inLength equal to fLength, so an unpaired high surrogate at the very
  // end of the text is dropped even when nothing else is cut.
  if (inKeepSurrogatePairs && inLength >= 1 && inLength <= fLength) {
    UniChar last = fString[inLength - 1];
    if (last >= 0xD800 && last <= 0xDBFF) --inLength;
  }
  if (inLength >= fLength) return;
  _CutTo(inLength);
}

void VString::SubString(int inPos, int inCount) {
  // A position below 1 or a negative count leaves the string unchanged, whereas a range that is
  // empty or lies wholly past the end empties it. Callers cannot treat the two cases alike.
  if (inPos < 1 || inCount < 0) return;
  int64_t count = inCount;
  if (static_cast<int64_t>(inPos) + count - 1 > fLength) count = static_cast<int64_t>(fLength) - inPos + 1;
  if (count <= 0) {
    if (_EnsureWritable(0, false)) {
      fLength = 0;
      fString[0] = 0;
      _DidWrite();
    }
    return;
  }
  // The full old length is kept writable, not just count units, because the wanted piece may lie
  // anywhere in the text until it has been moved to the front. Source and target can overlap,
  // hence memmove.
  if (!_EnsureWritable(fLength, true)) return;
  if (inPos > 1) std::memmove(fString, fString + inPos - 1, UnitBytes(count));
  fLength = static_cast<int32_t>(count);
  fString[fLength] = 0;
  _DidWrite();
}

void VString::GetSubString(int inPos, int inCount, VString& outString) const {
  // A range outside the text clears outString, so the result never keeps what it held before the
  // call.
  if (inPos < 1 || inPos > fLength || inCount <= 0) {
    outString.Clear();
    return;
  }
  int count = static_cast<int>(std::min<int64_t>(inCount, static_cast<int64_t>(fLength) - inPos + 1));
  outString._SetUnits(fString + inPos - 1, count);
}

VString VString::Before(int inPos) const {
  // The unit at inPos itself belongs to neither Before nor After. A position past the end gives
  // the whole text here, and one below 1 gives an empty string; After mirrors this at the other
  // end.
  if (inPos > fLength) return VString(*this);
  VString result;
  if (inPos > 1) result._SetUnits(fString, inPos - 1);
  return result;
}

VString VString::After(int inPos) const {
  if (inPos < 1) return VString(*this);
  VString result;
  if (inPos < fLength) result._SetUnits(fString + inPos, fLength - inPos);
  return result;
}

void VString::Replace(const VString& inNew, int inPos, int inCount) {
  // The position must name an existing unit and at least one unit must be replaced, so this cannot
  // append or purely insert; Insert serves for that. A count reaching past the end is cut to the
  // rest of the text.
  if (inPos < 1 || inPos > fLength || inCount < 1) return;
  int cut = static_cast<int64_t>(inPos) + inCount <= fLength ? inCount : fLength - inPos + 1;
  _Replace(inPos - 1, cut, inNew.fString, inNew.fLength);
}

// ============================================================= exchanging

void VString::Exchange(UniChar inOld, UniChar inNew, int inStart, int inMaxCount) {
  if (fLength == 0 || IsNull() || inStart < 1 || inMaxCount < 1 || inStart > fLength) return;
  int i = inStart - 1;
  while (i < fLength && fString[i] != inOld) ++i;
  // The first occurrence is searched before write access is asked for, so a string without inOld
  // does not need its buffer prepared for writing.
  if (i == fLength || !_EnsureWritable(fLength, true)) return;
  for (int done = 0; i < fLength && done < inMaxCount; ++i) {
    if (fString[i] == inOld) {
      fString[i] = inNew;
      ++done;
    }
  }
}

int VString::ExchangeRawString(const VString& inFind, const VString& inReplace, int inStart, int inMaxCount) {
  // An empty text is found everywhere and would never move forward.
  if (inMaxCount < 1 || inFind.fLength == 0) return 0;
  if (_Overlaps(inFind.fString, inFind.fLength) || _Overlaps(inReplace.fString, inReplace.fLength)) {
    // Either text shares this string's buffer, which is about to change.
    VString find, replace;
    if (!find._SetUnits(inFind.fString, inFind.fLength) || !replace._SetUnits(inReplace.fString, inReplace.fLength))
      return 0;
    return ExchangeRawString(find, replace, inStart, inMaxCount);
  }
  // A start below 1 finds nothing here, while the collated Exchange moves such a start up to 1.
  int pos = FindRawString(inFind, inStart);
  if (pos == 0) return 0;

  const int findLength = inFind.fLength, replaceLength = inReplace.fLength;
  const UniChar* find = inFind.fString;
  const UniChar* replace = inReplace.fString;
  int at = pos - 1;  // 0-based start of the current occurrence
  int count = 0;

  // Reads fString and fLength afresh on each call, since _EnsureWritable may have moved the buffer
  // since the last search. It gives a 0-based offset in the whole text, or -1 when there is no
  // further occurrence.
  auto next = [&](int inFrom) {
    int found = FindRawString(fString + inFrom, fLength - inFrom, find, findLength);
    return found == 0 ? -1 : inFrom + found - 1;
  };

  if (replaceLength == findLength) {
    if (!_EnsureWritable(fLength, true)) return 0;
    // The search goes on behind the replaced units, so inserted text is never matched again, even
    // if inReplace contains inFind.
    while (at >= 0) {
      if (replaceLength > 0) std::memcpy(fString + at, replace, UnitBytes(replaceLength));
      if (++count == inMaxCount) break;
      at = next(at + findLength);
    }
  } else if (replaceLength < findLength) {
    if (!_EnsureWritable(fLength, true)) return 0;
    // One forward pass closes the gaps; write never passes read, so the text still to be searched
    // stays intact. Replacing "XX" by "-" in "aXXbXXc": "-" goes to 1, write is 2 and read 3; "b"
    // moves to 2, "-" goes to 3, write is 4 and read 6; "c" moves to 4, and the new length is 4 +
    // 1 = 5.
    int write = at, read = at;
    while (at >= 0) {
      if (write != at) std::memmove(fString + write, fString + read, UnitBytes(at - read));
      write += at - read;
      if (replaceLength > 0) std::memcpy(fString + write, replace, UnitBytes(replaceLength));
      write += replaceLength;
      read = at + findLength;
      at = ++count == inMaxCount ? -1 : next(read);
    }
    std::memmove(fString + write, fString + read, UnitBytes(fLength - read));
    fLength = write + (fLength - read);
  } else {
    // The positions are all collected before anything changes, because the final length depends on
    // their number and the buffer must have that size before the first piece is moved.
    std::vector<int> found;
    found.reserve(1024);
    while (at >= 0) {
      found.push_back(at);
      at = static_cast<int>(found.size()) == inMaxCount ? -1 : next(at + findLength);
    }
    int64_t newLength = static_cast<int64_t>(fLength) +
                        static_cast<int64_t>(found.size()) * (replaceLength - findLength);
    if (!_EnsureWritable(newLength, true)) return 0;
    // Move the pieces from the end, where the text only grows.
    int64_t readEnd = fLength, writeEnd = newLength;
    // Replacing "X" by "--" in "aXbXc" finds 1 and 3 and grows the length from 5 to 7. Going
    // backwards, "c" moves to 6, "--" goes to 4, "b" moves to 3 and "--" goes to 1. Text before
    // the first occurrence stays where it is. Going forwards would overwrite pieces not yet moved.
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
      int64_t pieceStart = *it + findLength;
      int64_t piece = readEnd - pieceStart;
      writeEnd -= piece;
      std::memmove(fString + writeEnd, fString + pieceStart, UnitBytes(piece));
      writeEnd -= replaceLength;
      std::memcpy(fString + writeEnd, replace, UnitBytes(replaceLength));
      readEnd = *it;
    }
    fLength = static_cast<int32_t>(newLength);
    count = static_cast<int>(found.size());
  }
  fString[fLength] = 0;
  _DidWrite();
  return count;
}

// A collated match may be longer or shorter than inFind, so the pieces cannot be moved in place by
// a fixed difference. The new text is built in a separate string and swapped in only when every
// append has succeeded; on failure this string keeps its old text.
void VString::Exchange(const VString& inFind, const VString& inReplace, int inStart, int inMaxCount,
                       bool inDiacritical, VCollator* inCollator) {
  if (inMaxCount < 1 || inFind.fLength == 0) return;
  if (inStart < 1) inStart = 1;
  if (inStart > fLength) return;
  VCollator* collator = inCollator != nullptr ? inCollator : CurrentCollator();
  if (collator == nullptr) return;

  // Finds from a 0-based offset; false when there is no further occurrence.
  auto find = [&](int inFrom, int& outAt, int& outMatched) {
    outMatched = 0;
    int found = collator->FindString(fString + inFrom, fLength - inFrom, inFind.fString, inFind.fLength,
                                     inDiacritical, &outMatched);
    // A match of no length counts as no match, because the scan would otherwise stay at the same
    // offset.
    if (found == 0 || outMatched < 1) return false;
    outAt = inFrom + found - 1;
    outMatched = std::min(outMatched, fLength - outAt);
    return true;
  };

  int at = 0, matched = 0;
  if (!find(inStart - 1, at, matched)) return;
  VString result;
  if (!result._EnsureWritable(fLength, false)) return;
  int read = 0, count = 0;
  bool ok = true;
  // Each pass copies the untouched text since the last match, then the replacement, and sets read
  // behind the matched units. The count is tested before the next search, so none is made once
  // inMaxCount is reached.
  do {
    ok = result.AppendUniChars(fString + read, at - read) && result.AppendString(inReplace);
    read = at + matched;
  } while (ok && ++count < inMaxCount && read < fLength && find(read, at, matched));
  if (ok) ok = result.AppendUniChars(fString + read, fLength - read);
  if (ok) Swap(result);
}

// ================================================================ finding

int VString::FindUniChar(UniChar inChar, int inStart, bool inBackwards) const {
  // The backward search starts with the unit at inStart and runs towards the front. A start past
  // the end finds nothing in either direction, so a search from the end must pass the length.
  if (fLength == 0 || inStart > fLength) return 0;
  int i = std::max(inStart, 1) - 1;
  if (inBackwards) {
    for (; i >= 0; --i)
      if (fString[i] == inChar) return i + 1;
  } else {
    for (; i < fLength; ++i)
      if (fString[i] == inChar) return i + 1;
  }
  return 0;
}

int VString::FindRawString(const VString& inFind, int inStart) const {
  if (inStart < 1) return 0;
  // For a start one past the end, remaining is 0: an empty inFind is then still found, at inStart,
  // while any other text is too long. Further out, remaining is negative and even the empty text
  // is not found.
  int64_t remaining = static_cast<int64_t>(fLength) - inStart + 1;
  if (inFind.fLength > remaining) return 0;
  if (inFind.fLength == 0) return inStart;
  int found = FindRawString(fString + inStart - 1, static_cast<int>(remaining), inFind.fString, inFind.fLength);
  return found == 0 ? 0 : found + inStart - 1;
}

int VString::FindRawString(const UniChar* inText, int inTextLength, const UniChar* inFind, int inFindLength) {
  if (inFindLength <= 0) return 1;
  if (inTextLength < inFindLength) return 0;
  if (inFindLength == 1) {
    for (int i = 0; i < inTextLength; ++i)
      if (inText[i] == inFind[0]) return i + 1;
    return 0;
  }
  // The table has one entry more than the pattern has units, so up to 255 units fit on the stack.
  // Longer patterns take their table from the heap.
  if (inFindLength < kStackTableUnits) {
    int table[kStackTableUnits + 1];
    BuildBorderTable(inFind, inFindLength, table);
    return SearchWithTable(inText, inTextLength, inFind, inFindLength, table);
  }
  int* table = static_cast<int*>(std::malloc((static_cast<size_t>(inFindLength) + 1) * sizeof(int)));
  if (table == nullptr) {
    // No room for the table: a plain search finds the same position.
    for (int i = 0; i + inFindLength <= inTextLength; ++i)
      if (std::memcmp(inText + i, inFind, UnitBytes(inFindLength)) == 0) return i + 1;
    return 0;
  }
  BuildBorderTable(inFind, inFindLength, table);
  int found = SearchWithTable(inText, inTextLength, inFind, inFindLength, table);
  std::free(table);
  return found;
}

int VString::Find(const VString& inFind, int inStart, bool inDiacritical) const {
  if (inStart < 1) inStart = 1;
  if (inStart > fLength + 1) return 0;
  VCollator* collator = CurrentCollator();
  if (collator == nullptr) return FindRawString(inFind, inStart);
  int matched = 0;
  int found = collator->FindString(fString + inStart - 1, fLength - inStart + 1, inFind.fString, inFind.fLength,
                                   inDiacritical, &matched);
  return found == 0 ? 0 : found + inStart - 1;
}

bool VString::BeginsWith(const VString& inString, bool inDiacritical) const {
  VCollator* collator = CurrentCollator();
  if (collator == nullptr) return BeginsWithRawString(inString);
  int matched = 0;
  // A prefix test needs only the front of the text, so the collator does not see a long text
  // whole. The 16 extra units leave room for a match that takes more units than inString has.
  int length = static_cast<int>(std::min<int64_t>(fLength, static_cast<int64_t>(inString.fLength) + 16));
  return collator->BeginsWithString(fString, length, inString.fString, inString.fLength, inDiacritical, &matched);
}

bool VString::EndsWith(const VString& inString, bool inDiacritical) const {
  VCollator* collator = CurrentCollator();
  if (collator == nullptr) return EndsWithRawString(inString);
  int matched = 0;
  return collator->EndsWithString(fString, fLength, inString.fString, inString.fLength, inDiacritical, &matched);
}

bool VString::BeginsWithRawString(const VString& inString) const {
  return inString.fLength <= fLength &&
         std::memcmp(fString, inString.fString, UnitBytes(inString.fLength)) == 0;
}

bool VString::EndsWithRawString(const VString& inString) const {
  return inString.fLength <= fLength &&
         std::memcmp(fString + fLength - inString.fLength, inString.fString, UnitBytes(inString.fLength)) == 0;
}

// ============================================================== comparing

CompareResult VString::CompareToString(const VString& inString, bool inDiacritical) const {
  return CompareThrough(CurrentIntlMgr(), false, fString, fLength, inString.fString, inString.fLength,
                        inDiacritical);
}

CompareResult VString::CompareToString_Like(const VString& inString, bool inDiacritical) const {
  // Differs from CompareToString only in the second argument, true for the "Like" form;
  // EqualToString and EqualToString_Like are paired in the same way.
  return CompareThrough(CurrentIntlMgr(), true, fString, fLength, inString.fString, inString.fLength,
                        inDiacritical);
}

bool VString::EqualToString(const VString& inString, bool inDiacritical) const {
  return EqualThrough(CurrentIntlMgr(), false, fString, fLength, inString.fString, inString.fLength, inDiacritical);
}

bool VString::EqualToString_Like(const VString& inString, bool inDiacritical) const {
  return EqualThrough(CurrentIntlMgr(), true, fString, fLength, inString.fString, inString.fLength, inDiacritical);
}

namespace {

// Order of two texts up to the first zero unit, read within their lengths
// (a wrapped caller buffer need not be terminated).
template <class Fold>
CompareResult CompareUpToZero(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2, Fold inFold) {
  int longest = std::max(inSize1, inSize2);
  for (int i = 0; i < longest; ++i) {
    // The shorter text reads as zero past its end, so a prefix sorts first: "ab" against "abc"
    // compares 0 with 'c' and is smaller. Units behind a zero in both texts are not compared.
    UniChar c1 = i < inSize1 ? inFold(inText1[i]) : 0;
    UniChar c2 = i < inSize2 ? inFold(inText2[i]) : 0;
    if (c1 != c2) return c1 < c2 ? CR_SMALLER : CR_BIGGER;
    if (c1 == 0) break;
  }
  return CR_EQUAL;
}

}  // namespace

CompareResult VString::CompareToStringRaw(const VString& inString) const {
  // Skip four units at a time while they are equal and hold no zero unit.
  const int common = std::min(fLength, inString.fLength);
  int i = 0;
  for (; i + 4 <= common; i += 4) {
    uint64_t a, b;
    std::memcpy(&a, fString + i, sizeof(a));
    std::memcpy(&b, inString.fString + i, sizeof(b));
    // The mask is nonzero exactly when one of the four units is zero: 0 - 1 sets the unit's top
    // bit, and ~a has it set too. The loop stops before such a block, and the unit-wise comparison
    // repeats it. The order cannot come from a < b, since on a little-endian machine the last unit
    // would weigh most.
    if (a != b || ((a - 0x0001000100010001ull) & ~a & 0x8000800080008000ull) != 0) break;
  }
  return CompareUpToZero(fString + i, fLength - i, inString.fString + i, inString.fLength - i,
                         [](UniChar c) { return c; });
}

CompareResult VString::CompareToStringRawCase(const VString& inString) const {
  // Only the letters A to Z are folded, so accented capitals remain distinct from their small
  // forms.
  return CompareUpToZero(fString, fLength, inString.fString, inString.fLength, [](UniChar c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<UniChar>(c + ('a' - 'A')) : c;
  });
}

bool VString::EqualToUSASCIICString(const char* inCString) const {
  if (inCString == nullptr) inCString = "";
  for (int i = 0;; ++i) {
    UniChar unit = i < fLength ? fString[i] : 0;
    // Bytes of 0x80 and above are sign-extended, so 0xE9 becomes 0xFFE9 and does not match the
    // unit 0x00E9. The comparison ends at the first zero on both sides; units of this string
    // behind an embedded zero are not looked at.
    auto byte = static_cast<UniChar>(static_cast<int16_t>(static_cast<signed char>(inCString[i])));
    if (unit != byte) return false;
    if (byte == 0) return true;
  }
}

// The share of this string's units that also occur in inString in the same order. It is not
// symmetric: "ABCD" against "ABD" gives 3 / 4 = 0.75, the reverse 3 / 3 = 1. The time grows with
// the product of both lengths.
double VString::SimilarToString(const VString& inString) const {
  if (fLength == 0 || inString.fLength == 0) return 0.0;
  // Longest common subsequence over two rows of fLength + 1 counters.
  size_t rowSize = static_cast<size_t>(fLength) + 1;
  // The zeros from calloc serve as the row for an empty inString. After each unit the rows are
  // swapped, so the finished row is in previous, which is why the result is read from there.
  auto* rows = static_cast<int32_t*>(std::calloc(2 * rowSize, sizeof(int32_t)));
  if (rows == nullptr) return 0.0;
  int32_t* previous = rows;
  int32_t* current = rows + rowSize;
  for (int j = 0; j < inString.fLength; ++j) {
    UniChar c = inString.fString[j];
    current[0] = 0;
    for (int i = 1; i <= fLength; ++i)
      current[i] = fString[i - 1] == c ? previous[i - 1] + 1 : std::max(previous[i], current[i - 1]);
    std::swap(previous, current);
  }
  float common = static_cast<float>(previous[fLength]);
  std::free(rows);
  return common / static_cast<double>(fLength);
}

uint32_t VString::GetHashValue() const {
  uint32_t n = static_cast<uint32_t>(fLength);
  if (n == 0) return 0;
  uint32_t h = n;
  // Longer texts mix only the length and the first and last eight units, so the cost is bounded,
  // and texts that differ only in the middle share a hash. Raw units are hashed: "A" gives 257 +
  // 65 = 322 and then 644 + 322 = 966, while "a" gives 1062.
  if (n <= 16) {
    for (uint32_t i = 0; i < n; ++i) h = h * 257 + fString[i];
  } else {
    for (uint32_t i = 0; i < 8; ++i) h = h * 257 + fString[i];
    for (uint32_t i = n - 8; i < n; ++i) h = h * 257 + fString[i];
  }
  return (h << (n % 32)) + h;
}

// ====================================================== splitting and joining

namespace {

// Adds a piece unless it is empty and empty pieces are not kept.
void AddPiece(std::vector<VString>& ioPieces, const UniChar* inUnits, int inCount, bool inKeepEmpty,
              bool inTrimSpaces) {
  if (inTrimSpaces) {
    while (inCount > 0 && inUnits[0] == ' ') {
      ++inUnits;
      --inCount;
    }
    while (inCount > 0 && inUnits[inCount - 1] == ' ') --inCount;
  }
  if (inCount > 0 || inKeepEmpty) {
    ioPieces.emplace_back();
    ioPieces.back().FromUniString(inUnits, inCount);
  }
}

}  // namespace

bool VString::GetSubStrings(UniChar inSeparator, std::vector<VString>& outStrings, bool inKeepEmpty,
                            bool inTrimSpaces) const {
  outStrings.clear();
  if (fLength == 0 || IsNull()) {
    // An empty string yields itself as the single piece if empty pieces are kept. The overload
    // with a string separator yields no piece for an empty string, whatever inKeepEmpty says.
    if (inKeepEmpty) outStrings.push_back(*this);
    return false;
  }
  bool found = false;
  int start = 0;
  while (start < fLength) {
    const UniChar* text = fString + start;
    const UniChar* hit = reinterpret_cast<const UniChar*>(
        std::char_traits<char16_t>::find(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(fLength - start),
                                         static_cast<char16_t>(inSeparator)));
    int end = hit != nullptr ? static_cast<int>(hit - fString) : fLength;
    AddPiece(outStrings, text, end - start, inKeepEmpty, inTrimSpaces);
    if (hit == nullptr) break;
    found = true;
    // A separator in last place leaves start at fLength and ends the loop, so the empty piece
    // behind it must be added here: "a," gives "a" and "".
    if (end == fLength - 1 && inKeepEmpty) outStrings.emplace_back();
    start = end + 1;
  }
  return found;
}

bool VString::GetSubStrings(UniChar inSeparator, VArrayString& outStrings, bool inKeepEmpty,
                            bool inTrimSpaces) const {
  std::vector<VString> pieces;
  bool found = GetSubStrings(inSeparator, pieces, inKeepEmpty, inTrimSpaces);
  outStrings.Destroy();
  for (const VString& piece : pieces) outStrings.AppendString(piece);
  return found;
}

bool VString::GetSubStrings(const VString& inSeparator, std::vector<VString>& outStrings, bool inKeepEmpty,
                            bool inTrimSpaces, bool inDiacritical) const {
  outStrings.clear();
  if (fLength == 0 || IsNull()) return false;
  if (inSeparator.fLength == 0 || inSeparator.IsNull()) {
    outStrings.push_back(*this);
    return false;
  }
  VCollator* collator = CurrentCollator();
  bool found = false;
  int start = 0;
  while (start < fLength) {
    // The raw search does not report a length, so matched starts as the separator's own. A
    // collator may replace it, and start then moves on by what was really matched.
    int matched = inSeparator.fLength;
    int pos = collator != nullptr ? collator->FindString(fString + start, fLength - start, inSeparator.fString,
                                                         inSeparator.fLength, inDiacritical, &matched)
                                  : FindRawString(fString + start, fLength - start, inSeparator.fString,
                                                  inSeparator.fLength);
    // A collator may answer a match that runs past the text: keep it inside.
    if (pos > 0) matched = std::min(matched, fLength - start - (pos - 1));
    // No further separator, or a match of no length that could not move start forward: the rest of
    // the text becomes the last piece.
    if (pos <= 0 || matched <= 0) {
      AddPiece(outStrings, fString + start, fLength - start, inKeepEmpty, inTrimSpaces);
      break;
    }
    found = true;
    int end = start + pos - 1;
    AddPiece(outStrings, fString + start, end - start, inKeepEmpty, inTrimSpaces);
    start = end + matched;
    if (start == fLength && inKeepEmpty) outStrings.emplace_back();
  }
  return found;
}

bool VString::Join(const std::vector<VString>& inPieces, UniChar inSeparator) {
  return Join(inPieces, VString(inSeparator));
}

bool VString::Join(const std::vector<VString>& inPieces, const VString& inSeparator) {
  if (inPieces.empty()) {
    Clear();
    return true;
  }
  // The separator stands between pieces, so there is one fewer than pieces; the empty list has
  // been handled above, which keeps size() - 1 from wrapping.
  int64_t total = static_cast<int64_t>(inSeparator.fLength) * static_cast<int64_t>(inPieces.size() - 1);
  for (const VString& piece : inPieces) total += piece.fLength;
  if (total >= 0x7FFFFFFF) {
    _ThrowError(VE_STRING_ALLOC_FAILED);
    return false;
  }
  // The separator or a piece may be this very string: join into a new text.
  VString joined;
  // The whole length is reserved once, so the copies below need no checks of their own. If this
  // fails, the string still has its old text.
  if (!joined._EnsureWritable(total, false)) return false;
  UniChar* out = joined.fString;
  for (size_t i = 0; i < inPieces.size(); ++i) {
    if (i > 0) {
      std::memcpy(out, inSeparator.fString, UnitBytes(inSeparator.fLength));
      out += inSeparator.fLength;
    }
    std::memcpy(out, inPieces[i].fString, UnitBytes(inPieces[i].fLength));
    out += inPieces[i].fLength;
  }
  joined.fLength = static_cast<int32_t>(total);
  joined.fString[total] = 0;
  joined._DidWrite();
  Swap(joined);
  return true;
}

void VString::TrimUniChar(UniChar inChar) {
  int leading = 0;
  while (leading < fLength && fString[leading] == inChar) ++leading;
  // A text made up of inChar alone is emptied here. Past this point some other unit exists, and it
  // stops the trailing scan below, which has no bound of its own.
  if (leading == fLength) {
    if (leading > 0) Clear();
    return;
  }
  int trailing = 0;
  while (fString[fLength - 1 - trailing] == inChar) ++trailing;
  if (leading == 0 && trailing == 0) return;
  if (trailing > 0) _Replace(fLength - trailing, trailing, nullptr, 0);
  if (leading > 0) _Replace(0, leading, nullptr, 0);
}

bool VString::IsStringValid() const {
  // Text held inside the object is not a block of the memory manager, so only an outside buffer is
  // checked with it. This comes first, so that the terminator is not read through a pointer the
  // manager rejects.
  if (!_OnInline() && VObject::sCppMemMgr != nullptr && !VObject::sCppMemMgr->CheckPtr(fString)) return false;
  return fLength == 0 || fString[fLength] == 0;
}

}  // namespace qorv
