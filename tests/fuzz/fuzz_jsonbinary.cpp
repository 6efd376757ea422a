// Hostile bytes through the binary JSON reader. What it reads is written
// again and read back: the second form must equal the first, so that
// nothing the reader accepts is lost or changed on the way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FuzzSupport.h"
#include "json/VJSONBinaryImporter.h"
#include "json/VJSONBinaryWriter.h"
#include "json/VJSONClassStore.h"
#include "runtime/VErrorContext.h"

using namespace qorv;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::StartLikeTheUpdater();
  VJSONClassStore::InitProcessStore();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  StErrorContextInstaller errors(false, true);
  VJSONBinaryImporter reader(inData, inSize);
  VJSONValue value;
  if (reader.GetValue(value) != VE_OK) return 0;
  VJSONBinaryWriter::Buffer first;
  if (VJSONBinaryWriter(64).StreamValue(value, first) != VE_OK) return 0;
  VJSONBinaryImporter again(first.GetDataPtr(), first.GetDataSize());
  VJSONValue copy;
  if (again.GetValue(copy) != VE_OK) std::abort();
  VJSONBinaryWriter::Buffer second;
  if (VJSONBinaryWriter(64).StreamValue(copy, second) != VE_OK) std::abort();
  if (first.GetDataSize() != second.GetDataSize() ||
      std::memcmp(first.GetDataPtr(), second.GetDataPtr(), first.GetDataSize()) != 0)
    std::abort();
  return 0;
}
