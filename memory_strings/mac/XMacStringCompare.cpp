/*
 * Compares and searches UTF-16 texts through one of two shared collators, picked per call by the
 * diacritical flag. Both are looked up once at construction and are not owned here. Invalid texts
 * are turned away before a collator sees them.
 */
#include "memory_strings/mac/XMacStringCompare.h"

#include <algorithm>

#include "platform/ICUCollation.h"

namespace qorv {

// Members initialize in declaration order, so fLocaleID must stay declared before the two pointers
// whose lookups read it.
XMacStringCompare::XMacStringCompare(const char* inLocaleID)
    : fLocaleID(inLocaleID != nullptr ? inLocaleID : ""),
      fPrimary(platform::ICUCollation::Get(fLocaleID.c_str(), false)),
      fTertiary(platform::ICUCollation::Get(fLocaleID.c_str(), true)) {}

CompareResult XMacStringCompare::_CompareCFString(const UniChar* inText, int inTextSize, const UniChar* inPattern,
                                                 int inPatternSize, bool inDiacritical) const {
  // A text that cannot be taken orders before everything, never as equal.
  if (!IsValidText(inText, inTextSize)) return CR_SMALLER;
  if (!IsValidText(inPattern, inPatternSize)) return CR_BIGGER;
  const platform::ICUCollation* collation = Collation(inDiacritical);
  // Without a collator the units decide, so only identical texts are equal.
  if (collation == nullptr) return platform::ICUCollation::RawOrder(inText, inTextSize, inPattern, inPatternSize);
  return collation->Compare(inText, inTextSize, inPattern, inPatternSize);
}

int XMacStringCompare::FindString(const UniChar* inText, int inTextSize, const UniChar* inPattern,
                                  int inPatternSize, bool inDiacritical, int* outFoundLength) const {
  if (outFoundLength != nullptr) *outFoundLength = 0;
  const platform::ICUCollation* collation = Collation(inDiacritical);
  // Unlike comparison, a search has no fallback on raw units: without a collator even an identical
  // text is not found.
  if (collation == nullptr || !IsValidText(inText, inTextSize) || !IsValidText(inPattern, inPatternSize)) return 0;
  int32_t matched = 0;
  int32_t at = collation->Find(inText, inTextSize, inPattern, inPatternSize, &matched);
  if (at < 0) return 0;
  if (outFoundLength != nullptr) *outFoundLength = std::clamp(matched, 0, inTextSize - at);
  // Find counts from 0, so a match at the very start gives 1 and 0 stays free for no match.
  return at + 1;
}

}  // namespace qorv
