/*
 * Keeps a map of reference-counted file systems by name and turns path texts into file and folder
 * objects through it. Registration fills the map, singly or from JSON definitions, and
 * RetainFileSystem reads it, climbing to parent namespaces when asked. ParsePathWithFileSystem
 * builds on that look-up to split a path, and RetainFile and RetainFolder then resolve the
 * remainder below the root folder of the file system found. Results are references the caller must
 * release, while temporary ones are adopted so that early returns release them. A definition that
 * names a parent needs that parent registered before it.
 */
#include "files/VFileSystemNamespace.h"

#include "files/IFileSystemObject.h"
#include "files/VFile.h"
#include "files/VFileError.h"
#include "files/VFolder.h"
#include "json/VJSONArray.h"
#include "json/VJSONImporter.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "values/VValueBag.h"

namespace qorv {

namespace {

// A property read as a string; anything else is an empty string.
VString StringProperty(const VJSONObject& inObject, const char* inName) {
  VString text;
  VJSONValue value = inObject.GetProperty(VString(inName));
  if (value.IsString()) value.GetString(text);
  return text;
}

}  // namespace

VFileSystemNamespace::VFileSystemNamespace(VFileSystemNamespace* inParent) : fParent(inParent) {
  if (fParent != nullptr) fParent->Retain();
}

VFileSystemNamespace::~VFileSystemNamespace() {
  // The map's references go before the parent's, while the whole chain of namespaces still exists.
  fFileSystems.clear();
  if (fParent != nullptr) fParent->Release();
}

void VFileSystemNamespace::RegisterFileSystem(VFileSystem* inFileSystem) {
  if (inFileSystem == nullptr) return;
  StLocker<VCriticalSection> lock(&fLock);
  // The map takes a reference of its own, so the caller keeps and must still release the one it
  // came with. An entry already under the name is released by the assignment.
  fFileSystems[inFileSystem->GetName()] = VRefPtr<VFileSystem>(inFileSystem);
}

VError VFileSystemNamespace::RegisterFileSystem(const VString& inName, IFolder* inRoot, uint32_t inFlags) {
  VError error = VE_OK;
  // Create's reference is adopted and dropped on return, after the map has taken its own. If no
  // file system was made, the other overload ignores the null and the failure reaches the caller
  // through the returned code.
  VRefPtr<VFileSystem> fileSystem = AdoptRef(VFileSystem::Create(inName, inRoot, inFlags, 0, 0, &error));
  RegisterFileSystem(fileSystem.Get());
  return error;
}

void VFileSystemNamespace::UnregisterFileSystem(const VString& inName) {
  // Declared before the lock and therefore destroyed after it, so a file system whose last
  // reference this is runs its destructor outside fLock.
  VRefPtr<VFileSystem> removed;
  StLocker<VCriticalSection> lock(&fLock);
  auto found = fFileSystems.find(inName);
  if (found == fFileSystems.end()) return;
  // Released once the lock is given back.
  removed = std::move(found->second);
  fFileSystems.erase(found);
}

VFileSystem* VFileSystemNamespace::RetainFileSystem(const VString& inName, uint32_t inOptions) {
  // One namespace a round, starting here. Without kSearchParents the loop ends after the first
  // round.
  for (VFileSystemNamespace* space = this; space != nullptr; space = space->fParent) {
    VRefPtr<VFileSystem> found;
    {
      // The reference is copied under the lock, so an UnregisterFileSystem on another task cannot
      // free the file system between the look-up and its use. The block gives the lock back before
      // the next namespace is tried.
      StLocker<VCriticalSection> lock(&space->fLock);
      auto entry = space->fFileSystems.find(inName);
      if (entry != space->fFileSystems.end()) found = entry->second;
    }
    if (found) {
      // A hidden entry masks its name: the answer is null even if a parent has a visible file
      // system of that name.
      if ((inOptions & kSkipHidden) != 0 && (found->GetFlags() & VFileSystem::kHidden) != 0) return nullptr;
      return found.Forget();
    }
    if ((inOptions & kSearchParents) == 0) break;
  }
  return nullptr;
}

IFolder* VFileSystemNamespace::RetainFileSystemRootFolder(const VString& inName, uint32_t inOptions) {
  VRefPtr<VFileSystem> fileSystem = AdoptRef(RetainFileSystem(inName, inOptions));
  return fileSystem ? fileSystem->RetainRootFolder() : nullptr;
}

VError VFileSystemNamespace::RetainMapOfFileSystems(VFileSystemMap& ioMap, uint32_t inOptions) {
  // Parents go first because the assignment below overwrites: if parent and child both hold
  // "data", the child's entry is written last and stays. This namespace's lock is taken after the
  // climb, so it is not held during it.
  if ((inOptions & kSearchParents) != 0 && fParent != nullptr) fParent->RetainMapOfFileSystems(ioMap, inOptions);
  StLocker<VCriticalSection> lock(&fLock);
  for (const auto& [name, fileSystem] : fFileSystems) {
    if ((inOptions & kSkipHidden) != 0 && (fileSystem->GetFlags() & VFileSystem::kHidden) != 0) continue;
    ioMap[name] = fileSystem;
  }
  return VE_OK;
}

bool VFileSystemNamespace::ParsePathWithFileSystem(const VString& inPath, VRefPtr<VFileSystem>& outFileSystem,
                                                   VString& outRelativePath, uint32_t inOptions) {
  if (inPath.IsEmpty() || inPath.IsNull() || inPath.GetUniChar(1) != '/') return false;
  const UniChar* units = inPath.GetCPointer();
  const int length = inPath.GetLength();
  // GetUniChar counts from 1, the raw units from 0. For "/data/a/b.txt" (13 units) the scan stops
  // at slash = 5: the name is the 4 units from index 1, the relative path the 13 - 5 - 1 = 7 units
  // from index 6, "a/b.txt".
  int slash = 1;
  while (slash < length && units[slash] != '/') ++slash;
  // A name without a second slash, such as "/data", is refused; RetainFolder appends the slash
  // before it calls here.
  if (slash >= length) return false;
  VString name;
  name.FromUniString(units + 1, slash - 1);
  VRefPtr<VFileSystem> fileSystem = AdoptRef(RetainFileSystem(name, inOptions));
  if (!fileSystem) return false;
  VString relative;
  relative.FromUniString(units + slash + 1, length - slash - 1);
  const VFilePath root = fileSystem->GetRoot();
  const VFilePath joined(root, relative, PosixPathStyle, false);
  // A ".." that climbs out of the root is no path inside it.
  VString inside;
  if (!joined.IsSameOrChildOf(root) || !joined.GetRelativePosixPath(root, inside)) return false;
  // The outputs are written after the last check, which is what leaves them untouched on false.
  outFileSystem = std::move(fileSystem);
  outRelativePath = inside;
  return true;
}

IFile* VFileSystemNamespace::RetainFile(const VString& inPath, IFolder* inRelativeTo, uint32_t inOptions,
                                        bool inAllowAbsolute) {
  if (inPath.IsEmpty() || inPath.IsNull()) return nullptr;
  if (inPath.GetUniChar(1) == '/') {
    VRefPtr<VFileSystem> fileSystem;
    VString relative;
    // An empty remainder or one ending in a slash names a folder, so it yields no file from the
    // file system.
    if (ParsePathWithFileSystem(inPath, fileSystem, relative, inOptions) && !relative.IsEmpty() &&
        relative.GetUniChar(relative.GetLength()) != '/') {
      VRefPtr<IFolder> root = AdoptRef(fileSystem->RetainRootFolder());
      return root ? root->_RetainRelativeIFile(relative, PosixPathStyle) : nullptr;
    }
    if (inRelativeTo == nullptr && inAllowAbsolute) {
      VFilePath path(inPath, PosixPathStyle);
      if (path.IsFile()) return new VFile(path);
    }
    return nullptr;
  }
  if (inRelativeTo != nullptr) return inRelativeTo->_RetainRelativeIFile(inPath, PosixPathStyle);
  if (inAllowAbsolute) {
    VFilePath path(inPath, PosixPathStyle);
    if (path.IsFile()) return new VFile(path);
  }
  return nullptr;
}

IFolder* VFileSystemNamespace::RetainFolder(const VString& inPath, IFolder* inRelativeTo, uint32_t inOptions,
                                            bool inAllowAbsolute) {
  if (inPath.IsEmpty() || inPath.IsNull()) return nullptr;
  if (inPath.GetUniChar(1) == '/') {
    VString path(inPath);
    // With the slash added, "/data" parses like "/data/": the relative path is empty and the
    // answer is the root folder itself.
    if (path.GetUniChar(path.GetLength()) != '/') path.AppendUniChar('/');
    VRefPtr<VFileSystem> fileSystem;
    VString relative;
    if (ParsePathWithFileSystem(path, fileSystem, relative, inOptions)) {
      VRefPtr<IFolder> root = AdoptRef(fileSystem->RetainRootFolder());
      return root ? root->RetainRelativeFolder(relative, PosixPathStyle, nullptr) : nullptr;
    }
    if (inRelativeTo == nullptr && inAllowAbsolute) {
      VFilePath full(inPath, PosixPathStyle);
      if (full.IsFolder()) return new VFolder(full);
    }
    return nullptr;
  }
  if (inRelativeTo != nullptr) return inRelativeTo->RetainRelativeFolder(inPath, PosixPathStyle, nullptr);
  if (inAllowAbsolute) {
    VFilePath full(inPath, PosixPathStyle);
    if (full.IsFolder()) return new VFolder(full);
  }
  return nullptr;
}

IFile* VFileSystemNamespace::RetainFile(VFileSystemNamespace* inNamespace, const VString& inPath,
                                        IFolder* inRelativeTo, uint32_t inOptions, bool inAllowAbsolute) {
  // A given namespace decides everything. Without one there are no names to look up, so the path
  // is taken inside inRelativeTo, or by itself when that is null too.
  if (inNamespace != nullptr) return inNamespace->RetainFile(inPath, inRelativeTo, inOptions, inAllowAbsolute);
  if (inPath.IsEmpty() || inPath.IsNull()) return nullptr;
  if (inRelativeTo != nullptr) return inRelativeTo->_RetainRelativeIFile(inPath, PosixPathStyle);
  VFilePath path(inPath, PosixPathStyle);
  return path.IsFile() ? new VFile(path) : nullptr;
}

IFolder* VFileSystemNamespace::RetainFolder(VFileSystemNamespace* inNamespace, const VString& inPath,
                                            IFolder* inRelativeTo, uint32_t inOptions, bool inAllowAbsolute) {
  if (inNamespace != nullptr) return inNamespace->RetainFolder(inPath, inRelativeTo, inOptions, inAllowAbsolute);
  if (inPath.IsEmpty() || inPath.IsNull()) return nullptr;
  if (inRelativeTo != nullptr) return inRelativeTo->RetainRelativeFolder(inPath, PosixPathStyle, nullptr);
  VFilePath path(inPath, PosixPathStyle);
  return path.IsFolder() ? new VFolder(path) : nullptr;
}

VError VFileSystemNamespace::LoadFromDefinitionFile(VFile* inFile) {
  if (inFile == nullptr) {
    _ThrowError(VE_UNKNOWN_ERROR);
    return VE_UNKNOWN_ERROR;
  }
  VJSONValue value;
  // Strict: a definition file is read as written, or not at all.
  const VError error = VJSONImporter::ParseFile(inFile, value, 3);
  if (error != VE_OK) {
    // Ownership of the new error goes to _PushRetainedError, so it is not released here.
    VErrorBase* failure = new VErrorBase(VE_FS_BAD_DEFINITION_FILE);
    failure->GetBag()->SetAttribute(StaticKey("path"), inFile->GetPathRef().GetPath());
    _PushRetainedError(failure);
    return error;
  }
  if (value.IsArray()) LoadFromJSONArray(value.GetArray());
  return VE_OK;
}

VError VFileSystemNamespace::LoadFromJSONArray(const VJSONArray* inArray) {
  if (inArray == nullptr) return VE_OK;
  // Held over the whole array, so other tasks do not see it half registered. The look-up and
  // registration below lock fLock again on the same task, which needs the lock to be recursive.
  StLocker<VCriticalSection> lock(&fLock);
  for (size_t i = 0; i < inArray->GetCount(); ++i) {
    VJSONValue element = inArray->GetAt(i);
    const VJSONObject* object = element.GetObject();
    if (object == nullptr) continue;
    const VString name = StringProperty(*object, "name");
    VString path = StringProperty(*object, "path");
    const VString parent = StringProperty(*object, "parent");
    const VJSONValue writable = object->GetProperty(VString("writable"));
    // The property must be a JSON boolean: the string "true" leaves the file system read-only.
    const bool isWritable = writable.IsBool() && writable.GetBool();
    if (!path.IsEmpty()) {
      const UniChar last = path.GetUniChar(path.GetLength());
      if (last != '/' && last != '\\') path.AppendUniChar('/');
    }
    VRefPtr<IFolder> root;
    if (!parent.IsEmpty()) {
      // Entries of this array registered in earlier rounds are found too, so "logs" with parent
      // "data" works when "data" comes first. Hidden parents count, as kSkipHidden is not passed.
      VRefPtr<VFileSystem> parentSystem = AdoptRef(RetainFileSystem(parent, kSearchParents));
      if (!parentSystem) continue;
      VRefPtr<IFolder> parentRoot = AdoptRef(parentSystem->RetainRootFolder());
      if (parentRoot) root = AdoptRef(parentRoot->RetainRelativeFolder(path, PosixPathStyle, nullptr));
      if (!root) continue;
    } else {
      root = AdoptRef<IFolder>(new VFolder(path, PosixPathStyle));
    }
    // The result is not looked at: a refused name does not keep the later elements from being
    // registered.
    RegisterFileSystem(name, root.Get(), isWritable ? uint32_t{VFileSystem::kWritable} : 0u);
  }
  return VE_OK;
}

}  // namespace qorv
