#pragma once
// The localized texts of one dialect for a bundle: loaded from its XLIFF
// files ("xlf") and strings files ("strings"), answered by key, by numeric
// pair, by group and for error codes. It is the system's ILocalizer.
//
// Which definition of a key wins: among XLIFF files the first stays unless
// a later file's target language is exactly the manager's; strings-file
// lines and group strings are last-wins.
//
// Files: the bundle's "Contents/Resources" folder is read first with
// language checking avoided, then its language folders for the dialect.
// Folders are read in name order. A file that cannot be read is reported
// as a failure. A reload reads every recorded folder and file again as it
// was read the first time.
//
// Threads: any task may look texts up while another loads or reloads. The
// tables are guarded by one lock, held only around the tables themselves
// and never while the manager calls out (parsing, files, errors), so that
// it is always the innermost lock a task takes and no two tasks can
// deadlock on it. A reload fills fresh tables and swaps them in: readers
// see the old texts or the new ones, never a half-filled table. Loading,
// reloading and DoesNeedAnUpdate are done by one task at a time.

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "files/VFilePath.h"
#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"
#include "runtime/VCriticalSection.h"
#include "runtime/VError.h"
#include "values/VTime.h"
#include "values/VValueBag.h"
#include "xml_localization/ILocalizer.h"
#include "xml_localization/VXMLParser.h"

QORV_API_BEGIN
namespace qorv {

class VFile;
class VFolder;
class VLocalizationXMLHandler;
class VStream;

// A numeric key: resource id and string index.
struct STRSharpCodes {
  int32_t fID = 0;
  uint32_t fIndex = 0;

  STRSharpCodes() = default;
  STRSharpCodes(int32_t inID, uint32_t inIndex) : fID(inID), fIndex(inIndex) {}
  bool operator<(const STRSharpCodes& inOther) const {
    return fID != inOther.fID ? fID < inOther.fID : fIndex < inOther.fIndex;
  }
};

class VLocalizationManager : public VObject, public IRefCountable, public ILocalizer {
 public:
  // One reference for the creator.
  explicit VLocalizationManager(DialectCode inDialect);
  VLocalizationManager(const VLocalizationManager&) = delete;
  VLocalizationManager& operator=(const VLocalizationManager&) = delete;
  ~VLocalizationManager() override;

  // ------------------------------------------------------------- loading
  // The bundle's "Contents/Resources": false for a missing bundle.
  bool LoadDefaultLocalizationFoldersForComponentOrPlugin(VFolder* inBundleFolder);
  // Every file of the resources folder, then those of the dialect's
  // language folders; true when a language folder was read.
  bool LoadDefaultLocalizationFolders(VFolder* inResourcesFolder);
  // Every "xlf" and "strings" file of the folder in name order.
  VError ScanAndLoadFolder(VFolder* inFolder, bool inAvoidLanguageChecking);
  // An XLIFF file, recorded and stamped; a strings file is read and
  // answers ('qorv', 613), as any file that is no XLIFF file.
  VError LoadFile(VFile* inFile, bool inAvoidLanguageChecking);
  // The read error, when the file cannot be read.
  VError AnalyzeXLIFFFile(VFile* inFile, bool inAvoidLanguageChecking);
  VError AnalyzeDotStringsFile(VFile* inFile);
  // An XLIFF file read changed or went, or a recorded folder holds a new
  // one; the stamps are brought up to date on the way.
  bool DoesNeedAnUpdate();
  // Reads everything again when DoesNeedAnUpdate; true when it did.
  bool UpdateIfNeeded();

  // Reads the units of an XLIFF document (parse errors go onto the task's
  // error stack; what was read before them stays).
  void AnalyzeXLIFFText(const VString& inText, bool inAvoidLanguageChecking);
  // Reads a strings file's lines from an open stream: the charset from a
  // byte order mark, else UTF-8 when the first four bytes are plain ASCII,
  // else UTF-16 big-endian. Each entry replaces an earlier one. The
  // stream's error when it fails before its end.
  VError AnalyzeDotStringsStream(VStream* ioStream);
  // One strings-file line: a quoted key, '=', a quoted value and ';'. False
  // for a line that holds no entry.
  static bool ParseDotStringsLine(const VString& inLine, VString& outKey, VString& outValue);

  // Empties the string and bag tables; what was loaded from where is kept.
  bool ClearLocalizations();

  // ------------------------------------------------------------ look-ups
  DialectCode GetLocalizationLanguage() const override { return fDialect; }
  bool LocalizeStringWithKey(const VString& inKey, VString& outString) override;
  // Strings-file keys are answered by LocalizeStringWithKey: always false.
  bool LocalizeStringWithDotStringsKey(const VString& inKey, VString& outString) override;
  bool LocalizeStringWithSTRSharpCodes(const STRSharpCodes& inCodes, VString& outString);
  // The texts of (id, 1), (id, 2)... up to the first missing index.
  bool LocalizeGroupOfStringsWithAStrSharpID(int32_t inID, std::vector<VString>& outStrings);
  // The group's texts in increasing unit id.
  bool GetOrderedStringsOfGroup(const VString& inGroupResname, std::vector<VString>& outStrings);
  const VValueBag* RetainGroupBag(const VString& inGroupResname) override;
  // Appends every bag of the resource type, retained, in insertion order.
  void RetainGroupBagsByRestype(const VString& inRestype, std::vector<VRefPtr<const VValueBag>>& outBags);

  // --------------------------------------------- insertions of the reader
  bool _InsertSTRSharpCodeAndString(const STRSharpCodes& inCodes, const VString& inString, bool inOverride);
  bool _InsertObjectURLAndString(const VString& inKey, const VString& inString, bool inOverride);
  bool _InsertDotStringsKeyAndString(const VString& inKey, const VString& inString, bool inOverride) {
    return _InsertObjectURLAndString(inKey, inString, inOverride);
  }
  // Always replaces.
  bool _InsertIDAndStringInAGroup(uint32_t inID, const VString& inString, const VString& inGroupResname,
                                  bool inOverride);
  bool _InsertGroupBag(const VString& inGroupResname, const VString& inRestype, const VValueBag* inBag);

 private:
  struct RawLess {
    bool operator()(const VString& inA, const VString& inB) const { return inA.CompareToStringRaw(inB) < 0; }
  };
  struct CollatedLess {
    bool operator()(const VString& inA, const VString& inB) const { return inA.CompareToString(inB, false) < 0; }
  };
  struct Tables {
    std::map<STRSharpCodes, VString> fSTRSharpStrings;
    std::unordered_map<VString, VString, hash_VString::hash, hash_VString::equal_to> fKeyStrings;
    std::map<VString, std::map<uint32_t, VString>, RawLess> fGroupStrings;
    std::map<VString, VRefPtr<const VValueBag>, CollatedLess> fGroupBagsByResname;
    std::multimap<VString, VRefPtr<const VValueBag>, RawLess> fGroupBagsByRestype;
  };

  // A folder read or a file loaded by itself, and how.
  struct LoadedPath {
    VFilePath fPath;
    bool fAvoidLanguageChecking;
  };

  VError _LoadFile(VFile* inFile, bool inFromFolderScan, bool inAvoidLanguageChecking);
  void _Record(const VFilePath& inPath, bool inAvoidLanguageChecking);

  // Runs inChange on the tables being filled: the fresh ones of a reload,
  // else the live ones under the lock.
  template <class F>
  void _Change(F&& inChange);

  const DialectCode fDialect;
  mutable VCriticalSection fCriticalSection;
  Tables fTables;
  // The tables a reload fills, touched only by the loading task.
  std::unique_ptr<Tables> fStaging;
  // Declared before the parser: the library outlives it.
  StXMLLibraryUser fLibrary;
  std::unique_ptr<VXMLParser> fParser;
  VRefPtr<VLocalizationXMLHandler> fXLIFFHandler;
  // Of the loading task.
  std::vector<LoadedPath> fLoadedPaths;
  std::map<VString, VTime, RawLess> fFileStamps;  // by native path
};

// The process localizer's text for the key; else the default (UTF-8) when
// one is given; else empty.
VString LocalizeString(const VString& inKey, const char* inDefault = nullptr);

}  // namespace qorv
QORV_API_END
