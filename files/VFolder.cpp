#include "files/VFolder.h"

#include <sys/stat.h>

#include <cerrno>

#include "files/VFile.h"
#include "files/VFileError.h"
#include "files/VFileSystem.h"
#include "files/mac/XMacFSObjectIterator.h"
#include "files/mac/XMacFile.h"
#include "platform/PlatformSystemFolders.h"

namespace qorv {

namespace {

// The name with the style's separator at its end.
VString WithSeparator(const VString& inName, FilePathStyle inStyle) {
  VString name(inName);
  const UniChar separator = inStyle == NativePathStyle ? ':' : '/';
  if (!name.IsEmpty() && name.GetUniChar(name.GetLength()) != separator) name.AppendUniChar(separator);
  return name;
}

}  // namespace

VFolder::VFolder(const VFilePath& inPath, VFileSystem* inFileSystem) : fPath(inPath), fFileSystem(inFileSystem) {
  if (fFileSystem != nullptr) fFileSystem->Retain();
  _Init();
}

VFolder::VFolder(const VFolder& inOther)
    : VObject(inOther),
      IFolder(),
      fPath(inOther.fPath),
      fFileSystem(inOther.fFileSystem),
      fPosixPath(inOther.fPosixPath) {
  if (fFileSystem != nullptr) fFileSystem->Retain();
}

VFolder::VFolder(const VString& inFullPath, FilePathStyle inStyle) : fPath(inFullPath, inStyle) { _Init(); }

VFolder::VFolder(const VFolder& inParent, const VString& inName, FilePathStyle inStyle)
    : fFileSystem(inParent.fFileSystem) {
  fPath.FromRelativePath(inParent.fPath, WithSeparator(inName, inStyle), inStyle, fFileSystem != nullptr);
  if (fFileSystem != nullptr) {
    if (fFileSystem->IsAuthorized(fPath))
      fFileSystem->Retain();
    else
      fFileSystem = nullptr;
  }
  _Init();
}

VFolder::VFolder(const char* inPosixPath, const VFilePath& inPath, VFileSystem* inFileSystem)
    : fPath(inPath), fFileSystem(inFileSystem) {
  if (fFileSystem != nullptr) fFileSystem->Retain();
  if (inPosixPath != nullptr) fPosixPath = inPosixPath;
  _Init();
}

VFolder::~VFolder() {
  if (fFileSystem != nullptr) fFileSystem->Release();
}

void VFolder::_Init() {
  if (fPosixPath.empty() && fPath.IsFolder()) XMacFile::GetPosixBytesFromFilePath(fPath, fPosixPath);
}

void VFolder::GetPlatformPath(VString& outPath, FilePathStyle inStyle) const {
  if (inStyle == PosixPathStyle)
    XMacFile::GetTextFromPosixBytes(fPosixPath.data(), fPosixPath.size(), outPath);
  else if (inStyle == NativePathStyle)
    outPath = fPath.GetPath();
  else
    outPath.Clear();
}

VString VFolder::GetPathWithFileSystem() const { return _GetPathWithFileSystem(); }

bool VFolder::Exists() const {
  struct stat status;
  return fPath.IsFolder() && !fPosixPath.empty() && stat(fPosixPath.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

VError VFolder::Create() const {
  if (Exists()) return VE_OK;
  VError native = fPosixPath.empty()                     ? MakePosixVError(fPath.IsValid() ? EILSEQ : ENOENT)
                  : mkdir(fPosixPath.c_str(), 0755) == 0 ? VE_OK
                                                         : MakePosixVError(errno);
  return ThrowFileError(fPath, native, VE_FOLDER_CANNOT_CREATE);
}

VError VFolder::CreateRecursive(bool inMakeWritableByAll) const {
  if (Exists()) return VE_OK;
  if (VFolder* parent = RetainParentFolder(false)) {
    VError error = parent->CreateRecursive(inMakeWritableByAll);
    parent->Release();
    if (error != VE_OK) return error;
  }
  VError error = Create();
  if (error == VE_OK && inMakeWritableByAll && chmod(fPosixPath.c_str(), 0777) != 0)
    error = ThrowFileError(fPath, MakePosixVError(errno), VE_FOLDER_CANNOT_SET_ATTRIBUTES);
  return error;
}

VError VFolder::GetTimeAttributes(VTime* outModified, VTime* outCreated, VTime* outAccessed) const {
  VError native = fPosixPath.empty()
                      ? MakePosixVError(ENOENT)
                      : XMacFile::GetTimeAttributes(fPosixPath.c_str(), true, outModified, outCreated, outAccessed);
  return ThrowFileError(fPath, native, VE_FOLDER_CANNOT_GET_ATTRIBUTES);
}

VFolder* VFolder::RetainParentFolder(bool inCheckAccess) const {
  VFilePath parent;
  if (!fPath.GetParent(parent)) return nullptr;
  if (fFileSystem != nullptr && fFileSystem->IsAuthorized(parent)) return new VFolder(parent, fFileSystem);
  if (!inCheckAccess || fFileSystem == nullptr) return new VFolder(parent);
  return nullptr;
}

VFolder* VFolder::RetainRelativeFolder(const VString& inRelativePath, FilePathStyle inStyle,
                                       VFileSystem* inFileSystem) const {
  VFileSystem* fileSystem = inFileSystem != nullptr ? inFileSystem : fFileSystem;
  VFilePath path;
  path.FromRelativePath(fPath, WithSeparator(inRelativePath, inStyle), inStyle, fileSystem != nullptr);
  if (!path.IsFolder() || (fileSystem != nullptr && !fileSystem->IsAuthorized(path))) return nullptr;
  return new VFolder(path, fileSystem);
}

VFile* VFolder::RetainRelativeFile(const VString& inRelativePath, FilePathStyle inStyle) const {
  VFilePath path(fPath, inRelativePath, inStyle, fFileSystem != nullptr);
  if (!path.IsFile() || (fFileSystem != nullptr && !fFileSystem->IsAuthorized(path))) return nullptr;
  return new VFile(path, fFileSystem);
}

IFile* VFolder::_RetainRelativeIFile(const VString& inRelativePath, FilePathStyle inStyle) const {
  return RetainRelativeFile(inRelativePath, inStyle);
}

void VFolder::GetContents(std::vector<VRefPtr<VFile>>* outFiles, std::vector<VRefPtr<VFolder>>* outFolders) const {
  if (!Exists()) return;
  if (outFiles != nullptr) {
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
  for (const VRefPtr<VFile>& file : files) outFiles->push_back(VRefPtr<IFile>(file.Get()));
  for (const VRefPtr<VFolder>& folder : folders) outFolders->push_back(VRefPtr<IFolder>(folder.Get()));
}

void VFolder::Iterate(std::function<bool(IFileAttributeAccessor*)>&& inVisitor, uint32_t inOptions) const {
  if (!Exists()) return;
  if ((inOptions & FI_WANT_FILES) != 0) {
    XMacFileIterator files(this, inOptions);
    FileAttributeAccessor<XMacFSObjectIterator> accessor(&files);
    while (VFile* file = files.Next()) {
      accessor.SetDocument(static_cast<IFile*>(file));
      const bool goOn = inVisitor(&accessor);
      file->Release();
      if (!goOn) break;
    }
  }
  if ((inOptions & (FI_RECURSIVE | FI_WANT_FOLDERS)) == 0) return;
  XMacFolderIterator folders(this, (inOptions & FI_WANT_FILES) != 0 ? FI_WANT_FOLDERS : inOptions);
  FileAttributeAccessor<XMacFSObjectIterator> accessor(&folders);
  while (VFolder* folder = folders.Next()) {
    bool goOn = true;
    if ((inOptions & FI_WANT_FOLDERS) != 0) {
      accessor.SetDocument(static_cast<IFolder*>(folder));
      goOn = inVisitor(&accessor);
    }
    if (goOn && (inOptions & FI_RECURSIVE) != 0) {
      std::function<bool(IFileAttributeAccessor*)> copy(inVisitor);
      folder->Iterate(std::move(copy), inOptions);
    }
    folder->Release();
    if (!goOn) break;
  }
}

VFolder* VFolder::RetainSystemFolder(ESystemFolderKind inKind, bool) {
  if (inKind != eFK_Temporary) return nullptr;
  VFilePath path;
  XMacFile::GetFilePathFromPosixPath(platform::GetTemporaryFolder().c_str(), true, path);
  return path.IsFolder() ? new VFolder(path) : nullptr;
}

}  // namespace qorv
