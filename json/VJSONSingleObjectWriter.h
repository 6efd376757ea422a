#pragma once
// VJSONSingleObjectWriter: builds the text of one flat JSON object of
// scalars without building values. Names are escaped as strings are, so
// that the text reads back whatever the names hold.

#include <cstdint>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VString.h"

QORV_API_BEGIN
namespace qorv {

class VJSONSingleObjectWriter : public VObject {
 public:
  VJSONSingleObjectWriter() : fText("{") {}

  // False, nothing added, for an empty name or a value without JSON text.
  bool AddMember(const VString& inName, const VValueSingle& inValue, uint32_t inOptions = 1);
  // Closes the text (adding to it afterwards opens it again) and copies it.
  void GetObject(VString& outText);

 private:
  VString fText;
  bool fClosed = false;
  int32_t fCount = 0;
};

}  // namespace qorv
QORV_API_END
