#pragma once
// VJSONPointerResolver: replaces the reference objects inside a JSON value,
// {"$ref": "<document>#<pointer>"}, by the values they name. The pointer
// walks "/"-separated tokens ("~1" stands for "/", "~0" for "~"); the
// document part, when there is one, names a JSON file relative to the base
// folder (or through the named file systems). Referred files are parsed
// once per file cache, and references inside them resolve relative to
// their own folder.
//
// What it refuses: "http:", "https:" and "file:" documents; absolute
// paths without a namespace; any file outside the base folder it was first
// given, by ".." steps or by symbolic links (the real paths are compared,
// byte for byte); pointers that run through a reference still being
// resolved (cycles), chains of references deeper than kJSONMaxNestingDepth
// and more than 20,000 references in one run. A failure never stops a
// run: the reference becomes undefined (an object's property stays as it
// was) and an error object is added to GetErrors(); nothing is pushed on
// the task's error stack.
//
// A resolver and its runs belong to one task; a cache shared by several
// tasks needs their own locking.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "files/IFileSystemObject.h"
#include "json/VJSONValue.h"
#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"

QORV_API_BEGIN
namespace qorv {

class VFileSystemNamespace;
class VJSONArray;
class VJSONObject;

// Documents parsed from files, by the file's POSIX path; shared by the
// resolvers of one run and by those given the same cache.
class VJSONFileCache : public VObject, public IRefCountable {
 public:
  // A copy of the document parsed from that file, or undefined.
  VJSONValue GetValue(const VFilePath& inPath) const;
  // An undefined value removes the entry.
  void SetValue(const VFilePath& inPath, const VJSONValue& inValue);

 private:
  struct Less {
    bool operator()(const VString& inFirst, const VString& inSecond) const;
  };
  std::map<VString, VJSONValue, Less> fDocuments;
};

class VJSONPointerResolver : public VObject, public IRefCountable {
 public:
  // The property of a reference object.
  static const VString sRefPropertyName;

  // The folder, namespace and cache are retained; each may be null (then a
  // new cache). With a namespace, "/name/path" names a file in that named
  // file system (never outside its root); relative paths are taken from
  // the base folder.
  VJSONPointerResolver(const VJSONValue& inDocument, IFolder* inBaseFolder, VFileSystemNamespace* inFileSystems,
                       VJSONFileCache* inCache);
  VJSONPointerResolver(const VJSONPointerResolver&) = delete;
  VJSONPointerResolver& operator=(const VJSONPointerResolver&) = delete;

  // Replaces every reference inside the value (a part of the resolver's
  // document) and inside what they bring in; with inMerge, the other
  // properties of a reference object are laid over a copy of its target.
  // The files loaded are appended to *outLoadedFiles when given.
  void ResolveRecursively(VJSONValue& ioValue, bool inMerge, std::vector<VRefPtr<IFile>>* outLoadedFiles = nullptr);
  // outResult becomes the object, or what it names when it is a reference
  // (true then); inFollowReferences lets the pointer's walk pass through
  // other references.
  bool ResolveOnePointer(VJSONObject* inObject, bool inFollowReferences, VJSONValue& outResult);

  // The error objects of the failures so far ({"code", "component",
  // "message", "pointerURI"[, "referredPath"]}), or null when none.
  VJSONArray* GetErrors() const { return fErrors; }

  // A pointer token with its escapes replaced ("~1" first, then "~0").
  static VString DecodeToken(const UniChar* inUnits, size_t inCount);
  // An array token: decimal digits without a leading zero ("0" alone is
  // one). 0 with the index, or ('qorv', 907), or ('qorv', 909) for "-".
  static VError ReadIndex(const VString& inToken, size_t* outIndex);

 protected:
  ~VJSONPointerResolver() override;

 private:
  struct Context {
    std::set<const VJSONObject*> fVisited;
    // Arrays walked in this run: one that holds itself twice would
    // otherwise be walked twice as often at each level.
    std::set<const VJSONArray*> fWalkedArrays;
    std::vector<const VJSONObject*> fInProgress;
    std::vector<std::pair<VRefPtr<VJSONPointerResolver>, VJSONValue>> fPending;
    std::unordered_map<std::string, VRefPtr<IFile>> fLoadedFiles;
    std::vector<VRefPtr<IFile>> fLoadOrder;
    bool fMerge;
    bool fFollowReferences = true;
    uint32_t fResolutions = 0;
    VString fCurrentPointerURI;
    explicit Context(bool inMerge) : fMerge(inMerge) {}
  };

  // A resolver for a referred document, whose files must lie under inFence.
  VJSONPointerResolver(const VJSONValue& inDocument, IFolder* inBaseFolder, const std::string& inFence,
                       const VJSONPointerResolver& inParent);

  bool Resolve(Context& ioContext, VJSONValue& ioValue, VRefPtr<VJSONPointerResolver>* outSubResolver,
               bool* outInProgress, bool* outWalkInside);
  // The target's document and folder, and the real path of the folder or
  // file system root its files must stay in, are handed out when asked for.
  bool ResolvePointerURI(Context& ioContext, const VString& inURI, VJSONValue& outResult, VJSONValue* outDocument,
                         VRefPtr<IFolder>* outFolder, std::string* outFence = nullptr);
  bool LoadDocument(Context& ioContext, const VString& inURI, const VString& inDocumentPath, VJSONValue& outDocument,
                    VRefPtr<IFolder>* outFolder, std::string* outFence);
  bool ResolvePointerString(Context& ioContext, const VJSONValue& inDocument, const VString& inPointer,
                            VJSONValue& outResult);
  bool ResolveOnePart(Context& ioContext, VJSONValue& ioValue, const VString& inToken);
  void PatchPointerValue(VJSONValue& ioReference, const VJSONValue& inTarget);
  // True when the value was replaced (*ioValue holds the replacement).
  bool _ResolveRecursively(Context& ioContext, VJSONValue& ioValue, int inDepth);
  void _RunPending(Context& ioContext);
  // The file the document path names, or null when there is none or it
  // lies outside its fence (given back in *outFence).
  IFile* _RetainFile(const VString& inDocumentPath, std::string* outFence);

  void _ThrowError(VError inError, const VString& inValue1, const VString& inKey1, const VString& inValue2,
                   const VString& inKey2);
  void _ThrowURIError(VError inError, const VString& inURI);

  VJSONValue fDocument;
  IFolder* fBaseFolder = nullptr;
  VFileSystemNamespace* fFileSystems = nullptr;
  VJSONFileCache* fCache = nullptr;
  VJSONArray* fErrors = nullptr;
  // The resolver whose run made this one for a referred document: its
  // error list gets this one's errors.
  VJSONPointerResolver* fOrigin = nullptr;
  // The real path of the folder (or file system root) the document came
  // from: relative paths stay inside it.
  std::string fFence;
};

}  // namespace qorv
QORV_API_END
