/*
 * Collates UTF-16 texts and matches LIKE patterns, with the matching algorithms written once over
 * virtual search and comparison calls. VCollator cuts a pattern at its wildcards and settles the
 * pieces through FindString, CompareString and EqualString. VCollator_system answers those from
 * its XMacStringCompare member, after settling most invalid and empty inputs itself.
 * EqualString_Like is a shortcut that decides plain ASCII unit by unit and falls back on
 * CompareString_Like where the collation must decide. The wildcard and the options are state of
 * the collator, so changing them changes the result of later LIKE calls.
 */
#include "memory_strings/VCollator.h"

#include <algorithm>
#include <string>

#include "memory_strings/VIntlMgr.h"
#include "memory_strings/VString.h"
#include "runtime/VSystem.h"

namespace qorv {

namespace {

inline bool IsValidText(const UniChar* inText, int inSize) { return XMacStringCompare::IsValidText(inText, inSize); }

// A text that cannot be taken orders first and is never equal.
inline CompareResult OrderOfInvalid(const UniChar* inText, int inTextSize) {
  // Reached when at least one text is invalid, and looks at the first only: if that one is valid,
  // the second must be the bad one and the first orders after it. With both invalid the answer is
  // CR_SMALLER in either order of arguments.
  return IsValidText(inText, inTextSize) ? CR_BIGGER : CR_SMALLER;
}

inline void SetFoundLength(int* outFoundLength, int inLength) {
  if (outFoundLength != nullptr) *outFoundLength = inLength;
}

// Units the LIKE walk skips on both sides, as the collation ignores them;
// tab, line feed, vertical tab, form feed and carriage return count.
inline bool IsIgnorable(UniChar inUnit) {
  // The gap from 0x09 to 0x0D holds the five control characters that are compared like ordinary
  // units.
  return inUnit <= 0x08 || (inUnit >= 0x0E && inUnit <= 0x1F) || inUnit == 0x7F;
}

inline UniChar UpperASCII(UniChar inUnit) {
  return inUnit >= 'a' && inUnit <= 'z' ? static_cast<UniChar>(inUnit - 'a' + 'A') : inUnit;
}

// Covers hiragana, katakana and the halfwidth forms. The sound marks from 0x3099 to 0x309C lie
// between the ranges and do not count.
inline bool IsKana(UniChar inUnit) {
  return (inUnit >= 0x3040 && inUnit <= 0x3094) || (inUnit >= 0x309D && inUnit <= 0x309E) ||
         (inUnit >= 0x30A1 && inUnit <= 0x30FE) || (inUnit >= 0xFF65 && inUnit <= 0xFF9F);
}

}  // namespace

const UniChar VCollator::sDefaultWildChar = '@';

VCollator::VCollator(uint32_t inDialect) : fDialect(inDialect), fWildChar(sDefaultWildChar) {}

// ================================================================ begins, ends

bool VCollator::BeginsWithString(const UniChar* inText, int inTextSize, const UniChar* inPattern,
                                 int inPatternSize, bool inDiacritical, int* outFoundLength) {
  SetFoundLength(outFoundLength, 0);
  if (!IsValidText(inText, inTextSize) || !IsValidText(inPattern, inPatternSize)) return false;
  // Must come before the search: FindString reports 0 for an empty pattern in an empty text, yet
  // an empty pattern begins every text.
  if (inPatternSize == 0) return true;
  int found = 0;
  if (FindString(inText, inTextSize, inPattern, inPatternSize, inDiacritical, &found) != 1) return false;
  SetFoundLength(outFoundLength, found);
  return true;
}

// Matches may overlap, as each search resumes one unit after the last match began. For "aa" in
// "aaa" the first round finds 1, the second searches "aa" from index 1 and finds 1 again, so last
// becomes 2; the third finds nothing in "a" and 2 is returned.
int VCollator::_FindLastOccurrence(const UniChar* inText, int inTextSize, const UniChar* inPattern,
                                   int inPatternSize, bool inDiacritical, int* outFoundLength) {
  int last = 0, lastLength = 0;
  // Each round starts at least one unit further, so the loop ends.
  for (int from = 0; from < inTextSize;) {
    int found = 0;
    int position = FindString(inText + from, inTextSize - from, inPattern, inPatternSize, inDiacritical, &found);
    // A position beyond the searched part would push last past the end of the text, so it ends the
    // search like a miss.
    if (position <= 0 || position > inTextSize - from) break;
    last = from + position;
    lastLength = std::clamp(found, 0, inTextSize - last + 1);
    from = last;
  }
  SetFoundLength(outFoundLength, lastLength);
  return last;
}

bool VCollator::EndsWithString(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
                               bool inDiacritical, int* outFoundLength) {
  SetFoundLength(outFoundLength, 0);
  if (!IsValidText(inText, inTextSize) || !IsValidText(inPattern, inPatternSize)) return false;
  if (inPatternSize == 0) return true;
  int last = _FindLastOccurrence(inText, inTextSize, inPattern, inPatternSize, inDiacritical, nullptr);
  if (last == 0) return false;
  // For "ab" in "abcab" last is 4 and the tail 5 - 4 + 1 = 2 units. The whole tail must equal the
  // pattern, so "abcabx" fails with a tail of 3, while trailing units that the collation ignores
  // do no harm.
  const int tail = inTextSize - last + 1;
  if (!EqualString(inText + last - 1, tail, inPattern, inPatternSize, inDiacritical)) return false;
  SetFoundLength(outFoundLength, tail);
  return true;
}

// ================================================================ LIKE

CompareResult VCollator::CompareString_Like(const UniChar* inText, int inTextSize, const UniChar* inPattern,
                                            int inPatternSize, bool inDiacritical) {
  // fOptions starts at 1, which leaves this bit clear, so by default each wildcard counts.
  if (fOptions & kLikeIgnoresWildCharInMiddle)
    return _CompareString_Like_IgnoreWildCharInMiddle(inText, inTextSize, inPattern, inPatternSize, inDiacritical);
  return _CompareString_Like_SupportWildCharInMiddle(inText, inTextSize, inPattern, inPatternSize, inDiacritical);
}

CompareResult VCollator::_CompareString_Like_IgnoreWildCharInMiddle(const UniChar* inText, int inTextSize,
                                                                    const UniChar* inPattern, int inPatternSize,
                                                                    bool inDiacritical) {
  if (!IsValidText(inText, inTextSize) || !IsValidText(inPattern, inPatternSize))
    return OrderOfInvalid(inText, inTextSize);
  const bool leading = inPatternSize > 0 && inPattern[0] == fWildChar;
  const bool trailing = inPatternSize > 0 && inPattern[inPatternSize - 1] == fWildChar;
  // There is no natural order between a text and a pattern with a leading wildcard, so the sizes
  // decide, wildcards included. Equal sizes give CR_SMALLER.
  const CompareResult notFound = inTextSize > inPatternSize ? CR_BIGGER : CR_SMALLER;

  if (!leading && !trailing) return CompareString(inText, inTextSize, inPattern, inPatternSize, inDiacritical);
  if (leading && trailing) {
    // A lone wildcard is both first and last unit. Here "@" and "@@" match any valid text, and the
    // size passed to FindString below stays at least 1.
    if (inPatternSize <= 2) return CR_EQUAL;
    return FindString(inText, inTextSize, inPattern + 1, inPatternSize - 2, inDiacritical, nullptr) > 0 ? CR_EQUAL
                                                                                                      : notFound;
  }
  if (trailing) {
    if (BeginsWithString(inText, inTextSize, inPattern, inPatternSize - 1, inDiacritical, nullptr)) return CR_EQUAL;
    // Without a match the text is ordered against the pattern stripped of its wildcard: "abd"
    // against "abc@" compares as "abd" against "abc".
    return CompareString(inText, inTextSize, inPattern, inPatternSize - 1, inDiacritical);
  }
  if (EndsWithString(inText, inTextSize, inPattern + 1, inPatternSize - 1, inDiacritical, nullptr)) return CR_EQUAL;
  return notFound;
}

CompareResult VCollator::_CompareString_Like_SupportWildCharInMiddle(const UniChar* inText, int inTextSize,
                                                                     const UniChar* inPattern, int inPatternSize,
                                                                     bool inDiacritical) {
  if (!IsValidText(inText, inTextSize) || !IsValidText(inPattern, inPatternSize))
    return OrderOfInvalid(inText, inTextSize);
  if (inPatternSize == 0) return CompareString(inText, inTextSize, inPattern, 0, inDiacritical);

  const UniChar wild = fWildChar;
  auto segmentEnd = [&](int inFrom) {
    while (inFrom < inPatternSize && inPattern[inFrom] != wild) ++inFrom;
    return inFrom;
  };
  // Every round moves p forward by a non-empty segment or returns.
  int t = 0, p = 0;
  // t and p are the units of text and pattern already used up. For "abcdef" against "ab@d@f", "ab"
  // takes t to 2, "d" is found at position 2 of "cdef" and takes t to 2 + 2 - 1 + 1 = 4, and the
  // final "f" is compared with the tail of "ef".
  for (;;) {
    const UniChar* rest = inText + t;
    const int restSize = inTextSize - t;
    // Only the first round can come here, with text before any wildcard: later rounds start with p
    // on a wildcard, which also keeps this read inside the pattern.
    if (inPattern[p] != wild) {
      const int end = segmentEnd(p);
      const int segmentSize = end - p;
      int matched = 0;
      if (end == inPatternSize ||
          !BeginsWithString(rest, restSize, inPattern + p, segmentSize, inDiacritical, &matched))
        return CompareString(rest, restSize, inPattern + p, segmentSize, inDiacritical);
      // Advances by the length matched in the text, which the collation may make different from
      // segmentSize.
      t += std::clamp(matched, 0, restSize);
      p = end;
      continue;
    }
    int q = p;
    while (q < inPatternSize && inPattern[q] == wild) ++q;
    if (q == inPatternSize) return CR_EQUAL;
    const int end = segmentEnd(q);
    const int segmentSize = end - q;
    int matched = 0;
    if (end < inPatternSize) {
      // Taking the first match of a middle segment leaves the most text for the segments after it,
      // so no backtracking is done.
      const int position = FindString(rest, restSize, inPattern + q, segmentSize, inDiacritical, &matched);
      if (position <= 0 || position > restSize) return CR_SMALLER;
      t += std::clamp(position - 1 + matched, 0, restSize);
      p = end;
      continue;
    }
    // The last segment has to reach the end of the text. The wildcard before it can absorb earlier
    // occurrences, so only the last one is tried.
    const int last = _FindLastOccurrence(rest, restSize, inPattern + q, segmentSize, inDiacritical, &matched);
    if (last == 0) return CR_SMALLER;
    return CompareString(rest + last - 1, restSize - last + 1, inPattern + q, segmentSize, inDiacritical) == CR_EQUAL
               ? CR_EQUAL
               : CR_SMALLER;
  }
}

bool VCollator::EqualString_Like(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
                                 bool inDiacritical) {
  if (!IsValidText(inText, inTextSize) || !IsValidText(inPattern, inPatternSize)) return false;
  const UniChar wild = fWildChar;
  const bool middleIsLiteral = (fOptions & kLikeIgnoresWildCharInMiddle) != 0;
  // Starts over from the beginning of both texts, because a unit left at the end may belong with
  // one already passed: in "e" followed by a combining accent, against "e", the collation has to
  // see both units together.
  auto whole = [&] { return CompareString_Like(inText, inTextSize, inPattern, inPatternSize, inDiacritical) == 0; };

  int i = 0, j = 0;
  for (;;) {
    while (i < inTextSize && IsIgnorable(inText[i])) ++i;
    while (j < inPatternSize && inPattern[j] != wild && IsIgnorable(inPattern[j])) ++j;
    if (j == inPatternSize) {
      if (i == inTextSize) return true;
      // The text has a unit left that is not ignorable. Plain ASCII settles it as a mismatch;
      // beyond that the collation may still ignore the unit.
      return inText[i] < 0x7F ? false : whole();
    }
    if (i == inTextSize) {
      for (; j < inPatternSize; ++j) {
        const UniChar d = inPattern[j];
        if (d == wild || IsIgnorable(d)) continue;
        return d < 0x7F ? false : whole();
      }
      return true;
    }
    const UniChar c = inText[i], d = inPattern[j];
    // The backquote and the circumflex are ASCII but are left to the collation as well.
    const bool beyondASCII = c > 0x7F || d > 0x7F || c == '`' || c == '^' || d == '`' || d == '^';
    bool literal = !beyondASCII;
    if (d == wild) {
      if (j == inPatternSize - 1) return true;
      // A wildcard inside the pattern is compared as an ordinary unit only under the option, and
      // never in first place.
      literal = literal && middleIsLiteral && j != 0;
    }
    // The units before i and j already agree, so only the remainders are compared: "abcd" against
    // "ab@d" arrives here with "cd" against "@d".
    if (!literal)
      return CompareString_Like(inText + i, inTextSize - i, inPattern + j, inPatternSize - j, inDiacritical) == 0;
    if (inDiacritical ? c != d : UpperASCII(c) != UpperASCII(d)) return false;
    ++i;
    ++j;
  }
}

// Being static, this knows no collator's own wildcard and tests for the default one. "ab" and
// "ab@" pass, "@ab" and "a@b@" do not, since the first wildcard found must be the last unit. Kana
// matter only when there is a wildcard.
bool VCollator::IsPatternCompatibleWithDichotomyAndDiacritics(const UniChar* inPattern, int inPatternSize) {
  if (!IsValidText(inPattern, inPatternSize)) return false;
  const UniChar* end = inPattern + inPatternSize;
  const UniChar* wild = std::find(inPattern, end, sDefaultWildChar);
  if (wild == end) return true;
  if (wild != end - 1) return false;
  return std::none_of(inPattern, end, IsKana);
}

// ================================================================ VCollator_system

VCollator_system* VCollator_system::Create(uint32_t inDialect, VIntlMgr* inIntlMgr) {
  auto* collator = new VCollator_system(inDialect, inIntlMgr);
  // The result is null for an invalid collator only because the release, given the pointer's
  // address, clears it.
  if (!collator->IsValid()) ReleaseRefCountable(&collator);
  return collator;
}

namespace {

// An empty locale from the manager counts as none, and the dialect then supplies it.
std::string LocaleOf(uint32_t inDialect, VIntlMgr* inIntlMgr) {
  const char* own = inIntlMgr != nullptr ? inIntlMgr->GetLocaleID() : nullptr;
  if (own != nullptr && *own != 0) return own;
  return VIntlMgr::CreateLocaleID(inDialect);
}

}  // namespace

// The locale string is a temporary that lasts just until fCompare is constructed.
VCollator_system::VCollator_system(uint32_t inDialect, VIntlMgr* inIntlMgr)
    : VCollator(inDialect), fCompare(LocaleOf(inDialect, inIntlMgr).c_str()) {}

CompareResult VCollator_system::CompareString(const UniChar* inText, int inTextSize, const UniChar* inPattern,
                                              int inPatternSize, bool inDiacritical) {
  if (!IsValidText(inText, inTextSize) || !IsValidText(inPattern, inPatternSize))
    return OrderOfInvalid(inText, inTextSize);
  // Empty texts are settled by size, so an empty text orders before any other, even one made only
  // of ignorable units.
  if (inTextSize == 0) return inPatternSize == 0 ? CR_EQUAL : CR_SMALLER;
  if (inPatternSize == 0) return CR_BIGGER;
  return fCompare.CompareString(inText, inTextSize, inPattern, inPatternSize, inDiacritical);
}

bool VCollator_system::EqualString(const UniChar* inText, int inTextSize, const UniChar* inPattern,
                                   int inPatternSize, bool inDiacritical) {
  // Invalid and empty texts are passed on as they are, so the answer for them is that of
  // XMacStringCompare.
  return fCompare.EqualString(inText, inTextSize, inPattern, inPatternSize, inDiacritical);
}

int VCollator_system::FindString(const UniChar* inText, int inTextSize, const UniChar* inPattern,
                                 int inPatternSize, bool inDiacritical, int* outFoundLength) {
  SetFoundLength(outFoundLength, 0);
  if (!IsValidText(inText, inTextSize) || !IsValidText(inPattern, inPatternSize)) return 0;
  // An empty pattern is found at position 1 with length 0, but nothing is found in an empty text,
  // not even an empty pattern.
  if (inTextSize == 0 || inPatternSize == 0) return inPatternSize == 0 && inTextSize > 0 ? 1 : 0;
  return fCompare.FindString(inText, inTextSize, inPattern, inPatternSize, inDiacritical, outFoundLength);
}

int VCollator_system::ReversedFindString(const UniChar* inText, int inTextSize, const UniChar* inPattern,
                                         int inPatternSize, bool inDiacritical, int* outFoundLength) {
  SetFoundLength(outFoundLength, 0);
  if (!IsValidText(inText, inTextSize) || !IsValidText(inPattern, inPatternSize)) return 0;
  // Without this an empty pattern would match in each round of _FindLastOccurrence and yield the
  // last unit; it yields position 1, as in FindString.
  if (inTextSize == 0 || inPatternSize == 0) return inPatternSize == 0 && inTextSize > 0 ? 1 : 0;
  return _FindLastOccurrence(inText, inTextSize, inPattern, inPatternSize, inDiacritical, outFoundLength);
}

// The clone takes over the current wildcard and options, not the defaults.
VCollator* VCollator_system::Clone() const { return new VCollator_system(*this); }

void VCollator_system::GetStringComparisonAlgorithmSignature(VString& outSignature) const {
  VString version;
  VSystem::GetOSVersionString(version);
  // Dialect and locale are not part of the signature: collators for different dialects on one
  // system give the same one.
  outSignature.FromCString("system:");
  outSignature.AppendString(version);
}

}  // namespace qorv
