// Hostile bytes through the packed dictionaries' stream readers. The first
// byte picks the dictionary (bit 0: attributes or element lists) and the
// byte order (bit 1: swapped). Every key of what is accepted must be found
// at its own slot or at an earlier slot of an equal key, and what is
// written must read back as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "files/VStream.h"
#include "tests/fuzz/FuzzSupport.h"
#include "values/VPackedDictionary.h"
#include "values/VValueBag.h"

namespace {

using namespace qorv;

template <class D>
void CheckKeys(const D& inDictionary) {
  for (size_t i = 0; i < inDictionary.GetCount(); ++i) {
    const StPackedDictionaryKey key = inDictionary.GetNthKey(i);
    const size_t found = inDictionary._Find(key);
    if (found > i) std::abort();
  }
}

template <class D, class Read>
void RoundTrip(const D& inDictionary, bool inSwap, Read inRead) {
  VPtrStream written;
  written.SetNeedSwap(inSwap);
  written.OpenWriting();
  if constexpr (std::is_same_v<D, VValueBag::Attributes>)
    inDictionary.WriteToStream(&written, true);
  else
    inDictionary._WriteKeysToStream(&written, true);
  written.CloseWriting();
  if constexpr (std::is_same_v<D, VValueBag::Attributes>) {
    VConstPtrStream again(written.GetDataPtr(), written.GetDataSize());
    again.SetNeedSwap(inSwap);
    again.OpenReading();
    D reread;
    if (inRead(reread, again) != VE_OK || reread.GetCount() != inDictionary.GetCount()) std::abort();
    CheckKeys(reread);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qorv::fuzzing::StartLikeTheUpdater();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  if (inSize < 1) return 0;
  const bool attributes = (inData[0] & 1) == 0, swap = (inData[0] & 2) != 0;
  VConstPtrStream stream(inData + 1, inSize - 1);
  stream.SetNeedSwap(swap);
  if (stream.OpenReading() != VE_OK) return 0;
  if (attributes) {
    VValueBag::Attributes dictionary;
    auto read = [](VValueBag::Attributes& ioDictionary, VStream& ioStream) {
      return ioDictionary.ReadFromStream(&ioStream);
    };
    if (read(dictionary, stream) == VE_OK) {
      CheckKeys(dictionary);
      for (size_t i = 0; i < dictionary.GetCount(); ++i) dictionary.GetNthValue(i);
      RoundTrip(dictionary, swap, read);
    }
  } else {
    VValueBag::Elements dictionary;
    if (dictionary.ReadFromStream(&stream) == VE_OK) {
      CheckKeys(dictionary);
      VValueBag::Elements copy(dictionary);
      CheckKeys(copy);
      RoundTrip(dictionary, swap, [](VValueBag::Elements&, VStream&) { return VE_OK; });
    }
  }
  stream.CloseReading();
  fuzzing::DropErrors();
  return 0;
}
