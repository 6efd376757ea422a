#pragma once
// The platform primitives of the system collator: locale-aware comparison
// and search of UTF-16 texts, ignoring character width always and case and
// accents unless diacritical. Here they sit on ICU for the locale the object
// was made with, out of sight of this header.
//
// Texts the platform cannot take (a negative length, a null pointer with
// units) are never equal to anything and never found; an empty text is not
// such a text.

#include <string>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VTypes.h"

namespace qorv::platform {
class ICUCollation;
}

QORV_API_BEGIN
namespace qorv {

class XMacStringCompare {
 public:
  // An ICU locale id such as "fr_FR".
  explicit XMacStringCompare(const char* inLocaleID);
  XMacStringCompare(const XMacStringCompare&) = default;
  XMacStringCompare& operator=(const XMacStringCompare&) = default;
  ~XMacStringCompare() = default;

  // False when ICU could not open a collator for the locale.
  bool IsValid() const { return fPrimary != nullptr && fTertiary != nullptr; }

  // The platform order of the whole texts: -1, 0 or 1. Every comparison of
  // the toolbox comes through here.
  CompareResult _CompareCFString(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
                                 bool inDiacritical) const;
  CompareResult CompareString(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
                              bool inDiacritical) const {
    return _CompareCFString(inText, inTextSize, inPattern, inPatternSize, inDiacritical);
  }
  bool EqualString(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
                   bool inDiacritical) const {
    return _CompareCFString(inText, inTextSize, inPattern, inPatternSize, inDiacritical) == CR_EQUAL;
  }
  // 1-based position of the first match and the length of the matched text
  // (outFoundLength may be null), or 0 and 0.
  int FindString(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
                 bool inDiacritical, int* outFoundLength) const;

  // A text the platform can take: a length of 0 or more, units behind it.
  static bool IsValidText(const UniChar* inText, int inSize) {
    return inSize == 0 || (inSize > 0 && inText != nullptr);
  }

 private:
  const platform::ICUCollation* Collation(bool inDiacritical) const {
    return inDiacritical ? fTertiary : fPrimary;
  }

  std::string fLocaleID;
  // Shared, immutable and kept for the process: copies share them.
  platform::ICUCollation* fPrimary = nullptr;
  platform::ICUCollation* fTertiary = nullptr;
};

}  // namespace qorv
QORV_API_END
