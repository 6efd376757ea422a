#include "json/VJSONPointerResolver.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "files/IFileSystemObject.h"
#include "files/VFilePath.h"
#include "files/VFileSystem.h"
#include "files/VFileSystemNamespace.h"
#include "files/VFolder.h"
#include "files/VURL.h"
#include "json/VJSONArray.h"
#include "json/VJSONImporter.h"
#include "json/VJSONObject.h"
#include "runtime/VErrorBase.h"
#include "runtime/VErrorContext.h"
#include "values/VValueBag.h"

namespace qorv {

const VString VJSONPointerResolver::sRefPropertyName("$ref");

namespace {

// References resolved in one run at the most.
constexpr uint32_t kMostResolutions = 20000;

}  // namespace

namespace {

// The real path of a file or folder, symbolic links followed; empty when
// it does not exist.
std::string RealPath(const IFileSystemObject* inObject) {
  VString path;
  inObject->GetPlatformPath(path, PosixPathStyle);
  char* real = realpath(to_string(path).c_str(), nullptr);
  if (real == nullptr) return std::string();
  std::string result(real);
  std::free(real);
  return result;
}

// The path lies inside the fence (a folder's real path), byte for byte.
bool IsInside(const std::string& inPath, const std::string& inFence) {
  if (inFence.empty() || inPath.size() <= inFence.size()) return false;
  if (inPath.compare(0, inFence.size(), inFence) != 0) return false;
  return inFence.back() == '/' || inPath[inFence.size()] == '/';
}

bool BeginsWithASCII(const VString& inText, const char* inPrefix) {
  const UniChar* units = inText.GetCPointer();
  int32_t i = 0;
  for (; inPrefix[i] != 0; ++i) {
    if (i >= inText.GetLength()) return false;
    UniChar unit = units[i];
    if (unit >= 'A' && unit <= 'Z') unit = static_cast<UniChar>(unit - 'A' + 'a');
    if (unit != static_cast<UniChar>(inPrefix[i])) return false;
  }
  return true;
}

}  // namespace

// ====================================================================== the cache

bool VJSONFileCache::Less::operator()(const VString& inFirst, const VString& inSecond) const {
  return inFirst.CompareToStringRaw(inSecond) < 0;
}

VJSONValue VJSONFileCache::GetValue(const VFilePath& inPath) const {
  VString key;
  inPath.GetPosixPath(key);
  const auto found = fDocuments.find(key);
  return found != fDocuments.end() ? found->second : VJSONValue();
}

void VJSONFileCache::SetValue(const VFilePath& inPath, const VJSONValue& inValue) {
  VString key;
  inPath.GetPosixPath(key);
  if (inValue.IsUndefined())
    fDocuments.erase(key);
  else
    fDocuments[key] = inValue;
}

// ====================================================================== lifetime

VJSONPointerResolver::VJSONPointerResolver(const VJSONValue& inDocument, IFolder* inBaseFolder,
                                           VFileSystemNamespace* inFileSystems, VJSONFileCache* inCache)
    : fDocument(inDocument), fBaseFolder(inBaseFolder), fFileSystems(inFileSystems), fCache(inCache) {
  if (fBaseFolder != nullptr) {
    fBaseFolder->Retain();
    fFence = RealPath(fBaseFolder);
  }
  if (fFileSystems != nullptr) fFileSystems->Retain();
  if (fCache != nullptr)
    fCache->Retain();
  else
    fCache = new VJSONFileCache;
}

VJSONPointerResolver::VJSONPointerResolver(const VJSONValue& inDocument, IFolder* inBaseFolder,
                                           const std::string& inFence, const VJSONPointerResolver& inParent)
    : fDocument(inDocument),
      fBaseFolder(inBaseFolder),
      fFileSystems(inParent.fFileSystems),
      fCache(inParent.fCache),
      fOrigin(inParent.fOrigin != nullptr ? inParent.fOrigin : const_cast<VJSONPointerResolver*>(&inParent)),
      fFence(inFence) {
  if (fBaseFolder != nullptr) fBaseFolder->Retain();
  if (fFileSystems != nullptr) fFileSystems->Retain();
  fCache->Retain();
  fOrigin->Retain();
}

VJSONPointerResolver::~VJSONPointerResolver() {
  ReleaseRefCountable(&fBaseFolder);
  ReleaseRefCountable(&fFileSystems);
  ReleaseRefCountable(&fCache);
  ReleaseRefCountable(&fErrors);
  ReleaseRefCountable(&fOrigin);
}

// ====================================================================== errors

void VJSONPointerResolver::_ThrowError(VError inError, const VString& inValue1, const VString& inKey1,
                                       const VString& inValue2, const VString& inKey2) {
  if (fOrigin != nullptr) {
    fOrigin->_ThrowError(inError, inValue1, inKey1, inValue2, inKey2);
    return;
  }
  VErrorBase described(inError);
  described.GetBag()->SetAttribute(StPackedDictionaryKey(VString("p1")), inValue1);
  described.GetBag()->SetAttribute(StPackedDictionaryKey(VString("p2")), inValue2);
  VString message;
  described.GetErrorDescription(message);
  const OsType component = ComponentOfVError(inError);
  const char componentText[5] = {static_cast<char>(component >> 24), static_cast<char>(component >> 16),
                                 static_cast<char>(component >> 8), static_cast<char>(component), 0};
  auto* error = new VJSONObject();
  error->SetProperty(VString("code"), VJSONValue(static_cast<double>(static_cast<int32_t>(NumberOfVError(inError)))));
  error->SetProperty(VString("component"), VJSONValue(VString(componentText)));
  error->SetProperty(VString("message"), VJSONValue(message.IsNull() ? VString("") : message));
  if (!inKey1.IsEmpty()) error->SetProperty(inKey1, VJSONValue(inValue1));
  if (!inKey2.IsEmpty()) error->SetProperty(inKey2, VJSONValue(inValue2));
  if (fErrors == nullptr) fErrors = new VJSONArray();
  VJSONValue value;
  value.AdoptObject(error);
  fErrors->Push(value);
}

void VJSONPointerResolver::_ThrowURIError(VError inError, const VString& inURI) {
  _ThrowError(inError, inURI, VString("pointerURI"), VString(), VString());
}

// ====================================================================== tokens

namespace {

// The text with every "~" + inCode replaced by inUnit.
VString ReplaceEscape(const UniChar* inUnits, size_t inCount, UniChar inCode, UniChar inUnit) {
  VString text;
  for (size_t i = 0; i < inCount; ++i) {
    const bool escape = inUnits[i] == '~' && i + 1 < inCount && inUnits[i + 1] == inCode;
    text.AppendUniChar(escape ? inUnit : inUnits[i]);
    if (escape) ++i;
  }
  return text;
}

}  // namespace

VString VJSONPointerResolver::DecodeToken(const UniChar* inUnits, size_t inCount) {
  // "~1" first, then "~0": "~01" is "~1", not "/".
  const VString slashes = ReplaceEscape(inUnits, inCount, '1', '/');
  return ReplaceEscape(slashes.GetCPointer(), static_cast<size_t>(slashes.GetLength()), '0', '~');
}

VError VJSONPointerResolver::ReadIndex(const VString& inToken, size_t* outIndex) {
  const UniChar* units = inToken.GetCPointer();
  const int32_t count = inToken.GetLength();
  if (count == 1 && units[0] == '-') return VE_JSON_POINTER_REFUSED;
  if (count == 0 || (count > 1 && units[0] == '0')) return VE_JSON_POINTER_MALFORMED;
  size_t index = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (units[i] < '0' || units[i] > '9') return VE_JSON_POINTER_MALFORMED;
    // Past any count an array can have: not found rather than wrapped.
    if (index > (SIZE_MAX - 9) / 10) return VE_JSON_POINTER_NOT_FOUND;
    index = index * 10 + static_cast<size_t>(units[i] - '0');
  }
  *outIndex = index;
  return VE_OK;
}

// ====================================================================== one value

bool VJSONPointerResolver::Resolve(Context& ioContext, VJSONValue& ioValue,
                                   VRefPtr<VJSONPointerResolver>* outSubResolver, bool* outInProgress,
                                   bool* outWalkInside) {
  if (outSubResolver != nullptr) outSubResolver->Set(this);
  if (outInProgress != nullptr) *outInProgress = false;
  VJSONObject* object = ioValue.GetObject();
  if (object == nullptr) {
    if (outWalkInside != nullptr) *outWalkInside = ioValue.IsArray();
    return false;
  }
  const bool inProgress =
      std::find(ioContext.fInProgress.begin(), ioContext.fInProgress.end(), object) != ioContext.fInProgress.end();
  if (outInProgress != nullptr) *outInProgress = inProgress;
  if (inProgress || ioContext.fVisited.count(object) != 0) {
    if (outWalkInside != nullptr) *outWalkInside = false;
    return false;
  }
  ioContext.fVisited.insert(object);
  const VJSONValue reference = object->GetProperty(sRefPropertyName);
  if (!reference.IsString()) {
    if (outWalkInside != nullptr) *outWalkInside = true;
    return false;
  }
  // References that lead through each other without end, or so many that
  // the run would not end in reasonable time: the rest stay as they are.
  if (ioContext.fInProgress.size() >= static_cast<size_t>(kJSONMaxNestingDepth) ||
      ++ioContext.fResolutions > kMostResolutions) {
    _ThrowURIError(VE_JSON_POINTER_IN_PROGRESS, reference.GetStringRef());
    if (outWalkInside != nullptr) *outWalkInside = false;
    return false;
  }
  ioContext.fInProgress.push_back(object);
  VJSONValue target, document;
  VRefPtr<IFolder> folder;
  std::string fence;
  const bool resolved = ResolvePointerURI(ioContext, reference.GetStringRef(), target, &document, &folder, &fence);
  const VJSONValue original = ioValue;
  if (!resolved)
    ioValue.SetUndefined();
  else if (ioContext.fMerge)
    PatchPointerValue(ioValue, target);
  else
    ioValue = target;
  ioContext.fInProgress.pop_back();
  if (ioValue.GetObject() != object) ioContext.fVisited.erase(object);
  if (outSubResolver != nullptr) {
    if (resolved)
      *outSubResolver = AdoptRef(new VJSONPointerResolver(document, folder.Get(), fence, *this));
    else
      *outSubResolver = nullptr;
  }
  if (outWalkInside != nullptr) *outWalkInside = true;
  return true;
}

void VJSONPointerResolver::PatchPointerValue(VJSONValue& ioReference, const VJSONValue& inTarget) {
  const VJSONObject* reference = ioReference.GetObject();
  const VJSONObject* target = inTarget.GetObject();
  if (target == nullptr || reference == nullptr || reference->GetCount() <= 1) {
    ioReference = inTarget;
    return;
  }
  auto* merged = new VJSONObject();
  // The target's own "$ref" is not taken: the merged object would be a
  // reference again, and resolve for ever.
  for (const VJSONObject::Property& property : target->GetInternalProperties()) {
    const VString name = property.GetName();
    if (!name.EqualToStringRaw(sRefPropertyName)) merged->SetProperty(name, property.GetValue());
  }
  for (const VJSONObject::Property& property : reference->GetInternalProperties()) {
    const VString name = property.GetName();
    if (!name.EqualToStringRaw(sRefPropertyName)) merged->SetProperty(name, property.GetValue());
  }
  ioReference.AdoptObject(merged);
}

// ====================================================================== pointer URIs

bool VJSONPointerResolver::ResolvePointerURI(Context& ioContext, const VString& inURI, VJSONValue& outResult,
                                             VJSONValue* outDocument, VRefPtr<IFolder>* outFolder,
                                             std::string* outFence) {
  VString documentPath, pointer;
  const int32_t hash = inURI.FindUniChar('#');
  if (hash > 0) {
    inURI.GetSubString(1, hash - 1, documentPath);
    inURI.GetSubString(hash + 1, inURI.GetLength() - hash, pointer);
  } else {
    documentPath = inURI;
  }
  VURL::Decode(documentPath);
  VURL::Decode(pointer);
  documentPath.TrimUniChar(' ');
  outResult.SetUndefined();
  if (outDocument != nullptr) outDocument->SetUndefined();
  if (BeginsWithASCII(documentPath, "http:") || BeginsWithASCII(documentPath, "https:") ||
      BeginsWithASCII(documentPath, "file:")) {
    _ThrowURIError(VE_JSON_POINTER_REFUSED, inURI);
    return false;
  }
  VJSONValue document;
  VRefPtr<IFolder> folder;
  std::string fence;
  if (!LoadDocument(ioContext, inURI, documentPath, document, &folder, &fence)) return false;
  const VString previous = ioContext.fCurrentPointerURI;
  ioContext.fCurrentPointerURI = inURI;
  const bool walked = ResolvePointerString(ioContext, document, pointer, outResult);
  ioContext.fCurrentPointerURI = previous;
  if (!walked) {
    outResult.SetUndefined();
    return false;
  }
  if (outDocument != nullptr) *outDocument = document;
  if (outFolder != nullptr) *outFolder = folder;
  if (outFence != nullptr) *outFence = fence;
  return true;
}

IFile* VJSONPointerResolver::_RetainFile(const VString& inDocumentPath, std::string* outFence) {
  if (inDocumentPath.IsEmpty()) return nullptr;
  const bool absolute = inDocumentPath.GetCPointer()[0] == '/';
  IFile* file = nullptr;
  if (fFileSystems != nullptr) {
    // "/name/path" in a named file system; relative paths from the folder.
    file = fFileSystems->RetainFile(inDocumentPath, fBaseFolder, VFileSystemNamespace::kSkipHidden |
                                                                      VFileSystemNamespace::kSearchParents, false);
  } else if (!absolute && fBaseFolder != nullptr) {
    file = fBaseFolder->_RetainRelativeIFile(inDocumentPath, PosixPathStyle);
  }
  if (file == nullptr) return nullptr;
  // The folder the file must stay in: its file system's root for a named
  // one, else the folder of the document that refers to it.
  std::string fence = fFence;
  if (absolute) {
    VFileSystem* fileSystem = file->GetFileSystem();
    fence.clear();
    if (fileSystem != nullptr) {
      const VFolder root(fileSystem->GetRoot());
      fence = RealPath(&root);
    }
  }
  // "..", or a link, leading out of it.
  if (!IsInside(RealPath(file), fence)) {
    file->Release();
    return nullptr;
  }
  *outFence = fence;
  return file;
}

bool VJSONPointerResolver::LoadDocument(Context& ioContext, const VString& inURI, const VString& inDocumentPath,
                                        VJSONValue& outDocument, VRefPtr<IFolder>* outFolder, std::string* outFence) {
  if (inDocumentPath.IsEmpty()) {
    outDocument = fDocument;
    if (outFolder != nullptr) outFolder->Set(fBaseFolder);
    *outFence = fFence;
    return true;
  }
  VRefPtr<IFile> file = AdoptRef(_RetainFile(inDocumentPath, outFence));
  if (file == nullptr) {
    _ThrowError(VE_JSON_REFERRED_FILE_NOT_FOUND, inURI, VString("pointerURI"), inDocumentPath, VString("referredPath"));
    return false;
  }
  VString nativePath;
  file->GetPlatformPath(nativePath, NativePathStyle);
  const std::string key = to_string(nativePath);
  if (ioContext.fLoadedFiles.emplace(key, file).second) ioContext.fLoadOrder.push_back(file);
  VJSONValue cached = fCache->GetValue(file->GetPath());
  if (!cached.IsUndefined()) {
    outDocument = cached;
    if (outFolder != nullptr) *outFolder = AdoptRef(file->RetainParentFolder(true));
    return true;
  }
  if (!file->Exists()) {
    _ThrowError(VE_JSON_REFERRED_FILE_NOT_FOUND, inURI, VString("pointerURI"), nativePath, VString("referredPath"));
    return false;
  }
  VJSONValue document;
  VError error;
  {
    StErrorContextInstaller silent(false, true);
    error = VJSONImporter::ParseFile(file.Get(), document, 0x83);
  }
  if (error != VE_OK) {
    _ThrowError(VE_JSON_REFERRED_FILE_MALFORMED, inURI, VString("pointerURI"), nativePath, VString("referredPath"));
    return false;
  }
  fCache->SetValue(file->GetPath(), document);
  outDocument = document;
  if (outFolder != nullptr) *outFolder = AdoptRef(file->RetainParentFolder(true));
  return true;
}

// ====================================================================== pointers

bool VJSONPointerResolver::ResolvePointerString(Context& ioContext, const VJSONValue& inDocument,
                                                const VString& inPointer, VJSONValue& outResult) {
  if (inPointer.IsEmpty()) {
    outResult = inDocument;
    return true;
  }
  const UniChar* units = inPointer.GetCPointer();
  const auto count = static_cast<size_t>(inPointer.GetLength());
  if (units[0] != '/') {
    _ThrowURIError(VE_JSON_POINTER_MALFORMED, ioContext.fCurrentPointerURI);
    return false;
  }
  VJSONValue current = inDocument;
  for (size_t at = 0; at < count;) {
    size_t end = at + 1;
    while (end < count && units[end] != '/') ++end;
    if (!ResolveOnePart(ioContext, current, DecodeToken(units + at + 1, end - at - 1))) return false;
    at = end;
  }
  outResult = current;
  return true;
}

bool VJSONPointerResolver::ResolveOnePart(Context& ioContext, VJSONValue& ioValue, const VString& inToken) {
  if (ioValue.IsObject()) {
    if (ioContext.fFollowReferences) {
      bool inProgress = false;
      Resolve(ioContext, ioValue, nullptr, &inProgress, nullptr);
      if (inProgress) {
        _ThrowURIError(VE_JSON_POINTER_IN_PROGRESS, ioContext.fCurrentPointerURI);
        return false;
      }
    }
  }
  if (const VJSONObject* object = ioValue.GetObject()) {
    ioValue = object->GetProperty(inToken);
    if (ioValue.IsUndefined()) {
      _ThrowURIError(VE_JSON_POINTER_NOT_FOUND, ioContext.fCurrentPointerURI);
      return false;
    }
    return true;
  }
  if (const VJSONArray* array = ioValue.GetArray()) {
    size_t index = 0;
    const VError error = ReadIndex(inToken, &index);
    if (error != VE_OK || !array->GetAt(index, ioValue) || ioValue.IsUndefined()) {
      _ThrowURIError(error != VE_OK ? error : VE_JSON_POINTER_NOT_FOUND, ioContext.fCurrentPointerURI);
      return false;
    }
    return true;
  }
  _ThrowURIError(VE_JSON_POINTER_NOT_CONTAINER, ioContext.fCurrentPointerURI);
  return false;
}

// ====================================================================== whole values

bool VJSONPointerResolver::_ResolveRecursively(Context& ioContext, VJSONValue& ioValue, int inDepth) {
  // Deeper than any text we read: left as it is.
  if (inDepth > kJSONMaxNestingDepth) return false;
  VRefPtr<VJSONPointerResolver> subResolver;
  bool walkInside = false;
  if (Resolve(ioContext, ioValue, &subResolver, nullptr, &walkInside)) {
    if (subResolver != nullptr) ioContext.fPending.emplace_back(subResolver, ioValue);
    return true;
  }
  if (!walkInside) return false;
  if (VJSONArray* array = ioValue.GetArray()) {
    if (!ioContext.fWalkedArrays.insert(array).second) return false;
    const size_t count = array->GetCount();
    for (size_t i = 0; i < count; ++i) {
      VJSONValue element = array->GetAt(i);
      if (_ResolveRecursively(ioContext, element, inDepth + 1)) array->SetAt(i, element);
    }
  } else if (VJSONObject* object = ioValue.GetObject()) {
    for (const VJSONObject::Property& property : object->GetInternalProperties()) {
      VJSONValue value = property.GetValue();
      // An unresolved reference held by a property stays in place.
      if (_ResolveRecursively(ioContext, value, inDepth + 1) && !value.IsUndefined())
        object->SetProperty(property.GetName(), value);
    }
  }
  return false;
}

void VJSONPointerResolver::_RunPending(Context& ioContext) {
  while (!ioContext.fPending.empty()) {
    std::vector<std::pair<VRefPtr<VJSONPointerResolver>, VJSONValue>> work;
    work.swap(ioContext.fPending);
    for (auto& [resolver, value] : work) resolver->_ResolveRecursively(ioContext, value, 0);
  }
}

void VJSONPointerResolver::ResolveRecursively(VJSONValue& ioValue, bool inMerge,
                                              std::vector<VRefPtr<IFile>>* outLoadedFiles) {
  StErrorContextInstaller silent(false, true);
  Context context(inMerge);
  _ResolveRecursively(context, ioValue, 0);
  _RunPending(context);
  if (outLoadedFiles != nullptr) {
    outLoadedFiles->reserve(outLoadedFiles->size() + context.fLoadOrder.size());
    for (const VRefPtr<IFile>& file : context.fLoadOrder) outLoadedFiles->push_back(file);
  }
}

bool VJSONPointerResolver::ResolveOnePointer(VJSONObject* inObject, bool inFollowReferences, VJSONValue& outResult) {
  StErrorContextInstaller silent(false, true);
  Context context(false);
  context.fFollowReferences = inFollowReferences;
  outResult.SetObject(inObject);
  return Resolve(context, outResult, nullptr, nullptr, nullptr);
}

}  // namespace qorv
