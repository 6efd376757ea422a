#pragma once
// What the files that define VString share: installed with the headers, as
// the other shared details are, but not for programs to use.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VIntlMgr.h"
#include "memory_strings/VString.h"
#include "runtime/VTask.h"

QORV_API_BEGIN
namespace qorv::string_internals {

constexpr int64_t kMaxStringLength = 0x7FFFFFFF;

inline size_t UnitBytes(int64_t inCount) { return static_cast<size_t>(inCount) * sizeof(UniChar); }

inline VIntlMgr* CurrentIntlMgr() { return VTask::GetCurrentIntlManager(); }

// Unit-by-unit order of two texts, as unsigned 16-bit numbers.
inline CompareResult CompareUnits(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2) {
  int common = std::min(inSize1, inSize2);
  for (int i = 0; i < common; ++i) {
    if (inText1[i] != inText2[i]) return inText1[i] < inText2[i] ? CR_SMALLER : CR_BIGGER;
  }
  return inSize1 == inSize2 ? CR_EQUAL : (inSize1 < inSize2 ? CR_SMALLER : CR_BIGGER);
}

// Language-aware comparison through a manager; without one (before start-up)
// texts compare unit by unit.
inline CompareResult CompareThrough(VIntlMgr* inMgr, bool inLike, const UniChar* inText1, int inSize1,
                                    const UniChar* inText2, int inSize2, bool inDiacritical) {
  if (inMgr == nullptr) return CompareUnits(inText1, inSize1, inText2, inSize2);
  return inLike ? inMgr->CompareString_Like(inText1, inSize1, inText2, inSize2, inDiacritical)
                : inMgr->CompareString(inText1, inSize1, inText2, inSize2, inDiacritical);
}

inline bool EqualThrough(VIntlMgr* inMgr, bool inLike, const UniChar* inText1, int inSize1, const UniChar* inText2,
                         int inSize2, bool inDiacritical) {
  if (inMgr == nullptr) return CompareUnits(inText1, inSize1, inText2, inSize2) == CR_EQUAL;
  return inLike ? inMgr->EqualString_Like(inText1, inSize1, inText2, inSize2, inDiacritical)
                : inMgr->EqualString(inText1, inSize1, inText2, inSize2, inDiacritical);
}

struct DigitPairs {
  constexpr DigitPairs() : fText() {
    for (int i = 0; i < 100; ++i) {
      fText[2 * i] = static_cast<char>('0' + i / 10);
      fText[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
  char fText[200];
};

inline constexpr DigitPairs kDigitPairs;

// Writes the decimal digits of a magnitude backwards, two at a time, ending
// just before inEnd; returns the first unit written.
template <class Char>
Char* WriteDecimalBackwards(Char* inEnd, uint64_t inMagnitude) {
  Char* p = inEnd;
  while (inMagnitude >= 100) {
    unsigned pair = static_cast<unsigned>(inMagnitude % 100) * 2;
    inMagnitude /= 100;
    *--p = static_cast<Char>(kDigitPairs.fText[pair + 1]);
    *--p = static_cast<Char>(kDigitPairs.fText[pair]);
  }
  if (inMagnitude >= 10) {
    unsigned pair = static_cast<unsigned>(inMagnitude) * 2;
    *--p = static_cast<Char>(kDigitPairs.fText[pair + 1]);
    *--p = static_cast<Char>(kDigitPairs.fText[pair]);
  } else {
    *--p = static_cast<Char>('0' + inMagnitude);
  }
  return p;
}

inline uint64_t Magnitude(int64_t inValue) {
  return inValue < 0 ? 0 - static_cast<uint64_t>(inValue) : static_cast<uint64_t>(inValue);
}

}  // namespace qorv::string_internals
QORV_API_END
