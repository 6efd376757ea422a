// Hostile bytes through the stream forms of the typed arrays. The first
// byte picks the array kind (its low nibble, among the eleven) and the byte
// order (bit 4: swapped). What is accepted is read into single values of
// every kind, searched, sorted, copied and written.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>

#include "files/VStream.h"
#include "memory_strings/VString.h"
#include "tests/fuzz/FuzzSupport.h"
#include "values/VArrayValue.h"
#include "values/VBlob.h"
#include "values/VBoolean.h"
#include "values/VUUID.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qorv::fuzzing::StartLikeTheUpdater();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  using namespace qorv;
  if (inSize < 1) return 0;
  static const ValueKind kKinds[] = {VK_ARRAY_BOOLEAN, VK_ARRAY_BYTE,     VK_ARRAY_WORD,   VK_ARRAY_LONG,
                                     VK_ARRAY_LONG8,   VK_ARRAY_REAL,     VK_ARRAY_TIME,   VK_ARRAY_DURATION,
                                     VK_ARRAY_STRING,  VK_ARRAY_BLOB,     VK_ARRAY_IMAGE};
  const ValueKind kind = kKinds[(inData[0] & 0x0F) % std::size(kKinds)];
  std::unique_ptr<VValue> value(VValue::NewValueFromValueKind(kind));
  VArrayValue* array = dynamic_cast<VArrayValue*>(value.get());
  if (array == nullptr) return 0;
  VConstPtrStream stream(inData + 1, inSize - 1);
  stream.SetNeedSwap((inData[0] & 0x10) != 0);
  if (stream.OpenReading() != VE_OK) return 0;
  if (array->ReadFromStream(&stream) == VE_OK) {
    const int32_t count = array->GetCount();
    VString text;
    VLong number;
    VReal real;
    VTime time;
    VDuration duration;
    VBoolean flag;
    VBlobWithPtr blob;
    VUUID uuid;
    VValueSingle* targets[] = {&text, &number, &real, &time, &duration, &flag, &blob, &uuid};
    for (int32_t i = 0; i <= count + 1 && i < 64; ++i) {
      for (VValueSingle* target : targets) array->GetValue(*target, i);
      std::unique_ptr<VValueSingle> single(array->CloneValue(i));
      if (single != nullptr) array->Find(*single, 1, true, CM_Equal);
      array->CompareTo(number, false, i);
    }
    std::unique_ptr<VValue> copy(array->Clone());
    array->Sort(1, count, true);
    array->Unsort();
    VPtrStream written;
    written.OpenWriting();
    array->WriteToStream(&written, 0);
    written.CloseWriting();
  }
  stream.CloseReading();
  fuzzing::DropErrors();
  return 0;
}
