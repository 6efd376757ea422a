/*
 * Implements a folder object: a path, an optional file system that limits what may be reached from
 * it, and a Mac part, fMac, that does the disk work. Disk calls go to fMac and most results come
 * back through _Throw, which turns a failure into a file error naming this folder. Related objects
 * are built from fPath and checked against the file system before they are handed out. Listing,
 * deleting and copying use iterators whose objects are released one by one. Copying a tree
 * alternates between CopyTo, which makes one target, and CopyContentsTo, which goes through its
 * entries.
 */
#include "files/VFolder.h"

#include <sys/stat.h>

#include <cerrno>

#include "files/VFile.h"
#include "files/VFileError.h"
#include "files/VFileSystem.h"
#include "files/VURL.h"
#include "files/mac/XMacFSObjectIterator.h"
#include "files/mac/XMacFile.h"
#include "platform/PlatformFiles.h"
#include "runtime/VTaskMgr.h"
#include "values/VValueBag.h"

namespace qorv {

namespace {

// Names of the attributes that the errors below add to their bags.
constexpr StPackedDictionaryKey kDestination = StaticKey("destination");
constexpr StPackedDictionaryKey kNewName = StaticKey("newname");

// The name with the style's separator at its end.
VString WithSeparator(const VString& inName, FilePathStyle inStyle) {
  // An empty name stays empty, so it does not turn into a lone separator. "docs" becomes "docs:"
  // in the native style and "docs/" otherwise; "docs/" in the POSIX style is left as it is.
  VString name(inName);
  const UniChar separator = inStyle == NativePathStyle ? ':' : '/';
  if (!name.IsEmpty() && name.GetUniChar(name.GetLength()) != separator) name.AppendUniChar(separator);
  return name;
}

// A folder object names a folder: a file path given to it names the folder
// of that name.
VFilePath FolderPathOf(const VFilePath& inPath) {
  // "disk:a:b" becomes "disk:a:b:"; a path that is not a file path comes back unchanged.
  if (!inPath.IsFile()) return inPath;
  VString text = inPath.GetPath();
  text.AppendUniChar(':');
  return VFilePath(text);
}

FileErrorParameters NewName(const VString& inName) {
  // The name is captured by value, so the returned function does not depend on the argument
  // staying alive.
  return [inName](VValueBag& ioBag) { ioBag.SetAttribute(kNewName, inName); };
}

}  // namespace

// ---------------------------------------------------------------- construction

VFolder::VFolder(const VFilePath& inPath, VFileSystem* inFileSystem)
    : fPath(FolderPathOf(inPath)), fFileSystem(inFileSystem) {
  // The file system is a plain pointer counted by hand: a constructor that keeps it retains it,
  // and the destructor releases it if it is not null.
  if (fFileSystem != nullptr) fFileSystem->Retain();
  // Called in the body, once path and file system are set, because fMac is handed the whole
  // object.
  fMac.Init(this);
}

VFolder::VFolder(const VFolder& inOther)
    : VObject(inOther),
      IFolder(),
      fMac(inOther.GetPosixPathBytes().empty() ? nullptr : inOther.GetPosixPathBytes().c_str()),
      fPath(inOther.fPath),
      fFileSystem(inOther.fFileSystem) {
  if (fFileSystem != nullptr) fFileSystem->Retain();
  fMac.Init(this);
}

VFolder::VFolder(const VString& inFullPath, FilePathStyle inStyle)
    : fPath(WithSeparator(inFullPath, inStyle), inStyle) {
  fMac.Init(this);
}

VFolder::VFolder(const VFolder& inParent, const VString& inName, FilePathStyle inStyle)
    : fFileSystem(inParent.fFileSystem) {
  // The file system was copied from the parent without being retained. It is retained once it has
  // authorized the new path; otherwise the pointer is set to null, so the destructor does not
  // release a reference that was not taken.
  fPath.FromRelativePath(inParent.fPath, WithSeparator(inName, inStyle), inStyle, fFileSystem != nullptr);
  if (fFileSystem != nullptr) {
    if (fFileSystem->IsAuthorized(fPath))
      fFileSystem->Retain();
    else
      fFileSystem = nullptr;
  }
  fMac.Init(this);
}

VFolder::VFolder(const char* inPosixPath, const VFilePath& inPath, VFileSystem* inFileSystem)
    : fMac(inPosixPath), fPath(FolderPathOf(inPath)), fFileSystem(inFileSystem) {
  if (fFileSystem != nullptr) fFileSystem->Retain();
  fMac.Init(this);
}

VFolder::~VFolder() {
  if (fFileSystem != nullptr) fFileSystem->Release();
}

VError VFolder::_Throw(VError inResult, VError inCode, const FileErrorParameters& inParameters) const {
  // inResult is what the Mac part answered, inCode the code of this class for the operation that
  // failed. VE_OK passes through as VE_OK, which RevealInFinder relies on.
  return ThrowFileError(fPath, inResult, inCode, inParameters);
}

// ---------------------------------------------------------------- paths

void VFolder::GetPlatformPath(VString& outPath, FilePathStyle inStyle) const {
  // The two styles have different sources: POSIX text comes from the Mac part, native text from
  // fPath. Another style gives an empty string.
  if (inStyle == PosixPathStyle)
    fMac.GetPosixPath(outPath);
  else if (inStyle == NativePathStyle)
    outPath = fPath.GetPath();
  else
    outPath.Clear();
}

VString VFolder::GetPathWithFileSystem() const { return _GetPathWithFileSystem(); }

VError VFolder::GetURL(VString& outURL, bool inEncoded) const {
  VURL(fPath).GetAbsoluteURL(outURL, inEncoded);
  return VE_OK;
}

VError VFolder::GetRelativeURL(const VFolder* inBase, VString& outURL, bool inEncoded) const {
  GetURL(outURL, inEncoded);
  // Without a base, or with one whose URL is not a prefix, outURL stays the full URL.
  if (inBase != nullptr) inBase->_RemoveURLOf(outURL, inEncoded);
  return VE_OK;
}

void VFolder::_RemoveURLOf(VString& ioURL, bool inEncoded) const {
  VString own;
  GetURL(own, inEncoded);
  // Both URLs must have been made with the same inEncoded, as the prefix is compared unit by unit.
  // If the base takes 20 units, units 1 to 20 go and the rest is relative; for the same folder
  // nothing is left.
  if (!own.IsEmpty() && ioURL.BeginsWithRawString(own)) ioURL.Remove(1, own.GetLength());
}

// ---------------------------------------------------------------- questions

bool VFolder::Exists() const { return fPath.IsFolder() && fMac.Exists(true); }

bool VFolder::IsEmpty() const {
  // A folder that does not exist counts as empty. Delete relies on this to let the Mac part report
  // the missing folder.
  if (!fMac.Exists(true)) return true;
  // One listing, files and folders alike.
  XMacFSObjectIterator entries(this, FI_WANT_FOLDERS | FI_WANT_FILES | FI_WANT_INVISIBLES);
  VFilePath path;
  std::string posix;
  // The first entry settles the answer, so a large folder is not listed whole. Invisible entries
  // count: a folder holding just one is not empty.
  return !entries.GetNextPath(path, posix);
}

// ---------------------------------------------------------------- attributes

VError VFolder::GetTimeAttributes(VTime* outModified, VTime* outCreated, VTime* outAccessed) const {
  return _Throw(fMac.GetTimeAttributes(outModified, outCreated, outAccessed), VE_FOLDER_CANNOT_GET_ATTRIBUTES);
}

VError VFolder::SetTimeAttributes(const VTime* inModified, const VTime* inCreated, const VTime* inAccessed) const {
  return _Throw(fMac.SetTimeAttributes(inModified, inCreated, inAccessed), VE_FILE_CANNOT_ACCESS_ATTRIBUTES);
}

VError VFolder::GetVolumeCapacity(int64_t* outTotal) const {
  return _Throw(fMac.GetVolumeCapacity(outTotal), VE_FOLDER_CANNOT_GET_ATTRIBUTES);
}

VError VFolder::GetVolumeFreeSpace(int64_t* outFree, bool inWithQuotas) const {
  return _Throw(fMac.GetVolumeFreeSpace(outFree, inWithQuotas), VE_FOLDER_CANNOT_GET_ATTRIBUTES);
}

VError VFolder::MAC_GetPermissions(uint16_t* outMode) const {
  return _Throw(fMac.GetPermissions(outMode), VE_FOLDER_CANNOT_GET_ATTRIBUTES);
}

VError VFolder::Mac_GetOwner(uint32_t& outUser, uint32_t& outGroup) const {
  return _Throw(fMac.GetOwner(outUser, outGroup), VE_FOLDER_CANNOT_GET_ATTRIBUTES);
}

VError VFolder::MAC_SetPermissions(uint16_t inMode) const {
  return _Throw(fMac.SetPermissions(inMode), VE_FOLDER_CANNOT_SET_ATTRIBUTES);
}

VError VFolder::MakeWritableByAll() const {
  return _Throw(fMac.MakeWritableByAll(), VE_FOLDER_CANNOT_SET_ATTRIBUTES);
}

// ---------------------------------------------------------------- related objects

VFolder* VFolder::RetainParentFolder(bool inCheckAccess) const {
  VFilePath parent;
  // A path without a parent gives null.
  if (!fPath.GetParent(parent)) return nullptr;
  // Three outcomes: a parent the file system authorizes keeps that file system; one outside it
  // comes back as a plain folder if inCheckAccess is false, or as null if it is true. At the root
  // of a file system the flag thus decides whether the caller can climb further.
  if (fFileSystem != nullptr && fFileSystem->IsAuthorized(parent)) return new VFolder(parent, fFileSystem);
  if (!inCheckAccess || fFileSystem == nullptr) return new VFolder(parent);
  return nullptr;
}

VFolder* VFolder::RetainRelativeFolder(const VString& inRelativePath, FilePathStyle inStyle,
                                       VFileSystem* inFileSystem) const {
  // The argument takes precedence over this folder's own file system, both for the check and for
  // the object returned.
  VFileSystem* fileSystem = inFileSystem != nullptr ? inFileSystem : fFileSystem;
  VFilePath path;
  path.FromRelativePath(fPath, WithSeparator(inRelativePath, inStyle), inStyle, fileSystem != nullptr);
  // Null stands for two cases here: the text does not form a folder path, or the path is not
  // authorized.
  if (!path.IsFolder() || (fileSystem != nullptr && !fileSystem->IsAuthorized(path))) return nullptr;
  return new VFolder(path, fileSystem);
}

VFile* VFolder::RetainRelativeFile(const VString& inRelativePath, FilePathStyle inStyle) const {
  // No separator is added, unlike for folders: a relative path ending in one names a folder and is
  // refused below.
  VFilePath path(fPath, inRelativePath, inStyle, fFileSystem != nullptr);
  if (!path.IsFile() || (fFileSystem != nullptr && !fFileSystem->IsAuthorized(path))) return nullptr;
  return new VFile(path, fFileSystem);
}

IFile* VFolder::_RetainRelativeIFile(const VString& inRelativePath, FilePathStyle inStyle) const {
  return RetainRelativeFile(inRelativePath, inStyle);
}

VFolder* VFolder::RetainSystemFolder(ESystemFolderKind inKind, bool inCreate) {
  VFolder* folder = nullptr;
  XMacFolder::RetainSystemFolder(inKind, inCreate, &folder);
  return folder;
}

VFolder* VFolder::CreateAndResolveAlias(const VFolder& inParent, const VString& inName) {
  VFolder* folder = inParent.RetainRelativeFolder(inName, NativePathStyle, nullptr);
  // A null folder passes through as VE_OK, and null is returned. A broken alias is deleted, and if
  // that succeeds the folder returned names a place where the alias no longer stands.
  if (ResolveAliasFolder(&folder, true) != VE_OK) {
    if (folder != nullptr) folder->Release();
    return nullptr;
  }
  return folder;
}

VError VFolder::ResolveAliasFolder(VFolder** ioFolder, bool inDeleteIfBroken) {
  if (ioFolder == nullptr || *ioFolder == nullptr) return VE_OK;
  VFolder* folder = *ioFolder;
  // An existing folder needs no resolving. The rest runs for a folder path with no folder behind
  // it, where an alias file of the same name may stand.
  if (!folder->fPath.IsFolder() || folder->fMac.Exists(false)) return VE_OK;
  VString text = folder->fPath.GetPath();
  // Drops the final separator to get the file of that name: "disk:a:b:" becomes "disk:a:b".
  text.Truncate(text.GetLength() - 1);
  VRefPtr<VFile> alias = AdoptRef(new VFile(text, NativePathStyle));
  // With no alias there, the folder is left as it was and the answer is VE_OK, so success does not
  // mean that the folder exists.
  if (!alias->IsAliasFile() || !alias->Exists()) return VE_OK;
  VFilePath target;
  VError error = alias->GetMacFile().ResolveAlias(target);
  if (error != VE_OK) {
    // The answer becomes that of the deletion, and *ioFolder keeps the old object.
    if (inDeleteIfBroken) return alias->Delete();
    return ThrowFileError(alias->GetPathRef(), error, VE_FILE_CANNOT_RESOLVE_ALIAS);
  }
  if (target.IsFolder()) {
    // The caller's reference to the old object is used up and replaced by one to the target.
    // Pointers to the old folder kept elsewhere without a reference must not be used afterwards.
    folder->Release();
    *ioFolder = new VFolder(target);
    return VE_OK;
  }
  // An alias that leads to something other than a folder is treated like a broken one.
  if (inDeleteIfBroken) return alias->Delete();
  return RaiseFileError(folder->fPath, VE_FILE_CANNOT_RESOLVE_ALIAS_TO_FOLDER);
}

// ---------------------------------------------------------------- listing

void VFolder::GetContents(std::vector<VRefPtr<VFile>>* outFiles, std::vector<VRefPtr<VFolder>>* outFolders) const {
  // The lists are appended to, not cleared, and a missing folder adds nothing.
  if (!Exists()) return;
  if (outFiles != nullptr) {
    // Next hands over a reference with each object; adopting it avoids counting it twice.
    XMacFileIterator files(this, FI_WANT_FILES);
    while (VFile* file = files.Next()) outFiles->push_back(AdoptRef(file));
  }
  if (outFolders != nullptr) {
    XMacFolderIterator folders(this, FI_WANT_FOLDERS);
    while (VFolder* folder = folders.Next()) outFolders->push_back(AdoptRef(folder));
  }
}

void VFolder::GetElements(std::vector<VRefPtr<IFile>>* outFiles, std::vector<VRefPtr<IFolder>>* outFolders) const {
  std::vector<VRefPtr<VFile>> files;
  std::vector<VRefPtr<VFolder>> folders;
  GetContents(outFiles != nullptr ? &files : nullptr, outFolders != nullptr ? &folders : nullptr);
  // If outFiles is null, files was not filled and the loop does not run, so the null is not
  // followed. The interface pointers take references of their own before the local lists release
  // theirs.
  for (const VRefPtr<VFile>& file : files) outFiles->push_back(VRefPtr<IFile>(file.Get()));
  for (const VRefPtr<VFolder>& folder : folders) outFolders->push_back(VRefPtr<IFolder>(folder.Get()));
}

void VFolder::Iterate(std::function<bool(IFileAttributeAccessor*)>&& inVisitor, uint32_t inOptions) const {
  // One set serves the whole walk, so a folder reached by two ways is recognised at any depth.
  std::set<std::pair<uint64_t, uint64_t>> visited;
  _Iterate(inVisitor, inOptions, &visited);
}

void VFolder::_Iterate(const std::function<bool(IFileAttributeAccessor*)>& inVisitor, uint32_t inOptions,
                       std::set<std::pair<uint64_t, uint64_t>>* ioVisited) const {
  struct stat status;
  // The status is read from disk here because its device and inode identify the folder, whatever
  // path led to it. If a/b/link leads back to a, the pair of a is already in the set and the walk
  // turns back.
  if (!fPath.IsFolder() || GetPosixPathBytes().empty() ||
      platform::GetEntryStatus(GetPosixPathBytes(), true, status) != 0 || !S_ISDIR(status.st_mode))
    return;
  // A folder met again (through a link, or a mount of one of its parents)
  // is not gone through twice.
  if (!ioVisited->emplace(status.st_dev, status.st_ino).second) return;
  if ((inOptions & FI_WANT_FILES) != 0) {
    XMacFileIterator files(this, inOptions);
    FileAttributeAccessor<XMacFSObjectIterator> accessor(&files);
    while (VFile* file = files.Next()) {
      // One accessor is pointed at each file in turn, and the file is released after the visit. A
      // visitor that wants to keep the file must retain it.
      accessor.SetDocument(static_cast<IFile*>(file));
      const bool goOn = inVisitor(&accessor);
      file->Release();
      // Ends the files of this folder; the subfolders below are still gone through.
      if (!goOn) break;
    }
  }
  // Subfolders are listed for two reasons, to visit them or to go down into them. With neither
  // asked for, the work is done.
  if ((inOptions & (FI_RECURSIVE | FI_WANT_FOLDERS)) == 0) return;
  XMacFolderIterator folders(this, (inOptions & FI_WANT_FILES) != 0 ? FI_WANT_FOLDERS : inOptions);
  FileAttributeAccessor<XMacFSObjectIterator> accessor(&folders);
  while (VFolder* folder = folders.Next()) {
    bool goOn = true;
    if ((inOptions & FI_WANT_FOLDERS) != 0) {
      accessor.SetDocument(static_cast<IFolder*>(folder));
      // A folder is visited before its contents, and a false answer also keeps the walk from going
      // into it.
      goOn = inVisitor(&accessor);
    }
    if (goOn && (inOptions & FI_RECURSIVE) != 0) folder->_Iterate(inVisitor, inOptions, ioVisited);
    folder->Release();
    if (!goOn) break;
  }
}

// ---------------------------------------------------------------- changes on disk

VError VFolder::Create() const {
  // An existing folder is success, so calling this twice does no harm.
  if (fMac.Exists(true)) return VE_OK;
  return _Throw(fMac.Create(), VE_FOLDER_CANNOT_CREATE);
}

VError VFolder::CreateRecursive(bool inMakeWritableByAll) const {
  // One walk makes every missing level; a folder another made meanwhile
  // (two runs given one new folder) is there as asked.
  return _Throw(fMac.CreateRecursive(inMakeWritableByAll), VE_FOLDER_CANNOT_CREATE);
}

VError VFolder::Delete(bool inDeleteContents) const {
  // IsEmpty counts invisible entries, so a folder that looks empty to the user may still need
  // inDeleteContents. A missing folder also takes this way and gets its error from the Mac part.
  if (IsEmpty()) return _Throw(fMac.Delete(), VE_FOLDER_CANNOT_DELETE);
  if (!inDeleteContents) return RaiseFileError(fPath, VE_FOLDER_NOT_EMPTY);
  return _Throw(fMac.DeleteTree(false), VE_FOLDER_CANNOT_DELETE);
}

VError VFolder::DeleteContents(bool inWithFolders) const {
  if (inWithFolders) {
    // Subfolder by subfolder, the other fibers running in between; then
    // what is left.
    XMacFolderIterator folders(this, FI_WANT_FOLDERS | FI_WANT_INVISIBLES | FI_ITERATE_DELETE);
    while (VFolder* folder = folders.Next()) {
      // Thrown by the subfolder, so that the error names it and not this folder.
      VError error = folder->_Throw(folder->fMac.DeleteTree(false), VE_FOLDER_CANNOT_DELETE);
      folder->Release();
      // Called after the release, so no reference to the subfolder is held while other fibers run.
      VTaskMgr::Yield();
      if (error != VE_OK) return error;
    }
    return _Throw(fMac.DeleteTree(true), VE_FOLDER_CANNOT_DELETE);
  }
  // Subfolders stay in this mode. The iterator is told that its entries are deleted while it lists
  // them.
  XMacFileIterator files(this, FI_WANT_FILES | FI_WANT_INVISIBLES | FI_ITERATE_DELETE);
  while (VFile* file = files.Next()) {
    VError error = file->Delete();
    file->Release();
    if (error != VE_OK) return error;
  }
  // The loop also ends when the listing fails, so the iterator's own error decides whether this
  // was a success.
  return files.GetError();
}

VError VFolder::DeleteForced() const { return _Throw(fMac.DeleteForced(), VE_FOLDER_CANNOT_DELETE); }

VError VFolder::MoveToTrash() const {
  return _Throw(fMac.MoveToTrash(), VE_FOLDER_CANNOT_TRASH);
}

VError VFolder::Rename(const VString& inNewName, VFolder** outFolder) const {
  // The wanted name goes into the error as well, since fPath shows just the old one.
  return _Throw(fMac.Rename(inNewName, outFolder), VE_FOLDER_CANNOT_RENAME, NewName(inNewName));
}

VError VFolder::Move(const VFolder& inDestination, VFolder** outFolder) const {
  // The null name asks for no new name; the overload below passes one. Both report a failure with
  // the same code as Rename.
  return _Throw(fMac.Move(inDestination, nullptr, outFolder), VE_FOLDER_CANNOT_RENAME);
}

VError VFolder::Move(const VFolder& inDestination, const VString& inNewName, VFolder** outFolder) const {
  return _Throw(fMac.Move(inDestination, &inNewName, outFolder), VE_FOLDER_CANNOT_RENAME);
}

VError VFolder::_RefuseCopyInto(const VFolder& inDestination) const {
  // Copying a folder into itself or below would add entries to the tree while it is being read: a
  // copy of a into a/b would meet b again inside the copy. VE_OK means that the copy may go on.
  if (!IsSameFolder(&inDestination) && !inDestination.fPath.IsChildOf(fPath)) return VE_OK;
  const VString destination = inDestination.fPath.GetPath();
  VFileError* error = new VFileError(fPath, VE_FOLDER_CANNOT_COPY_INTO_ITSELF);
  // The error already carries this folder's path; the destination is added so that both ends can
  // be shown.
  error->GetBag()->SetAttribute(kDestination, destination);
  _PushRetainedError(error);
  return VE_FOLDER_CANNOT_COPY_INTO_ITSELF;
}

VError VFolder::CopyTo(const VFolder& inDestination, VFolder** outFolder, uint32_t inOptions) const {
  VString name;
  GetName(name);
  return CopyTo(inDestination, name, outFolder, inOptions);
}

VError VFolder::CopyTo(const VFolder& inDestination, const VString& inName, VFolder** outFolder,
                       uint32_t inOptions) const {
  // Set before the first return, so a refused copy leaves null and not an old pointer.
  if (outFolder != nullptr) *outFolder = nullptr;
  if (VError error = _RefuseCopyInto(inDestination)) return error;
  VRefPtr<VFolder> target = AdoptRef(new VFolder(inDestination, inName, NativePathStyle));
  VError error;
  if ((inOptions & FCP_Overwrite) == 0)
    error = CopyContentsTo(*target, inOptions);
  else
    error = _Throw(fMac.CopyToNonExistingFolder(inDestination, inName, inOptions), VE_FOLDER_CANNOT_COPY_INTO_ITSELF);
  // Handed out whether or not the copy succeeded, so the caller has to release it after an error
  // too.
  if (outFolder != nullptr) *outFolder = target.Forget();
  return error;
}

VError VFolder::CopyContentsTo(const VFolder& inDestination, uint32_t inOptions) const {
  // The check for a copy into itself is made on an existing destination; a missing one is created
  // instead, one level deep.
  if (inDestination.Exists()) {
    if (VError error = _RefuseCopyInto(inDestination)) return error;
  } else if (VError error = inDestination.Create()) {
    return error;
  }
  const bool goOn = (inOptions & FCP_ContinueOnError) != 0;
  const uint32_t invisibles = (inOptions & FCP_SkipInvisibles) != 0 ? 0u : uint32_t{FI_WANT_INVISIBLES};
  VError first = VE_OK;
  // Keeps the first error and ignores later ones. With FCP_ContinueOnError, if one subfolder fails
  // with A and a file later with B, the remaining entries are still copied and A is returned.
  auto record = [&first](VError inError) {
    if (first == VE_OK) first = inError;
  };
  {
    // The enclosing block closes the folder listing before the file listing opens, so a deep copy
    // does not keep both.
    XMacFolderIterator folders(this, FI_WANT_FOLDERS | invisibles);
    while (VFolder* folder = folders.Next()) {
      VString name;
      folder->GetName(name);
      // Comes back to CopyContentsTo for the subfolder unless FCP_Overwrite is set; the options go
      // down unchanged.
      VError error = folder->CopyTo(inDestination, name, nullptr, inOptions);
      folder->Release();
      record(error);
      if (error != VE_OK && !goOn) return first;
    }
    // A listing cut short is a copy that is not whole.
    record(folders.GetError());
    // Without FCP_ContinueOnError a failed copy has already returned above, so what stops here is
    // an error of the listing itself.
    if (first != VE_OK && !goOn) return first;
  }
  XMacFileIterator files(this, FI_WANT_FILES | invisibles);
  while (VFile* file = files.Next()) {
    VError error = file->CopyTo(inDestination, nullptr, inOptions);
    file->Release();
    record(error);
    if (error != VE_OK && !goOn) return first;
  }
  // As for the folders, a file listing that failed part way makes the result an error even if each
  // file it gave was copied.
  record(files.GetError());
  return first;
}

bool VFolder::RevealInFinder(bool inRevealContents) const {
  if (inRevealContents) {
    XMacFileIterator files(this, FI_WANT_FILES | FI_RESOLVE_ALIASES);
    // The first file listed is shown, which opens this folder around it. If revealing it fails,
    // subfolders are not tried and the folder itself is revealed below.
    if (VRefPtr<VFile> file = AdoptRef(files.Next())) {
      if (file->RevealInFinder()) return true;
    } else {
      XMacFolderIterator folders(this, FI_WANT_FOLDERS | FI_RESOLVE_ALIASES);
      if (VRefPtr<VFolder> folder = AdoptRef(folders.Next())) {
        // False keeps the call from looking inside the subfolder in turn.
        if (folder->RevealInFinder(false)) return true;
      }
    }
  }
  // Reached when the contents were not asked for, when there were none, or when revealing an entry
  // failed. Failure here is also raised as an error, not just answered with false.
  return _Throw(fMac.RevealInFinder(), VE_FOLDER_CANNOT_REVEAL) == VE_OK;
}

}  // namespace qorv
