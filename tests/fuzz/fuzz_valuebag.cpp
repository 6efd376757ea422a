// Hostile bytes through the value bag's stream reader.
#include <cstddef>
#include <cstdint>

#include "files/VStream.h"
#include "values/VValueBag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  qorv::VConstPtrStream stream(inData, inSize);
  if (stream.OpenReading() == qorv::VE_OK) {
    qorv::VValueBag* bag = new qorv::VValueBag;
    bag->ReadFromStream(&stream);
    bag->Release();
    stream.CloseReading();
  }
  return 0;
}
