// Hostile bytes as a strings file: charset guess, lines and entries.
#include <cstddef>
#include <cstdint>

#include "files/VStream.h"
#include "runtime/VErrorContext.h"
#include "tests/fuzz/FuzzXMLSupport.h"
#include "xml_localization/VLocalizationManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  using namespace qorv;
  // Declared first, so it is destroyed last, after the manager and the stream.
  StErrorContextInstaller errors(false, true);
  VRefPtr<VLocalizationManager> manager = AdoptRef(new VLocalizationManager(1033));
  VConstPtrStream stream(inData, inSize);
  if (stream.OpenReading() == VE_OK) {
    manager->AnalyzeDotStringsStream(&stream);
    stream.CloseReading();
  }
  VString out;
  // Runs even when the stream did not open, so the look-up also meets a manager that was given no
  // strings.
  manager->LocalizeStringWithKey(VString("key"), out);
  return 0;
}
