// Hostile bytes through the value bag's stream reader; what it accepts is
// looked up, written and dumped.
#include <cstddef>
#include <cstdint>

#include "files/VStream.h"
#include "memory_strings/VString.h"
#include "tests/fuzz/FuzzSupport.h"
#include "values/VValueBag.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // libFuzzer calls this function once, before the first input.
  qorv::fuzzing::StartLikeTheUpdater();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  using namespace qorv;
  VConstPtrStream stream(inData, inSize);
  if (stream.OpenReading() == VE_OK) {
    VValueBag* bag = new VValueBag;
    // A bag whose reading failed is not examined, only released below.
    if (bag->ReadFromStream(&stream) == VE_OK) {
      VString name;
      // Indexes run from 1 to the count inclusive. Each name found by index then serves as a key,
      // so both ways into the bag are tried.
      for (int i = 1; i <= bag->GetAttributesCount(); ++i) {
        bag->GetNthAttribute(i, &name);
        bag->GetAttribute(StPackedDictionaryKey(name));
      }
      for (int i = 1; i <= bag->GetElementNamesCount(); ++i) {
        bag->GetNthElementName(i, &name);
        bag->GetElements(StPackedDictionaryKey(name));
      }
      // The written bytes are not compared with the input; this only exercises the writer on
      // whatever the reader accepted.
      VPtrStream written;
      written.OpenWriting();
      bag->WriteToStream(&written);
      written.CloseWriting();
      VString text;
      bag->DumpXML(text, VString("bag"), true);
      bag->GetJSONString(text);
    }
    bag->Release();
    stream.CloseReading();
  }
  fuzzing::DropErrors();
  return 0;
}
