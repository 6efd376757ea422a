#include "memory_strings/VString.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include <locale.h>
#include <stdlib.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "files/VStream.h"
#include "json/JSONNumberReader.h"
#include "json/VJSONArray.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "memory_strings/VCollator.h"
#include "memory_strings/VCppMemMgr.h"
#include "memory_strings/VIntlMgr.h"
#include "memory_strings/VMemoryBuffer.h"
#include "memory_strings/VTextConverters.h"
#include "runtime/VTask.h"
#include "values/VArrayValue.h"
#include "values/VDuration.h"
#include "values/VTime.h"
#include "values/VUUID.h"
#include "values/VValueBag.h"

namespace qorv {

namespace {

constexpr int64_t kMaxStringLength = 0x7FFFFFFF;
// Units read from a stream per round when the stream cannot tell its size.
constexpr int64_t kStreamChunkUnits = 32768;
// Patterns shorter than this keep their search table on the stack.
constexpr int kStackTableUnits = 256;

size_t UnitBytes(int64_t inCount) { return static_cast<size_t>(inCount) * sizeof(UniChar); }

VIntlMgr* CurrentIntlMgr() { return VTask::GetCurrentIntlManager(); }

// Unit-by-unit order of two texts, as unsigned 16-bit numbers.
CompareResult CompareUnits(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2) {
  int common = std::min(inSize1, inSize2);
  for (int i = 0; i < common; ++i) {
    if (inText1[i] != inText2[i]) return inText1[i] < inText2[i] ? CR_SMALLER : CR_BIGGER;
  }
  return inSize1 == inSize2 ? CR_EQUAL : (inSize1 < inSize2 ? CR_SMALLER : CR_BIGGER);
}

// Language-aware comparison through a manager; without one (before start-up)
// texts compare unit by unit.
CompareResult CompareThrough(VIntlMgr* inMgr, bool inLike, const UniChar* inText1, int inSize1,
                             const UniChar* inText2, int inSize2, bool inDiacritical) {
  if (inMgr == nullptr) return CompareUnits(inText1, inSize1, inText2, inSize2);
  return inLike ? inMgr->CompareString_Like(inText1, inSize1, inText2, inSize2, inDiacritical)
                : inMgr->CompareString(inText1, inSize1, inText2, inSize2, inDiacritical);
}

bool EqualThrough(VIntlMgr* inMgr, bool inLike, const UniChar* inText1, int inSize1, const UniChar* inText2,
                  int inSize2, bool inDiacritical) {
  if (inMgr == nullptr) return CompareUnits(inText1, inSize1, inText2, inSize2) == CR_EQUAL;
  return inLike ? inMgr->EqualString_Like(inText1, inSize1, inText2, inSize2, inDiacritical)
                : inMgr->EqualString(inText1, inSize1, inText2, inSize2, inDiacritical);
}

VCollator* CurrentCollator() {
  VIntlMgr* mgr = CurrentIntlMgr();
  return mgr != nullptr ? mgr->GetCollator() : nullptr;
}

// The text of a flat form: a 32-bit count, then the units. The form has no
// padding, so units at an odd address are first copied aside.
class StFlatText {
 public:
  explicit StFlatText(const void* inData) {
    int32_t count = 0;
    std::memcpy(&count, inData, sizeof(count));
    fCount = std::max(count, 0);
    const uint8_t* units = static_cast<const uint8_t*>(inData) + sizeof(int32_t);
    if (reinterpret_cast<uintptr_t>(units) % alignof(UniChar) == 0) {
      fUnits = reinterpret_cast<const UniChar*>(units);
    } else {
      fCopy.FromBlock(units, UnitBytes(fCount), VTC_UTF_16);
      fUnits = fCopy.GetCPointer();
      fCount = fCopy.GetLength();
    }
  }
  const UniChar* Units() const { return fUnits; }
  int Count() const { return fCount; }

 private:
  const UniChar* fUnits = nullptr;
  int fCount = 0;
  VString fCopy;
};

uint32_t SwapBytes32(uint32_t inValue) { return __builtin_bswap32(inValue); }

// Failure table of the exact search: entry 0 is -1, entry i + 1 the length
// of the longest proper border of the pattern's first i + 1 units.
void BuildBorderTable(const UniChar* inFind, int inFindLength, int* outTable) {
  outTable[0] = -1;
  for (int i = 0; i < inFindLength; ++i) {
    int k = outTable[i];
    while (k >= 0 && inFind[k] != inFind[i]) k = outTable[k];
    outTable[i + 1] = k + 1;
  }
}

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
    UniChar c = inText[i];
    while (matched >= 0 && inFind[matched] != c) matched = inTable[matched];
    if (++matched == inFindLength) return i - inFindLength + 2;
  }
  return 0;
}

}  // namespace
}  // namespace qorv
