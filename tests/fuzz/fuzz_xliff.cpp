// Hostile bytes through the SAX layer into the XLIFF reader of a
// localization manager, then every kind of look-up.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "memory_strings/VIntlMgr.h"
#include "runtime/VErrorContext.h"
#include "tests/fuzz/FuzzXMLSupport.h"
#include "values/VValueBag.h"
#include "xml_localization/VLocalizationManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  using namespace qorv;
  StErrorContextInstaller errors(false, true);
  if (inSize < 1) return 0;
  // The first byte picks the manager's language and whether it is checked.
  static const DialectCode kDialects[] = {1033, 2057, 1036, 3084, 1031, DC_NONE};
  VRefPtr<VLocalizationManager> manager = AdoptRef(new VLocalizationManager(kDialects[inData[0] % 6]));
  VString text(inData + 1, inSize - 1, VTC_UTF_8);
  manager->AnalyzeXLIFFText(text, (inData[0] & 0x80) != 0);
  // And once more as the raw bytes would be read from a file.
  manager->AnalyzeXLIFFText(text, false);

  VString out;
  manager->LocalizeStringWithKey(VString("k"), out);
  std::vector<VString> texts;
  for (int32_t id : {0, 1, 2, 7, -1}) manager->LocalizeGroupOfStringsWithAStrSharpID(id, texts);
  manager->GetOrderedStringsOfGroup(VString(""), texts);
  std::vector<VRefPtr<const VValueBag>> bags;
  manager->RetainGroupBagsByRestype(VString("x-form"), bags);
  for (const auto& bag : bags) {
    VString xml;
    bag->DumpXML(xml, VString("group"), true);
  }
  VRefPtr<const VValueBag> bag = AdoptRef(manager->RetainGroupBag(VString("G")));
  manager->LocalizeErrorMessage(MakeVError(kCOMPONENT_XML, 3), out);
  return 0;
}
