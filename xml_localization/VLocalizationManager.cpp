/*
 * Fills tables of localized texts from XLIFF and strings files and answers look-ups from them. The
 * loaders walk folders in name order and hand each text to the XML parser or the line parser, and
 * insertions go through _Change. Loaded paths and file times are noted on the way; UpdateIfNeeded
 * checks them, loads the noted paths again into a staging copy and swaps it in. fCriticalSection
 * guards the live tables alone, so loads and updates must not overlap one another.
 */
#include "xml_localization/VLocalizationManager.h"

#include <algorithm>

#include "app/VProcess.h"
#include "files/VFile.h"
#include "files/VFileError.h"
#include "files/VFileStream.h"
#include "files/VFolder.h"
#include "files/VStream.h"
#include "memory_strings/VIntlMgr.h"
#include "runtime/VErrorContext.h"
#include "xml_localization/VLocalizationXMLHandler.h"
#include "xml_localization/VXMLParser.h"

namespace qorv {

VLocalizationManager::VLocalizationManager(DialectCode inDialect)
    : fDialect(inDialect),
      fParser(std::make_unique<VXMLParser>()),
      fXLIFFHandler(AdoptRef(new VLocalizationXMLHandler(this))) {}

VLocalizationManager::~VLocalizationManager() = default;

// inChange must touch only the tables it is given. During an update that is the staging copy,
// which look-ups never read, so no lock is taken; at other times it is fTables, under the lock.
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

namespace {

// The folder's files in name order.
std::vector<VRefPtr<VFile>> FilesByName(const VFolder& inFolder) {
  std::vector<VRefPtr<VFile>> files;
  inFolder.GetContents(&files, nullptr);
  // The order decides which text wins: with a.strings and b.strings both naming a key, b is read
  // later and its text replaces the other.
  std::sort(files.begin(), files.end(), [](const VRefPtr<VFile>& inA, const VRefPtr<VFile>& inB) {
    return inA->GetPathRef().GetPath().CompareToStringRaw(inB->GetPathRef().GetPath()) < 0;
  });
  return files;
}

}  // namespace

bool VLocalizationManager::LoadDefaultLocalizationFoldersForComponentOrPlugin(VFolder* inBundleFolder) {
  if (inBundleFolder == nullptr || !inBundleFolder->Exists()) return false;
  VFilePath resources = inBundleFolder->GetPath();
  resources.ToSubFolder(VString("Contents")).ToSubFolder(VString("Resources"));
  VRefPtr<VFolder> folder = AdoptRef(new VFolder(resources, inBundleFolder->GetFileSystem()));
  return LoadDefaultLocalizationFolders(folder.Get());
}

// The folder itself is scanned first with the language check off, then the folders of the dialect.
// True needs at least one dialect folder that exists; texts from the first scan alone give false,
// though they stay loaded.
bool VLocalizationManager::LoadDefaultLocalizationFolders(VFolder* inResourcesFolder) {
  if (inResourcesFolder == nullptr || !inResourcesFolder->Exists()) return false;
  ScanAndLoadFolder(inResourcesFolder, true);
  std::vector<VRefPtr<VFolder>> folders;
  if (!VIntlMgr::GetLocalizationFoldersWithDialect(fDialect, inResourcesFolder->GetPath(), folders)) return false;
  bool someRead = false;
  for (const VRefPtr<VFolder>& folder : folders)
    if (ScanAndLoadFolder(folder.Get(), false) == VE_OK) someRead = true;
  return someRead;
}

// A path is noted once, and the flag of its first load stays: loaded with true and later with
// false, it is reloaded with true.
void VLocalizationManager::_Record(const VFilePath& inPath, bool inAvoidLanguageChecking) {
  const bool known = std::any_of(fLoadedPaths.begin(), fLoadedPaths.end(), [&](const LoadedPath& inKnown) {
    return inKnown.fPath.GetPath().EqualToStringRaw(inPath.GetPath());
  });
  if (!known) fLoadedPaths.push_back(LoadedPath{inPath, inAvoidLanguageChecking});
}

VError VLocalizationManager::ScanAndLoadFolder(VFolder* inFolder, bool inAvoidLanguageChecking) {
  if (inFolder == nullptr) return vThrowError(VE_INVALID_PARAMETER);
  if (!inFolder->Exists()) return vThrowError(VE_FILE_NOT_FOUND);
  // A file that fails does not stop the others, and its error is not returned. Files are marked as
  // coming from a scan, so that only the folder is noted; noting both would load a file twice in
  // an update.
  for (const VRefPtr<VFile>& file : FilesByName(*inFolder)) _LoadFile(file.Get(), true, inAvoidLanguageChecking);
  _Record(inFolder->GetPath(), inAvoidLanguageChecking);
  return VE_OK;
}

VError VLocalizationManager::LoadFile(VFile* inFile, bool inAvoidLanguageChecking) {
  return _LoadFile(inFile, false, inAvoidLanguageChecking);
}

VError VLocalizationManager::_LoadFile(VFile* inFile, bool inFromFolderScan, bool inAvoidLanguageChecking) {
  if (inFile == nullptr) return vThrowError(VE_INVALID_PARAMETER);
  if (!inFile->Exists()) return vThrowError(VE_FILE_NOT_FOUND);
  const VFilePath& path = inFile->GetPathRef();
  if (!path.MatchExtension(VString("xlf"))) {
    if (path.MatchExtension(VString("strings"))) AnalyzeDotStringsFile(inFile);
    return VE_FILE_UNKNOWN_KIND;
  }
  if (VError error = AnalyzeXLIFFFile(inFile, inAvoidLanguageChecking); error != VE_OK) return error;
  if (!inFromFolderScan) _Record(path, inAvoidLanguageChecking);
  VTime modified;
  // DoesNeedAnUpdate compares against this time, and takes an xlf file without one in a noted
  // folder for new.
  if (inFile->GetTimeAttributes(&modified, nullptr, nullptr) == VE_OK) fFileStamps.insert_or_assign(path.GetPath(), modified);
  return VE_OK;
}

VError VLocalizationManager::AnalyzeXLIFFFile(VFile* inFile, bool inAvoidLanguageChecking) {
  if (inFile == nullptr) return vThrowError(VE_INVALID_PARAMETER);
  VString text;
  // UTF-8 whatever the file declares, line ends as they are.
  const VError error = inFile->GetContentAsString(text, VTC_UTF_8, eCRM_NONE);
  if (error == VE_OK) AnalyzeXLIFFText(text, inAvoidLanguageChecking);
  return error;
}

VError VLocalizationManager::AnalyzeDotStringsFile(VFile* inFile) {
  if (inFile == nullptr) return vThrowError(VE_INVALID_PARAMETER);
  if (!inFile->Exists()) return vThrowError(VE_FILE_NOT_FOUND);
  VFileStream stream(inFile);
  if (VError error = stream.OpenReading(); error != VE_OK) return error;
  const VError error = AnalyzeDotStringsStream(&stream);
  stream.CloseReading();
  return error;
}

// Stores the new times as it compares, so a change is reported by one call and not by the next.
// Returning at the first difference would leave the later ones to cause a second reload. A file
// that has vanished or whose time cannot be read loses its entry and counts as a change.
bool VLocalizationManager::DoesNeedAnUpdate() {
  bool changed = false;
  for (auto stamp = fFileStamps.begin(); stamp != fFileStamps.end();) {
    VFile file(VFilePath(stamp->first));
    VTime modified;
    if (!file.Exists() || file.GetTimeAttributes(&modified, nullptr, nullptr) != VE_OK) {
      stamp = fFileStamps.erase(stamp);
      changed = true;
      continue;
    }
    if (modified != stamp->second) {
      stamp->second = modified;
      changed = true;
    }
    ++stamp;
  }
  if (changed) return true;
  for (const LoadedPath& loaded : fLoadedPaths) {
    if (!loaded.fPath.IsFolder()) continue;
    VFolder folder(loaded.fPath);
    if (!folder.Exists()) continue;
    for (const VRefPtr<VFile>& file : FilesByName(folder))
      if (file->GetPathRef().MatchExtension(VString("xlf")) && fFileStamps.count(file->GetPathRef().GetPath()) == 0)
        return true;
  }
  return false;
}

bool VLocalizationManager::UpdateIfNeeded() {
  if (!DoesNeedAnUpdate()) return false;
  // The new texts go to fresh tables, swapped in whole.
  fStaging = std::make_unique<Tables>();
  // A copy, because the loads below call _Record, which may extend fLoadedPaths and so invalidate
  // an iterator into it.
  const std::vector<LoadedPath> loaded = fLoadedPaths;
  for (const LoadedPath& path : loaded) {
    if (!path.fPath.IsValid()) continue;
    if (path.fPath.IsFolder()) {
      VRefPtr<VFolder> folder = AdoptRef(new VFolder(path.fPath));
      if (folder->Exists()) ScanAndLoadFolder(folder.Get(), path.fAvoidLanguageChecking);
    } else {
      VRefPtr<VFile> file = AdoptRef(new VFile(path.fPath));
      if (file->Exists()) _LoadFile(file.Get(), false, path.fAvoidLanguageChecking);
    }
  }
  // Moving the staging copy out leaves fStaging null, which sends _Change back to fTables. The new
  // tables hold just what the noted paths yield, so a text analyzed straight from a string or
  // stream is gone after the swap.
  std::unique_ptr<Tables> fresh = std::move(fStaging);
  {
    StLocker<VCriticalSection> lock(&fCriticalSection);
    std::swap(fTables, *fresh);
  }
  // The old texts go outside the lock.
  fresh.reset();
  return true;
}

void VLocalizationManager::AnalyzeXLIFFText(const VString& inText, bool inAvoidLanguageChecking) {
  fXLIFFHandler->SetAvoidLanguageChecking(inAvoidLanguageChecking);
  fParser->Parse(inText, fXLIFFHandler.Get(), XML_ValidateNever);
  // Put back, so that a later use of the shared handler does not inherit this caller's choice.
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
    // Lines that do not form a pair are passed over and reading goes on; a key met again takes the
    // later value.
    if (!ParseDotStringsLine(line, key, value)) continue;
    _Change([&](Tables& ioTables) { ioTables.fKeyStrings.insert_or_assign(key, value); });
  }
  return error == VE_STREAM_EOF ? VE_OK : error;
}

// Given "OK" = "Valider"; the line loses its semicolon, splits at the equals sign, and each half
// loses outer white space and its quotation marks, which leaves OK and Valider. The results are
// written only on success, so a refused line leaves the caller's key and value as they were.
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
  // Tested again, since a pair of quotation marks with nothing between is empty only once they are
  // off.
  if (parts[0].IsEmpty() || parts[1].IsEmpty()) return false;
  outKey = parts[0];
  outValue = parts[1];
  return true;
}

bool VLocalizationManager::ClearLocalizations() {
  // Loaded paths and file times stay, so a later change to a noted file still brings the texts
  // back through UpdateIfNeeded.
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
  // The caller holds the lock, so the text is copied before the table can change. A missing key
  // leaves outString untouched.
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
  // Collects an unbroken run from index 1: indexes 1, 2 and 4 give two strings, as 4 is not the 3
  // expected next. The walk relies on the table being sorted by id and then by index.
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
  // Gaps between ids do not matter here: 1, 2 and 4 give three strings.
  for (const auto& [id, text] : group->second) outStrings.push_back(text);
  return !outStrings.empty();
}

const VValueBag* VLocalizationManager::RetainGroupBag(const VString& inGroupResname) {
  StLocker<VCriticalSection> lock(&fCriticalSection);
  auto found = fTables.fGroupBagsByResname.find(inGroupResname);
  if (found == fTables.fGroupBagsByResname.end()) return nullptr;
  // Retained while the lock is held; after it, a swap of the tables could release the last
  // reference. The caller gives this one back.
  found->second->Retain();
  return found->second.Get();
}

void VLocalizationManager::RetainGroupBagsByRestype(const VString& inRestype,
                                                    std::vector<VRefPtr<const VValueBag>>& outBags) {
  StLocker<VCriticalSection> lock(&fCriticalSection);
  auto [first, last] = fTables.fGroupBagsByRestype.equal_range(inRestype);
  // Added to what outBags already holds.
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
    // By name the first bag stays; by type all bags are collected. A bag without a name can be
    // found by type only.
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
  // Drops whatever a failed look-up may have left in result, so the default, or an empty string
  // for a null default, comes out alone.
  result.Clear();
  if (inDefault != nullptr) result.FromCString(inDefault);
  return result;
}

}  // namespace qorv
