#include "xml_localization/VLocalizationManager.h"

#include "app/VProcess.h"
#include "files/VStream.h"
#include "runtime/VErrorContext.h"
#include "xml_localization/VLocalizationXMLHandler.h"
#include "xml_localization/VXMLParser.h"

namespace qorv {

VLocalizationManager::VLocalizationManager(DialectCode inDialect)
    : fDialect(inDialect),
      fParser(std::make_unique<VXMLParser>()),
      fXLIFFHandler(AdoptRef(new VLocalizationXMLHandler(this))) {}

VLocalizationManager::~VLocalizationManager() = default;

template <class F>
void VLocalizationManager::_Change(F&& inChange) {
  if (fStaging) {
    inChange(*fStaging);
    return;
  }
  StLocker<VCriticalSection> lock(&fCriticalSection);
  inChange(fTables);
}

// ==================================================================== loading

void VLocalizationManager::AnalyzeXLIFFText(const VString& inText, bool inAvoidLanguageChecking) {
  fXLIFFHandler->SetAvoidLanguageChecking(inAvoidLanguageChecking);
  fParser->Parse(inText, fXLIFFHandler.Get(), XML_ValidateNever);
  fXLIFFHandler->SetAvoidLanguageChecking(false);
}

VError VLocalizationManager::AnalyzeDotStringsStream(VStream* ioStream) {
  if (ioStream == nullptr) return vThrowError(VE_INVALID_PARAMETER);
  // The end of the data is where reading stops, not a failure to report.
  StErrorContextInstaller expected(VE_STREAM_EOF, 0);
  if (VError error = ioStream->GuessCharSetFromLeadingBytes(VTC_UTF_16_BIGENDIAN, false); error != VE_OK)
    return error;
  ioStream->SetCarriageReturnMode(eCRM_LF);
  VString line;
  VString key;
  VString value;
  VError error = VE_OK;
  while ((error = ioStream->GetTextLine(line)) == VE_OK) {
    if (!ParseDotStringsLine(line, key, value)) continue;
    _Change([&](Tables& ioTables) { ioTables.fKeyStrings.insert_or_assign(key, value); });
  }
  return error == VE_STREAM_EOF ? VE_OK : error;
}

bool VLocalizationManager::ParseDotStringsLine(const VString& inLine, VString& outKey, VString& outValue) {
  VString line(inLine);
  // The terminating ';', where there is one: a line without it keeps its
  // closing quotation mark.
  line.RemoveWhiteSpaces(false, true);
  if (line.IsEmpty()) return false;
  if (line.GetUniChar(line.GetLength()) == ';') line.Truncate(line.GetLength() - 1);
  std::vector<VString> parts;
  line.GetSubStrings('=', parts, true, false);
  if (parts.size() != 2 || parts[0].IsEmpty() || parts[1].IsEmpty()) return false;
  for (VString& part : parts) {
    part.RemoveWhiteSpaces(true, true);
    // Quotes come off in pairs: an unclosed one costs no letter.
    if (!part.IsEmpty() && part.GetUniChar(1) == '"') {
      part.Remove(1, 1);
      if (!part.IsEmpty() && part.GetUniChar(part.GetLength()) == '"') part.Truncate(part.GetLength() - 1);
    }
  }
  if (parts[0].IsEmpty() || parts[1].IsEmpty()) return false;
  outKey = parts[0];
  outValue = parts[1];
  return true;
}

bool VLocalizationManager::ClearLocalizations() {
  Tables emptied;
  {
    StLocker<VCriticalSection> lock(&fCriticalSection);
    std::swap(fTables, emptied);
  }
  // The old texts and bags go outside the lock.
  return true;
}

// ================================================================= look-ups

namespace {

// Copies the text of the key when the table has it.
template <class Map, class Key>
bool CopyFound(const Map& inTable, const Key& inKey, VString& outString) {
  auto found = inTable.find(inKey);
  if (found == inTable.end()) return false;
  outString = found->second;
  return true;
}

}  // namespace

bool VLocalizationManager::LocalizeStringWithKey(const VString& inKey, VString& outString) {
  StLocker<VCriticalSection> lock(&fCriticalSection);
  return CopyFound(fTables.fKeyStrings, inKey, outString);
}

bool VLocalizationManager::LocalizeStringWithDotStringsKey(const VString&, VString&) {
  // No loader keeps strings-file keys apart from the others.
  return false;
}

bool VLocalizationManager::LocalizeStringWithSTRSharpCodes(const STRSharpCodes& inCodes, VString& outString) {
  StLocker<VCriticalSection> lock(&fCriticalSection);
  return CopyFound(fTables.fSTRSharpStrings, inCodes, outString);
}

bool VLocalizationManager::LocalizeGroupOfStringsWithAStrSharpID(int32_t inID, std::vector<VString>& outStrings) {
  outStrings.clear();
  StLocker<VCriticalSection> lock(&fCriticalSection);
  for (auto at = fTables.fSTRSharpStrings.find(STRSharpCodes(inID, 1));
       at != fTables.fSTRSharpStrings.end() && at->first.fID == inID &&
       at->first.fIndex == static_cast<uint32_t>(outStrings.size() + 1);
       ++at)
    outStrings.push_back(at->second);
  return !outStrings.empty();
}

bool VLocalizationManager::GetOrderedStringsOfGroup(const VString& inGroupResname, std::vector<VString>& outStrings) {
  outStrings.clear();
  StLocker<VCriticalSection> lock(&fCriticalSection);
  auto group = fTables.fGroupStrings.find(inGroupResname);
  if (group == fTables.fGroupStrings.end()) return false;
  for (const auto& [id, text] : group->second) outStrings.push_back(text);
  return !outStrings.empty();
}

const VValueBag* VLocalizationManager::RetainGroupBag(const VString& inGroupResname) {
  StLocker<VCriticalSection> lock(&fCriticalSection);
  auto found = fTables.fGroupBagsByResname.find(inGroupResname);
  if (found == fTables.fGroupBagsByResname.end()) return nullptr;
  found->second->Retain();
  return found->second.Get();
}

void VLocalizationManager::RetainGroupBagsByRestype(const VString& inRestype,
                                                    std::vector<VRefPtr<const VValueBag>>& outBags) {
  StLocker<VCriticalSection> lock(&fCriticalSection);
  auto [first, last] = fTables.fGroupBagsByRestype.equal_range(inRestype);
  for (auto at = first; at != last; ++at) outBags.push_back(at->second);
}

// =============================================================== insertions

bool VLocalizationManager::_InsertSTRSharpCodeAndString(const STRSharpCodes& inCodes, const VString& inString,
                                                        bool inOverride) {
  _Change([&](Tables& ioTables) {
    auto [at, inserted] = ioTables.fSTRSharpStrings.try_emplace(inCodes, inString);
    if (!inserted && inOverride) at->second = inString;
  });
  return true;
}

bool VLocalizationManager::_InsertObjectURLAndString(const VString& inKey, const VString& inString,
                                                     bool inOverride) {
  _Change([&](Tables& ioTables) {
    auto [at, inserted] = ioTables.fKeyStrings.try_emplace(inKey, inString);
    if (!inserted && inOverride) at->second = inString;
  });
  return true;
}

bool VLocalizationManager::_InsertIDAndStringInAGroup(uint32_t inID, const VString& inString,
                                                      const VString& inGroupResname, bool) {
  _Change([&](Tables& ioTables) { ioTables.fGroupStrings[inGroupResname][inID] = inString; });
  return true;
}

bool VLocalizationManager::_InsertGroupBag(const VString& inGroupResname, const VString& inRestype,
                                           const VValueBag* inBag) {
  if (inBag == nullptr) return true;
  _Change([&](Tables& ioTables) {
    if (!inGroupResname.IsEmpty()) ioTables.fGroupBagsByResname.try_emplace(inGroupResname, inBag);
    ioTables.fGroupBagsByRestype.emplace(inRestype, VRefPtr<const VValueBag>(inBag));
  });
  return true;
}

// ============================================================ LocalizeString

VString LocalizeString(const VString& inKey, const char* inDefault) {
  VString result;
  ILocalizer* localizer = VProcess::sInstance != nullptr ? VProcess::sInstance->GetLocalizer() : nullptr;
  if (localizer != nullptr && localizer->LocalizeStringWithKey(inKey, result)) return result;
  result.Clear();
  if (inDefault != nullptr) result.FromCString(inDefault);
  return result;
}

}  // namespace qorv
