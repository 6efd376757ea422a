/*
 * Turns operations on one path into calls on the platform half, fMac, and passes the results
 * through _Throw, which raises a failure under the code of the operation with its parameters.
 * Copies and moves also decide which file system goes along to the new place, since a VFile holds
 * a reference on its own. The content methods are built from Open and a VFileDesc that lives for
 * the length of the call. The volume space cache is the one field that changes after construction,
 * and tasks sharing the file hand it over by atomic exchange.
 */
#include "files/VFile.h"

#include <cerrno>

#include "files/VFileDesc.h"
#include "files/VFileKind.h"
#include "files/VFileSystem.h"
#include "files/VFolder.h"
#include "files/VURL.h"
#include "memory_strings/VMemoryBuffer.h"
#include "runtime/VErrorContext.h"
#include "runtime/VSystem.h"
#include "values/VLong.h"
#include "values/VUUID.h"
#include "values/VValueBag.h"

namespace qorv {

namespace {

// Keys of the parameters that go with a raised file error. Code that looks into the error's bag
// finds the values under these names, so changing one changes what such a reader sees.
constexpr StPackedDictionaryKey kAccess = StaticKey("access");
constexpr StPackedDictionaryKey kOptions = StaticKey("options");
constexpr StPackedDictionaryKey kDestination = StaticKey("destination");
constexpr StPackedDictionaryKey kNewName = StaticKey("newname");

// The closure holds the options by value because it is run after this function has returned. The
// cast keeps the bits but not the sign: options of 0x80000000 are stored as -2147483648.
FileErrorParameters Options(uint32_t inOptions) {
  return [inOptions](VValueBag& ioBag) { ioBag.SetAttribute(kOptions, VLong(static_cast<int32_t>(inOptions))); };
}

// The destination is captured as its own text rather than by reference, so the closure does not
// depend on the path object it was built from.
FileErrorParameters DestinationAndOptions(const VFilePath& inDestination, uint32_t inOptions) {
  VString destination = inDestination.GetPath();
  return [destination, inOptions](VValueBag& ioBag) {
    ioBag.SetAttribute(kDestination, destination);
    ioBag.SetAttribute(kOptions, VLong(static_cast<int32_t>(inOptions)));
  };
}

}  // namespace

// One cached answer of GetVolumeFreeSpace. The entry is built with a braced list in the order of
// these fields, so reordering them means changing that line too.
struct VFile::VolumeInfo {
  // The reading of VSystem::GetCurrentTime taken just before the volume was asked, compared with
  // the caller's inMaxAgeMs.
  uint32_t fTime;
  // Part of the cache key: figures with and without quotas may differ, so an entry answers a
  // request of the same kind.
  bool fWithQuotas;
  int64_t fFree;
  int64_t fTotal;
};

// ---------------------------------------------------------------- construction

VFile::VFile(const VFile& inOther) : VObject(inOther), IFile(), fPath(inOther.fPath), fFileSystem(inOther.fFileSystem) {
  // The copy takes its own reference on the file system, balanced in the destructor. The volume
  // cache is not carried over, and fMac is initialized for this object rather than copied from
  // inOther.
  if (fFileSystem != nullptr) fFileSystem->Retain();
  fMac.Init(this);
}

VFile::VFile(const VString& inFullPath, FilePathStyle inStyle) : fPath(inFullPath, inStyle) { fMac.Init(this); }

// The file system is kept as given, without a check that the path lies inside its root; null is
// allowed and means none.
VFile::VFile(const VFilePath& inPath, VFileSystem* inFileSystem) : fPath(inPath), fFileSystem(inFileSystem) {
  if (fFileSystem != nullptr) fFileSystem->Retain();
  fMac.Init(this);
}

// The path is built first because the test on the root needs it. A relative name that leads out of
// the root, for instance through a parent folder, gives a file without file system, so it does not
// claim to belong to one.
VFile::VFile(const VFolder& inFolder, const VString& inName, FilePathStyle inStyle) {
  fPath.FromRelativePath(inFolder.GetPath(), inName, inStyle);
  VFileSystem* fileSystem = inFolder.GetFileSystem();
  if (fileSystem != nullptr && fPath.IsChildOf(fileSystem->GetRoot())) {
    fFileSystem = fileSystem;
    fFileSystem->Retain();
  }
  fMac.Init(this);
}

VFile::VFile(const VFilePath& inFolderPath, const VString& inRelativePath, FilePathStyle inStyle)
    : fPath(inFolderPath, inRelativePath, inStyle) {
  fMac.Init(this);
}

// fMac receives the known POSIX path at construction, while the native path and file system are
// stored beside it. The two paths are not compared here, so the caller must pass a pair that names
// the same file.
VFile::VFile(const char* inPosixPath, const VFilePath& inPath, VFileSystem* inFileSystem)
    : fMac(inPosixPath), fPath(inPath), fFileSystem(inFileSystem) {
  if (fFileSystem != nullptr) fFileSystem->Retain();
  fMac.Init(this);
}

// The path stays as GetFilePath leaves it, so a URL that yields no file path gives an object whose
// later operations fail or answer false.
VFile::VFile(const VURL& inURL) {
  inURL.GetFilePath(fPath);
  fMac.Init(this);
}

// Deleting null is harmless, so a file whose volume space was never cached needs no test. The file
// system reference taken by the constructors is given back here.
VFile::~VFile() {
  delete fVolumeInfo.exchange(nullptr);
  if (fFileSystem != nullptr) fFileSystem->Release();
}

// ---------------------------------------------------------------- paths

void VFile::GetPlatformPath(VString& outPath, FilePathStyle inStyle) const {
  if (inStyle == PosixPathStyle)
    fMac.GetPosixPath(outPath);
  else if (inStyle == NativePathStyle)
    outPath = fPath.GetPath();
  else
    outPath.Clear();
}

VString VFile::GetPathWithFileSystem() const { return _GetPathWithFileSystem(); }

// The caller owns one reference on the folder returned. Null means that the path has no parent or,
// with inCheckAccess, that the file system does not authorize it; a file without file system has
// nothing to ask, so the check is skipped.
VFolder* VFile::RetainParentVFolder(bool inCheckAccess) const {
  VFilePath parent;
  if (!fPath.GetParent(parent)) return nullptr;
  if (inCheckAccess && fFileSystem != nullptr && !fFileSystem->IsAuthorized(parent)) return nullptr;
  return new VFolder(parent, fFileSystem);
}

IFolder* VFile::RetainParentFolder(bool inCheckAccess) const { return RetainParentVFolder(inCheckAccess); }

VError VFile::GetURL(VString& outURL, bool inEncoded) const {
  VURL(fPath).GetAbsoluteURL(outURL, inEncoded);
  return VE_OK;
}

// The full URL is written first and the base folder then cuts its own part off the same string.
// Both steps must use the same inEncoded, or the beginnings would not match. With a null base the
// full URL remains.
VError VFile::GetRelativeURL(const VFolder* inBase, VString& outURL, bool inEncoded) const {
  GetURL(outURL, inEncoded);
  if (inBase != nullptr) inBase->_RemoveURLOf(outURL, inEncoded);
  return VE_OK;
}

// ---------------------------------------------------------------- questions

bool VFile::Exists() const { return fPath.IsFile() && fMac.Exists(); }

// Compares text and does not look at the disk: a link and its target, or two spellings of one
// path, count as different files.
bool VFile::IsSameFile(const VFile* inOther) const {
  return inOther != nullptr && fPath.GetPath().EqualToStringRaw(inOther->fPath.GetPath());
}

// The call must succeed and also set the flag; conforms starts as false so that a failure cannot
// be read as a yes.
bool VFile::ConformsTo(const VFileKind& inKind) const {
  bool conforms = false;
  return fPath.IsValid() && fMac.ConformsTo(inKind, &conforms) == VE_OK && conforms;
}

// RetainFileKind hands over a reference, which AdoptRef takes without adding another, so the kind
// is released when this method returns.
bool VFile::ConformsTo(const VString& inKindID) const {
  VFileKindManager* manager = VFileKindManager::Get();
  if (manager == nullptr) return false;
  VRefPtr<VFileKind> kind = AdoptRef(manager->RetainFileKind(inKindID));
  return kind && ConformsTo(*kind);
}

// Finds out by really opening the file for reading and writing, then closing it. The installer
// must stand before the Open, because Open raises its failures and a mere question should leave
// none behind. On failure desc is null and the delete does nothing.
bool VFile::IsWritable() const {
  StErrorContextInstaller silence(false, false);
  VFileDesc* desc = nullptr;
  VError error = Open(FA_READ_WRITE, &desc, FO_SequentialScan);
  delete desc;
  return error == VE_OK;
}

// ---------------------------------------------------------------- attributes

VError VFile::GetSize(int64_t* outSize) const {
  // The error is raised first and the size then set to 0, so a caller that ignores the result does
  // not work with a stale value. outSize may be null as far as this method is concerned.
  VError error = _Throw(fMac.GetSize(outSize), VE_FILE_CANNOT_ACCESS_ATTRIBUTES);
  if (error != VE_OK && outSize != nullptr) *outSize = 0;
  return error;
}

VError VFile::GetResourceForkSize(int64_t* outSize) const {
  return _Throw(fMac.GetResourceForkSize(outSize), VE_FILE_CANNOT_ACCESS_ATTRIBUTES);
}

VError VFile::GetTimeAttributes(VTime* outModified, VTime* outCreated, VTime* outAccessed) const {
  return _Throw(fMac.GetTimeAttributes(outModified, outCreated, outAccessed), VE_FILE_CANNOT_ACCESS_ATTRIBUTES);
}

VError VFile::SetTimeAttributes(const VTime* inModified, const VTime* inCreated, const VTime* inAccessed) const {
  return _Throw(fMac.SetTimeAttributes(inModified, inCreated, inAccessed), VE_FILE_CANNOT_ACCESS_ATTRIBUTES);
}

VError VFile::GetFileAttributes(uint32_t& outAttributes) const {
  return _Throw(fMac.GetFileAttributes(outAttributes), VE_FILE_CANNOT_ACCESS_ATTRIBUTES);
}

VError VFile::SetFileAttributes(uint32_t inAttributes) const {
  return _Throw(fMac.SetFileAttributes(inAttributes), VE_FILE_CANNOT_ACCESS_ATTRIBUTES);
}

VError VFile::MAC_GetKind(uint32_t* outKind) const {
  return _Throw(fMac.GetKind(outKind), VE_FILE_CANNOT_ACCESS_ATTRIBUTES);
}

VError VFile::MAC_SetKind(uint32_t inKind) const {
  return _Throw(fMac.SetKind(inKind), VE_FILE_CANNOT_SET_PERMISSIONS);
}

VError VFile::MAC_GetCreator(uint32_t* outCreator) const {
  return _Throw(fMac.GetCreator(outCreator), VE_FILE_CANNOT_ACCESS_ATTRIBUTES);
}

VError VFile::Mac_GetOwner(uint32_t& outUser, uint32_t& outGroup) const {
  return _Throw(fMac.GetOwner(outUser, outGroup), VE_FILE_CANNOT_ACCESS_ATTRIBUTES);
}

VError VFile::MAC_GetPermissions(uint16_t* outMode) const {
  return _Throw(fMac.GetPermissions(outMode), VE_FILE_CANNOT_ACCESS_ATTRIBUTES);
}

VError VFile::MAC_SetPermissions(uint16_t inMode) const {
  return _Throw(fMac.SetPermissions(inMode), VE_FILE_CANNOT_SET_PERMISSIONS);
}

VError VFile::MAC_MakeWritableByAll() const { return _Throw(fMac.MakeWritableByAll(), VE_FILE_CANNOT_SET_PERMISSIONS); }

// The platform error is raised unwrapped, with neither a file error code nor this file's path,
// unlike the operations that go through _Throw.
VError VFile::MAC_CreateSymbolicLink(const VFilePath& inTarget, bool inAbsolute) const {
  VError error = fMac.CreateSymbolicLink(inTarget, inAbsolute);
  if (error != VE_OK) _ThrowError(error);
  return error;
}

// ---------------------------------------------------------------- opening and creating

VError VFile::Open(FileAccess inAccess, VFileDesc** outDesc, uint32_t inOptions) const {
  *outDesc = nullptr;
  // outDesc must not be null. It is cleared before the attempt, which lets callers delete it
  // without a test after a failure; on success they own the descriptor.
  return _Throw(fMac.Open(inAccess, inOptions, outDesc), VE_FILE_CANNOT_OPEN, [inAccess, inOptions](VValueBag& ioBag) {
    ioBag.SetAttribute(kAccess, VLong(static_cast<int32_t>(inAccess)));
    ioBag.SetAttribute(kOptions, VLong(static_cast<int32_t>(inOptions)));
  });
}

VError VFile::Create(uint32_t inOptions) const {
  return _Throw(fMac.Create(inOptions), VE_FILE_CANNOT_CREATE, Options(inOptions));
}

// ---------------------------------------------------------------- changing place

VFileSystem* VFile::_FileSystemFor(const VFilePath& inDestination) const {
  // Returns a borrowed pointer, without a reference. The root itself counts as inside; a
  // destination elsewhere gets null, so the new file loses the file system.
  return fFileSystem != nullptr && inDestination.IsSameOrChildOf(fFileSystem->GetRoot()) ? fFileSystem : nullptr;
}

// The result is cleared before any test, so outFile is null on the early return too. Invalid paths
// are refused here with RaiseFileError, as there is no platform error to wrap yet.
VError VFile::CopyTo(const VFilePath& inDestination, VFile** outFile, uint32_t inOptions) const {
  if (outFile != nullptr) *outFile = nullptr;
  if (!fPath.IsValid() || !inDestination.IsValid())
    return RaiseFileError(fPath, VE_FILE_CANNOT_COPY, DestinationAndOptions(inDestination, inOptions));
  return _Throw(fMac.Copy(inDestination, _FileSystemFor(inDestination), outFile, inOptions), VE_FILE_CANNOT_COPY,
                DestinationAndOptions(inDestination, inOptions));
}

// Takes just the path of inDestination; no new VFile is handed back, since the caller already
// holds one for that place.
VError VFile::CopyTo(const VFile& inDestination, uint32_t inOptions) const {
  return CopyTo(inDestination.fPath, nullptr, inOptions);
}

VError VFile::CopyTo(const VFolder& inFolder, VFile** outFile, uint32_t inOptions) const {
  if (outFile != nullptr) *outFile = nullptr;
  // Here the destination is the folder's path and the file system is the folder's own, not one
  // worked out by _FileSystemFor. A folder path that is not in folder form is refused before the
  // disk is touched.
  const VFilePath folder = inFolder.GetPath();
  if (!fPath.IsValid() || !folder.IsFolder())
    return RaiseFileError(fPath, VE_FILE_CANNOT_COPY, DestinationAndOptions(folder, inOptions));
  return _Throw(fMac.Copy(folder, inFolder.GetFileSystem(), outFile, inOptions), VE_FILE_CANNOT_COPY,
                DestinationAndOptions(folder, inOptions));
}

// The work is done by the source's platform half, and a failure names the source as the failing
// file, with this file's path as the destination. A report therefore reads the same as for CopyTo
// called on the source.
VError VFile::CopyFrom(const VFile& inSource, uint32_t inOptions) const {
  if (!fPath.IsValid() || !inSource.fPath.IsValid())
    return RaiseFileError(inSource.fPath, VE_FILE_CANNOT_COPY, DestinationAndOptions(fPath, inOptions));
  return ThrowFileError(inSource.fPath, inSource.fMac.Copy(fPath, nullptr, nullptr, inOptions), VE_FILE_CANNOT_COPY,
                        DestinationAndOptions(fPath, inOptions));
}

// Shared by the three Move methods, which differ in where the file system comes from: worked out
// from the destination path, or taken from the destination file or folder. This object keeps its
// old path after a successful move; the new place is given through outFile.
VError VFile::_Move(const VFilePath& inDestination, VFileSystem* inFileSystem, VFile** outFile,
                    uint32_t inOptions) const {
  if (outFile != nullptr) *outFile = nullptr;
  if (!inDestination.IsValid())
    return RaiseFileError(fPath, VE_FILE_CANNOT_MOVE, DestinationAndOptions(inDestination, inOptions));
  return _Throw(fMac.Move(inDestination, inFileSystem, outFile, inOptions), VE_FILE_CANNOT_MOVE,
                DestinationAndOptions(inDestination, inOptions));
}

VError VFile::Move(const VFilePath& inDestination, VFile** outFile, uint32_t inOptions) const {
  return _Move(inDestination, _FileSystemFor(inDestination), outFile, inOptions);
}

VError VFile::Move(const VFile& inDestination, uint32_t inOptions) const {
  return _Move(inDestination.fPath, inDestination.fFileSystem, nullptr, inOptions);
}

VError VFile::Move(const VFolder& inFolder, VFile** outFile, uint32_t inOptions) const {
  return _Move(inFolder.GetPath(), inFolder.GetFileSystem(), outFile, inOptions);
}

VError VFile::Rename(const VString& inName, VFile** outFile) const {
  if (outFile != nullptr) *outFile = nullptr;
  // The closure owns its copy of the name, so the error parameters do not depend on the caller's
  // string.
  VString name(inName);
  return _Throw(fMac.Rename(inName, outFile), VE_FILE_CANNOT_RENAME,
                [name](VValueBag& ioBag) { ioBag.SetAttribute(kNewName, name); });
}

VError VFile::Delete() const {
  if (!fPath.IsValid()) return RaiseFileError(fPath, VE_FILE_CANNOT_DELETE);
  // Removed, not looked at first: no file there (or a folder), or one
  // another removed meanwhile, leaves nothing to delete.
  const VError error = fMac.Delete();
  // ENOENT means that nothing has this name, ENOTDIR that a part of the path before the last is
  // not a folder, and EISDIR that the name belongs to a folder. They are turned into success
  // without being raised; other errors, such as a refused permission, go on to _Throw.
  if (error == MakePosixVError(ENOENT) || error == MakePosixVError(ENOTDIR) || error == MakePosixVError(EISDIR))
    return VE_OK;
  return _Throw(error, VE_FILE_CANNOT_DELETE);
}

VError VFile::MoveToTrash() const {
  if (!fPath.IsValid()) return RaiseFileError(fPath, VE_FILE_CANNOT_DELETE);
  return _Throw(fMac.MoveToTrash(), VE_FILE_CANNOT_DELETE);
}

// ---------------------------------------------------------------- aliases

VError VFile::ResolveAlias(VFilePath& outTarget) const {
  // The target is cleared on failure, so a caller cannot pick up a partly written path.
  VError error = fMac.ResolveAlias(outTarget);
  if (error != VE_OK) outTarget.Clear();
  return _Throw(error, VE_FILE_CANNOT_RESOLVE_ALIAS);
}

VError VFile::CreateAlias(const VFilePath& inTarget, const VFilePath* inRelativeTo) const {
  return _Throw(fMac.CreateAlias(inTarget, inRelativeTo), VE_FILE_CANNOT_CREATE_ALIAS);
}

VError VFile::ResolveAliasFile(VFile** ioFile, bool inDeleteIfBroken) {
  // Null and files that are not links are left as they are and count as success, so callers may
  // pass a file without asking first.
  if (ioFile == nullptr || *ioFile == nullptr || !(*ioFile)->IsAliasFile()) return VE_OK;
  // A second reference keeps the link's object alive for the whole call, whatever happens to the
  // reference held through ioFile.
  VRefPtr<VFile> alias(*ioFile);
  VFilePath target;
  VError error = alias->fMac.ResolveAlias(target);
  if (error != VE_OK) {
    // The result is that of the deletion. On VE_OK the link is gone from the disk, but *ioFile
    // still holds the object naming it, so success does not prove that a target was found.
    if (inDeleteIfBroken) return alias->Delete();
    return alias->_Throw(error, VE_FILE_CANNOT_RESOLVE_ALIAS);
  }
  // The caller's reference on the link is exchanged for the one the new VFile is created with, so
  // the caller still has exactly one to release.
  if (target.IsFile()) {
    (*ioFile)->Release();
    *ioFile = new VFile(target);
    return VE_OK;
  }
  if (inDeleteIfBroken) return alias->Delete();
  return RaiseFileError(alias->fPath, VE_FILE_CANNOT_RESOLVE_ALIAS_TO_FILE);
}

VError VFile::ResolveAliasFile(VRefPtr<VFile>& ioFile, bool inDeleteIfBroken) {
  // The reference must leave ioFile before the call, because the other overload may release it and
  // put a new object in its place. Adopt then takes whichever pointer came back, without adding a
  // reference.
  VFile* file = ioFile.Forget();
  VError error = ResolveAliasFile(&file, inDeleteIfBroken);
  ioFile.Adopt(file);
  return error;
}

VFile* VFile::CreateAndResolveAlias(const VFolder& inFolder, const VString& inName, FilePathStyle inStyle) {
  VFile* file = new VFile(inFolder, inName, inStyle);
  // Passing true means that asking for a file can delete a broken link of that name from the disk.
  // A name that is no link comes back as it is, whether or not a file exists there. On failure the
  // reference is released before null is returned.
  if (ResolveAliasFile(&file, true) != VE_OK) {
    if (file != nullptr) file->Release();
    return nullptr;
  }
  return file;
}

bool VFile::RevealInFinder() const { return _Throw(fMac.RevealInFinder(), VE_FILE_CANNOT_REVEAL) == VE_OK; }

// ---------------------------------------------------------------- content

VError VFile::GetContent(VMemoryBuffer<1024, 2, 1048576>& outContent) const {
  VFileDesc* desc = nullptr;
  // Follows a link, so the content is that of its target. An open that fails leaves outContent
  // untouched.
  VError error = Open(FA_READ, &desc, FO_FollowLink);
  if (error != VE_OK) return error;
  const int64_t size = desc->GetSize();
  // Refuses a negative size, one that size_t cannot hold, and one the buffer cannot allocate. The
  // order matters: the cast to size_t is reached after both range tests. The buffer is emptied and
  // the descriptor freed before the error is raised.
  if (size < 0 || static_cast<uint64_t>(size) > SIZE_MAX || !outContent.SetAllocatedSize(static_cast<size_t>(size))) {
    outContent.SetAllocatedSize(0);
    delete desc;
    return vThrowError(VE_NOT_ENOUGH_MEMORY);
  }
  size_t read = 0;
  error = desc->GetData(outContent.GetDataPtr(), static_cast<size_t>(size), 0, &read);
  // The buffer was sized from the file's length, but its data size is what really arrived. If the
  // file shrank from 100 to 60 bytes in between and 60 were read, the data size is 60; those bytes
  // stay in the buffer even when an error is returned.
  outContent.SetDataSize(read);
  delete desc;
  return error;
}

VError VFile::GetData(void* outBuffer, size_t inCount, size_t* outRead) const {
  // Set before the open, so a file that cannot be opened reports 0 bytes read. Reading begins at
  // offset 0 on each call.
  if (outRead != nullptr) *outRead = 0;
  VFileDesc* desc = nullptr;
  VError error = Open(FA_READ, &desc, FO_FollowLink);
  if (error != VE_OK) return error;
  error = desc->GetData(outBuffer, inCount, 0, outRead);
  delete desc;
  return error;
}

VError VFile::_OpenForContent(uint32_t inOptions, VFileDesc** outDesc) const {
  // No access check is made on the parent. If the folder cannot be made, the Open below fails as
  // well and its error is the one the caller receives. On success the caller owns the descriptor.
  if (VFolder* parent = RetainParentVFolder(false)) {
    parent->CreateRecursive(false);
    parent->Release();
  }
  return Open(FA_READ_WRITE, outDesc, FO_CreateIfNotFound | FO_FollowLink | inOptions);
}

VError VFile::SetContent(const void* inData, size_t inSize) const {
  VFileDesc* desc = nullptr;
  VError error = _OpenForContent(FO_Overwrite, &desc);
  if (error != VE_OK) return error;
  // The length is set before the data is written, so nothing of a longer old content remains: 4
  // bytes over a file of 10 leave 4. With inSize 0 the write is skipped, inData is not read and
  // the file ends up empty.
  error = desc->SetSize(static_cast<int64_t>(inSize));
  if (error == VE_OK && inSize > 0) error = desc->PutData(inData, inSize, 0);
  delete desc;
  return error;
}

VError VFile::AppendContent(const void* inData, size_t inSize) const {
  VFileDesc* desc = nullptr;
  VError error = _OpenForContent(FO_Default, &desc);
  if (error != VE_OK) return error;
  // The current size is the offset of the first new byte: 20 bytes appended to a file of 100 go to
  // offsets 100 to 119. With inSize 0 a missing file is still created.
  if (inSize > 0) error = desc->PutData(inData, inSize, desc->GetSize());
  delete desc;
  return error;
}

// ---------------------------------------------------------------- the rest

VError VFile::GetVolumeFreeSpace(int64_t* outFree, int64_t* outTotal, bool inWithQuotas, uint32_t inMaxAgeMs,
                                 const VFileDesc* inOpenFile) const {
  int64_t freeBytes = 0;
  int64_t totalBytes = 0;
  VError error = VE_OK;
  // An age of 0 bypasses the cache both ways: it is neither read nor refreshed.
  if (inMaxAgeMs == 0) {
    error = fMac.GetVolumeFreeSpace(&freeBytes, &totalBytes, inWithQuotas, inOpenFile);
  } else {
    const uint32_t now = VSystem::GetCurrentTime();
    // Taking the entry out makes this task its sole owner, so no other task can delete it while it
    // is being read. A task arriving meanwhile finds null and asks the volume itself.
    VolumeInfo* cache = fVolumeInfo.exchange(nullptr);
    if (cache != nullptr && cache->fWithQuotas == inWithQuotas) {
      // The distance is taken in either direction, so a clock reading below the stored one does
      // not wrap to a huge unsigned age. With now 5000 and fTime 4200 the age is 800, which a
      // limit of 1000 accepts; now 4200 and fTime 5000 give 800 too.
      const uint32_t age = now >= cache->fTime ? now - cache->fTime : cache->fTime - now;
      if (age <= inMaxAgeMs) {
        freeBytes = cache->fFree;
        totalBytes = cache->fTotal;
        // Puts the entry back and deletes what another task may have stored in the meantime. The
        // figures were copied out first, because after the exchange another task may take the
        // entry and free it.
        delete fVolumeInfo.exchange(cache);
        if (outFree != nullptr) *outFree = freeBytes;
        if (outTotal != nullptr) *outTotal = totalBytes;
        return VE_OK;
      }
    }
    // Reached with null, with an entry that is too old, or with one of the other quota kind; an
    // entry is replaced, not kept beside the new one.
    delete cache;
    error = fMac.GetVolumeFreeSpace(&freeBytes, &totalBytes, inWithQuotas, inOpenFile);
    // Failures are not cached, so the next call asks again. The time is the one read before the
    // query, which makes an entry look slightly older than it is, not younger.
    if (error == VE_OK) delete fVolumeInfo.exchange(new VolumeInfo{now, inWithQuotas, freeBytes, totalBytes});
  }
  if (error != VE_OK) freeBytes = totalBytes = 0;
  if (outFree != nullptr) *outFree = freeBytes;
  if (outTotal != nullptr) *outTotal = totalBytes;
  return _Throw(error, VE_FILE_CANNOT_ACCESS_ATTRIBUTES);
}

VFile* VFile::CreateTemporaryFile() {
  // Null is returned when there is no temporary folder or the file cannot be created; otherwise
  // the file exists on disk and the caller owns one reference. Nothing here deletes it later.
  VFolder* folder = VFolder::RetainSystemFolder(eFK_Temporary, true);
  if (folder == nullptr) return nullptr;
  // The path is copied out so that the folder can be released at once.
  VFilePath path = folder->GetPath();
  folder->Release();
  VString name("qrv_");
  VString digits;
  VUUID(true).GetString(digits);
  name.AppendString(digits);
  path.ToSubFile(name);
  VFile* file = new VFile(path);
  if (file->Create(FCR_Default) != VE_OK) {
    file->Release();
    return nullptr;
  }
  return file;
}

}  // namespace qorv
