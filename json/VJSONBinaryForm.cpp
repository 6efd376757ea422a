/*
 * Gives the entry points of the binary writer and reader bodies that convert nothing: each Stream
 * call raises VE_UNIMPLEMENTED and leaves its buffer untouched, while GetValue succeeds just for
 * empty data, with an undefined value.
 */
#include "json/VJSONBinaryImporter.h"
#include "json/VJSONBinaryWriter.h"

namespace qorv {

VError VJSONBinaryWriter::StreamValue(const VJSONValue&, VMemoryBuffer<1024, 2, 1048576>&) {
  return vThrowError(VE_UNIMPLEMENTED);
}

VError VJSONBinaryWriter::StreamObject(const VJSONObject*, VMemoryBuffer<1024, 2, 1048576>&) {
  return vThrowError(VE_UNIMPLEMENTED);
}

VError VJSONBinaryWriter::StreamArray(const VJSONArray*, VMemoryBuffer<1024, 2, 1048576>&) {
  return vThrowError(VE_UNIMPLEMENTED);
}

VError VJSONBinaryImporter::GetValue(VJSONValue& outValue) {
  // No data: an undefined value.
  if (fData == nullptr || fSize == 0) {
    outValue.SetUndefined();
    return VE_OK;
  }
  return VE_UNIMPLEMENTED;
}

}  // namespace qorv
