// Hostile text through the JSON importer. The first byte chooses the
// importer's options, the rest is the text as UTF-16 units. What is read is
// written back and read again: the second text must equal the first, and
// reading the text into a value bag must not fail the process either. The
// same bytes read as UTF-8 must tell what their decoded text tells: the
// result, the value and every error with its parameters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "json/VJSONClassStore.h"
#include "json/VJSONImporter.h"
#include "json/VJSONValue.h"
#include "memory_strings/VCppMemMgr.h"
#include "runtime/VErrorBase.h"
#include "runtime/VErrorContext.h"
#include "runtime/VTaskMgr.h"
#include "values/VValueBag.h"

using namespace qorv;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (VObject::sCppMemMgr == nullptr) VObject::sCppMemMgr = new VCppMemMgr(VCppMemMgr::eAllocatorSystem);
  VTaskMgr::Init(nullptr);
  VJSONClassStore::InitProcessStore();
  return 0;
}

namespace {

// The result, the value's text and the errors raised with their parameters.
std::string Reading(VError inError, const VJSONValue& inValue, const StErrorContextInstaller& inErrors) {
  std::string told = std::to_string(inError) + " ";
  VString text;
  if (inValue.Stringify(text, 1) == VE_OK) told += to_string(text);
  if (const VErrorContext* context = inErrors.GetContext()) {
    for (const VErrorBase* error : context->GetErrors()) {
      told += " | " + std::to_string(error->GetError());
      for (const char* name : {"found", "expected", "token", "line", "position"}) {
        if (const VValueSingle* value = error->GetBag()->GetAttribute(StPackedDictionaryKey(name, std::strlen(name)))) {
          VString parameter;
          value->GetString(parameter);
          told += std::string(" ") + name + "=" + to_string(parameter);
        }
      }
    }
  }
  return told;
}

// Reads the bytes as UTF-8 both ways; they must agree.
void CompareUTF8Readings(const uint8_t* inBytes, size_t inCount, uint32_t inOptions) {
  std::string decoded, fromBytes;
  {
    StErrorContextInstaller errors(false, true);
    VString text;
    text.FromBlock(inBytes, inCount, VTC_UTF_8);
    VJSONValue value;
    const VError error = VJSONImporter::ParseString(text, value, inOptions);
    decoded = Reading(error, value, errors);
  }
  {
    StErrorContextInstaller errors(false, true);
    VJSONValue value;
    const VError error = VJSONImporter::ParseUTF8(inBytes, inCount, value, inOptions);
    fromBytes = Reading(error, value, errors);
  }
  if (decoded != fromBytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  if (inSize == 0) return 0;
  // Strictness, quiet errors, places, lockers, undefined on failure; dates
  // only now and then, as they do not come back from text unchanged.
  const uint8_t choice = inData[0];
  uint32_t options = choice & 0x0F;
  if ((choice & 0x10) != 0) options |= 0x100;
  const bool dates = (choice & 0xE0) == 0xE0;
  if (dates) options |= 0x2C0;
  std::vector<UniChar> units((inSize - 1) / 2);
  if (!units.empty()) std::memcpy(units.data(), inData + 1, units.size() * sizeof(UniChar));
  VString text;
  text.FromUniString(units.data(), static_cast<int>(units.size()));

  StErrorContextInstaller errors(false, true);
  VJSONValue value;
  VJSONImporter::ParseString(text, value, options);
  VString written;
  if (value.Stringify(written, 1) == VE_OK && !dates) {
    VJSONValue again;
    if (VJSONImporter::ParseString(written, again, 0) != VE_OK) std::abort();
    VString rewritten;
    if (again.Stringify(rewritten, 1) != VE_OK || !rewritten.EqualToStringRaw(written)) std::abort();
  }
  CompareUTF8Readings(inData + 1, inSize - 1, options);
  VValueBag* bag = new VValueBag;
  VJSONImporter bagReader(text, options);
  bagReader.JSONObjectToBag(*bag);
  bag->Release();
  return 0;
}
