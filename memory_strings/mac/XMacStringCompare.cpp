#include "memory_strings/mac/XMacStringCompare.h"

#include <algorithm>

#include "platform/ICUCollation.h"

namespace qorv {

XMacStringCompare::XMacStringCompare(const char* inLocaleID)
    : fLocaleID(inLocaleID != nullptr ? inLocaleID : ""),
      fPrimary(platform::ICUCollation::Get(fLocaleID.c_str(), false)),
      fTertiary(platform::ICUCollation::Get(fLocaleID.c_str(), true)) {}

int XMacStringCompare::FindString(const UniChar* inText, int inTextSize, const UniChar* inPattern,
                                  int inPatternSize, bool inDiacritical, int* outFoundLength) const {
  if (outFoundLength != nullptr) *outFoundLength = 0;
  const platform::ICUCollation* collation = Collation(inDiacritical);
  if (collation == nullptr || !IsValidText(inText, inTextSize) || !IsValidText(inPattern, inPatternSize)) return 0;
  int32_t matched = 0;
  int32_t at = collation->Find(inText, inTextSize, inPattern, inPatternSize, &matched);
  if (at < 0) return 0;
  if (outFoundLength != nullptr) *outFoundLength = std::clamp(matched, 0, inTextSize - at);
  return at + 1;
}

}  // namespace qorv
