#include "memory_strings/VCollator.h"

#include <algorithm>

#include "memory_strings/VString.h"

namespace qorv {

namespace {

inline UniChar FoldAscii(UniChar c, bool inDiacritical) {
  return (!inDiacritical && c >= 'a' && c <= 'z') ? static_cast<UniChar>(c - 'a' + 'A') : c;
}

bool SameUnits(const UniChar* inA, const UniChar* inB, int inCount, bool inDiacritical) {
  for (int i = 0; i < inCount; ++i)
    if (FoldAscii(inA[i], inDiacritical) != FoldAscii(inB[i], inDiacritical)) return false;
  return true;
}

}  // namespace

const UniChar VCollator::sDefaultWildChar = '@';

VCollator::VCollator(uint32_t inDialect) : fDialect(inDialect), fWildChar(sDefaultWildChar) {}

bool VCollator::BeginsWithString(const UniChar* inText, int inTextSize, const UniChar* inPattern,
                                 int inPatternSize, bool inDiacritical, int* outFoundLength) {
  if (inPatternSize <= 0) {
    if (outFoundLength) *outFoundLength = 0;
    return true;
  }
  return FindString(inText, inTextSize, inPattern, inPatternSize, inDiacritical, outFoundLength) == 1;
}

bool VCollator::EndsWithString(const UniChar* inText, int inTextSize, const UniChar* inPattern,
                               int inPatternSize, bool inDiacritical, int* outFoundLength) {
  int found = 0;
  if (inPatternSize <= 0) {
    if (outFoundLength) *outFoundLength = 0;
    return true;
  }
  int pos = ReversedFindString(inText, inTextSize, inPattern, inPatternSize, inDiacritical, &found);
  bool ends = pos > 0 && EqualString(inText + pos - 1, inTextSize - pos + 1, inPattern, inPatternSize,
                                     inDiacritical);
  if (outFoundLength) *outFoundLength = ends ? inTextSize - pos + 1 : 0;
  return ends;
}

// Simple wildcard matching; the full LIKE rules come with locale collation.
CompareResult VCollator::CompareString_Like(const UniChar* inText, int inTextSize, const UniChar* inPattern,
                                            int inPatternSize, bool inDiacritical) {
  if (EqualString_Like(inText, inTextSize, inPattern, inPatternSize, inDiacritical)) return CR_EQUAL;
  return CompareString(inText, inTextSize, inPattern, inPatternSize, inDiacritical) == CR_BIGGER ? CR_BIGGER
                                                                                                : CR_SMALLER;
}

bool VCollator::EqualString_Like(const UniChar* inText, int inTextSize, const UniChar* inPattern,
                                 int inPatternSize, bool inDiacritical) {
  // Iterative glob matching with one backtrack point: linear in practice and
  // never recursive, whatever the pattern.
  int t = 0, p = 0, starP = -1, starT = 0;
  while (t < inTextSize) {
    if (p < inPatternSize && inPattern[p] == fWildChar) {
      starP = p++;
      starT = t;
    } else if (p < inPatternSize && FoldAscii(inPattern[p], inDiacritical) == FoldAscii(inText[t], inDiacritical)) {
      ++p;
      ++t;
    } else if (starP >= 0) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < inPatternSize && inPattern[p] == fWildChar) ++p;
  return p == inPatternSize;
}

VCollator_system* VCollator_system::Create(uint32_t inDialect, VIntlMgr* inIntlMgr) {
  return new VCollator_system(inDialect, inIntlMgr);
}

VCollator_system::VCollator_system(uint32_t inDialect, VIntlMgr*) : VCollator(inDialect) {}

CompareResult VCollator_system::CompareString(const UniChar* inText, int inTextSize, const UniChar* inPattern,
                                              int inPatternSize, bool inDiacritical) {
  int common = std::min(inTextSize, inPatternSize);
  for (int i = 0; i < common; ++i) {
    UniChar a = FoldAscii(inText[i], inDiacritical), b = FoldAscii(inPattern[i], inDiacritical);
    if (a != b) return a < b ? CR_SMALLER : CR_BIGGER;
  }
  return inTextSize == inPatternSize ? CR_EQUAL : (inTextSize < inPatternSize ? CR_SMALLER : CR_BIGGER);
}

bool VCollator_system::EqualString(const UniChar* inText, int inTextSize, const UniChar* inPattern,
                                   int inPatternSize, bool inDiacritical) {
  return inTextSize == inPatternSize && SameUnits(inText, inPattern, inTextSize, inDiacritical);
}

int VCollator_system::FindString(const UniChar* inText, int inTextSize, const UniChar* inPattern,
                                 int inPatternSize, bool inDiacritical, int* outFoundLength) {
  if (outFoundLength) *outFoundLength = 0;
  if (inTextSize <= 0 || inPatternSize <= 0) return (inPatternSize <= 0 && inTextSize > 0) ? 1 : 0;
  for (int i = 0; i + inPatternSize <= inTextSize; ++i) {
    if (SameUnits(inText + i, inPattern, inPatternSize, inDiacritical)) {
      if (outFoundLength) *outFoundLength = inPatternSize;
      return i + 1;
    }
  }
  return 0;
}

int VCollator_system::ReversedFindString(const UniChar* inText, int inTextSize, const UniChar* inPattern,
                                         int inPatternSize, bool inDiacritical, int* outFoundLength) {
  if (outFoundLength) *outFoundLength = 0;
  if (inTextSize <= 0 || inPatternSize <= 0) return (inPatternSize <= 0 && inTextSize > 0) ? 1 : 0;
  for (int i = inTextSize - inPatternSize; i >= 0; --i) {
    if (SameUnits(inText + i, inPattern, inPatternSize, inDiacritical)) {
      if (outFoundLength) *outFoundLength = inPatternSize;
      return i + 1;
    }
  }
  return 0;
}

VCollator* VCollator_system::Clone() const { return new VCollator_system(*this); }

void VCollator_system::GetStringComparisonAlgorithmSignature(VString& outSignature) const {
  outSignature.FromCString("system:raw");
}

}  // namespace qorv
