#pragma once
// The registry of uniform type identifiers: dotted names of kinds of data,
// each with its tags (file name extensions, Mac file types, MIME types), a
// description and the identifiers it conforms to. It is filled from the
// type declarations of property-list files and answers look-ups by tag and
// conformance questions about files, from its own declarations only. Each
// file it loads also registers its declarations as the application's file
// kinds (files/VFileKind.h), so that files conform to them too.
//
// The first declaration of an identifier wins. A parent named before it is
// declared stands as a temporary identifier until a declaration replaces
// it; walks up and down skip temporary ones. Links that would make an
// identifier conform to itself are not made, and every walk visits each
// identifier once, so that cyclic or tangled declarations end.
//
// No lock: the registry is made at start-up and used from one task at a
// time.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "files/VFilePath.h"
#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"
#include "xml_localization/VXMLParser.h"

QORV_API_BEGIN
namespace qorv {

class VFile;
class VLocalizationManager;
class VUTIManagerXMLHandler;

// The tag classes.
extern const VString kUTTagClassFilenameExtension;  // "public.filename-extension"
extern const VString kUTTagClassMIMEType;           // "public.mime-type"
extern const VString kUTTagClassOSType;             // "com.apple.ostype"

class VUTI : public VObject, public IRefCountable {
 public:
  // Identifiers compared without accents.
  struct Less {
    bool operator()(const VString& inA, const VString& inB) const { return inA.CompareToString(inB, false) < 0; }
  };
  // Each entry holds one reference to its object.
  using Map = std::map<VString, VUTI*, Less>;

  VUTI() = default;
  VUTI(const VUTI&) = delete;
  VUTI& operator=(const VUTI&) = delete;
  ~VUTI() override;

  const VString& GetIdentifier() const { return fIdentifier; }
  void SetIdentifier(const VString& inIdentifier) { fIdentifier = inIdentifier; }
  VString& _GetIdentifier() { return fIdentifier; }
  const VString& GetDescription() const { return fDescription; }
  void SetDescription(const VString& inDescription) { fDescription = inDescription; }
  VString& _GetDescription() { return fDescription; }
  const VString& GetReference() const { return fReference; }
  void SetReference(const VString& inReference) { fReference = inReference; }
  const VFilePath& GetImagePath() const { return fImagePath; }
  void SetImagePath(const VFilePath& inPath) { fImagePath = inPath; }

  std::vector<VString> GetExtensionsVector() const { return fExtensions; }
  void SetExtensionsVector(const std::vector<VString>& inTags) { fExtensions = inTags; }
  std::vector<VString> GetOSTypesVector() const { return fOSTypes; }
  void SetOSTypesVector(const std::vector<VString>& inTags) { fOSTypes = inTags; }
  std::vector<VString> GetMIMETypesVector() const { return fMIMETypes; }
  void SetMIMETypesVector(const std::vector<VString>& inTags) { fMIMETypes = inTags; }
  // Each appends the tag unless an equal one is listed.
  void AddExtension(const VString& inTag) { _AddTag(fExtensions, inTag); }
  void AddOSType(const VString& inTag) { _AddTag(fOSTypes, inTag); }
  void AddMIMEType(const VString& inTag) { _AddTag(fMIMETypes, inTag); }
  // Its own extensions, then those of its non-temporary ancestors.
  void GetAllExtensionsVector(std::vector<VString>& ioExtensions) const;

  // The object itself when it lists the tag, else the first of its
  // non-temporary ancestors (depth first, in map order) that does; a
  // reference for the caller, or null.
  VUTI* GetHighestParentThatConformsToExtension(const VString& inTag);
  VUTI* GetHighestParentThatConformsToOSType(const VString& inTag);
  VUTI* GetHighestParentThatConformsToMIMEType(const VString& inTag);
  bool ConformsToExtension(const VString& inTag);
  bool ConformsToOSType(const VString& inTag);
  bool ConformsToMIMEType(const VString& inTag);
  bool ConformsToIdentifier(const VString& inIdentifier) const;

  // Copies; the installing forms retain what they install.
  Map GetParentUTIsMap() const { return fParents; }
  void SetParentUTIsMap(const Map& inParents);
  Map GetChildrenUTIsMap() const { return fChildren; }
  void SetChildrenUTIsMap(const Map& inChildren);
  // Ignored for null, an empty identifier, or one already a key.
  void AddParentUTI(VUTI* inUTI) { _Add(fParents, inUTI); }
  void AddChildUTI(VUTI* inUTI) { _Add(fChildren, inUTI); }

  // Some non-temporary ancestor has the identifier of inUTI.
  bool IsParent(const VUTI* inUTI) const;
  // The same, temporary parents of the first level included.
  bool CouldBeAParent(const VUTI* inUTI) const;
  bool IsChild(const VUTI* inUTI) const;
  bool CouldBeAChild(const VUTI* inUTI) const;
  // A descendant of the object or of one of its non-temporary ancestors.
  bool IsChildOrChildOfAParent(const VUTI* inUTI) const;
  // Drops the parent and the child entries of that identifier when they
  // are temporary.
  void RemoveTemporaryUTI(const VString& inIdentifier);

  bool IsPublic() const { return fIdentifier.BeginsWith(VString("public"), false); }
  bool IsTemporary() const { return fTemporary; }
  void SetTemporary(bool inTemporary) { fTemporary = inTemporary; }
  bool IsDynamic() const { return fDynamic; }
  void SetDynamic(bool inDynamic) { fDynamic = inDynamic; }

  // Empties both maps, releasing their objects: breaks the cycles between
  // parents and children.
  void _Detach();

 private:
  enum class Tags { kExtension, kOSType, kMIMEType };
  // Visits the object, then its non-temporary ancestors depth first in map
  // order, each once, until inVisit answers true; answers whether it did.
  template <class F>
  bool _VisitUpwards(F&& inVisit) const;
  VUTI* _NearestWithTag(Tags inTags, const VString& inTag);
  bool _Lists(Tags inTags, const VString& inTag) const;
  bool _Finds(const Map VUTI::*inMap, const VUTI* inUTI, bool inFirstLevelTemporaries) const;
  static void _AddTag(std::vector<VString>& ioTags, const VString& inTag);
  static void _Add(Map& ioMap, VUTI* inUTI);
  static void _Replace(Map& ioMap, const Map& inEntries);

  bool fTemporary = false;
  VString fIdentifier;
  VString fDescription;
  VString fReference;
  VFilePath fImagePath;
  bool fDynamic = false;
  std::vector<VString> fOSTypes;
  std::vector<VString> fExtensions;
  std::vector<VString> fMIMETypes;
  Map fParents;
  Map fChildren;
};

class VUTIManager : public VObject, public IRefCountable {
 public:
  // The process's registry, made on first call.
  static VUTIManager* GetUTIManager();
  static bool Init() { return true; }
  static bool DeInit();
  static void Delete() { DeInit(); }

  // Lent: the registry does not keep it alive.
  void SetLocalizationManager(VLocalizationManager* inManager) { fLocalizationManager = inManager; }

  // Reads the declarations of a property-list file and links them; false
  // for a null or missing file.
  bool LoadXMLFile(VFile* inFile);
  // Reads without linking; always 0.
  int32_t AnalyzeXMLFile(const VFile* inFile);
  // The same over a document held as text.
  bool LoadXMLText(const VString& inText);
  int32_t AnalyzeXMLText(const VString& inText);

  // False for an object without identifier or whose identifier is taken.
  bool AddNewUTI(VUTI* inUTI);
  uint32_t GetUTIsCount() const { return static_cast<uint32_t>(fUTIs.size()); }
  static bool UTTypeEqual(const VString& inA, const VString& inB) { return inA.EqualToString(inB, false); }
  VUTI* RetainUTI(const VString& inIdentifier) const;

  // Every object conforming to the tag, retained, in registry order; null
  // for an empty class or tag, empty for an unknown class. The caller
  // deletes the vector and releases its objects.
  std::vector<VUTI*>* UTTypeCreateAllIdentifiersForTag(const VString& inTagClass, const VString& inTag,
                                                       const VString& inConformingToUTI);
  // The preferred object for the tag, retained, or null: among the nearest
  // conforming objects, public ones first, then registry order.
  VUTI* UTTypeCreatePreferredIdentifierForTag(const VString& inTagClass, const VString& inTag,
                                              const VString& inConformingToUTI);
  // Whether the file's type conforms to the identifier. A Mac file type
  // exists on Linux for no file: the extension decides.
  bool UTTypeConformsTo(VFile* inFile, const VString& inUTI);

  // Links temporary parents to their declarations, then registers every
  // declaration as a private file kind (its identifier, tags, localized
  // description and parents) when the process has a file-kind manager.
  void ProcessExtractedUTIs();

 private:
  VUTIManager();
  ~VUTIManager() override;

  VUTI* _NearestWithTag(VUTI* inUTI, const VString& inTagClass, const VString& inTag);

  static inline VUTIManager* fSingleton = nullptr;

  VUTI::Map fUTIs;
  // Declared before the parser: the library outlives it.
  StXMLLibraryUser fLibrary;
  std::unique_ptr<VXMLParser> fParser;
  VRefPtr<VUTIManagerXMLHandler> fHandler;
  VLocalizationManager* fLocalizationManager = nullptr;
};

}  // namespace qorv
QORV_API_END
