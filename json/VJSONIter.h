#pragma once
// VJSONIter: steps through the property names of an object (in property
// order, or through the object's implementation's own iterator) or through
// a range of an array's elements.
//
//   VRefPtr<VJSONIter> it = AdoptRef(new VJSONIter(array, -2, 0, true));
//   for (VJSONValue value; it->NextValue(value);) use(value);

#include <cstdint>
#include <vector>

#include "json/IJSONObject.h"
#include "json/VJSONValue.h"
#include "memory_strings/QorvAPI.h"

QORV_API_BEGIN
namespace qorv {

class VJSONIter : public VObject, public IJSONObject {
 public:
  // inStart, inEnd and inFlag serve only the implementation's iterator.
  VJSONIter(VJSONObject* inObject, int32_t inStart, int32_t inEnd, bool inFlag);
  // Elements from inStart (counted from the end when negative) up to inEnd
  // excluded (from the end when negative), or to the end with inToEnd.
  VJSONIter(VJSONArray* inArray, int32_t inStart, int32_t inEnd, bool inToEnd);

  // The next name or element in outValue (made undefined first); false once
  // there is none.
  virtual bool NextValue(VJSONValue& outValue);

 protected:
  // For an implementation's own iterator.
  VJSONIter() = default;
  ~VJSONIter() override;

 private:
  VJSONValue fContainer;
  std::vector<VString> fNames;
  size_t fCursor = 0;
  int32_t fEnd = 0;
  int32_t fIndex = 0;
  IJSONObject* fImplementation = nullptr;
  VJSONIter* fImplementationIterator = nullptr;
};

}  // namespace qorv
QORV_API_END
