#pragma once
// VJSONArrayReader: reads a flat JSON array (numbers, strings, literals)
// into plain arrays and string vectors. Nested arrays are skipped; a text
// that is no complete array leaves the status ('qorv', 550) and no element.
// The status is kept, not raised; conversions of a reader in error write
// nothing and return it.

#include <cstdint>
#include <vector>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VString.h"

QORV_API_BEGIN
namespace qorv {

class VJSONArrayReader : public VObject {
 public:
  VJSONArrayReader() = default;
  explicit VJSONArrayReader(const VString& inText) { FromJSONString(inText); }

  void FromJSONString(const VString& inText);
  size_t GetCountOfElements(VError* outStatus = nullptr) const;

  // Each element converted into the output, which holds room for all.
  VError ToArrayShort(int16_t* outValues) const;
  VError ToArrayLong(int32_t* outValues) const;
  VError ToArrayReal(double* outValues) const;
  // 1 for "true", else 0.
  VError ToArrayBool(char* outValues) const;
  VError ToArrayString(std::vector<VString>& ioStrings, bool inAppend) const;

 private:
  template <class T, class Convert>
  VError _Convert(T* outValues, Convert inConvert) const;

  VError fStatus = VE_OK;
  std::vector<VString> fElements;
};

}  // namespace qorv
QORV_API_END
